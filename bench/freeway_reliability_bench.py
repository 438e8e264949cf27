"""Freeway reliability run: time of FreewayReliability.run and its scaling
over threads.

Usage: bench/freeway_reliability_bench.py [BUILD_DIR]   (module from PYTHONPATH)

Prints
  - the best time of one 240-scenario run (every month, Monday to Friday,
    4 replications) on the 11-segment facility in the shape of the HCM
    Chapter 10 example, with weather events and incidents (2.0, then 0.5
    per study period);
  - the share of distinct scenarios of each timed document: a run analyses
    each distinct scenario once. Scenarios are counted as distinct by their
    demand factor and events, which determine their factors (different
    events may still give equal factors, so the run may analyse fewer);
  - the time of 8 such runs on 8 different facilities (demand scaled from
    0.92 to 1.06) one after the other on one thread, and on 8 threads of a
    concurrent.futures.ThreadPoolExecutor, with the speed-up. The threads only
    run side by side where the module releases the interpreter lock during a
    run.
With WENDACOR_BASELINE set to a directory holding another build of the
module, the single-run time is also measured with that build (in a
subprocess) and the ratio printed. Prints figures only; asserts nothing.
"""
import concurrent.futures
import json
import os
import pathlib
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from facility_bench import best_seconds, chapter10  # noqa: E402

WEATHER = {"probabilities_by_month": [[0.06, 0.03, 0.04, 0.02, 0.02, 0.01, 0.02, 0.03, 0.02, 0.01]] * 12,
           "durations_min": [60.0, 45.0, 90.0, 75.0, 60.0, 120.0, 180.0, 45.0, 30.0, 30.0]}


def document(scale=1.0, incidents=2.0):
    facility = chapter10()
    facility["mainline_demand"] = [x * scale for x in facility["mainline_demand"]]
    return json.dumps({"facility": facility, "scenario_generation": {
        "weather": WEATHER, "incidents": {"monthly_frequencies": [incidents] * 12}}})


# Incidents per study period of the timed single runs: 2.0 leaves almost
# every day with an event (few scenarios repeat), 0.5 leaves many days
# without one (a quarter of the scenarios repeat an earlier one).
INCIDENT_RATES = (2.0, 0.5)


SCALES = [0.92 + 0.02 * k for k in range(8)]

# What a scenario is beside the factors its events and demand give it.
IDENTITY = ("id", "month", "weekday", "replication", "probability", "demand_multiplier")


def distinct_scenarios(r):
    """(distinct, all) scenarios of the last run of `r`."""
    scenarios = json.loads(r.scenario_set_json())["scenarios"]
    keys = {json.dumps({k: v for k, v in sc.items() if k not in IDENTITY}, sort_keys=True) for sc in scenarios}
    return len(keys), len(scenarios)


def share_text(distinct, total):
    return f"distinct scenarios: {distinct} of {total} ({100.0 * distinct / total:.1f} %)"


def single_run_seconds(incidents):
    import wendacor

    r = wendacor.FreewayReliability(document(incidents=incidents))
    return best_seconds(r.run, budget_s=3.0, min_runs=3)


def main():
    import wendacor

    if "--single" in sys.argv:
        print(single_run_seconds(float(sys.argv[sys.argv.index("--single") + 1])))
        return
    for incidents in INCIDENT_RATES:
        probe = wendacor.FreewayReliability(document(incidents=incidents))
        probe.run()
        scenario_set = json.loads(probe.scenario_set_json())
        print(f"== Freeway reliability run: Chapter 10 shape, {probe.num_scenarios} scenarios, "
              f"{scenario_set['total_weather_events']} weather events, {scenario_set['total_incidents']} incidents "
              f"({incidents} per study period) ==")
        single = single_run_seconds(incidents)
        line = f"  one run (best): {single * 1e3:9.1f} ms"
        if os.environ.get("WENDACOR_BASELINE"):
            run = subprocess.run([sys.executable, __file__, "--single", str(incidents)], check=True,
                                 capture_output=True, text=True,
                                 env={**os.environ, "PYTHONPATH": os.environ["WENDACOR_BASELINE"]})
            base = float(run.stdout)
            line += f"   baseline build: {base * 1e3:9.1f} ms   speed-up {base / single:5.2f}x"
        print(line, flush=True)
        print(f"  {share_text(*distinct_scenarios(probe))}")

    objects = [wendacor.FreewayReliability(document(s)) for s in SCALES]
    for r in objects:
        r.run()
    counts = [distinct_scenarios(r) for r in objects]
    print(f"  8 facilities: {share_text(sum(d for d, _ in counts), sum(n for _, n in counts))}")

    def serial():
        for r in objects:
            r.run()

    def threaded():
        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            for future in [pool.submit(r.run) for r in objects]:
                future.result()

    one = best_seconds(serial, budget_s=3.0, min_runs=3)
    eight = best_seconds(threaded, budget_s=3.0, min_runs=3)
    print(f"  8 facilities, 1 thread:  {one * 1e3:9.1f} ms")
    print(f"  8 facilities, 8 threads: {eight * 1e3:9.1f} ms   speed-up {one / eight:5.2f}x "
          f"({os.cpu_count()} CPUs)")


if __name__ == "__main__":
    main()
