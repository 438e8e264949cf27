"""Two-lane highways (HCM Chapter 15): SubSegment, Segment and the facility
TwoLaneHighways, whose step methods the caller applies segment by segment."""
import contextlib
import inspect
import io
import math
import pathlib
import re
import runpy

import pytest
from hypothesis import given, settings, strategies as st

import wendacor
from wendacor import Segment, SubSegment, TwoLaneHighways

OVERFLOW = "^out of range integral type conversion attempted$"
OUT_OF_RANGE = "^seg_num out of range$"


def message(text):
    return "^" + re.escape(text) + "$"


# ---- class surface -------------------------------------------------------------------

SEGMENT_SIGNATURE = (
    "(passing_type, length, grade, spl, is_hc=None, volume=None, volume_op=None, flow_rate=None, "
    "flow_rate_o=None, capacity=None, ffs=None, avg_speed=None, vertical_class=None, subsegments=None, "
    "phf=None, phv=None, pf=None, fd=None, fd_mid=None, hor_class=None)"
)

STEPS = {
    "identify_vertical_class": "(seg_num)",
    "determine_vertical_alignment": "(seg_num)",
    "determine_demand_flow": "(seg_num)",
    "determine_free_flow_speed": "(seg_num)",
    "estimate_average_speed": "(seg_num)",
    "estimate_average_speed_sf": "(seg_num, length, vd, phv, rad, sup_ele)",
    "estimate_percent_followers": "(seg_num)",
    "estimate_percent_followers_sf": "(seg_num, vd, phv)",
    "determine_follower_density_pc_pz": "(seg_num)",
    "determine_follower_density_pl": "(seg_num)",
    "determine_adjustment_to_follower_density": "(seg_num)",
    "determine_segment_los": "(seg_num, s_pl, cap)",
    "determine_facility_follower_density": "()",
    "determine_facility_los": "(fd, s_pl)",
}


def test_registration_order():
    names = wendacor.__all__
    i = names.index("SubSegment")
    assert names[i:i + 3] == ["SubSegment", "Segment", "TwoLaneHighways"]
    assert names[i - 1] == "ramp_service_volumes"


@pytest.mark.parametrize("cls, signature", [
    (SubSegment, "(length=None, avg_speed=None, hor_class=None, design_rad=None, central_angle=None, sup_ele=None)"),
    (Segment, SEGMENT_SIGNATURE),
    (TwoLaneHighways, "(segments, lane_width=None, shoulder_width=None, apd=None, pmhvfl=None, l_de=None)"),
])
def test_class_signatures_without_description(cls, signature):
    assert str(inspect.signature(cls)) == signature
    assert not cls.__doc__


def test_step_signatures_and_docs():
    for name, params in STEPS.items():
        method = getattr(TwoLaneHighways, name)
        assert method.__text_signature__ == "($self" + (", " + params[1:] if params != "()" else ")")
        assert bool(method.__doc__) == (name == "determine_segment_los"), name
    assert TwoLaneHighways.summary.__doc__ == "Get a summary of the facility characteristics."
    docs = {
        (SubSegment, "length"): "Get the length of the sub-segment in feet.",
        (SubSegment, "avg_speed"): "Get the average speed in mph.",
        (SubSegment, "hor_class"): "Get the horizontal alignment class (1-5).",
        (SubSegment, "design_rad"): "Get the design radius in feet.",
        (SubSegment, "central_angle"): "Get the central angle in degrees.",
        (Segment, "subsegments"): "Get all subsegments as a Python list",
        (Segment, "length"): None,
        (Segment, "percent_followers"): None,
        (TwoLaneHighways, "segments"): "Get all segments as a Python list.",
        (TwoLaneHighways, "num_segments"): "Get the number of segments in the facility.",
        (TwoLaneHighways, "total_length"): "Get the total length of the facility.",
    }
    for (cls, attr), doc in docs.items():
        assert getattr(cls, attr).__doc__ == doc, attr
    assert SubSegment.sup_ele.__doc__


def test_module_docstring_example():
    seg = Segment(passing_type=1, length=2.5, grade=3.0, spl=55.0)
    highway = TwoLaneHighways([seg])
    assert highway.num_segments == 1
    assert highway.total_length == 2.5


# ---- Segment and SubSegment ---------------------------------------------------------------

def test_segment_defaults_before_any_step():
    s = Segment(0, 2.0, 1.5, 55)
    assert (s.passing_type, s.length, s.grade, s.spl) == (0, 2.0, 1.5, 55.0)
    assert (s.volume, s.volume_op, s.phf, s.phv) == (1000.0, 1500.0, 0.95, 5.0)
    assert (s.capacity, s.vertical_class, s.hor_class) == (1700, 1, 0)
    assert s.is_hc is False
    assert s.subsegments == []
    for name in ("flow_rate", "flow_rate_o", "ffs", "avg_speed", "percent_followers", "followers_density",
                 "followers_density_mid"):
        value = getattr(s, name)
        assert value == 0.0 and type(value) is float, name
    assert repr(s) == "Segment(passing_type=0, length=2.00, grade=1.5, volume=1000, capacity=1700)"
    assert str(s) == "2.00-mile segment, 1.5% grade, 55 mph speed limit"


def test_segment_stores_every_argument():
    subs = [SubSegment(length=1320.0, design_rad=500.0, sup_ele=6.0), SubSegment()]
    s = Segment(2, 0.8, -4.26, 45.0, True, 900, 700, 947.4, 736.8, 1500, 52.5, 48.25, 3, subs, 0.9, 12.0,
                55.5, 7.5, 3.25, -2)
    assert s.passing_type == 2
    got = (s.is_hc, s.volume, s.volume_op, s.flow_rate, s.flow_rate_o, s.capacity, s.ffs, s.avg_speed,
           s.vertical_class, s.phf, s.phv, s.percent_followers, s.followers_density, s.followers_density_mid,
           s.hor_class)
    assert got == (True, 900.0, 700.0, 947.4, 736.8, 1500, 52.5, 48.25, 3, 0.9, 12.0, 55.5, 7.5, 3.25, -2)
    assert s.subsegments == subs
    assert s.subsegments[0] is not subs[0]  # fresh copies on every read
    assert s.subsegments[0] is not s.subsegments[0]
    assert repr(s) == "Segment(passing_type=2, length=0.80, grade=-4.3, volume=900, capacity=1500)"
    # A passing type other than 0, 1 and 2 (once stored, the steps taking fallbacks) is refused.
    with pytest.raises(ValueError, match=r"^passing_type must be in \[0, 2\], got 5$"):
        Segment(5, 0.8, -4.26, 45.0)
    assert str(s) == "0.80-mile segment, -4.3% grade, 45 mph speed limit"


@pytest.mark.parametrize("kwargs, exc, pattern", [
    ({"passing_type": -1}, OverflowError, OVERFLOW),
    ({"passing_type": 2 ** 64}, OverflowError, OVERFLOW),
    ({"passing_type": 1.0}, TypeError, "^argument 'passing_type': "),
    ({"length": "2"}, TypeError, "^argument 'length': "),
    ({"is_hc": 1}, TypeError, "^argument 'is_hc': "),
    ({"capacity": 2 ** 31}, OverflowError, OVERFLOW),
    ({"vertical_class": 1.5}, TypeError, "^argument 'vertical_class': "),
    ({"subsegments": "ab"}, TypeError, "^argument 'subsegments': "),
    ({"subsegments": [SubSegment(), 3]}, TypeError, "^argument 'subsegments': "),
    ({"phv": None, "hor_class": "x"}, TypeError, "^argument 'hor_class': "),
])
def test_segment_argument_errors(kwargs, exc, pattern):
    args = {"passing_type": 0, "length": 1.0, "grade": 0.0, "spl": 55.0}
    args.update(kwargs)
    with pytest.raises(exc, match=pattern):
        Segment(**args)


def test_segment_missing_required_argument():
    with pytest.raises(TypeError, match="spl"):
        Segment(0, 1.0, 0.0)


def test_subsegment_forms():
    blank = SubSegment()
    assert repr(blank) == ("SubSegment(length=0.00, avg_speed=0.0, hor_class=0, design_rad=0, "
                           "central_angle=0.0, sup_ele=0.000)")
    s = SubSegment(1320, 46.24, 3, 499.6, 12.24, 6)
    assert (s.length, s.avg_speed, s.hor_class, s.design_rad, s.central_angle, s.sup_ele) == (
        1320.0, 46.24, 3, 499.6, 12.24, 6.0)
    assert str(s) == "SubSegment: 1320.00 ft, 46.2 mph average speed, horizontal class 3"
    assert repr(s) == ("SubSegment(length=1320.00, avg_speed=46.2, hor_class=3, design_rad=500, "
                       "central_angle=12.2, sup_ele=6.000)")
    with pytest.raises(OverflowError, match=OVERFLOW):
        SubSegment(hor_class=2 ** 31)


@pytest.mark.parametrize("a, b, equal", [
    (SubSegment(), SubSegment(length=0.0, avg_speed=0.0, hor_class=0, design_rad=500), True),
    (SubSegment(length=100.0), SubSegment(length=100.0 + 5e-7), True),
    (SubSegment(length=100.0), SubSegment(length=100.0 + 1e-5), False),
    (SubSegment(avg_speed=50.0), SubSegment(avg_speed=50.00001), False),
    (SubSegment(hor_class=2), SubSegment(hor_class=3), False),
    (SubSegment(sup_ele=2, central_angle=5), SubSegment(sup_ele=8), True),
])
def test_subsegment_equality(a, b, equal):
    assert (a == b) is equal
    assert (a != b) is (not equal)


def test_subsegment_comparison_protocol():
    s = SubSegment()
    assert (s == 5) is False
    assert (s != 5) is True
    assert s == s
    with pytest.raises(TypeError):
        hash(s)
    with pytest.raises(TypeError):
        s < SubSegment()  # noqa: B015
    assert Segment(0, 1, 0, 55) != Segment(0, 1, 0, 55)  # identity only


# ---- TwoLaneHighways ---------------------------------------------------------------------

def step_calls(seg_num):
    """Every step that takes seg_num, with valid further arguments."""
    return [
        ("identify_vertical_class", (seg_num,)),
        ("determine_vertical_alignment", (seg_num,)),
        ("determine_demand_flow", (seg_num,)),
        ("determine_free_flow_speed", (seg_num,)),
        ("estimate_average_speed", (seg_num,)),
        ("estimate_average_speed_sf", (seg_num, 1.0, 800.0, 5.0, 0.0, 0.0)),
        ("estimate_percent_followers", (seg_num,)),
        ("estimate_percent_followers_sf", (seg_num, 800.0, 5.0)),
        ("determine_follower_density_pc_pz", (seg_num,)),
        ("determine_follower_density_pl", (seg_num,)),
        ("determine_adjustment_to_follower_density", (seg_num,)),
        ("determine_segment_los", (seg_num, 55.0, 1700)),
    ]


def test_empty_facility():
    f = TwoLaneHighways([])
    assert f.num_segments == 0
    assert f.total_length == 0.0
    assert f.segments == []
    assert str(f) == "Two-lane highway facility with 0 segments (0.00 miles total)"
    assert repr(f) == "TwoLaneHighways(segments=0, total_length=0.00 miles)"
    assert f.summary() == ("Highway Facility Summary:\n  Total Length: 0.00 miles\n  Number of Segments: 0\n"
                           "  Average Segment Length: 0.00 miles")
    for name, args in step_calls(0):
        with pytest.raises(ValueError, match=OUT_OF_RANGE):
            getattr(f, name)(*args)
    assert f.determine_facility_follower_density() == 0.0


def test_facility_text_forms():
    f = TwoLaneHighways((Segment(0, 1.2, 0, 55), Segment(1, 0.8, 0, 55)), lane_width=11.0)
    assert str(f) == "Two-lane highway facility with 2 segments (2.00 miles total)"
    assert repr(f) == "TwoLaneHighways(segments=2, total_length=2.00 miles)"
    assert f.summary().split("\n") == ["Highway Facility Summary:", "  Total Length: 2.00 miles",
                                       "  Number of Segments: 2", "  Average Segment Length: 1.00 miles"]


@pytest.mark.parametrize("name, args", step_calls(2))
def test_seg_num_out_of_range_changes_nothing(name, args):
    f = TwoLaneHighways([Segment(2, 1.0, 0, 55), Segment(0, 1.0, 0, 55)])
    with pytest.raises(ValueError, match=OUT_OF_RANGE):
        getattr(f, name)(*args)
    with pytest.raises(OverflowError, match=OVERFLOW):
        getattr(f, name)(-1, *args[1:])
    with pytest.raises(TypeError, match="^argument 'seg_num': "):
        getattr(f, name)(0.0, *args[1:])
    assert [s.flow_rate for s in f.segments] == [0.0, 0.0]


@pytest.mark.parametrize("call, exc, pattern", [
    (lambda: TwoLaneHighways("ab"), TypeError, "^argument 'segments': "),
    (lambda: TwoLaneHighways([Segment(0, 1, 0, 55), SubSegment()]), TypeError, "^argument 'segments': "),
    (lambda: TwoLaneHighways([], apd="1"), TypeError, "^argument 'apd': "),
    (lambda: TwoLaneHighways(), TypeError, "segments"),
    (lambda: TwoLaneHighways([Segment(0, 1, 0, 55)]).determine_segment_los(0, 55.0, 1700.0),
     TypeError, "^argument 'cap': "),
    (lambda: TwoLaneHighways([Segment(0, 1, 0, 55)]).determine_segment_los(0, 55.0, 2 ** 31),
     OverflowError, OVERFLOW),
    (lambda: TwoLaneHighways([Segment(0, 1, 0, 55)]).estimate_average_speed_sf(0, 1.0, "800", 5.0, 0.0, 0.0),
     TypeError, "^argument 'vd': "),
])
def test_facility_argument_errors(call, exc, pattern):
    with pytest.raises(exc, match=pattern):
        call()


def test_facility_works_on_its_own_copies():
    seg = Segment(0, 2.0, 1.0, 55, subsegments=[SubSegment(length=100.0)])
    f = TwoLaneHighways([seg])
    assert f.determine_demand_flow(0) == [1000 / 0.95, 1500.0, 1700.0]
    assert seg.flow_rate == 0.0
    first = f.segments[0]
    assert first.flow_rate == 1000 / 0.95
    assert first.subsegments == [SubSegment(length=100.0)]
    assert f.segments[0] is not first
    f.determine_free_flow_speed(0)
    assert first.ffs == 0.0  # a copy handed out earlier stays as it was
    with pytest.raises(AttributeError):
        f.segments[0].volume = 5


def test_step_results_and_types():
    f, g = (TwoLaneHighways([Segment(2, 1.0, 2.0, 55, volume=850, phv=22, vertical_class=4, is_hc=hc)])
            for hc in (True, False))
    assert f.identify_vertical_class(0) == [0.5, 3.0]
    assert f.determine_demand_flow(0) == [850 / 0.95, 0.0, 1200.0]
    assert f.determine_vertical_alignment(0) == 1
    assert f.segments[0].vertical_class == 1
    speed, zero = f.estimate_average_speed(0)
    assert zero == 0.0
    # Curves flagged without sub-segments: the whole mile is tangent, at the
    # tangent speed rounded to 0.1 mi/h (not 0 / L).
    g.determine_demand_flow(0)
    g.determine_vertical_alignment(0)
    tangent, _ = g.estimate_average_speed(0)
    assert speed == round(tangent, 1) != 0.0
    result = f.estimate_average_speed_sf(0, 1.0, 800.0, 5.0, 250.0, 0.0)
    assert result[1] == 5.0 and type(result[1]) is float
    assert f.segments[0].avg_speed == speed


def test_facility_inputs_in_free_flow_speed():
    # Class 1, spl 50, HV 5: BFFS 57, slope 0.0333.
    plain = TwoLaneHighways([Segment(0, 1.0, 0.0, 50.0)])
    assert plain.determine_free_flow_speed(0) == pytest.approx(57 - 0.0333 * 5 - 1.25, abs=1e-12)
    adjusted = TwoLaneHighways([Segment(0, 1.0, 0.0, 50.0)], lane_width=11, shoulder_width=4, apd=50)
    assert adjusted.determine_free_flow_speed(0) == pytest.approx(57 - 0.0333 * 5 - 2.0 - 10.0, abs=1e-12)
    assert TwoLaneHighways([Segment(0, 1.0, 0.0, 50.0)], apd=0).determine_free_flow_speed(0) == \
        pytest.approx(57 - 0.0333 * 5, abs=1e-12)


def test_percent_followers_sf_under_shared_borrow():
    f = TwoLaneHighways([Segment(0, 1.0, 0.0, 55, ffs=61.0, flow_rate=800.0, flow_rate_o=1500.0)])
    nested = {}

    class Flow:
        def __float__(self):
            # Converted while the outer call holds its shared borrow.
            nested["sf"] = f.estimate_percent_followers_sf(0, 800.0, 5.0)
            with pytest.raises(RuntimeError, match="^Already borrowed$"):
                f.estimate_percent_followers(0)
            return 800.0

    outer = f.estimate_percent_followers_sf(0, Flow(), 5.0)
    assert outer == nested["sf"]
    assert f.segments[0].percent_followers == 0.0
    assert f.estimate_percent_followers(0) == outer


def test_exclusive_step_refuses_nested_reader():
    f = TwoLaneHighways([Segment(0, 1.0, 0.0, 55)])

    class Length:
        def __float__(self):
            with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
                f.num_segments  # noqa: B018
            return 1.0

    f.estimate_average_speed_sf(0, Length(), 800.0, 5.0, 0.0, 0.0)


# ---- worked facility -------------------------------------------------------------------------

# Three class-1 segments at 55 mi/h, 800 veh/h, PHF 0.94, 5 percent heavy
# vehicles: a 1.0-mi passing-constrained segment (grade 1), a 1.5-mi passing
# lane (grade 2) and a 2.0-mi passing zone (grade 1, 600 veh/h opposing).
VD = 800 / 0.94
FFS = 1.14 * 55 - 0.0333 * 5 - 1.25  # class 1: 61.2835 on every segment


def worked_facility():
    return TwoLaneHighways([
        Segment(0, 1.0, 1.0, 55.0, volume=800, phf=0.94),
        Segment(2, 1.5, 2.0, 55.0, volume=800, phf=0.94),
        Segment(1, 2.0, 1.0, 55.0, volume=800, volume_op=600, phf=0.94),
    ])


def run_segment(f, k):
    assert f.determine_vertical_alignment(k) == 1
    f.determine_demand_flow(k)
    f.determine_free_flow_speed(k)
    f.estimate_average_speed(k)
    f.estimate_percent_followers(k)
    if f.segments[k].passing_type == 2:
        return f.determine_follower_density_pl(k)
    return f.determine_follower_density_pc_pz(k)


def test_worked_facility():
    f = worked_facility()
    assert f.identify_vertical_class(1) == [0.5, 3.0]
    for k in range(3):
        run_segment(f, k)
    s0, s1, s2 = f.segments
    assert [s.flow_rate for s in f.segments] == [VD, VD, VD]
    assert [s.flow_rate_o for s in f.segments] == [1500.0, 0.0, 600 / 0.94]
    assert [s.capacity for s in f.segments] == [1700, 1500, 1700]
    assert [s.ffs for s in f.segments] == pytest.approx([FFS] * 3, abs=1e-12)

    # Segment 0, tangent model with F = 61.3:
    # m = 0.0558 + 0.0542*61.3 + 0.3278*sqrt(1.5) + 0.1029*sqrt(1.0) = 3.8826 -> 3.883
    # p = 0.67576 + 0.1206*1.5 - 0.35919*sqrt(1.5) = 0.41674 -> 0.417
    assert s0.avg_speed == pytest.approx(61.3 - 3.883 * (VD / 1000 - 0.1) ** 0.417, abs=1e-12)
    # F = 61.28: PF_25 = 48.81535, PF_cap = 85.50358 (class-1 models).
    assert s0.percent_followers == pytest.approx(67.917799, abs=1e-6)
    assert s0.followers_density == pytest.approx(s0.percent_followers * VD / (s0.avg_speed * 100), rel=1e-15)
    assert s0.followers_density == pytest.approx(9.991091, abs=1e-6)

    # Passing lane: m = 5.657, p = 1.129; faster lane 485 veh/h with no heavy
    # vehicles, slower lane 366 veh/h with 11.7 percent; fd_mid = 2.823782.
    assert s1.avg_speed == pytest.approx(57.205269, abs=1e-6)
    assert s1.percent_followers == pytest.approx(61.645289, abs=1e-6)
    assert s1.followers_density == pytest.approx(9.171196, abs=1e-6)
    assert s1.followers_density_mid == pytest.approx(2.823782, abs=1e-6)

    assert s2.avg_speed == pytest.approx(57.986812, abs=1e-6)
    assert s2.percent_followers == pytest.approx(67.495672, abs=1e-6)
    assert s2.followers_density == pytest.approx(9.906239, abs=1e-6)

    # Downstream of the passing lane, asked before the passing lane: the
    # lane's effective length comes with it.
    asked_first = f.determine_adjustment_to_follower_density(2)
    assert f.determine_adjustment_to_follower_density(0) == 0.0
    # K = 3.79178, A = 23.70027, L_de = 8.5, I_PF = 4.97469, I_S = 0.
    assert f.determine_adjustment_to_follower_density(1) == pytest.approx(9.601719, abs=1e-6)
    # X = 3.5 (from the start of the passing lane) < 8.5: I_PF = 12.7, I_S = 0.9
    # with PF 67.5, vd 851, S 58.0.
    assert f.determine_adjustment_to_follower_density(2) == asked_first == pytest.approx(
        (1 - 0.127) * 0.675 * 851 / (58.0 * 1.009), rel=1e-12)

    fd = f.determine_facility_follower_density()
    assert fd == pytest.approx((9.991091 * 1.0 + 2.823782 * 1.5 + 8.568966 * 2.0) / 4.5, abs=1e-6)
    assert f.determine_facility_los(fd, 55.0) == "C"
    assert [f.determine_segment_los(k, 55.0, 1700) for k in range(3)] == ["D", "B", "D"]
    assert f.determine_segment_los(0, 55.0, 850) == "F"  # demand above the given capacity

    # A fresh facility gets the same density from the one call (it stores l_de
    # through the passing-lane adjustment before the downstream segment).
    g = worked_facility()
    for k in range(3):
        run_segment(g, k)
    assert g.determine_facility_follower_density() == fd


def test_segment_letter_reads_its_own_density_where_the_facility_reads_the_adjusted_one():
    # Segment 3 of the example lies downstream of the passing lane: its letter grades its own
    # follower density, while its adjusted density enters the facility's. The docstring and the
    # reference quote these figures.
    root = pathlib.Path(__file__).resolve().parent.parent
    with contextlib.redirect_stdout(io.StringIO()):
        example = runpy.run_path(str(root / "examples" / "two_lane_highway.py"))
    h, adjusted = example["highway"], example["adjusted"]
    own = h.segments[3].followers_density
    letters = (h.determine_segment_los(3, 55.0, h.segments[3].capacity), h.determine_facility_los(adjusted[3], 55.0))
    assert (round(own, 2), round(adjusted[3], 2), letters) == (8.99, 7.23, ("D", "C"))
    weighted = sum(s.length * (s.followers_density_mid if s.passing_type == 2 else adjusted.get(k) or s.followers_density)
                   for k, s in enumerate(h.segments)) / h.total_length
    assert example["facility_fd"] == pytest.approx(weighted, rel=1e-12) and round(weighted, 2) == 7.52
    quoted = "reads D at FD 8.99 followers/mi,\nwhere its adjusted 7.23 would read C under 55 mi/h"
    assert quoted in TwoLaneHighways.determine_segment_los.__doc__
    reference = (root / "docs" / "reference.md").read_text()
    assert "reads D at FD 8.99 followers/mi, where its adjusted 7.23 would read C under 55 mi/h" in reference


def test_passing_lane_first_has_no_upstream_segment():
    f = TwoLaneHighways([Segment(2, 1.0, 0, 55), Segment(0, 1.0, 0, 55)])
    assert f.determine_adjustment_to_follower_density(0) == 0.0
    with pytest.raises(ValueError, match=message("no segment upstream of the passing lane")):
        f.determine_adjustment_to_follower_density(1)
    with pytest.raises(ValueError, match=message("no segment upstream of the passing lane")):
        f.determine_facility_follower_density()


def test_given_l_de_and_nan_results():
    f = TwoLaneHighways([Segment(0, 1.0, 0, 55), Segment(2, 1.0, 0, 55), Segment(0, 1.0, 0, 55, pf=50.0,
                                                                                 flow_rate=700.0, avg_speed=55.0)],
                        l_de=2.5)
    # l_de given to the constructor: the downstream segment (X = 2.0) is adjusted at once.
    assert f.determine_adjustment_to_follower_density(2) > 0.0
    # Follower density before an average speed: 0 / 0.
    assert math.isnan(f.determine_follower_density_pc_pz(0))
    assert math.isnan(f.segments[0].followers_density)
    assert f.determine_segment_los(0, 55.0, 1700) == "F"


def stepped_facility(passing_types, l_de=None, volumes=None):
    """1-mile level segments at 55 mi/h, PHF 0.94, 5 percent heavy vehicles,
    with every step run in order."""
    volumes = volumes or [800] * len(passing_types)
    segments = [Segment(t, 1.0, 0.0, 55.0, volume=v, phf=0.94, phv=5.0) for t, v in zip(passing_types, volumes)]
    f = TwoLaneHighways(segments) if l_de is None else TwoLaneHighways(segments, l_de=l_de)
    for k in range(len(segments)):
        run_segment(f, k)
    return f


# A passing lane reduces follower density downstream only: every segment
# upstream of the first passing lane keeps its own density, on every call
# and whatever l_de holds.
@pytest.mark.parametrize("passing_types, l_de", [
    ((0, 0, 2, 0), 5.0),
    ((0, 0, 2, 0), None),
    ((0, 0, 2, 0, 2, 0), None),
    ((0, 0, 0, 2, 2, 0), 5.0),
])
def test_passing_lane_never_adjusts_upstream_segments(passing_types, l_de):
    f = stepped_facility(passing_types, l_de)
    last = passing_types.index(2)  # the first passing lane
    upstream = range(1, last)
    assert [f.determine_adjustment_to_follower_density(k) for k in upstream] == [0.0] * len(upstream)
    f.determine_adjustment_to_follower_density(last)  # stores the passing lane's l_de
    assert [f.determine_adjustment_to_follower_density(k) for k in upstream] == [0.0] * len(upstream)

    densities = [f.determine_facility_follower_density() for _ in range(3)]
    assert densities[0] == densities[1] == densities[2]
    fresh = stepped_facility(passing_types)
    assert fresh.determine_facility_follower_density() == densities[0]

    # Upstream segments enter with their own density.
    values = []
    for k, s in enumerate(f.segments):
        if s.passing_type == 2:
            values.append(s.followers_density_mid)
        elif k < last:
            values.append(s.followers_density)
        else:
            adjusted = f.determine_adjustment_to_follower_density(k)
            values.append(adjusted if adjusted > 0.0 else s.followers_density)
    assert densities[0] == pytest.approx(sum(values) / len(values), rel=1e-12)


def nearest(x):
    return math.floor(x + 0.5)


# A passing lane with a few vehicles per hour: the slower lane gets no flow
# (at 0 veh/h neither lane does) and has no followers; only the faster lane
# counts, with no heavy vehicles (pmhvfl unset).
@pytest.mark.parametrize("volume", [0, 1, 2])
def test_passing_lane_with_almost_no_demand(volume):
    f = stepped_facility((0, 2, 0), volumes=[800, volume, 800])
    fd, fd_mid = f.determine_follower_density_pl(1)
    assert math.isfinite(fd) and math.isfinite(fd_mid)

    vd = volume / 0.94
    expected = 0.0
    if volume:
        p_fl = 0.92183 - 0.05022 * math.log(vd) - 0.0003 * nearest(vd * 5.0 / 100.0)
        v_fl = nearest(vd * p_fl)
        assert v_fl > 0 and nearest((1.0 - p_fl) * vd) == 0
        speed = f.estimate_average_speed_sf(1, 1.0, v_fl, 0.0, 0.0, 0.0)[0]
        pf = f.estimate_percent_followers_sf(1, v_fl, 0.0)
        d = 0.5 * (2.75 + 0.00056 * vd + 3.8521 * 5.0 / 100.0)
        expected = v_fl * pf / (speed + d) / 200.0
    assert fd_mid == pytest.approx(expected, rel=1e-12, abs=0.0)
    assert f.determine_segment_los(1, 55.0, 1500) == "A"

    facility = f.determine_facility_follower_density()
    assert math.isfinite(facility)
    assert f.determine_facility_los(facility, 55.0) != "F"


def run_steps(f, k):
    for step in (f.determine_vertical_alignment, f.determine_demand_flow, f.determine_free_flow_speed,
                 f.estimate_average_speed, f.estimate_percent_followers):
        step(k)
    if f.segments[k].passing_type == 2:
        return f.determine_follower_density_pl(k)
    return f.determine_follower_density_pc_pz(k)


def truck_lane_facility(grade, volume, length, phv, pmhvfl=None):
    """A level passing zone, then a passing lane and a constrained segment on
    the grade, all steps run in order."""
    segments = [Segment(0, 1.0, 0.0, 55.0, volume=400.0, phf=1.0, phv=5.0),
                Segment(2, length, grade, 55.0, volume=volume, phf=1.0, phv=phv),
                Segment(0, 2.0, grade, 55.0, volume=volume, phf=1.0, phv=phv)]
    f = TwoLaneHighways(segments, lane_width=12.0, shoulder_width=6.0, apd=0.0, pmhvfl=pmhvfl)
    for k in range(len(segments)):
        run_steps(f, k)
    return f


# With pmhvfl unset every heavy vehicle runs in the slower lane of the passing
# lane; on a grade its percent-followers regressions fall below 0 (PF_25 of
# class 3 about -2.8 at 15 percent). The lane is graded on its few followers.
@pytest.mark.parametrize("grade, volume, length, phv", [(4.0, 100.0, 1.0, 15.0), (-6.0, 100.0, 0.5, 25.0),
                                                         (-4.0, 400.0, 1.0, 20.0)])
def test_slower_lane_full_of_trucks_has_few_followers(grade, volume, length, phv):
    f = truck_lane_facility(grade, volume, length, phv)
    s = f.segments[1]
    v_fl = nearest(volume * (0.92183 - 0.05022 * math.log(volume) - 0.0003 * nearest(volume * phv / 100.0)))
    v_sl = volume - v_fl
    hv_sl = round(math.ceil(nearest(volume * phv / 100.0)) / v_sl * 100.0, 1)
    pf_sl = f.estimate_percent_followers_sf(1, v_sl, hv_sl)
    assert 0.0 <= pf_sl < 100.0
    assert math.isfinite(s.followers_density_mid) and 0.0 < s.followers_density_mid < 1.0
    assert f.determine_segment_los(1, 55.0, s.capacity) == "A"
    fd = f.determine_facility_follower_density()
    assert math.isfinite(fd) and f.determine_facility_los(fd, 55.0) != "F"


# A regression below 0 or at 100 is held within its range, also at exactly
# 1,000 veh/h, where (vd/1000)^p is 1 whatever p is: the percent followers
# there lie between those of the flows beside it, never below 0.
@pytest.mark.parametrize("phv", [30.0, 60.0, 100.0])
def test_percent_followers_held_within_0_and_100(phv):
    f = truck_lane_facility(4.0, 950.0, 1.0, 5.0)
    below, at, above = (f.estimate_percent_followers_sf(1, vd, phv) for vd in (999.0, 1000.0, 1001.0))
    assert 0.0 <= below <= at <= above <= 100.0
    assert above - below < 0.1


# Over grades, flows, lane lengths and heavy-vehicle shares where passing lanes
# are built, every follower density and percent followers is finite.
@settings(max_examples=150, derandomize=True, deadline=None)
@given(st.floats(-6.0, 6.0), st.floats(100.0, 1200.0), st.floats(0.5, 3.0), st.floats(0.0, 25.0),
       st.one_of(st.none(), st.floats(0.0, 1.0)))
def test_passing_lane_follower_density_is_finite(grade, volume, length, phv, pmhvfl):
    f = truck_lane_facility(grade, volume, length, phv, pmhvfl)
    for s in f.segments:
        assert 0.0 <= s.percent_followers <= 100.0
        assert math.isfinite(s.followers_density) and math.isfinite(s.followers_density_mid)
    assert f.segments[1].followers_density_mid >= 0.0
    assert math.isfinite(f.determine_facility_follower_density())


@pytest.mark.parametrize("fd, s_pl, letter", [
    (2.0, 55, "A"), (math.nextafter(2.0, 3.0), 55, "B"), (12.0, 55, "D"), (12.5, 55, "E"),
    (2.5, 45, "A"), (15.5, 45, "E"), (3.0, 50, "B"), (3.0, 49.9, "B"), (4.5, 50, "C"), (4.5, 49.9, "B"),
    (math.nan, 55, "F"),
])
def test_facility_los(fd, s_pl, letter):
    assert TwoLaneHighways([]).determine_facility_los(fd, s_pl) == letter


def given_segment(passing_type, length, k):
    """A segment whose step results are given: no step needs to run."""
    return Segment(passing_type, length, 0.0, 55.0, volume=800.0, pf=40.0 + 3.0 * (k % 7),
                   flow_rate=600.0 + 37.0 * (k % 11), avg_speed=45.0 + 0.7 * (k % 13),
                   fd=4.0 + 0.3 * (k % 5), fd_mid=2.0 + 0.1 * (k % 3))


# The facility density is the length-weighted mean of what the adjustment
# gives each segment, called in segment order: the same value to the last
# bit, also where the distance from the passing lane sums many uneven
# lengths and where l_de stored by one segment reaches far downstream.
@pytest.mark.parametrize("types, lengths, l_de", [
    ([0, 2, 0, 0, 1, 0], [1.0, 1.5, 0.1, 0.7, 1.3, 2.0], None),
    ([0, 2, 0, 2, 0, 0, 0], [0.3, 0.2, 0.1, 0.4, 0.0, 0.7, 0.1], None),
    ([0, 0, 1, 2, 0, 0, 0, 0], [0.5, 0.1, 0.3, 0.05, 0.1, 0.2, 0.1, 0.3], 0.6),
    ([0, 2] + [0] * 298, [0.7, 0.01] + [0.01, 0.03, 0.07] * 99 + [0.1], 100.0),
    ([0, 2] + [1] * 298, [0.7, 0.01] + [0.001] * 298, None),
    ([1] * 40, [0.1] * 40, 5.0),
    ([0, 2, 2, 0, 1, 2, 2, 2, 0, 0], [0.3, 0.2, 0.7, 0.1, 0.4, 0.1, 0.3, 0.2, 0.6, 0.9], None),
])
def test_facility_density_is_the_mean_of_the_segment_adjustments(types, lengths, l_de):
    segments = [given_segment(t, length, k) for k, (t, length) in enumerate(zip(types, lengths))]
    kwargs = {} if l_de is None else {"l_de": l_de}
    by_segment = TwoLaneHighways(segments, **kwargs)
    weighted = total = 0.0
    adjusted_count = 0
    for k, s in enumerate(by_segment.segments):
        adjusted = by_segment.determine_adjustment_to_follower_density(k)
        adjusted_count += adjusted > 0.0
        value = s.followers_density_mid if s.passing_type == 2 else adjusted if adjusted > 0.0 else s.followers_density
        if s.length != 0.0:
            weighted += value * s.length
        total += s.length
    if 2 in types:
        assert adjusted_count > 1  # the passing lane and segments downstream of it
    facility = TwoLaneHighways(segments, **kwargs)
    assert facility.determine_facility_follower_density() == weighted / total


# ---- speeds on curves, grades and cross-sections ---------------------------------------

def curve_facility(curve, volume=600.0, tangent_ft=2640.0, passing_type=1):
    """A 1-mile level segment: a tangent piece, then the given curve piece."""
    subs = [SubSegment(length=tangent_ft), curve]
    seg = Segment(passing_type, 1.0, 0.0, 55.0, is_hc=True, subsegments=subs, volume=volume, volume_op=600.0,
                  phf=0.95, phv=5.0)
    f = TwoLaneHighways([seg], apd=4.0)
    for step in (f.determine_vertical_alignment, f.determine_demand_flow, f.determine_free_flow_speed,
                 f.estimate_average_speed):
        step(0)
    return f


# Equation 15-16: the segment speed is the length-weighted mean of the
# pieces' speeds, not their length over their travel time.
def test_segment_speed_is_the_length_weighted_mean():
    f = curve_facility(SubSegment(length=2640.0, design_rad=250.0, sup_ele=6.0))
    s = f.segments[0]
    tangent, curve = s.subsegments
    assert curve.hor_class == 5 and curve.avg_speed < tangent.avg_speed - 10.0
    # Tangent pieces run at the tangent speed rounded to 0.1 mi/h.
    expected = 0.5 * round(tangent.avg_speed, 1) + 0.5 * curve.avg_speed
    assert s.avg_speed == pytest.approx(expected, rel=1e-12)
    assert s.avg_speed > 1.0 / (0.5 / round(tangent.avg_speed, 1) + 0.5 / curve.avg_speed) + 1.0


# A curve of horizontal class 0 (radius 2,550 ft and more, or a large radius
# with enough superelevation) runs as a tangent, in the segment and in the
# passing-lane model.
@pytest.mark.parametrize("radius, sup_ele", [(3000.0, 6.0), (2600.0, 0.0), (1600.0, 8.0)])
def test_class_0_curve_runs_at_the_tangent_speed(radius, sup_ele):
    f = curve_facility(SubSegment(length=2640.0, design_rad=radius, sup_ele=sup_ele))
    tangent, curve = f.segments[0].subsegments
    assert (curve.hor_class, curve.avg_speed) == (0, tangent.avg_speed)
    assert f.segments[0].avg_speed == pytest.approx(round(tangent.avg_speed, 1), rel=1e-12)

    on_curves = TwoLaneHighways([Segment(2, 1.0, 0.0, 55.0, is_hc=True, ffs=60.0)])
    straight = TwoLaneHighways([Segment(2, 1.0, 0.0, 55.0, ffs=60.0)])
    for vd in (80.0, 800.0):
        assert on_curves.estimate_average_speed_sf(0, 1.0, vd, 5.0, radius, sup_ele) == \
            straight.estimate_average_speed_sf(0, 1.0, vd, 5.0, 0.0, 0.0)


# At 100 veh/h or less a curve runs at its own free-flow speed FFS_HC, the
# speed it reaches at 100 veh/h: one vehicle less never lifts it to the
# tangent speed.
@pytest.mark.parametrize("radius", [300.0, 700.0, 1400.0])
def test_curve_below_100_veh_h_runs_at_its_free_flow_speed(radius):
    speeds = {}
    for volume in (10.0, 94.0, 95.0):  # vd 10.5, 98.9, 100.0 veh/h
        f = curve_facility(SubSegment(length=2640.0, design_rad=radius, sup_ele=4.0), volume=volume)
        speeds[volume] = (f.segments[0].subsegments[1].avg_speed, f.segments[0].avg_speed)
    assert speeds[10.0] == speeds[94.0] == speeds[95.0]
    rad = TwoLaneHighways([Segment(2, 1.0, 0.0, 55.0, is_hc=True, ffs=60.0)])
    assert rad.estimate_average_speed_sf(0, 1.0, 50.0, 5.0, radius, 4.0) == \
        rad.estimate_average_speed_sf(0, 1.0, 100.0, 5.0, radius, 4.0)


@pytest.mark.parametrize("length, grade, expected", [
    (0.25, -2.5, 1), (0.35, -2.5, 1), (0.35, -3.0, 1), (0.35, -3.01, 2), (0.45, -2.5, 1), (0.35, 2.5, 2),
])
def test_downgrade_class_of_short_segments(length, grade, expected):
    assert TwoLaneHighways([Segment(0, length, grade, 55.0)]).determine_vertical_alignment(0) == expected


# 12-ft lanes and 6-ft shoulders are the base conditions: wider ones never
# raise the free-flow speed; narrower ones keep their reduction.
@pytest.mark.parametrize("lane_width, shoulder_width, reduction", [
    (12.0, 6.0, 0.0), (13.0, 6.0, 0.0), (12.0, 8.0, 0.0), (14.0, 10.0, 0.0), (11.0, 8.0, 0.6), (13.0, 4.0, 1.4),
])
def test_wide_lanes_and_shoulders_are_base_conditions(lane_width, shoulder_width, reduction):
    def ffs(**widths):
        return TwoLaneHighways([Segment(0, 1.0, 0.0, 50.0)], apd=4.0, **widths).determine_free_flow_speed(0)
    assert ffs(lane_width=lane_width, shoulder_width=shoulder_width) == \
        pytest.approx(ffs() - reduction, abs=1e-12)


# ---- passing lanes -------------------------------------------------------------------

def passing_lane_facility(l_pl, subsegments=(), l_down=1.0):
    segments = [Segment(1, 2.0, 0.0, 55.0, volume=800.0, volume_op=600.0, phv=5.0),
                Segment(2, l_pl, 0.0, 55.0, volume=800.0, phv=5.0, subsegments=list(subsegments)),
                Segment(1, l_down, 0.0, 55.0, volume=800.0, volume_op=600.0, phv=5.0)]
    f = TwoLaneHighways(segments, pmhvfl=0.4)
    for k in range(3):
        run_segment(f, k)
    return f


def decimal(x, places):
    """Half away from zero, as the method rounds."""
    return math.copysign(math.floor(abs(x) * 10 ** places + 0.5) / 10 ** places, x)


# The downstream distance X runs from the start of the passing lane to the
# end of the segment analysed, the lane's own length included: right after
# a longer lane the segment is further from its start, and its density can
# come out a little higher.
@pytest.mark.parametrize("l_pl", [0.5, 1.0, 2.0, 3.0])
def test_downstream_distance_counts_the_passing_lane(l_pl):
    f = passing_lane_facility(l_pl)
    f.determine_adjustment_to_follower_density(1)
    s = f.segments[2]
    x = l_pl + 1.0
    k = 0.1 * max(0.0, f.segments[0].percent_followers - 30)
    i_pf = decimal(27 - 8.75 * math.log(x) + k + 3.5 * math.log(max(l_pl, 0.3)) - 0.01 * s.flow_rate, 1)
    i_s = decimal(max(0.0, 3 - 0.8 * x + k + 0.75 * l_pl - 0.005 * s.flow_rate), 1)
    expected = (1 - i_pf / 100) * (decimal(s.percent_followers, 1) / 100) * float(f"{s.flow_rate:.3g}") / (
        decimal(s.avg_speed, 1) * (1 + i_s / 100))
    assert f.determine_adjustment_to_follower_density(2) == pytest.approx(expected, rel=1e-12)


def test_right_after_a_longer_passing_lane_the_density_can_be_higher():
    adjusted = []
    for l_pl in (1.0, 2.0):
        f = passing_lane_facility(l_pl)
        f.determine_adjustment_to_follower_density(1)
        adjusted.append(f.determine_adjustment_to_follower_density(2))
    assert 0.0 < adjusted[0] < adjusted[1]


# Each lane of a passing lane runs at the length-weighted mean of its pieces'
# speeds (Equation 15-16), every piece with the segment's length.
def test_passing_lane_speeds_are_length_weighted_means():
    pieces = [SubSegment(length=1760.0, design_rad=250.0), SubSegment(length=3520.0)]
    f = TwoLaneHighways([Segment(1, 2.0, 0.0, 55.0, volume=700.0, volume_op=500.0, phv=10.0),
                         Segment(2, 1.0, 0.0, 55.0, volume=700.0, phv=10.0, is_hc=True, subsegments=pieces)],
                        pmhvfl=0.4)
    for k in range(2):
        run_segment(f, k)
    s = f.segments[1]
    vd, hv = s.flow_rate, s.phv
    heavy = nearest(vd * hv / 100)
    p_fl = 0.92183 - 0.05022 * math.log(vd) - 0.0003 * heavy
    v_fl, v_sl = nearest(vd * p_fl), nearest((1 - p_fl) * vd)
    hv_fl = 0.4 * hv
    hv_sl = decimal(math.ceil(heavy - hv_fl * v_fl / 100) / v_sl * 100, 1)

    def lane(v, h, offset):
        curve = f.estimate_average_speed_sf(1, 1.0, v, h, 250.0, 0.0)[0]
        tangent = f.estimate_average_speed_sf(1, 1.0, v, h, 0.0, 0.0)[0]
        speed = (1 / 3) * curve + (2 / 3) * tangent
        assert speed > 1.0 / ((1 / 3) / curve + (2 / 3) / tangent) + 0.1  # not length over travel time
        return v * f.estimate_percent_followers_sf(1, v, h) / (speed + offset)

    d = 0.5 * (2.75 + 0.00056 * vd + 3.8521 * hv / 100)
    assert s.followers_density_mid == pytest.approx((lane(v_fl, hv_fl, d) + lane(v_sl, hv_sl, -d)) / 200, rel=1e-12)


# Cutting a passing lane into tangent pieces leaves its midpoint density as
# it is: every piece runs the speed model with the segment's length.
@pytest.mark.parametrize("pieces", [
    [1320.0] * 8,
    [5000.0, 5560.0],
    [10000.0, 560.0, 0.0],
])
def test_passing_lane_cut_into_tangents(pieces):
    one = passing_lane_facility(2.0).segments[1].followers_density_mid
    cut = passing_lane_facility(2.0, [SubSegment(length=ft) for ft in pieces]).segments[1].followers_density_mid
    assert cut == pytest.approx(one, rel=1e-12)


# ---- the HCM's example problems -----------------------------------------------------------

NEUTRAL = dict(lane_width=12.0, shoulder_width=6.0, apd=0.0)


def analysed(segments, **facility):
    f = TwoLaneHighways([Segment(**s) for s in segments], **facility)
    for k in range(len(segments)):
        run_segment(f, k)
    adjusted = [f.determine_adjustment_to_follower_density(k) for k in range(len(segments))]
    return f, adjusted, f.determine_facility_follower_density()


# Example Problem 1's 0.75-mi segment with the five curves of Example Problem 2
# (length ft, superelevation %, radius ft; None: tangent).
EP1 = dict(passing_type=0, length=0.75, grade=0.0, spl=50.0, volume=752.0, phf=0.94, phv=5.0)
EP2_PIECES = [(280, None, None), (432, 3, 450), (260, None, None), (366.5, 2, 300), (250, None, None),
              (216, 5, 275), (275.6, None, None), (458, 0, 750), (285, None, None), (767.9, 4, 1100),
              (369, None, None)]
# Example Problem 3: a 1.5-mi passing lane and the three segments after it.
EP3 = [dict(passing_type=0, length=0.75, volume=850.0, phf=0.94),
       dict(passing_type=2, length=1.5, volume=825.0, phf=0.95),
       dict(passing_type=0, length=1.0, volume=820.0, phf=0.95),
       dict(passing_type=1, length=0.5, volume=800.0, volume_op=500.0, phf=0.94, phv=7.5),
       dict(passing_type=0, length=1.75, volume=795.0, phf=0.935)]
EP3 = [dict(dict(grade=0.0, spl=55.0, phv=8.0), **s) for s in EP3]


def ep2_speed():
    pieces = [SubSegment(length=float(ft), sup_ele=e, design_rad=r) for ft, e, r in EP2_PIECES]
    f, _, _ = analysed([dict(EP1, is_hc=True, subsegments=pieces)], **NEUTRAL)
    return f.segments[0].avg_speed


def ep3(index):
    _, adjusted, facility_fd = analysed(EP3, pmhvfl=0.4, **NEUTRAL)
    return facility_fd if index is None else adjusted[index]


# The figures the HCM prints, to their printed precision. The segment speed is
# the length-weighted mean of the pieces' speeds (Equation 15-16); the
# downstream distance X counts the passing lane's own length. The HCM rounds
# some intermediate values of Example Problem 3 by hand: its segment figures
# are met within one unit of the printed digit (segment 3 computes 8.25).
@pytest.mark.parametrize("figure, published, tolerance", [
    (ep2_speed, 49.5, 0.05),
    (lambda: ep3(2), 8.2, 0.1),
    (lambda: ep3(3), 8.2, 0.1),
    (lambda: ep3(4), 8.8, 0.1),
    (lambda: ep3(None), 7.3, 0.05),
])
def test_hcm_example_problems(figure, published, tolerance):
    assert figure() == pytest.approx(published, abs=tolerance)


# ---- each segment takes the passing lane upstream of it --------------------------------

def level_facility(types, lengths, volume=500.0):
    segments = [Segment(t, length, 0.0, 55.0, volume=volume, volume_op=400.0, phv=5.0)
                for t, length in zip(types, lengths)]
    f = TwoLaneHighways(segments)
    for k in range(len(segments)):
        run_segment(f, k)
    return f


# A second passing lane further on leaves the first one's effect on the
# segments between them; the facility gains by it.
def test_a_second_passing_lane_keeps_the_first_ones_effect():
    one = level_facility([1, 2, 1, 1], [2.0, 1.0, 3.0, 0.5])
    two = level_facility([1, 2, 1, 2], [2.0, 1.0, 3.0, 0.5])
    one_fd, two_fd = one.determine_facility_follower_density(), two.determine_facility_follower_density()
    one.determine_adjustment_to_follower_density(1)
    two.determine_adjustment_to_follower_density(1)
    after_first = one.determine_adjustment_to_follower_density(2)
    assert 0.0 < after_first < one.segments[2].followers_density
    assert two.determine_adjustment_to_follower_density(2) == after_first
    assert two_fd < one_fd


def with_results(passing_type, length, pf, flow_rate, avg_speed):
    return Segment(passing_type, length, 0.0, 55.0, pf=pf, flow_rate=flow_rate, avg_speed=avg_speed,
                   fd=pf * flow_rate / (avg_speed * 100.0), fd_mid=pf * flow_rate / (avg_speed * 150.0))


def adjustments(segments, upto=None):
    """The adjustment of each segment, called in segment order."""
    f = TwoLaneHighways(segments)
    return [f.determine_adjustment_to_follower_density(k) for k in range(len(segments) if upto is None else upto)]


SEGMENTS = st.lists(st.tuples(st.sampled_from([0, 1, 2]), st.sampled_from([0.25, 0.5, 1.0, 1.5, 2.0, 3.0]),
                              st.floats(30.0, 90.0), st.floats(200.0, 1400.0), st.floats(40.0, 60.0)),
                    min_size=2, max_size=8).filter(lambda segs: segs[0][0] != 2)


# A segment's adjustment comes from the passing lane upstream of it: nothing
# downstream of the segment (or, on a passing lane, of the lane's last
# segment) changes it.
@settings(max_examples=60, derandomize=True, deadline=None)
@given(SEGMENTS, SEGMENTS, st.integers(1, 7))
def test_adjustment_ignores_what_lies_downstream(segments, tail, k):
    k = min(k, len(segments) - 1)
    while k + 1 < len(segments) and segments[k][0] == segments[k + 1][0] == 2:
        k += 1
    head = [with_results(*s) for s in segments[:k + 1]]
    before = adjustments(head + [with_results(*s) for s in segments[k + 1:]], upto=k + 1)
    assert adjustments(head + [with_results(*s) for s in tail], upto=k + 1) == before


# Consecutive passing-lane segments are one lane: cutting a passing lane in
# two halves leaves every segment after it as it was.
@settings(max_examples=60, derandomize=True, deadline=None)
@given(SEGMENTS.filter(lambda segs: 2 in [t for t, *_ in segs[1:]]))
def test_a_passing_lane_cut_in_two_is_one_lane(segments):
    lane = [t for t, *_ in segments].index(2)
    t, length, *results = segments[lane]
    whole = [with_results(*s) for s in segments]
    cut = whole[:lane] + [with_results(t, length / 2, *results)] * 2 + whole[lane + 1:]
    assert adjustments(cut)[lane + 2:] == adjustments(whole)[lane + 1:]


# Two passing lanes: the segment between them is adjusted for the first lane
# (11.665) however the calls run, also after the facility figure, which
# stored the second lane's effective length.
def test_adjustment_between_two_passing_lanes_ignores_the_call_order():
    types, lengths = [1, 2, 0, 2, 0], [2.0, 0.5, 4.0, 0.3, 2.0]
    f = TwoLaneHighways([Segment(t, length, 0.0, 55.0, volume=900.0, volume_op=400.0, phv=5.0, phf=0.95)
                         for t, length in zip(types, lengths)])
    for k in range(len(types)):
        run_segment(f, k)
    asked_first = f.determine_adjustment_to_follower_density(2)
    in_order = [f.determine_adjustment_to_follower_density(k) for k in range(len(types))]
    fd = f.determine_facility_follower_density()
    assert round(asked_first, 3) == 11.665
    assert [f.determine_adjustment_to_follower_density(k) for k in range(len(types))] == in_order
    assert in_order[2] == asked_first and f.determine_facility_follower_density() == fd


# A given effective length is used as given by every segment downstream of a
# passing lane, in every order; the passing lane itself computes its own.
def test_given_l_de_is_used_as_given():
    segments = [with_results(1, 1.0, 60.0, 700.0, 50.0), with_results(2, 1.0, 55.0, 700.0, 52.0),
                with_results(0, 1.0, 58.0, 700.0, 48.0), with_results(0, 1.0, 58.0, 700.0, 48.0)]
    computed = adjustments(segments)
    assert all(a > 0.0 for a in computed[1:])  # the lane's own L_de reaches X = 3.0
    given = TwoLaneHighways(segments, l_de=2.5)
    assert [given.determine_adjustment_to_follower_density(k) for k in (3, 2, 1)] == [0.0, computed[2], computed[1]]
    assert given.determine_adjustment_to_follower_density(3) == 0.0


# Any order of the adjustment calls, and the facility figure asked before,
# between or after them, gives every segment the same adjustment.
@settings(max_examples=80, derandomize=True, deadline=None)
@given(SEGMENTS, st.one_of(st.none(), st.floats(0.0, 12.0)), st.data())
def test_adjustments_do_not_depend_on_the_call_order(segments, l_de, data):
    records = [with_results(*s) for s in segments]
    kwargs = {} if l_de is None else {"l_de": l_de}

    def outcome(f, k):
        try:
            return f.determine_adjustment_to_follower_density(k)
        except ValueError as e:
            return str(e)

    in_order = TwoLaneHighways(records, **kwargs)
    expected = [outcome(in_order, k) for k in range(len(records))]
    shuffled = TwoLaneHighways(records, **kwargs)
    order = data.draw(st.permutations(range(len(records))))
    facility_at = data.draw(st.integers(0, len(records)))
    got = {}
    for i, k in enumerate(order):
        if i == facility_at:
            try:
                shuffled.determine_facility_follower_density()
            except ValueError:
                pass
        got[k] = outcome(shuffled, k)
    assert [got[k] for k in range(len(records))] == expected


# ---- curve pieces that do not cover their segment -----------------------------------------

def curve_segment(passing_type, subsegments, length=1.0):
    seg = Segment(passing_type, length, 0.0, 55.0, volume=700.0, volume_op=500.0, phv=10.0, is_hc=True,
                  subsegments=subsegments)
    f = TwoLaneHighways([Segment(1, 2.0, 0.0, 55.0, volume=700.0, volume_op=500.0, phv=10.0), seg], pmhvfl=0.4)
    for k in range(2):
        run_segment(f, k)
    s = f.segments[1]
    return s.avg_speed, s.followers_density, s.followers_density_mid


# The length the pieces leave undescribed is tangent: a curve listed alone
# gives what the curve listed with its tangent gives, on a segment and on a
# passing lane (one curve piece included).
@pytest.mark.parametrize("passing_type", [1, 2])
@pytest.mark.parametrize("alone, described", [
    ([(1000.0, 250.0)], [(1000.0, 250.0), (4280.0, 0.0)]),
    ([(5280.0, 250.0)], [(2640.0, 250.0), (2640.0, 250.0)]),
    ([(800.0, 600.0), (1200.0, 0.0), (500.0, 300.0)], [(800.0, 600.0), (1200.0, 0.0), (500.0, 300.0), (2780.0, 0.0)]),
])
def test_undescribed_length_runs_at_the_tangent_speed(passing_type, alone, described):
    def pieces(layout):
        return [SubSegment(length=ft, design_rad=r, sup_ele=4.0) for ft, r in layout]
    a, b = curve_segment(passing_type, pieces(alone)), curve_segment(passing_type, pieces(described))
    assert a == pytest.approx(b, rel=1e-12)
    tangent = curve_segment(passing_type, [])
    assert a[0] < tangent[0] - 1.0  # the curve counts
    if passing_type == 2:
        assert a[2] > tangent[2]


@settings(max_examples=40, derandomize=True, deadline=None)
@given(st.sampled_from([1, 2]), st.lists(st.tuples(st.floats(0.0, 1500.0), st.sampled_from([0.0, 250.0, 700.0, 1500.0])),
                                         min_size=1, max_size=3))
def test_undescribed_length_is_a_tangent_piece_at_the_end(passing_type, layout):
    described = sum(ft for ft, _ in layout)
    pieces = [SubSegment(length=ft, design_rad=r, sup_ele=2.0) for ft, r in layout]
    rest = SubSegment(length=5280.0 - described)
    assert curve_segment(passing_type, pieces) == curve_segment(passing_type, pieces + [rest])


@pytest.mark.parametrize("passing_type, step", [(1, "estimate_average_speed"), (2, "estimate_average_speed"),
                                               (2, "determine_follower_density_pl")])
def test_pieces_longer_than_the_segment_are_refused(passing_type, step):
    pieces = [SubSegment(length=3000.0, design_rad=400.0), SubSegment(length=1000.0)]
    f = TwoLaneHighways([Segment(1, 1.0, 0.0, 55.0), Segment(passing_type, 0.75, 0.0, 55.0, is_hc=True, ffs=60.0,
                                                               flow_rate=700.0, subsegments=pieces)])
    with pytest.raises(ValueError, match=message(
            "segment 1: its sub-segments total 4000 ft, longer than the segment's 3960 ft (0.75 mi)")):
        getattr(f, step)(1)
    s = f.segments[1]
    assert (s.avg_speed, s.followers_density_mid, s.subsegments[0].avg_speed) == (0.0, 0.0, 0.0)
