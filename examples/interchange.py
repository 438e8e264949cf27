"""HCM Chapter 23: a signalized diamond interchange and an unsignalized RCUT."""
import json

import wendacor

# ---- a diamond interchange (Chapter 23 Part B) ----------------------------------------------
# An east-west arterial crosses the freeway; the west terminal serves the
# southbound ramps, the east terminal the northbound ramps, 500 ft apart. Both
# share a 100-s cycle. O-D demands A to N in veh/h, by the HCM's O-D letters:
OD_DEMAND_VEH_H = {
    "a": 200,  # northbound off-ramp turning left to the westbound arterial
    "b": 150,  # northbound off-ramp turning right
    "c": 180,  # southbound off-ramp turning right
    "d": 220,  # southbound off-ramp turning left to the eastbound arterial
    "e": 120,  # eastbound arterial turning left onto the northbound on-ramp
    "f": 0,    # eastbound right turn at the first terminal (not used here)
    "g": 0,    # westbound right turn at the first terminal (not used here)
    "h": 130,  # westbound arterial turning left onto the southbound on-ramp
    "i": 600,  # eastbound arterial through both terminals
    "j": 650,  # westbound arterial through both terminals
    "k": 0, "l": 0,
    "m": 50,   # northbound off-ramp back onto the southbound on-ramp (left, then left)
    "n": 60,   # southbound off-ramp back onto the northbound on-ramp
}


def lane_group(movement, lanes, greens, **extra):
    """One lane group: lanes, displayed greens as (start, duration) in s within the cycle."""
    lg = {
        "movement": movement, "lanes": lanes,
        "greens": [{"begin_s": b, "duration_s": d} for b, d in greens],
        "yellow_all_red_s": 4.0,                               # s
        "control": "Signalized",
        "pct_heavy_vehicles": 3.0, "grade_pct": 0.0,           # %
        "lane_width_ft": 12.0, "bus_stops_h": 0.0, "arrival_type": 3,
        "overlap_lost_time_s": 0.0, "start_up_lost_time_s": 2.0, "extension_of_green_s": 2.0,
        "speed_limit_mph": 40.0, "initial_queue_veh": 0.0,
    }
    lg.update(extra)
    return lg


diamond = {
    "form": "Diamond",
    "cycle_length_s": 100.0,                    # s
    "analysis_period_h": 0.25,                  # h
    "base_saturation_flow": 1900.0,             # pc/h/ln
    "area_type_cbd": False,
    "peak_hour_factor": 0.92,
    "distance_between_intersections_ft": 500.0,
    "queue_spacing_ft": 25.0,                   # ft per queued vehicle
    "od": OD_DEMAND_VEH_H,
    "eb_external_right_shared": False,
    "wb_external_right_shared": False,
    "extra_distances": [{"distance_ft": 0.0, "accel_decel_s": 0.0} for _ in range(14)],
    "extra_distance_speed_mph": 35.0,
    "lane_groups": [
        lane_group("EbExtThrough", 2, [(0, 45)], storage_ft=800.0),
        lane_group("EbIntThrough", 2, [(0, 60)], storage_ft=400.0),
        lane_group("EbIntLeft", 1, [(65, 25)], turn_radius_ft=50.0, storage_ft=250.0),
        lane_group("WbExtThrough", 2, [(0, 45)], storage_ft=800.0),
        lane_group("WbIntThrough", 2, [(0, 60)], storage_ft=400.0),
        lane_group("WbIntLeft", 1, [(65, 25)], turn_radius_ft=50.0, storage_ft=250.0),
        lane_group("NbRampLeft", 1, [(50, 40)], storage_ft=600.0),
        lane_group("NbRampRight", 1, [(50, 40)], shared_right_turn_radius_ft=30.0),
        lane_group("SbRampLeft", 1, [(50, 40)], storage_ft=600.0),
        lane_group("SbRampRight", 1, [(0, 100)], control="FreeFlow"),
    ],
}

ic = wendacor.Interchange(json.dumps(diamond))
ic.analyze()
result = json.loads(ic.to_json())
print(f"Diamond interchange: experienced travel time {result['interchange_ett_s']:.1f} s/veh, "
      f"LOS {result['interchange_los']}")
print(f"  {'lane group':<13} {'v veh/h':>8} {'c veh/h':>8} {'v/c':>5} {'delay s':>8} {'queue/storage':>14}")
for lg in result["results"]:
    if lg["capacity"] is None:  # a free-flow lane group has no capacity or delay
        print(f"  {lg['movement']:<13} {lg['flow_rate']:>8.0f} {'free flow':>8}")
        continue
    ratio = f"{lg['queue_storage_ratio']:.2f}" if lg["queue_storage_ratio"] is not None else "-"
    print(f"  {lg['movement']:<13} {lg['flow_rate']:>8.0f} {lg['capacity']:>8.0f} {lg['vc_ratio']:>5.2f} "
          f"{lg['control_delay_s']:>8.1f} {ratio:>14}")
print(f"  {'O-D':<4} {'v veh/h':>8} {'delay s':>8} {'ETT s':>6} {'LOS':>4}")
for od in result["od_results"]:
    print(f"  {od['movement']:<4} {od['demand']:>8.0f} {od['control_delay_s']:>8.1f} "
          f"{od['ett_s']:>6.1f} {od['los']:>4}")

# ---- a restricted crossing U-turn (Chapter 23 Part C) --------------------------------------
# A four-lane divided highway (east-west) with stop-controlled side streets.
# Side-street drivers turn right, make a U-turn at a median crossover 800 ft
# downstream, and come back: each movement is the list of junctions it
# passes. Headways in s, flows in veh/h; the extra distance travel time
# (EDTT) is the 1,600-ft detour at 40 mi/h plus the U-turn's slowdown.
DETOUR_EDTT_S = 1600 / (40 * 5280 / 3600) + 8.0


def stop(flow, conflicting, t_c, t_f, storage_ft=None):
    step = {"type": "stop", "flow_veh_h": flow, "conflicting_flow_veh_h": conflicting,
            "critical_headway_s": t_c, "followup_headway_s": t_f}
    if storage_ft is not None:
        step["storage_ft"] = storage_ft
    return step


def movement(label, approach, demand, junctions, edtt_s=0.0):
    return {"label": label, "approach": approach, "demand_veh_h": demand,
            "junctions": junctions, "edtt_s": edtt_s}


MERGE = {"type": "merge"}
FREE = {"type": "provided", "control_delay_s": 0.0}  # major-street through: no control

rcut = {
    "form": "RcutFourLeg",
    "movements": [
        movement("EB through", "Eb", 900, [FREE]),
        movement("EB left", "Eb", 80, [stop(80, 850, 5.6, 2.3, storage_ft=250)]),
        movement("WB through", "Wb", 850, [FREE]),
        movement("WB left", "Wb", 70, [stop(70, 900, 5.6, 2.3, storage_ft=250)]),
        # Side streets: right turn (Rank 2), then the U-turn at the crossover.
        movement("NB right", "Nb", 90, [stop(90 + 60 + 50, 450, 6.9, 3.3), MERGE]),
        movement("NB through", "Nb", 60, [stop(200, 450, 6.9, 3.3), stop(110, 850, 6.4, 2.5), MERGE],
                 edtt_s=DETOUR_EDTT_S),
        movement("NB left", "Nb", 50, [stop(200, 450, 6.9, 3.3), stop(110, 850, 6.4, 2.5)],
                 edtt_s=DETOUR_EDTT_S),
        movement("SB right", "Sb", 70, [stop(70 + 40 + 45, 425, 6.9, 3.3), MERGE]),
        movement("SB through", "Sb", 40, [stop(155, 425, 6.9, 3.3), stop(85, 900, 6.4, 2.5), MERGE],
                 edtt_s=DETOUR_EDTT_S),
        movement("SB left", "Sb", 45, [stop(155, 425, 6.9, 3.3), stop(85, 900, 6.4, 2.5)],
                 edtt_s=DETOUR_EDTT_S),
    ],
}

alt = wendacor.AlternativeIntersection(json.dumps(rcut))
print()
print(f"RCUT: intersection ETT {alt.intersection_ett:.1f} s/veh (Equation 23-62)")
print(f"  {'movement':<11} {'delay s':>8} {'EDTT s':>7} {'ETT s':>6} {'LOS':>4}")
for label in alt.get_movements():
    delay, edtt, ett, los = alt.get_movement_result(label)
    print(f"  {label:<11} {delay:>8.1f} {edtt:>7.1f} {ett:>6.1f} {los:>4}")
print("  approach ETT (s/veh): " + ", ".join(
    f"{a} {alt.get_approach_ett(a):.1f}" for a in ("EB", "WB", "NB", "SB")))
