"""FreewayFacility: the HCM Chapter 10 freeway facility method with the Chapter 25 oversaturated procedure."""
import inspect
import json
import math
import random
import re

import pytest
from hypothesis import given, settings, strategies as st

from nested import leaves
from readback import assert_reads_back, method_calls
from wendacor import BasicFreeways, FreewayFacility, RampSegment

PREFIX = "invalid facility JSON: "
POSITION = re.compile(r" at line \d+ column \d+$")
FHV = 1 / 1.05  # 5 % heavy vehicles, level terrain

DEFAULT_DOCUMENT = (
    '{"segments":[],"mainline_demand":[],"ffs":60.0,"heavy_vehicle_pct":0.05,"terrain":"Level",'
    '"city_type":"Urban","phf":1.0,"jam_density_pc":190.0,"queue_discharge_drop":0.07,'
    '"total_ramp_density":1.0,"interchange_density":null,"c_ifl_override":null,"time_step_s":15.0,'
    '"demand":[],"capacity":[],"dc_ratio":[],"volume_served":[],"vc_ratio":[],"speed":[],"density_veh":[],'
    '"density_pc":[],"los":[],"demand_based_los":[],"queue_length_ft":[],"had_queue":[],"on_ramp_queue":[],'
    '"unserved_entry_veh":[],"facility_performance":[],"oversaturated":false,"first_oversat_period":null}'
)
SEGMENT_DEFAULTS = {
    "seg_type": "Basic", "length_ft": 1500.0, "lanes": 3, "ffs": None, "caf": 1.0, "saf": 1.0, "daf": 1.0,
    "caf_schedule": None, "saf_schedule": None, "work_zone": None, "on_ramp_demand": [], "off_ramp_demand": [],
    "ramp_to_ramp_demand": [], "ramp_ffs": 40.0, "accel_lane_ft": 500.0, "decel_lane_ft": 500.0,
    "ramp_metering": None, "short_length_ft": None, "num_weaving_lanes": 2, "lc_rf": 1, "lc_fr": 1,
}
WORK_ZONE_DEFAULTS = {
    "total_lanes": 3, "open_lanes": 2, "soft_barrier": False, "rural": False, "lateral_distance_ft": 6.0,
    "night": False, "speed_ratio": 1.0, "speed_limit_mi_h": 55.0, "total_ramp_density": 1.0,
    "queue_discharge_drop": 0.134,
}
PERFORMANCE = {"space_mean_speed": 55.0, "avg_density_veh": 20.0, "avg_density_pc": 21.0, "los": "C",
               "vmt_served": 100.0, "vmt_demand": 100.0, "vht": 2.0, "vhd": 0.1}
MATRICES = ["demand", "capacity", "dc_ratio", "volume_served", "speed", "density_veh", "density_pc", "los",
            "queue_length_ft"]


def facility(*segments, **params):
    return FreewayFacility(json.dumps({"segments": list(segments), **params}))


def analysed(*segments, **params):
    f = facility(*segments, **params)
    f.run_analysis()
    return f


def read_error(text):
    with pytest.raises(ValueError) as info:
        FreewayFacility(text)
    message = str(info.value)
    assert message.startswith(PREFIX), message
    assert POSITION.search(message), message
    return POSITION.sub("", message[len(PREFIX):])


def basic_speed(ffs, v_p):
    """HCM Equation 12-1 (exponent 2) without adjustment factors."""
    capacity = min(2200 + 10 * (ffs - 50), 2400)
    breakpoint = 1000 + 40 * (75 - ffs)
    if capacity / 45 > ffs:  # flat at the FFS up to capacity, and beyond it
        return ffs
    if v_p > capacity:
        return capacity / 45
    if v_p <= breakpoint:
        return ffs
    return ffs - (ffs - capacity / 45) * ((v_p - breakpoint) / (capacity - breakpoint)) ** 2


# ---- construction, the default record and the class surface ------------------------------

@pytest.mark.parametrize("make", [lambda: FreewayFacility(), lambda: FreewayFacility(None),
                                  lambda: FreewayFacility(json=None), lambda: FreewayFacility("{}"),
                                  lambda: FreewayFacility(" [ ] \n")])
def test_default_record(make):
    f = make()
    assert f.to_json() == DEFAULT_DOCUMENT
    assert (f.num_segments, f.num_periods, f.oversaturated) == (0, 0, False)
    assert f.total_length_mi == 0.0 and math.copysign(1.0, f.total_length_mi) == 1.0
    assert repr(f) == "FreewayFacility(segments=0, periods=0, length=0.00 mi, oversaturated=false)"
    assert str(f) == "Freeway facility with 0 segments over 0 analysis periods (0.00 mi)"
    for name in MATRICES:
        assert getattr(f, name)() == []
    assert f.overall_speed() == 0.0 and f.overall_density_veh() == 0.0
    with pytest.raises(IndexError, match=r"^period 0 out of range \(0 stored\)$"):
        f.facility_los(0)
    with pytest.raises(ValueError, match="^facility has no segments$"):
        f.run_analysis()
    assert f.to_json() == DEFAULT_DOCUMENT


def test_class_surface():
    assert not FreewayFacility.__doc__  # no text beyond the signature line
    assert str(inspect.signature(FreewayFacility)) == "(json=None)"
    methods = {
        "run_analysis": "Run the full core methodology (Steps A-1 through A-17).",
        "demand": "Segment demand matrix [segment][period], veh/h.",
        "capacity": "Segment capacity matrix [segment][period], veh/h.",
        "dc_ratio": "Demand-to-capacity ratio matrix [segment][period].",
        "volume_served": "Volume served matrix [segment][period], veh/h.",
        "speed": "Segment space mean speed matrix [segment][period], mi/h.",
        "density_veh": "Segment density matrix [segment][period], veh/mi/ln.",
        "density_pc": "Segment density matrix [segment][period], pc/mi/ln.",
        "los": "Density-based segment LOS matrix [segment][period], letters A-F.",
        "queue_length_ft": "Mainline queue length at the end of each period [segment][period], ft.",
        "facility_speed": "Facility space mean speed for one period, mi/h (Equation 25-2).",
        "facility_density_veh": "Facility average density for one period, veh/mi/ln (Equation 10-1).",
        "facility_los": "Facility LOS letter for one period (Exhibit 10-6).",
        "overall_speed": "Overall space mean speed across all periods, mi/h (Equation 25-4).",
        "overall_density_veh": "Overall average density across all periods, veh/mi/ln (Equation 25-5).",
        "to_json": "Serialize the facility (inputs and computed results) to JSON.",
    }
    for name, sentence in methods.items():
        method = getattr(FreewayFacility, name)
        assert method.__text_signature__ == ("($self, period)" if name.startswith("facility_") else "($self)")
        assert method.__doc__ == sentence, name
    getters = {
        "num_segments": "Number of segments on the facility.",
        "num_periods": "Number of 15-min analysis periods.",
        "total_length_mi": "Total facility length, mi.",
        "oversaturated": "Whether any cell of the time-space domain has vd/c > 1.0.",
    }
    f = FreewayFacility()
    for name, sentence in getters.items():
        assert getattr(FreewayFacility, name).__doc__ == sentence
        with pytest.raises(AttributeError):
            setattr(f, name, 1)


@pytest.mark.parametrize("arg", [b"{}", 5, {}])
def test_constructor_argument_type(arg):
    with pytest.raises(TypeError, match="^argument 'json': "):
        FreewayFacility(arg)


# ---- the JSON document ---------------------------------------------------------------------

@pytest.mark.parametrize("segment, expected", [
    ({}, SEGMENT_DEFAULTS),
    ([], SEGMENT_DEFAULTS),
    (["Merge", 1200.0, 2], {**SEGMENT_DEFAULTS, "seg_type": "Merge", "length_ft": 1200.0, "lanes": 2}),
    ({"seg_type": {"Weaving": None}, "ffs": 65, "work_zone": {}, "caf_schedule": [0.9], "comment": "x"},
     {**SEGMENT_DEFAULTS, "seg_type": "Weaving", "ffs": 65.0, "work_zone": WORK_ZONE_DEFAULTS,
      "caf_schedule": [0.9]}),
    ({"work_zone": [4, 1, True]},
     {**SEGMENT_DEFAULTS, "work_zone": {**WORK_ZONE_DEFAULTS, "total_lanes": 4, "open_lanes": 1,
                                        "soft_barrier": True}}),
    ({"work_zone": None, "interchange": 3}, SEGMENT_DEFAULTS),
    # ramp_lanes is written where it is not 1: a document of one-lane ramps reads and writes as before.
    ({"ramp_lanes": 1}, SEGMENT_DEFAULTS),
    ({"seg_type": "Merge", "ramp_lanes": 2}, {**SEGMENT_DEFAULTS, "seg_type": "Merge", "ramp_lanes": 2}),
    (list(SEGMENT_DEFAULTS.values()) + [2], {**SEGMENT_DEFAULTS, "ramp_lanes": 2}),
])
def test_segment_forms(segment, expected):
    doc = json.loads(FreewayFacility(json.dumps({"segments": [segment]})).to_json())
    assert doc["segments"] == [expected]
    assert list(doc["segments"][0]) == list(expected)
    assert FreewayFacility(json.dumps(doc)).to_json() == json.dumps(doc, separators=(",", ":"))


def test_facility_array_form_and_written_order():
    f = FreewayFacility('[[{}],[4000,4500],65,0.1,{"Rolling":null},"Rural",0.95,200,0.1,0.8,0.5,2100,30]')
    doc = json.loads(f.to_json())
    assert list(doc) == list(json.loads(DEFAULT_DOCUMENT))
    assert (f.num_segments, f.num_periods) == (1, 2)
    assert doc["mainline_demand"] == [4000.0, 4500.0]
    assert [doc[k] for k in ("ffs", "heavy_vehicle_pct", "terrain", "city_type", "phf", "jam_density_pc",
                             "queue_discharge_drop", "total_ramp_density", "interchange_density",
                             "c_ifl_override", "time_step_s")] == \
        [65.0, 0.1, "Rolling", "Rural", 0.95, 200.0, 0.1, 0.8, 0.5, 2100.0, 30.0]


@pytest.mark.parametrize("text, message", [
    ("5", "invalid type: integer `5`, expected struct FreewayFacility"),
    ("{} x", "trailing characters"),
    (json.dumps(list(json.loads(DEFAULT_DOCUMENT).values()) + [0]), "trailing characters"),  # 31 elements
    ('{"segments":[],"segments":[]}', "duplicate field `segments`"),
    ('{"segments":[{"lanes":2,"lanes":2}]}', "duplicate field `lanes`"),
    ('{"segments":[5]}', "invalid type: integer `5`, expected struct FacilitySegment"),
    ('{"segments":[{"work_zone":5}]}', "invalid type: integer `5`, expected struct WorkZone"),
    ('{"ffs":null}', "invalid type: null, expected f64"),
    ('{"segments":[{"lanes":2.0}]}', "invalid type: floating point `2.0`, expected u32"),
    ('{"segments":[{"lanes":-1}]}', "invalid value: integer `-1`, expected u32"),
    ('{"mainline_demand":[1000,null]}', "invalid type: null, expected f64"),
    ('{"terrain":"rolling"}', "unknown variant `rolling`, expected one of `Level`, `Rolling`, `Mountainous`"),
    ('{"segments":[{"seg_type":"Weave"}]}',
     "unknown variant `Weave`, expected one of `Basic`, `Merge`, `Diverge`, `Weaving`, `OverlappingRamp`"),
    ('{"segments":[{"seg_type":null}]}', "expected value"),
    ('{"first_oversat_period":-1}', "invalid value: integer `-1`, expected u64"),
    ('{"facility_performance":[' + json.dumps({k: v for k, v in PERFORMANCE.items() if k != "vhd"}) + "]}",
     "missing field `vhd`"),
    ('{"facility_performance":[[1,2,3,"A",5,6,7]]}',
     "invalid length 7, expected struct PeriodPerformance with 8 elements"),
    ('{"facility_performance":[[1,2,3,"A",5,6,7,8,9]]}', "trailing characters"),
    ('{"facility_performance":[5]}', "invalid type: integer `5`, expected struct PeriodPerformance"),
    ('{"los":[["G"]]}', "unknown variant `G`, expected one of `A`, `B`, `C`, `D`, `E`, `F`"),
    ('{"had_queue":[[1]]}', "invalid type: integer `1`, expected a boolean"),
    ('{"comment":' + "[" * 200 + "]" * 200 + "}", "recursion limit exceeded"),
])
def test_reading_errors(text, message):
    assert read_error(text) == message


def test_results_in_a_document_read_back_before_any_run():
    doc = {
        "segments": [{}, {}], "mainline_demand": [1000, 1000],
        "speed": [[50.0, 55.0]], "los": [["B", "C"], ["A"]], "demand_based_los": [[None, "F"]],
        "facility_performance": [PERFORMANCE, list(PERFORMANCE.values())],
        "oversaturated": True, "first_oversat_period": 1,
    }
    f = FreewayFacility(json.dumps(doc))
    assert f.speed() == [[50.0, 55.0]] and f.los() == [["B", "C"], ["A"]]
    assert f.oversaturated is True
    assert f.facility_los(1) == "C" and f.facility_speed(0) == 55.0 and f.facility_density_veh(1) == 20.0
    with pytest.raises(IndexError, match=r"^period 2 out of range \(2 stored\)$"):
        f.facility_speed(2)
    # The whole-analysis averages refuse to read past the stored matrices.
    with pytest.raises(IndexError, match=r"^segment 0 out of range \(0 stored\)$"):
        f.overall_speed()
    with pytest.raises(IndexError, match=r"^segment 0 out of range \(0 stored\)$"):
        f.overall_density_veh()
    assert FreewayFacility(f.to_json()).to_json() == f.to_json()


# ---- validation and limits -------------------------------------------------------------------

@pytest.mark.parametrize("doc, message", [
    ({"segments": [{}]}, "no analysis periods (mainline_demand is empty)"),
    ({"segments": [{}, {"seg_type": "Diverge"}], "mainline_demand": [1]},
     "first and last segments must be basic freeway segments (Chapter 10)"),
    ({"segments": [{}, {}, {"lanes": 1}], "mainline_demand": [1]},
     "segment 2 (Basic): lanes must be in [2, inf) (1 in a work zone), got 1"),
    ({"segments": [{}, {"length_ft": -1, "lanes": 1}], "mainline_demand": [1]}, "segment 1: length_ft must be in (0, inf), got -1"),
    # Bounds on the work an input can ask for, far above real facilities.
    ({"segments": [{}] * 501, "mainline_demand": [1]}, "segments: 501 segments exceed the limit of 500"),
    ({"segments": [{}], "mainline_demand": [1] * 501},
     "mainline_demand: 501 analysis periods exceed the limit of 500"),
    ({"segments": [{}], "mainline_demand": [1], "time_step_s": 0.01},
     "time_step_s must be in [1, 1800], got 0.01"),
    ({"segments": [{}], "mainline_demand": [1], "time_step_s": 3600},
     "time_step_s must be in [1, 1800], got 3600"),
    ({"segments": [{}] * 201, "mainline_demand": [1] * 500, "time_step_s": 9},
     "segment-steps: 201 segments x 500 periods (mainline_demand) x 100 steps per period (time_step_s 9)"
     " = 10050000 exceed the limit of 10000000"),
])
def test_run_analysis_failures_change_nothing(doc, message):
    f = FreewayFacility(json.dumps({**doc, "speed": [[1.0]]}))
    before = f.to_json()
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        f.run_analysis()
    assert f.to_json() == before


def ramps_facility():
    """Basic, Merge, Diverge, Weaving, Basic over two periods: every demand key in use."""
    return {"segments": [{}, {"seg_type": "Merge", "on_ramp_demand": [600, 700]},
                         {"seg_type": "Diverge", "off_ramp_demand": [500, 500]},
                         {"seg_type": "Weaving", "lanes": 4, "on_ramp_demand": [400, 400],
                          "off_ramp_demand": [300, 300], "ramp_to_ramp_demand": [100, 100]}, {}],
            "mainline_demand": [3000, 3200]}


def changed(doc, **segments):
    """`doc` with segment i's keys updated by segments["s<i>"]."""
    doc = json.loads(json.dumps(doc))
    for name, keys in segments.items():
        doc["segments"][int(name[1:])].update(keys)
    return doc


REFUSED_INPUTS = [
    # A jam density at or below the density at capacity: the backward wave would run forward.
    (dict(jam_density_pc=40.0), {}, "jam_density_pc must be in (45, inf) (the density at capacity, pc/mi/ln), got 40"),
    (dict(jam_density_pc=45.0), {}, "jam_density_pc must be in (45, inf) (the density at capacity, pc/mi/ln), got 45"),
    # Demands that are no flows.
    (dict(mainline_demand=[3000, -100]), {}, "period 1: mainline_demand must be in [0, inf), got -100"),
    ({}, dict(s1={"on_ramp_demand": [600, -1]}),
     "segment 1, period 1: on_ramp_demand must be in [0, inf), got -1"),
    ({}, dict(s2={"off_ramp_demand": [-0.5]}),
     "segment 2, period 0: off_ramp_demand must be in [0, inf), got -0.5"),
    ({}, dict(s3={"ramp_to_ramp_demand": [100, -100]}),
     "segment 3, period 1: ramp_to_ramp_demand must be in [0, inf), got -100"),
    ({}, dict(s2={"daf": -1.0}), "segment 2: daf must be in [0, inf), got -1"),
    # An off-ramp taking more than the flow on the segment it leaves: the segment downstream would carry a
    # negative demand. The weaving segment's on-ramp joins at the diverge's exit node, downstream of the exit:
    # it does not reach the exit (3200 + 700 in period 1, not 4300).
    ({}, dict(s2={"off_ramp_demand": [500, 3901]}),
     "segment 2, period 1: off_ramp_demand must be at most the 3900 veh/h reaching it, got 3901"),
    ({}, dict(s2={"off_ramp_demand": [1801], "daf": 2.0}),
     "segment 2, period 0: off_ramp_demand must be at most the 3600 veh/h reaching it, got 3602"),
    ({}, dict(s3={"off_ramp_demand": [3600]}),  # the weave carries 3100 + its own on-ramp 400
     "segment 3, period 0: off_ramp_demand must be at most the 3500 veh/h reaching it, got 3600"),
    # Shares and speeds no freeway has; a capacity drop that passes nothing.
    (dict(heavy_vehicle_pct=5.0), {}, "heavy_vehicle_pct must be in [0, 1] (0.05 for 5 %), got 5"),
    (dict(heavy_vehicle_pct=-0.5), {},
     "heavy_vehicle_pct must be in [0, 1] (0.05 for 5 %), got -0.5"),
    (dict(ffs=0.0), {}, "ffs must be in (0, inf), got 0"),
    ({}, dict(s1={"ffs": -20.0}), "segment 1: ffs must be in (0, inf), got -20"),
    (dict(c_ifl_override=0.0), {}, "c_ifl_override must be in [1100, inf) (pc/h/ln; below it the weaving lane capacity of Equation 13-6 can reach 0), got 0"),
    (dict(c_ifl_override=1099.99), {}, "c_ifl_override must be in [1100, inf) (pc/h/ln; below it the weaving lane capacity of Equation 13-6 can reach 0), got 1099.99"),
    (dict(phf=0.0), {}, "phf must be in [0.25, 1] (PHF = V / (4 V15), Equation 4-2), got 0"),
    (dict(phf=1.01), {}, "phf must be in [0.25, 1] (PHF = V / (4 V15), Equation 4-2), got 1.01"),
    (dict(total_ramp_density=-5.0), {}, "total_ramp_density must be in [0, inf), got -5"),
    (dict(interchange_density=-5.0), {}, "interchange_density must be in [0, inf), got -5"),
    ({}, dict(s2={"ramp_ffs": -1000.0}), "segment 2: ramp_ffs must be in (0, inf), got -1000"),
    ({}, dict(s3={"short_length_ft": -1.0}), "segment 3: short_length_ft must be in (0, inf), got -1"),
    ({}, dict(s3={"num_weaving_lanes": 4}),
     "segment 3: num_weaving_lanes must be in {2, 3}, got 4"),
    ({}, dict(s3={"lanes": 2, "num_weaving_lanes": 3}),
     "segment 3: num_weaving_lanes must be at most lanes (2), got 3"),
    (dict(queue_discharge_drop=1.0), {}, "queue_discharge_drop must be in [0, 1) (at 1 a discharging queue passes nothing), got 1"),
    (dict(queue_discharge_drop=-0.1), {}, "queue_discharge_drop must be in [0, 1) (at 1 a discharging queue passes nothing), got -0.1"),
    ({}, dict(s1={"ramp_metering": [900, -1]}),
     "segment 1, period 1: ramp_metering must be in [0, inf), got -1"),
    # A ramp demand on a segment type that never reads it would be dropped without effect.
    ({}, dict(s1={"on_ramp_demand": [600, -1], "seg_type": "Basic"}),
     "segment 1, period 0: on_ramp_demand must be 0 on seg_type Basic, which reads none (on-ramps: Merge and Weaving; "
     "off-ramps: Diverge and Weaving), got 600"),
    ({}, dict(s1={"seg_type": "OverlappingRamp", "on_ramp_demand": [0, 800], "off_ramp_demand": [0, 300]}),
     "segment 1, period 1: on_ramp_demand must be 0 on seg_type OverlappingRamp, which reads none (on-ramps: Merge and "
     "Weaving; off-ramps: Diverge and Weaving), got 800"),
    ({}, dict(s1={"off_ramp_demand": [300]}),
     "segment 1, period 0: off_ramp_demand must be 0 on seg_type Merge, which reads none (on-ramps: Merge and Weaving; "
     "off-ramps: Diverge and Weaving), got 300"),
    ({}, dict(s2={"on_ramp_demand": [0, 200]}),
     "segment 2, period 1: on_ramp_demand must be 0 on seg_type Diverge, which reads none (on-ramps: Merge and Weaving; "
     "off-ramps: Diverge and Weaving), got 200"),
    ({}, dict(s1={"ramp_to_ramp_demand": [50]}),
     "segment 1, period 0: ramp_to_ramp_demand must be 0 on seg_type Merge, which reads none (on-ramps: Merge and Weaving; "
     "off-ramps: Diverge and Weaving; ramp-to-ramp: Weaving), got 50"),
    # A work zone's lanes are the segment's: its capacity is that of the lanes open through it.
    ({}, dict(s2={"work_zone": {"total_lanes": 3, "open_lanes": 2}}),
     "segment 2: work_zone.open_lanes must be lanes (3): give a work-zone segment the lanes open through it, got 2"),
    ({}, dict(s2={"lanes": 4, "work_zone": {"total_lanes": 3, "open_lanes": 4}}),
     "segment 2: work_zone.open_lanes must be at most work_zone.total_lanes (3), got 4"),
    # Closed (or less than closed) lanes: a capacity or speed factor at or below 0.
    ({}, dict(s1={"caf": 0.0}), "segment 1, period 0: caf must be in (0, inf), got 0"),
    ({}, dict(s1={"caf": 0.0, "caf_schedule": [0.9]}), "segment 1, period 1: caf must be in (0, inf), got 0"),
    ({}, dict(s4={"caf_schedule": [1.0, -0.5]}),
     "segment 4, period 1: caf_schedule must be in (0, inf), got -0.5"),
    ({}, dict(s0={"saf": -1.0}), "segment 0, period 0: saf must be in (0, inf), got -1"),
    ({}, dict(s3={"saf_schedule": [0.0, 1.0]}), "segment 3, period 0: saf_schedule must be in (0, inf), got 0"),
    # A work zone's own drop is refused by its key (1.0 would pass nothing, -0.1 raise the capacity).
    ({}, dict(s2={"lanes": 2, "work_zone": {"queue_discharge_drop": 1.0}}),
     "segment 2: work_zone.queue_discharge_drop must be in [0, 1) (at 1 a discharging queue passes nothing), got 1"),
    ({}, dict(s2={"lanes": 2, "work_zone": {"queue_discharge_drop": -0.1}}),
     "segment 2: work_zone.queue_discharge_drop must be in [0, 1) (at 1 a discharging queue passes nothing), got -0.1"),
    ({}, dict(s2={"lanes": 2, "work_zone": {"speed_limit_mi_h": -100.0}}),
     "segment 2: work_zone.speed_limit_mi_h must be in (0, inf), got -100"),
    # The factors the zone's inputs combine to are still checked.
    ({}, dict(s2={"lanes": 2, "work_zone": {"total_ramp_density": 10.0}}),
     "segment 2: work_zone speed factor must be in (0, inf), got -0.31016666666666665"),
    # A ramp has one lane or two.
    ({}, dict(s1={"ramp_lanes": 3}), "segment 1: ramp_lanes must be in {1, 2}, got 3"),
    ({}, dict(s0={"ramp_lanes": 0}), "segment 0: ramp_lanes must be in {1, 2}, got 0"),
]


@pytest.mark.parametrize("params, segments, message", REFUSED_INPUTS)
def test_inputs_the_method_cannot_take_are_refused_before_any_work(params, segments, message):
    f = FreewayFacility(json.dumps({**changed(ramps_facility(), **segments), **params, "speed": [[1.0]]}))
    before = f.to_json()
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        f.run_analysis()
    assert f.to_json() == before


def test_refusals_come_after_the_checks_of_the_layout_and_the_work():
    doc = {**changed(ramps_facility(), s1={"caf": 0.0}, s4={"lanes": 1}), "jam_density_pc": 10.0}
    with pytest.raises(ValueError, match=r"^segment 4 \(Basic\): lanes must be in \[2, inf\) \(1 in a work zone\), got 1$"):
        facility(**doc).run_analysis()
    with pytest.raises(ValueError, match=r"^time_step_s must be in \[1, 1800\], got 0$"):
        facility(**{**doc, "segments": doc["segments"][:4] + [{}], "time_step_s": 0}).run_analysis()


@pytest.mark.parametrize("params, segments", [
    (dict(jam_density_pc=45.000001, mainline_demand=[0, 0]), {}),
    ({}, dict(s1={"caf": 1e-9, "saf": 1e-9, "daf": 0.0})),
    # Every exit takes all the flow on its segment: 0 veh/h past the diverge and past the weave.
    ({}, dict(s2={"off_ramp_demand": [3600, 3900]}, s3={"off_ramp_demand": [400, 400]})),
    ({}, dict(s1={"seg_type": "Basic", "on_ramp_demand": [0.0]})),  # an unread ramp list of zeros
    (dict(heavy_vehicle_pct=1.0, queue_discharge_drop=0.0, c_ifl_override=1100.0, phf=0.25), {}),
])
def test_inputs_at_the_edges_still_run(params, segments):
    f = facility(**{**changed(ramps_facility(), **segments), **params})
    f.run_analysis()
    assert min(min(row) for row in f.demand()) >= 0.0 and min(min(row) for row in f.volume_served()) >= 0.0


@pytest.mark.parametrize("mainline, ramps, last_exit", [
    # Decimal sums whose binary running sum leaves -4.5e-13 veh/h past the last exit.
    (3000.1, [("Diverge", 500.3)], 2499.8),
    (4303.2, [("Merge", 46.9), ("Diverge", 720.4)], 3629.7),
])
def test_exits_that_take_exactly_the_flow_run(mainline, ramps, last_exit):
    def segments(last):
        return [{}, *({"seg_type": t, "on_ramp_demand" if t == "Merge" else "off_ramp_demand": [q]} for t, q in ramps),
                {"seg_type": "Diverge", "off_ramp_demand": [last]}, {}]
    f = analysed(*segments(last_exit), mainline_demand=[mainline])
    assert f.demand()[-1] == [0.0]
    # One part in 10^6 more is refused.
    with pytest.raises(ValueError, match=rf"^segment {len(ramps) + 1}, period 0: off_ramp_demand must be at most the .* veh/h reaching it, got "):
        analysed(*segments(last_exit * (1 + 1e-6)), mainline_demand=[mainline])


def test_a_work_zone_runs_on_its_open_lanes():
    # Three lanes, one closed: the segment has the two open lanes, times the work zone's capacity factor.
    zone = {"total_lanes": 3, "open_lanes": 2}
    two = analysed({"lanes": 2}, mainline_demand=[3000], heavy_vehicle_pct=0.05, ffs=65.0)
    zoned = analysed({"lanes": 2, "work_zone": zone}, mainline_demand=[3000], heavy_vehicle_pct=0.05, ffs=65.0)
    assert zoned.capacity()[0][0] == pytest.approx(4468.2, abs=0.1) and zoned.capacity()[0][0] < two.capacity()[0][0]
    with pytest.raises(ValueError, match=r"^segment 0: work_zone\.open_lanes must be lanes \(3\)"):
        analysed({"lanes": 3, "work_zone": zone}, mainline_demand=[3000])


# One lane is open only to a work zone on a basic or overlapping-ramp segment (a two-to-one closure);
# the merge, diverge and weaving models need two lanes, work zone or not.
@pytest.mark.parametrize("seg_type, zoned, lanes, message", [
    ("Basic", True, 1, None),
    ("OverlappingRamp", True, 1, None),
    ("Basic", False, 1, "segment 1 (Basic): lanes must be in [2, inf) (1 in a work zone), got 1"),
    ("OverlappingRamp", False, 1, "segment 1 (OverlappingRamp): lanes must be in [2, inf) (1 in a work zone), got 1"),
    ("Merge", True, 1, "segment 1 (Merge): lanes must be in [2, inf), got 1"),
    ("Diverge", True, 1, "segment 1 (Diverge): lanes must be in [2, inf), got 1"),
    ("Weaving", True, 1, "segment 1 (Weaving): lanes must be in [2, inf), got 1"),
    ("Weaving", False, 1, "segment 1 (Weaving): lanes must be in [2, inf), got 1"),
    ("Basic", True, 0, "segment 1 (Basic): lanes must be in [1, inf), got 0"),
])
def test_one_lane_only_in_a_basic_work_zone(seg_type, zoned, lanes, message):
    zone = {"work_zone": {"total_lanes": 2, "open_lanes": lanes}} if zoned else {}
    f = facility({"lanes": 2}, {"seg_type": seg_type, "lanes": lanes, **zone}, {"lanes": 2}, mainline_demand=[1200])
    if message is None:
        f.run_analysis()
        assert f.capacity()[1][0] > 0.0
    else:
        before = f.to_json()
        with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
            f.run_analysis()
        assert f.to_json() == before


# The lane-closure severity index 1 / ((open / total) x open) is not capped: 2, 3 and 4 for two, three
# and four lanes down to one, 2.25 for nine down to two.
@pytest.mark.parametrize("total, open_lanes, lcsi", [(2, 1, 2.0), (3, 1, 3.0), (4, 1, 4.0), (9, 2, 2.25), (3, 2, 0.75)])
def test_work_zone_capacity_follows_the_closure_severity(total, open_lanes, lcsi):
    zone = {"total_lanes": total, "open_lanes": open_lanes}
    f = analysed({}, {"lanes": open_lanes, "length_ft": 3000, "work_zone": zone}, {},
                 mainline_demand=[1000], heavy_vehicle_pct=0.0, ffs=60.0)
    # QDR with the default 6 ft lateral distance, lifted by the 13.4 % queue discharge drop; at most 2,300.
    per_lane = min((2093 - 154 * lcsi + 9 * 6.0) / (1 - 0.134), 2300.0)
    assert f.capacity()[1][0] == pytest.approx(open_lanes * per_lane, rel=1e-12)


def test_a_two_to_one_work_zone_runs_the_per_lane_models():
    # The one open lane runs the basic speed-flow curve with the work zone's factors, as two lanes
    # with the same factors do at twice the flow; over capacity it queues upstream and discharges at
    # most its capacity (less the drop of a discharging queue).
    zone = {"total_lanes": 2, "open_lanes": 1}
    params = dict(heavy_vehicle_pct=0.0, ffs=60.0)
    one = analysed({}, {"lanes": 1, "length_ft": 3000, "work_zone": zone}, {}, mainline_demand=[1900], **params)
    caf = one.capacity()[1][0] / 2300.0
    saf = analysed({}, {"lanes": 1, "length_ft": 3000, "work_zone": zone}, {},
                   mainline_demand=[10], **params).speed()[1][0] / 60.0
    two = analysed({}, {"lanes": 2, "length_ft": 3000, "caf": caf, "saf": saf}, {}, mainline_demand=[3800], **params)
    assert one.speed()[1][0] < 60.0 * saf
    assert one.speed()[1][0] == pytest.approx(two.speed()[1][0], rel=1e-12)
    assert one.density_pc()[1][0] == pytest.approx(two.density_pc()[1][0], rel=1e-12)
    queued = analysed({}, {"lanes": 1, "length_ft": 3000, "work_zone": zone}, {},
                      mainline_demand=[2600, 2600, 1000, 1000], **params)
    doc = json.loads(queued.to_json())
    assert doc["oversaturated"] and doc["first_oversat_period"] == 0
    capacity = queued.capacity()[1][0]
    assert all(v <= capacity * (1 + 1e-12) for v in queued.volume_served()[1])
    # A discharging queue passes its capacity less the 7 % drop, give or take the queue's own steps.
    assert all(0.9 * capacity < v < capacity for v in queued.volume_served()[1][:2])
    assert any(doc["had_queue"][0]) and max(queued.queue_length_ft()[0]) > 0.0
    assert all(k <= 190.0 for row in queued.density_pc() for k in row)


@pytest.mark.parametrize("segments, periods, time_step_s, steps, how", [
    (200, 500, 9, 100, ""),      # 10^7 segment-steps: the limit itself
    (500, 500, 15, 60, ""),      # the largest facility at the default step
    (500, 20, 1, 900, ""),       # the smallest step
    (200, 500, 8.95, 101, ""),   # 900 / 8.95 = 100.56 rounds up: one past the limit
    (201, 500, 9, 100, ""),
    # A step over 15 s counts its 15 s sub-steps: as many as 15 s steps.
    (333, 500, 15, 60, ""),
    (334, 500, 15, 60, ""),
    (333, 500, 1800, 60, ""),
    (334, 500, 1800, 60, ": 1 step of 60 sub-steps"),
    (334, 500, 112.5, 64, ": 8 steps of 8 sub-steps"),
])
def test_segment_steps_limit(segments, periods, time_step_s, steps, how):
    # Segments x periods x time steps run per period (900 / time_step_s, rounded, in sub-steps of
    # at most 15 s) is held to 10^7 even where each of the three stays within its own limit.
    f = FreewayFacility(json.dumps({"segments": [{}] * segments, "mainline_demand": [100] * periods,
                                    "time_step_s": time_step_s}))
    work = segments * periods * steps
    if work <= 10_000_000:
        f.run_analysis()  # undersaturated: fast, whatever the step
        assert f.num_periods == periods and f.oversaturated is False
    else:
        message = (f"segment-steps: {segments} segments x {periods} periods (mainline_demand) x {steps} steps per "
                   f"period (time_step_s {time_step_s:g}{how}) = {work} exceed the limit of 10000000")
        with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
            f.run_analysis()


# ---- worked facilities -----------------------------------------------------------------------

def test_undersaturated_worked_facility():
    # 3600 veh/h at PHF 0.95 over a 3-lane, a 2-lane (55 mi/h) and a 3-lane segment: every
    # figure is of the flow rate 3600 / 0.95.
    f = analysed({"length_ft": 2000}, {"length_ft": 1000, "lanes": 2, "ffs": 55}, {"length_ft": 3000},
                 mainline_demand=[3600, 2000], phf=0.95)
    assert f.num_periods == 2 and f.oversaturated is False
    assert f.total_length_mi == pytest.approx(6000 / 5280, rel=1e-15)
    assert str(f) == "Freeway facility with 3 segments over 2 analysis periods (1.14 mi)"

    rate = 3600 / 0.95
    s0 = basic_speed(60, rate / (FHV * 3))
    s1 = basic_speed(55, rate / (FHV * 2))
    s2 = 60 - math.exp(-0.00162 * 2000) * (60 - s1)  # recovery from the slow segment
    assert [row[0] for row in f.speed()] == pytest.approx([s0, s1, s2], rel=1e-12)
    assert [row[0] for row in f.volume_served()] == pytest.approx([rate] * 3, rel=1e-15)
    assert [row[0] for row in f.density_veh()] == pytest.approx([rate / 3 / s0, rate / 2 / s1, rate / 3 / s2],
                                                                rel=1e-12)
    assert [row[0] for row in f.dc_ratio()] == pytest.approx([rate / (2300 * 3 * FHV), rate / (2250 * 2 * FHV),
                                                              rate / (2300 * 3 * FHV)], rel=1e-12)
    assert [row[0] for row in f.los()] == ["C", "E", "C"]  # 36.8 pc/mi/ln on the 2-lane segment
    assert f.capacity()[1] == pytest.approx([2250 * 2 * FHV] * 2, rel=1e-15)
    assert f.queue_length_ft() == [[0.0, 0.0]] * 3

    # Equations 25-2, 10-1, 25-4 and 25-5 from the returned matrices.
    lengths, lanes = [2000, 1000, 3000], [3, 2, 3]
    v, s, k = f.volume_served(), f.speed(), f.density_veh()
    for t in range(2):
        smp = sum(v[i][t] * lengths[i] for i in range(3)) / sum(v[i][t] * lengths[i] / s[i][t] for i in range(3))
        avg = sum(k[i][t] * lengths[i] * lanes[i] for i in range(3)) / sum(lengths[i] * lanes[i] for i in range(3))
        assert f.facility_speed(t) == pytest.approx(smp, rel=1e-14)
        assert f.facility_density_veh(t) == pytest.approx(avg, rel=1e-14)
    cells = [(i, t) for t in range(2) for i in range(3)]
    overall = (sum(lengths[i] * v[i][t] for i, t in cells) / sum(lengths[i] * v[i][t] / s[i][t] for i, t in cells))
    density = sum(lanes[i] * lengths[i] * k[i][t] for i, t in cells) / (2 * sum(a * b for a, b in zip(lanes, lengths)))
    assert f.overall_speed() == pytest.approx(overall, rel=1e-14)
    assert f.overall_density_veh() == pytest.approx(density, rel=1e-14)
    assert [f.facility_los(0), f.facility_los(1)] == ["C", "B"]


def test_oversaturated_worked_facility():
    # Entry demand above the first segment's capacity c: it passes c / 240 in
    # the first 15 s step, then 0.93 c / 240 behind the entry queue.
    f = analysed({}, {}, {}, mainline_demand=[7000, 3000, 3000, 3000])
    capacity = 2300 * 3 * FHV
    steps = 1 + 59 * 0.93
    served = capacity * steps / 60
    unserved = 7000 / 4 - capacity / 240 * steps
    assert f.oversaturated is True
    assert f.volume_served()[2][:2] == pytest.approx([served, 4 * (750 + unserved)], rel=1e-12)
    doc = json.loads(f.to_json())
    assert doc["first_oversat_period"] == 0
    assert doc["unserved_entry_veh"] == pytest.approx([unserved, 0, 0, 0], abs=1e-9)
    assert doc["demand_based_los"][0] == ["F", None, None, None]
    assert f.facility_los(0) == "F"
    assert f.facility_los(3) != "F"
    with pytest.raises(IndexError, match=r"^period 4 out of range \(4 stored\)$"):
        f.facility_los(4)

    # A bottleneck (CAF 0.8) queues behind it without passing the segment length.
    g = analysed({"length_ft": 10560}, {"caf": 0.8}, {}, mainline_demand=[5600, 3000])
    queue = g.queue_length_ft()
    assert 0 < queue[0][0] <= 10560 and queue[0][1] == 0.0 and queue[1] == [0.0, 0.0]
    assert g.volume_served()[2][0] == pytest.approx(0.8 * capacity * steps / 60, rel=1e-12)
    assert [sum(row) for row in g.volume_served()] == pytest.approx([8600] * 3, rel=1e-12)


def merge_facility(ramp_demand, mainline=4000, periods=3, **merge):
    merge = {"seg_type": "Merge", "on_ramp_demand": [ramp_demand] * periods, **merge}
    return analysed({}, merge, {}, mainline_demand=[mainline] * periods, ffs=65.0)


@pytest.mark.parametrize("ramp_demand, merge, served_ramp", [
    (1200, {"ramp_metering": [600] * 3}, 600),                  # the meter, the mainline well below capacity
    (2600, {"ramp_ffs": 35.0}, 2000 * FHV),                     # the roadway of a one-lane 35 mi/h ramp
    (2000, {"ramp_ffs": 55.0, "ramp_metering": [2500, 1500, 1500]}, None),  # the meter from period 1 on
])
def test_an_on_ramp_over_its_capacity_or_meter_queues_below_mainline_capacity(ramp_demand, merge, served_ramp):
    f = merge_facility(ramp_demand, **merge)
    assert max(max(row) for row in f.dc_ratio()) <= 1.0
    assert f.oversaturated is True
    doc = json.loads(f.to_json())
    first = 1 if served_ramp is None else 0
    served_ramp = served_ramp or 1500
    assert doc["first_oversat_period"] == first
    assert f.volume_served()[1][first:] == pytest.approx([4000 + served_ramp] * (3 - first), rel=1e-12)
    growth = (ramp_demand - served_ramp) / 4
    assert doc["on_ramp_queue"][1] == pytest.approx([growth * max(t + 1 - first, 0) for t in range(3)], rel=1e-9)
    if first:
        # The period before it is that of the facility without the meter.
        g = merge_facility(ramp_demand, ramp_ffs=55.0)
        assert g.oversaturated is False
        assert [row[0] for row in f.speed()] == [row[0] for row in g.speed()]


@pytest.mark.parametrize("merge", [{"ramp_metering": [1200] * 3}, {"ramp_ffs": 55.0, "ramp_metering": [5000]},
                                   {"ramp_ffs": 35.0, "on_ramp_demand": [2000 * FHV] * 3}])
def test_an_on_ramp_at_its_capacity_or_meter_stays_undersaturated(merge):
    f = merge_facility(1200, **merge)
    assert f.oversaturated is False and json.loads(f.to_json())["first_oversat_period"] is None
    assert f.volume_served()[1] == pytest.approx([4000 + merge.get("on_ramp_demand", [1200])[0]] * 3, rel=1e-15)


def test_analysed_document_reads_back_without_a_new_run():
    f = analysed({}, {"seg_type": "Merge", "on_ramp_demand": [500, 900, 400], "ramp_metering": [800]},
                 {"seg_type": "Diverge", "off_ramp_demand": [300]},
                 {"seg_type": "Weaving", "lanes": 4, "on_ramp_demand": [300], "off_ramp_demand": [200]},
                 {"lanes": 4}, mainline_demand=[5000, 6500, 3000])
    assert f.oversaturated is True
    g = FreewayFacility(f.to_json())
    assert g.to_json() == f.to_json()
    for name in MATRICES:
        assert getattr(g, name)() == getattr(f, name)()
    assert [g.facility_los(t) for t in range(3)] == [f.facility_los(t) for t in range(3)]
    assert (g.overall_speed(), g.overall_density_veh()) == (f.overall_speed(), f.overall_density_veh())
    assert repr(g) == "FreewayFacility(segments=5, periods=3, length=1.42 mi, oversaturated=true)"
    # The matrices are copies.
    g.speed()[0][0] = -1.0
    assert g.speed() == f.speed()


@pytest.mark.parametrize("call, exc, message", [
    (lambda f: f.facility_speed(-1), OverflowError, "out of range integral type conversion attempted"),
    (lambda f: f.facility_los(2**64), OverflowError, "out of range integral type conversion attempted"),
    (lambda f: f.facility_density_veh(1.0), TypeError, "period"),
    (lambda f: f.facility_los(period=None), TypeError, "period"),
    (lambda f: f.facility_speed(10**18), IndexError, r"^period 1000000000000000000 out of range \(1 stored\)$"),
])
def test_period_argument_errors(call, exc, message):
    f = analysed({}, {}, mainline_demand=[1000])
    with pytest.raises(exc, match=message):
        call(f)
    assert f.facility_speed(period=0) == 60.0


# ---- an overlapping ramp behind a queue ----------------------------------------------------

def merge_ramp_diverge(ramp_pair_lanes, **params):
    """A merge queued behind an overlapping ramp of `ramp_pair_lanes` lanes that leads to a diverge."""
    return {"segments": [{"seg_type": "Basic", "length_ft": 2500.0, "lanes": 3},
                         {"seg_type": "Merge", "length_ft": 1500.0, "lanes": 3, "on_ramp_demand": [600] * 4},
                         {"seg_type": "OverlappingRamp", "length_ft": 600.0, "lanes": ramp_pair_lanes},
                         {"seg_type": "Diverge", "length_ft": 1500.0, "lanes": ramp_pair_lanes,
                          "off_ramp_demand": [400] * 4},
                         {"seg_type": "Basic", "length_ft": 3000.0, "lanes": 3}],
            "mainline_demand": [4200, 4200, 3360, 2520], "ffs": 65.0, "heavy_vehicle_pct": 0.05, **params}


REDUCED_OVERLAPPING_RAMP = {
    "segments": [{"seg_type": "Basic", "length_ft": 1700.0, "lanes": 4},
                 {"seg_type": "Merge", "length_ft": 1500.0, "lanes": 5, "accel_lane_ft": 1000.0, "ramp_ffs": 41.0,
                  "on_ramp_demand": [508.2315027684736], "ramp_metering": [500.0]},
                 {"seg_type": "OverlappingRamp", "length_ft": 400.0, "lanes": 2, "caf_schedule": [0.6350939155076705]},
                 {"seg_type": "Diverge", "length_ft": 2100.0, "lanes": 2, "decel_lane_ft": 300.0, "ramp_ffs": 31.0,
                  "off_ramp_demand": [417.3874486595314]},
                 {"seg_type": "Basic", "length_ft": 3900.0, "lanes": 3}],
    "mainline_demand": [3093.407714884255], "ffs": 57.0, "heavy_vehicle_pct": 0.064, "jam_density_pc": 170.0,
    "queue_discharge_drop": 0.1, "time_step_s": 30.0, "interchange_density": 0.5}


def behind_a_queue(doc, r):
    """(i, t) of every unqueued overlapping-ramp cell directly behind a queued segment."""
    return [(i, t) for i, s in enumerate(doc["segments"]) for t in range(len(doc["mainline_demand"]))
            if s["seg_type"] == "OverlappingRamp" and i > 0 and not r["had_queue"][i][t] and r["had_queue"][i - 1][t]]


@pytest.mark.parametrize("doc, cells", [
    (merge_ramp_diverge(2), 4),  # was 131 to 150 pc/mi/ln at 14.6 to 16.7 mi/h, the queue's speed
    (REDUCED_OVERLAPPING_RAMP, 1),  # was 241.8 pc/mi/ln against a jam density of 170
])
def test_an_overlapping_ramp_behind_a_queue_discharges_near_capacity(doc, cells):
    r = json.loads(analysed(*doc["segments"], **{k: v for k, v in doc.items() if k != "segments"}).to_json())
    found = behind_a_queue(doc, r)
    assert len(found) == cells
    for i, t in found:
        up = i - 1
        # Not held to the queue's speed: about the density of a segment at capacity (45 pc/mi/ln).
        assert r["vc_ratio"][i][t] > 0.9
        assert r["speed"][i][t] > 2 * r["speed"][up][t]
        assert r["density_pc"][i][t] < 45.0
        # The speed still recovers from the queue's speed with the distance from it.
        ffs = doc["ffs"]
        gap = (doc["segments"][up]["length_ft"] + doc["segments"][i]["length_ft"]) / 2
        assert r["speed"][i][t] <= ffs - math.exp(-0.00162 * gap) * (ffs - r["speed"][up][t]) + 1e-9


def test_an_overlapping_ramp_behind_a_queue_s_front_recovers():
    # A queue on segments 0-1 stands behind an incident on the first ramp pair (caf 0.3), which
    # passes its capacity at the speed at capacity; the second ramp pair was held to that speed,
    # 16 mi/h at v/c 0.45 (67.5 pc/mi/ln).
    doc = {"segments": [
        {"seg_type": "Basic", "length_ft": 800, "lanes": 2},
        {"seg_type": "Diverge", "length_ft": 4000, "lanes": 2, "off_ramp_demand": [923.5, 577.1, 984.7, 294.1, 640.7]},
        {"seg_type": "OverlappingRamp", "length_ft": 2500, "lanes": 3, "caf_schedule": [1.0, 0.3, 0.7, 1.0, 1.0]},
        {"seg_type": "OverlappingRamp", "length_ft": 1500, "lanes": 2},
        {"seg_type": "Merge", "length_ft": 4000, "lanes": 2, "on_ramp_demand": [325.2, 331.2, 1079.9, 230.5, 1029.8],
         "caf_schedule": [1.0, 1.0, 0.8, 0.8, 0.6]},
        {"seg_type": "Basic", "length_ft": 1500, "lanes": 2}],
        "mainline_demand": [2400.0, 3900.9, 4039.0, 2412.7, 2000.0], "ffs": 75.0, "heavy_vehicle_pct": 0.05,
        "terrain": "Rolling", "queue_discharge_drop": 0.0, "time_step_s": 15.0}
    f = FreewayFacility(json.dumps(doc))
    f.run_analysis()
    r = json.loads(f.to_json())
    t = 1
    assert r["had_queue"][1][t] and not r["had_queue"][2][t] and not r["had_queue"][3][t]
    bottleneck = r["speed"][2][t]
    assert r["vc_ratio"][2][t] == pytest.approx(1.0, abs=1e-3) and bottleneck < 20
    # The second ramp pair recovers from the bottleneck's speed over the 2000 ft between midpoints.
    recovery = 75.0 - math.exp(-0.00162 * 2000) * (75.0 - bottleneck)
    assert r["speed"][3][t] == pytest.approx(recovery, rel=1e-9)
    assert r["density_pc"][3][t] < 20


def overlapping_ramp_facility(seed):
    """A seeded facility with merge - overlapping ramp - diverge runs, lane drops at the ramp pairs,
    bottlenecks and jam densities from 170 to 250."""
    rnd = random.Random(seed)
    n, periods = rnd.randint(6, 14), rnd.randint(2, 6)
    lanes = rnd.choice([2, 3, 4])
    mainline = [2000 * lanes * rnd.uniform(0.75, 1.2) for _ in range(periods)]
    segments = []
    for i in range(n):
        previous = segments[-1]["seg_type"] if segments else "Basic"
        if i in (0, n - 1):
            kind = "Basic"
        elif previous == "Merge" and rnd.random() < 0.7:
            kind = "OverlappingRamp"
        elif previous == "OverlappingRamp" and rnd.random() < 0.7:
            kind = "Diverge"
        else:
            kind = rnd.choice(["Basic", "Merge", "Diverge", "Weaving", "OverlappingRamp"])
        s = {"seg_type": kind, "length_ft": rnd.choice([400, 600, 1000, 1500, 2500]),
             "lanes": max(2, lanes + rnd.choice([0, 0, 1, -1]) - (kind == "OverlappingRamp"))}
        if kind in ("Merge", "Weaving"):
            s["on_ramp_demand"] = [rnd.uniform(200, 1000) for _ in range(periods)]
        if kind in ("Diverge", "Weaving"):
            s["off_ramp_demand"] = [rnd.uniform(0.05, 0.15) * m for m in mainline]
        if rnd.random() < 0.15:
            s["caf_schedule"] = [rnd.uniform(0.5, 1.0) for _ in range(periods)]
        segments.append(s)
    return {"segments": segments, "mainline_demand": mainline, "ffs": rnd.choice([55.0, 65.0, 75.0]),
            "heavy_vehicle_pct": rnd.choice([0.0, 0.05, 0.1]), "queue_discharge_drop": rnd.choice([0.0, 0.07, 0.1]),
            "jam_density_pc": rnd.choice([170.0, 190.0, 210.0, 250.0]), "time_step_s": rnd.choice([5.0, 15.0, 30.0])}


def test_overlapping_ramps_behind_queues_stay_below_jam():
    cells = 0
    for seed in range(400):
        doc = overlapping_ramp_facility(seed)
        f = FreewayFacility(json.dumps(doc))
        f.run_analysis()
        r = json.loads(f.to_json())
        jam = doc["jam_density_pc"]
        for i, s in enumerate(doc["segments"]):
            for t in range(len(doc["mainline_demand"])):
                if s["seg_type"] != "OverlappingRamp":
                    continue
                cell = (seed, i, t)
                assert 0 < r["density_pc"][i][t] <= jam * (1 + 1e-12), cell
                queue_upstream = any(r["had_queue"][j][t] for j in range(i))
                if r["had_queue"][i][t]:
                    continue
                if not queue_upstream:
                    # With no queue upstream, no faster than the segment before.
                    assert r["speed"][i][t] <= r["speed"][i - 1][t], cell
                elif r["vc_ratio"][i][t] < 0.7:
                    # Not held to a queue's speed, however many segments back the queue stands:
                    # well below capacity, below the density at capacity.
                    assert r["density_pc"][i][t] <= 45, cell
        for i, t in behind_a_queue(doc, r):
            cells += 1
            # Near a segment discharging at capacity (45 pc/mi/ln), with room for the speed still
            # recovering from the queue; unless a slower diverge right after holds the ramp pair back.
            held = doc["segments"][i + 1]["seg_type"] == "Diverge" and r["speed"][i + 1][t] <= r["speed"][i][t]
            assert held or r["density_pc"][i][t] <= 1.5 * 45, (seed, i, t)
    assert cells > 500


# ---- the basic speed-flow curve never above the free-flow speed -----------------------------

# Law: over generated basic segments (FFS 25 to 80 mi/h, CAF and SAF drawn), the speed is never above
# FFS x SAF and never rises as the demand rises to capacity in small steps across the breakpoint. Where
# the capacity speed c / 45 lies above FFS x SAF the segment runs at FFS x SAF all the way.
@settings(max_examples=60, derandomize=True, deadline=None)
@given(ffs=st.floats(25.0, 80.0), caf=st.floats(0.6, 1.2), saf=st.floats(0.5, 1.2), lanes=st.integers(2, 4))
def test_law_basic_speed_never_above_ffs_nor_rising(ffs, caf, saf, lanes):
    c = min(2200 + 10 * (ffs - 50), 2400) * caf
    steps = 120
    demands = [c * lanes * k / steps * (1 - 1e-12) for k in range(steps + 1)]
    f = analysed({"seg_type": "Basic", "lanes": lanes, "ffs": ffs, "caf": caf, "saf": saf, "length_ft": 1000.0},
                 mainline_demand=demands, heavy_vehicle_pct=0.0)
    speeds = f.speed()[0]
    assert not f.oversaturated
    assert max(speeds) <= ffs * saf
    assert all(b <= a for a, b in zip(speeds, speeds[1:])), speeds
    if c / 45 > ffs * saf:
        assert set(speeds) == {ffs * saf}


# ---- two-lane ramps --------------------------------------------------------------------------

@pytest.mark.parametrize("ramp_lanes, mainline, ramp_demand, served_ramp", [
    (1, 3000, 2500, 2200 * FHV),  # one lane's roadway (55 mi/h ramp): the rest queues
    (2, 3000, 2500, None),        # two lanes carry it: no queue
    (2, 1500, 5000, 4400 * FHV),  # over two lanes' roadway, the mainline below capacity
])
def test_a_two_lane_on_ramp_has_two_lanes_of_roadway(ramp_lanes, mainline, ramp_demand, served_ramp):
    merge = {"seg_type": "Merge", "ramp_ffs": 55.0, "ramp_lanes": ramp_lanes, "on_ramp_demand": [ramp_demand] * 3}
    f = analysed({}, merge, {"lanes": 4}, {"lanes": 4}, mainline_demand=[mainline] * 3)
    assert max(max(row) for row in f.dc_ratio()) <= 1.0
    assert f.oversaturated is (served_ramp is not None)
    served_ramp = served_ramp or ramp_demand
    assert f.volume_served()[1] == pytest.approx([mainline + served_ramp] * 3, rel=1e-12)
    growth = (ramp_demand - served_ramp) / 4
    assert json.loads(f.to_json())["on_ramp_queue"][1] == pytest.approx([growth * (t + 1) for t in range(3)],
                                                                          abs=1e-9)


@pytest.mark.parametrize("ramp_lanes", [1, 2])
@pytest.mark.parametrize("seg_type", ["Merge", "Diverge"])
def test_a_ramp_junction_is_the_ramp_segment_of_its_lanes(seg_type, ramp_lanes):
    # The junction's speed and influence-area grade are those of RampSegment with the same
    # ramp_lanes: a two-lane ramp's P_FM (0.555 on three lanes) and P_FD (0.260 on four), its
    # effective length the one lane length given.
    merge = seg_type == "Merge"
    lanes = 3 if merge else 4
    ramp = {"seg_type": seg_type, "lanes": lanes, "ramp_ffs": 45.0, "ramp_lanes": ramp_lanes,
            "accel_lane_ft": 700.0, "decel_lane_ft": 300.0,
            "on_ramp_demand" if merge else "off_ramp_demand": [1500.0]}
    f = analysed({"lanes": lanes, "length_ft": 10000}, ramp, {"lanes": 4}, mainline_demand=[3600.0])
    alone = RampSegment(ramp_type="on_ramp" if merge else "off_ramp", ramp_lanes=ramp_lanes, freeway_lanes=lanes,
                        freeway_ffs=60.0, ramp_ffs=45.0, accel_lane_length=700.0, decel_lane_length=300.0,
                        freeway_demand=3600.0, ramp_demand=1500.0, phf=1.0, heavy_vehicle_pct=0.05)
    alone.run_analysis()
    assert alone.p_f == {("Merge", 1): pytest.approx(0.5775 + 0.000028 * 700), ("Merge", 2): 0.555,
                         ("Diverge", 1): 0.436, ("Diverge", 2): 0.260}[seg_type, ramp_lanes]
    assert f.speed()[1][0] == pytest.approx(alone.speed_avg, rel=1e-12)
    letters = [bound for bound in (10, 20, 28, 35) if round(alone.density) <= bound]
    assert f.los()[1][0] == "ABCDE"[4 - len(letters)]


# ---- the peak-hour factor --------------------------------------------------------------------

def at_flow_rates(doc, phf):
    """`doc` at PHF 1 with every demand over `phf`: the flow rates the PHF stands for."""
    rates = json.loads(json.dumps(doc))
    rates.update(phf=1.0, mainline_demand=[x / phf for x in doc["mainline_demand"]])
    for s in rates["segments"]:
        for key in ("on_ramp_demand", "off_ramp_demand", "ramp_to_ramp_demand"):
            if key in s:
                s[key] = [x / phf for x in s[key]]
    return rates


def results(doc):
    """The analysed document without the inputs that differ."""
    f = FreewayFacility(json.dumps(doc))
    f.run_analysis()
    r = json.loads(f.to_json())
    for key in ("segments", "mainline_demand", "phf"):
        del r[key]
    return r


@pytest.mark.parametrize("phf", [0.5, 0.92, 0.8])
@pytest.mark.parametrize("doc", [
    ramps_facility(),                                  # a merge, a diverge and a weave below capacity
    merge_ramp_diverge(2),                             # a queue behind an overlapping ramp
    dict(REDUCED_OVERLAPPING_RAMP, mainline_demand=[3093.4, 3400.0]),  # a metered merge, a work zone's CAF
    {"segments": [{"lanes": 2, "length_ft": 5280}], "mainline_demand": [3600, 4400, 3000]},  # an entry queue
])
def test_a_peak_hour_factor_analyses_the_flow_rates(doc, phf):
    # Demands at PHF p run as their flow rates demand / p at PHF 1: one flow basis for the speed,
    # density, d/c, LOS and what starts the oversaturated procedure. At 0.5 the division is exact,
    # and so is the agreement.
    at_phf, at_rates = leaves(results(dict(doc, phf=phf))), leaves(results(at_flow_rates(doc, phf)))
    if phf == 0.5:
        assert at_phf == at_rates
    assert [x for x in at_phf if not isinstance(x, float)] == [x for x in at_rates if not isinstance(x, float)]
    assert [x for x in at_phf if isinstance(x, float)] == \
        pytest.approx([x for x in at_rates if isinstance(x, float)], rel=1e-9, abs=1e-9)


@pytest.mark.parametrize("demand, oversaturated", [(3600.0, False), (4400.0, True)])
def test_a_peak_hour_factor_grades_what_a_basic_segment_alone_grades(demand, oversaturated):
    # PHF 0.9 on two lanes: the density, d/c and grade of the segment analysed alone (once 31.5
    # pc/mi/ln where alone it is 35.0, and d/c 0.957 at a flow rate 1.06 times capacity).
    f = analysed({"lanes": 2, "length_ft": 5280}, mainline_demand=[demand], phf=0.9, heavy_vehicle_pct=0.0)
    alone = BasicFreeways(bffs=60.0, lane_width=12.0, lane_count=2, lc_r=6.0, trd=0, phf=0.9, p_t=0.0,
                          demand_flow_i=demand, length=5280.0)
    los = alone.run_operational_analysis()
    assert f.dc_ratio()[0][0] == pytest.approx(alone.vc_ratio(), rel=1e-12)
    assert f.oversaturated is oversaturated
    if oversaturated:  # behind the entry queue: graded F by its d/c
        assert (f.facility_los(0), los) == ("F", "F")
        assert json.loads(f.to_json())["demand_based_los"][0][0] == "F"
    else:
        assert f.density_pc()[0][0] == pytest.approx(alone.density(), rel=1e-12)
        assert (f.facility_los(0), los) == ("E", "E")


# ---- general terrain inside a facility ---------------------------------------------------

_SEGMENT = st.sampled_from(["Basic", "Merge", "Diverge", "Weaving", "OverlappingRamp"])


@st.composite
def terrain_facilities(draw):
    """A facility of 3 to 7 segments, its first and last Basic, every ramp demand in use."""
    middle = draw(st.lists(_SEGMENT, min_size=1, max_size=5))
    segments = []
    for kind in ["Basic", *middle, "Basic"]:
        lanes = draw(st.integers(2, 4))
        s = {"seg_type": kind, "lanes": lanes, "length_ft": draw(st.sampled_from([1000.0, 1500.0, 2500.0]))}
        if kind in ("Merge", "Weaving"):
            s["on_ramp_demand"] = [draw(st.floats(100, 900))]
        if kind in ("Diverge", "Weaving"):
            s["off_ramp_demand"] = [draw(st.floats(100, 600))]
        if kind == "Weaving":
            s["num_weaving_lanes"] = draw(st.integers(2, min(3, lanes)))
        segments.append(s)
    return {"segments": segments, "mainline_demand": [draw(st.floats(1500, 6500))],
            "heavy_vehicle_pct": draw(st.sampled_from([0.02, 0.1, 0.25]))}


@settings(max_examples=40, derandomize=True, deadline=None)
@given(terrain_facilities())
def test_mountainous_terrain_runs_every_segment_type_as_rolling(doc):
    # The facility has one E_T per terrain (2 level, 3 otherwise, Exhibit 12-25 has no
    # mountainous column): its merges, diverges and weaves take it too.
    results = []
    for terrain in ("Mountainous", "Rolling"):
        f = facility(**doc, terrain=terrain)
        f.run_analysis()
        r = json.loads(f.to_json())
        del r["terrain"]
        results.append(r)
    assert results[0] == results[1]


# ---- a saved study read back answers as the analysed facility ---------------------------------

HUGE = st.sampled_from([1e200, 1e308, 1.7e308])
# An input that drives some result past the largest double (written null): a demand, a capacity
# factor, FFS x SAF, a length; a capacity factor of the smallest double (a capacity within a hair of
# 0, d/c inf); a segment without lanes, which the method refuses.
EDGES = [None] * 8 + ["mainline_demand", "on_ramp_demand", "daf", "caf", "c_ifl_override", "saf", "ffs",
                      "length_ft", "tiny_caf", "no_lanes"]


@st.composite
def facilities_at_their_edges(draw):
    """1 to 7 segments over 1 to 4 periods: a third over capacity, a third at light demand, a third
    at zero demand (ramps included); some with one input at an edge of EDGES."""
    periods = draw(st.integers(1, 4))
    middle = draw(st.lists(_SEGMENT, max_size=5))
    kinds = ["Basic", *middle, "Basic"] if middle or draw(st.booleans()) else ["Basic"]
    load = draw(st.sampled_from(["light", "over", "zero"]))
    lanes = draw(st.integers(2, 4))
    ratio = {"light": st.floats(0.2, 0.9), "over": st.floats(1.0, 1.6), "zero": st.just(0.0)}[load]
    mainline = [2300 * lanes * FHV * draw(ratio) for _ in range(periods)]
    segments = []
    for kind in kinds:
        s = {"seg_type": kind, "lanes": draw(st.integers(2, 4)),
             "length_ft": draw(st.sampled_from([500.0, 1500.0, 5280.0]))}
        if kind in ("Merge", "Weaving"):
            s["on_ramp_demand"] = [0.0 if load == "zero" else draw(st.floats(100, 1500)) for _ in range(periods)]
        if kind in ("Diverge", "Weaving"):
            share = draw(st.floats(0.02, 0.2))  # of the mainline demand: never more than reaches the exit
            s["off_ramp_demand"] = [share * m for m in mainline]
        if kind == "Weaving":
            s["num_weaving_lanes"] = draw(st.integers(2, min(3, s["lanes"])))
            s["ramp_to_ramp_demand"] = [0.0 if load == "zero" else draw(st.floats(0, 200)) for _ in range(periods)]
        if draw(st.integers(0, 9)) == 0:
            s["caf_schedule"] = [draw(st.floats(0.5, 1.0)) for _ in range(periods)]
        segments.append(s)
    doc = {"segments": segments, "mainline_demand": mainline, "ffs": draw(st.sampled_from([55.0, 65.0, 75.0])),
           "heavy_vehicle_pct": draw(st.sampled_from([0.0, 0.05])), "phf": draw(st.sampled_from([1.0, 0.9, 0.25])),
           "time_step_s": draw(st.sampled_from([15.0, 60.0]))}
    edge = draw(st.sampled_from(EDGES))
    at = draw(st.integers(0, len(segments) - 1))
    ramps = [s for s in segments if "on_ramp_demand" in s]
    if edge == "mainline_demand" or (edge in ("on_ramp_demand", "daf") and not ramps):
        doc["mainline_demand"][draw(st.integers(0, periods - 1))] = draw(HUGE)
    elif edge == "on_ramp_demand":
        ramps[0]["on_ramp_demand"] = [draw(HUGE)] * periods
    elif edge == "daf":
        ramps[0]["daf"] = draw(HUGE)
    elif edge in ("ffs", "c_ifl_override"):
        doc[edge] = draw(HUGE)
    elif edge in ("caf", "saf", "length_ft"):
        segments[at][edge] = draw(HUGE)
    elif edge == "tiny_caf":
        segments[at]["caf"] = 5e-324
    elif edge == "no_lanes":
        segments[at]["lanes"] = 0
    return doc


def every_read(f):
    """Every result method of a facility, the per-period ones at every stored period and one past."""
    return {**method_calls([*MATRICES, "overall_speed", "overall_density_veh", "to_json"]),
            **method_calls(("facility_speed", "facility_density_veh", "facility_los"),
                           [(period,) for period in range(f.num_periods + 1)])}


# A segment without lanes, or a huge DAF taking more than reaches an exit: refused.
REFUSAL = r"segment \d+ .*(lanes must be in|off_ramp_demand must be at most)"


# Law: an object built from an analysed facility's to_json() answers every property, str(), repr()
# and result method as the analysed object did (an inf as inf, a NaN as NaN) before any analysis,
# and analysing it again writes the same document.
@settings(max_examples=300, derandomize=True, deadline=None)
@given(facilities_at_their_edges())
def test_law_a_document_read_back_answers_as_the_analysed_facility(doc):
    analysed = facility(**doc)
    try:
        analysed.run_analysis()
    except ValueError as e:  # a segment without lanes, or a huge DAF taking more than reaches an exit
        assert re.match(REFUSAL, str(e)), str(e)
    assert_reads_back(analysed, every_read(analysed), analyse="run_analysis", refusal=REFUSAL)
