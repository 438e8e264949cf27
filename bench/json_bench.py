"""JSON engine against Python's json module on the same ~1 MB document.

Usage: bench/json_bench.py BUILD_DIR   (runs BUILD_DIR/json_bench). Prints
figures only; it asserts nothing.
"""
import json
import pathlib
import subprocess
import sys
import tempfile
import timeit


def best_seconds(fn, runs=20):
    return min(timeit.repeat(fn, number=1, repeat=runs))


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build")
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "doc.json"
        out = subprocess.run([str(build / "json_bench"), str(path)], check=True,
                             capture_output=True, text=True).stdout
        text = path.read_text()
    figures = dict(line.split() for line in out.splitlines() if line.startswith("cpp_"))
    mb = len(text.encode()) / 1e6
    obj = json.loads(text)
    loads = mb / best_seconds(lambda: json.loads(text))
    dumps = mb / best_seconds(lambda: json.dumps(obj, separators=(",", ":")))
    print(f"== JSON, {mb:.3f} MB of float matrices (MB/s, best of 20) ==")
    print(f"{'':8}{'wendacor core':>16}{'Python json':>14}{'ratio':>8}")
    for name, cpp, py in (("read", float(figures["cpp_read_mb_s"]), loads),
                          ("write", float(figures["cpp_write_mb_s"]), dumps)):
        print(f"{name:8}{cpp:16.1f}{py:14.1f}{cpp / py:8.1f}x")


if __name__ == "__main__":
    main()
