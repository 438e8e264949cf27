"""HCM Chapters 16, 17 and 18: an urban arterial, eastbound, PM peak.

One segment on its own (Chapter 18), then the three-segment facility it
belongs to with its pedestrian, bicycle and transit scores (Chapter 16), then
the facility's travel-time reliability over a reporting period (Chapter 17).
"""
import json

import wendacor


def segment(length_ft, demand_veh_h, capacity_veh_h, delay_s, green_s, **extra):
    """One eastbound segment ending at a signal with a 100-s cycle.

    The downstream intersection's through capacity and control delay come
    from its own Chapter 19 analysis.
    """
    return {
        "segment_length_ft": length_ft,          # ft, stop line to stop line
        "upstream_intersection_width_ft": 60,    # ft
        "n_through_lanes": 2,
        "speed_limit_mph": 35,
        "restrictive_median_length_ft": length_ft * 0.6,  # ft of raised median
        "proportion_with_curb": 1.0,
        "proportion_on_street_parking": 0.2,
        "n_access_points_subject": 4,            # driveways on the right side
        "n_access_points_opposing": 3,
        "through_demand_veh_h": demand_veh_h,    # veh/h
        "through_capacity_veh_h": capacity_veh_h,  # veh/h
        "control": "Signalized",
        "through_control_delay_s": delay_s,      # s/veh
        "cycle_length_s": 100,                   # s
        "effective_green_s": green_s,            # s
        "arrival_type": 4,                       # favourable progression
        "stopped_vehicles_veh_ln": 6,            # veh/ln
        "queue2_veh_ln": 1.5,                    # veh/ln
        "queue3_veh_ln": 0.0,
        "sat_flow_veh_h_ln": 1800,               # veh/h/ln
        "prop_left_turn_lanes": 0.67,
        **extra,
    }


SEGMENTS = [
    segment(1800, 950, 1620, 18.5, 45),
    segment(1320, 1020, 1700, 24.0, 48),
    segment(2200, 900, 1550, 21.0, 43, n_access_points_subject=6),
]

# ---- Chapter 18: one segment ------------------------------------------------------------------
seg = wendacor.UrbanSegment(json.dumps(SEGMENTS[0]))
seg.analyze()
print("Urban street segment (HCM Chapter 18):")
print(f"  free-flow speed {seg.free_flow_speed_mph:.1f} mi/h, running time {seg.running_time_s:.1f} s, "
      f"through delay {seg.through_delay_s:.1f} s/veh")
print(f"  travel speed {seg.travel_speed_mph:.1f} mi/h, {seg.spatial_stop_rate:.2f} stops/mi, "
      f"v/c {seg.vc_ratio:.2f}, LOS {seg.los}")

# ---- Chapter 16: the facility of three segments -------------------------------------------------
facility = {"segments": SEGMENTS, "prop_left_turn_lanes": 0.67}
uf = wendacor.UrbanFacility(json.dumps(facility))
uf.analyze()
print()
print(f"Urban street facility (HCM Chapter 16), {uf.length_ft / 5280:.2f} mi:")
print(f"  travel speed {uf.travel_speed_mph:.1f} mi/h (base FFS {uf.base_free_flow_speed_mph:.1f}), "
      f"{uf.spatial_stop_rate:.2f} stops/mi, LOS {uf.los} (poorest segment {uf.poorest_segment_los})")

# The non-auto modes work segment by segment from the Chapter 18 methods,
# then aggregate along the facility (Equations 16-7 to 16-13). They read the
# motorized running speed S_R of each segment: its running speed, without the
# delay at the downstream signal (the transit method adds that delay itself).
# UrbanFacility gives each segment's running speed in its document.
running_speeds = [s["running_speed_mph"] for s in json.loads(uf.to_json())["segments"]]
ped_segments, bike_segments, transit_segments = [], [], []
print(f"  {'segment':>7} {'auto mi/h':>9} {'S_R mi/h':>8} {'ped score':>9} {'ped LOS':>7} "
      f"{'bike score':>10} {'bike LOS':>8} {'bus mi/h':>8} {'transit':>7} {'LOS':>4}")
for i, (doc, travel_speed, speed) in enumerate(zip(SEGMENTS, uf.segment_travel_speeds(), running_speeds)):
    length, volume = doc["segment_length_ft"], doc["through_demand_veh_h"]
    ped = json.loads(wendacor.analyze_pedestrian_segment(json.dumps({
        "length_ft": length, "num_through_lanes": 2, "midseg_flow_rate": volume,
        "ped_flow_rate": 120,                    # p/h on the sidewalk
        "prop_parking_occupied": 0.5,
        # ft: the walkway from the curb to the building face, an 8-ft sidewalk
        # behind a 4-ft buffer (the total width includes the buffer)
        "width_sidewalk_ft": 12.0, "width_buffer_ft": 4.0,
        "width_outside_lane_ft": 12.0, "width_parking_lane_ft": 8.0, "curb_present": True,
        "motor_running_speed": speed,            # mi/h
        "ped_delay_parallel": 25.0,              # s at the downstream signal
        "ped_delay_crossing_signal": 30.0, "ped_delay_crossing_uncontrolled": 45.0,  # s
        "ped_los_score_intersection": 2.8,
    })))
    bike = json.loads(wendacor.analyze_bicycle_segment(json.dumps({
        "length_ft": length, "num_through_lanes": 2, "midseg_flow_rate": volume,
        "pct_heavy_vehicles": 3.0, "prop_parking_occupied": 0.5,
        "width_outside_lane_ft": 12.0, "width_bike_lane_ft": 5.0, "width_parking_lane_ft": 8.0,  # ft
        "curb_present": True, "motor_running_speed": speed,
    })))
    transit = json.loads(wendacor.analyze_transit_segment(json.dumps({
        "length_ft": length, "num_transit_stops": 1, "motor_running_speed": speed,
        "dwell_time_s": 25.0,                    # s
        "transit_frequency": 6.0,                # buses/h
        "g_c_ratio": doc["effective_green_s"] / doc["cycle_length_s"],
        "through_delay_s": doc["through_control_delay_s"],
        "passenger_load_factor": 0.8, "prop_stops_shelter": 0.5, "prop_stops_bench": 1.0,
        "on_time_performance": 0.85,
        "ped_los_score_link": ped["link_score"],
    })))
    ped_segments.append((length, ped["travel_speed"], ped["segment_score"]))
    bike_segments.append((length, bike["travel_speed"], bike["segment_score"]))
    transit_segments.append((length, transit["segment_score"]))
    print(f"  {i:>7} {travel_speed:>9.1f} {speed:>8.1f} {ped['segment_score']:>9.2f} {ped['segment_los']:>7} "
          f"{bike['segment_score']:>10.2f} {bike['segment_los']:>8} {transit['travel_speed']:>8.2f} "
          f"{transit['segment_score']:>7.2f} {transit['segment_los']:>4}")

ped_score = wendacor.facility_pedestrian_or_bicycle_los_score(ped_segments)
bike_score = wendacor.facility_pedestrian_or_bicycle_los_score(bike_segments)
transit_score = wendacor.facility_transit_los_score_py(transit_segments)
pedestrian_space_ft2_p = 80.0  # average sidewalk space along the facility
print(f"  facility: pedestrian {ped_score:.2f} "
      f"({wendacor.facility_pedestrian_los(ped_score, pedestrian_space_ft2_p)}), "
      f"bicycle {bike_score:.2f} ({wendacor.facility_bicycle_los(bike_score)}), "
      f"transit {transit_score:.2f} ({wendacor.facility_transit_los(transit_score)})")

# ---- Chapter 17: reliability over spring and autumn weekdays -----------------------------------
# Monthly weather, January first: total precipitation (in), total snowfall
# (in), days with precipitation, mean temperature (F), precipitation rate (in/h).
WEATHER = [[3.2, 8.0, 11, 30, 0.10], [3.0, 7.0, 10, 33, 0.10], [3.8, 4.0, 12, 42, 0.12],
           [3.6, 0.5, 12, 53, 0.14], [4.0, 0.0, 12, 63, 0.18], [3.9, 0.0, 10, 72, 0.22],
           [4.2, 0.0, 10, 77, 0.25], [3.8, 0.0, 9, 75, 0.24], [3.5, 0.0, 9, 68, 0.20],
           [3.1, 0.0, 9, 56, 0.15], [3.3, 1.0, 10, 46, 0.12], [3.4, 5.0, 11, 35, 0.10]]
reliability = {
    "facility": facility,
    "config": {
        "functional_class": "UrbanPrincipalArterial",
        "months": [4, 10],                   # April and October
        "days_of_week": [2, 3, 4],           # Tuesday to Thursday
        "jan1_day_of_week": 4,               # 1 January falls on a Thursday
        "study_period_start_hour": 16,       # 4 pm
        "analysis_periods_per_day": 8,       # two hours of 15-minute periods
        "weather": WEATHER,
        "count_month": 4, "count_day_of_week": 3, "count_hour": 17,  # when the demands were counted
        "incidents": {
            "segment_crash_frequencies": [4.0, 3.0, 5.0],         # crashes per year
            "intersection_crash_frequencies": [6.0, 5.0, 7.0, 6.0],
        },
        "boundary_signals": [
            {"cycle_length_s": 100, "effective_green_s": g, "sat_flow_veh_h_ln": 1800, "platoon_ratio": 1.33}
            for g in (45, 48, 43)
        ],
        "weather_seed": 7, "incident_seed": 11,
    },
}
ur = wendacor.UrbanReliability(json.dumps(reliability))
ur.run()
print()
print(f"Urban street reliability (HCM Chapter 17): {ur.num_scenarios} scenarios, "
      f"{ur.num_weather_events} weather events, {ur.num_incidents} incidents")
print(f"  base free-flow travel time {ur.base_free_flow_travel_time_s:.0f} s, "
      f"mean travel time {ur.mean_travel_time_s:.0f} s, total delay {ur.total_vhd:.0f} veh-h")
print(f"  {'TTI mean':>9} {'TTI 50':>7} {'TTI 80':>7} {'TTI 95':>7} {'rating %':>9}")
print(f"  {ur.tti_mean():>9.3f} {ur.tti_percentile(50):>7.3f} {ur.tti_percentile(80):>7.3f} "
      f"{ur.tti_percentile(95):>7.3f} {ur.reliability_rating():>9.1f}")
