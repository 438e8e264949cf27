// The AWSC departure-headway iteration, lane results, delay aggregation,
// the capacity search and the analysis driver. Expected values are worked
// by hand from the method's equations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>

#include "hcm/awsc/awsc.hpp"
#include "hcm/utils/json/json.hpp"

namespace {

using namespace hcm::awsc;
namespace json = hcm::utils::json;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

AwscLane through(double v) {
  AwscLane l;
  l.volume_through = v;
  return l;
}

Awsc analysed(Awsc a) {
  auto r = a.analyze();
  EXPECT_TRUE(r.has_value()) << r.error();
  return a;
}

// ---- Steps 5-11 -------------------------------------------------------------------------

TEST(AwscIteration, NoLanesTakesOnePassAndWritesNothingElse) {
  Awsc a;
  a.iterate_departure_headways(0.1);
  Awsc expected;
  expected.iterations = 1;
  EXPECT_TRUE(json::equal(a, expected));
}

TEST(AwscIteration, LoneLaneSettlesAtTheCaseOneHeadway) {
  // Every other lane is free, so only the empty combination (case 1) can
  // occur: h = 3.9 s after the first pass, unchanged in the second.
  Awsc a;
  a.eb.lanes = {through(0)};
  a.eb.lanes[0].flow_rate = 360.0;
  a.iterate_departure_headways(0.1);
  EXPECT_EQ(a.iterations, std::optional<std::uint32_t>(2));
  EXPECT_DOUBLE_EQ(*a.eb.lanes[0].departure_headway, 3.9);
  EXPECT_DOUBLE_EQ(*a.eb.lanes[0].degree_of_utilization, 360.0 * 3.9 / 3600.0);
  EXPECT_FALSE(a.eb.lanes[0].service_time);  // the iteration writes nothing else
}

TEST(AwscIteration, AbsentInputsCountAsZeroAndG1) {
  // No flow rates, adjustments or groups (Steps 1-4 not run).
  Awsc a;
  a.eb.lanes = {through(500)};
  a.wb.lanes = {through(500)};
  a.iterate_departure_headways(0.1);
  EXPECT_EQ(a.iterations, std::optional<std::uint32_t>(2));
  EXPECT_DOUBLE_EQ(*a.eb.lanes[0].departure_headway, 3.9);
  EXPECT_EQ(*a.eb.lanes[0].degree_of_utilization, 0.0);
}

TEST(AwscIteration, OpposingSingleLanes) {
  // Subject and opposing lane at 600 veh/h, group G1, n = 2 (K = 3): with x
  // the opposing occupancy, P1 = 1 - x and P2 = x, AdjP1 = 0.01 x and AdjP2 =
  // -0.01 x / 3 on each of the K combinations of case 2 (two of them
  // occupy the opposing lane that does not exist), so h = 3.9 (1 - x +
  // 0.01 x) + 4.7 (x - 0.01 x). From 3.2 s the passes give 4.3224, 4.47056
  // and 4.49011 s (change 0.0196).
  Awsc a;
  a.eb.lanes = {through(600)};
  a.wb.lanes = {through(600)};
  a = analysed(a);
  EXPECT_EQ(a.iterations, std::optional<std::uint32_t>(3));
  for (const AwscApproach* ap : {&a.eb, &a.wb}) {
    EXPECT_EQ(ap->geometry_group, std::optional(GeometryGroup::G1));
    EXPECT_NEAR(*ap->lanes[0].departure_headway, 4.4901134976, 1e-12);
    EXPECT_NEAR(*ap->lanes[0].degree_of_utilization, 0.7483522496, 1e-12);
  }
}

TEST(AwscIteration, AThirdLaneAnywhereSwitchesToSevenCombinationsPerApproach) {
  // eb: 600 veh/h in its first lane, two empty lanes; wb: one lane at
  // 600 veh/h. Both are G5 and n = 3 (K = 7): each of the seven
  // combinations of case 2 takes AdjP2 = -0.01 x / 7, three of them at k = 1
  // (5.0 s) and four, which occupy lanes that do not exist, at k = 2 or 3
  // (6.2 s): h = 4.5 (1 - x + 0.01 x) + 5.0 x - 0.01 x (3 x 5.0 + 4 x 6.2) /
  // 7; passes 4.76034, 4.88729, 4.89762 s.
  Awsc a;
  a.eb.lanes = {through(600), through(0), through(0)};
  a.wb.lanes = {through(600)};
  a = analysed(a);
  EXPECT_EQ(a.eb.geometry_group, std::optional(GeometryGroup::G5));
  EXPECT_EQ(a.wb.geometry_group, std::optional(GeometryGroup::G5));
  EXPECT_EQ(a.iterations, std::optional<std::uint32_t>(3));
  EXPECT_NEAR(*a.wb.lanes[0].departure_headway, 4.8976157793661805, 1e-12);
  for (const AwscLane& l : a.eb.lanes) EXPECT_NEAR(*l.departure_headway, 4.8976157793661805, 1e-12);
  EXPECT_EQ(*a.eb.lanes[1].degree_of_utilization, 0.0);
}

TEST(AwscIteration, AFourthLaneNeverReachesOtherApproaches) {
  Awsc a;
  a.eb.lanes = {through(300), through(200), through(100)};
  a.wb.lanes = {through(400)};
  a.nb.lanes = {through(250), through(250)};
  Awsc b = a;
  b.eb.lanes.push_back(through(900));
  a = analysed(a);
  b = analysed(b);
  for (Approach d : {Approach::Wb, Approach::Nb}) {
    for (std::size_t i = 0; i < a.approach(d).lanes.size(); ++i) {
      EXPECT_EQ(a.approach(d).lanes[i].departure_headway, b.approach(d).lanes[i].departure_headway);
    }
  }
}

TEST(AwscIteration, OpposingOccupancyIsCappedAtOneButTheStoredDegreeIsNot) {
  Awsc a;
  a.eb.lanes = {through(200)};
  a.wb.lanes = {through(5000)};
  a = analysed(a);
  // wb: 3.9 s against a lane of x < 1; eb sees wb fully occupied: P2 = 1
  // and P1 = 0, yet the free combination keeps its adjustment AdjP1 = 0.01
  // and case 2 loses 0.01 over its three combinations: h = 3.9 x 0.01 +
  // 4.7 x 0.99 once wb's x has reached 1.
  EXPECT_GT(*a.wb.lanes[0].degree_of_utilization, 1.0);
  EXPECT_NEAR(*a.eb.lanes[0].departure_headway, 3.9 * 0.01 + 4.7 * 0.99, 1e-12);
  EXPECT_EQ(a.wb.lanes[0].los, std::optional<char32_t>(U'F'));
}

TEST(AwscIteration, AChangeEqualToTheToleranceEndsThePasses) {
  Awsc a;
  a.eb.lanes = {through(0)};
  a.eb.lanes[0].flow_rate = 100.0;
  a.iterate_departure_headways(3.9 - 3.2);
  EXPECT_EQ(a.iterations, std::optional<std::uint32_t>(1));
  a.iterate_departure_headways(std::nextafter(3.9 - 3.2, 0.0));
  EXPECT_EQ(a.iterations, std::optional<std::uint32_t>(2));
}

TEST(AwscIteration, AHugeAdjustmentSettlesAtTheOccupancyCap) {
  // A huge heavy-vehicle term (h_adj = 1020 s) puts both lanes near x = 1.
  // Every combination keeps its case's adjustment, so the adjusted
  // probabilities add up to 1 whether or not the occupancy is capped, the
  // term enters with weight 1 and h = 1020 + 3.9 + 0.792 x settles near
  // its fixed point.
  Awsc a;
  a.eb.lanes = {through(3.5)};
  a.wb.lanes = {through(3.5)};
  // A share no approach has (refused by analyze()): the steps run alone.
  a.eb.heavy_vehicle_pct = 60000.0;
  a.wb.heavy_vehicle_pct = 60000.0;
  EXPECT_FALSE(a.analyze().has_value());
  a.step1_2_flow_rates();
  a.step3_geometry_groups();
  a.step4_headway_adjustments();
  a.iterate_departure_headways(0.1);
  EXPECT_EQ(a.iterations, std::optional<std::uint32_t>(3));
  const double h = *a.eb.lanes[0].departure_headway;
  EXPECT_NEAR(h, 1023.9 / (1.0 - 0.792 * 3.5 / 3600.0), 1e-5);
  EXPECT_LT(*a.eb.lanes[0].degree_of_utilization, 1.0);
}

TEST(AwscIteration, HeadwaysThatKeepMovingStopAtOneHundredPasses) {
  // No change meets a negative tolerance: the 100th pass ends the call and
  // its headways are stored, without an error.
  Awsc a;
  a.eb.lanes = {through(0)};
  a.wb.lanes = {through(0)};
  a.eb.lanes[0].flow_rate = 600.0;
  a.wb.lanes[0].flow_rate = 600.0;
  a.iterate_departure_headways(-1.0);
  EXPECT_EQ(a.iterations, std::optional<std::uint32_t>(100));
  // The fixed point of h = 3.9 + 0.792 x with x = 600 h / 3600.
  EXPECT_NEAR(*a.eb.lanes[0].departure_headway, 3.9 / (1.0 - 0.792 / 6.0), 1e-12);
}

// ---- Steps 13, 14, 16 --------------------------------------------------------------------

TEST(AwscLaneResults, WorkedLane) {
  // T = 0.25, x = 0.5, h_d = 4 s: t_s = 2 s; d = 2 + 225 (-0.5 + sqrt(0.25 +
  // 2 / 112.5)) + 5 = 10.9313; queue = 56.25 (-0.5 + sqrt(0.25 + 2 / 37.5)) =
  // 2.8551.
  Awsc a;
  a.eb.lanes = {through(0)};
  a.eb.geometry_group = GeometryGroup::G1;
  a.eb.lanes[0].departure_headway = 4.0;
  a.eb.lanes[0].degree_of_utilization = 0.5;
  a.step13_14_16_lane_results();
  const AwscLane& l = a.eb.lanes[0];
  EXPECT_EQ(l.service_time, std::optional(2.0));
  EXPECT_NEAR(*l.control_delay, 10.93132, 1e-5);
  EXPECT_EQ(l.los, std::optional<char32_t>(U'B'));
  EXPECT_NEAR(*l.queue_95, 2.85509, 1e-5);
}

TEST(AwscLaneResults, MoveUpTimeAndOverCapacityGrade) {
  struct Case {
    std::optional<GeometryGroup> group;
    double x;
    double service_time;
    char32_t los;
  };
  const double above_one = std::nextafter(1.0, 2.0);
  const Case cases[] = {
      {GeometryGroup::G6, 0.5, 4.0 - 2.3, U'B'},
      {GeometryGroup::G5, 0.5, 4.0 - 2.3, U'B'},
      {GeometryGroup::G4b, 0.5, 2.0, U'B'},
      {std::nullopt, 0.5, 2.0, U'B'},
      // x = 1: d = 2 + 225 sqrt(4 / 112.5) + 5 = 49.43, graded by its delay.
      {GeometryGroup::G1, 1.0, 2.0, U'E'},
      {GeometryGroup::G1, above_one, 2.0, U'F'},
  };
  for (const Case& c : cases) {
    Awsc a;
    a.nb.lanes = {through(0)};
    a.nb.geometry_group = c.group;
    a.nb.lanes[0].departure_headway = 4.0;
    a.nb.lanes[0].degree_of_utilization = c.x;
    a.step13_14_16_lane_results();
    EXPECT_NEAR(*a.nb.lanes[0].service_time, c.service_time, 1e-15);
    EXPECT_EQ(a.nb.lanes[0].los, std::optional(c.los));
  }
}

TEST(AwscLaneResults, LanesWithoutHeadwayOrDegreeAreSkippedAndQueueIsZeroWithoutHeadway) {
  Awsc a;
  a.eb.lanes = {through(0), through(0), through(0)};
  a.eb.lanes[0].departure_headway = 4.0;       // no degree
  a.eb.lanes[1].degree_of_utilization = 0.5;   // no headway
  a.eb.lanes[2].departure_headway = -1.0;
  a.eb.lanes[2].degree_of_utilization = 0.0;
  a.step13_14_16_lane_results();
  EXPECT_FALSE(a.eb.lanes[0].control_delay);
  EXPECT_FALSE(a.eb.lanes[1].control_delay);
  EXPECT_EQ(a.eb.lanes[2].queue_95, std::optional(0.0));
}

TEST(AwscLaneResults, Exhibit21_8Bounds) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double delay;
    char32_t los;
  } cases[] = {{-5.0, U'A'}, {10.0, U'A'}, {std::nextafter(10.0, 11.0), U'B'}, {15.0, U'B'}, {25.0, U'C'},
               {35.0, U'D'}, {50.0, U'E'}, {std::nextafter(50.0, 51.0), U'F'}, {inf, U'F'}, {kNaN, U'F'}};
  for (const auto& c : cases) EXPECT_EQ(los_of_delay(c.delay), c.los) << c.delay;
}

// ---- Step 15 ------------------------------------------------------------------------------

void set_lane(AwscLane& l, double delay, double flow) {
  l.control_delay = delay;
  l.flow_rate = flow;
}

TEST(AwscAggregation, FlowWeightedApproachAndIntersectionDelays) {
  Awsc a;
  a.eb.lanes = {through(0), through(0)};
  set_lane(a.eb.lanes[0], 10.0, 100.0);
  set_lane(a.eb.lanes[1], 40.0, 300.0);
  a.wb.lanes = {through(0)};
  set_lane(a.wb.lanes[0], 5.0, 100.0);
  a.nb.lanes = {through(0)};
  a.nb.lanes[0].flow_rate = 50.0;  // no delay: no pair, the approach keeps its values
  a.nb.control_delay = 99.0;
  a.nb.los = U'q';
  a.step15_aggregate_delay();
  EXPECT_EQ(a.eb.control_delay, std::optional(32.5));  // (1000 + 12000) / 400
  EXPECT_EQ(a.eb.los, std::optional<char32_t>(U'D'));
  EXPECT_EQ(a.wb.control_delay, std::optional(5.0));
  EXPECT_EQ(a.nb.control_delay, std::optional(99.0));
  EXPECT_EQ(a.nb.los, std::optional<char32_t>(U'q'));
  EXPECT_EQ(a.intersection_delay, std::optional(27.0));  // (32.5 x 400 + 5 x 100) / 500
  EXPECT_EQ(a.intersection_los, std::optional<char32_t>(U'D'));
}

TEST(AwscAggregation, ZeroAndNegativeFlows) {
  // A lane without flow carries no weight, so its delay (here NaN) does not
  // reach the mean.
  Awsc a;
  a.eb.lanes = {through(0), through(0)};
  set_lane(a.eb.lanes[0], kNaN, 0.0);
  set_lane(a.eb.lanes[1], 20.0, 100.0);
  // A total flow that is not positive: delay 0, LOS A.
  a.wb.lanes = {through(0)};
  set_lane(a.wb.lanes[0], 30.0, -100.0);
  a.step15_aggregate_delay();
  EXPECT_EQ(a.eb.control_delay, std::optional(20.0));
  EXPECT_EQ(a.wb.control_delay, std::optional(0.0));
  EXPECT_EQ(a.wb.los, std::optional<char32_t>(U'A'));
  // The approaches' flows add up to V = 0: intersection delay 0, LOS A.
  EXPECT_EQ(a.intersection_delay, std::optional(0.0));
  EXPECT_EQ(a.intersection_los, std::optional<char32_t>(U'A'));
}

TEST(AwscAggregation, AllFlowsZeroOrNoLanes) {
  Awsc a;
  a.eb.lanes = {through(0)};
  a.nb.lanes = {through(0), through(0)};
  a = analysed(a);
  EXPECT_EQ(a.eb.control_delay, std::optional(0.0));
  EXPECT_EQ(a.nb.los, std::optional<char32_t>(U'A'));
  EXPECT_EQ(a.intersection_delay, std::optional(0.0));
  EXPECT_EQ(a.intersection_los, std::optional<char32_t>(U'A'));

  Awsc none;
  none.sb.control_delay = 12.0;
  none.sb.los = U'B';
  none = analysed(none);
  EXPECT_EQ(none.intersection_delay, std::optional(0.0));
  EXPECT_EQ(none.intersection_los, std::optional<char32_t>(U'A'));
  EXPECT_EQ(none.sb.control_delay, std::optional(12.0));
  EXPECT_EQ(none.sb.los, std::optional<char32_t>(U'B'));
  EXPECT_EQ(none.iterations, std::optional<std::uint32_t>(1));
}

// ---- Step 12 ---------------------------------------------------------------------------------

TEST(AwscCapacity, SearchSteppingAndBisection) {
  struct Case {
    double heavy_vehicle_pct;
    double expected;
  };
  const Case cases[] = {
      // h_d = 3.9 s whatever the flow, so x = 1 at 923.08 veh/h: steps to
      // (800, 1000], bisections 900 950 925 912.5 918.75 921.875 923.4375
      // 922.65625.
      {0.0, 923.046875},
      // h_d = 3.9 - 3.4 = 0.5 s: x stays below 1 up to 3600 veh/h; eight
      // bisections of (3400, 3600].
      {-200.0, 3599.609375},
      // h_d about 17000 s: x >= 1 already at 400 veh/h and at every
      // midpoint down to 0.78125.
      {1e6, 0.390625},
  };
  for (const Case& c : cases) {
    Awsc a;
    a.eb.lanes = {through(100)};
    a.eb.heavy_vehicle_pct = c.heavy_vehicle_pct;
    a.step1_2_flow_rates();
    a.step3_geometry_groups();
    a.step4_headway_adjustments();
    const Awsc before = a;
    EXPECT_EQ(a.capacity_of_lane(Approach::Eb, 0), c.expected) << c.heavy_vehicle_pct;
    EXPECT_TRUE(json::equal(a, before));
  }
}

TEST(AwscCapacity, ComputeLaneCapacityRunsStepsOneToFourOnly) {
  Awsc a;
  a.eb.lanes = {through(300)};
  a.wb.lanes = {through(200), through(100)};
  a.wb.lanes[1].capacity = 500.0;
  auto c = a.compute_lane_capacity("WB", 1);
  ASSERT_TRUE(c.has_value()) << c.error();
  EXPECT_GT(*c, 0.0);
  EXPECT_EQ(a.wb.geometry_group, std::optional(GeometryGroup::G5));
  EXPECT_EQ(a.wb.lanes[1].flow_rate, std::optional(100.0));
  EXPECT_TRUE(a.wb.lanes[1].headway_adjustment);
  EXPECT_FALSE(a.wb.lanes[1].departure_headway);
  EXPECT_FALSE(a.iterations);
  EXPECT_EQ(a.wb.lanes[1].capacity, std::optional(500.0));

  Awsc b;
  b.eb.lanes = {through(300)};
  EXPECT_EQ(b.compute_lane_capacity("eb", 1).error(), "no lane 1 on eb");
  EXPECT_EQ(b.compute_lane_capacity("up", 0).error(), "approach must be EB/WB/NB/SB, got UP");
  EXPECT_FALSE(b.eb.lanes[0].flow_rate);  // a failed call changes nothing
}

// ---- the analysis driver ----------------------------------------------------------------

TEST(AwscAnalyze, LaneListsAreBounded) {
  Awsc a;
  a.eb.lanes = {through(100)};
  a.nb.lanes.assign(kMaxLanesPerApproach + 1, through(10));
  const Awsc before = a;
  auto r = a.analyze();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "too many lanes on nb: 101 (limit 100)");
  EXPECT_EQ(a.compute_lane_capacity("eb", 0).error(), "too many lanes on nb: 101 (limit 100)");
  EXPECT_TRUE(json::equal(a, before));

  a.nb.lanes.pop_back();
  a = analysed(a);
  EXPECT_TRUE(a.nb.lanes.back().control_delay);
}

TEST(AwscAnalyze, RepeatedAnalysisGivesTheSameRecord) {
  Awsc a;
  a.eb.lanes = {through(300), through(150)};
  a.wb.lanes = {through(250)};
  a.nb.lanes = {through(200)};
  a.sb.lanes = {through(100), through(100), through(50)};
  a.phf = 0.92;
  a.sb.heavy_vehicle_pct = 8.0;
  const Awsc once = analysed(a);
  const Awsc twice = analysed(once);
  EXPECT_TRUE(json::equal(once, twice));
}

}  // namespace
