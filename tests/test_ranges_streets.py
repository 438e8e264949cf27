"""Inputs no street, intersection or walkway can have are refused before any work, naming the
key, its place and the accepted range, and a refused call leaves the object as it was."""
import copy
import json
import math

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
     "demand: v11 must be 0 at a three-leg intersection (is_three_leg: no north leg), got 20"),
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
