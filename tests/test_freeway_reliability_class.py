"""FreewayReliability: the HCM Chapter 11 freeway reliability scenario method."""
import json
import math
import pathlib
import re

import pytest

from wendacor import FreewayFacility, FreewayReliability

PREFIX = "invalid reliability JSON: "
POSITION = re.compile(r" at line \d+ column \d+$")
METRIC_KEYS = ["tti_mean", "tti_50", "tti_80", "tti_95", "tti_max", "misery_index", "reliability_rating",
               "semi_std_dev", "std_dev", "pct_tti_above_2", "num_observations", "total_weight"]


def facility(demand=(3000, 4200, 4600, 3400), lanes=3):
    return {"segments": [{"length_ft": 1500.0, "lanes": lanes}] * 3, "mainline_demand": list(demand), "ffs": 60.0}


def document(**generation):
    return json.dumps({"facility": facility(), "scenario_generation": generation})


def analysed(text):
    r = FreewayReliability(text)
    r.run()
    return r


def read_error(text):
    with pytest.raises(ValueError) as info:
        FreewayReliability(text)
    message = str(info.value)
    assert message.startswith(PREFIX), message
    assert POSITION.search(message), message
    return POSITION.sub("", message[len(PREFIX):])


def run_error(text):
    r = FreewayReliability(text)
    with pytest.raises(ValueError) as info:
        r.run()
    return r, str(info.value)


# ---- construction and the document ------------------------------------------------------

@pytest.mark.parametrize("make", [lambda: FreewayReliability(), lambda: FreewayReliability(None),
                                  lambda: FreewayReliability(json=None), lambda: FreewayReliability("{}"),
                                  lambda: FreewayReliability(" [ ] ")])
def test_default_document(make):
    r = make()
    assert repr(r) == "FreewayReliability(scenarios=0, observations=0, fftt=0.00 min)"
    assert str(r) == "Freeway reliability analysis with 0 scenarios"
    with pytest.raises(ValueError, match="^facility has no segments$"):
        r.run()


def test_class_surface():
    assert FreewayReliability.__doc__ in ("", None)
    assert FreewayReliability.__text_signature__ == "(json=None)"
    assert FreewayReliability.tti_percentile.__text_signature__ == "($self, p)"
    assert FreewayReliability.run.__doc__ == "Run the full reliability methodology (Steps B-1 through B-13)."
    assert FreewayReliability.expected_vhd.__doc__ == (
        "Probability-weighted expected vehicle hours of delay per study\nperiod, veh-h.")
    r = FreewayReliability()
    with pytest.raises(AttributeError):
        r.expected_vhd = 1.0
    with pytest.raises(TypeError, match="json"):
        FreewayReliability(5)
    with pytest.raises(TypeError, match="'p'"):
        r.tti_percentile("95")
    with pytest.raises(TypeError, match="target_speed_mi_h"):
        r.failure_pct_below_speed(None)


@pytest.mark.parametrize("text, message", [
    ("", "EOF while parsing a value"),
    ("5", "invalid type: integer `5`, expected struct ReliabilityAnalysis"),
    ("[null]", "invalid type: null, expected struct FreewayFacility"),
    ('{"scenario_generation": null}', "invalid type: null, expected struct ScenarioGenerationConfig"),
    ('{"facility": {}, "facility": {}}', "duplicate field `facility`"),
    ('{"scenario_generation": {"seed_weekday": "monday"}}',
     "unknown variant `monday`, expected one of `Monday`, `Tuesday`, `Wednesday`, `Thursday`, `Friday`, "
     "`Saturday`, `Sunday`"),
    ('{"scenario_generation": {"seed_weekday": 3}}', "expected value"),
    ('{"scenario_generation": [[1], ["Monday"], 4, null, 1, "Monday", [], null, null, [], [], 1, 5]}',
     "trailing characters"),
    ('[{}, {}, true, ]', "trailing comma"),
    ("{} {}", "trailing characters"),
    ('{"vmt_weighted": 1}', "invalid type: integer `1`, expected a boolean"),
    ('{"scenario_generation": {"rng_seed": 18446744073709551616}}',
     "invalid type: floating point `1.8446744073709552e19`, expected u64"),
    ('{"scenario_generation": {"rng_seed": -1}}', "invalid value: integer `-1`, expected u64"),
    ('{"scenario_generation": {"work_zones": [true]}}', "invalid type: boolean `true`, expected struct WorkZoneEvent"),
    ('{"scenario_generation": {"special_events": ["x"]}}',
     'invalid type: string "x", expected struct SpecialEvent'),
    ('{"scenario_generation": {"weather": 5}}', "invalid type: integer `5`, expected struct WeatherInputs"),
    ('{"scenario_generation": {"weather": nil}}', "expected ident"),
    ('{"scenario_generation": {"incidents": "x"}}', 'invalid type: string "x", expected struct IncidentInputs'),
    ('{"scenario_generation": {"incidents": {"duration_params": [[1, 2, 3]]}}}',
     "invalid length 3, expected struct IncidentDurationParams with 4 elements"),
    ('{"scenario_generation": {"incidents": {"duration_params": [{"std_dev": 1, "min": 1}]}}}',
     "missing field `mean`"),
    ('{"scenario_generation": {"incidents": {"duration_params": [{"mean": 1, "std_dev": 1, "min": 1}]}}}',
     "missing field `max`"),
    ('{"scenario_generation": {"incidents": {"duration_params": [3]}}}',
     "invalid type: integer `3`, expected struct IncidentDurationParams"),
    ('{"scenario_generation": {"incidents": {"daf": 1, "daf": 2}}}', "duplicate field `daf`"),
    ('{"scenario_generation": {"weather": [[], [], null, null, 1, 2]}}', "trailing characters"),
])
def test_reader_errors(text, message):
    assert read_error(text) == message


def test_reader_accepts_what_the_document_allows():
    # Weekday as a one-key object, the largest seed, unknown keys at every level,
    # null for optional members, short arrays for records.
    text = json.dumps({
        "facility": {**facility(), "note": [1, {"x": None}]},
        "scenario_generation": [[3, 4], ["Monday", {"Friday": None}], 1, None, 1, {"Friday": None},
                                [[1.0] * 7] * 12, None, None, [{"unknown": 1}], [], 18446744073709551615],
        "vmt_weighted": False, "extra": {"deep": [True]},
    })
    r = analysed(text)
    assert r.num_scenarios == 4
    assert r.scenario_probabilities() == [0.25] * 4
    sc = json.loads(r.scenario_set_json())["scenarios"]
    assert [(s["month"], s["weekday"]) for s in sc] == [(3, "Monday"), (3, "Friday"), (4, "Monday"), (4, "Friday")]
    assert all(s["daf"] == 1.0 and s["work_zones"] == [] for s in sc)
    # Unweighted by VMT: the weights are the probabilities, once per period.
    assert json.loads(r.metrics())["total_weight"] == pytest.approx(4.0, abs=1e-12)


def test_weather_and_incidents_null_equal_absent():
    sets = {analysed(text).scenario_set_json() for text in (
        document(months=[1]), document(months=[1], weather=None, incidents=None),
        json.dumps({"facility": facility(), "scenario_generation": [[1]]}),
        document(months=[1], weather={}),  # all-default weather places nothing
    )}
    assert len(sets) == 1


# ---- run ----------------------------------------------------------------------------------

@pytest.mark.parametrize("generation, message", [
    ({"months": [13]}, "months[0] must be in [1, 12], got 13"),
    # Each month and weekday once: a second entry would place the month's incidents and weather again.
    ({"months": [1, 1]}, "months: month 1 is listed twice"),
    ({"months": [3, 7, 12, 7, 3]}, "months: month 7 is listed twice"),
    ({"months": [1, 1, 13]}, "months[2] must be in [1, 12], got 13"),
    ({"weekdays": ["Monday", "Friday", "Monday"]}, "weekdays: Monday is listed twice"),
    ({"months": [2, 2], "weekdays": ["Sunday", "Sunday"]}, "months: month 2 is listed twice"),
    ({"months": []}, "RRP must include at least one month"),
    ({"replications": 0}, "replications must be in [1, inf), got 0"),
    ({"day_counts": [1.0] * 59}, "day_counts has 59 entries but there are 60 demand combinations"),
    ({"demand_multipliers": [[1.0] * 7]}, "demand_multipliers must have 12 rows (Jan-Dec)"),
    ({"weather": {"durations_min": [60.0]}}, "weather durations_min must have 10 entries"),
    ({"incidents": {"severity_distribution": [0.99]}}, "incident severity distribution must sum to 1.0"),
    # A closed lane is outside the freeway methods, whatever scenarios the event reaches; a demand
    # factor must keep the demands flows.
    ({"work_zones": [{"months": [1], "segments": [1], "caf": 0.0}]}, "work_zones[0]: caf must be in (0, inf), got 0"),
    ({"work_zones": [{}, {"saf": -0.5}]}, "work_zones[1]: saf must be in (0, inf), got -0.5"),
    ({"work_zones": [{"daf": -1.0}]}, "work_zones[0]: daf must be in [0, inf), got -1"),
    ({"special_events": [{"caf": 0.0}]}, "special_events[0]: caf must be in (0, inf), got 0"),
    ({"special_events": [{"daf": -0.1}]}, "special_events[0]: daf must be in [0, inf), got -0.1"),
    ({"weather": {"caf_override": [0.9, 0.0]}}, "weather: caf_override[1] must be in (0, inf), got 0"),
    ({"weather": {"saf_override": [-1.0]}}, "weather: saf_override[0] must be in (0, inf), got -1"),
    ({"weather": {"daf": -1.0}}, "weather: daf must be in [0, inf), got -1"),
    ({"incidents": {"monthly_frequencies": [1.0] * 12, "daf": -1.0}}, "incidents: daf must be in [0, inf), got -1"),
])
def test_failed_run_leaves_the_object_as_it_was(generation, message):
    r, error = run_error(document(**generation))
    assert error == message
    assert repr(r) == "FreewayReliability(scenarios=0, observations=0, fftt=0.00 min)"
    assert (r.num_scenarios, r.num_observations, r.free_flow_travel_time_min, r.expected_vhd) == (0, 0, 0.0, 0.0)
    for method in (r.metrics, r.scenario_set_json):
        with pytest.raises(ValueError, match=r"^run\(\) must be called first$"):
            method()


def test_facility_validation_failures():
    bad = facility()
    bad["segments"] = [{"lanes": 3}, {"lanes": 1}, {"lanes": 3}]
    assert run_error(json.dumps({"facility": bad}))[1] == \
        "segment 1 (Basic): lanes must be in [2, inf) (1 in a work zone), got 1"
    slow = facility()
    slow["ffs"] = -60.0
    assert run_error(json.dumps({"facility": slow}))[1] == "ffs must be in (0, inf), got -60"
    # Lengths and speeds the facility takes whose free-flow travel time still underflows to 0.
    slow["ffs"], slow["segments"] = 1e300, [{"length_ft": 1e-300}] * 3
    assert run_error(json.dumps({"facility": slow}))[1] == "free-flow travel time must be positive"


@pytest.mark.parametrize("fac, generation, message", [
    # The seed facility's own refusals name no scenario.
    ({**facility(), "mainline_demand": [3000, -1, 4600, 3400]}, {},
     "period 1: mainline_demand must be in [0, inf), got -1"),
    ({**facility(), "jam_density_pc": 30.0}, {}, "jam_density_pc must be in (45, inf) (the density at capacity, pc/mi/ln), got 30"),
    ({**facility(), "heavy_vehicle_pct": 5.0}, {},
     "heavy_vehicle_pct must be in [0, 1] (0.05 for 5 %), got 5"),
    # Every cell of the demand multipliers, before any scenario runs and whether or not a scenario reads it.
    (facility(), {"demand_multipliers": [[1.0] * 7] * 11 + [[1.0, 1.0, 1.0, 1.0, -1.1, 1.0, 1.0]]},
     "demand_multipliers[11][4] must be in [0, inf), got -1.1"),
    (facility(), {"months": [1], "demand_multipliers": [[1.0] * 7] * 6 + [[1.0, -2.0]] + [[1.0] * 7] * 5},
     "demand_multipliers[6][1] must be in [0, inf), got -2"),
    # A scenario whose multipliers leave no facility the method can take: the first such scenario,
    # before any runs. Friday in January is scenario 16; the factors underflow to 0, the demand overflows.
    ({**facility(), "segments": [{}, {"caf": 1e-200}, {}]},
     {"months": [1], "work_zones": [{"months": [1], "weekdays": ["Friday"], "segments": [1], "caf": 1e-200}]},
     "scenario 16: segment 1, period 0: caf_schedule must be in (0, inf), got 0"),
    ({**facility(), "mainline_demand": [1e308, 3000, 3000, 3000]},
     {"months": [1], "special_events": [{"weekday": "Tuesday", "replication": 2, "daf": 2.0}]},
     "scenario 6: period 0: mainline_demand must be in [0, inf), got inf"),
    # Every observation without weight: no period serves a vehicle-mile.
    ({**facility(), "mainline_demand": [0, 0, 0, 0]}, {"months": [1]},
     "every travel-time observation carries zero weight (scenario probability x vehicle-miles served): "
     "no reliability measures"),
])
def test_facilities_the_method_cannot_take_fail_the_run(fac, generation, message):
    r, error = run_error(json.dumps({"facility": fac, "scenario_generation": generation}))
    assert error == message
    assert (r.num_scenarios, r.num_observations, r.expected_vhd) == (0, 0, 0.0)
    with pytest.raises(ValueError, match=r"^run\(\) must be called first$"):
        r.metrics()


def test_an_exit_of_exactly_the_flow_runs_in_every_scenario():
    # The scenario's demands are the seed's times its factor: m f + on f may round one ulp below (m + on) f.
    main, on = [3800.1, 4200.3], [500.3, 500.1]
    fac = {"segments": [{}, {"seg_type": "Merge", "on_ramp_demand": on}, {},
                        {"seg_type": "Diverge", "off_ramp_demand": [m + o for m, o in zip(main, on)]}, {}],
           "mainline_demand": main}
    r = analysed(json.dumps({"facility": fac, "scenario_generation": {"months": [1, 2, 3],
                                                                       "weekdays": ["Monday", "Friday"],
                                                                       "replications": 1}}))
    assert r.num_scenarios == 6


def test_a_small_work_zone_factor_still_runs():
    r = analysed(document(months=[1], work_zones=[{"months": [1], "segments": [1], "caf": 0.001}]))
    assert max(max(row) for row in r.scenario_tti()) > 100.0


def test_before_any_run():
    r = FreewayReliability()
    assert [r.tti_mean(), r.tti_percentile(95), r.misery_index(), r.reliability_rating(), r.semi_std_dev(),
            r.failure_pct_below_speed(45)] == [0.0] * 6
    assert r.scenario_tti() == [] and r.scenario_probabilities() == []
    assert (r.num_scenarios, r.num_observations) == (0, 0)


def test_full_year_end_to_end():
    r = analysed(document(incidents={"monthly_frequencies": [0.5] * 12}))
    fftt = 3 * 1500 / 5280 / 60 * 60
    assert r.free_flow_travel_time_min == pytest.approx(fftt, rel=1e-15)
    assert r.num_scenarios == 240
    assert r.num_observations == 240 * 4  # every period serves vehicles
    assert repr(r) == f"FreewayReliability(scenarios=240, observations=960, fftt={fftt:.2f} min)"
    assert str(r) == "Freeway reliability analysis with 240 scenarios"
    assert math.fsum(r.scenario_probabilities()) == pytest.approx(1.0, abs=1e-12)
    tti = r.scenario_tti()
    assert len(tti) == 240 and all(len(row) == 4 and min(row) >= 1.0 for row in tti)

    metrics = json.loads(r.metrics())
    assert list(metrics) == METRIC_KEYS
    assert metrics["num_observations"] == 960
    assert metrics["tti_mean"] == pytest.approx(r.tti_mean(), rel=1e-12)
    assert metrics["tti_95"] == r.tti_percentile(95) == r.tti_percentile(95.0)
    assert metrics["misery_index"] == r.misery_index()
    assert metrics["tti_max"] == max(max(row) for row in tti)
    assert 1.0 <= metrics["tti_50"] <= metrics["tti_80"] <= metrics["tti_95"] <= metrics["tti_max"]
    assert r.reliability_rating() == metrics["reliability_rating"]
    # A target of 60 / 1.33 mi/h puts the threshold at TTI 1.33: the complement of the rating.
    assert r.failure_pct_below_speed(60 / 1.33) == pytest.approx(100 - r.reliability_rating(), abs=1e-9)
    assert (r.failure_pct_below_speed(1000.0), r.failure_pct_below_speed(1e-9)) == (100.0, 0.0)
    assert r.expected_vhd > 0.0

    scenario_set = json.loads(r.scenario_set_json())
    assert list(scenario_set) == ["scenarios", "expected_weather_events", "monthly_incident_frequency",
                                  "total_incidents", "total_weather_events"]
    assert scenario_set["monthly_incident_frequency"] == [0.5] * 12
    placed = [i for s in scenario_set["scenarios"] for i in s["incidents"]]
    assert scenario_set["total_incidents"] == len(placed) == 12 * 10  # 20 scenarios per month at 0.5
    # The default shares over 120 incidents; ThreeLanes is capped to TwoLanes on 3-lane segments.
    severities = [i["severity"] for i in placed]
    assert [severities.count(n) for n in ("Shoulder", "OneLane", "TwoLanes", "ThreeLanes")] == [90, 24, 6, 0]
    assert all(0 <= i["segment"] < 3 and 0 <= i["start_period"] < 4 for i in placed)
    assert list(scenario_set["scenarios"][0]) == [
        "id", "month", "weekday", "replication", "probability", "demand_multiplier", "daf", "weather_events",
        "incidents", "work_zones", "special_events"]


def test_same_seed_gives_identical_results():
    generation = {"months": [1, 2, 7], "rng_seed": 99, "incidents": {"crash_rate_per_100mvmt": 150.0},
                  "weather": {"probabilities_by_month": [[0.05] * 10] * 12, "durations_min": [45.0] * 10}}
    a = analysed(document(**generation))
    b = analysed(document(**generation))
    assert a.scenario_set_json() == b.scenario_set_json()
    assert a.metrics() == b.metrics()
    assert a.scenario_tti() == b.scenario_tti()
    assert a.expected_vhd == b.expected_vhd
    first = a.metrics()
    a.run()  # a repeated run starts from the inputs again
    assert a.metrics() == first and a.num_scenarios == 60
    other = analysed(document(**{**generation, "rng_seed": 100}))
    assert other.scenario_set_json() != a.scenario_set_json()


def test_special_event_and_work_zone_change_only_their_scenarios():
    base = analysed(document(months=[1]))
    events = analysed(document(
        months=[1],
        special_events=[{"weekday": "Tuesday", "replication": 1, "daf": 1.3, "periods": [1, 2]}],
        work_zones=[{"months": [1], "weekdays": ["Friday"], "active_day_ratio": 0.5, "segments": [1], "caf": 0.7}]))
    changed = {k for k, (x, y) in enumerate(zip(base.scenario_tti(), events.scenario_tti())) if x != y}
    # Tuesday replication 1 is scenario 5; Friday replications 0 and 1 are 16 and 17.
    assert changed <= {5, 16, 17} and {16, 17} <= changed
    sc = json.loads(events.scenario_set_json())["scenarios"]
    assert [s["id"] for s in sc if s["special_events"]] == [5]
    assert [s["id"] for s in sc if s["work_zones"]] == [16, 17]


# Days that repeat one another: Mondays at 1.0, Fridays at 1.1 in both months (each month's days of its
# own probability). Three events change one
# scenario each: two by a single capacity or speed cell (no repeat of their look-alikes), one with every
# factor 1 (a repeat). Two lanes keep the speeds below free flow.
REPEATS = {"months": [1, 2], "weekdays": ["Monday", "Friday"], "replications": 3, "day_counts": [4, 4, 5, 3],
           "demand_multipliers": [[1.0, 1.0, 1.0, 1.0, 1.1, 1.0, 1.0]] * 12,
           "special_events": [{"month": 2, "weekday": "Monday", "replication": 1, "segments": [1], "periods": [2],
                               "caf": 0.97},
                              {"month": 1, "weekday": "Friday", "replication": 2, "daf": 1.0},
                              {"month": 2, "weekday": "Friday", "replication": 0, "segments": [2], "periods": [3],
                               "saf": 0.98}]}


def scenario_facility(fac, sc, generation):
    """The facility of one scenario, its factors applied as the run describes them."""
    periods, segments = len(fac["mainline_demand"]), len(fac["segments"])
    daf = [sc["daf"]] * periods
    caf = [[1.0] * periods for _ in range(segments)]
    saf = [[1.0] * periods for _ in range(segments)]
    for index in sc["special_events"]:
        ev = {"caf": 1.0, "saf": 1.0, "daf": 1.0, **generation["special_events"][index]}
        for p in [p for p in ev.get("periods", range(periods)) if p < periods]:
            for s in ev.get("segments", range(segments)):
                caf[s][p] *= ev["caf"]
                saf[s][p] *= ev["saf"]
            daf[p] *= ev["daf"]
    return {**fac, "mainline_demand": [d * f for d, f in zip(fac["mainline_demand"], daf)],
            "segments": [{**seg, "caf_schedule": [1.0 * c for c in caf[s]], "saf_schedule": [1.0 * v for v in saf[s]]}
                         for s, seg in enumerate(fac["segments"])]}


def test_repeated_scenarios_give_each_its_own_analysis_results():
    fac = facility(demand=(3600, 4300, 4700, 3900), lanes=2)
    r = analysed(json.dumps({"facility": fac, "scenario_generation": REPEATS}))
    scenarios = json.loads(r.scenario_set_json())["scenarios"]
    fftt = sum(seg["length_ft"] / 5280 / fac["ffs"] * 60 for seg in fac["segments"])
    expected = []
    for sc in scenarios:
        f = FreewayFacility(json.dumps(scenario_facility(fac, sc, REPEATS)))
        f.run_analysis()
        speeds = f.speed()
        travel = [sum(seg["length_ft"] / 5280 / speeds[s][p] * 60 for s, seg in enumerate(fac["segments"]))
                  for p in range(len(fac["mainline_demand"]))]
        expected.append([max(tt / fftt, 1.0) for tt in travel])
    assert r.scenario_tti() == expected
    # The single-cell events set their scenarios apart from the days they would otherwise repeat; the idle one
    # does not.
    tti = r.scenario_tti()
    assert tti[7] != tti[6] == tti[8] == tti[0] and tti[9] != tti[10] == tti[5] == tti[3]
    assert len({tuple(row) for row in tti}) == 4
    # Identity and probability stay each scenario's own.
    assert json.loads(r.scenario_set_json())["scenarios"] == scenarios
    assert r.scenario_probabilities() == [sc["probability"] for sc in scenarios]


def test_zero_probability_scenarios_and_empty_periods_give_no_observation():
    # Monday has day count 0; periods 0 and 3 carry no demand, so they serve no vehicle-miles.
    fac = {**facility(), "mainline_demand": [0, 5200, 5600, 0]}
    generation = {"months": [1], "weekdays": ["Monday", "Friday"], "day_counts": [0, 3]}
    weighted = analysed(json.dumps({"facility": fac, "scenario_generation": generation}))
    assert weighted.scenario_probabilities() == [0.0] * 4 + [0.25] * 4
    assert weighted.num_scenarios == 8 and all(len(row) == 4 for row in weighted.scenario_tti())
    assert weighted.num_observations == 4 * 2  # Friday scenarios, loaded periods only
    friday = analysed(json.dumps({"facility": fac, "scenario_generation": {**generation, "weekdays": ["Friday"],
                                                                             "day_counts": [3]}}))
    assert weighted.expected_vhd == pytest.approx(friday.expected_vhd, rel=1e-12)
    by_probability = analysed(json.dumps({"facility": fac, "vmt_weighted": False, "scenario_generation": generation}))
    assert by_probability.num_observations == 4 * 4
    assert json.loads(by_probability.metrics())["total_weight"] == pytest.approx(4.0, abs=1e-12)


# ---- limits on the work of a run ----------------------------------------------------------

# A generation failure that comes after every limit on the work: a document at a limit passes
# the limits and fails here, before any facility analysis.
LATER = "incident severity distribution must sum to 1.0"


def limited_run(fac, generation):
    text = json.dumps({"facility": fac, "scenario_generation": {**generation, "incidents": {
        "severity_distribution": [0.5]}}})
    r, error = run_error(text)
    assert repr(r) == "FreewayReliability(scenarios=0, observations=0, fftt=0.00 min)"
    return error


def steps_facility(segments, periods, time_step_s):
    return {"segments": [{}] * segments, "mainline_demand": [1000] * periods, "time_step_s": time_step_s}


def steps_message(replications, segments, periods, steps, time_step_s, work):
    return (f"segment-steps: {replications} scenarios (1 months x 1 weekdays x {replications} replications) x "
            f"{segments} segments x {periods} periods (mainline_demand) x ({steps} steps per period (time_step_s "
            f"{time_step_s}) + 32 steps' worth of segment models per segment and period) = {work} exceed the limit "
            f"of 600000000")


@pytest.mark.parametrize("segments, periods, time_step_s, replications, message", [
    # 112.5 s: 8 steps per period, each run as 8 sub-steps of 14.0625 s.
    (100, 100, 112.5, 625, LATER),  # 625 x 100 x 100 x (64 + 32) = 6 x 10^8: the limit itself
    (100, 100, 112.5, 626, steps_message(626, 100, 100, "64", "112.5: 8 steps of 8 sub-steps", 600960000)),
    # One 1800 s step per period runs as 60 sub-steps of 15 s, and every segment's models run in every period.
    (50, 100, 1800, 1304, LATER),  # 1304 x 50 x 100 x (60 + 32) = 599840000
    (50, 100, 1800, 1305, steps_message(1305, 50, 100, "60", "1800: 1 step of 60 sub-steps", 600300000)),
    (200, 500, 1800, 3960, steps_message(3960, 200, 500, "60", "1800: 1 step of 60 sub-steps", 36432000000)),
    (100, 96, 15, 679, LATER),  # a 100-segment, 24-hour facility at 15 s steps
    (100, 96, 15, 680, steps_message(680, 100, 96, 60, 15, 600576000)),
    (50, 100, 9, 2000, steps_message(2000, 50, 100, 100, 9, 1320000000)),
    # Beyond the scenario limit the generation's own message names the input to change.
    (50, 100, 9, 20001, "scenarios: 1 months x 1 weekdays x 20001 replications = 20001 scenarios exceed the limit "
                        "of 20000"),
    # The facility's own limit comes first.
    (201, 500, 9, 1, "segment-steps: 201 segments x 500 periods (mainline_demand) x 100 steps per period "
                     "(time_step_s 9) = 10050000 exceed the limit of 10000000"),
])
def test_run_segment_steps_limit(segments, periods, time_step_s, replications, message):
    generation = {"months": [1], "weekdays": ["Monday"], "replications": replications}
    assert limited_run(steps_facility(segments, periods, time_step_s), generation) == message


ONE_SCENARIO = {"months": [1], "weekdays": ["Monday"], "replications": 1}
WORK_ZONE = {"months": [1], "weekdays": ["Monday"]}


@pytest.mark.parametrize("generation, message", [
    # Listed segments x listed periods of one event: 250000 at most.
    ({"work_zones": [{**WORK_ZONE, "segments": [0] * 500, "periods": [0] * 500}]}, None),
    ({"work_zones": [{}, {**WORK_ZONE, "segments": [0] * 501, "periods": [0] * 500}]},
     "work_zones[1]: 501 segments x 500 periods = 250500 entries exceed the limit of 250000"),
    # An absent list stands for every segment or period of the facility (3 segments, 4 periods).
    ({"work_zones": [{**WORK_ZONE, "segments": [2] * 62500}]}, None),
    ({"work_zones": [{**WORK_ZONE, "segments": [2] * 62501}]},
     "work_zones[0]: 62501 segments x all 4 periods = 250004 entries exceed the limit of 250000"),
    ({"special_events": [{"periods": [1] * 83333}]}, None),
    ({"special_events": [{"periods": [1] * 83334}]},
     "special_events[0]: all 3 segments x 83334 periods = 250002 entries exceed the limit of 250000"),
    ({"special_events": [{"segments": [2] * 250001, "periods": [1]}]},
     "special_events[0]: 250001 segments x 1 periods = 250001 entries exceed the limit of 250000"),
])
def test_event_lists_limit(generation, message):
    # Refused before anything runs, on a work zone or special event that no scenario even holds.
    text = json.dumps({"facility": facility(), "scenario_generation": {**ONE_SCENARIO, **generation}})
    if message is None:
        r = analysed(text)
        assert r.num_scenarios == 1
    else:
        r, error = run_error(text)
        assert error == message
        assert repr(r) == "FreewayReliability(scenarios=0, observations=0, fftt=0.00 min)"


def event_work_message(attachments, entries):
    return (f"work_zones and special_events: attached to scenarios {attachments} times (each to the scenarios of its "
            f"months, weekdays and replications), with {entries} entries (segments x periods) in them; each attachment "
            f"counting as 20 entries, {attachments * 20 + entries} in all exceed the limit of 250000000")


NO_PERIODS = {**WORK_ZONE, "periods": []}


@pytest.mark.parametrize("replications, work_zones, message", [
    # 1000 scenarios each holding a work zone of 580 x 431 entries: 1000 x (249980 + 20), the limit itself.
    (1000, [{**WORK_ZONE, "segments": [0] * 580, "periods": [0] * 431}], LATER),
    (1001, [{**WORK_ZONE, "segments": [0] * 580, "periods": [0] * 431}], event_work_message(1001, 250229980)),
    # A listed period without segments still costs its demand factor.
    (20000, [{**WORK_ZONE, "periods": [0] * 12480}], LATER),
    (20000, [{**WORK_ZONE, "periods": [0] * 12480}, {**WORK_ZONE, "active_day_ratio": 0.00005, "periods": [3]}],
     event_work_message(20001, 249600001)),
    # A work zone acting in no period still costs its attachment to every scenario it matches.
    (20000, [NO_PERIODS, {**WORK_ZONE, "periods": [0] * 12460}], LATER),
    (20000, [NO_PERIODS, NO_PERIODS, {**WORK_ZONE, "periods": [0] * 12460}], event_work_message(60000, 249200000)),
    (20000, [NO_PERIODS] * 626, event_work_message(12520000, 0)),
])
def test_event_work_over_the_scenarios_limit(replications, work_zones, message):
    generation = {"months": [1], "weekdays": ["Monday"], "replications": replications, "work_zones": work_zones}
    assert limited_run(facility(), generation) == message


def test_event_attachments_counted_as_made():
    # Work zone months outside 1..12 and repeated, weekdays outside the reporting period: the attachments
    # the limit counts are those the generation makes (the reporting period lists each month and day once).
    generation = {"months": [1, 3], "weekdays": ["Monday", "Friday"], "replications": 2000,
                  "work_zones": [{"months": [1, 1, 0, 13], "weekdays": ["Monday"], "active_day_ratio": 0.5},
                                 {"months": [3], "weekdays": [], "periods": []},
                                 {"months": [3, 1], "weekdays": ["Friday", "Sunday"], "active_day_ratio": 0.00025}],
                  "special_events": [{"month": 1, "weekday": "Monday", "replication": 7},
                                     {"month": 3, "replication": 2000}, {"month": 13}]}
    scenarios = json.loads(analysed(json.dumps({"facility": facility(demand=[3000]),
                                                "scenario_generation": generation})).scenario_set_json())["scenarios"]
    made = sum(len(s["work_zones"]) + len(s["special_events"]) for s in scenarios)
    assert made == 1 * 1 * 1000 + 2 * 1 * 1 + 1 * 1
    # The same events acting in enough periods to exceed the limit report what they would have attached.
    heavy = dict(generation, work_zones=[{**wz, "periods": [0] * 250000} for wz in generation["work_zones"]],
                 special_events=[{**ev, "segments": [], "periods": [0] * 250000}
                                 for ev in generation["special_events"]])
    error = limited_run(facility(demand=[3000]), heavy)
    assert error.startswith(f"work_zones and special_events: attached to scenarios {made} times "), error


PLACEMENT_LIMIT = ("weather: the expected events (probabilities_by_month, durations_min) placed among the scenarios "
                   "of their months exceed the limit on weather placement at ")
OVER_500 = " scenarios (the month's entries in months x weekdays x replications) of 500 periods (mainline_demand))"


def weather_generation(replications, probabilities):
    return {"months": [1], "weekdays": ["Monday"], "replications": replications,
            "weather": {"probabilities_by_month": [probabilities + [0.0] * (10 - len(probabilities))] * 12,
                        "durations_min": [15.0] * 10}}


@pytest.mark.parametrize("generation, message", [
    # 220 scenarios of 500 periods expect 110000 p one-period events of a type: 50000 x 1000 attempts x
    # (220 + 20) is the limit itself (and fits, so the attempts are few).
    (weather_generation(220, [50000 / 110000]), LATER),
    (weather_generation(220, [50001 / 110000]),
     PLACEMENT_LIMIT + "50001 expected events of MediumRain in month 1 (probabilities_by_month[0][0] "
     "0.45455454545454543 and durations_min[0] 15 over 220" + OVER_500),
    # One scenario, every type at probability 200: 10^5 events of each, almost none of which fit; the sum
    # passes the limit at the sixth type.
    (weather_generation(1, [200.0] * 10),
     PLACEMENT_LIMIT + "100000 expected events of HeavySnow in month 1 (probabilities_by_month[0][5] 200 and "
     "durations_min[5] 15 over 1" + OVER_500),
    (weather_generation(1, [200.002]),
     "weather: 100001 expected events of MediumRain in month 1 (probabilities_by_month[0][0] 200.002 and "
     "durations_min[0] 15 over 1" + OVER_500 + " exceed the limit of 100000"),
])
def test_weather_placement_limit(generation, message):
    assert limited_run(steps_facility(3, 500, 900), generation) == message


@pytest.mark.parametrize("incidents, message", [
    ({"monthly_frequencies": [1.0, 1000.5]},
     "incidents: monthly_frequencies[1] must be in [0, 1000] (incidents per study period in month 2), got 1000.5"),
    ({"crash_rate_per_100mvmt": 1e9, "incident_to_crash_ratio": 2.0},
     "incidents: crash_rate_per_100mvmt 1000000000 x incident_to_crash_ratio 2 over the seed day's vehicle-miles "
     "give 64772.72727272727 incidents per study period in month 1, above the limit of 1000"),
    # About 1000 incidents in each of the 20 scenarios of a month: the fifth month passes 10^5.
    ({"monthly_frequencies": [1000.0] * 12},
     "incidents: 118050 incidents from monthly_frequencies (incidents per study period of each of the months, "
     "over its weekdays x replications scenarios) exceed the limit of 100000, reached in month 5"),
])
def test_incident_limits_name_their_inputs(incidents, message):
    generation = {"months": list(range(1, 13)), "weekdays": ["Monday"], "replications": 20, "incidents": incidents}
    r, error = run_error(json.dumps({"facility": facility(), "scenario_generation": generation}))
    assert error == message
    assert repr(r) == "FreewayReliability(scenarios=0, observations=0, fftt=0.00 min)"


# ---- incident placement ------------------------------------------------------------------

PLACEMENT = pathlib.Path(__file__).parent / "data" / "incident_placement"


def test_incident_placement_reproduces_the_recorded_run():
    # Recorded before placement kept its remaining entries per value instead of erasing them from
    # the shuffled lists: 765 incidents in 30 scenarios, up to 34 of them in one scenario of
    # 4 segments x 6 periods, so that many find no free segment and start period and fall back to
    # the first remaining entries. Every draw and every choice must stay as it was.
    r = analysed((PLACEMENT / "document.json").read_text())
    assert r.scenario_set_json() + "\n" == (PLACEMENT / "scenario_set.json").read_text()
    assert r.metrics() + "\n" == (PLACEMENT / "metrics.json").read_text()
    results = json.loads((PLACEMENT / "results.json").read_text())
    assert r.scenario_tti() == results["scenario_tti"]
    assert r.expected_vhd == results["expected_vhd"]
    assert r.free_flow_travel_time_min == results["free_flow_travel_time_min"]


# Every scenario input is checked before any scenario is generated, naming its key and place:
# weather shares above 1 would place weather in more than the whole period, an event on a
# segment or period the facility does not have would act nowhere (a numbering slip from 1).
WEATHER = {"probabilities_by_month": [[0.1] + [0.0] * 9] * 12, "durations_min": [60.0] + [0.0] * 9}


@pytest.mark.parametrize("generation, message", [
    ({"weather": {**WEATHER, "probabilities_by_month": [[2.0] + [0.0] * 9] * 12}},
     "weather: probabilities_by_month[0][0] must be in [0, 1] (a share of time), got 2"),
    ({"weather": {**WEATHER, "durations_min": [-60.0] + [0.0] * 9}},
     "weather: durations_min[0] must be in [0, inf), got -60"),
    ({"incidents": {"monthly_frequencies": [-1.0]}}, "incidents: monthly_frequencies[0] must be in [0, 1000], got -1"),
    ({"incidents": {"crash_rate_per_100mvmt": -5.0}}, "incidents: crash_rate_per_100mvmt must be in [0, inf), got -5"),
    ({"incidents": {"severity_distribution": [1.5, -0.5, 0, 0, 0]}},
     "incidents: severity_distribution[0] must be in [0, 1], got 1.5"),
    ({"incidents": {"duration_params": [{"mean": 30, "std_dev": -1, "min": 0, "max": 60}]}},
     "incidents: duration_params[0].std_dev must be in [0, inf), got -1"),
    # A wrong severity distribution is refused before any weather is placed.
    ({"weather": {**WEATHER, "probabilities_by_month": [[1.0] * 10] * 12, "durations_min": [6000.0] * 10},
      "incidents": {"monthly_frequencies": [1.0], "severity_distribution": [0.5, 0.6, 0, 0, 0]}},
     "incident severity distribution must sum to 1.0"),
    ({"day_counts": [1.0, -1.0] + [1.0] * 58}, "day_counts[1] must be in [0, inf), got -1"),
    ({"seed_month": 13}, "seed_month must be in [1, 12], got 13"),
    ({"demand_multipliers": [[-1.0] * 7] * 12}, "demand_multipliers[0][0] must be in [0, inf), got -1"),
    ({"demand_multipliers": [[0.0] * 7] * 12},
     "demand_multipliers[0][0] must be in (0, inf) (the seed day's cell: seed_month 1, seed_weekday Monday), got 0"),
    ({"work_zones": [{"months": [1], "segments": [3], "caf": 0.5}]},
     "work_zones[0]: segments[0] 3 is not a segment of the facility (0 to 2)"),
    ({"work_zones": [{"months": [1], "segments": [0], "active_day_ratio": 1.5}]},
     "work_zones[0]: active_day_ratio must be in [0, 1], got 1.5"),
    ({"special_events": [{"periods": [4], "daf": 3.0}]},
     "special_events[0]: periods[0] 4 is not a period of the facility (0 to 3)"),
    ({"special_events": [{}, {"segments": [0, 7], "caf": 0.3}]},
     "special_events[1]: segments[1] 7 is not a segment of the facility (0 to 2)"),
])
def test_scenario_inputs_are_refused_before_any_scenario_work(generation, message):
    r, error = run_error(document(**generation))
    assert error == message
    assert repr(r) == "FreewayReliability(scenarios=0, observations=0, fftt=0.00 min)"


def test_tti_percentile_takes_p_from_0_to_100():
    r = analysed(document(months=[1], weekdays=["Monday"], replications=2))
    assert r.tti_percentile(0) <= r.tti_percentile(100)
    for p in (-0.5, 100.5, 150, math.nan):
        with pytest.raises(ValueError, match=r"^p must be in \[0, 100\] \(a percentile\), got "):
            r.tti_percentile(p)
