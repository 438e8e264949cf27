"""UrbanSegment: the HCM Chapter 18 motorized vehicle segment method on a JSON document."""
import inspect
import json
import math
import re

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import wendacor
from readback import assert_reads_back
from wendacor import UrbanSegment

PREFIX = "invalid UrbanSegment JSON: "
REQUIRED = {"segment_length_ft": 1320, "n_through_lanes": 2, "speed_limit_mph": 35,
            "through_demand_veh_h": 800, "control": "Signalized"}

RESULT_PROPERTIES = ["base_free_flow_speed_mph", "free_flow_speed_mph", "running_time_s", "running_speed_mph",
                     "proportion_arriving_green", "access_point_delay_total_s", "access_point_delays_computed",
                     "through_delay_s", "full_stop_rate", "travel_speed_mph", "spatial_stop_rate", "vc_ratio",
                     "los", "perception_score"]

# A signalized segment with every step active. The expected figures were
# worked by hand from Equations 18-3 to 18-17: p_rm = 660/1280,
# D_a = 5280 x 6/1280, Exhibit 18-13 at 450 veh/h/ln on two lanes (0.20 s)
# for 4 + 0.5 x 2 access points, P = 1.33 x 45/100, h = 0.52 stops/veh.
WORKED = dict(REQUIRED, upstream_intersection_width_ft=40, restrictive_median_length_ft=660,
              proportion_with_curb=0.8, proportion_on_street_parking=0.2, n_access_points_subject=4,
              n_access_points_opposing=2, prop_opposing_left_accessible=0.5, through_demand_veh_h=900,
              through_capacity_veh_h=1500, through_control_delay_s=20, cycle_length_s=100, effective_green_s=45,
              arrival_type=4, stopped_vehicles_veh_ln=5, queue2_veh_ln=1, queue3_veh_ln=0.5,
              sat_flow_veh_h_ln=1800, stop_rate_other=0.1, midsegment_other_delay_s=2, prop_left_turn_lanes=0.5)
WORKED_RESULTS = {
    "base_free_flow_speed_mph": 39.3559375,
    "free_flow_speed_mph": 37.36062407902018,
    "running_time_s": 28.956423300022582,
    "running_speed_mph": 31.081186743091237,
    "proportion_arriving_green": 0.5985,
    "access_point_delay_total_s": 1.0,
    "access_point_delays_computed": None,
    "through_delay_s": 20.0,
    "full_stop_rate": 0.52,
    "travel_speed_mph": 18.38369593473927,
    "spatial_stop_rate": 2.48,
    "vc_ratio": 0.6,
    "los": "D",
    "perception_score": 2.6389743176309244,
}

APPROACH = [60, 700, 80, 1, 0, 1, 600, False, False, 0, 0, 3]


def make(**fields):
    return UrbanSegment(json.dumps(dict(REQUIRED, **fields)))


def analyzed(doc):
    s = UrbanSegment(json.dumps(doc))
    assert s.analyze() is None
    return s


def test_registration_and_signature():
    names = wendacor.__all__
    i = names.index("UrbanSegment")
    assert names[i + 1:i + 4] == ["analyze_pedestrian_segment", "analyze_bicycle_segment", "analyze_transit_segment"]
    assert str(inspect.signature(UrbanSegment)) == "(config_json)"
    assert UrbanSegment.__doc__.startswith("HCM Chapter 18 urban street segment analysis (motorized vehicle\n")
    assert UrbanSegment.analyze.__doc__.endswith(
        "Run the Chapter 18 motorized vehicle pipeline (Steps 1-3 and 5-10).")
    assert UrbanSegment.to_json.__doc__.endswith("Full analysis (inputs + results) as JSON.")
    assert UrbanSegment.spatial_stop_rate.__doc__ == "Spatial stop rate H_seg, stops/mi (Equation 18-16)."


@pytest.mark.parametrize("text, message", [
    ("{}", "missing field `segment_length_ft` at line 1 column 2"),
    ("[]", "invalid length 0, expected struct UrbanSegment with 64 elements at line 1 column 2"),
    ("[1320, 0, 2, 35, 0]", "invalid length 13, expected struct UrbanSegment with 64 elements at line 1 column 19"),
    (json.dumps(REQUIRED) + "\n" + json.dumps(REQUIRED), "trailing characters at line 2 column 1"),
    ('{"segment_length_ft": 1, "segment_length_ft": null}', "duplicate field `segment_length_ft` at line 1 column 44"),
    ("", "EOF while parsing a value at line 1 column 0"),
])
def test_construction_errors(text, message):
    with pytest.raises(ValueError) as e:
        UrbanSegment(text)
    assert str(e.value) == PREFIX + message


@pytest.mark.parametrize("fields, start", [
    ({"control": "signalized"}, "unknown variant `signalized`, expected one of `Signalized`, `AllWayStop`, "
                                "`YieldControlled`, `Roundabout`, `Uncontrolled` at line 1 column "),
    ({"control": None}, "expected value at line 1 column "),
    ({"n_through_lanes": 2.5}, "invalid type: floating point `2.5`, expected u32 at line 1 column "),
    ({"access_point_approaches": [APPROACH[:11]]},
     "invalid length 11, expected struct AccessPointApproach with 12 elements at line 1 column "),
    ({"upstream_discharge_profiles": [{"discharge_volume_veh_h": 1, "saturation_flow_veh_h": 1,
                                       "green_duration_s": 1}]}, "missing field `green_start_s` at line 1 column "),
])
def test_document_errors_carry_prefix_and_position(fields, start):
    with pytest.raises(ValueError) as e:
        make(**fields)
    assert str(e.value).startswith(PREFIX + start)


@pytest.mark.parametrize("args, kwargs", [((b"{}",), {}), ((), {"config_json": 5}), ((None,), {})])
def test_config_json_must_be_str(args, kwargs):
    with pytest.raises(TypeError, match="config_json"):
        UrbanSegment(*args, **kwargs)


def test_fresh_object_has_no_results():
    s = make()
    for name in RESULT_PROPERTIES:
        assert getattr(s, name) is None, name
    assert repr(s) == "UrbanSegment(length_ft=1320, control=Signalized, travel_speed_mph=None, los=None)"
    assert str(s) == repr(s)


def test_supplied_results_are_held():
    s = make(travel_speed_mph=27.5, los="C", access_point_delays_computed=[[1, 2, 3, 0.5]])
    assert s.travel_speed_mph == 27.5
    assert s.los == "C"
    assert s.access_point_delays_computed == [(1.0, 2.0, 3.0, 0.5)]
    assert repr(s) == "UrbanSegment(length_ft=1320, control=Signalized, travel_speed_mph=Some(27.5), los=Some(C))"
    assert json.loads(s.to_json())["travel_speed_mph"] == 27.5


def test_worked_segment():
    s = analyzed(WORKED)
    for name, expected in WORKED_RESULTS.items():
        value = getattr(s, name)
        if isinstance(expected, float):
            assert value == pytest.approx(expected, rel=1e-12), name
        else:
            assert value == expected, name
    assert repr(s) == ("UrbanSegment(length_ft=1320, control=Signalized, "
                       "travel_speed_mph=Some(18.38369593473927), los=Some(D))")
    doc = json.loads(s.to_json())
    assert doc["demand_exceeds_capacity"] is False
    assert doc["f_cs_mph"] == pytest.approx(-1.1288125, rel=1e-12)


def test_access_point_delays_computed():
    s = analyzed(dict(REQUIRED, access_point_approaches=[APPROACH, [0, 0, 0, 1, 0, 1, 0, False, False, 0, 0, 0]],
                      access_point_delays_s=[9.0]))
    delays = s.access_point_delays_computed
    assert isinstance(delays, list) and len(delays) == 2
    assert delays[0] == pytest.approx((0.04307406430341911, 0.02914191482866243, 0.07221597913208154,
                                       0.06079233221822783), rel=1e-12)
    assert delays[1] == (0.0, 0.0, 0.0, 0.0)
    assert s.access_point_delay_total_s == delays[0][2] + delays[1][2]
    assert analyzed(dict(REQUIRED, access_point_approaches=[])).access_point_delays_computed == []
    plain = analyzed(REQUIRED)
    assert plain.access_point_delays_computed is None
    assert plain.access_point_delay_total_s == 0.0


def test_setters():
    s = analyzed(dict(REQUIRED, through_capacity_veh_h=1000))
    assert s.vc_ratio == 0.8
    s.through_demand_veh_h = 1200
    assert json.loads(s.to_json())["through_demand_veh_h"] == 1200.0
    assert s.vc_ratio == 0.8  # until the next analysis
    s.analyze()
    assert s.vc_ratio == 1.2
    assert s.los == "F"
    s.segment_length_ft = 2640
    s.speed_limit_mph = 40
    assert s.segment_length_ft == 2640.0 and isinstance(s.segment_length_ft, float)
    assert s.speed_limit_mph == 40.0
    assert repr(s).startswith("UrbanSegment(length_ft=2640, ")


@pytest.mark.parametrize("name, arg", [("segment_length_ft", "l"), ("speed_limit_mph", "s"),
                                       ("through_demand_veh_h", "v")])
def test_setter_errors(name, arg):
    s = make()
    with pytest.raises(TypeError, match=f"'{arg}'"):
        setattr(s, name, "fast")
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        delattr(s, name)
    with pytest.raises(AttributeError):
        s.running_time_s = 1.0


def test_to_json_round_trip():
    doc = dict(WORKED, access_point_approaches=[APPROACH], upstream_discharge_profiles=[[900, 1800, 10, 40, 15]],
               access_point_delays_s=[])
    first = analyzed(doc)
    text = first.to_json()
    assert text.startswith('{\n  "segment_length_ft": 1320.0,\n  "upstream_intersection_width_ft": 40.0,\n')
    assert not text.endswith("\n")
    assert len(json.loads(text)) == 64
    second = UrbanSegment(text)
    for name in RESULT_PROPERTIES:
        assert getattr(second, name) == getattr(first, name), name
    assert second.to_json() == text


def test_non_finite_results_read_back_from_null():
    # A segment of length 0 (its running time infinite) is refused now; a stored null result
    # still reads back as absent.
    with pytest.raises(ValueError, match=r"^segment_length_ft must be in \(0, inf\), got 0$"):
        analyzed(dict(REQUIRED, segment_length_ft=0))
    doc = json.loads(analyzed(REQUIRED).to_json())
    doc["running_time_s"] = None
    assert UrbanSegment(json.dumps(doc)).running_time_s is None


# The dispersed arrival profile spans round(cycle_length_s / time step) steps,
# the time step being flow_profile_time_step_s and at least 1e-6 s; beyond
# 100,000 the analysis is refused, naming both inputs, before anything changes.
@pytest.mark.parametrize("cycle, step, message", [
    (100000, 1, None),
    (100000.49, 1, None),
    (100000.5, 1, "cycle_length_s 100000.5 / flow_profile_time_step_s 1 gives 100001 time steps"),
    (100001, 1, "cycle_length_s 100001 / flow_profile_time_step_s 1 gives 100001 time steps"),
    (1e9, 1, "cycle_length_s 1000000000 / flow_profile_time_step_s 1 gives 1000000000 time steps"),
    (90, 0.0005, "cycle_length_s 90 / flow_profile_time_step_s 0.0005 gives 180000 time steps"),
    (90, 0, "cycle_length_s 90 / flow_profile_time_step_s 0 gives 90000000 time steps"),
    (90, -2, "cycle_length_s 90 / flow_profile_time_step_s -2 gives 90000000 time steps"),
])
def test_arrival_profile_limit(cycle, step, message):
    s = make(cycle_length_s=cycle, effective_green_s=30, flow_profile_time_step_s=step,
             upstream_discharge_profiles=[[900, 1800, 0, 30, 5]])
    if message is None:
        s.analyze()
        assert 0 <= s.proportion_arriving_green <= 1
        return
    before = s.to_json()
    with pytest.raises(ValueError) as e:
        s.analyze()
    assert str(e.value) == message + " per cycle, above the limit of 100000"
    assert s.to_json() == before and s.travel_speed_mph is None


# ---- no more vehicles stop in a cycle than a cycle serves -------------------------------------

# 900 veh/h on two lanes, a 100-s cycle and 45 s of green at 1800 veh/h/ln: X = 0.556, and each
# lane receives v C / (3600 N) = 12.5 vehicles a cycle, all of which the green serves.
STOPPING = dict(REQUIRED, through_demand_veh_h=900, cycle_length_s=100, effective_green_s=45, sat_flow_veh_h_ln=1800,
                prop_left_turn_lanes=0.5)
SERVED = ", the through vehicles per lane a cycle serves (X = min(1, v C / (s N g)) of sat_flow_veh_h_ln, " \
         "effective_green_s, through_demand_veh_h, cycle_length_s and n_through_lanes), got "


def served_per_cycle(doc):
    """s g X / 3600 with X = min(1, v C / (s N g))."""
    s, g, v, c = doc["sat_flow_veh_h_ln"], doc["effective_green_s"], doc["through_demand_veh_h"], doc["cycle_length_s"]
    return s * g * min(1.0, v * c / (s * max(doc["n_through_lanes"], 1) * g)) / 3600


def first_stop_term(segment, doc):
    """The full stop rate less its queue term, 3600 N_s / (s g X)."""
    queues = doc.get("queue2_veh_ln", 0) + doc.get("queue3_veh_ln", 0)
    n = max(doc["n_through_lanes"], 1)
    return segment.full_stop_rate - 3600 * n * queues / (doc["through_demand_veh_h"] * doc["cycle_length_s"])


@pytest.mark.parametrize("changes, bound", [
    ({}, "12.5"),
    # Past saturation the green serves s g / 3600 = 22.5 of the 27.5 arriving.
    ({"through_demand_veh_h": 1980}, "22.5"),
    ({"n_through_lanes": 3, "through_demand_veh_h": 1000, "cycle_length_s": 90}, "8.333333333333334"),
])
def test_more_stopped_vehicles_than_a_cycle_serves_are_refused(changes, bound):
    doc = dict(STOPPING, **changes)
    limit = served_per_cycle(doc)
    s = make(**dict(doc, stopped_vehicles_veh_ln=30))
    with pytest.raises(ValueError, match=f"^stopped_vehicles_veh_ln must be at most s g X / 3600 = {re.escape(bound)}"
                                         f"{re.escape(SERVED)}30$"):
        s.analyze()
    assert s.full_stop_rate is None and s.travel_speed_mph is None
    # At the bound, however written, the first term of the stop rate is one stop per vehicle.
    for at_bound in (limit, float(bound), doc["through_demand_veh_h"] * doc["cycle_length_s"] / 3600
                     / max(doc["n_through_lanes"], 1)):
        if at_bound > limit * (1 + 1e-12):
            continue   # past saturation the arrivals exceed the bound
        d = dict(doc, stopped_vehicles_veh_ln=at_bound, queue2_veh_ln=1.5)
        assert first_stop_term(analyzed(d), d) == pytest.approx(1.0, rel=1e-12)
    with pytest.raises(ValueError, match="^stopped_vehicles_veh_ln must be at most"):
        make(**dict(doc, stopped_vehicles_veh_ln=limit * (1 + 1e-9))).analyze()


@pytest.mark.parametrize("changes", [
    {"full_stop_rate_override": 0.8},      # the rate is given: N_s is not read
    {"through_demand_veh_h": 0},           # no demand, no stops
    {"effective_green_s": 0},
    {"sat_flow_veh_h_ln": None},
    {"control": "AllWayStop"},
    {"control": "Uncontrolled"},
])
def test_stopped_vehicles_unread_by_the_stop_rate_are_not_bounded(changes):
    doc = {k: v for k, v in dict(STOPPING, stopped_vehicles_veh_ln=30, **changes).items() if v is not None}
    analyzed(doc)


def test_stopped_vehicles_bound_is_checked_on_the_facilitys_own_segments():
    def study(stopped):
        facility = {"segments": [dict(STOPPING, stopped_vehicles_veh_ln=12.5),
                                 dict(STOPPING, stopped_vehicles_veh_ln=stopped)]}
        return facility, {"facility": facility, "config": {
            "weather": [[3.5, 10, 10, 40, 0.1]] * 12, "boundary_signals": [{}, {}],
            "incidents": {"segment_crash_frequencies": [20, 30], "intersection_crash_frequencies": [10, 15, 20]}}}
    facility, reliability = study(12.6)
    for run in (wendacor.UrbanFacility(json.dumps(facility)).analyze,
                wendacor.UrbanReliability(json.dumps(reliability)).run):
        with pytest.raises(ValueError, match=r"^segment 1: stopped_vehicles_veh_ln must be at most s g X / 3600 = "
                                             r"12\.5, "):
            run()
    # At the bound both run, the reliability scenarios' copies at other demands keeping N_s as given.
    facility, reliability = study(12.5)
    wendacor.UrbanFacility(json.dumps(facility)).analyze()
    r = wendacor.UrbanReliability(json.dumps(reliability))
    r.run()
    assert r.num_scenarios > 0


# Over generated signalized segments: an accepted N_s never gives more than one stop per vehicle in
# the stop rate's first term, and a refused one lies beyond what a cycle serves.
@settings(max_examples=200, derandomize=True, deadline=None)
@given(v=st.one_of(st.just(0.0), st.floats(0, 3000)), lanes=st.integers(1, 3), cycle=st.floats(30, 180),
       green_share=st.one_of(st.just(0.0), st.just(1.0), st.floats(0, 1)), sat=st.floats(1000, 2000),
       stopped=st.one_of(st.just(0.0), st.floats(0, 40)))
def test_an_accepted_stop_count_gives_at_most_one_stop_per_vehicle(v, lanes, cycle, green_share, sat, stopped):
    doc = dict(STOPPING, through_demand_veh_h=v, n_through_lanes=lanes, cycle_length_s=cycle,
               effective_green_s=green_share * cycle, sat_flow_veh_h_ln=sat, stopped_vehicles_veh_ln=stopped)
    try:
        segment = analyzed(doc)
    except ValueError as e:
        assert str(e).startswith("stopped_vehicles_veh_ln must be at most s g X / 3600 = "), str(e)
        assert stopped > served_per_cycle(doc) * (1 + 1e-13)
        return
    if v > 0 and green_share > 0:
        assert first_stop_term(segment, doc) <= 1 + 1e-12


# ---- a boundary without capacity, and saved studies read back ----------------------------------

CONTROLS = ["Signalized", "AllWayStop", "YieldControlled", "Roundabout", "Uncontrolled"]
# 600 veh/h at a boundary that serves none of them (capacity 0) and has no delay to copy.
UNSERVED = dict(REQUIRED, segment_length_ft=1800, speed_limit_mph=45, through_demand_veh_h=600,
                through_capacity_veh_h=0.0, through_control_delay_s=None)


@pytest.mark.parametrize("control", CONTROLS)
def test_demand_without_capacity_is_over_capacity_under_every_control(control):
    doc = dict(UNSERVED, control=control)
    if control == "Signalized":
        doc.update(cycle_length_s=100, effective_green_s=0.0)
    s = analyzed(doc)
    out = json.loads(s.to_json())
    assert (s.vc_ratio, out["vc_ratio"], out["demand_exceeds_capacity"], s.los) == (math.inf, None, True, "F")
    # The speed reads the delay given (none here: 0) exactly as without a capacity; it grades nothing.
    unknown = analyzed(dict(doc, through_capacity_veh_h=None))
    assert (unknown.vc_ratio, unknown.los) == (None, "A")
    assert (s.through_delay_s, s.travel_speed_mph, s.running_time_s) == \
           (0.0, unknown.travel_speed_mph, unknown.running_time_s)
    back = UrbanSegment(s.to_json())
    assert (back.vc_ratio, back.los) == (math.inf, "F")


# Capacity stepped up from 0 (and demand from 0): the over-capacity flag, v/c and LOS change only
# where v/c passes 1 or becomes undefined (0/0); the travel speed does not move at the switch.
@pytest.mark.parametrize("control", CONTROLS)
@pytest.mark.parametrize("capacity, demand, vc, over", [
    (0.0, 600, math.inf, True),
    (1e-9, 600, 6e11, True),
    (1.0, 600, 600.0, True),
    (599.99, 600, 600 / 599.99, True),
    (600.0, 600, 1.0, False),
    (0.0, 1e-9, math.inf, True),
    (0.0, 0.0, None, False),
    (1e-9, 0.0, 0.0, False),
])
def test_capacity_and_demand_stepped_from_zero(control, capacity, demand, vc, over):
    doc = dict(UNSERVED, control=control, through_capacity_veh_h=capacity, through_demand_veh_h=demand)
    s = analyzed(doc)
    assert s.vc_ratio == vc and json.loads(s.to_json())["demand_exceeds_capacity"] is over
    assert (s.los == "F") is over
    # The running time sees the capacity only through f_x = min(v/c, 1) of a yield or roundabout,
    # which a capacity of 0 beside demand takes as 1: no step between 0 and the smallest capacity.
    if capacity == 0 and demand > 0:
        assert s.travel_speed_mph == analyzed(dict(doc, through_capacity_veh_h=1e-300)).travel_speed_mph


# A null v/c reads back as unbounded only beside the flag an analysis writes with it; a document
# carrying no results, or one stored before a capacity of 0 counted as over capacity, keeps it absent.
@pytest.mark.parametrize("results, vc", [
    ({}, None),
    ({"vc_ratio": None, "demand_exceeds_capacity": False, "los": "A"}, None),
    ({"vc_ratio": None, "demand_exceeds_capacity": None, "los": "F"}, None),
    ({"vc_ratio": None, "demand_exceeds_capacity": True, "los": "F"}, math.inf),
    ({"vc_ratio": 2.5, "demand_exceeds_capacity": True, "los": "F"}, 2.5),
])
def test_a_null_vc_ratio_reads_back_by_the_flag_beside_it(results, vc):
    s = UrbanSegment(json.dumps(dict(UNSERVED, **results)))
    assert s.vc_ratio == vc
    assert json.loads(s.to_json())["vc_ratio"] == (None if vc == math.inf else vc)


# Results past the largest double are written null too, and read back from what stands beside them:
# a capacity above 0 but below v_th / 1.8e308, a stop rate whose H_seg overflows, a demand so small
# that the signalized queue term N Q / (v C) does.
@pytest.mark.parametrize("changes, unbounded", [
    ({"control": "Roundabout", "through_capacity_veh_h": 5e-324}, ["full_stop_rate", "spatial_stop_rate", "vc_ratio"]),
    ({"control": "YieldControlled", "through_demand_veh_h": 1e306, "through_capacity_veh_h": 1.0},
     ["spatial_stop_rate"]),
    ({"through_demand_veh_h": 1e-312, "through_capacity_veh_h": 1500.0, "cycle_length_s": 100,
      "effective_green_s": 45, "sat_flow_veh_h_ln": 1800, "stopped_vehicles_veh_ln": 0.0, "queue2_veh_ln": 1.0},
     ["full_stop_rate", "spatial_stop_rate"]),
])
def test_results_past_the_largest_double_read_back_as_analysed(changes, unbounded):
    s = analyzed(dict(UNSERVED, prop_left_turn_lanes=0.5, **changes))
    assert [name for name in RESULT_PROPERTIES if getattr(s, name) == math.inf] == unbounded
    assert assert_reads_back(s)[1] == []


def _served_per_cycle_or_none(doc):
    if doc["through_demand_veh_h"] > 0 and doc["effective_green_s"] > 0:
        return served_per_cycle(doc)
    return None


@st.composite
def segment_documents(draw):
    """Segments under every control, with a through capacity of 0 (with and without demand), none
    given, tiny, equal to the demand or anywhere up to 4000 veh/h, and the optional inputs that
    steer the stop rate, arrivals on green and access-point delay."""
    v = draw(st.one_of(st.just(0.0), st.floats(0, 3000), st.floats(0, 1e-6)))
    doc = {"segment_length_ft": draw(st.floats(300, 6000)), "n_through_lanes": draw(st.integers(1, 4)),
           "speed_limit_mph": draw(st.floats(25, 55)), "through_demand_veh_h": v,
           "control": draw(st.sampled_from(CONTROLS)),
           "through_capacity_veh_h": draw(st.one_of(st.none(), st.just(0.0), st.floats(0, 1e-6), st.just(v),
                                                    st.floats(0, 4000))),
           "through_control_delay_s": draw(st.one_of(st.none(), st.floats(0, 300))),
           "n_access_points_subject": draw(st.floats(0, 4)), "n_access_points_opposing": draw(st.floats(0, 4)),
           "restrictive_median_length_ft": draw(st.floats(0, 300)),
           "proportion_on_street_parking": draw(st.floats(0, 1)),
           "midsegment_other_delay_s": draw(st.floats(0, 20)),
           "prop_left_turn_lanes": draw(st.one_of(st.none(), st.floats(0, 1)))}
    if draw(st.booleans()):
        doc["full_stop_rate_override"] = draw(st.floats(0, 3))
    if draw(st.booleans()):
        doc["access_point_delays_s"] = draw(st.lists(st.floats(0, 5), max_size=3))
    if draw(st.booleans()):
        cycle = draw(st.floats(30, 180))
        doc.update(cycle_length_s=cycle, effective_green_s=draw(st.floats(0, 1)) * cycle,
                   sat_flow_veh_h_ln=draw(st.floats(1000, 2000)),
                   arrival_type=draw(st.one_of(st.none(), st.integers(1, 6))))
        served = _served_per_cycle_or_none(doc)
        if draw(st.booleans()):
            doc["stopped_vehicles_veh_ln"] = draw(st.floats(0, 1)) * served if served else 0.0
            doc["queue2_veh_ln"] = draw(st.floats(0, 10))
    return doc


def unserved(doc):
    return doc["through_capacity_veh_h"] == 0 and doc["through_demand_veh_h"] > 0


# Over generated segments: demand with a capacity of 0 is F and unbounded, a read-back object answers
# every read as the analysed one did, and analysing it again writes the same document.
@settings(max_examples=400, derandomize=True, deadline=None)
@given(doc=segment_documents())
def test_generated_segments_grade_unserved_boundaries_f_and_read_back_as_analysed(doc):
    s = analyzed(doc)
    text = s.to_json()
    out = json.loads(text)
    c, v = doc["through_capacity_veh_h"], doc["through_demand_veh_h"]
    if unserved(doc):
        assert (s.vc_ratio, out["demand_exceeds_capacity"], s.los) == (math.inf, True, "F")
    elif c is None or c == 0:
        assert s.vc_ratio is None and out["demand_exceeds_capacity"] is (None if c is None else False)
    else:
        assert s.vc_ratio == v / c and out["demand_exceeds_capacity"] is (v > c)
        assert (s.los == "F") >= (v > c)
    assert assert_reads_back(s, {"to_json()": UrbanSegment.to_json})[1] == []
