"""ManagedLaneFacility: a Chapter 10 GP facility with a parallel managed-lane lane group."""
import inspect
import json
import math
import re

import pytest

from wendacor import FreewayFacility, ManagedLaneFacility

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
    60 mi/h, 16.667 veh/mi/ln). Managed lanes beside segments 0 (Barrier 1 at 65 mi/h) and 2
    (Buffer 1 with 0 lanes, the facility's 60 mi/h, 200 veh/h joining in period 0)."""
    return {
        "gp": {**gp(3, 3, 3, demand=(3000, 3000)), "segments": [{"length_ft": 2640}, {}, {}]},
        "ml": [{"lane_type": "Barrier1", "ffs": 65}, None, {"lane_type": "Buffer1", "lanes": 0,
                                                            "on_ramp_demand": [200]}],
        "ml_entry_demand": [1000, 600],
    }


def test_worked_example():
    f = analysed(worked_example())
    assert repr(f) == "ManagedLaneFacility(segments=3, periods=2)"
    assert f.gp_speed() == [[60.0, 60.0]] * 3
    assert flat(f.gp_density_veh()) == pytest.approx([3000 / 3 / 60] * 6)
    # Capacities: Barrier 1 (1750 - 10 x 10) x fHV; Buffer 1 (1700 - 10 x 15) x fHV.
    assert flat(f.ml_capacity()) == pytest.approx([1650 * FHV] * 2 + [0.0, 0.0] + [1550 * FHV] * 2)
    # Barrier 1, period 0: v_p 1050 on the curve (BP 800, c 1650, K_c 35, exponent 1.4):
    #   S = 61.8 - ((1050 - 800) / 850) ** 1.4 x (61.8 - 1650 / 35) = 59.15772
    # period 1: v_p 630 below the breakpoint: S = 65 - 0.004 x 630 = 62.48.
    # Buffer 1, period 0: v_p 1260 on the curve (BP 600, c 1550, K_c 30, 0.0033 mi/h per pc/h/ln):
    #   S = 58.02 - (660 / 950) ** 1.4 x (58.02 - 1550 / 30) = 54.20451
    # period 1: v_p 630: S = 58.02 - (30 / 950) ** 1.4 x 6.35333 = 57.96963.
    speeds = [[59.157720, 62.48], [0.0, 0.0], [54.204512, 57.969632]]
    assert flat(f.ml_speed()) == pytest.approx(flat(speeds), abs=1e-6)
    v_p = [1050, 630, 0, 0, 1260, 630]
    assert flat(f.ml_density_veh()) == pytest.approx(
        [v / s * FHV if s else 0.0 for v, s in zip(v_p, flat(speeds))], rel=1e-6)
    assert flat(f.ml_dc_ratio()) == pytest.approx([1000 / (1650 * FHV), 600 / (1650 * FHV), 0.0, 0.0,
                                                   1200 / (1550 * FHV), 600 / (1550 * FHV)])
    assert f.ml_friction_active() == [[False, False]] * 3
    doc = json.loads(f.to_json())
    assert doc["ml_demand"] == [[1000.0, 600.0], [1000.0, 600.0], [1200.0, 600.0]]
    assert doc["ml_los"] == [["B", "A"], ["A", "A"], ["C", "A"]]  # 17.75, 10.08 | 23.25, 10.87 pc/mi/ln
    assert doc["cross_weave"] == [None, None, None]

    # Period 0, both groups: GP terms over 5640 ft x 3 lanes, ML terms over 2640 ft and 1500 ft, one lane.
    lengths = 2640 + 1500 + 1500
    s0, s2 = speeds[0][0], speeds[2][0]
    speed = (3000 * lengths + 1000 * 2640 + 1200 * 1500) / (3000 * lengths / 60 + 1000 * 2640 / s0 + 1200 * 1500 / s2)
    density = (3000 / 3 / 60 * lengths * 3 + 1050 / s0 * FHV * 2640 + 1260 / s2 * FHV * 1500) / (lengths * 3 + 4140)
    assert f.facility_speed(0) == pytest.approx(speed, rel=1e-7)
    assert f.facility_density_veh(0) == pytest.approx(density, rel=1e-7)
    assert f.facility_los(0) == "B"  # 17.94 pc/mi/ln
    ml_group = doc["ml_group_performance"][0]
    assert ml_group["space_mean_speed"] == pytest.approx((1000 * 2640 + 1200 * 1500) / (1000 * 2640 / s0 + 1200 * 1500 / s2))
    assert ml_group["los"] == "C"  # (17.75 x 2640 + 23.25 x 1500) / 4140 = 19.74 pc/mi/ln
    p = doc["facility_performance"][0]
    assert p["vmt_served"] == pytest.approx(0.25 * (3000 * lengths + 1000 * 2640 + 1200 * 1500) / 5280)
    assert p["vhd"] == pytest.approx(0.25 * (1000 * (0.5 / s0 - 0.5 / 65) + 1200 * (1500 / 5280) * (1 / s2 - 1 / 60)))
    assert (f.facility_los(1), doc["ml_group_performance"][1]["los"]) == ("B", "A")
    with pytest.raises(IndexError, match=r"^period 2 out of range \(2 stored\)$"):
        f.facility_los(2)


def test_cross_weave_lowers_gp_capacity():
    doc = {"gp": gp(3, 3, 3, demand=(3000, 3000, 3000)), "ml": [None] * 3,
           "cross_weave": [None, {"cw_demand_pc": [500, 0], "l_cw_min_ft": 1000}, [[50], 3000]]}
    doc["gp"]["segments"][2] = {"lanes": 2, "caf": 0.9, "caf_schedule": [0.5, 0.5, 0.5]}
    f = analysed(doc)
    # CRF = -0.0897 + 0.0252 ln 500 - 0.00001453 x 1000 + 0.002967 x 3 = 0.06128; c_base 2300 pc/h/ln.
    crf = -0.0897 + 0.0252 * math.log(500) - 0.01453 + 0.002967 * 3
    assert crf == pytest.approx(0.06128, abs=5e-6)
    base = 2300 * 3 * FHV
    assert f.gp_capacity()[1] == pytest.approx([base * (1 - crf), base, base])
    # Segment 2: 50 pc/h over 3000 ft with 2 lanes gives -0.0288, no reduction; the document's schedule is replaced.
    assert f.gp_capacity()[2] == pytest.approx([0.9 * 2300 * 2 * FHV] * 3)
    schedules = [s["caf_schedule"] for s in json.loads(f.to_json())["gp"]["segments"]]
    assert schedules == [None, [pytest.approx(1 - crf), 1.0, 1.0], [0.9, 0.9, 0.9]]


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


def test_non_finite_results_read_back_as_nan():
    doc = worked_example()
    doc["ml_entry_demand"] = [1e308, 600]
    doc["ml"][0]["on_ramp_demand"] = [1e308]
    f = analysed(doc)
    text = f.to_json()
    written = json.loads(text)
    assert written["ml_demand"][0][0] is None and written["facility_performance"][0]["vmt_served"] is None
    g = ManagedLaneFacility(text)
    assert math.isnan(g.ml_dc_ratio()[0][0])
    assert math.isnan(g.facility_speed(0))  # infinite flow x length over a finite time
    assert g.ml_capacity() == f.ml_capacity()
    assert g.facility_speed(1) == f.facility_speed(1)


@pytest.mark.parametrize("segments, periods, time_step_s, message", [
    (501, 1, 15, "segments: 501 segments exceed the limit of 500"),
    (3, 100_000, 15, "mainline_demand: 100000 analysis periods exceed the limit of 500"),
    (3, 1, 0.5, "time_step_s must be from 1 to 1800 s, got 0.5"),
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
