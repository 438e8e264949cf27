"""Urban street work limits: the time of the worst documents the limits admit.

Usage: bench/urban_limits_bench.py [BUILD_DIR]   (the module comes from PYTHONPATH)

Each UrbanReliability limit (incident draws, incidents, segment-periods,
ATDM strategy entries) and the UrbanFacility limits on platoon-dispersion
work (movement steps, green steps) are driven to their values, one at a
time, by the costliest document of its kind found: dispersions that take all
100 passes (a travel time far beyond the cycle), profiles of one step per
cycle, greens of many cycles, Exhibit 18-13 segments. A reliability run
builds arrival profiles for its base evaluation only (the scenario copies
never read theirs), so its profile work is the facility's limit: a facility
at that limit runs over the most scenarios the segment-periods admit. Then
one document holds every limit at once, and realistic streets with
discharge profiles run over the default reporting period and a 24-hour year.
Prints the time of one run (or analysis, or refusal) and the time per unit
of the limit; a growing figure means the limit admits more time than it did.
Prints figures only; asserts nothing.
"""
import json
import time

import wendacor

SEGMENT = {"segment_length_ft": 1320, "n_through_lanes": 2, "speed_limit_mph": 35, "through_demand_veh_h": 800,
           "control": "Signalized", "cycle_length_s": 100, "effective_green_s": 45}
# The Exhibit 18-13 access-point estimate and the signalized stop rate: the costliest plain segment.
COSTLY = dict(SEGMENT, n_access_points_subject=5, stopped_vehicles_veh_ln=3, sat_flow_veh_h_ln=1800,
              prop_left_turn_lanes=0.4)
WEATHER = [[3.5, 10, 10, 25 + 4 * m, 0.1] for m in range(12)]
EVERY_DAY = {"days_of_week": [0, 1, 2, 3, 4, 5, 6]}
FEBRUARY_WEEKDAYS = {"months": [2], "days_of_week": [1, 2, 3, 4, 5]}  # 20 days


def slow_profile(movements, **fields):
    """Movements of one step per cycle whose dispersion never settles: all 100 passes each."""
    return dict(SEGMENT, cycle_length_s=100, flow_profile_time_step_s=100, midsegment_other_delay_s=1e4,
                upstream_discharge_profiles=[[800.0, 1800.0, 0.0, 50.0, 20.0]] * movements, **fields)


def profile_facility():
    """Three segments with the facility's 2.5 x 10^7 movement steps: 100-step cycles whose
    dispersions take all 100 passes."""
    return [dict(slow_profile(m), flow_profile_time_step_s=1) for m in (100_000, 100_000, 50_000)]


def street(n, movements, cycle, crashes=(4.0, 6.0)):
    """A signalized street of `n` segments, each fed by `movements` upstream movements of a
    `cycle` s cycle in 1 s steps."""
    g = 0.45 * cycle
    share = 0.8 / movements
    profiles = [[700.0 if k == 0 else 150.0, 1800.0, (k * share * cycle) % cycle, share * cycle, 0.1 * cycle]
                for k in range(movements)]
    seg = dict(SEGMENT, cycle_length_s=cycle, effective_green_s=g, stopped_vehicles_veh_ln=6, sat_flow_veh_h_ln=1800,
               through_capacity_veh_h=1620, upstream_discharge_profiles=profiles)
    segments = [dict(seg, segment_length_ft=1320 + 100 * (i % 5)) for i in range(n)]
    return json.dumps({"facility": {"segments": segments}, "config": {
        "weather": WEATHER, "boundary_signals": [{"cycle_length_s": cycle, "effective_green_s": g}] * n,
        "incidents": {"segment_crash_frequencies": [crashes[0]] * n,
                      "intersection_crash_frequencies": [crashes[1]] * (n + 1)}}})


def realistic_streets():
    print("== Realistic streets with upstream discharge profiles ==")
    default = json.loads(street(20, 3, 150))
    run_case("default period (3120 scenarios): 20 segments x 3 movements, 150 s", json.dumps(default),
             3120 * 20, "segment-period")
    for n, movements, cycle in [(10, 3, 120), (20, 8, 180)]:
        year = json.loads(street(n, movements, cycle))
        year["config"].update(days_of_week=list(range(7)), analysis_periods_per_day=96, study_period_start_hour=0)
        run_case(f"24-hour year (35040 scenarios): {n} segments x {movements} movements, {cycle} s",
                 json.dumps(year), 35_040 * n, "segment-period")


def reliability(segments, crashes=0.0, strategies=(), **config):
    n = len(segments)
    return json.dumps({"facility": {"segments": segments},
                       "config": dict({"weather": WEATHER, "boundary_signals": [{}] * n,
                                       "incidents": {"segment_crash_frequencies": [crashes] * n,
                                                     "intersection_crash_frequencies": [crashes] * (n + 1)}},
                                      **config),
                       "atdm_strategies": list(strategies)})


def timed(call):
    t0 = time.perf_counter()
    try:
        call()
        outcome = "ran"
    except ValueError as e:
        outcome = "refused: " + str(e)[:60] + "..."
    return time.perf_counter() - t0, outcome


def report(label, seconds, units, unit_name, outcome):
    print(f"  {label:58s} {seconds:7.2f} s  {seconds / units * 1e9:8.1f} ns/{unit_name:14s} {outcome}", flush=True)


def run_case(label, text, units, unit_name):
    r = wendacor.UrbanReliability(text)
    seconds, outcome = timed(r.run)
    report(label, seconds, units, unit_name, outcome)


def main():
    print("== Urban street work limits: worst documents at each limit ==")
    # 365 days x 24 hours x 2283 locations = 19999080 incident draws.
    run_case("incident draws: 1141 segments, 365 days, 1 period", reliability([SEGMENT] * 1141,
             analysis_periods_per_day=1, **EVERY_DAY), 19_999_080, "draw")
    # The drawing stops at the 100001st incident.
    run_case("incidents: 100000 drawn, then refused", reliability([SEGMENT] * 2, crashes=1e6, **EVERY_DAY),
             100_000, "incident")
    # 365000 scenarios x 82 segments = 29930000 segment-periods.
    run_case("segment-periods: 82 segments x 365 days x 1000 periods",
             reliability([COSTLY] * 82, analysis_periods_per_day=1000, **EVERY_DAY), 29_930_000, "segment-period")
    # The facility's 2.5 x 10^7 movement steps in 100-step cycles, all 100 passes, for the base
    # evaluation; then 20000 scenarios (the copies build no profile) x 3 segments.
    run_case("movement steps: facility at its limit, then 20000 scenarios",
             reliability(profile_facility(), analysis_periods_per_day=1000, **FEBRUARY_WEEKDAYS),
             25_000_000, "movement step")
    # 4000 scenarios x 50000 strategies = 2 x 10^8 strategy entry tests.
    run_case("strategy entries: 50000 strategies x 4000 scenarios",
             reliability([SEGMENT], strategies=[{}] * 50_000, months=[2], days_of_week=[3],
                         analysis_periods_per_day=1000), 200_000_000, "entry test")

    # Every limit at once: 365 days x 72 periods x 1141 segments, three of them with the facility's
    # profile work at its limit, 7610 strategies and crash frequencies just under the incident limit.
    segments = profile_facility() + [COSTLY] * 1138
    scenarios = 365 * 72
    text = reliability(segments, crashes=15.0, strategies=[{}] * 7610, analysis_periods_per_day=72,
                       study_period_start_hour=0, **EVERY_DAY)
    r = wendacor.UrbanReliability(text)
    seconds, outcome = timed(r.run)
    print(f"  {'every limit at once: ' + str(scenarios) + ' scenarios x 1141 segments':58s} {seconds:7.2f} s  "
          f"{r.num_incidents} incidents   {outcome}", flush=True)

    # UrbanFacility: 2.5 x 10^7 movement steps in 100-step cycles (segments of 10^5, 10^5 and
    # 5 x 10^4 movements), and a tenth of that in one-step cycles (the limit itself would be a
    # 300 MB document).
    for label, movements, step_s, units in [
        ("facility movement steps: 2.5 x 10^5 movements x 100 steps", [100_000, 100_000, 50_000], 1, 25_000_000),
        ("facility movement steps: 2.5 x 10^6 one-step movements", [1_000_000, 1_000_000, 500_000], 100, 2_500_000),
    ]:
        segments = [dict(slow_profile(m), flow_profile_time_step_s=step_s) for m in movements]
        f = wendacor.UrbanFacility(json.dumps({"segments": segments}))
        seconds, outcome = timed(f.analyze)
        report(label, seconds, units, "movement step", outcome)
    # 2.5 x 10^7 green steps: greens of 10^5 one-step cycles, 250 movements.
    segments = [dict(slow_profile(m), cycle_length_s=1, flow_profile_time_step_s=1,
                     upstream_discharge_profiles=[[800.0, 1800.0, 0.0, 1e5, 20.0]] * m) for m in (100, 100, 50)]
    f = wendacor.UrbanFacility(json.dumps({"segments": segments}))
    seconds, outcome = timed(f.analyze)
    report("facility green steps: 250 greens of 10^5 one-step cycles", seconds, 25_000_000, "green step", outcome)

    realistic_streets()


if __name__ == "__main__":
    main()
