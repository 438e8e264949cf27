"""Inputs no street, intersection or walkway can have are refused before any work, naming the
key, its place and the accepted range, and a refused call leaves the object as it was."""
import copy
import inspect
import json
import math
import re

import pytest

import wendacor as w

SIGNAL_PHASE = {"phase_no": 2, "duration_s": 50.0, "yellow_s": 4.0, "red_clearance_s": 1.0}


def signal_doc(**approach_changes):
    a = {"direction": "NB", "volume_left": 0.0, "volume_through": 400.0, "volume_right": 0.0, "volume_rtor": 0.0,
         "pct_heavy_vehicles_left": 2.0, "pct_heavy_vehicles_through": 2.0, "platoon_ratio_left": 1.0,
         "platoon_ratio_through": 1.0, "upstream_filtering_i": 1.0, "initial_queue_through_veh": 0.0,
         "initial_queue_left_veh": 0.0, "ped_flow_ph": 0.0, "bike_flow_ph": 0.0, "exclusive_left_lanes": 0,
         "through_lanes": 2, "exclusive_right_lanes": 0, "shared_left_through_lane": False,
         "shared_right_through_lane": False, "lane_width_ft": 12.0, "grade_pct": 0.0, "receiving_lanes": 2,
         "parking_present": False, "parking_maneuvers_h": 0.0, "bus_stops_h": 0.0, "speed_limit_mph": 35.0,
         "opposing_right_turn_influences_gaps": False, "left_turn_mode": "NotPresent",
         "left_turn_sequence": "PermPerm", "through_phase": dict(SIGNAL_PHASE)}
    a.update(approach_changes)
    return {"cycle_length_s": 100.0, "analysis_period_h": 0.25, "base_saturation_flow": 1900.0,
            "area_type_cbd": False, "control": "PretimedSignal", "sneakers_per_cycle": 2.0, "approaches": [a]}


SEGMENT = {"segment_length_ft": 1800, "n_through_lanes": 2, "speed_limit_mph": 35, "through_demand_veh_h": 900,
           "through_capacity_veh_h": 1620, "control": "Signalized", "through_control_delay_s": 18.5}
TWSC = {"demand": {"v2": 500, "v5": 450, "v7": 30, "v9": 40}, "geometry": {"major_lanes_per_direction": 1}}


def signalized(**changes):
    return w.SignalizedIntersection(json.dumps(signal_doc(**changes)))


def twsc(demand=None, **changes):
    doc = copy.deepcopy(TWSC)
    doc["demand"].update(demand or {})
    for k, v in changes.items():
        doc[k] = dict(doc[k], **v) if isinstance(v, dict) and k in doc else v
    return w.Twsc(json.dumps(doc))


def urban(*segments):
    return w.UrbanFacility(json.dumps({"segments": list(segments)}))


def roundabout(**entry):
    e = {"v_t": 300.0, "v_l": 50.0}
    return w.Roundabouts(json.dumps({"nb": dict(e, **entry), "sb": e, "eb": e, "wb": e}))


def awsc(**doc):
    ap = {"lanes": [{"volume_through": 200.0}]}
    return w.Awsc(json.dumps(dict({"eb": ap, "wb": ap, "nb": ap, "sb": ap}, **doc)))


# (what is built, the call that must refuse, the message it must start with)
REFUSED = [
    (lambda: signalized(volume_through=-300.0), "analyze", "approach NB: volume_through must be in [0, inf), got -300"),
    (lambda: signalized(through_phase=dict(SIGNAL_PHASE, duration_s=-50.0)), "analyze",
     "approach NB, through_phase: duration_s must be in [0, 3600], got -50"),
    (lambda: signalized(pct_heavy_vehicles_through=101.0), "analyze",
     "approach NB: pct_heavy_vehicles_through must be in [0, 100], got 101"),
    (lambda: signalized(peak_hour_factor=0.2), "analyze",
     "approach NB: peak_hour_factor must be in [0.25, 1] (0: not given), got 0.2"),
    (lambda: signalized(peak_hour_factor=-1.0), "analyze", "approach NB: peak_hour_factor must be in [0.25, 1]"),
    (lambda: twsc({"v10": -250}), "analyze", "demand: v10 must be in [0, inf), got -250"),
    (lambda: twsc({"v9": -33}), "analyze", "demand: v9 must be in [0, inf), got -33"),
    (lambda: twsc({"v11": 20}, geometry={"is_three_leg": True}), "analyze",
     "demand: v11 must be 0 at a three-leg intersection (is_three_leg: no north leg; a T whose minor leg "
     "points north is coded turned half a turn, as a northbound stem), got 20"),
    (lambda: twsc(phf=1.5), "analyze", "phf must be in [0.25, 1] (0: not given), got 1.5"),
    (lambda: urban(dict(SEGMENT, through_demand_veh_h=-900)), "analyze",
     "segment 0: through_demand_veh_h must be in [0, inf), got -900"),
    (lambda: urban(SEGMENT, dict(SEGMENT, speed_limit_mph=-40)), "analyze",
     "segment 1: speed_limit_mph must be in (0, inf), got -40"),
    (lambda: urban(SEGMENT, SEGMENT, SEGMENT, dict(SEGMENT, segment_length_ft=0)), "analyze",
     "segment 3: segment_length_ft must be in (0, inf), got 0"),
    (lambda: urban(dict(SEGMENT, n_through_lanes=0)), "analyze", "segment 0: n_through_lanes must be in [1, inf), got 0"),
    (lambda: urban(dict(SEGMENT, n_access_points_subject=1e12)), "analyze",
     "segment 0: the base free-flow speed S_fo (Equation 18-3)"),
    (lambda: urban(dict(SEGMENT, cycle_length_s=100, effective_green_s=101)), "analyze",
     "segment 0: effective_green_s must be at most cycle_length_s 100, got 101"),
    (lambda: roundabout(v_t=-50.0), "analyze", "nb: v_t must be in [0, inf), got -50"),
    (lambda: awsc(phf=1.2), "analyze", "phf must be in [0.25, 1] (0: not given), got 1.2"),
    (lambda: w.UrbanSegment(json.dumps(dict(SEGMENT, speed_limit_mph=-40))), "analyze",
     "speed_limit_mph must be in (0, inf), got -40"),
]


@pytest.mark.parametrize("make, call, message", REFUSED, ids=[r[2][:60] for r in REFUSED])
def test_impossible_input_is_refused_and_changes_nothing(make, call, message):
    obj = make()
    before = obj.to_json()
    with pytest.raises(ValueError) as e:
        getattr(obj, call)()
    assert str(e.value).startswith(message)
    assert obj.to_json() == before


# An upstream discharge whose green, or whose queue service, is longer than the cycle it runs in
# (a TWSC upstream signal's, a segment's downstream signal's): refused before any work, naming the
# key and the cycle, every reading of the object as it was.
def twsc_upstream(green=60.0, queue=20.0):
    doc = {"demand": {"v1": 50, "v2": 600, "v3": 50, "v4": 50, "v5": 600, "v6": 50,
                      "v7": 40, "v8": 20, "v9": 60, "v10": 40, "v11": 20, "v12": 60},
           "geometry": {"major_lanes_per_direction": 1}, "heavy_vehicle_pct": 2.0, "phf": 1.0,
           "upstream_signals": {"cycle_s": 100, "eastbound": {"distance_ft": 1000, "progression_speed_mph": 30,
                                                              "discharges": [[600, 1800, 0.0, green, queue]]}}}
    return w.Twsc(json.dumps(doc))


def segment_upstream(green=40.0, queue=20.0):
    return w.UrbanSegment(json.dumps(dict(SEGMENT, cycle_length_s=100, effective_green_s=45,
                                          upstream_discharge_profiles=[[500, 1800, 0, green, queue]])))


def readings(obj):
    """to_json, every property and, for a Twsc, every lookup of every movement and lane."""
    found = {"to_json": obj.to_json()}
    for name in dir(type(obj)):
        if inspect.isdatadescriptor(inspect.getattr_static(type(obj), name)) and not name.startswith("__"):
            found[name] = getattr(obj, name)
    if isinstance(obj, w.Twsc):
        for label in ("1", "1U", "4", "4U", "7", "8", "9", "10", "11", "12"):
            for getter in ("get_conflicting_flow", "get_flow_rate", "get_movement_capacity", "get_movement_delay",
                           "get_movement_los", "get_movement_queue_95", "get_potential_capacity"):
                found[getter, label] = getattr(obj, getter)(label)
        for approach in ("nb", "sb"):
            found["lanes", approach] = [obj.get_lane_result(approach, k) for k in range(obj.get_lane_count(approach))]
        found["major_left"] = (obj.get_major_left_config("EB"), obj.get_major_left_config("WB"))
        found["has_upstream_signals"] = obj.has_upstream_signals
    return found


@pytest.mark.parametrize("make, message", [
    (lambda: twsc_upstream(green=140.0),
     "upstream_signals eastbound: green_duration_s must be in [0, 100] (at most cycle_s), got 140"),
    (lambda: twsc_upstream(queue=100.5),
     "upstream_signals eastbound: queue_service_time_s must be in [0, 100] (at most cycle_s), got 100.5"),
    (lambda: segment_upstream(green=120.0), "green_duration_s must be in [0, 100] (at most cycle_length_s), got 120"),
    (lambda: segment_upstream(queue=101.0),
     "queue_service_time_s must be in [0, 100] (at most cycle_length_s), got 101"),
])
def test_discharge_longer_than_its_cycle_is_refused(make, message):
    obj = make()
    before = readings(obj)
    with pytest.raises(ValueError) as e:
        obj.analyze()
    assert str(e.value) == message
    assert readings(obj) == before
    if isinstance(obj, w.Twsc):
        # An analysed study given such signals refuses the same way and keeps its results.
        ok = twsc_upstream()
        ok.analyze()
        ok.set_upstream_signals(json.dumps(json.loads(obj.to_json())["upstream_signals"]))
        analysed = readings(ok)
        assert analysed["approach_delays"] is not None
        with pytest.raises(ValueError, match=re.escape(message)):
            ok.analyze()
        assert readings(ok) == analysed


# A steep upgrade whose heavy-vehicle and grade factor f_HVg = (100 - 0.78 P - 0.31 G^2) / 100 is 0
# or below would give a negative saturation flow: refused before any work, naming the grade, the place
# and the share, and an analysed object keeps its results. Just inside the bound, or with the left
# share where no left turn moves, it runs.
def interchange_with(**group):
    doc = interchange_doc()
    doc["lane_groups"][2].update(group)
    return w.Interchange(json.dumps(doc))


STEEP = [
    (lambda: signalized(grade_pct=18.0, pct_heavy_vehicles_through=0.0),
     "approach NB: grade_pct must be below 17.96 with pct_heavy_vehicles_through 0 "
     "(f_HVg = (100 - 0.78 P_HV - 0.31 G^2) / 100 above 0), got 18"),
    (lambda: signalized(grade_pct=10.0, pct_heavy_vehicles_through=95.0),
     "approach NB: grade_pct must be below 9.14 with pct_heavy_vehicles_through 95"),
    (lambda: signalized(grade_pct=10.0, pct_heavy_vehicles_left=90.0, volume_left=50.0, exclusive_left_lanes=1,
                        left_turn_mode="Permitted"),
     "approach NB: grade_pct must be below 9.80 with pct_heavy_vehicles_left 90"),
    (lambda: signalized(grade_pct=10.0, pct_heavy_vehicles_left=90.0, exclusive_left_lanes=1,
                        left_turn_mode="Permitted"),
     "approach NB: grade_pct must be below 9.80 with pct_heavy_vehicles_left 90"),
    (lambda: interchange_with(grade_pct=20.0),
     "lane_groups[2] (EbIntLeft): grade_pct must be below 17.81 with pct_heavy_vehicles 2 "
     "(f_HVg = (100 - 0.78 P_HV - 0.31 G^2) / 100 above 0), got 20"),
    (lambda: interchange_with(grade_pct=10.0, pct_heavy_vehicles=90.0),
     "lane_groups[2] (EbIntLeft): grade_pct must be below 9.80 with pct_heavy_vehicles 90"),
]


@pytest.mark.parametrize("make, message", STEEP, ids=[m[:60] for _, m in STEEP])
def test_grade_beyond_the_factor_is_refused(make, message):
    obj = make()
    doc = json.loads(obj.to_json())
    with pytest.raises(ValueError) as e:
        obj.analyze()
    assert str(e.value).startswith(message)
    assert json.loads(obj.to_json()) == doc


@pytest.mark.parametrize("make", [
    lambda: signalized(grade_pct=17.96, pct_heavy_vehicles_through=0.0),
    lambda: signalized(grade_pct=9.14, pct_heavy_vehicles_through=95.0),
    lambda: signalized(grade_pct=12.0, pct_heavy_vehicles_through=5.0),     # a real steep approach
    lambda: signalized(grade_pct=-100.0, pct_heavy_vehicles_through=100.0),  # a downgrade raises the factor
    # The left share counts only where left turns move.
    lambda: signalized(grade_pct=10.0, pct_heavy_vehicles_left=100.0),
    lambda: signalized(grade_pct=10.0, pct_heavy_vehicles_left=100.0, exclusive_left_lanes=1),
    lambda: interchange_with(grade_pct=17.96, pct_heavy_vehicles=0.0),
])
def test_grade_within_the_factor_runs_with_positive_saturation_flow(make):
    obj = make()
    obj.analyze()
    doc = json.loads(obj.to_json())
    groups = doc["lane_groups"] if isinstance(obj, w.SignalizedIntersection) else doc["results"]
    flows = [g["sat_flow"] for g in groups]
    assert flows and all(f is not None and f > 0 for f in flows), flows


def test_refused_grade_keeps_an_analysed_object():
    obj = interchange_with(grade_pct=10.0, pct_heavy_vehicles=50.0)
    obj.analyze()
    doc = json.loads(obj.to_json())
    doc["lane_groups"][2]["grade_pct"] = 15.0
    steep = w.Interchange(json.dumps(doc))
    before = steep.to_json()
    with pytest.raises(ValueError, match=r"^lane_groups\[2\] \(EbIntLeft\): grade_pct must be below 14.02"):
        steep.analyze()
    assert steep.to_json() == before


# A green and a queue service time of the whole cycle still run.
@pytest.mark.parametrize("make", [lambda: twsc_upstream(green=100.0, queue=100.0),
                                  lambda: segment_upstream(green=100.0, queue=100.0)])
def test_discharge_of_the_whole_cycle_runs(make):
    make().analyze()


# Where 0 stands for a PHF not given, it still runs as 1.
@pytest.mark.parametrize("make", [lambda: signalized(peak_hour_factor=0.0), lambda: awsc(phf=0.0),
                                  lambda: roundabout(), lambda: signalized(peak_hour_factor=0.25)])
def test_phf_zero_still_reads_as_not_given(make):
    make().analyze()


def test_urban_facility_checks_every_segment_before_any_work():
    f = urban(dict(SEGMENT, n_access_points_subject=1e12), SEGMENT)
    before = f.to_json()
    with pytest.raises(ValueError, match="n_access_points_subject"):
        f.analyze()
    assert f.to_json() == before


@pytest.mark.parametrize("setter, args, message", [
    ("heavy_vehicle_pct", -5, "heavy_vehicle_pct must be in [0, 100] (4.0 for 4 %), got -5"),
    ("heavy_vehicle_pct", math.nan, "heavy_vehicle_pct must be in [0, 100] (4.0 for 4 %), got NaN"),
    ("phf", -0.5, "phf must be in [0.25, 1] (0: not given), got -0.5"),
    ("analysis_period_h", 0.0, "analysis_period_h must be in (0, inf), got 0"),
    ("set_platoon_blockage", (1.5, 0, 0, 0, 0, 0, 0, 0), "platoon_blockage: pb1 must be in [0, 1], got 1.5"),
    ("set_platoon_blockage", (0, 0, 0, 0, 0, 0, 0, math.nan), "platoon_blockage: pb12 must be in [0, 1], got NaN"),
])
def test_twsc_setters_refuse_and_keep_the_object(setter, args, message):
    t = twsc()
    t.analyze()
    before = t.to_json()
    with pytest.raises(ValueError) as e:
        if isinstance(args, tuple):
            getattr(t, setter)(*args)
        else:
            setattr(t, setter, args)
    assert str(e.value) == message
    assert t.to_json() == before


# The Awsc, Roundabouts and Interchange setters refuse what the analysis would refuse, at once and in
# the document's wording, the object unchanged; a value they take, the analysis takes too.
SETTABLE = {"Awsc": lambda: awsc(), "Roundabouts": lambda: roundabout(),
            "Interchange": lambda: w.Interchange(json.dumps(interchange_doc()))}
PHF = "phf must be in [0.25, 1] (0: not given), got "
PERIOD = "analysis_period_h must be in (0, inf), got "
CYCLE = "cycle_length_s must be in (0, inf), got "
IC_PHF = "peak_hour_factor must be in [0.25, 1] (0: not given), got "
SETTER_CASES = [(cls, key, value, None) for cls in ("Awsc", "Roundabouts")
                for key, values in (("phf", [None, 0.0, 0.25, 1.0]), ("analysis_period_h", [5e-324, 0.25, 24.0]))
                for value in values] + \
    [("Interchange", "cycle_length", v, None) for v in (80.0, 90.0, 3600.0)] + \
    [("Interchange", "peak_hour_factor", v, None) for v in (0.0, 0.25, 1.0)] + \
    [(cls, "phf", v, PHF + t) for cls in ("Awsc", "Roundabouts")
     for v, t in ((-3.0, "-3"), (0.2, "0.2"), (1.01, "1.01"), (math.nan, "NaN"))] + \
    [(cls, "analysis_period_h", v, PERIOD + t) for cls in ("Awsc", "Roundabouts")
     for v, t in ((0.0, "0"), (-0.25, "-0.25"), (math.inf, "inf"), (math.nan, "NaN"))] + \
    [("Interchange", "cycle_length", v, CYCLE + t) for v, t in ((0.0, "0"), (-90.0, "-90"), (math.inf, "inf"),
                                                               (math.nan, "NaN"))] + \
    [("Interchange", "peak_hour_factor", v, IC_PHF + t) for v, t in ((-3.0, "-3"), (0.2, "0.2"), (1.5, "1.5"),
                                                                    (math.nan, "NaN"))]


@pytest.mark.parametrize("cls, key, value, message", SETTER_CASES)
def test_setters_refuse_at_once_and_keep_the_object(cls, key, value, message):
    obj = SETTABLE[cls]()
    obj.analyze()
    before = obj.to_json(), getattr(obj, key)
    if message is not None:
        with pytest.raises(ValueError) as e:
            setattr(obj, key, value)
        assert str(e.value) == message
        assert (obj.to_json(), getattr(obj, key)) == before
        return
    setattr(obj, key, value)
    assert getattr(obj, key) == value
    obj.analyze()


@pytest.mark.parametrize("rate, ok", [(0.0, True), (1.0, True), (50.0, False), (-0.1, False)])
def test_motorist_yield_rate_is_a_share(rate, ok):
    doc = json.dumps({"stages": [{"crossing_length_ft": 48, "conflicting_flow_veh_h": 1500, "through_lanes": 4}],
                      "motorist_yield_rate": rate})
    if ok:
        assert json.loads(w.analyze_twsc_pedestrian(doc))["delay"] >= 0
    else:
        with pytest.raises(ValueError, match=r"^motorist_yield_rate must be in \[0, 1\] \(a share, 0.5 for 50 %\)"):
            w.analyze_twsc_pedestrian(doc)


# The effective walk (the setting + 4 s) fits within the cycle: 96 s in a 100 s cycle runs with no
# delay, a longer one is refused; a cycle of 0 (no signal) keeps delay 0.
@pytest.mark.parametrize("cycle, walk, delay", [(100, 96, 0.0), (100, 96.5, None), (100, 150, None), (0, 7, 0.0)])
def test_pedestrian_walk_within_the_cycle(cycle, walk, delay):
    doc = json.dumps({"cycle_length_s": cycle, "walk_setting_s": walk})
    if delay is None:
        with pytest.raises(ValueError, match=r"^walk_setting_s must be at most cycle_length_s - 4 = 96 s"):
            w.analyze_signalized_pedestrian(doc)
    else:
        assert json.loads(w.analyze_signalized_pedestrian(doc))["delay"] == delay


@pytest.mark.parametrize("kwargs, message", [
    (dict(total_walkway_width=3.0, fixed_object_width=4.0, pedestrian_demand=2400.0),
     "fixed_object_width must be in [0, 3) (below total_walkway_width: W_E = W_T - W_O must be above 0), got 4"),
    (dict(total_walkway_width=12.0, pedestrian_demand=2400.0, phf=0.0), "phf must be in [0.25, 1], got 0"),
    (dict(total_walkway_width=12.0, pedestrian_demand=2400.0, phf=1.01), "phf must be in [0.25, 1], got 1.01"),
    (dict(total_walkway_width=12.0, pedestrian_demand=-1.0), "pedestrian_demand must be in [0, inf), got -1"),
    (dict(total_walkway_width=math.nan), "total_walkway_width must be in (0, inf), got NaN"),
])
def test_walkway_without_width_or_flow_basis_is_refused(kwargs, message):
    f = w.ExclusivePedestrianFacility(**kwargs)
    for step in ("determine_effective_walkway_width", "calculate_pedestrian_flow_rate", "analyze"):
        with pytest.raises(ValueError) as e:
            getattr(f, step)()
        assert str(e.value) == message
    assert f.effective_width is None and f.los is None


# ---- every stated range, read from the reference and tried --------------------------------------
#
# Each class or function below has one ordinary document (or argument list) in which every numeric
# input it reads is given. A field is set by its path in that document (found by its key, or given
# where the key alone is ambiguous); a list of numbers is bounded entry by entry, so its first entry
# is set. Each value outside the stated range must be refused with a ValueError naming the key;
# each value at a bound must run. A JSON document cannot spell NaN or infinities, nor an integer
# field a fraction or a value beyond its type: the reader refuses those (a ValueError from the
# reader, or for a Python argument of integer type the TypeError or OverflowError of its converter).

from reference_ranges import ROOT, input_ranges, result_fields, section_in  # noqa: E402
from test_docs import headings  # noqa: E402

REFERENCE = (ROOT / "docs" / "reference.md").read_text()
RELIABILITY = (ROOT / "docs" / "reliability.md").read_text()


def heading_of(name):
    return next(h[1] for h in headings(REFERENCE) if name in re.findall(r"`([^`(]+)", h[1]))


SIGNAL_PHASE_FULL = dict(SIGNAL_PHASE, max_green_s=40.0, passage_time_s=2.0, walk_s=7.0, ped_clear_s=10.0,
                         min_green_s=5.0, detector_length_ft=40.0)
URBAN_FULL = dict(SEGMENT, upstream_intersection_width_ft=50, restrictive_median_length_ft=300,
                  proportion_with_curb=0.5, proportion_on_street_parking=0.2, n_access_points_subject=2,
                  n_access_points_opposing=1, prop_opposing_left_accessible=0.5, signal_spacing_ft=1800,
                  s_calib_mph=0.0, free_flow_speed_override_mph=None, midsegment_flow_veh_h=900,
                  cycle_length_s=100, effective_green_s=45, arrival_type=4, platoon_ratio=1.0,
                  stopped_vehicles_veh_ln=3, queue2_veh_ln=1, queue3_veh_ln=0, sat_flow_veh_h_ln=1800,
                  full_stop_rate_override=None, stop_rate_other=0.1, access_point_delays_s=[1.0],
                  n_influential_access_points=1, pct_left_turns_access=10, pct_right_turns_access=10,
                  midsegment_other_delay_s=1, analysis_period_h=0.25, access_point_turn_delay_speed_mph=30,
                  upstream_discharge_profiles=[{"discharge_volume_veh_h": 500, "saturation_flow_veh_h": 1800,
                                                "green_start_s": 0, "green_duration_s": 40,
                                                "queue_service_time_s": 20}], arrival_uniform_volume_veh_h=100,
                  flow_profile_time_step_s=1.0, downstream_green_start_s=0.0, prop_left_turn_lanes=0.5,
                  access_point_approaches=[{"v_lt": 20, "v_th": 300, "v_rt": 20, "n_sl": 0, "n_t": 1, "n_sr": 0,
                                            "opposing_flow_veh_h": 300, "n_lt_lanes": 0, "left_turn_bay": False,
                                            "right_turn_bay": False,
                                            "left_bay_storage_ft": 0, "pct_heavy_veh": 2}])
TWSC_FULL = {"demand": {k: 20.0 for k in ("v1", "v1u", "v2", "v3", "v4", "v4u", "v5", "v6", "v7", "v8", "v9",
                                          "v10", "v11", "v12", "v13", "v14", "v15", "v16")},
             "geometry": {"major_lanes_per_direction": 1, "grade_minor_nb_pct": 0.0, "grade_minor_sb_pct": 0.0,
                          "median_storage_nb": 1, "median_storage_sb": 1, "flare_storage_nb": 1,
                          "flare_storage_sb": 1, "lane_width_ft": 12.0,
                          "major_left_eb": {"SharedShortPocket": {"storage_veh": 2}}},
             "phf": 0.9, "analysis_period_h": 0.25, "heavy_vehicle_pct": 2.0,
             "conflicting_flow_overrides": [{"movement": "1", "stage": "total", "value": 100.0}],
             "platoon_blockage": {k: 0.1 for k in ("pb1", "pb4", "pb7", "pb8", "pb9", "pb10", "pb11", "pb12")},
             "upstream_signals": {"cycle_s": 90.0, "time_step_s": 1.0,
                                  "eastbound": {"distance_ft": 1000.0, "progression_speed_mph": 30.0,
                                                "discharges": [{"discharge_volume_veh_h": 500,
                                                                "saturation_flow_veh_h": 1800, "green_start_s": 0,
                                                                "green_duration_s": 40, "queue_service_time_s": 20}],
                                                "uniform_volume_veh_h": 0}}}


def interchange_doc():
    def group(movement, lanes, green, **extra):
        g = {"movement": movement, "lanes": lanes, "greens": [{"begin_s": green[0], "duration_s": green[1]}],
             "yellow_all_red_s": 4.0, "control": "Signalized", "pct_heavy_vehicles": 2.0, "grade_pct": 0.0,
             "lane_width_ft": 12.0, "bus_stops_h": 0.0, "arrival_type": 3, "overlap_lost_time_s": 0.0,
             "start_up_lost_time_s": 2.0, "extension_of_green_s": 2.0, "speed_limit_mph": 40.0,
             "initial_queue_veh": 0.0}
        g.update(extra)
        return g
    yield_turn = {"YieldControlled": {"critical_headway_s": 6.2, "follow_up_headway_s": 3.3,
                                      "conflicting_flow_veh_h": 400, "conflicting_flow_per_lane": 200,
                                      "conflicting_sat_flow_per_lane": 1800, "conflicting_green_s": 40,
                                      "clearance_distance_ft": 60, "clearance_speed_mph": 20,
                                      "proportion_on_green": 0.5}}
    od = dict(a=250, b=200, c=150, d=300, e=200, f=120, g=100, h=180, i=700, j=650, k=0, l=0, m=20, n=30)
    return {"form": "Diamond", "cycle_length_s": 90.0, "analysis_period_h": 0.25, "base_saturation_flow": 1900.0,
            "area_type_cbd": False, "peak_hour_factor": 0.95, "distance_between_intersections_ft": 600.0,
            "queue_spacing_ft": 25.0, "od": od, "eb_external_right_shared": True, "wb_external_right_shared": True,
            "extra_distances": [{"distance_ft": 0.0, "accel_decel_s": 0.0}] * 14, "extra_distance_speed_mph": 35.0,
            "lane_groups": [
                group("EbExtThrough", 2, (0, 40), storage_ft=900.0, turn_radius_ft=50.0,
                      shared_right_turn_radius_ft=30.0, parking_maneuvers_h=2.0, lane_utilization_override=1.0,
                      downstream_queue_lost_time_s=0.0, upstream_filtering_override=1.0,
                      demand_override_veh_h=700.0),
                group("EbIntThrough", 2, (0, 55), storage_ft=500.0),
                group("EbIntLeft", 1, (60, 20), turn_radius_ft=50.0, storage_ft=200.0),
                group("WbExtThrough", 2, (0, 40), storage_ft=900.0), group("WbIntThrough", 2, (0, 55)),
                group("WbIntLeft", 1, (60, 20), turn_radius_ft=50.0, storage_ft=200.0),
                group("NbRampLeft", 1, (45, 35), storage_ft=500.0),
                group("NbRampRight", 1, (45, 35), control=yield_turn),
                group("SbRampLeft", 1, (45, 35), storage_ft=500.0),
                group("SbRampRight", 1, (45, 35), turn_radius_ft=30.0)]}


WEATHER = {"total_precip_in": 1.0, "total_snowfall_in": 0.0, "days_with_precip": 2.0, "mean_temp_f": 40.0,
           "precip_rate_in_h": 0.1}
PEDESTRIAN_SEGMENT = {
    "length_ft": 1320.0, "num_through_lanes": 2.0, "midseg_flow_rate": 800.0, "ped_flow_rate": 100.0,
    "prop_parking_occupied": 0.2, "width_sidewalk_ft": 8.0, "width_buffer_ft": 2.0, "fixed_object_width_inside_ft": 1.0,
    "fixed_object_width_outside_ft": 1.0, "prop_window": 0.2, "prop_building": 0.5, "prop_fence": 0.1,
    "width_outside_lane_ft": 12.0, "width_bike_lane_ft": 5.0, "width_outside_shoulder_ft": 0.0,
    "width_parking_lane_ft": 8.0, "motor_running_speed": 30.0, "free_flow_walk_speed": 4.4, "ped_delay_parallel": 10.0,
    "ped_delay_crossing_signal": 30.0, "ped_delay_crossing_uncontrolled": 20.0, "ped_los_score_intersection": 2.5,
    "dist_nearest_crossing_ft": 400.0, "prop_midblock_crossing": 0.35}
BICYCLE_SEGMENT = {
    "length_ft": 1320.0, "num_through_lanes": 2.0, "midseg_flow_rate": 800.0, "pct_heavy_vehicles": 2.0,
    "prop_parking_occupied": 0.2, "width_outside_lane_ft": 12.0, "width_bike_lane_ft": 5.0,
    "width_outside_shoulder_ft": 0.0, "width_parking_lane_ft": 8.0, "num_access_points_right": 2.0,
    "pavement_condition": 3.5, "motor_running_speed": 30.0, "bicycle_running_speed": 15.0, "bicycle_control_delay": 10.0,
    "bicycle_los_score_intersection": 2.5}
TRANSIT_SEGMENT = {
    "length_ft": 1320.0, "num_transit_stops": 1.0, "motor_running_speed": 30.0, "dwell_time_s": 20.0,
    "transit_frequency": 4.0, "g_c_ratio": 0.45, "accel_rate": 3.3, "decel_rate": 4.0, "reentry_delay_s": 2.0,
    "through_delay_s": 10.0, "passenger_load_factor": 0.5, "prop_stops_shelter": 0.5, "prop_stops_bench": 0.5,
    "passenger_trip_length": 3.7, "on_time_performance": 0.9, "late_threshold_min": 5.0, "base_travel_time_rate": 4.0,
    "ped_los_score_link": 2.5}
RELIABILITY_DOC = {
    "facility": {"segments": [SEGMENT]},
    "config": {"months": [1], "days_of_week": [2], "jan1_day_of_week": 0, "study_period_start_hour": 7,
               "analysis_periods_per_day": 1, "weather": [WEATHER] * 12, "snow_runoff_h": 0.5,
               "demand_change_rain": 1.0, "demand_change_snow": 0.8, "count_month": 1, "count_day_of_week": 2,
               "count_hour": 7, "weather_seed": 1, "demand_seed": 1, "incident_seed": 1,
               "incidents": {"segment_crash_frequencies": [1.0], "intersection_crash_frequencies": [1.0, 1.0],
                             "cfaf_override": [2.0, 3.0, 1.5, 2.75], "minor_leg_volume_veh_h": 100.0,
                             "opposing_demand_veh_h": [800.0]},
               "boundary_signals": [{"cycle_length_s": 100.0, "effective_green_s": 45.0, "sat_flow_veh_h_ln": 1900.0,
                                     "platoon_ratio": 1.0, "k_factor": 0.5, "i_factor": 1.0, "approach_lanes": 0}]},
    "atdm_strategies": [{"name": "s", "months": [1], "days_of_week": [2], "periods": [0], "demand_adjustment": 1.0,
                         "sat_flow_adjustment": 1.0, "effective_green_adjustment_s": 0.0, "ffs_adjustment": 1.0,
                         "crash_frequency_adjustment": 1.0}]}


def validate(**kw):
    messages = w.validate_input(**kw)
    if messages:
        raise ValueError("; ".join(messages))


class Case:
    """One class or function: its reference section(s), its ordinary input, how it runs, where a
    field is set when its key alone does not find it, and fields set together with another one."""

    def __init__(self, name, ordinary, run, kind="json", sections=None, paths=None, together=None,
                 text=REFERENCE, also=(), also_text=()):
        self.name, self.ordinary, self.run, self.kind = name, ordinary, run, kind
        self.text = section_in(text, sections or heading_of(name))
        self.paths, self.together = paths or {}, together or {}
        # Parts whose ranges cover records this document nests (a segment, a movement's discharge).
        self.also = [section_in(REFERENCE, heading_of(n)) for n in also] + [section_in(t, s) for s, t in also_text]

    def ranges(self):
        found = {field: r for (_, field), r in input_ranges(self.text).items()}
        return {f: r for f, r in found.items() if f not in result_fields(self.text)}


def json_run(cls, method):
    def run(doc):
        obj = cls(json.dumps(doc))
        getattr(obj, method)()
    return run


def json_call(function):
    return lambda doc: function(json.dumps(doc))


def zero_greens(doc, value):
    for g in doc["lane_groups"]:
        g["greens"] = [{"begin_s": 0.0, "duration_s": 0.0}]


CASES = [
    Case("SubSegment", {"length": 100.0, "design_rad": 500.0, "central_angle": 10.0, "sup_ele": 4.0},
         lambda kw: w.SubSegment(**kw), kind="kwargs"),
    Case("Segment", {"passing_type": 0, "length": 1.0, "grade": 0.0, "spl": 55.0, "volume": 800.0,
                     "volume_op": 900.0, "phf": 0.95, "phv": 5.0}, lambda kw: w.Segment(**kw), kind="kwargs"),
    Case("TwoLaneHighways", {"lane_width": 12.0, "shoulder_width": 6.0, "apd": 2.0, "pmhvfl": 1.0, "l_de": 1.0},
         lambda kw: w.TwoLaneHighways([w.Segment(0, 1.0, 0.0, 55.0)], **kw), kind="kwargs"),
    Case("validate_input", {"lane_width": 12.0, "shoulder_width": 6.0, "passing_type": 0, "hor_class": 0,
                            "grade": 0.0, "phf": 0.95, "phv": 5.0, "spl": 55.0}, lambda kw: validate(**kw),
         kind="kwargs"),
    Case("UrbanSegment", URBAN_FULL, json_run(w.UrbanSegment, "analyze"),
         together={"cycle_length_s": lambda d, v: d.update(effective_green_s=0.0,
                                                           upstream_discharge_profiles=[[500, 1800, 0, 0, 0]]),
                   # A cycle at the least saturation flow serves no vehicle to stop.
                   "sat_flow_veh_h_ln": lambda d, v: d.update(stopped_vehicles_veh_ln=0.0),
                   # A profile of 100 steps per cycle, whatever the time step.
                   "flow_profile_time_step_s": lambda d, v: d.update(cycle_length_s=100 * v, effective_green_s=0.0,
                                                                     upstream_discharge_profiles=[[0, 0, 0, 0, 0]])}),
    Case("UrbanFacility", {"segments": [dict(SEGMENT, segment_length_ft=1800.0)], "prop_left_turn_lanes": 0.5,
                           "spillback_inputs": [{"available_storage_ft": 500, "back_of_queue_veh_ln": 2,
                                                 "avg_vehicle_spacing_ft": 25}]}, json_run(w.UrbanFacility, "analyze"),
         also=("UrbanSegment",)),
    Case("UrbanReliability", RELIABILITY_DOC, json_run(w.UrbanReliability, "run"),
         also=("UrbanSegment",), also_text=(("`UrbanReliability` (HCM Chapter 17)", RELIABILITY),)),
    Case("UrbanReliability config", RELIABILITY_DOC, json_run(w.UrbanReliability, "run"),
         sections="`UrbanReliability` (HCM Chapter 17)", text=RELIABILITY, also=("UrbanSegment", "UrbanReliability"),
         together={"cycle_length_s": lambda d, v: d["config"]["boundary_signals"][0].update(effective_green_s=0.0)}),
    Case("adaptive_signal_sat_flow_adjustment", {"target_delay_reduction_pct": 13.5},
         lambda kw: w.adaptive_signal_sat_flow_adjustment(**kw), kind="kwargs"),
    Case("analyze_pedestrian_segment", PEDESTRIAN_SEGMENT, json_call(w.analyze_pedestrian_segment),
         together={"width_sidewalk_ft": lambda d, v: d.update(width_buffer_ft=min(v, 2.0))}),
    Case("analyze_bicycle_segment", BICYCLE_SEGMENT, json_call(w.analyze_bicycle_segment)),
    Case("analyze_transit_segment", TRANSIT_SEGMENT, json_call(w.analyze_transit_segment)),
    Case("facility_pedestrian_or_bicycle_los_score", {"segments": [(1320.0, 4.4, 3.3)]},
         lambda kw: w.facility_pedestrian_or_bicycle_los_score(**kw), kind="kwargs",
         paths={"segments": ("segments", 0, 2)}),
    Case("facility_transit_los_score_py", {"segments": [(1320.0, 3.0)]},
         lambda kw: w.facility_transit_los_score_py(**kw), kind="kwargs", paths={"segments": ("segments", 0, 1)}),
    Case("facility_pedestrian_los", {"score": 2.0, "pedestrian_space": 60.0},
         lambda kw: w.facility_pedestrian_los(**kw), kind="kwargs"),
    Case("facility_bicycle_los", {"score": 2.0}, lambda kw: w.facility_bicycle_los(**kw), kind="kwargs"),
    Case("facility_transit_los", {"score": 2.0}, lambda kw: w.facility_transit_los(**kw), kind="kwargs"),
    Case("SignalizedIntersection", dict(signal_doc(peak_hour_factor=0.9, storage_left_ft=100.0,
                                                   storage_through_ft=200.0, through_phase=SIGNAL_PHASE_FULL)),
         json_run(w.SignalizedIntersection, "analyze"),
         together={"cycle_length_s": lambda d, v: d["approaches"][0]["through_phase"].update(duration_s=0.0),
                   "duration_s": lambda d, v: d.update(cycle_length_s=3600.0),
                   # Without through-only lanes the through volume takes a shared lane.
                   "through_lanes": lambda d, v: d["approaches"][0].update(shared_right_through_lane=v == 0),
                   # The minimum green within the maximum.
                   "min_green_s": lambda d, v: d["approaches"][0]["through_phase"].update(max_green_s=max(v, 40.0)),
                   "max_green_s": lambda d, v: d["approaches"][0]["through_phase"].update(min_green_s=min(v, 5.0)),
                   # The steepest upgrade runs without heavy vehicles only.
                   "grade_pct": lambda d, v: d["approaches"][0].update(pct_heavy_vehicles_through=0.0)}),
    Case("analyze_signalized_pedestrian", {"cycle_length_s": 90.0, "walk_setting_s": 7.0, "lanes_crossed": 2.0,
                                           "v_rtor": 10.0, "v_lt_perm": 10.0, "num_rtci": 0.0,
                                           "crossed_street_volume_sum": 800.0, "crossed_street_lanes": 2.0,
                                           "speed_85_mph": 35.0}, json_call(w.analyze_signalized_pedestrian)),
    Case("analyze_signalized_bicycle", {"saturation_flow": 2000.0, "effective_green_s": 40.0, "cycle_length_s": 90.0,
                                        "bicycle_flow": 100.0, "cross_street_width_ft": 40.0, "total_width_ft": 16.0,
                                        "v_left": 50.0, "v_through": 400.0, "v_right": 50.0, "num_through_lanes": 2.0},
         json_call(w.analyze_signalized_bicycle),
         together={"cycle_length_s": lambda d, v: d.update(effective_green_s=0.0),
                   "effective_green_s": lambda d, v: d.update(cycle_length_s=3600.0)}),
    Case("signalized_two_stage_crossing_delay", {"cycle_length_s": 90.0, "walk_setting_x_s": 5.0,
                                                 "walk_setting_y_s": 5.0, "first_stage_distance_ft": 40.0,
                                                 "walk_speed_fps": 3.5, "walk_start_x_s": 0.0,
                                                 "walk_start_y_s": 30.0},
         json_call(w.signalized_two_stage_crossing_delay),
         together={"cycle_length_s": lambda d, v: d.update(walk_setting_x_s=0.0, walk_setting_y_s=0.0)}),
    Case("Twsc", TWSC_FULL, json_run(w.Twsc, "analyze"), also=("UrbanSegment",),
         # A profile of 90 steps per cycle, whatever the time step.
         together={"cycle_s": lambda d, v: d["upstream_signals"]["eastbound"].update(
                       discharges=[[500, 1800, 0, 0, 0]]),
                   "time_step_s": lambda d, v: d["upstream_signals"].update(
             cycle_s=90 * v, eastbound=dict(d["upstream_signals"]["eastbound"], discharges=[[0, 0, 0, 0, 0]]))}),
    Case("analyze_twsc_pedestrian", {"stages": [{"crossing_length_ft": 36.0, "conflicting_flow_veh_h": 500.0,
                                                 "through_lanes": 2}], "crosswalk_width_ft": 10.0,
                                     "pedestrian_flow_p_h": 100.0, "peak_hour_volume_veh_h": 1000.0,
                                     "k_factor": 0.1, "aadt_veh": 10000.0},
         json_call(w.analyze_twsc_pedestrian)),
    Case("Awsc", {"eb": {"lanes": [{"volume_left": 20.0, "volume_through": 200.0, "volume_right": 20.0}],
                         "heavy_vehicle_pct": 2.0}, "wb": {"lanes": [{"volume_through": 200.0}]},
                  "nb": {"lanes": [{"volume_through": 200.0}]}, "sb": {"lanes": [{"volume_through": 200.0}]},
                  "phf": 0.9, "analysis_period_h": 0.25}, json_run(w.Awsc, "analyze")),
    Case("Roundabouts", {"nb": {"v_u": 5.0, "v_l": 50.0, "v_t": 300.0, "v_r": 50.0, "heavy_vehicle_pct": 2.0,
                                "entry_lanes": 2, "circulating_lanes": 2, "exiting_lanes": 1, "pct_left_lane": 0.4,
                                "n_ped": 10.0}, "sb": {"v_t": 300.0}, "eb": {"v_t": 300.0}, "wb": {"v_t": 300.0},
                         "phf": 0.9, "analysis_period_h": 0.25, "calibration": [1130.0, 0.001]},
         json_run(w.Roundabouts, "analyze"), paths={"calibration": ("calibration", 0)}),
    Case("Interchange", interchange_doc(), json_run(w.Interchange, "analyze"),
         paths={"duration_s": ("lane_groups", 0, "greens", 0, "duration_s"),
                "begin_s": ("lane_groups", 0, "greens", 0, "begin_s"),
                "conflicting_flow_veh_h": ("lane_groups", 7, "control", "YieldControlled", "conflicting_flow_veh_h")},
         together={"cycle_length_s": zero_greens,
                   "grade_pct": lambda d, v: d["lane_groups"][0].update(pct_heavy_vehicles=0.0),
                   # t_c at least t_f / 2
                   "critical_headway_s": lambda d, v: d["lane_groups"][7]["control"]["YieldControlled"].update(
                       follow_up_headway_s=min(3.3, 2 * v))}),
    Case("AlternativeIntersection", {"form": "RcutFourLeg", "movements": [
        {"label": "a", "approach": "Eb", "demand_veh_h": 100.0, "edtt_s": 5.0, "analysis_period_h": 0.25,
         "junctions": [{"type": "provided", "control_delay_s": 10.0},
                       {"type": "stop", "flow_veh_h": 100.0, "conflicting_flow_veh_h": 400.0,
                        "critical_headway_s": 6.4, "followup_headway_s": 3.3, "storage_ft": 100.0,
                        "queue_spacing_ft": 25.0}]}]},
         lambda doc: w.AlternativeIntersection(json.dumps(doc)).intersection_ett,
         # t_c at least t_f / 2
         together={"critical_headway_s": lambda d, v: d["movements"][0]["junctions"][1].update(
             followup_headway_s=min(3.3, 2 * v))}),
    Case("DisplacedLeftTurn", {"form": "DltFull", "cells": [{"flow_veh_h": 100.0, "control_delay_s": 20.0}],
                               "total_od_demand_veh_h": 100.0},
         lambda doc: w.DisplacedLeftTurn(json.dumps(doc)).los),
    Case("dlt_offset", {"td_dlt_ft": 500.0, "sf_dlt_mph": 30.0, "lag_dlt_s": 10.0, "lag_th_s": 5.0,
                        "offset_supp_s": 20.0, "offset_main_s": 0.0, "cycle_s": 100.0},
         lambda kw: w.dlt_offset(**kw), kind="kwargs"),
    Case("ExclusivePedestrianFacility", {"total_walkway_width": 12.0, "fixed_object_width": 2.0,
                                         "pedestrian_demand": 1200.0, "phf": 0.85, "pedestrian_speed": 300.0},
         lambda kw: w.ExclusivePedestrianFacility(**kw).analyze(), kind="kwargs",
         together={"total_walkway_width": lambda d, v: d.update(fixed_object_width=0.0)}),
    Case("SharedUsePathPedestrian", {"bicycle_demand_same_direction": 100.0, "bicycle_demand_opposing": 50.0,
                                     "phf": 0.85, "pedestrian_speed": 3.4, "bicycle_speed": 12.8},
         lambda kw: w.SharedUsePathPedestrian(**kw).analyze(), kind="kwargs"),
    Case("OffStreetBicycleFacility", {"path_width": 10.0, "segment_length": 0.5, "two_way_demand": 300.0,
                                      "directional_split": 0.5, "phf": 0.85,
                                      "mode_splits": [0.55, 0.2, 0.1, 0.1, 0.05],
                                      "mode_speeds": [12.8, 3.4, 6.5, 10.1, 7.9],
                                      "mode_speed_sds": [3.4, 0.6, 1.2, 2.7, 1.9]},
         lambda kw: w.OffStreetBicycleFacility(**kw).analyze(), kind="kwargs"),
    Case("hcm_version_changes_chapter", {"version": "7.1", "chapter": 15},
         lambda kw: w.hcm_version_changes_chapter(**kw), kind="kwargs"),
]


def find_path(doc, key):
    """The first path at which `key` stands in `doc` (depth first), or None."""
    if isinstance(doc, dict):
        if key in doc:
            return (key,)
        items = doc.items()
    elif isinstance(doc, list):
        items = enumerate(doc)
    else:
        return None
    for k, v in items:
        if (sub := find_path(v, key)) is not None:
            return (k, *sub)
    return None


def path_of(case, field):
    if field in case.paths:
        return case.paths[field]
    if case.kind == "kwargs":
        return (field,)
    path = find_path(case.ordinary, field)
    # A key the ordinary document leaves at its default is set at the top.
    return path if path is not None else (field,)


def with_value(case, field, value, inside):
    doc = copy.deepcopy(case.ordinary)
    path = path_of(case, field)
    last = path[-1]
    target = doc
    if not (case.kind == "kwargs" and len(path) == 3):
        for k in path[:-1]:
            target = target[k]
    if case.kind == "kwargs" and len(path) == 3:   # an entry of a list of tuples
        entries = list(doc[path[0]])
        row = list(entries[path[1]])
        row[path[2]] = value
        entries[path[1]] = tuple(row)
        doc[path[0]] = entries
    elif isinstance(target, dict) and isinstance(target.get(last), list) and len(path) == 1 or (
            isinstance(target, dict) and isinstance(target.get(last), list)
            and all(isinstance(x, (int, float)) for x in target[last])):
        target[last] = [value] + list(target[last][1:])
    else:
        target[last] = value
    if inside and field in case.together:
        case.together[field](doc, value)
    return doc


def is_integer_field(case, field):
    path = path_of(case, field)
    if case.kind == "kwargs":
        v = case.ordinary.get(field)
        return isinstance(v, int) and not isinstance(v, bool)
    target = case.ordinary
    for k in path:
        target = target[k] if not isinstance(target, list) or isinstance(k, int) else target[0]
    if isinstance(target, list):
        target = target[0]
    return isinstance(target, int) and not isinstance(target, bool) and field not in FLOAT_FIELDS


# Fields written as integers in an ordinary document but read as numbers.
FLOAT_FIELDS = {"v_lt", "v_th", "v_rt", "opposing_flow_veh_h", "left_bay_storage_ft", "pct_heavy_veh", "segment_length_ft",
                "speed_limit_mph", "through_demand_veh_h", "through_capacity_veh_h", "through_control_delay_s",
                "signal_spacing_ft", "midsegment_flow_veh_h", "n_access_points_subject", "n_access_points_opposing",
                "upstream_intersection_width_ft", "restrictive_median_length_ft", "cycle_length_s",
                "effective_green_s", "stopped_vehicles_veh_ln", "queue2_veh_ln", "queue3_veh_ln",
                "sat_flow_veh_h_ln", "n_influential_access_points", "pct_left_turns_access",
                "pct_right_turns_access", "midsegment_other_delay_s", "access_point_turn_delay_speed_mph",
                "arrival_uniform_volume_veh_h", "available_storage_ft", "back_of_queue_veh_ln",
                "avg_vehicle_spacing_ft", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n",
                "conflicting_flow_veh_h", "conflicting_flow_per_lane", "conflicting_sat_flow_per_lane",
                "conflicting_green_s", "clearance_distance_ft", "clearance_speed_mph", "begin_s", "duration_s",
                "discharge_volume_veh_h", "saturation_flow_veh_h", "green_start_s", "green_duration_s",
                "queue_service_time_s", "uniform_volume_veh_h", "value"}
INTEGER_FIELDS = {"n_through_lanes", "arrival_type", "n_sl", "n_t", "n_sr", "n_lt_lanes", "phase_no",
                  "exclusive_left_lanes", "through_lanes", "exclusive_right_lanes", "receiving_lanes",
                  "major_lanes_per_direction", "median_storage_nb", "median_storage_sb", "flare_storage_nb",
                  "flare_storage_sb", "storage_veh", "entry_lanes", "circulating_lanes", "exiting_lanes", "lanes",
                  "months", "days_of_week", "jan1_day_of_week", "study_period_start_hour",
                  "analysis_periods_per_day", "count_month", "count_day_of_week", "count_hour", "weather_seed",
                  "demand_seed", "incident_seed", "approach_lanes", "periods", "passing_type", "hor_class",
                  "chapter"}


def integral(case, field):
    return any(f in INTEGER_FIELDS for f in field.split(", "))


def fields(case):
    for name, r in sorted(case.ranges().items()):
        if r is not None:
            yield name, r


def refused_as(case, field, value):
    """What refusing `value` for `field` raises: the reader's or the converter's error where the
    input cannot carry the value, else a ValueError naming the key."""
    key = field.split(", ")[0]
    if integral(case, key) and (math.isnan(value) or value != int(value) or value < 0 or value > 2 ** 32):
        return (ValueError, TypeError, OverflowError), None
    if case.kind == "json" and not math.isfinite(value):
        return ValueError, None
    return ValueError, key


def trials():
    found = []
    for case in CASES:
        for field, r in fields(case):
            for key in field.split(", ") if ", " in field else [field]:
                if key in case.paths and case.paths[key] is None:
                    continue
                for value in r.outside():
                    found.append(pytest.param(case, key, value, False, id=f"{case.name}-{key}-out-{value!r}"))
                for value in r.inside():
                    found.append(pytest.param(case, key, value, True, id=f"{case.name}-{key}-in-{value!r}"))
    return found


def lookup_range(case, key):
    ranges = case.ranges()
    return ranges.get(key) or next(r for f, r in ranges.items() if key in f.split(", "))


@pytest.mark.parametrize("case, key, value, inside", trials())
def test_each_stated_range_is_enforced(case, key, value, inside):
    if integral(case, key) and not inside and value == value and value != int(value):
        value = math.floor(value) if value < lookup_range(case, key).lo else math.ceil(value)
    if integral(case, key):
        value = int(value) if value == value and math.isfinite(value) else value
    doc = with_value(case, key, value, inside)
    if inside:
        case.run(doc)
        return
    errors, named = refused_as(case, key, value)
    with pytest.raises(errors) as e:
        case.run(doc)
    if named is not None:
        assert named in str(e.value), str(e.value)


# A whole-number field (its range a set, or marked `whole`) is exactly an integer field: written with
# a fraction point in a document, even as 2.0, it is refused by the reader in its own words, with
# its line and column; as an integer the same value runs.
def whole_trials():
    for case in CASES:
        for field, r in fields(case):
            for key in field.split(", "):
                if r.whole and case.kind == "json":
                    yield pytest.param(case, key, (r.inside() or [2])[0], id=f"{case.name}-{key}")


@pytest.mark.parametrize("case", CASES, ids=[c.name for c in CASES])
def test_whole_numbers_are_the_integer_fields(case):
    wrong = [(key, r.text) for field, r in fields(case) for key in field.split(", ") if integral(case, key) != r.whole]
    assert wrong == []


@pytest.mark.parametrize("case, key, value", list(whole_trials()))
def test_whole_number_field_written_as_a_fraction_is_the_readers_type_error(case, key, value):
    case.run(with_value(case, key, int(value), True))
    with pytest.raises(ValueError) as e:
        case.run(with_value(case, key, float(value), True))
    assert re.search(rf"invalid type: floating point `{float(value)!r}`, expected [ui](8|16|32|64) "
                     r"at line 1 column \d+$", str(e.value)), str(e.value)


def bound_path(doc, path, keys):
    """The path of the first of `keys` that the nearest record enclosing `path` holds, or None."""
    for depth in range(len(path) - 1, -1, -1):
        target = doc
        for k in path[:depth]:
            target = target[k]
        for key in keys:
            if isinstance(target, dict) and isinstance(target.get(key), (int, float)):
                return (*path[:depth], key)
    return None


def bound_trials():
    """(case, field path, bound path) of every range bounded by another key that the case's
    ordinary document holds; the case's own section and the sections of records it nests."""
    found = []
    for case in CASES:
        if case.kind != "json":
            continue
        sections = [case.text, *case.also]
        for text in sections:
            for (_, field), r in input_ranges(text).items():
                if r is None or not r.at_most:
                    continue
                for key in field.split(", "):
                    path = find_path(case.ordinary, key)
                    bound = path and bound_path(case.ordinary, path, r.at_most)
                    if bound and not any(p.values == (case, path, bound) for p in found):
                        found.append(pytest.param(case, path, bound, id=f"{case.name}-{key}-at-most-{bound[-1]}"))
    return found


# A bound set by another key: the value of that key is accepted, just above it is refused
# before any work, naming the key and the bounding key, and the object stays as it was.
@pytest.mark.parametrize("case, path, bound", bound_trials())
def test_each_bound_by_another_key_is_enforced(case, path, bound):
    def at(doc, p):
        for k in p[:-1]:
            doc = doc[k]
        return doc
    limit = at(case.ordinary, bound)[bound[-1]]
    for value, accepted in ((limit, True), (limit + max(abs(limit), 1.0) * 1e-6, False)):
        doc = copy.deepcopy(case.ordinary)
        at(doc, path)[path[-1]] = value
        if accepted:
            case.run(doc)
            continue
        with pytest.raises(ValueError) as e:
            case.run(doc)
        assert path[-1] in str(e.value) and bound[-1] in str(e.value), str(e.value)


def numbers_in(doc, prefix=()):
    """(key, path) of every number in a document."""
    if isinstance(doc, dict):
        for k, v in doc.items():
            yield from numbers_in(v, (*prefix, k))
    elif isinstance(doc, (list, tuple)):
        for i, v in enumerate(doc):
            yield from numbers_in(v, (*prefix, i))
    elif isinstance(doc, (int, float)) and not isinstance(doc, bool) and prefix:
        yield next(k for k in reversed(prefix) if isinstance(k, str)), prefix


@pytest.mark.parametrize("case", CASES, ids=[c.name for c in CASES])
def test_every_numeric_input_states_its_range(case):
    stated = {key for field, r in case.ranges().items() if r is not None for key in field.split(", ")}
    results = result_fields(case.text)
    for other in case.also:
        stated |= {k for (_, f), r in input_ranges(other).items() if r is not None for k in f.split(", ")}
        results |= result_fields(other)
    found = {key for key, _ in numbers_in(case.ordinary)}
    if case.kind == "json":
        obj = None
        try:
            obj = {"SignalizedIntersection": w.SignalizedIntersection, "Twsc": w.Twsc, "Awsc": w.Awsc,
                   "Roundabouts": w.Roundabouts, "Interchange": w.Interchange, "UrbanSegment": w.UrbanSegment,
                   "UrbanFacility": w.UrbanFacility}[case.name](json.dumps(case.ordinary))
        except KeyError:
            pass
        if obj is not None:
            found |= {key for key, _ in numbers_in(json.loads(obj.to_json()))}
    else:
        fn = {"SubSegment": w.SubSegment, "Segment": w.Segment, "TwoLaneHighways": w.TwoLaneHighways,
              "ExclusivePedestrianFacility": w.ExclusivePedestrianFacility,
              "SharedUsePathPedestrian": w.SharedUsePathPedestrian,
              "OffStreetBicycleFacility": w.OffStreetBicycleFacility}.get(case.name) or getattr(w, case.name)
        for p in inspect.signature(fn).parameters.values():
            if isinstance(p.default, (int, float)) and not isinstance(p.default, bool):
                found.add(p.name)
    unstated = sorted(k for k in found - stated - results - NOT_NUMERIC_INPUTS)
    assert not unstated, f"{case.name}: numeric inputs without a stated range: {unstated}"


# Numbers a document carries that are no input of its class: results nested in records the
# reference documents elsewhere, and numbers that name a movement or a phase.
NOT_NUMERIC_INPUTS = {"capacity"}


# ---- a refused analysis changes nothing ---------------------------------------------------------

from hypothesis import given, settings, strategies as st  # noqa: E402

ANALYSED = [c for c in CASES if c.name in ("SignalizedIntersection", "Twsc", "Awsc", "Roundabouts", "Interchange",
                                           "UrbanSegment", "UrbanFacility")]
NUMBER_PATHS = {c.name: [p for _, p in numbers_in(c.ordinary) if not integral(c, next(
    k for k in reversed(p) if isinstance(k, str)))] for c in ANALYSED}


@st.composite
def altered(draw):
    """An ordinary document with up to three of its numbers replaced, in range or not."""
    case = draw(st.sampled_from(ANALYSED))
    doc = copy.deepcopy(case.ordinary)
    for path in draw(st.lists(st.sampled_from(NUMBER_PATHS[case.name]), min_size=1, max_size=3)):
        target = doc
        for k in path[:-1]:
            target = target[k]
        if isinstance(target, tuple):
            continue
        target[path[-1]] = draw(st.one_of(st.sampled_from([0.0, -1.0, 1.0, 0.25, 1e6, -1e-9]),
                                          st.floats(-5000, 5000, allow_nan=False)))
    if case.name == "UrbanFacility":   # a good segment before the altered one
        doc["segments"] = [dict(SEGMENT), *doc["segments"]]
        if "spillback_inputs" in doc:
            doc["spillback_inputs"] = [*doc["spillback_inputs"]] * 2
    return case, doc


@settings(max_examples=80, derandomize=True, deadline=None)
@given(altered())
def test_a_refused_analysis_leaves_the_object_as_it_was(generated):
    case, doc = generated
    obj = getattr(w, case.name)(json.dumps(doc))
    before = obj.to_json()
    try:
        obj.analyze()
    except ValueError:
        assert obj.to_json() == before
        return
    # Accepted: the analysis of the same document again gives the same record.
    again = getattr(w, case.name)(json.dumps(doc))
    again.analyze()
    assert again.to_json() == obj.to_json()
