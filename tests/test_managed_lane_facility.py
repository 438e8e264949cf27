"""ManagedLaneFacility: a Chapter 10 GP facility with a parallel managed-lane lane group."""
import inspect
import json
import math
import random
import re

import pytest
from hypothesis import given, settings, strategies as st

from nested import leaves
from readback import assert_reads_back, method_calls
from wendacor import FreewayFacility, ManagedLaneFacility, ManagedLanes

PREFIX = "invalid ML facility JSON: "
POSITION = re.compile(r" at line \d+ column \d+$")
FHV = 1 / 1.05  # 5 % heavy vehicles, level terrain

ML_DEFAULTS = {"lane_type": "ContinuousAccess", "lanes": 1, "ffs": None, "caf": 1.0, "saf": 1.0,
               "on_ramp_demand": [], "off_ramp_demand": []}
KEYS = ["gp", "ml", "ml_entry_demand", "ml_ffs", "cross_weave", "ml_demand", "ml_capacity", "ml_dc_ratio",
        "ml_speed", "ml_density_veh", "ml_density_pc", "ml_los", "ml_friction_active", "gp_group_performance",
        "ml_group_performance", "facility_performance"]
MATRIX_METHODS = ["gp_capacity", "gp_speed", "gp_density_veh", "ml_capacity", "ml_dc_ratio", "ml_speed",
                  "ml_density_veh", "ml_friction_active"]
GROUP = {"space_mean_speed": 50.0, "avg_density_veh": 20.0, "avg_density_pc": 21.0, "los": "C"}


def gp(*lanes, demand=(3000.0,), **params):
    return {"segments": [{"lanes": n} for n in lanes], "mainline_demand": list(demand), **params}


def flat(matrix):
    return [x for row in matrix for x in row]


def ml_facility(doc):
    return ManagedLaneFacility(json.dumps(doc))


def analysed(doc):
    f = ml_facility(doc)
    f.run_analysis()
    return f


def read_error(text):
    with pytest.raises(ValueError) as info:
        ManagedLaneFacility(text)
    message = str(info.value)
    assert message.startswith(PREFIX), message
    assert POSITION.search(message), message
    return POSITION.sub("", message[len(PREFIX):])


# ---- construction and the class surface -----------------------------------------------------

@pytest.mark.parametrize("make", [lambda: ManagedLaneFacility(), lambda: ManagedLaneFacility(json=None),
                                  lambda: ManagedLaneFacility("{}"), lambda: ManagedLaneFacility(" [] \n")])
def test_default_record(make):
    f = make()
    doc = json.loads(f.to_json())
    assert list(doc) == KEYS
    assert doc["gp"] == json.loads(FreewayFacility().to_json())
    assert doc["ml_ffs"] == 60.0
    assert all(doc[k] == [] for k in KEYS if k not in ("gp", "ml_ffs"))
    assert (f.num_segments, f.num_periods) == (0, 0)
    assert repr(f) == str(f) == "ManagedLaneFacility(segments=0, periods=0)"
    assert all(getattr(f, name)() == [] for name in MATRIX_METHODS)
    with pytest.raises(IndexError, match=r"^period 0 out of range \(0 stored\)$"):
        f.facility_los(0)
    before = f.to_json()
    with pytest.raises(ValueError, match="^facility has no segments$"):
        f.run_analysis()
    assert f.to_json() == before


def test_class_surface():
    assert ManagedLaneFacility.__doc__ == (
        "HCM Chapter 10 managed-lane freeway facility (Steps A-9/A-13/A-14/A-17):\n"
        "a general-purpose lane group with a parallel managed-lane lane group.")
    assert str(inspect.signature(ManagedLaneFacility)) == "(json=None)"
    methods = {
        "run_analysis": "Run the full managed-lane facility analysis.",
        "gp_capacity": "GP segment capacity matrix [segment][period], veh/h.",
        "gp_speed": "GP segment speed matrix [segment][period], mi/h.",
        "gp_density_veh": "GP segment density matrix [segment][period], veh/mi/ln.",
        "ml_capacity": "ML segment capacity matrix [segment][period], veh/h.",
        "ml_dc_ratio": "ML demand-to-capacity ratio matrix [segment][period].",
        "ml_speed": "ML segment speed matrix [segment][period], mi/h.",
        "ml_density_veh": "ML segment density matrix [segment][period], veh/mi/ln.",
        "ml_friction_active": "Whether the Step A-13 adjacent friction was active [segment][period].",
        "facility_speed": "Combined facility space mean speed for one period, mi/h.",
        "facility_density_veh": "Combined facility average density for one period, veh/mi/ln.",
        "facility_los": "Combined facility LOS letter for one period (Exhibit 10-6).",
        "to_json": "Serialize the facility (inputs and computed results) to JSON.",
    }
    for name, sentence in methods.items():
        method = getattr(ManagedLaneFacility, name)
        assert method.__text_signature__ == ("($self, period)" if name.startswith("facility_") else "($self)")
        assert method.__doc__ == sentence, name
    f = ManagedLaneFacility()
    for name in ("num_segments", "num_periods"):
        assert not getattr(ManagedLaneFacility, name).__doc__
        with pytest.raises(AttributeError):
            setattr(f, name, 1)


@pytest.mark.parametrize("arg", [b"{}", 5, {}])
def test_constructor_argument_type(arg):
    with pytest.raises(TypeError, match="^argument 'json': "):
        ManagedLaneFacility(arg)


# ---- the JSON document ----------------------------------------------------------------------

@pytest.mark.parametrize("ml, expected", [
    ([None, {"lanes": 2}], [None, {**ML_DEFAULTS, "lanes": 2}]),
    ([["Barrier1", 2]], [{**ML_DEFAULTS, "lane_type": "Barrier1", "lanes": 2}]),
    ([[]], [ML_DEFAULTS]),
    ([{"lane_type": {"Buffer2": None}, "ffs": None, "on_ramp_demand": [100], "note": 1}],
     [{**ML_DEFAULTS, "lane_type": "Buffer2", "on_ramp_demand": [100.0]}]),
    ([["Barrier2", 0, 70, 0.9, 0.95, [1], [2]]],
     [{"lane_type": "Barrier2", "lanes": 0, "ffs": 70.0, "caf": 0.9, "saf": 0.95, "on_ramp_demand": [1.0],
       "off_ramp_demand": [2.0]}]),
])
def test_ml_entry_forms(ml, expected):
    doc = json.loads(ml_facility({"ml": ml}).to_json())
    assert doc["ml"] == expected


def test_array_form_cross_weave_and_lengths_unchecked():
    # Three GP segments, one ML entry, two cross-weave entries: read without complaint.
    f = ManagedLaneFacility(json.dumps([gp(3, 3, 3), [None], [800], 65, [None, [[400], 1000]]]))
    doc = json.loads(f.to_json())
    assert (f.num_segments, f.num_periods) == (3, 1)
    assert (doc["ml"], doc["ml_entry_demand"], doc["ml_ffs"]) == ([None], [800.0], 65.0)
    assert doc["cross_weave"] == [None, {"cw_demand_pc": [400.0], "l_cw_min_ft": 1000.0}]
    with pytest.raises(ValueError, match="^ml has 1 entries but the facility has 3 segments$"):
        f.run_analysis()
    f = ml_facility({"gp": gp(3, 3, 3), "ml": [None] * 3, "cross_weave": [None, None]})
    with pytest.raises(ValueError, match="^cross_weave has 2 entries but the facility has 3 segments$"):
        f.run_analysis()


@pytest.mark.parametrize("text, message", [
    ("5", "invalid type: integer `5`, expected struct ManagedLaneFacility"),
    ("{} x", "trailing characters"),
    (json.dumps(list(json.loads(ManagedLaneFacility().to_json()).values()) + [[]]),
     "trailing characters"),  # 17 elements for 16 fields
    ('{"ml_ffs":60,"ml_ffs":60}', "duplicate field `ml_ffs`"),
    ('{"ml_ffs":null}', "invalid type: null, expected f64"),
    ('{"gp":null}', "invalid type: null, expected struct FreewayFacility"),
    ('{"ml_entry_demand":null}', "invalid type: null, expected a sequence"),
    ('{"gp":{"segments":[{"lanes":1.5}]}}', "invalid type: floating point `1.5`, expected u32"),
    ('{"ml":[5]}', "invalid type: integer `5`, expected struct MlSegmentInput"),
    ('{"ml":[{"lanes":2.0}]}', "invalid type: floating point `2.0`, expected u32"),
    ('{"ml":[{"lanes":2e0}]}', "invalid type: floating point `2.0`, expected u32"),
    ('{"ml":[{"lanes":-1}]}', "invalid value: integer `-1`, expected u32"),
    ('{"ml":[{"lanes":4294967296}]}', "invalid value: integer `4294967296`, expected u32"),
    ('{"ml":[{"lane_type":"barrier1"}]}',
     "unknown variant `barrier1`, expected one of `ContinuousAccess`, `Buffer1`, `Buffer2`, `Barrier1`, `Barrier2`"),
    ('{"ml":[{"caf":null}]}', "invalid type: null, expected f64"),
    ('{"cross_weave":[{"cw_demand_pc":[500]}]}', "missing field `l_cw_min_ft`"),
    ('{"cross_weave":[[[500]]]}', "invalid length 1, expected struct CrossWeave with 2 elements"),
    ('{"cross_weave":[[[500],1000,3]]}', "trailing characters"),
    ('{"cross_weave":[5]}', "invalid type: integer `5`, expected struct CrossWeave"),
    ('{"ml_group_performance":[' + json.dumps({k: v for k, v in GROUP.items() if k != "los"}) + "]}",
     "missing field `los`"),
    ('{"gp_group_performance":[' + json.dumps({**GROUP, "los": None}) + "]}", "expected value"),
    ('{"gp_group_performance":[[50,20,21]]}',
     "invalid length 3, expected struct LaneGroupPerformance with 4 elements"),
    ('{"ml_los":[["G"]]}', "unknown variant `G`, expected one of `A`, `B`, `C`, `D`, `E`, `F`"),
    ('{"ml_friction_active":[[0]]}', "invalid type: integer `0`, expected a boolean"),
    ('{"note":' + "[" * 200 + "]" * 200 + "}", "recursion limit exceeded"),
])
def test_reading_errors(text, message):
    assert read_error(text) == message


def test_results_in_a_document_before_any_run():
    f = ml_facility({"ml_speed": [[55.5, None]], "ml_friction_active": [[True]],
                     "facility_performance": [{"space_mean_speed": 50.0, "avg_density_veh": 20.0,
                                               "avg_density_pc": 21.0, "los": "C", "vmt_served": 1.0,
                                               "vmt_demand": 1.0, "vht": 0.5, "vhd": None}]})
    speed = f.ml_speed()
    assert speed[0][0] == 55.5 and math.isnan(speed[0][1])  # a null result reads as NaN
    assert f.ml_friction_active() == [[True]]
    assert (f.facility_speed(0), f.facility_density_veh(0), f.facility_los(0)) == (50.0, 20.0, "C")
    with pytest.raises(IndexError, match=r"^period 1 out of range \(1 stored\)$"):
        f.facility_speed(1)


# ---- analysis ---------------------------------------------------------------------------------

def worked_example():
    """Three 3-lane GP segments at 60 mi/h, 3000 veh/h (v_p 1050 pc/h/ln, below the 1600 breakpoint:
    60 mi/h, 16.667 veh/mi/ln). Managed lanes beside segments 0 and 1 (Barrier 1 at 65 mi/h) and 2
    (Buffer 1 with 0 lanes, the facility's 60 mi/h, 200 veh/h joining in period 0)."""
    return {
        "gp": {**gp(3, 3, 3, demand=(3000, 3000)), "segments": [{"length_ft": 2640}, {}, {}]},
        "ml": [{"lane_type": "Barrier1", "ffs": 65}, {"lane_type": "Barrier1", "ffs": 65},
               {"lane_type": "Buffer1", "lanes": 0, "on_ramp_demand": [200]}],
        "ml_entry_demand": [1000, 600],
    }


def test_worked_example():
    f = analysed(worked_example())
    assert repr(f) == "ManagedLaneFacility(segments=3, periods=2)"
    assert f.gp_speed() == [[60.0, 60.0]] * 3
    assert flat(f.gp_density_veh()) == pytest.approx([3000 / 3 / 60] * 6)
    # Capacities: Barrier 1 (1750 - 10 x 10) x fHV; Buffer 1 (1700 - 10 x 15) x fHV.
    assert flat(f.ml_capacity()) == pytest.approx([1650 * FHV] * 4 + [1550 * FHV] * 2)
    # Barrier 1, period 0: v_p 1050 on the curve (BP 800, c 1650, K_c 35, exponent 1.4):
    #   S = 61.8 - ((1050 - 800) / 850) ** 1.4 x (61.8 - 1650 / 35) = 59.15772
    # period 1: v_p 630 below the breakpoint: S = 65 - 0.004 x 630 = 62.48.
    # Buffer 1, period 0: v_p 1260 on the curve (BP 600, c 1550, K_c 30, 0.0033 mi/h per pc/h/ln):
    #   S = 58.02 - (660 / 950) ** 1.4 x (58.02 - 1550 / 30) = 54.20451
    # period 1: v_p 630: S = 58.02 - (30 / 950) ** 1.4 x 6.35333 = 57.96963.
    speeds = [[59.157720, 62.48], [59.157720, 62.48], [54.204512, 57.969632]]
    assert flat(f.ml_speed()) == pytest.approx(flat(speeds), abs=1e-6)
    v_p = [1050, 630, 1050, 630, 1260, 630]
    assert flat(f.ml_density_veh()) == pytest.approx(
        [v / s * FHV if s else 0.0 for v, s in zip(v_p, flat(speeds))], rel=1e-6)
    assert flat(f.ml_dc_ratio()) == pytest.approx([1000 / (1650 * FHV), 600 / (1650 * FHV)] * 2 +
                                                  [1200 / (1550 * FHV), 600 / (1550 * FHV)])
    assert f.ml_friction_active() == [[False, False]] * 3
    doc = json.loads(f.to_json())
    assert doc["ml_demand"] == [[1000.0, 600.0], [1000.0, 600.0], [1200.0, 600.0]]
    assert doc["ml_los"] == [["B", "A"], ["B", "A"], ["C", "A"]]  # 17.75, 10.08 | 23.25, 10.87 pc/mi/ln
    assert doc["cross_weave"] == [None, None, None]

    # Period 0, both groups: GP terms over 5640 ft x 3 lanes, ML terms over 4140 ft (Barrier 1) and
    # 1500 ft (Buffer 1), one lane.
    lengths = 2640 + 1500 + 1500
    s0, s2 = speeds[0][0], speeds[2][0]
    speed = (3000 * lengths + 1000 * 4140 + 1200 * 1500) / (3000 * lengths / 60 + 1000 * 4140 / s0 + 1200 * 1500 / s2)
    density = (3000 / 3 / 60 * lengths * 3 + 1050 / s0 * FHV * 4140 + 1260 / s2 * FHV * 1500) / (lengths * 3 + 5640)
    assert f.facility_speed(0) == pytest.approx(speed, rel=1e-7)
    assert f.facility_density_veh(0) == pytest.approx(density, rel=1e-7)
    assert f.facility_los(0) == "B"  # 17.94 pc/mi/ln
    ml_group = doc["ml_group_performance"][0]
    assert ml_group["space_mean_speed"] == pytest.approx((1000 * 4140 + 1200 * 1500) / (1000 * 4140 / s0 + 1200 * 1500 / s2))
    assert ml_group["los"] == "C"  # (17.75 x 4140 + 23.25 x 1500) / 5640 = 19.21 pc/mi/ln
    p = doc["facility_performance"][0]
    assert p["vmt_served"] == pytest.approx(0.25 * (3000 * lengths + 1000 * 4140 + 1200 * 1500) / 5280)
    assert p["vhd"] == pytest.approx(0.25 * (1000 * (4140 / 5280) * (1 / s0 - 1 / 65)
                                             + 1200 * (1500 / 5280) * (1 / s2 - 1 / 60)))
    assert (f.facility_los(1), doc["ml_group_performance"][1]["los"]) == ("B", "A")
    with pytest.raises(IndexError, match=r"^period 2 out of range \(2 stored\)$"):
        f.facility_los(2)


@pytest.mark.parametrize("schedule_1, caf_1", [
    (None, [1.0, 1.0, 1.0]),
    ([0.8, 0.7], [0.8, 0.7, 1.0]),  # a work zone's schedule, short: caf after its end
])
def test_cross_weave_lowers_the_capacity_factor_of_each_period(schedule_1, caf_1):
    doc = {"gp": gp(3, 3, 3, demand=(3000, 3000, 3000)), "ml": [None] * 3,
           "cross_weave": [None, {"cw_demand_pc": [500, 0], "l_cw_min_ft": 1000}, [[50], 3000]]}
    doc["gp"]["segments"][1]["caf_schedule"] = schedule_1
    doc["gp"]["segments"][2] = {"lanes": 2, "caf": 0.9, "caf_schedule": [0.5, 0.5, 0.5]}
    f = analysed(doc)
    # CRF = -0.0897 + 0.0252 ln 500 - 0.00001453 x 1000 + 0.002967 x 3 = 0.06128; c_base 2300 pc/h/ln.
    crf = -0.0897 + 0.0252 * math.log(500) - 0.01453 + 0.002967 * 3
    assert crf == pytest.approx(0.06128, abs=5e-6)
    base = 2300 * 3 * FHV
    assert f.gp_capacity()[1] == pytest.approx([caf_1[0] * base * (1 - crf), caf_1[1] * base, caf_1[2] * base])
    # Segment 2: 50 pc/h over 3000 ft with 2 lanes gives -0.0288, no reduction; its schedule stands.
    assert f.gp_capacity()[2] == pytest.approx([0.5 * 2300 * 2 * FHV] * 3)
    # The document keeps the user's schedules, so a second run gives the same results.
    text = f.to_json()
    schedules = [s["caf_schedule"] for s in json.loads(text)["gp"]["segments"]]
    assert schedules == [None, schedule_1, [0.5, 0.5, 0.5]]
    f.run_analysis()
    assert f.to_json() == text


@pytest.mark.parametrize("gp_change, message", [
    (lambda gp: gp.update(heavy_vehicle_pct=5.0), "heavy_vehicle_pct must be in [0, 1] (0.05 for 5 %), got 5"),
    (lambda gp: gp["segments"][2].update(lanes=1), "segment 2 (Basic): lanes must be in [2, inf) (1 in a work zone), got 1"),
])
@pytest.mark.parametrize("cross_weave", [[None, [[300, 300], 1500], None], []])
def test_a_refused_run_changes_nothing(gp_change, message, cross_weave):
    # Neither the cross-weave schedules nor the list of cross weaves are left behind.
    doc = {**worked_example(), "cross_weave": cross_weave}
    gp_change(doc["gp"])
    f = ml_facility(doc)
    before = f.to_json()
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        f.run_analysis()
    assert f.to_json() == before


def test_failed_run_keeps_results_and_reports_the_gp_message():
    doc = worked_example()
    f = analysed(doc)
    before = f.to_json()
    doc["gp"]["segments"][0]["seg_type"] = "Merge"
    doc.update({k: v for k, v in json.loads(before).items() if k not in ("gp", "ml", "ml_entry_demand")})
    g = ml_facility(doc)
    with pytest.raises(ValueError, match=r"^first and last segments must be basic freeway segments \(Chapter 10\)$"):
        g.run_analysis()
    assert g.ml_speed() == f.ml_speed() and g.facility_los(1) == f.facility_los(1)


def with_changes(**changes):
    """worked_example() with ml[0] and ml[2] updated by changes["ml0"], changes["ml2"], the GP segment 1 by
    changes["gp1"] and the rest of the keys set."""
    doc = worked_example()
    doc["cross_weave"] = [None, {"cw_demand_pc": [300, 300], "l_cw_min_ft": 1500}, None]
    for key in ("ml0", "ml2"):
        doc["ml"][int(key[2:])].update(changes.pop(key, {}))
    doc["gp"]["segments"][1].update(changes.pop("gp1", {}))
    return {**doc, **changes}


@pytest.mark.parametrize("changes, message", [
    # A closed managed lane, or a negative factor.
    (dict(ml0={"caf": 0.0}), "ml[0]: caf must be in (0, inf), got 0"),
    (dict(ml2={"caf": -0.5}), "ml[2]: caf must be in (0, inf), got -0.5"),
    (dict(ml2={"saf": 0.0}), "ml[2]: saf must be in (0, inf), got 0"),
    # Flows that are no flows.
    (dict(ml_entry_demand=[1000, -1]), "period 1: ml_entry_demand must be in [0, inf), got -1"),
    (dict(ml2={"on_ramp_demand": [-200]}), "ml[2], period 0: on_ramp_demand must be in [0, inf), got -200"),
    (dict(ml0={"off_ramp_demand": [0, -5]}), "ml[0], period 1: off_ramp_demand must be in [0, inf), got -5"),
    (dict(cross_weave=[None, [[300, -300], 1500], None]),
     "cross_weave[1], period 1: cw_demand_pc must be in [0, inf), got -300"),
    # An exit taking more than the managed lanes carry to it (segment 2's own entry included).
    (dict(ml2={"off_ramp_demand": [1201]}), "ml[2], period 0: off_ramp_demand must be at most the 1200 veh/h reaching it, got 1201"),
    (dict(ml0={"off_ramp_demand": [0, 601]}), "ml[0], period 1: off_ramp_demand must be at most the 600 veh/h reaching it, got 601"),
    # Managed-lane flow reaching a segment without a managed lane would vanish there.
    (dict(ml=[{"lane_type": "Barrier1", "ffs": 65}, None, {"lane_type": "Buffer1"}]),
     "segment 1, period 0: 1000 veh/h of managed-lane flow reach it, but ml[1] is null (no managed lane): let the "
     "flow leave by a managed-lane off_ramp_demand upstream, or give the segment a managed lane"),
    # Speeds and lengths no managed lane has.
    (dict(ml_ffs=-5.0), "ml_ffs must be in (0, inf), got -5"),
    (dict(ml0={"ffs": 0.0}), "ml[0]: ffs must be in (0, inf), got 0"),
    (dict(cross_weave=[None, [[300, 300], -1500], None]),
     "cross_weave[1]: l_cw_min_ft must be in [0, inf), got -1500"),
    # The GP facility's refusals, before the managed lanes' and before its cross-weave schedules.
    (dict(gp={**worked_example()["gp"], "phf": 0.0}),
     "phf must be in [0.25, 1] (PHF = V / (4 V15), Equation 4-2), got 0"),
    (dict(gp1={"caf": 0.0}, ml0={"caf": 0.0}), "segment 1, period 0: caf must be in (0, inf), got 0"),
    (dict(gp1={"seg_type": "Diverge", "off_ramp_demand": [3001]}),
     "segment 1, period 0: off_ramp_demand must be at most the 3000 veh/h reaching it, got 3001"),
])
def test_inputs_the_method_cannot_take_are_refused_before_any_change(changes, message):
    f = ml_facility(with_changes(**changes))
    before = f.to_json()
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        f.run_analysis()
    assert f.to_json() == before


def test_a_small_factor_and_an_exit_of_all_the_flow_still_run():
    f = analysed(with_changes(ml0={"caf": 0.01, "saf": 0.01}, ml2={"off_ramp_demand": [1200, 600]}))
    assert json.loads(f.to_json())["ml_demand"][2] == [0.0, 0.0]
    assert f.ml_dc_ratio()[0][0] > 1.0 and f.facility_los(0) == "F"


def test_a_metered_gp_on_ramp_queues_below_gp_capacity():
    doc = worked_example()
    doc["gp"]["segments"][1] = {"seg_type": "Merge", "on_ramp_demand": [1200, 1200], "ramp_metering": [600, 600]}
    f = analysed(doc)
    gp = json.loads(f.to_json())["gp"]
    assert max(max(row) for row in gp["dc_ratio"]) <= 1.0
    assert gp["first_oversat_period"] == 0 and gp["on_ramp_queue"][1] == pytest.approx([150.0, 300.0])
    assert gp["volume_served"][2] == pytest.approx([3600.0, 3600.0])


def test_matrices_are_copies():
    f = analysed(worked_example())
    for name in MATRIX_METHODS:
        m = getattr(f, name)()
        assert len(m) == 3 and all(len(row) == 2 for row in m), name
        m[0][0] = "changed"
        m.append([])
        assert getattr(f, name)() != m, name


@pytest.mark.parametrize("period, error, message", [
    (-1, OverflowError, None),
    (2**64, OverflowError, None),
    ("0", TypeError, "argument 'period': "),
    (0.0, TypeError, "argument 'period': "),
    (None, TypeError, "argument 'period': "),
])
def test_period_argument_errors(period, error, message):
    f = analysed(worked_example())
    for method in (f.facility_speed, f.facility_density_veh, f.facility_los):
        with pytest.raises(error) as info:
            method(period)
        if message:
            assert str(info.value).startswith(message)
    assert f.facility_los(period=1) in "ABCDEF"
    with pytest.raises(TypeError):
        f.facility_los()


def test_to_json_round_trip():
    f = analysed(worked_example())
    text = f.to_json()
    g = ManagedLaneFacility(text)
    assert g.to_json() == text
    assert [g.facility_speed(p) for p in (0, 1)] == [f.facility_speed(p) for p in (0, 1)]
    assert g.ml_speed() == f.ml_speed()
    g.run_analysis()  # a second analysis of the same record: the same results
    assert g.to_json() == text


def test_unbounded_results_read_back_as_analysed():
    doc = worked_example()
    doc["ml_entry_demand"] = [1e308, 600]
    doc["ml"][0]["on_ramp_demand"] = [1e308]
    f = analysed(doc)
    text = f.to_json()
    written = json.loads(text)
    assert written["ml_demand"][0][0] is None and written["facility_performance"][0]["vmt_demand"] is None
    assert f.ml_dc_ratio()[0][0] == math.inf
    g = ManagedLaneFacility(text)
    assert g.ml_dc_ratio()[0][0] == math.inf  # what the null stood for, not NaN
    assert g.to_json() == text  # written as null again
    # The lane serves its capacity, not the infinite demand: the speeds stay finite.
    assert math.isfinite(f.facility_speed(0)) and g.facility_speed(0) == f.facility_speed(0)
    assert g.ml_capacity() == f.ml_capacity()
    assert g.facility_speed(1) == f.facility_speed(1)


@pytest.mark.parametrize("segments, periods, time_step_s, message", [
    (501, 1, 15, "segments: 501 segments exceed the limit of 500"),
    (3, 100_000, 15, "mainline_demand: 100000 analysis periods exceed the limit of 500"),
    (3, 1, 0.5, "time_step_s must be in [1, 1800], got 0.5"),
    (41, 500, 1.8, "segment-steps: 41 segments x 500 periods (mainline_demand) x 500 steps per period "
                   "(time_step_s 1.8) = 10250000 exceed the limit of 10000000"),
])
def test_work_limits_refuse_before_building_cross_weave_schedules(segments, periods, time_step_s, message):
    # Segments x periods schedule values are not built for a facility the GP method refuses anyway.
    doc = {"gp": gp(*[3] * segments, demand=[3000] * periods, time_step_s=time_step_s), "ml": [None] * segments,
           "cross_weave": [[[500], 1000]] * segments}
    f = ml_facility(doc)
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        f.run_analysis()
    assert all(s["caf_schedule"] is None for s in json.loads(f.to_json())["gp"]["segments"])


# ---- managed lanes over capacity --------------------------------------------------------------

ML_TYPES = ["ContinuousAccess", "Buffer1", "Buffer2", "Barrier1", "Barrier2"]
DENSITY_AT_CAPACITY = {"ContinuousAccess": 30, "Buffer1": 30, "Buffer2": 45, "Barrier1": 35, "Barrier2": 45}


def one_mile_facility(ml_demand, lane_type="Buffer1", gp_demand=4500.0, phf=1.0):
    """Three one-mile, 3-lane GP segments at 65 mi/h with one managed lane beside each."""
    segments = [{"seg_type": "Basic", "length_ft": 5280.0, "lanes": 3}] * 3
    return {"gp": {"segments": segments, "mainline_demand": [gp_demand], "ffs": 65.0, "heavy_vehicle_pct": 0.05,
                   "phf": phf},
            "ml": [{"lane_type": lane_type, "lanes": 1}] * 3, "ml_entry_demand": [ml_demand], "ml_ffs": 65.0}


ML_CAPACITY_75 = {"ContinuousAccess": 1800, "Buffer1": 1700, "Buffer2": 1850, "Barrier1": 1750, "Barrier2": 2100}


def ml_capacity_veh(lane_type):
    return (ML_CAPACITY_75[lane_type] - 100) * FHV  # 65 mi/h: 10 mi/h below 75


@pytest.mark.parametrize("lane_type", ML_TYPES)
@pytest.mark.parametrize("gp_demand", [4500.0, 6200.0])  # GP density below 35, then above (friction)
def test_an_over_capacity_managed_lane_carries_its_capacity_at_the_speed_at_capacity(lane_type, gp_demand):
    capacity = ml_capacity_veh(lane_type)
    ratios = [0.9, 0.99, 1.0, 1.01, 1.2, 2.0, 10.0]
    runs = [json.loads(analysed(one_mile_facility(r * capacity, lane_type, gp_demand)).to_json()) for r in ratios]
    at_capacity = runs[ratios.index(1.0)]
    speed_c = at_capacity["ml_speed"][0][0]
    gp_density = at_capacity["gp"]["density_pc"][0][0]
    assert (gp_density > 35) == (gp_demand > 5000)
    friction = lane_type in ("ContinuousAccess", "Buffer1") and gp_density > 35
    assert at_capacity["ml_friction_active"][0][0] == friction
    # The stand-alone segment keeps its answer above capacity: speed 0, 50 pc/mi/ln.
    spelling = "continuous_access" if lane_type == "ContinuousAccess" else lane_type.lower()
    alone = ManagedLanes(lane_type=spelling, ffs=65.0, demand=1.01 * capacity / FHV, gp_density=gp_density)
    assert alone.run_analysis() == "F" and (alone.speed, alone.density) == (0.0, 50.0)

    for r, doc in zip(ratios, runs):
        perf = doc["facility_performance"][0]
        gp_perf = doc["gp"]["facility_performance"][0]
        for k in range(3):
            speed, density = doc["ml_speed"][k][0], doc["ml_density_pc"][k][0]
            if r <= 1.0:
                # At or below capacity: the segment model, as the stand-alone class gives it.
                seg = ManagedLanes(lane_type=spelling, ffs=65.0, demand=r * capacity / FHV,
                                   gp_density=doc["gp"]["density_pc"][k][0])
                assert doc["ml_los"][k][0] == seg.run_analysis()
                assert (speed, density) == (seg.speed, seg.density)
            else:
                assert doc["ml_los"][k][0] == "F"
                assert speed == speed_c > 0
                assert density == pytest.approx((ML_CAPACITY_75[lane_type] - 100) / speed_c, rel=1e-12)
                assert density <= (45 if friction else DENSITY_AT_CAPACITY[lane_type]) + 1e-9
        # The lane serves at most its capacity; what it cannot carry stays in the demand.
        served = min(r, 1.0) * capacity
        assert perf["vmt_served"] == pytest.approx(gp_perf["vmt_served"] + 3 * 0.25 * served, rel=1e-12)
        assert perf["vmt_demand"] == pytest.approx(gp_perf["vmt_demand"] + 3 * 0.25 * r * capacity, rel=1e-12)
        assert perf["vht"] == pytest.approx(gp_perf["vht"] + 3 * 0.25 * served / doc["ml_speed"][0][0], rel=1e-12)
        for group in (perf, doc["ml_group_performance"][0]):
            assert 0 < group["space_mean_speed"] <= 65.0
        assert doc["ml_group_performance"][0]["space_mean_speed"] == pytest.approx(doc["ml_speed"][0][0], rel=1e-12)
        assert (perf["los"] == "F") == (r > 1.0)
    # Rising managed-lane demand never lowers the vehicle-hours.
    for key in ("vht", "vhd"):
        series = [doc["facility_performance"][0][key] for doc in runs]
        assert series == sorted(series), key


def test_reproduced_over_capacity_managed_lane_no_longer_speeds_up_the_facility():
    # ML d/c 0.99 and 1.01 beside a 3-lane GP facility: the facility was 61.4 mi/h, then 86.6
    # (above its 65 mi/h free-flow speed) with VHT falling from 73.4 to 52.3.
    capacity = ml_capacity_veh("Buffer1")
    below, above = (json.loads(analysed(one_mile_facility(r * capacity)).to_json())["facility_performance"][0]
                    for r in (0.99, 1.01))
    assert below["space_mean_speed"] == pytest.approx(61.4, abs=0.05)
    assert below["space_mean_speed"] > above["space_mean_speed"] > 60.0
    assert above["vht"] > below["vht"] and above["vhd"] > below["vhd"]


def test_a_peak_hour_factor_is_one_flow_basis_on_both_sides():
    # PHF 0.9: a managed-lane demand of 0.95 c is the flow rate 1.056 c. Its d/c, its grade, the
    # lane group's grade and the flow it serves all read that rate (d/c and the group once read
    # the demand, 0.95 and D, beside a segment graded F), as the GP lanes do.
    capacity = ml_capacity_veh("Barrier2")
    doc = json.loads(analysed(one_mile_facility(0.95 * capacity, "Barrier2", phf=0.9)).to_json())
    assert doc["ml_demand"] == [[pytest.approx(0.95 * capacity / 0.9, rel=1e-15)]] * 3
    assert doc["ml_dc_ratio"] == [[pytest.approx(0.95 / 0.9, rel=1e-12)]] * 3
    assert doc["ml_speed"] == [[2000 / 45]] * 3
    assert doc["ml_los"] == [["F"]] * 3
    assert doc["ml_group_performance"][0]["los"] == doc["facility_performance"][0]["los"] == "F"
    perf = doc["facility_performance"][0]
    gp_vmt = 3 * 0.25 * 4500 / 0.9  # three one-mile GP segments at the GP rate
    assert perf["vmt_served"] == pytest.approx(gp_vmt + 3 * 0.25 * capacity, rel=1e-12)
    assert perf["vmt_demand"] == pytest.approx(gp_vmt + 3 * 0.25 * 0.95 * capacity / 0.9, rel=1e-12)
    below = json.loads(analysed(one_mile_facility(0.85 * capacity, "Barrier2", phf=0.9)).to_json())
    assert below["ml_dc_ratio"][0][0] == pytest.approx(0.85 / 0.9, rel=1e-12)  # 0.944 of capacity: the curve
    assert 0 < below["ml_speed"][0][0] and below["ml_los"][0][0] != "F"


@pytest.mark.parametrize("phf", [0.9, 0.77])
def test_a_peak_hour_factor_gives_what_the_flow_rates_give(phf):
    # Demands at PHF p are analysed as the flow rates demand / p at PHF 1, on the GP and the
    # managed-lane side alike.
    for seed in range(20):
        doc = random_ml_facility(seed)
        doc["gp"]["phf"] = phf
        rates = scaled_ml_demand(doc, 1 / phf)
        rates["gp"] = dict(doc["gp"], phf=1.0, mainline_demand=[x / phf for x in doc["gp"]["mainline_demand"]],
                           segments=[{k: [x / phf for x in v] if k.endswith("_demand") else v for k, v in s.items()}
                                     for s in doc["gp"]["segments"]])
        r, q = (json.loads(analysed(d).to_json()) for d in (doc, rates))
        for record in (r, q):  # the inputs aside, the same document
            del record["gp"]["phf"], record["gp"]["mainline_demand"], record["gp"]["segments"]
            del record["ml"], record["ml_entry_demand"]
        assert same(r, q), seed


def same(a, b):
    """Equal records, numbers to rounding."""
    a, b = leaves(a), leaves(b)
    return len(a) == len(b) and all(x == y if not isinstance(x, float) else x == pytest.approx(y, rel=1e-9, abs=1e-9)
                                    for x, y in zip(a, b))


def random_ml_facility(seed):
    """A seeded facility: GP segments of every kind from light to congested beside managed lanes of
    every type, from light to far over capacity."""
    rnd = random.Random(seed)
    n, periods = rnd.randint(3, 8), rnd.randint(1, 5)
    lanes = rnd.choice([2, 3, 4])
    segments = []
    for i in range(n):
        kind = "Basic" if i in (0, n - 1) else rnd.choice(["Basic", "Merge", "Diverge", "Weaving", "OverlappingRamp"])
        s = {"seg_type": kind, "length_ft": rnd.choice([800, 1500, 2500, 5280]),
             "lanes": max(2, lanes + rnd.choice([0, 0, 1, -1]))}
        if kind in ("Merge", "Weaving"):
            s["on_ramp_demand"] = [rnd.uniform(100, 900) for _ in range(periods)]
        if kind in ("Diverge", "Weaving"):
            s["off_ramp_demand"] = [rnd.uniform(100, 500) for _ in range(periods)]
        segments.append(s)
    load = rnd.uniform(0.4, 1.15)
    gp_doc = {"segments": segments, "mainline_demand": [2000 * lanes * load * rnd.uniform(0.8, 1.1)
                                                         for _ in range(periods)],
              "ffs": rnd.choice([55.0, 65.0, 75.0]), "heavy_vehicle_pct": rnd.choice([0.0, 0.05, 0.1]),
              "terrain": rnd.choice(["Level", "Rolling"]), "phf": rnd.choice([1.0, 1.0, 0.95, 0.9]),
              "jam_density_pc": rnd.choice([170.0, 190.0, 210.0, 250.0])}
    ml = []
    for _ in range(n):
        if rnd.random() < 0.2:
            # A default managed lane: the managed lanes run the whole facility (flow reaching a
            # segment without one is refused).
            ml.append({"lane_type": "ContinuousAccess", "lanes": 1})
            continue
        m = {"lane_type": rnd.choice(ML_TYPES), "lanes": rnd.choice([1, 1, 2]),
             "caf": rnd.choice([1.0, rnd.uniform(0.6, 1.0)]), "saf": rnd.choice([1.0, rnd.uniform(0.85, 1.0)])}
        if rnd.random() < 0.3:
            m["ffs"] = rnd.choice([55.0, 75.0])
        if rnd.random() < 0.3:
            m["on_ramp_demand"] = [rnd.uniform(0, 400) for _ in range(periods)]
        ml.append(m)
    ml_load = rnd.uniform(0.3, 1.6)
    return {"gp": gp_doc, "ml": ml, "ml_entry_demand": [1700 * ml_load * rnd.uniform(0.8, 1.2) for _ in range(periods)],
            "ml_ffs": rnd.choice([55.0, 65.0])}


def scaled_ml_demand(doc, factor):
    doc = json.loads(json.dumps(doc))
    doc["ml_entry_demand"] = [x * factor for x in doc["ml_entry_demand"]]
    for m in doc["ml"]:
        if m and "on_ramp_demand" in m:
            m["on_ramp_demand"] = [x * factor for x in m["on_ramp_demand"]]
    return doc


def test_random_managed_lane_facilities_stay_physical():
    over_cells = 0
    for seed in range(300):
        doc = random_ml_facility(seed)
        r = json.loads(analysed(doc).to_json())
        g = r["gp"]
        fhv = 1 / (1 + g["heavy_vehicle_pct"] * (1.0 if g["terrain"] == "Level" else 2.0))
        jam = g["jam_density_pc"]
        periods = range(len(g["mainline_demand"]))
        ffs = [m.get("ffs") or doc["ml_ffs"] for m in doc["ml"] if m] + [g["ffs"]]
        for j in periods:
            for i in range(len(g["segments"])):  # the GP lanes, congested or not
                cell = (seed, i, j)
                assert 0 < g["speed"][i][j] <= g["ffs"] * (1 + 1e-12), cell
                assert g["density_pc"][i][j] <= jam * (1 + 1e-12), cell
                assert g["volume_served"][i][j] <= g["capacity"][i][j] * (1 + 1e-9), cell
            ml_served_vmt = 0.0
            for k, m in enumerate(doc["ml"]):
                if not m:
                    continue
                cell = (seed, k, j)
                demand, capacity = r["ml_demand"][k][j], r["ml_capacity"][k][j]
                ml_served_vmt += 0.25 * min(demand, capacity) * g["segments"][k]["length_ft"] / 5280
                speed, density = r["ml_speed"][k][j], r["ml_density_pc"][k][j]
                # (At a low adjusted FFS the Chapter 12 curve's speed at capacity, c / K_c, can sit a
                # little above FFS x SAF; never above the FFS.)
                assert 0 < speed <= (m.get("ffs") or doc["ml_ffs"]) * (1 + 1e-12), cell
                assert 0 <= density <= 45 * (1 + 1e-12), cell
                flow_rate = demand / (m["lanes"] * fhv)  # ml_demand is the flow rate (over PHF)
                if flow_rate > capacity / (m["lanes"] * fhv) * (1 + 1e-12):
                    over_cells += 1
                    assert r["ml_los"][k][j] == "F", cell
            perf = r["facility_performance"][j]
            assert perf["vmt_served"] == pytest.approx(g["facility_performance"][j]["vmt_served"] + ml_served_vmt,
                                                       rel=1e-9)
            for group in (perf, r["ml_group_performance"][j], r["gp_group_performance"][j]):
                assert 0 < group["space_mean_speed"] <= max(ffs) * (1 + 1e-12), (seed, j)
        # More managed-lane demand: never fewer vehicle-hours, and the GP lanes as they were,
        # except where a lane reaching capacity speeds up: at an FFS x SAF below its speed at
        # capacity c / K_c the Chapter 12 curve rises there (3 of the 900 periods; seed 253, PHF
        # 0.95, loses 0.02 % of its VHD, as it does at PHF 1 with the demands over 0.95).
        more = json.loads(analysed(scaled_ml_demand(doc, 1.3)).to_json())
        assert more["gp"] == g
        for j in periods:
            if any(more["ml_speed"][k][j] > r["ml_speed"][k][j]
                   and r["ml_dc_ratio"][k][j] <= 1 < more["ml_dc_ratio"][k][j] for k in range(len(doc["ml"]))):
                continue
            for key in ("vht", "vhd"):
                before = r["facility_performance"][j][key]
                assert more["facility_performance"][j][key] >= before * (1 - 1e-12), (seed, j, key)
    assert over_cells > 500


# ---- a saved study read back answers as the analysed facility ---------------------------------

HUGE = st.sampled_from([1e200, 1e308, 1.7e308])
# An input that drives some result past the largest double (written null): a managed-lane or GP
# demand, a capacity factor, a free-flow speed or FFS x SAF, a lane count; a managed lane's lanes
# at 0 (run as one) sit among the ordinary draws.
EDGES = [None] * 8 + ["ml_entry_demand", "ml_on_ramp", "ml_caf", "ml_saf", "ml_ffs", "ml_lanes",
                      "mainline_demand", "gp_caf", "gp_saf", "c_ifl_override", "length_ft"]


@st.composite
def ml_facilities_at_their_edges(draw):
    """2 to 5 GP segments over 1 to 3 periods beside managed lanes of every type (0 to 2 lanes);
    either lane group a third over capacity, a third light, a third without demand; some managed
    lanes ending before the last segment (their flow leaving by an exit), some cross weaves, and
    some with one input at an edge of EDGES."""
    n, periods = draw(st.integers(2, 5)), draw(st.integers(1, 3))
    kinds = ["Basic", *[draw(st.sampled_from(["Basic", "Merge", "Diverge"])) for _ in range(n - 2)], "Basic"]
    gp_load = draw(st.sampled_from([0.5, 1.3, 0.0]))
    mainline = [2300 * 3 * FHV * gp_load * draw(st.floats(0.8, 1.2)) for _ in range(periods)]
    segments = []
    for kind in kinds:
        s = {"seg_type": kind, "lanes": draw(st.integers(2, 4)),
             "length_ft": draw(st.sampled_from([800.0, 2500.0, 5280.0]))}
        if kind == "Merge":
            s["on_ramp_demand"] = [draw(st.floats(0, 900)) for _ in range(periods)]
        if kind == "Diverge":
            s["off_ramp_demand"] = [0.1 * m for m in mainline]
        segments.append(s)
    ml_load = draw(st.sampled_from([0.5, 1.5, 0.0]))
    entry = [1700 * ml_load * draw(st.floats(0.8, 1.2)) for _ in range(periods)]
    ends = draw(st.integers(1, n))  # managed lanes beside segments 0 to ends - 1
    ml = []
    for k in range(n):
        m = None
        if k < ends:
            m = {"lane_type": draw(st.sampled_from(ML_TYPES)), "lanes": draw(st.integers(0, 2)),
                 "ffs": draw(st.sampled_from([None, 55.0, 75.0])), "caf": draw(st.sampled_from([1.0, 0.8])),
                 "on_ramp_demand": [ml_load * draw(st.floats(0, 400)) for _ in range(periods)]}
        ml.append(m)

    def leave_before_the_end():
        """Every vehicle leaves the managed lanes before they end: the last one's exit takes what reaches
        it, summed in the running order of the method."""
        if ends < n:
            for j in range(periods):
                reaching = entry[j]
                for m in ml[:ends]:
                    reaching += m["on_ramp_demand"][j]
                ml[ends - 1].setdefault("off_ramp_demand", [0.0] * periods)[j] = reaching

    leave_before_the_end()
    doc = {"gp": {"segments": segments, "mainline_demand": mainline, "ffs": draw(st.sampled_from([55.0, 65.0])),
                  "phf": draw(st.sampled_from([1.0, 0.9]))},
           "ml": ml, "ml_entry_demand": entry, "ml_ffs": draw(st.sampled_from([55.0, 65.0]))}
    if draw(st.integers(0, 3)) == 0:
        doc["cross_weave"] = [draw(st.sampled_from([None, {"cw_demand_pc": [400.0] * periods, "l_cw_min_ft": 1500.0}]))
                              for _ in range(n)]
    edge = draw(st.sampled_from(EDGES))
    lanes = [m for m in ml if m]
    at = draw(st.integers(0, n - 1))
    if edge == "ml_entry_demand":
        entry[draw(st.integers(0, periods - 1))] = draw(HUGE)
        leave_before_the_end()
    elif edge == "ml_on_ramp":
        lanes[0]["on_ramp_demand"] = [draw(HUGE)] * periods
        leave_before_the_end()
    elif edge in ("ml_caf", "ml_saf", "ml_ffs"):
        lanes[-1][edge[3:]] = draw(HUGE)
    elif edge == "ml_lanes":
        lanes[-1]["lanes"] = 4294967295
    elif edge == "mainline_demand":
        mainline[draw(st.integers(0, periods - 1))] = draw(HUGE)
    elif edge in ("gp_caf", "gp_saf"):
        segments[at][edge[3:]] = draw(HUGE)
    elif edge == "c_ifl_override":
        doc["gp"]["c_ifl_override"] = draw(HUGE)
    elif edge == "length_ft":
        segments[at]["length_ft"] = draw(HUGE)
    return doc


def every_read(f):
    """Every result method of a managed-lane facility, the per-period ones at every stored period and
    one past."""
    return {**method_calls([*MATRIX_METHODS, "to_json"]),
            **method_calls(("facility_speed", "facility_density_veh", "facility_los"),
                           [(period,) for period in range(f.num_periods + 1)])}


# An off-ramp of the huge demand on a Diverge (more than reaches it): refused.
REFUSAL = r"segment \d+, period \d+: off_ramp_demand must be at most"


# Law: an object built from an analysed facility's to_json() answers every property, str(), repr()
# and result method as the analysed object did (an inf as inf, a NaN as NaN: the managed lanes'
# d/c and the GP capacity where a demand or a factor overflows) before any analysis, and
# analysing it again writes the same document.
@settings(max_examples=250, derandomize=True, deadline=None)
@given(ml_facilities_at_their_edges())
def test_law_a_document_read_back_answers_as_the_analysed_facility(doc):
    analysed = ml_facility(doc)
    try:
        analysed.run_analysis()
    except ValueError as e:  # an off-ramp of the huge demand on a Diverge: more than reaches it
        assert re.match(REFUSAL, str(e)), str(e)
    assert_reads_back(analysed, every_read(analysed), analyse="run_analysis", refusal=REFUSAL)
