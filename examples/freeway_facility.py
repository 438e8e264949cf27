"""HCM Chapter 10 freeway facility over a PM peak, then Chapter 11 reliability.

A 2.2-mile, three-lane urban freeway section: an on-ramp merge, a weaving
segment between an on-ramp and an off-ramp, and an off-ramp diverge, analysed
over four 15-minute periods. In the third period the weaving segment's demand
exceeds its capacity: the queue it holds back through the merge to the
facility entrance is reported period by period.
The same facility then goes through the Chapter 11 reliability method with
rain and incidents.
"""
import json

import wendacor

# ---- the facility -------------------------------------------------------------------------
PERIODS = ["4:00-4:15", "4:15-4:30", "4:30-4:45", "4:45-5:00"]

mainline_demand_veh_h = [4300, 4800, 5300, 4600]  # entering the first segment, veh/h
merge_on_ramp_veh_h = [500, 700, 950, 600]         # on-ramp at the merge, veh/h
weave_on_ramp_veh_h = [400, 450, 500, 400]         # entrance of the weaving segment, veh/h
weave_off_ramp_veh_h = [350, 400, 450, 400]        # exit of the weaving segment, veh/h
weave_ramp_to_ramp_veh_h = [50, 60, 70, 50]        # on-ramp straight to off-ramp, veh/h
diverge_off_ramp_veh_h = [600, 650, 700, 600]      # off-ramp at the diverge, veh/h


def segment(seg_type, length_ft, **extra):
    """One facility segment: three lanes unless `extra` says otherwise."""
    return {"seg_type": seg_type, "length_ft": length_ft, "lanes": 3, **extra}


facility = {
    "segments": [
        segment("Basic", 2000),                                   # ft
        segment("Merge", 1500, on_ramp_demand=merge_on_ramp_veh_h,
                accel_lane_ft=600, ramp_ffs=45),                  # ft, mi/h
        segment("Basic", 2500),
        segment("Weaving", 2000, on_ramp_demand=weave_on_ramp_veh_h,
                off_ramp_demand=weave_off_ramp_veh_h,
                ramp_to_ramp_demand=weave_ramp_to_ramp_veh_h,
                short_length_ft=1800, num_weaving_lanes=2),       # ft
        segment("Basic", 1500),
        segment("Diverge", 1500, off_ramp_demand=diverge_off_ramp_veh_h,
                decel_lane_ft=500),                               # ft
        segment("Basic", 700),
    ],
    "mainline_demand": mainline_demand_veh_h,
    "ffs": 70.0,                 # facility free-flow speed, mi/h
    "heavy_vehicle_pct": 0.06,   # fraction of the demand
    "terrain": "Level",
    "city_type": "Urban",
    "phf": 1.0,                  # demands are already 15-minute flow rates
    "total_ramp_density": 1.5,   # ramps/mi
}

ff = wendacor.FreewayFacility(json.dumps(facility))
ff.run_analysis()
results = json.loads(ff.to_json())  # had_queue, demand_based_los and first_oversat_period are read here

print(f"{ff}")
print()
print("Facility performance by period (HCM Equations 25-2 and 10-1, Exhibit 10-6):")
print(f"  {'period':<11} {'speed mi/h':>10} {'density veh/mi/ln':>18} {'LOS':>4}  queued segments")
for t, label in enumerate(PERIODS):
    queued = [i for i, row in enumerate(results["had_queue"]) if row[t]]
    reach = ", ".join(f"{i} ({ff.queue_length_ft()[i][t]:.0f} ft)" for i in queued) or "-"
    print(f"  {label:<11} {ff.facility_speed(t):>10.1f} {ff.facility_density_veh(t):>18.1f} "
          f"{ff.facility_los(t):>4}  {reach}")

print()
# The letter a report quotes: F wherever demand exceeds capacity (the
# demand-based LOS, present only where d/c > 1), else the density-based LOS.
print("Segment d/c ratio and LOS by period (F where d/c > 1, else the density LOS):")
names = [s["seg_type"] for s in facility["segments"]]
reported_los = [[demand or density for demand, density in zip(demand_row, density_row)]
                for demand_row, density_row in zip(results["demand_based_los"], ff.los())]
print(f"  {'segment':<12}" + "".join(f"{label:>14}" for label in PERIODS))
for i, name in enumerate(names):
    cells = "".join(f"{ff.dc_ratio()[i][t]:>10.2f} {reported_los[i][t]:>3}" for t in range(len(PERIODS)))
    print(f"  {i} {name:<10}{cells}")
first = results["first_oversat_period"]
if first is not None:
    print(f"  first oversaturated period: {PERIODS[first]}")
print(f"  overall space mean speed {ff.overall_speed():.1f} mi/h (Equation 25-4)")

# ---- reliability: the same facility over a year of weekdays --------------------------------
# Rain statistics: share of the time each weather type prevails, by month
# (columns: medium rain, heavy rain, then eight snow, cold and visibility types).
WET_MONTH = [0.030, 0.008] + [0.0] * 8
DRY_MONTH = [0.010, 0.002] + [0.0] * 8
reliability = {
    "facility": facility,
    "scenario_generation": {
        "months": [1, 4, 7, 10],            # one month per season
        "weekdays": ["Tuesday", "Thursday"],
        "replications": 2,                  # scenarios per month and weekday
        "seed_month": 10,                   # the demands above were counted on an
        "seed_weekday": "Tuesday",          # October Tuesday
        "weather": {
            "probabilities_by_month": [WET_MONTH if m in (1, 2, 3, 11, 12) else DRY_MONTH
                                       for m in range(1, 13)],
            "durations_min": [60.0, 40.0] + [0.0] * 8,  # mean event duration, min
        },
        "incidents": {
            "crash_rate_per_100mvmt": 150.0,  # crashes per 100 million veh-mi
            "incident_to_crash_ratio": 4.9,
        },
        "rng_seed": 2024,
    },
    "vmt_weighted": True,
}

fr = wendacor.FreewayReliability(json.dumps(reliability))
fr.run()
print()
print(f"Chapter 11 reliability: {fr.num_scenarios} scenarios, "
      f"{fr.num_observations} travel-time observations")
print(f"  free-flow travel time {fr.free_flow_travel_time_min:.2f} min, "
      f"expected delay {fr.expected_vhd:.1f} veh-h per study period")
print(f"  {'TTI mean':>9} {'TTI 50':>7} {'TTI 80':>7} {'TTI 95':>7} {'misery':>7} {'rating %':>9}")
print(f"  {fr.tti_mean():>9.3f} {fr.tti_percentile(50):>7.3f} {fr.tti_percentile(80):>7.3f} "
      f"{fr.tti_percentile(95):>7.3f} {fr.misery_index():>7.3f} {fr.reliability_rating():>9.1f}")
print(f"  share of travel below 45 mi/h: {fr.failure_pct_below_speed(45):.1f}%")

# The Chapter 11 planning-level method, from the whole hour's speed and the
# bottleneck's hourly d/c alone, for comparison with the scenario method.
hourly_dc = max(sum(row) / len(row) for row in ff.dc_ratio())
tti_mean, tti_95, pt_45 = wendacor.planning_reliability(facility["ffs"], ff.overall_speed(), 3, hourly_dc)
print(f"  planning method: TTI mean {tti_mean:.3f}, TTI 95 {tti_95:.3f}, "
      f"{100 * pt_45:.1f}% of trips below 45 mi/h")
