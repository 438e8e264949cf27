// The reliability document, the run's checks, a small facility end to end,
// reproducibility and the all-or-nothing storage of a run.
#include "hcm/urban_reliability/urban_reliability.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "hcm/utils/json/json.hpp"

namespace {

using namespace hcm::urban_reliability;
namespace json = hcm::utils::json;

// A signalized segment with a 100 s cycle and 45 s green. The facility holds two copies of it.
const std::string kSegment =
    R"({"segment_length_ft":1320,"n_through_lanes":2,"speed_limit_mph":35,"through_demand_veh_h":800,)"
    R"("control":"Signalized","cycle_length_s":100,"effective_green_s":45})";
const std::string kFacility = R"({"segments":[)" + kSegment + "," + kSegment + "]}";

UrbanReliability read(const std::string& text) {
  // A failed read fails the calling test but still returns a default record, so the caller can go
  // on.
  auto r = from_json(text);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  return r ? *r : UrbanReliability{};
}

TEST(UrbanReliabilityDocument, EmptyConfigIsTheDefault) {
  const UrbanReliabilityConfig d = UrbanReliabilityConfig::defaults();
  EXPECT_EQ(d.functional_class, FunctionalClass::UrbanPrincipalArterial);
  EXPECT_EQ(d.months.size(), 12u);
  EXPECT_EQ(d.days_of_week, (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(d.weather.size(), 12u);
  EXPECT_EQ(d.count_day_of_week, 2u);
  EXPECT_EQ(d.weather_seed, 82u);
  EXPECT_EQ(d.demand_seed, 11u);
  EXPECT_EQ(d.incident_seed, 63u);
  EXPECT_TRUE(d.incidents.shoulder_present);
  EXPECT_FALSE(d.incidents.cfaf_override.has_value());

  // An empty config object reads as exactly the defaults.
  const UrbanReliability object = read(R"({"facility":)" + kFacility + R"(,"config":{}})");
  EXPECT_TRUE(json::equal(object.config, d));
  EXPECT_TRUE(object.atdm_strategies.empty());
  EXPECT_FALSE(object.results.has_value());
  // Array forms are [facility, config, strategies]. Both {} and [] as config give the defaults. An
  // unknown "comment" key is ignored at the top level and inside config.
  for (const std::string& same : {"[" + kFacility + ",{}]", "[" + kFacility + ",[],[]]",
                                  R"({"comment":{"x":[1,{}]},"config":{"comment":5},"facility":)" + kFacility + "}"}) {
    const UrbanReliability r = read(same);
    EXPECT_TRUE(json::equal(r.config, d)) << same;
    EXPECT_TRUE(json::equal(r.facility, object.facility)) << same;
  }
}

TEST(UrbanReliabilityDocument, RecordsInBothForms) {
  // boundary_signals mixes forms: [] is a default signal and [90] sets only the cycle length. A
  // null cfaf_override reads as none.
  const UrbanReliability r = read(R"({"facility":)" + kFacility +
                                  R"(,"config":{"functional_class":{"UrbanMinorArterial":null},)"
                                  R"("boundary_signals":[[],[90]],"incidents":{"cfaf_override":null},"weather_seed":0},)"
                                  R"("atdm_strategies":[{}]})");
  EXPECT_EQ(r.config.functional_class, FunctionalClass::UrbanMinorArterial);
  ASSERT_EQ(r.config.boundary_signals.size(), 2u);
  EXPECT_TRUE(json::equal(r.config.boundary_signals[0], BoundarySignal{}));
  BoundarySignal ninety;
  ninety.cycle_length_s = 90;
  EXPECT_TRUE(json::equal(r.config.boundary_signals[1], ninety));
  EXPECT_FALSE(r.config.incidents.cfaf_override.has_value());
  EXPECT_EQ(r.config.weather_seed, 0u);
  ASSERT_EQ(r.atdm_strategies.size(), 1u);
  EXPECT_TRUE(json::equal(r.atdm_strategies[0], AtdmStrategy{}));
}

TEST(UrbanReliabilityDocument, ReaderErrors) {
  const std::string f = kFacility;
  struct Case {
    std::string text;
    std::string message;  // after the prefix, before the position
  };
  // [f] fails while [f, {}] reads, so the array form needs at least facility and config. A fourth
  // element counts as trailing characters.
  const Case cases[] = {
      {"[]", "invalid length 0, expected struct UrbanReliability with 3 elements"},
      {"[" + f + "]", "invalid length 1, expected struct UrbanReliability with 3 elements"},
      {"[" + f + ",{},[],1]", "trailing characters"},
      {"{}", "missing field `facility`"},
      {R"({"facility":)" + f + "}", "missing field `config`"},
      {R"({"facility":)" + f + R"(,"config":{},"config":{}})", "duplicate field `config`"},
      {R"({"facility":)" + f + R"(,"config":{"weather_seed":1,"weather_seed":1}})", "duplicate field `weather_seed`"},
      {R"({"facility":)" + f + R"(,"config":{"functional_class":"urbanminorarterial"}})",
       "unknown variant `urbanminorarterial`, expected one of `Expressway`, `UrbanPrincipalArterial`, "
       "`UrbanMinorArterial`"},
      {R"({"facility":)" + f + R"(,"config":{"incidents":{"cfaf_override":[1,2,3]}}})",
       "invalid length 3, expected an array of length 4"},
      {R"({"facility":)" + f + R"(,"config":{"incidents":5}})", "invalid type: integer `5`, expected struct IncidentConfig"},
      {R"({"facility":)" + f + R"(,"config":{"months":5}})", "invalid type: integer `5`, expected a sequence"},
      {R"({"facility":)" + f + R"(,"config":{"count_hour":7.5}})", "invalid type: floating point `7.5`, expected u32"},
      {R"({"facility":)" + f + R"(,"config":{"weather_seed":-1}})", "invalid value: integer `-1`, expected u64"},
      {R"({"facility":)" + f + R"(,"config":{"vmt_weighted":null}})", "invalid type: null, expected a boolean"},
      {R"({"facility":)" + f + R"(,"config":{}} x)", "trailing characters"},
      {"5", "invalid type: integer `5`, expected struct UrbanReliability"},
  };
  for (const Case& c : cases) {
    auto r = from_json(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    // Only the prefix and message are compared; the position after " at line " varies with each
    // text.
    const std::string expected = "invalid UrbanReliability JSON: " + c.message + " at line ";
    EXPECT_EQ(r.error().substr(0, expected.size()), expected) << c.text;
  }
  // Five adjustment factors are an error too.
  EXPECT_FALSE(from_json(R"({"facility":)" + f + R"(,"config":{"incidents":{"cfaf_override":[1,2,3,4,5]}}})"));
}

// Two segments, wet winters, crashes everywhere, two boundary signals.
UrbanReliability small_facility() {
  // Two boundary signals and two segment crash frequencies match the two segments, and
  // intersections need one more, three.
  UrbanReliability r = read(R"({"facility":)" + kFacility + "," + R"("config":{"boundary_signals":[{},[90]],)"
                            R"("incidents":{"segment_crash_frequencies":[20,30],)"
                            R"("intersection_crash_frequencies":[10,15,20]}}})");
  // The fourth monthly value is temperature: 25 °F in January rising 4 °F a month, so January (25)
  // and February (29) are below 32.
  for (std::size_t m = 0; m < 12; ++m) r.config.weather[m] = {3.5, 10.0, 10.0, 25.0 + 4.0 * m, 0.1};
  return r;
}

TEST(UrbanReliabilityRun, ChecksTheDocumentFirst) {
  struct Case {
    void (*edit)(UrbanReliability&);
    const char* message;
  };
  // Each edit breaks one rule of a valid record; run must refuse it before computing anything.
  const Case cases[] = {
      {[](UrbanReliability& r) { r.facility.segments.clear(); }, "facility must contain at least one segment"},
      {[](UrbanReliability& r) { r.config.boundary_signals.pop_back(); }, "boundary_signals has 1 entries for 2 segments"},
      {[](UrbanReliability& r) { r.config.incidents.segment_crash_frequencies = {1, 2, 3}; },
       "segment_crash_frequencies has 3 entries for 2 segments"},
      {[](UrbanReliability& r) { r.config.incidents.intersection_crash_frequencies = {1, 2}; },
       "intersection_crash_frequencies needs 3 entries (segments + 1), got 2"},
      {[](UrbanReliability& r) { r.config.weather.resize(11); }, "weather needs 12 monthly entries (Jan-Dec)"},
      {[](UrbanReliability& r) { r.config.analysis_periods_per_day = 0; }, "analysis_periods_per_day must be positive"},
      {[](UrbanReliability& r) { r.config.analysis_periods_per_day = 1001; },
       "analysis_periods_per_day 1001 exceeds the limit of 1000"},
      {[](UrbanReliability& r) { r.config.months.clear(); }, "reliability reporting period is empty"},
      {[](UrbanReliability& r) { r.config.days_of_week.clear(); }, "reliability reporting period is empty"},
      // Month and hour rows exist for every value; a zero ratio needs a zero table entry.
      {[](UrbanReliability& r) {
         // Two problems at once: the boundary signal count is checked before the reporting period.
         r.config.boundary_signals.clear();  // the earlier check wins
         r.config.months.clear();
       },
       "boundary_signals has 0 entries for 2 segments"},
  };
  for (const Case& c : cases) {
    UrbanReliability r = small_facility();
    c.edit(r);
    auto result = run(r);
    ASSERT_FALSE(result.has_value()) << c.message;
    EXPECT_EQ(result.error(), c.message);
    // A refused run stores neither results nor weather events.
    EXPECT_FALSE(r.results.has_value());
    EXPECT_TRUE(r.weather_events.empty());
  }
}

TEST(UrbanReliabilityRun, SmallFacilityEndToEnd) {
  UrbanReliability r = small_facility();
  auto result = run(r);
  ASSERT_TRUE(result.has_value()) << result.error();
  // The default reporting period has 260 weekdays, with 12 analysis periods each.
  EXPECT_EQ(result->num_scenarios, 260u * 12u);
  EXPECT_EQ(r.scenarios.size(), 3120u);
  EXPECT_EQ(r.scenario_results.size(), 3120u);
  EXPECT_EQ(r.observations.size(), 3120u);
  EXPECT_GT(result->num_weather_events, 0u);
  EXPECT_GT(result->num_incidents, 0u);
  EXPECT_GT(result->pct_nondry_scenarios, 0.0);
  // The base evaluation of the facility stays stored, and its free-flow time is the one reported.
  ASSERT_TRUE(r.facility.results.has_value());  // the base evaluation is kept
  EXPECT_EQ(result->base_free_flow_travel_time_s, r.facility.results->base_free_flow_travel_time_s);
  EXPECT_GT(result->mean_travel_time_s, result->base_free_flow_travel_time_s);
  // The free functions read the stored scenario results and agree with the stored metrics.
  EXPECT_EQ(tti_percentile(r, 95), result->metrics.tti_95);
  EXPECT_EQ(reliability_rating(r), result->reliability_rating_urban);
  EXPECT_NEAR(tti_mean(r), result->metrics.tti_mean, 1e-12);

  // Scenario order: day by day, periods 0..11, the first from 7:00.
  EXPECT_EQ(r.scenarios[0].day, 1u);
  EXPECT_EQ(r.scenarios[11].period, 11u);
  EXPECT_EQ(r.scenarios[12].day, 2u);
  // Demand relative to the count hour (Tuesday 7:00 in January).
  EXPECT_EQ(r.scenarios[12].period, 0u);
  if (r.scenarios[12].weather == WeatherCondition::Dry) {
    EXPECT_EQ(r.scenarios[12].demand_factor, 1.0);
  }

  const std::string json_text = *results_json(r);
  EXPECT_EQ(json_text.rfind(R"({"num_scenarios":3120,"base_free_flow_travel_time_s":)", 0), 0u);
  EXPECT_NE(json_text.find(R"(,"metrics":{"tti_mean":)"), std::string::npos);
  EXPECT_EQ(str(r), "Urban street reliability analysis with 3120 scenarios");
  EXPECT_EQ(repr(r), "UrbanReliability(segments=2, scenarios=3120, incidents=" +
                         std::to_string(r.incidents.size()) + ")");

  // Same document, same seeds: bit-identical; another seed: another history.
  UrbanReliability again = small_facility();
  // Running the same record again replaces the previous run and gives the same text.
  ASSERT_TRUE(run(again));
  EXPECT_EQ(*results_json(again), json_text);
  ASSERT_TRUE(run(again));
  EXPECT_EQ(*results_json(again), json_text);
  again.config.incident_seed = 64;
  ASSERT_TRUE(run(again));
  EXPECT_NE(*results_json(again), json_text);
}

TEST(UrbanReliabilityRun, QueuesCarryOverWithinADayOnly) {
  UrbanReliability r = small_facility();
  // Dry weather and zero crash frequencies leave demand as the only variation between scenarios.
  r.config.weather = std::vector<MonthlyWeather>(12);  // dry
  r.config.incidents.segment_crash_frequencies = {0, 0};
  r.config.incidents.intersection_crash_frequencies = {0, 0, 0};
  for (auto& s : r.facility.segments) s.through_demand_veh_h = 2500;  // above the signal capacity
  // Unweighted observations all carry weight 1, checked below.
  r.config.vmt_weighted = false;
  ASSERT_TRUE(run(r));
  // Periods 0-3 share the hour 7:00 demand; the queue grows period by period.
  for (std::size_t k = 1; k < 4; ++k) {
    EXPECT_GT(r.scenario_results[k].travel_time_s, r.scenario_results[k - 1].travel_time_s) << k;
  }
  // The next Monday (day 8, scenario 60) starts again from empty queues.
  EXPECT_EQ(r.scenarios[60].weekday, r.scenarios[0].weekday);
  EXPECT_EQ(r.scenario_results[60].travel_time_s, r.scenario_results[0].travel_time_s);
  for (const auto& o : r.observations) EXPECT_EQ(o.weight, 1.0);
  EXPECT_EQ(r.results->pct_nondry_scenarios, 0.0);
  EXPECT_EQ(r.results->num_incidents, 0u);
}

TEST(UrbanReliabilityRun, ReportingPeriodWithoutADay) {
  // Month and weekday numbers that match no day are refused, naming the
  // key; an empty list is an empty period.
  struct Period {
    std::vector<std::uint32_t> months, days;
    const char* message;
  };
  // When several months are out of range, the first one listed is named, 0 before 13 and 14.
  const Period periods[] = {{{13}, {1, 2, 3, 4, 5}, "months must be in [1, 12], got 13"},
                            {{0, 13, 14}, {1, 2, 3, 4, 5}, "months must be in [1, 12], got 0"},
                            {{1, 2}, {7}, "days_of_week must be in [0, 6], got 7"},
                            {{1, 2}, {}, "reliability reporting period is empty"}};
  for (const auto& [months, days, message] : periods) {
    UrbanReliability r = small_facility();
    r.config.months = months;
    r.config.days_of_week = days;
    auto result = run(r);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), message);
    EXPECT_FALSE(r.results);
    EXPECT_TRUE(r.weather_events.empty());
    // The range check runs before the base facility is evaluated, so segment 0 has no computed
    // speed.
    EXPECT_FALSE(r.facility.segments[0].base_ffs_mph);  // the base facility was not evaluated
  }
}

TEST(UrbanReliabilityRun, FailureLeavesTheRecordAsItWas) {
  UrbanReliability r = small_facility();
  // Results cannot be written before a run.
  EXPECT_EQ(results_json(r).error(), "run() must be called first");
  ASSERT_TRUE(run(r));
  const UrbanReliability before = r;

  // A cycle below 2 s is refused before the run: nothing is stored.
  r.config.boundary_signals[1].cycle_length_s = 1.5;
  // The new seed would change the history if the run went ahead; the results still match the
  // earlier run.
  r.config.weather_seed = 5;
  auto failed = run(r);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "boundary_signals[1]: cycle_length_s must be in [2, inf), got 1.5");
  EXPECT_EQ(*results_json(r), *results_json(before));
  EXPECT_EQ(r.weather_events.size(), before.weather_events.size());
  EXPECT_EQ(r.incidents.size(), before.incidents.size());
  EXPECT_EQ(r.scenarios.size(), before.scenarios.size());
  EXPECT_TRUE(json::equal(r.facility, before.facility));

  r.config.boundary_signals[1].cycle_length_s = NAN;
  // NaN fails the range check too and is printed as NaN.
  EXPECT_EQ(run(r).error(), "boundary_signals[1]: cycle_length_s must be in [2, inf), got NaN");
}

TEST(UrbanReliabilityRun, StrategiesAndGreenClamp) {
  UrbanReliability base = small_facility();
  ASSERT_TRUE(run(base));

  UrbanReliability neutral = small_facility();
  // A default strategy, which applies on every day and adjusts nothing, gives text identical to a
  // run without strategies.
  neutral.atdm_strategies.push_back({});  // applies everywhere, changes nothing
  ASSERT_TRUE(run(neutral));
  EXPECT_EQ(*results_json(neutral), *results_json(base));

  UrbanReliability adaptive = small_facility();
  adaptive.atdm_strategies.push_back({});
  // With no value given, the saturation flow rises by 1 / (1 - 0.135) ≈ 1.156, which lowers the
  // mean travel time.
  adaptive.atdm_strategies.back().sat_flow_adjustment = adaptive_signal_sat_flow_adjustment(std::nullopt);
  ASSERT_TRUE(run(adaptive));
  EXPECT_LT(adaptive.results->mean_travel_time_s, base.results->mean_travel_time_s);

  // Green pushed far beyond the cycle is clamped to C - 1, far below to 1 s.
  for (double change : {1e6, -1e6}) {
    UrbanReliability r = small_facility();
    r.atdm_strategies.push_back({});
    r.atdm_strategies.back().effective_green_adjustment_s = change;
    ASSERT_TRUE(run(r));
    for (const auto& s : r.scenario_results) EXPECT_TRUE(std::isfinite(s.travel_time_s));
  }
}

TEST(UrbanReliabilityRun, AdaptiveSignalAdjustment) {
  // No value means 13.5 %. 50 is capped at 24 % (1 / 0.76 ≈ 1.316), -5 is raised to 3 %, 10 stays
  // 10 %, and NaN passes through as NaN.
  EXPECT_EQ(adaptive_signal_sat_flow_adjustment(std::nullopt), 1.0 / (1.0 - 13.5 / 100.0));
  EXPECT_EQ(adaptive_signal_sat_flow_adjustment(50.0), 1.0 / (1.0 - 0.24));
  EXPECT_EQ(adaptive_signal_sat_flow_adjustment(-5.0), 1.0 / (1.0 - 0.03));
  EXPECT_EQ(adaptive_signal_sat_flow_adjustment(10.0), 1.0 / (1.0 - 0.1));
  EXPECT_TRUE(std::isnan(adaptive_signal_sat_flow_adjustment(NAN)));
}

}  // namespace
