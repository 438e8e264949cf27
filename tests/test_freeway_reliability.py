"""Freeway reliability: the planning-level reliability and ATDM functions."""
import inspect
import math
import re

import pytest

import wendacor


def expected_planning(ffs, peak_speed, lanes, vc):
    # Equations 11-1 to 11-5 written out independently.
    x = 1.0 if math.isnan(vc) else min(vc, 1.0)
    n = min(max(lanes, 2), 4)
    rdr = 1 / peak_speed - 1 / ffs
    idr = (0.020 - 0.003 * (n - 2)) * x**12
    mean = (idr + rdr) * ffs + 1
    return mean, 3.67 * math.log(mean) + 1, 1 - math.exp(-1.5115 * (mean - 1))


def test_planning_reliability_worked_example():
    mean, tti95, pt45 = wendacor.planning_reliability(70, 70, 2, 1.0)
    assert mean == pytest.approx(2.4, rel=1e-14)
    assert tti95 == pytest.approx(math.log(2.4) * 3.67 + 1, rel=1e-14)
    assert pt45 == pytest.approx(1 - math.exp(1.4 * -1.5115), rel=1e-14)


@pytest.mark.parametrize("ffs, speed, lanes, vc", [
    (70, 70, 3, 0.9), (65, 50, 4, 0.75), (60, 45, 2, 0.3),
])
def test_planning_reliability_matches_equations(ffs, speed, lanes, vc):
    assert wendacor.planning_reliability(ffs, speed, lanes, vc) == pytest.approx(expected_planning(ffs, speed, lanes, vc), rel=1e-12)


@pytest.mark.parametrize("a, b", [
    ((70, 60, 2, 1.7), (70, 60, 2, 1.0)),        # v/c above 1 counts as 1
    ((70, 60, 6, 0.95), (70, 60, 4, 0.95)),      # lanes above 4 count as 4
    ((70, 60, 0, 0.95), (70, 60, 2, 0.95)),      # lanes 0 and 1 count as 2
    ((70, 60, 1, 0.95), (70, 60, 2, 0.95)),
])
def test_planning_reliability_holds_its_inputs(a, b):
    assert wendacor.planning_reliability(*a) == wendacor.planning_reliability(*b)


# An argument that is no finite number is refused by its key (a NaN v/c counted as 1).
@pytest.mark.parametrize("call, message", [
    (lambda: wendacor.planning_reliability(70, 60, 3, math.nan), "vc_ratio must be a finite number, got NaN"),
    (lambda: wendacor.planning_reliability(math.inf, 60, 3, 0.9), "ffs must be a finite number, got inf"),
    (lambda: wendacor.shoulder_lane_caf(math.nan, 2000, 2), "shoulder_capacity_veh_h_ln must be a finite number, got NaN"),
    (lambda: wendacor.shoulder_lane_default_capacity_veh_h_ln(math.nan),
     "mixed_flow_capacity_veh_h_ln must be a finite number, got NaN"),
])
def test_arguments_that_are_no_finite_number_are_refused(call, message):
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        call()


def test_planning_reliability_zero_speed_is_not_an_error():
    mean, _, _ = wendacor.planning_reliability(70, 0, 2, 0.5)
    assert math.isinf(mean) or math.isnan(mean)


@pytest.mark.parametrize("args, expected", [
    ((1000, 2000, 2), 1.25),
    ((1000, 0, 2), 1.0),
    ((1000, -5, 2), 1.0),
    ((1000, 2000, 0), 1.0),
    ((-1000, 2000, 2), 0.75),
])
def test_shoulder_lane_caf(args, expected):
    assert wendacor.shoulder_lane_caf(*args) == expected


def test_shoulder_default_capacity_and_metered_merge_caf():
    assert wendacor.shoulder_lane_default_capacity_veh_h_ln(2400) == 1200.0
    assert wendacor.shoulder_lane_default_capacity_veh_h_ln(mixed_flow_capacity_veh_h_ln=2001) == 1000.5
    assert wendacor.ramp_metered_merge_caf() == 1.03
    with pytest.raises(TypeError):
        wendacor.ramp_metered_merge_caf(1)


@pytest.mark.parametrize("args, kwargs, expected", [
    ((4000, 3500, 600, 20, 50, 1), {}, 570.0),
    ((4000, 3500, 600, 20, 50, 2), {}, 285.0),
    ((4000, 3500, 600, 20, 50, 0), {}, 900.0),
    ((4000, 3990, 100, 0, 50, 1), {}, 240.0),
    ((4000, 3500, 600, 0, 20, 1), {"min_rate_veh_h_ln": None, "max_rate_veh_h_ln": None}, 580.0),
    ((4000, 2000, 0, 0, 0, 2), {}, 900.0),
    ((4000, 3500, 600, 20, 50, 0), {"min_rate_veh_h_ln": 500, "max_rate_veh_h_ln": 400}, 400.0),
    ((4000, 3500, 600, 20, 50, 1), {"min_rate_veh_h_ln": 100, "max_rate_veh_h_ln": 1000}, 570.0),
])
def test_alinea_metering_rate(args, kwargs, expected):
    assert wendacor.alinea_metering_rate(*args, **kwargs) == expected


@pytest.mark.parametrize("low, high, message", [
    (500, 400, "min_rate_veh_h_ln must be at most max_rate_veh_h_ln (400), got 500"),
    (900, 240, "min_rate_veh_h_ln must be at most max_rate_veh_h_ln (240), got 900"),
    (float("nan"), 240, "min_rate_veh_h_ln must be in [0, inf), got NaN"),
    (-50, 900, "min_rate_veh_h_ln must be in [0, inf), got -50"),
])
def test_alinea_bounds_out_of_order(low, high, message):
    with pytest.raises(ValueError) as info:
        wendacor.alinea_metering_rate(4000, 3500, 600, 20, 50, 1, low, high)
    assert str(info.value) == message


@pytest.mark.parametrize("call, error", [
    (lambda: wendacor.shoulder_lane_caf(1000, 2000, -1), OverflowError),
    (lambda: wendacor.shoulder_lane_caf(1000, 2000, 2**32), OverflowError),
    (lambda: wendacor.shoulder_lane_caf(1000, 2000, 2.0), TypeError),
    (lambda: wendacor.planning_reliability(70, 70, -1, 1.0), OverflowError),
    (lambda: wendacor.planning_reliability(70, 70, 2.0, 1.0), TypeError),
    (lambda: wendacor.planning_reliability("70", 70, 2, 1.0), TypeError),
    (lambda: wendacor.alinea_metering_rate(4000, 3500, 600, 20, 50, 1, "240"), TypeError),
])
def test_argument_conversion(call, error):
    with pytest.raises(error):
        call()


def test_signatures_and_docstrings():
    sig = inspect.signature(wendacor.alinea_metering_rate)
    assert list(sig.parameters)[-2:] == ["min_rate_veh_h_ln", "max_rate_veh_h_ln"]
    assert sig.parameters["max_rate_veh_h_ln"].default is None
    assert wendacor.planning_reliability.__doc__.startswith("Chapter 11 planning-level reliability method")
    assert wendacor.ramp_metered_merge_caf.__doc__.endswith("in operation (1.03).")
