"""WeavingSegment: HCM Chapter 13 weaving segments under the 7th Edition (step by step)
and Edition 7.1, with the Chapter 27 service volumes and the cross-weave adjustment."""
import inspect
import json
import math
import re

import pytest
from hypothesis import example, given, settings, strategies as st

from wendacor import WeavingSegment, cross_weave_gp_capacity, service_flow_rate_ideal, service_volumes

SIGNATURE = (
    "(weaving_type=None, facility_type=None, length_short=None, num_lanes=None, num_weaving_lanes=None, "
    "ffs=None, v_ff=None, v_fr=None, v_rf=None, v_rr=None, phf=None, heavy_vehicle_pct=None, terrain=None, "
    "lc_rf=None, lc_fr=None, lc_rr=None, interchange_density=None, basic_freeway_capacity=None, caf=None, "
    "saf=None, version=None, nw_rf=None, nw_fr=None, nw_rr=None)"
)
STEP_ONLY = '7th Edition only; raises on a "7.1" segment.'
STEPS = {
    "determine_demand_flow": "Step 2: demand flows under equivalent ideal conditions (Eq. 13-1).\n"
                             "Returns (v_W, v_NW, v) in pc/h. " + STEP_ONLY,
    "determine_configuration_characteristics":
        "Step 3: minimum lane-changing rate LC_MIN (lc/h) - Eqs. 13-2/13-3.\n" + STEP_ONLY,
    "determine_max_weaving_length": "Step 4: maximum weaving length L_MAX (ft) - Eq. 13-4.\n" + STEP_ONLY,
    "determine_capacity": "Step 5: weaving segment capacity (veh/h) - Eqs. 13-5..13-10.\n" + STEP_ONLY,
    "determine_lane_changing_rates":
        "Step 6: total lane-changing rate LC_ALL (lc/h) - Eqs. 13-11..13-17.\n" + STEP_ONLY,
    "estimate_speed": "Step 7: speeds (S_W, S_NW, S) in mi/h - Eqs. 13-18..13-22.\n" + STEP_ONLY,
    "determine_density": "Step 8a: density (pc/mi/ln) - Eq. 13-23.\n" + STEP_ONLY,
    "determine_los": "Step 8b: level of service letter - Exhibit 13-6.\n" + STEP_ONLY,
}
NUMERIC = ["flow_weaving", "flow_nonweaving", "flow_total", "volume_ratio", "lc_min", "l_max", "capacity",
           "vc_ratio", "lc_all", "speed_weaving", "speed_nonweaving", "speed_avg", "density"]
PROPERTIES = NUMERIC[:6] + ["is_weaving"] + NUMERIC[6:] + ["los"]
SEVENTH_ONLY = ["lc_min", "l_max", "is_weaving", "capacity", "vc_ratio", "lc_all", "speed_weaving",
                "speed_nonweaving"]
DOC_KEYS = ["class", "f_hv", "flows", "flow_total", "flow_per_lane", "ffs_adj", "capacity_basic_adj",
            "breakpoint_adj", "speed_basic", "weaving_intensity", "speed_impedance", "speed_avg",
            "capacity_per_lane", "capacity_total", "dc_ratio", "demand_exceeds_capacity", "density", "los"]
OVERFLOW = "^out of range integral type conversion attempted$"


def message(text):
    return "^" + re.escape(text) + "$"


# ---- an independent rendering of the Chapter 13 equations ------------------------------

DEFAULTS = dict(weaving_type="one-sided", facility_type="freeway", length_short=1500.0, num_lanes=4,
                num_weaving_lanes=2, ffs=70.0, v_ff=3000.0, v_fr=500.0, v_rf=500.0, v_rr=100.0, phf=0.94,
                heavy_vehicle_pct=0.05, terrain="level", lc_rf=1, lc_fr=1, lc_rr=0, interchange_density=0.8,
                basic_freeway_capacity=2400.0, caf=1.0, saf=1.0, nw_rf=1, nw_fr=1, nw_rr=0)


def grade(density, bounds):
    for letter, bound in zip("ABCDE", bounds):
        if density <= bound:
            return letter
    return "F"


def flows(p):
    f_hv = 1 / (1 + p["heavy_vehicle_pct"] * {"level": 1, "rolling": 2, "mountainous": 4}[p["terrain"]])
    ff, fr, rf, rr = (p[k] / (p["phf"] * f_hv) for k in ("v_ff", "v_fr", "v_rf", "v_rr"))
    return f_hv, ff, fr, rf, rr


def seventh(p):
    """Equations 13-1 to 13-23 and Exhibit 13-6."""
    one = p["weaving_type"] == "one-sided"
    f_hv, ff, fr, rf, rr = flows(p)
    v_w, v_nw = (fr + rf, ff + rr) if one else (rr, ff + fr + rf)
    v = v_w + v_nw
    vr = v_w / v
    l_s, n, idens = p["length_short"], p["num_lanes"], p["interchange_density"]
    lc_min = p["lc_rf"] * rf + p["lc_fr"] * fr if one else p["lc_rr"] * rr
    n_wl = p["num_weaving_lanes"] if one else 0
    l_max = 5728 * (1 + vr) ** 1.6 - 1566 * n_wl
    c_iwl = p["basic_freeway_capacity"] - 438.2 * (1 + vr) ** 1.6 + 0.0765 * l_s + 119.8 * n_wl
    c_w = c_iwl * n * f_hv
    if n_wl in (2, 3):
        c_w = min(c_w, {2: 2400, 3: 3500}[n_wl] / vr * f_hv)
    c_w *= p["caf"]
    vc = v * f_hv / c_w
    lc_w = lc_min + 0.39 * math.sqrt(max(l_s - 300, 0)) * n ** 2 * (1 + idens) ** 0.8
    i_nw = l_s * idens * v_nw / 10000
    lc_nw1 = max(0, 0.206 * v_nw + 0.542 * l_s - 192.6 * n)
    lc_nw2 = 2135 + 0.223 * (v_nw - 2000)
    if lc_nw1 >= lc_nw2 or i_nw >= 1950:
        lc_nw = lc_nw2
    elif i_nw <= 1300:
        lc_nw = lc_nw1
    else:
        lc_nw = lc_nw1 + (lc_nw2 - lc_nw1) * (i_nw - 1300) / 650
    lc_all = lc_w + lc_nw
    ffs = p["ffs"] * p["saf"]
    s_w = 15 + (ffs - 15) / (1 + 0.226 * (lc_all / l_s) ** 0.789)
    s_nw = ffs - 0.0072 * lc_min - 0.0048 * v / n
    s = v / (v_w / s_w + v_nw / s_nw)
    d = v / n / s
    bounds = (10, 20, 28, 35, 43) if p["facility_type"] == "freeway" else (12, 24, 32, 36, 40)
    return dict(flow_weaving=v_w, flow_nonweaving=v_nw, flow_total=v, volume_ratio=vr, lc_min=lc_min,
                l_max=l_max, is_weaving=l_max > l_s, capacity=c_w, vc_ratio=vc, lc_all=lc_all,
                speed_weaving=s_w, speed_nonweaving=s_nw, speed_avg=s, density=d,
                los="F" if vc > 1 else grade(d, bounds))


def edition_7_1(p):
    """The Edition 7.1 model: the equivalent basic segment less the weaving impedance."""
    f_hv, ff, fr, rf, rr = flows(p)
    n, l_s = p["num_lanes"], p["length_short"]
    q = (ff + fr + rf + rr) / n
    if p["weaving_type"] == "two-sided":
        cls, v_star = "TwoSided", rr * (p["lc_rr"] + 1) / (p["nw_rr"] + 1)
    else:
        simple = p["lc_rf"] == p["lc_fr"] == p["nw_rf"] == p["nw_fr"] == 1
        cls = "Simple" if simple else "Complex"
        v_star = rf * (p["lc_rf"] + 1) / (p["nw_rf"] + 1) + fr * (p["lc_fr"] + 1) / (p["nw_fr"] + 1)
    a, b, c, m = (3.85, 0.2, 1.02, 7.75) if cls == "Complex" else (3.217, 0.021, 0.181, 0.016)
    i = m * (v_star / n ** a) ** b * (1 / l_s) ** c
    c_b = p["caf"] * min(2200 + 10 * (p["ffs"] - 50), 2400)
    ffs = p["ffs"] * p["saf"]
    bp = p["caf"] ** 2 * (1000 + 40 * (75 - ffs))
    if q <= bp:
        basic = ffs
    elif q > c_b:
        basic = 0.0
    else:
        basic = ffs - (ffs - c_b / 45) * ((q - bp) / (c_b - bp)) ** 2
    s = basic - max(0, i * (q - 500))
    # Capacity: the flow per lane at which q / S(q) = 35, by bisection on the curved part (every case
    # below has its root there).
    lo, hi = bp, c_b
    for _ in range(200):
        mid = (lo + hi) / 2
        s_mid = ffs - (ffs - c_b / 45) * ((mid - bp) / (c_b - bp)) ** 2 - i * (mid - 500)
        lo, hi = (mid, hi) if mid < 35 * s_mid else (lo, mid)
    c_w = lo
    d = q / s if s > 0 else math.inf
    exceeds = q / c_w > 1
    return dict(cls=cls, f_hv=f_hv, q=q, intensity=i, speed=s, c_w=c_w, density=d,
                los="F" if exceeds else grade(d, (11, 18, 25, 30, 35)))


# Configurations that reach every branch of Equation 13-16 (LC_NW), both sides, both LOS tables,
# every terrain and the c_W2 limit of three weaving lanes.
CASES = {
    "defaults": {},
    "two-sided": dict(weaving_type="two-sided", lc_rr=2),
    "nw1-above-nw2": dict(length_short=6000.0, v_ff=800.0, v_rr=50.0, v_fr=300.0, v_rf=300.0),
    "interpolated": dict(length_short=2500.0, num_lanes=5, interchange_density=1.0, v_ff=5000.0, v_rr=250.0,
                         v_fr=700.0, v_rf=600.0, phf=1.0, heavy_vehicle_pct=0.0),
    "high-intensity": dict(length_short=2500.0, num_lanes=5, interchange_density=2.0, v_ff=5000.0,
                           v_rr=250.0, phf=1.0, heavy_vehicle_pct=0.0),
    "multilane-rolling": dict(facility_type="multilane", terrain="rolling", num_lanes=3, num_weaving_lanes=3,
                              length_short=1200.0, v_ff=2200.0, v_fr=900.0, v_rf=700.0, lc_rf=2, nw_fr=2,
                              caf=0.95, saf=0.97, ffs=60.0),
    "mountainous-cd": dict(facility_type="CD", terrain="mountainous", heavy_vehicle_pct=0.1, ffs=65.0,
                           basic_freeway_capacity=2300.0, v_ff=1500.0),
    "over-capacity": dict(num_lanes=3, v_ff=5000.0, v_fr=900.0, v_rf=900.0),
}


def make(**changes):
    return WeavingSegment(**{**DEFAULTS, **changes})


@pytest.mark.parametrize("name", CASES)
def test_seventh_edition_follows_the_equations(name):
    params = {**DEFAULTS, **CASES[name]}
    params["facility_type"] = {"CD": "multilane"}.get(params["facility_type"], params["facility_type"])
    expected = seventh(params)
    seg = make(**CASES[name])
    assert seg.run_analysis() == expected["los"]
    for prop in NUMERIC:
        assert getattr(seg, prop) == pytest.approx(expected[prop], rel=1e-12), prop
    assert (seg.is_weaving, seg.los) == (expected["is_weaving"], expected["los"])


@pytest.mark.parametrize("name", CASES)
def test_edition_7_1_follows_the_model(name):
    params = {**DEFAULTS, **CASES[name]}
    expected = edition_7_1(params)
    seg = make(**CASES[name], version="7.1")
    assert seg.run_analysis() == expected["los"]
    doc = json.loads(seg.analysis_v7_1())
    assert doc["class"] == expected["cls"]
    assert doc["f_hv"] == pytest.approx(expected["f_hv"], rel=1e-12)
    assert doc["flow_per_lane"] == pytest.approx(expected["q"], rel=1e-12)
    assert doc["weaving_intensity"] == pytest.approx(expected["intensity"], rel=1e-12)
    assert doc["capacity_per_lane"] == pytest.approx(expected["c_w"], rel=1e-9)
    if expected["speed"] > 0:
        assert doc["speed_avg"] == pytest.approx(expected["speed"], rel=1e-12)
        assert doc["density"] == pytest.approx(expected["density"], rel=1e-12)
        assert seg.density == doc["density"]
    else:
        assert doc["speed_avg"] is None and doc["density"] is None
        assert seg.density == math.inf and seg.speed_avg == 0.0
    assert seg.los == doc["los"] == expected["los"]


def test_default_worked_examples():
    seg = WeavingSegment()
    assert seg.run_analysis() == "C"
    assert seg.flow_total == pytest.approx(4579.8, abs=0.05)
    assert seg.flow_weaving == seg.lc_min == pytest.approx(1117.0, abs=0.05)
    assert seg.l_max == pytest.approx(4990, abs=0.5)
    assert seg.capacity == pytest.approx(8125.7, abs=0.1)
    assert seg.vc_ratio == pytest.approx(0.537, abs=5e-4)
    assert seg.lc_all == pytest.approx(2218.9, abs=0.05)
    assert (seg.speed_weaving, seg.speed_nonweaving, seg.speed_avg) == pytest.approx((57.06, 56.46, 56.61), abs=5e-3)
    assert seg.density == pytest.approx(20.23, abs=5e-3)
    assert seg.is_weaving is True

    seg = WeavingSegment(version="7.1")
    assert seg.run_analysis() == "B"
    doc = json.loads(seg.analysis_v7_1())
    assert doc["speed_impedance"] == pytest.approx(2.898, abs=5e-4)
    assert doc["capacity_per_lane"] == pytest.approx(1974.8, abs=0.05)
    assert doc["capacity_total"] == pytest.approx(7899.4, abs=0.05)
    assert doc["dc_ratio"] == pytest.approx(0.5798, abs=5e-5)
    assert seg.density == pytest.approx(17.06, abs=5e-3)
    assert seg.speed_avg == pytest.approx(67.10, abs=5e-3)


# ---- class surface --------------------------------------------------------------------

def test_class_surface():
    assert str(inspect.signature(WeavingSegment)) == SIGNATURE
    assert not WeavingSegment.__doc__
    names = [n for n in vars(WeavingSegment) if not n.startswith("__")]
    assert names == list(STEPS) + ["run_analysis", "analysis_v7_1", "version"] + PROPERTIES
    for name, doc in STEPS.items():
        method = getattr(WeavingSegment, name)
        assert method.__doc__ == doc, name
        assert str(inspect.signature(method)) == "(self, /)"
    assert "Edition 7.1" in WeavingSegment.run_analysis.__doc__
    assert "JSON" in WeavingSegment.analysis_v7_1.__doc__
    assert WeavingSegment.version.__doc__ == 'The HCM edition this segment is analyzed under, as "7" or "7.1".'
    for prop in PROPERTIES:
        assert getattr(WeavingSegment, prop).__doc__ is None, prop
        with pytest.raises(AttributeError):
            setattr(WeavingSegment(), prop, 1.0)


def test_results_before_analysis():
    seg = WeavingSegment()
    for prop in NUMERIC:
        value = getattr(seg, prop)
        assert type(value) is float and value == 0.0, prop
    assert seg.is_weaving is False
    assert seg.los is None
    assert seg.analysis_v7_1() is None
    assert seg.version == "7"


@pytest.mark.parametrize("kwargs, text", [
    ({}, "WeavingSegment(type=OneSided, L_S=1500 ft, N=4, N_WL=2, ffs=70)"),
    ({"weaving_type": "TWO_sided", "length_short": 2.5, "ffs": 64.5, "num_lanes": 4294967295,
      "num_weaving_lanes": 0}, "WeavingSegment(type=TwoSided, L_S=2 ft, N=4294967295, N_WL=0, ffs=64)"),
    ({"length_short": 3.5, "ffs": 69.51}, "WeavingSegment(type=OneSided, L_S=4 ft, N=4, N_WL=2, ffs=70)"),
    ({"length_short": 1e-3, "ffs": 1e6, "num_lanes": 3, "num_weaving_lanes": 3},
     "WeavingSegment(type=OneSided, L_S=0 ft, N=3, N_WL=3, ffs=1000000)"),
])
def test_repr(kwargs, text):
    assert repr(WeavingSegment(**kwargs)) == text


# ---- construction ---------------------------------------------------------------------

class Real:
    def __float__(self):
        return 1500.0


def test_arguments_by_position_keyword_and_none():
    values = ["two-sided", "cd", 2000.0, 5, 3, 65.0, 4000.0, 400.0, 300.0, 200.0, 0.9, 0.1, "rolling",
              1, 2, 2, 1.2, 2300.0, 0.95, 0.98, "7", 2, 1, 1]
    names = list(inspect.signature(WeavingSegment).parameters)
    by_position = WeavingSegment(*values)
    by_keyword = WeavingSegment(**dict(reversed(list(zip(names, values)))))
    assert by_position.run_analysis() == by_keyword.run_analysis()
    assert [getattr(by_position, p) for p in PROPERTIES] == [getattr(by_keyword, p) for p in PROPERTIES]
    assert repr(by_position) == "WeavingSegment(type=TwoSided, L_S=2000 ft, N=5, N_WL=3, ffs=65)"
    # None is the same as an omitted argument; floats take any value with a float value.
    assert repr(WeavingSegment(*[None] * 24)) == repr(WeavingSegment())
    a, b = WeavingSegment(length_short=Real(), ffs=True), WeavingSegment(length_short=1500, ffs=1.0)
    assert a.run_analysis() == b.run_analysis() and a.density == b.density


@pytest.mark.parametrize("kwargs, exc, pattern", [
    ({"length_short": "1500"}, TypeError, "^argument 'length_short': "),
    ({"num_lanes": 4.0}, TypeError, "^argument 'num_lanes': "),
    ({"weaving_type": 1}, TypeError, "^argument 'weaving_type': "),
    ({"version": 7.1}, TypeError, "^argument 'version': "),
    ({"nw_rr": [0]}, TypeError, "^argument 'nw_rr': "),
    ({"num_lanes": -1}, OverflowError, OVERFLOW),
    ({"lc_rf": 4294967296}, OverflowError, OVERFLOW),
    # Conversion failures come before every text check, in signature order.
    ({"weaving_type": "bad", "terrain": "bad", "nw_fr": 1.0}, TypeError, "^argument 'nw_fr': "),
    ({"weaving_type": 2, "ffs": "x"}, TypeError, "^argument 'weaving_type': "),
    ({"terrain": "flat", "lc_rr": -1}, OverflowError, OVERFLOW),
    ({"bogus": 1}, TypeError, "bogus"),
])
def test_argument_errors(kwargs, exc, pattern):
    with pytest.raises(exc, match=pattern):
        WeavingSegment(**kwargs)


@pytest.mark.parametrize("kwargs, text", [
    ({"weaving_type": "Two Sided"}, "unknown weaving_type: two sided"),
    ({"weaving_type": " one-sided"}, "unknown weaving_type:  one-sided"),
    ({"weaving_type": "OneSide"}, "unknown weaving_type: oneside"),
    ({"facility_type": "Highway"}, "unknown facility_type: highway"),
    ({"facility_type": "C-D"}, "unknown facility_type: c-d"),
    ({"terrain": "Flat"}, "unknown terrain: flat"),
    ({"version": "8"}, 'unknown HCM version "8"; expected one of "7" or "7.1"'),
    ({"version": " 7.2 "}, 'unknown HCM version " 7.2 "; expected one of "7" or "7.1"'),
    # The first failing text in the order weaving_type, facility_type, terrain, version.
    ({"version": "9", "terrain": "flat", "facility_type": "x", "weaving_type": "y"}, "unknown weaving_type: y"),
    ({"version": "9", "terrain": "flat", "facility_type": "x"}, "unknown facility_type: x"),
    ({"version": "9", "terrain": "FLAT"}, "unknown terrain: flat"),
])
def test_text_errors(kwargs, text):
    with pytest.raises(ValueError, match=message(text)):
        WeavingSegment(**kwargs)


@pytest.mark.parametrize("kwargs, same_as", [
    ({"weaving_type": "Two-Sided"}, {"weaving_type": "two-sided"}),
    ({"weaving_type": "TWOSIDED"}, {"weaving_type": "two-sided"}),
    ({"weaving_type": "One_Sided"}, {}),
    ({"facility_type": "CD"}, {"facility_type": "multilane"}),
    ({"facility_type": "Multilane_Or_CD"}, {"facility_type": "multilane"}),
    ({"facility_type": "FREEWAY"}, {}),
    ({"terrain": "Mountainous"}, {"terrain": "mountainous"}),
    ({"version": "HCM 7.0"}, {}),
    ({"version": "v7.1"}, {"version": "7.1"}),
])
def test_text_spellings(kwargs, same_as):
    a, b = WeavingSegment(**kwargs), WeavingSegment(**same_as)
    assert repr(a) == repr(b) and a.version == b.version
    assert a.run_analysis() == b.run_analysis()
    assert [getattr(a, p) for p in PROPERTIES] == [getattr(b, p) for p in PROPERTIES]


def test_facility_type_selects_the_los_table():
    # The default segment (20.23 pc/mi/ln) is C on a freeway and B on a C-D roadway; Edition 7.1 has
    # one table for both.
    assert WeavingSegment(facility_type="freeway").run_analysis() == "C"
    assert WeavingSegment(facility_type="CD").run_analysis() == "B"
    for facility in ("freeway", "cd"):
        assert WeavingSegment(facility_type=facility, version="7.1").run_analysis() == "B"


# ---- steps and editions -----------------------------------------------------------------

def test_steps_one_by_one_equal_the_analysis():
    whole, steps = WeavingSegment(), WeavingSegment()
    assert whole.run_analysis() == "C"
    v_w, v_nw, v = steps.determine_demand_flow()
    assert (v_w, v_nw, v) == (whole.flow_weaving, whole.flow_nonweaving, whole.flow_total)
    assert steps.volume_ratio == whole.volume_ratio
    assert steps.determine_configuration_characteristics() == whole.lc_min
    assert steps.determine_max_weaving_length() == whole.l_max and steps.is_weaving is True
    assert steps.determine_capacity() == whole.capacity == steps.capacity
    assert steps.determine_lane_changing_rates() == whole.lc_all
    assert steps.estimate_speed() == (whole.speed_weaving, whole.speed_nonweaving, whole.speed_avg)
    assert steps.determine_density() == whole.density
    assert steps.determine_los() == "C" == steps.los


def test_steps_out_of_order():
    seg = WeavingSegment()
    assert seg.determine_los() == "F"  # no density yet: infinite
    assert seg.determine_density() == math.inf  # no speed yet
    assert seg.determine_max_weaving_length() == 5728 - 1566 * 2  # no VR yet
    assert seg.los == "F" and seg.density == math.inf
    assert seg.flow_total == 0.0  # Step 2 has not run


@pytest.mark.parametrize("step", STEPS)
def test_steps_refused_under_7_1(step):
    seg = WeavingSegment(version="7.1")
    text = (f'{step}() implements the 7th Edition step structure, but this segment is version "7.1". '
            "Use run_analysis() or analysis_v7_1() instead.")
    with pytest.raises(ValueError, match=message(text)):
        getattr(seg, step)()
    assert [getattr(seg, p) for p in PROPERTIES] == [0.0] * 6 + [False] + [0.0] * 7 + [None]
    assert seg.run_analysis() == "B"
    seg.version = "7"
    getattr(seg, step)()


def test_both_editions_on_one_object():
    seg = WeavingSegment()
    seg.run_analysis()
    seventh_values = {p: getattr(seg, p) for p in PROPERTIES}
    seg.version = "7.1"
    assert seg.version == "7.1"
    assert seg.los == "C"  # changing the edition changes no result
    assert seg.run_analysis() == "B"
    for prop in SEVENTH_ONLY:
        assert getattr(seg, prop) == seventh_values[prop], prop
    for prop in ("speed_avg", "density", "los"):
        assert getattr(seg, prop) != seventh_values[prop], prop
    doc = json.loads(seg.analysis_v7_1())
    assert seg.speed_avg == doc["speed_avg"] and seg.density == doc["density"]
    flows = doc["flows"]
    assert seg.flow_total == doc["flow_total"]
    assert (seg.flow_weaving, seg.flow_nonweaving) == (flows["v_rf"] + flows["v_fr"], flows["v_ff"] + flows["v_rr"])
    assert seg.volume_ratio == seg.flow_weaving / seg.flow_total

    # Back to the 7th Edition: the 7.1 document stays as it was.
    text = seg.analysis_v7_1()
    seg.version = "HCM_7"
    assert seg.run_analysis() == "C"
    assert seg.analysis_v7_1() == text
    assert {p: getattr(seg, p) for p in PROPERTIES} == seventh_values


def test_version_property():
    seg = WeavingSegment(version="7.1")
    seg.run_analysis()
    with pytest.raises(ValueError, match=message('unknown HCM version "7.2"; expected one of "7" or "7.1"')):
        seg.version = "7.2"
    assert seg.version == "7.1"
    with pytest.raises(TypeError, match="version"):
        seg.version = 7
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        del seg.version
    seg.version = " v7 "
    assert seg.version == "7"
    assert seg.los == "B" and seg.analysis_v7_1() is not None


def test_7_1_document():
    seg = WeavingSegment(version="7.1")
    seg.run_analysis()
    text = seg.analysis_v7_1()
    assert " " not in text and text.startswith('{"class":"Simple","f_hv":')
    doc = json.loads(text)
    assert list(doc) == DOC_KEYS
    assert list(doc["flows"]) == ["v_rf", "v_rr", "v_fr", "v_ff"]
    assert doc["flow_total"] == seg.flow_total
    assert sum(doc["flows"][k] for k in ("v_ff", "v_fr", "v_rf", "v_rr")) == pytest.approx(doc["flow_total"])
    assert (doc["ffs_adj"], doc["capacity_basic_adj"], doc["breakpoint_adj"], doc["speed_basic"]) == \
        (70.0, 2400.0, 1200.0, 70.0)
    assert doc["demand_exceeds_capacity"] is False and doc["los"] == "B"


def test_7_1_without_positive_speed():
    seg = WeavingSegment(version="7.1", v_ff=12000.0)
    assert seg.run_analysis() == "F"
    assert seg.speed_avg == 0.0 and seg.density == math.inf
    doc = json.loads(seg.analysis_v7_1())
    assert doc["speed_basic"] == 0.0
    assert doc["speed_avg"] is None and doc["density"] is None
    assert doc["demand_exceeds_capacity"] is True and doc["los"] == "F"


@pytest.mark.parametrize("version", ["7", "7.1"])
def test_no_demand_runs(version):
    seg = WeavingSegment(version=version, v_ff=0.0, v_fr=0.0, v_rf=0.0, v_rr=0.0)
    assert seg.run_analysis() == "A"


# Numbers no weaving segment can have are refused by the analysis before any work, naming the
# key (they ran: a share of 5 graded F at f_HV 0.167, a negative flow, a PHF of 0, no lanes, no
# length). The segment stays as it was.
@pytest.mark.parametrize("kwargs, message", [
    ({"heavy_vehicle_pct": 5.0}, "heavy_vehicle_pct must be in [0, 1] (0.05 for 5 %), got 5"),
    ({"heavy_vehicle_pct": -0.1}, "heavy_vehicle_pct must be in [0, 1] (0.05 for 5 %), got -0.1"),
    ({"v_ff": -100.0}, "v_ff must be in [0, inf), got -100"),
    ({"v_rr": float("nan")}, "v_rr must be in [0, inf), got NaN"),
    ({"phf": 0.0}, "phf must be in [0.25, 1] (PHF = V / (4 V15), Equation 4-2), got 0"),
    ({"length_short": 0.0}, "length_short must be in (0, inf), got 0"),
    ({"interchange_density": -1.0}, "interchange_density must be in [0, inf), got -1"),
    ({"num_lanes": 0}, "num_lanes must be in [1, inf), got 0"),
    # One-sided: N_WL is 2 or 3 (Equations 13-6 and 13-7) and at most N.
    ({"num_weaving_lanes": 1}, "num_weaving_lanes must be in {2, 3} (a one-sided weave), got 1"),
    ({"num_weaving_lanes": 4}, "num_weaving_lanes must be in {2, 3} (a one-sided weave), got 4"),
    ({"num_lanes": 2, "num_weaving_lanes": 3},
     "num_weaving_lanes must be at most num_lanes (2), got 3"),
])
@pytest.mark.parametrize("version", ["7", "7.1"])
def test_impossible_numbers_are_refused_before_any_work(kwargs, message, version):
    seg = WeavingSegment(version=version, **kwargs)
    before = repr(seg), seg.density, seg.los
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        seg.run_analysis()
    assert (repr(seg), seg.density, seg.los) == before
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        service_flow_rate_ideal(seg, (0.6, 0.2, 0.15, 0.05), 35.0)
    if version == "7":
        with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
            seg.determine_demand_flow()


def test_a_two_sided_weave_does_not_read_the_weaving_lanes():
    assert WeavingSegment(weaving_type="two_sided", num_weaving_lanes=0).run_analysis() == \
        WeavingSegment(weaving_type="two_sided", num_weaving_lanes=7).run_analysis()


@pytest.mark.parametrize("kwargs", [{"v_ff": 0.0, "v_fr": 0.0, "v_rf": 0.0, "v_rr": 0.0}])
def test_7_1_zero_intensity_gives_a_plain_zero_impedance(kwargs):
    # I = 0 and q < 500: the impedance is 0, written "0.0", never "-0.0".
    seg = WeavingSegment(version="7.1", **kwargs)
    seg.run_analysis()
    text = seg.analysis_v7_1()
    assert '"weaving_intensity":0.0,"speed_impedance":0.0,' in text
    assert json.loads(text)["speed_avg"] == 70.0


def test_zero_demand_and_max_length():
    seg = WeavingSegment(v_ff=0.0, v_fr=0.0, v_rf=0.0, v_rr=0.0)
    assert seg.run_analysis() == "A"
    assert seg.volume_ratio == 0.0 and seg.density == 0.0
    assert seg.speed_avg == seg.speed_weaving < 70.0
    long = WeavingSegment(length_short=6000.0)
    assert long.run_analysis() in "ABCDEF"
    assert long.is_weaving is False and long.l_max < 6000.0 and long.speed_avg > 0.0


# ---- Edition 7.1: the basic speed never above FFS' ---------------------------------------------

def v71(**kw):
    seg = WeavingSegment(version="7.1", phf=1.0, heavy_vehicle_pct=0.0, **kw)
    seg.run_analysis()
    return json.loads(seg.analysis_v7_1())


# FFS 70 with SAF 0.6: FFS' 42 below c_B / 45 = 53.3. The curve stayed flat to the breakpoint (2,320)
# and then rose toward 53.3 mi/h; it stays at FFS' up to capacity, and the capacity per lane is the flat
# part's root 35 (FFS' + 500 I) / (1 + 35 I) where before there was none.
@pytest.mark.parametrize("q", [2000.0, 2330.0, 2380.0, 2400.0])
def test_v71_a_capacity_speed_above_ffs_keeps_the_ffs(q):
    d = v71(ffs=70.0, saf=0.6, num_lanes=3, v_ff=3 * q - 600.0, v_rf=300.0, v_fr=300.0, v_rr=0.0)
    assert d["speed_basic"] == 42.0
    i = d["weaving_intensity"]
    assert d["capacity_per_lane"] == pytest.approx(35 * (42.0 + 500 * i) / (1 + 35 * i), rel=1e-12)
    assert d["demand_exceeds_capacity"] and d["los"] == "F"  # q / (42 - I (q - 500)) is above 35


# Law: over generated Edition 7.1 weaves (FFS 25 to 80 mi/h, CAF and SAF drawn), the basic speed is never
# above FFS' and never rises as the flow per lane rises to capacity, stepped in small increments across
# the breakpoint; where the curve is flat to capacity a capacity per lane exists, at most c_B.
@settings(max_examples=100, derandomize=True, deadline=None, database=None)
@given(ffs=st.floats(25.0, 80.0), caf=st.floats(0.6, 1.2), saf=st.floats(0.5, 1.2), lanes=st.integers(2, 5),
       weaving=st.floats(0.0, 0.6), two_sided=st.booleans(), length=st.sampled_from([300.0, 1500.0, 2500.0]))
def test_law_v71_basic_speed_never_above_ffs_nor_rising(ffs, caf, saf, lanes, weaving, two_sided, length):
    c_b = caf * min(2200 + 10 * (ffs - 50), 2400)
    steps = 150
    previous = None
    for k in range(steps + 1):
        total = c_b * k / steps * (1 - 1e-12) * lanes
        d = v71(ffs=ffs, caf=caf, saf=saf, num_lanes=lanes, length_short=length, lc_rr=1,
                weaving_type="two-sided" if two_sided else "one-sided", v_ff=total * (1 - weaving),
                v_rf=total * weaving / 2, v_fr=total * weaving / 2, v_rr=0.0)
        assert d["speed_basic"] <= d["ffs_adj"], (k, d)
        assert d["speed_avg"] is None or d["speed_avg"] <= d["ffs_adj"]
        if previous is not None:
            assert d["speed_basic"] <= previous, (k, previous, d["speed_basic"])
        previous = d["speed_basic"]
        if c_b / 45 > d["ffs_adj"]:
            assert d["capacity_per_lane"] is not None and 0.0 < d["capacity_per_lane"] <= c_b


# ---- module functions -------------------------------------------------------------------

def test_service_volumes():
    sfi, sf, sv, dsv = service_volumes(1000, 0.9, 0.95, 0.09, 0.55)
    assert (sfi, sf, sv) == (1000.0, 900.0, 855.0)
    assert dsv == pytest.approx(17272.7, abs=0.05)
    assert service_volumes(1000, 0.9, 0.95, 0, 0.55)[3] == math.inf
    assert service_volumes(sfi=1, f_hv=1, phf=1, k=1, d=-1)[3] == math.inf
    with pytest.raises(TypeError, match="^argument 'k': "):
        service_volumes(1000, 0.9, 0.95, "0.09", 0.55)
    with pytest.raises(TypeError):
        service_volumes(1000, 0.9, 0.95, 0.09)


# The reduction factor is clamped to 0..1, as the managed-lane facility takes
# it: a light cross weave leaves the capacity as it is, and no weave takes
# more than all of it.
@pytest.mark.parametrize("cw, l_cw_min, n_gp, c_gp, crf", [
    (1, 0, 0, 2000, 0.0),          # -0.0897 unclamped
    (50, 3000, 2, 2300, 0.0),      # -0.0288 unclamped
    (100, 3000, 2, 2300, 0.0),
    (50, 1500, 3, 2300, 0.0),
    (1e30, 0, 0, 2000, 1.0),       # 1.65 unclamped
])
def test_cross_weave_factor_within_0_and_1(cw, l_cw_min, n_gp, c_gp, crf):
    assert cross_weave_gp_capacity(cw, l_cw_min, n_gp, c_gp) == (crf, 1.0 - crf, c_gp * (1.0 - crf))


def test_cross_weave_gp_capacity():
    crf, caf, c_gpa = cross_weave_gp_capacity(cw=800, l_cw_min=1200, n_gp=4, c_gp=2300)
    expected = 0.0252 * math.log(800) - 0.0897 - 0.00001453 * 1200 + 0.002967 * 4
    assert crf == pytest.approx(expected, rel=1e-13)
    assert (caf, c_gpa) == pytest.approx((1 - expected, 2300 * (1 - expected)), rel=1e-13)
    for cw, shown in ((0, "0"), (-100.0, "-100"), (float("nan"), "NaN")):
        with pytest.raises(ValueError, match=message(
                f"cw must be in (0, inf) (the cross-weave demand flow rate), got {shown}")):
            cross_weave_gp_capacity(cw, 500, 3, 2300)
    with pytest.raises(OverflowError, match=OVERFLOW):
        cross_weave_gp_capacity(0, 500, -1, 2300)  # conversion first
    with pytest.raises(TypeError, match="^argument 'n_gp': "):
        cross_weave_gp_capacity(100, 500, 3.0, 2300)


def trial_density(seg_kwargs, split, flow):
    ff, rf, fr, rr = split
    seg = WeavingSegment(**{**seg_kwargs, "v_ff": ff * flow, "v_rf": rf * flow, "v_fr": fr * flow,
                            "v_rr": rr * flow, "phf": 1.0, "heavy_vehicle_pct": 0.0, "caf": 1.0, "saf": 1.0})
    seg.run_analysis()
    return seg.density


@pytest.mark.parametrize("version", ["7", "7.1"])
@pytest.mark.parametrize("target", [20.0, 28.0])
def test_service_flow_rate_ideal(version, target):
    kwargs = dict(version=version, phf=0.85, heavy_vehicle_pct=0.15, caf=0.9, saf=0.9)
    seg = WeavingSegment(**kwargs)
    split = (0.7, 0.1, 0.1, 0.1)
    sfi = service_flow_rate_ideal(seg, split, target)
    assert trial_density(kwargs, split, sfi * (1 - 1e-7)) < target <= trial_density(kwargs, split, sfi * (1 + 1e-7))
    # The segment is borrowed, not changed, and its prevailing conditions play no part.
    assert seg.los is None and seg.analysis_v7_1() is None
    assert service_flow_rate_ideal(WeavingSegment(version=version), split, target) == sfi


def test_service_flow_rate_ideal_limits_and_errors():
    seg = WeavingSegment()
    split = (0.7, 0.1, 0.1, 0.1)
    # Every flow above 0 analyses above a target density of 0: no flow but 0 meets it.
    assert service_flow_rate_ideal(seg, split, 0.0) == 0.0
    # No density bound: the weaving capacity is the service flow.
    top = service_flow_rate_ideal(seg, split, math.inf)
    at_top = WeavingSegment(v_ff=0.7 * top, v_rf=0.1 * top, v_fr=0.1 * top, v_rr=0.1 * top, phf=1.0,
                            heavy_vehicle_pct=0.0)
    at_top.run_analysis()
    assert at_top.vc_ratio == pytest.approx(1.0, rel=1e-12) and at_top.vc_ratio <= 1.0
    with pytest.raises(TypeError, match="^argument 'split': "):
        service_flow_rate_ideal(seg, list(split), 20.0)
    with pytest.raises(ValueError, match=message("expected tuple of length 4, but got tuple of length 3")):
        service_flow_rate_ideal(seg, split[:3], 20.0)
    with pytest.raises(ValueError, match=message("expected tuple of length 4, but got tuple of length 5")):
        service_flow_rate_ideal(seg, split + (0.0,), 20.0)
    with pytest.raises(TypeError, match="^argument 'split': "):
        service_flow_rate_ideal(seg, (0.7, 0.1, 0.1, "0.1"), 20.0)
    with pytest.raises(TypeError, match="^argument 'segment': "):
        service_flow_rate_ideal(object(), split, 20.0)
    with pytest.raises(TypeError, match="^argument 'target_density': "):
        service_flow_rate_ideal(seg, split, "20")
    # Fractions need not sum to 1.
    assert service_flow_rate_ideal(seg, (1.4, 0.2, 0.2, 0.2), 20.0) == \
        pytest.approx(service_flow_rate_ideal(seg, split, 20.0) / 2, rel=1e-9)


# A LOS D service flow never exceeds the weaving capacity: the search stops
# at v/c = 1 where that comes before the threshold density.
@pytest.mark.parametrize("lanes, length, vr, version", [
    (4, 1000.0, 0.4, "7"),
    (3, 1500.0, 0.5, "7"),
])
def test_service_flow_is_bounded_by_capacity(lanes, length, vr, version):
    geometry = dict(length_short=length, num_lanes=lanes, num_weaving_lanes=2, version=version)
    split = (1 - vr, vr / 2, vr / 2, 0.0)
    sfi = service_flow_rate_ideal(WeavingSegment(**geometry), split, 35.0)
    seg = WeavingSegment(**geometry, v_ff=split[0] * sfi, v_rf=split[1] * sfi, v_fr=split[2] * sfi, v_rr=0.0,
                         phf=1.0, heavy_vehicle_pct=0.0)
    assert seg.run_analysis() != "F"
    assert seg.vc_ratio <= 1.0 and seg.density < 35.0
    assert seg.vc_ratio == pytest.approx(1.0, rel=1e-9)


# Edition 7.1 weaving capacity: where the density-35 root lies below the
# breakpoint, the speed there is flat at FFS' less I (q - 500).
@pytest.mark.parametrize("length, v_w", [(300.0, 800.0), (500.0, 2500.0), (800.0, 1500.0)])
def test_v71_capacity_below_breakpoint(length, v_w):
    seg = WeavingSegment(version="7.1", ffs=55.0, length_short=length, num_lanes=3, num_weaving_lanes=2,
                         v_ff=3000.0, v_rf=v_w / 2, v_fr=v_w / 2, v_rr=0.0, phf=1.0, heavy_vehicle_pct=0.0)
    seg.run_analysis()
    doc = json.loads(seg.analysis_v7_1())
    x, ffs, i = doc["capacity_per_lane"], doc["ffs_adj"], doc["weaving_intensity"]
    assert x < doc["breakpoint_adj"]
    assert x / (ffs - i * (x - 500.0)) == pytest.approx(35.0, rel=1e-12)
    assert doc["capacity_total"] == pytest.approx(3 * x, rel=1e-15)


# Edition 7.1: a density above 35 pc/mi/ln is a demand above the weaving capacity, whether the density-35
# root lies on the curved part of the speed-flow curve, below the breakpoint, or the curved part has none
# (the flat-part root 35 (FFS' + 500 I) / (1 + 35 I) is the capacity then too).
@settings(max_examples=120, derandomize=True, deadline=None, database=None)
@given(ffs=st.sampled_from([55.0, 60.0, 65.0, 70.0, 75.0]), length=st.floats(300.0, 2500.0),
       lanes=st.integers(2, 5), v_ff=st.floats(500.0, 6000.0), v_w=st.floats(200.0, 3000.0),
       lc_rf=st.integers(1, 2))
@example(ffs=55.0, length=500.0, lanes=3, v_ff=2500.0, v_w=1500.0, lc_rf=2)
def test_v71_density_over_35_is_over_capacity(ffs, length, lanes, v_ff, v_w, lc_rf):
    seg = WeavingSegment(version="7.1", ffs=ffs, length_short=length, num_lanes=lanes, num_weaving_lanes=2,
                         v_ff=v_ff, v_rf=v_w / 2, v_fr=v_w / 2, v_rr=0.0, lc_rf=lc_rf, phf=1.0,
                         heavy_vehicle_pct=0.0)
    seg.run_analysis()
    doc = json.loads(seg.analysis_v7_1())
    assert doc["capacity_per_lane"] is not None and doc["capacity_per_lane"] > 0.0
    density = math.inf if doc["density"] is None else doc["density"]
    if density > 35.0 * (1 + 1e-9):
        assert doc["dc_ratio"] > 1.0 and doc["demand_exceeds_capacity"] and doc["los"] == "F"
    elif density < 35.0 * (1 - 1e-9):
        assert doc["dc_ratio"] < 1.0 and not doc["demand_exceeds_capacity"]


# The service flow rate for a LOS analyses at or better than that LOS: within the capacity and at most
# the target density (the bisection's midpoint may lie a rounding past it).
@settings(max_examples=40, derandomize=True, deadline=None, database=None)
@given(version=st.sampled_from(["7", "7.1"]), length=st.floats(300.0, 2500.0), lanes=st.integers(3, 5),
       ffs=st.sampled_from([55.0, 65.0, 75.0]), weaving=st.floats(0.1, 0.6), ramp_share=st.floats(0.0, 0.1),
       target=st.sampled_from([10.0, 20.0, 28.0, 35.0]))
@example(version="7", length=600.0, lanes=4, ffs=65.0, weaving=0.3, ramp_share=0.05, target=35.0)
def test_service_flow_rate_analyses_at_its_target(version, length, lanes, ffs, weaving, ramp_share, target):
    geometry = dict(version=version, length_short=length, num_lanes=lanes, num_weaving_lanes=2, ffs=ffs,
                    basic_freeway_capacity=2200.0 + 10.0 * (min(ffs, 70.0) - 50.0), interchange_density=0.8)
    split = (1.0 - weaving - ramp_share, weaving / 2, weaving / 2, ramp_share)
    sfi = service_flow_rate_ideal(WeavingSegment(**geometry), split, target)
    seg = WeavingSegment(**geometry, v_ff=split[0] * sfi, v_rf=split[1] * sfi, v_fr=split[2] * sfi,
                         v_rr=split[3] * sfi, phf=1.0, heavy_vehicle_pct=0.0)
    seg.run_analysis()

    def over_capacity(s):
        return json.loads(s.analysis_v7_1())["demand_exceeds_capacity"] if version == "7.1" else s.vc_ratio > 1.0

    assert seg.density <= target and not over_capacity(seg)
    # And it is the largest such flow, to the search's precision.
    more = WeavingSegment(**geometry, v_ff=split[0] * sfi * (1 + 1e-6), v_rf=split[1] * sfi * (1 + 1e-6),
                          v_fr=split[2] * sfi * (1 + 1e-6), v_rr=split[3] * sfi * (1 + 1e-6), phf=1.0,
                          heavy_vehicle_pct=0.0)
    more.run_analysis()
    assert more.density > target or over_capacity(more)


@pytest.mark.parametrize("phf", [0.0, 0.2, 1.5, float("nan")])
def test_service_volumes_refuse_a_phf_outside_its_range(phf):
    with pytest.raises(ValueError, match=r"^phf must be in \[0\.25, 1\] \(PHF = V / \(4 V15\), Equation 4-2\), got "):
        service_volumes(1000, 0.9, phf, 0.09, 0.55)
