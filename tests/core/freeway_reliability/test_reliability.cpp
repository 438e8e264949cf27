/*
 * Checks the freeway reliability run. run() builds scenarios from the facility and
 * scenario_generation, analyses each one, and stores per-scenario results, one weighted index
 * observation per scenario and period, the free-flow travel time and summary metrics. The query
 * functions read those stored observations and need no run to have succeeded. A refused run must
 * leave every earlier output as it was, and a run with a given seed must repeat exactly.
 */
#include "hcm/freeway_reliability/reliability.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace hcm::freeway_reliability;
using hcm::freeway_facilities::FacilitySegment;

// Three basic segments of 1500 ft and 3 lanes at 60 mi/h, four periods.
ReliabilityAnalysis analysis(std::vector<double> demand) {
  ReliabilityAnalysis a;
  a.facility.segments.assign(3, FacilitySegment{});
  a.facility.mainline_demand = std::move(demand);
  return a;
}

// 3 x 1500 ft is 0.852 mi, which takes 0.852 min at 60 mi/h.
constexpr double kFftt = 3 * (1500.0 / 5280.0) / 60.0 * 60.0;

TEST(ReliabilityRun, FreeFlowFacilityGivesIndexOne) {
  ReliabilityAnalysis a = analysis({1000, 1200, 1100, 900});
  // Default generation gives 12 months x 5 weekdays x 4 replications = 240 scenarios of four
  // periods each, so there are 960 observations.
  ASSERT_TRUE(run(a));
  EXPECT_DOUBLE_EQ(a.free_flow_travel_time_min, kFftt);
  ASSERT_EQ(a.scenario_results.size(), 240u);
  ASSERT_EQ(a.observations.size(), 240u * 4);
  ASSERT_TRUE(a.metrics && a.scenario_set);
  // The demand stays at free flow in every scenario, so every index is exactly 1 and the rating is
  // 100.
  EXPECT_EQ(a.metrics->tti_mean, 1.0);
  EXPECT_EQ(a.metrics->tti_95, 1.0);
  EXPECT_EQ(a.metrics->reliability_rating, 100.0);
  EXPECT_EQ(a.metrics->num_observations, 960u);
  double weight = 0.0;
  for (std::size_t k = 0; k < 240; ++k) {
    const ScenarioResult& r = a.scenario_results[k];
    EXPECT_EQ(r.scenario_id, k);
    EXPECT_EQ(r.probability, 1.0 / 240.0);
    EXPECT_EQ(r.tti, std::vector<double>(4, 1.0));
    EXPECT_FALSE(r.oversaturated);
    for (std::size_t p = 0; p < 4; ++p) {
      // VMT weighting: probability x the period's VMT served.
      const TravelTimeObservation& o = a.observations[k * 4 + p];
      EXPECT_EQ(o.weight, r.probability * r.vmt_served[p]);
      EXPECT_DOUBLE_EQ(r.travel_time_min[p], kFftt);
      weight += o.weight;
    }
  }
  EXPECT_EQ(a.metrics->total_weight, weight);
  EXPECT_EQ(tti_mean(a), 1.0);
  EXPECT_EQ(semi_std_dev(a), 0.0);
  EXPECT_EQ(reliability_rating(a), 100.0);
  // The target equal to the free-flow space mean speed (60 mi/h) counts indices above 1: none.
  EXPECT_EQ(failure_pct_below_speed(a, 60.0), 0.0);
  // At a target of 61 mi/h the threshold 60/61 is below 1, so every index of 1 counts as a
  // failure.
  EXPECT_EQ(failure_pct_below_speed(a, 61.0), 100.0);
  // A target of 0 counts nothing.
  EXPECT_EQ(failure_pct_below_speed(a, 0.0), 0.0);
}

TEST(ReliabilityRun, CongestionRaisesIndicesAndDelay) {
  ReliabilityAnalysis a = analysis({4000, 5200, 5600, 4200});
  // Unweighted: each observation weighs only its scenario's probability, 1/240.
  a.vmt_weighted = false;
  ASSERT_TRUE(run(a));
  ASSERT_EQ(a.scenario_results.size(), 240u);
  for (const TravelTimeObservation& o : a.observations) EXPECT_EQ(o.weight, 1.0 / 240.0);
  double expected = 0.0;
  for (const ScenarioResult& r : a.scenario_results) {
    for (std::size_t p = 0; p < 4; ++p) {
      EXPECT_GE(r.tti[p], 1.0);
      // Indices are at least 1, and those above 1 equal travel time over free-flow travel time.
      if (r.tti[p] > 1.0) {
        EXPECT_DOUBLE_EQ(r.tti[p], r.travel_time_min[p] / a.free_flow_travel_time_min);
      }
    }
    expected += r.vhd * r.probability;
  }
  // Expected delay is the probability-weighted sum of the scenarios' vehicle-hours of delay. It is
  // compared exactly, so the summation order here must match the run's.
  EXPECT_EQ(a.expected_vhd, expected);
  EXPECT_GT(a.expected_vhd, 0.0);
  EXPECT_GT(a.metrics->tti_95, 1.0);
  EXPECT_GT(a.metrics->tti_95, a.metrics->tti_50);
}

TEST(ReliabilityRun, WorkZoneActsInItsListedPeriods) {
  ReliabilityAnalysis base = analysis({5000, 5000, 5000, 5000});
  // One month gives 20 scenarios.
  base.scenario_generation.months = {1};
  ReliabilityAnalysis zoned = base;
  WorkZoneEvent wz;
  wz.months = {1};
  wz.segments = {1, 9};  // 9 is beyond the facility: refused
  // Period 2 listed twice is accepted; only entries out of range are refused.
  wz.periods = std::vector<std::uint64_t>{2, 2};
  wz.caf = 0.8;
  zoned.scenario_generation.work_zones = {wz};
  auto beyond = run(zoned);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error(), "work_zones[0]: segments[1] 9 is not a segment of the facility (0 to 2)");
  zoned.scenario_generation.work_zones[0].segments = {1};
  zoned.scenario_generation.work_zones[0].periods->push_back(7);  // period 7 of 4 likewise
  beyond = run(zoned);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error(), "work_zones[0]: periods[2] 7 is not a period of the facility (0 to 3)");
  zoned.scenario_generation.work_zones[0].periods->pop_back();
  // Both records share every input but the work zone, including the seed, so periods 0 and 1 must
  // match exactly.
  ASSERT_TRUE(run(base));
  ASSERT_TRUE(run(zoned));
  ASSERT_EQ(zoned.scenario_results.size(), 20u);
  for (std::size_t k = 0; k < 20; ++k) {
    const auto& b = base.scenario_results[k];
    const auto& z = zoned.scenario_results[k];
    EXPECT_EQ(z.tti[0], b.tti[0]);
    EXPECT_EQ(z.tti[1], b.tti[1]);
    EXPECT_GT(z.tti[2], b.tti[2]);  // 0.64 of the capacity on segment 1 breaks down
  }
}

TEST(ReliabilityRun, FailureLeavesTheRecordAsItWas) {
  ReliabilityAnalysis a = analysis({3000, 4000, 3500, 3000});
  // Two months give 40 scenarios, the count every refused run must leave in place.
  a.scenario_generation.months = {2, 3};
  ASSERT_TRUE(run(a));
  const std::string metrics = *metrics_json(a);
  const std::string set = *scenario_set_json(a);
  const std::string text = repr(a);
  const double vhd = a.expected_vhd;

  struct Case {
    void (*edit)(ReliabilityAnalysis&);
    std::string message;
  };
  // Each case edits a copy of a finished run. The refusal message must match exactly, and the
  // earlier metrics, scenario set, repr, expected delay and results must survive.
  const Case cases[] = {
      {[](ReliabilityAnalysis& r) { r.facility.segments.clear(); }, "facility has no segments"},
      {[](ReliabilityAnalysis& r) { r.facility.segments[1].lanes = 1; },
       "segment 1 (Basic): lanes must be in [2, inf) (1 in a work zone), got 1"},
      {[](ReliabilityAnalysis& r) { r.facility.ffs = -60.0; }, "ffs must be in (0, inf), got -60"},
      {[](ReliabilityAnalysis& r) {
         // Lengths and speeds the facility takes whose travel time underflows to 0.
         r.facility.ffs = 1e300;
         // 3 x 1e-300 ft at 1e300 mi/h is far below the smallest double, so the travel time rounds
         // to 0.
         for (FacilitySegment& s : r.facility.segments) s.length_ft = 1e-300;
       },
       "free-flow travel time must be positive"},
      {[](ReliabilityAnalysis& r) { r.scenario_generation.demand_multipliers[3][2] = -1.0; },
       "demand_multipliers[3][2] must be in [0, inf), got -1"},
      {[](ReliabilityAnalysis& r) { r.scenario_generation.months = {13}; }, "months[0] must be in [1, 12], got 13"},
      // Refused before any work: 110 scenarios of 10^7 segment-steps each, besides the segment models.
      {[](ReliabilityAnalysis& r) {
         // 2 x 5 x 11 = 110 scenarios, each of 200 x 500 x (100 + 32) = 13,200,000 segment-steps,
         // make 1,452,000,000 in all.
         r.facility.segments.assign(200, FacilitySegment{});
         r.facility.mainline_demand.assign(500, 3000.0);
         r.facility.time_step_s = 9.0;
         r.scenario_generation.replications = 11;
       },
       "segment-steps: 110 scenarios (2 months x 5 weekdays x 11 replications) x 200 segments x 500 periods "
       "(mainline_demand) x (100 steps per period (time_step_s 9) + 32 steps' worth of segment models per segment "
       "and period) = 1452000000 exceed the limit of 600000000"},
      {[](ReliabilityAnalysis& r) {
         WorkZoneEvent wz;
         wz.segments.assign(100000, 0);
         // An optional list holding period 1 three times, so 100000 x 3 = 300000 entries.
         wz.periods.emplace(3, 1);
         r.scenario_generation.work_zones = {wz};
       },
       "work_zones[0]: 100000 segments x 3 periods = 300000 entries exceed the limit of 250000"},
  };
  for (const Case& c : cases) {
    ReliabilityAnalysis b = a;
    c.edit(b);
    auto ok = run(b);
    ASSERT_FALSE(ok) << c.message;
    EXPECT_EQ(ok.error(), c.message);
    EXPECT_EQ(*metrics_json(b), metrics);
    EXPECT_EQ(*scenario_set_json(b), set);
    EXPECT_EQ(repr(b), text);
    EXPECT_EQ(b.expected_vhd, vhd);
    EXPECT_EQ(b.scenario_results.size(), 40u);
  }
}

TEST(ReliabilityRun, ReproducibleAndSeeded) {
  ReliabilityAnalysis a = analysis({3500, 4800, 5200, 4000});
  a.scenario_generation.months = {1, 2, 3};
  // Incidents at 0.6 a month and a 0.2 chance of the first weather type in February give the set
  // random draws to compare.
  a.scenario_generation.incidents.emplace().monthly_frequencies = std::vector<double>(12, 0.6);
  a.scenario_generation.weather.emplace();
  a.scenario_generation.weather->probabilities_by_month[1][0] = 0.2;
  a.scenario_generation.weather->durations_min[0] = 45.0;
  // b is copied before either record runs, so both start from the same seed.
  ReliabilityAnalysis b = a;
  ASSERT_TRUE(run(a));
  ASSERT_TRUE(run(b));
  EXPECT_EQ(*scenario_set_json(a), *scenario_set_json(b));
  EXPECT_EQ(*metrics_json(a), *metrics_json(b));
  EXPECT_GT(a.scenario_set->total_incidents, 0u);
  EXPECT_GT(a.scenario_set->total_weather_events, 0u);
  // A second run of the same record replaces the results with equal ones.
  ASSERT_TRUE(run(a));
  EXPECT_EQ(a.observations.size(), b.observations.size());
  EXPECT_EQ(*metrics_json(a), *metrics_json(b));
  // A different seed must change the drawn set.
  b.scenario_generation.rng_seed = 2;
  ASSERT_TRUE(run(b));
  EXPECT_NE(*scenario_set_json(a), *scenario_set_json(b));
}

TEST(ReliabilityQueries, WeightedMeasures) {
  ReliabilityAnalysis a;
  // Before run() the JSON accessors refuse, while repr and describe report an empty analysis.
  EXPECT_EQ(metrics_json(a).error(), "run() must be called first");
  EXPECT_EQ(scenario_set_json(a).error(), "run() must be called first");
  EXPECT_EQ(repr(a), "FreewayReliability(scenarios=0, observations=0, fftt=0.00 min)");
  EXPECT_EQ(describe(a), "Freeway reliability analysis with 0 scenarios");
  for (double v : {tti_mean(a), *tti_percentile(a, 95), misery_index(a), reliability_rating(a), semi_std_dev(a),
                   failure_pct_below_speed(a, 45)}) {
    // With no observations, every numeric query gives 0 rather than dividing by a zero weight.
    EXPECT_EQ(v, 0.0);
  }
  // Observations are {index, weight}, and these weights sum to 1.
  a.observations = {{1.0, 0.5}, {1.33, 0.25}, {2.0, 0.25}};
  // Indices 1.0 and 1.33 hold 0.75 of the weight.
  EXPECT_EQ(reliability_rating(a), 75.0);
  EXPECT_EQ(tti_mean(a), (1.0 * 0.5 + 1.33 * 0.25 + 2.0 * 0.25) / 1.0);
  // Only indices above 1 add (index - 1)^2 x weight: 0.25 x 0.33^2 + 0.25 x 1^2, over a total
  // weight of 1.
  EXPECT_DOUBLE_EQ(semi_std_dev(a), std::sqrt(0.25 * 0.33 * 0.33 + 0.25 * 1.0));
  EXPECT_EQ(*tti_percentile(a, 95), 2.0);
  // Index 1.0 alone holds half the weight, so the weighted median is 1.0; the 95th percentile
  // falls in 2.0.
  EXPECT_EQ(*tti_percentile(a, 50), 1.0);
  // One segment of 1 mi at 60 mi/h: index 60 / target.
  a.facility.segments.assign(1, FacilitySegment{});
  a.facility.segments[0].length_ft = 5280.0;
  a.free_flow_travel_time_min = 1.0;
  EXPECT_EQ(failure_pct_below_speed(a, 40.0), 25.0);  // threshold 1.5
  EXPECT_EQ(failure_pct_below_speed(a, 60.0), 50.0);  // threshold 1
  // A NaN target counts nothing.
  EXPECT_EQ(failure_pct_below_speed(a, std::nan("")), 0.0);
}

}  // namespace
