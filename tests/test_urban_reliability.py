"""UrbanReliability (HCM Chapter 17 urban street reliability) and
adaptive_signal_sat_flow_adjustment."""
import inspect
import json
import math

import pytest

import wendacor
from wendacor import UrbanReliability, adaptive_signal_sat_flow_adjustment

PREFIX = "invalid UrbanReliability JSON: "
SEGMENT = {"segment_length_ft": 1320, "n_through_lanes": 2, "speed_limit_mph": 35,
           "through_demand_veh_h": 800, "control": "Signalized", "cycle_length_s": 100, "effective_green_s": 45}
FACILITY = {"segments": [SEGMENT, dict(SEGMENT, segment_length_ft=2640)]}
CONFIG = {
    "weather": [[3.5, 10, 10, 25 + 4 * m, 0.1] for m in range(12)],
    "boundary_signals": [{}, [90]],
    "incidents": {"segment_crash_frequencies": [20, 30], "intersection_crash_frequencies": [10, 15, 20]},
}
DOC = {"facility": FACILITY, "config": CONFIG}


def make(doc=DOC, **config):
    return UrbanReliability(json.dumps(dict(doc, config=dict(doc["config"], **config))))


def test_registration_and_docs():
    names = wendacor.__all__
    i = names.index("UrbanReliability")
    assert names[i - 1] == "facility_transit_los"
    assert names[i:i + 3] == ["UrbanReliability", "adaptive_signal_sat_flow_adjustment", "UrbanSegment"]
    assert UrbanReliability.__doc__.startswith("HCM Chapter 17 urban street reliability analysis.\n\n")
    assert str(inspect.signature(UrbanReliability)) == "(config_json)"
    assert str(inspect.signature(adaptive_signal_sat_flow_adjustment)) == "(target_delay_reduction_pct=None)"
    assert UrbanReliability.run.__doc__.startswith("Run the full Chapter 17 methodology")
    assert "Exhibit 37-9" in adaptive_signal_sat_flow_adjustment.__doc__


@pytest.mark.parametrize("text, message", [
    ("[]", "invalid length 0, expected struct UrbanReliability with 3 elements"),
    (json.dumps([FACILITY]), "invalid length 1, expected struct UrbanReliability with 3 elements"),
    (json.dumps([FACILITY, {}, [], 1]), "trailing characters"),
    ("{}", "missing field `facility`"),
    (json.dumps({"facility": FACILITY}), "missing field `config`"),
    ('{"facility":{"segments":[]},"config":{"weather_seed":1,"weather_seed":1}}', "duplicate field `weather_seed`"),
    (json.dumps({"facility": FACILITY, "config": {"functional_class": "urbanminorarterial"}}),
     "unknown variant `urbanminorarterial`, expected one of `Expressway`, `UrbanPrincipalArterial`, "
     "`UrbanMinorArterial`"),
    (json.dumps({"facility": FACILITY, "config": {"incidents": {"cfaf_override": [1, 2, 3]}}}),
     "invalid length 3, expected an array of length 4"),
    (json.dumps({"facility": FACILITY, "config": {"incidents": 5}}),
     "invalid type: integer `5`, expected struct IncidentConfig"),
    (json.dumps({"facility": FACILITY, "config": {"count_hour": 7.5}}),
     "invalid type: floating point `7.5`, expected u32"),
    (json.dumps({"facility": FACILITY, "config": {"weather_seed": -1}}), "invalid value: integer `-1`, expected u64"),
    (json.dumps({"facility": {}, "config": {}}), "missing field `segments`"),
])
def test_constructor_errors(text, message):
    with pytest.raises(ValueError) as e:
        UrbanReliability(text)
    assert str(e.value).startswith(PREFIX + message + " at line ")


def test_constructor_argument_errors():
    with pytest.raises(TypeError, match="config_json"):
        UrbanReliability(5)
    with pytest.raises(TypeError):
        UrbanReliability()


def test_state_before_a_run():
    u = UrbanReliability(json.dumps({"facility": FACILITY, "config": {}}))
    assert (u.num_scenarios, u.num_weather_events, u.num_incidents) == (0, 0, 0)
    assert (u.base_free_flow_travel_time_s, u.mean_travel_time_s, u.total_vhd) == (None, None, None)
    assert (u.tti_mean(), u.tti_percentile(95), u.reliability_rating()) == (0.0, 0.0, 0.0)
    assert u.scenario_tti() == [] and u.scenario_travel_times() == []
    with pytest.raises(ValueError, match=r"^run\(\) must be called first$"):
        u.results()
    assert str(u) == "Urban street reliability analysis with 0 scenarios"
    assert repr(u) == "UrbanReliability(segments=2, scenarios=0, incidents=0)"
    # The default document has no boundary signals: the run reports it.
    with pytest.raises(ValueError, match="^boundary_signals has 0 entries for 2 segments$"):
        u.run()


def test_run_end_to_end():
    u = make()
    assert u.run() is None
    res = json.loads(u.results())
    assert list(res) == ["num_scenarios", "base_free_flow_travel_time_s", "mean_travel_time_s", "metrics",
                         "reliability_rating_urban", "total_vhd", "num_weather_events", "num_incidents",
                         "pct_nondry_scenarios"]
    assert res["num_scenarios"] == u.num_scenarios == 260 * 12
    assert res["num_weather_events"] == u.num_weather_events > 0
    assert res["num_incidents"] == u.num_incidents > 0
    assert res["base_free_flow_travel_time_s"] == u.base_free_flow_travel_time_s
    assert res["mean_travel_time_s"] == u.mean_travel_time_s > u.base_free_flow_travel_time_s
    assert res["total_vhd"] == u.total_vhd > 0
    assert 0 < res["pct_nondry_scenarios"] < 100
    assert u.tti_percentile(95) == res["metrics"]["tti_95"]
    assert u.reliability_rating() == res["reliability_rating_urban"]
    assert u.tti_mean() == pytest.approx(res["metrics"]["tti_mean"], rel=1e-12)
    assert res["metrics"]["num_observations"] == 3120
    tts, ttis = u.scenario_travel_times(), u.scenario_tti()
    assert len(tts) == len(ttis) == 3120
    assert sum(tts) / len(tts) == pytest.approx(u.mean_travel_time_s, rel=1e-12)
    assert all(t >= 0 for t in ttis)
    assert str(u) == "Urban street reliability analysis with 3120 scenarios"
    assert repr(u) == f"UrbanReliability(segments=2, scenarios=3120, incidents={u.num_incidents})"


def test_reproducible():
    a, b = make(), make()
    a.run()
    b.run()
    assert a.results() == b.results()
    assert a.scenario_tti() == b.scenario_tti()
    first = a.results()
    a.run()
    assert a.results() == first
    c = make(weather_seed=83)
    c.run()
    assert c.results() != first


@pytest.mark.parametrize("period, message", [
    ({"months": [13]}, "months must be in [1, 12], got 13"),
    ({"months": [0, 13, 14]}, "months must be in [1, 12], got 0"),
    ({"days_of_week": [7]}, "days_of_week must be in [0, 6], got 7"),
    ({"days_of_week": [7, 8, 4294967295], "months": list(range(1, 13))}, "days_of_week must be in [0, 6], got 7"),
    ({"days_of_week": []}, "reliability reporting period is empty"),
])
def test_reporting_period_without_a_day(period, message):
    # Numbers that match no day, and an empty list, are refused before any work (the facility
    # here is beyond its own limit on profile work).
    u = make(**period)
    with pytest.raises(ValueError) as e:
        u.run()
    assert str(e.value) == message
    beyond = dict(SEGMENT, cycle_length_s=100_000, flow_profile_time_step_s=1,
                  upstream_discharge_profiles=[[0, 0, 0, 0, 0]] * 100)
    doc = dict(DOC, facility={"segments": [beyond] * 3})
    u = make(doc, boundary_signals=[{}] * 3,
             incidents={"segment_crash_frequencies": [1] * 3, "intersection_crash_frequencies": [1] * 4}, **period)
    with pytest.raises(ValueError) as e:
        u.run()
    assert str(e.value) == message
    assert (u.num_scenarios, u.num_weather_events, u.num_incidents, u.mean_travel_time_s) == (0, 0, 0, None)


def test_reporting_period_numbers_that_match_no_day_beside_one_that_does():
    # A month 13 beside January (once silently dropped, so a numbering slip went unnoticed) is
    # refused; January 1 a Sunday, the weekdays of January alone give 22 days of 12 periods.
    with pytest.raises(ValueError, match=r"^months must be in \[1, 12\], got 13$"):
        make(months=[13, 1], days_of_week=[1, 2, 3, 4, 5]).run()
    u = make(months=[1], days_of_week=[1, 2, 3, 4, 5])
    u.run()
    assert u.num_scenarios == 22 * 12


def test_weighting():
    unweighted = make(vmt_weighted=False)
    unweighted.run()
    metrics = json.loads(unweighted.results())["metrics"]
    assert metrics["total_weight"] == 3120.0


def test_failed_run_changes_nothing():
    u = make(boundary_signals=[{}, {"cycle_length_s": 1.5}])
    with pytest.raises(ValueError, match=r"^boundary_signals\[1\]: cycle_length_s must be in \[2, inf\), got 1\.5$"):
        u.run()
    # The weather and incidents generated before the failure are not kept.
    assert (u.num_scenarios, u.num_weather_events, u.num_incidents) == (0, 0, 0)
    assert u.mean_travel_time_s is None
    with pytest.raises(ValueError, match="must be called first"):
        u.results()


@pytest.mark.parametrize("change, message", [
    ({"weather": []}, "weather needs 12 monthly entries (Jan-Dec)"),
    ({"analysis_periods_per_day": 0}, "analysis_periods_per_day must be positive"),
    ({"analysis_periods_per_day": 10 ** 6}, "analysis_periods_per_day 1000000 exceeds the limit of 1000"),
    ({"days_of_week": []}, "reliability reporting period is empty"),
    ({"incidents": {"segment_crash_frequencies": [1], "intersection_crash_frequencies": [1, 2, 3]}},
     "segment_crash_frequencies has 1 entries for 2 segments"),
    ({"incidents": {"segment_crash_frequencies": [1, 2], "intersection_crash_frequencies": [1, 2]}},
     "intersection_crash_frequencies needs 3 entries (segments + 1), got 2"),
])
def test_run_checks(change, message):
    u = make(**change)
    with pytest.raises(ValueError) as e:
        u.run()
    assert str(e.value) == message
    assert u.num_scenarios == 0


def test_no_segments():
    u = UrbanReliability(json.dumps({"facility": {"segments": []}, "config": {}}))
    with pytest.raises(ValueError, match="^facility must contain at least one segment$"):
        u.run()


def test_method_argument_errors():
    u = make()
    with pytest.raises(TypeError, match="'p'"):
        u.tti_percentile("95")
    with pytest.raises(TypeError):
        u.tti_percentile()
    assert u.tti_percentile(95) == 0.0  # before a run
    with pytest.raises(AttributeError):
        u.num_scenarios = 3


@pytest.mark.parametrize("arg, expected", [
    ((), 1 / (1 - 13.5 / 100)),
    ((None,), 1 / (1 - 13.5 / 100)),
    ((50,), 1 / (1 - 0.24)),
    ((24,), 1 / (1 - 0.24)),
    ((0,), 1 / (1 - 0.03)),
    ((10.0,), 1 / (1 - 0.1)),
])
def test_adaptive_signal_sat_flow_adjustment(arg, expected):
    assert adaptive_signal_sat_flow_adjustment(*arg) == expected


def test_adaptive_signal_arguments():
    assert adaptive_signal_sat_flow_adjustment(target_delay_reduction_pct=3) == 1 / (1 - 0.03)
    with pytest.raises(ValueError, match=r"^target_delay_reduction_pct must be a finite number, got NaN$"):
        adaptive_signal_sat_flow_adjustment(float("nan"))
    with pytest.raises(TypeError, match="target_delay_reduction_pct"):
        adaptive_signal_sat_flow_adjustment("13")


def street(segment, signal, strategies=(), **config):
    """A one-segment street in dry weather without crashes."""
    doc = {"facility": {"segments": [segment]},
           "config": dict({"weather": [[0, 0, 0, 50, 0]] * 12, "boundary_signals": [signal],
                           "incidents": {"segment_crash_frequencies": [0],
                                         "intersection_crash_frequencies": [0, 0]}}, **config),
           "atdm_strategies": list(strategies)}
    u = UrbanReliability(json.dumps(doc))
    u.run()
    return u


ONE_LANE = dict(SEGMENT, n_through_lanes=1, through_demand_veh_h=1200)


# 1200 veh/h on one lane at 1900 veh/h/ln: X >= 1 in every case, and
# R_p g/C >= 1, so every arrival is on green (P = 1).
@pytest.mark.parametrize("cycle, green, platoon_ratio", [
    (100, 50, 2.0),   # R_p = C/g exactly
    (100, 50, 3.0),
    (120, 40, 3.0),
    (100, 60, 1.7),
])
def test_all_arrivals_on_green_add_no_uniform_delay(cycle, green, platoon_ratio):
    signal = {"cycle_length_s": cycle, "effective_green_s": green}
    periods = {"months": [1], "analysis_periods_per_day": 4}
    on_green = street(ONE_LANE, dict(signal, platoon_ratio=platoon_ratio), **periods)
    near_ratio = 0.999 * cycle / green
    near = street(ONE_LANE, dict(signal, platoon_ratio=near_ratio), **periods)
    # At X >= 1 the uniform delay reduces to C (1 - P) / 2, which tends to 0
    # as P tends to 1; nothing else depends on the platoon ratio.
    p_near = near_ratio * (green / cycle)
    times = on_green.scenario_travel_times()
    assert len(times) == 88 and all(math.isfinite(t) for t in times)
    for t, t_near in zip(times, near.scenario_travel_times()):
        assert t_near - t == pytest.approx(0.5 * cycle * (1 - p_near), abs=1e-9)
    # The oversaturated street is rated unreliable, not 100 %.
    assert min(on_green.scenario_tti()) > 2.5
    assert on_green.reliability_rating() == json.loads(on_green.results())["reliability_rating_urban"] == 0.0


def test_all_arrivals_on_green_reproducer():
    periods = {"months": [1], "analysis_periods_per_day": 4}
    times = street(ONE_LANE, {"platoon_ratio": 2.0, "effective_green_s": 50.0}, **periods).scenario_travel_times()
    assert times[:2] == pytest.approx([153.2, 390.0], abs=0.05)
    near = street(ONE_LANE, {"platoon_ratio": 1.999, "effective_green_s": 50.0}, **periods).scenario_travel_times()
    assert [b - a for a, b in zip(times[:2], near[:2])] == pytest.approx([0.025, 0.025], abs=1e-9)


@pytest.mark.parametrize("ffs_factor", [0.8, 0.5, 1.25])
def test_atdm_free_flow_speed_adjustment_acts_in_dry_weather(ffs_factor):
    periods = {"months": [1], "analysis_periods_per_day": 4}
    base = street(SEGMENT, {}, **periods)
    adjusted = street(SEGMENT, {}, [{"ffs_adjustment": ffs_factor}], **periods)
    # Running at ffs_factor x S_f adds L / S_f (1 / ffs_factor - 1) to every scenario.
    fftt = json.loads(base.results())["base_free_flow_travel_time_s"]
    extra = fftt * (1 / ffs_factor - 1)
    assert extra != 0
    for t, t_adjusted in zip(base.scenario_travel_times(), adjusted.scenario_travel_times(), strict=True):
        assert t_adjusted - t == pytest.approx(extra, abs=1e-9)
    # A factor of 1 is no strategy at all.
    assert street(SEGMENT, {}, [{"ffs_adjustment": 1.0}], **periods).results() == base.results()


# A street without saturation flow or lanes is no street: refused, naming the key and its
# place, before any scenario runs (these once ran to a TTI of 0 from infinite travel times).
@pytest.mark.parametrize("segment, signal, strategies, message", [
    (SEGMENT, {"sat_flow_veh_h_ln": 0.0}, (), r"^boundary_signals\[0\]: sat_flow_veh_h_ln must be in \(0, inf\), got 0$"),
    (SEGMENT, {"sat_flow_veh_h_ln": -100.0}, (), r"^boundary_signals\[0\]: sat_flow_veh_h_ln .* got -100$"),
    (SEGMENT, {}, [{"name": "s", "sat_flow_adjustment": 0.0}],
     r"^atdm_strategies\[0\] \(s\): sat_flow_adjustment must be in \(0, inf\), got 0$"),
    (SEGMENT, {}, [{"ffs_adjustment": -1.0}], r"^atdm_strategies\[0\] \(\): ffs_adjustment must be in \(0, inf\)"),
    (SEGMENT, {"effective_green_s": 101.0}, (), r"^boundary_signals\[0\]: effective_green_s must be at most cycle_length_s 100"),
    (dict(SEGMENT, n_through_lanes=0), {}, (), r"^segment 0: n_through_lanes must be in \[1, inf\), got 0$"),
], ids=["no saturation flow", "negative saturation flow", "strategy without saturation flow", "negative speed factor",
        "green beyond the cycle", "no lanes"])
def test_street_that_cannot_run_is_refused(segment, signal, strategies, message):
    u = UrbanReliability(json.dumps({
        "facility": {"segments": [segment]},
        "config": dict(CONFIG, boundary_signals=[signal],
                       incidents={"segment_crash_frequencies": [20], "intersection_crash_frequencies": [10, 15]}),
        "atdm_strategies": list(strategies)}))
    with pytest.raises(ValueError, match=message):
        u.run()
    assert (u.num_scenarios, u.num_weather_events, u.num_incidents) == (0, 0, 0)


# ---- limits on the work of a run -------------------------------------------------------------

def limited_run(segments, strategies=(), **config):
    """The run's message for a street of `segments` (boundary signals and crash frequencies
    filled in); the record stays as it was."""
    n = len(segments)
    doc = {"facility": {"segments": segments, "spillback_inputs": []},
           "config": dict(CONFIG, boundary_signals=[{}] * n,
                          incidents={"segment_crash_frequencies": [1.0] * n,
                                     "intersection_crash_frequencies": [1.0] * (n + 1)}, **config),
           "atdm_strategies": list(strategies)}
    u = UrbanReliability(json.dumps(doc))
    with pytest.raises(ValueError) as e:
        u.run()
    assert (u.num_scenarios, u.num_weather_events, u.num_incidents) == (0, 0, 0)
    assert repr(u) == f"UrbanReliability(segments={n}, scenarios=0, incidents=0)"
    return str(e.value)


def later(n):
    # The base facility's aggregation fails after every limit on the work and before any scenario:
    # a document at a limit passes the limits and fails here.
    return f"spillback_inputs has 0 entries for {n} segments"


def profiled(movements, steps, **fields):
    """A segment whose arrival profile spans `movements` x `steps` movement steps, with movements
    that discharge nothing (one dispersion pass each)."""
    return dict(SEGMENT, cycle_length_s=steps, effective_green_s=min(30, steps), flow_profile_time_step_s=1,
                upstream_discharge_profiles=[[0, 0, 0, 0, 0]] * movements, **fields)


FEBRUARY_WEEKDAYS = {"months": [2], "days_of_week": [1, 2, 3, 4, 5]}   # 20 days
FEBRUARY_WEDNESDAYS = {"months": [2], "days_of_week": [3]}             # 4 days
DRAWS = " exceed the limit of 20000000"
SEGMENT_PERIODS = " exceed the limit of 30000000"
FACILITY_STEPS = (" movement steps in all (each segment's movements x its cycle_length_s / flow_profile_time_step_s "
                  "time steps) exceed the limit of 25000000")
ENTRIES = " strategy entries (strategies and their months, days_of_week and periods) = "


@pytest.mark.parametrize("segments, config, message", [
    # Incident draws: 260 weekdays x 24 hours x (2n + 1) locations.
    ([SEGMENT] * 1602, {"analysis_periods_per_day": 1}, None),  # 19999200
    ([SEGMENT] * 1603, {"analysis_periods_per_day": 1},
     "incident draws: 260 reporting days (months, days_of_week) x 24 hours x 3207 crash locations (1603 segments and 1604 boundary "
     "intersections) = 20011680" + DRAWS),
    # Segment-periods: scenarios x segments.
    ([SEGMENT] * 1500, dict(FEBRUARY_WEEKDAYS, analysis_periods_per_day=1000), None),  # 3 x 10^7
    ([SEGMENT] * 1501, dict(FEBRUARY_WEEKDAYS, analysis_periods_per_day=1000),
     "segment-periods: 20000 scenarios (20 reporting days (months, days_of_week) x 1000 analysis_periods_per_day) x 1501 segments = "
     "30020000" + SEGMENT_PERIODS),
    ([SEGMENT] * 300, {"days_of_week": list(range(7)), "analysis_periods_per_day": 1000},
     "segment-periods: 365000 scenarios (365 reporting days (months, days_of_week) x 1000 analysis_periods_per_day) x 300 segments = "
     "109500000" + SEGMENT_PERIODS),
    # Profile work is the base evaluation's alone, the facility's limit (scenario copies build no
    # arrival profile): a year of every day at 1000 periods on a facility at that limit passes.
    ([profiled(100, 100_000)] * 2 + [profiled(50, 100_000)], {"days_of_week": list(range(7)),
                                                              "analysis_periods_per_day": 1000}, None),
    ([profiled(100, 100_000)] * 3 + [profiled(1, 1)], {"analysis_periods_per_day": 1},
     "upstream_discharge_profiles: 4 segments with 30000001" + FACILITY_STEPS),
    # A copy is given a green, so a segment without one is checked as if it had one: the first
    # scenario would report it (here the aggregation fails first).
    ([dict(profiled(100, 100_000), effective_green_s=None)] * 3, {"analysis_periods_per_day": 1}, None),
])
def test_run_work_limits(segments, config, message):
    assert limited_run(segments, **config) == (message or later(len(segments)))


@pytest.mark.parametrize("strategies, message", [
    ([{}] * 50_000, None),  # 4000 scenarios x 50000 entries = 2 x 10^8
    ([{}] * 50_001,
     "atdm_strategies: 4000 scenarios (4 reporting days (months, days_of_week) x 1000 analysis_periods_per_day) x 50001" + ENTRIES +
     "200004000 exceed the limit of 200000000"),
    ([{"months": [2] * 10_000, "days_of_week": [3] * 10_000, "periods": [0] * 29_999}], None),
    ([{"months": [2] * 10_000, "days_of_week": [3] * 10_000, "periods": [0] * 30_000}],
     "atdm_strategies: 4000 scenarios (4 reporting days (months, days_of_week) x 1000 analysis_periods_per_day) x 50001" + ENTRIES +
     "200004000 exceed the limit of 200000000"),
])
def test_run_strategy_entries_limit(strategies, message):
    config = dict(FEBRUARY_WEDNESDAYS, analysis_periods_per_day=1000)
    assert limited_run([SEGMENT], strategies, **config) == (message or later(1))


def strip_profiles(doc):
    return dict(doc, facility={"segments": [{k: v for k, v in seg.items() if k != "upstream_discharge_profiles"}
                                            for seg in doc["facility"]["segments"]]})


def test_run_admits_streets_with_discharge_profiles():
    # The default reporting period (3120 scenarios) on 20 segments that each carry the three
    # upstream movements of a 150 s cycle; and one segment at its own limit on profile work
    # (10^7 movement steps in 0.001 s steps), which is built once, for the base evaluation.
    def street(i):
        return dict(SEGMENT, segment_length_ft=1320 + 100 * (i % 5), cycle_length_s=150, effective_green_s=67.5,
                    stopped_vehicles_veh_ln=6, sat_flow_veh_h_ln=1800, through_capacity_veh_h=1620,
                    upstream_discharge_profiles=[[150.0, 1700.0, 0.0, 37.5, 15.0], [700.0, 3400.0, 45.0, 67.5, 30.0],
                                                 [120.0, 1500.0, 0.0, 37.5, 7.5]])
    at_limit = dict(SEGMENT, upstream_discharge_profiles=[[800.0, 1800.0, 0.0, 50.0, 20.0]] * 100,
                    flow_profile_time_step_s=0.001)
    for segments in ([street(i) for i in range(20)], [at_limit]):
        n = len(segments)
        doc = {"facility": {"segments": segments},
               "config": dict(CONFIG, boundary_signals=[{"cycle_length_s": 150, "effective_green_s": 67.5}] * n,
                              incidents={"segment_crash_frequencies": [4.0] * n,
                                         "intersection_crash_frequencies": [6.0] * (n + 1)})}
        u = UrbanReliability(json.dumps(doc))
        u.run()
        assert u.num_scenarios == 3120
        # The measures of the run read no arrival profile: the street without its discharge
        # profiles gives the same texts.
        plain = UrbanReliability(json.dumps(strip_profiles(doc)))
        plain.run()
        assert (u.results(), u.scenario_tti(), u.scenario_travel_times()) == (
            plain.results(), plain.scenario_tti(), plain.scenario_travel_times())


def test_scenario_copy_reports_its_profile_beyond_bounds():
    # Without a green the base segment takes the platoon-ratio path; every scenario copy is given
    # one, and the first reports the profile beyond the segment's bounds.
    seg = dict(SEGMENT, effective_green_s=None, cycle_length_s=100_000, flow_profile_time_step_s=1,
               upstream_discharge_profiles=[[0, 0, 0, 0, 0]] * 101)
    u = make(dict(DOC, facility={"segments": [seg, SEGMENT]}))
    with pytest.raises(ValueError) as e:
        u.run()
    assert str(e.value) == ("segment 0: upstream_discharge_profiles: 101 movements x 100000 time steps per cycle "
                            "(cycle_length_s 100000 / flow_profile_time_step_s 1) = 10100000 movement steps exceed "
                            "the limit of 10000000")
    assert (u.num_scenarios, u.num_weather_events, u.num_incidents) == (0, 0, 0)


def test_incident_count_limit():
    # Every hour of every location draws an incident of every category; the drawing stops at
    # the first incident past the limit, before any scenario.
    u = UrbanReliability(json.dumps(dict(DOC, config=dict(CONFIG, incidents={
        "segment_crash_frequencies": [1e6, 1e6], "intersection_crash_frequencies": [1e6, 1e6, 1e6]}))))
    with pytest.raises(ValueError) as e:
        u.run()
    assert str(e.value) == ("incidents: more than 100000 incidents (segment_crash_frequencies, "
                            "intersection_crash_frequencies) exceed the limit of 100000")
    assert (u.num_scenarios, u.num_weather_events, u.num_incidents) == (0, 0, 0)


# Boundary intersection 0 lies upstream of the street: its incidents reach no segment, those of
# intersection i + 1 and of segment i reach segment i.
@pytest.mark.parametrize("segment_crashes, intersection_crashes, reaches", [
    ([0, 0], [400, 0, 0], False),
    ([0, 0], [0, 0, 400], True),
    ([400, 0], [0, 0, 0], True),
    ([0, 400], [0, 0, 0], True),
])
def test_incidents_reach_their_segment(segment_crashes, intersection_crashes, reaches):
    def times(segments, intersections):
        u = make(months=[1], incidents={"segment_crash_frequencies": segments,
                                        "intersection_crash_frequencies": intersections})
        u.run()
        return u.num_incidents, u.scenario_travel_times()

    incidents, with_crashes = times(segment_crashes, intersection_crashes)
    assert incidents > 20
    assert (with_crashes != times([0, 0], [0, 0, 0])[1]) == reaches


def test_scenarios_keep_the_access_point_delay():
    # No scenario changes the access-point inputs: every scenario's running time carries the
    # delay of the base segment's approaches, as if that total had been supplied.
    approaches = [[60, 700, 80, 1, 0, 1, 600, False, False, 0, 0, 3],
                  [10, 800, 20, 0, 2, 0, 300, True, False, 1, 50, 0]]
    seg = wendacor.UrbanSegment(json.dumps(dict(SEGMENT, access_point_approaches=approaches)))
    seg.analyze()
    total = seg.access_point_delay_total_s
    assert total > 0

    def times(**fields):
        u = make(months=[1], doc={"facility": {"segments": [dict(SEGMENT, **fields), FACILITY["segments"][1]]},
                                  "config": CONFIG})
        u.run()
        return u.scenario_travel_times()

    with_approaches = times(access_point_approaches=approaches, access_point_delays_s=[99.0])
    assert with_approaches == times(access_point_delays_s=[total])
    assert with_approaches == pytest.approx([t + total for t in times(access_point_delays_s=[])], rel=1e-12)
