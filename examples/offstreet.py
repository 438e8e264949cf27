"""HCM Chapter 24: a shared-use path and a downtown walkway.

These classes take keyword arguments rather than a JSON document; each
analysis collects its inputs in a dict and passes them by keyword.
"""
from wendacor import ExclusivePedestrianFacility, OffStreetBicycleFacility, SharedUsePathPedestrian

# ---- a shared-use path on a weekend afternoon ------------------------------------------------
# A 10-ft paved trail with a centerline, 2 miles between access points.
# 300 users/h in both directions, 55% of them heading north.
path = {
    "path_width": 10.0,           # ft
    "segment_length": 2.0,        # mi
    "has_centerline": True,
    "two_way_demand": 300.0,      # users/h, both directions
    "directional_split": 0.55,    # share northbound
    "phf": 0.85,
    # Users by mode: bicycle, pedestrian, runner, inline skater, child bicyclist.
    "mode_splits": [0.60, 0.20, 0.10, 0.05, 0.05],
    "mode_speeds": [12.8, 3.4, 6.5, 10.1, 7.9],       # mean speeds, mi/h
    "mode_speed_sds": [3.4, 0.6, 1.2, 2.7, 1.9],      # standard deviations, mi/h
}
bike = OffStreetBicycleFacility(**path)
los = bike.analyze()
print("Shared-use path, bicycle LOS (HCM Chapter 24, Steps 1-8):")
print(f"  active passings {bike.active_passings_per_minute:.2f}/min, "
      f"meetings {bike.meetings_per_minute:.2f}/min, "
      f"effective lanes {bike.effective_lanes}")
print(f"  delayed passings {bike.delayed_passings_per_minute:.3f}/min "
      f"(P = {bike.total_probability_delayed_passing:.3f})")
print(f"  BLOS score {bike.blos_score:.2f}, LOS {los}")

# Pedestrians on the same path meet and are passed by the bicycles.
bicycles_per_hour = path["two_way_demand"] * path["mode_splits"][0]
walkers = SharedUsePathPedestrian(
    bicycle_demand_same_direction=bicycles_per_hour * path["directional_split"],  # bicycles/h
    bicycle_demand_opposing=bicycles_per_hour * (1 - path["directional_split"]),  # bicycles/h
    phf=0.85,
    pedestrian_speed=3.4,   # mi/h
    bicycle_speed=12.8,     # mi/h
)
los = walkers.analyze()
print("Shared-use path, pedestrian LOS (Exhibit 24-4):")
print(f"  passing events {walkers.passing_events:.0f}/h, meeting events {walkers.meeting_events:.0f}/h, "
      f"weighted total {walkers.total_events:.0f}/h, LOS {los}")

# ---- a downtown walkway, midday peak ----------------------------------------------------------
# A 14-ft sidewalk; planters, poles and shy distances take 5 ft of it.
print()
print("Walkway (HCM Chapter 24, Exhibits 24-1 and 24-2):")
print(f"  {'flow':<10} {'demand p/h':>10} {'W_E ft':>7} {'v_p p/ft/min':>12} {'A_p ft2/p':>10} "
      f"{'v/c':>5} {'LOS':>4}")
for flow_type, demand_p_h in (("random", 1800.0), ("platooned", 1800.0), ("random", 3600.0)):
    walkway = {
        "total_walkway_width": 14.0,     # ft
        "fixed_object_width": 5.0,       # ft
        "pedestrian_demand": demand_p_h, # p/h
        "phf": 0.85,
        "pedestrian_speed": 300.0,       # ft/min
        "facility_type": "walkway",
        "flow_type": flow_type,
    }
    w = ExclusivePedestrianFacility(**walkway)
    los = w.analyze()
    print(f"  {flow_type:<10} {demand_p_h:>10.0f} {w.effective_width:>7.1f} {w.unit_flow_rate:>12.2f} "
          f"{w.pedestrian_space:>10.1f} {w.vc_ratio:>5.2f} {los:>4}")
