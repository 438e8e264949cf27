"""Freeway facility engine: cost of the oversaturated procedure.

Usage: bench/facility_bench.py [BUILD_DIR]   (the module comes from PYTHONPATH)

Prints the time of FreewayFacility.run_analysis and the same time per
segment per time step of the oversaturated procedure (the whole run, its
undersaturated periods and the segment models of each period included,
divided by segments x oversaturated steps), for
  (a) an 11-segment facility in the shape of the HCM Chapter 10 example
      (merges, diverges, a weave), 5 periods, oversaturated from the third;
  (b) growing facilities from 10 segments x 12 periods to 200 x 96.
A flat figure down table (b) means the run grows linearly in segments x
periods.

With WENDACOR_BASELINE set to a directory holding another build of the
module, the same figures are measured with that build in a subprocess and
printed beside these, with their ratio. Prints figures only; asserts nothing.
"""
import json
import os
import subprocess
import sys
import time


def segment(seg_type, length_ft, lanes=3, **fields):
    return {"seg_type": seg_type, "length_ft": length_ft, "lanes": lanes, **fields}


def chapter10():
    demand, on, off = [4000, 4600, 5900, 6200, 4500], [500, 650, 800, 850, 600], [400, 450, 500, 550, 400]
    segments = [
        segment("Basic", 2640),
        segment("Merge", 1500, on_ramp_demand=on),
        segment("Basic", 2280),
        segment("Diverge", 1500, off_ramp_demand=off),
        segment("Basic", 3280),
        segment("Weaving", 2640, on_ramp_demand=on, off_ramp_demand=off, ramp_to_ramp_demand=[100] * 5),
        segment("Basic", 4720),
        segment("Diverge", 1500, off_ramp_demand=off),
        segment("Basic", 1000),
        segment("Merge", 1500, on_ramp_demand=[x * 1.5 for x in on]),
        segment("Basic", 5280),
    ]
    return {"segments": segments, "mainline_demand": demand, "ffs": 70.0}


# One day of demand in 15-minute periods, repeated: two peaks above the
# merges' capacity, queues that build and drain.
DAY = [4600, 5400, 6300, 6600, 6400, 5600, 4800, 4300, 4100, 4500, 5600, 6400]


def growth(segments, periods):
    """Basic, merge, basic, diverge, ... ending on a basic segment."""
    pattern = ["Basic", "Merge", "Basic", "Diverge"]
    demand = [DAY[t % len(DAY)] for t in range(periods)]
    ramp = [500 + 30 * (t % 6) for t in range(periods)]
    segs = []
    for i in range(segments):
        kind = "Basic" if i in (0, segments - 1) else pattern[i % 4]
        fields = {"on_ramp_demand": ramp} if kind == "Merge" else {"off_ramp_demand": ramp} if kind == "Diverge" else {}
        segs.append(segment(kind, 1500 + 250 * (i % 5), **fields))
    return {"segments": segs, "mainline_demand": demand, "ffs": 70.0}


def best_seconds(fn, budget_s=1.5, min_runs=5):
    """Best time of repeated calls within about budget_s."""
    best, runs, start = float("inf"), 0, time.perf_counter()
    while runs < min_runs or time.perf_counter() - start < budget_s:
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
        runs += 1
    return best


def measure(doc):
    import wendacor

    text = json.dumps(doc)
    f = wendacor.FreewayFacility(text)
    f.run_analysis()
    result = json.loads(f.to_json())
    first = result["first_oversat_period"]
    periods = len(doc["mainline_demand"])
    steps = round(900 / doc.get("time_step_s", 15.0)) * (periods - first if first is not None else 0)
    seconds = best_seconds(f.run_analysis)
    return {"ms": seconds * 1e3, "ns": seconds * 1e9 / (len(doc["segments"]) * steps) if steps else None,
            "first": first}


SIZES = [(10, 12), (25, 24), (50, 48), (100, 72), (200, 96)]


def figures():
    out = {"chapter10": measure(chapter10())}
    for n, p in SIZES:
        out[f"{n}x{p}"] = measure(growth(n, p))
    return out


def baseline_figures():
    path = os.environ.get("WENDACOR_BASELINE")
    if not path:
        return None
    run = subprocess.run([sys.executable, __file__, "--figures"], check=True, capture_output=True, text=True,
                         env={**os.environ, "PYTHONPATH": path})
    return json.loads(run.stdout)


def main():
    if "--figures" in sys.argv:
        print(json.dumps(figures()))
        return
    base = baseline_figures()
    now = figures()
    print("== Freeway facility run_analysis: oversaturated procedure (best time) ==")
    head = f"  {'facility':32s}{'first oversat':>14s}{'run ms':>10s}{'ns/seg-step':>13s}"
    if base:
        head += f"{'baseline ms':>13s}{'ns/seg-step':>13s}{'speed-up':>10s}"
    print(head)
    labels = {"chapter10": "(a) Chapter 10 shape, 11x5"}
    labels.update({f"{n}x{p}": f"(b) {n} segments x {p} periods" for n, p in SIZES})
    for key, label in labels.items():
        r = now[key]
        line = f"  {label:32s}{r['first']!s:>14s}{r['ms']:10.3f}{r['ns']:13.1f}"
        if base:
            b = base[key]
            line += f"{b['ms']:13.3f}{b['ns']:13.1f}{b['ms'] / r['ms']:9.2f}x"
        print(line, flush=True)


if __name__ == "__main__":
    main()
