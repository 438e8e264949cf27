"""Off-street pedestrian and bicycle facilities (HCM Chapter 24)."""
import inspect
import math
import random

import pytest

import wendacor
from wendacor import ExclusivePedestrianFacility, OffStreetBicycleFacility, SharedUsePathPedestrian

INF = float("inf")
NAN = float("nan")


def test_registered_in_order():
    names = wendacor.__all__
    i = names.index("ExclusivePedestrianFacility")
    assert names[i:i + 3] == ["ExclusivePedestrianFacility", "SharedUsePathPedestrian", "OffStreetBicycleFacility"]


# ---- class surfaces ----------------------------------------------------------------

SURFACES = {
    ExclusivePedestrianFacility: (
        "ExclusivePedestrianFacility(total_walkway_width, fixed_object_width=0.0, pedestrian_demand=None, "
        "peak_15min_volume=None, phf=None, pedestrian_speed=None, facility_type=\"walkway\", flow_type=\"random\")",
        "Exclusive off-street pedestrian facility analysis (HCM Chapter 24).",
        {
            "determine_effective_walkway_width": "Step 1: Determine effective walkway width W_E (ft). HCM Equation 24-1.",
            "calculate_pedestrian_flow_rate": "Step 2: Calculate the pedestrian unit flow rate v_p (p/ft/min).\n"
                                              "HCM Equations 24-2 and 24-3.",
            "calculate_average_pedestrian_space": "Step 3: Calculate average pedestrian space A_p (ft²/p). "
                                                  "HCM Equation 24-4.",
            "determine_los": 'Step 4: Determine LOS (Exhibits 24-1, 24-2, or 24-3). Returns "A"-"F".\n'
                             "The letter grades the space A_p = S_p / v_p alone, at the walking speed given, and\n"
                             "reads no capacity, so a walkway past capacity can read E: a 10-ft random-flow\n"
                             "walkway at the default 300 ft/min reads E at v/c 1.02 (12,000 p/h, 12.75 ft²/p)\n"
                             "and F only from v/c 1.63 (8 ft²/p); at 264 ft/min it reads E up to v/c 1.43.\n"
                             "Read vc_ratio beside it.",
            "calculate_volume_to_capacity_ratio": "Step 5: Calculate the volume-to-capacity ratio.",
            "analyze": "Run the complete methodology (Steps 1-5) and return the LOS letter.",
        },
        {
            "effective_width": "Effective walkway width W_E (ft), if computed.",
            "flow_rate_15min": "Pedestrian volume during the peak 15 min (p), if computed.",
            "unit_flow_rate": "Pedestrian flow per unit width v_p (p/ft/min), if computed.",
            "pedestrian_space": "Average pedestrian space A_p (ft²/p), if computed.",
            "vc_ratio": "Volume-to-capacity ratio, if computed.\n"
                        "The LOS letter does not read it (it grades the space alone): a 10-ft random-flow\n"
                        "walkway past capacity reads E up to v/c 1.63 at the default 300 ft/min, and up to\n"
                        "1.43 at 264 ft/min.",
            "los": 'Level of service letter ("A"-"F"), if computed.',
        },
    ),
    SharedUsePathPedestrian: (
        "SharedUsePathPedestrian(bicycle_demand_same_direction=None, bicycle_demand_opposing=None, phf=None, "
        "pedestrian_speed=None, bicycle_speed=None, bicycle_flow_rate_same_direction=None, "
        "bicycle_flow_rate_opposing=None, is_one_way=False)",
        "Pedestrian LOS analysis on a shared-use path (HCM Chapter 24).",
        {
            "calculate_bicycle_passing_and_meeting_events": "Step 2: Calculate bicycle passing and meeting events.\n"
                                                            "HCM Equations 24-5 to 24-7. Returns (F_p, F_m, F) "
                                                            "in events/h.",
            "determine_los": 'Step 3: Determine LOS (Exhibit 24-4). Returns "A"-"F".',
            "analyze": "Run the complete methodology (Steps 1-3) and return the LOS letter.",
        },
        {
            "passing_events": "Number of passing events F_p (events/h), if computed.",
            "meeting_events": "Number of meeting events F_m (events/h), if computed.",
            "total_events": "Total weighted events F (events/h), if computed.",
            "los": 'Level of service letter ("A"-"F"), if computed.',
        },
    ),
    OffStreetBicycleFacility: (
        "OffStreetBicycleFacility(path_width, segment_length, has_centerline=False, two_way_demand=None, "
        "directional_split=None, phf=None, subject_demand=None, opposing_demand=None, is_one_way=False, "
        "mode_splits=None, mode_speeds=None, mode_speed_sds=None)",
        "Bicycle LOS (BLOS) analysis on a shared-use or exclusive off-street bicycle\nfacility (HCM Chapter 24).",
        {
            "calculate_directional_flow_rates": "Step 1: Calculate hourly directional flow rates by mode (HCM "
                                                "Equation\n24-8). Returns (subject_flow_rates, "
                                                "opposing_flow_rates).",
            "calculate_active_passings_per_minute": "Step 2: Calculate active passings per minute A_T "
                                                    "(HCM Equations 24-9 to 24-12).",
            "calculate_meetings_per_minute": "Step 3: Calculate meetings per minute M_T "
                                             "(HCM Equations 24-13 to 24-16).",
            "determine_number_of_effective_lanes": "Step 4: Determine the number of effective lanes (Exhibit 24-14).",
            "calculate_probability_of_delayed_passing": "Step 5: Calculate the total probability of delayed "
                                                        "passing P_Tds\n(HCM Equations 24-17 to 24-33).",
            "calculate_delayed_passings_per_minute": "Step 6: Calculate delayed passings per minute DP_m "
                                                     "(HCM Equation 24-34).",
            "determine_blos": "Step 7: Determine the BLOS score (HCM Equation 24-35).",
            "adjust_los_for_low_volume_paths": 'Step 8: Adjust LOS for low-volume paths. Returns "A"-"F".',
            "analyze": "Run the complete methodology (Steps 1-8) and return the LOS letter.",
        },
        {
            "subject_flow_rates": "Subject-direction hourly flow rates by mode (modal users/h), if computed.",
            "opposing_flow_rates": "Opposing-direction hourly flow rates by mode (modal users/h), if computed.",
            "active_passings_by_mode": "Active passings per minute by mode, if computed.",
            "active_passings_per_minute": "Total active passings per minute A_T, if computed.",
            "meetings_per_minute": "Total meetings per minute M_T, if computed.",
            "effective_lanes": "Number of effective lanes, if computed.",
            "total_probability_delayed_passing": "Total probability of delayed passing P_Tds, if computed.",
            "delayed_passings_per_minute": "Delayed passings per minute DP_m, if computed.",
            "weighted_events_per_minute": "Weighted events per minute E = M_T + 10 × A_T, if computed.",
            "blos_score": "BLOS score (HCM Equation 24-35), if computed.",
            "los": 'Bicycle level of service letter ("A"-"F"), if computed.',
        },
    ),
}

# One instance each, before any analysis.
FRESH = {
    ExclusivePedestrianFacility: lambda: ExclusivePedestrianFacility(10.0),
    SharedUsePathPedestrian: lambda: SharedUsePathPedestrian(),
    OffStreetBicycleFacility: lambda: OffStreetBicycleFacility(10.0, 1.0),
}


@pytest.mark.parametrize("cls", list(SURFACES))
def test_class_surface(cls):
    signature, doc, methods, properties = SURFACES[cls]
    assert cls.__text_signature__ == signature[len(cls.__name__):]
    assert cls.__doc__ == doc  # the signature block is split off
    defined = [n for n, v in vars(cls).items() if callable(v) and not n.startswith("__")]
    assert defined == list(methods)
    for name, text in methods.items():
        method = getattr(cls, name)
        assert method.__text_signature__ == "($self)", name
        assert method.__doc__ == text, name
    obj = FRESH[cls]()
    for name, text in properties.items():
        assert getattr(cls, name).__doc__ == text, name
        # Results read None until computed; the properties are read-only.
        assert getattr(obj, name) is None, name
        with pytest.raises(AttributeError):
            setattr(obj, name, 1.0)


# ---- ExclusivePedestrianFacility ---------------------------------------------------

@pytest.mark.parametrize("facility_type", ["walkway", "Walkway", "WALK_WAY", "cross_flow", "Cross Flow",
                                           "cross-flow", " CROSS_FLOW ", "crossflow", "Stairway", "stair-way"])
@pytest.mark.parametrize("flow_type", ["random", "RANDOM", "platooned", "Platoon", "PLATOONED"])
def test_exclusive_spellings(facility_type, flow_type):
    ExclusivePedestrianFacility(10.0, facility_type=facility_type, flow_type=flow_type)


@pytest.mark.parametrize("kwargs, message", [
    ({"facility_type": "Foo Bar"}, "unknown facility_type 'foobar'; expected 'walkway', 'cross_flow', or 'stairway'"),
    ({"facility_type": "ramp", "flow_type": "x"},
     "unknown facility_type 'ramp'; expected 'walkway', 'cross_flow', or 'stairway'"),
    ({"flow_type": "random "}, "unknown flow_type 'random '; expected 'random' or 'platooned'"),
    ({"flow_type": "Platoon-ed"}, "unknown flow_type 'platoon-ed'; expected 'random' or 'platooned'"),
])
def test_exclusive_unknown_texts(kwargs, message):
    with pytest.raises(ValueError) as err:
        ExclusivePedestrianFacility(10.0, **kwargs)
    assert str(err.value) == message


@pytest.mark.parametrize("args, kwargs, name", [
    ((None,), {}, "total_walkway_width"),
    (("10",), {}, "total_walkway_width"),
    ((10.0, None), {}, "fixed_object_width"),
    ((10.0,), {"phf": "0.85"}, "phf"),
    ((10.0,), {"facility_type": None}, "facility_type"),
    ((10.0,), {"flow_type": None}, "flow_type"),
    ((10.0,), {"flow_type": b"random"}, "flow_type"),
    # Conversion runs in parameter order before the texts are checked.
    ((10.0,), {"facility_type": "bogus", "flow_type": 1}, "flow_type"),
])
def test_exclusive_argument_errors(args, kwargs, name):
    with pytest.raises(TypeError, match=f"^argument '{name}': "):
        ExclusivePedestrianFacility(*args, **kwargs)


def test_exclusive_arguments_none_and_missing():
    # Optional numbers take None as omitted; integers are floats.
    f = ExclusivePedestrianFacility(10, 2, None, 1200, None, None)
    assert f.analyze() == "C"
    with pytest.raises(TypeError):
        ExclusivePedestrianFacility()
    with pytest.raises(TypeError):
        ExclusivePedestrianFacility(10.0, bogus=1)


# W_T 10, W_O 2: W_E 8; v_15 1200: v_p 10; A_p = 300 / 10 = 30.
@pytest.mark.parametrize("facility_type, flow_type, los, capacity", [
    ("walkway", "random", "C", 23), ("walkway", "platooned", "D", 18),
    ("cross_flow", "random", "C", 17), ("cross_flow", "platoon", "D", 17),
    ("stairway", "random", "A", 15), ("stairway", "platooned", "A", 15),
])
def test_exclusive_worked_example(facility_type, flow_type, los, capacity):
    f = ExclusivePedestrianFacility(10.0, 2.0, peak_15min_volume=1200.0, facility_type=facility_type,
                                    flow_type=flow_type)
    assert repr(f) == "ExclusivePedestrianFacility(width=10.0 ft, space=None ft2/p, los=None)"
    assert f.analyze() == los
    assert (f.effective_width, f.flow_rate_15min, f.unit_flow_rate, f.pedestrian_space) == (8.0, 1200.0, 10.0, 30.0)
    assert f.vc_ratio == 10.0 / capacity
    assert f.los == los
    assert repr(f) == f"ExclusivePedestrianFacility(width=10.0 ft, space=Some(30.0) ft2/p, los=Some('{los}'))"


def test_exclusive_steps_one_by_one():
    # v_15 = 1000 / (4 x 0.9); v_p = v_15 / (15 x 6.5); A_p = 280 / v_p.
    f = ExclusivePedestrianFacility(8.0, 1.5, pedestrian_demand=1000, phf=0.9, pedestrian_speed=280)
    assert f.determine_effective_walkway_width() == 6.5
    assert f.effective_width == 6.5 and f.unit_flow_rate is None
    v_15 = 1000 / (4 * 0.9)
    v_p = v_15 / (15 * 6.5)
    assert f.calculate_pedestrian_flow_rate() == pytest.approx(v_p, rel=1e-15)
    assert f.flow_rate_15min == pytest.approx(v_15, rel=1e-15)
    assert f.calculate_average_pedestrian_space() == pytest.approx(280 / v_p, rel=1e-15)  # 98.28: A
    assert f.determine_los() == "A"
    assert f.calculate_volume_to_capacity_ratio() == pytest.approx(v_p / 23, rel=1e-15)


@pytest.mark.parametrize("space, facility_type, flow_type, los", [
    (60.0, "walkway", "random", "B"), (60.25, "walkway", "random", "A"), (8.0, "walkway", "random", "F"),
    (530.0, "walkway", "platooned", "B"), (11.0, "walkway", "platooned", "F"), (11.5, "walkway", "platoon", "E"),
    (13.0, "cross flow", "random", "F"), (13.5, "cross flow", "random", "E"), (100.0, "crossflow", "platooned", "B"),
    (20.0, "stairway", "random", "B"), (17.0, "stairway", "random", "C"), (5.0, "stairway", "random", "F"),
])
def test_exclusive_level_boundaries(space, facility_type, flow_type, los):
    # A 1-ft walkway with v_15 = 15 has v_p = 1 and a space equal to the speed.
    f = ExclusivePedestrianFacility(1.0, peak_15min_volume=15, pedestrian_speed=space, facility_type=facility_type,
                                    flow_type=flow_type)
    assert f.analyze() == los
    assert f.pedestrian_space == space


# A 10-ft facility: v_p = v_15 / 150. The letter grades A_p = S_p / v_p against Exhibit 24-1 or 24-2
# alone, so past capacity it reads E down to its F bound: 8 ft²/p random, 11 platooned, 13 cross flow.
@pytest.mark.parametrize("speed, facility_type, flow_type, demand, v_15, los, vc", [
    (None, "walkway", "random", 12000.0, None, "E", 1.0230),      # 12.75 ft²/p at the default 300 ft/min
    (300.0, "walkway", "random", None, 5624.0, "E", 1.6301),
    (300.0, "walkway", "random", None, 5625.0, "F", 1.6304),      # 8 ft²/p
    (264.0, "walkway", "random", None, 4949.0, "E", 1.4345),
    (264.0, "walkway", "random", None, 4950.0, "F", 1.4348),
    (300.0, "walkway", "platooned", None, 4090.0, "E", 1.5148),
    (300.0, "walkway", "platooned", None, 4091.0, "F", 1.5152),
    (300.0, "cross flow", "random", None, 3461.0, "E", 1.3573),
    (300.0, "cross flow", "random", None, 3462.0, "F", 1.3576),
])
def test_exclusive_letter_reads_the_space_alone_past_capacity(speed, facility_type, flow_type, demand, v_15,
                                                               los, vc):
    f = ExclusivePedestrianFacility(10.0, pedestrian_demand=demand, peak_15min_volume=v_15, pedestrian_speed=speed,
                                    facility_type=facility_type, flow_type=flow_type)
    assert f.analyze() == los
    assert round(f.vc_ratio, 4) == vc
    assert f.pedestrian_space == pytest.approx((speed or 300.0) / f.unit_flow_rate, rel=1e-15)
    if demand:
        assert round(f.pedestrian_space, 2) == 12.75


@pytest.mark.parametrize("args, kwargs, effective_width", [
    ((6.0,), {}, 6.0),                               # neither demand nor 15-minute volume
])
def test_exclusive_without_flow(args, kwargs, effective_width):
    f = ExclusivePedestrianFacility(*args, **kwargs)
    assert f.calculate_average_pedestrian_space() == INF
    assert f.pedestrian_space is None
    assert f.analyze() == "A"
    assert (f.effective_width, f.unit_flow_rate, f.vc_ratio, f.pedestrian_space) == (effective_width, 0.0, 0.0, None)
    assert repr(f).endswith("space=None ft2/p, los=Some('A'))")


def test_exclusive_fifteen_minute_volume_wins():
    f = ExclusivePedestrianFacility(5.0, pedestrian_demand=5000, peak_15min_volume=150, phf=0.5)
    assert f.calculate_pedestrian_flow_rate() == 2.0
    assert f.flow_rate_15min == 150.0


# ---- SharedUsePathPedestrian -------------------------------------------------------

def events(q_sb, q_ob, s_p=3.4, s_b=12.8):
    """Equations 24-5 to 24-7 from peak flow rates."""
    r = s_p / s_b if s_b > 0 else 0.0
    f_p, f_m = (1 - r) * q_sb, (1 + r) * q_ob
    return f_p, f_m, 0.5 * f_m + f_p


@pytest.mark.parametrize("kwargs, q_sb, q_ob, los", [
    ({}, 0.0, 0.0, "A"),
    ({"bicycle_demand_same_direction": 100, "bicycle_demand_opposing": 50}, 100 / 0.85, 50 / 0.85, "D"),
    ({"bicycle_demand_same_direction": 30, "bicycle_demand_opposing": 20, "phf": 0.5}, 60.0, 40.0, "C"),
    # Flow rates given directly override the demands and PHF.
    ({"bicycle_demand_same_direction": 500, "bicycle_flow_rate_same_direction": 40,
      "bicycle_demand_opposing": 500, "bicycle_flow_rate_opposing": 10}, 40.0, 10.0, "A"),
    # A one-way path ignores both opposing inputs.
    ({"bicycle_demand_same_direction": 85, "bicycle_demand_opposing": 500, "bicycle_flow_rate_opposing": 300,
      "is_one_way": True}, 100.0, 0.0, "C"),
])
def test_shared_use_worked_examples(kwargs, q_sb, q_ob, los):
    p = SharedUsePathPedestrian(**kwargs)
    expected = events(q_sb, q_ob)
    got = p.calculate_bicycle_passing_and_meeting_events()
    assert isinstance(got, tuple)
    assert got == pytest.approx(expected, rel=1e-15)
    assert (p.passing_events, p.meeting_events, p.total_events) == got
    assert p.los is None
    assert p.determine_los() == los
    assert p.analyze() == los
    assert repr(p) == f"SharedUsePathPedestrian(total_events=Some({got[2]!r}) events/h, los=Some('{los}'))"


@pytest.mark.parametrize("total, los", [
    (38, "A"), (38.000001, "B"), (60, "B"), (103, "C"), (103.5, "D"), (144, "D"), (180, "E"), (180.5, "F"),
])
def test_shared_use_level_boundaries(total, los):
    # Pedestrians at half the bicycle speed make r = 1/2: F_p = q_sb / 2 exactly, so a flow rate
    # of twice the total gives the total.
    p = SharedUsePathPedestrian(bicycle_flow_rate_same_direction=2 * total, pedestrian_speed=6.4, bicycle_speed=12.8)
    assert p.determine_los() == los
    assert p.passing_events == total


def test_shared_use_faster_pedestrians_and_speeds():
    p = SharedUsePathPedestrian(bicycle_flow_rate_same_direction=100, bicycle_flow_rate_opposing=100,
                                pedestrian_speed=6.0, bicycle_speed=4.0)
    assert p.calculate_bicycle_passing_and_meeting_events() == (-50.0, 250.0, 75.0)
    assert p.analyze() == "C"


@pytest.mark.parametrize("kwargs, name", [
    ({"is_one_way": None}, "is_one_way"), ({"is_one_way": 1}, "is_one_way"), ({"phf": "0.9"}, "phf"),
    ({"bicycle_speed": [12.8]}, "bicycle_speed"),
])
def test_shared_use_argument_errors(kwargs, name):
    with pytest.raises(TypeError, match=f"^argument '{name}': "):
        SharedUsePathPedestrian(**kwargs)


# ---- OffStreetBicycleFacility: a reference of the method ------------------------------

SHARES = [0.55, 0.20, 0.10, 0.10, 0.05]
SPEEDS = [12.8, 3.4, 6.5, 10.1, 7.9]
SDS = [3.4, 0.6, 1.2, 2.7, 1.9]
LENGTH_FT = [100, 60, 70, 100, 70]
WEIGHTS = [0.05, 0.36, 0.12, 0.08, 0.01]


def erf_7_1_26(z):
    t = 1 / (1 + 0.3275911 * abs(z))
    y = 1 - t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429)))) \
        * math.exp(-z * z)
    return math.copysign(y, z)


def three_lane_expression(a_s, b_s, a_o, b_o):
    """The pooled three-lane delayed-passing expression, unclamped; None where Z = 1 - A_s A_o <= 0."""
    z = 1 - a_s * a_o
    if z <= 0:
        return None
    x = 1 + (b_s - b_o + a_s * b_o - b_s * a_o) / z
    return (b_s + a_s * (b_o + a_o * x)) / (1 + a_s * a_o)


def pooled_presence(two_way, split, shares, phf=0.85):
    """A_s, B_s, A_o, B_o of a path with the default mode speeds."""
    p = [1 - math.exp(-two_way * split * s / phf / v * n / 5280) for s, v, n in zip(shares, SPEEDS, LENGTH_FT)]
    q = [1 - math.exp(-two_way * (1 - split) * s / phf / v * n / 5280) for s, v, n in zip(shares, SPEEDS, LENGTH_FT)]
    return (sum((1 - w) * x for w, x in zip(WEIGHTS, p)), sum(w * x for w, x in zip(WEIGHTS, p)),
            sum((1 - w) * x for w, x in zip(WEIGHTS, q)), sum(w * x for w, x in zip(WEIGHTS, q)))


def reference(width, length, centerline=False, two_way=0.0, split=0.5, phf=0.85, subject=None, opposing=None,
              one_way=False, shares=SHARES, speeds=SPEEDS, sds=SDS, erf=erf_7_1_26):
    """The eight steps, written out from the method's equations."""
    out = {}
    sub = two_way * split if subject is None else subject
    opp = 0.0 if one_way else (two_way * (1 - split) if opposing is None else opposing)
    v_s = [sub * s / phf if phf > 0 else 0.0 for s in shares]
    v_o = [opp * s / phf if phf > 0 else 0.0 for s in shares]
    out["flows"] = (v_s, v_o)

    s_b = speeds[0]

    def cdf(i, s):
        if sds[i] > 0:
            return 0.5 * (1 + erf((s - speeds[i]) / (sds[i] * math.sqrt(2))))
        return 1.0 if speeds[i] <= s else 0.0

    t = length / s_b * 60 if s_b > 0 else 0.0
    runs = s_b > 0 and length > 0 and t > 0
    n = max(int(math.floor(length / 0.01 + 0.5)), 1) if runs else 1
    dx = length / n

    def integrate(k, share):
        xs = [j * dx for j in range(n + 1)]
        return sum(0.5 * (share(xs[j - 1]) + share(xs[j])) * k * dx / t for j in range(1, n + 1))

    passings = [integrate(v_s[i] / speeds[i], lambda x, i=i: cdf(i, s_b * (1 - x / length)))
                if runs and v_s[i] > 0 and speeds[i] > 0 else 0.0 for i in range(5)]
    out["passings"] = passings
    a_t = sum(passings)
    if one_way:
        m_t = 0.0
    else:
        motion = s_b / 60 * sum(v_o[i] / speeds[i] for i in range(5) if speeds[i] > 0)
        meetings = [integrate(v_o[i] / speeds[i], lambda x, i=i: 1 - cdf(i, s_b * x / length))
                    if runs and v_o[i] > 0 and speeds[i] > 0 else 0.0 for i in range(5)]
        m_t = sum(meetings) + motion
    lanes = 2 if width < 11 else 3 if width < 15 else 4
    k_s = [v_s[i] / speeds[i] if speeds[i] > 0 else 0.0 for i in range(5)]
    k_o = [v_o[i] / speeds[i] if speeds[i] > 0 else 0.0 for i in range(5)]
    p = [1 - math.exp(-k_s[i] * LENGTH_FT[i] / 5280) for i in range(5)]
    q = [1 - math.exp(-k_o[i] * LENGTH_FT[i] / 5280) for i in range(5)]
    if lanes == 2:
        prod = 1.0
        for i in range(5):
            if p[i] == 0:
                continue  # nobody of mode i to pass
            for j in range(5):
                pi = 1 - math.exp(-k_s[i] * LENGTH_FT[i] / 5280)
                qj = 1 - math.exp(-k_o[j] * LENGTH_FT[i] / 5280)
                d = 1 - (1 - pi) * (1 - qj) * pi * qj
                prod *= 1 - qj * (pi + (1 - pi) ** 2) / d if d > 0 else 0.0
        p_tds = 1 - prod
    elif lanes == 3:
        a_s = sum((1 - w) * x for w, x in zip(WEIGHTS, p))
        b_s = sum(w * x for w, x in zip(WEIGHTS, p))
        a_o = sum((1 - w) * x for w, x in zip(WEIGHTS, q))
        b_o = sum(w * x for w, x in zip(WEIGHTS, q))
        p_tds = three_lane_expression(a_s, b_s, a_o, b_o)
        # Beyond the pole of the expression, or where it leaves [0, 1] near it: saturated, 1.
        p_tds = p_tds if p_tds is not None and 0.0 <= p_tds <= 1.0 else 1.0
    else:
        p_tds = min(max(sum(w * x for w, x in zip(WEIGHTS, p)), 0.0), 1.0)
    dp_m = a_t * p_tds * phf
    e = 10 * a_t + m_t
    score = 5.446 - 0.00809 * e - (15.86 / width if width > 0 else 0) - (0.287 if centerline else 0) \
        - min(0.5 * dp_m, 1.5)
    los = next((l for b, l in [(4, "A"), (3.5, "B"), (3, "C"), (2.5, "D"), (2, "E")] if score > b), "F")
    if e <= 5:
        los = "A"
    elif e <= 10 and los != "A":
        los = "B"
    out.update(a_t=a_t, m_t=m_t, lanes=lanes, p_tds=p_tds, dp_m=dp_m, e=e, score=score, los=los)
    return out


CASES = [
    # two lanes, the default mode mix
    dict(width=10.0, length=1.0, two_way=300.0),
    dict(width=8.0, length=0.5, centerline=True, two_way=600.0, split=0.6, phf=0.9),
    # three lanes, busy; subject given with two-way demand
    dict(width=12.0, length=2.0, two_way=900.0, subject=500.0),
    dict(width=14.0, length=0.25, two_way=1200.0, opposing=200.0, centerline=True),
    # four lanes, one way
    dict(width=16.0, length=1.5, two_way=800.0, one_way=True),
    # three lanes; a mode mix with steps (zero spread) and a non-moving mode
    dict(width=11.0, length=0.8, subject=400.0, opposing=300.0, shares=[0.4, 0.3, 0.1, 0.1, 0.1],
         speeds=[14.0, 3.0, 6.0, 0.0, 8.0], sds=[2.0, 0.0, 1.0, 1.0, 0.0]),
    # two lanes, a segment length whose step count rounds half away from zero
    dict(width=9.0, length=0.025, two_way=2000.0),
    # two lanes, modes without users: bicycles only, two modes, an empty subject direction
    dict(width=10.0, length=1.0, centerline=True, two_way=1100.0, shares=[1.0, 0.0, 0.0, 0.0, 0.0]),
    dict(width=9.0, length=0.5, two_way=400.0, shares=[0.6, 0.4, 0.0, 0.0, 0.0]),
    dict(width=10.0, length=1.0, subject=0.0, opposing=500.0),
    # low volume: a C score (3.36) lifted to B because E = 6.1 <= 10
    dict(width=8.0, length=1.0, two_way=60.0),
    dict(width=10.0, length=3.0, two_way=120.0, centerline=True),
]


def build(case):
    kw = dict(case)
    f = OffStreetBicycleFacility(
        kw.pop("width"), kw.pop("length"), has_centerline=kw.pop("centerline", False),
        two_way_demand=kw.pop("two_way", None), directional_split=kw.pop("split", None), phf=kw.pop("phf", None),
        subject_demand=kw.pop("subject", None), opposing_demand=kw.pop("opposing", None),
        is_one_way=kw.pop("one_way", False), mode_splits=kw.pop("shares", None), mode_speeds=kw.pop("speeds", None),
        mode_speed_sds=kw.pop("sds", None))
    assert not kw
    return f


def reference_of(case):
    return reference(**case)


@pytest.mark.parametrize("case", CASES)
def test_bicycle_analyze_matches_the_method(case):
    f = build(case)
    ref = reference_of(case)
    assert f.analyze() == ref["los"]
    assert f.los == ref["los"]
    assert f.subject_flow_rates == pytest.approx(ref["flows"][0], rel=1e-14)
    assert f.opposing_flow_rates == pytest.approx(ref["flows"][1], rel=1e-14)
    assert f.active_passings_by_mode == pytest.approx(ref["passings"], rel=1e-11, abs=1e-15)
    assert f.active_passings_per_minute == pytest.approx(ref["a_t"], rel=1e-11)
    assert f.meetings_per_minute == pytest.approx(ref["m_t"], rel=1e-11)
    assert f.effective_lanes == ref["lanes"] and type(f.effective_lanes) is int
    assert f.total_probability_delayed_passing == pytest.approx(ref["p_tds"], rel=1e-11, abs=1e-15)
    assert f.delayed_passings_per_minute == pytest.approx(ref["dp_m"], rel=1e-11, abs=1e-15)
    assert f.weighted_events_per_minute == pytest.approx(ref["e"], rel=1e-11)
    assert f.blos_score == pytest.approx(ref["score"], rel=1e-11)


@pytest.mark.parametrize("width, demand, p_tds", [
    # Bicycles only, 550 bicycles/h each way: the bicycle-passing-bicycle pair
    # of the FHWA delayed-passing worked case, 49.83 percent.
    (10.0, dict(two_way_demand=1100.0, mode_splits=[1.0, 0.0, 0.0, 0.0, 0.0]), 0.4983),
    # Users in the opposing direction only: nobody to pass, on any lane count.
    (10.0, dict(subject_demand=0.0, opposing_demand=550.0), 0.0),
    (12.0, dict(subject_demand=0.0, opposing_demand=550.0), 0.0),
])
def test_bicycle_delayed_passing_counts_only_modes_present(width, demand, p_tds):
    f = OffStreetBicycleFacility(width, 1.0, phf=0.85, **demand)
    assert f.calculate_probability_of_delayed_passing() == pytest.approx(p_tds, abs=5e-5)


@pytest.mark.parametrize("case", CASES[:3])
def test_bicycle_speed_model_is_the_normal_distribution(case):
    # The erf approximation stays within 1.5e-7 of the exact function.
    f = build(case)
    f.analyze()
    exact = reference_of(dict(case, erf=math.erf))
    assert f.active_passings_per_minute == pytest.approx(exact["a_t"], rel=1e-5)
    assert f.meetings_per_minute == pytest.approx(exact["m_t"], rel=1e-5)


def test_bicycle_steps_one_by_one():
    case = dict(width=12.0, length=1.0, two_way=500.0, centerline=True)
    ref = reference_of(case)
    f = build(case)
    flows = f.calculate_directional_flow_rates()
    assert isinstance(flows, tuple) and all(isinstance(v, list) and len(v) == 5 for v in flows)
    assert flows == (f.subject_flow_rates, f.opposing_flow_rates)
    assert f.calculate_active_passings_per_minute() == f.active_passings_per_minute
    assert f.meetings_per_minute is None
    assert f.calculate_meetings_per_minute() == pytest.approx(ref["m_t"], rel=1e-11)
    assert f.determine_number_of_effective_lanes() == 3
    assert f.calculate_probability_of_delayed_passing() == pytest.approx(ref["p_tds"], rel=1e-11)
    assert f.calculate_delayed_passings_per_minute() == pytest.approx(ref["dp_m"], rel=1e-11)
    assert f.determine_blos() == pytest.approx(ref["score"], rel=1e-11)
    assert f.adjust_los_for_low_volume_paths() == ref["los"]
    assert repr(f) == f"OffStreetBicycleFacility(width=12.0 ft, length=1.00 mi, blos=Some({f.blos_score!r}), " \
                      f"los=Some('{ref['los']}'))"


def test_bicycle_late_steps_compute_what_they_need():
    # Step 7 on a fresh object computes and stores flows, A_T, M_T, lanes, P_Tds and DP_m.
    case = dict(width=9.5, length=0.4, two_way=700.0)
    f = build(case)
    assert f.determine_blos() == pytest.approx(reference_of(case)["score"], rel=1e-11)
    assert None not in (f.subject_flow_rates, f.active_passings_per_minute, f.meetings_per_minute,
                        f.effective_lanes, f.total_probability_delayed_passing, f.delayed_passings_per_minute)


def test_bicycle_without_demand():
    f = OffStreetBicycleFacility(9.0, 1.0, has_centerline=True)
    assert f.analyze() == "A"
    assert f.subject_flow_rates == [0.0] * 5 and f.opposing_flow_rates == [0.0] * 5
    assert (f.active_passings_per_minute, f.meetings_per_minute, f.total_probability_delayed_passing,
            f.delayed_passings_per_minute, f.weighted_events_per_minute) == (0.0, 0.0, 0.0, 0.0, 0.0)
    assert f.blos_score == pytest.approx(5.446 - 15.86 / 9.0 - 0.287, rel=1e-15)


# Three effective lanes: the pooled expression divides by Z = 1 - A_s A_o,
# which falls through 0 as demand rises. Beyond that pole (Z <= 0), and
# where the expression runs out of [0, 1] towards it, the path is saturated
# with delayed passings: P_Tds is 1. So for splits of 0.5 and more P_Tds never
# falls as demand rises; below 0.5 the expression itself declines towards
# its pole before it leaves [0, 1] (a limit the method notes show).
def test_three_lane_delayed_passing_over_generated_paths():
    rng = random.Random(12104)
    for _ in range(150):
        width = rng.uniform(11.0, 14.9)
        split = rng.choice([0.5, rng.uniform(0.5, 0.8), rng.uniform(0.2, 0.5)])
        raw = [rng.random() for _ in range(5)]
        shares = [x / sum(raw) for x in raw]
        previous = 0.0
        for demand in range(0, 3001, 5):
            f = OffStreetBicycleFacility(width, 1.0, two_way_demand=demand, directional_split=split,
                                         mode_splits=shares)
            p_tds = f.calculate_probability_of_delayed_passing()
            expression = three_lane_expression(*pooled_presence(demand, split, shares))
            case = (width, split, shares, demand, previous, p_tds, expression)
            if expression is None or not 0.0 <= expression <= 1.0:
                assert p_tds == 1.0, case
            else:
                assert p_tds == pytest.approx(expression, rel=1e-11, abs=1e-15), case
            if split >= 0.5:
                assert p_tds >= previous - 0.001, case
            previous = p_tds


# A 12-ft path, split 0.6, a walker- and runner-heavy mix: P_Tds reaches 1
# before the pole of the expression (1,275 users/h) and stays 1 beyond it,
# where it once fell to 0 (1,280) and came back from below (0.23 at 1,340).
def test_three_lane_delayed_passing_stays_saturated_beyond_the_pole():
    for demand in (1275, 1280, 1300, 1340, 2000):
        f = OffStreetBicycleFacility(12.0, 1.0, two_way_demand=demand, directional_split=0.6,
                                     mode_splits=[0.33, 0.39, 0.21, 0.03, 0.04])
        assert f.analyze() == "F"
        assert f.total_probability_delayed_passing == 1.0, demand


def test_bicycle_one_way_and_zero_phf():
    f = OffStreetBicycleFacility(12.0, 1.0, two_way_demand=400, opposing_demand=300, is_one_way=True)
    f.analyze()
    assert f.opposing_flow_rates == [0.0] * 5
    assert f.meetings_per_minute == 0.0
    # A PHF of 0 (once no flow at all, graded A) is refused.
    with pytest.raises(ValueError, match=r"^phf must be in \[0.25, 1\], got 0$"):
        OffStreetBicycleFacility(12.0, 1.0, two_way_demand=400, phf=0)


@pytest.mark.parametrize("width, lanes", [(10.0, 2), (11.0, 3), (14.9, 3), (15.0, 4)])
def test_bicycle_effective_lanes(width, lanes):
    assert OffStreetBicycleFacility(width, 1.0).determine_number_of_effective_lanes() == lanes


@pytest.mark.parametrize("kwargs, message", [
    ({"mode_speeds": [12.8, 3.4, 6.5, 10.1]},
     "mode_speeds must contain exactly 5 values (bicycle, pedestrian, runner, inline skater, child bicyclist)"),
    ({"mode_splits": (0.2,) * 6, "mode_speed_sds": []},
     "mode_splits must contain exactly 5 values (bicycle, pedestrian, runner, inline skater, child bicyclist)"),
    ({"mode_speed_sds": []},
     "mode_speed_sds must contain exactly 5 values (bicycle, pedestrian, runner, inline skater, child bicyclist)"),
])
def test_bicycle_mode_list_lengths(kwargs, message):
    with pytest.raises(ValueError) as err:
        OffStreetBicycleFacility(10.0, 1.0, **kwargs)
    assert str(err.value) == message


def test_bicycle_segment_length_limit():
    for length, shown in ((10000.5, "10000.5"), (INF, "inf")):
        with pytest.raises(ValueError) as err:
            OffStreetBicycleFacility(10.0, length)
        assert str(err.value) == f"segment_length {shown} mi exceeds the limit of 10000 mi"
    # A negative or NaN length (once integrated to 0 passings) is refused.
    for length, shown in ((-1.0, "-1"), (NAN, "NaN")):
        with pytest.raises(ValueError) as err:
            OffStreetBicycleFacility(10.0, length, two_way_demand=100)
        assert str(err.value) == f"segment_length must be in (0, inf), got {shown}"


@pytest.mark.parametrize("args, kwargs, name", [
    ((None, 1.0), {}, "path_width"),
    ((10.0, None), {}, "segment_length"),
    ((10.0, 1.0), {"has_centerline": None}, "has_centerline"),
    ((10.0, 1.0), {"is_one_way": 0}, "is_one_way"),
    ((10.0, 1.0), {"mode_splits": "0.55"}, "mode_splits"),
    ((10.0, 1.0), {"mode_speeds": [1, 2, "3", 4, 5]}, "mode_speeds"),
    ((10.0, 1.0), {"directional_split": "half"}, "directional_split"),
    # Conversion fails before the list lengths are checked.
    ((10.0, 1.0), {"mode_splits": [1.0], "mode_speed_sds": 3}, "mode_speed_sds"),
])
def test_bicycle_argument_errors(args, kwargs, name):
    with pytest.raises(TypeError, match=f"^argument '{name}': "):
        OffStreetBicycleFacility(*args, **kwargs)


def test_bicycle_repr_before_and_after():
    f = OffStreetBicycleFacility(10, 0.126)
    assert repr(f) == "OffStreetBicycleFacility(width=10.0 ft, length=0.13 mi, blos=None, los=None)"
    f.analyze()
    assert repr(f) == f"OffStreetBicycleFacility(width=10.0 ft, length=0.13 mi, blos=Some({f.blos_score!r}), " \
                      "los=Some('A'))"
