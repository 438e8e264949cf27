"""ManagedLanes: HCM Chapter 12 basic managed-lane segments."""
import inspect
import math
import re

import pytest
from hypothesis import given, settings, strategies as st

from wendacor import ManagedLanes

# Exhibit 12-13 style parameters per separation type:
# friction, friction density, BP at 75, BP slope, capacity at 75, exponent at 55,
# exponent slope, speed slope, density at capacity.
PARAMS = {
    "ContinuousAccess": (True, 45, 500, 0, 1800, 2.5, 0, 0, 30),
    "Buffer1": (True, 42, 600, 0, 1700, 1.4, 0, 0.0033, 30),
    "Buffer2": (False, 0, 500, 10, 1850, 1.5, 0.02, 0, 45),
    "Barrier1": (False, 0, 800, 0, 1750, 1.4, 0, 0.004, 35),
    "Barrier2": (False, 0, 700, 20, 2100, 1.3, 0.02, 0, 45),
}
SPELLING = {"ContinuousAccess": "continuous_access", "Buffer1": "buffer1", "Buffer2": "buffer2",
            "Barrier1": "barrier1", "Barrier2": "barrier2"}


def expected(kind, ffs=65.0, demand=0.0, gp_density=0.0, caf=1.0, saf=1.0):
    """Breakpoint, capacity, speed, density and LOS by Equations 12-12 to 12-14."""
    friction, k_fr, bp0, bp_slope, c75, a0, a_slope, s_slope, k_c = PARAMS[kind]
    f = ffs * saf
    bp = caf ** 2 * (bp0 + bp_slope * (75 - f))
    c = caf * (c75 - 10 * (75 - f))
    active = friction and gp_density > 35
    if demand <= bp:
        s = f - s_slope * demand
    elif demand <= c:
        x = (demand - bp) / (c - bp)
        a = a0 + a_slope * (f - 55)
        rising = c / k_c > f - s_slope * bp
        if rising and active and a > 2:  # the curve's lowest point, past which it would rise
            d1, d2 = f - s_slope * bp - c / k_c, c / k_c - c / k_fr
            x = min(x, (2 * d2 / (a * -d1)) ** (1 / (a - 2)))
        s = f - s_slope * bp - x ** a * (f - s_slope * bp - c / k_c)
        if active:
            s -= (c / k_c - c / k_fr) * x ** 2
        if rising:  # never above the breakpoint speed
            s = min(s, f - s_slope * bp)
    else:
        s = 0.0
    density = demand / s if s > 0 else 50.0
    los = "F" if demand > c else next((l for b, l in [(11, "A"), (18, "B"), (26, "C"), (35, "D"), (45, "E")]
                                       if density <= b), "F")
    return bp, c, s, density, los


def results(m):
    return m.breakpoint, m.capacity, m.speed, m.density, m.los


# ---- class surface -----------------------------------------------------------------

DOCS = {
    "calculate_breakpoint": "Breakpoint BP (pc/h/ln) - Equation 12-13.",
    "calculate_capacity": "Adjusted capacity c_adj (pc/h/ln) - Equation 12-14.",
    "calculate_speed": "Space mean speed S_ML (mi/h) - Equation 12-12.",
    "calculate_density": "Density (pc/mi/ln).",
    "determine_los": "Level of service letter (Exhibit 12-15 criteria).",
    "run_analysis": "Run the full managed lane analysis; returns the LOS letter.",
    "set_demand": None,
    "set_gp_density": None,
    "has_friction_effect": "Whether the segment type is subject to GP-lane friction\n"
                           "(continuous access and Buffer 1 types).",
    "is_friction_active": "Whether friction is active (K_GP > 35 pc/mi/ln on a friction type).",
}
PARAMS_OF = {"set_demand": "(self, /, v_p)", "set_gp_density": "(self, /, k_gp)"}


def test_class_surface():
    assert str(inspect.signature(ManagedLanes)) == \
        "(lane_type=None, ffs=None, demand=None, gp_density=None, caf=None, saf=None)"
    assert not ManagedLanes.__doc__
    methods = [n for n, v in vars(ManagedLanes).items() if callable(v) and not n.startswith("__")]
    assert methods == list(DOCS)
    for name, doc in DOCS.items():
        method = getattr(ManagedLanes, name)
        assert method.__doc__ == doc, name
        assert str(inspect.signature(method)) == PARAMS_OF.get(name, "(self, /)"), name


@pytest.mark.parametrize("name", ["breakpoint", "capacity", "speed", "density", "los"])
def test_properties_are_read_only(name):
    m = ManagedLanes()
    with pytest.raises(AttributeError):
        setattr(m, name, 1.0)
    with pytest.raises(AttributeError):
        delattr(m, name)
    assert getattr(ManagedLanes, name).__doc__ is None


@pytest.mark.parametrize("kwargs, text", [
    ({}, "ManagedLanes(type=ContinuousAccess, ffs=65, demand=0, gp_density=0.0)"),
    ({"lane_type": "BARRIER2", "ffs": 70.6, "demand": 1500.4, "gp_density": 12.26},
     "ManagedLanes(type=Barrier2, ffs=71, demand=1500, gp_density=12.3)"),
    ({"lane_type": "buffer1", "ffs": 1e-3, "demand": 1e6, "gp_density": 0.04},
     "ManagedLanes(type=Buffer1, ffs=0, demand=1000000, gp_density=0.0)"),
    # caf and saf are not shown; saf never changes the ffs shown.
    ({"ffs": 60, "caf": 0.9, "saf": 0.5}, "ManagedLanes(type=ContinuousAccess, ffs=60, demand=0, gp_density=0.0)"),
])
def test_repr(kwargs, text):
    m = ManagedLanes(**kwargs)
    m.run_analysis()
    assert repr(m) == text


# ---- construction ------------------------------------------------------------------

@pytest.mark.parametrize("text, kind", [
    (None, "ContinuousAccess"), ("continuous", "ContinuousAccess"), ("Continuous_Access", "ContinuousAccess"),
    ("CONTINUOUS", "ContinuousAccess"), ("buffer1", "Buffer1"), ("BUFFER2", "Buffer2"),
    ("Barrier1", "Barrier1"), ("bArRiEr2", "Barrier2"),
])
def test_lane_type_spellings(text, kind):
    m = ManagedLanes(text)
    assert repr(m).startswith(f"ManagedLanes(type={kind},")
    assert m.has_friction_effect() is PARAMS[kind][0]


@pytest.mark.parametrize("text", ["continuous-access", " buffer1", "buffer1 ", "Buffer 1", "",
                                  "ContinuousAccess", "BARRIER3", "ÄBarrier1"])
def test_unknown_lane_type(text):
    lowered = "".join(c.lower() if c.isascii() else c for c in text)
    with pytest.raises(ValueError, match="^" + re.escape("unknown lane_type: " + lowered) + "$"):
        ManagedLanes(text)


class Real:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


@pytest.mark.parametrize("args, kwargs, exc, pattern", [
    ((1,), {}, TypeError, "^argument 'lane_type': "),
    ((b"buffer1",), {}, TypeError, "^argument 'lane_type': "),
    ((), {"ffs": "65"}, TypeError, "^argument 'ffs': "),
    ((), {"saf": [1.0]}, TypeError, "^argument 'saf': "),
    # Every argument converts before the lane type is read.
    (("nope",), {"gp_density": "x"}, TypeError, "^argument 'gp_density': "),
    (("nope",), {"caf": None}, ValueError, "^unknown lane_type: nope$"),
    ((), {"speed": 1.0}, TypeError, "unexpected keyword argument 'speed'"),
    (("buffer1", 1, 2, 3, 4, 5, 6), {}, TypeError, "ManagedLanes"),
    (("buffer1",), {"lane_type": "buffer2"}, TypeError, "lane_type"),
])
def test_argument_errors(args, kwargs, exc, pattern):
    with pytest.raises(exc, match=pattern):
        ManagedLanes(*args, **kwargs)


def test_arguments_by_position_and_keyword():
    a = ManagedLanes("barrier1", 70, Real(900.0), True, 0.95, None)
    b = ManagedLanes(saf=1.0, caf=0.95, gp_density=1.0, demand=900.0, ffs=70.0, lane_type="Barrier1")
    assert a.run_analysis() == b.run_analysis()
    assert results(a) == results(b)
    assert results(a)[:4] == pytest.approx(expected("Barrier1", 70, 900, 1, 0.95)[:4], rel=1e-12)


def test_results_before_analysis():
    assert results(ManagedLanes()) == (0.0, 0.0, 65.0, 0.0, None)
    assert results(ManagedLanes(ffs=58.5, saf=0.9)) == (0.0, 0.0, 58.5, 0.0, None)


# ---- full analysis -------------------------------------------------------------------

def test_defaults_end_to_end():
    m = ManagedLanes()
    assert m.run_analysis() == "A"
    assert results(m) == (500.0, 1700.0, 65.0, 0.0, "A")


@pytest.mark.parametrize("kind", list(PARAMS))
@pytest.mark.parametrize("ffs, demand, gp_density, caf, saf", [
    (65.0, 400.0, 0.0, 1.0, 1.0),     # below every breakpoint
    (65.0, 1200.0, 40.0, 1.0, 1.0),   # on the curve, friction where the type allows it
    (70.0, 1500.0, 30.0, 1.0, 1.0),
    (60.0, 1350.0, 50.0, 0.9, 0.95),  # adjustment factors
    (75.0, 2500.0, 0.0, 1.0, 1.0),    # above capacity
])
def test_run_analysis(kind, ffs, demand, gp_density, caf, saf):
    m = ManagedLanes(SPELLING[kind], ffs, demand, gp_density, caf, saf)
    bp, c, s, density, los = expected(kind, ffs, demand, gp_density, caf, saf)
    assert m.run_analysis() == los
    assert (m.breakpoint, m.capacity, m.speed, m.density) == pytest.approx((bp, c, s, density), rel=1e-12)
    assert m.los == los


@pytest.mark.parametrize("kind, ffs, bp, c", [
    ("ContinuousAccess", 65.0, 500.0, 1700.0),
    ("Buffer2", 65.0, 600.0, 1750.0),
    ("Barrier2", 55.0, 1100.0, 1900.0),
    ("Barrier1", 75.0, 800.0, 1750.0),
    ("Buffer1", 80.0, 600.0, 1750.0),
])
def test_breakpoint_and_capacity(kind, ffs, bp, c):
    m = ManagedLanes(SPELLING[kind], ffs)
    assert m.calculate_breakpoint() == bp
    assert m.calculate_capacity() == c
    assert (m.speed, m.density, m.los) == (ffs, 0.0, None)
    caf = ManagedLanes(SPELLING[kind], ffs, caf=0.9, saf=0.9)
    exp_bp, exp_c = expected(kind, ffs, caf=0.9, saf=0.9)[:2]
    assert caf.calculate_breakpoint() == pytest.approx(exp_bp, rel=1e-12)
    assert caf.calculate_capacity() == pytest.approx(exp_c, rel=1e-12)


@pytest.mark.parametrize("kind, gp_density, active", [
    ("ContinuousAccess", 40.0, True),
    ("ContinuousAccess", 35.0, False),
    ("ContinuousAccess", 35.01, True),
    ("Buffer1", 36.0, True),
    ("Buffer2", 40.0, False),
    ("Barrier1", 100.0, False),
    ("Barrier2", 100.0, False),
])
def test_friction(kind, gp_density, active):
    m = ManagedLanes(SPELLING[kind], 65.0, 1500.0, gp_density)
    assert m.is_friction_active() is active
    m.run_analysis()
    no_friction = ManagedLanes(SPELLING[kind], 65.0, 1500.0, 0.0)
    no_friction.run_analysis()
    assert (m.speed < no_friction.speed) is active
    assert m.speed == pytest.approx(expected(kind, 65.0, 1500.0, gp_density)[2], rel=1e-12)


def test_friction_example():
    # Continuous access, FFS 65: BP 500, c 1700, x = 1000/1200.
    x = 1000 / 1200
    curve = x ** 2.5 * (65 - 1700 / 30)
    friction = (1700 / 30 - 1700 / 45) * x ** 2
    with_friction = ManagedLanes(demand=1500, gp_density=40)
    without = ManagedLanes(demand=1500, gp_density=35)
    with_friction.run_analysis()
    without.run_analysis()
    assert with_friction.speed == pytest.approx(65 - curve - friction, rel=1e-12)
    assert without.speed == pytest.approx(65 - curve, rel=1e-12)


@pytest.mark.parametrize("demand, gp_density, speed, density, los", [
    (1700.0, 0.0, 1700 / 30, 30.0, "D"),      # demand equal to capacity is graded by density
    (1700.0, 40.0, 1700 / 45, 45.0, "E"),     # 45 pc/mi/ln is still E
    (1700.5, 0.0, 0.0, 50.0, "F"),
])
def test_capacity_edge(demand, gp_density, speed, density, los):
    m = ManagedLanes(demand=demand, gp_density=gp_density)
    assert m.run_analysis() == los
    assert m.speed == pytest.approx(speed, rel=1e-12)
    assert m.density == pytest.approx(density, rel=1e-12)


# At exactly its capacity a lane's density is the capacity density of its type (the friction density
# where GP friction acts): c over the computed speed c / K can round just past K, and past 45 grade F.
def capacity_density(kind, gp_density):
    friction, k_fr, *_, k_c = PARAMS[kind]
    return k_fr if friction and gp_density > 35 else k_c


@pytest.mark.parametrize("kind", PARAMS)
@pytest.mark.parametrize("gp_density", [0.0, 40.0])
def test_at_capacity_the_density_is_the_capacity_density(kind, gp_density):
    k = capacity_density(kind, gp_density)
    for ffs in range(55, 76):
        c = expected(kind, ffs=float(ffs))[1]
        m = ManagedLanes(SPELLING[kind], float(ffs), c, gp_density)
        assert m.run_analysis() == ("D" if k <= 35 else "E"), ffs
        assert m.capacity == c and m.density == k, ffs


@settings(max_examples=60, derandomize=True, deadline=None, database=None)
@given(kind=st.sampled_from(sorted(PARAMS)), ffs=st.floats(50.0, 80.0), caf=st.floats(0.7, 1.1),
       saf=st.floats(0.7, 1.1), gp_density=st.sampled_from([0.0, 40.0]))
def test_a_lane_at_capacity_is_never_f(kind, ffs, caf, saf, gp_density):
    m = ManagedLanes(SPELLING[kind], ffs, caf=caf, saf=saf)
    m.run_analysis()
    at = ManagedLanes(SPELLING[kind], ffs, m.capacity, gp_density, caf, saf)
    letter = at.run_analysis()
    friction, k_fr, *_, s_slope, k_c = PARAMS[kind]
    breakpoint_speed = ffs * saf - s_slope * m.breakpoint
    at_capacity_speed = expected(kind, ffs, m.capacity, gp_density, caf, saf)[2]
    falls = m.capacity / k_c <= breakpoint_speed or (friction and gp_density > 35
                                                       and at_capacity_speed == pytest.approx(m.capacity / k_fr))
    if falls:
        assert letter != "F"
        assert at.density == capacity_density(kind, gp_density)
    else:
        # A curve flat at its breakpoint speed up to capacity (c / K above that speed, as at Barrier 1 with
        # FFS 50 and SAF 0.75: 37.5 mi/h) reaches capacity above its capacity density, F past 45.
        assert at.density == m.capacity / at.speed > capacity_density(kind, gp_density)
        assert letter == ("F" if at.density > 45 else "E" if at.density > 35 else "D")


# ---- the curve never rises with demand --------------------------------------------------

# Where c / K lies above the breakpoint speed F - slope x BP, Equation 12-12 would bend upward: the speed
# is the lowest the curve has reached, the breakpoint speed without GP friction. Buffer 1 at FFS 48:
# c 1,430, c / 30 = 47.7 above 48 - 1.98 but below 48 (it rose 46.02 -> 47.67 without passing the FFS);
# continuous access at FFS 45: c 1,500, c / 30 = 50 above 45, where friction still takes the curve down
# to c / K_f = 33.3 (a = 2.5: 45 + 5 x^2.5 - 16.7 x^2 falls all the way, as before).
@pytest.mark.parametrize("kind, ffs, gp_density, at_capacity", [
    ("Buffer1", 48.0, 0.0, 48 - 0.0033 * 600),
    ("ContinuousAccess", 45.0, 0.0, 45.0),
    ("ContinuousAccess", 45.0, 40.0, 1500 / 45),    # friction: down to c / K_f = 33.3
    # FFS 30: c 1,350, 30 + 15 x^2.5 - 15 x^2 falls to its lowest point x* = (30 / 37.5)^2 = 0.64 and
    # rose back to c / K_f = 30 after it; it stays at 28.77 from there.
    ("ContinuousAccess", 30.0, 40.0, 30 + 15 * 0.64 ** 2.5 - 15 * 0.64 ** 2),
    ("Barrier2", 35.0, 0.0, 35.0),
])
def test_a_capacity_speed_above_the_breakpoint_speed_keeps_it(kind, ffs, gp_density, at_capacity):
    c = expected(kind, ffs)[1]
    speeds = []
    for demand in (0.25 * c, 0.5 * c, 0.75 * c, 0.9 * c, c):
        m = ManagedLanes(SPELLING[kind], ffs, demand, gp_density)
        m.run_analysis()
        assert m.speed == pytest.approx(expected(kind, ffs, demand, gp_density)[2], rel=1e-12)
        speeds.append(m.speed)
    assert speeds == sorted(speeds, reverse=True) and speeds[0] <= ffs
    assert speeds[-1] == pytest.approx(at_capacity, rel=1e-12)
    assert m.density == pytest.approx(c / at_capacity, rel=1e-12)


# Law: over generated lanes of every type (FFS 25 to 80 mi/h, CAF and SAF drawn, with and without GP
# friction) the speed is never above the adjusted FFS and never rises as the demand rises to capacity in
# small steps across the breakpoint, and the lane at capacity is not graded past its density there.
@settings(max_examples=100, derandomize=True, deadline=None, database=None)
@given(kind=st.sampled_from(sorted(PARAMS)), ffs=st.floats(25.0, 80.0), caf=st.floats(0.6, 1.2),
       saf=st.floats(0.5, 1.2), gp_density=st.sampled_from([0.0, 40.0]))
def test_law_speed_never_above_ffs_nor_rising(kind, ffs, caf, saf, gp_density):
    probe = ManagedLanes(SPELLING[kind], ffs, caf=caf, saf=saf)
    probe.run_analysis()
    c = probe.capacity
    steps = 200
    previous = None
    for k in range(steps + 1):
        m = ManagedLanes(SPELLING[kind], ffs, c * (k / steps), gp_density, caf, saf)
        m.run_analysis()
        assert m.speed <= ffs * saf, (k, m.speed)
        if previous is not None:
            assert m.speed <= previous, (k, previous, m.speed)
        previous = m.speed
    assert m.density == pytest.approx(c / m.speed, rel=1e-9) or m.density == capacity_density(kind, gp_density)


# ---- step methods ----------------------------------------------------------------------

def test_speed_step_before_breakpoint_ignores_saf():
    m = ManagedLanes("buffer2", 70.0, 1200.0, saf=0.9)
    # BP and c are computed from the unadjusted 70 mi/h.
    assert m.calculate_speed() == pytest.approx(expected("Buffer2", 70.0, 1200.0)[2], rel=1e-12)
    assert (m.breakpoint, m.capacity) == expected("Buffer2", 70.0)[:2]
    assert m.run_analysis() == expected("Buffer2", 70.0, 1200.0, saf=0.9)[4]
    assert m.speed == pytest.approx(expected("Buffer2", 70.0, 1200.0, saf=0.9)[2], rel=1e-12)


def test_steps_in_order_match_run_analysis():
    steps = ManagedLanes("buffer1", 65.0, 1300.0, 38.0, 0.95, 0.97)
    full = ManagedLanes("buffer1", 65.0, 1300.0, 38.0, 0.95, 0.97)
    full.run_analysis()
    assert steps.calculate_breakpoint() == full.breakpoint
    assert steps.calculate_capacity() == full.capacity
    assert steps.calculate_speed() == full.speed
    assert steps.calculate_density() == full.density
    assert steps.determine_los() == full.los


def test_setters_change_inputs_only():
    m = ManagedLanes(demand=800.0, gp_density=10.0)
    m.run_analysis()
    before = results(m)
    assert m.set_demand(1500.0) is None
    assert m.set_gp_density(40.0) is None
    assert results(m) == before
    assert m.is_friction_active()
    assert repr(m) == "ManagedLanes(type=ContinuousAccess, ffs=65, demand=1500, gp_density=40.0)"
    # The speed step reuses the stored BP and capacity with the new inputs.
    assert m.calculate_speed() == pytest.approx(expected("ContinuousAccess", 65.0, 1500.0, 40.0)[2], rel=1e-12)
    # The density is positive, so determine_los grades the old density.
    assert m.determine_los() == before[4]
    assert m.calculate_density() == pytest.approx(1500.0 / m.speed, rel=1e-12)


def test_step_methods_use_stored_values():
    m = ManagedLanes(demand=100.0)
    # No capacity computed yet: 100 > 0 grades F.
    assert m.determine_los() == "F"
    assert (m.breakpoint, m.capacity, m.density) == (0.0, 0.0, 0.0)
    fresh = ManagedLanes(demand=650.0)
    # Density step on a positive speed divides by the stored 65 mi/h.
    assert fresh.calculate_density() == 10.0
    over = ManagedLanes(demand=1800.0)
    over.run_analysis()
    assert (over.speed, over.density, over.los) == (0.0, 50.0, "F")
    over.set_demand(400.0)
    # The speed is 0, so the density step recomputes it first (400 is below BP 500).
    assert over.calculate_density() == 400.0 / 65.0
    assert over.speed == 65.0
    empty = ManagedLanes()
    assert empty.determine_los() == "A"  # density 0 is recomputed: 0 / 65
    assert empty.speed == 65.0


@pytest.mark.parametrize("method, arg, shown", [
    ("set_demand", "v_p", "demand=7, gp_density=0.0"),
    ("set_gp_density", "k_gp", "demand=0, gp_density=7.0"),
])
def test_setter_arguments(method, arg, shown):
    m = ManagedLanes()
    with pytest.raises(TypeError, match=f"^argument '{arg}': "):
        getattr(m, method)("1")
    with pytest.raises(TypeError, match=f"missing required argument '{arg}'"):
        getattr(m, method)()
    with pytest.raises(TypeError, match=f"^argument '{arg}': "):
        getattr(m, method)(None)
    getattr(m, method)(**{arg: Real(7.0)})
    assert repr(m).endswith(shown + ")")
    getattr(m, method)(7)
    assert repr(m).endswith(shown + ")")


# ---- borrowing -------------------------------------------------------------------------

@pytest.mark.parametrize("reenter", [
    lambda m: m.speed,
    lambda m: m.los,
    lambda m: m.is_friction_active(),
    lambda m: repr(m),
    lambda m: m.run_analysis(),
    lambda m: m.set_gp_density(1.0),
])
def test_reentry_while_exclusively_borrowed(reenter):
    m = ManagedLanes(demand=500.0)

    class Sneaky:
        def __float__(self):
            reenter(m)
            return 900.0

    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        m.set_demand(Sneaky())
    # The borrow is released and nothing changed.
    assert repr(m) == "ManagedLanes(type=ContinuousAccess, ffs=65, demand=500, gp_density=0.0)"
    assert m.run_analysis() == "A"


# Numbers no managed lane can have are refused, naming the key (a NaN speed graded F, a
# closed lane A); a setter refusing leaves the segment as it was.
@pytest.mark.parametrize("kwargs, message", [
    ({"ffs": float("nan")}, "ffs must be in (0, inf), got NaN"),
    ({"caf": 0.0}, "caf must be in (0, inf), got 0"),
    ({"saf": -1.0}, "saf must be in (0, inf), got -1"),
    ({"demand": -500.0}, "demand must be in [0, inf), got -500"),
    ({"gp_density": float("inf")}, "gp_density must be in [0, inf), got inf"),
])
def test_impossible_numbers_are_refused(kwargs, message):
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        ManagedLanes(**kwargs)


@pytest.mark.parametrize("setter, value, message", [
    ("set_demand", -1.0, "demand must be in [0, inf), got -1"),
    ("set_gp_density", float("nan"), "gp_density must be in [0, inf), got NaN"),
])
def test_setters_refuse_impossible_numbers(setter, value, message):
    m = ManagedLanes(demand=500.0, gp_density=20.0)
    before = repr(m)
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        getattr(m, setter)(value)
    assert repr(m) == before
