"""Twsc and analyze_twsc_pedestrian: HCM Chapter 20 two-way stop-controlled intersections."""
import json
import math
import random
import re
from decimal import Decimal, getcontext

import pytest
from hypothesis import given, settings, strategies as st

import wendacor
from readback import assert_reads_back, method_calls
from wendacor import Twsc, analyze_twsc_pedestrian

PREFIX = "invalid TWSC JSON: "
POSITION = re.compile(r" at line \d+ column \d+$")
MINIMAL = '{"demand":{},"geometry":{"major_lanes_per_direction":2}}'


def make(demand=None, **extra):
    doc = {"demand": demand or {}, "geometry": {"major_lanes_per_direction": 2}}
    geometry = extra.pop("geometry", {})
    doc["geometry"].update(geometry)
    doc.update(extra)
    return Twsc(json.dumps(doc))


# ---- a reference analysis from the Chapter 20 equations, as the oracle ---------------------
# Four legs, two through lanes per direction, exclusive major lefts, no U-turns,
# one-stage crossings, single shared minor lanes.

def reference(d, phf, hv_pct, T=0.25, width=12.0):
    v = {k: d.get(f"v{k}", 0.0) / phf for k in range(1, 13)}
    ped = {k: d.get(f"v{k}", 0.0) for k in range(13, 17)}
    P = hv_pct / 100
    tc = {1: 4.1, 4: 4.1, 7: 7.5, 10: 7.5, 8: 6.5, 11: 6.5, 9: 6.9, 12: 6.9}
    tf = {1: 2.2, 4: 2.2, 7: 3.5, 10: 3.5, 8: 4.0, 11: 4.0, 9: 3.3, 12: 3.3}
    tc = {k: t + 2.0 * P for k, t in tc.items()}
    tf = {k: t + 1.0 * P for k, t in tf.items()}
    eb1 = 2 * v[1] + v[2] + 0.5 * v[3] + ped[15]
    wb1 = 2 * v[4] + v[5] + 0.5 * v[6] + ped[16]
    vc = {1: v[5] + v[6] + ped[16], 4: v[2] + v[3] + ped[15],
          9: 0.5 * v[2] + 0.5 * v[3] + ped[14] + ped[15], 12: 0.5 * v[5] + 0.5 * v[6] + ped[13] + ped[16],
          7: eb1 + 2 * v[4] + 0.5 * v[5] + 0.5 * v[11] + ped[13], 8: eb1 + 2 * v[4] + v[5] + v[6] + ped[16],
          10: wb1 + 2 * v[1] + 0.5 * v[2] + 0.5 * v[8] + ped[14], 11: wb1 + 2 * v[1] + v[2] + v[3] + ped[15]}

    def cp(k):
        x = vc[k]
        return 3600 / tf[k] if x <= 0 else x * math.exp(-x * tc[k] / 3600) / (1 - math.exp(-x * tf[k] / 3600))

    def p0(flow, cap):
        return 0.0 if cap <= 0 else min(max(1 - flow / cap, 0.0), 1.0)

    pp = {k: min(max(1 - ped[k] * width / (3.5 * 3600), 0.0), 1.0) for k in ped}
    cm = {1: cp(1) * pp[16], 4: cp(4) * pp[15], 9: cp(9) * pp[14] * pp[15], 12: cp(12) * pp[13] * pp[16]}
    p01, p04, p09, p012 = p0(v[1], cm[1]), p0(v[4], cm[4]), p0(v[9], cm[9]), p0(v[12], cm[12])
    cm[8] = cp(8) * pp[15] * p01 * p04 * pp[16]
    cm[11] = cp(11) * pp[15] * p01 * p04 * pp[16]
    p08, p011 = p0(v[8], cm[8]), p0(v[11], cm[11])
    major = p01 * p04
    p7 = major * p011 / (major + p011 - major * p011)
    p10 = major * p08 / (major + p08 - major * p08)
    cm[7] = cp(7) * p7 * p012 * pp[15] * pp[13]
    cm[10] = cp(10) * p10 * p09 * pp[16] * pp[14]

    def delay(flow, cap):
        x = flow / cap
        d = 3600 / cap + 900 * T * ((x - 1) + math.sqrt((x - 1) ** 2 + 3600 / cap * x / (450 * T))) + 5
        q = 900 * T * ((x - 1) + math.sqrt((x - 1) ** 2 + 3600 / cap * x / (150 * T))) * cap / 3600
        return d, q

    lanes = {}
    for name, (a, b, c) in {"nb": (7, 8, 9), "sb": (10, 11, 12)}.items():
        flow = v[a] + v[b] + v[c]
        cap = flow / sum(v[k] / cm[k] for k in (a, b, c) if v[k] > 0)
        lanes[name] = (flow, cap) + delay(flow, cap)
    d1, d4 = delay(v[1], cm[1])[0], delay(v[4], cm[4])[0]
    volumes = [v[1] + v[2] + v[3], v[4] + v[5] + v[6], lanes["nb"][0], lanes["sb"][0]]
    approach = [d1 * v[1] / volumes[0], d4 * v[4] / volumes[1], lanes["nb"][2], lanes["sb"][2]]
    intersection = sum(a * w for a, w in zip(approach, volumes)) / sum(volumes)
    return {"vc": vc, "cm": cm, "d1": d1, "d4": d4, "lanes": lanes, "approach": approach,
            "intersection": intersection}


DEMAND = {"v1": 60, "v2": 700, "v3": 80, "v4": 40, "v5": 650, "v6": 50, "v7": 30, "v8": 15, "v9": 60,
          "v10": 25, "v11": 20, "v12": 45, "v13": 20, "v14": 10, "v15": 15, "v16": 25}
# Without the volumes that use the north leg, which a three-leg intersection lacks.
THREE_LEG_DEMAND = {k: v for k, v in DEMAND.items() if k not in ("v1", "v6", "v8", "v10", "v11", "v12")}


def test_analysis_matches_the_chapter_equations():
    t = make(DEMAND, phf=0.92, heavy_vehicle_pct=4)
    assert t.analyze() is None
    ref = reference(DEMAND, 0.92, 4)
    for mv, vc in ref["vc"].items():
        assert t.get_conflicting_flow(str(mv)) == pytest.approx(vc, rel=1e-12)
    for mv, cm in ref["cm"].items():
        assert t.get_movement_capacity(str(mv)) == pytest.approx(cm, rel=1e-9), mv
    assert t.get_movement_delay("1") == pytest.approx(ref["d1"], rel=1e-9)
    assert t.get_movement_delay("4") == pytest.approx(ref["d4"], rel=1e-9)
    assert t.get_movement_delay("7") is None
    for approach in ("nb", "SB"):
        flow, cap, d, q = ref["lanes"][approach.lower()]
        assert t.get_lane_count(approach) == 1
        got = t.get_lane_result(approach, 0)
        assert got[0] == pytest.approx(cap, rel=1e-9)
        assert got[1] == pytest.approx(d, rel=1e-9)
        assert got[3] == pytest.approx(q, rel=1e-9)
        assert got[2] == next((letter for bound, letter in zip((10, 15, 25, 35, 50), "ABCDE") if d <= bound), "F")
    assert t.approach_delays == pytest.approx(ref["approach"], rel=1e-9)
    assert t.intersection_delay == pytest.approx(ref["intersection"], rel=1e-9)
    assert t.rank1_major_delay is None
    assert repr(t) == f"Twsc(three_leg=false, major_lanes=2, intersection_delay=Some({t.intersection_delay!r}))"


@pytest.mark.parametrize("three_leg", [False, True])
def test_movement_queries_cover_the_major_lefts_and_u_turns_only(three_leg):
    # Minor-street movements have their results per lane, also where a
    # movement has a lane of its own (a T's stem left in a Separate approach).
    demand = dict(THREE_LEG_DEMAND if three_leg else DEMAND, v1u=5, v4u=5)
    geometry = {"is_three_leg": three_leg, "minor_lanes_nb": "Separate", "minor_lanes_sb": "Separate"}
    t = make(demand, geometry=geometry)
    t.analyze()
    for mv in ("1", "1U", "4", "4U"):
        if mv.startswith("1") and three_leg:
            continue
        assert t.get_movement_delay(mv) > 0 and t.get_movement_los(mv) and t.get_movement_queue_95(mv) > 0, mv
    for mv in ("2", "3", "5", "6", "7", "9") + (() if three_leg else ("8", "10", "11", "12")):
        assert (t.get_movement_delay(mv), t.get_movement_los(mv), t.get_movement_queue_95(mv)) == (None,) * 3, mv
    lanes = json.loads(t.to_json())["lanes_nb"]
    left = next(k for k, lane in enumerate(lanes) if lane["movements"] == ["M7"])
    assert t.get_lane_result("NB", left)[1] == pytest.approx(lanes[left]["control_delay"]) and lanes[left]["control_delay"] > 0


def test_fresh_object_reads_inputs_and_absent_results():
    t = Twsc(MINIMAL)
    assert repr(t) == "Twsc(three_leg=false, major_lanes=2, intersection_delay=None)"
    assert t.get_flow_rate("1") == 0.0
    assert t.get_conflicting_flow("1") is None
    assert t.get_movement_los("7") is None
    assert t.get_lane_count("nb") == 0
    for name in ("platoon_blockage", "approach_delays", "intersection_delay", "rank1_major_delay", "phf"):
        assert getattr(t, name) is None, name
    assert t.has_upstream_signals is False
    assert t.analysis_period_h == 0.25 and t.heavy_vehicle_pct == 0.0
    assert t.get_major_left_config("eb") == ("exclusive", None)


@pytest.mark.parametrize("text, message", [
    ('{"demand":{}}', "missing field `geometry`"),
    ('{"demand":{},"geometry":{}}', "missing field `major_lanes_per_direction`"),
    ("[{}]", "invalid length 1, expected struct Twsc with 14 elements"),
    ('{"demand":{},"geometry":{"major_lanes_per_direction":1,"major_left_eb":"SharedShortPocket"}}',
     "invalid type: unit variant, expected struct variant"),
    ('{"demand":{},"geometry":{"major_lanes_per_direction":1},"phf":null,"phf":1}', "duplicate field `phf`"),
    ("not json", "expected ident"),
])
def test_constructor_errors(text, message):
    with pytest.raises(ValueError) as e:
        Twsc(text)
    assert str(e.value).startswith(PREFIX + message)
    assert POSITION.search(str(e.value))


def test_lookup_errors():
    t = Twsc(MINIMAL)
    for label in ("13", "M1", "0", " 1"):
        with pytest.raises(ValueError, match=f"^unknown TWSC movement label: {re.escape(label)}$"):
            t.get_flow_rate(label)
    assert t.get_flow_rate("1u") == t.get_flow_rate("1U") == 0.0
    with pytest.raises(ValueError, match="^TWSC minor approach must be NB or SB, got EB$"):
        t.get_lane_count("eb")
    with pytest.raises(ValueError, match="^TWSC minor approach must be NB or SB, got EB$"):
        t.get_lane_result("eb", 0)
    with pytest.raises(ValueError, match="^no lane 0 on nb$"):
        t.get_lane_result("nb", 0)
    t.analyze()
    assert t.get_lane_count("Nb") == 1
    with pytest.raises(ValueError, match="^no lane 1 on sB$"):
        t.get_lane_result("sB", 1)
    with pytest.raises(ValueError, match=r"^unknown major approach: NB \(expected EB or WB\)$"):
        t.get_major_left_config("nb")


@pytest.mark.parametrize("args, expected", [
    (("wb", "SharedShortPocket", 3), ("WB", ("short_pocket", 3))),
    (("EB", "exclusive"), ("eb", ("exclusive", None))),
    (("EB", "exclusive", 5), ("eb", ("exclusive", None))),
    (("eB", "SHARED", None), ("EB", ("shared", None))),
    (("wb", "short_pocket", 0), ("wb", ("short_pocket", 0))),
    (("wb", "short_pocket", 4294967295), ("wb", ("short_pocket", 4294967295))),
])
def test_major_left_config_round_trip(args, expected):
    t = Twsc(MINIMAL)
    assert t.set_major_left_config(*args) is None
    approach, config = expected
    assert t.get_major_left_config(approach) == config


@pytest.mark.parametrize("args, message", [
    (("XX", "bogus"), r"unknown major-left lane config: bogus \(expected exclusive\|shared\|short_pocket\)"),
    (("eb", "Short_Pocket"), "short_pocket major-left config requires storage_veh"),
    (("xx", "Shared"), r"unknown major approach: XX \(expected EB or WB\)"),
])
def test_major_left_config_errors(args, message):
    t = Twsc(MINIMAL)
    with pytest.raises(ValueError, match=f"^{message}$"):
        t.set_major_left_config(*args)
    assert t.get_major_left_config("eb") == ("exclusive", None)


def test_shared_major_left_brings_rank1_delay():
    t = make(DEMAND)
    t.set_major_left_config("eb", "shared")
    t.analyze()
    d23, d56 = t.rank1_major_delay
    assert d23 > 0 and d56 == 0.0
    assert "\"major_left_eb\":\"Shared\"" in t.to_json()


@pytest.mark.parametrize("call, exc, match", [
    (lambda t: t.get_flow_rate(1), TypeError, "movement"),
    (lambda t: t.get_lane_result("nb", -1), OverflowError, None),
    (lambda t: t.get_lane_result("nb", 1.0), TypeError, "lane"),
    (lambda t: t.set_major_left_config("eb", "short_pocket", 2**32), OverflowError, None),
    (lambda t: t.set_major_left_config("eb", "short_pocket", "2"), TypeError, "storage_veh"),
    (lambda t: t.set_platoon_blockage(0, 0, 0, 0, 0, 0, 0), TypeError, "pb12"),
    (lambda t: t.set_platoon_blockage(0, 0, 0, 0, 0, 0, 0, "x"), TypeError, "pb12"),
    (lambda t: t.set_upstream_signals(None), TypeError, "config_json"),
    (lambda t: setattr(t, "heavy_vehicle_pct", None), TypeError, None),
    (lambda t: delattr(t, "phf"), AttributeError, "can't delete attribute"),
    (lambda t: delattr(t, "analysis_period_h"), AttributeError, "can't delete attribute"),
    (lambda t: setattr(t, "intersection_delay", 1.0), AttributeError, None),
])
def test_argument_errors(call, exc, match):
    t = Twsc(MINIMAL)
    with pytest.raises(exc, match=match):
        call(t)
    with pytest.raises(TypeError):
        Twsc(5)


def test_properties_change_only_their_input():
    t = make(DEMAND, phf=0.9)
    t.analyze()
    before = t.intersection_delay
    t.phf = None
    t.heavy_vehicle_pct = 10
    t.analysis_period_h = 1
    assert (t.phf, t.heavy_vehicle_pct, t.analysis_period_h) == (None, 10.0, 1.0)
    assert t.intersection_delay == before
    t.analyze()
    assert t.get_flow_rate("2") == 700.0
    assert t.intersection_delay != before
    t.phf = 1  # an integer is accepted
    assert t.phf == 1.0


def test_platoon_blockage_given_and_derived():
    t = make(DEMAND)
    t.set_platoon_blockage(0.3, 0.2, 0, 0, 0.1, 0, 0, 0.05)
    assert t.platoon_blockage == (0.3, 0.2, 0.0, 0.0, 0.1, 0.0, 0.0, 0.05)
    plain = make(DEMAND)
    plain.analyze()
    t.analyze()
    # v_c,1 = 725 <= 1500 x 2 x 0.3: the unblocked period has no conflicting flow.
    assert t.get_potential_capacity("1") == pytest.approx(0.7 * 3600 / 2.2)
    assert t.get_potential_capacity("7") == plain.get_potential_capacity("7")
    # v_c,9 = 415 > 300: Equations 20-19 to 20-21 with the unblocked flow (415 - 300) / 0.9.
    vcu = (415 - 300) / 0.9
    cp9 = vcu * math.exp(-vcu * 6.9 / 3600) / (1 - math.exp(-vcu * 3.3 / 3600))
    assert t.get_potential_capacity("9") == pytest.approx(0.9 * cp9, rel=1e-12)

    signals = {"cycle_s": 100, "time_step_s": 1,
               "eastbound": {"distance_ft": 1320, "progression_speed_mph": 45,
                             "discharges": [[900, 1800, 0, 40, 20]], "uniform_volume_veh_h": 0}}
    u = make(DEMAND)
    with pytest.raises(ValueError) as e:
        u.set_upstream_signals("{}")
    assert str(e.value).startswith("invalid upstream_signals JSON: missing field `cycle_s`")
    assert u.has_upstream_signals is False
    u.set_upstream_signals(json.dumps(signals))
    with pytest.raises(ValueError, match="^invalid upstream_signals JSON: "):
        u.set_upstream_signals("[]")
    assert u.has_upstream_signals is True
    u.analyze()
    pb = u.platoon_blockage
    assert len(pb) == 8 and pb[0] == 0.0 and pb[7] == 0.0 and 0 < pb[1] < 1
    u.clear_upstream_signals()
    assert u.has_upstream_signals is False
    assert u.platoon_blockage == pb
    doc = json.loads(u.to_json())
    assert doc["upstream_signals"] is None and doc["platoon_blockage"]["pb4"] == pb[1]

    # Unbounded profile work is refused before anything changes.
    signals["time_step_s"] = 0
    w = make(DEMAND)
    w.set_upstream_signals(json.dumps(signals))
    with pytest.raises(ValueError, match="^upstream_signals: cycle_s 100 / time_step_s 0 gives 100000000000 time "
                                         "steps per cycle, above the limit of 100000$"):
        w.analyze()
    assert w.platoon_blockage is None and w.intersection_delay is None


def test_to_json_round_trips():
    fresh = Twsc(MINIMAL)
    assert Twsc(fresh.to_json()).to_json() == fresh.to_json()
    t = make(DEMAND, phf=0.95, geometry={"median_storage_nb": 2, "minor_lanes_sb": "Separate",
                                         "major_left_wb": {"SharedShortPocket": {"storage_veh": 1}}},
             conflicting_flow_overrides=[{"movement": "9", "stage": "total", "value": 321}])
    t.analyze()
    text = t.to_json()
    assert " " not in text
    again = Twsc(text)
    assert again.to_json() == text
    assert again.get_conflicting_flow("9") == 321.0
    assert again.get_lane_count("sb") == 3
    assert again.approach_delays == t.approach_delays
    assert json.loads(text)["movements"][8]["movement_capacity_stage1"] is not None


def test_three_leg_intersection():
    t = make({"v7": 50, "v9": 80, "v2": 500, "v4": 60, "v5": 400},
             geometry={"is_three_leg": True, "minor_lanes_nb": "Separate", "median_storage_nb": 3})
    t.analyze()
    assert t.get_lane_count("nb") == 2
    assert t.get_lane_count("sb") == 0
    assert t.get_movement_capacity("8") is None
    assert t.get_movement_capacity("10") is None
    assert t.approach_delays[3] == 0.0
    # The stem's left turn crosses in two stages, its stage headways 0.7 s
    # lower at a T as its one-stage one is; the stem's right turn and the
    # major movements stay one-stage.
    movements = json.loads(t.to_json())["movements"]
    left = movements[MOVEMENTS.index("M7")]
    assert left["critical_headway"] == pytest.approx(7.5 - 0.7)
    assert (left["critical_headway_stage1"], left["critical_headway_stage2"]) == pytest.approx((6.5 - 0.7, 6.5 - 0.7))
    for name in ("M1", "M4", "M9"):
        assert movements[MOVEMENTS.index(name)]["critical_headway_stage1"] is None


def test_registration_and_docstrings():
    names = wendacor.__all__
    assert names.index("analyze_twsc_pedestrian") == names.index("Twsc") + 1
    assert names.index("Twsc") == names.index("Awsc") - 2
    assert Twsc.__text_signature__ == "(config_json)"
    assert Twsc.__doc__.startswith("HCM Chapter 20 TWSC intersection analysis.\n\n")
    assert Twsc.analyze.__doc__ == "Run the complete HCM Chapter 20 procedure (Steps 1-13)."
    assert Twsc.get_lane_result.__text_signature__ == "($self, approach, lane)"
    assert Twsc.set_major_left_config.__text_signature__ == "($self, approach, config, storage_veh=None)"
    assert Twsc.phf.__doc__ == "Peak hour factor (None if demand values are flow rates)."
    assert analyze_twsc_pedestrian.__text_signature__ == "(config_json)"
    assert "Equations 20-76 through 20-99" in analyze_twsc_pedestrian.__doc__


# ---- lanes without capacity -------------------------------------------------------------------

# 1,550 veh/h of major through leaves movement 10 without capacity (a
# movement it yields to is over capacity), and with it every SB lane that
# serves it.
NO_CAPACITY_10 = {"demand": {"v1": 60, "v2": 1550, "v3": 80, "v4": 40, "v5": 450, "v6": 50, "v7": 30, "v8": 15,
                             "v9": 60, "v10": 25, "v11": 20, "v12": 45, "v13": 20, "v14": 10, "v15": 15, "v16": 25},
                  "geometry": {"major_lanes_per_direction": 2, "grade_minor_nb_pct": 2.0, "grade_minor_sb_pct": -2.0},
                  "phf": 0.92, "heavy_vehicle_pct": 4.0}


# A lane that carries flow without capacity is LOS F with no delay and no
# queue, and so is the delay of its approach and of the intersection; a
# lane without flow and without capacity keeps delay 0, LOS A and queue 0.
@pytest.mark.parametrize("lanes, v10, expected", [
    ("SingleShared", 25, [None]),
    ("Separate", 25, [None, "F", "B"]),
    ("SharedLeftThroughExclusiveRight", 25, [None, "B"]),
    ("Separate", 0, [(0.0, 0.0, "A", 0.0), "F", "B"]),
    ("ExclusiveLeftSharedThroughRight", 0, [(0.0, 0.0, "A", 0.0), "F"]),
])
def test_lane_with_flow_and_no_capacity_is_f_without_delay(lanes, v10, expected):
    doc = json.loads(json.dumps(NO_CAPACITY_10))
    doc["geometry"]["minor_lanes_sb"] = lanes
    doc["demand"]["v10"] = v10
    t = Twsc(json.dumps(doc))
    t.analyze()
    assert t.get_movement_capacity("10") == 0.0
    assert t.get_lane_count("SB") == len(expected)
    for k, want in enumerate(expected):
        cap, delay, los, q = t.get_lane_result("SB", k)
        if want is None:
            assert (cap, delay, los, q) == (0.0, None, "F", None)
        elif isinstance(want, tuple):
            assert (cap, delay, los, q) == want
        else:
            assert cap > 0 and los == want and delay > 0 and q > 0
    eb, wb, nb, sb = t.approach_delays
    assert all(isinstance(d, float) and d > 0 for d in (eb, wb, nb))
    if None in expected:
        assert sb is None and t.intersection_delay is None
        assert t.to_json().count('"control_delay":null,"los":"F","queue_95":null') == 1
    else:
        assert sb > 0 and t.intersection_delay > 0
    again = Twsc(t.to_json())
    assert again.to_json() == t.to_json()
    assert [again.get_lane_result("SB", k) for k in range(len(expected))] == \
        [t.get_lane_result("SB", k) for k in range(len(expected))]
    assert (again.approach_delays, again.intersection_delay) == (t.approach_delays, t.intersection_delay)
    again.analyze()
    assert again.to_json() == t.to_json()


@pytest.mark.parametrize("v1, eb_delay", [(100, None), (0, float)])
def test_major_left_with_flow_and_no_capacity_leaves_its_approach_without_delay(v1, eb_delay):
    # Full platoon blockage leaves movements 1 and 4 without capacity; only
    # a left that carries flow takes its approach's delay with it.
    t = Twsc(json.dumps({"demand": {"v1": v1, "v2": 500, "v5": 400, "v9": 60},
                         "geometry": {"major_lanes_per_direction": 1}}))
    t.set_platoon_blockage(1, 1, 0, 0, 0, 0, 0, 0)
    t.analyze()
    assert t.get_movement_capacity("1") == 0.0
    eb, wb, nb, sb = t.approach_delays
    assert wb == 0.0 and nb > 0
    if eb_delay is None:
        assert eb is None and t.intersection_delay is None
    else:
        assert isinstance(eb, float) and t.intersection_delay > 0


# ---- two-stage totals and results carried in by a document ----------------------------------

ALPHA_2 = 1 - 0.32 * math.exp(-1.3 * math.sqrt(2))  # median storage of 2 vehicles


# No conflicting major flow and no major lefts: c_I = c_II = c_m, so y is
# 0/0, and the two-stage total is alpha c_m (what the formula gives for
# every other y when c_II - v_L = c_m).
@pytest.mark.parametrize("demand, geometry, movements", [
    ({"v7": 100, "v8": 50}, {"median_storage_nb": 2}, ["7", "8"]),
    ({"v10": 100, "v11": 50}, {"median_storage_sb": 2}, ["10", "11"]),
    ({"v7": 100, "v8": 50, "v9": 40, "v10": 30}, {"median_storage_nb": 2, "minor_lanes_nb": "Separate"}, ["7", "8"]),
])
def test_two_stage_total_without_conflicts(demand, geometry, movements):
    t = make(demand, geometry=geometry)
    t.analyze()
    for m in movements:
        # c_p = 3600/t_f: alpha c_p is 976.2 veh/h for a left turn (t_f 3.5), 854.0 for a through one (t_f 4.0).
        assert t.get_movement_capacity(m) == pytest.approx(ALPHA_2 * t.get_potential_capacity(m), rel=1e-12)
    for approach in ("nb", "sb"):
        for k in range(t.get_lane_count(approach)):
            cap, delay, los, q = t.get_lane_result(approach, k)
            assert cap > 0 and delay > 3600 / cap and los in "ABCDEF"
    # Movement 10 (or 7) sees movement 8 (or 11) with a capacity, not through p_0 = 0.
    assert t.get_movement_capacity("10") > 0 and t.get_movement_capacity("7") > 0
    assert all(math.isfinite(d) for d in t.approach_delays)


MOVEMENTS = ["M1", "M1U", "M2", "M3", "M4", "M4U", "M5", "M6", "M7", "M8", "M9", "M10", "M11", "M12"]


def capacities_hold(t):
    """No movement capacity below 0, and every minor lane's capacity within
    those of its movements; returns the movement capacities by name."""
    written = json.loads(t.to_json())
    caps = {name: r["movement_capacity"] for name, r in zip(MOVEMENTS, written["movements"])}
    assert all(c >= 0.0 for c in caps.values() if c is not None), caps
    for lane in written["lanes_nb"] + written["lanes_sb"]:
        own = [caps[m] for m in lane["movements"]]
        assert min(own) * (1 - 1e-12) <= lane["capacity"] <= max(own) * (1 + 1e-12), (lane, own)
    return caps


# Two-stage gap acceptance where y = (c_I - c_m) / (c_II - v_L - c_m) is 0 or
# less (the Stage II capacity left after the major lefts below the one-stage
# capacity c_m, Stage I above it): the movement takes alpha c_m, the total
# formula's value at y = 0, where the formula turns negative and a shared lane
# of it takes a capacity no movement has.
@pytest.mark.parametrize("doc", [
    {"demand": {"v1": 200, "v2": 300, "v4": 100, "v5": 900, "v7": 20, "v8": 10, "v9": 40, "v10": 20, "v11": 10,
                "v12": 40},
     "geometry": {"major_lanes_per_direction": 1, "median_storage_nb": 1, "median_storage_sb": 1}},
    {"demand": {"v1": 290, "v2": 600, "v4": 50, "v5": 1000, "v8": 10, "v9": 200},
     "geometry": {"major_lanes_per_direction": 1, "median_storage_nb": 1}},
])
def test_two_stage_capacity_where_stage_two_is_short(doc):
    t = Twsc(json.dumps(doc))
    t.analyze()
    capacities_hold(t)
    written = json.loads(t.to_json())
    left = written["movements"][MOVEMENTS.index("M7")]
    # Movement 7's one-stage capacity c_m: the same study without the NB refuge.
    one_stage = analysed_document(dict(doc, geometry=dict(doc["geometry"], median_storage_nb=0)))
    c_m = one_stage["movements"][MOVEMENTS.index("M7")]["movement_capacity"]
    assert left["movement_capacity_stage2"] - doc["demand"]["v1"] - c_m < 0 < left["movement_capacity_stage1"] - c_m
    assert left["movement_capacity"] == pytest.approx(ALPHA_1 * c_m, rel=1e-12)
    assert left["movement_capacity_stage2"] - doc["demand"]["v1"] < left["movement_capacity"] \
        < left["movement_capacity_stage1"]
    assert t.approach_delays[2] is not None and t.intersection_delay is not None
    assert written["lanes_nb"][0]["los"] == "F"


ALPHA_1 = 1 - 0.32 * math.exp(-1.3)  # median storage of 1 vehicle


# A conflicting major flow stepped by 5 veh/h across each switch of the
# two-stage rule: the denominator c_II - v_L - c_m through 0 (v5 625 -> 630,
# where the one-stage c_m once took over and movement 7 gained 2.8 veh/h) and
# the numerator c_I - c_m through 0 (v5 400 -> 425 on a six-lane street). The
# capacity falls at every step, by no more than the steepest step before the
# switch (1.95 and 0.20 veh/h): a kink, no jump.
@pytest.mark.parametrize("doc, key, flows, steepest", [
    ({"demand": {"v1": 300, "v2": 400, "v4": 100, "v7": 20},
      "geometry": {"major_lanes_per_direction": 1, "median_storage_nb": 1, "minor_lanes_nb": "Separate"}},
     "v5", range(600, 661, 5), 1.96),
    ({"demand": {"v1": 50, "v2": 1400, "v3": 300, "v6": 20, "v7": 50, "v9": 10, "v10": 200, "v11": 20},
      "geometry": {"major_lanes_per_direction": 3, "median_storage_nb": 1, "median_storage_sb": 3,
                   "minor_lanes_sb": "Separate"}},
     "v5", range(380, 446, 5), 0.197),
])
def test_two_stage_capacity_has_no_step_across_its_switches(doc, key, flows, steepest):
    caps = []
    for flow in flows:
        d = json.loads(json.dumps(doc))
        d["demand"][key] = flow
        caps.append(analysed_document(d)["movements"][MOVEMENTS.index("M7")]["movement_capacity"])
    steps = [b - a for a, b in zip(caps, caps[1:])]
    assert all(-steepest <= s <= 0.0 for s in steps), list(zip(flows, caps))


# The two-stage capacity of movements 7, 8, 10 and 11 never rises as a
# conflicting major-street flow (v1 to v6) rises by 5 veh/h.
@settings(max_examples=300, derandomize=True, deadline=None)
@given(st.fixed_dictionaries({f"v{k}": st.integers(0, 90).map(lambda n: 5 * n) for k in (1, 3, 4, 6)}
                             | {f"v{k}": st.integers(0, 360).map(lambda n: 5 * n) for k in (2, 5)}
                             | {f"v{k}": st.sampled_from([0, 10, 50, 200]) for k in (7, 8, 9, 10, 11, 12)}),
       st.integers(1, 3), st.integers(1, 3), st.integers(1, 3), st.sampled_from([0.0, 10.0]),
       st.sampled_from(["SingleShared", "Separate", "SharedLeftThroughExclusiveRight"]))
def test_two_stage_capacity_never_rises_with_a_conflicting_flow(demand, lanes, storage_nb, storage_sb, hv,
                                                               minor_lanes):
    doc = {"demand": demand, "heavy_vehicle_pct": hv,
           "geometry": {"major_lanes_per_direction": lanes, "median_storage_nb": storage_nb,
                        "median_storage_sb": storage_sb, "minor_lanes_nb": minor_lanes,
                        "minor_lanes_sb": minor_lanes}}
    two_stage = [MOVEMENTS.index(m) for m in ("M7", "M8", "M10", "M11")]

    def capacities(d):
        return [analysed_document(d)["movements"][i]["movement_capacity"] for i in two_stage]

    base = capacities(doc)
    assert all(c is not None and c >= 0.0 for c in base)
    for k in range(1, 7):
        stepped = json.loads(json.dumps(doc))
        stepped["demand"][f"v{k}"] += 5
        for name, before, after in zip(("7", "8", "10", "11"), base, capacities(stepped)):
            assert after <= before, (f"v{k}", name, before, after)


@settings(max_examples=60, derandomize=True, deadline=None)
@given(st.fixed_dictionaries({f"v{k}": st.sampled_from([0, 10, 50, 150, 300]) for k in (1, 4, 7, 8, 9, 10, 11, 12)}),
       st.sampled_from([200, 500, 900, 1300]), st.sampled_from([200, 500, 900, 1300]),
       st.sampled_from([1, 2]), st.integers(1, 4), st.integers(0, 4),
       st.sampled_from(["SingleShared", "Separate", "SharedLeftThroughExclusiveRight"]))
def test_two_stage_capacities_never_below_0(demand, v2, v5, lanes, storage_nb, storage_sb, minor_lanes):
    doc = {"demand": dict(demand, v2=v2, v5=v5),
           "geometry": {"major_lanes_per_direction": lanes, "median_storage_nb": storage_nb,
                        "median_storage_sb": storage_sb, "minor_lanes_nb": minor_lanes}}
    t = Twsc(json.dumps(doc))
    t.analyze()
    capacities_hold(t)


def analysed_document(doc):
    t = Twsc(json.dumps(doc))
    t.analyze()
    return json.loads(t.to_json())


# A document written after one analysis and edited, or written by another
# tool, may carry results that no step of the next run writes. They stay in
# the record, but the run computes what the same inputs give without them.
@pytest.mark.parametrize("inputs, carried", [
    # A capacity for movement 8, which a three-leg intersection does not have:
    # no lane for it (without flow) and no carried capacity in its lane (with flow).
    ({"demand": {"v2": 500, "v5": 400, "v7": 50, "v9": 80},
      "geometry": {"major_lanes_per_direction": 2, "is_three_leg": True, "minor_lanes_nb": "Separate"}},
     {"M8": {"movement_capacity": 500.0}}),
    # A Stage I capacity of movement 11 (or 8) while it is one-stage: the
    # rank-4 Stage II of two-stage movement 7 (or 10) does not read it.
    ({"demand": {"v1": 50, "v2": 600, "v4": 40, "v5": 500, "v7": 40, "v11": 60, "v12": 30},
      "geometry": {"major_lanes_per_direction": 2, "median_storage_nb": 2}},
     {"M11": {"movement_capacity_stage1": 1.0}}),
    ({"demand": {"v1": 50, "v2": 600, "v4": 40, "v5": 500, "v10": 40, "v8": 60, "v9": 30},
      "geometry": {"major_lanes_per_direction": 2, "median_storage_sb": 1}},
     {"M8": {"movement_capacity_stage1": 1.0}}),
    # Delays, LOS and queues of movements 7 to 12, which have theirs per lane.
    ({"demand": {"v2": 500, "v5": 400, "v7": 50, "v9": 80}, "geometry": {"major_lanes_per_direction": 2}},
     {"M7": {"control_delay": 40.0, "los": "E", "queue_95": 2.0}, "M12": {"control_delay": 9.0}}),
    # A Stage I conflicting flow of movement 1, which has no stages: an
    # override of its Stage II alone does not complete a total with it.
    ({"demand": {"v1": 100, "v5": 400}, "geometry": {"major_lanes_per_direction": 2},
      "conflicting_flow_overrides": [{"movement": "1", "stage": "stage2", "value": 300}]},
     {"M1": {"conflicting_flow_stage1": 400.0}}),
])
def test_carried_results_do_not_feed_the_analysis(inputs, carried):
    clean = analysed_document(inputs)
    movements = [dict({"flow_rate": 0.0}, **carried.get(name, {})) for name in MOVEMENTS]
    got = analysed_document(dict(inputs, movements=movements))
    for name, members in carried.items():
        for key, value in members.items():
            assert clean["movements"][MOVEMENTS.index(name)][key] is None, (name, key)  # no step writes it
            clean["movements"][MOVEMENTS.index(name)][key] = value  # kept in the record
    assert got == clean


# A delay, LOS and queue of a major left turn or U-turn that the run leaves
# without capacity: the run computed that capacity, so none of them shows
# beside it, and the EB or WB mean and (with a shared left lane) the Rank 1
# delay use none.
@pytest.mark.parametrize("inputs, carried", [
    ({"demand": {"v1": 100, "v2": 500, "v5": 400, "v16": 2000}, "geometry": {"major_lanes_per_direction": 1}},
     {"M1": {"control_delay": 100.0, "los": "F", "queue_95": 3.0}}),
    ({"demand": {"v1": 100, "v2": 500, "v5": 400, "v16": 2000},
      "geometry": {"major_lanes_per_direction": 1, "major_left_eb": "Shared"}},
     {"M1": {"control_delay": 100.0}}),
    ({"demand": {"v4": 80, "v4u": 20, "v5": 500, "v2": 400, "v15": 2000},
      "geometry": {"major_lanes_per_direction": 2, "major_left_wb": {"SharedShortPocket": {"storage_veh": 1}}}},
     {"M4": {"control_delay": 60.0}, "M4U": {"control_delay": 90.0, "los": "F"}}),
])
def test_carried_delay_never_shows_beside_a_computed_capacity(inputs, carried):
    clean = analysed_document(inputs)
    movements = [dict({"flow_rate": 0.0}, **carried.get(name, {})) for name in MOVEMENTS]
    got = analysed_document(dict(inputs, movements=movements))
    for name in carried:
        written = got["movements"][MOVEMENTS.index(name)]
        assert written["movement_capacity"] == 0.0, name
        assert (written["control_delay"], written["los"], written["queue_95"]) == (None, None, None), name
    assert got == clean


# A document that to_json wrote after an analysis analyses to the same
# record: every carried value is one the run writes again from the inputs.
@pytest.mark.parametrize("doc", [
    {"demand": DEMAND, "geometry": {"major_lanes_per_direction": 2}, "phf": 0.92, "heavy_vehicle_pct": 4},
    {"demand": DEMAND, "geometry": {"major_lanes_per_direction": 3, "median_storage_nb": 2, "median_storage_sb": 1,
                                    "minor_lanes_sb": "Separate", "flare_storage_nb": 1}},
    {"demand": THREE_LEG_DEMAND, "geometry": {"major_lanes_per_direction": 2, "is_three_leg": True, "median_storage_nb": 3,
                                    "minor_lanes_nb": "ExclusiveLeftSharedThroughRight"}},
    {"demand": dict(DEMAND, v1u=10, v4u=15, v16=2000),
     "geometry": {"major_lanes_per_direction": 1, "major_left_eb": "Shared",
                  "major_left_wb": {"SharedShortPocket": {"storage_veh": 2}}}},
    {"demand": {"v7": 100, "v8": 50}, "geometry": {"major_lanes_per_direction": 2, "median_storage_nb": 2}},
    {"demand": DEMAND, "geometry": {"major_lanes_per_direction": 2, "median_storage_nb": 1},
     "conflicting_flow_overrides": [{"movement": "1", "stage": "stage1", "value": 400},
                                    {"movement": "8", "stage": "stage2", "value": 900},
                                    {"movement": "4U", "stage": "total", "value": 50}]},
    {"demand": DEMAND, "geometry": {"major_lanes_per_direction": 2},
     "upstream_signals": {"cycle_s": 100, "eastbound": {"distance_ft": 1320, "progression_speed_mph": 45,
                                                        "discharges": [[900, 1800, 0, 40, 20]]}}},
])
def test_written_document_analyses_to_the_same_record(doc):
    t = Twsc(json.dumps(doc))
    t.analyze()
    first = t.to_json()
    again = Twsc(first)
    again.analyze()
    assert again.to_json() == first


def apply(t, setter):
    name, args = setter
    if callable(getattr(t, name)):
        getattr(t, name)(*args)
    else:
        setattr(t, name, args)


SHORT = {"demand": {"v1": 100, "v2": 500, "v5": 400, "v7": 50, "v9": 60},
         "geometry": {"major_lanes_per_direction": 1}}
BLOCK_1 = ("set_platoon_blockage", (1, 1, 0, 0, 0, 0, 0, 0))  # no capacity for movements 1 and 4
BLOCK_9 = ("set_platoon_blockage", (0, 0, 0, 0, 1, 0, 0, 0))  # nor for 9, so none for 4U and 10
UNBLOCK = ("set_platoon_blockage", (0, 0, 0, 0, 0, 0, 0, 0))
SIGNALS = {"cycle_s": 100, "eastbound": {"distance_ft": 1320, "progression_speed_mph": 45,
                                         "discharges": [[900, 1800, 0, 40, 20]]}}


# Each run starts from the movement results the document brought in, never
# from an earlier run's: an object analysed after every setter ends as a
# fresh object built from the same document, given the same setters and
# analysed once. `kept` names movement results the last run leaves as the
# document brought them.
@pytest.mark.parametrize("doc, setters, kept", [
    (SHORT, [BLOCK_1], {"M1": {"movement_capacity": 0.0, "control_delay": None, "los": None, "queue_95": None}}),
    (dict(SHORT, movements=[dict({"flow_rate": 0.0}, **({"control_delay": 100.0, "los": "F", "queue_95": 3.0}
                                                         if name == "M1" else {})) for name in MOVEMENTS]),
     [BLOCK_1], {"M1": {"movement_capacity": 0.0, "control_delay": None, "los": None, "queue_95": None}}),
    (dict(SHORT, movements=[dict({"flow_rate": 0.0}, **({"control_delay": 100.0, "los": "F", "queue_95": 3.0}
                                                         if name == "M10" else {})) for name in MOVEMENTS]),
     [BLOCK_1, BLOCK_9], {"M10": {"control_delay": 100.0, "los": "F", "queue_95": 3.0}}),
    ({"demand": {"v2": 500, "v4": 40, "v4u": 20, "v5": 400, "v9": 60, "v10": 30},
      "geometry": {"major_lanes_per_direction": 2}},
     [BLOCK_9], {"M4U": {"movement_capacity": 0.0, "control_delay": None, "los": None, "queue_95": None}}),
    (SHORT, [BLOCK_1, ("heavy_vehicle_pct", 10.0), ("phf", 0.8), UNBLOCK, BLOCK_1, ("analysis_period_h", 1.0)],
     {"M4": {"control_delay": None}}),
    (dict(SHORT, platoon_blockage=[0.2, 0.3, 0, 0, 0, 0, 0, 0]),
     [("set_major_left_config", ("EB", "shared")), ("set_upstream_signals", (json.dumps(SIGNALS),)), BLOCK_1,
      ("clear_upstream_signals", ())],
     {"M1": {"control_delay": None}}),
])
def test_reanalysis_equals_a_fresh_object(doc, setters, kept):
    t = Twsc(json.dumps(doc))
    t.analyze()
    for setter in setters:
        apply(t, setter)
        t.analyze()
    fresh = Twsc(json.dumps(doc))
    for setter in setters:
        apply(fresh, setter)
    fresh.analyze()
    assert t.to_json() == fresh.to_json()
    written = json.loads(t.to_json())
    for name, members in kept.items():
        for key, value in members.items():
            assert written["movements"][MOVEMENTS.index(name)][key] == value, (name, key)
    again = Twsc(t.to_json())
    again.analyze()
    assert again.to_json() == t.to_json()


# New signals replace a blockage that an analysis derived from the previous
# ones, whatever came in between and also in a document read back: the next
# analysis derives it from the new signals, as a fresh object given them
# does. A blockage the caller or the document gave stays and takes precedence.
OTHER_SIGNALS = dict(SIGNALS, westbound=SIGNALS["eastbound"], eastbound=None)


@pytest.mark.parametrize("read_back", [False, True])
@pytest.mark.parametrize("between", [[], [("clear_upstream_signals", ())], [("heavy_vehicle_pct", 10.0)],
                                     [("analyze", ())], [("set_major_left_config", ("EB", "shared"))]])
def test_new_signals_replace_a_derived_blockage(read_back, between):
    doc = {"demand": DEMAND, "geometry": {"major_lanes_per_direction": 2}}
    t = Twsc(json.dumps(dict(doc, upstream_signals=SIGNALS)))
    t.analyze()
    derived = t.platoon_blockage
    if read_back:
        t = Twsc(t.to_json())
    fresh = Twsc(json.dumps(doc))
    for step in between:
        apply(t, step)
        apply(fresh, step)
    t.set_upstream_signals(json.dumps(OTHER_SIGNALS))
    assert t.platoon_blockage is None
    fresh.set_upstream_signals(json.dumps(OTHER_SIGNALS))
    t.analyze()
    fresh.analyze()
    assert t.platoon_blockage != derived
    assert t.to_json() == fresh.to_json()


# A blockage an analysis derived is derived again by every analysis from the inputs of that
# moment (the heavy vehicles set the critical headways its thresholds come from), also in a
# document read back: the object answers as a fresh one given the same inputs. Cleared
# signals leave the last one in place until the next analysis, which has nothing to derive
# it from and drops it.
BOTH_SIGNALS = {"cycle_s": 100, "time_step_s": 1,
                "eastbound": {"distance_ft": 1320, "progression_speed_mph": 45, "discharges": [[900, 1800, 0, 40, 20]]},
                "westbound": {"distance_ft": 1320, "progression_speed_mph": 45, "discharges": [[900, 1800, 0, 40, 20]]}}
BUSY = {"v1": 60, "v2": 700, "v3": 80, "v4": 40, "v5": 650, "v6": 50, "v7": 30, "v8": 15, "v9": 60, "v10": 25,
        "v11": 20, "v12": 45}


@pytest.mark.parametrize("read_back", [False, True])
@pytest.mark.parametrize("setters", [[("heavy_vehicle_pct", 25.0)], [("phf", 0.7)], [("analysis_period_h", 1.0)],
                                     [("heavy_vehicle_pct", 25.0), ("analyze", ()), ("heavy_vehicle_pct", 0.0)],
                                     [("set_major_left_config", ("EB", "shared")), ("heavy_vehicle_pct", 10.0)]])
def test_a_derived_blockage_follows_the_inputs(setters, read_back):
    doc = {"demand": BUSY, "geometry": {"major_lanes_per_direction": 2}, "upstream_signals": BOTH_SIGNALS}
    t = Twsc(json.dumps(doc))
    t.analyze()
    if read_back:
        t = Twsc(t.to_json())
    fresh = Twsc(json.dumps(doc))
    for setter in setters:
        apply(t, setter)
        if setter[0] != "analyze":
            apply(fresh, setter)
    t.analyze()
    fresh.analyze()
    assert t.platoon_blockage == fresh.platoon_blockage
    assert t.to_json() == fresh.to_json()

    derived = t.platoon_blockage
    t.clear_upstream_signals()
    assert t.platoon_blockage == derived
    t.heavy_vehicle_pct = 40.0
    t.analyze()
    fresh = Twsc(json.dumps({k: v for k, v in doc.items() if k != "upstream_signals"}))
    for setter in setters:
        if setter[0] != "analyze":
            apply(fresh, setter)
    fresh.heavy_vehicle_pct = 40.0
    fresh.analyze()
    assert t.platoon_blockage is None
    assert t.to_json() == fresh.to_json()


# A saved study whose blockage an analysis derived says so ("derived": true
# in its platoon_blockage): edited and read back, it analyses as a fresh
# object with the edited inputs, the blockage derived again from them (none
# where the signals are gone). A given blockage is written without the key.
STUDY_SIGNALS = {"cycle_s": 100,
                 "eastbound": {"distance_ft": 1200, "progression_speed_mph": 35, "uniform_volume_veh_h": 100,
                               "discharges": [[900, 3600, 0, 45, 20]]},
                 "westbound": {"distance_ft": 800, "progression_speed_mph": 30,
                               "discharges": [[800, 3600, 30, 40, 15]]}}
STUDY = {"demand": {"v1": 50, "v2": 800, "v3": 60, "v4": 70, "v5": 750, "v6": 50, "v7": 40, "v8": 20, "v9": 90,
                    "v10": 30, "v11": 15, "v12": 70},
         "geometry": {"major_lanes_per_direction": 2}, "heavy_vehicle_pct": 0, "upstream_signals": STUDY_SIGNALS}


@pytest.mark.parametrize("edit", [
    lambda d: d.update(heavy_vehicle_pct=40),
    lambda d: d.update(upstream_signals=None),
    lambda d: d.pop("upstream_signals"),
    lambda d: d["upstream_signals"].update(westbound=None),
    lambda d: d["upstream_signals"]["eastbound"].update(uniform_volume_veh_h=600),
    lambda d: d["geometry"].update(major_lanes_per_direction=3),
    lambda d: d["platoon_blockage"].update(pb4=0.9),  # a derived blockage edited by hand is derived again
], ids=["heavy_vehicles", "signals_null", "signals_removed", "one_signal_removed", "signal_edited",
        "major_lanes", "blockage_edited"])
def test_edited_study_derives_its_blockage_again(edit):
    t = Twsc(json.dumps(STUDY))
    t.analyze()
    saved = json.loads(t.to_json())
    assert saved["platoon_blockage"]["derived"] is True
    edit(saved)
    edited = Twsc(json.dumps(saved))
    edited.analyze()
    inputs = {k: v for k, v in saved.items() if k in STUDY}
    inputs.pop("platoon_blockage", None)
    fresh = Twsc(json.dumps(inputs))
    fresh.analyze()
    assert edited.platoon_blockage == fresh.platoon_blockage
    assert edited.intersection_delay == fresh.intersection_delay
    assert json.loads(edited.to_json())["movements"] == json.loads(fresh.to_json())["movements"]


def test_a_given_blockage_is_written_without_the_key():
    t = Twsc(json.dumps(STUDY))
    t.analyze()
    saved = json.loads(t.to_json())
    del saved["platoon_blockage"]["derived"]  # the user takes the blockage as theirs
    saved["heavy_vehicle_pct"] = 40
    kept = Twsc(json.dumps(saved))
    kept.analyze()
    assert kept.platoon_blockage == t.platoon_blockage
    assert "derived" not in json.loads(kept.to_json())["platoon_blockage"]
    t.set_platoon_blockage(*t.platoon_blockage)
    assert "derived" not in json.loads(t.to_json())["platoon_blockage"]
    # Without signals nothing is derived and the text is as it always was.
    plain = Twsc(json.dumps({k: v for k, v in STUDY.items() if k != "upstream_signals"}))
    plain.analyze()
    assert "derived" not in plain.to_json()


@pytest.mark.parametrize("given", ["setter", "document", "document_with_signals"])
def test_new_signals_keep_a_given_blockage(given):
    blockage = (0.2, 0.3, 0.0, 0.0, 0.1, 0.0, 0.0, 0.0)
    doc = {"demand": DEMAND, "geometry": {"major_lanes_per_direction": 2}, "upstream_signals": SIGNALS}
    if given != "setter":
        doc["platoon_blockage"] = list(blockage)
    t = Twsc(json.dumps(doc))
    if given == "document_with_signals":
        # A document whose blockage differs from what its signals give.
        t.analyze()
        t = Twsc(t.to_json())
    t.analyze()
    if given == "setter":
        t.set_platoon_blockage(*blockage)
    t.set_upstream_signals(json.dumps(OTHER_SIGNALS))
    t.analyze()
    assert t.platoon_blockage == blockage
    with pytest.raises(ValueError, match="^invalid upstream_signals JSON: "):
        t.set_upstream_signals("[]")  # a failed call changes nothing
    assert t.platoon_blockage == blockage and t.has_upstream_signals


# A document that to_json wrote after a run, read back, answers like the
# object that wrote it: given the same setters and analyses, both write the
# same document, and that document analyses to itself again. The sequences
# come from a seeded generator over every setter, with blockages that take
# capacities to zero and back, and analyses between them.
ANALYZE = ("analyze", ())
SETTER_CHOICES = [
    lambda r: ("phf", r.choice([None, 0.85, 0.92, 1.0])),
    lambda r: ("heavy_vehicle_pct", r.choice([0.0, 2.5, 10.0, 30.0])),
    lambda r: ("analysis_period_h", r.choice([0.25, 0.5, 1.0])),
    lambda r: ("set_platoon_blockage", tuple(r.choice([0, 0, 0.2, 0.6, 1]) for _ in range(8))),
    lambda r: r.choice([BLOCK_1, BLOCK_9, UNBLOCK]),
    lambda r: ("set_upstream_signals", (json.dumps(r.choice([SIGNALS, dict(SIGNALS, westbound=SIGNALS["eastbound"])])),)),
    lambda r: ("clear_upstream_signals", ()),
    lambda r: ("set_major_left_config", (r.choice(["EB", "WB"]), r.choice(["exclusive", "shared", "short_pocket"]), 2)),
    lambda r: ANALYZE,
    lambda r: ANALYZE,
]
ROUND_TRIP_DOCS = [
    SHORT,
    {"demand": dict(DEMAND, v1u=10, v4u=15), "geometry": {"major_lanes_per_direction": 2}},
    {"demand": dict(DEMAND, v16=400), "geometry": {"major_lanes_per_direction": 3, "median_storage_nb": 2,
                                                   "median_storage_sb": 1, "minor_lanes_sb": "Separate",
                                                   "flare_storage_nb": 1}},
    {"demand": THREE_LEG_DEMAND, "geometry": {"major_lanes_per_direction": 2, "is_three_leg": True, "median_storage_nb": 3,
                                    "minor_lanes_nb": "ExclusiveLeftSharedThroughRight"}},
    {"demand": DEMAND, "geometry": {"major_lanes_per_direction": 1}, "upstream_signals": SIGNALS,
     "conflicting_flow_overrides": [{"movement": "1", "stage": "stage1", "value": 400},
                                    {"movement": "8", "stage": "stage2", "value": 900}]},
]


def setter_sequences(count, seed=2021):
    r = random.Random(seed)
    return [(r.randrange(len(ROUND_TRIP_DOCS)), [r.choice(SETTER_CHOICES)(r) for _ in range(r.randint(1, 7))])
            for _ in range(count)]


@pytest.mark.parametrize("doc, steps", [
    (0, [BLOCK_1]),  # the first run's delay of movement 1 beside no capacity
    (1, [BLOCK_9, ANALYZE, UNBLOCK]),
    (4, [("clear_upstream_signals", ()), ("heavy_vehicle_pct", 10.0), BLOCK_1]),
] + setter_sequences(40))
def test_read_back_object_answers_like_its_writer(doc, steps):
    writer = Twsc(json.dumps(ROUND_TRIP_DOCS[doc]))
    writer.analyze()
    reader = Twsc(writer.to_json())
    for step in steps:
        for t in (writer, reader):
            apply(t, step)
        assert reader.to_json() == writer.to_json(), step
    writer.analyze()
    reader.analyze()
    assert reader.to_json() == writer.to_json()
    again = Twsc(writer.to_json())
    again.analyze()
    assert again.to_json() == writer.to_json()


# The arrival profiles of upstream signals span round(cycle_s / time_step_s)
# steps (a time step of 0 or less counting as 1e-9 s); beyond 100,000 the
# analysis is refused once, naming both inputs, before anything changes.
@pytest.mark.parametrize("cycle_s, time_step_s, directions, message", [
    (100000, 1, ["eastbound"], None),
    (100000.49, 1, ["eastbound", "westbound"], None),
    (100000.5, 1, ["eastbound", "westbound"], "cycle_s 100000.5 / time_step_s 1 gives 100001 time steps"),
    (100001, 1, ["westbound"], "cycle_s 100001 / time_step_s 1 gives 100001 time steps"),
    (10, 0.0000999, ["eastbound"], "cycle_s 10 / time_step_s 0.0000999 gives 100100 time steps"),
    (90, 0, ["eastbound", "westbound"], "cycle_s 90 / time_step_s 0 gives 90000000000 time steps"),
    (90, -1, ["westbound"], "cycle_s 90 / time_step_s -1 gives 90000000000 time steps"),
    (90, 0, [], None),  # no signal, no profile
])
def test_upstream_signal_profile_limit(cycle_s, time_step_s, directions, message):
    signal = {"distance_ft": 1320, "progression_speed_mph": 45, "discharges": [[900, 1800, 0, 40, 20]]}
    t = make(DEMAND)
    t.set_upstream_signals(json.dumps(dict({"cycle_s": cycle_s, "time_step_s": time_step_s},
                                           **{d: signal for d in directions})))
    before = t.to_json()
    if message is None:
        t.analyze()
        assert t.platoon_blockage is not None and t.intersection_delay is not None
        return
    with pytest.raises(ValueError) as e:
        t.analyze()
    assert str(e.value) == f"upstream_signals: {message} per cycle, above the limit of 100000"
    assert t.to_json() == before


# ---- a saved study read back -------------------------------------------------------------------
# A Twsc built from an analysed one's to_json() answers every read as the analysed one did before it
# analyses again. A lane that carries flow without capacity has no delay (None), nor have its approach
# and the intersection; a result without a number is NaN, one past the largest float inf: written as
# null, each reads back as it was.

MOVEMENT_GETTERS = ("get_flow_rate", "get_conflicting_flow", "get_potential_capacity", "get_movement_capacity",
                    "get_movement_delay", "get_movement_los", "get_movement_queue_95")
LABELS = ("1", "1U", "2", "3", "4", "4U", "5", "6", "7", "8", "9", "10", "11", "12")


def every_read(t):
    """Every getter with every movement label, approach and lane index (one past the last: the refusal)."""
    return {**method_calls(MOVEMENT_GETTERS, [(m,) for m in LABELS]),
            **method_calls(["get_major_left_config"], [("EB",), ("WB",)]),
            **method_calls(["get_lane_count"], [("NB",), ("SB",)]),
            **method_calls(["get_lane_result"], [(a, k) for a in ("NB", "SB") for k in range(t.get_lane_count(a) + 1)])}


# The analysed answers of each case; each reads back as it is.
@pytest.mark.parametrize("doc, answers", [
    # EB's 20 left turns in a one-vehicle pocket beside 1,700 through and 100 right on one lane: the
    # shared-lane adjustment p*_0 has no number, nor have the capacities of 8 and 11 and the EB delay.
    # The minor left turns are left without capacity: no NB or SB delay, nor an intersection delay.
    ({"demand": {"v1": 20, "v2": 1700, "v3": 100, "v7": 40, "v8": 30, "v9": 20, "v10": 10, "v11": 10, "v12": 20},
      "geometry": {"major_lanes_per_direction": 1, "major_left_eb": {"SharedShortPocket": {"storage_veh": 1}}}},
     [(lambda t: t.get_movement_capacity("8"), math.nan), (lambda t: t.get_movement_capacity("11"), math.nan),
      (lambda t: t.approach_delays, [math.nan, 0.0, None, None]), (lambda t: t.intersection_delay, None)]),
    # Pedestrians leave NB's lane without capacity: no delay there, nor for NB and the intersection.
    ({"demand": {"v2": 300, "v5": 300, "v7": 50, "v8": 40, "v15": 3000}, "geometry": {"major_lanes_per_direction": 2}},
     [(lambda t: t.get_lane_result("NB", 0), (0.0, None, "F", None)), (lambda t: t.approach_delays[2], None),
      (lambda t: t.intersection_delay, None)]),
    # A period of 5e-324 h takes the delays past the largest float.
    ({"demand": {"v1": 100, "v2": 600, "v5": 700, "v7": 60}, "analysis_period_h": 5e-324,
      "geometry": {"major_lanes_per_direction": 1, "major_left_eb": "Shared"}},
     [(lambda t: t.get_movement_delay("1"), math.inf), (lambda t: t.rank1_major_delay[0], math.inf),
      (lambda t: t.get_lane_result("NB", 0)[1], math.inf), (lambda t: t.approach_delays[0], math.inf),
      (lambda t: t.intersection_delay, math.inf)]),
])
def test_results_without_a_finite_number_read_back(doc, answers):
    t = Twsc(json.dumps(doc))
    t.analyze()
    back, tolerated = assert_reads_back(t, every_read(t))
    assert not tolerated
    for read, want in answers:
        assert repr(read(t)) == repr(read(back)) == repr(want)


@st.composite
def stop_controlled(draw):
    """TWSC intersections, a third each within capacity, over it and at the edges (major streets at
    and past saturation beside shared lefts and pockets, crossings and platoons that leave no
    capacity, zero demand, periods whose delay equations pass the largest float)."""
    kind = draw(st.sampled_from(["within", "over", "edge"]))
    volume = st.sampled_from({"within": [0, 0, 20, 50, 150, 300],
                              "over": [0, 100, 500, 900, 1300, 1800, 2400],
                              "edge": [0, 0, 1, 1700, 1800, 1801, 5000]}[kind])
    three_leg = draw(st.integers(0, 3)) == 0
    demand = {f"v{k}": draw(volume) for k in range(1, 13)}
    demand.update(v1u=draw(st.sampled_from([0, 0, 20, 150])), v4u=draw(st.sampled_from([0, 0, 20, 150])))
    demand.update({f"v{k}": draw(st.sampled_from([0, 0, 50] if kind != "edge" else [0, 100, 1100, 5000]))
                   for k in range(13, 17)})
    if three_leg:
        demand.update(v1=0, v6=0, v8=0, v10=0, v11=0, v12=0)
    left = st.one_of(st.sampled_from(["Exclusive", "Shared"]),
                     st.integers(0, 3).map(lambda n: {"SharedShortPocket": {"storage_veh": n}}))
    minor = st.sampled_from(["SingleShared", "SharedLeftThroughExclusiveRight", "ExclusiveLeftSharedThroughRight",
                             "Separate"])
    right = st.sampled_from(["Shared", "Exclusive", "Channelized"])
    geometry = {"is_three_leg": three_leg, "major_lanes_per_direction": draw(st.integers(1, 3)),
                "major_right_turn_eb": draw(right), "major_right_turn_wb": draw(right),
                "major_left_eb": draw(left), "major_left_wb": draw(left), "minor_lanes_nb": draw(minor),
                "minor_lanes_sb": draw(minor), "median_storage_nb": draw(st.sampled_from([None, 0, 1, 3])),
                "median_storage_sb": draw(st.sampled_from([None, 0, 2])),
                "flare_storage_nb": draw(st.sampled_from([None, 0, 1, 2])),
                "flare_storage_sb": draw(st.sampled_from([None, 0, 1]))}
    doc = {"demand": demand, "geometry": geometry, "phf": draw(st.sampled_from([None, 0.9, 1.0])),
           "heavy_vehicle_pct": draw(st.sampled_from([0, 0, 5, 20])),
           "analysis_period_h": draw(st.sampled_from([0.25, 1.0] if kind != "edge" else [0.25, 5e-324, 1e306]))}
    if draw(st.integers(0, 4)) == 0:
        values = [0.0, 0.1, 0.4] if kind != "edge" else [0.0, 0.5, 1.0]
        doc["platoon_blockage"] = {f"pb{k}": draw(st.sampled_from(values)) for k in (1, 4, 7, 8, 9, 10, 11, 12)}
    return doc


@settings(max_examples=500, derandomize=True, deadline=None, database=None)
@given(stop_controlled())
def test_a_saved_twsc_reads_back_as_analysed(doc):
    t = Twsc(json.dumps(doc))
    t.analyze()
    assert assert_reads_back(t, every_read(t))[1] == []


# ---- the pedestrian crossing function -------------------------------------------------------

def test_pedestrian_without_stages():
    r = json.loads(analyze_twsc_pedestrian("{}"))
    assert list(r) == ["stages", "delay", "delay_interpretation", "odds_satisfied_no_delay",
                       "prob_satisfied_no_delay", "prob_dissatisfied_no_delay", "odds_satisfied_delay",
                       "prob_satisfied_delay", "prob_dissatisfied_delay", "prob_delayed_crossing",
                       "prob_yield_first_event", "prob_non_delayed", "proportion_dissatisfied", "los"]
    assert r["stages"] == [] and r["delay"] == 0.0
    assert r["delay_interpretation"] == "Usually no conflicting traffic"
    assert r["prob_non_delayed"] == 1.0
    assert r["proportion_dissatisfied"] == pytest.approx(1 / (1 + math.exp(0.9951)))
    assert r["los"] == "D"


def test_pedestrian_two_stage_crossing():
    doc = {"stages": [{"crossing_length_ft": 24, "conflicting_flow_veh_h": 600},
                      {"crossing_length_ft": 24, "conflicting_flow_veh_h": 400, "through_lanes": 1}],
           "motorist_yield_rate": 0.5, "has_marked_crosswalk": True, "aadt_veh": 12000}
    r = json.loads(analyze_twsc_pedestrian(json.dumps(doc)))
    s1, s2 = r["stages"]
    tc = 24 / 3.5 + 3
    assert s1["critical_headway"] == pytest.approx(tc)
    assert s1["prob_blocked_lane"] == pytest.approx(1 - math.exp(-tc * 600 / 3600 / 2))
    assert s1["prob_delayed_crossing"] == pytest.approx(1 - (1 - s1["prob_blocked_lane"]) ** 2)
    assert 1 < len(s1["prob_yield"]) <= s1["yield_events"] + 1 and s1["prob_yield"][0] == 0.0
    assert r["delay"] == pytest.approx(s1["delay"] + s2["delay"])
    assert r["prob_delayed_crossing"] == s1["prob_delayed_crossing"]
    u = 0.9951 - 0.0438 * 12 + 0.9843
    assert r["odds_satisfied_no_delay"] == pytest.approx(math.exp(u))


@pytest.mark.parametrize("text, message", [
    ('{"walk_speed_fps":3,"walk_speed_fps":4}', "duplicate field `walk_speed_fps`"),
    ('{"stages":[1]}', "invalid type: integer `1`, expected struct PedestrianCrossingStage"),
    ('{"stages":[{"through_lanes":4294967296}]}', "invalid value"),
    ("{} {}", "trailing characters"),
])
def test_pedestrian_document_errors(text, message):
    with pytest.raises(ValueError) as e:
        analyze_twsc_pedestrian(text)
    assert str(e.value).startswith("invalid pedestrian crossing config: " + message)
    assert POSITION.search(str(e.value))


def test_pedestrian_argument_and_bound_errors():
    with pytest.raises(TypeError, match="config_json"):
        analyze_twsc_pedestrian(b"{}")
    with pytest.raises(ValueError, match="^stage 0: through_lanes 1000 exceeds the limit of 100$"):
        analyze_twsc_pedestrian('{"stages":[{"through_lanes":1000}]}')



# The delay of a stage counts every one of its n yield events, however many: with
# P(Y_i) = P_d q (1 - q)^(i-1), d_p = sum (i - 0.5) h P(Y_i) + P_d (1 - q)^n d_gd, here
# summed in closed form with 60 significant digits from the stage's own P_d, P(Y_1), h and
# d_gd. prob_yield lists P(Y_i) while it is at least 1e-5. A four-lane arterial at 1,500
# veh/h has 81 million yield events, at 1,700 veh/h more than a u32 holds.
ARTERIAL = {"stages": [{"crossing_length_ft": 48.0, "conflicting_flow_veh_h": 1500.0, "through_lanes": 4}],
            "startup_clearance_s": 2.0, "pedestrian_platooning": True, "crosswalk_width_ft": 10.0,
            "pedestrian_flow_p_h": 40.0}


def exact_stage_delay(stage, p_y1):
    getcontext().prec = 60
    pd, h, dgd = (Decimal(stage[k]) for k in ("prob_delayed_crossing", "average_short_headway",
                                               "gap_delay_when_delayed"))
    n = math.floor(stage["gap_delay_when_delayed"] / stage["average_short_headway"])
    q = Decimal(p_y1) / pd
    if q == 0:
        return float(pd * dgd)
    r = 1 - q
    first = (1 - r ** n) / q  # sum of r^(i-1)
    weighted = (1 - (n + 1) * r ** n + n * r ** (n + 1)) / q ** 2  # sum of i r^(i-1)
    return float(h * pd * q * (weighted - first / 2) + pd * r ** n * dgd)


@pytest.mark.parametrize("change", [
    {"motorist_yield_rate": 0.5},
    {"motorist_yield_rate": 0.0},
    {"motorist_yield_rate": 1e-9},
    {"motorist_yield_rate": 0.5, "flow": 1700.0},
    {"motorist_yield_rate": 0.02, "flow": 1200.0},
    {"motorist_yield_rate": 0.9, "flow": 600.0, "lanes": 1},
])
def test_pedestrian_delay_counts_every_yield_event(change):
    doc = json.loads(json.dumps(ARTERIAL))
    stage = doc["stages"][0]
    stage["conflicting_flow_veh_h"] = change.get("flow", 1500.0)
    stage["through_lanes"] = change.get("lanes", 4)
    doc["motorist_yield_rate"] = change["motorist_yield_rate"]
    r = json.loads(analyze_twsc_pedestrian(json.dumps(doc)))
    s = r["stages"][0]
    events = math.floor(s["gap_delay_when_delayed"] / s["average_short_headway"])
    assert s["yield_events"] == min(events, 2 ** 32 - 1)
    assert s["delay"] == pytest.approx(exact_stage_delay(s, r["prob_yield_first_event"]), rel=1e-12)
    assert r["delay"] == s["delay"]
    pd, listed = s["prob_delayed_crossing"], s["prob_yield"]
    q = r["prob_yield_first_event"] / pd
    assert listed[0] == 0.0 and len(listed) - 1 <= s["yield_events"]
    assert all(p >= 1e-5 for p in listed[1:])
    for i, p in enumerate(listed[1:], 1):
        assert p == pytest.approx(pd * q * (1 - q) ** (i - 1), rel=1e-9)
    if len(listed) - 1 < events:
        assert pd * q * (1 - q) ** (len(listed) - 1) < 1e-5  # the first one left out


def test_pedestrian_stages_are_bounded():
    # Each stage lists at most some 36,800 yield probabilities (at P(Y_1) near e x 1e-5).
    stage = {"crossing_length_ft": 86.2, "conflicting_flow_veh_h": 1800, "through_lanes": 1}
    r = json.loads(analyze_twsc_pedestrian(json.dumps({"stages": [stage] * 100, "motorist_yield_rate": 2.7e-5})))
    assert len(r["stages"]) == 100 and 36000 < len(r["stages"][99]["prob_yield"]) < 36800
    with pytest.raises(ValueError, match="^stages: 101 entries exceed the limit of 100$"):
        analyze_twsc_pedestrian(json.dumps({"stages": [stage] * 101}))


# The spatial distribution of a platoon is N_p = int[8 (N_c - 1) / W_c] + 1: one row for a
# lone pedestrian, more rows only for a platoon wider than the crosswalk takes in a row.
@pytest.mark.parametrize("width, ped_flow, rows", [(6, 0, 1), (8, 100, 1), (10, 300, 1), (4, 360, 2), (2, 300, 3)])
def test_pedestrian_platoon_rows(width, ped_flow, rows):
    doc = {"stages": [{"crossing_length_ft": 24, "conflicting_flow_veh_h": 500}], "pedestrian_platooning": True,
           "crosswalk_width_ft": width, "pedestrian_flow_p_h": ped_flow}
    s = json.loads(analyze_twsc_pedestrian(json.dumps(doc)))["stages"][0]
    assert s["spatial_distribution"] == math.floor(8 * (s["platoon_size"] - 1) / width) + 1 == rows
    assert s["group_critical_headway"] == pytest.approx(s["critical_headway"] + 2 * (rows - 1), rel=1e-15)
    if ped_flow == 0:
        alone = json.loads(analyze_twsc_pedestrian(json.dumps(dict(doc, pedestrian_platooning=False))))
        assert alone["stages"][0] == s


# P(Y_1) is a share of all pedestrians (delayed, then let across by the first yield), so the
# probability of crossing without delay is (1 - P_d) + P(Y_1).
@pytest.mark.parametrize("flow, yield_rate, los", [(600, 0.5, "E"), (600, 0.0, "F"), (300, 0.9, "D"), (900, 0.7, "E")])
def test_pedestrian_non_delayed_probability(flow, yield_rate, los):
    doc = {"stages": [{"crossing_length_ft": 24, "conflicting_flow_veh_h": flow}], "motorist_yield_rate": yield_rate}
    r = json.loads(analyze_twsc_pedestrian(json.dumps(doc)))
    pd, py1 = r["prob_delayed_crossing"], r["prob_yield_first_event"]
    assert py1 == r["stages"][0]["prob_yield"][1] if yield_rate else py1 == 0.0
    assert r["prob_non_delayed"] == (1 - pd) + py1
    assert r["proportion_dissatisfied"] == pytest.approx(
        (1 - r["prob_non_delayed"]) * r["prob_dissatisfied_delay"]
        + r["prob_non_delayed"] * r["prob_dissatisfied_no_delay"], rel=1e-15)
    assert r["los"] == los


# ---- two-stage crossings at a T, and movements blocked all the time --------------------------

def two_stage_total(cm, c1, c2, v_left, n):
    """HCM Chapter 20 two-stage total capacity c_T, with the limits the method notes state: 0
    through a stage of capacity 0, alpha c_m where y is 0 or less or c_II - v_L = c_m."""
    if c1 == 0 or c2 == 0:
        return 0.0
    alpha = 1 - 0.32 * math.exp(-1.3 * math.sqrt(n))
    if c2 - v_left - cm == 0:
        return alpha * cm
    y = (c1 - cm) / (c2 - v_left - cm)
    if y <= 0:
        return alpha * cm
    if abs(y - 1) < 1e-9:
        return alpha / (n + 1) * (n * (c2 - v_left) + cm)
    return alpha / (y ** (n + 1) - 1) * (y * (y ** n - 1) * (c2 - v_left) + (y - 1) * cm)


def t_intersection(median=None, **demand):
    geometry = {"is_three_leg": True, "major_lanes_per_direction": 2, "minor_lanes_nb": "Separate"}
    if median is not None:
        geometry["median_storage_nb"] = median
    doc = {"demand": dict({"v2": 600, "v3": 80, "v4": 120, "v5": 700, "v7": 100, "v9": 150}, **demand),
           "geometry": geometry, "phf": 0.92, "heavy_vehicle_pct": 3.0}
    t = Twsc(json.dumps(doc))
    t.analyze()
    return t, json.loads(t.to_json())


# A T on a four-lane street whose median stores two vehicles: the stem's left
# turn takes the two-stage total of its stage capacities, no longer its
# one-stage capacity of 121.4 veh/h (delay 122.8 s, LOS F).
def test_median_refuge_at_a_t_gives_the_stem_left_two_stages():
    one, one_doc = t_intersection()
    two, two_doc = t_intersection(median=2)
    assert one.get_movement_capacity("7") == pytest.approx(121.4, abs=0.05)
    assert one.get_lane_result("nb", 0)[1:3] == (pytest.approx(122.8, abs=0.05), "F")
    left = two_doc["movements"][MOVEMENTS.index("M7")]
    assert (left["conflicting_flow_stage1"], left["conflicting_flow_stage2"]) == pytest.approx((695.65, 641.30),
                                                                                               abs=0.01)
    # Stage I meets no major left turn at a T, Stage II the WB one.
    assert left["movement_capacity_stage1"] == left["potential_capacity_stage1"]
    assert left["movement_capacity_stage2"] < left["potential_capacity_stage2"]
    total = two_stage_total(121.4, left["movement_capacity_stage1"], left["movement_capacity_stage2"], 0.0, 2)
    assert left["movement_capacity"] == pytest.approx(total, rel=1e-3)
    assert left["movement_capacity"] == pytest.approx(310.3, abs=0.05)
    capacity, delay, los, _ = two.get_lane_result("nb", 0)
    assert capacity == left["movement_capacity"] and delay == pytest.approx(22.7, abs=0.05) and los == "C"
    # Everything else is what the T without a median gives.
    for doc in (one_doc, two_doc):
        doc["movements"][MOVEMENTS.index("M7")] = None
        doc["lanes_nb"][0] = None
        doc["approach_delays"][2] = doc["intersection_delay"] = None
        doc["geometry"]["median_storage_nb"] = None
    assert one_doc == two_doc


# The published training case's Stage I: EB 2,010 veh/h on two lanes, 20 %
# trucks, t_c = 6.5 + 0.4 - 0.7 = 6.2 s per stage, c_I 72.2 veh/h (48.9
# without the T's 0.7 s).
def test_t_intersection_stage_critical_headway_of_the_published_case():
    doc = {"demand": {"v2": 2010, "v7": 257}, "phf": 1.0, "heavy_vehicle_pct": 20.0,
           "geometry": {"is_three_leg": True, "major_lanes_per_direction": 2, "median_storage_nb": 4}}
    t = Twsc(json.dumps(doc))
    t.analyze()
    left = json.loads(t.to_json())["movements"][MOVEMENTS.index("M7")]
    assert (left["critical_headway_stage1"], left["critical_headway_stage2"]) == pytest.approx((6.2, 6.2))
    assert left["conflicting_flow_stage1"] == 2010
    assert left["movement_capacity_stage1"] == pytest.approx(72.2, abs=0.05)


T_DEMAND = st.fixed_dictionaries({"v1u": st.sampled_from([0, 0, 20]), "v2": st.sampled_from([200, 700, 1400, 2010]),
                                  "v3": st.sampled_from([0, 80, 300]), "v4": st.sampled_from([0, 60, 120, 400]),
                                  "v4u": st.sampled_from([0, 0, 30]), "v5": st.sampled_from([200, 358, 900, 1500]),
                                  "v7": st.sampled_from([0, 50, 257]), "v9": st.sampled_from([0, 40, 150]),
                                  "v13": st.sampled_from([0, 0, 50]), "v15": st.sampled_from([0, 0, 50])})


# At a T with median storage, movement 7's capacity is the two-stage total of
# its own stage capacities, with the one-stage capacity the same T gives
# without a median; no other movement changes.
@settings(max_examples=80, derandomize=True, deadline=None)
@given(T_DEMAND, st.sampled_from([1, 2, 3]), st.integers(1, 5), st.sampled_from([0.0, 3.0, 20.0]),
       st.sampled_from(["Exclusive", "Shared"]), st.sampled_from([None, 0.0, 0.3, 1.0]))
def test_t_median_capacity_is_the_two_stage_total(demand, lanes, storage, hv, major_left_wb, pb):
    def run(median):
        doc = {"demand": demand, "heavy_vehicle_pct": hv,
               "geometry": {"is_three_leg": True, "major_lanes_per_direction": lanes, "median_storage_nb": median,
                            "major_left_wb": major_left_wb, "minor_lanes_nb": "Separate"}}
        if pb is not None:
            doc["platoon_blockage"] = {k: pb for k in ("pb1", "pb4", "pb7", "pb8", "pb9", "pb10", "pb11", "pb12")}
        t = Twsc(json.dumps(doc))
        t.analyze()
        return json.loads(t.to_json())["movements"]
    one, two = run(0), run(storage)
    i = MOVEMENTS.index("M7")
    left = two[i]
    want = two_stage_total(one[i]["movement_capacity"], left["movement_capacity_stage1"],
                           left["movement_capacity_stage2"], demand["v1u"], storage)
    assert left["movement_capacity"] == pytest.approx(want, rel=1e-12, abs=1e-12)
    assert one[:i] + one[i + 1:] == two[:i] + two[i + 1:]


# Upstream platoons that block movement 7 the whole cycle (derived p_b,7 = 1):
# no gap is left, so its capacity is 0, and so is the two-stage total through
# its Stage II of capacity 0; the lane with flow is F without delay.
def test_movement_blocked_all_the_time_has_capacity_0():
    doc = {"demand": {"v1": 100, "v2": 800, "v3": 1500, "v4": 60, "v5": 200, "v7": 100, "v9": 200, "v12": 5},
           "geometry": {"major_lanes_per_direction": 1, "median_storage_nb": 3, "median_storage_sb": 3},
           "heavy_vehicle_pct": 25, "phf": 1.0,
           "upstream_signals": {"cycle_s": 60,
                                "eastbound": {"distance_ft": 800, "progression_speed_mph": 25, "discharges": [
                                    [300, 1800, 23.480347988119615, 36.379181135236024, 19.115478384196436],
                                    [600, 1800, 14.895474031293949, 24.01505283110857, 8.223597864393582]]},
                                "westbound": {"distance_ft": 2640, "progression_speed_mph": 35, "discharges": [
                                    [300, 1800, 35.406441746463855, 12.304126090972524, 22.569142374950616],
                                    [1400, 1800, 14.37625569098715, 14.298651936046813, 17.00435258290824]]}}}
    t = Twsc(json.dumps(doc))
    t.analyze()
    assert t.platoon_blockage[2] == 1.0
    left = json.loads(t.to_json())["movements"][MOVEMENTS.index("M7")]
    assert left["potential_capacity"] == 0.0
    assert left["movement_capacity_stage1"] == pytest.approx(30.9, abs=0.05)
    assert left["movement_capacity_stage2"] == 0.0
    assert left["movement_capacity"] == 0.0
    assert t.get_lane_result("nb", 0) == (0.0, None, "F", None)
    assert Twsc(t.to_json()).to_json() == t.to_json()


# A given blockage of 1 on a street whose conflicting flow exceeds the
# saturation flow 1,500 N: Equation 20-19 would divide by 1 - p_b = 0.
@pytest.mark.parametrize("movement, pb_index", [("1", 0), ("4", 1), ("7", 2), ("8", 3), ("9", 4), ("12", 7)])
def test_given_full_blockage_leaves_capacity_0(movement, pb_index):
    t = make({"v1": 50, "v2": 2200, "v3": 200, "v4": 50, "v5": 2300, "v6": 200, "v7": 40, "v8": 30, "v9": 60,
              "v10": 40, "v11": 30, "v12": 60}, geometry={"major_lanes_per_direction": 1})
    pb = [0.0] * 8
    pb[pb_index] = 1.0
    t.set_platoon_blockage(*pb)
    t.analyze()
    assert t.get_potential_capacity(movement) == 0.0
    assert t.get_movement_capacity(movement) == 0.0


def discharge(volume, green, start):
    return [volume, 1800.0, start, green, green / 2]


# Over generated studies with upstream signals or a given blockage, no minor
# or major-left movement that carries flow is left without a capacity.
@settings(max_examples=120, derandomize=True, deadline=None)
@given(st.fixed_dictionaries({f"v{k}": st.sampled_from([0, 20, 100, 300])
                              for k in ("1", "1u", "4", "4u", "7", "8", "9", "10", "11", "12")}),
       st.sampled_from([200, 800, 1600]), st.sampled_from([200, 800, 1600]), st.sampled_from([0, 600, 1500]),
       st.sampled_from([1, 2, 3]), st.sampled_from([0, 1, 3]), st.booleans(),
       st.one_of(st.lists(st.sampled_from([0.0, 0.5, 1.0]), min_size=8, max_size=8),
                 st.tuples(st.sampled_from([60, 90]),
                           st.lists(st.tuples(st.sampled_from([300, 900, 1800]), st.sampled_from([10, 30, 50]),
                                              st.sampled_from([0, 15, 40])), min_size=1, max_size=3),
                           st.sampled_from([300, 800, 2640]))))
def test_capacity_never_null_where_flow_is_positive(demand, v2, v5, v3, lanes, storage, three_leg, blockage):
    demand = dict(demand, v2=v2, v5=v5, v3=v3)
    if three_leg:
        demand.update(v1=0, v6=0, v8=0, v10=0, v11=0, v12=0)
    doc = {"demand": demand, "heavy_vehicle_pct": 10.0,
           "geometry": {"major_lanes_per_direction": lanes, "is_three_leg": three_leg, "median_storage_nb": storage,
                        "median_storage_sb": storage, "minor_lanes_nb": "Separate", "minor_lanes_sb": "Separate"}}
    if isinstance(blockage, list):
        doc["platoon_blockage"] = dict(zip(("pb1", "pb4", "pb7", "pb8", "pb9", "pb10", "pb11", "pb12"), blockage))
    else:
        cycle, discharges, distance = blockage
        signal = {"distance_ft": distance, "progression_speed_mph": 30,
                  "discharges": [discharge(v, g, s) for v, g, s in discharges]}
        doc["upstream_signals"] = {"cycle_s": cycle, "eastbound": signal, "westbound": signal}
    t = Twsc(json.dumps(doc))
    t.analyze()
    written = json.loads(t.to_json())
    for name, r in zip(MOVEMENTS, written["movements"]):
        if r["flow_rate"] > 0 and r["critical_headway"] is not None:
            assert r["movement_capacity"] is not None, (name, r)
    for lane in written["lanes_nb"] + written["lanes_sb"]:
        assert lane["capacity"] is not None, lane
