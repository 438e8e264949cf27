"""Stored texts of facility and reliability runs, for the byte-identity test.

The cases below run the Chapter 10 facility method (undersaturated periods,
oversaturated periods whose queues spill back over several segments, on-ramp
queues behind ramp meters, an entry queue, a work zone, capacity recovery
with its backward wave, time steps from 1 s to 1800 s), the managed-lane
facility and the Chapter 11 reliability run (weather, incidents, a work zone,
a special event). Each run's texts (`to_json`, `metrics()`,
`scenario_set_json()` and the per-scenario results) are stored under
tests/data/facility_golden/; tests/test_facility_golden.py recomputes them
and compares byte for byte, so a change to the engine that moves any result
by one bit fails there.

Regenerate only when a result is meant to change, and say why in the commit:

    PYTHONPATH=build .venv/bin/python tests/data/make_facility_golden.py

The stored texts were first written by the module as it stood before the
engine's step loop was rewritten for speed.
"""
import json
import pathlib
import sys

GOLDEN_DIR = pathlib.Path(__file__).resolve().parent / "facility_golden"


# ---- facilities ------------------------------------------------------------------------

def segment(seg_type, length_ft, lanes=3, **fields):
    return {"seg_type": seg_type, "length_ft": length_ft, "lanes": lanes, **fields}


def chapter10(demand=(4000, 4600, 5900, 6200, 4500), on=(500, 650, 800, 850, 600), off=(400, 450, 500, 550, 400),
              **params):
    """Eleven segments in the shape of the HCM Chapter 10 example facility:
    merges, diverges and a weave between basic segments."""
    periods = len(demand)
    on, off = list(on), list(off)
    segments = [
        segment("Basic", 2640),
        segment("Merge", 1500, on_ramp_demand=on),
        segment("Basic", 2280),
        segment("Diverge", 1500, off_ramp_demand=off),
        segment("Basic", 3280),
        segment("Weaving", 2640, on_ramp_demand=on, off_ramp_demand=off, ramp_to_ramp_demand=[100] * periods),
        segment("Basic", 4720),
        segment("Diverge", 1500, off_ramp_demand=off),
        segment("Basic", 1000),
        segment("Merge", 1500, on_ramp_demand=[x * 1.5 for x in on]),
        segment("Basic", 5280),
    ]
    return {"segments": segments, "mainline_demand": list(demand), "ffs": 70.0, "heavy_vehicle_pct": 0.05,
            **params}


def bottleneck_recovery(time_step_s):
    """Twelve periods; an incident-like capacity loss on segment 6 in periods
    2 to 5 queues back to the entry, then its capacity recovers (the backward
    wave) while the queue drains. The histories wrap many times over."""
    doc = chapter10(demand=[4200, 4800, 5200, 5300, 5300, 5200, 5000, 4800, 4600, 4400, 4200, 4000],
                    on=[600] * 12, off=[450] * 12, time_step_s=time_step_s)
    doc["segments"][6]["caf_schedule"] = [1.0, 1.0, 0.62, 0.6, 0.6, 0.65, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0]
    doc["segments"][6]["length_ft"] = 9000  # a long segment: a backward wave of many steps
    return doc


def ramp_meters():
    """Metered on-ramps behind a congested mainline: on-ramp queues build and
    drain; ramp free-flow speeds pick every on-ramp capacity."""
    doc = chapter10(demand=[4400, 5200, 5600, 5600, 5000, 4200], on=[900, 1100, 1300, 1200, 900, 700],
                    off=[300] * 6)
    for i, ramp_ffs, rates in ((1, 55.0, [900, 800, 700, 600]), (9, 35.0, [1200, 900, 600, 600, 600, 1500])):
        doc["segments"][i].update(ramp_ffs=ramp_ffs, ramp_metering=rates)
    # The last on-ramp's demand ends after period 3; its queue still drains.
    doc["segments"][9]["on_ramp_demand"] = [1350, 1650, 1950, 1800]
    doc["segments"][5]["ramp_ffs"] = 18.0
    doc["segments"][5]["on_ramp_demand"] = [700, 900, 1600, 1700, 1000, 600]
    return doc


def work_zone():
    """Work zones closing two of four lanes and one of three (each segment has
    its open lanes), rolling rural terrain."""
    doc = chapter10(demand=[4300, 4800, 5300, 5300, 4700, 3900], on=[400] * 6, off=[300] * 6,
                    terrain="Rolling", city_type="Rural", phf=0.94)
    doc["segments"][4].update(lanes=2, work_zone={"total_lanes": 4, "open_lanes": 2, "soft_barrier": True,
                                                  "night": True, "lateral_distance_ft": 4.0,
                                                  "speed_ratio": 1.1, "queue_discharge_drop": 0.15})
    doc["segments"][2].update(lanes=2, work_zone={})
    return doc


def entry_queue():
    """Mainline demand above the first segment's capacity: an entry queue
    that is left unserved, with a two-lane, 55 mi/h first segment."""
    doc = chapter10(demand=[3600, 4600, 4800, 4400, 3000], on=[300] * 5, off=[500] * 5)
    doc["segments"][0].update(lanes=2, ffs=55.0)
    return doc


def odd_geometry():
    """Overlapping ramp ahead of a diverge, a short weave, capacity override,
    interchange density and schedules on several segments."""
    p = 6
    segments = [
        segment("Basic", 1800, ffs=65.0),
        segment("Merge", 1200, on_ramp_demand=[800, 1200, 1500, 1500, 1100, 700], accel_lane_ft=300),
        segment("OverlappingRamp", 1100),
        segment("Diverge", 900, off_ramp_demand=[600, 700, 900, 900, 700, 600], decel_lane_ft=250),
        segment("Weaving", 1300, 4, on_ramp_demand=[500, 700, 800, 800, 600, 400],
                off_ramp_demand=[600] * p, ramp_to_ramp_demand=[150] * p, short_length_ft=1000,
                num_weaving_lanes=3, lc_rf=2, lc_fr=1, saf_schedule=[1.0, 0.95, 0.9]),
        segment("Weaving", 6000, on_ramp_demand=[400] * p, off_ramp_demand=[300] * p),
        segment("Basic", 2000, 2, caf=0.95, saf=0.97),
        segment("Basic", 3000),
    ]
    return {"segments": segments, "mainline_demand": [3600, 4300, 4700, 4800, 4200, 3500], "ffs": 62.0,
            "c_ifl_override": 2250.0, "interchange_density": 0.8, "jam_density_pc": 200.0,
            "queue_discharge_drop": 0.1, "terrain": "Mountainous", "heavy_vehicle_pct": 0.08}


def short_storage():
    """A jam density just above the density at capacity (little room for a
    queue, a slow backward wave) and no capacity drop."""
    doc = bottleneck_recovery(15.0)
    doc.update(jam_density_pc=60.0, queue_discharge_drop=0.0)
    return doc


def facility_cases():
    cases = {
        "undersaturated": chapter10(demand=(3000, 3500, 3900, 4100, 3400)),
        "chapter10_15s": chapter10(),
        "chapter10_5s": chapter10(time_step_s=5.0),
        "chapter10_7s": chapter10(time_step_s=7.0),
        "chapter10_1s": chapter10(demand=(5900, 6200, 4500), on=(800, 850, 600), off=(500, 550, 400),
                                  time_step_s=1.0),
        "chapter10_1800s": chapter10(time_step_s=1800.0),
        "recovery_15s": bottleneck_recovery(15.0),
        "recovery_5s": bottleneck_recovery(5.0),
        "ramp_meters": ramp_meters(),
        "work_zone": work_zone(),
        "entry_queue": entry_queue(),
        "odd_geometry": odd_geometry(),
        "short_storage": short_storage(),
    }
    return cases


def managed_lane_cases():
    gp = chapter10(demand=(4200, 5000, 6000, 6300, 5200, 4300), on=(500, 650, 800, 850, 700, 600),
                   off=(400, 450, 500, 550, 450, 400))
    # The managed lanes run the whole facility: their flow may reach no segment without one.
    ml = [{"lane_type": "ContinuousAccess", "lanes": 1}] * 11
    ml[1] = {"lane_type": "ContinuousAccess", "lanes": 1, "on_ramp_demand": [300, 400, 500, 500, 400, 300]}
    ml[2] = {"lane_type": "ContinuousAccess", "lanes": 1}
    ml[3] = {"lane_type": "Buffer1", "lanes": 2, "ffs": 65.0, "caf": 0.95}
    ml[4] = {"lane_type": "Buffer1", "lanes": 2, "off_ramp_demand": [100, 150, 200, 200, 150, 100]}
    ml[7] = {"lane_type": "Barrier2", "lanes": 0, "saf": 0.9}
    cross_weave = [None] * 11
    cross_weave[2] = {"cw_demand_pc": [200, 400, 600, 600, 0], "l_cw_min_ft": 1500.0}
    return {"managed_lanes": {"gp": gp, "ml": ml, "ml_entry_demand": [1200, 1400, 1500, 1500, 1300, 1100],
                              "ml_ffs": 70.0, "cross_weave": cross_weave}}


def reliability_cases():
    weather = {"probabilities_by_month": [[0.2, 0.1, 0.1, 0.05, 0.05, 0.03, 0.05, 0.1, 0.05, 0.05]] * 12,
               "durations_min": [60.0, 45.0, 90.0, 75.0, 60.0, 120.0, 180.0, 45.0, 30.0, 30.0], "daf": 0.95}
    base = chapter10(demand=(3800, 4300, 4900, 5200, 4200, 3600), on=(450, 550, 700, 750, 550, 450),
                     off=(350, 400, 450, 500, 400, 350))
    first = {"facility": base, "vmt_weighted": True, "scenario_generation": {
        "months": [1, 7, 12], "weekdays": ["Monday", "Friday"], "replications": 3, "rng_seed": 11,
        "weather": weather,
        "incidents": {"monthly_frequencies": [1.5] * 12, "daf": 0.97},
        "work_zones": [{"months": [7], "segments": [4, 5], "periods": [1, 2, 3], "caf": 0.8, "saf": 0.9,
                        "daf": 0.95, "active_day_ratio": 0.5}],
        "special_events": [{"month": 12, "weekday": "Friday", "replication": 1, "periods": [3, 4], "daf": 1.2}]}}
    second_facility = chapter10(demand=(4000, 4600, 5400, 5600, 4500), time_step_s=5.0)
    second_facility["segments"][3]["caf_schedule"] = [1.0, 0.97]
    second = {"facility": second_facility, "vmt_weighted": False, "scenario_generation": {
        "months": [3, 10], "replications": 2, "rng_seed": 2024,
        "weather": {**weather, "caf_override": [0.9, 0.85], "saf_override": [0.95]},
        "incidents": {"crash_rate_per_100mvmt": 600.0, "severity_distribution": [0.5, 0.3, 0.1, 0.1, 0.0]}}}
    return {"reliability_weather_incidents": first, "reliability_crash_rate_5s": second}


# ---- the texts of one run --------------------------------------------------------------

def reliability_results(r):
    """Everything a reliability run exposes beside its two JSON texts; floats
    in Python's shortest round-trip form."""
    return json.dumps({
        "num_scenarios": r.num_scenarios, "num_observations": r.num_observations,
        "free_flow_travel_time_min": r.free_flow_travel_time_min, "expected_vhd": r.expected_vhd,
        "tti_mean": r.tti_mean(), "tti_95": r.tti_percentile(95), "misery_index": r.misery_index(),
        "reliability_rating": r.reliability_rating(), "semi_std_dev": r.semi_std_dev(),
        "failure_pct_below_45": r.failure_pct_below_speed(45),
        "scenario_probabilities": r.scenario_probabilities(), "scenario_tti": r.scenario_tti(),
    }, separators=(",", ":"))


def run_case(name):
    """{file name: text} of one case, computed by the imported module."""
    import wendacor

    if name in facility_cases():
        f = wendacor.FreewayFacility(json.dumps(facility_cases()[name]))
        f.run_analysis()
        return {f"{name}.json": f.to_json()}
    if name in managed_lane_cases():
        f = wendacor.ManagedLaneFacility(json.dumps(managed_lane_cases()[name]))
        f.run_analysis()
        return {f"{name}.json": f.to_json()}
    r = wendacor.FreewayReliability(json.dumps(reliability_cases()[name]))
    r.run()
    return {f"{name}.metrics.json": r.metrics(), f"{name}.scenario_set.json": r.scenario_set_json(),
            f"{name}.results.json": reliability_results(r)}


def case_names():
    return [*facility_cases(), *managed_lane_cases(), *reliability_cases()]


def file_names(name):
    """The files run_case(name) writes."""
    if name in reliability_cases():
        return [f"{name}.metrics.json", f"{name}.scenario_set.json", f"{name}.results.json"]
    return [f"{name}.json"]


def main():
    GOLDEN_DIR.mkdir(exist_ok=True)
    total = 0
    for name in case_names():
        for file_name, text in run_case(name).items():
            (GOLDEN_DIR / file_name).write_text(text + "\n")
            total += len(text) + 1
    print(f"wrote {len(list(GOLDEN_DIR.iterdir()))} files, {total / 1e3:.0f} kB, to {GOLDEN_DIR}", file=sys.stderr)


if __name__ == "__main__":
    main()
