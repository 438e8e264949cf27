"""RampSegment: HCM Chapter 14 merge and diverge segments (7th Edition and
Edition 7.1) and the Chapter 28 ramp service-volume functions."""
import inspect
import json
import math
import re

import pytest
from hypothesis import example, given, settings, strategies as st

from wendacor import RampSegment, ramp_service_flow_rate_ideal, ramp_service_volumes

# ---- reference model, written from the HCM equations --------------------------------
K = {"level": 1, "rolling": 2, "mountainous": 4}
MERGE = {"onramp", "major_merge"}


def inputs(**kw):
    """The constructor defaults, overridden by `kw` (the same spellings the class takes)."""
    d = dict(ramp_type="onramp", ramp_side="right", ramp_lanes=1, freeway_lanes=3, freeway_ffs=70.0,
             ramp_ffs=35.0, accel_lane_length=800.0, accel_lane_length2=None, decel_lane_length=400.0,
             decel_lane_length2=None, freeway_demand=4000.0, ramp_demand=500.0, phf=0.94,
             heavy_vehicle_pct=0.05, ramp_heavy_vehicle_pct=None, terrain="level", adjacent_upstream="none",
             upstream_distance=None, upstream_ramp_flow=None, adjacent_downstream="none",
             downstream_distance=None, downstream_ramp_flow=None, caf=1.0, saf=1.0)
    d.update(kw)
    return d


def v7(s):
    """7th Edition Steps 1-5, density and LOS."""
    merge = s["ramp_type"] in MERGE
    n = s["freeway_lanes"]
    n4 = min(n, 4)
    k = K[s["terrain"]]
    la, ld, sfr = s["accel_lane_length"], s["decel_lane_length"], s["ramp_ffs"]
    fhv = 1 / (1 + s["heavy_vehicle_pct"] * k)
    vf = whole = s["freeway_demand"] / (fhv * s["phf"])
    if n >= 5:
        if merge:
            v5 = 2500 if vf >= 8500 else vf * (0.285 if vf >= 7500 else 0.27 if vf >= 6500 else
                                               0.24 if vf >= 5500 else 0.22)
        else:
            v5 = vf * (0.2 if vf >= 7000 else 0.15 if vf >= 5500 else 0.1 if vf >= 4000 else 0)
        vf -= v5
    pr = s["ramp_heavy_vehicle_pct"] if s["ramp_heavy_vehicle_pct"] is not None else s["heavy_vehicle_pct"]
    vr = s["ramp_demand"] / (s["phf"] / (1 + pr * k))
    two = s["ramp_lanes"] == 2
    up, down = s["adjacent_upstream"], s["adjacent_downstream"]
    lup, vu = s["upstream_distance"], s["upstream_ramp_flow"]
    ldown, vd = s["downstream_distance"], s["downstream_ramp_flow"]
    if vu is not None:
        vu = vu / (s["phf"] * fhv)
    if vd is not None:
        vd = vd / (s["phf"] * fhv)
    if merge:
        if two:
            p = {2: 1.0, 3: 0.555}.get(n, 0.209)
        elif n4 == 2:
            p = 1.0
        elif n4 == 3:
            c = []
            if up == "off" and lup is not None:
                leq = 0.214 * (vf + vr) + 0.444 * la + 52.32 * sfr - 2403
                if lup < leq:
                    c.append(0.7289 - 0.0000135 * (vf + vr) - 0.003296 * sfr + 0.000063 * lup)
            if down == "off" and ldown is not None and vd is not None:
                if ldown < vd / (0.1096 + 0.000107 * la):
                    c.append(0.5487 + 0.2628 * vd / ldown)
            p = min(max(max(c) if c else 0.5775 + 0.000028 * la, 0), 1)
        else:
            p = 0.2178 - 0.000125 * vr + (0.01115 * la / sfr if vf / sfr <= 72 else 0)
            p = min(max(p, 0), 1)
        v12 = vf * p
    else:
        if two:
            p = {2: 1.0, 3: 0.45}.get(n, 0.26)
        elif n4 == 2:
            p = 1.0
        elif n4 == 3:
            c = []
            if up == "on" and lup is not None and vu is not None and vu / lup <= 0.2:
                d = 0.071 + 0.000023 * vf - 0.000076 * vr
                if d > 0 and lup < vu / d:
                    c.append(0.717 - 0.000039 * vf + 0.604 * vu / lup)
            if down == "off" and ldown is not None and vd is not None:
                d = 1.15 - 0.000032 * vf - 0.000369 * vr
                if d > 0 and ldown < vd / d:
                    c.append(0.616 - 0.000021 * vf + 0.124 * vd / ldown)
            p = min(max(max(c) if c else 0.76 - 0.000025 * vf - 0.000046 * vr, 0), 1)
        else:
            p = 0.436
        v12 = vr + (vf - vr) * p
    if s["ramp_side"] == "left" and n >= 3:
        v12 *= (1.12 if n == 3 else 1.2) if merge else (1.05 if n == 3 else 1.1)
    c = []
    if n4 == 3:
        if vf - v12 > 2700:
            c.append(vf - 2700)
        if vf - v12 > 0.75 * v12:
            c.append(vf / 1.75)
    elif n4 == 4:
        if (vf - v12) / 2 > 2700:
            c.append(vf - 5400)
        if (vf - v12) / 2 > 0.75 * v12:
            c.append(vf / 2.5)
    if c:
        v12 = max(c)
    vr12 = vr + v12 if merge else v12
    voa = (vf - v12) / (n4 - 2) if n >= 3 else 0.0
    ffs = s["freeway_ffs"]
    cfl = 2400 if ffs >= 70 else 2350 if ffs >= 65 else 2300 if ffs >= 60 else 2250
    cap_f = n * cfl * s["caf"]
    rf = s["ramp_ffs"]
    cr = 2200 if rf > 50 else 2100 if rf > 40 else 2000 if rf > 30 else 1900 if rf >= 20 else 1800
    cap_r = s["caf"] * cr * (2 if two else 1)
    # The capacity checks compare the whole freeway flow, lane 5 included.
    vc = whole + vr if merge else whole
    vc_ratio = vc / cap_f if cap_f > 0 else math.inf
    dec = vr > cap_r or vc > cap_f
    la2, ld2 = s["accel_lane_length2"], s["decel_lane_length2"]
    l_on = min(2 * la + la2, 1500) if two and la2 is not None else la
    l_off = min(2 * ld + ld2, 1500) if two and ld2 is not None else ld
    rt = s["ramp_type"]
    # Equations 14-22 and 14-23, never below 0 (light traffic beside a long lane).
    if rt == "onramp":
        density = max(5.475 + 0.00734 * vr + 0.0078 * v12 - 0.00627 * l_on, 0.0)
    elif rt == "offramp":
        density = max(4.252 + 0.0086 * v12 - 0.009 * l_off, 0.0)
    elif rt == "major_merge":
        density = None
    else:
        density = 0.0175 * whole / n  # the whole approaching flow: lane 5 is the v12 models' only
    if dec:
        los = "F"
    elif density is None:
        los = None
    else:
        los = next((l for b, l in [(10, "A"), (20, "B"), (28, "C"), (35, "D")] if density <= b), "E")
    f = ffs * s["saf"]
    if merge:
        ms = 0.321 + 0.0039 * math.exp(min(vr12, 4600) / 1000) - 0.002 * (s["saf"] * l_on * sfr) / 1000
        sr = min(f - (f - 42) * ms, f)
        so = None if n < 3 else (f if voa < 500 else f - 0.0036 * (voa - 500) if voa <= 2300
                                 else f - 6.53 - 0.006 * (voa - 2300))
    else:
        ds = 0.883 + 0.00009 * vr - 0.013 * (sfr * s["saf"])
        sr = f - (f - 42) * ds
        so = None if n < 3 else (1.097 * f if voa < 1000 else 1.097 * f - 0.0039 * (voa - 1000))
    spd = sr
    if so is not None:
        no = n4 - 2
        t = vr12 + voa * no
        if t > 0 and sr > 0 and so > 0:
            spd = min(t / (vr12 / sr + voa * no / so), f)
    return dict(flow_freeway=vf, flow_ramp=vr, p_f=p, v12=v12, vr12=vr12, capacity_freeway=cap_f,
                capacity_ramp=cap_r, vc_ratio=vc_ratio, demand_exceeds_capacity=dec,
                exceeds_max_desirable=vr12 > (4600 if merge else 4400), density=density, los=los,
                speed_ramp=sr, speed_outer=so, speed_avg=spd, voa=voa)


def v71(s):
    """Edition 7.1 model."""
    merge = s["ramp_type"] in MERGE
    n = s["freeway_lanes"]
    k = K[s["terrain"]]
    p = s["heavy_vehicle_pct"]
    pr = s["ramp_heavy_vehicle_pct"] if s["ramp_heavy_vehicle_pct"] is not None else p
    vf = vr = 0.0
    if s["phf"] > 0:
        vf = s["freeway_demand"] * (1 + p * k) / s["phf"]
        vr = s["ramp_demand"] * (1 + pr * k) / s["phf"]
    fi = vf + vr if merge else vf
    vp = fi / max(n, 1)
    ffs = s["freeway_ffs"]
    f = ffs * s["saf"]
    c = min(2200 + 10 * (ffs - 50), 2400) * s["caf"]
    bp = s["caf"] ** 2 * (1000 + 40 * (75 - f))
    if vp <= bp:
        sb = f
    elif vp > c:
        sb = 0.0
    elif c / 45 > f:  # a capacity speed above FFS': flat at FFS' up to capacity
        sb = f
    elif c - bp > 0:
        sb = f - (f - c / 45) * ((vp - bp) / (c - bp)) ** 2
    else:
        sb = c / 45
    L = (s["accel_lane_length"] if merge else s["decel_lane_length"]) or 0.0
    e = 0.00408 if merge else 0.00014
    r = (vr / L if merge else vr / L ** 0.536) if L > 0 else 0.0
    imp = max(0.0, e * (vp - 500) * r) if L > 0 else 0.0
    # capacity: density(x) = 35 -> x = 35 (S(x) - I(x)) on the unclipped curve
    q = (c - bp) ** 2
    cap = None
    if c / 45 > f:  # flat all the way: the flat part's root, at most c'
        cap = min(35 * (f + 500 * e * r) / (1 + 35 * e * r), c)
    elif q > 0:
        A = 35 * (f - c / 45) / q
        B = 1 + 35 * e * r - 2 * A * bp
        C = A * bp ** 2 - 35 * f - 35 * 500 * e * r
        disc = B * B - 4 * A * C
        flat = 35 * (f + 500 * e * r) / (1 + 35 * e * r)  # the root on the flat part below the breakpoint
        if A > 0 and disc < 0:  # no root on the curved part: the flat part reaches 35 before it
            cap = flat
        elif A > 0 and disc >= 0:
            cap = (math.sqrt(disc) - B) / (2 * A)
            if cap < bp:
                cap = flat
    dc = vp / cap if cap is not None and cap > 0 else None
    cfl = 2400 if ffs >= 70 else 2350 if ffs >= 65 else 2300 if ffs >= 60 else 2250
    capf = s["caf"] * n * cfl
    rf = s["ramp_ffs"]
    cr = (2200 if rf > 50 else 2100 if rf > 40 else 2000 if rf > 30 else 1900 if rf >= 20 else 1800)
    cr *= 2 if s["ramp_lanes"] == 2 else 1
    sp = sb - imp
    speed = sp if sp > 0 else None
    density = vp / sp if sp > 0 else math.inf
    if (dc is not None and dc > 1) or fi > capf or vr > cr:
        dec, los = True, "F"
    else:
        dec = False
        los = next((l for b, l in [(11, "A"), (18, "B"), (25, "C"), (30, "D"), (35, "E")] if density <= b), "F")
    return dict(flow_freeway=vf, flow_ramp=vr, flow_influence=fi, flow_per_lane=vp, ffs_adj=f,
                capacity_basic_adj=c, breakpoint_adj=bp, speed_basic=sb, speed_impedance=imp, speed_avg=speed,
                capacity_per_lane=cap, dc_ratio=dc, capacity_neighboring_freeway=capf,
                capacity_ramp_roadway=cr, demand_exceeds_capacity=dec, density=density, los=los)


def ideal_search(s, target, fraction=None, fixed=None):
    """HCM Chapter 28 service flow search: doubling from 1000 pc/h, then 50 bisections,
    bounded by the target density and by the capacity checks."""
    model = v71 if s.get("version") == "7.1" else v7
    base = dict(s, phf=1.0, heavy_vehicle_pct=0.0, ramp_heavy_vehicle_pct=0.0, caf=1.0, saf=1.0)

    def analysed(t):
        trial = dict(base, freeway_demand=t, ramp_demand=fraction * t) if fraction is not None else \
            dict(base, freeway_demand=fixed, ramp_demand=t)
        return model(trial)

    def density(t):
        d = analysed(t)["density"]
        return 0.0 if d is None else d

    # An off-ramp or a major diverge takes at most the freeway flow reaching it.
    def possible(t):
        v_f, v_r = (t, fraction * t) if fraction is not None else (fixed, t)
        return s["ramp_type"] in MERGE or v_r <= v_f

    def serves(t):
        return possible(t) and density(t) < target and not analysed(t)["demand_exceeds_capacity"]

    if not possible(0.0) or density(0.0) > target:
        return None
    lo, t, doublings = 0.0, 1000.0, 0
    while serves(t) and doublings < 60:
        lo, t, doublings = t, 2 * t, doublings + 1
    hi = t
    for _ in range(50):
        mid = (lo + hi) * 0.5
        lo, hi = (mid, hi) if serves(mid) else (lo, mid)
    bound = fixed if fraction is None else 0.0 if fraction > 1 else None
    if s["ramp_type"] not in MERGE and bound is not None and lo <= bound <= hi and serves(bound):
        return bound
    mid = (lo + hi) * 0.5
    return lo if not possible(mid) or analysed(mid)["demand_exceeds_capacity"] else mid


def make(**kw):
    return RampSegment(**{k: v for k, v in kw.items() if k != "version"}, version=kw.get("version"))


# ---- class surface --------------------------------------------------------------------------

SIGNATURE = ("(ramp_type=None, ramp_side=None, ramp_lanes=None, freeway_lanes=None, freeway_ffs=None, "
             "ramp_ffs=None, accel_lane_length=None, accel_lane_length2=None, decel_lane_length=None, "
             "decel_lane_length2=None, freeway_demand=None, ramp_demand=None, phf=None, heavy_vehicle_pct=None, "
             "ramp_heavy_vehicle_pct=None, terrain=None, adjacent_upstream=None, upstream_distance=None, "
             "upstream_ramp_flow=None, adjacent_downstream=None, downstream_distance=None, "
             "downstream_ramp_flow=None, caf=None, saf=None, version=None)")
STEPS = ["determine_demand_flow", "estimate_v12", "determine_capacity", "determine_density", "determine_los",
         "estimate_speed"]
# Results and what they read before any analysis.
BEFORE = {"flow_freeway": 0.0, "flow_ramp": 0.0, "p_f": None, "v12": 0.0, "vr12": 0.0, "capacity_freeway": 0.0,
          "capacity_ramp": 0.0, "vc_ratio": 0.0, "demand_exceeds_capacity": None, "exceeds_max_desirable": None,
          "density": 0.0, "speed_ramp": 0.0, "speed_outer": None, "speed_avg": 0.0, "los": None}


def test_class_surface():
    assert str(inspect.signature(RampSegment)) == SIGNATURE
    assert not RampSegment.__doc__
    attrs = [n for n in vars(RampSegment) if not n.startswith("__")]
    assert attrs == ["run_analysis", "analysis_v7_1", *STEPS, "version", *BEFORE]
    for name in ["run_analysis", "analysis_v7_1", *STEPS]:
        assert str(inspect.signature(getattr(RampSegment, name))) == "(self, /)"
    for name, ref in [("determine_demand_flow", "Equation 14-1"), ("estimate_v12", "Equations 14-2 to 14-19"),
                      ("determine_capacity", "Exhibits 14-10 and 14-12"), ("determine_los", "Exhibit 14-3"),
                      ("determine_density", "14-22, 14-23 and 14-28"), ("estimate_speed", "Exhibits 14-13 to 14-15")]:
        doc = getattr(RampSegment, name).__doc__
        assert ref in doc and "7th Edition only" in doc and '"7.1"' in doc, name
    assert RampSegment.version.__doc__ == 'The HCM edition this junction is analysed under, as "7" or "7.1".'
    assert str(inspect.signature(ramp_service_flow_rate_ideal)) == \
        "(segment, target_density, ramp_fraction=None, fixed_freeway_vf=None)"
    assert str(inspect.signature(ramp_service_volumes)) == "(sfi, f_hv, f_p, phf)"
    assert "Example Problem 5" in ramp_service_flow_rate_ideal.__doc__
    assert "SV = SF x PHF" in ramp_service_volumes.__doc__


def test_defaults_and_results_before_analysis():
    seg = RampSegment()
    assert repr(seg) == "RampSegment(type=OnRamp, side=Right, lanes=3, ffs=70, ramp_ffs=35)"
    assert seg.version == "7"
    assert {name: getattr(seg, name) for name in BEFORE} == BEFORE
    assert seg.analysis_v7_1() is None
    # The defaults are the reference's: the first step gives its flows.
    assert seg.determine_demand_flow() == pytest.approx((4000 * 1.05 / 0.94, 500 * 1.05 / 0.94), rel=1e-15)
    # Everything given explicitly as the defaults: the same analysis.
    explicit = make(**inputs())
    assert explicit.run_analysis() == RampSegment().run_analysis() == "C"


@pytest.mark.parametrize("kwargs, text", [
    ({"ramp_type": "major_diverge", "ramp_side": "LEFT", "freeway_lanes": 5, "freeway_ffs": 64.6, "ramp_ffs": 45.2},
     "RampSegment(type=MajorDiverge, side=Left, lanes=5, ffs=65, ramp_ffs=45)"),
    ({"ramp_type": "Major_Merge", "freeway_lanes": 4294967295, "freeway_ffs": 1e-3, "ramp_ffs": 0.4},
     "RampSegment(type=MajorMerge, side=Right, lanes=4294967295, ffs=0, ramp_ffs=0)"),
    ({"ramp_type": "off-ramp", "freeway_lanes": 2, "freeway_ffs": 1e6},
     "RampSegment(type=OffRamp, side=Right, lanes=2, ffs=1000000, ramp_ffs=35)"),
])
def test_repr(kwargs, text):
    assert repr(RampSegment(**kwargs)) == text


# ---- construction ------------------------------------------------------------------------------

@pytest.mark.parametrize("kwargs, kind", [
    ({"ramp_type": "merge"}, "OnRamp"), ({"ramp_type": "ON-RAMP"}, "OnRamp"), ({"ramp_type": "Merge"}, "OnRamp"),
    ({"ramp_type": "On_Ramp"}, "OnRamp"), ({"ramp_type": "onramp"}, "OnRamp"), ({"ramp_type": "diverge"}, "OffRamp"),
    ({"ramp_type": "OFFRAMP"}, "OffRamp"), ({"ramp_type": "off_ramp"}, "OffRamp"),
    ({"ramp_type": "Off-Ramp"}, "OffRamp"), ({"ramp_type": "MAJOR_MERGE"}, "MajorMerge"),
    ({"ramp_type": "major_diverge"}, "MajorDiverge"),
])
def test_ramp_type_spellings(kwargs, kind):
    assert repr(RampSegment(**kwargs)).startswith(f"RampSegment(type={kind}, ")


@pytest.mark.parametrize("kwargs, message", [
    ({"ramp_type": "on ramp"}, "unknown ramp_type: on ramp"),
    ({"ramp_type": " Merge"}, "unknown ramp_type:  merge"),
    ({"ramp_type": "Major-Merge"}, "unknown ramp_type: major-merge"),
    ({"ramp_side": "Centre"}, "unknown ramp_side: centre"),
    ({"ramp_lanes": 3}, "ramp_lanes must be in {1, 2}, got 3"),
    ({"ramp_lanes": 0}, "ramp_lanes must be in {1, 2}, got 0"),
    ({"terrain": "Flat"}, "unknown terrain: flat"),
    ({"adjacent_upstream": "Merge"}, "unknown adjacent ramp type: merge"),
    ({"adjacent_downstream": "diverge"}, "unknown adjacent ramp type: diverge"),
    ({"adjacent_downstream": "On Ramp"}, "unknown adjacent ramp type: on ramp"),
    ({"version": "8"}, 'unknown HCM version "8"; expected one of "7" or "7.1"'),
    ({"version": " 7.2\t"}, 'unknown HCM version " 7.2\\t"; expected one of "7" or "7.1"'),
    # Several bad arguments: the first check in the documented order reports.
    ({"terrain": "hilly", "ramp_side": "middle"}, "unknown ramp_side: middle"),
    ({"version": "8", "ramp_lanes": 5, "ramp_type": "x"}, "unknown ramp_type: x"),
    ({"adjacent_upstream": "x", "terrain": "y"}, "unknown terrain: y"),
    ({"version": "8", "adjacent_downstream": "z"}, "unknown adjacent ramp type: z"),
])
def test_constructor_value_errors(kwargs, message):
    with pytest.raises(ValueError) as e:
        RampSegment(**kwargs)
    assert str(e.value) == message


# Numbers no junction can have are refused by the analysis before any work, naming the key:
# Chapter 14 has no one-lane freeway (its equations ran as the eight-lane ones, grading a
# one-lane merge better than a two-lane one). The segment stays as it was.
@pytest.mark.parametrize("kwargs, message", [
    ({"freeway_lanes": 1}, "freeway_lanes must be in [2, inf) (Chapter 14 has no one-lane junction), got 1"),
    ({"freeway_lanes": 0}, "freeway_lanes must be in [2, inf) (Chapter 14 has no one-lane junction), got 0"),
    ({"freeway_demand": -500.0}, "freeway_demand must be in [0, inf), got -500"),
    ({"ramp_demand": float("nan")}, "ramp_demand must be in [0, inf), got NaN"),
    ({"ramp_ffs": -1000.0}, "ramp_ffs must be in (0, inf), got -1000"),
    ({"phf": 0.0}, "phf must be in [0.25, 1] (PHF = V / (4 V15), Equation 4-2), got 0"),
    ({"phf": -0.5}, "phf must be in [0.25, 1] (PHF = V / (4 V15), Equation 4-2), got -0.5"),
    ({"heavy_vehicle_pct": 5.0}, "heavy_vehicle_pct must be in [0, 1] (0.05 for 5 %), got 5"),
    ({"ramp_heavy_vehicle_pct": -0.1}, "ramp_heavy_vehicle_pct must be in [0, 1] (0.05 for 5 %), got -0.1"),
    # No off-ramp takes more than the freeway flow reaching it.
    ({"ramp_type": "offramp", "freeway_demand": 300.0, "ramp_demand": 900.0},
     "ramp_demand must be at most the 300 veh/h freeway_demand reaching it (an off-ramp takes part of the freeway "
     "flow), got 900"),
    ({"ramp_type": "offramp", "freeway_demand": 0.0, "ramp_demand": 1e-9},
     "ramp_demand must be at most the 0 veh/h freeway_demand reaching it (an off-ramp takes part of the freeway "
     "flow), got 0.000000001"),
    # Nor does a major diverge: its two legs share the freeway flow.
    ({"ramp_type": "major_diverge", "freeway_demand": 300.0, "ramp_demand": 900.0},
     "ramp_demand must be at most the 300 veh/h freeway_demand reaching it (a major diverge splits the freeway "
     "flow), got 900"),
    ({"ramp_type": "major_diverge", "freeway_demand": 4000.0, "ramp_demand": 4000.5},
     "ramp_demand must be at most the 4000 veh/h freeway_demand reaching it (a major diverge splits the freeway "
     "flow), got 4000.5"),
])
@pytest.mark.parametrize("version", ["7", "7.1"])
def test_impossible_numbers_are_refused_before_any_work(kwargs, message, version):
    seg = RampSegment(version=version, **kwargs)
    before = repr(seg), seg.density, seg.los
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        seg.run_analysis()
    assert (repr(seg), seg.density, seg.los) == before
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        ramp_service_flow_rate_ideal(seg, 35.0, ramp_fraction=0.1)
    if version == "7":
        with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
            seg.determine_demand_flow()


@pytest.mark.parametrize("kwargs, error, match", [
    ({"ramp_lanes": -1}, OverflowError, "^out of range integral type conversion attempted$"),
    ({"freeway_lanes": 2 ** 32}, OverflowError, "^out of range integral type conversion attempted$"),
    ({"ramp_lanes": 1.0}, TypeError, "^argument 'ramp_lanes': "),
    ({"freeway_ffs": "70"}, TypeError, "^argument 'freeway_ffs': "),
    ({"ramp_type": 1}, TypeError, "^argument 'ramp_type': "),
    ({"version": 7.1}, TypeError, "^argument 'version': "),
    # Conversion comes before every check: a later TypeError beats an earlier bad text.
    ({"ramp_type": "bad", "saf": "x"}, TypeError, "^argument 'saf': "),
    ({"lanes": 3}, TypeError, "lanes"),
])
def test_constructor_argument_errors(kwargs, error, match):
    with pytest.raises(error, match=match):
        RampSegment(**kwargs)


def test_arguments_by_position_and_keyword():
    values = ["diverge", "left", 2, 4, 65.0, 45.0, 900.0, 300.0, 500.0, 350.0, 5000.0, 1200.0, 0.9, 0.08, 0.02,
              "rolling", "on", 1500.0, 400.0, "off", 2000.0, 600.0, 0.95, 0.97, "7"]
    names = list(inspect.signature(RampSegment).parameters)
    a = RampSegment(*values)
    b = RampSegment(**dict(reversed(list(zip(names, values)))))
    assert a.run_analysis() == b.run_analysis()
    assert (a.v12, a.density, a.speed_avg) == (b.v12, b.density, b.speed_avg)
    with pytest.raises(TypeError):
        RampSegment(*values, None)


# ---- worked examples against the reference ----------------------------------------------------

CASES = {
    "default on-ramp": {},
    "off-ramp": dict(ramp_type="offramp"),
    "major diverge": dict(ramp_type="major_diverge"),
    "major merge": dict(ramp_type="major_merge"),
    "major merge over capacity": dict(ramp_type="major_merge", freeway_demand=7000.0),
    "N=2": dict(freeway_lanes=2),
    "N=2 diverge": dict(freeway_lanes=2, ramp_type="offramp"),
    "N=4 high vF/SFR": dict(freeway_lanes=4, freeway_demand=3000.0, ramp_ffs=40.0),
    "N=4 heavy": dict(freeway_lanes=4, freeway_demand=7000.0, ramp_ffs=40.0),
    "N=5 merge": dict(freeway_lanes=5, freeway_demand=8200.0, heavy_vehicle_pct=0.0, phf=1.0),
    "N=5 merge fixed 2500": dict(freeway_lanes=5, freeway_demand=9000.0, terrain="mountainous"),
    "N=6 diverge": dict(freeway_lanes=6, ramp_type="offramp", freeway_demand=6000.0, heavy_vehicle_pct=0.0),
    "upstream off-ramp close": dict(adjacent_upstream="off", upstream_distance=500.0),
    "both adjacent off-ramps close": dict(adjacent_upstream="off", upstream_distance=500.0,
                                          adjacent_downstream="off", downstream_distance=3000.0,
                                          downstream_ramp_flow=600.0),
    "diverge upstream on-ramp": dict(ramp_type="offramp", adjacent_upstream="on", upstream_distance=1500.0,
                                     upstream_ramp_flow=250.0),
    "diverge upstream on-ramp too steep": dict(ramp_type="offramp", adjacent_upstream="on",
                                               upstream_distance=1000.0, upstream_ramp_flow=250.0),
    "diverge downstream off-ramp": dict(ramp_type="offramp", adjacent_downstream="off", downstream_distance=800.0,
                                        downstream_ramp_flow=700.0),
    "left merge": dict(ramp_side="left"),
    "left merge N=4": dict(ramp_side="left", freeway_lanes=4, freeway_demand=2000.0),
    "left diverge N=3": dict(ramp_side="left", ramp_type="offramp"),
    "left diverge N=4": dict(ramp_side="left", ramp_type="offramp", freeway_lanes=4),
    "two-lane on-ramp": dict(ramp_lanes=2, accel_lane_length2=600.0),
    "two-lane off-ramp": dict(ramp_lanes=2, ramp_type="offramp", decel_lane_length2=300.0, freeway_lanes=4),
    "ramp heavy vehicles, rolling": dict(ramp_heavy_vehicle_pct=0.2, terrain="rolling", caf=0.9, saf=0.95),
    "ramp over capacity": dict(freeway_demand=1000.0, ramp_demand=1900.0),
    "caf on the ramp": dict(freeway_demand=1000.0, ramp_demand=1000.0, caf=0.5),
    "short accel lane, low saf": dict(saf=0.5, accel_lane_length=10.0),
    "light diverge": dict(ramp_type="offramp", freeway_demand=1500.0, ramp_ffs=55.0, freeway_ffs=60.0),
    # The equations give -1.15 and -0.45 pc/mi/ln here: density 0, LOS A.
    "light merge, long acceleration lane": dict(accel_lane_length=1500.0, freeway_demand=500.0, ramp_demand=50.0,
                                                phf=1.0, heavy_vehicle_pct=0.0),
    "light diverge, long deceleration lane": dict(ramp_type="offramp", freeway_lanes=2, decel_lane_length=1000.0,
                                                  freeway_demand=500.0, ramp_demand=100.0, phf=1.0,
                                                  heavy_vehicle_pct=0.0),
    "off-ramp taking the whole freeway": dict(ramp_type="offramp", freeway_demand=800.0, ramp_demand=800.0),
}
V7_FLOATS = ["flow_freeway", "flow_ramp", "v12", "vr12", "capacity_freeway", "capacity_ramp", "vc_ratio",
             "speed_ramp", "speed_avg"]


def close(a, b):
    return a == b or a == pytest.approx(b, rel=1e-12, abs=1e-12)


@pytest.mark.parametrize("kw", CASES.values(), ids=CASES.keys())
def test_seventh_edition_against_reference(kw):
    expected = v7(inputs(**kw))
    seg = make(**inputs(**kw))
    assert seg.run_analysis() == expected["los"]
    assert seg.los == expected["los"]
    for name in V7_FLOATS:
        assert close(getattr(seg, name), expected[name]), name
    assert close(seg.p_f, expected["p_f"])
    assert close(seg.density, 0.0 if expected["density"] is None else expected["density"])
    so = seg.speed_outer
    assert (so is None) == (expected["speed_outer"] is None)
    assert so is None or close(so, expected["speed_outer"])
    assert seg.demand_exceeds_capacity is expected["demand_exceeds_capacity"]
    assert seg.exceeds_max_desirable is expected["exceeds_max_desirable"]
    assert seg.analysis_v7_1() is None


@pytest.mark.parametrize("kw", CASES.values(), ids=CASES.keys())
def test_edition_7_1_against_reference(kw):
    expected = v71(inputs(**kw))
    seg = make(**inputs(**kw), version="7.1")
    assert seg.run_analysis() == expected["los"]
    doc = json.loads(seg.analysis_v7_1())
    assert list(doc) == list(expected)  # the 17 keys, in order
    for key, value in expected.items():
        if isinstance(value, float) and math.isinf(value):
            assert doc[key] is None, key
        elif isinstance(value, (bool, str)) or value is None:
            assert doc[key] == value, key
        else:
            assert close(doc[key], value), key
    # The copied fields.
    assert seg.flow_freeway == doc["flow_freeway"] and seg.flow_ramp == doc["flow_ramp"]
    assert seg.speed_avg == seg.speed_ramp == (doc["speed_avg"] or 0.0)
    assert seg.density == (math.inf if doc["density"] is None else doc["density"])
    assert seg.vc_ratio == (doc["dc_ratio"] or 0.0)
    assert (seg.capacity_freeway, seg.capacity_ramp) == (doc["capacity_neighboring_freeway"],
                                                         doc["capacity_ramp_roadway"])
    assert seg.demand_exceeds_capacity is doc["demand_exceeds_capacity"]
    assert seg.los == doc["los"]
    # Results only the 7th Edition computes stay as they were (never computed here).
    assert (seg.p_f, seg.v12, seg.vr12, seg.speed_outer, seg.exceeds_max_desirable) == (None, 0.0, 0.0, None, None)


def test_edition_7_1_document_text():
    seg = RampSegment(saf=0.5, accel_lane_length=10.0, version="HCM 7.1")
    assert seg.run_analysis() == "F"
    text = seg.analysis_v7_1()
    assert " " not in text  # compact
    # FFS' 35 lies below c' / 45 = 53.3: the curve is flat at FFS' to capacity, whose per-lane capacity is
    # the flat part's root 35 (FFS' + 500 e r) / (1 + 35 e r), far below the 1,675.5 pc/h/ln of demand.
    assert '"speed_basic":35.0,' in text and '"speed_avg":null,"capacity_per_lane":' in text
    er = 0.00408 * 558.5106382978723 / 10.0
    doc = json.loads(text)
    assert doc["capacity_per_lane"] == pytest.approx(35 * (35 + 500 * er) / (1 + 35 * er), rel=1e-12)
    assert text.endswith('"capacity_ramp_roadway":2000.0,"demand_exceeds_capacity":true,"density":null,"los":"F"}')
    assert text.startswith('{"flow_freeway":4468.085106382979,"flow_ramp":558.5106382978723,')
    assert seg.speed_avg == 0.0 and seg.density == math.inf and seg.demand_exceeds_capacity is True


# ---- both editions on one object ------------------------------------------------------------------

def test_both_editions_on_one_object():
    seg = RampSegment()
    assert seg.run_analysis() == "C"
    v7_results = {name: getattr(seg, name) for name in BEFORE}
    seg.version = "7.1"
    assert seg.version == "7.1"
    assert seg.density == v7_results["density"]  # setting the version changes no result
    assert seg.run_analysis() == "D"
    doc = seg.analysis_v7_1()
    # 7th-Edition-only results survive the 7.1 run.
    for name in ["p_f", "v12", "vr12", "speed_outer", "exceeds_max_desirable"]:
        assert getattr(seg, name) == v7_results[name], name
    assert seg.density != v7_results["density"]

    seg.version = "v7.0"
    assert seg.version == "7"
    assert seg.analysis_v7_1() == doc
    assert seg.run_analysis() == "C"
    assert {name: getattr(seg, name) for name in BEFORE} == v7_results
    assert seg.analysis_v7_1() == doc  # kept by the later 7th-Edition run

    # A later 7.1 run replaces the document.
    seg.version = "7.1"
    seg.run_analysis()
    assert seg.analysis_v7_1() == doc
    other = RampSegment(freeway_demand=2000.0, version="7.1")
    other.run_analysis()
    assert other.analysis_v7_1() != doc


def test_version_property():
    seg = RampSegment(version="Hcm_7.1")
    assert seg.version == "7.1"
    with pytest.raises(ValueError, match='^unknown HCM version "7.10"; expected one of "7" or "7.1"$'):
        seg.version = "7.10"
    assert seg.version == "7.1"
    with pytest.raises(TypeError, match="^argument 'version': "):
        seg.version = 7
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        del seg.version
    with pytest.raises(AttributeError):
        seg.density = 1.0


# ---- Edition 7.1: the basic speed never above FFS' ----------------------------------------------

def v71_doc(**kw):
    seg = RampSegment(version="7.1", phf=1.0, heavy_vehicle_pct=0.0, **kw)
    seg.run_analysis()
    return json.loads(seg.analysis_v7_1())


# An off-ramp at FFS 70 with SAF 0.6: FFS' 42, c' 2,400 (c' / 45 = 53.3), BP' 2,320. The curve stayed flat
# to the breakpoint and then rose (42.0 -> 49.1 mi/h, density 55.1 -> 48.5, as v_p rose 2,333 -> 2,383);
# it stays at FFS' up to capacity, the density rising with the flow, and the capacity per lane is the
# flat part's root 35 (FFS' + 500 e r) / (1 + 35 e r), where before there was none.
def test_v71_a_capacity_speed_above_ffs_keeps_the_ffs():
    docs = [v71_doc(ramp_type="offramp", freeway_lanes=3, freeway_ffs=70.0, saf=0.6, freeway_demand=3 * v_p,
                    ramp_demand=500.0) for v_p in (2000.0, 2333.0, 2383.0, 2400.0)]
    assert [d["speed_basic"] for d in docs] == [42.0] * 4
    densities = [d["density"] for d in docs]
    assert densities == sorted(densities) and all(d["los"] == "F" for d in docs[1:])
    er = 0.00014 * 500.0 / 400.0 ** 0.536
    for d in docs:
        assert d["capacity_per_lane"] == pytest.approx(35 * (42.0 + 500 * er) / (1 + 35 * er), rel=1e-12)
        assert d["demand_exceeds_capacity"] == (d["dc_ratio"] > 1.0) == (d["density"] > 35.0)


# Law: over generated Edition 7.1 junctions (FFS 25 to 80 mi/h, CAF and SAF drawn), the basic speed is
# never above FFS' and never rises as the per-lane flow rises to capacity, stepped in small increments
# across the breakpoint; the speed with the impedance stays below FFS' too, and where the curve is flat to
# capacity the capacity per lane exists, within c', with the density at it 35 (or c' reached first).
@settings(max_examples=120, derandomize=True, deadline=None, database=None)
@given(ramp_type=st.sampled_from(["onramp", "offramp", "major_merge", "major_diverge"]), ffs=st.floats(25.0, 80.0),
       caf=st.floats(0.6, 1.2), saf=st.floats(0.5, 1.2), lanes=st.integers(2, 5), v_r=st.floats(0.0, 1500.0),
       length=st.sampled_from([0.0, 300.0, 800.0, 1500.0]))
def test_law_v71_basic_speed_never_above_ffs_nor_rising(ramp_type, ffs, caf, saf, lanes, v_r, length):
    merge = ramp_type in ("onramp", "major_merge")
    geometry = dict(ramp_type=ramp_type, freeway_lanes=lanes, freeway_ffs=ffs, caf=caf, saf=saf,
                    accel_lane_length=length, decel_lane_length=length)
    c = min(2200 + 10 * (ffs - 50), 2400) * caf
    steps = 150
    previous = None
    for k in range(steps + 1):
        v_p = c * k / steps * (1 - 1e-12)
        v_f = v_p * lanes - v_r if merge else v_p * lanes
        if v_f < 0 or (not merge and v_r > v_f):
            continue
        d = v71_doc(**geometry, freeway_demand=v_f, ramp_demand=v_r)
        assert d["speed_basic"] <= d["ffs_adj"], (k, d)
        assert d["speed_avg"] is None or d["speed_avg"] <= d["ffs_adj"]
        if previous is not None:
            assert d["speed_basic"] <= previous, (k, previous, d["speed_basic"])
        previous = d["speed_basic"]
        if c / 45 > d["ffs_adj"]:
            er = 0.0 if length == 0 else 0.00408 * v_r / length if merge else 0.00014 * v_r / length ** 0.536
            x = d["capacity_per_lane"]
            assert x is not None and 0.0 < x <= c
            # The density 35 where the flat speed less the impedance e r (x - 500) meets it, or c'.
            assert x == pytest.approx(min(35 * d["ffs_adj"] + 17500 * er, c * (1 + 35 * er)) / (1 + 35 * er),
                                      rel=1e-12)


# ---- 7th-Edition steps -------------------------------------------------------------------------------

@pytest.mark.parametrize("step", STEPS)
def test_steps_refuse_edition_7_1(step):
    seg = RampSegment(version="7.1")
    with pytest.raises(ValueError) as e:
        getattr(seg, step)()
    assert str(e.value) == (f'{step}() implements the 7th Edition step structure, but this segment is version '
                            '"7.1". Use run_analysis() or analysis_v7_1() instead.')
    assert {name: getattr(seg, name) for name in BEFORE} == BEFORE


@pytest.mark.parametrize("kw", [CASES["default on-ramp"], CASES["N=2 diverge"], CASES["major merge"],
                                CASES["two-lane off-ramp"]], ids=["on-ramp", "N=2 diverge", "major merge", "two-lane"])
def test_steps_one_by_one_match_the_full_analysis(kw):
    expected = v7(inputs(**kw))
    seg = make(**inputs(**kw))
    assert seg.determine_demand_flow() == (seg.flow_freeway, seg.flow_ramp)
    assert close(seg.flow_freeway, expected["flow_freeway"])
    assert seg.estimate_v12() == seg.v12
    assert close(seg.v12, expected["v12"])
    assert seg.determine_capacity() == seg.capacity_freeway == expected["capacity_freeway"]
    density = seg.determine_density()
    assert close(density, 0.0 if expected["density"] is None else expected["density"])
    assert seg.determine_los() == expected["los"]
    s_r, s_o, s = seg.estimate_speed()
    assert (s_r, s_o, s) == (seg.speed_ramp, seg.speed_outer, seg.speed_avg)
    assert close(s, expected["speed_avg"])
    whole = make(**inputs(**kw))
    whole.run_analysis()
    assert {name: getattr(seg, name) for name in BEFORE} == {name: getattr(whole, name) for name in BEFORE}


def test_steps_on_stored_values():
    # No density and no capacity check yet: E; a major merge gets no letter.
    assert RampSegment().determine_los() == "E"
    assert RampSegment(ramp_type="major_merge").determine_los() is None
    major = RampSegment(ramp_type="major_merge")
    assert major.determine_density() == 0.0
    assert major.density == 0.0
    # Step 2 before Step 1 works with zero flows.
    seg = RampSegment()
    assert seg.estimate_v12() == 0.0
    assert seg.p_f == pytest.approx(0.5999)
    assert seg.flow_freeway == 0.0
    # N = 2: no outer-lane speed, S = S_R.
    s_r, s_o, s = RampSegment(freeway_lanes=2).estimate_speed()
    assert s_o is None and s == s_r


# ---- ramp service volumes ------------------------------------------------------------------------------

def test_ramp_service_volumes():
    assert ramp_service_volumes(1000, 0.9, 1.0, 0.9) == (900.0, 810.0)
    assert ramp_service_volumes(sfi=1800.0, f_hv=0.95, f_p=0.97, phf=0.92) == (1800 * 0.95 * 0.97,
                                                                               1800 * 0.95 * 0.97 * 0.92)
    with pytest.raises(TypeError):
        ramp_service_volumes(1000, 0.9, 1.0)
    with pytest.raises(TypeError, match="^argument 'phf': "):
        ramp_service_volumes(1000, 0.9, 1.0, "x")


@pytest.mark.parametrize("kw, target, fraction, fixed", [
    ({}, 28.0, 0.1, None),
    ({"ramp_type": "offramp", "freeway_lanes": 4, "heavy_vehicle_pct": 0.2}, 20.0, 0.15, None),
    ({"freeway_lanes": 2, "phf": 0.85}, 35.0, None, 1500.0),
    ({"version": "7.1"}, 25.0, 0.1, None),
    ({"version": "7.1", "ramp_type": "offramp", "caf": 0.8}, 18.0, None, 2000.0),
])
def test_ramp_service_flow_rate_ideal(kw, target, fraction, fixed):
    seg = make(**inputs(**kw))
    before = repr(seg), seg.version, seg.analysis_v7_1()
    result = ramp_service_flow_rate_ideal(seg, target, ramp_fraction=fraction, fixed_freeway_vf=fixed)
    assert result == pytest.approx(ideal_search(inputs(**kw), target, fraction, fixed), rel=1e-12)
    # The segment is not analysed or changed by the search.
    assert (repr(seg), seg.version, seg.analysis_v7_1()) == before
    assert {name: getattr(seg, name) for name in BEFORE} == BEFORE


def test_ramp_service_flow_rate_ideal_edges():
    seg = RampSegment()
    message = "^provide exactly one of ramp_fraction \\(Case 1\\) or fixed_freeway_vf \\(Case 2\\)$"
    with pytest.raises(ValueError, match=message):
        ramp_service_flow_rate_ideal(seg, 28.0)
    with pytest.raises(ValueError, match=message):
        ramp_service_flow_rate_ideal(seg, 28.0, 0.1, 3000.0)
    with pytest.raises(ValueError, match=message):
        ramp_service_flow_rate_ideal(seg, 28.0, None, None)
    with pytest.raises(TypeError, match="^argument 'segment': "):
        ramp_service_flow_rate_ideal(object(), 28.0, 0.1)
    with pytest.raises(TypeError, match="^argument 'target_density': "):
        ramp_service_flow_rate_ideal(seg, "28", 0.1)
    # Minimum density (5.475 - 0.00627 x 800 = 0.459 at zero flow) above the target.
    assert ramp_service_flow_rate_ideal(seg, 0.4, ramp_fraction=0.1) is None
    # A 7th-Edition major merge has no density: only its capacity bounds the
    # search, 3 x 2400 pc/h downstream of the merge.
    top = ramp_service_flow_rate_ideal(RampSegment(ramp_type="major_merge"), 35.0, ramp_fraction=0.1)
    assert top == pytest.approx(7200.0 / 1.1, rel=1e-12)
    at_top = RampSegment(ramp_type="major_merge", freeway_demand=top, ramp_demand=0.1 * top, phf=1.0,
                         heavy_vehicle_pct=0.0)
    assert at_top.run_analysis() is None and at_top.demand_exceeds_capacity is False


# A major diverge's density, 0.0175 v_F / N (Equation 14-28), takes the whole approaching flow over all
# approaching lanes: the lane-5 flow belongs to the v12 models of one-lane ramps. Its service flows follow.
@pytest.mark.parametrize("lanes, v_f, los", [
    (5, 11000.0, "E"),   # 38.5 pc/mi/ln; 30.8 (D) with lane 5 taken off
    (5, 6000.0, "C"),    # 21.0; lane 5 at 15 %: 17.85 (B)
    (6, 11400.0, "D"),   # 33.25; 26.6 (C) with lane 5 taken off
    (4, 9000.0, "E"),    # 39.4: no lane 5 to take off
])
def test_major_diverge_density_takes_the_whole_flow(lanes, v_f, los):
    seg = RampSegment(ramp_type="major_diverge", freeway_lanes=lanes, freeway_ffs=70, freeway_demand=v_f,
                      ramp_demand=1500, phf=1.0, heavy_vehicle_pct=0.0, ramp_ffs=50)
    assert seg.run_analysis() == los
    assert seg.density == pytest.approx(0.0175 * v_f / lanes, rel=1e-15)
    # The LOS B service flow: 20 pc/mi/ln over five lanes is 5,714 pc/h (7,143 with lane 5 taken off).
    if lanes == 5:
        sfi = ramp_service_flow_rate_ideal(RampSegment(ramp_type="major_diverge", freeway_lanes=5, freeway_ffs=70,
                                                       ramp_ffs=50), 20.0, ramp_fraction=0.1)
        assert sfi == pytest.approx(20.0 * 5 / 0.0175, rel=1e-9) and sfi <= 20.0 * 5 / 0.0175


# Five lanes: lane 5 leaves v_F for the lanes-1-and-2 estimate only; the
# capacity checks compare the whole freeway flow with all five lanes.
@pytest.mark.parametrize("ramp_type, v_f, v_r, over", [
    ("onramp", 11000.0, 1500.0, True),   # 12,500 pc/h downstream of the merge
    ("onramp", 12500.0, 1500.0, True),
    ("offramp", 13500.0, 1500.0, True),  # 13,500 pc/h upstream of the diverge
    ("onramp", 9000.0, 1500.0, False),
    ("offramp", 11500.0, 1500.0, False),
])
def test_five_lane_capacity_checks_use_the_whole_freeway_flow(ramp_type, v_f, v_r, over):
    seg = RampSegment(ramp_type=ramp_type, freeway_lanes=5, freeway_ffs=70, ramp_ffs=45, freeway_demand=v_f,
                      ramp_demand=v_r, phf=1.0, heavy_vehicle_pct=0.0)
    los = seg.run_analysis()
    compared = v_f + v_r if ramp_type == "onramp" else v_f
    assert seg.flow_freeway < v_f  # the reduced flow still serves v12
    assert seg.capacity_freeway == 12000.0
    assert seg.vc_ratio == pytest.approx(compared / 12000.0, rel=1e-12)
    assert seg.demand_exceeds_capacity is over
    assert (los == "F") is over


# A service flow never exceeds the capacity: where the freeway or ramp
# capacity comes before the threshold density, the search stops there.
@pytest.mark.parametrize("kw, target, fraction, fixed, bound", [
    ({"accel_lane_length": 800.0}, 28.0, None, 2500.0, 2100.0),     # ramp capacity
    ({"accel_lane_length": 800.0}, 35.0, None, 2500.0, 2100.0),
    ({"accel_lane_length": 1500.0}, 35.0, 0.2, None, 6000.0),       # 7200 downstream / 1.2
])
def test_ramp_service_flow_is_bounded_by_capacity(kw, target, fraction, fixed, bound):
    geometry = dict(ramp_type="onramp", freeway_lanes=3, freeway_ffs=70, ramp_ffs=45, **kw)
    sfi = ramp_service_flow_rate_ideal(RampSegment(**geometry), target, ramp_fraction=fraction,
                                       fixed_freeway_vf=fixed)
    assert sfi == pytest.approx(bound, rel=1e-9) and sfi <= bound
    v_f, v_r = (sfi, fraction * sfi) if fraction is not None else (fixed, sfi)
    seg = RampSegment(**geometry, freeway_demand=v_f, ramp_demand=v_r, phf=1.0, heavy_vehicle_pct=0.0)
    assert seg.run_analysis() != "F"
    assert seg.demand_exceeds_capacity is False
    assert seg.density < target


# Edition 7.1 capacity is the flow at which the density reaches 35 on the
# model's own curve: below the breakpoint the speed is flat at FFS', less
# the impedance e r (x - 500).
@pytest.mark.parametrize("kw, below_breakpoint", [
    (dict(freeway_ffs=55, accel_lane_length=500, ramp_demand=1000, freeway_demand=3170), True),
    (dict(freeway_ffs=55, accel_lane_length=300, ramp_demand=1500, freeway_demand=2000), True),
    (dict(ramp_type="offramp", freeway_ffs=55, decel_lane_length=100, ramp_demand=2000, freeway_demand=4000), True),
    (dict(freeway_ffs=70, accel_lane_length=1000, ramp_demand=500, freeway_demand=4000), False),
    # The curved part's quadratic has no real root: the flat part's root is the capacity.
    (dict(freeway_ffs=55, accel_lane_length=100, ramp_demand=800, freeway_demand=3000), True),
])
def test_v71_capacity_density_is_35(kw, below_breakpoint):
    seg = RampSegment(version="7.1", freeway_lanes=3, phf=1.0, heavy_vehicle_pct=0.0, **kw)
    seg.run_analysis()
    doc = json.loads(seg.analysis_v7_1())
    x, ffs, bp = doc["capacity_per_lane"], doc["ffs_adj"], doc["breakpoint_adj"]
    assert (x < bp) is below_breakpoint
    er = doc["speed_impedance"] / (doc["flow_per_lane"] - 500.0)  # e r
    if below_breakpoint:
        assert x / (ffs - er * (x - 500.0)) == pytest.approx(35.0, rel=1e-12)
    # A flow below capacity is graded by its density, never F.
    assert doc["dc_ratio"] == doc["flow_per_lane"] / x
    assert (doc["los"] == "F") is (doc["dc_ratio"] > 1.0 or doc["density"] > 35.0)


# Edition 7.1: a density above 35 pc/mi/ln is a demand above the capacity, whether the density-35 root
# lies on the curved part of the speed-flow curve, below the breakpoint, or the curved part has none.
@settings(max_examples=120, derandomize=True, deadline=None, database=None)
@given(merge=st.booleans(), ffs=st.sampled_from([55.0, 60.0, 65.0, 70.0, 75.0]), lanes=st.integers(2, 5),
       length=st.floats(100.0, 1500.0), v_f=st.floats(500.0, 9000.0), v_r=st.floats(100.0, 2500.0))
@example(merge=True, ffs=55.0, lanes=3, length=100.0, v_f=3000.0, v_r=800.0)
def test_v71_density_over_35_is_over_capacity(merge, ffs, lanes, length, v_f, v_r):
    lane = {"accel_lane_length": length} if merge else {"decel_lane_length": length}
    seg = RampSegment(version="7.1", ramp_type="onramp" if merge else "offramp", freeway_lanes=lanes,
                      freeway_ffs=ffs, ramp_ffs=45.0, freeway_demand=v_f, ramp_demand=v_r, phf=1.0,
                      heavy_vehicle_pct=0.0, **lane)
    if not merge and v_r > v_f:  # no such diverge
        with pytest.raises(ValueError, match="^ramp_demand must be at most the "):
            seg.run_analysis()
        return
    seg.run_analysis()
    doc = json.loads(seg.analysis_v7_1())
    assert doc["capacity_per_lane"] is not None and doc["capacity_per_lane"] > 0.0
    density = math.inf if doc["density"] is None else doc["density"]
    if density > 35.0 * (1 + 1e-9):
        assert doc["dc_ratio"] > 1.0 and doc["demand_exceeds_capacity"] and doc["los"] == "F"
    elif density < 35.0 * (1 - 1e-9):
        assert doc["dc_ratio"] < 1.0


@pytest.mark.parametrize("phf", [0.0, 0.2, 1.5, float("nan")])
def test_ramp_service_volumes_refuse_a_phf_outside_its_range(phf):
    with pytest.raises(ValueError, match=r"^phf must be in \[0\.25, 1\] \(PHF = V / \(4 V15\), Equation 4-2\), got "):
        ramp_service_volumes(1000, 0.9, 1.0, phf)


# ---- the influence-area density is never below 0 ---------------------------------------------

def influence_area_equation(seg, kw):
    """Equation 14-22 or 14-23 on the stored flows, in the module's order of operations."""
    two = kw.get("ramp_lanes") == 2
    if kw["ramp_type"] == "onramp":
        la, la2 = kw.get("accel_lane_length", 800.0), kw.get("accel_lane_length2")
        length = min(2 * la + la2, 1500.0) if two and la2 is not None else la
        return (5.475 + 0.00734 * seg.flow_ramp) + 0.0078 * seg.v12 - 0.00627 * length
    ld, ld2 = kw.get("decel_lane_length", 400.0), kw.get("decel_lane_length2")
    length = min(2 * ld + ld2, 1500.0) if two and ld2 is not None else ld
    return 4.252 + 0.0086 * seg.v12 - 0.009 * length


# Light traffic beside long lanes, where Equations 14-22 and 14-23 fall below 0, and busier studies
# where they do not: the density is the equation's value wherever that is 0 or more (the same float),
# else 0 graded A; a capacity failure alone gives F.
@settings(max_examples=400, derandomize=True, deadline=None, database=None)
@given(ramp_type=st.sampled_from(["onramp", "offramp"]), lanes=st.integers(2, 6), ramp_lanes=st.sampled_from([1, 2]),
       side=st.sampled_from(["right", "left"]), length=st.floats(0.0, 3000.0),
       length2=st.one_of(st.none(), st.floats(0.0, 1000.0)), v_f=st.floats(0.0, 8000.0), share=st.floats(0.0, 1.0),
       hv=st.sampled_from([0.0, 0.05, 0.15]), phf=st.sampled_from([0.85, 1.0]))
@example(ramp_type="onramp", lanes=3, ramp_lanes=1, side="right", length=1500.0, length2=None, v_f=500.0,
         share=0.1, hv=0.0, phf=1.0)
def test_influence_area_density_is_at_least_zero(ramp_type, lanes, ramp_lanes, side, length, length2, v_f, share,
                                                  hv, phf):
    lane = "accel_lane_length" if ramp_type == "onramp" else "decel_lane_length"
    kw = {"ramp_type": ramp_type, "freeway_lanes": lanes, "ramp_lanes": ramp_lanes, "ramp_side": side, lane: length,
          lane + "2": length2, "freeway_demand": v_f, "ramp_demand": share * v_f, "heavy_vehicle_pct": hv, "phf": phf}
    seg = RampSegment(**kw)
    los = seg.run_analysis()
    equation = influence_area_equation(seg, kw)
    assert seg.density == (equation if equation >= 0.0 else 0.0)
    if seg.demand_exceeds_capacity:
        assert los == "F"
    else:
        assert los == next(l for b, l in [(10, "A"), (20, "B"), (28, "C"), (35, "D"), (math.inf, "E")]
                           if seg.density <= b)
    # The step method stores the same value.
    assert seg.determine_density() == seg.density


# Stepping the lane length 1 ft at a time across the point where the equation reaches 0: the density
# falls by its slope per step, then stays at 0, graded A throughout.
@pytest.mark.parametrize("kw, lane, lengths, slope", [
    (dict(ramp_type="onramp", freeway_lanes=3, freeway_demand=500.0, ramp_demand=50.0), "accel_lane_length",
     range(1000, 1801), 0.00627),
    (dict(ramp_type="offramp", freeway_lanes=2, freeway_demand=500.0, ramp_demand=100.0), "decel_lane_length",
     range(700, 1201), 0.009),
])
def test_density_steps_down_to_zero_without_a_jump(kw, lane, lengths, slope):
    densities = []
    for length in lengths:
        seg = RampSegment(**kw, **{lane: float(length)}, phf=1.0, heavy_vehicle_pct=0.0)
        assert seg.run_analysis() == "A"
        densities.append(seg.density)
    steps = [b - a for a, b in zip(densities, densities[1:])]
    assert all(-slope - 1e-12 <= s <= 0.0 for s in steps)
    assert min(densities) == 0.0 and densities[0] > 0.0
    # Past the zero point every length reads 0 exactly.
    first_zero = densities.index(0.0)
    assert set(densities[first_zero:]) == {0.0}


# ---- an off-ramp or a major diverge takes at most the freeway flow reaching it -----------------

DIVERGE_REASON = {"offramp": "an off-ramp takes part of the freeway flow",
                  "major_diverge": "a major diverge splits the freeway flow"}


@settings(max_examples=400, derandomize=True, deadline=None, database=None)
@given(ramp_type=st.sampled_from(["onramp", "major_merge", "offramp", "major_diverge"]),
       version=st.sampled_from(["7", "7.1"]), v_f=st.floats(0.0, 6000.0), v_r=st.floats(0.0, 6000.0))
@example(ramp_type="offramp", version="7", v_f=300.0, v_r=300.0)
@example(ramp_type="offramp", version="7.1", v_f=300.0, v_r=300.0000000000001)
@example(ramp_type="major_diverge", version="7", v_f=300.0, v_r=300.0)
@example(ramp_type="major_diverge", version="7.1", v_f=300.0, v_r=300.0000000000001)
def test_only_a_diverge_above_the_freeway_demand_is_refused(ramp_type, version, v_f, v_r):
    seg = RampSegment(ramp_type=ramp_type, freeway_demand=v_f, ramp_demand=v_r, version=version)
    if ramp_type in DIVERGE_REASON and v_r > v_f:
        with pytest.raises(ValueError, match=r"^ramp_demand must be at most the .* veh/h freeway_demand reaching it "
                           + re.escape(f"({DIVERGE_REASON[ramp_type]}), got ")):
            seg.run_analysis()
        assert {name: getattr(seg, name) for name in BEFORE} == BEFORE
    else:
        los = seg.run_analysis()
        # A 7th-Edition major merge within capacity has no letter.
        assert los in ("A", "B", "C", "D", "E", "F") or (los is None and ramp_type == "major_merge" and version == "7")


# The service-flow search of an off-ramp or a major diverge never passes the freeway flow: with v_F fixed
# (Case 2) it stops at v_R = v_F where the target density and the capacities allow more; with a ramp share
# above 1 (Case 1) only zero flow exists; below v_F the search finds the density as before.
@pytest.mark.parametrize("kw, target, fraction, fixed, expected", [
    ({"ramp_type": "offramp"}, 28.0, None, 1000.0, 1000.0),           # before: 2,000, the ramp roadway
    ({"ramp_type": "offramp", "freeway_lanes": 2}, 35.0, None, 300.0, 300.0),
    ({"ramp_type": "offramp"}, 35.0, 1.5, None, 0.0),
    ({"ramp_type": "offramp"}, 35.0, 1.0, None, 2000.0),              # v_R = v_F up to the ramp roadway
    ({"ramp_type": "offramp"}, 22.0, None, 3000.0, 1680.407690160545),  # 22 pc/mi/ln below v_F, as before
    ({"ramp_type": "offramp"}, 35.0, None, -100.0, None),             # no flow exists
    ({"ramp_type": "onramp"}, 28.0, None, 1000.0, 2000.0),            # an on-ramp: its ramp roadway bounds it
    # A major diverge: its density 0.0175 v_F / N does not see v_R, so only the bound or a capacity stops it.
    ({"ramp_type": "major_diverge"}, 28.0, None, 1000.0, 1000.0),     # before: 2,000, the ramp roadway
    ({"ramp_type": "major_diverge", "version": "7.1"}, 28.0, None, 1000.0, 1000.0),
    ({"ramp_type": "major_diverge", "freeway_lanes": 2}, 35.0, None, 300.0, 300.0),
    ({"ramp_type": "major_diverge"}, 35.0, 1.5, None, 0.0),           # before: v_F 1,333
    ({"ramp_type": "major_diverge", "version": "7.1"}, 35.0, 1.5, None, 0.0),
    ({"ramp_type": "major_diverge"}, 35.0, 1.0, None, 2000.0),        # v_R = v_F up to the ramp roadway
    ({"ramp_type": "major_diverge"}, 20.0, 0.5, None, 20.0 * 3 / 0.0175),  # the density bound, as before
    ({"ramp_type": "major_diverge", "version": "7.1"}, 25.0, None, 3000.0, 2000.0),  # below v_F, as before
    ({"ramp_type": "major_diverge"}, 35.0, None, -100.0, None),       # before: 2,000 from a negative freeway
])
def test_diverge_service_flow_stops_at_the_freeway_flow(kw, target, fraction, fixed, expected):
    result = ramp_service_flow_rate_ideal(RampSegment(**kw), target, ramp_fraction=fraction, fixed_freeway_vf=fixed)
    if expected is None:
        assert result is None
    else:
        assert result == pytest.approx(expected, rel=1e-12)
        assert result == pytest.approx(ideal_search(inputs(**kw), target, fraction, fixed), rel=1e-12)
    if kw["ramp_type"] in DIVERGE_REASON and fixed is not None and result is not None:
        assert result <= fixed
