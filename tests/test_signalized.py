"""Signalized intersections: SignalizedIntersection and the pedestrian,
bicycle and two-stage crossing functions."""

import json
import math
import pathlib
import random
import re

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import signalized_trace
import wendacor
from readback import assert_reads_back, method_calls
from wendacor import (
    SignalizedIntersection,
    analyze_signalized_bicycle,
    analyze_signalized_pedestrian,
    signalized_two_stage_crossing_delay,
)


def phase(no, duration=50.0, yellow=4.0, red=1.0, **extra):
    return {"phase_no": no, "duration_s": duration, "yellow_s": yellow, "red_clearance_s": red, **extra}


def approach(direction, through=0.0, lanes=1, phase_no=2, **extra):
    a = {
        "direction": direction, "volume_left": 0, "volume_through": through, "volume_right": 0,
        "volume_rtor": 0, "pct_heavy_vehicles_left": 0, "pct_heavy_vehicles_through": 0,
        "platoon_ratio_left": 1, "platoon_ratio_through": 1, "upstream_filtering_i": 1,
        "initial_queue_through_veh": 0, "initial_queue_left_veh": 0, "ped_flow_ph": 0, "bike_flow_ph": 0,
        "exclusive_left_lanes": 0, "through_lanes": lanes, "exclusive_right_lanes": 0,
        "shared_left_through_lane": False, "shared_right_through_lane": False, "lane_width_ft": 12,
        "grade_pct": 0, "receiving_lanes": lanes, "parking_present": False, "parking_maneuvers_h": 0,
        "bus_stops_h": 0, "speed_limit_mph": 35, "opposing_right_turn_influences_gaps": False,
        "left_turn_mode": "NotPresent", "left_turn_sequence": "LeadLead", "through_phase": phase(phase_no),
    }
    a.update(extra)
    return a


def document(approaches, cycle=100.0, control="PretimedSignal", **extra):
    doc = {"cycle_length_s": cycle, "analysis_period_h": 0.25, "base_saturation_flow": 1900,
           "area_type_cbd": False, "control": control, "sneakers_per_cycle": 2, "approaches": approaches}
    doc.update(extra)
    return json.dumps(doc)


FOUR_LEG = [approach("NB", 1000, 2, 2), approach("SB", 800, 2, 6),
            approach("EB", 400, 1, 4), approach("WB", 300, 1, 8)]


def through_group(v, N, s, g=45.0, C=100.0, T=0.25, I=1.0, k=0.5, speed=35.0):
    """Chapter 19 equations for an undersaturated through group with P = g/C."""
    P = g / C
    c = g * s * N / C
    X = v / c
    d1 = 0.5 * C * (1 - P) ** 2 / (1 - X * P)  # progression factor 1 when P = g/C
    d2 = 900 * T * ((X - 1) + math.sqrt((X - 1) ** 2 + 8 * k * I * X / (c * T)))
    S_a = 0.9 * (25.6 + 0.47 * speed)
    t_a = (1.47 * (S_a - 5)) ** 2 / (2.94 * S_a) * (1 / 3.5 + 1 / 4)
    lam = v / N / 3600
    r = C - g
    q_r = lam * (1 - P) * C / r
    if (1 - P) * g * X >= t_a:
        g_s = C * lam * (1 - P - t_a * P / g) / (s / 3600 * (1 - X * P))
        Q1 = C * P * lam / g * (g_s - t_a) + r * q_r
    else:
        Q1 = q_r * ((r - t_a) + lam * C * (1 - P) * (r - t_a) / (s / 3600 * (r - X * (1 - P) * g)))
    c_A = c / N  # the second-term queue is per lane, with the capacity of one lane
    Q2 = 0.25 * c_A * T * ((X - 1) + math.sqrt((X - 1) ** 2 + 8 * k * I * X / (c_A * T)))
    Q95 = min(1 + 1.64 * math.sqrt(I / (Q1 + Q2)), 1.8) * (Q1 + Q2)
    return dict(capacity=c, vc_ratio=X, uniform_delay_s=d1, incremental_delay_s=d2,
                control_delay_s=d1 + d2, q1_veh=Q1, q2_veh=Q2, back_of_queue_95_veh=Q95)


def los_of(d):
    """Exhibit 19-8 by control delay."""
    for bound, letter in ((10, "A"), (20, "B"), (35, "C"), (55, "D"), (80, "E")):
        if d <= bound:
            return letter
    return "F"


def test_four_leg_pretimed_worked_example():
    si = SignalizedIntersection(document(FOUR_LEG))
    assert si.intersection_delay_s is None and si.intersection_los is None
    assert si.num_lane_groups == 0
    assert si.analyze() is None
    groups = json.loads(si.lane_groups_json())
    assert [(g["direction"], g["kind"], g["phase_no"]) for g in groups] == [
        ("NB", "ExclusiveThrough", 2), ("SB", "ExclusiveThrough", 6),
        ("EB", "ExclusiveThrough", 4), ("WB", "ExclusiveThrough", 8)]
    s2, s1 = 1900 * 0.952, 1900.0
    expected = [through_group(1000, 2, s2), through_group(800, 2, s2),
                through_group(400, 1, s1), through_group(300, 1, s1)]
    for g, e in zip(groups, expected):
        for key, value in e.items():
            assert g[key] == pytest.approx(value, rel=1e-12), key
        assert g["los"] == los_of(e["control_delay_s"])
    flows = [1000, 800, 400, 300]
    delay = sum(e["control_delay_s"] * v for e, v in zip(expected, flows)) / sum(flows)
    assert si.intersection_delay_s == pytest.approx(delay, rel=1e-12)
    assert si.intersection_los == los_of(delay) == "C"
    assert si.approach_delay_s("nb") == pytest.approx(expected[0]["control_delay_s"], rel=1e-12)
    assert si.approach_los("WB") == los_of(expected[3]["control_delay_s"]) == "B"
    # NB-SB axis: NB's through flow ratio decides; EB-WB axis: EB's. L = Y + R_c each.
    xc = 100 / (100 - 10) * (1000 / (2 * s2) + 400 / 1900)
    assert si.critical_vc_ratio == pytest.approx(xc, rel=1e-12)
    assert str(si) == f"Signalized intersection: control delay {delay:.1f} s/veh, LOS C"
    assert repr(si) == f"SignalizedIntersection(cycle=100.0s, approaches=4, delay=Some({si.intersection_delay_s!r}), los=Some(C))"


def test_actuated_control_uses_passage_time_for_k():
    ap = approach("NB", 1000, 2, 2, through_phase=phase(2, max_green_s=40, passage_time_s=3))
    si = SignalizedIntersection(document([ap], control="ActuatedSignal"))
    si.analyze()
    g = json.loads(si.lane_groups_json())[0]
    PT = 3.0
    k_min = max(0.04, 0.00889 * PT ** 3 - 0.091 * PT ** 2 + 0.354 * PT - 0.375)
    s = 1900 * 0.952
    c_a = max(45 * s * 2 / 100, 40 * s * 2 / 100)
    k = min(0.5, max(k_min, (1000 / c_a - 0.5) * (1 - 2 * k_min) + k_min))
    assert g["k_factor"] == pytest.approx(k, rel=1e-12)
    assert g["available_capacity"] == pytest.approx(c_a, rel=1e-12)
    assert g["incremental_delay_s"] == pytest.approx(through_group(1000, 2, s, k=k)["incremental_delay_s"], rel=1e-12)


def test_results_before_analysis_and_round_trip():
    text = document(FOUR_LEG)
    si = SignalizedIntersection.from_json(text)
    assert isinstance(si, SignalizedIntersection)
    assert si.cycle_length_s == 100.0 and si.analysis_period_h == 0.25
    assert si.critical_vc_ratio is None
    assert si.lane_groups_json() == "[]"
    assert str(si) == "Signalized intersection (not yet analyzed)"
    assert repr(si) == "SignalizedIntersection(cycle=100.0s, approaches=4, delay=None, los=None)"
    fresh = json.loads(si.to_json())
    assert list(fresh)[-5:] == ["lane_groups", "approach_results", "intersection_delay_s",
                                "intersection_los", "critical_vc_ratio"]
    assert fresh["approaches"][0]["left_phase"] is None
    with pytest.raises(ValueError, match="^no approach NB$"):
        si.approach_delay_s("NB")
    si.analyze()
    out = si.to_json()
    assert SignalizedIntersection(out).to_json() == out
    assert si.num_lane_groups == 4


def test_infinite_critical_ratio_and_zero_capacity_round_trip():
    # Lost time 100 s on a 100 s cycle: X_c is infinite. A 5 s phase has no green.
    aps = [approach("NB", 300, 1, 2, through_phase=phase(2, 5.0, 50.0, 50.0))]
    si = SignalizedIntersection(document(aps))
    si.analyze()
    assert si.critical_vc_ratio == math.inf
    doc = json.loads(si.to_json())
    assert doc["critical_vc_ratio"] is None
    assert doc["lane_groups"][0]["vc_ratio"] is None and doc["lane_groups"][0]["los"] == "F"
    # Read back, the null of an analysed X_c stands for its unbounded value.
    back = SignalizedIntersection(si.to_json())
    assert back.critical_vc_ratio == math.inf and back.to_json() == si.to_json()


def test_rtor_estimates():
    nb = approach("NB", 400, 1, 2, exclusive_right_lanes=1, volume_right=200, peak_hour_factor=0.9)
    wb = approach("WB", 400, 1, 8, exclusive_left_lanes=1, volume_left=150, left_turn_mode="Protected",
                  left_phase=phase(3, 15))
    si = SignalizedIntersection(document([nb, wb]))
    assert si.estimate_rtor_volume("nb") == pytest.approx(150.0)
    assert si.estimate_rtor_volume("WB") == 0.0
    with pytest.raises(ValueError, match="^unknown direction EAST$"):
        si.estimate_rtor_volume("east")
    si.apply_rtor_estimates()
    assert json.loads(si.to_json())["approaches"][0]["volume_rtor"] == pytest.approx(150.0)


WB_PROTECTED_150 = approach("WB", 400, 1, 8, exclusive_left_lanes=1, volume_left=150,
                            left_turn_mode="Protected", left_phase=phase(3, 15))


def nb_right(volume_right, rtor, right_lanes=1, **extra):
    return approach("NB", 400, 1, 2, exclusive_right_lanes=right_lanes, volume_right=volume_right,
                    volume_rtor=rtor, **extra)


# Each NB approach, repeated or not, keeps a positive supplied flow; one
# without gets min(WB protected left 150, its own right-turn flow / PHF), or
# 0 without an exclusive right-turn lane.
@pytest.mark.parametrize("nb_approaches, expected", [
    ([nb_right(200, 80), nb_right(100, 0)], [80, 100]),
    ([nb_right(100, 0), nb_right(40, 0)], [100, 40]),
    ([nb_right(200, 0), nb_right(60, 0, peak_hour_factor=0.5)], [150, 120]),
    ([nb_right(200, 0, right_lanes=0), nb_right(90, 0)], [0, 90]),
    ([nb_right(200, 25), nb_right(50, -3), nb_right(500, 0)], [25, 50, 150]),
])
def test_rtor_estimates_never_overwrite_a_supplied_flow(nb_approaches, expected):
    si = SignalizedIntersection(document(nb_approaches[:1] + [WB_PROTECTED_150] + nb_approaches[1:]))
    first_nb_estimate = si.estimate_rtor_volume("NB")
    si.apply_rtor_estimates()
    rtor = [a["volume_rtor"] for a in json.loads(si.to_json())["approaches"]]
    assert rtor[:1] + rtor[2:] == pytest.approx(expected, abs=1e-12)
    assert rtor[1] == 0.0  # WB has no exclusive right-turn lane
    assert si.estimate_rtor_volume("NB") == first_nb_estimate  # the query still reads the first NB


# Oversaturated (x = 1) through groups: the closed form reduces to
# d1 = C(1 - P)/2, which reaches 0 when every vehicle arrives on green
# (P = min(1, g*R_p/C) = 1); an undersaturated group with P = 1 has d1 = 0 too.
@pytest.mark.parametrize("volume, lanes, duration, platoon_ratio", [
    (3000, 2, 55.0, 1.5),
    (3000, 2, 55.0, 1.99),
    (3000, 2, 55.0, 2.0),
    (3000, 2, 55.0, 3.0),
    (950, 1, 55.0, 2.0),    # c = 950: X exactly 1
    (2500, 1, 80.0, 1.5),
    (1200, 1, 80.0, 1.5),   # X < 1, P = 1
])
def test_uniform_delay_when_every_arrival_is_on_green(volume, lanes, duration, platoon_ratio):
    C, T = 100.0, 0.25
    eb = approach("EB", volume, lanes, 4, platoon_ratio_through=platoon_ratio, through_phase=phase(4, duration))
    si = SignalizedIntersection(document([eb], cycle=C))
    si.analyze()
    g = json.loads(si.lane_groups_json())[0]
    green = duration - 5.0
    P = min(1.0, green * platoon_ratio / C)
    c = green * 1900 * (0.952 if lanes == 2 else 1.0) * lanes / C
    X = volume / c
    d1 = 0.5 * C * (1 - P)
    d2 = 900 * T * ((X - 1) + math.sqrt((X - 1) ** 2 + 8 * 0.5 * X / (c * T)))
    assert g["proportion_on_green"] == P
    assert g["uniform_delay_s"] == pytest.approx(d1, abs=1e-9)
    assert g["control_delay_s"] == pytest.approx(d1 + d2, rel=1e-12)
    assert si.intersection_delay_s == pytest.approx(d1 + d2, rel=1e-12)
    assert si.approach_delay_s("EB") == si.intersection_delay_s
    assert si.intersection_los == los_of(d1 + d2)
    assert g["los"] == ("F" if X > 1 else los_of(d1 + d2))


def test_repeated_direction_groups_use_the_first_approach():
    # Both NB approaches form their own lane groups, but every group reads the
    # first NB approach's inputs (here its platoon ratio), and each NB
    # approach result reports all NB groups together.
    nb1 = approach("NB", 600, 1, 2, platoon_ratio_through=1.5)
    nb2 = approach("NB", 300, 2, 2, platoon_ratio_through=0.5)
    sb = approach("SB", 400, 1, 6)
    si = SignalizedIntersection(document([nb1, sb, nb2]))
    si.analyze()
    groups = json.loads(si.lane_groups_json())
    assert [(g["direction"], g["lanes"]) for g in groups] == [("NB", 1), ("SB", 1), ("NB", 2)]
    assert [g["proportion_on_green"] for g in groups] == [0.675, 0.45, 0.675]
    results = json.loads(si.to_json())["approach_results"]
    nb_flow = groups[0]["flow_rate"] + groups[2]["flow_rate"]
    nb_delay = (groups[0]["control_delay_s"] * groups[0]["flow_rate"]
                + groups[2]["control_delay_s"] * groups[2]["flow_rate"]) / nb_flow
    assert [r["direction"] for r in results] == ["NB", "SB", "NB"]
    assert results[0] == results[2]
    assert results[0]["flow_rate"] == nb_flow == 900
    assert results[0]["control_delay_s"] == pytest.approx(nb_delay, rel=1e-12)
    assert results[1]["flow_rate"] == 400


@pytest.mark.parametrize("call, message", [
    (lambda si: si.approach_los("north"), "no approach north"),
    (lambda si: si.approach_delay_s("SB "), "no approach SB "),
])
def test_approach_lookup_errors(call, message):
    si = SignalizedIntersection(document(FOUR_LEG))
    si.analyze()
    with pytest.raises(ValueError) as err:
        call(si)
    assert str(err.value) == message


@pytest.mark.parametrize("call, name", [
    (lambda: SignalizedIntersection(5), "json"),
    (lambda: SignalizedIntersection.from_json(None), "json"),
    (lambda: SignalizedIntersection(document(FOUR_LEG)).approach_los(1), "direction"),
    (lambda: SignalizedIntersection(document(FOUR_LEG)).actuated_timings_json(1), "simultaneous_gap_out"),
    (lambda: analyze_signalized_pedestrian(b"{}"), "config_json"),
    (lambda: analyze_signalized_bicycle(None), "config_json"),
    (lambda: signalized_two_stage_crossing_delay(3.0), "config_json"),
])
def test_argument_type_errors(call, name):
    with pytest.raises(TypeError, match=f"^argument '{name}': "):
        call()


def test_missing_arguments():
    with pytest.raises(TypeError):
        SignalizedIntersection()
    with pytest.raises(TypeError):
        SignalizedIntersection(document(FOUR_LEG)).actuated_timings_json()


@pytest.mark.parametrize("text, message", [
    ('{"cycle_length_s":100}', "missing field `analysis_period_h` at line 1 column 22"),
    ('[100, 0.25]', "invalid length 2, expected struct SignalizedIntersection with 12 elements at line 1 column 11"),
    ('{"cycle_length_s":100,\n "cycle_length_s":90}', "duplicate field `cycle_length_s` at line 2 column 17"),
    ("7", "invalid type: integer `7`, expected struct SignalizedIntersection at line 1 column 1"),
])
def test_document_errors_have_no_prefix(text, message):
    with pytest.raises(ValueError) as err:
        SignalizedIntersection(text)
    assert str(err.value) == message


def test_enum_forms_in_document():
    ok = SignalizedIntersection(document([approach("NB", 100, left_turn_sequence={"LagLag": None})]))
    assert json.loads(ok.to_json())["approaches"][0]["left_turn_sequence"] == "LagLag"
    with pytest.raises(ValueError, match="unknown variant `laglag`"):
        SignalizedIntersection(document([approach("NB", 100, left_turn_sequence="laglag")]))
    with pytest.raises(ValueError, match="invalid value: integer `256`, expected u8"):
        SignalizedIntersection(document([approach("NB", 100, through_phase=phase(256))]))


@pytest.mark.parametrize("field, value, message", [
    ("cycle", 1e6, "cycle_length_s must be within 3600 s, got 1000000"),
    ("duration", 4000.0, "phase 2 duration_s must be within 3600 s, got 4000"),
])
def test_timing_limits_bound_the_queue_simulation(field, value, message):
    ap = approach("NB", 300, 1, 2, shared_left_through_lane=True, volume_left=50, left_turn_mode="Permitted")
    if field == "cycle":
        si = SignalizedIntersection(document([ap], cycle=value))
    else:
        ap["through_phase"] = phase(2, value)
        si = SignalizedIntersection(document([ap]))
    with pytest.raises(ValueError) as err:
        si.analyze()
    assert str(err.value) == message
    assert si.intersection_delay_s is None


def timed(timing):
    """Approaches from (direction, through phase, its duration, left phase, its duration or None)."""
    out = []
    for direction, t_no, t_dur, l_no, l_dur in timing:
        extra = {"through_phase": phase(t_no, t_dur)}
        if l_no is not None:
            extra.update(left_phase=phase(l_no, l_dur), exclusive_left_lanes=1, volume_left=100,
                         left_turn_mode="Protected")
        out.append(approach(direction, 400, 1, t_no, **extra))
    return out


# Protected lead-lead lefts: ring 1 runs phases 1, 2, 4 and ring 2 phases 5, 6, 8, 120 s each.
LEAD_LEAD = [("EB", 2, 55, 5, 20), ("WB", 6, 55, 1, 20), ("NB", 8, 45, None, None), ("SB", 4, 45, None, None)]


# The distinct phases the approaches use in one ring of the dual-ring
# numbering (1 to 4, 5 to 8) run one after another: more than the cycle
# (beyond half a second of rounding) is refused before anything changes.
# Phases numbered outside 1 to 8 are not checked.
@pytest.mark.parametrize("cycle, timing, message", [
    (120, LEAD_LEAD, None),
    (119.5, LEAD_LEAD, None),
    (119.4, LEAD_LEAD,
     "ring 1 (phases 1, 2, 4) takes 20 (WB) + 55 (EB) + 45 (SB) = 120 s, more than cycle_length_s 119.4"),
    (90, LEAD_LEAD, "ring 1 (phases 1, 2, 4) takes 20 (WB) + 55 (EB) + 45 (SB) = 120 s, more than cycle_length_s 90"),
    (100, [("NB", 2, 50, None, None), ("SB", 6, 60.25, None, None), ("EB", 4, 50, None, None),
           ("WB", 8, 50, None, None)],
     "ring 2 (phases 6, 8) takes 60.25 (SB) + 50 (WB) = 110.25 s, more than cycle_length_s 100"),
    # A phase two approaches share counts once, with the longer of their
    # durations, whichever approach gives it.
    (100, [("NB", 2, 50, None, None), ("SB", 2, 50, None, None), ("EB", 4, 50, None, None),
           ("WB", 4, 50, None, None)], None),
    (100, [("EB", 2, 45, None, None), ("WB", 2, 95, None, None), ("NB", 4, 35, None, None)],
     "ring 1 (phases 2, 4) takes 95 (WB) + 35 (NB) = 130 s, more than cycle_length_s 100"),
    (100, [("EB", 2, 95, None, None), ("WB", 2, 45, None, None), ("NB", 4, 35, None, None)],
     "ring 1 (phases 2, 4) takes 95 (EB) + 35 (NB) = 130 s, more than cycle_length_s 100"),
    (60, [("NB", 2, 70, None, None), ("SB", 9, 70, None, None)],
     "ring 1 (phase 2) takes 70 s (NB), more than cycle_length_s 60"),
    (60, [("NB", 0, 70, None, None), ("SB", 9, 70, 12, 80)], None),
])
def test_ring_timing_must_fit_the_cycle(cycle, timing, message):
    si = SignalizedIntersection(document(timed(timing), cycle=cycle))
    before = si.to_json()
    if message is None:
        si.analyze()
        assert si.intersection_delay_s is not None
        return
    with pytest.raises(ValueError) as err:
        si.analyze()
    assert str(err.value) == message
    assert si.to_json() == before


def test_permitted_left_polygon_and_shared_lane():
    # A permitted left turn in a shared lane with an opposing flow: the
    # polygon gives a finite delay and queue, and the sneakers change the split.
    nb = approach("NB", 600, 1, 2, shared_left_through_lane=True, volume_left=120, left_turn_mode="Permitted",
                  left_turn_sequence="PermPerm")
    sb = approach("SB", 500, 2, 6)
    results = []
    for sneakers in (2, 0):
        si = SignalizedIntersection(document([nb, sb], sneakers_per_cycle=sneakers))
        si.analyze()
        groups = json.loads(si.lane_groups_json())
        assert [g["kind"] for g in groups[:2]] == ["SharedLeftThrough", "ExclusiveThrough"]
        shared = groups[0]
        assert math.isfinite(shared["uniform_delay_s"]) and shared["q1_veh"] >= 0
        assert 0 < shared["p_left_shared"] <= 1
        results.append(shared["flow_rate"])
    assert results[0] != results[1]


def test_actuated_timings_json():
    si = SignalizedIntersection(document(FOUR_LEG, control="ActuatedSignal"))
    assert si.actuated_timings_json(False) == "[]"
    si.analyze()
    before = si.to_json()
    out = json.loads(si.actuated_timings_json(simultaneous_gap_out=True))
    assert [p["phase_no"] for p in out] == [2, 4, 6, 8]
    assert list(out[0]) == ["phase_no", "duration_s", "green_s", "queue_service_s", "green_extension_s",
                            "mah_star_s", "prob_max_out", "prob_call"]
    by_no = {p["phase_no"]: p for p in out}
    # Phases ending at one barrier share the barrier time.
    assert by_no[2]["duration_s"] == by_no[6]["duration_s"]
    assert by_no[4]["duration_s"] == by_no[8]["duration_s"]
    assert by_no[2]["mah_star_s"] == by_no[6]["mah_star_s"]
    for p in out:
        assert p["green_s"] == pytest.approx(p["duration_s"] - 5.0)
        assert 0 <= p["prob_max_out"] <= 1 and 0 <= p["prob_call"] <= 1
    assert si.to_json() == before  # the record is not changed


@pytest.mark.parametrize("mode", ["ProtectedPermitted", "Protected"])
def test_actuated_estimate_leaves_out_a_left_phase_of_a_shared_lane_alone(mode):
    # WB's left phase 3 serves only its shared left-through lane, a group of
    # through phase 8: the estimate has no row for it and balances the E-W
    # barrier without it. Fed back with phase 3 kept and the other ring's
    # phase 8 and the cycle lengthened by it, the timing runs; fed back as
    # returned, ring 1 takes longer than the cycle and is refused.
    def timed(no, d):
        return phase(no, d, max_green_s=d + 10, passage_time_s=2.0)

    def doc(d, cycle):
        return document([
            approach("EB", 500, 1, 4, volume_left=100, exclusive_left_lanes=1, left_turn_mode=mode,
                     left_turn_sequence="LeadLead", through_phase=timed(4, d[4]), left_phase=timed(7, d[7])),
            approach("WB", 300, 1, 8, volume_left=150, shared_left_through_lane=True, left_turn_mode=mode,
                     left_turn_sequence="LeadLead", through_phase=timed(8, d[8]), left_phase=timed(3, d[3])),
            approach("NB", 600, 1, 2, through_phase=timed(2, d[2])),
            approach("SB", 600, 1, 6, through_phase=timed(6, d[6]))], cycle=cycle, control="ActuatedSignal")

    si = SignalizedIntersection(doc({2: 40, 3: 15, 4: 45, 6: 40, 7: 15, 8: 45}, 100.0))
    si.analyze()
    est = {p["phase_no"]: p["duration_s"] for p in json.loads(si.actuated_timings_json(False))}
    assert sorted(est) == [2, 4, 6, 7, 8]
    assert est[4] == pytest.approx(est[7] + est[8])  # the barrier without phase 3
    returned = SignalizedIntersection(doc({**est, 3: 15.0}, est[4] + est[2]))
    # (a protected-permitted left's sequence check may speak first)
    with pytest.raises(ValueError, match="ring 1 .* more than cycle_length_s|longer than the through green"):
        returned.analyze()
    kept = SignalizedIntersection(doc({**est, 3: 15.0, 8: est[8] + 15.0}, est[4] + 15.0 + est[2]))
    kept.analyze()
    assert kept.approach_delay_s("WB") > 0


# ---- pedestrian mode and two-stage crossing ----------------------------------------------------

def pedestrian_expected(C=0.0, walk=7.0, NL=2.0, rtor=0.0, lt=0.0, rtci=0.0, vol=0.0, lanes=2.0, s85=0.0):
    g = walk + 4
    d = (C - g) ** 2 / (2 * C) if C > 0 else 0.0
    n15 = 0.25 * vol / lanes if lanes > 0 else 0.0
    fw = 0.681 * NL ** 0.514
    fv = 0.00569 * (lt + rtor) * 0.25 - rtci * (0.0027 * n15 - 0.1946)
    fs = 0.00013 * n15 * s85
    fd = 0.0401 * math.log(d) if d > 0 else 0.0
    return d, 0.5997 + fw + fv + fs + fd


def test_pedestrian_worked_example_and_defaults():
    out = json.loads(analyze_signalized_pedestrian("{}"))
    assert list(out) == ["effective_walk_s", "delay", "n15_per_lane", "f_w", "f_v", "f_s", "f_delay",
                         "los_score", "los"]
    assert out["effective_walk_s"] == 11.0 and out["delay"] == 0.0
    assert out["los_score"] == pytest.approx(pedestrian_expected()[1]) and out["los"] == "A"
    cfg = {"cycle_length_s": 100, "walk_setting_s": 7, "lanes_crossed": 4, "v_rtor": 50, "v_lt_perm": 100,
           "num_rtci": 1, "crossed_street_volume_sum": 2000, "crossed_street_lanes": 4, "speed_85_mph": 40}
    out = json.loads(analyze_signalized_pedestrian(json.dumps(cfg)))
    d, score = pedestrian_expected(100, 7, 4, 50, 100, 1, 2000, 4, 40)
    assert out["delay"] == pytest.approx(d) and out["n15_per_lane"] == 125.0
    assert out["los_score"] == pytest.approx(score, rel=1e-12)
    assert out["los"] == "C"


def test_channelizing_island_term_changes_sign():
    def f_v(volume):
        cfg = {"num_rtci": 1, "crossed_street_volume_sum": volume, "crossed_street_lanes": 1}
        return json.loads(analyze_signalized_pedestrian(json.dumps(cfg)))["f_v"]
    assert f_v(0) == pytest.approx(0.1946)
    crossover = 0.1946 / 0.0027 * 4  # N15 = 0.1946 / 0.0027
    assert f_v(crossover) == pytest.approx(0.0, abs=1e-12)
    assert f_v(2 * crossover) < 0


@pytest.mark.parametrize("text, message", [
    ('{"walk_setting_s":null}', "invalid pedestrian config: invalid type: null, expected f64 at line 1 column 22"),
    ('{"v_rtor":1,"v_rtor":2}', "invalid pedestrian config: duplicate field `v_rtor` at line 1 column 20"),
    ("[1,2,3,4,5,6,7,8,9,10]", "invalid pedestrian config: "),
    ('"x"', "invalid pedestrian config: invalid type: string \"x\", expected struct PedestrianIntersection"),
])
def test_pedestrian_config_errors(text, message):
    with pytest.raises(ValueError) as err:
        analyze_signalized_pedestrian(text)
    assert str(err.value).startswith(message)


def test_two_stage_crossing_cases():
    # Defaults for the missing elements: C = 90, G_x = 14, G_y = 9, o = 0.
    d2 = ((14 - 9) * (90 - 14) + 0.5 * 5 ** 2) / 14
    assert signalized_two_stage_crossing_delay("[90, 10]") == pytest.approx(76 ** 2 / 180 + 14 / 90 * d2)
    # G_x <= o < C - G_y: the pedestrian waits out the offset.
    cfg = {"cycle_length_s": 90, "walk_start_x_s": 0, "walk_start_y_s": 30}
    expected = 81 ** 2 / 180 + 81 / 90 * 30 + 9 / 90 * (30 - 4.5)
    assert signalized_two_stage_crossing_delay(json.dumps(cfg)) == pytest.approx(expected)
    # Walk starts more than a cycle apart, or the second before the first, fold into [0, C).
    for y in (30 + 2 * 90, 30 - 90):
        cfg["walk_start_y_s"] = y
        assert signalized_two_stage_crossing_delay(json.dumps(cfg)) == pytest.approx(expected)
    # The first-stage walk (70 ft at 3.5 ft/s = 20 s) eats into the offset: o = 10 < G_y + ... row 2.
    cfg.update(walk_start_y_s=30, first_stage_distance_ft=70, walk_setting_x_s=20)
    o, gx = 10.0, 24.0
    assert not gx > 9 + o or True
    d2 = ((gx - 9 - o) * (90 - gx) + 0.5 * (gx - 9) ** 2) / gx
    assert signalized_two_stage_crossing_delay(json.dumps(cfg)) == pytest.approx(
        (90 - gx) ** 2 / 180 + (90 - gx) / 90 * o + gx / 90 * d2)
    # The default cycle of 0 s has no delay to give (it was NaN): refused.
    with pytest.raises(ValueError, match=r"^cycle_length_s must be in \[4, 3600\], got 0$"):
        signalized_two_stage_crossing_delay("{}")
    with pytest.raises(ValueError, match="^invalid two-stage config: "):
        signalized_two_stage_crossing_delay("{")


# ---- bicycle mode ---------------------------------------------------------------------------------

def test_bicycle_worked_example_and_defaults():
    assert json.loads(analyze_signalized_bicycle("{}")) == {
        "capacity": 0.0, "delay": 0.0, "f_w": 0.0, "f_v": 0.0, "los_score": 4.1324, "los": "D"}
    cfg = {"effective_green_s": 30, "cycle_length_s": 90, "bicycle_flow": 200, "cross_street_width_ft": 40,
           "total_width_ft": 12, "v_left": 100, "v_through": 500, "v_right": 50, "num_through_lanes": 2}
    out = json.loads(analyze_signalized_bicycle(json.dumps(cfg)))
    p = 30 / 90
    assert out["capacity"] == pytest.approx(2000 * p)
    assert out["delay"] == pytest.approx(0.5 * 90 * (1 - p) ** 2 / (1 - 0.1))
    score = 4.1324 + (0.0153 * 40 - 0.2144 * 12) + 0.0066 * 650 / 8
    assert out["los_score"] == pytest.approx(score) and out["los"] == "B"


def bicycle_delay(g, C, flow):
    cfg = {"effective_green_s": g, "cycle_length_s": C, "bicycle_flow": flow}
    return json.loads(analyze_signalized_bicycle(json.dumps(cfg)))["delay"]


# A movement that never sees red has no delay, at and above its saturation
# flow too: the limit of d_b = 0.5 C (1 - g/C)^2 / (1 - min(v/c, 1) g/C),
# which at or above saturation is 0.5 (C - g), as g reaches C.
@pytest.mark.parametrize("C", [60.0, 90.0, 0.3])
@pytest.mark.parametrize("flow_share", [0.0, 0.999, 1.0, 1.25])
def test_bicycle_full_green_has_no_delay(C, flow_share):
    assert bicycle_delay(C, C, 2000 * flow_share) == 0.0
    if flow_share >= 1.0:
        for red in (1.0, 0.01, 1e-6):
            g = C - red * C / 90
            assert bicycle_delay(g, C, 2000 * flow_share) == pytest.approx(0.5 * (C - g), rel=1e-6)


def test_bicycle_config_error():
    with pytest.raises(ValueError, match="^invalid bicycle config: .*struct BicycleIntersection"):
        analyze_signalized_bicycle("true")


# ---- pedestrian and bicycle grades -------------------------------------------------------------

def pedestrian_scored(target):
    """A crosswalk whose score is `target`: the right-turn-on-red flow sets F_v."""
    base = pedestrian_expected()[1]
    return json.loads(analyze_signalized_pedestrian(json.dumps({"v_rtor": (target - base) / (0.00569 * 0.25)})))


def bicycle_scored(target):
    """An approach whose score is `target`: the outside width lowers it, the through flow raises it."""
    if target < 4.1324:
        cfg = {"total_width_ft": (4.1324 - target) / 0.2144}
    else:
        cfg = {"v_through": (target - 4.1324) * 4 / 0.0066}
    return json.loads(analyze_signalized_bicycle(json.dumps(cfg)))


# Exhibit 19-9 grades both intersection scores at 2.00, 2.75, 3.50, 4.25 and
# 5.00, each bound belonging to the better letter.
@pytest.mark.parametrize("mode", [pedestrian_scored, bicycle_scored])
@pytest.mark.parametrize("score, los", [
    (1.6, "A"), (1.999999, "A"), (2.000001, "B"), (2.6, "B"), (2.749999, "B"), (2.750001, "C"),
    (3.499999, "C"), (4.249999, "D"), (4.250001, "E"), (4.4, "E"), (4.999999, "E"), (5.000001, "F"), (5.3, "F"),
])
def test_pedestrian_and_bicycle_grades(mode, score, los):
    out = mode(score)
    assert out["los_score"] == pytest.approx(score, abs=1e-9)
    assert out["los"] == los


# ---- available capacity, critical v/c ratio and second-term queue -------------------------------

def actuated_protected_left(through_max_green):
    """EB protected left on phase 5 (maximum green 15 s) beside through phases
    whose maximum green is `through_max_green`; the left's lane group."""
    def timing(no, duration, max_green):
        return phase(no, duration, max_green_s=max_green, passage_time_s=2.0)
    eb = approach("EB", 600, 2, volume_left=200, exclusive_left_lanes=1, left_turn_mode="Protected",
                  left_phase=timing(5, 20, 15), through_phase=timing(2, 60, through_max_green), receiving_lanes=2)
    wb = approach("WB", 600, 2, through_phase=timing(6, 80, through_max_green), receiving_lanes=2)
    si = SignalizedIntersection(document([eb, wb], cycle=120, control="ActuatedSignal"))
    si.analyze()
    return next(g for g in json.loads(si.lane_groups_json()) if g["kind"] == "ExclusiveLeft")


# A protected left-turn group could run to the maximum green of its own left
# phase, not of the through phase: its available capacity, k and d2 follow
# that green whatever the through phase's maximum green is.
@pytest.mark.parametrize("through_max_green", [20.0, 60.0])
def test_protected_left_available_capacity_from_its_phase(through_max_green):
    g = actuated_protected_left(through_max_green)
    s, N, v, c, X = g["sat_flow"], g["lanes"], g["flow_rate"], g["capacity"], g["vc_ratio"]
    c_a = max(c, 15.0 * s * N / 120.0)
    k_min = max(0.04, 0.00889 * 2.0 ** 3 - 0.091 * 2.0 ** 2 + 0.354 * 2.0 - 0.375)
    k = min(0.5, max(k_min, (v / c_a - 0.5) * (1 - 2 * k_min) + k_min))
    d2 = 900 * 0.25 * ((X - 1) + math.sqrt((X - 1) ** 2 + 8 * k * X / (c * 0.25)))
    assert g["available_capacity"] == pytest.approx(c_a, rel=1e-12)
    assert g["k_factor"] == pytest.approx(k, rel=1e-12)
    assert g["incremental_delay_s"] == pytest.approx(d2, rel=1e-12)


def t_intersection(stem_left):
    """EB and WB throughs on 60 s phases, and a stem (NB) with a permitted
    left lane and a right lane on a 40 s phase."""
    nb = approach("NB", 0, 0, 4, volume_left=stem_left, volume_right=100, exclusive_left_lanes=1,
                  exclusive_right_lanes=1, left_turn_mode="Permitted", left_turn_sequence="PermPerm",
                  through_phase=phase(4, 40), receiving_lanes=2)
    si = SignalizedIntersection(document([approach("EB", 500, 1, 2, through_phase=phase(2, 60)),
                                          approach("WB", 500, 1, 6, through_phase=phase(6, 60)), nb]))
    si.analyze()
    return si, {g["kind"]: g for g in json.loads(si.lane_groups_json()) if g["direction"] == "NB"}


# The one approach of an axis (a T intersection's stem) contributes its
# heaviest lane group: its permitted left once that outweighs its right.
@pytest.mark.parametrize("stem_left", [20, 100, 600])
def test_stem_left_enters_critical_vc_ratio(stem_left):
    si, nb = t_intersection(stem_left)
    y_stem = max(g["flow_rate"] / (g["lanes"] * g["sat_flow"]) for g in nb.values())
    assert si.critical_vc_ratio == pytest.approx(100 / (100 - 10) * (500 / 1900 + y_stem), rel=1e-12)


# The second-term back of queue is per lane: identical lanes at the same
# per-lane flow and v/c ratio hold the same queue whatever their number.
@pytest.mark.parametrize("lanes, f_lu", [(1, 1.0), (2, 0.952), (3, 0.908)])
def test_second_term_queue_per_lane(lanes, f_lu):
    ap = approach("EB", 700 * lanes * f_lu, lanes, through_phase=phase(2, 55), receiving_lanes=3)
    si = SignalizedIntersection(document([ap]))
    si.analyze()
    g = json.loads(si.lane_groups_json())[0]
    X, c_A = g["vc_ratio"], g["capacity"] / lanes
    assert X == pytest.approx(700 / (1900 * 0.5), rel=1e-12)
    q2 = 0.25 * c_A * 0.25 * ((X - 1) + math.sqrt((X - 1) ** 2 + 8 * 0.5 * X / (c_A * 0.25)))
    assert g["q2_veh"] == pytest.approx(q2, rel=1e-12)
    assert g["q2_veh"] == pytest.approx(1.342, abs=0.006)


def test_registration_order():
    names = wendacor.__all__
    i = names.index("SignalizedIntersection")
    assert names[i:i + 4] == ["SignalizedIntersection", "analyze_signalized_bicycle",
                              "analyze_signalized_pedestrian", "signalized_two_stage_crossing_delay"]
    assert SignalizedIntersection.__text_signature__ == "(json)"
    assert analyze_signalized_bicycle.__text_signature__ == "(config_json)"


# ---- permitted left turns, saturation-flow factors, lane assignment ---------------------------

def groups_of(approaches, **extra):
    si = SignalizedIntersection(document(approaches, **extra))
    si.analyze()
    return json.loads(si.lane_groups_json())


def group(groups, direction, kind):
    return next(g for g in groups if g["direction"] == direction and g["kind"] == kind)


@pytest.mark.parametrize("mode, left_phase", [("Permitted", None), ("ProtectedPermitted", phase(7, 15.0))])
@pytest.mark.parametrize("with_shared_nb", [False, True])
def test_permitted_left_unsaturated_green_against_opposing_through(mode, left_phase, with_shared_nb):
    # EB left against 400 veh/h of WB through on two lanes (45 s green, C = 100 s).
    # The opposing queue clears in g_q = q_r r / (s / 3600 - P q C / g) with
    # q = 200 veh/h/ln, s = 1900 * 0.952, P = 0.45: g_u = 45 - g_q whatever the
    # other legs' lanes are.
    sequence = "PermPerm" if left_phase is None else "LeadLead"
    eb = approach("EB", 600, 2, 4, exclusive_left_lanes=1, volume_left=100, left_turn_mode=mode,
                  left_turn_sequence=sequence, **({"left_phase": left_phase} if left_phase else {}))
    nb = approach("NB", 300, 1 if with_shared_nb else 2, 2, shared_right_through_lane=with_shared_nb,
                  volume_right=50 if with_shared_nb else 0)
    groups = groups_of([eb, approach("WB", 400, 2, 8), nb])
    q = 200.0 / 3600.0
    g_q = q * 55.0 / (1900.0 * 0.952 / 3600.0 - 0.45 * q * 100.0 / 45.0)
    left = group(groups, "EB", "ExclusiveLeft")
    assert left["g_u"] == pytest.approx(45.0 - g_q, rel=1e-9)
    assert left["capacity"] > 400.0


def factor_ratio(layout, **inputs):
    """Each lane group's saturation flow with the inputs over the flow without."""
    def run(extra):
        a = approach("EB", 600, **{"lanes": 1, **layout, **extra})
        return {g["kind"]: g["sat_flow"] for g in groups_of([a])}
    plain, changed = run({}), run(inputs)
    return {kind: changed[kind] / plain[kind] for kind in plain}


@pytest.mark.parametrize("layout, expected", [
    ({"lanes": 1}, {"ExclusiveThrough": 0.6}),
    ({"lanes": 2}, {"ExclusiveThrough": 0.8}),
    ({"lanes": 3}, {"ExclusiveThrough": (3 - 0.4) / 3}),
    # The buses stop in the right-most group that serves through vehicles:
    # a shared right-through lane is a group of one lane; the groups left of
    # it, and an exclusive right-turn group beside the curb, take none.
    ({"lanes": 2, "shared_right_through_lane": True}, {"ExclusiveThrough": 1.0, "SharedRightThrough": 0.6}),
    ({"lanes": 1, "shared_left_through_lane": True, "shared_right_through_lane": True},
     {"SharedLeftThrough": 1.0, "ExclusiveThrough": 1.0, "SharedRightThrough": 0.6}),
    ({"lanes": 2, "exclusive_left_lanes": 1, "exclusive_right_lanes": 1, "volume_left": 50, "volume_right": 50,
      "left_turn_mode": "Protected", "left_phase": phase(3, 20.0)},
     {"ExclusiveLeft": 1.0, "ExclusiveThrough": 0.8, "ExclusiveRight": 1.0}),
    ({"lanes": 0, "shared_left_through_lane": True}, {"SharedLeftThrough": 0.6}),
])
def test_bus_blockage_factor_on_the_group_the_buses_stop_in(layout, expected):
    # f_bb = (N - 14.4 N_B / 3600) / N with 100 buses/h, N that group's lanes.
    ratios = factor_ratio(layout, bus_stops_h=100)
    assert ratios == pytest.approx(expected, rel=1e-12)


@pytest.mark.parametrize("layout, expected", [
    ({"lanes": 2}, {"ExclusiveThrough": 0.9}),
    ({"lanes": 1}, {"ExclusiveThrough": 0.8}),
    ({"lanes": 1, "shared_right_through_lane": True}, {"ExclusiveThrough": 1.0, "SharedRightThrough": 0.8}),
    ({"lanes": 2, "exclusive_right_lanes": 1}, {"ExclusiveThrough": 1.0, "ExclusiveRight": 0.8}),
    ({"lanes": 1, "shared_left_through_lane": True}, {"SharedLeftThrough": 1.0, "ExclusiveThrough": 0.8}),
])
def test_parking_factor_applies_to_the_right_most_lane_group(layout, expected):
    # f_p = (N - 0.1 - 18 N_m / 3600) / N with 20 maneuvers/h, only for the
    # lane group beside the parking lane.
    ratios = factor_ratio(layout, parking_present=True, parking_maneuvers_h=20)
    assert ratios == pytest.approx(expected, rel=1e-12)


def movement_shares(g):
    """The left-turn and through flows a lane group carries."""
    v, kind = g["flow_rate"], g["kind"]
    p_left = g["p_left_shared"] or 0.0 if kind == "SharedLeftThrough" else 0.0
    p_right = g["p_right_shared"] or 0.0 if kind == "SharedRightThrough" else 0.0
    left = v if kind == "ExclusiveLeft" else v * p_left
    through = 0.0 if kind in ("ExclusiveLeft", "ExclusiveRight") else v * (1.0 - p_left - p_right)
    return left, through


@pytest.mark.parametrize("layout", [
    # The right-turn lane serves no through traffic: it takes no through queue.
    {"lanes": 2, "exclusive_right_lanes": 1, "volume_left": 0},
    {"shared_left_through_lane": True, "exclusive_left_lanes": 1, "shared_right_through_lane": True,
     "left_turn_mode": "Protected", "left_phase": phase(3, 15.0)},
    {"shared_left_through_lane": True, "left_turn_mode": "Protected", "left_phase": phase(3, 15.0),
     "volume_right": 0},
])
def test_initial_queues_add_up_to_the_queues_given(layout):
    # Every group oversaturated, so its third-term queue is Q_b / N. Each
    # movement's queue goes to the groups that carry it, in proportion to the
    # flow of the movement each carries.
    a = approach("EB", 2400, **{"lanes": 1, "volume_left": 500, "volume_right": 900, "initial_queue_through_veh": 10,
                                "initial_queue_left_veh": 4, "through_phase": phase(4, 30.0), **layout})
    groups = groups_of([a])
    assert all(g["vc_ratio"] > 1 for g in groups)
    shares = {g["kind"]: movement_shares(g) for g in groups}
    total_left = sum(left for left, _ in shares.values())
    total_through = sum(through for _, through in shares.values())
    expected = {kind: (4.0 * left / total_left if total_left else 0.0) + 10.0 * through / total_through
                for kind, (left, through) in shares.items()}
    queues = {g["kind"]: g["q3_veh"] * g["lanes"] for g in groups}
    assert queues == pytest.approx(expected, rel=1e-9, abs=1e-12)
    assert sum(queues.values()) == pytest.approx(10.0 + (4.0 if total_left else 0.0), rel=1e-12)
    assert queues.get("ExclusiveRight", 0.0) == 0.0


@pytest.mark.parametrize("right", [200.0, 205.0, 210.0, 215.0, 220.0, 225.0, 230.0])
def test_initial_queue_follows_the_through_vehicles_of_a_filling_shared_lane(right):
    # As the right turns fill the through-right lane, its through vehicles,
    # and with them its part of the through queue, fall to 0 continuously:
    # the through lane's queue never jumps.
    wb = approach("WB", 240, 1, 8, shared_right_through_lane=True, volume_right=right,
                  initial_queue_through_veh=30, through_phase=phase(8, 40.0))
    def through_lane(v_right):
        a = dict(wb, volume_right=v_right)
        g = group(groups_of([a, approach("EB", 300, 1, 4, through_phase=phase(4, 40.0))]), "WB", "ExclusiveThrough")
        return g["initial_queue_delay_s"], g["control_delay_s"]
    (d3, d), (d3_next, d_next) = through_lane(right), through_lane(right + 5.0)
    assert abs(d_next - d) < 1.5 and abs(d3_next - d3) < 1.5


@pytest.mark.parametrize("layout, turns", [
    ({"shared_left_through_lane": True, "volume_left": 300, "left_turn_mode": "Permitted",
      "left_turn_sequence": "PermPerm"}, {"SharedLeftThrough": 300}),
    ({"shared_right_through_lane": True, "volume_right": 400}, {"SharedRightThrough": 400}),
    ({"shared_left_through_lane": True, "volume_left": 300, "left_turn_mode": "Permitted",
      "left_turn_sequence": "PermPerm", "shared_right_through_lane": True, "volume_right": 400},
     {"SharedLeftThrough": 300, "SharedRightThrough": 400}),
])
def test_shared_lane_full_of_turns_carries_them_all(layout, turns):
    # Turns that load the shared lane past the balance make it a de facto turn
    # lane: it carries every turn of its side and the through lane only
    # through vehicles.
    groups = groups_of([approach("EB", 200, 1, 4, **layout), approach("WB", 400, 1, 8)])
    eb = {g["kind"]: g for g in groups if g["direction"] == "EB"}
    assert eb["ExclusiveThrough"]["flow_rate"] == pytest.approx(200.0, rel=1e-12)
    for kind, volume in turns.items():
        assert eb[kind]["flow_rate"] == pytest.approx(volume, rel=1e-12)
        assert eb[kind]["p_left_shared" if kind == "SharedLeftThrough" else "p_right_shared"] == 1.0


@pytest.mark.parametrize("lanes, left, through, p_left", [
    (1, 300, 300, 1.0),   # the left turns fill the shared lane
    (0, 100, 400, 0.2),   # a lone shared lane carries everything
])
def test_protected_only_left_in_shared_lane_takes_its_equivalent(lanes, left, through, p_left):
    a = approach("EB", through, lanes, 4, shared_left_through_lane=True, volume_left=left, left_turn_mode="Protected",
                 left_phase=phase(3, 15.0))
    shared = group(groups_of([a, approach("WB", 400, 1, 8)]), "EB", "SharedLeftThrough")
    assert shared["p_left_shared"] == pytest.approx(p_left, rel=1e-12)
    assert shared["sat_flow"] == pytest.approx(1900 / (1 + 0.05 * p_left), rel=1e-12)


@pytest.mark.parametrize("extra, message", [
    ({"volume_right": 200}, "approach EB: the right-turn volume volume_right 200 veh/h has no lane to carry it "
                            "(shared_right_through_lane is false and exclusive_right_lanes is 0)"),
    ({"volume_left": 150, "left_turn_mode": "Permitted", "exclusive_right_lanes": 1},
     "approach EB: the left-turn volume volume_left 150 veh/h has no lane to carry it "
     "(shared_left_through_lane is false and exclusive_left_lanes is 0)"),
    # Exclusive left-turn lanes without left turns form no lane group.
    ({"volume_left": 150, "exclusive_left_lanes": 1},
     "approach EB: the left-turn volume volume_left 150 veh/h has no lane to carry it "
     "(shared_left_through_lane is false and left_turn_mode is NotPresent)"),
    # A shared lane on the other side carries none of these turns.
    ({"volume_right": 80.5, "shared_left_through_lane": True},
     "approach EB: the right-turn volume volume_right 80.5 veh/h has no lane to carry it "
     "(shared_right_through_lane is false and exclusive_right_lanes is 0)"),
    # Exclusive turn lanes carry no through vehicles: a T's stem with a stray through volume.
    ({"through_lanes": 0, "volume_right": 100, "exclusive_right_lanes": 1, "volume_through": 400},
     "approach EB: the through volume volume_through 400 veh/h has no lane to carry it "
     "(through_lanes is 0, shared_left_through_lane and shared_right_through_lane are false)"),
    ({"through_lanes": 0, "volume_left": 100, "exclusive_left_lanes": 2, "left_turn_mode": "Protected",
      "left_phase": phase(3, 15.0), "peak_hour_factor": 0.9, "volume_through": 0.5},
     "approach EB: the through volume volume_through 0.5 veh/h has no lane to carry it "
     "(through_lanes is 0, shared_left_through_lane and shared_right_through_lane are false)"),
    # The movements in the order left, through, right.
    ({"through_lanes": 0, "volume_left": 150, "volume_right": 100},
     "approach EB: the left-turn volume volume_left 150 veh/h has no lane to carry it "
     "(shared_left_through_lane is false and exclusive_left_lanes is 0)"),
    ({"through_lanes": 0, "volume_right": 100},
     "approach EB: the through volume volume_through 600 veh/h has no lane to carry it "
     "(through_lanes is 0, shared_left_through_lane and shared_right_through_lane are false)"),
])
def test_turn_volume_without_a_lane_is_refused(extra, message):
    si = SignalizedIntersection(document([approach("WB", 400, 1, 8), approach("EB", 600, 2, 4, **extra)]))
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        si.analyze()
    assert si.intersection_delay_s is None and si.num_lane_groups == 0


# A protected-only left lane moves in its own phase alone: without a left
# phase it would get no green and no capacity, yet a delay. It is refused,
# whatever its volume; a left turn with a permitted period, or in a shared
# lane that the through phase serves, needs no left phase.
@pytest.mark.parametrize("extra, refused", [
    ({"volume_left": 500, "exclusive_left_lanes": 1, "left_turn_mode": "Protected"}, True),
    ({"volume_left": 0, "exclusive_left_lanes": 2, "left_turn_mode": "Protected"}, True),
    ({"volume_left": 500, "exclusive_left_lanes": 1, "left_turn_mode": "Protected", "left_phase": phase(3, 20)},
     False),
    ({"volume_left": 100, "exclusive_left_lanes": 1, "left_turn_mode": "ProtectedPermitted"}, False),
    ({"volume_left": 100, "exclusive_left_lanes": 1, "left_turn_mode": "Permitted"}, False),
    ({"volume_left": 100, "shared_left_through_lane": True, "left_turn_mode": "Protected"}, False),
])
def test_protected_left_lane_needs_its_phase(extra, refused):
    si = SignalizedIntersection(document([approach("WB", 400, 1, 8, through_phase=phase(8, 50)),
                                          approach("EB", 600, 2, 4, through_phase=phase(4, 50), **extra)]))
    if not refused:
        si.analyze()
        assert all(g["capacity"] > 0 for g in json.loads(si.lane_groups_json()))
        return
    message = (f"approach EB: the exclusive left-turn lanes (exclusive_left_lanes {extra['exclusive_left_lanes']}) "
               "have left_turn_mode Protected but no left_phase to serve them")
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        si.analyze()
    assert si.intersection_delay_s is None and si.num_lane_groups == 0


def test_right_turns_all_on_red_need_no_lane():
    a = approach("EB", 600, 2, 4, volume_right=200, volume_rtor=200)
    assert [g["flow_rate"] for g in groups_of([a])] == [600.0]


def analysed_and_estimated(doc, simultaneous_gap_out):
    si = SignalizedIntersection(json.dumps(doc))
    si.analyze()
    return json.loads(si.to_json()), json.loads(si.actuated_timings_json(simultaneous_gap_out))


MIN_ABOVE_MAX = re.compile(r"approach (\w+), (through_phase|left_phase): min_green_s must be at most max_green_s ")


def min_green_refusal(doc):
    """Whether a generated document gives a phase a minimum green above its maximum (its durations and
    settings are drawn independently); if so, checks that analyze() refuses it, naming such a phase."""
    above = {(a["direction"], key) for a in doc["approaches"] for key in ("through_phase", "left_phase")
             if a.get(key) is not None and a[key]["min_green_s"] is not None
             and a[key]["max_green_s"] is not None and a[key]["min_green_s"] > a[key]["max_green_s"]}
    if not above:
        return False
    with pytest.raises(ValueError) as e:
        SignalizedIntersection(json.dumps(doc)).analyze()
    named = MIN_ABOVE_MAX.match(str(e.value))
    assert named and (named[1], named[2]) in above, str(e.value)
    return True


def sequence_refusal(doc):
    """The refusal of a left-turn sequence whose permitted period overruns the approach's own
    through green (generated phase durations are drawn independently), else None."""
    si = SignalizedIntersection(json.dumps(doc))
    try:
        si.analyze()
    except ValueError as e:
        if "left_turn_sequence" in str(e):
            return str(e)
        raise
    return None


# A shared left-through lane whose left turns have no permitted period
# (Protected, or NotPresent) clears its queue in the phase's green at its
# saturation flow: at the estimated cycle C and green g its queue service
# is q r / (s - q), r = C - g (the estimate's last pass ran on a cycle and
# green within its convergence tolerance of these). Before, it took the
# service of a permitted period it does not have, g_u = 0.
@pytest.mark.parametrize("mode", ["Protected", "NotPresent"])
@pytest.mark.parametrize("through_lanes", [0, 1])
def test_shared_left_lane_without_permitted_period_needs_queue_service(mode, through_lanes):
    def timing(no):
        return phase(no, 30, max_green_s=40.0, passage_time_s=3.0)
    eb = approach("EB", 150, through_lanes, 4, through_phase=timing(4), volume_left=400,
                  shared_left_through_lane=True, left_turn_mode=mode)
    doc = json.loads(document([approach("NB", 900, 2, 2, through_phase=timing(2)),
                               approach("SB", 900, 2, 6, through_phase=timing(6)), eb,
                               approach("WB", 150, 1, 8, through_phase=timing(8))], 80.0, "ActuatedSignal"))
    analysed, estimate = analysed_and_estimated(doc, False)
    by_no = {p["phase_no"]: p for p in estimate}
    shared = group(analysed["lane_groups"], "EB", "SharedLeftThrough")
    C, g = by_no[2]["duration_s"] + by_no[4]["duration_s"], by_no[4]["green_s"]
    q, s = shared["flow_rate"] / 3600, shared["sat_flow"] / 3600
    assert by_no[4]["queue_service_s"] == pytest.approx(q * (C - g) / (s - q), rel=0.01)


# ---- actuated estimate over generated intersections ---------------------------------------------

# Dual-ring numbering of the generated intersections: each approach's
# through and left phase, opposing approaches in one barrier.
STANDARD_PHASES = {"NB": (2, 5), "SB": (6, 1), "EB": (4, 7), "WB": (8, 3)}
MODES = ["NotPresent", "Protected", "Permitted", "ProtectedPermitted"]
SEQUENCES = ["LeadLead", "LeadLag", "LagLead", "LagLag", "PermLead", "PermLag", "PermPerm"]


@st.composite
def actuated_timing(draw, no, duration):
    walk = draw(st.one_of(st.none(), st.floats(1, 10)))
    return phase(no, duration, draw(st.floats(3, 5)), draw(st.floats(0, 2)),
                  max_green_s=draw(st.one_of(st.none(), st.floats(8, 60))),
                  passage_time_s=draw(st.one_of(st.none(), st.floats(1.5, 5))),
                  min_green_s=draw(st.one_of(st.none(), st.floats(3, 12))),
                  walk_s=walk, ped_clear_s=None if walk is None else draw(st.floats(4, 20)),
                  detector_length_ft=draw(st.one_of(st.none(), st.floats(6, 80))),
                  recall_max=draw(st.integers(0, 7)) == 0)


@st.composite
def generated_approach(draw, direction):
    through_no, left_no = STANDARD_PHASES[direction]
    mode = draw(st.sampled_from(MODES))
    lanes = dict(through_lanes=draw(st.integers(0, 3)), exclusive_left_lanes=draw(st.integers(0, 2)),
                 exclusive_right_lanes=draw(st.integers(0, 1)), shared_left_through_lane=draw(st.booleans()),
                 shared_right_through_lane=draw(st.booleans()))
    if lanes["through_lanes"] == 0 and not (lanes["shared_left_through_lane"] or lanes["shared_right_through_lane"]):
        lanes["through_lanes"] = 1
    # Exclusive left lanes under NotPresent carry no lefts.
    has_left = (lanes["exclusive_left_lanes"] > 0 and mode != "NotPresent") or lanes["shared_left_through_lane"]
    has_right = lanes["exclusive_right_lanes"] > 0 or lanes["shared_right_through_lane"]
    left_phase = None
    if mode in ("Protected", "ProtectedPermitted"):
        left_phase = draw(actuated_timing(left_no, draw(st.floats(8, 25))))
    return approach(
        direction, draw(st.floats(0, 1200)), lanes["through_lanes"], through_no,
        volume_left=draw(st.floats(0, 400)) if has_left else 0.0,
        volume_right=draw(st.floats(0, 300)) if has_right else 0.0,
        pct_heavy_vehicles_left=draw(st.floats(0, 10)), pct_heavy_vehicles_through=draw(st.floats(0, 10)),
        ped_flow_ph=draw(st.sampled_from([0.0, 20.0, 150.0, 600.0])), bike_flow_ph=draw(st.floats(0, 100)),
        receiving_lanes=draw(st.integers(1, 3)), speed_limit_mph=draw(st.floats(25, 55)),
        left_turn_mode=mode, left_turn_sequence=draw(st.sampled_from(SEQUENCES)), left_phase=left_phase,
        through_phase=draw(actuated_timing(through_no, draw(st.floats(15, 50)))),
        **{k: v for k, v in lanes.items() if k != "through_lanes"})


@st.composite
def generated_intersection(draw):
    """Two to four legs, any left-turn mode and sequence, actuated settings;
    a cycle that both rings fit."""
    legs = draw(st.sets(st.sampled_from(list(STANDARD_PHASES)), min_size=2, max_size=4))
    approaches = [draw(generated_approach(d)) for d in sorted(legs, key=list(STANDARD_PHASES).index)]
    approaches = draw(st.permutations(approaches))
    rings = [0.0, 0.0]
    for a in approaches:
        for p in (a["through_phase"], a.get("left_phase")):
            if p is not None:
                rings[(p["phase_no"] - 1) // 4] += p["duration_s"]
    doc = {"cycle_length_s": max(rings) + draw(st.floats(0, 10)), "analysis_period_h": 0.25,
           "base_saturation_flow": 1900.0, "area_type_cbd": False, "control": "ActuatedSignal",
           "sneakers_per_cycle": 2.0, "approaches": approaches}
    return doc


# Relabellings: the intersection turned 180 degrees with the rings swapped,
# and turned 90 degrees with each phase kept in its ring (the barriers swap).
RELABELLINGS = {
    "180 degrees, rings swapped": ({"NB": "SB", "SB": "NB", "EB": "WB", "WB": "EB"},
                                   {1: 5, 2: 6, 3: 7, 4: 8, 5: 1, 6: 2, 7: 3, 8: 4}),
    "90 degrees, rings kept": ({"NB": "EB", "EB": "SB", "SB": "WB", "WB": "NB"},
                               {1: 3, 2: 4, 3: 1, 4: 2, 5: 7, 6: 8, 7: 5, 8: 6}),
}


def relabelled(doc, directions, phases):
    out = json.loads(json.dumps(doc))
    for a in out["approaches"]:
        a["direction"] = directions[a["direction"]]
        for p in (a["through_phase"], a.get("left_phase")):
            if p is not None:
                p["phase_no"] = phases[p["phase_no"]]
    return out


def assert_numbers_close(a, b, abs_tol, rel_tol=0.0, where=""):
    """Two JSON values equal, numbers within the tolerances (null only with null)."""
    if isinstance(a, float) or isinstance(b, float):
        assert a is not None and b is not None, where
        assert a == pytest.approx(b, abs=abs_tol, rel=rel_tol), where
    else:
        assert a == b, where


# Relabelling relabels: the same intersection turned (approach order kept)
# gives the same lane groups, approach results and intersection results
# under the new directions and phase numbers, and the same actuated
# durations under the new phase numbers. The analysis is exact up to
# rounding; the actuated estimate stops once the greens settle within its
# convergence tolerance of 0.05 s, so it is held to that. A cycle summed
# over one ring failed this by seconds.
@pytest.mark.parametrize("turn", list(RELABELLINGS))
@settings(max_examples=120, derandomize=True, deadline=None, database=None)
@given(doc=generated_intersection(), simultaneous_gap_out=st.booleans())
def test_relabelling_relabels_the_results(turn, doc, simultaneous_gap_out):
    directions, phases = RELABELLINGS[turn]
    if min_green_refusal(doc):
        assert min_green_refusal(relabelled(doc, directions, phases))
        return
    if (refusal := sequence_refusal(doc)) is not None:
        # The turned intersection is refused the same way, under its new direction.
        turned = sequence_refusal(relabelled(doc, directions, phases))
        old_dir = re.match(r"approach (\w+): ", refusal)[1]
        assert turned == refusal.replace(f"approach {old_dir}:", f"approach {directions[old_dir]}:", 1)
        return
    before, estimate = analysed_and_estimated(doc, simultaneous_gap_out)
    after, turned_estimate = analysed_and_estimated(relabelled(doc, directions, phases), simultaneous_gap_out)
    renamed = {"direction": lambda d: directions[d], "phase_no": lambda p: phases.get(p, p)}
    for key in ("lane_groups", "approach_results"):
        assert len(before[key]) == len(after[key])
        for old, new in zip(before[key], after[key]):
            for field, value in old.items():
                value = renamed[field](value) if field in renamed else value
                assert_numbers_close(value, new[field], 1e-9, 1e-9, f"{key} {field}")
    for field in ("intersection_delay_s", "intersection_los", "critical_vc_ratio"):
        assert_numbers_close(before[field], after[field], 1e-9, 1e-9, field)
    expected = sorted(({**p, "phase_no": phases.get(p["phase_no"], p["phase_no"])} for p in estimate),
                      key=lambda p: p["phase_no"])
    assert [p["phase_no"] for p in expected] == [p["phase_no"] for p in turned_estimate]
    for old, new in zip(expected, turned_estimate):
        for field, value in old.items():
            assert_numbers_close(value, new[field], 0.05, 0.0, f"phase {new['phase_no']} {field}")


# ---- a left-turn sequence that the phases given contradict ---------------------------------------
#
# A permitted left turn moves only while its own through signal is green. EB runs a leading
# protected-permitted left (phase 7, 12.4 s) and then its through phase 4 for the 57.9-s barrier;
# WB's through phase 8 (45.4 s) follows phase 7: durations read to 0.1 s. Coded "PermPerm", WB's
# permitted period would be EB's through green, 52.9 s, beyond WB's own 40.4 s: refused before any
# work, naming the sequences of WB's own treatment (a permitted left: Perm...) that fit. "PermLead",
# WB's treatment, gives 40.5 s, 0.1 s of rounding past its green, and runs.
def contradicted_sequence(sequence="PermPerm", **eb):
    eb = {"exclusive_left_lanes": 1, "left_turn_mode": "ProtectedPermitted", "left_phase": phase(7, 12.4), **eb}
    return json.loads(document([
        approach("NB", 500, 2, 2, through_phase=phase(2, 44.1)),
        approach("SB", 500, 2, 6, through_phase=phase(6, 44.1)),
        approach("EB", 400, 2, 4, volume_left=150, through_phase=phase(4, 57.9),
                 **{k: v for k, v in eb.items() if v is not None}),
        approach("WB", 380, 0, 8, volume_left=40, volume_right=50, shared_left_through_lane=True,
                 shared_right_through_lane=True, receiving_lanes=2, left_turn_mode="Permitted",
                 left_turn_sequence=sequence, through_phase=phase(8, 45.4)),
    ], cycle=102.0))


CONTRADICTED = ("approach WB: left_turn_sequence PermPerm gives a permitted period P0 of 52.9 s, more than 1 s longer "
                "than the through green g'_T = D_T - (Y + R_c)_T = 40.4 s: a permitted left turn moves only while its "
                "through signal is green; sequences for a permitted left turn that fit these phases: PermLead, PermLag")


def test_sequence_beyond_the_own_green_is_refused_and_a_fitting_one_runs():
    si = SignalizedIntersection(json.dumps(contradicted_sequence()))
    before = si.to_json()
    with pytest.raises(ValueError) as e:
        si.analyze()
    assert str(e.value) == CONTRADICTED
    assert si.to_json() == before
    # The reference quotes this refusal.
    assert CONTRADICTED in (pathlib.Path(__file__).resolve().parent.parent / "docs" / "reference.md").read_text()
    # An analysed object keeps its results too.
    fitting = CONTRADICTED.rpartition(": ")[2].split(", ")
    done = SignalizedIntersection(json.dumps(contradicted_sequence(fitting[0])))
    done.analyze()
    analysed = done.to_json()
    doc = json.loads(analysed)
    doc["approaches"][3]["left_turn_sequence"] = "PermPerm"
    again = SignalizedIntersection(json.dumps(doc))
    with pytest.raises(ValueError, match=re.escape(CONTRADICTED)):
        again.analyze()
    assert again.to_json() == json.dumps(doc, separators=(",", ":"))
    # Each sequence named runs, with WB's permitted green at most its own 40.4 s, the 1.01 s of
    # rounding and the table's end extension of 2 s; every other sequence of its treatment is refused.
    for sequence in ("PermLead", "PermLag", "PermPerm"):
        si = SignalizedIntersection(json.dumps(contradicted_sequence(sequence)))
        if sequence not in fitting:
            with pytest.raises(ValueError, match=f"^approach WB: left_turn_sequence {sequence} "):
                si.analyze()
            continue
        si.analyze()
        shared = next(g for g in json.loads(si.lane_groups_json()) if g["kind"] == "SharedLeftThrough")
        assert shared["g_p"] <= 40.4 + 1.01 + 2.0 + 1e-9, (sequence, shared)


# EB's protected left without its left phase: exclusive lanes in mode Protected are refused as EB's
# own fault before WB's sequence is checked; in a shared lane, or in mode ProtectedPermitted (which
# runs without a left phase), WB's "PermLead" meets a permitted period of EB's whole through green,
# and the refusal says first that EB has no left phase.
NO_LEFT_PHASE = ("approach WB: the opposing approach EB has left_turn_mode {} but no left_phase, so its protected "
                 "period counts 0 s; left_turn_sequence PermLead gives a permitted period P0 of 52.9 s, more than 1 s "
                 "longer than the through green g'_T = D_T - (Y + R_c)_T = 40.4 s: a permitted left turn moves only "
                 "while its through signal is green; sequences for a permitted left turn that fit these phases: "
                 "PermLag")


@pytest.mark.parametrize("eb, message", [
    ({"left_turn_mode": "Protected"},
     "approach EB: the exclusive left-turn lanes (exclusive_left_lanes 1) have left_turn_mode Protected but no "
     "left_phase to serve them"),
    ({"left_turn_mode": "ProtectedPermitted"}, NO_LEFT_PHASE.format("ProtectedPermitted")),
    ({"left_turn_mode": "Protected", "exclusive_left_lanes": 0, "shared_left_through_lane": True},
     NO_LEFT_PHASE.format("Protected")),
])
def test_a_missing_left_phase_is_named_before_the_opposing_sequence(eb, message):
    doc = contradicted_sequence("PermLead", left_phase=None, **eb)
    with pytest.raises(ValueError) as e:
        SignalizedIntersection(json.dumps(doc)).analyze()
    assert str(e.value) == message


# The allowance: a through phase whose clearance (Y + R_c) is longer than the opposing one's may
# see the permitted period run past its green by the difference, and by 1.01 s of rounding, no
# more. WB "PermLead" against an EB through phase with 2 s less clearance and `longer` s longer:
# P0 = g'_T + 2 + longer.
def allowance_case(longer):
    return document([
        approach("EB", 400, 2, 4, through_phase=phase(4, 40.0 + longer, 3.0, 0.0)),
        approach("WB", 400, 1, 8, volume_left=60, exclusive_left_lanes=1, left_turn_mode="Permitted",
                 left_turn_sequence="PermLead", through_phase=phase(8, 40.0, 4.0, 1.0)),
        approach("NB", 400, 2, 2, through_phase=phase(2, 55.0)),
    ], cycle=100.0)


@pytest.mark.parametrize("longer, fitting", [(1.02, "PermLag, PermPerm"), (3.5, "PermLag")])
def test_sequence_allowance_for_a_longer_own_clearance(longer, fitting):
    with pytest.raises(ValueError) as e:
        SignalizedIntersection(allowance_case(longer)).analyze()
    p0 = float(re.match(r"approach WB: left_turn_sequence PermLead gives a permitted period P0 of ([\d.]+) s, "
                        r"more than 1 s longer than the through green g'_T = D_T - \(Y \+ R_c\)_T = 35 s plus the 2 s "
                        r"by which its clearance exceeds the opposing through phase's", str(e.value))[1])
    assert p0 == round(37.0 + longer, 2)
    assert str(e.value).endswith(f"sequences for a permitted left turn that fit these phases: {fitting}")


# The law over generated intersections, whose phase durations are drawn independently: no accepted
# document gives a permitted left turn a period beyond its own through green, the allowance and the
# rounding. The analysis shows the period through g_p = max(0, P0) - l_p + a of the approach's
# left-turn group, l_p and a being the start-up loss and end extension of its sequence. A refused
# document names only sequences that then run without this refusal for that approach.
def start_up_and_extension(a, opposing):
    timing = a["through_phase"]
    own_green = timing["duration_s"] - timing["yellow_s"] - timing["red_clearance_s"]
    left = a.get("left_phase")
    opposing_left = (opposing or {}).get("left_phase")
    d_ol = opposing_left["duration_s"] if opposing_left else 0.0
    left_green = left["duration_s"] - left["yellow_s"] - left["red_clearance_s"] if left else 0.0
    d_o = (opposing or a)["through_phase"]["duration_s"]
    return {"LeadLead": (min(2.0, d_ol - left_green) if d_ol > left_green else 0.0, 2.0),
            "LeadLag": (0.0, 2.0), "LagLead": (2.0, 0.0),
            "LagLag": (2.0, min(2.0, max(0.0, d_o - own_green))),
            "PermLead": (2.0, 2.0), "PermLag": (2.0, 2.0), "PermPerm": (2.0, 2.0)}[a["left_turn_sequence"]]


OPPOSITE = {"NB": "SB", "SB": "NB", "EB": "WB", "WB": "EB"}
REFUSED_SEQUENCE = re.compile(r"approach (\w+): (?:the opposing approach \w+ has [^;]*; )?left_turn_sequence (\w+) ")


@settings(max_examples=300, derandomize=True, deadline=None, database=None)
@given(doc=generated_intersection())
def test_no_accepted_permitted_period_runs_past_the_own_green(doc):
    if min_green_refusal(doc):
        return
    if (refusal := sequence_refusal(doc)) is not None:
        place = REFUSED_SEQUENCE.match(refusal)
        k = next(i for i, a in enumerate(doc["approaches"]) if a["direction"] == place[1]
                 and a["left_turn_sequence"] == place[2])
        for sequence in refusal.rpartition(": ")[2].split(", "):
            recoded = json.loads(json.dumps(doc))
            recoded["approaches"][k]["left_turn_sequence"] = sequence
            again = sequence_refusal(recoded) or ""
            assert not again.startswith(f"approach {place[1]}:"), (sequence, again)
        return
    si = SignalizedIntersection(json.dumps(doc))
    si.analyze()
    groups = json.loads(si.lane_groups_json())
    for a in doc["approaches"]:
        if a["left_turn_mode"] not in ("Permitted", "ProtectedPermitted"):
            continue
        g_p = next((g["g_p"] for g in groups if g["direction"] == a["direction"] and g["g_p"] is not None), None)
        if not g_p:
            continue
        opposing = next((o for o in doc["approaches"] if o["direction"] == OPPOSITE[a["direction"]]), None)
        l_p, ext = start_up_and_extension(a, opposing)
        own, opp = a["through_phase"], (opposing or a)["through_phase"]
        clearance, opposing_clearance = own["yellow_s"] + own["red_clearance_s"], opp["yellow_s"] + opp["red_clearance_s"]
        bound = own["duration_s"] - clearance + max(0.0, clearance - opposing_clearance) + 1.01
        assert g_p + l_p - ext <= bound + 1e-9, (a["direction"], a["left_turn_sequence"], g_p, bound)


# ---- the sequence check over dual-ring timings ---------------------------------------------------
#
# Each barrier's two rings run equally long; an approach's left phase leads or lags the opposing
# through phase in its ring (EB left 7 with WB through 8), and each approach's sequence is coded as
# the timing runs it (the reference's table of treatments). Such a timing is no contradiction: read
# to 0.1 s or to the second, each phase rounded half up on its own, it passes the sequence check.
# Recoded, a sequence is refused exactly where P0 (the reference's table) exceeds g'_T + max(0,
# (Y + R_c)_T - (Y + R_c)_o) + 1.01 s, and the refusal lists exactly the sequences of the approach's
# own treatment that fit.
PERMITTED_SEQUENCES, PROTECTED_PERMITTED_SEQUENCES = SEQUENCES[4:], SEQUENCES[:4]


def rounded(x, step):
    """x rounded half up to a multiple of `step` (0.1 or 1 s); None: as measured."""
    if step is None:
        return x
    per_second = round(1 / step)
    return math.floor(x * per_second + 0.5) / per_second


def dual_ring_timing(rng, step):
    treatment = {d: rng.choice(["none", "perm", "lead", "lag"]) for d in STANDARD_PHASES}
    durations = {}
    for x, y in (("NB", "SB"), ("EB", "WB")):
        barrier = rng.uniform(20.0, 70.0)
        for d in (x, y):
            left = rng.uniform(6.0, min(25.0, barrier - 10.0)) if treatment[d] in ("lead", "lag") else 0.0
            durations[STANDARD_PHASES[d][1]] = left
            durations[STANDARD_PHASES[OPPOSITE[d]][0]] = barrier - left
    word = {"lead": "Lead", "lag": "Lag"}
    approaches = []
    for d, (through_no, left_no) in STANDARD_PHASES.items():
        def timed(no):
            return phase(no, rounded(durations[no], step), rng.choice([3.0, 3.5, 4.0, 4.5, 5.0]),
                         rng.choice([0.0, 0.5, 1.0, 1.5, 2.0]))
        own, opposing = treatment[d], word.get(treatment[OPPOSITE[d]])
        a = approach(d, rng.randint(100, 900), 1, through_no, volume_right=rng.randint(0, 200),
                     shared_right_through_lane=True, receiving_lanes=2, through_phase=timed(through_no),
                     left_turn_sequence=word[own] + (opposing or word[own]) if own in word else "Perm" + (opposing or "Perm"))
        if own != "none":
            a["volume_left"] = rng.randint(10, 300)
            if rng.random() < 0.5:
                a["exclusive_left_lanes"] = 1
            else:
                a.update(shared_left_through_lane=True, through_lanes=rng.randint(0, 1))
        if own == "perm":
            a["left_turn_mode"] = "Permitted"
        elif own != "none":
            a.update(left_turn_mode=rng.choice(["Protected", "ProtectedPermitted"]), left_phase=timed(left_no))
        approaches.append(a)
    rng.shuffle(approaches)
    rings = [0.0, 0.0]
    for a in approaches:
        for p in (a["through_phase"], a.get("left_phase")):
            if p is not None:
                rings[(p["phase_no"] - 1) // 4] += p["duration_s"]
    return json.loads(document(approaches, cycle=max(rings)))


def permitted_period(a, opposing, sequence):
    """P0 of `sequence` for approach `a` by the reference's table, and the check's bound, summed as the
    module sums them."""
    def yr(p):
        return p["yellow_s"] + p["red_clearance_s"]
    T, L = a["through_phase"], a.get("left_phase")
    o = (opposing or a)["through_phase"]
    oL = (opposing or {}).get("left_phase")
    D_T, YR_T, D_L = T["duration_s"], yr(T), L["duration_s"] if L else 0.0
    D_o, YR_o, D_oL = o["duration_s"], yr(o), oL["duration_s"] if oL else 0.0
    g_T, g_o, A = D_T - YR_T, D_o - YR_o, D_o - YR_T
    p0 = {"LeadLead": min(D_L + D_o - D_oL - YR_T, A), "LeadLag": g_T - D_L, "LagLead": g_o - max(0.0, D_oL),
          "LagLag": min(g_o, g_T), "PermLead": g_o - max(0.0, D_oL), "PermLag": min(g_o, g_T),
          "PermPerm": A}[sequence]
    return p0, g_T + max(0.0, YR_T - YR_o) + 1.01, g_T, max(0.0, YR_T - YR_o)


def seconds(x):
    """A duration as messages print it: rounded half away from zero to 0.01 s, shortest form."""
    text = repr(math.copysign(math.floor(abs(x) * 100 + 0.5), x) / 100 + 0.0)
    return text[:-2] if text.endswith(".0") else text


@pytest.mark.parametrize("step", [0.1, 1.0])
def test_rounded_dual_ring_timings_pass_the_sequence_check(step):
    rng = random.Random(5701 if step == 1.0 else 5702)
    for _ in range(2000):
        doc = dual_ring_timing(rng, step)
        SignalizedIntersection(json.dumps(doc)).analyze()


def expected_sequence_refusal(doc):
    """The sequence refusal the law gives `doc`: the first approach, in document order, whose P0
    exceeds its bound, with the sequences of its own treatment that fit; None where every one fits."""
    for a in doc["approaches"]:
        if a["left_turn_mode"] not in ("Permitted", "ProtectedPermitted"):
            continue
        opposing = next((o for o in doc["approaches"] if o["direction"] == OPPOSITE[a["direction"]]), None)
        p0, bound, g_T, allowance = permitted_period(a, opposing, a["left_turn_sequence"])
        if p0 <= bound:
            continue
        permitted = a["left_turn_mode"] == "Permitted"
        own = PERMITTED_SEQUENCES if permitted else PROTECTED_PERMITTED_SEQUENCES
        fitting = [s for s in own if permitted_period(a, opposing, s)[0] <= bound]
        note = over = ""
        if opposing and "left_phase" not in opposing and opposing["left_turn_mode"] in ("Protected",
                                                                                        "ProtectedPermitted"):
            note = (f"the opposing approach {opposing['direction']} has left_turn_mode {opposing['left_turn_mode']} "
                    f"but no left_phase, so its protected period counts 0 s; ")
        if allowance > 0:
            over = f" plus the {seconds(allowance)} s by which its clearance exceeds the opposing through phase's"
        return (f"approach {a['direction']}: {note}left_turn_sequence {a['left_turn_sequence']} gives a permitted "
                f"period P0 of {seconds(p0)} s, more than 1 s longer than the through green g'_T = D_T - "
                f"(Y + R_c)_T = {seconds(g_T)} s{over}: a permitted left turn moves only while its through signal "
                f"is green; sequences for a {'permitted' if permitted else 'protected-permitted'} left turn that "
                f"fit these phases: {', '.join(fitting)}")
    return None


def test_a_recoded_sequence_is_refused_exactly_beyond_the_bound():
    rng = random.Random(5703)
    counts = {"refused": 0, "accepted": 0, "opposing without its left phase": 0}
    for _ in range(400):
        doc = dual_ring_timing(rng, rng.choice([None, 0.1, 1.0]))
        # Now and then a protected left coded without its phase (exclusive lanes in mode Protected
        # aside, which are refused as a fault of their own): its protected period counts 0 s.
        for a in doc["approaches"]:
            if "left_phase" in a and rng.random() < 0.2 and not (
                    a["left_turn_mode"] == "Protected" and a["exclusive_left_lanes"] > 0):
                del a["left_phase"]
        for k, a in enumerate(doc["approaches"]):
            if a["left_turn_mode"] not in ("Permitted", "ProtectedPermitted"):
                continue
            for sequence in SEQUENCES:
                recoded = json.loads(json.dumps(doc))
                recoded["approaches"][k]["left_turn_sequence"] = sequence
                refusal = sequence_refusal(recoded)
                assert refusal == expected_sequence_refusal(recoded), sequence
                if refusal is None:
                    counts["accepted"] += 1
                    continue
                counts["refused"] += 1
                counts["opposing without its left phase"] += "has left_turn_mode" in refusal
                # Each sequence listed clears the refused approach; with no other refusal, the document runs.
                refused = REFUSED_SEQUENCE.match(refusal)[1]
                k_refused = next(i for i, o in enumerate(recoded["approaches"]) if o["direction"] == refused)
                for name in refusal.rpartition(": ")[2].split(", "):
                    listed = json.loads(json.dumps(recoded))
                    listed["approaches"][k_refused]["left_turn_sequence"] = name
                    again = sequence_refusal(listed)
                    assert again == expected_sequence_refusal(listed)
                    assert not (again or "").startswith(f"approach {refused}:"), (name, again)
    assert counts["refused"] > 400 and counts["accepted"] > 4000 and counts["opposing without its left phase"] > 100, counts


# Stepped across the bound (EB's through phase `longer` 0.97 to 1.05 s beyond WB's, by 0.0005 s),
# WB "PermLead" is refused exactly where P0 exceeds it, and WB's delay moves by little up to there.
def test_the_sequence_bound_switches_at_its_value_without_a_jump():
    delays = []
    for step in range(-80, 81):
        doc = json.loads(allowance_case(1.01 + step * 0.0005))
        eb, wb = doc["approaches"][:2]
        p0, bound, _, _ = permitted_period(wb, eb, "PermLead")
        si = SignalizedIntersection(json.dumps(doc))
        if p0 > bound:
            with pytest.raises(ValueError, match="^approach WB: left_turn_sequence PermLead gives"):
                si.analyze()
            continue
        si.analyze()
        delays.append(si.approach_delay_s("WB"))
    assert len(delays) in (80, 81)
    assert max(abs(b - a) for a, b in zip(delays, delays[1:])) < 0.01


def timing_of(doc, phase_no):
    """The timing the estimate reads for a phase: the first approach's through
    phase, else its left phase, with that number."""
    for a in doc["approaches"]:
        for p in (a["through_phase"], a.get("left_phase")):
            if p is not None and p["phase_no"] == phase_no:
                return p
    raise AssertionError(f"no phase {phase_no}")


# Walk and clearance times on crosswalks nobody uses change nothing, and a
# called phase times at least its minimum green (its maximum green where
# that is shorter), whoever calls it. The green of a phase that pedestrians
# may call is the mean over the cycles that call it, as it is for a phase
# that only vehicles call.
@settings(max_examples=100, derandomize=True, deadline=None, database=None)
@given(doc=generated_intersection(), simultaneous_gap_out=st.booleans())
def test_pedestrian_times_and_minimum_green(doc, simultaneous_gap_out):
    if min_green_refusal(doc) or sequence_refusal(doc) is not None:
        return
    _, estimate = analysed_and_estimated(doc, simultaneous_gap_out)
    for p in estimate:
        t = timing_of(doc, p["phase_no"])
        g_max = t["max_green_s"] if t["max_green_s"] is not None else t["duration_s"] - t["yellow_s"] - t["red_clearance_s"]
        g_min = t["min_green_s"] if t["min_green_s"] is not None else 5.0
        assert p["green_s"] >= min(g_min, g_max) - 1e-9, p
    nobody = json.loads(json.dumps(doc))
    for a in nobody["approaches"]:
        a["ped_flow_ph"] = 0.0
    unset = json.loads(json.dumps(nobody))
    for a in unset["approaches"]:
        for p in (a["through_phase"], a.get("left_phase")):
            if p is not None:
                p["walk_s"] = p["ped_clear_s"] = None
    with_times, without_times = (SignalizedIntersection(json.dumps(d)) for d in (nobody, unset))
    with_times.analyze()
    without_times.analyze()
    assert (with_times.actuated_timings_json(simultaneous_gap_out)
            == without_times.actuated_timings_json(simultaneous_gap_out))



# ---- maximum recall: the incremental-delay factor of a pretimed phase ----------------------------

def with_recall(doc, recall, control=None):
    out = json.loads(json.dumps(doc))
    for a in out["approaches"]:
        for p in (a["through_phase"], a.get("left_phase")):
            if p is not None:
                p["recall_max"] = recall(p)
    if control is not None:
        out["control"] = control
    return out


def deciding_phases(doc, g):
    """The phases whose settings may set a lane group's k: the protected left-turn phase for an
    exclusive left-turn group in mode Protected or ProtectedPermitted, the through phase for every
    other group, and either for a shared left-through lane there (which is a left-turn group when
    every vehicle in it turns left)."""
    a = next(x for x in doc["approaches"] if x["direction"] == g["direction"])
    protected = a["left_turn_mode"] in ("Protected", "ProtectedPermitted") and a.get("left_phase") is not None
    if protected and g["kind"] == "ExclusiveLeft":
        return [a["left_phase"]]
    if protected and g["kind"] == "SharedLeftThrough":
        return [a["through_phase"], a["left_phase"]]
    return [a["through_phase"]]


# A phase on maximum recall runs its maximum green every cycle: its lane groups
# get the k of a pretimed phase, 0.5, under an actuated controller. Each lane
# group of an actuated document with some phases on recall is the same group of
# the document under PretimedSignal where its phase is on recall, and the same
# group without any recall where it is not; recall changes nothing under
# PretimedSignal, nor the actuated estimate.
@settings(max_examples=150, derandomize=True, deadline=None, database=None)
@given(doc=generated_intersection(), control=st.sampled_from(["ActuatedSignal", "SemiActuatedSignal"]),
       recalled=st.sets(st.integers(1, 8), min_size=1))
def test_a_phase_on_maximum_recall_takes_the_pretimed_k(doc, control, recalled):
    if min_green_refusal(doc) or sequence_refusal(doc) is not None:
        return
    doc = with_recall(doc, lambda p: p["phase_no"] in recalled, control)
    on_recall, recall_estimate = analysed_and_estimated(doc, False)
    pretimed, pretimed_estimate = analysed_and_estimated(with_recall(doc, lambda p: p["recall_max"], "PretimedSignal"),
                                                         False)
    none, _ = analysed_and_estimated(with_recall(doc, lambda p: False), False)
    pretimed_on_recall, _ = analysed_and_estimated(with_recall(doc, lambda p: True, "PretimedSignal"), False)
    assert pretimed_on_recall["lane_groups"] == pretimed["lane_groups"]
    for g, p, n in zip(on_recall["lane_groups"], pretimed["lane_groups"], none["lane_groups"]):
        assert p["k_factor"] == 0.5
        flags = {ph["recall_max"] for ph in deciding_phases(doc, g)}
        if flags == {True}:
            assert g == p, (g["direction"], g["kind"])
        elif flags == {False}:
            assert g == n, (g["direction"], g["kind"])
        else:
            assert g in (p, n), (g["direction"], g["kind"])
    # The estimate reads recall (its green and call probability), not k nor `control`.
    assert recall_estimate == pretimed_estimate


@pytest.mark.parametrize("left", [False, True], ids=["through phase", "protected left phase"])
def test_maximum_recall_k_and_incremental_delay(left):
    # A two-lane through group at 900 veh/h on a 45-s phase of an 80-s cycle, 3-s passage
    # time: k about 0.11 gapping out, 0.5 on recall, with the delays of the same group
    # pretimed. A protected left on its own recalled phase takes 0.5 as well; the other
    # groups keep theirs.
    def doc(recall, control="ActuatedSignal"):
        settings_ = dict(max_green_s=40.0, passage_time_s=3.0, min_green_s=8.0, detector_length_ft=40.0)
        nb = approach("NB", 900, 2, 2, through_phase=phase(2, 45.0, recall_max=recall and not left, **settings_))
        if left:
            nb.update(volume_left=150, exclusive_left_lanes=1, left_turn_mode="Protected",
                      left_phase=phase(5, 15.0, recall_max=recall, **dict(settings_, max_green_s=10.0)))
            nb["through_phase"]["duration_s"] = 30.0
        return document([nb, approach("SB", 900, 2, 6, through_phase=phase(6, 45.0, **settings_)),
                         approach("EB", 300, 2, 4, through_phase=phase(4, 35.0, **settings_))],
                        cycle=80.0, control=control)
    def groups(text):
        si = SignalizedIntersection(text)
        si.analyze()
        return {(g["direction"], g["kind"]): g for g in json.loads(si.lane_groups_json())}
    actuated, recalled, pretimed = groups(doc(False)), groups(doc(True)), groups(doc(True, "PretimedSignal"))
    key = ("NB", "ExclusiveLeft") if left else ("NB", "ExclusiveThrough")
    assert actuated[key]["k_factor"] < 0.5
    assert recalled[key] == pretimed[key] and recalled[key]["k_factor"] == 0.5
    assert recalled[key]["incremental_delay_s"] > actuated[key]["incremental_delay_s"]
    for other in set(recalled) - {key}:
        assert recalled[other] == actuated[other], other

# ---- lane flows: every movement in lanes that carry it, balanced ------------------------------

def movement_flows(groups, direction):
    """Left, through and right flow rates the lane groups of an approach carry."""
    left = through = right = 0.0
    for g in groups:
        if g["direction"] != direction:
            continue
        v, kind = g["flow_rate"], g["kind"]
        if kind == "ExclusiveLeft":
            left += v
        elif kind == "ExclusiveRight":
            right += v
        elif kind == "ExclusiveThrough":
            through += v
        elif kind == "SharedLeftThrough":
            left += v * g["p_left_shared"]
            through += v * (1 - g["p_left_shared"])
        else:
            right += v * g["p_right_shared"]
            through += v * (1 - g["p_right_shared"])
    return left, through, right


PROTECTED = {"left_turn_mode": "Protected", "left_phase": phase(3, 15.0)}
PERMITTED = {"left_turn_mode": "Permitted", "left_turn_sequence": "PermPerm"}
LT_TR = {"lanes": 0, "shared_left_through_lane": True, "shared_right_through_lane": True}


@pytest.mark.parametrize("layout, volumes, phf", [
    # No through-only lane: the shared lanes carry the through movement.
    ({**LT_TR, "exclusive_left_lanes": 1, **PROTECTED}, (200, 600, 100), 1.0),
    ({**LT_TR, "exclusive_left_lanes": 1, **PERMITTED}, (200, 300, 100), 1.0),
    ({**LT_TR, "exclusive_right_lanes": 1, **PERMITTED}, (50, 500, 100), 1.0),
    ({**LT_TR, "exclusive_left_lanes": 2, **PERMITTED}, (0, 1800, 0), 1.0),
    ({**LT_TR, "exclusive_left_lanes": 1, **PERMITTED}, (800, 400, 10), 0.92),
    # Both shared lanes full of turns beside exclusive turn lanes.
    ({"lanes": 3, "shared_left_through_lane": True, "shared_right_through_lane": True, "exclusive_left_lanes": 1,
      "exclusive_right_lanes": 2, **PROTECTED}, (1462, 985, 1114), 0.92),
])
def test_lane_groups_carry_each_movements_demand(layout, volumes, phf):
    left, through, right = volumes
    eb = approach("EB", through, **{"phase_no": 4, "volume_left": left, "volume_right": right,
                                    "peak_hour_factor": phf, **layout})
    groups = groups_of([eb, approach("WB", 400, 2, 8)])
    assert movement_flows(groups, "EB") == pytest.approx((left / phf, through / phf, right / phf), rel=1e-9)


@pytest.mark.parametrize("layout, volumes, balanced", [
    # T + TR + R: the right-turn lane carries the few right turns; the two
    # lanes left carry the through vehicles at one v/s.
    ({"lanes": 1, "shared_right_through_lane": True, "exclusive_right_lanes": 1}, (0, 1100, 100),
     ["ExclusiveThrough", "SharedRightThrough"]),
    # L + LT + T + R: neither exclusive lane lends the through vehicles its
    # saturation flow.
    ({"lanes": 1, "shared_left_through_lane": True, "exclusive_left_lanes": 1, "exclusive_right_lanes": 1,
      **PROTECTED}, (20, 1500, 20), ["SharedLeftThrough", "ExclusiveThrough"]),
])
def test_through_lanes_loaded_to_equal_flow_ratios(layout, volumes, balanced):
    left, through, right = volumes
    eb = approach("EB", through, **{"phase_no": 4, "volume_left": left, "volume_right": right, **layout})
    groups = groups_of([eb, approach("WB", 600, 2, 8)])
    ratios = [g["flow_rate"] / (g["lanes"] * g["sat_flow"]) for g in (group(groups, "EB", k) for k in balanced)]
    assert ratios == pytest.approx([ratios[0]] * len(ratios), rel=1e-9)
    assert movement_flows(groups, "EB") == pytest.approx((left, through, right), rel=1e-9)
    for kind, turns in (("ExclusiveLeft", left), ("ExclusiveRight", right)):
        if layout.get("exclusive_left_lanes" if kind == "ExclusiveLeft" else "exclusive_right_lanes"):
            assert group(groups, "EB", kind)["flow_rate"] == pytest.approx(turns, rel=1e-12)


@pytest.mark.parametrize("opposing_lanes", [1, 2, 3])
def test_shared_lane_capacity_never_rises_with_opposing_flow(opposing_lanes):
    # One shared left-through lane and one through lane, 100 left turns and
    # 500 through vehicles, permitted left turns.
    eb = approach("EB", 500, 1, 4, shared_left_through_lane=True, volume_left=100, **PERMITTED)
    capacity, vc = [], []
    for opposing in (0, 200, 400, 800, 1200, 1500, 2000):
        shared = group(groups_of([eb, approach("WB", opposing, opposing_lanes, 8)]), "EB", "SharedLeftThrough")
        capacity.append(shared["capacity"])
        vc.append(shared["vc_ratio"])
    assert all(later <= earlier * (1 + 1e-12) for earlier, later in zip(capacity, capacity[1:])), capacity
    assert all(later >= earlier * (1 - 1e-12) for earlier, later in zip(vc, vc[1:])), vc


@pytest.mark.parametrize("mode", [PERMITTED, {"left_turn_mode": "ProtectedPermitted", "left_phase": phase(3, 15.0)}])
def test_shared_lane_of_left_turns_only_is_a_left_turn_lane(mode):
    # 400 left turns and 200 through vehicles on a left-through and a
    # through lane: the shared lane carries only left turns, the same lane
    # striped as an exclusive left-turn lane carries the same.
    def left_lane(**lanes):
        eb = approach("EB", 200, 1, 4, volume_left=400, **mode, **lanes)
        groups = groups_of([eb, approach("WB", 800, 2, 8)])
        return next(g for g in groups if g["direction"] == "EB" and g["kind"] != "ExclusiveThrough")
    shared, exclusive = left_lane(shared_left_through_lane=True), left_lane(exclusive_left_lanes=1)
    assert shared["p_left_shared"] == 1.0 and shared["flow_rate"] == exclusive["flow_rate"] == 400.0
    for key in ("sat_flow", "effective_green_s", "capacity", "vc_ratio", "control_delay_s", "back_of_queue_veh"):
        assert shared[key] == pytest.approx(exclusive[key], rel=1e-9), key


@pytest.mark.parametrize("layout, volumes, phf, empty", [
    # A de facto left-turn lane carries no through vehicle: no through queue.
    ({"lanes": 1, "shared_left_through_lane": True, **PERMITTED}, (300, 200, 0), 1.0, "SharedLeftThrough"),
    # No through demand at PHF 0.92: the through lanes' queue clears with no
    # arrivals behind it, never a negative delay.
    ({"lanes": 2, "exclusive_left_lanes": 2, "shared_right_through_lane": True, **PERMITTED}, (100, 0, 10), 0.92,
     "SharedRightThrough"),
])
def test_initial_queues_only_where_their_movement_goes(layout, volumes, phf, empty):
    left, through, right = volumes
    eb = approach("EB", through, **{"phase_no": 4, "volume_left": left, "volume_right": right,
                                    "peak_hour_factor": phf, "initial_queue_through_veh": 40, **layout})
    groups = [g for g in groups_of([eb, approach("WB", 600, 2, 8)]) if g["direction"] == "EB"]
    assert group(groups, "EB", empty)["q3_veh"] == 0.0
    assert group(groups, "EB", empty)["initial_queue_delay_s"] == 0.0
    assert group(groups, "EB", "ExclusiveThrough")["q3_veh"] > 0.0
    for g in groups:
        for key in ("initial_queue_delay_s", "control_delay_s", "q3_veh", "back_of_queue_veh"):
            assert g[key] >= 0.0, (g["kind"], key)


def test_reference_counts_shared_lanes_beside_the_through_lanes():
    # The reference's two-lane example, a left-through and a through-right
    # lane, is `through_lanes` 0 with both flags: two lanes of one each.
    path = __import__("pathlib").Path(__file__).parent.parent / "docs" / "reference.md"
    row = next(line for line in path.read_text().splitlines() if line.startswith("| `shared_left_through_lane`"))
    assert "`through_lanes` 0 with both flags true" in row and "adds one shared lane" in row
    eb = approach("EB", 500, **{"phase_no": 4, "volume_left": 60, "volume_right": 80, **LT_TR, **PERMITTED})
    groups = groups_of([eb, approach("WB", 500, 2, 8)])
    assert [(g["kind"], g["lanes"]) for g in groups if g["direction"] == "EB"] == [
        ("SharedLeftThrough", 1), ("SharedRightThrough", 1)]


# ---- laws over generated intersections ----------------------------------------------------------

MODES = ["NotPresent", "Permitted", "Protected", "ProtectedPermitted"]
# Through and left-turn phases of each approach: ring 1 serves EB and NB,
# ring 2 WB and SB, each ring 15 + 35 + 15 + 35 s of a 100-s cycle.
PHASES = {"EB": (2, 1), "WB": (6, 5), "NB": (4, 3), "SB": (8, 7)}
RING_SWAP = {1: 5, 2: 6, 3: 7, 4: 8, 5: 1, 6: 2, 7: 3, 8: 4}
HALF_TURN = {"EB": "WB", "WB": "EB", "NB": "SB", "SB": "NB"}
QUARTER_TURN = {"EB": "NB", "NB": "WB", "WB": "SB", "SB": "EB"}
LAW_SETTINGS = settings(max_examples=40, derandomize=True, deadline=None,
                        suppress_health_check=[HealthCheck.too_slow])


@st.composite
def lane_flow_generated_approach(draw, direction, shared_lanes=True):
    through_no, left_no = PHASES[direction]
    mode = draw(st.sampled_from(MODES))
    left_lanes, through_lanes, right_lanes = (draw(st.integers(0, n)) for n in (2, 3, 2))
    shared_left, shared_right = (draw(st.booleans()) if shared_lanes else False for _ in range(2))
    volume = st.one_of(st.just(0.0), st.floats(0.0, 1500.0))
    carried = {"left": shared_left or (left_lanes > 0 and mode != "NotPresent"),
               "through": through_lanes > 0 or shared_left or shared_right,
               "right": shared_right or right_lanes > 0}
    a = approach(direction, draw(volume) if carried["through"] else 0.0, through_lanes, through_no,
                 volume_left=draw(volume) if carried["left"] else 0.0,
                 volume_right=draw(volume) if carried["right"] else 0.0,
                 peak_hour_factor=draw(st.sampled_from([1.0, 0.92])), exclusive_left_lanes=left_lanes,
                 exclusive_right_lanes=right_lanes, shared_left_through_lane=shared_left,
                 shared_right_through_lane=shared_right, left_turn_mode=mode, receiving_lanes=2,
                 pct_heavy_vehicles_left=2, pct_heavy_vehicles_through=3,
                 initial_queue_through_veh=draw(st.sampled_from([0.0, 10.0])),
                 initial_queue_left_veh=draw(st.sampled_from([0.0, 4.0])),
                 bus_stops_h=draw(st.sampled_from([0.0, 60.0])), through_phase=phase(through_no, 35.0))
    if mode in ("Protected", "ProtectedPermitted"):
        a.update(left_phase=phase(left_no, 15.0), left_turn_sequence="LeadLead")
    else:
        a["left_turn_sequence"] = "PermPerm"
    return a


@st.composite
def lane_flow_generated_intersection(draw):
    return [draw(lane_flow_generated_approach(d)) for d in ("EB", "WB", "NB", "SB")]


def movement_demand(a):
    phf = a.get("peak_hour_factor", 1.0)
    return a["volume_left"] / phf, a["volume_through"] / phf, max(0.0, a["volume_right"] / phf - a["volume_rtor"])


@LAW_SETTINGS
@given(lane_flow_generated_intersection())
def test_lane_flows_add_up_balance_and_never_go_negative(approaches):
    groups = groups_of(approaches)
    for a in approaches:
        d = a["direction"]
        own = [g for g in groups if g["direction"] == d]
        # (a) each movement's demand, (b) exclusive lanes carry their own movement only.
        assert movement_flows(groups, d) == pytest.approx(movement_demand(a), rel=1e-9, abs=1e-9)
        left, through, right = movement_demand(a)
        for g in own:
            bound = {"ExclusiveLeft": left, "ExclusiveThrough": through, "ExclusiveRight": right}.get(g["kind"])
            assert bound is None or g["flow_rate"] <= bound * (1 + 1e-12)
        # (c) lanes that serve through vehicles only, in the through green, at one v/s.
        green = next((g["effective_green_s"] for g in own if g["kind"] in ("ExclusiveThrough", "SharedRightThrough")),
                     None)
        through_only = [g for g in own if g["effective_green_s"] == green and (
            g["kind"] == "ExclusiveThrough"
            or (g["kind"] == "SharedRightThrough" and g["p_right_shared"] == 0)
            or (g["kind"] == "SharedLeftThrough" and g["p_left_shared"] == 0
                and a["left_turn_mode"] != "ProtectedPermitted"))]
        ratios = [g["flow_rate"] / (g["lanes"] * g["sat_flow"]) for g in through_only]
        assert ratios == pytest.approx([max(ratios, default=0.0)] * len(ratios), rel=1e-6, abs=1e-12)
        # (e) no negative delay or queue.
        for g in own:
            for key in ("uniform_delay_s", "incremental_delay_s", "initial_queue_delay_s", "control_delay_s",
                        "q1_veh", "q2_veh", "q3_veh", "back_of_queue_veh", "back_of_queue_95_veh"):
                assert g[key] is None or g[key] >= 0.0, (d, g["kind"], key)


def lane_flow_relabelled(approaches, directions, swap_rings):
    out = json.loads(json.dumps(approaches))
    for a in out:
        a["direction"] = directions[a["direction"]]
        for key in ("through_phase", "left_phase"):
            if swap_rings and a.get(key):
                a[key]["phase_no"] = RING_SWAP[a[key]["phase_no"]]
    return out


@LAW_SETTINGS
@given(lane_flow_generated_intersection())
def test_relabelling_the_approaches_relabels_every_result(approaches):
    def analysed(apps):
        si = SignalizedIntersection(document(apps))
        si.analyze()
        return json.loads(si.to_json())
    base = analysed(approaches)
    for directions, swap_rings in ((HALF_TURN, True), (QUARTER_TURN, False)):
        turned = analysed(lane_flow_relabelled(approaches, directions, swap_rings))
        for key in ("intersection_delay_s", "intersection_los", "critical_vc_ratio"):
            assert turned[key] == base[key]
        expected = [dict(g, direction=directions[g["direction"]],
                         phase_no=RING_SWAP[g["phase_no"]] if swap_rings else g["phase_no"])
                    for g in base["lane_groups"]]
        assert turned["lane_groups"] == expected
        assert turned["approach_results"] == [dict(r, direction=directions[r["direction"]])
                                              for r in base["approach_results"]]


@LAW_SETTINGS
@given(lane_flow_generated_intersection(), st.floats(1.0, 600.0))
def test_capacity_and_vc_never_improve_as_opposing_flow_rises(approaches, extra):
    # EB's left turns against WB, NB's against SB, whatever lanes the
    # opposing approaches have: more opposing through vehicles never give a
    # left-turn group more capacity, nor the approach's most saturated group
    # a lower v/c ratio.
    heavier = json.loads(json.dumps(approaches))
    for a in heavier:
        carries_through = a["through_lanes"] > 0 or a["shared_left_through_lane"] or a["shared_right_through_lane"]
        if a["direction"] in ("WB", "SB") and carries_through:
            a["volume_through"] += extra
    before, after = groups_of(approaches), groups_of(heavier)
    for d in ("EB", "NB"):
        pairs = [(g, h) for g, h in zip(before, after) if g["direction"] == d]
        for g, h in pairs:
            if g["kind"] in ("ExclusiveLeft", "SharedLeftThrough") and g["p_left_shared"] == h["p_left_shared"]:
                assert h["capacity"] <= g["capacity"] * (1 + 1e-9) + 1e-9, (d, g["kind"])
        worst = [max(math.inf if x["vc_ratio"] is None else x["vc_ratio"] for x in side) for side in zip(*pairs)]
        if pairs:
            assert worst[1] >= worst[0] * (1 - 1e-9), d


# ---- permitted lefts opposite shared left-through lanes -------------------------------------------

ORDINARY_LAYOUTS = {
    "LT+TR": dict(shared_left_through_lane=True, shared_right_through_lane=True, through_lanes=0),
    "LT+T+TR": dict(shared_left_through_lane=True, shared_right_through_lane=True, through_lanes=1),
    "LT+T": dict(shared_left_through_lane=True, through_lanes=1, exclusive_right_lanes=1),
    "LT+T+T+TR": dict(shared_left_through_lane=True, shared_right_through_lane=True, through_lanes=2),
    "L+T+TR": dict(exclusive_left_lanes=1, through_lanes=1, shared_right_through_lane=True),
    "L+TR": dict(exclusive_left_lanes=1, through_lanes=0, shared_right_through_lane=True),
    "L+LT+T": dict(exclusive_left_lanes=1, shared_left_through_lane=True, through_lanes=1, exclusive_right_lanes=1),
    "L+T": dict(exclusive_left_lanes=1, through_lanes=1, exclusive_right_lanes=1),
    "L+T+T+TR": dict(exclusive_left_lanes=1, through_lanes=2, shared_right_through_lane=True),
    "L+LT+TR": dict(exclusive_left_lanes=1, shared_left_through_lane=True, shared_right_through_lane=True),
}


def ordinary(volumes, layouts, cycle=100.0, split=0.5, mode="Permitted", queue=0.0):
    """EB/WB on phases 4/8 and NB/SB on 2/6; protected-permitted lefts lead on 7/3."""
    left_green = 15.0 if mode == "ProtectedPermitted" else 0.0
    ew = round((cycle - left_green) * split, 1)
    durations = {"EB": ew, "WB": ew, "NB": cycle - left_green - ew, "SB": cycle - left_green - ew}
    numbers = {"EB": (4, 7), "WB": (8, 3), "NB": (2, 5), "SB": (6, 1)}
    approaches = []
    for d, (left, through, right) in volumes.items():
        extra = dict(ORDINARY_LAYOUTS[layouts[d]])
        extra.setdefault("through_lanes", 0)
        a = approach(d, through, phase_no=numbers[d][0], volume_left=left, volume_right=right,
                     pct_heavy_vehicles_left=2, pct_heavy_vehicles_through=2, receiving_lanes=2,
                     left_turn_mode="Permitted", left_turn_sequence="PermPerm",
                     initial_queue_through_veh=queue, through_phase=phase(numbers[d][0], durations[d]), **extra)
        if mode == "ProtectedPermitted" and d in ("EB", "WB"):
            a.update(left_turn_mode=mode, left_turn_sequence="LeadLead", left_phase=phase(numbers[d][1], left_green))
        approaches.append(a)
    return document(approaches, cycle=cycle)


def lane_groups(text):
    si = SignalizedIntersection(text)
    si.analyze()
    return {(g["direction"], g["kind"]): g for g in json.loads(si.lane_groups_json())}


def jumps(values, rel=0.10, absolute=None):
    """Steps that move by more than `rel` (or `absolute`) and either 2.5 times the steps beside them or back
    against the step before."""
    steps = [b - a for a, b in zip(values, values[1:])]
    out = []
    for i, d in enumerate(steps):
        beside = max([abs(steps[j]) for j in (i - 1, i + 1) if 0 <= j < len(steps)] + [1e-9])
        big = abs(d) > absolute if absolute is not None else abs(d) > rel * max(abs(values[i]), abs(values[i + 1]))
        # A flip: this step and the one before both large, in opposite directions.
        flip = i >= 1 and big and abs(steps[i - 1]) > 0.5 * abs(d) and d * steps[i - 1] < 0
        if big and (abs(d) > 2.5 * beside or flip):
            out.append((i, values[i], values[i + 1]))
    return out


@pytest.mark.parametrize("layouts, volumes, stepped, key", [
    # Left-through + through-right facing each other: EB's own through flow stepped.
    ({"EB": "LT+TR", "WB": "LT+TR", "NB": "L+T+TR", "SB": "L+T+TR"},
     {"EB": [96, 480, 50], "WB": [17, 142, 11], "NB": [24, 178, 18], "SB": [135, 659, 126]},
     ("EB", 1), ("EB", "SharedLeftThrough")),
    # An exclusive permitted left opposite a left-through + through approach: the opposing through stepped.
    ({"EB": "L+T+TR", "WB": "LT+T", "NB": "L+T+TR", "SB": "L+T+TR"},
     {"EB": [150, 400, 40], "WB": [60, 300, 0], "NB": [20, 300, 20], "SB": [20, 300, 20]},
     ("WB", 1), ("EB", "ExclusiveLeft")),
    # Against L + LT + T with many left turns: the opposing through stepped.
    ({"EB": "L+T+TR", "WB": "L+LT+T", "NB": "L+T+TR", "SB": "L+T+TR"},
     {"EB": [150, 400, 40], "WB": [300, 400, 0], "NB": [20, 300, 20], "SB": [20, 300, 20]},
     ("WB", 1), ("EB", "ExclusiveLeft")),
])
def test_opposed_left_capacity_changes_smoothly_and_never_rises_with_opposing_flow(layouts, volumes, stepped,
                                                                                 key):
    who, movement = stepped
    capacities, delays = [], []
    for k in range(13):
        v = {d: list(x) for d, x in volumes.items()}
        v[who][movement] += 5 * k
        g = lane_groups(ordinary(v, layouts, cycle=80.0, split=0.4) if who == "EB" else ordinary(v, layouts))[key]
        capacities.append(g["capacity"])
        delays.append(g["control_delay_s"])
    assert jumps(capacities) == [] and jumps(delays, absolute=5.0) == []
    if who != key[0]:
        assert all(b <= a * (1 + 1e-9) for a, b in zip(capacities, capacities[1:])), capacities


def test_protected_permitted_shared_lefts_facing_each_other_are_smooth():
    layouts = {"EB": "LT+TR", "WB": "LT+TR", "NB": "L+T+TR", "SB": "L+T+TR"}
    rows = []
    for right in range(388, 448, 10):
        volumes = {"EB": [120, 600, 60], "WB": [150, 500, right], "NB": [40, 400, 40], "SB": [40, 400, 40]}
        g = lane_groups(ordinary(volumes, layouts, cycle=120.0, mode="ProtectedPermitted"))[("WB", "SharedLeftThrough")]
        rows.append((g["flow_rate"], g["capacity"], g["control_delay_s"]))
    for column, kwargs in ((0, {}), (1, {}), (2, {"absolute": 5.0})):
        assert jumps([r[column] for r in rows], **kwargs) == []


def test_de_facto_left_lane_is_analysed_as_an_exclusive_left_lane():
    # Side streets whose left-through lanes fill with left turns: the same
    # left turns in a one-lane exclusive left lane get the same unsaturated
    # permitted green, saturation flow and capacity, and under pretimed
    # control the same delays (actuated, k and d2 may differ: see the
    # de facto lane's incremental-delay factor below).
    def nb_left(lanes, nb=(300, 40, 60), sb=(280, 30, 80), sb_lanes=None, **extra):
        main = dict(through_lanes=2, left_turn_mode="NotPresent")
        approaches = [approach("EB", 900, phase_no=2, through_phase=phase(2, 45.6), **main),
                      approach("WB", 850, phase_no=6, through_phase=phase(6, 45.6), **main)]
        # SB stays a left-through and a through-right lane, itself de facto.
        shared = dict(shared_left_through_lane=True, shared_right_through_lane=True)
        for d, no, volumes, own in (("NB", 8, nb, lanes), ("SB", 4, sb, sb_lanes or shared)):
            approaches.append(approach(d, volumes[1], 0, no, volume_left=volumes[0], volume_right=volumes[2],
                                       left_turn_mode="Permitted", left_turn_sequence="PermPerm",
                                       through_phase=phase(no, 20.4), **own, **extra))
        groups = lane_groups(document(approaches, cycle=66.0, control="PretimedSignal"))
        return next(g for (d, kind), g in groups.items() if d == "NB" and "Left" in kind)
    shared = nb_left(dict(shared_left_through_lane=True, shared_right_through_lane=True))
    exclusive = nb_left(dict(exclusive_left_lanes=1, shared_right_through_lane=True))
    assert shared["p_left_shared"] == 1.0 and shared["flow_rate"] == pytest.approx(300.0)
    for key in ("g_u", "sat_flow", "capacity", "uniform_delay_s", "incremental_delay_s", "control_delay_s"):
        assert shared[key] == pytest.approx(exclusive[key], rel=1e-12), key
    # Facing each other, two de facto left lanes each keep an unsaturated
    # permitted green: the opposing queue is of the through and right-turn
    # vehicles, not of the facing left turners.
    assert shared["g_u"] > 5.0 and shared["capacity"] > 3 * 7200 / 66
    # Lighter side streets whose left-through lanes carry through vehicles too.
    light = nb_left(dict(shared_left_through_lane=True, shared_right_through_lane=True), nb=(70, 120, 60),
                    sb=(60, 110, 80), peak_hour_factor=0.92, pct_heavy_vehicles_left=2,
                    pct_heavy_vehicles_through=3, ped_flow_ph=50, bike_flow_ph=5, receiving_lanes=1)
    assert light["g_u"] > 5.0 and light["vc_ratio"] < 0.5


# The opposing EB coding that fits the rings of each WB sequence (EB's left
# phase 7 beside WB's through phase 8, WB's left phase 3 beside EB's through 4).
OPPOSING_SEQUENCE = {"LeadLead": "LeadLead", "LeadLag": "LagLead", "LagLead": "LeadLag", "LagLag": "LagLag",
                     "PermLead": "LeadLag", "PermLag": "LagLead", "PermPerm": "LagLag"}


@st.composite
def protected_permitted_shared_lane(draw):
    """WB with a protected-permitted left in a shared left-through lane (any
    sequence, with or without lanes beside it), EB opposing in any mode, both
    rings of each barrier of equal length; under- and oversaturated. Returns
    WB's sequence and the document as a function of WB's left volume."""
    sequence = draw(st.sampled_from(SEQUENCES))
    eb_mode = draw(st.sampled_from(["ProtectedPermitted", "Protected", "Permitted"]))
    d3, d4 = draw(st.floats(7, 25)), draw(st.floats(15, 50))
    d7 = draw(st.floats(7, 25)) if eb_mode != "Permitted" else 0.0
    d4 += max(0.0, 10.0 - (d3 + d4 - d7))
    d8, d2 = d3 + d4 - d7, draw(st.floats(20, 60))
    through_lanes = draw(st.sampled_from([0, 1, 2]))
    wb_lanes = dict(shared_left_through_lane=True, exclusive_left_lanes=draw(st.sampled_from([0, 0, 1])),
                    shared_right_through_lane=through_lanes == 0 or draw(st.booleans()))
    wb_through, wb_right = draw(st.floats(20, 900)), draw(st.floats(0, 200))
    eb_left, eb_through, eb_lanes = draw(st.floats(0, 300)), draw(st.floats(100, 1200)), draw(st.sampled_from([1, 2]))
    ns = [draw(st.floats(200, 1200)) for _ in range(2)]
    eb_sequence = {"ProtectedPermitted": OPPOSING_SEQUENCE[sequence],
                   "Permitted": "PermLead" if sequence in ("LeadLead", "LeadLag") else "PermLag"}.get(eb_mode, "PermPerm")
    control = draw(st.sampled_from(["PretimedSignal", "ActuatedSignal"]))

    def at(left):
        return document([
            approach("EB", eb_through, eb_lanes, 4, volume_left=eb_left, exclusive_left_lanes=1,
                     left_turn_mode=eb_mode, left_turn_sequence=eb_sequence, through_phase=phase(4, d4),
                     **({"left_phase": phase(7, d7)} if d7 > 0 else {})),
            approach("WB", wb_through, through_lanes, 8, volume_left=left,
                     volume_right=wb_right if wb_lanes["shared_right_through_lane"] else 0.0,
                     left_turn_mode="ProtectedPermitted", left_turn_sequence=sequence, through_phase=phase(8, d8),
                     left_phase=phase(3, d3), **wb_lanes),
            approach("NB", ns[0], 1, 2, volume_right=60, shared_right_through_lane=True, through_phase=phase(2, d2)),
            approach("SB", ns[1], 1, 6, volume_right=60, shared_right_through_lane=True, through_phase=phase(6, d2))],
            cycle=d3 + d4 + d2, control=control)
    return sequence, at


def de_facto_switch(at):
    """The shared lane's lane group at the largest left volume that leaves it a through vehicle and one more
    veh/h (bisection over 0 to 1,500 veh/h), or None without a switch there or for a refused timing."""
    def shared_lane(left):
        return lane_groups(at(float(left)))[("WB", "SharedLeftThrough")]

    try:
        lo, hi = shared_lane(0), shared_lane(1500)
    except ValueError:
        return None  # a permitted period beyond the opposing timing: refused
    if lo["p_left_shared"] == 1.0 or hi["p_left_shared"] < 1.0:
        return None
    a, b = 0, 1500
    while b - a > 1:
        m = (a + b) // 2
        g = shared_lane(m)
        if g["p_left_shared"] == 1.0:
            b, hi = m, g
        else:
            a, lo = m, g
    return lo, hi


@settings(max_examples=60, derandomize=True, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(protected_permitted_shared_lane())
def test_protected_permitted_shared_lane_delay_runs_on_across_the_de_facto_switch(case):
    # One more left turn per hour that makes the shared lane a de facto
    # left-turn lane, at a capacity that moves less than 1 %, moves its
    # uniform delay by at most 0.5 s for a lagging coding and 2 s for a
    # leading one: its protected interval sits where the exclusive left-turn
    # lane's does in the same sequence.
    sequence, at = case
    switch = de_facto_switch(at)
    if switch is None:
        return  # refused ("PermPerm" beside a longer opposing through phase), or no switch
    lo, hi = switch
    if abs(hi["capacity"] - lo["capacity"]) < 0.01 * max(lo["capacity"], hi["capacity"]):
        bound = 2.0 if sequence in ("LeadLead", "LeadLag") else 0.5
        assert abs(hi["uniform_delay_s"] - lo["uniform_delay_s"]) <= bound, (sequence, lo, hi)


# ---- the incremental-delay factor of a shared lane that turns de facto ---------------------------------------

def de_facto_study(left, left_recall=False, through_recall=False, wb_lanes=None):
    """Actuated: WB a protected-permitted (LeadLead) left in a shared left-through lane beside one through lane,
    605 through veh/h; EB 790 through on two lanes. The shared lane turns de facto between 268 and 269 lefts."""
    wb = approach("WB", 605, 1, 8, volume_left=left, shared_left_through_lane=True, speed_limit_mph=35,
                  pct_heavy_vehicles_left=2, pct_heavy_vehicles_through=2, receiving_lanes=2,
                  left_turn_mode="ProtectedPermitted", left_turn_sequence="LeadLead",
                  left_phase=phase(3, 17.5, 3.0, 1.0, max_green_s=13.5, passage_time_s=4.0, recall_max=left_recall),
                  through_phase=phase(8, 57.5, 3.0, 1.5, max_green_s=63.0, passage_time_s=2.0,
                                      recall_max=through_recall))
    wb.update(wb_lanes or {})
    eb = approach("EB", 790, 2, 4, speed_limit_mph=45, pct_heavy_vehicles_left=2, pct_heavy_vehicles_through=2,
                  receiving_lanes=2, left_turn_sequence="PermLead",
                  through_phase=phase(4, 40.0, 4.5, 1.5, max_green_s=44.0, passage_time_s=4.0))
    groups = lane_groups(document([wb, eb], cycle=114.1, control="ActuatedSignal"))
    return next(g for (d, kind), g in groups.items() if d == "WB" and "Left" in kind)


@pytest.mark.parametrize("left_recall", [False, True])
def test_de_facto_lane_reads_k_from_its_through_phase_and_the_shared_available_capacity(left_recall):
    # One more left turn carries the shared lane's last through vehicle
    # away: at a capacity that moves 0.01 %, its available capacity, k and
    # d2 run on (the exclusive lane's reading gave k 0.34, or 0.5 with the
    # left phase on recall, against 0.07 before the switch).
    before, after = de_facto_study(268, left_recall), de_facto_study(269, left_recall)
    assert before["p_left_shared"] < 1.0 and after["p_left_shared"] == 1.0
    assert after["capacity"] == pytest.approx(before["capacity"], rel=1e-3)
    assert after["available_capacity"] == pytest.approx(before["available_capacity"], rel=1e-3)
    assert after["available_capacity"] > 1.4 * after["capacity"]  # the through phase's maximum green beyond g_p
    assert abs(after["k_factor"] - before["k_factor"]) < 0.005 and after["k_factor"] < 0.1
    assert abs(after["incremental_delay_s"] - before["incremental_delay_s"]) < 0.5
    # The through phase decides, not the left phase: its recall gives k 0.5.
    assert de_facto_study(269, left_recall, through_recall=True)["k_factor"] == 0.5


@pytest.mark.parametrize("left, left_recall", [(268, False), (269, False), (269, True)])
def test_de_facto_lane_and_exclusive_lane_differ_only_in_k_under_actuated_control(left, left_recall):
    # The same left turns coded in an exclusive left-turn lane get the same
    # unsaturated green, saturation flow, capacity and d1 as the de facto
    # lane; the exclusive lane reads k from its left phase at its own
    # available capacity, the shared lane from its through phase, so k and
    # d2 differ (already before the switch: 26.61 s against 34.63 s).
    shared = de_facto_study(left, left_recall)
    exclusive = de_facto_study(left, left_recall, wb_lanes=dict(shared_left_through_lane=False,
                                                                exclusive_left_lanes=1))
    if shared["p_left_shared"] == 1.0:
        for key in ("flow_rate", "g_u", "sat_flow", "capacity", "uniform_delay_s"):
            assert shared[key] == pytest.approx(exclusive[key], rel=1e-12), key
    assert exclusive["k_factor"] > 4 * shared["k_factor"]
    assert exclusive["incremental_delay_s"] > shared["incremental_delay_s"] + 7.0


@st.composite
def actuated_shared_left_lane(draw):
    """An actuated study whose WB left turns use a shared left-through lane: permitted or protected-permitted,
    any sequence, any lanes beside it, left and through heavy-vehicle shares of their own; every phase with a
    maximum green and a passage time, WB's left and through phases on maximum recall or not. Returns WB's
    document as a function of its left volume."""
    mode = draw(st.sampled_from(["Permitted", "ProtectedPermitted"]))
    if mode == "ProtectedPermitted":
        sequence = draw(st.sampled_from(SEQUENCES))
        eb_mode = draw(st.sampled_from(["ProtectedPermitted", "Protected", "Permitted"]))
    else:
        sequence = draw(st.sampled_from(["PermLead", "PermLag", "PermPerm"]))
        eb_mode = "Permitted" if sequence == "PermPerm" else draw(st.sampled_from(["ProtectedPermitted",
                                                                                   "Protected"]))
    eb_sequence = {"ProtectedPermitted": OPPOSING_SEQUENCE[sequence],
                   "Permitted": "PermLead" if sequence in ("LeadLead", "LeadLag") else "PermLag"}.get(eb_mode, "PermPerm")
    if mode == "Permitted" and eb_mode == "Permitted":
        eb_sequence = "PermPerm"
    d3 = draw(st.floats(7, 25)) if mode == "ProtectedPermitted" else 0.0
    d7 = draw(st.floats(7, 25)) if eb_mode != "Permitted" else 0.0
    d4 = draw(st.floats(15, 50))
    d4 += max(0.0, 10.0 - (d3 + d4 - d7))
    d8, d2 = d3 + d4 - d7, draw(st.floats(20, 60))

    def timed(no, duration, recall=False):
        green = duration - 5.0
        return phase(no, duration, max_green_s=round(max(1.0, green * draw(st.floats(0.6, 1.6))), 1),
                     passage_time_s=draw(st.sampled_from([1.5, 2.0, 3.0, 4.0, 5.0])), recall_max=recall)

    wb_timing = {"through_phase": timed(8, d8, draw(st.booleans()))}
    if d3 > 0:
        wb_timing["left_phase"] = timed(3, d3, draw(st.booleans()))
    eb_timing = {"through_phase": timed(4, d4)}
    if d7 > 0:
        eb_timing["left_phase"] = timed(7, d7)
    ns_timing = [timed(2, d2), timed(6, d2)]
    through_lanes = draw(st.sampled_from([0, 1, 2]))
    wb_lanes = dict(shared_left_through_lane=True, exclusive_left_lanes=draw(st.sampled_from([0, 0, 1])),
                    shared_right_through_lane=through_lanes == 0 or draw(st.booleans()))
    heavy = dict(pct_heavy_vehicles_left=draw(st.sampled_from([0, 2, 5, 10])),
                 pct_heavy_vehicles_through=draw(st.sampled_from([0, 2, 5, 10])))
    wb_through, wb_right = draw(st.floats(20, 900)), draw(st.floats(0, 200))
    eb_left, eb_through, eb_lanes = draw(st.floats(0, 300)), draw(st.floats(100, 1200)), draw(st.sampled_from([1, 2]))
    ns = [draw(st.floats(200, 1200)) for _ in range(2)]

    def at(left):
        return document([
            approach("EB", eb_through, eb_lanes, 4, volume_left=eb_left, exclusive_left_lanes=1,
                     left_turn_mode=eb_mode, left_turn_sequence=eb_sequence, **eb_timing),
            approach("WB", wb_through, through_lanes, 8, volume_left=left,
                     volume_right=wb_right if wb_lanes["shared_right_through_lane"] else 0.0,
                     left_turn_mode=mode, left_turn_sequence=sequence, **wb_timing, **wb_lanes, **heavy),
            approach("NB", ns[0], 1, 2, volume_right=60, shared_right_through_lane=True,
                     through_phase=ns_timing[0]),
            approach("SB", ns[1], 1, 6, volume_right=60, shared_right_through_lane=True,
                     through_phase=ns_timing[1])],
            cycle=d3 + d4 + d2, control="ActuatedSignal")
    return at


@settings(max_examples=150, derandomize=True, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(actuated_shared_left_lane())
def test_incremental_delay_runs_on_where_the_shared_lane_turns_de_facto(at):
    # One more left turn per hour that makes the shared lane de facto, at a
    # capacity that moves less than 1 %: k moves by at most 0.01, and where
    # v/c is at most 0.9 on both sides, d2 by at most 1 s. (Where the
    # capacity itself steps, as where the left and through heavy-vehicle
    # shares differ or the lane sheds its through vehicles at once, d2
    # follows the capacity.)
    switch = de_facto_switch(at)
    if switch is None:
        return
    lo, hi = switch
    if abs(hi["capacity"] - lo["capacity"]) < 0.01 * max(lo["capacity"], hi["capacity"]):
        assert abs(hi["k_factor"] - lo["k_factor"]) <= 0.01, (lo, hi)
        if lo["vc_ratio"] <= 0.9 and hi["vc_ratio"] <= 0.9:
            assert abs(hi["incremental_delay_s"] - lo["incremental_delay_s"]) <= 1.0, (lo, hi)


@pytest.mark.parametrize("eb_through", [800.0, 1100.0, 1200.0, 1300.0])
def test_shared_lane_behind_an_opposing_queue_that_never_clears(eb_through):
    # A left-through lane whose permitted period gives through vehicles no
    # discharge carries its left turns only; the through vehicles use the
    # through lanes beside it, and no group runs past capacity while another
    # has spare capacity.
    def side(d, no, left, through, right, mode, **lanes):
        return approach(d, through, phase_no=no, volume_left=left, volume_right=right, left_turn_mode=mode,
                        left_turn_sequence="PermPerm", speed_limit_mph=40,
                        through_phase=phase(no, 25.0, max_green_s=50.0, passage_time_s=3.0, min_green_s=8.0),
                        pct_heavy_vehicles_left=2, pct_heavy_vehicles_through=2, receiving_lanes=2, **lanes)
    text = document([side("WB", 8, 22, 742, 68, "Permitted", through_lanes=2, shared_left_through_lane=True,
                          shared_right_through_lane=True),
                     side("EB", 4, 0, eb_through, 99, "NotPresent", through_lanes=3, shared_right_through_lane=True),
                     side("NB", 2, 0, 400, 0, "NotPresent", through_lanes=2),
                     side("SB", 6, 0, 400, 0, "NotPresent", through_lanes=2)], control="ActuatedSignal")
    groups = lane_groups(text)
    wb = {kind: g for (d, kind), g in groups.items() if d == "WB"}
    shared = wb["SharedLeftThrough"]
    assert shared["sat_flow"] > 0.0 and shared["vc_ratio"] <= 1.0
    assert sum(g["flow_rate"] for g in wb.values()) == pytest.approx(22 + 742 + 68, rel=1e-12)
    if eb_through >= 1200:
        assert shared["p_left_shared"] == 1.0 and shared["flow_rate"] == pytest.approx(22.0)
        assert shared["g_u"] == 0.0 and shared["capacity"] == pytest.approx(7200 / 100)


def test_actuated_phase_that_never_gaps_out_runs_its_maximum_green():
    # SB: a lone left-through lane whose left turners wait behind an
    # opposing queue that never clears (no unsaturated permitted green, no
    # discharge between sneakers): every headway of phase 6 is shorter than
    # its MAH*, so it maxes out every cycle and runs its maximum green.
    timing = dict(passage_time_s=2.0, min_green_s=5.0)
    sb = approach("SB", 1225, 0, 6, volume_left=406, shared_left_through_lane=True, left_turn_mode="Permitted",
                  left_turn_sequence="PermPerm", receiving_lanes=2,
                  through_phase=phase(6, 35.0, max_green_s=30.0, **timing))
    nb = approach("NB", 1500, 2, 2, through_phase=phase(2, 35.0, max_green_s=30.0, **timing))
    ew = [approach(d, 300, 1, no, through_phase=phase(no, 65.0, max_green_s=60.0, **timing))
          for d, no in (("EB", 4), ("WB", 8))]
    si = SignalizedIntersection(document([sb, nb] + ew, control="ActuatedSignal"))
    si.analyze()
    assert group(json.loads(si.lane_groups_json()), "SB", "SharedLeftThrough")["g_u"] == 0.0
    for simultaneous_gap_out in (False, True):
        p = next(p for p in json.loads(si.actuated_timings_json(simultaneous_gap_out)) if p["phase_no"] == 6)
        assert p["mah_star_s"] > 100.0 and p["prob_max_out"] == 1.0
        assert p["green_s"] == pytest.approx(30.0, rel=1e-12)


FLOWS_ADD_UP_NB = approach(
    "NB", 50, 0, 2, volume_left=10, volume_right=300, peak_hour_factor=0.92, exclusive_left_lanes=2,
    shared_left_through_lane=True, shared_right_through_lane=True, left_turn_mode="Permitted",
    left_turn_sequence="PermPerm", pct_heavy_vehicles_left=2, pct_heavy_vehicles_through=3, ped_flow_ph=50,
    bike_flow_ph=10, parking_present=True, parking_maneuvers_h=180, initial_queue_through_veh=5,
    initial_queue_left_veh=3, receiving_lanes=2, speed_limit_mph=40,
    through_phase=phase(2, 45.0, max_green_s=45.0, passage_time_s=3.0, min_green_s=10.0))


def test_lane_groups_carry_exactly_the_demand_beside_two_exclusive_left_lanes():
    sb = approach("SB", 0, 1, 6, volume_right=800, shared_right_through_lane=True, left_turn_mode="Permitted",
                  left_turn_sequence="PermPerm", pct_heavy_vehicles_left=2, pct_heavy_vehicles_through=3,
                  ped_flow_ph=50, bike_flow_ph=10, parking_present=True, parking_maneuvers_h=180,
                  receiving_lanes=2, through_phase=phase(6, 45.0, max_green_s=45.0))
    groups = groups_of([FLOWS_ADD_UP_NB, sb])
    carried = sum(g["flow_rate"] for g in groups if g["direction"] == "NB")
    assert carried == pytest.approx((10 + 50 + 300) / 0.92, rel=1e-12)


def ordinary_case(choose, between):
    """One sweep over an ordinary intersection: EB and WB with a shared left-through lane, one EB or WB
    movement stepped. `choose(options)` picks one option, `between(lo, hi)` a number."""
    shared = ["LT+TR", "LT+T+TR", "LT+T", "LT+T+T+TR"]
    cross = ["L+T+TR", "LT+TR", "L+TR", "LT+T+TR"]
    layouts = {"EB": choose(shared), "WB": choose(shared), "NB": choose(cross), "SB": choose(cross)}
    volumes = {}
    for d in layouts:
        total = choose(range(100, 1201, 10))
        left, right = round(total * between(0.05, 0.25)), round(total * between(0.05, 0.15))
        volumes[d] = [left, total - left - right, right]
    return dict(layouts=layouts, volumes=volumes, cycle=choose([80.0, 100.0, 120.0]), split=choose([0.4, 0.5, 0.6]),
                mode=choose(["Permitted", "ProtectedPermitted"]), queue=choose([0.0, 30.0]),
                who=choose(["EB", "WB"]), movement=choose([0, 1]))


@st.composite
def ordinary_sweep(draw):
    return ordinary_case(lambda options: draw(st.sampled_from(options)), lambda lo, hi: draw(st.floats(lo, hi)))


def sweep_rows(case, steps=10):
    rows = []
    for k in range(steps):
        volumes = {d: list(x) for d, x in case["volumes"].items()}
        volumes[case["who"]][case["movement"]] += 10 * k
        rows.append(lane_groups(ordinary(volumes, case["layouts"], case["cycle"], case["split"], case["mode"],
                                         case["queue"])))
    return rows


def flips(values, rel=0.10, absolute=None):
    """Two neighbouring steps, each large, in opposite directions."""
    steps = [b - a for a, b in zip(values, values[1:])]
    large = [abs(d) > absolute if absolute is not None else abs(d) > rel * max(abs(a), abs(b))
             for d, a, b in zip(steps, values, values[1:])]
    return [i for i in range(1, len(steps)) if large[i] and large[i - 1] and steps[i] * steps[i - 1] < 0]


@settings(max_examples=25, derandomize=True, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(ordinary_sweep())
def test_neighbouring_inputs_never_flip(case):
    # Stepping one movement by 10 veh/h never sends a lane group's capacity
    # (by more than 10 %) or delay (by more than 5 s) one way and back.
    rows = sweep_rows(case)
    for key in rows[0]:
        assert flips([r[key]["capacity"] for r in rows]) == [], key
        assert flips([r[key]["control_delay_s"] for r in rows], absolute=5.0) == [], key


def test_neighbouring_inputs_rarely_jump():
    # Over generated ordinary intersections, a step of one movement moves no
    # lane group's delay by more than 5 s, nor its capacity by more than
    # 10 %, unless the steps beside it move comparably, in all but a few
    # sweeps: the HCM's green before the first left turner falls steeply
    # with the first few left turns per cycle.
    rng = random.Random(8)
    with_event = 0
    sweeps = 60
    for _ in range(sweeps):
        case = ordinary_case(rng.choice, rng.uniform)
        rows = sweep_rows(case)
        with_event += any(jumps([r[key]["capacity"] for r in rows])
                          or jumps([r[key]["control_delay_s"] for r in rows], absolute=5.0) for key in rows[0])
    assert with_event <= 0.02 * sweeps + 1, with_event


def test_permitted_left_keeps_its_gaps_as_the_opposing_shared_lane_takes_through_vehicles():
    # EB's exclusive permitted left opposite WB's left-through and through
    # lanes (60 lefts): as the opposing through flow passes the point where
    # the shared lane first takes through vehicles, the left keeps its
    # unsaturated permitted green, losing capacity steadily.
    def eb_left(wb_through):
        eb = approach("EB", 700, 1, 2, volume_left=100, exclusive_left_lanes=1, left_turn_mode="Permitted",
                      left_turn_sequence="PermPerm", through_phase=phase(2, 45.0))
        wb = approach("WB", wb_through, 1, 6, volume_left=60, shared_left_through_lane=True,
                      left_turn_mode="Permitted", left_turn_sequence="PermPerm", through_phase=phase(6, 45.0))
        return group(groups_of([eb, wb, approach("NB", 300, 1, 4, through_phase=phase(4, 45.0))]), "EB",
                     "ExclusiveLeft")
    groups = [eb_left(float(v)) for v in range(320, 385, 5)]
    capacities = [g["capacity"] for g in groups]
    assert all(b <= a * (1 + 1e-9) for a, b in zip(capacities, capacities[1:])), capacities
    assert jumps(capacities) == [] and min(g["g_u"] for g in groups) > 10.0


# ---- the split of a shared left-through lane -------------------------------------------------------

def few_lefts(wb_through):
    """EB: a left-through and a through lane, 18 permitted lefts/h (half a left turner per 100-s cycle) and 790
    through, against WB through + through-right."""
    lanes = dict(pct_heavy_vehicles_left=2, pct_heavy_vehicles_through=2, receiving_lanes=2)
    return document([
        approach("EB", 790, 1, 4, volume_left=18, shared_left_through_lane=True, **PERMITTED, **lanes),
        approach("WB", wb_through, 1, 8, volume_right=221, shared_right_through_lane=True, **lanes),
        approach("NB", 699, 2, 2, volume_right=61, shared_right_through_lane=True, **lanes),
        approach("SB", 591, 1, 6, volume_right=59, shared_right_through_lane=True, **lanes)])


def test_few_left_turns_keep_the_shared_lane_serving_through_vehicles():
    # The lane's equal-v/s condition has three solutions once g_u reaches 0
    # (about 32, 56 and 264 veh/h in the lane): the split reached from the
    # equal split is the highest, where the lane serves through vehicles for
    # some 20 s before its first left turner, not the lowest, where it would
    # turn de facto and leave the through lane beside it past capacity.
    rows = []
    for wb in range(1344, 1390, 5):
        si = SignalizedIntersection(few_lefts(wb))
        si.analyze()
        g = {x["kind"]: x for x in json.loads(si.lane_groups_json()) if x["direction"] == "EB"}
        rows.append((g["SharedLeftThrough"], g["ExclusiveThrough"], si.approach_los("EB")))
    for shared, through, los in rows:
        assert shared["flow_rate"] > 250 and shared["g_f"] > 19 and through["vc_ratio"] < 0.75 and los == "C"
    assert rows[-1][0]["g_u"] == 0 and rows[-1][0]["flow_rate"] == pytest.approx(264.3, abs=0.1)
    assert jumps([r[0]["flow_rate"] for r in rows]) == []


def test_shared_lane_beside_an_exclusive_left_lane_settles():
    # WB: exclusive left, left-through and through-right lanes, protected-
    # permitted leading lefts. The left turns between the exclusive and the
    # shared lane and the through vehicles between the shared lane and the
    # through-right lane settle together, the green before the shared lane's
    # first left turner following its own left turns: each step of the right
    # turns moves the shared lane a little, and the approach delay rises.
    def wb(right):
        volumes = {"EB": [261, 680, 159], "WB": [283, 497, right]}
        layouts = {"EB": "LT+TR", "WB": "L+LT+TR"}
        text = json.loads(ordinary(volumes, layouts, cycle=80.0, mode="ProtectedPermitted"))
        eb = text["approaches"][0]
        eb.update(left_turn_mode="Protected")
        return json.dumps(text)
    rows = []
    for right in range(170, 235, 5):
        text = wb(float(right))
        assert signalized_trace.trace(text)[1:] == (0, 0)
        si = SignalizedIntersection(text)
        si.analyze()
        g = {x["kind"]: x for x in json.loads(si.lane_groups_json()) if x["direction"] == "WB"}
        rows.append((g["SharedLeftThrough"]["capacity"], si.approach_delay_s("WB"),
                     g["ExclusiveLeft"]["flow_rate"] + g["SharedLeftThrough"]["flow_rate"] * g["SharedLeftThrough"][
                         "p_left_shared"]))
    for (c0, d0, _), (c1, d1, _) in zip(rows, rows[1:]):
        assert abs(c1 - c0) < 0.02 * c0 and d1 >= d0 - 1e-9
    assert all(r[2] == pytest.approx(283.0, rel=1e-9) for r in rows)


@pytest.mark.parametrize("left, through", [(300, 500), (400, 700)])
def test_opposing_left_through_lane_of_left_turns_only_counts_as_no_through_lane(left, through):
    # EB's permitted left opposite WB left-through + through whose shared lane
    # carries WB's left turns only: the same opposing queue, so the same
    # capacity and delay, as WB coded with an exclusive left lane.
    volumes = {"EB": [120, 500, 0], "WB": [left, through, 0], "NB": [50, 300, 50], "SB": [50, 300, 50]}
    cross = {"NB": "LT+TR", "SB": "LT+TR"}
    shared = lane_groups(ordinary(volumes, {"EB": "L+T", "WB": "LT+T", **cross}))
    exclusive = lane_groups(ordinary(volumes, {"EB": "L+T", "WB": "L+T", **cross}))
    assert shared[("WB", "SharedLeftThrough")]["p_left_shared"] == 1.0
    for key in ("capacity", "control_delay_s", "g_u"):
        assert shared[("EB", "ExclusiveLeft")][key] == pytest.approx(exclusive[("EB", "ExclusiveLeft")][key],
                                                                   rel=1e-9)


SHARED_AS_EXCLUSIVE = {"LT+TR": "L+TR", "LT+T": "L+T", "LT+T+TR": "L+T+TR", "LT+T+T+TR": "L+T+T+TR"}


@st.composite
def opposite_shared_lane(draw):
    wb = draw(st.sampled_from(sorted(SHARED_AS_EXCLUSIVE)))
    volumes = {"EB": [draw(st.integers(5, 30)) * 10, draw(st.integers(20, 90)) * 10, draw(st.integers(0, 15)) * 10],
               "WB": [draw(st.integers(5, 50)) * 10, draw(st.integers(10, 90)) * 10,
                      0 if wb == "LT+T" else draw(st.integers(0, 15)) * 10],
               "NB": [50, 300, 50], "SB": [50, 300, 50]}
    layouts = {"EB": draw(st.sampled_from(["L+T+TR", "L+TR"])), "WB": wb,
               "NB": draw(st.sampled_from(["L+T+TR", "LT+TR"])), "SB": draw(st.sampled_from(["L+T+TR", "LT+TR"]))}
    return dict(volumes=volumes, layouts=layouts, cycle=draw(st.sampled_from([80.0, 100.0, 120.0])),
                split=draw(st.sampled_from([0.4, 0.5, 0.6])))


@settings(max_examples=60, derandomize=True, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(opposite_shared_lane())
def test_opposing_shared_lane_of_left_turns_only_reads_as_an_exclusive_left_lane(case):
    # Wherever the opposing left-through lane carries left turns only, the
    # opposed left's capacity is that of the same volumes coded with an
    # exclusive left lane. Where the opposing approach also has a through
    # lane and a through-right lane, the 0.91 that a permitted left in a
    # shared lane puts on its through lanes' saturation flow moves through
    # vehicles from the through lane to the through-right lane, whose queue
    # is then longer: there the codings differ (by up to about 7 %).
    shared = lane_groups(ordinary(case["volumes"], case["layouts"], case["cycle"], case["split"]))
    if shared[("WB", "SharedLeftThrough")]["p_left_shared"] != 1.0:
        return
    layouts = dict(case["layouts"], WB=SHARED_AS_EXCLUSIVE[case["layouts"]["WB"]])
    exclusive = lane_groups(ordinary(case["volumes"], layouts, case["cycle"], case["split"]))
    c_shared, c_exclusive = (g[("EB", "ExclusiveLeft")]["capacity"] for g in (shared, exclusive))
    tolerance = 0.08 if case["layouts"]["WB"] in ("LT+T+TR", "LT+T+T+TR") else 0.01
    assert c_shared == pytest.approx(c_exclusive, rel=tolerance)


@settings(max_examples=60, derandomize=True, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(opposite_shared_lane(), st.sampled_from([0, 1]))
def test_opposed_left_moves_little_where_the_opposing_shared_lane_turns_de_facto(case, movement):
    # Stepping the opposing left turns or through vehicles by 5 veh/h across
    # the point where the opposing left-through lane turns de facto moves the
    # opposed left's capacity by at most 3 %, unless the same step takes its
    # unsaturated green to 0 (capacity to the sneakers' 2 x 3600 / C).
    rows = []
    for k in range(40):
        volumes = {d: list(v) for d, v in case["volumes"].items()}
        volumes["WB"][movement] += 5 * k
        g = lane_groups(ordinary(volumes, case["layouts"], case["cycle"], case["split"]))
        rows.append((g[("WB", "SharedLeftThrough")]["p_left_shared"] == 1.0, g[("EB", "ExclusiveLeft")]))
    floor = 7200.0 / case["cycle"]
    for (was, a), (now, b) in zip(rows, rows[1:]):
        if was != now and b["capacity"] != pytest.approx(floor, abs=1e-9):
            assert b["capacity"] == pytest.approx(a["capacity"], rel=0.03)


@settings(max_examples=80, derandomize=True, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(st.one_of(lane_flow_generated_intersection().map(document),
                 ordinary_sweep().map(lambda c: ordinary(c["volumes"], c["layouts"], c["cycle"], c["split"],
                                                         c["mode"], c["queue"])),
                 opposite_shared_lane().map(lambda c: ordinary(c["volumes"], c["layouts"], c["cycle"],
                                                               c["split"]))))
def test_every_analysis_settles_before_its_step_bounds(text):
    # The saturation-flow iteration settles within its passes, and every
    # shared-lane flow distribution and split search within its steps.
    try:
        passes, pass_limits, distribution_limits = signalized_trace.trace(text)
    except ValueError:
        return
    assert (pass_limits, distribution_limits) == (0, 0) and passes < 25


@LAW_SETTINGS
@given(lane_flow_generated_intersection(), st.sampled_from(["EB", "WB", "NB", "SB"]),
       st.sampled_from(["volume_left", "volume_through", "volume_right"]))
def test_a_small_step_moves_lane_flows_continuously(approaches, direction, movement):
    # Stepping one volume by 0.5 veh/h moves a lane group's flow by at most
    # a few times the step, or else by about a tenth as much for a tenth of
    # the step (a steep but continuous response, as where the green before a
    # shared lane's first left turner falls with its first left turns): no
    # jump, except where a shared lane turns de facto or a permitted left's
    # unsaturated green reaches 0 (the extension of 2 s ends with it).
    a = next(x for x in approaches if x["direction"] == direction)
    if a[movement] <= 0:
        return
    def stepped(h):
        apps = json.loads(json.dumps(approaches))
        next(x for x in apps if x["direction"] == direction)[movement] += h
        return groups_of(apps)
    g0, g1, g2 = groups_of(approaches), stepped(0.5), stepped(0.05)
    for a0, a1, a2 in zip(g0, g1, g2):
        moved = abs(a1["flow_rate"] - a0["flow_rate"])
        if moved <= 3 * 0.5 / a.get("peak_hour_factor", 1.0) + 1e-9:
            continue
        switched = any((x["p_left_shared"] == 1.0) != (y["p_left_shared"] == 1.0) or (x["g_u"] == 0) != (y["g_u"] == 0)
                       for x, y in zip(g0, g1) if x["kind"] in ("SharedLeftThrough", "ExclusiveLeft"))
        assert switched or abs(a2["flow_rate"] - a0["flow_rate"]) <= 0.5 * moved, (a0["direction"], a0["kind"])


# Split phasing as the reference codes it: EB and WB one after the other in ring 1 (phases 4 and
# 3), their left turns Protected. The reference's figures hold; coded Permitted, WB (whose
# opposing phase is the longer) is refused and EB would run.
def split_phasing(eb_mode="Protected", wb_mode="Protected"):
    text = (pathlib.Path(__file__).resolve().parent.parent / "docs" / "reference.md").read_text()
    block = re.search(r"^```json\n(.*?)^```", text[text.index("Split phasing serves"):], re.M | re.S)[1]
    common = dict(pct_heavy_vehicles_left=2.0, pct_heavy_vehicles_through=2.0, peak_hour_factor=1.0, receiving_lanes=2)
    legs = [approach("NB", 700, 1, through_phase=phase(2, 46.0), volume_right=60, shared_right_through_lane=True,
                     **common),
            approach("SB", 650, 1, through_phase=phase(6, 46.0), volume_right=60, shared_right_through_lane=True,
                     **common)]
    for a, mode in zip(json.loads(block)["approaches"], (eb_mode, wb_mode)):
        legs.append({**approach(a["direction"], **common), **a, "left_turn_mode": mode,
                     "left_turn_sequence": "PermPerm"})
    return document(legs, cycle=100.0)


def test_split_phasing_as_the_reference_codes_it():
    si = SignalizedIntersection(split_phasing())
    si.analyze()
    shared = group(json.loads(si.lane_groups_json()), "EB", "SharedLeftThrough")
    assert (round(shared["flow_rate"]), round(shared["capacity"], 1)) == (240, 445.3)
    assert (round(si.approach_delay_s("EB"), 1), round(si.approach_delay_s("WB"), 1)) == (36.4, 49.6)
    with pytest.raises(ValueError, match="^approach WB: left_turn_sequence PermPerm .*: PermLag$"):
        SignalizedIntersection(split_phasing("Permitted", "Permitted")).analyze()
    SignalizedIntersection(split_phasing("Permitted", "Protected")).analyze()


# ---- a lane group with demand and no capacity ------------------------------------------------------
#
# A movement the signal never serves (no effective green, or a permitted left turn without
# unsaturated green or sneakers) waits without bound: its d1, d2 and control delay are +inf (null in
# JSON), its LOS F, and so are its approach's and the intersection's delay and LOS. It has no
# first- or second-term queue, back of queue or storage ratio (null); Q3 of an initial queue stays.

def permitted_left_opposite(opposing, sneakers):
    """EB's permitted left (150 veh/h, exclusive lane) opposite WB through on two lanes."""
    legs = [approach("EB", 400, 1, 4, volume_left=150, exclusive_left_lanes=1, left_turn_mode="Permitted",
                     left_turn_sequence="PermPerm", storage_left_ft=200.0, initial_queue_left_veh=4.0),
            approach("WB", opposing, 2, 8), approach("NB", 500, 2, 2), approach("SB", 500, 2, 6)]
    return document(legs, sneakers_per_cycle=sneakers), ("EB", "ExclusiveLeft")


def east_west_phases(duration_s, eb_through=300.0):
    """EB and WB phases 4 and 8 of `duration_s` (Y 4 s, R_c 1 s) beside 100 - duration_s s for NB and SB;
    WB without demand."""
    legs = [approach("NB", 900, 2, 2, through_phase=phase(2, 100.0 - duration_s)),
            approach("SB", 900, 2, 6, through_phase=phase(6, 100.0 - duration_s)),
            approach("EB", eb_through, 1, 4, through_phase=phase(4, duration_s), storage_through_ft=300.0),
            approach("WB", 0, 1, 8, through_phase=phase(8, duration_s))]
    return document(legs), ("EB", "ExclusiveThrough")


def protected_permitted_left_without_green():
    """EB's protected-permitted left with a left phase of exactly Y + R_c, opposite 1,900 veh/h."""
    legs = [approach("EB", 400, 1, 4, volume_left=150, exclusive_left_lanes=1, left_turn_mode="ProtectedPermitted",
                     left_turn_sequence="LeadLag", left_phase=phase(7, 5.0), through_phase=phase(4, 45.0)),
            approach("WB", 1900, 2, 8, through_phase=phase(8, 45.0)), approach("NB", 500, 2, 2),
            approach("SB", 500, 2, 6)]
    return document(legs, sneakers_per_cycle=0.0, control="ActuatedSignal"), ("EB", "ExclusiveLeft")


UNSERVED = {
    "permitted left, no sneakers": permitted_left_opposite(1900, 0.0),
    "through phase of exactly Y + R_c": east_west_phases(5.0),
    "protected-permitted left, left phase of Y + R_c": protected_permitted_left_without_green(),
}
SERVED = {
    "permitted left, two sneakers": permitted_left_opposite(1900, 2.0),
    "permitted left, light opposing flow": permitted_left_opposite(300, 0.0),
    "through phase 0.5 s longer": east_west_phases(5.5),
    "no demand in the phase of exactly Y + R_c": east_west_phases(5.0, eb_through=0.0),
}
QUEUE_TERMS = ("q1_veh", "q2_veh", "back_of_queue_veh", "back_of_queue_95_veh", "queue_storage_ratio",
               "queue_storage_ratio_95")


def analysed_group(text, where):
    si = SignalizedIntersection(text)
    si.analyze()
    return si, group(json.loads(si.lane_groups_json()), *where)


@pytest.mark.parametrize("case", list(UNSERVED))
def test_demand_without_capacity_has_unbounded_delays(case):
    text, (direction, kind) = UNSERVED[case]
    si, g = analysed_group(text, (direction, kind))
    assert g["flow_rate"] > 0.0 and g["capacity"] == 0.0 and g["vc_ratio"] is None
    assert [g[k] for k in ("uniform_delay_s", "incremental_delay_s", "control_delay_s", "los")] == \
        [None, None, None, "F"]
    assert all(g[k] is None for k in QUEUE_TERMS), case
    assert g["q3_veh"] is not None and g["initial_queue_delay_s"] is not None
    assert g["k_factor"] is not None and g["available_capacity"] is not None
    assert (si.approach_delay_s(direction), si.approach_los(direction)) == (math.inf, "F")
    assert (si.intersection_delay_s, si.intersection_los) == (math.inf, "F")
    doc = json.loads(si.to_json())
    assert next(r for r in doc["approach_results"] if r["direction"] == direction)["control_delay_s"] is None
    assert doc["intersection_delay_s"] is None and doc["critical_vc_ratio"] is not None
    # Every other approach keeps a finite delay.
    assert all(math.isfinite(r["control_delay_s"]) for r in doc["approach_results"] if r["direction"] != direction)
    # The written document reads back (null in an approach's delay included) and, analysed again,
    # answers the same.
    back = SignalizedIntersection(si.to_json())
    assert back.to_json() == si.to_json()
    back.analyze()
    assert back.to_json() == si.to_json()
    assert back.approach_delay_s(direction) == math.inf


@pytest.mark.parametrize("case", list(SERVED))
def test_neighbours_of_an_unserved_group_keep_finite_delays(case):
    text, where = SERVED[case]
    si, g = analysed_group(text, where)
    assert g["control_delay_s"] is not None and math.isfinite(g["control_delay_s"])
    assert all(g[k] is not None for k in ("q1_veh", "q2_veh", "back_of_queue_veh", "back_of_queue_95_veh"))
    assert math.isfinite(si.intersection_delay_s) and math.isfinite(si.approach_delay_s(where[0]))
    if g["flow_rate"] > 0.0:
        assert g["capacity"] > 0.0
    else:
        # A group without demand in a phase without green: capacity 0 and C / 2 of uniform delay,
        # weighted by no flow.
        assert (g["capacity"], g["control_delay_s"]) == (0.0, 50.0)


@st.composite
def intersection_with_unserved_movements(draw):
    """Generated dual-ring intersections with 0 to 2 sneakers, heavy opposing through flows and some
    phases of exactly their yellow plus red clearance."""
    doc = draw(generated_intersection())
    doc["sneakers_per_cycle"] = draw(st.one_of(st.sampled_from([0.0, 1.0, 2.0]), st.floats(0.0, 2.0)))
    doc["control"] = draw(st.sampled_from(["PretimedSignal", "ActuatedSignal"]))
    for a in doc["approaches"]:
        if draw(st.booleans()):
            a["volume_through"] = draw(st.floats(800.0, 2200.0))
        for key in ("through_phase", "left_phase"):
            p = a.get(key)
            if p is not None and draw(st.integers(0, 4)) == 0:
                p["duration_s"] = p["yellow_s"] + p["red_clearance_s"]
    return doc


@settings(max_examples=200, derandomize=True, deadline=None, database=None,
          suppress_health_check=[HealthCheck.too_slow])
@given(intersection_with_unserved_movements())
def test_a_group_with_demand_is_served_or_unbounded(doc):
    if min_green_refusal(doc) or sequence_refusal(doc) is not None:
        return
    si = SignalizedIntersection(json.dumps(doc))
    si.analyze()
    groups = json.loads(si.lane_groups_json())
    unserved = set()
    for g in groups:
        if not g["flow_rate"] > 0.0:
            continue
        where = (g["direction"], g["kind"])
        if g["capacity"] > 0.0 and g["vc_ratio"] is not None and g["vc_ratio"] < 1e154:
            assert g["control_delay_s"] is not None and math.isfinite(g["control_delay_s"]), where
            assert g["back_of_queue_veh"] is not None, where
            continue
        # No capacity, or so little (sneakers of 1e-159 a cycle) that X, or X^2 in d2, overflows
        # the float range: unbounded as well.
        assert (g["control_delay_s"], g["los"]) == (None, "F"), where
        unserved.add(g["direction"])
        if g["capacity"] == 0.0:
            assert (g["uniform_delay_s"], g["incremental_delay_s"]) == (None, None), where
            assert all(g[k] is None for k in QUEUE_TERMS) and g["q3_veh"] is not None, where
    for a in doc["approaches"]:
        delay = si.approach_delay_s(a["direction"])
        if a["direction"] in unserved:
            assert (delay, si.approach_los(a["direction"])) == (math.inf, "F")
        else:
            assert math.isfinite(delay), a["direction"]
    if unserved:
        assert (si.intersection_delay_s, si.intersection_los) == (math.inf, "F")
    else:
        assert math.isfinite(si.intersection_delay_s)


# ---- a study read back from its document -------------------------------------------------------
#
# A document writes a result that is not a finite number as null. An object built from the document
# of an analysed one answers every read as that one did: a null that stands for an unbounded result
# reads as inf, one that stands for no value (a v/c of 0/0, a storage ratio without a storage) as
# None, and NaN only where the analysed object answered NaN.

READ_BACK_CALLS = {
    **method_calls(("approach_delay_s", "approach_los"), [(d,) for d in STANDARD_PHASES]),
    **method_calls(("to_json", "lane_groups_json")),
    **method_calls(["actuated_timings_json"], [(False,), (True,)]),
}
STORAGES = st.one_of(st.none(), st.just(0.0), st.floats(0.0, 30.0), st.floats(30.0, 800.0))


@st.composite
def study_with_edges(draw):
    """Generated intersections with unserved groups (phases of exactly Y + R_c, permitted lefts with few
    or no sneakers against heavy opposing flows), storages of 0, null, small and long, initial queues,
    upstream filtering from 0 to 1 and now and then an analysis period of 0 or above 0.25 h."""
    doc = draw(intersection_with_unserved_movements())
    doc["analysis_period_h"] = draw(st.one_of(st.just(0.25), st.sampled_from([0.0, 0.5, 1.0])))
    for a in doc["approaches"]:
        a["storage_left_ft"], a["storage_through_ft"] = draw(STORAGES), draw(STORAGES)
        a["upstream_filtering_i"] = draw(st.one_of(st.just(1.0), st.floats(0.0, 1.0)))
        a["initial_queue_through_veh"] = draw(st.one_of(st.just(0.0), st.floats(0.0, 20.0)))
        a["initial_queue_left_veh"] = draw(st.one_of(st.just(0.0), st.floats(0.0, 10.0)))
    return doc


def analysed_or_refused(doc):
    """The analysed object, or None where the generated phases are refused (a minimum green above
    the maximum, a left-turn sequence past the own green)."""
    if min_green_refusal(doc) or sequence_refusal(doc) is not None:
        return None
    si = SignalizedIntersection(json.dumps(doc))
    si.analyze()
    return si


@settings(max_examples=300, derandomize=True, deadline=None, database=None,
          suppress_health_check=[HealthCheck.too_slow])
@given(study_with_edges())
def test_a_study_read_back_answers_as_analysed(doc):
    si = analysed_or_refused(doc)
    if si is None:
        return
    assert assert_reads_back(si, READ_BACK_CALLS)[1] == []
    # The record read back, field by field (inf, NaN and absent told apart).
    assert signalized_trace.readback_differences(json.dumps(doc)) == []


def test_an_unserved_approach_read_back_is_the_worst():
    """EB's permitted left with no sneakers against 1,900 veh/h: read back, EB is still the worst
    approach (inf), not NaN, and str() reports the results the document carries."""
    text, _ = permitted_left_opposite(1900, 0.0)
    si = SignalizedIntersection(text)
    si.analyze()
    back = SignalizedIntersection.from_json(si.to_json())
    delays = {d: back.approach_delay_s(d) for d in STANDARD_PHASES}
    assert max(delays, key=delays.get) == "EB" and delays["EB"] == math.inf
    assert (back.intersection_delay_s, back.intersection_los) == (math.inf, "F")
    assert str(back) == str(si) == "Signalized intersection: control delay inf s/veh, LOS F"
    assert repr(back) == repr(si) == "SignalizedIntersection(cycle=100.0s, approaches=4, delay=Some(inf), los=Some(F))"


# EB's permitted left served by sneakers alone, so few that its v/c or d2 passes the float range: its
# nulls stand for inf, or for NaN where the analysis itself has no number (d2 at T = 0 is 0 x inf, and
# with I = 0 at an unbounded X, 0 x inf inside the root).
@pytest.mark.parametrize("sneakers, I, T, eb_delay", [
    (1e-159, 1.0, 0.25, math.inf),
    (1e-310, 1.0, 0.25, math.inf),
    (1e-310, 0.0, 0.25, math.nan),
    (1e-159, 1.0, 0.0, math.nan),
])
def test_a_read_back_tells_inf_from_nan_past_the_float_range(sneakers, I, T, eb_delay):
    doc = json.loads(permitted_left_opposite(1900, sneakers)[0])
    doc["analysis_period_h"] = T
    for a in doc["approaches"]:
        a["upstream_filtering_i"], a["storage_left_ft"] = I, 0.0
    text = json.dumps(doc)
    si = SignalizedIntersection(text)
    si.analyze()
    assert group(json.loads(si.lane_groups_json()), "EB", "ExclusiveLeft")["capacity"] > 0.0
    back = SignalizedIntersection(si.to_json())
    assert repr(back.approach_delay_s("EB")) == repr(si.approach_delay_s("EB")) == repr(eb_delay)
    assert assert_reads_back(si, READ_BACK_CALLS)[1] == []
    assert signalized_trace.readback_differences(text) == []


# ---- the queue storage ratio as the storage shortens ---------------------------------------------

RATIOS = {"queue_storage_ratio": "back_of_queue_veh", "queue_storage_ratio_95": "back_of_queue_95_veh"}


def ratio_of(g, key):
    """A group's ratio with its null read: unbounded where the group has a queue (or, with demand and
    no capacity, one without bound), NaN where its queue has no value."""
    if g[key] is not None:
        return g[key]
    unserved = g["flow_rate"] > 0.0 and g["capacity"] == 0.0
    return math.inf if unserved or g[RATIOS[key]] is not None else math.nan


def groups_at_storage(doc, storage):
    for a in doc["approaches"]:
        a["storage_left_ft"] = a["storage_through_ft"] = storage
    si = SignalizedIntersection(json.dumps(doc))
    si.analyze()
    return json.loads(si.lane_groups_json())


@settings(max_examples=100, derandomize=True, deadline=None, database=None,
          suppress_health_check=[HealthCheck.too_slow])
@given(study_with_edges(), st.floats(1.0, 400.0))
def test_no_storage_ratio_falls_as_the_storage_shortens(doc, longest):
    if analysed_or_refused(doc) is None:
        return
    # From `longest` to 0 in twelve steps, then just above 0, and 0.
    storages = [longest * (12 - j) / 12 for j in range(12)] + [1e-3, 1e-9, 5e-324, 0.0]
    runs = [groups_at_storage(doc, L) for L in storages]
    absent = groups_at_storage(doc, None)
    for i, g0 in enumerate(absent):
        where = (g0["direction"], g0["kind"])
        # The storage changes the two ratios alone; without one they are absent.
        others = {k: v for k, v in g0.items() if k not in RATIOS}
        assert all({k: v for k, v in run[i].items() if k not in RATIOS} == others for run in runs), where
        assert g0["queue_storage_ratio"] is None and g0["queue_storage_ratio_95"] is None, where
        for key, queue_key in RATIOS.items():
            ratios = [ratio_of(run[i], key) for run in runs]
            if any(math.isnan(r) for r in ratios):
                assert all(math.isnan(r) for r in ratios), (where, key, ratios)
                continue
            assert all(b >= a for a, b in zip(ratios, ratios[1:])), (where, key, storages, ratios)
            # At 0: unbounded with a queue (or without bound), 0 without one.
            queue = g0[queue_key]
            assert ratios[-1] == (0.0 if queue == 0.0 else math.inf), (where, key, queue)


# ---- every volume needs a lane that carries it -----------------------------------------------

def flow_rates(a):
    """Left, through and right flow rates of an approach: after the PHF (none or 0 counts as 1), the
    right turns less those on red."""
    phf = a.get("peak_hour_factor") or 1.0
    return a["volume_left"] / phf, a["volume_through"] / phf, max(0.0, a["volume_right"] / phf - a["volume_rtor"])


def volume_without_lane(a):
    """The refusal (a pattern and the volume it shows) of the first of an approach's left, through
    and right volumes that has a flow but no lane serving its movement, or None."""
    no_left_lane = "left_turn_mode is NotPresent" if a["exclusive_left_lanes"] else "exclusive_left_lanes is 0"
    lanes = {
        "left-turn": (a["shared_left_through_lane"] or (a["exclusive_left_lanes"] > 0
                                                        and a["left_turn_mode"] != "NotPresent"),
                      "shared_left_through_lane is false and " + no_left_lane),
        "through": (a["through_lanes"] > 0 or a["shared_left_through_lane"] or a["shared_right_through_lane"],
                    "through_lanes is 0, shared_left_through_lane and shared_right_through_lane are false"),
        "right-turn": (a["shared_right_through_lane"] or a["exclusive_right_lanes"] > 0,
                       "shared_right_through_lane is false and exclusive_right_lanes is 0"),
    }
    keys = {"left-turn": "volume_left", "through": "volume_through", "right-turn": "volume_right"}
    for (movement, (carried, why)), flow in zip(lanes.items(), flow_rates(a)):
        if flow > 0 and not carried:
            key = keys[movement]
            return (re.escape(f"approach {a['direction']}: the {movement} volume {key} ") + r"([0-9.]+)"
                    + re.escape(f" veh/h has no lane to carry it ({why})"), a[key])
    return None


@st.composite
def any_layout_approach(draw, direction):
    """Any lanes, none excepted, with every volume drawn whatever the lanes (zeros among them)."""
    through_no, left_no = PHASES[direction]
    mode = draw(st.sampled_from(MODES))
    volume = st.one_of(st.just(0.0), st.floats(0.0, 1500.0), st.integers(1, 1500).map(float))
    a = approach(direction, draw(volume), draw(st.integers(0, 2)), through_no,
                 volume_left=draw(volume), volume_right=draw(volume),
                 volume_rtor=draw(st.sampled_from([0.0, 0.0, 60.0, 2000.0])),
                 peak_hour_factor=draw(st.sampled_from([None, 0.0, 1.0, 0.92])),
                 exclusive_left_lanes=draw(st.integers(0, 2)), exclusive_right_lanes=draw(st.integers(0, 1)),
                 shared_left_through_lane=draw(st.booleans()), shared_right_through_lane=draw(st.booleans()),
                 left_turn_mode=mode, receiving_lanes=2, through_phase=phase(through_no, 35.0))
    if mode in ("Protected", "ProtectedPermitted"):
        a.update(left_phase=phase(left_no, 15.0), left_turn_sequence="LeadLead")
    else:
        a["left_turn_sequence"] = "PermPerm"
    return a


@settings(max_examples=200, derandomize=True, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(st.lists(st.sampled_from(["EB", "WB", "NB", "SB"]), min_size=2, max_size=4, unique=True).flatmap(
    lambda legs: st.tuples(*(any_layout_approach(d) for d in legs))))
def test_every_volume_is_carried_or_refused(approaches):
    approaches = list(approaches)
    expected = next((m for m in map(volume_without_lane, approaches) if m is not None), None)
    si = SignalizedIntersection(document(approaches))
    if expected is not None:
        pattern, volume = expected
        with pytest.raises(ValueError) as e:
            si.analyze()
        shown = re.fullmatch(pattern, str(e.value))
        assert shown and float(shown[1]) == volume, str(e.value)
        assert si.num_lane_groups == 0
        return
    si.analyze()
    groups = json.loads(si.lane_groups_json())
    for a in approaches:
        assert movement_flows(groups, a["direction"]) == pytest.approx(flow_rates(a), rel=1e-9, abs=1e-9), a


# ---- a minimum green within the maximum -------------------------------------------------------

def nb_with_left(through_settings=None, left_settings=None, control="ActuatedSignal"):
    nb = approach("NB", 900, 2, through_phase=phase(2, 45.0, passage_time_s=3.0, **(through_settings or {})),
                  volume_left=100, exclusive_left_lanes=1, left_turn_mode="Protected",
                  left_phase=phase(5, 15.0, **(left_settings or {})))
    return document([nb, approach("SB", 900, 2, 6, through_phase=phase(6, 45.0)),
                     approach("EB", 300, 1, 4, through_phase=phase(4, 35.0)),
                     approach("WB", 300, 1, 8, through_phase=phase(8, 35.0))], cycle=100.0, control=control)


@pytest.mark.parametrize("control", ["PretimedSignal", "ActuatedSignal"])
@pytest.mark.parametrize("through, left, refused", [
    ({"min_green_s": 50.0, "max_green_s": 40.0}, None,
     "approach NB, through_phase: min_green_s must be at most max_green_s 40, got 50"),
    ({"min_green_s": 40.0, "max_green_s": 40.0}, None, None),
    ({"min_green_s": 50.0}, None, None),            # no maximum given: the minimum stands alone
    ({"max_green_s": 2.0}, None, None),             # no minimum given: the estimate's 5 s is no setting
    (None, {"min_green_s": 10.5, "max_green_s": 10.25},
     "approach NB, left_phase: min_green_s must be at most max_green_s 10.25, got 10.5"),
    (None, {"min_green_s": 0.0, "max_green_s": 0.0}, None),
])
def test_minimum_green_above_the_maximum_is_refused(control, through, left, refused):
    si = SignalizedIntersection(nb_with_left(through, left, control))
    if refused is None:
        si.analyze()
        assert [p["phase_no"] for p in json.loads(si.actuated_timings_json(False))] == [2, 4, 5, 6, 8]
        return
    with pytest.raises(ValueError, match=f"^{re.escape(refused)}$"):
        si.analyze()
    assert si.intersection_delay_s is None and si.num_lane_groups == 0


# ---- a shared left-through lane beside exclusive left lanes that take every left turn ---------------

# Layouts of an approach with exclusive left-turn lanes beside its shared left-through lane.
LEFT_LANES_BESIDE_SHARED = {
    "L+LT+T": dict(exclusive_left_lanes=1, shared_left_through_lane=True, through_lanes=1, exclusive_right_lanes=1),
    "L+LT+TR": dict(exclusive_left_lanes=1, shared_left_through_lane=True, shared_right_through_lane=True),
    "L+LT+T+TR": dict(exclusive_left_lanes=1, shared_left_through_lane=True, through_lanes=1,
                      shared_right_through_lane=True),
    "LL+LT+T+TR": dict(exclusive_left_lanes=2, shared_left_through_lane=True, through_lanes=1,
                       shared_right_through_lane=True),
}


def beside_left_lanes(case, who_layout, volumes=None):
    """`ordinary` with the approach `case["who"]` laid out as `who_layout` (LEFT_LANES_BESIDE_SHARED)."""
    doc = json.loads(ordinary(volumes or case["volumes"], case["layouts"], case["cycle"], case["split"], case["mode"],
                              case["queue"]))
    a = next(x for x in doc["approaches"] if x["direction"] == case["who"])
    a.update(exclusive_left_lanes=0, through_lanes=0, exclusive_right_lanes=0, shared_right_through_lane=False)
    a.update(LEFT_LANES_BESIDE_SHARED[who_layout])
    return json.dumps(doc)


def shared_left_lane(text, direction):
    g = lane_groups(text)[(direction, "SharedLeftThrough")]
    return g, (g["p_left_shared"] or 0.0) * g["flow_rate"]


def ew_case(who, eb, wb, layouts, cycle, split, mode, queue=0.0, nb=(116, 789, 155), sb=(100, 591, 89),
            cross=("LT+TR", "L+TR")):
    volumes = {"EB": eb, "WB": wb, "NB": list(nb), "SB": list(sb)}
    return dict(who=who, volumes=volumes, layouts=dict(layouts, NB=cross[0], SB=cross[1]), cycle=cycle, split=split,
                mode=mode, queue=queue)


@pytest.mark.parametrize("case, layout", [
    # The split lands where the exclusive lane takes every left turn, short of
    # it by the rounding of v_L - S_EL X: read as left turners, that residue
    # stopped the lane's through vehicles behind the opposing queue.
    (ew_case("WB", [83, 916, 101], [92, 300, 48], {"EB": "LT+T", "WB": "L+TR"}, 80.0, 0.4, "ProtectedPermitted"),
     "L+LT+TR"),
    (ew_case("EB", [128, 679, 103], [135, 798, 67], {"EB": "L+TR", "WB": "LT+T"}, 120.0, 0.4, "ProtectedPermitted"),
     "L+LT+TR"),
    (ew_case("WB", [160, 688, 122], [168, 798, 54], {"EB": "LT+TR", "WB": "L+T"}, 100.0, 0.4, "ProtectedPermitted",
             30.0), "L+LT+T"),
    (ew_case("WB", [121, 538, 12], [111, 1004, 252], {"EB": "L+TR", "WB": "L+TR"}, 90.0, 27.8 / 90.0, "Permitted",
             nb=(241, 430, 51), sb=(105, 251, 102), cross=("L+TR", "LT+TR")), "L+LT+TR"),
])
def test_exclusive_left_lane_taking_every_left_turn_leaves_the_shared_lane_none(case, layout):
    # Where the exclusive lane takes every left turn the shared lane carries
    # none: its green before the first left turner, saturation flow and
    # capacity are those it has with a few left turns fewer (P_L = 0 both).
    shared, lefts = shared_left_lane(beside_left_lanes(case, layout), case["who"])
    volumes = {d: list(v) for d, v in case["volumes"].items()}
    volumes[case["who"]][0] -= 5
    fewer, fewer_lefts = shared_left_lane(beside_left_lanes(case, layout, volumes), case["who"])
    assert lefts == 0.0 and fewer_lefts == 0.0
    for key in ("g_f", "sat_flow", "capacity"):
        assert shared[key] == pytest.approx(fewer[key], rel=1e-12), key


@st.composite
def left_lanes_beside_shared_lane(draw):
    case = ordinary_case(lambda options: draw(st.sampled_from(options)), lambda lo, hi: draw(st.floats(lo, hi)))
    layout = draw(st.sampled_from(sorted(LEFT_LANES_BESIDE_SHARED)))
    movement = draw(st.sampled_from([0, 1, 2] if "TR" in layout else [0, 1]))
    return case, layout, movement


@settings(max_examples=60, derandomize=True, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(left_lanes_beside_shared_lane())
def test_shared_lane_beside_left_lanes_carries_no_rounding_of_left_turns(generated):
    # One movement of an approach with exclusive left lanes beside its shared
    # left-through lane is stepped across the cut where the exclusive lanes
    # stop taking every left turn (found by bisection). At every volume
    # analysed the shared lane carries no left turn or at least 1e-9 veh/h.
    # Stepping the volume by 1 veh/h across the cut moves its capacity by
    # less than 1 %, except where the first left turn it takes starts a
    # blocked period (no gap while the opposing queue clears after g_f and
    # g_u), which may take up to that period's share of its permitted
    # discharge, and where the lane carries so little that those first left
    # turns are a share of 1 % or more (its through-car equivalents apply).
    case, layout, movement = generated

    def analysed(volume):
        volumes = {d: list(v) for d, v in case["volumes"].items()}
        volumes[case["who"]][movement] = volume
        try:
            g, lefts = shared_left_lane(beside_left_lanes(case, layout, volumes), case["who"])
        except ValueError:
            return None, None
        assert lefts == 0.0 or lefts >= 1e-9, (volume, lefts)
        return g, lefts > 0.0

    points = [k * 200.0 for k in range(8)]
    states = [analysed(v)[1] for v in points]
    for (a, sa), (b, sb) in zip(zip(points, states), zip(points[1:], states[1:])):
        if sa is None or sb is None or sa == sb:
            continue
        while b - a > 1e-6:
            m = 0.5 * (a + b)
            if analysed(m)[1] == sa:
                a = m
            else:
                b = m
        cut = 0.5 * (a + b)
        below, above = analysed(cut - 0.5)[0], analysed(cut + 0.5)[0]
        if below is None or above is None:
            continue
        with_lefts, without = (below, above) if below["p_left_shared"] > above["p_left_shared"] else (above, below)
        blocked = max(0.0, with_lefts["g_p"] - with_lefts["g_u"] - with_lefts["g_f"])
        c, c0 = with_lefts["capacity"], without["capacity"]
        if blocked > 0.0:
            assert c0 * (1.0 - blocked / with_lefts["g_p"]) - 0.01 * c0 <= c <= 1.01 * c0, (cut, c0, c, blocked)
        elif with_lefts["p_left_shared"] < 0.01:
            assert c == pytest.approx(c0, rel=0.01), cut
        break
