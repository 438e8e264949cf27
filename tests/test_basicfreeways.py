"""BasicFreeways: HCM Chapter 12 basic freeway and multilane highway segments,
operational analysis step by step and the design analysis (Exhibits 12-37/12-38)."""
import inspect
import math
import re

import pytest
from hypothesis import assume, given, settings, strategies as st

from wendacor import BasicFreeways

SIGNATURE = (
    "(bffs=None, lane_width=None, lane_count=None, lc_r=None, lc_l=None, trd=None, apd=None, "
    "grade=None, terrain_type=None, speed_limit=None, phf=None, p_t=None, demand_flow_i=None, "
    "length=None, highway_type=None, city_type=None, sut_percentage=None)"
)
OVERFLOW = "^out of range integral type conversion attempted$"
TERRAIN_TAIL = ("; HCM Exhibit 12-25 defines level and rolling (mountainous requires the "
                "Chapter 25/26 mixed-flow model)")
URBAN = [(11, "A"), (18, "B"), (26, "C"), (35, "D"), (45, "E")]
RURAL = [(6, "A"), (14, "B"), (22, "C"), (29, "D"), (39, "E")]
# Maximum service flow rates at FFS 65 mi/h, Exhibit 12-37.
MSF_65 = {"A": 710, "B": 1170, "C": 1660, "D": 2060, "E": 2350}


def grade(density, bounds=URBAN):
    for bound, letter in bounds:
        if density <= bound:
            return letter
    return "F"


def curve_speed(ffs, bp, cap, v_p, exponent):
    """Speed-flow curve of Exhibit 12-6 (Equation 12-1), flat at the FFS where cap / 45 lies above it."""
    if v_p <= bp or cap / 45 > ffs:
        return ffs
    return ffs - (ffs - cap / 45) * ((v_p - bp) / (cap - bp)) ** exponent


def fhv3(p_t, e_t):
    return round(1 / (1 + p_t * (e_t - 1)), 3)


def message(text):
    return "^" + re.escape(text) + "$"


# ---- class surface -----------------------------------------------------------------

DOCS = {
    "run_operational_analysis": "Run the full HCM Ch.12 operational analysis; returns the LOS letter.\n"
                                "Populates ffs, capacity, speed, density, and v/c ratio.",
    "set_target_los": "Set the target LOS used by design analysis (Exhibit 12-37/12-38 lookup).",
    "e_t": "The passenger-car equivalent E_T selected for the current inputs, once demand has been\n"
           "adjusted (Exhibit 12-25 for general terrain, 12-26/27/28 for a specific upgrade).",
    "f_hv": "The heavy-vehicle adjustment factor f_HV (Equation 12-10).",
    "determine_free_flow_speed": "",
    "ffs": "", "capacity": "", "adjusted_capacity": "", "speed": "", "density": "",
    "vc_ratio": "", "lane_count": "",
    "estimate_capacity": "Step 3: base + adjusted capacity (pc/h/ln). Errors if lane width is infeasible.",
    "estimate_demand_volume": "Step 4: convert demand to per-lane flow rate v_p (pc/h/ln).\n"
                              "Errors when the heavy-vehicle inputs fall outside the "
                              "Exhibit 12-25/12-26/12-27/12-28 domain.",
    "estimate_number_of_lanes": "Design analysis: lanes required for the target LOS "
                                "(Equations 12-21 through 12-23).\n"
                                "Returns the rounded-up lane count and the unrounded value it came from.",
    "calculate_speed": "Step 5a: space mean speed via the speed-flow curve (mi/h).",
    "estimate_density": "Step 5b: density D = v_p / S (pc/mi/ln).",
    "calculate_vc_ratio": "Volume-to-capacity ratio.",
    "determine_segment_los": "Step 6: segment level of service (A-F) from density / v-c ratio.",
}


def test_class_surface():
    assert str(inspect.signature(BasicFreeways)) == SIGNATURE
    assert not BasicFreeways.__doc__  # only the text signature
    assert BasicFreeways.__str__ is object.__str__
    names = [n for n, v in vars(BasicFreeways).items() if not n.startswith("__")]
    assert names == list(DOCS)  # registration order; results are methods, not properties
    for name, doc in DOCS.items():
        method = getattr(BasicFreeways, name)
        assert method.__doc__ == (doc or None), name
        params = "(self, /, los)" if name == "set_target_los" else "(self, /)"
        assert str(inspect.signature(method)) == params, name
    with pytest.raises(TypeError, match=r"BasicFreeways\.ffs\(\) takes no arguments"):
        BasicFreeways().ffs(1)


def test_results_before_analysis():
    seg = BasicFreeways()
    assert (seg.ffs(), seg.capacity(), seg.adjusted_capacity()) == (65.0, 2000.0, 2000.0)
    assert (seg.speed(), seg.density(), seg.vc_ratio()) == (65.0, 0.0, 0.0)
    assert seg.lane_count() == 2
    assert seg.e_t() is None
    assert seg.f_hv() == 1.0
    # The initial LOS doubles as the design target: F has no service flow rate.
    with pytest.raises(ValueError, match="^LOS F has no maximum service flow rate in Exhibit 12-37"):
        seg.estimate_number_of_lanes()
    # The refusal comes before the heavy-vehicle step stores anything.
    assert seg.e_t() is None and seg.f_hv() == 1.0


@pytest.mark.parametrize("kwargs, text", [
    ({}, "BasicFreeways(lanes=2, lw=Some(12.0), bffs=65, demand=0)"),
    ({"lane_count": 3, "lane_width": 11.5, "bffs": 70.6, "demand_flow_i": 4500.4},
     "BasicFreeways(lanes=3, lw=Some(11.5), bffs=71, demand=4500)"),
    ({"lane_width": 1e-5, "bffs": -0.4}, "BasicFreeways(lanes=2, lw=Some(1e-5), bffs=-0, demand=0)"),
    ({"lane_width": float("nan"), "demand_flow_i": 1e6, "lane_count": 4294967295},
     "BasicFreeways(lanes=4294967295, lw=Some(NaN), bffs=65, demand=1000000)"),
])
def test_repr(kwargs, text):
    assert repr(BasicFreeways(**kwargs)) == text


# ---- construction ------------------------------------------------------------------

class Real:
    def __float__(self):
        return 1.5


def test_arguments_by_position_keyword_and_none():
    values = [70.0, 11.0, 3, 2.0, 6.0, 1, 0, 0.0, "rolling", 55, 0.9, 0.1, 4000.0, 0.0,
              "basic", "urban", 0]
    names = list(inspect.signature(BasicFreeways).parameters)
    by_position = BasicFreeways(*values)
    by_keyword = BasicFreeways(**dict(reversed(list(zip(names, values)))))
    assert by_position.run_operational_analysis() == by_keyword.run_operational_analysis()
    assert repr(by_position) == repr(by_keyword) == "BasicFreeways(lanes=3, lw=Some(11.0), bffs=70, demand=4000)"
    assert by_position.speed() == by_keyword.speed()
    assert by_position.e_t() == 3.0
    # None is the same as an omitted argument.
    assert repr(BasicFreeways(*[None] * 17)) == repr(BasicFreeways())
    # Floats take anything with a float value.
    assert repr(BasicFreeways(bffs=True, demand_flow_i=Real())) == \
        "BasicFreeways(lanes=2, lw=Some(12.0), bffs=1, demand=2)"


@pytest.mark.parametrize("kwargs, exc, pattern", [
    ({"bffs": "65"}, TypeError, "^argument 'bffs': "),
    ({"lane_width": [12]}, TypeError, "^argument 'lane_width': "),
    ({"lane_count": 2.0}, TypeError, "^argument 'lane_count': "),
    ({"trd": "1"}, TypeError, "^argument 'trd': "),
    ({"terrain_type": 1}, TypeError, "^argument 'terrain_type': "),
    ({"highway_type": b"basic"}, TypeError, "^argument 'highway_type': "),
    ({"city_type": 0}, TypeError, "^argument 'city_type': "),
    ({"sut_percentage": 30.0}, TypeError, "^argument 'sut_percentage': "),
    ({"lane_count": -1}, OverflowError, OVERFLOW),
    # Densities per mile take any number of 0 or more.
    ({"trd": -1}, ValueError, r"^trd must be in \[0, inf\), got -1$"),
    ({"trd": -0.5, "apd": -2}, ValueError, r"^trd must be in \[0, inf\), got -0.5$"),
    ({"apd": -12.5}, ValueError, r"^apd must be in \[0, inf\), got -12.5$"),
    ({"apd": float("nan")}, ValueError, r"^apd must be in \[0, inf\), got NaN$"),
    ({"trd": float("-inf")}, ValueError, r"^trd must be in \[0, inf\), got -inf$"),
    ({"apd": [1]}, TypeError, "^argument 'apd': "),
    ({"speed_limit": -(2 ** 70)}, OverflowError, OVERFLOW),
    # Converted in signature order: the first bad argument is reported.
    ({"sut_percentage": "x", "bffs": "y"}, TypeError, "^argument 'bffs': "),
    ({"lane_count": -1, "phf": "x"}, OverflowError, OVERFLOW),
    ({"phf": "x", "speed_limit": -1}, OverflowError, OVERFLOW),
    ({"nope": 1}, TypeError, "unexpected keyword argument 'nope'"),
])
def test_argument_errors(kwargs, exc, pattern):
    with pytest.raises(exc, match=pattern):
        BasicFreeways(**kwargs)


def test_call_shape_errors():
    with pytest.raises(TypeError, match="BasicFreeways"):
        BasicFreeways(*range(18))
    with pytest.raises(TypeError, match="bffs"):
        BasicFreeways(70.0, bffs=65.0)


def test_terrain_and_city_texts_are_not_validated_on_construction():
    seg = BasicFreeways(terrain_type="swamp", highway_type="BASIC", city_type="moon")
    assert seg.determine_free_flow_speed() == 65.0
    with pytest.raises(ValueError, match='unknown terrain type "swamp"'):
        seg.run_operational_analysis()


# Numbers no segment can have are refused by the analysis before any work, naming the key
# (the heavy-vehicle step and the design likewise); the segment stays as it was.
@pytest.mark.parametrize("kwargs, text", [
    ({"phf": 0.0}, "phf must be in [0.25, 1] (PHF = V / (4 V15), Equation 4-2), got 0"),
    ({"phf": 1.5}, "phf must be in [0.25, 1] (PHF = V / (4 V15), Equation 4-2), got 1.5"),
    ({"p_t": 5.0}, "p_t must be in [0, 1] (0.10 for 10 %), got 5"),
    ({"p_t": -0.1}, "p_t must be in [0, 1] (0.10 for 10 %), got -0.1"),
    ({"demand_flow_i": -1.0}, "demand_flow_i must be in [0, inf), got -1"),
    ({"demand_flow_i": float("nan")}, "demand_flow_i must be in [0, inf), got NaN"),
    ({"apd": float("inf")}, "apd must be in [0, inf), got inf"),
    ({"trd": float("inf")}, "trd must be in [0, inf), got inf"),
    # Equation 12-2 at BFFS 65: FFS 65 - 3.22 TRD^0.84 reaches 0 between TRD 35 and 36.
    ({"trd": 1000.0}, "trd must be low enough to leave a free-flow speed above 0 (Equation 12-2 gives -1001.24"),
    ({"trd": 36.0, "lane_count": 4},
     "trd must be low enough to leave a free-flow speed above 0 (Equation 12-2 gives -0.335"),
])
def test_impossible_numbers_are_refused_before_any_work(kwargs, text):
    for step in ("run_operational_analysis", "estimate_demand_volume", "estimate_number_of_lanes"):
        seg = BasicFreeways(**kwargs)
        seg.set_target_los("C")
        before = (repr(seg), seg.ffs(), seg.capacity(), seg.speed(), seg.density(), seg.e_t(), seg.f_hv())
        with pytest.raises(ValueError, match="^" + re.escape(text)):
            getattr(seg, step)()
        assert (repr(seg), seg.ffs(), seg.capacity(), seg.speed(), seg.density(), seg.e_t(), seg.f_hv()) == before


# Either kind in any letter case; other text ran as neither (multilane speeds at a capacity of
# 2,000 pc/h/ln): refused when the segment is built.
@pytest.mark.parametrize("highway_type", ["freeway", "", "basic "])
def test_other_highway_types_are_refused(highway_type):
    with pytest.raises(ValueError, match="^" + re.escape(
            f'highway_type must be "basic" or "multilane" (any letter case), got "{highway_type}"') + "$"):
        BasicFreeways(highway_type=highway_type)


def test_trd_is_accepted_while_the_free_flow_speed_stays_above_0():
    # The same TRD runs on a multilane highway, which does not read it.
    assert BasicFreeways(trd=34.0).determine_free_flow_speed() > 0
    assert BasicFreeways(trd=1000.0, highway_type="multilane").determine_free_flow_speed() == 65.0


# ---- free-flow speed -----------------------------------------------------------------

@pytest.mark.parametrize("kwargs, ffs", [
    # Lane width (Exhibit 12-20); outside the exhibit no adjustment.
    ({"lane_width": 12.5}, 65.0),
    ({"lane_width": 11.5}, 63.1),
    ({"lane_width": 11.0}, 63.1),
    ({"lane_width": 10.99}, 58.4),
    ({"lane_width": 10.0}, 58.4),
    ({"lane_width": 9.5}, 65.0),
    ({"lane_width": float("nan")}, 65.0),
    # Right-side lateral clearance (Exhibit 12-21), by lanes in one direction.
    ({"lc_r": 4.0, "lane_count": 3}, 64.2),
    ({"lc_r": 2.5, "lane_count": 2}, 65 - 2.1),
    ({"lc_r": 0.0, "lane_count": 4}, 63.8),
    ({"lc_r": 0.0, "lane_count": 1}, 64.4),
    ({"lc_r": 0.0, "lane_count": 0}, 64.4),
    ({"lc_r": 0.0, "lane_count": 6}, 64.4),
    ({"lc_r": 9.0}, 65.0),
    ({"lc_r": -1.0}, 65.0),
    ({"lc_r": -0.0}, 65 - 3.6),
    ({"lc_r": float("nan")}, 65.0),
    ({"lc_r": float("-inf")}, 65.0),
    # Total ramp density (Equation 12-2); multilane ignores it.
    ({"trd": 2}, 65 - 3.22 * 2 ** 0.84),
    ({"trd": 1.5}, 65 - 3.22 * 1.5 ** 0.84),
    ({"trd": 0.25, "apd": 2 ** 40}, 65 - 3.22 * 0.25 ** 0.84),
    ({"trd": 2, "bffs": 75.4, "lane_width": 11.0, "lc_r": 4.0, "lane_count": 3},
     75.4 - 1.9 - 0.8 - 3.22 * 2 ** 0.84),
    # Multilane (Equation 12-3): total lateral clearance (Exhibit 12-22) and access points.
    ({"highway_type": "multilane"}, 65.0),
    ({"highway_type": "multilane", "trd": 5}, 65.0),
    ({"highway_type": "multilane", "lc_r": 2.0, "lc_l": 2.0}, 65 - 1.8),
    ({"highway_type": "multilane", "lc_r": 2.0, "lc_l": 2.0, "lane_count": 3}, 65 - 1.7),
    ({"highway_type": "multilane", "lc_r": 1.0, "lc_l": 0.0}, 65 - 4.5),
    ({"highway_type": "multilane", "lc_r": -1.0, "lc_l": 0.0}, 65 - 5.4),
    ({"highway_type": "multilane", "lc_r": -1.0, "lc_l": 0.0, "lane_count": 3}, 65 - 3.9),
    ({"highway_type": "multilane", "lc_r": float("nan"), "lc_l": 0.0}, 65 - 1.3),
    ({"highway_type": "multilane", "lc_r": 20.0, "lc_l": 20.0}, 65.0),
    ({"highway_type": "multilane", "apd": 20}, 65 - 5.0),
    ({"highway_type": "multilane", "apd": 12.5}, 65 - 3.125),
    ({"highway_type": "multilane", "apd": 100}, 65 - 10.0),
    ({"highway_type": "multilane", "lane_width": 11.0, "apd": 4, "lc_l": 0.0}, 65 - 1.9 - 1.0 - 1.3),
    ({"highway_type": "multilane", "lc_l": 3.0}, 65 - 0.65),
    # Either kind in any letter case.
    ({"highway_type": "Basic", "trd": 3, "lc_r": 0.0}, 65 - 3.6 - 3.22 * 3 ** 0.84),
    ({"highway_type": "MultiLane", "lc_r": 0.0, "lc_l": 0.0, "apd": 8}, 65 - 5.4 - 2.0),
])
def test_free_flow_speed(kwargs, ffs):
    seg = BasicFreeways(**kwargs)
    assert seg.determine_free_flow_speed() == pytest.approx(ffs, rel=1e-12)
    assert seg.ffs() == pytest.approx(ffs, rel=1e-12)
    # Nothing but the free-flow speed changes.
    assert (seg.capacity(), seg.speed(), seg.density(), seg.e_t()) == (2000.0, 65.0, 0.0, None)


# ---- capacity ------------------------------------------------------------------------

@pytest.mark.parametrize("highway_type, bffs, capacity", [
    ("basic", 65.0, 2350.0),
    ("basic", 55.0, 2250.0),
    ("basic", 75.0, 2400.0),      # 2450 capped at 2400
    ("multilane", 60.0, 2200.0),
    ("multilane", 50.0, 2000.0),
    ("multilane", 70.0, 2300.0),  # 2400 capped at 2300
    ("Basic", 65.0, 2350.0),
    ("MULTILANE", 65.0, 2300.0),
])
def test_capacity(highway_type, bffs, capacity):
    seg = BasicFreeways(highway_type=highway_type, bffs=bffs)
    seg.determine_free_flow_speed()
    assert seg.estimate_capacity() == capacity
    assert seg.capacity() == seg.adjusted_capacity() == capacity


def test_capacity_returns_whole_number_and_never_fails():
    seg = BasicFreeways(bffs=62.35, lane_width=5.0)
    # Before any free-flow speed step the stored 65 mi/h is used.
    assert seg.estimate_capacity() == 2350.0
    seg.determine_free_flow_speed()
    result = seg.estimate_capacity()
    assert result == 2323.0 and type(result) is float
    assert seg.capacity() == pytest.approx(2323.5)
    assert seg.adjusted_capacity() == seg.capacity()
    negative = BasicFreeways(bffs=-200.0)
    negative.determine_free_flow_speed()
    assert negative.estimate_capacity() == 0.0  # limited to 0 .. 4294967295
    assert negative.capacity() == -300.0


# ---- heavy vehicles and demand flow rate ---------------------------------------------

@pytest.mark.parametrize("kwargs, e_t", [
    ({}, 2.0),
    ({"terrain_type": "level"}, 2.0),
    ({"terrain_type": "ROLLING"}, 3.0),
    # Specific upgrades, Exhibits 12-26 to 12-28 at tabulated points.
    ({"sut_percentage": 30, "grade": 3.5, "length": 0.625}, 2.97),
    ({"sut_percentage": 50, "grade": 3.5, "length": 0.625}, 2.89),
    ({"sut_percentage": 70, "grade": 6.0, "length": 1.0}, 4.13),
    ({"sut_percentage": 30, "grade": 6.0, "length": 2.0}, 4.51),           # length clamped to 1 mi
    ({"sut_percentage": 30, "grade": -4.0, "length": 0.5}, 2.12),          # below -2 uses -2
    ({"sut_percentage": 30, "grade": 3.0, "length": 0.625}, 2.82),         # halfway 2.5 % .. 3.5 %
    ({"sut_percentage": 30, "grade": 3.5, "length": 0.5}, (2.63 + 2.97) / 2),
    ({"sut_percentage": 50, "grade": 2.0, "length": 0.125, "terrain_type": "hilly"}, 2.11),
    ({"sut_percentage": 30, "grade": 3.5, "length": 0.625, "terrain_type": "mountainous"}, 2.97),
])
def test_passenger_car_equivalent(kwargs, e_t):
    seg = BasicFreeways(p_t=0.10, demand_flow_i=3000.0, phf=0.95, **kwargs)
    v_p = seg.estimate_demand_volume()
    assert seg.e_t() == pytest.approx(e_t, rel=1e-12)
    assert seg.f_hv() == pytest.approx(1 / (1 + 0.10 * (e_t - 1)), rel=1e-12)
    # Equation 12-9 uses f_HV rounded to three decimals.
    assert v_p == pytest.approx(3000.0 / (fhv3(0.10, e_t) * 2 * 0.95), rel=1e-12)


def test_heavy_vehicle_factor_rounding_and_absent_p_t():
    seg = BasicFreeways(p_t=0.1, demand_flow_i=1818.0, lane_count=1)
    assert seg.estimate_demand_volume() == 1818.0 / 0.909
    assert seg.f_hv() == 1 / 1.1  # stored unrounded
    upgrade = BasicFreeways(sut_percentage=70, grade=5.0, length=1.0, demand_flow_i=1000.0)
    assert upgrade.estimate_demand_volume() == 500.0
    assert upgrade.f_hv() == 1.0 and upgrade.e_t() > 2.0


UNKNOWN_SUT = ("sut_percentage must be in {{0, 30, 50, 70}} (0: general terrain; 30, 50, 70: the SUT mixes of "
               "Exhibits 12-26 to 12-28), got {}")
STEEP = "grade must be in (-inf, 6] (the largest grade of Exhibits 12-26 to 12-28), got {}"
LENGTH = "length must be in (0, inf) (the length of the upgrade, mi), got {}"
UPGRADE = {"sut_percentage": 30, "grade": 3.0, "length": 1.0, "p_t": 0.1}


@pytest.mark.parametrize("kwargs, text", [
    ({"terrain_type": ""}, 'unknown terrain type ""' + TERRAIN_TAIL),
    ({"terrain_type": "Hilly"}, 'unknown terrain type "hilly"' + TERRAIN_TAIL),
    # Exhibit 12-25 has no mountainous column: that needs a specific upgrade.
    ({"terrain_type": "Mountainous"}, 'unknown terrain type "mountainous"' + TERRAIN_TAIL),
    ({"terrain_type": "mountainous", "p_t": 0.1}, 'unknown terrain type "mountainous"' + TERRAIN_TAIL),
    ({"terrain_type": " Level"}, 'unknown terrain type " level"' + TERRAIN_TAIL),
    ({"terrain_type": 'Say "Hi"\\\n\x01'}, 'unknown terrain type "say \\"hi\\"\\\\\\n\\u{1}"' + TERRAIN_TAIL),
    ({**UPGRADE, "sut_percentage": 40}, UNKNOWN_SUT.format(40)),
    ({**UPGRADE, "sut_percentage": 4294967295, "grade": float("nan")}, UNKNOWN_SUT.format(4294967295)),
    ({**UPGRADE, "grade": float("nan")}, STEEP.format("NaN")),
    ({**UPGRADE, "grade": float("-inf")}, STEEP.format("-inf")),
    ({**UPGRADE, "length": float("inf"), "grade": 9.0}, STEEP.format(9)),
    ({**UPGRADE, "length": float("inf")}, LENGTH.format("inf")),
    ({**UPGRADE, "length": float("-inf")}, LENGTH.format("-inf")),
    ({**UPGRADE, "grade": 7.0, "length": 0.0}, STEEP.format(7)),
    ({**UPGRADE, "grade": 6.25}, STEEP.format(6.25)),
    ({**UPGRADE, "length": 0.0, "p_t": 0.5}, LENGTH.format(0)),
    ({**UPGRADE, "length": -0.25}, LENGTH.format(-0.25)),
])
def test_heavy_vehicle_errors(kwargs, text):
    for step in ("estimate_demand_volume", "run_operational_analysis", "estimate_number_of_lanes"):
        seg = BasicFreeways(demand_flow_i=3000.0, **kwargs)
        seg.set_target_los("C")
        with pytest.raises(ValueError, match=message(text)):
            getattr(seg, step)()
        # A failed heavy-vehicle step writes nothing.
        assert (seg.e_t(), seg.f_hv(), seg.lane_count(), seg.speed()) == (None, 1.0, 2, 65.0)


def test_refused_analysis_writes_no_free_flow_speed_or_capacity():
    # The terrain is refused before Steps 1 and 2 run: their results stay the initial ones.
    seg = BasicFreeways(terrain_type="hilly", bffs=70.0, demand_flow_i=3000.0)
    with pytest.raises(ValueError, match="unknown terrain type"):
        seg.run_operational_analysis()
    assert (seg.ffs(), seg.capacity(), seg.adjusted_capacity()) == (65.0, 2000.0, 2000.0)
    assert (seg.e_t(), seg.f_hv(), seg.speed(), seg.density(), seg.vc_ratio()) == (None, 1.0, 65.0, 0.0, 0.0)


# ---- a refused call leaves the segment as it was ----------------------------------------

GETTERS = ("ffs", "capacity", "adjusted_capacity", "speed", "density", "vc_ratio", "lane_count", "e_t", "f_hv")
# The calls that can refuse: each checks every input before it stores anything.
REFUSING = ("run_operational_analysis", "estimate_demand_volume", "estimate_number_of_lanes")
# Steps that never refuse: they move the results away from the initial ones first.
PRELUDE = ("determine_free_flow_speed", "estimate_capacity", "calculate_speed", "estimate_density",
           "calculate_vc_ratio", "determine_segment_los")


def state(seg):
    """Everything a segment shows: its repr and every getter (as text, so that NaN equals NaN)."""
    return (repr(seg), *(repr(getattr(seg, g)()) for g in GETTERS))


@pytest.mark.parametrize("kwargs, text", [
    # A mix with no table: Step 3 had already stored capacity 2,350 before the refusal.
    ({"demand_flow_i": 3000.0, "sut_percentage": 14, "grade": 6.25, "length": 1.0, "p_t": 0.1},
     "sut_percentage must be in {0, 30, 50, 70}"),
    ({"sut_percentage": 30, "grade": 6.5, "length": 1.0, "bffs": 75.0}, "grade must be in (-inf, 6]"),
    ({"sut_percentage": 50, "grade": 3.0, "length": 0.0, "bffs": 75.0}, "length must be in (0, inf)"),
    # Steps 1 and 2 had stored FFS 49.5 and capacity 1,990.
    ({"sut_percentage": 70, "grade": 3.0, "length": float("inf"), "bffs": 50.0, "lc_r": 1.0},
     "length must be in (0, inf)"),
    ({"terrain_type": "hilly", "bffs": 70.0}, 'unknown terrain type "hilly"'),
])
@pytest.mark.parametrize("target", [None, "C"])
def test_a_refused_call_stores_nothing(kwargs, text, target):
    for method in REFUSING:
        seg = BasicFreeways(**kwargs)
        if target:
            seg.set_target_los(target)
        before = state(seg)
        with pytest.raises(ValueError, match="^" + re.escape(text)):
            getattr(seg, method)()
        assert state(seg) == before, method


def test_the_design_at_target_f_stores_no_heavy_vehicle_factor():
    # LOS F is refused after the heavy-vehicle figures are found, and before they are stored.
    seg = BasicFreeways(p_t=0.1, terrain_type="rolling", demand_flow_i=3000.0)
    seg.estimate_demand_volume()
    seg.calculate_speed()
    before = state(seg)
    for build in (lambda: BasicFreeways(), lambda: seg):
        s = build()
        kept = state(s)
        with pytest.raises(ValueError, match="^LOS F has no maximum service flow rate"):
            s.estimate_number_of_lanes()
        assert state(s) == kept
    assert state(seg) == before and seg.e_t() == 3.0
    # Out of the exhibit's speeds likewise: FFS 80 rounds to 80, above Exhibit 12-37's 75.
    fast = BasicFreeways(bffs=80.0, p_t=0.1, demand_flow_i=3000.0)
    fast.determine_free_flow_speed()
    fast.set_target_los("C")
    kept = state(fast)
    with pytest.raises(ValueError, match="^FFS 80 mi/h"):
        fast.estimate_number_of_lanes()
    assert state(fast) == kept and fast.e_t() is None


NUMBERS = st.one_of(st.floats(-5.0, 80.0), st.sampled_from(
    [math.nan, math.inf, -math.inf, 0.0, -0.0, 0.25, 1.0, 6.0, 6.5, 36.0]))
SEGMENT_ARGS = st.fixed_dictionaries({}, optional={
    "bffs": NUMBERS, "lane_width": NUMBERS, "lane_count": st.integers(0, 6), "lc_r": NUMBERS, "lc_l": NUMBERS,
    "trd": NUMBERS, "apd": NUMBERS, "grade": NUMBERS, "length": NUMBERS,
    "terrain_type": st.sampled_from(["level", "Rolling", "mountainous", "hilly"]),
    "phf": st.one_of(st.floats(0.0, 1.2), NUMBERS), "p_t": st.one_of(st.floats(-0.2, 1.2), NUMBERS),
    "demand_flow_i": st.one_of(st.floats(-100.0, 9000.0), NUMBERS),
    "highway_type": st.sampled_from(["basic", "multilane"]),
    "sut_percentage": st.sampled_from([0, 30, 50, 70, 14, 40])})


@settings(max_examples=150, derandomize=True, deadline=None)
@given(kwargs=SEGMENT_ARGS, prelude=st.lists(st.sampled_from(PRELUDE), max_size=4),
       target=st.sampled_from([None, "A", "C", "E"]))
def test_law_a_refused_call_leaves_every_result_as_it_was(kwargs, prelude, target):
    try:
        seg = BasicFreeways(**kwargs)
    except ValueError:
        return  # refused when built: there is no segment to keep
    for step in prelude:
        getattr(seg, step)()
    if target:
        seg.set_target_los(target)
    for method in REFUSING:
        before = state(seg)
        try:
            getattr(seg, method)()
        except ValueError:
            assert state(seg) == before, method


# ---- speed, v/c, density and LOS steps -----------------------------------------------

def test_steps_on_a_new_object_use_initial_results():
    # A new record holds BP 1000, c 2000, FFS 65 and v_p 1000.
    seg = BasicFreeways()
    assert seg.calculate_vc_ratio() == 0.5
    assert seg.estimate_density() == 1000 / 65
    assert seg.determine_segment_los() == "B"
    seg = BasicFreeways(demand_flow_i=3000.0)
    assert seg.estimate_demand_volume() == 1500.0
    assert seg.calculate_speed() == pytest.approx(65 - (65 - 2000 / 45) * 0.5 ** 2, rel=1e-12)
    assert seg.vc_ratio() == 0.0  # the speed step leaves v/c alone
    assert seg.determine_segment_los() == "A"  # density still 0


def test_above_capacity_steps():
    seg = BasicFreeways(demand_flow_i=4800.0)
    seg.estimate_demand_volume()  # 2400 against the initial 2000
    assert seg.estimate_density() == 46.0
    assert seg.speed() == 65.0  # a positive speed is not recomputed
    assert seg.vc_ratio() == 1.2
    assert seg.calculate_speed() == 0.0
    assert seg.determine_segment_los() == "F"


@pytest.mark.parametrize("demand, letter", [
    # In the flat part of the curve speed is FFS 65, so density = v_p / 65 exactly.
    (1430.0, "A"),   # 11.0: a bound takes its own letter
    (1432.0, "B"),
    (0.0, "A"),
])
def test_density_bounds(demand, letter):
    seg = BasicFreeways(demand_flow_i=demand)
    assert seg.run_operational_analysis() == letter
    assert seg.density() == demand / 2 / 65


@pytest.mark.parametrize("city_type, bounds", [
    (None, URBAN), ("urban", URBAN), ("rural", RURAL), ("RURAL", RURAL), ("Rural", RURAL),
    ("Rural area", URBAN), ("town", URBAN), (" rural", URBAN),
])
def test_city_type_selects_thresholds(city_type, bounds):
    for demand in (780.0, 1000.0, 1900.0, 2600.0, 3400.0, 4000.0, 4500.0):
        seg = BasicFreeways(demand_flow_i=demand, city_type=city_type)
        letter = seg.run_operational_analysis()
        assert letter == grade(seg.density(), bounds), demand
    rural = BasicFreeways(demand_flow_i=780.0, city_type=city_type).run_operational_analysis()
    assert rural == "A"  # 6.0 pc/mi/ln is A under both sets




# ---- operational analysis end to end -------------------------------------------------

def test_defaults_end_to_end():
    seg = BasicFreeways()
    assert seg.run_operational_analysis() == "A"
    assert (seg.ffs(), seg.capacity(), seg.adjusted_capacity()) == (65.0, 2350.0, 2350.0)
    assert (seg.speed(), seg.density(), seg.vc_ratio()) == (65.0, 0.0, 0.0)
    assert (seg.e_t(), seg.f_hv()) == (2.0, 1.0)


def test_basic_freeway_worked_analysis():
    seg = BasicFreeways(bffs=75.4, lane_width=11.0, lane_count=3, lc_r=4.0, trd=1, p_t=0.1,
                        terrain_type="Level", demand_flow_i=4500.0, phf=0.94)
    ffs = 75.4 - 1.9 - 0.8 - 3.22                      # Equation 12-2
    cap = 2200 + 10 * (ffs - 50)                       # Equation 12-6
    bp = 1000 + 40 * (75 - ffs)                        # Exhibit 12-6
    v_p = 4500 / (0.909 * 3 * 0.94)                    # Equation 12-9, f_HV 1/1.1
    speed = curve_speed(ffs, bp, cap, v_p, 2.0)
    assert bp < v_p < cap
    letter = seg.run_operational_analysis()
    assert seg.ffs() == pytest.approx(ffs, rel=1e-12)
    assert seg.capacity() == seg.adjusted_capacity() == pytest.approx(cap, rel=1e-12)
    assert seg.vc_ratio() == pytest.approx(v_p / cap, rel=1e-12)
    assert seg.speed() == pytest.approx(speed, rel=1e-12)
    assert seg.density() == pytest.approx(v_p / speed, rel=1e-12)
    assert letter == grade(v_p / speed) == "D"
    # The step methods reproduce the analysis one by one.
    steps = BasicFreeways(bffs=75.4, lane_width=11.0, lane_count=3, lc_r=4.0, trd=1, p_t=0.1,
                          terrain_type="Level", demand_flow_i=4500.0, phf=0.94)
    steps.determine_free_flow_speed()
    steps.estimate_capacity()
    assert steps.estimate_demand_volume() == pytest.approx(v_p, rel=1e-12)
    assert steps.calculate_speed() == seg.speed()
    assert steps.estimate_density() == seg.density()
    assert steps.calculate_vc_ratio() == seg.vc_ratio()
    assert steps.determine_segment_los() == letter


def test_multilane_worked_analysis():
    seg = BasicFreeways(highway_type="multilane", bffs=60.0, lane_width=11.0, lc_r=4.0, lc_l=2.0,
                        apd=10, terrain_type="rolling", p_t=0.05, demand_flow_i=3000.0, phf=0.9)
    ffs = 60 - 1.9 - 1.3 - 2.5                         # Equation 12-3, TLC 6 ft, 10 access points/mi
    cap = 1900 + 20 * (ffs - 45)                       # Equation 12-7
    v_p = 3000 / (0.909 * 2 * 0.9)
    speed = curve_speed(ffs, 1400, cap, v_p, 1.31)
    assert 1400 < v_p < cap
    assert seg.run_operational_analysis() == grade(v_p / speed) == "E"
    assert seg.speed() == pytest.approx(speed, rel=1e-12)
    assert seg.density() == pytest.approx(v_p / speed, rel=1e-12)


def test_basic_with_capital_b_is_a_basic_freeway_segment():
    seg = BasicFreeways(highway_type="Basic", demand_flow_i=3400.0)
    seg.run_operational_analysis()
    same = BasicFreeways(highway_type="basic", demand_flow_i=3400.0)
    same.run_operational_analysis()
    assert (seg.capacity(), seg.speed(), seg.density()) == (same.capacity(), same.speed(), same.density())
    assert seg.capacity() == 2350.0


# Above capacity the analysis ends at F with the speed and density the step
# methods give for that state, never figures of an earlier state.
@pytest.mark.parametrize("kwargs", [
    dict(demand_flow_i=5000.0),
    dict(bffs=75.4, lane_width=12.0, lane_count=3, lc_r=6.0, trd=1, terrain_type="level", p_t=0.10,
         demand_flow_i=6200.0, phf=0.94),
    dict(highway_type="multilane", bffs=55.0, lane_count=3, demand_flow_i=6500.0),
])
def test_demand_above_capacity_stops_at_f(kwargs):
    over = BasicFreeways(**kwargs)
    assert over.run_operational_analysis() == "F"
    assert over.vc_ratio() > 1
    assert (over.speed(), over.density()) == (0.0, 46.0)
    steps = BasicFreeways(**kwargs)
    steps.determine_free_flow_speed()
    steps.estimate_capacity()
    steps.estimate_demand_volume()
    assert (steps.calculate_speed(), steps.estimate_density()) == (over.speed(), over.density())


# ---- design analysis -----------------------------------------------------------------

@pytest.mark.parametrize("text, letter", [
    ("A", "A"), ("b", "B"), ("c", "C"), ("best", "B"), ("  d ", "D"), ("\u2003e\u00a0", "E"),
    ("Excellent", "E"), ("e?", "E"),
])
def test_set_target_los(text, letter):
    seg = BasicFreeways(demand_flow_i=7050.0)
    assert seg.set_target_los(text) is None
    lanes, n = seg.estimate_number_of_lanes()
    assert n == 7050.0 / MSF_65[letter]
    assert lanes == math.ceil(n) == seg.lane_count()


def test_target_f_and_order_of_checks():
    seg = BasicFreeways(highway_type="multilane")
    seg.set_target_los("C")
    seg.set_target_los(" f")
    # LOS F is reported before the speed range (65 is outside 45-60 here).
    with pytest.raises(ValueError, match=message(
            "LOS F has no maximum service flow rate in Exhibit 12-38; demand exceeding capacity "
            "requires the Chapter 10 methodology")):
        seg.estimate_number_of_lanes()


@pytest.mark.parametrize("text, shown", [
    ("G", '"G"'),
    (" g\t", '" g\\t"'),
    ('x"', '"x\\""'),
    ("1A", '"1A"'),
])
def test_set_target_los_bad_letter(text, shown):
    seg = BasicFreeways(demand_flow_i=7050.0)
    seg.set_target_los("B")
    with pytest.raises(ValueError, match=message("target LOS must be one of A-F, got " + shown)):
        seg.set_target_los(text)
    assert seg.estimate_number_of_lanes()[1] == 7050.0 / MSF_65["B"]  # target kept


@pytest.mark.parametrize("text", ["", "   ", "\u3000\n"])
def test_set_target_los_empty(text):
    with pytest.raises(ValueError, match="^target LOS must be one of A-F$"):
        BasicFreeways().set_target_los(text)


@pytest.mark.parametrize("args, exc, pattern", [
    ((), TypeError, r"set_target_los\(\) missing required argument 'los'"),
    ((None,), TypeError, "^argument 'los': "),
    ((ord("C"),), TypeError, "^argument 'los': "),
    (("C", "D"), TypeError, "set_target_los"),
])
def test_set_target_los_argument_errors(args, exc, pattern):
    with pytest.raises(exc, match=pattern):
        BasicFreeways().set_target_los(*args)


def test_design_example():
    seg = BasicFreeways(demand_flow_i=4000.0)
    seg.set_target_los("  d ")
    assert seg.estimate_number_of_lanes() == (2, 4000.0 / 2060)
    assert seg.lane_count() == 2
    assert repr(seg) == "BasicFreeways(lanes=2, lw=Some(12.0), bffs=65, demand=4000)"


@pytest.mark.parametrize("highway_type, bffs, target, msf", [
    ("basic", 75.0, "A", 820),
    ("basic", 72.4, "E", 2400),       # FFS_5 70
    ("basic", 57.5, "D", 2000),       # 11.5 rounds half away from zero: FFS_5 60
    ("basic", 55.0, "C", 1430),
    ("multilane", 60.0, "C", 1530),
    ("multilane", 57.4, "C", 1430),   # FFS_5 55
    ("multilane", 47.5, "B", 900),    # FFS_5 50
    ("multilane", 45.0, "E", 1900),
    ("MultiLane", 45.0, "A", 490),    # either kind in any letter case
])
def test_design_service_flow_rates(highway_type, bffs, target, msf):
    seg = BasicFreeways(highway_type=highway_type, bffs=bffs, demand_flow_i=5000.0, phf=0.9,
                        p_t=0.1, terrain_type="rolling")
    seg.determine_free_flow_speed()
    seg.set_target_los(target)
    lanes, n = seg.estimate_number_of_lanes()
    expected = 5000.0 / (fhv3(0.1, 3.0) * 0.9) / msf   # Equations 12-21 to 12-23
    assert n == pytest.approx(expected, rel=1e-12)
    assert lanes == math.ceil(expected) == seg.lane_count()
    assert seg.e_t() == 3.0


@pytest.mark.parametrize("highway_type, bffs, text", [
    ("multilane", 65.0, "FFS 65 mi/h (rounded to the nearest 5) is outside the 45-60 mi/h range "
                        "tabulated in Exhibit 12-38 for multilane highway segments at LOS C"),
    ("basic", 52.4, "FFS 50 mi/h (rounded to the nearest 5) is outside the 55-75 mi/h range "
                    "tabulated in Exhibit 12-37 for basic freeway segments at LOS C"),
    ("basic", 77.6, "FFS 80 mi/h (rounded to the nearest 5) is outside the 55-75 mi/h range "
                    "tabulated in Exhibit 12-37 for basic freeway segments at LOS C"),
    ("basic", float("nan"), "bffs must be a finite number, got NaN"),
    ("basic", -1e300, "FFS -2147483648 mi/h (rounded to the nearest 5) is outside the 55-75 mi/h "
                      "range tabulated in Exhibit 12-37 for basic freeway segments at LOS C"),
])
def test_design_speed_out_of_range(highway_type, bffs, text):
    seg = BasicFreeways(highway_type=highway_type, bffs=bffs, demand_flow_i=3000.0)
    seg.determine_free_flow_speed()
    seg.set_target_los("c")
    with pytest.raises(ValueError, match=message(text)):
        seg.estimate_number_of_lanes()
    assert seg.lane_count() == 2


def test_design_uses_stored_free_flow_speed():
    seg = BasicFreeways(highway_type="multilane", bffs=57.4, demand_flow_i=2860.0)
    seg.set_target_los("C")
    with pytest.raises(ValueError, match="FFS 65 mi/h"):
        seg.estimate_number_of_lanes()  # the initial 65 mi/h: no free-flow speed step ran
    seg.determine_free_flow_speed()
    assert seg.estimate_number_of_lanes() == (2, 2.0)


@pytest.mark.parametrize("demand, lanes", [
    (0.0, 0), (1e300, 4294967295), (2060.0 * 3 + 1, 4),
])
def test_design_lane_count_limits(demand, lanes):
    seg = BasicFreeways(demand_flow_i=demand)
    seg.set_target_los("D")
    got, n = seg.estimate_number_of_lanes()
    assert got == lanes == seg.lane_count()
    assert n == demand / 2060


def test_design_and_grading_share_one_los():
    seg = BasicFreeways(demand_flow_i=3000.0)
    seg.set_target_los("B")
    assert seg.run_operational_analysis() == "C"  # the graded letter replaces the target
    lanes, n = seg.estimate_number_of_lanes()
    assert n == 3000.0 / MSF_65["C"]
    # The estimated lane count feeds the next analysis.
    assert lanes == 2 and seg.lane_count() == 2
    seg.set_target_los("A")
    lanes, _ = seg.estimate_number_of_lanes()
    assert lanes == 5
    assert seg.run_operational_analysis() == grade(3000.0 / 5 / 65)
    assert seg.density() == 3000.0 / 5 / 65


# ---- the speed-flow curve never above the free-flow speed ---------------------------------

# Where the capacity speed c / 45 lies above the FFS (a multilane FFS below 40 mi/h, a basic freeway FFS
# of about 46 to 48.6) Equation 12-1 would bend upward: the speed stays at the FFS up to capacity, and the
# density passes 45 pc/mi/ln (F) from v_p = 45 x FFS, below capacity.
@pytest.mark.parametrize("kind, bffs, apd, ffs, demands", [
    ("multilane", 45.0, 30, 37.5, (2800.0, 3000.0, 3300.0, 3350.0, 3400.0)),   # c 1,750, c / 45 38.9
    ("multilane", 35.0, 0, 35.0, (2000.0, 2800.0, 3000.0, 3100.0)),           # c 1,700
    ("basic", 47.0, 0, 47.0, (3800.0, 4200.0, 4230.0, 4232.0, 4300.0, 4340.0)),  # c 2,170, BP 2,120
])
def test_a_capacity_speed_above_the_ffs_keeps_the_ffs(kind, bffs, apd, ffs, demands):
    for demand in demands:
        seg = BasicFreeways(bffs=bffs, apd=apd, lane_count=2, highway_type=kind, demand_flow_i=demand)
        letter = seg.run_operational_analysis()
        assert seg.ffs() == ffs and seg.adjusted_capacity() / 45 > ffs and demand / 2 <= seg.adjusted_capacity()
        assert seg.speed() == ffs, demand
        assert seg.density() == demand / 2 / ffs
        assert letter == ("F" if demand / 2 > 45 * ffs else grade(demand / 2 / ffs)), demand


def test_basic_freeway_at_45_times_the_ffs():
    # BFFS 47: E at v_p 2,115 = 45 x 47 (density 45.0), F at 2,116, capacity 2,170 pc/h/ln.
    at = BasicFreeways(bffs=47.0, demand_flow_i=4230.0)
    past = BasicFreeways(bffs=47.0, demand_flow_i=4232.0)
    assert (at.run_operational_analysis(), past.run_operational_analysis()) == ("E", "F")
    assert (at.density(), at.vc_ratio() < 1, past.vc_ratio() < 1) == (45.0, True, True)


# Law: over generated segments (FFS 25 to 80 mi/h), the speed is never above the FFS and never rises as
# the demand rises to capacity. The demand steps in small increments across the breakpoint up to capacity,
# and no step drops the speed by more than the curve's steepest slope allows (no jump).
@settings(max_examples=150, derandomize=True, deadline=None)
@given(kind=st.sampled_from(["basic", "multilane"]), bffs=st.floats(25.0, 85.0), apd=st.integers(0, 40),
       trd=st.integers(0, 2), lanes=st.integers(1, 4), lane_width=st.sampled_from([12.0, 11.0, 10.0]),
       lc=st.sampled_from([6.0, 3.0, 0.0]), p_t=st.sampled_from([0.0, 0.1]))
def test_law_speed_never_above_ffs_nor_rising(kind, bffs, apd, trd, lanes, lane_width, lc, p_t):
    args = dict(bffs=bffs, highway_type=kind, apd=apd if kind == "multilane" else 0,
                trd=trd if kind == "basic" else 0, lane_count=lanes, lane_width=lane_width, lc_r=lc, lc_l=lc,
                p_t=p_t)
    probe = BasicFreeways(**args)
    ffs = probe.determine_free_flow_speed()
    assume(25.0 <= ffs <= 80.0)
    probe.estimate_capacity()
    cap = probe.adjusted_capacity()
    bp, exponent = (1000 + 40 * (75 - ffs), 2.0) if kind == "basic" else (1400.0, 1.31)
    f_hv = round(1 / (1 + p_t), 3)
    steps = 300
    dv = cap / steps
    steepest = exponent * max(ffs - cap / 45, 0.0) / max(cap - bp, dv)
    previous = None
    for k in range(steps + 1):
        seg = BasicFreeways(**args, demand_flow_i=dv * k * (1 - 1e-12) * lanes * f_hv)
        seg.run_operational_analysis()
        assert seg.vc_ratio() <= 1.0
        speed = seg.speed()
        assert speed <= ffs, (k, speed)
        if previous is not None:
            assert speed <= previous, (k, previous, speed)
            assert previous - speed <= steepest * dv * (1 + 1e-9) + 1e-9, (k, previous, speed)
        previous = speed
