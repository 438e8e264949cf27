"""UrbanFacility (HCM Chapter 16 motorized vehicle facility method) and the
facility pedestrian, bicycle and transit LOS functions."""
import inspect
import json
import math

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import wendacor
from readback import assert_reads_back
from test_urban_segment import segment_documents, unserved
from wendacor import UrbanFacility, UrbanSegment

PREFIX = "invalid UrbanFacility JSON: "
SEGMENT = {"segment_length_ft": 1320, "n_through_lanes": 2, "speed_limit_mph": 35,
           "through_demand_veh_h": 800, "control": "Signalized"}

RESULT_PROPERTIES = ["base_free_flow_speed_mph", "travel_speed_mph", "spatial_stop_rate", "critical_vc_ratio",
                     "los", "poorest_segment_los", "perception_score", "spillback_flags"]


def published(length, base_ffs, travel_speed, stop_rate, vc, los):
    """A segment carrying published Chapter 18 outputs."""
    return dict(SEGMENT, segment_length_ft=length, base_ffs_mph=base_ffs, travel_speed_mph=travel_speed,
                spatial_stop_rate_stops_mi=stop_rate, vc_ratio=vc, los=los)


# A one-mile facility from published segment outputs. Worked by hand:
#   Σ L/S_T  = 1320/22 + 2640/30 + 1320/33 = 60 + 88 + 40 = 188, S_T,F = 5280/188 = 28.085 mi/h
#   Σ L/S_fo = 1320/44 + 2640/40 + 1320/36 = 30 + 66 + 36.667, S_fo,F = 5280/132.667 = 39.799 mi/h
#   travel time 188 x 3600/5280 = 128.18 s, base free-flow 132.667 x 3600/5280 = 90.45 s
#   H_F = (1320 x 3 + 2640 x 1.5 + 1320 x 0.5) / 5280 = 1.625 stops/mi
#   Exhibit 16-3 at S_fo,F = 39.8: B needs more than 26.84 mi/h, A more than 31.84, so B
#   I_a,F with X = 0.3434 x 0.25 - 0.253 x 1.625 = -0.32527: 2.5519
WORKED = {
    "segments": [published(1320, 44, 22, 3.0, 0.7, "D"), published(2640, 40, 30, 1.5, 0.95, "C"),
                 published(1320, 36, 33, 0.5, 0.5, "B")],
    "prop_left_turn_lanes": 0.25,
    "spillback_inputs": [{"available_storage_ft": 200, "back_of_queue_veh_ln": 8},
                         [200, 9], {"available_storage_ft": 0, "back_of_queue_veh_ln": 0}],
}
WORKED_RESULTS = {
    "length_ft": 5280.0,
    "base_free_flow_speed_mph": 39.798994974874375,
    "travel_speed_mph": 28.085106382978722,
    "spatial_stop_rate": 1.625,
    "critical_vc_ratio": 0.95,
    "los": "B",
    "poorest_segment_los": "D",
    "perception_score": 2.5519247366454225,
    "spillback_flags": [False, True, True],
}


def facility(doc):
    return UrbanFacility(json.dumps(doc))


def test_registration_and_docs():
    names = wendacor.__all__
    i = names.index("UrbanFacility")
    assert names[i:i + 6] == ["UrbanFacility", "facility_pedestrian_or_bicycle_los_score",
                              "facility_transit_los_score_py", "facility_pedestrian_los", "facility_bicycle_los",
                              "facility_transit_los"]
    assert str(inspect.signature(UrbanFacility)) == "(config_json)"
    assert UrbanFacility.__doc__.startswith(
        "HCM Chapter 16 urban street facility analysis (motorized vehicle\n"
        "methodology, one direction of travel).\n\n")
    assert UrbanFacility.analyze.__doc__.endswith(
        "Run the full Chapter 16 pipeline: evaluate every segment with the\n"
        "Chapter 18 engine, then aggregate (Equations 16-2 through 16-4,\n"
        "Exhibit 16-3 LOS).")
    assert UrbanFacility.length_ft.__doc__ == "Facility length Σ L_i, ft."
    assert str(inspect.signature(wendacor.facility_pedestrian_los)) == "(score, pedestrian_space)"
    assert str(inspect.signature(wendacor.facility_transit_los_score_py)) == "(segments)"
    assert wendacor.facility_transit_los.__doc__.endswith(
        "Facility transit LOS letter - Exhibit 16-5, from the transit LOS score.")


def _segment_error_column():
    text = '{"segments": [{"segment_length_ft": 1}]}'
    return text, text.index("}") + 1


@pytest.mark.parametrize("text, message", [
    ("{}", "missing field `segments` at line 1 column 2"),
    ("[]", "invalid length 0, expected struct UrbanFacility with 5 elements at line 1 column 2"),
    ("null", "invalid type: null, expected struct UrbanFacility at line 1 column 4"),
    ('{"segments": {}}', "invalid type: map, expected a sequence at line 1 column 13"),
    (_segment_error_column()[0], f"missing field `n_through_lanes` at line 1 column {_segment_error_column()[1]}"),
    ('{"segments": [],\n "spillback_inputs": [[100]]}',
     "invalid length 1, expected struct SpillbackCheckInput with 3 elements at line 2 column 27"),
    ('{"segments": [],\n "results": {"length_ft": 1, "base_ffs_mph": 1, "travel_speed_mph": 1,'
     ' "travel_time_s": 1, "base_free_flow_travel_time_s": 1}}', "missing field `los` at line 2 column 125"),
    ('{"segments": [], "results": [1, 2, 3, 4, 5, null, null, "A", null]}',
     "invalid length 9, expected struct FacilityResults with 10 elements at line 1 column 66"),
    ('{"segments": [], "results": [1, 2, 3, 4, 5, null, null, "G", null, null]}',
     'unknown variant `G`, expected one of `A`, `B`, `C`, `D`, `E`, `F` at line 1 column 59'),
    ('{"segments": [], "prop_left_turn_lanes": 1, "prop_left_turn_lanes": 1}',
     "duplicate field `prop_left_turn_lanes` at line 1 column 66"),
    ('{"segments": []} {}', "trailing characters at line 1 column 18"),
])
def test_document_errors(text, message):
    with pytest.raises(ValueError) as e:
        UrbanFacility(text)
    assert str(e.value) == PREFIX + message


@pytest.mark.parametrize("args, kwargs", [((b"{}",), {}), ((), {"config_json": 5}), ((None,), {})])
def test_config_json_must_be_str(args, kwargs):
    with pytest.raises(TypeError, match="config_json"):
        UrbanFacility(*args, **kwargs)


def test_fresh_object():
    f = facility({"segments": [SEGMENT, dict(SEGMENT, segment_length_ft=2640.5, travel_speed_mph=31.5)]})
    for name in RESULT_PROPERTIES:
        assert getattr(f, name) is None, name
    assert f.num_segments == 2
    assert f.length_ft == 3960.5
    assert f.segment_travel_speeds() == [None, 31.5]
    assert str(f) == "Urban street facility with 2 segments"
    assert repr(f) == "UrbanFacility(segments=2, length=3960.5 ft, los=None)"
    # The second segment's travel speed alone is not enough to aggregate.
    with pytest.raises(ValueError, match=r"^segment 0: base free-flow speed not computed$"):
        f.aggregate()


def test_empty_facility():
    f = facility({"segments": []})
    assert f.num_segments == 0 and f.length_ft == 0.0
    assert repr(f).startswith("UrbanFacility(segments=0,")
    for method in (f.analyze, f.aggregate):
        with pytest.raises(ValueError, match=r"^facility must contain at least one segment$"):
            method()


def test_worked_facility_from_published_outputs():
    f = facility(WORKED)
    assert f.aggregate() is None
    for name, expected in WORKED_RESULTS.items():
        value = getattr(f, name)
        if isinstance(expected, float):
            assert value == pytest.approx(expected, rel=1e-14), name
        else:
            assert value == expected, name
    assert repr(f) == "UrbanFacility(segments=3, length=5280 ft, los=Some(B))"
    results = json.loads(f.to_json())["results"]
    assert results["travel_time_s"] == pytest.approx(128.1818181818182, rel=1e-14)
    assert results["base_free_flow_travel_time_s"] == pytest.approx(90.45454545454544, rel=1e-14)
    # The flags are a fresh list each time.
    f.spillback_flags.append(None)
    assert f.spillback_flags == [False, True, True]


@pytest.mark.parametrize("change, checks", [
    # A segment over capacity makes the facility F whatever its speed.
    (lambda d: d["segments"][2].update(vc_ratio=1.05),
     {"los": "F", "critical_vc_ratio": 1.05, "travel_speed_mph": WORKED_RESULTS["travel_speed_mph"]}),
    # Without v/c on any segment nothing forces F.
    (lambda d: [s.pop("vc_ratio") for s in d["segments"]], {"los": "B", "critical_vc_ratio": None}),
    # One segment without H_i: no H_F and no perception score.
    (lambda d: d["segments"][1].pop("spatial_stop_rate_stops_mi"),
     {"spatial_stop_rate": None, "perception_score": None, "los": "B"}),
    # The segments' own P_LTL does not stand in for the facility's.
    (lambda d: [d.pop("prop_left_turn_lanes")] + [s.update(prop_left_turn_lanes=0.25) for s in d["segments"]],
     {"perception_score": None, "spatial_stop_rate": 1.625}),
    (lambda d: d.pop("spillback_inputs"), {"spillback_flags": None}),
    (lambda d: [s.pop("los") for s in d["segments"]], {"poorest_segment_los": None, "los": "B"}),
])
def test_worked_facility_variants(change, checks):
    doc = json.loads(json.dumps(WORKED))
    change(doc)
    f = facility(doc)
    f.aggregate()
    for name, expected in checks.items():
        assert getattr(f, name) == (pytest.approx(expected) if isinstance(expected, float) else expected), name


@pytest.mark.parametrize("change, message", [
    (lambda d: d["segments"][1].pop("travel_speed_mph") and d["segments"][2].pop("base_ffs_mph"),
     "segment 1: travel speed not computed"),
    (lambda d: d["segments"][0].update(segment_length_ft=0) or d["segments"][2].pop("travel_speed_mph"),
     "segment 2: travel speed not computed"),
    (lambda d: d["segments"][1].update(segment_length_ft=-1), "segment 1: length must be positive"),
    (lambda d: d["segments"][2].update(base_ffs_mph=0), "segment 2: speeds must be positive"),
    (lambda d: d["spillback_inputs"].pop(), "spillback_inputs has 2 entries for 3 segments"),
])
def test_aggregation_errors_leave_results(change, message):
    doc = json.loads(json.dumps(WORKED))
    supplied = {"length_ft": 1, "base_ffs_mph": 2, "travel_speed_mph": 3, "travel_time_s": 4,
                "base_free_flow_travel_time_s": 5, "los": "E"}
    doc.update(results=supplied, spillback_flags=[True])
    change(doc)
    f = facility(doc)
    before = f.to_json()
    with pytest.raises(ValueError) as e:
        f.aggregate()
    assert str(e.value) == message
    assert f.to_json() == before
    assert (f.travel_speed_mph, f.los, f.spillback_flags, f.perception_score) == (3.0, "E", [True], None)


def test_spillback_flags_untouched_without_inputs():
    doc = dict(WORKED, spillback_flags=[True, False])
    del doc["spillback_inputs"]
    f = facility(doc)
    f.aggregate()
    assert f.spillback_flags == [True, False]


def test_analyze_runs_the_segment_engine():
    segments = [dict(SEGMENT, through_control_delay_s=25, cycle_length_s=100, effective_green_s=45,
                     through_capacity_veh_h=1500, stopped_vehicles_veh_ln=4, sat_flow_veh_h_ln=1800),
                dict(SEGMENT, segment_length_ft=2640, speed_limit_mph=40, through_control_delay_s=12,
                     through_capacity_veh_h=700, cycle_length_s=90, effective_green_s=40, stopped_vehicles_veh_ln=3,
                     sat_flow_veh_h_ln=1800)]
    f = facility({"segments": segments, "prop_left_turn_lanes": 1.0})
    with pytest.raises(ValueError, match="^segment 0: base free-flow speed not computed$"):
        f.aggregate()
    assert f.analyze() is None
    # The same segments analysed one by one with the Chapter 18 class.
    singles = []
    for s in segments:
        seg = UrbanSegment(json.dumps(s))
        seg.analyze()
        singles.append(seg)
    speeds = [s.travel_speed_mph for s in singles]
    assert f.segment_travel_speeds() == speeds
    lengths = [1320, 2640]
    assert f.travel_speed_mph == pytest.approx(3960 / sum(l / v for l, v in zip(lengths, speeds)), rel=1e-14)
    assert f.base_free_flow_speed_mph == pytest.approx(
        3960 / sum(l / s.base_free_flow_speed_mph for l, s in zip(lengths, singles)), rel=1e-14)
    # 800 veh/h on 700 veh/h of capacity at the second boundary.
    assert f.critical_vc_ratio == pytest.approx(800 / 700)
    assert f.los == "F"
    assert f.poorest_segment_los == "F"
    stop_rates = [s.spatial_stop_rate for s in singles]
    assert f.spatial_stop_rate == pytest.approx(sum(l * h for l, h in zip(lengths, stop_rates)) / 3960)
    assert f.perception_score is not None


def test_to_json_round_trip():
    f = facility(WORKED)
    f.analyze()
    text = f.to_json()
    assert text.startswith('{\n  "segments": [\n    {\n      "segment_length_ft": 1320.0,\n')
    assert '\n  "prop_left_turn_lanes": 0.25,\n  "spillback_inputs": [\n    {\n' \
           '      "available_storage_ft": 200.0,\n      "back_of_queue_veh_ln": 8.0,\n' \
           '      "avg_vehicle_spacing_ft": 25.0\n    },\n' in text
    doc = json.loads(text)
    assert list(doc) == ["segments", "prop_left_turn_lanes", "spillback_inputs", "results", "spillback_flags"]
    assert list(doc["results"]) == ["length_ft", "base_ffs_mph", "travel_speed_mph", "travel_time_s",
                                    "base_free_flow_travel_time_s", "spatial_stop_rate_stops_mi",
                                    "critical_vc_ratio", "los", "poorest_segment_los", "perception_score"]
    back = UrbanFacility(text)
    assert back.to_json() == text
    for name in RESULT_PROPERTIES + ["length_ft", "num_segments"]:
        assert getattr(back, name) == getattr(f, name), name
    assert back.segment_travel_speeds() == f.segment_travel_speeds()


# ---- a boundary without capacity, and saved studies read back ---------------------------------

# 600 veh/h at a boundary that serves none of them (a signal phase without green: capacity 0, no delay
# to copy), then a served segment.
UNSERVED = dict(SEGMENT, segment_length_ft=1800, speed_limit_mph=45, through_demand_veh_h=600,
                cycle_length_s=100, effective_green_s=0.0, through_capacity_veh_h=0.0)
SERVED = dict(UNSERVED, through_capacity_veh_h=1500.0, through_control_delay_s=20.0, effective_green_s=45.0)


def test_a_segment_without_capacity_makes_the_facility_f():
    f = facility({"segments": [UNSERVED, SERVED]})
    f.analyze()
    assert (f.critical_vc_ratio, f.los, f.poorest_segment_los) == (math.inf, "F", "F")
    assert f.travel_speed_mph == pytest.approx(31.8, abs=0.05)   # the speed alone would grade B
    assert json.loads(f.to_json())["results"]["critical_vc_ratio"] is None
    back = UrbanFacility(f.to_json())
    assert (back.critical_vc_ratio, back.los) == (math.inf, "F")
    # aggregate() takes such a segment as analysed on its own, and reads the same.
    alone = UrbanSegment(json.dumps(UNSERVED))
    alone.analyze()
    g = facility({"segments": [json.loads(alone.to_json()), json.loads(f.to_json())["segments"][1]]})
    g.aggregate()
    assert g.to_json() == f.to_json()


def test_an_unbounded_stop_rate_reads_back_in_the_facility():
    # A roundabout whose capacity is above 0 but below v / 1.8e308: v/c, H_seg and H_F unbounded.
    tiny = dict(UNSERVED, control="Roundabout", through_capacity_veh_h=5e-324, prop_left_turn_lanes=0.5)
    f = facility({"segments": [tiny, dict(SERVED, full_stop_rate_override=0.5)], "prop_left_turn_lanes": 0.5})
    f.analyze()
    assert (f.critical_vc_ratio, f.spatial_stop_rate, f.perception_score, f.los) == (math.inf, math.inf, 6.0, "F")
    assert assert_reads_back(f)[1] == []


@st.composite
def facility_documents(draw):
    segments = draw(st.lists(segment_documents(), min_size=1, max_size=4))
    doc = {"segments": segments, "prop_left_turn_lanes": draw(st.one_of(st.none(), st.floats(0, 1)))}
    if draw(st.booleans()):
        doc["spillback_inputs"] = [[draw(st.floats(0, 1000)), draw(st.floats(0, 40))] for _ in segments]
    return doc


# Over generated facilities, analysed, or aggregated from segments analysed one by one: a segment with
# demand and a capacity of 0 makes the facility F with an unbounded critical v/c, a read-back object
# answers every read as the analysed one did, and the same call on it writes the same document.
@settings(max_examples=150, derandomize=True, deadline=None)
@given(doc=facility_documents(), aggregated=st.booleans())
def test_generated_facilities_grade_unserved_boundaries_f_and_read_back_as_analysed(doc, aggregated):
    if aggregated:
        for i, segment in enumerate(doc["segments"]):
            alone = UrbanSegment(json.dumps(segment))
            alone.analyze()
            doc["segments"][i] = json.loads(alone.to_json())
    f = facility(doc)
    run = UrbanFacility.aggregate if aggregated else UrbanFacility.analyze
    run(f)
    if any(unserved(s) for s in doc["segments"]):
        assert (f.critical_vc_ratio, f.los, f.poorest_segment_los) == (math.inf, "F", "F")
    calls = {"segment_travel_speeds()": UrbanFacility.segment_travel_speeds, "to_json()": UrbanFacility.to_json}
    assert assert_reads_back(f, calls, analyse=run.__name__)[1] == []


# ---- facility pedestrian, bicycle and transit LOS ------------------------------------

@pytest.mark.parametrize("score, letter", [
    (2.0, "A"), (math.nextafter(2.0, 3.0), "B"), (2.75, "B"), (3.5, "C"), (4.25, "D"), (5.0, "E"), (5.01, "F"),
    (-3, "A"), (4, "D"),
])
def test_bicycle_and_transit_letters(score, letter):
    assert wendacor.facility_bicycle_los(score) == letter
    assert wendacor.facility_transit_los(score=score) == letter


@pytest.mark.parametrize("score, space, letter", [
    (1.0, 10.0, "E"), (4.5, 100.0, "E"), (1.0, 60.0, "B"), (1.0, 60.5, "A"), (1.0, 8.0, "F"), (1.0, 8.5, "E"),
    (2.5, 30, "C"), (3.0, 50, "C"),
])
def test_pedestrian_letter(score, space, letter):
    assert wendacor.facility_pedestrian_los(score, pedestrian_space=space) == letter


U1, U2 = (2.0 - 0.125) / 0.75, (4.0 - 0.125) / 0.75


@pytest.mark.parametrize("segments, expected", [
    ([], 0.0),
    ([(1320, 4.4, 3.3)], 3.3),
    ([(1000, 0, 3.0), (500, 5, 2.0)], 2.0),
    ([(1000, -1, 3.0), (600, -2, 9.0), (500, 5, 2.0)], 2.0),
    ([(1320, 4.4, 2.0), (1320, 2.2, 4.0)], 0.75 * ((U1 ** 3 + 2 * U2 ** 3) / 3) ** (1 / 3) + 0.125),
    (((100, 1, 2.5), (300, 1, 2.5)), 2.5),
    ([(0, 3, 4.0), (0, 3, 5.0)], 0.0),
])
def test_pedestrian_or_bicycle_score(segments, expected):
    assert wendacor.facility_pedestrian_or_bicycle_los_score(segments) == pytest.approx(expected, rel=1e-14)


@pytest.mark.parametrize("segments, expected", [
    ([], 0.0), ([(1000, 2.0), (3000, 4.0)], 3.5), ([(0, 2.0), (0, 4.0)], 0.0), ([(1320, 3)], 3.0),
])
def test_transit_score(segments, expected):
    assert wendacor.facility_transit_los_score_py(segments=segments) == expected


# Scores and spaces that are not finite numbers, and negative lengths (once graded F, or
# weighted into a transit score of 6 from scores of 2 and 4), are refused.
@pytest.mark.parametrize("call, message", [
    (lambda: wendacor.facility_bicycle_los(float("nan")), "score must be a finite number, got NaN"),
    (lambda: wendacor.facility_transit_los(float("inf")), "score must be a finite number, got inf"),
    (lambda: wendacor.facility_pedestrian_los(1, float("nan")), "pedestrian_space must be in [0, inf), got NaN"),
    (lambda: wendacor.facility_pedestrian_los(1, -1), "pedestrian_space must be in [0, inf), got -1"),
    (lambda: wendacor.facility_pedestrian_or_bicycle_los_score([(1000, float("nan"), 3.0)]),
     "segments[0]: travel_speed must be a finite number, got NaN"),
    (lambda: wendacor.facility_pedestrian_or_bicycle_los_score([(0, 3, 4.0), (-10, 3, 4.0)]),
     "segments[1]: length must be in [0, inf), got -10"),
    (lambda: wendacor.facility_transit_los_score_py([(-500, 2.0), (1000, 4.0)]),
     "segments[0]: length_ft must be in [0, inf), got -500"),
])
def test_facility_mode_arguments_outside_their_ranges_are_refused(call, message):
    with pytest.raises(ValueError) as e:
        call()
    assert str(e.value) == message


@pytest.mark.parametrize("function, arg, exc, message", [
    ("facility_transit_los_score_py", [[1000, 2.0]], TypeError, "argument 'segments': "),
    ("facility_transit_los_score_py", [(1000, 2.0, 1.0)], ValueError,
     "expected tuple of length 2, but got tuple of length 3"),
    ("facility_transit_los_score_py", [(1000, 2.0), (1000,)], ValueError,
     "expected tuple of length 2, but got tuple of length 1"),
    ("facility_transit_los_score_py", "abc", TypeError, "argument 'segments': "),
    ("facility_pedestrian_or_bicycle_los_score", "abc", TypeError, "argument 'segments': "),
    ("facility_pedestrian_or_bicycle_los_score", 5, TypeError, "argument 'segments': "),
    ("facility_pedestrian_or_bicycle_los_score", [(1, 2)], ValueError,
     "expected tuple of length 3, but got tuple of length 2"),
    # The first bad element ends the call, before a later one is looked at.
    ("facility_pedestrian_or_bicycle_los_score", [(1, "x", 3), (1, 2)], TypeError, "argument 'segments': "),
])
def test_segment_list_errors(function, arg, exc, message):
    with pytest.raises(exc) as e:
        getattr(wendacor, function)(arg)
    assert type(e.value) is exc
    assert str(e.value).startswith(message)
    if exc is ValueError:
        assert str(e.value) == message


@pytest.mark.parametrize("call", [
    lambda: wendacor.facility_bicycle_los("2"),
    lambda: wendacor.facility_transit_los(None),
    lambda: wendacor.facility_pedestrian_los(2.0, "wide"),
])
def test_score_argument_types(call):
    with pytest.raises(TypeError, match="^argument '(score|pedestrian_space)': "):
        call()


def test_missing_and_extra_arguments():
    with pytest.raises(TypeError, match="facility_pedestrian_los"):
        wendacor.facility_pedestrian_los(2.0)
    with pytest.raises(TypeError, match="facility_bicycle_los"):
        wendacor.facility_bicycle_los(2.0, 3.0)
    with pytest.raises(TypeError, match="segments"):
        wendacor.facility_transit_los_score_py()


def test_failed_analyze_leaves_the_facility_as_it_was():
    # The segments are analysed aside: a refusal writes no segment result either.
    f = facility({"segments": [SEGMENT, SEGMENT], "spillback_inputs": [[100, 1]]})
    before = f.to_json()
    with pytest.raises(ValueError, match=r"^spillback_inputs has 1 entries for 2 segments$"):
        f.analyze()
    assert f.to_json() == before
    assert f.travel_speed_mph is None and f.spillback_flags is None


# ---- the limit on the platoon-dispersion work ------------------------------------------------

def profiled(movements, steps, **fields):
    """A signalized segment whose arrival profile spans `movements` x `steps` movement steps
    (1 s steps over a cycle of `steps` s). Its movements discharge nothing, so each dispersion
    settles in one pass and the limit's 2.5 x 10^7 movement steps analyse in a fraction of a second."""
    return dict(SEGMENT, cycle_length_s=steps, effective_green_s=min(30, steps), flow_profile_time_step_s=1,
                upstream_discharge_profiles=[[0, 0, 0, 0, 0]] * movements, **fields)


LIMIT = (" movement steps in all (each segment's movements x its cycle_length_s / flow_profile_time_step_s time "
         "steps) exceed the limit of 25000000")
FULL = profiled(100, 100_000)            # 10^7, a segment's own limit
HALF = profiled(50, 100_000)
BEYOND = profiled(1, 1_000_000)          # beyond a segment's own limit: 10^6 steps per cycle


@pytest.mark.parametrize("segments, message", [
    ([FULL, FULL, HALF], None),  # 2.5 x 10^7: the limit itself
    ([FULL, FULL, HALF, profiled(1, 1)], "upstream_discharge_profiles: 4 segments with 25000001" + LIMIT),
    ([FULL, SEGMENT, FULL, profiled(100, 50_000), SEGMENT], None),
    ([FULL, SEGMENT, FULL, profiled(100, 50_000), profiled(1, 1)],
     "upstream_discharge_profiles: 4 segments with 25000001" + LIMIT),
    # A segment without a green or a signal takes the platoon-ratio path: no profile work.
    ([FULL, FULL, HALF, dict(profiled(1, 1), effective_green_s=None), dict(profiled(1, 1), control="AllWayStop")],
     None),
    # The sum runs up to the first segment beyond its own limit, whose own message is the
    # refusal; the segments before it are analysed aside and dropped.
    ([FULL, FULL, BEYOND, FULL, FULL],
     "segment 2: cycle_length_s 1000000 / flow_profile_time_step_s 1 gives 1000000 time steps per cycle, above the "
     "limit of 100000"),
    ([FULL, FULL, HALF, FULL, BEYOND], "upstream_discharge_profiles: 4 segments with 35000000" + LIMIT),
])
def test_profile_work_limit(segments, message):
    f = facility({"segments": segments})
    before = f.to_json()
    if message is None:
        f.analyze()
        assert f.travel_speed_mph > 0
        return
    with pytest.raises(ValueError) as e:
        f.analyze()
    assert str(e.value) == message
    assert f.to_json() == before  # a refusal leaves every segment as it was


def greens(movements, green_s=100_000.0):
    """A segment whose movements' greens of `green_s` s fill a cycle as long, in 1 s steps: a green
    is at most its cycle, so its steps reach their bounds only with the cycle's."""
    return dict(SEGMENT, cycle_length_s=green_s, effective_green_s=0.5, flow_profile_time_step_s=1,
                upstream_discharge_profiles=[[0, 0, 0, green_s, 0]] * movements)


@pytest.mark.parametrize("segments, message", [
    ([greens(100), greens(100), greens(50)], None),  # 2.5 x 10^7 green steps, as many movement steps
    # Beyond them, the movement steps (each green's cycle) are beyond their limit, and refused.
    ([greens(100), greens(100), greens(50), greens(1, 1.0)],
     "upstream_discharge_profiles: 4 segments with 25000001" + LIMIT),
    ([greens(101)], "segment 0: upstream_discharge_profiles: 101 movements x 100000 time steps per cycle "
                    "(cycle_length_s 100000 / flow_profile_time_step_s 1) = 10100000 movement steps exceed the "
                    "limit of 10000000"),
    # A single green longer than its cycle is refused before any bound on its steps.
    ([SEGMENT, dict(greens(1, 100_001.0), cycle_length_s=1)],
     "segment 1: green_duration_s must be in [0, 1] (at most cycle_length_s), got 100001"),
])
def test_profile_green_steps_limit(segments, message):
    f = facility({"segments": segments})
    if message is None:
        f.analyze()
        assert f.travel_speed_mph > 0
        return
    with pytest.raises(ValueError) as e:
        f.analyze()
    assert str(e.value) == message


def test_profile_work_limit_reproducer():
    # 25 segments at a segment's own limit (0.001 s steps): 1 to 4 s each.
    seg = dict(SEGMENT, cycle_length_s=100, effective_green_s=45, flow_profile_time_step_s=0.001,
               upstream_discharge_profiles=[[800.0, 1800.0, 0.0, 50.0, 20.0]] * 100)
    with pytest.raises(ValueError) as e:
        facility({"segments": [seg] * 25}).analyze()
    assert str(e.value) == "upstream_discharge_profiles: 25 segments with 250000000" + LIMIT
