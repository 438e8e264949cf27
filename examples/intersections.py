"""Intersection analyses: HCM Chapters 19 (signalized), 20 (TWSC), 21 (AWSC)
and 22 (roundabouts), one typical weekday PM peak hour each."""
import json

import wendacor

# ---- Chapter 19: an actuated signalized intersection ---------------------------------------
# Main street north-south: a left-turn bay with a protected-permitted left,
# a through lane and a shared through-right lane. Side street east-west: a
# left-turn bay with a permitted left and a shared through-right lane. NEMA
# phases 2/6 the main-street throughs, 5/1 their lefts, 4/8 the side street.


def phase(no, duration_s, max_green_s, min_green_s=5.0, **extra):
    """Controller settings of one phase; yellow 4 s, all-red 1 s, 3-s passage time."""
    return {"phase_no": no, "duration_s": duration_s, "yellow_s": 4.0, "red_clearance_s": 1.0,
            "max_green_s": max_green_s, "passage_time_s": 3.0, "min_green_s": min_green_s,
            "detector_length_ft": 40.0, **extra}


def approach(direction, left, through, right, **extra):
    """One approach with its hourly volumes (veh/h) and the shared defaults."""
    a = {
        "direction": direction,
        "volume_left": left, "volume_through": through, "volume_right": right,  # veh/h
        "volume_rtor": 0.0, "peak_hour_factor": 0.92,
        "pct_heavy_vehicles_left": 2.0, "pct_heavy_vehicles_through": 3.0,    # %
        "platoon_ratio_left": 1.0, "platoon_ratio_through": 1.0,              # random arrivals
        "upstream_filtering_i": 1.0,
        "initial_queue_through_veh": 0.0, "initial_queue_left_veh": 0.0,
        "ped_flow_ph": 50.0, "bike_flow_ph": 10.0,                           # p/h, bicycles/h
        "exclusive_left_lanes": 0, "through_lanes": 0, "exclusive_right_lanes": 0,
        "shared_left_through_lane": False, "shared_right_through_lane": False,
        "lane_width_ft": 12.0, "grade_pct": 0.0, "receiving_lanes": 2,
        "parking_present": False, "parking_maneuvers_h": 0.0, "bus_stops_h": 0.0,
        "storage_left_ft": 200.0, "storage_through_ft": 600.0,                # ft
        "speed_limit_mph": 40.0, "opposing_right_turn_influences_gaps": False,
        "left_turn_mode": "Permitted", "left_turn_sequence": "PermPerm",
    }
    a.update(extra)
    return a


main_street = dict(exclusive_left_lanes=1, through_lanes=1, shared_right_through_lane=True,
                   left_turn_mode="ProtectedPermitted", left_turn_sequence="LeadLead")
side_street = dict(exclusive_left_lanes=1, shared_right_through_lane=True, receiving_lanes=1,
                   speed_limit_mph=30.0)

signal = {
    "cycle_length_s": 100.0,        # s
    "analysis_period_h": 0.25,      # h
    "base_saturation_flow": 1900.0, # pc/h/ln
    "area_type_cbd": False,
    "control": "ActuatedSignal",
    "sneakers_per_cycle": 2.0,
    "approaches": [
        approach("NB", 180, 850, 120, **main_street,
                 left_phase=phase(5, 15.0, 15.0), through_phase=phase(2, 45.0, 45.0, 10.0)),
        approach("SB", 150, 780, 110, **main_street,
                 left_phase=phase(1, 15.0, 15.0), through_phase=phase(6, 45.0, 45.0, 10.0)),
        approach("EB", 60, 240, 70, **side_street,
                 through_phase=phase(4, 40.0, 35.0, walk_s=7.0, ped_clear_s=14.0)),
        approach("WB", 50, 210, 60, **side_street,
                 through_phase=phase(8, 40.0, 35.0, walk_s=7.0, ped_clear_s=14.0)),
    ],
}

si = wendacor.SignalizedIntersection(json.dumps(signal))
si.analyze()
print(si)
print(f"  {'approach':<8} {'lane group':<19} {'v veh/h':>8} {'c veh/h':>8} {'v/c':>5} "
      f"{'delay s':>8} {'LOS':>4} {'Q95 veh':>8}")
for g in json.loads(si.lane_groups_json()):
    print(f"  {g['direction']:<8} {g['kind']:<19} {g['flow_rate']:>8.0f} {g['capacity']:>8.0f} "
          f"{g['vc_ratio']:>5.2f} {g['control_delay_s']:>8.1f} {g['los']:>4} "
          f"{g['back_of_queue_95_veh']:>8.1f}")
print("  approach delay (s/veh) and LOS: " + ", ".join(
    f"{d} {si.approach_delay_s(d):.1f} {si.approach_los(d)}" for d in ("NB", "SB", "EB", "WB")))
print(f"  critical v/c {si.critical_vc_ratio:.2f}")

print("  Actuated phase durations (Chapter 31, simultaneous gap-out):")
print(f"    {'phase':>5} {'duration s':>10} {'green s':>8} {'P(max-out)':>10} {'P(call)':>8}")
for p in json.loads(si.actuated_timings_json(True)):
    print(f"    {p['phase_no']:>5} {p['duration_s']:>10.1f} {p['green_s']:>8.1f} "
          f"{p['prob_max_out']:>10.2f} {p['prob_call']:>8.2f}")

# ---- Chapter 20: a two-way stop-controlled intersection -------------------------------------
# Major street east-west (two through lanes per direction, left-turn bays),
# minor street north-south under stop control with one shared lane each.
# Movements by HCM Exhibit 20-1 number, hourly volumes in veh/h; 13-16 are
# pedestrian crossings, p/h.
twsc = {
    "demand": {"v1": 60, "v2": 500, "v3": 80, "v4": 40, "v5": 450, "v6": 50,
               "v7": 30, "v8": 15, "v9": 60, "v10": 25, "v11": 20, "v12": 45,
               "v13": 20, "v14": 10, "v15": 15, "v16": 25},
    "geometry": {"major_lanes_per_direction": 2,
                 "grade_minor_nb_pct": 2.0, "grade_minor_sb_pct": -2.0},  # %
    "phf": 0.92,
    "heavy_vehicle_pct": 4.0,  # %
}
t = wendacor.Twsc(json.dumps(twsc))
t.analyze()
print()
print("Two-way stop control (HCM Chapter 20):")
print(f"  {'movement':<16} {'c veh/h':>8} {'delay s':>8} {'LOS':>4} {'Q95 veh':>8}")
for label, name in (("1", "EB left (major)"), ("4", "WB left (major)")):
    print(f"  {name:<16} {t.get_movement_capacity(label):>8.0f} {t.get_movement_delay(label):>8.1f} "
          f"{t.get_movement_los(label):>4} {t.get_movement_queue_95(label):>8.2f}")
for approach_name in ("NB", "SB"):
    for lane in range(t.get_lane_count(approach_name)):
        cap, delay, los, q95 = t.get_lane_result(approach_name, lane)
        name = f"{approach_name} lane {lane} (minor)"
        print(f"  {name:<16} {cap:>8.0f} {delay:>8.1f} {los:>4} {q95:>8.2f}")
eb, wb, nb, sb = t.approach_delays
print(f"  approach delays EB {eb:.1f}, WB {wb:.1f}, NB {nb:.1f}, SB {sb:.1f} s/veh; "
      f"intersection {t.intersection_delay:.1f} s/veh")

# ---- Chapter 21: an all-way stop-controlled intersection ------------------------------------
# Two-lane approaches on the east-west street (left-through lane and
# through-right lane), single-lane approaches north-south. Volumes veh/h.


def lane(left=0, through=0, right=0):
    return {"volume_left": left, "volume_through": through, "volume_right": right}


awsc = {
    "eb": {"lanes": [lane(left=80, through=120), lane(through=130, right=60)], "heavy_vehicle_pct": 3.0},
    "wb": {"lanes": [lane(left=60, through=110), lane(through=120, right=50)], "heavy_vehicle_pct": 3.0},
    "nb": {"lanes": [lane(left=40, through=150, right=50)], "heavy_vehicle_pct": 2.0},
    "sb": {"lanes": [lane(left=45, through=140, right=35)], "heavy_vehicle_pct": 2.0},
    "phf": 0.90,
    "analysis_period_h": 0.25,
}
a = wendacor.Awsc(json.dumps(awsc))
a.analyze()
result = json.loads(a.to_json())
print()
print("All-way stop control (HCM Chapter 21):")
print(f"  {'approach':<8} {'lane':>4} {'v veh/h':>8} {'h_d s':>6} {'x':>5} {'delay s':>8} {'LOS':>4} {'Q95':>5}")
for name in ("eb", "wb", "nb", "sb"):
    for i, ln in enumerate(result[name]["lanes"]):
        print(f"  {name.upper():<8} {i:>4} {ln['flow_rate']:>8.0f} {ln['departure_headway']:>6.2f} "
              f"{ln['degree_of_utilization']:>5.2f} {ln['control_delay']:>8.1f} {ln['los']:>4} "
              f"{ln['queue_95']:>5.1f}")
print(f"  intersection delay {result['intersection_delay']:.1f} s/veh, LOS {result['intersection_los']}")

# ---- Chapter 22: a single-lane roundabout ---------------------------------------------------
# The eastbound entry has a yielding right-turn bypass lane.
# Volumes by entry: U-turn, left, through, right, veh/h.
roundabout = {
    "nb": {"v_u": 5, "v_l": 120, "v_t": 380, "v_r": 140, "heavy_vehicle_pct": 3.0, "n_ped": 20},
    "sb": {"v_u": 5, "v_l": 100, "v_t": 350, "v_r": 120, "heavy_vehicle_pct": 3.0, "n_ped": 20},
    "eb": {"v_u": 0, "v_l": 90, "v_t": 220, "v_r": 260, "heavy_vehicle_pct": 2.0, "n_ped": 10,
           "bypass": "Yielding"},   # right-turn bypass lane
    "wb": {"v_u": 0, "v_l": 80, "v_t": 240, "v_r": 90, "heavy_vehicle_pct": 2.0, "n_ped": 10},
    "phf": 0.92,
}
r = wendacor.Roundabouts(json.dumps(roundabout))
r.analyze()
result = json.loads(r.to_json())
print()
print("Roundabout (HCM Chapter 22):")
print(f"  {'entry':<6} {'lane':<7} {'v veh/h':>8} {'c veh/h':>8} {'v/c':>5} {'delay s':>8} {'LOS':>4} {'Q95':>5}")
for name in ("nb", "sb", "eb", "wb"):
    entry = result[name]
    lanes = entry["lanes"] + ([entry["bypass_lane"]] if entry["bypass_lane"] else [])
    for ln in lanes:
        print(f"  {name.upper():<6} {ln['label']:<7} {ln['flow_veh']:>8.0f} {ln['capacity_veh']:>8.0f} "
              f"{ln['v_c_ratio']:>5.2f} {ln['control_delay']:>8.1f} {ln['los']:>4} {ln['queue_95']:>5.1f}")
print(f"  intersection delay {result['intersection_delay']:.1f} s/veh, LOS {result['intersection_los']}")
