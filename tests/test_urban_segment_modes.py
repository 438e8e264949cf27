"""Urban street segment pedestrian, bicycle and transit methods (HCM Chapter 18, Sections 4-6)."""
import inspect
import json
import math
import re

import pytest

import wendacor
from wendacor import analyze_bicycle_segment, analyze_pedestrian_segment, analyze_transit_segment

PED_KEYS = ["effective_sidewalk_width", "flow_per_width", "walking_speed", "pedestrian_space", "travel_speed",
            "f_w", "f_v", "f_s", "link_score", "link_los", "crossing_score", "segment_score", "segment_los"]
BIKE_KEYS = ["running_time_s", "travel_speed", "effective_width", "f_w", "f_v", "f_s", "f_p", "link_score",
             "link_los", "f_c", "segment_score", "segment_los"]
TRANSIT_KEYS = ["running_speed", "delay_accel_decel", "delay_passenger_service", "delay_stop", "running_time",
                "travel_speed", "headway_factor", "perceived_travel_time_rate", "travel_time_factor",
                "wait_ride_score", "segment_score", "segment_los"]

# Every member in field order, at its default: the array form of {}.
PED_ARRAY = [1320.0, 2.0, 0, 0, 0, 5.0, 0, 0, 0, 0, 0, 0, False, 12.0, 0, 0, 0, False, 30.0, 4.4, 0, 0, 0, 0, 0,
             0.35, False]
BIKE_ARRAY = [1320.0, 2.0, 0, 0, 0, 12.0, 0, 0, 0, False, False, 0, 3.5, 30.0, 15.0, 0, 0]
TRANSIT_ARRAY = [1320.0, 1.0, 30.0, 20.0, 4.0, 0.45, True, 3.3, 4.0, 0, 0, 0, 0, 0, 3.7, 1.0, 5.0, 4.0, 0]

MODES = [
    (analyze_pedestrian_segment, "pedestrian", "PedestrianSegment", PED_KEYS, PED_ARRAY),
    (analyze_bicycle_segment, "bicycle", "BicycleSegment", BIKE_KEYS, BIKE_ARRAY),
    (analyze_transit_segment, "transit", "TransitSegment", TRANSIT_KEYS, TRANSIT_ARRAY),
]
MODE_IDS = ["pedestrian", "bicycle", "transit"]


def run(fn, **doc):
    text = fn(json.dumps(doc))
    return json.loads(text)


def test_registered_after_urban_segment():
    names = wendacor.__all__
    i = names.index("UrbanSegment")
    assert names[i:i + 4] == ["UrbanSegment", "analyze_pedestrian_segment", "analyze_bicycle_segment",
                              "analyze_transit_segment"]


@pytest.mark.parametrize("fn, mode, section, summary", [
    (analyze_pedestrian_segment, "pedestrian", 4,
     "`PedestrianAnalysis` (effective width, pedestrian space, walking/travel\n"
     "speed, link/segment LOS score and LOS)."),
    (analyze_bicycle_segment, "bicycle", 5,
     "`BicycleAnalysis` (travel speed, effective width, link/segment LOS score\nand LOS)."),
    (analyze_transit_segment, "transit", 6,
     "`TransitAnalysis` (running/travel speed, wait-ride score, segment LOS score\nand LOS)."),
], ids=MODE_IDS)
def test_signature_and_docstring(fn, mode, section, summary):
    assert str(inspect.signature(fn)) == "(config_json)"
    record = {"pedestrian": "PedestrianSegment", "bicycle": "BicycleSegment", "transit": "TransitSegment"}[mode]
    assert fn.__doc__ == (
        f"Evaluate the {mode} LOS of an urban street segment - HCM Chapter 18,\n"
        f"Section {section}. Takes a JSON `{record}` config; returns a JSON\n" + summary)


@pytest.mark.parametrize("fn, mode, record, keys, array", MODES, ids=MODE_IDS)
def test_document_forms(fn, mode, record, keys, array):
    defaults = fn("{}")
    # Compact, keys in result order, LOS letters as strings.
    assert " " not in defaults and "\n" not in defaults
    assert list(json.loads(defaults)) == keys
    # The array form: full, shortened to its first member, and keyword call.
    assert fn(json.dumps(array)) == defaults
    assert fn("[1320.0]") == defaults
    assert fn(config_json=' { "length_ft" : 1320 , "not_a_member": {"x": [null]} } ') == defaults
    # One member too many.
    with pytest.raises(ValueError) as exc:
        fn(json.dumps(array + [0]))
    assert str(exc.value).startswith(f"invalid {mode} config: trailing characters at line 1 column ")


@pytest.mark.parametrize("fn, mode, record, keys, array", MODES, ids=MODE_IDS)
@pytest.mark.parametrize("doc, message", [
    ('{"length_ft": null}', "invalid type: null, expected f64 at line 1 column 18"),
    ('{"length_ft": 1,\n  "length_ft": 2}', "duplicate field `length_ft` at line 2 column 13"),
    ('{"length_ft": "1320"}', 'invalid type: string "1320", expected f64 at line 1 column 20'),
    ("{} {}", "trailing characters at line 1 column 4"),
    ("[1320.0,]", "trailing comma at line 1 column 9"),
    ('{"length_ft": 1320', "EOF while parsing an object at line 1 column 18"),
    ("", "EOF while parsing a value at line 1 column 0"),
    ("true", "invalid type: boolean `true`, expected struct {record} at line 1 column 4"),
    ('{"skipped": ' + "[" * 200 + "]" * 200 + "}", "recursion limit exceeded at line 1 column 140"),
])
def test_document_errors(fn, mode, record, keys, array, doc, message):
    with pytest.raises(ValueError) as exc:
        fn(doc)
    assert str(exc.value) == f"invalid {mode} config: " + message.format(record=record)


@pytest.mark.parametrize("fn", [analyze_pedestrian_segment, analyze_bicycle_segment, analyze_transit_segment],
                         ids=MODE_IDS)
def test_argument_errors(fn):
    name = fn.__name__
    for bad in (5, b"{}", None, ["{}"]):
        with pytest.raises(TypeError, match=r"^argument 'config_json': "):
            fn(bad)
    with pytest.raises(TypeError, match=name):
        fn()
    with pytest.raises(TypeError, match=name):
        fn("{}", "{}")
    with pytest.raises(TypeError, match=name):
        fn(json="{}")
    with pytest.raises(TypeError, match=name):
        fn("{}", config_json="{}")


def test_flags_reject_numbers():
    with pytest.raises(ValueError, match=r"^invalid pedestrian config: invalid type: integer `1`, expected a "
                                         r"boolean at line 1 column 18$"):
        analyze_pedestrian_segment('{"curb_present": 1}')
    with pytest.raises(ValueError, match=r"^invalid transit config: .*expected a boolean"):
        analyze_transit_segment('[1320, 1, 30, 20, 4, 0.45, 0]')


# ---- pedestrian ---------------------------------------------------------------------

def test_pedestrian_defaults():
    r = run(analyze_pedestrian_segment)
    assert r["effective_sidewalk_width"] == 3.5
    assert r["flow_per_width"] == 0.0
    assert r["walking_speed"] == 4.4
    assert r["pedestrian_space"] is None  # unlimited space
    assert r["travel_speed"] == pytest.approx(4.4, abs=1e-12)
    # W_aA f_sw = 5 (6 - 1.5) = 22.5 and W_v = 2 * 12 with no motorized flow.
    assert r["f_w"] == pytest.approx(-1.2276 * math.log(46.5), abs=1e-12)
    assert (r["f_v"], r["f_s"]) == (0.0, pytest.approx(0.36))
    assert r["link_score"] == pytest.approx(6.0468 - 1.2276 * math.log(46.5) + 0.36, abs=1e-12)
    assert r["link_los"] == "A"  # 1.69
    assert r["crossing_score"] == 0.0
    assert r["segment_score"] == pytest.approx(0.65 * r["link_score"], abs=1e-12)
    assert r["segment_los"] == "A"


def test_pedestrian_worked_example():
    r = run(analyze_pedestrian_segment, length_ft=600, midseg_flow_rate=400, ped_flow_rate=600,
            width_sidewalk_ft=8, width_buffer_ft=3, prop_building=1, motor_running_speed=40,
            ped_delay_parallel=30, ped_delay_crossing_signal=20, ped_delay_crossing_uncontrolled=35,
            ped_los_score_intersection=3, dist_nearest_crossing_ft=250, prop_midblock_crossing=0.2)
    # W_E = 8 - 3 - 2 = 3; v_p = 600 / 180 = 3.333; S_p = (1 - 0.00078 * 11.11) 4.4 = 4.361867.
    assert r["effective_sidewalk_width"] == pytest.approx(3.0, abs=1e-12)
    assert r["flow_per_width"] == pytest.approx(10 / 3, abs=1e-12)
    s_p = (1 - 0.00078 * 100 / 9) * 4.4
    assert r["walking_speed"] == pytest.approx(s_p, abs=1e-12)
    assert r["pedestrian_space"] == pytest.approx(18 * s_p, abs=1e-9)  # 78.5: space A
    # W_aA = 5, f_sw = 4.5; buffer 3; W_v = 12 above 160 veh/h: ln(22.5 + 3 + 12).
    assert r["f_w"] == pytest.approx(-1.2276 * math.log(37.5), abs=1e-12)
    assert r["f_v"] == pytest.approx(0.0091 * 400 / 8, abs=1e-12)
    assert r["f_s"] == pytest.approx(0.64, abs=1e-12)
    link = 6.0468 - 1.2276 * math.log(37.5) + 0.455 + 0.64  # 2.6923: B
    assert r["link_score"] == pytest.approx(link, abs=1e-12)
    assert r["link_los"] == "B"
    # Diversion 20 + 0.168 * 250 / S_p = 29.63 s -> 3.463; waiting 35 s -> 4.0.
    d_pd = 20 + 0.168 * 250 / s_p
    assert r["crossing_score"] == pytest.approx(2.5 + (d_pd - 20) / 10, abs=1e-12)
    t_w = 600 / s_p
    assert r["travel_speed"] == pytest.approx(600 / (30 + t_w), abs=1e-12)
    mix = 0.2 * r["crossing_score"] + 0.8 * link
    assert r["segment_score"] == pytest.approx(((30 * 27 + t_w * mix ** 3) / (30 + t_w)) ** (1 / 3), abs=1e-12)
    assert r["segment_los"] == "C"  # score 2.80


@pytest.mark.parametrize("doc, expected", [
    # Shy distances use up the walkway: saturated whatever the flow.
    ({"width_sidewalk_ft": 1.0}, {"effective_sidewalk_width": 0.0, "flow_per_width": None, "walking_speed": 2.2,
                                  "pedestrian_space": 0.0, "segment_los": "F"}),
    # Crossing delays on the score curve (the diversion is taken out of play).
    ({"ped_delay_crossing_uncontrolled": 10, "ped_delay_crossing_signal": 100}, {"crossing_score": 1.5}),
    ({"ped_delay_crossing_uncontrolled": 65, "ped_delay_crossing_signal": 100}, {"crossing_score": 5.75}),
    ({"ped_delay_crossing_uncontrolled": 70, "ped_delay_crossing_signal": 100}, {"crossing_score": 6.0}),
    ({"ped_delay_crossing_uncontrolled": 1e300, "ped_delay_crossing_signal": 100}, {"crossing_score": 6.0}),
])
def test_pedestrian_edge_cases(doc, expected):
    r = run(analyze_pedestrian_segment, **doc)
    for key, value in expected.items():
        assert r[key] == (value if value is None or isinstance(value, str) else pytest.approx(value, abs=1e-12)), key


@pytest.mark.parametrize("doc, w_t, reduced", [
    ({}, 12, True),
    ({"midseg_flow_rate": 160}, 12, True),  # 160 still widens
    ({"midseg_flow_rate": 161}, 12, False),
    ({"median_divided": True}, 12, False),
    # Outside widths keep the low-volume widening on an undivided street.
    ({"width_bike_lane_ft": 4}, 16, True),
    ({"width_outside_shoulder_ft": 2}, 14, True),
    ({"width_outside_shoulder_ft": 3.5, "curb_present": True}, 14, True),  # 2 ft beyond the curb
    ({"width_parking_lane_ft": 8}, 20, True),
    ({"width_parking_lane_ft": 8, "median_divided": True}, 20, False),
    ({"width_bike_lane_ft": 4, "midseg_flow_rate": 200}, 16, False),
])
def test_pedestrian_volume_adjusted_width(doc, w_t, reduced):
    # F_w = -1.2276 ln(W_aA f_sw + W_v + B / 2), W_aA f_sw = 22.5 on the default sidewalk;
    # W_v = (2 - 0.005 v_m) W_t at 160 veh/h or less on an undivided street, else W_t.
    v_m = doc.get("midseg_flow_rate", 100)
    w_v = (2 - 0.005 * v_m) * w_t if reduced else w_t
    r = run(analyze_pedestrian_segment, **dict({"midseg_flow_rate": 100}, **doc))
    assert r["f_w"] == pytest.approx(-1.2276 * math.log(22.5 + w_v + 0.5 * (w_t - 12)), abs=1e-12)


def test_pedestrian_wider_outside_area_never_scores_worse():
    for v_m in (0, 100, 160, 161, 400):
        for divided in (False, True):
            scores = [run(analyze_pedestrian_segment, midseg_flow_rate=v_m, median_divided=divided,
                          width_outside_shoulder_ft=w)["link_score"] for w in (0, 0.5, 2, 6, 9.5)]
            assert scores == sorted(scores, reverse=True), (v_m, divided)


def test_pedestrian_median_divided_key():
    divided = analyze_pedestrian_segment('{"median_divided": true, "midseg_flow_rate": 100}')
    assert analyze_pedestrian_segment(json.dumps(PED_ARRAY[:2] + [100] + PED_ARRAY[3:-1] + [True])) == divided
    assert divided != analyze_pedestrian_segment('{"midseg_flow_rate": 100}')
    with pytest.raises(ValueError, match=r"^invalid pedestrian config: invalid type: integer `1`, expected a "
                                         r"boolean at line 1 column 20$"):
        analyze_pedestrian_segment('{"median_divided": 1}')


# Link scores between the bounds 2.00 / 2.75 / 3.50 / 4.25 / 5.00 (Exhibits 18-2
# and 18-3), each doc picked between two neighbouring bounds.
@pytest.mark.parametrize("fn, doc, low, high, los", [
    (analyze_pedestrian_segment, {}, 1.5, 2.0, "A"),
    (analyze_pedestrian_segment, {"midseg_flow_rate": 500}, 2.5, 2.75, "B"),
    (analyze_pedestrian_segment, {"midseg_flow_rate": 2000}, 4.25, 4.5, "E"),
    (analyze_pedestrian_segment, {"midseg_flow_rate": 2700}, 5.0, 5.5, "F"),
    (analyze_bicycle_segment, {"midseg_flow_rate": 400, "pavement_condition": 4.0}, 1.5, 2.0, "A"),
    (analyze_bicycle_segment, {"midseg_flow_rate": 400, "pavement_condition": 2.5}, 2.5, 2.75, "B"),
    (analyze_bicycle_segment, {"midseg_flow_rate": 800, "pavement_condition": 1.65}, 4.25, 4.5, "E"),
    (analyze_bicycle_segment, {"midseg_flow_rate": 800, "pavement_condition": 1.4}, 5.0, 5.5, "F"),
], ids=["ped-A", "ped-B", "ped-E", "ped-F", "bike-A", "bike-B", "bike-E", "bike-F"])
def test_link_los_bounds(fn, doc, low, high, los):
    if fn is analyze_bicycle_segment:
        doc = dict(doc, width_bike_lane_ft=5, motor_running_speed=35, pct_heavy_vehicles=2)
    r = run(fn, **doc)
    assert low < r["link_score"] <= high
    assert r["link_los"] == los


@pytest.mark.parametrize("doc, los", [
    # A 5 ft effective sidewalk: space 51.8, 31.4, 17.6, 9.1, 4.4 ft²/p under a link score of 1.69 (A).
    ({"ped_flow_rate": 0}, "A"),
    ({"ped_flow_rate": 1500}, "B"),
    ({"ped_flow_rate": 2400}, "C"),
    ({"ped_flow_rate": 3900}, "D"),
    ({"ped_flow_rate": 6000}, "E"),
    ({"ped_flow_rate": 9000}, "F"),
    # The score decides when it is the worse grade.
    ({"ped_flow_rate": 1500, "midseg_flow_rate": 2400}, "E"),  # score 4.66, space B
])
def test_pedestrian_link_los_is_the_worse_of_score_and_space(doc, los):
    r = run(analyze_pedestrian_segment, width_sidewalk_ft=6.5, **doc)
    assert r["link_los"] == los


# ---- bicycle ------------------------------------------------------------------------

def test_bicycle_defaults():
    r = run(analyze_bicycle_segment)
    assert r["running_time_s"] == pytest.approx(60.0, abs=1e-12)
    assert r["travel_speed"] == pytest.approx(15.0, abs=1e-12)
    assert r["effective_width"] == 24.0
    assert r["f_w"] == pytest.approx(-2.88, abs=1e-12)
    assert r["f_v"] == 0.0
    assert r["f_s"] == pytest.approx(0.199 * (1.1199 * math.log(10) + 0.8103), abs=1e-12)
    assert r["f_p"] == pytest.approx(7.066 / 3.5 ** 2, abs=1e-12)
    assert r["link_score"] < 0 and r["link_los"] == "A"
    assert r["f_c"] == pytest.approx(-0.7, abs=1e-12)
    assert r["segment_score"] == pytest.approx(0.75 * (r["f_c"] + r["link_score"] + 1) + 0.125, abs=1e-12)
    assert r["segment_score"] < 0 and r["segment_los"] == "A"


def test_bicycle_worked_example():
    r = run(analyze_bicycle_segment, length_ft=2640, num_through_lanes=1, midseg_flow_rate=300,
            pct_heavy_vehicles=8, width_outside_lane_ft=12, width_bike_lane_ft=4, num_access_points_right=6,
            pavement_condition=4, motor_running_speed=40, bicycle_running_speed=10, bicycle_control_delay=25,
            bicycle_los_score_intersection=3.2)
    t_r = 3600 * 2640 / (5280 * 10)  # 180 s
    assert r["running_time_s"] == pytest.approx(t_r, abs=1e-12)
    assert r["effective_width"] == pytest.approx(16 + 4, abs=1e-12)  # W_v + B, B = 4 counts
    assert r["f_v"] == pytest.approx(0.507 * math.log(300 / 4), abs=1e-12)
    h = 1 + 0.1038 * 8
    assert r["f_s"] == pytest.approx(0.199 * (1.1199 * math.log(20) + 0.8103) * h * h, abs=1e-12)
    link = 0.76 - 0.005 * 400 + 0.507 * math.log(75) + r["f_s"] + 7.066 / 16
    assert r["link_score"] == pytest.approx(link, abs=1e-12)
    assert r["f_c"] == pytest.approx(0.035 * (12 - 20), abs=1e-12)
    inner = (25 * 4.2 ** 3 + t_r * (r["f_c"] + link + 1) ** 3) / (25 + t_r)
    assert r["segment_score"] == pytest.approx(0.75 * inner ** (1 / 3) + 0.125, abs=1e-12)
    assert r["travel_speed"] == pytest.approx(3600 * 2640 / (205 * 5280), abs=1e-12)
    assert (r["link_los"], r["segment_los"]) == ("D", "D")  # 4.168 and 3.735


@pytest.mark.parametrize("doc, expected", [
    # Occupied parking leaves W_t but stays in B: 12 + 8 - 20 * 0.5.
    ({"prop_parking_occupied": 0.5, "width_parking_lane_ft": 8, "midseg_flow_rate": 200},
     {"effective_width": 10.0}),
    ({"median_divided": True}, {"effective_width": 12.0}),
    ({"motor_running_speed": 15}, {"f_s": 0.199 * 0.8103}),
    # 60 percent heavy vehicles: the capped term below 200 adjusted veh/h, the formula from 200.
    ({"pct_heavy_vehicles": 60, "midseg_flow_rate": 400},
     {"f_s": 0.199 * (1.1199 * math.log(10) + 0.8103) * 6.19 ** 2}),
    ({"pct_heavy_vehicles": 60, "midseg_flow_rate": 500},
     {"f_s": 0.199 * (1.1199 * math.log(10) + 0.8103) * (1 + 0.1038 * 60) ** 2}),
])
def test_bicycle_edge_cases(doc, expected):
    r = run(analyze_bicycle_segment, **doc)
    for key, value in expected.items():
        assert r[key] == (value if value is None or isinstance(value, str) else pytest.approx(value, abs=1e-12)), key


# ---- transit ------------------------------------------------------------------------

def test_transit_defaults():
    r = run(analyze_transit_segment)
    assert r["running_speed"] == 30.0
    assert r["delay_accel_decel"] == pytest.approx(5.475, abs=1e-12)
    assert r["delay_passenger_service"] == pytest.approx(9.0, abs=1e-12)
    assert r["delay_stop"] == pytest.approx(14.475, abs=1e-12)
    assert r["running_time"] == pytest.approx(44.475, abs=1e-12)
    assert r["travel_speed"] == pytest.approx(1320 * 3600 / (44.475 * 5280), abs=1e-12)  # 20.24
    # Load factor 0: every passenger seated, a1 = 1.
    assert r["perceived_travel_time_rate"] == pytest.approx(60 / r["travel_speed"], abs=1e-12)
    assert r["segment_score"] == pytest.approx(1.277352798512558, abs=1e-12)
    assert r["segment_los"] == "A"


def test_transit_worked_example():
    r = run(analyze_transit_segment, length_ft=2640, num_transit_stops=1, motor_running_speed=25, dwell_time_s=30,
            transit_frequency=3, near_side_signalized_stop=False, through_delay_s=20, passenger_load_factor=1.0,
            prop_stops_shelter=1, passenger_trip_length=2, on_time_performance=0.9, late_threshold_min=10,
            base_travel_time_rate=5, ped_los_score_link=3)
    # Spacing limit 61 / (1 + e^(0.4489 - 1)) = 38.5 mi/h does not bind.
    assert r["running_speed"] == 25.0
    d_ad = 0.5 * (5280 / 3600 * 25) * (1 / 3.3 + 1 / 4.0)
    assert r["delay_accel_decel"] == pytest.approx(d_ad, abs=1e-12)
    assert r["delay_passenger_service"] == 30.0
    t_r = 30 + d_ad + 3600 * 2640 / (5280 * 25)  # 72 s on the link
    assert r["running_time"] == pytest.approx(t_r, abs=1e-12)
    s_tt = 3600 * 2640 / ((20 + t_r) * 5280)
    assert r["travel_speed"] == pytest.approx(s_tt, abs=1e-12)
    assert r["headway_factor"] == pytest.approx(4 * math.exp(-1.434 / 3.001), abs=1e-12)
    # a1 = 1 + 0.8 / 4.2; excess wait 2 (10 * 0.1)^2 / 2 = 1; shelters 1.3 / 2.
    t_ptt = (1 + 0.8 / 4.2) * 60 / s_tt + 1 - 0.65
    assert r["perceived_travel_time_rate"] == pytest.approx(t_ptt, abs=1e-12)
    f_tt = (-1.4 * 5 - 0.6 * t_ptt) / (-1.4 * t_ptt - 0.6 * 5)
    assert r["travel_time_factor"] == pytest.approx(f_tt, abs=1e-12)
    assert r["wait_ride_score"] == pytest.approx(r["headway_factor"] * f_tt, abs=1e-12)
    assert r["segment_score"] == pytest.approx(6 - 1.5 * r["wait_ride_score"] + 0.45, abs=1e-12)
    assert r["segment_los"] == "C"  # 2.892


@pytest.mark.parametrize("doc, expected", [
    ({"near_side_signalized_stop": False}, {"delay_passenger_service": 20.0, "delay_accel_decel": 5.475 / 0.45,
                                            "running_time": 30 + 20 + 5.475 / 0.45}),
    ({"num_transit_stops": 2}, {"running_speed": 61 / (1 + math.exp(2370 / 1320 - 1))}),
    ({"transit_frequency": 0, "ped_los_score_link": 1}, {"headway_factor": 0.0, "wait_ride_score": 0.0,
                                                         "segment_score": 6.15, "segment_los": "F"}),
    ({"transit_frequency": 0, "ped_los_score_link": -8}, {"segment_score": 4.8, "segment_los": "E"}),
])
def test_transit_edge_cases(doc, expected):
    r = run(analyze_transit_segment, **doc)
    for key, value in expected.items():
        assert r[key] == (value if value is None or isinstance(value, str) else pytest.approx(value, abs=1e-12)), key


@pytest.mark.parametrize("load_factor, a1", [
    (0.0, 1.0),
    (0.5, 1.0),
    (0.8, 1.0),
    (0.9, 1 + 0.4 / 4.2),
    (1.0, 1 + 0.8 / 4.2),
    (1.2, 1 + (1.6 + 0.2 * 7.5) / (4.2 * 1.2)),  # 1.615: standing passengers
    (2.0, 1 + (4.8 + 11.5) / 8.4),
])
def test_transit_passenger_load_weighting(load_factor, a1):
    # No late vehicles and no amenities: T_ptt = a1 x 60 / S_Tt.
    r = run(analyze_transit_segment, passenger_load_factor=load_factor)
    assert r["perceived_travel_time_rate"] == pytest.approx(a1 * 60 / r["travel_speed"], rel=1e-14)


def test_transit_flag_defaults_true_in_short_array():
    only_flag = run(analyze_transit_segment, near_side_signalized_stop=False)
    assert analyze_transit_segment("[1320.0]") == analyze_transit_segment("{}")
    assert only_flag["delay_passenger_service"] == 20.0
    assert run(analyze_transit_segment, g_c_ratio=0.2)["delay_passenger_service"] == pytest.approx(4.0)
    assert run(analyze_transit_segment, g_c_ratio=0.2, near_side_signalized_stop=False) == only_flag


# A segment of no length, no lanes, no speed or a pavement rated below 1, and a negative delay,
# once ran to null scores graded F (or a crossing score of -3): refused, naming the key.
@pytest.mark.parametrize("function, doc, message", [
    (analyze_pedestrian_segment, {"length_ft": 0}, "length_ft must be in (0, inf), got 0"),
    (analyze_pedestrian_segment, {"num_through_lanes": 0, "midseg_flow_rate": 10},
     "num_through_lanes must be in (0, inf), got 0"),
    (analyze_pedestrian_segment, {"ped_delay_crossing_uncontrolled": -20},
     "ped_delay_crossing_uncontrolled must be in [0, inf), got -20"),
    (analyze_pedestrian_segment, {"prop_midblock_crossing": 1.5}, "prop_midblock_crossing must be in [0, 1], got 1.5"),
    (analyze_bicycle_segment, {"bicycle_running_speed": 0}, "bicycle_running_speed must be in (0, inf), got 0"),
    (analyze_bicycle_segment, {"length_ft": 0}, "length_ft must be in (0, inf), got 0"),
    (analyze_bicycle_segment, {"pavement_condition": 0}, "pavement_condition must be in [1, 5], got 0"),
    (analyze_transit_segment, {"length_ft": 0, "num_transit_stops": 0}, "length_ft must be in (0, inf), got 0"),
    (analyze_transit_segment, {"passenger_trip_length": 0}, "passenger_trip_length must be in (0, inf), got 0"),
    (analyze_transit_segment, {"g_c_ratio": -0.1}, "g_c_ratio must be in [0, 1], got -0.1"),
])
def test_segment_that_cannot_exist_is_refused(function, doc, message):
    with pytest.raises(ValueError) as e:
        function(json.dumps(doc))
    assert str(e.value) == message


# ---- the buffer is part of the sidewalk width ----------------------------------------------

@pytest.mark.parametrize("doc, refused", [
    ({"width_sidewalk_ft": 3.0, "width_buffer_ft": 6.0}, "width_buffer_ft must be at most width_sidewalk_ft 3, got 6"),
    ({"width_buffer_ft": 5.5}, "width_buffer_ft must be at most width_sidewalk_ft 5, got 5.5"),   # the default 5 ft
    ({"width_sidewalk_ft": 0.0, "width_buffer_ft": 0.25},
     "width_buffer_ft must be at most width_sidewalk_ft 0, got 0.25"),
    ({"width_sidewalk_ft": 6.0, "width_buffer_ft": 6.0}, None),
    ({"width_sidewalk_ft": 0.0}, None),
])
def test_pedestrian_buffer_wider_than_the_sidewalk_is_refused(doc, refused):
    if refused is None:
        r = run(analyze_pedestrian_segment, **doc)
        assert r["effective_sidewalk_width"] == 0.0
        return
    with pytest.raises(ValueError, match=f"^{re.escape(refused)}$"):
        run(analyze_pedestrian_segment, **doc)
