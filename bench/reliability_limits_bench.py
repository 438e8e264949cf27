"""Freeway reliability work limits: time per counted unit of work at the
shapes that cost the most per unit, and the time a document at the limit
would take.

Usage: bench/reliability_limits_bench.py [BUILD_DIR]   (module from PYTHONPATH)

Prints, for each limit of a FreewayReliability run,
  - run segment-steps (scenarios x segments x periods x (steps run per
    period + 32, the segment models' work per segment and period in steps),
    limit 6 x 10^8): a 500-segment facility of weaving segments, the dearest,
    queued in every period, at 60 (one 1800 s step in 15 s sub-steps), 100
    and 900 steps run per period;
  - weather placement steps (expected events x 1000 attempts x (scenarios in
    their month + 20), limit 1.2 x 10^10): months of 1 to 100 scenarios of
    one period that expect far more events than fit, so that almost every
    event takes every attempt;
  - work zone and special event entries (each attachment to a scenario
    counting 20, limit 2.5 x 10^8): work zones acting in no period, then
    work zones of 300 entries, over 19980 scenarios.
A flat ns/unit column means the count follows the work; "at the limit" is that
figure times the limit: it should stay near 15 s or below. Prints figures only; asserts nothing.
"""
import json
import time

RUN_LIMIT = 600_000_000
WEATHER_LIMIT = 12_000_000_000
EVENT_LIMIT = 250_000_000


def seconds(text):
    import wendacor

    r = wendacor.FreewayReliability(text)
    start = time.perf_counter()
    r.run()
    return time.perf_counter() - start


def line(label, units, s, limit):
    ns = s / units * 1e9
    print(f"  {label:34s} {units:10.3g} units {s:7.2f} s {ns:7.2f} ns/unit   at the limit {ns * limit / 1e9:5.1f} s",
          flush=True)


def run_work():
    print("== Run segment-steps: 500 weaving segments ==")
    segments = 500
    # The facility's own limit (10^7 segment-steps) keeps 60 steps to 333 periods, 100 to 200, 900 to 22.
    for time_step_s, steps, periods in ((1800, 60, 330), (9, 100, 200), (1, 900, 22)):
        ramp = [800.0] * periods
        weave = {"seg_type": "Weaving", "length_ft": 1500.0, "on_ramp_demand": ramp, "off_ramp_demand": ramp,
                 "ramp_to_ramp_demand": [100.0] * periods}
        per_scenario = segments * periods * (steps + 32)
        replications = max(1, round(5e7 / per_scenario))
        facility = {"segments": [{}] + [weave] * (segments - 2) + [{}], "mainline_demand": [4294967295.0] * periods,
                    "ffs": 60.0, "time_step_s": time_step_s}
        text = json.dumps({"facility": facility, "scenario_generation": {
            "months": [1], "weekdays": ["Monday"], "replications": replications}})
        line(f"{steps} steps x {periods} periods", per_scenario * replications, seconds(text), RUN_LIMIT)


def weather_work():
    print("== Weather placement steps: one period, events far over the month's scenarios ==")
    facility = {"segments": [{}] * 2, "mainline_demand": [1000.0], "time_step_s": 900}
    for n in (1, 4, 20, 100):
        events = int(1e9 / (n + 20) / 1000)
        generation = {"months": [1], "weekdays": ["Monday"], "replications": n, "weather": {
            "probabilities_by_month": [[events / n] + [0.0] * 9] * 12, "durations_min": [15.0] * 10}}
        text = json.dumps({"facility": facility, "scenario_generation": generation})
        line(f"{n} scenarios, {events} events", events * 1000 * (n + 20), seconds(text), WEATHER_LIMIT)


def event_work():
    print("== Work zone entries: 19980 scenarios ==")
    days = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday"]
    facility = {"segments": [{}] * 3, "mainline_demand": [1000.0], "time_step_s": 900}
    for label, zone, count, weight in (
            ("no periods (attachments only)", {"periods": []}, 200, 20),
            ("300 listed periods", {"periods": [0] * 300}, 10, 320)):
        zone = {"months": list(range(1, 13)), "weekdays": days, **zone}
        generation = {"months": list(range(1, 13)), "weekdays": days, "replications": 333,
                      "work_zones": [zone] * count}
        text = json.dumps({"facility": facility, "scenario_generation": generation})
        line(f"{count} zones, {label}", count * 19980 * weight, seconds(text), EVENT_LIMIT)


if __name__ == "__main__":
    run_work()
    weather_work()
    event_work()
