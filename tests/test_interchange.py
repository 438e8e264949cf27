"""Interchange ramp terminals (HCM Chapter 23 Part B): the Interchange class."""

import copy
import json
import math
import re

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import wendacor
from wendacor import Interchange
import readback

MOVEMENTS = ["EbExtThrough", "EbIntThrough", "EbIntLeft", "WbExtThrough", "WbIntThrough",
             "WbIntLeft", "NbRampLeft", "NbRampRight", "SbRampLeft", "SbRampRight"]


def lane_group(movement, lanes=1, greens=((50.0, 40.0),), **extra):
    lg = {
        "movement": movement, "lanes": lanes,
        "greens": [{"begin_s": b, "duration_s": d} for b, d in greens],
        "yellow_all_red_s": 4.0, "control": "Signalized",
        "pct_heavy_vehicles": 0.0, "grade_pct": 0.0, "lane_width_ft": 12.0,
        "bus_stops_h": 0.0, "arrival_type": 3,
        "overlap_lost_time_s": 0.0, "start_up_lost_time_s": 2.0, "extension_of_green_s": 2.0,
        "speed_limit_mph": 40.0, "initial_queue_veh": 0.0,
    }
    lg.update(extra)
    return lg


def diamond_doc():
    return {
        "form": "Diamond", "cycle_length_s": 100.0, "analysis_period_h": 0.25,
        "base_saturation_flow": 1900.0, "area_type_cbd": False, "peak_hour_factor": 1.0,
        "distance_between_intersections_ft": 500.0, "queue_spacing_ft": 25.0,
        "od": dict(zip("abcdefghijklmn",
                       [200.0, 150.0, 180.0, 220.0, 120.0, 0.0, 0.0, 130.0, 600.0, 650.0,
                        0.0, 0.0, 50.0, 60.0])),
        "eb_external_right_shared": False, "wb_external_right_shared": False,
        "extra_distances": [{"distance_ft": 0.0, "accel_decel_s": 0.0} for _ in range(14)],
        "extra_distance_speed_mph": 35.0,
        "lane_groups": [
            lane_group("EbExtThrough", 2, ((0, 45),)),
            lane_group("EbIntThrough", 2, ((0, 60),)),
            lane_group("EbIntLeft", 1, ((65, 25),), turn_radius_ft=50.0),
            lane_group("WbExtThrough", 2, ((0, 45),)),
            lane_group("WbIntThrough", 2, ((0, 60),)),
            lane_group("WbIntLeft", 1, ((65, 25),), turn_radius_ft=50.0),
            lane_group("NbRampLeft", storage_ft=300.0),
            lane_group("NbRampRight", shared_right_turn_radius_ft=30.0),
            lane_group("SbRampLeft"),
            lane_group("SbRampRight", control="FreeFlow"),
        ],
    }


REQUIRED_ROOT = ["form", "cycle_length_s", "analysis_period_h", "base_saturation_flow",
                 "area_type_cbd", "peak_hour_factor", "distance_between_intersections_ft",
                 "queue_spacing_ft", "od", "eb_external_right_shared", "wb_external_right_shared",
                 "extra_distances", "extra_distance_speed_mph", "lane_groups"]


def make(doc):
    return Interchange(json.dumps(doc))


@pytest.fixture
def analyzed():
    ic = make(diamond_doc())
    ic.analyze()
    return ic


def invalid(doc_or_text):
    text = doc_or_text if isinstance(doc_or_text, str) else json.dumps(doc_or_text)
    with pytest.raises(ValueError) as e:
        Interchange(text)
    message = str(e.value)
    assert message.startswith("invalid interchange JSON: ")
    return message[len("invalid interchange JSON: "):]


# ---- document ------------------------------------------------------------------------


def test_only_required_keys_read_and_write_defaults():
    doc = diamond_doc()
    assert set(doc) == set(REQUIRED_ROOT)
    out = json.loads(make(doc).to_json())
    assert list(out) == REQUIRED_ROOT[:11] + ["ddi_eb_lane_config", "ddi_wb_lane_config"] + \
        REQUIRED_ROOT[11:] + ["od_adjusted", "results", "od_results", "interchange_ett_s",
                              "interchange_los"]
    for key in ("ddi_eb_lane_config", "ddi_wb_lane_config", "od_adjusted", "interchange_ett_s",
                "interchange_los"):
        assert out[key] is None
    assert out["results"] == [] and out["od_results"] == []
    assert out["lane_groups"][1]["storage_ft"] is None


def _without(d, key):
    d = copy.deepcopy(d)
    del d[key]
    return d


def _with(path, value):
    doc = diamond_doc()
    target = doc
    for p in path[:-1]:
        target = target[p]
    target[path[-1]] = value
    return doc


@pytest.mark.parametrize("doc, message", [
    (_without(diamond_doc(), "lane_groups"), "missing field `lane_groups`"),
    (_with(["lane_groups", 0], _without(lane_group("EbExtThrough"), "lanes")),
     "missing field `lanes`"),
    (_with(["od"], _without(diamond_doc()["od"], "k")), "missing field `k`"),
    (_with(["lane_groups", 0, "control"], {"YieldControlled": {
        "critical_headway_s": 5, "follow_up_headway_s": 3, "conflicting_flow_veh_h": 800,
        "conflicting_flow_per_lane": 400, "conflicting_sat_flow_per_lane": 1800,
        "conflicting_green_s": 40, "clearance_distance_ft": 50}}),
     "missing field `clearance_speed_mph`"),
    (_with(["lane_groups", 0, "control"], "YieldControlled"),
     "invalid type: unit variant, expected newtype variant"),
    (_with(["extra_distances"], [{"distance_ft": 0, "accel_decel_s": 0}] * 13),
     "invalid length 13, expected an array of length 14"),
    (_with(["form"], "Cloverleaf"), "unknown variant `Cloverleaf`, expected one of `Diamond`"),
    (_with(["lane_groups", 0, "movement"], "ebextthrough"), "unknown variant `ebextthrough`"),
    (_with(["lane_groups", 0, "lanes"], -1), "invalid value: integer `-1`, expected u32"),
    (_with(["lane_groups", 0, "arrival_type"], 256), "invalid value: integer `256`, expected u8"),
    (_with(["cycle_length_s"], None), "invalid type: null, expected f64"),
    (_with(["od"], 5), "invalid type: integer `5`, expected struct OdDemands"),
    (_with(["lane_groups", 0, "greens", 0], [1.0]),
     "invalid length 1, expected struct GreenInterval with 2 elements"),
])
def test_document_errors(doc, message):
    assert invalid(doc).startswith(message)


def test_document_error_position_and_syntax():
    assert invalid('{"form": "Diamond",\n  "cycle_length_s": x}') == \
        "expected value at line 2 column 21"
    text = json.dumps(diamond_doc())
    assert invalid(text + " []").startswith("trailing characters at line 1 column ")
    dup = text[:-1] + ', "form": "Spui"}'
    assert invalid(dup).startswith("duplicate field `form` at line 1 column ")
    with pytest.raises(TypeError, match="config_json"):
        Interchange(b"{}")


def test_accepted_document_forms():
    doc = diamond_doc()
    doc["lane_groups"][0]["control"] = {"Signalized": None}
    doc["lane_groups"][1]["control"] = {"YieldControlled": {
        "critical_headway_s": 5, "follow_up_headway_s": 3, "conflicting_flow_veh_h": 800,
        "conflicting_flow_per_lane": 400, "conflicting_sat_flow_per_lane": 1800,
        "conflicting_green_s": 40, "clearance_distance_ft": 50, "clearance_speed_mph": 20}}
    doc["unknown_key"] = [1, {"x": 2}]
    out = json.loads(make(doc).to_json())
    assert out["lane_groups"][0]["control"] == "Signalized"
    assert out["lane_groups"][1]["control"]["YieldControlled"]["proportion_on_green"] is None
    assert "unknown_key" not in out


def test_root_as_array():
    doc = diamond_doc()
    values = [doc[k] for k in REQUIRED_ROOT[:11]] + [None, "TwoLaneShared"] + \
        [doc[k] for k in REQUIRED_ROOT[11:]]
    assert len(values) == 16
    out = json.loads(Interchange(json.dumps(values)).to_json())
    assert out["ddi_wb_lane_config"] == "TwoLaneShared" and out["results"] == []
    assert invalid(values[:15]).startswith(
        "invalid length 15, expected struct Interchange with 21 elements")


def test_round_trip_after_analysis(analyzed):
    text = analyzed.to_json()
    again = Interchange(text)
    assert again.to_json() == text
    assert again.interchange_ett == analyzed.interchange_ett
    assert again.get_od_movements() == analyzed.get_od_movements()
    for m in MOVEMENTS:
        assert again.get_lane_group_result(m) == analyzed.get_lane_group_result(m)
    assert repr(again) == repr(analyzed)


def test_non_finite_results_write_null_and_read_back():
    doc = diamond_doc()
    doc["od"]["a"] = 1e308
    doc["peak_hour_factor"] = 0.5  # the flow rate of A overflows
    ic = make(doc)
    ic.analyze()
    text = ic.to_json()
    out = json.loads(text)
    assert out["od_adjusted"]["a"] is None
    assert Interchange(text).to_json() == text


def test_negative_zero_written_as_negative_zero():
    doc = diamond_doc()
    doc["lane_groups"][7]["demand_override_veh_h"] = -0.0
    ic = make(doc)
    ic.analyze()
    assert '"movement":"NbRampRight","flow_rate":-0.0,' in ic.to_json()


# ---- results before analysis and readers -----------------------------------------------------


def test_results_before_analysis():
    ic = make(diamond_doc())
    assert repr(ic) == "Interchange(form=Diamond, ett=None, los=None)"
    assert ic.interchange_ett is None and ic.interchange_los is None
    assert ic.get_od_movements() == []
    with pytest.raises(ValueError, match="^no result for O-D A$"):
        ic.get_od_result("A")
    with pytest.raises(ValueError, match="^no lane group EbExtThrough$"):
        ic.get_lane_group_result("EbExtThrough")
    assert ic.get_queue_storage_ratio("NbRampLeft") is None


def test_od_result_letters(analyzed):
    assert analyzed.get_od_movements() == list("ABCDEHIJMN")
    assert analyzed.get_od_result("a") == analyzed.get_od_result("A")
    demand, delay, edtt, ett, los = analyzed.get_od_result("I")
    assert (demand, edtt) == (600.0, 0.0)
    i_delay = analyzed.get_lane_group_result("EbExtThrough")[5] + \
        analyzed.get_lane_group_result("EbIntThrough")[5]
    assert delay == i_delay and ett == i_delay
    assert los == "C" and 30 < ett <= 55
    for text, shown in [("O", "O"), ("", ""), ("z", "Z"), ("ab", "AB"), ("é", "é")]:
        with pytest.raises(ValueError) as e:
            analyzed.get_od_result(text)
        assert str(e.value) == "O-D movement must be a letter A..N, got " + shown
    with pytest.raises(ValueError) as e:
        analyzed.get_od_result("k")
    assert str(e.value) == "no result for O-D k"
    with pytest.raises(TypeError, match="letter"):
        analyzed.get_od_result(1)


def test_lane_group_readers(analyzed):
    for name in ["ebextthrough", "EbExtThrough ", "Eb Ext Through", ""]:
        for method in (analyzed.get_lane_group_result, analyzed.get_queue_storage_ratio):
            with pytest.raises(ValueError) as e:
                method(name)
            assert str(e.value) == "unknown interchange movement " + name
    with pytest.raises(TypeError, match="movement"):
        analyzed.get_lane_group_result(None)
    # Free flow: capacity absent gives 0.0, never None. s = 1900 f_v, 5 veh/cycle.
    assert analyzed.get_lane_group_result("SbRampRight") == (
        180.0, pytest.approx(1900.0 / (1.07 - 0.00486 * 5.0), rel=1e-13), 40.0, 0.0, 0.0, 0.0)
    rq = analyzed.get_queue_storage_ratio("NbRampLeft")
    back = json.loads(analyzed.to_json())["results"][6]["back_of_queue_veh"]
    assert rq == pytest.approx(back * 25.0 / 300.0, rel=1e-12)
    assert analyzed.get_queue_storage_ratio("NbRampRight") is None


def test_missing_lane_group_reads():
    doc = diamond_doc()
    del doc["lane_groups"][7]  # NbRampRight
    ic = make(doc)
    ic.analyze()
    with pytest.raises(ValueError, match="^no lane group NbRampRight$"):
        ic.get_lane_group_result("NbRampRight")
    assert ic.get_queue_storage_ratio("NbRampRight") is None
    assert "B" not in ic.get_od_movements()


# ---- worked numbers ----------------------------------------------------------------------------


def test_ramp_right_turn_worked_example(analyzed):
    # NB ramp right: 1 lane, v = 150, radius 30 ft, g = 4 + 40 - (2 + 4 - 2) = 40 s, C = 100 s.
    f_v = 1.0 / (1.07 - 0.00486 * 150.0 * 100.0 / 3600.0)
    f_rt = 1.0 / (1.0 + 5.61 / 30.0)
    s = 1900.0 * f_v * f_rt
    c = s * 40.0 / 100.0
    x = 150.0 / c
    d1 = 0.5 * 100.0 * 0.6 ** 2 / (1.0 - x * 0.4)  # random arrivals: progression factor 1
    d2 = 900 * 0.25 * ((x - 1) + math.sqrt((x - 1) ** 2 + 4 * x / (c * 0.25)))
    flow, sat, g, cap, vc, delay = analyzed.get_lane_group_result("NbRampRight")
    assert (flow, g) == (150.0, 40.0)
    assert sat == pytest.approx(s, rel=1e-13)
    assert cap == pytest.approx(c, rel=1e-13)
    assert vc == pytest.approx(x, rel=1e-13)
    assert delay == pytest.approx(d1 + d2, rel=1e-12)
    assert analyzed.get_od_result("B")[1] == delay


def test_interchange_ett_is_the_demand_weighted_mean(analyzed):
    letters = analyzed.get_od_movements()
    rows = [analyzed.get_od_result(x) for x in letters]
    total = sum(r[0] for r in rows)
    assert analyzed.interchange_ett == pytest.approx(sum(r[0] * r[3] for r in rows) / total,
                                                     rel=1e-13)
    assert analyzed.interchange_los == "C"
    assert repr(analyzed) == "Interchange(form=Diamond, ett=Some(%r), los=Some(C))" % \
        analyzed.interchange_ett


@pytest.mark.parametrize("accel_decel, los", [(15.0, "A"), (15.01, "B"), (120.0, "E"),
                                               (120.5, "F")])
def test_free_right_turn_los_thresholds(accel_decel, los):
    # O-D F without a shared lane group: control delay 0, ETT = EDTT = 0 ft + accel_decel.
    doc = diamond_doc()
    doc["od"] = {k: 0.0 for k in "abcdefghijklmn"}
    doc["od"]["f"] = 100.0
    doc["extra_distances"][5] = {"distance_ft": 0.0, "accel_decel_s": accel_decel}
    ic = make(doc)
    ic.analyze()
    assert ic.get_od_movements() == ["F"]
    assert ic.get_od_result("F") == (100.0, 0.0, accel_decel, accel_decel, los)
    assert (ic.interchange_ett, ic.interchange_los) == (accel_decel, los)


# EDTT = extra distance / (1.47 S) + acceleration-deceleration time; a negative distance (a sign slip
# that gave a negative travel time graded A) is refused like a negative time, naming the entry.
@pytest.mark.parametrize("extra, edtt", [
    ({"distance_ft": 200.0, "accel_decel_s": 5.0}, 200.0 / 58.8 + 5.0),
    ({"distance_ft": 0.0, "accel_decel_s": 0.0}, 0.0),
    ({"distance_ft": -200.0, "accel_decel_s": 5.0}, "extra_distances[0]: distance_ft must be in [0, inf), got -200"),
    ({"distance_ft": -1e-9, "accel_decel_s": 0.0},
     "extra_distances[0]: distance_ft must be in [0, inf), got -0.000000001"),
    ({"distance_ft": 200.0, "accel_decel_s": -5.0}, "extra_distances[0]: accel_decel_s must be in [0, inf), got -5"),
])
def test_extra_distance_travel_time(extra, edtt):
    doc = diamond_doc()
    doc["extra_distances"][0] = extra
    doc["extra_distance_speed_mph"] = 40.0
    ic = make(doc)
    if isinstance(edtt, str):
        before = ic.to_json()
        with pytest.raises(ValueError, match="^" + re.escape(edtt) + "$"):
            ic.analyze()
        assert ic.to_json() == before
        return
    ic.analyze()
    _, delay, got, ett, _ = ic.get_od_result("A")
    assert got == pytest.approx(edtt, rel=1e-14, abs=0.0)
    assert ett == delay + got


def test_volume_over_capacity_flags_od_but_not_interchange():
    doc = diamond_doc()
    doc["od"] = {k: 0.0 for k in "abcdefghijklmn"}
    doc["od"]["b"] = 100.0
    # The ramp right is green 96 s of 100 s with a short analysis period: X
    # above 1 (about 1.2) with an ETT of a few seconds.
    doc["analysis_period_h"] = 0.001
    doc["lane_groups"][7]["demand_override_veh_h"] = 2000.0
    doc["lane_groups"][7]["greens"] = [{"begin_s": 0.0, "duration_s": 96.0}]
    ic = make(doc)
    ic.analyze()
    assert ic.get_lane_group_result("NbRampRight")[4] > 1.0
    _, _, _, ett, los = ic.get_od_result("B")
    assert ett < 15.0 and los == "F"
    assert (ic.interchange_ett, ic.interchange_los) == (ett, "A")


def lane_group_results(ic, movement):
    return next(r for r in json.loads(ic.to_json())["results"] if r["movement"] == movement)


# Every arrival on green (P = 1: a platoon ratio of at least C/g) at a v/c
# ratio above 1: the uniform delay takes its limit, 0, so the control delay is
# the incremental delay alone and the O-D travel time stays finite.
@pytest.mark.parametrize("arrival_type, green_s", [
    (6, 60.0),  # R_p = 2.0, g/C = 0.6
    (6, 50.0),  # R_p g/C = 1 exactly
    (5, 70.0),  # R_p = 1.67, g/C = 0.7
])
def test_all_arrivals_on_green_over_capacity(arrival_type, green_s):
    doc = diamond_doc()
    ramp = doc["lane_groups"][7]  # NbRampRight, O-D B
    ramp.update(arrival_type=arrival_type, demand_override_veh_h=2500.0,
                greens=[{"begin_s": 0.0, "duration_s": green_s}])
    ic = make(doc)
    ic.analyze()
    r = lane_group_results(ic, "NbRampRight")
    assert r["effective_green_s"] == green_s and r["vc_ratio"] > 1.0
    assert r["uniform_delay_s"] == 0.0
    assert r["control_delay_s"] == r["incremental_delay_s"] > 0.0
    _, delay, _, ett, los = ic.get_od_result("B")
    assert delay == r["control_delay_s"] and math.isfinite(ett) and los == "F"
    assert math.isfinite(ic.interchange_ett)


# A lane group green for the whole cycle (or longer) has no red time: no
# vehicle waits for green, so the first back-of-queue term is 0 whatever
# share of arrivals the arrival type puts on green, and the back of queue is
# the second term alone, per lane: c_l / 3600 x d2(c_l) with one lane's
# capacity c_l = c / N in the incremental-delay form.
@pytest.mark.parametrize("arrival_type, green_s", [
    (3, 100.0),  # P = 1: the closed form would be 0 x NaN
    (6, 100.0),
    (0, 100.0),
    (1, 100.0),  # P = R_p = 1/3
    (2, 100.0),
])
def test_green_for_the_whole_cycle_has_no_first_term_queue(arrival_type, green_s):
    doc = diamond_doc()
    doc["lane_groups"][0].update(arrival_type=arrival_type, greens=[{"begin_s": 0.0, "duration_s": green_s}],
                                 storage_ft=400.0, pct_heavy_vehicles=10.0)  # EbExtThrough, 2 lanes
    ic = make(doc)
    ic.analyze()
    r = lane_group_results(ic, "EbExtThrough")
    assert r["effective_green_s"] == green_s and r["uniform_delay_s"] == 0.0
    c_l, X, I = r["capacity"] / 2, r["vc_ratio"], r["upstream_filtering"]
    back = c_l / 3600.0 * 900 * 0.25 * ((X - 1) + math.sqrt((X - 1) ** 2 + 4 * I * X / (c_l * 0.25)))
    assert r["back_of_queue_veh"] == pytest.approx(back, rel=1e-12)
    assert back > r["capacity"] / (3600.0 * 2) * r["incremental_delay_s"]  # above the group-capacity form
    assert r["queue_storage_ratio"] == r["back_of_queue_veh"] * (0.45 * 10.0 + 25.0 * (1.0 - 0.01 * 10.0)) / 400.0
    assert ic.get_queue_storage_ratio("EbExtThrough") == r["queue_storage_ratio"]


# A signalized lane group without green has no capacity; its initial queue
# is delayed as if served at c' = 1e-9 veh/h, a finite (very large) d3, but
# the group is never served: its control delay and every O-D travel time
# through it are unbounded.
@pytest.mark.parametrize("index, movement, od, initial_queue", [
    (6, "NbRampLeft", "A", 5.0),
    (6, "NbRampLeft", "A", 40.0),
    (8, "SbRampLeft", "D", 5.0),
])
def test_initial_queue_without_capacity(index, movement, od, initial_queue):
    doc = diamond_doc()
    doc["lane_groups"][index].update(greens=[], initial_queue_veh=initial_queue)
    ic = make(doc)
    ic.analyze()
    r = lane_group_results(ic, movement)
    assert (r["effective_green_s"], r["capacity"]) == (0.0, 0.0)
    v, t, c = r["flow_rate"], 0.25, 1e-9
    u = (v - c) * t
    q_e = initial_queue + u
    d3 = 3600.0 / (v * t) * ((q_e ** 2 - u ** 2) / (2 * c) + 0.5 * (initial_queue + q_e - u) * t -
                             initial_queue ** 2 / (2 * c))
    assert r["initial_queue_delay_s"] == pytest.approx(d3, rel=1e-9)
    assert r["control_delay_s"] is None and ic.get_lane_group_result(movement)[5] == math.inf
    _, delay, _, ett, los = ic.get_od_result(od)
    assert (delay, ett, los) == (math.inf, math.inf, "F")
    assert (ic.interchange_ett, ic.interchange_los) == (math.inf, "F")


# A shared through-right lane group takes its right-turn share once:
# f_RT = 1 / (1 + P_R (E_R - 1)), E_R = 1 / f_R = 1 + 5.61 / R.
@pytest.mark.parametrize("p_r", [0.25, 0.5, 0.75])
def test_shared_right_turn_factor(p_r):
    doc = diamond_doc()
    doc["eb_external_right_shared"] = True
    doc["od"].update(i=400.0 * (1 - p_r), e=0.0, f=400.0 * p_r)
    doc["lane_groups"][0].update(lanes=1, shared_right_turn_radius_ft=30.0)  # EbExtThrough
    ic = make(doc)
    ic.analyze()
    r = lane_group_results(ic, "EbExtThrough")
    f_rt = 1.0 / (1.0 + p_r * (5.61 / 30.0))
    assert r["sat_flow"] == pytest.approx(1900.0 * r["traffic_pressure"] * f_rt, rel=1e-12)


# Phase-overlap lost time shortens the effective green of every lane group,
# the internal throughs included.
@pytest.mark.parametrize("movement", ["EbExtThrough", "EbIntThrough", "WbIntThrough", "NbRampLeft"])
def test_overlap_lost_time_shortens_every_green(movement):
    base = make(diamond_doc())
    base.analyze()
    doc = diamond_doc()
    next(lg for lg in doc["lane_groups"] if lg["movement"] == movement)["overlap_lost_time_s"] = 5.0
    ic = make(doc)
    ic.analyze()
    before, after = lane_group_results(base, movement), lane_group_results(ic, movement)
    assert after["adjusted_lost_time_s"] == before["adjusted_lost_time_s"] + 5.0
    assert after["effective_green_s"] == before["effective_green_s"] - 5.0
    assert after["capacity"] == pytest.approx(after["sat_flow"] * after["effective_green_s"] / 100.0, rel=1e-12)


# A yield-controlled turn has the gap-acceptance capacity of one lane
# (its conflicting flows are per lane) in each of its lanes; its control
# delay is that of one lane's queue (capacity c / N) at the group's v/c.
@pytest.mark.parametrize("lanes, per_lane", [(0, 1), (1, 1), (2, 2), (3, 3)])
def test_yield_turn_capacity_per_lane(lanes, per_lane):
    doc = diamond_doc()
    doc["od"]["b"] = 700.0
    ramp = doc["lane_groups"][7]  # NbRampRight, O-D B
    ramp.update(lanes=lanes, greens=[], control={"YieldControlled": {
        "critical_headway_s": 6.2, "follow_up_headway_s": 3.3, "conflicting_flow_veh_h": 600.0,
        "conflicting_flow_per_lane": 300.0, "conflicting_sat_flow_per_lane": 1800.0, "conflicting_green_s": 45.0,
        "clearance_distance_ft": 60.0, "clearance_speed_mph": 15.0, "proportion_on_green": None}})
    ic = make(doc)
    ic.analyze()
    r = lane_group_results(ic, "NbRampRight")
    red = 100.0 - 45.0
    usable = 45.0 - red * 300.0 / (1800.0 - 300.0) - 60.0 / (1.47 * 15.0)
    one_lane = (red + usable * math.exp(-(6.2 - 3.3 / 2) * 600.0 / 3600.0)) * 3600.0 / 3.3 / 100.0
    c = per_lane * one_lane
    x = 700.0 / c
    c_l = one_lane
    delay = 3600 / c_l + 900 * 0.25 * ((x - 1) + math.sqrt((x - 1) ** 2 + 3600 / c_l * x / (450 * 0.25))) + 5 * min(x, 1)
    assert r["capacity"] == pytest.approx(c, rel=1e-12)
    assert r["vc_ratio"] == pytest.approx(x, rel=1e-12)
    assert r["control_delay_s"] == pytest.approx(delay, rel=1e-12)


@pytest.mark.parametrize("control", ["yield", "signal"])
def test_lanes_loaded_alike_have_one_lanes_delay_and_queue(control):
    # N identical lanes, each carrying what one lane carries alone, are N
    # identical queues: a yielding turn's delay and a signalized group's
    # per-lane back of queue are those of one lane, whatever N. (A signalized
    # group's d2 takes the group's capacity, Equation 19-19.)
    out = {}
    for lanes in (1, 2, 3):
        doc = diamond_doc()
        doc["od"]["b"] = 700.0 * lanes
        ramp = doc["lane_groups"][7]  # NbRampRight, O-D B
        ramp.update(lanes=lanes, lane_utilization_override=1.0)
        if control == "yield":
            ramp.update(greens=[], control={"YieldControlled": {
                "critical_headway_s": 6.2, "follow_up_headway_s": 3.3, "conflicting_flow_veh_h": 600.0,
                "conflicting_flow_per_lane": 300.0, "conflicting_sat_flow_per_lane": 1800.0,
                "conflicting_green_s": 45.0, "clearance_distance_ft": 60.0, "clearance_speed_mph": 15.0,
                "proportion_on_green": None}})
        else:
            ramp.update(greens=[{"begin_s": 0.0, "duration_s": 60.0}], control="Signalized")
        ic = make(doc)
        ic.analyze()
        out[lanes] = lane_group_results(ic, "NbRampRight")
    for lanes in (2, 3):
        assert out[lanes]["vc_ratio"] == pytest.approx(out[1]["vc_ratio"], rel=1e-12)
        key = "control_delay_s" if control == "yield" else "back_of_queue_veh"
        assert out[lanes][key] == pytest.approx(out[1][key], rel=1e-12)


# ---- setters and re-analysis ------------------------------------------------------------------


def test_setters_take_effect_on_next_analysis(analyzed):
    before = analyzed.interchange_ett
    analyzed.peak_hour_factor = 0.5
    assert analyzed.peak_hour_factor == 0.5
    assert analyzed.interchange_ett == before
    analyzed.analyze()
    assert analyzed.get_od_result("A")[0] == 400.0
    assert analyzed.interchange_ett != before

    analyzed.cycle_length = 120
    assert analyzed.cycle_length == 120.0
    with pytest.raises(ValueError, match=r"^peak_hour_factor must be in \[0.25, 1\] \(0: not given\), got NaN$"):
        analyzed.peak_hour_factor = float("nan")  # refused at once, the value kept
    assert analyzed.peak_hour_factor == 0.5
    analyzed.peak_hour_factor = 0  # not given: acts as 1
    analyzed.analyze()
    assert analyzed.get_od_result("A")[0] == 200.0


@pytest.mark.parametrize("attr, arg", [("cycle_length", "c"), ("peak_hour_factor", "phf")])
def test_setter_errors(analyzed, attr, arg):
    with pytest.raises(TypeError, match=arg):
        setattr(analyzed, attr, "1.0")
    with pytest.raises(AttributeError, match="can't delete attribute"):
        delattr(analyzed, attr)
    for ro in ("interchange_ett", "interchange_los"):
        with pytest.raises(AttributeError):
            setattr(analyzed, ro, 1.0)


# An analysis without reported demand has no interchange ETT: the pair reads as never analysed, never as
# the figures of the run whose results the document carried. The O-D letters that load no reported path
# (K and L always, M and N of a SPUI) count as no demand.
@pytest.mark.parametrize("form, demands", [
    ("Diamond", {}),
    ("Diamond", {"k": 300.0}),
    ("Diamond", {"k": 300.0, "l": 50.0}),
    ("Spui", {"m": 80.0, "n": 60.0}),
])
def test_no_reported_demand_clears_interchange_results(analyzed, form, demands):
    assert (round(analyzed.interchange_ett, 1), analyzed.interchange_los) == (32.1, "C")
    doc = json.loads(analyzed.to_json())
    doc["form"] = form
    doc["od"] = dict(dict.fromkeys("abcdefghijklmn", 0.0), **demands)
    ic = make(doc)
    assert (round(ic.interchange_ett, 1), ic.interchange_los) == (32.1, "C")  # the stored run, until analysed
    ic.analyze()
    assert ic.get_od_movements() == []
    assert (ic.interchange_ett, ic.interchange_los) == (None, None)
    out = json.loads(ic.to_json())
    assert (out["interchange_ett_s"], out["interchange_los"], out["od_results"]) == (None, None, [])
    assert repr(ic).endswith("ett=None, los=None)")
    again = make(out)
    assert (again.interchange_ett, again.interchange_los) == (None, None)


def test_reported_demand_without_delay_or_capacity_keeps_a_figure():
    # A free right turn F is reported with no lane group: ETT 0, A, not None.
    doc = diamond_doc()
    doc["od"] = dict(dict.fromkeys("abcdefghijklmn", 0.0), f=100.0)
    ic = make(doc)
    ic.analyze()
    assert (ic.get_od_movements(), ic.interchange_ett, ic.interchange_los) == (["F"], 0.0, "A")
    # A yielding ramp turn whose conflicting stream is green all cycle at 10^7 veh/h has no capacity:
    # the ETT is unbounded and F, where an analysis without demand reads None.
    doc["od"] = dict(dict.fromkeys("abcdefghijklmn", 0.0), b=150.0)
    doc["lane_groups"][7]["control"] = {"YieldControlled": {
        "critical_headway_s": 6.2, "follow_up_headway_s": 3.3, "conflicting_flow_veh_h": 1e7,
        "conflicting_flow_per_lane": 300.0, "conflicting_sat_flow_per_lane": 1800.0, "conflicting_green_s": 100.0,
        "clearance_distance_ft": 60.0, "clearance_speed_mph": 20.0}}
    ic = make(doc)
    ic.analyze()
    assert ic.get_lane_group_result("NbRampRight")[3] == 0.0
    assert (ic.interchange_ett, ic.interchange_los) == (math.inf, "F")
    assert json.loads(ic.to_json())["interchange_los"] == "F"


def test_too_many_green_intervals_fail_and_keep_results(analyzed):
    doc = diamond_doc()
    doc["lane_groups"][0]["greens"] = [{"begin_s": 0.0, "duration_s": 1.0}] * 1001
    ic = make(doc)
    with pytest.raises(ValueError) as e:
        ic.analyze()
    assert str(e.value) == "lane_groups[0] (EbExtThrough): 1001 greens exceed the limit of 1000 intervals"
    assert ic.interchange_ett is None and ic.get_od_movements() == []


def test_signatures_and_docstrings():
    assert Interchange.__text_signature__ == "(config_json)"
    assert Interchange.analyze.__text_signature__ == "($self)"
    assert Interchange.get_od_result.__text_signature__ == "($self, letter)"
    assert Interchange.get_lane_group_result.__doc__.endswith(
        '(e.g. "EbExtThrough", "NbRampLeft").')
    assert Interchange.interchange_los.__doc__ == "Interchange LOS letter (Exhibit 23-10)."
    with pytest.raises(TypeError):
        make(diamond_doc()).analyze(1)
    assert "Interchange" in wendacor.__all__


# ---- laws over generated ramp terminals --------------------------------------------------------

YIELD_RIGHT = {"YieldControlled": {
    "critical_headway_s": 6.2, "follow_up_headway_s": 3.3, "conflicting_flow_veh_h": 600.0,
    "conflicting_flow_per_lane": 300.0, "conflicting_sat_flow_per_lane": 1800.0, "conflicting_green_s": 45.0,
    "clearance_distance_ft": 60.0, "clearance_speed_mph": 15.0, "proportion_on_green": None}}


@settings(max_examples=40, derandomize=True, deadline=None)
@given(od=st.lists(st.floats(0.0, 1500.0), min_size=14, max_size=14),
       lanes=st.lists(st.integers(1, 3), min_size=10, max_size=10),
       ramp_right=st.sampled_from(["yield", "signal"]),
       initial_queue=st.sampled_from([0.0, 5.0]),
       scale=st.integers(2, 3))
def test_ramp_terminal_laws(od, lanes, ramp_right, initial_queue, scale):
    # No negative delay or queue, and a group of identical lanes is that
    # many copies of one lane: striping k times the lanes for k times the
    # demand keeps the v/c, the per-lane back of queue and a yielding turn's
    # delay.
    doc = diamond_doc()
    doc["od"] = dict(zip("abcdefghijklmn", od))
    for group, n in zip(doc["lane_groups"], lanes):
        group.update(lanes=n, lane_utilization_override=1.0, initial_queue_veh=initial_queue)
    ramp = doc["lane_groups"][7]  # NbRampRight, O-D B
    ramp.update(lanes=1, initial_queue_veh=0.0)
    if ramp_right == "yield":
        ramp.update(greens=[], control=YIELD_RIGHT)

    def right_turn(d):
        ic = make(d)
        ic.analyze()
        results = json.loads(ic.to_json())["results"]
        for r in results:
            for key in ("uniform_delay_s", "incremental_delay_s", "initial_queue_delay_s", "control_delay_s",
                        "back_of_queue_veh", "queue_storage_ratio"):
                assert r.get(key) is None or r[key] >= 0.0, (r["movement"], key)
        return lane_group_results(ic, "NbRampRight")

    one = right_turn(doc)
    wider = copy.deepcopy(doc)
    wider["od"]["b"] *= scale
    wider["lane_groups"][7]["lanes"] = scale
    many = right_turn(wider)
    if one["vc_ratio"] is None or one["flow_rate"] <= 0.0:
        return
    assert many["vc_ratio"] == pytest.approx(one["vc_ratio"], rel=1e-9)
    key = "control_delay_s" if ramp_right == "yield" else "back_of_queue_veh"
    assert many[key] == pytest.approx(one[key], rel=1e-9, abs=1e-12)


def yield_turn_results(cycle=100.0, **yield_inputs):
    """Results of a lone yielding NB right turn (O-D B, 150 veh/h) under the given yield inputs."""
    y = dict(YIELD_RIGHT["YieldControlled"], **yield_inputs)
    doc = diamond_doc()
    doc.update(cycle_length_s=cycle, od=dict.fromkeys("abcdefghijklmn", 0.0) | {"b": 150.0})
    doc["lane_groups"] = [lane_group("NbRampRight", greens=[], control={"YieldControlled": y})]
    ic = make(doc)
    ic.analyze()
    return lane_group_results(ic, "NbRampRight")


def yield_turn_capacity(cycle=100.0, **yield_inputs):
    return yield_turn_results(cycle, **yield_inputs)["capacity"]


# A conflicting stream loaded up to its saturation flow (1,800 veh/h/ln): its
# queue never clears and takes the whole 70-s green, with or without
# proportion_on_green, leaving the turn the 30-s red at one vehicle per t_f.
# Below saturation the green left after the queue is already gone (at
# 1,799.9 the queue would take 540,000 s), so the capacity does not step.
@pytest.mark.parametrize("pog", [None, 0.5])
def test_yield_turn_against_a_saturated_stream_has_the_red_alone(pog):
    red_only = 30.0 * 3600.0 / 3.3 / 100.0  # 327.3 veh/h
    for per_lane in (1799.0, 1799.9, 1800.0, 1850.0):
        capacity = yield_turn_capacity(conflicting_flow_per_lane=per_lane, conflicting_green_s=70.0,
                                       proportion_on_green=pog)
        assert capacity == pytest.approx(red_only, rel=1e-12), per_lane


# The capacity of a yielding turn never rises as its conflicting lane flow
# (up to and past its saturation flow) or its conflicting flow v_c rises,
# with or without proportion_on_green, wherever t_c is at least t_f / 2.
@settings(max_examples=150, derandomize=True, deadline=None)
@given(t_f=st.floats(1.0, 6.0), t_c_over=st.floats(0.0, 6.0), cycle=st.floats(30.0, 180.0),
       green_share=st.floats(0.0, 1.0), s_cl=st.floats(300.0, 2400.0),
       loads=st.lists(st.floats(0.0, 1.5), min_size=2, max_size=6), v_c=st.lists(st.floats(0.0, 3000.0), min_size=2,
                                                                             max_size=4),
       clearance_ft=st.floats(0.0, 200.0), pog=st.one_of(st.none(), st.floats(0.0, 1.0)))
def test_yield_capacity_never_rises_with_the_conflicting_flow(t_f, t_c_over, cycle, green_share, s_cl, loads, v_c,
                                                              clearance_ft, pog):
    fixed = dict(cycle=cycle, follow_up_headway_s=t_f, critical_headway_s=t_f / 2 + t_c_over,
                 conflicting_green_s=green_share * cycle, conflicting_sat_flow_per_lane=s_cl,
                 clearance_distance_ft=clearance_ft, proportion_on_green=pog)
    by_lane_flow = [yield_turn_capacity(conflicting_flow_per_lane=load * s_cl, conflicting_flow_veh_h=v_c[0], **fixed)
                    for load in sorted(loads + [1.0])]
    assert all(b <= a for a, b in zip(by_lane_flow, by_lane_flow[1:])), by_lane_flow
    by_v_c = [yield_turn_capacity(conflicting_flow_per_lane=loads[0] * s_cl, conflicting_flow_veh_h=v, **fixed)
              for v in sorted(v_c)]
    assert all(b <= a for a, b in zip(by_v_c, by_v_c[1:])), by_v_c


# ---- a signalized lane group with demand and no capacity -------------------------------------------
#
# A signalized lane group without effective green never serves its demand: its d1, d2 and control
# delay are unbounded (null in JSON, inf from get_lane_group_result), it has no back of queue or
# storage ratio, and every O-D path through it, and the interchange ETT, is unbounded and F, as a
# yielding turn without capacity gives.

# The O-D paths of a diamond (every form but SPUI and DDI), by letter.
DIAMOND_PATHS = {"A": ("NbRampLeft", "WbIntThrough"), "B": ("NbRampRight",), "C": ("SbRampRight",),
                 "D": ("SbRampLeft", "EbIntThrough"), "E": ("EbExtThrough", "EbIntLeft"), "F": (), "G": (),
                 "H": ("WbExtThrough", "WbIntLeft"), "I": ("EbExtThrough", "EbIntThrough"),
                 "J": ("WbExtThrough", "WbIntThrough"), "M": ("NbRampLeft", "WbIntLeft"),
                 "N": ("SbRampLeft", "EbIntLeft")}


@pytest.mark.parametrize("movement", ["EbIntLeft", "NbRampLeft", "WbIntThrough", "EbExtThrough"])
def test_signalized_group_without_green_is_never_served(movement):
    doc = diamond_doc()
    index = MOVEMENTS.index(movement)
    doc["lane_groups"][index].update(greens=[], storage_ft=300.0)
    ic = make(doc)
    ic.analyze()
    r = lane_group_results(ic, movement)
    assert r["flow_rate"] > 0.0 and (r["effective_green_s"], r["capacity"], r["vc_ratio"]) == (0.0, 0.0, None)
    assert [r[k] for k in ("uniform_delay_s", "incremental_delay_s", "control_delay_s", "back_of_queue_veh",
                           "queue_storage_ratio")] == [None] * 5
    assert r["initial_queue_delay_s"] == 0.0
    assert ic.get_lane_group_result(movement)[5] == math.inf
    crossing = {od for od, path in DIAMOND_PATHS.items() if movement in path}
    for od in ic.get_od_movements():
        _, delay, _, ett, los = ic.get_od_result(od)
        if od in crossing:
            assert (delay, ett, los) == (math.inf, math.inf, "F"), od
        else:
            assert math.isfinite(ett), od
    assert crossing and (ic.interchange_ett, ic.interchange_los) == (math.inf, "F")
    text = ic.to_json()
    again = Interchange(text)
    assert again.to_json() == text
    again.analyze()
    assert again.to_json() == text
    # Half a second of green serves it: every figure finite again.
    doc["lane_groups"][index]["greens"] = [{"begin_s": 65.0, "duration_s": 0.5}]
    ic = make(doc)
    ic.analyze()
    r = lane_group_results(ic, movement)
    assert r["capacity"] > 0.0 and math.isfinite(r["control_delay_s"]) and r["back_of_queue_veh"] is not None
    assert math.isfinite(ic.interchange_ett)


@settings(max_examples=60, derandomize=True, deadline=None)
@given(od=st.lists(st.sampled_from([0.0, 40.0, 300.0, 900.0]), min_size=14, max_size=14),
       greens=st.lists(st.sampled_from([None, (), ((65.0, 0.5),), ((10.0, 30.0),)]), min_size=10, max_size=10),
       initial_queue=st.sampled_from([0.0, 5.0]))
def test_a_signalized_group_with_demand_is_served_or_unbounded(od, greens, initial_queue):
    doc = diamond_doc()
    doc["od"] = dict(zip("abcdefghijklmn", od))
    for group, green in zip(doc["lane_groups"], greens):
        group["initial_queue_veh"] = initial_queue
        if green is not None and group["control"] == "Signalized":
            group["greens"] = [{"begin_s": b, "duration_s": d} for b, d in green]
    ic = make(doc)
    ic.analyze()
    results = json.loads(ic.to_json())["results"]
    unserved = set()
    for group, r in zip(doc["lane_groups"], results):
        if group["control"] != "Signalized" or not r["flow_rate"] > 0.0:
            continue
        if r["capacity"] > 0.0:
            assert r["control_delay_s"] is not None and math.isfinite(r["control_delay_s"]), r["movement"]
        else:
            assert r["capacity"] == 0.0 and r["control_delay_s"] is None, r["movement"]
            assert ic.get_lane_group_result(r["movement"])[5] == math.inf
            unserved.add(r["movement"])
    ett_of = {}
    for letter in ic.get_od_movements():
        _, delay, _, ett, los = ic.get_od_result(letter)
        ett_of[letter] = ett
        if unserved & set(DIAMOND_PATHS[letter]):
            assert (delay, ett, los) == (math.inf, math.inf, "F"), letter
        else:
            assert math.isfinite(ett), letter
    if ett_of:
        assert (ic.interchange_ett == math.inf) == (math.inf in ett_of.values())
        if ic.interchange_ett == math.inf:
            assert ic.interchange_los == "F"


# Headways no driver has are refused by analyze(), naming the lane group and
# the key, the object left as it was: a follow-up headway not above 0, and a
# critical headway below half the follow-up headway, where the gap factor
# exp(-(t_c - t_f / 2) v_c / 3600) rises with v_c (t_c 1.0 s, t_f 3.3 s took
# 1,003 veh/h at v_c 0 and 1,167 at 1,200). t_c = t_f / 2 runs.
@pytest.mark.parametrize("t_c, t_f, message", [
    (6.2, 0.0, "follow_up_headway_s must be in (0, inf), got 0"),
    (6.2, -1.0, "follow_up_headway_s must be in (0, inf), got -1"),
    (1.0, 3.3, "critical_headway_s must be in [1.65, inf) (at least follow_up_headway_s / 2), got 1"),
    (math.nextafter(1.65, 0), 3.3,
     "critical_headway_s must be in [1.65, inf) (at least follow_up_headway_s / 2), got 1.6499999999999997"),
    (2.0, 4.1, "critical_headway_s must be in [2.05, inf) (at least follow_up_headway_s / 2), got 2"),
    (1.65, 3.3, None),
    (6.2, 3.3, None),
])
def test_yield_headways_no_driver_has_are_refused(analyzed, t_c, t_f, message):
    doc = json.loads(analyzed.to_json())
    doc["lane_groups"][7].update(greens=[], control={"YieldControlled": dict(
        YIELD_RIGHT["YieldControlled"], critical_headway_s=t_c, follow_up_headway_s=t_f)})
    ic = make(doc)
    before = ic.to_json()
    if message is None:
        ic.analyze()
        assert lane_group_results(ic, "NbRampRight")["capacity"] > 0.0
        return
    with pytest.raises(ValueError) as e:
        ic.analyze()
    assert str(e.value) == "lane_groups[7] (NbRampRight): " + message
    assert ic.to_json() == before


# At every accepted pair of headways (t_f above 0, t_c at least t_f / 2) the
# capacity of a yielding turn never rises and its control delay never falls
# as the conflicting flow v_c rises.
@settings(max_examples=150, derandomize=True, deadline=None)
@given(t_f=st.floats(1e-3, 60.0), half=st.booleans(), ratio=st.floats(0.5, 4.0), cycle=st.floats(30.0, 180.0),
       green_share=st.floats(0.0, 1.0), load=st.floats(0.0, 1.5), pog=st.one_of(st.none(), st.floats(0.0, 1.0)),
       v_c=st.lists(st.floats(0.0, 1e5), min_size=1, max_size=5))
def test_yield_delay_never_falls_as_the_conflicting_flow_rises(t_f, half, ratio, cycle, green_share, load, pog, v_c):
    t_c = t_f / 2 if half else t_f * ratio
    flows = sorted(set(v_c) | {0.0})
    results = [yield_turn_results(cycle, critical_headway_s=t_c, follow_up_headway_s=t_f, conflicting_flow_veh_h=f,
                                  conflicting_green_s=green_share * cycle, conflicting_flow_per_lane=load * 1800.0,
                                  proportion_on_green=pog) for f in flows]
    capacities = [r["capacity"] for r in results]
    delays = [math.inf if r["control_delay_s"] is None else r["control_delay_s"] for r in results]  # null: no capacity
    assert all(b <= a for a, b in zip(capacities, capacities[1:])), list(zip(flows, capacities))
    assert all(b >= a for a, b in zip(delays, delays[1:])), list(zip(flows, delays))


# ---- a saved study read back ------------------------------------------------------------------
#
# A document written by to_json() carries every result, its unbounded figures as null. The object
# read from it answers every read as the analysed object did, before any analyze(): inf where that
# answered inf (a group with demand and no capacity, a queue without storage, a flow past the range
# of a double), NaN only where it answered NaN, None where it answered None.

FORMS = ["Diamond", "Ddi", "ParcloA2Q", "ParcloA4Q", "ParcloAB2Q", "ParcloAB4Q", "ParcloB2Q", "ParcloB4Q", "Spui"]
LEFT_TURNS = {"EbIntLeft", "WbIntLeft", "NbRampLeft", "SbRampLeft"}

READ_CALLS = {**readback.method_calls(("get_od_movements", "to_json")),
              **readback.method_calls(("get_lane_group_result", "get_queue_storage_ratio"), [(m,) for m in MOVEMENTS]),
              **readback.method_calls(["get_od_result"], [(x,) for x in "ABCDEFGHIJKLMN"])}


@st.composite
def yield_control(draw, cycle):
    # Without capacity: the conflicting stream green for the whole cycle and loaded to its
    # saturation flow, so its queue takes all of it.
    t_f = draw(st.floats(2.0, 4.5))
    served = draw(st.booleans())
    return {"YieldControlled": {
        "critical_headway_s": t_f / 2 + draw(st.floats(0.0, 4.0)), "follow_up_headway_s": t_f,
        "conflicting_flow_veh_h": draw(st.floats(0.0, 2500.0)),
        "conflicting_flow_per_lane": 1800.0 * draw(st.floats(0.0, 1.5) if served else st.floats(1.0, 1.5)),
        "conflicting_sat_flow_per_lane": 1800.0,
        "conflicting_green_s": draw(st.floats(0.0, cycle)) if served else cycle,
        "clearance_distance_ft": draw(st.floats(0.0, 120.0)), "clearance_speed_mph": 15.0,
        "proportion_on_green": draw(st.one_of(st.none(), st.floats(0.0, 1.0)) if served else
                                    st.sampled_from([None, 1.0]))}}


@st.composite
def interchange_docs(draw):
    """Interchanges of every form: signalized groups without green (never served), yielding turns
    without capacity, free-flow groups, storages of 0, a few feet, ordinary or none, groups without
    demand, and now and then an O-D volume whose flow rate overflows, or no reported demand."""
    form = draw(st.sampled_from(FORMS))
    cycle = draw(st.floats(60.0, 150.0))
    demand = st.one_of(st.sampled_from([0.0, 0.0, 50.0, 150.0, 400.0, 900.0]), st.floats(0.0, 1200.0))
    groups = []
    for movement in MOVEMENTS:
        kind = draw(st.sampled_from(["signal", "signal", "signal", "no green", "yield", "free"]))
        if kind == "signal":
            begin, duration = draw(st.floats(0.0, cycle)), draw(st.floats(0.5, 0.8 * cycle))
            greens = ((begin, duration),)
        else:
            greens = ()
        extra = {}
        if kind == "yield":
            extra["control"] = draw(yield_control(cycle))
        elif kind == "free":
            extra["control"] = "FreeFlow"
        if movement in LEFT_TURNS and draw(st.booleans()):
            extra["turn_radius_ft"] = draw(st.floats(20.0, 100.0))
        groups.append(lane_group(
            movement, draw(st.integers(0, 3)), greens,
            storage_ft=draw(st.sampled_from([None, 0.0]) | st.floats(1e-3, 30.0) | st.floats(100.0, 800.0)),
            pct_heavy_vehicles=draw(st.floats(0.0, 20.0)), arrival_type=draw(st.integers(0, 6)),
            initial_queue_veh=draw(st.sampled_from([0.0, 0.0, 5.0])),
            demand_override_veh_h=draw(st.sampled_from([None, None, None, 0.0, 300.0])), **extra))
    dropped = draw(st.sets(st.sampled_from(MOVEMENTS), max_size=2))
    doc = diamond_doc()
    doc.update(form=form, cycle_length_s=cycle, peak_hour_factor=draw(st.sampled_from([1.0, 0.92, 0.5, 0.0])),
               distance_between_intersections_ft=draw(st.floats(0.0, 1000.0)),
               od=dict(zip("abcdefghijklmn", draw(st.lists(demand, min_size=14, max_size=14)))),
               eb_external_right_shared=draw(st.booleans()), wb_external_right_shared=draw(st.booleans()),
               extra_distances=[{"distance_ft": d, "accel_decel_s": a} for d, a in
                                draw(st.lists(st.tuples(st.floats(0.0, 500.0), st.floats(0.0, 10.0)),
                                              min_size=14, max_size=14))],
               extra_distance_speed_mph=draw(st.sampled_from([0.0, 35.0])),
               lane_groups=[g for g in groups if g["movement"] not in dropped])
    rare = draw(st.integers(0, 19))
    if rare < 2:
        doc["od"][draw(st.sampled_from("abcdefghijklmn"))] = 1e308
    elif rare == 2:
        doc["od"] = dict.fromkeys("abcdefghijklmn", 0.0) | {"k": 100.0}  # no reported demand
    if form == "Ddi":
        configs = st.sampled_from([None, "TwoLaneShared", "ThreeLaneShared", "ThreeLaneExclusive",
                                   "ThreeLaneExclusiveMiddleShared", "FourLaneExclusive"])
        doc.update(ddi_eb_lane_config=draw(configs), ddi_wb_lane_config=draw(configs))
    return doc


def assert_reads_back(ic):
    """The object read from ic.to_json() answers every read as ic does, and analysed again
    writes the same document."""
    assert readback.assert_reads_back(ic, READ_CALLS)[1] == []


@settings(max_examples=200, derandomize=True, deadline=None)
@given(doc=interchange_docs())
def test_a_document_read_back_answers_as_analysed(doc):
    ic = make(doc)
    ic.analyze()
    assert_reads_back(ic)


# The diamond with EbIntLeft given no green (E and N unserved), NbRampRight yielding to a stream
# that leaves it no capacity (B), SbRampLeft's queue in a storage of 0 (D and N flagged), and O-D A's
# flow rate past the range of a double with an initial queue on NbRampLeft (whose d3 is inf - inf:
# NaN, analysed and read back).
def test_unbounded_results_read_back_as_analysed():
    doc = diamond_doc()
    doc["lane_groups"][2].update(greens=[], storage_ft=250.0)
    doc["lane_groups"][7].update(greens=[], control={"YieldControlled": dict(
        YIELD_RIGHT["YieldControlled"], conflicting_green_s=100.0, conflicting_flow_per_lane=1800.0)})
    doc["lane_groups"][8]["storage_ft"] = 0.0
    ic = make(doc)
    ic.analyze()
    assert ic.get_lane_group_result("EbIntLeft")[3:] == (0.0, math.inf, math.inf)
    assert ic.get_lane_group_result("NbRampRight")[3:] == (0.0, math.inf, math.inf)
    assert ic.get_queue_storage_ratio("SbRampLeft") == math.inf
    assert [ic.get_od_result(x)[3:] for x in "BDEN"] == [(math.inf, "F"), (ic.get_od_result("D")[3], "F"),
                                                        (math.inf, "F"), (math.inf, "F")]
    assert (ic.interchange_ett, ic.interchange_los) == (math.inf, "F")
    assert_reads_back(ic)

    doc["od"]["a"], doc["peak_hour_factor"] = 1e308, 0.5
    doc["lane_groups"][6]["initial_queue_veh"] = 5.0
    ic = make(doc)
    ic.analyze()
    assert math.isnan(ic.get_lane_group_result("NbRampLeft")[5]) and math.isnan(ic.interchange_ett)
    assert ic.get_lane_group_result("WbIntThrough")[0] == math.inf
    assert_reads_back(ic)


# ---- a storage of 0 ---------------------------------------------------------------------------------
#
# R_Q = Q L_h / L: with L = 0 a queue above 0 is unbounded (inf, null in the document) and flags its
# O-D paths as R_Q above 1 does; no queue reads 0; no storage given reads None.

@settings(max_examples=60, derandomize=True, deadline=None)
@given(doc=interchange_docs(), start=st.floats(1.0, 400.0), steps=st.integers(5, 40),
       chosen=st.sets(st.sampled_from(MOVEMENTS), min_size=1))
def test_no_ratio_falls_as_the_storage_shortens(doc, start, steps, chosen):
    groups = [g for g in doc["lane_groups"] if g["movement"] in chosen]
    before = None
    # Even steps from the start, then halvings towards 0, then 0 itself.
    lengths = [start * k / steps for k in range(steps, 0, -1)] + [start / steps * 0.5 ** j for j in range(1, 40)]
    for length in lengths + [1e-300, 5e-324, 0.0]:
        for g in groups:
            g["storage_ft"] = length
        ic = make(doc)
        ic.analyze()
        ratios = {m: ic.get_queue_storage_ratio(m) for m in MOVEMENTS}
        paths = {p["movement"]: p for p in json.loads(ic.to_json())["od_results"]}
        if before is not None:
            for m, rq in before[0].items():
                assert (rq is None) == (ratios[m] is None), (m, length)
                assert rq is None or ratios[m] >= rq, (m, length, rq, ratios[m])
            for x, p in before[1].items():
                q = paths[x]
                assert (q["control_delay_s"], q["ett_s"]) == (p["control_delay_s"], p["ett_s"]), (x, length)
                assert q["rq_exceeds_one"] >= p["rq_exceeds_one"] and q["los"] >= p["los"], (x, length)
        before = ratios, paths
    # At 0: unbounded with a queue (null in the document), 0 without one; None where the group has
    # no back of queue (yielding, free-flow, or a signalized group with demand and no capacity), and
    # wherever no storage is given. A null back of queue beside a capacity is one past the range of
    # a double (an O-D flow rate that overflows): unbounded too.
    results = {r["movement"]: r for r in json.loads(ic.to_json())["results"]}
    for g in doc["lane_groups"]:
        r, rq = results[g["movement"]], ratios[g["movement"]]
        flow, _, _, capacity, _, _ = ic.get_lane_group_result(g["movement"])
        if g["storage_ft"] is None or g["control"] != "Signalized" or (flow > 0.0 and capacity == 0.0):
            assert rq is None and r["queue_storage_ratio"] is None, g["movement"]
        elif g["storage_ft"] == 0.0:
            back = math.inf if r["back_of_queue_veh"] is None else r["back_of_queue_veh"]
            assert rq == (math.inf if back > 0.0 else 0.0), g["movement"]
            assert r["queue_storage_ratio"] == (None if rq == math.inf else 0.0)
