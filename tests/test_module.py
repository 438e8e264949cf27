"""Module entry, registration order and the shared call conventions."""
import importlib
import inspect
import json
import subprocess
import sys
import textwrap

import pytest

import wendacor

# The module's fixed registration order.
REGISTRATION_ORDER = [
    "FreewayFacility", "ManagedLaneFacility", "PlanningFacility", "FreewayReliability",
    "planning_reliability", "shoulder_lane_caf", "shoulder_lane_default_capacity_veh_h_ln",
    "ramp_metered_merge_caf", "alinea_metering_rate",
    "BasicFreeways", "ManagedLanes", "WeavingSegment",
    "cross_weave_gp_capacity", "service_flow_rate_ideal", "service_volumes",
    "RampSegment", "ramp_service_flow_rate_ideal", "ramp_service_volumes",
    "SubSegment", "Segment", "TwoLaneHighways",
    "UrbanFacility", "facility_pedestrian_or_bicycle_los_score", "facility_transit_los_score_py",
    "facility_pedestrian_los", "facility_bicycle_los", "facility_transit_los",
    "UrbanReliability", "adaptive_signal_sat_flow_adjustment",
    "UrbanSegment", "analyze_pedestrian_segment", "analyze_bicycle_segment", "analyze_transit_segment",
    "SignalizedIntersection", "analyze_signalized_bicycle", "analyze_signalized_pedestrian",
    "signalized_two_stage_crossing_delay",
    "Twsc", "analyze_twsc_pedestrian", "Awsc", "Roundabouts",
    "Interchange", "AlternativeIntersection", "DisplacedLeftTurn", "dlt_offset",
    "ExclusivePedestrianFacility", "SharedUsePathPedestrian", "OffStreetBicycleFacility",
    "hcm_versions", "hcm_latest_version", "hcm_version_changes_chapter", "get_constraints", "validate_input",
]
assert len(REGISTRATION_ORDER) == 53


def test_all_lists_every_registration_in_order():
    assert wendacor.__all__ == REGISTRATION_ORDER + ["__doc__", "__version__"]
    assert len(wendacor.__all__) == 55
    for name in wendacor.__all__:
        assert hasattr(wendacor, name)
    classes = [n for n in REGISTRATION_ORDER if isinstance(getattr(wendacor, n), type)]
    assert len(classes) == 24 and len(REGISTRATION_ORDER) - len(classes) == 29


def test_version_and_docstring():
    assert wendacor.__version__ == "0.3.2"
    doc = wendacor.__doc__
    blocks = ["Main Classes:", "Constraint Functions:", "Example Usage:"]
    positions = [doc.index(b) for b in blocks]
    assert positions == sorted(positions)
    assert "- Twsc: HCM Chapter 20 (two-way STOP-controlled intersections)" in doc
    assert "- BasicFreeways, ManagedLanes: HCM Chapter 12 (basic freeway, multilane highway, and basic managed lane segments)" in doc
    assert "- get_constraints(): " in doc and "- validate_input(): " in doc
    assert ">>> seg = Segment(passing_type=1, length=2.5, grade=3.0, spl=55.0)" in doc


def test_reimport_returns_the_same_module():
    saved = sys.modules.pop("wendacor")
    try:
        again = importlib.import_module("wendacor")
        assert again is saved
    finally:
        sys.modules["wendacor"] = saved


def test_second_interpreter_is_refused():
    code = textwrap.dedent("""
        import wendacor, _xxsubinterpreters as sub
        interp = sub.create()
        try:
            sub.run_string(interp, "import wendacor")
        except sub.RunFailedError as e:
            print("refused:", e)
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert "refused:" in out and "ImportError" in out and "subinterpreters" in out


def test_text_signatures_reach_the_interpreter():
    sig = inspect.signature(wendacor.hcm_version_changes_chapter)
    assert list(sig.parameters) == ["version", "chapter"]
    assert wendacor.hcm_version_changes_chapter.__doc__.startswith("Whether the given HCM edition")


def test_every_class_function_and_method_carries_its_text_signature():
    # The README promises it: help() and inspect.signature show the parameters of
    # every callable, docstring or none. (A class without one would fall back to
    # object's generic signature, hence the attribute itself is checked.)
    callables = []
    for name in REGISTRATION_ORDER:
        obj = getattr(wendacor, name)
        callables.append((name, obj))
        if isinstance(obj, type):
            callables += [(f"{name}.{member}", getattr(obj, member)) for member in vars(obj)
                          if not member.startswith("__") and callable(getattr(obj, member))]
    assert len(callables) > len(REGISTRATION_ORDER)
    assert [name for name, obj in callables if not obj.__text_signature__] == []
    for name, obj in callables:
        inspect.signature(obj)  # parses


@pytest.mark.parametrize("call, message", [
    (lambda: wendacor.hcm_versions(1), "takes no arguments"),
    (lambda: wendacor.hcm_latest_version(x=1), "takes no keyword arguments"),
    (lambda: wendacor.hcm_version_changes_chapter("7.1"), "missing required argument 'chapter'"),
    (lambda: wendacor.hcm_version_changes_chapter("7.1", 14, 1), "hcm_version_changes_chapter() takes at most 2"),
    (lambda: wendacor.hcm_version_changes_chapter("7.1", 14, chapter=14), "multiple values for argument 'chapter'"),
    (lambda: wendacor.hcm_version_changes_chapter("7.1", 14, edition=1), "unexpected keyword argument 'edition'"),
    (lambda: wendacor.hcm_version_changes_chapter("7.1", 14.0), "argument 'chapter': "),
    (lambda: wendacor.hcm_version_changes_chapter(7.1, 14), "argument 'version': "),
    (lambda: wendacor.hcm_version_changes_chapter("7.1", None), "argument 'chapter': "),
])
def test_argument_errors_are_type_errors_naming_the_function_or_argument(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert message in str(info.value)


def test_integer_conversion():
    # Conversions run in parameter order; the first failure wins, and an
    # out-of-range int is an OverflowError without the argument prefix.
    with pytest.raises(OverflowError, match="^out of range integral type conversion attempted$"):
        wendacor.hcm_version_changes_chapter("8", 300)
    with pytest.raises(TypeError, match="^argument 'version'"):
        wendacor.hcm_version_changes_chapter(8, 300)

    class Index:
        def __index__(self):
            return 14
    assert wendacor.hcm_version_changes_chapter("7.1", Index()) is True
    assert wendacor.hcm_version_changes_chapter("7.1", True) is False  # bool is an int (1)


def test_borrow_cell_refuses_reentry():
    # A shared borrow is held while arguments convert, so an argument whose
    # __index__ re-enters the object exclusively is refused ("Already
    # borrowed"); the object is usable again afterwards.
    facility = wendacor.PlanningFacility()

    class Reentrant:
        def __index__(self):
            facility.run_analysis()
            return 0

    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        facility.dc_ratio(Reentrant(), 0)
    with pytest.raises(ValueError):
        facility.run_analysis()  # no sections: the borrow was released


def test_instances_hold_independent_records():
    a = wendacor.PlanningFacility('{"sections":[{}]}')
    b = wendacor.PlanningFacility()
    a.run_analysis()
    assert a.num_sections == 1 and b.num_sections == 0
    assert type(a) is wendacor.PlanningFacility
    with pytest.raises(TypeError):
        class Sub(wendacor.PlanningFacility):  # final classes, like the builtins they mimic
            pass


# Python's json.dumps writes inf and NaN as these tokens; every class's reader
# refuses them naming the field's path, with the line and column kept.
@pytest.mark.parametrize("cls, doc, path, null_ok", [
    ("UrbanSegment", {"through_demand_veh_h": 600, "through_control_delay_s": float("inf")},
     "through_control_delay_s", True),
    ("FreewayFacility", {"segments": [{"seg_type": "Basic"}, {"seg_type": "Basic", "length_ft": float("nan")}],
                         "mainline_demand": [4000]}, "segments[1].length_ft", False),
    ("SignalizedIntersection", {"cycle_length_s": float("-inf")}, "cycle_length_s", False),
    ("Twsc", {"demand": {"v2": float("inf")}}, "demand.v2", False),
    ("Roundabouts", {"nb": {"v_l": float("nan")}, "sb": {}, "eb": {}, "wb": {}}, "nb.v_l", False),
    ("Interchange", {"form": "Diamond", "cycle_length_s": float("inf")}, "cycle_length_s", False),
    ("UrbanFacility", {"segments": [{"through_capacity_veh_h": float("nan")}]},
     "segments[0].through_capacity_veh_h", True),
])
def test_non_finite_numbers_are_refused_naming_the_field(cls, doc, path, null_ok):
    text = json.dumps(doc)
    token = next(t for t in ("-Infinity", "Infinity", "NaN") if t in text)
    with pytest.raises(ValueError) as e:
        getattr(wendacor, cls)(text)
    message = str(e.value)
    assert f"{path}: {token} is not JSON (a JSON number is finite), expected " in message
    assert message.endswith(f" at line 1 column {text.index(token) + 1}")
    assert (" or null at line" in message) == null_ok
