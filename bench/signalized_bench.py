"""Signalized intersection analysis time against the number of approaches.

Usage: bench/signalized_bench.py BUILD_BENCH_DIR (unused: the module comes
from PYTHONPATH). The approaches repeat the four directions, with permitted
left turns that look up their opposing approach and lane groups that are
aggregated per approach, so the time per approach shows whether the work
grows linearly. Prints figures only; it asserts nothing.
"""
import json
import timeit

from wendacor import SignalizedIntersection

DIRECTIONS = ("NB", "SB", "EB", "WB")


def phase(no, duration):
    return {"phase_no": no, "duration_s": duration, "yellow_s": 4.0, "red_clearance_s": 1.0}


# Lane layouts: an exclusive left lane, two through lanes and a through-right
# lane (protected-permitted lefts); a left-through, a through and a
# through-right lane (permitted lefts, the shared lane's split searched); an
# exclusive left, a left-through, a through and a through-right lane
# (protected-permitted lefts, the two-way balance beside the left lane).
LANES = {
    "L+T+T+TR": {},
    "LT+T+TR": {"exclusive_left_lanes": 0, "through_lanes": 1, "shared_left_through_lane": True,
                "left_turn_mode": "Permitted", "left_turn_sequence": "PermPerm"},
    "L+LT+T+TR": {"through_lanes": 1, "shared_left_through_lane": True, "volume_left": 260},
}


def approach(i, directions, lanes="L+T+T+TR"):
    a = {
        "direction": directions[i % len(directions)], "volume_left": 120 + i % 7 * 10, "volume_through": 700 + i % 11 * 20,
        "volume_right": 90, "volume_rtor": 0, "peak_hour_factor": 0.92, "pct_heavy_vehicles_left": 2,
        "pct_heavy_vehicles_through": 3, "platoon_ratio_left": 1, "platoon_ratio_through": 1.33,
        "upstream_filtering_i": 1, "initial_queue_through_veh": 0, "initial_queue_left_veh": 0,
        "ped_flow_ph": 100, "bike_flow_ph": 20, "exclusive_left_lanes": 1, "through_lanes": 2,
        "exclusive_right_lanes": 0, "shared_left_through_lane": False, "shared_right_through_lane": True,
        "lane_width_ft": 12, "grade_pct": 0, "receiving_lanes": 3, "parking_present": False,
        "parking_maneuvers_h": 0, "bus_stops_h": 0, "speed_limit_mph": 35,
        "opposing_right_turn_influences_gaps": False, "left_turn_mode": "ProtectedPermitted",
        "left_turn_sequence": "LeadLag", "left_phase": phase(1 + 2 * (i % 4), 15.0),
        "through_phase": phase(2 + 2 * (i % 4), 45.0),
    }
    a.update(LANES[lanes])
    if a["left_turn_mode"] == "Permitted":
        del a["left_phase"]
    return a


def document(count, directions, lanes="L+T+T+TR"):
    return json.dumps({"cycle_length_s": 120, "analysis_period_h": 0.25, "base_saturation_flow": 1900,
                       "area_type_cbd": False, "control": "PretimedSignal", "sneakers_per_cycle": 2,
                       "approaches": [approach(i, directions, lanes) for i in range(count)]})


LAYOUTS = (
    ("four directions in turn", DIRECTIONS, "L+T+T+TR"),
    # Every left turn looks for a southbound approach that does not exist.
    ("northbound only, no opposing approach", ("NB",), "L+T+T+TR"),
    ("four directions, left-through + through + through-right", DIRECTIONS, "LT+T+TR"),
    ("four directions, left + left-through + through + through-right", DIRECTIONS, "L+LT+T+TR"),
)


def main():
    for title, directions, lanes in LAYOUTS:
        print(f"== Signalized analyze(), {title} (best of 3) ==")
        print(f"{'approaches':>12}{'lane groups':>13}{'seconds':>11}{'us/approach':>13}")
        for count in (1_000, 2_000, 4_000, 8_000):
            si = SignalizedIntersection(document(count, directions, lanes))
            seconds = min(timeit.repeat(si.analyze, number=1, repeat=3))
            print(f"{count:12,d}{si.num_lane_groups:13,d}{seconds:11.4f}{seconds / count * 1e6:13.2f}")


if __name__ == "__main__":
    main()
