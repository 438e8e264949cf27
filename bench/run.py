"""Benchmarks: prints figures, asserts nothing.

Usage: bench/run.py BUILD_DIR (the build directory holds the C++ benchmark
programs; the module is imported from PYTHONPATH).
"""
import math
import pathlib
import subprocess
import sys
import timeit

import wendacor


def best_per_call(stmt, number=200_000, repeat=7, globals=None):
    times = timeit.repeat(stmt, number=number, repeat=repeat, globals=globals)
    return min(times) / number * 1e9  # ns per call


def call_overhead():
    print("== Call overhead (ns per call, best of 7) ==")
    g = {"w": wendacor}
    pairs = [
        ("hcm_version_changes_chapter('7.1', 14)", "w.hcm_version_changes_chapter('7.1', 14)",
         "builtin max('7.1', '14')", "max('7.1', '14')"),
        ("hcm_version_changes_chapter(version='7.1', chapter=14)",
         "w.hcm_version_changes_chapter(version='7.1', chapter=14)",
         "builtin int('14', base=10)", "int('14', base=10)"),
        ("ramp_metered_merge_caf()", "w.ramp_metered_merge_caf()", "builtin float()", "float()"),
    ]
    for name, stmt, ref_name, ref_stmt in pairs:
        ours = best_per_call(stmt, globals=g)
        ref = best_per_call(ref_stmt, globals=g)
        print(f"  {name:58s} {ours:7.1f}   {ref_name:26s} {ref:7.1f}   ratio {ours / ref:4.2f}")


def argument_conversion():
    # A sequence argument converted element by element (each element read, converted and released),
    # beside the interpreter's own loop over the same elements.
    print("== Argument conversion (us per call, best of 7) ==")
    g = {"w": wendacor, "pairs": [(1.5, 2.5)] * 1000, "math": math}
    ours = best_per_call("w.facility_transit_los_score_py(pairs)", number=2000, globals=g) / 1000
    ref = best_per_call("math.fsum(x for x, _ in pairs)", number=2000, globals=g) / 1000
    print(f"  {'facility_transit_los_score_py(1000 pairs)':58s} {ours:7.2f}   "
          f"{'math.fsum over the pairs':26s} {ref:7.2f}   ratio {ours / ref:4.2f}")


def native_benchmarks(build_dir):
    # A program with a companion script (bench/NAME.py) is run by that script,
    # which measures Python's side in the same run.
    here = pathlib.Path(__file__).parent
    programs = pathlib.Path(build_dir, "bench")
    for program in sorted(programs.glob("*_bench")):
        if not (here / f"{program.name}.py").exists():
            print(f"== {program.name} ==", flush=True)
            subprocess.run([str(program)], check=True)
    for script in sorted(here.glob("*_bench.py")):
        subprocess.run([sys.executable, str(script), str(programs)], check=True)


if __name__ == "__main__":
    call_overhead()
    argument_conversion()
    if len(sys.argv) > 1:
        native_benchmarks(sys.argv[1])
