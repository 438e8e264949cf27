// Chapter 25 oversaturated procedure through the facility driver. Expected
// values are worked by hand from the time-step rules: with the default 15 s
// step a period has 60 steps and an hour e = 240; a segment passes its
// capacity c / e in the first step and (1 - 0.07) c / e once a queue sits
// upstream of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include "hcm/common/prng.hpp"
#include "hcm/freeway_facilities/freeway_facilities.hpp"
#include "hcm/freeway_facilities/oversaturated.hpp"
#include "hcm/utils/numeric.hpp"
#include "facility_fixtures.hpp"

namespace {

using namespace hcm::freeway_facilities;
using hcm::common::LevelOfService;

using facility_fixtures::kFhv;
using facility_fixtures::seg;
constexpr double kE = 240.0;                           // steps per hour
constexpr double kCap3 = 2300.0 * 3 * kFhv;            // three lanes at 60 mi/h
constexpr double kDischargeSteps = 1.0 + 59.0 * 0.93;  // capacity-steps passed in a period behind a queue

FreewayFacility analysed(std::vector<FacilitySegment> segments, std::vector<double> demand) {
  FreewayFacility f = facility_fixtures::facility(std::move(segments), std::move(demand));
  auto r = FreewayFacility::run_analysis(f);
  EXPECT_TRUE(r.has_value()) << r.error();
  return f;
}

double basic_curve_speed_60(double v_p) {
  const double r = (v_p - 1600.0) / 700.0;
  return v_p <= 1600.0 ? 60.0 : 60.0 - (60.0 - 2300.0 / 45.0) * r * r;
}

double row_sum(const std::vector<double>& row) { return std::accumulate(row.begin(), row.end(), 0.0); }

TEST(OversaturatedProcedure, ExpectedDemandCapsEachSegment) {
  const double nan = std::nan("");
  const std::vector<double> ed =
      expected_demand({6000.0, 5000.0, nan, 9000.0}, {0, 500, 0, 0, 0}, {0, 0, 200, 0, 0}, 5800.0);
  // The third capacity is undefined: the uncapped value passes.
  EXPECT_EQ(ed, (std::vector<double>{5800.0, 5000.0, 4800.0, 4800.0}));
}

// A node's flow is the left-to-right minimum of six limits that keeps its
// first operand when a comparison is undecided; the engine computes it as
// min(first, minimum of the other five starting from +inf), which must
// pick the same operand, bits included, for every mix of NaN, infinities
// and signed zeros.
TEST(OversaturatedProcedure, SplitMinimumChainPicksTheSameOperand) {
  using hcm::utils::min_keep_first;
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> values{std::nan(""), -inf, -1.0, -0.0, 0.0, 2.0, inf};
  const std::size_t count = values.size();
  std::size_t combinations = 1;
  for (int i = 0; i < 6; ++i) combinations *= count;
  for (std::size_t code = 0; code < combinations; ++code) {
    std::array<double, 6> x;
    for (std::size_t i = 0, c = code; i < 6; ++i, c /= count) x[i] = values[c % count];
    double chain = x[0];
    for (std::size_t i = 1; i < 6; ++i) chain = min_keep_first(chain, x[i]);
    double rest = inf;
    for (std::size_t i = 1; i < 6; ++i) rest = min_keep_first(rest, x[i]);
    const double split = min_keep_first(x[0], rest);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(chain), std::bit_cast<std::uint64_t>(split))
        << x[0] << ' ' << x[1] << ' ' << x[2] << ' ' << x[3] << ' ' << x[4] << ' ' << x[5];
  }
}

// Demand above the first segment's capacity queues at the entry; the queue
// lowers that capacity by the discharge drop while it lasts.
TEST(OversaturatedProcedure, EntryQueue) {
  const FreewayFacility f = analysed({seg(), seg(), seg()}, {7000.0, 3000.0});
  ASSERT_TRUE(f.oversaturated);
  EXPECT_EQ(f.first_oversat_period, std::optional<std::uint64_t>(0));

  const double served = kCap3 * kDischargeSteps / 60.0;
  const double unserved = 7000.0 / 4.0 - kCap3 / kE * kDischargeSteps;
  ASSERT_EQ(f.unserved_entry_veh.size(), 2u);
  EXPECT_NEAR(f.unserved_entry_veh[0], unserved, 1e-9);
  // The period after drains the queue (0.93 c / e per step beats 12.5 arrivals).
  EXPECT_EQ(f.unserved_entry_veh[1], 0.0);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(f.volume_served[i][0], served, 1e-9);
    EXPECT_NEAR(f.volume_served[i][1], 4.0 * (3000.0 / 4.0 + unserved), 1e-9);
    EXPECT_FALSE(f.had_queue[i][0]);
    EXPECT_EQ(f.queue_length_ft[i][0], 0.0);
    // Without a queue the segment runs at the model speed of what it serves.
    EXPECT_NEAR(f.speed[i][0], basic_curve_speed_60(served / (kFhv * 3)), 1e-9);
    EXPECT_NEAR(f.density_veh[i][0], served / 3 / f.speed[i][0], 1e-9);
    EXPECT_EQ(f.demand_based_los[i][0], std::optional(LevelOfService::F));
    EXPECT_FALSE(f.demand_based_los[i][1].has_value());
  }
  EXPECT_EQ(f.facility_performance[0].los, LevelOfService::F);
  EXPECT_NE(f.facility_performance[1].los, LevelOfService::F);
  EXPECT_NEAR(f.facility_performance[0].vmt_demand - f.facility_performance[0].vmt_served,
              (7000.0 - served) / 4.0 * 4500.0 / 5280.0, 1e-9);
}

// A bottleneck (CAF 0.8) behind a two-mile segment: the queue stays inside
// that segment, and everything that entered leaves once it has cleared.
TEST(OversaturatedProcedure, BottleneckQueue) {
  FacilitySegment bottleneck = seg();
  bottleneck.caf = 0.8;
  const FreewayFacility f = analysed({seg(SegmentType::Basic, 10560.0), bottleneck, seg()}, {5600.0, 3000.0});
  ASSERT_EQ(f.first_oversat_period, std::optional<std::uint64_t>(0));
  const double c1 = 0.8 * kCap3;

  EXPECT_NEAR(f.volume_served[2][0], c1 * kDischargeSteps / 60.0, 1e-9);
  EXPECT_EQ(f.unserved_entry_veh, (std::vector<double>{0.0, 0.0}));
  EXPECT_TRUE(f.had_queue[0][0]);
  EXPECT_TRUE(f.had_queue[0][1]);
  EXPECT_FALSE(f.had_queue[1][0]);
  EXPECT_FALSE(f.had_queue[2][0]);
  EXPECT_EQ(f.demand_based_los[1][0], std::optional(LevelOfService::F));

  // Queue at the end of period 0: what entered less what left, stored at the
  // queue density of the last step (outflow 0.93 c1 / e against c0 / e) above
  // the background density of the segment at its demand.
  const double queued = 60.0 * 5600.0 / kE - c1 / kE * kDischargeSteps;
  const double kq = 190.0 * kFhv - (0.93 * 0.8) * (190.0 - 45.0) * kFhv;
  const double background = 5600.0 / 3.0 / basic_curve_speed_60(5600.0 / (kFhv * 3));
  EXPECT_NEAR(f.queue_length_ft[0][0], queued / ((kq - background) * 3.0) * 5280.0, 1e-6);
  EXPECT_LE(f.queue_length_ft[0][0], 10560.0);
  EXPECT_EQ(f.queue_length_ft[0][1], 0.0);

  // The queued segment runs at the speed its served flow and density give.
  EXPECT_NEAR(f.speed[0][0] * f.density_veh[0][0] * 3.0, f.volume_served[0][0], 1e-9);
  // Conservation: each segment serves the whole demand of both periods.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(row_sum(f.volume_served[i]), 5600.0 + 3000.0, 1e-9);
}

// The off-ramp share of the flow entering the segment upstream of the node:
// this period's share while nothing is owed from earlier periods, the
// previous period's share while every arriving vehicle is owed (a backlog
// of at least one step's inflow). Driven through the engine directly so
// the shares can differ freely between periods.
TEST(OversaturatedProcedure, OffRampSplitFollowsTheBacklog) {
  FreewayFacility f;
  f.segments = {seg(), seg(), seg()};
  OversaturatedEngine engine(f);
  // Segment 0 passes 3000 veh/h of a 6000 veh/h entry demand, so segment 1
  // receives about half of its demand in period 0 and owes the rest
  // (about 700 vehicles) through all of period 1.
  auto period = [](double fraction, double fraction_prev, double segment1_demand) {
    OversatPeriodInput in;
    in.capacity = {3000.0, 9000.0, 9000.0};
    in.demand = {6000.0, segment1_demand, 6000.0};
    in.on_ramp_demand.assign(4, 0.0);
    // Above what any share of these flows serves: the off-ramp is never
    // held to its demand so far here.
    in.off_ramp_demand = {0.0, 0.0, 3000.0, 0.0};
    in.on_ramp_capacity.assign(4, 0.0);
    in.metering_rate.assign(4, std::nullopt);
    in.background_density = {20.0, 20.0, 20.0};
    in.diverge_fraction = {0.0, 0.0, fraction, 0.0};
    in.diverge_fraction_prev = {0.0, 0.0, fraction_prev, 0.0};
    in.capacity_recovery.assign(3, false);
    in.mainline_demand = 6000.0;
    return in;
  };
  const OversatPeriodResult p0 = engine.run_period(period(0.5, 0.5, 6000.0));
  ASSERT_GT(p0.entry_queue.front(), 0.0);
  // What enters segment 1 is what leaves segment 0 (no ramps there).
  EXPECT_NEAR(p0.off_ramp_flow[2], 0.5 * p0.served_flow[0], 1e-9);
  const OversatPeriodResult p1 = engine.run_period(period(0.1, 0.5, 0.0));
  EXPECT_NEAR(p1.off_ramp_flow[2], 0.5 * p1.served_flow[0], 1e-9);
  // Period 2 starts with a small backlog: the previous share for its first
  // steps, a mix in one step, then this period's share.
  const OversatPeriodResult p2 = engine.run_period(period(0.2, 0.1, 0.0));
  EXPECT_GT(p2.off_ramp_flow[2], 0.1 * p2.served_flow[0] + 1.0);
  EXPECT_LT(p2.off_ramp_flow[2], 0.2 * p2.served_flow[0] - 1.0);
  // Nothing owed any more: this period's share alone.
  const OversatPeriodResult p3 = engine.run_period(period(0.3, 0.2, 0.0));
  EXPECT_NEAR(p3.off_ramp_flow[2], 0.3 * p3.served_flow[0], 1e-9);
}

// A metered on-ramp: the metering rate passes, the rest waits on the ramp.
TEST(OversaturatedProcedure, MeteredOnRampQueue) {
  for (const bool metered : {true, false}) {
    SCOPED_TRACE(metered);
    FacilitySegment merge = seg(SegmentType::Merge, 1500.0, 4);
    merge.on_ramp_demand = {1200.0};
    if (metered) merge.ramp_metering = std::vector<double>{600.0};
    const FreewayFacility f = analysed({seg(), merge, seg(SegmentType::Basic, 1500.0, 4)}, {7000.0});
    ASSERT_TRUE(f.oversaturated);
    const double mainline = kCap3 * kDischargeSteps / 60.0;  // behind the entry queue
    EXPECT_NEAR(f.volume_served[0][0], mainline, 1e-9);
    EXPECT_NEAR(f.volume_served[1][0], mainline + (metered ? 600.0 : 1200.0), 1e-9);
    EXPECT_NEAR(f.on_ramp_queue[1][0], metered ? 60.0 * (1200.0 - 600.0) / kE : 0.0, 1e-9);
    EXPECT_EQ(f.on_ramp_queue[0][0], 0.0);
  }
}

// The bottleneck's capacity rises in period 2 after a period over capacity:
// the recovery (with its backward-wave limit) drains the queue and every
// vehicle is served.
TEST(OversaturatedProcedure, CapacityRecoveryDrainsTheQueue) {
  FacilitySegment bottleneck = seg();
  bottleneck.caf_schedule = std::vector<double>{0.8, 0.8, 1.0, 1.0};
  const std::vector<double> demand{5600.0, 5600.0, 3000.0, 3000.0};
  const FreewayFacility f = analysed({seg(SegmentType::Basic, 10560.0), bottleneck, seg()}, demand);
  ASSERT_EQ(f.first_oversat_period, std::optional<std::uint64_t>(0));
  EXPECT_EQ(f.queue_length_ft[0][1], 10560.0);  // the queue fills the segment
  EXPECT_TRUE(f.had_queue[0][2]);
  EXPECT_EQ(f.queue_length_ft[0][2], 0.0);
  EXPECT_FALSE(f.had_queue[0][3]);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(row_sum(f.volume_served[i]), row_sum(demand), 1e-6);
    for (std::size_t t = 0; t < 4; ++t) {
      EXPECT_TRUE(std::isfinite(f.speed[i][t]));
      EXPECT_LE(f.queue_length_ft[i][t], f.segments[i].length_ft);
    }
  }
}

// A one-step period (1800 s) and a one-second step agree on conservation.
TEST(OversaturatedProcedure, TimeStepExtremes) {
  for (const double step : {1.0, 900.0, 1800.0}) {
    SCOPED_TRACE(step);
    FacilitySegment bottleneck = seg();
    bottleneck.caf = 0.8;
    FreewayFacility f;
    f.segments = {seg(SegmentType::Basic, 10560.0), bottleneck, seg()};
    f.mainline_demand = {5600.0, 1000.0, 1000.0};
    f.time_step_s = step;
    ASSERT_TRUE(FreewayFacility::run_analysis(f).has_value());
    EXPECT_TRUE(f.had_queue[0][0]);
    EXPECT_NEAR(row_sum(f.volume_served[2]), 7600.0, 1e-6);
  }
}

// A queue that clears from its front (an incident on the last of seven
// two-mile segments ends after period 2), then a period whose background
// density doubles (rain and a demand rise) while queues stand. Driven
// through the engine so that the vehicle accounts of every period can be
// read: no period loses vehicles, no period start adds vehicles to a queued
// segment beyond its new background, and once the incident has cleared the
// stored vehicles (entry queue and mainline queues) fall every period.
TEST(OversaturatedProcedure, VehicleAccountsBalanceAndQueuesDrain) {
  constexpr std::size_t kSegments = 7;
  FreewayFacility f;
  f.segments.assign(kSegments, seg(SegmentType::Basic, 10560.0));
  f.mainline_demand = {6000.0};
  OversaturatedEngine engine(f);
  const double cap = kCap3;
  auto period = [&](double incident_caf, double background, bool recovering) {
    OversatPeriodInput in;
    in.capacity.assign(kSegments, cap);
    in.capacity.back() = incident_caf * cap;
    in.demand.assign(kSegments, 6000.0);
    in.on_ramp_demand.assign(kSegments + 1, 0.0);
    in.off_ramp_demand.assign(kSegments + 1, 0.0);
    in.on_ramp_capacity.assign(kSegments + 1, 0.0);
    in.metering_rate.assign(kSegments + 1, std::nullopt);
    in.background_density.assign(kSegments, background);
    in.diverge_fraction.assign(kSegments + 1, 0.0);
    in.diverge_fraction_prev.assign(kSegments + 1, 0.0);
    in.capacity_recovery.assign(kSegments, false);
    in.capacity_recovery.back() = recovering;
    in.mainline_demand = 6000.0;
    return in;
  };
  std::vector<OversaturatedEngine::VehicleAccount> before(kSegments);
  double stored_before = 0.0;
  for (std::size_t t = 0; t < 10; ++t) {
    SCOPED_TRACE(t);
    const bool incident = t < 3;
    const double background = t == 6 ? 66.0 : 33.0;
    const OversatPeriodResult r = engine.run_period(period(incident ? 0.17 : 1.0, background, t == 3));
    const std::vector<OversaturatedEngine::VehicleAccount> accounts = engine.vehicle_accounts();
    double stored = r.entry_queue.front();
    for (std::size_t j = 0; j < kSegments; ++j) {
      SCOPED_TRACE(j);
      const OversaturatedEngine::VehicleAccount& a = accounts[j];
      // Within the period no vehicle is lost: what the flows leave
      // unexplained is only ever added, by the background floor.
      EXPECT_GE(a.floor, -1e-9 * (1.0 + a.end));
      EXPECT_GE(a.entered, 0.0);
      EXPECT_GE(a.left, 0.0);
      EXPECT_EQ(a.carried, before[j].end);
      // A queued segment never starts a period with more than it held, or
      // than its new background where that is more.
      if (before[j].queue > 0.001) {
        EXPECT_LE(a.start, std::max(a.carried, background * 3.0 * 2.0) + 1e-9);
      }
      EXPECT_LE(a.end, 190.0 * kFhv * 3.0 * 2.0 + 1e-9);  // at most jam density
      stored += a.queue;
    }
    if (t == 2) {
      EXPECT_GT(stored, 1000.0);  // the incident has built its queue
    }
    // From the first period after the incident on, the queue drains: what
    // leaves (up to 0.93 of capacity) exceeds the 6000 veh/h arriving.
    if (t >= 4) {
      EXPECT_LT(stored, stored_before);
    }
    // Once the mainline queues have gone, the entry queue drains at the
    // dropped capacity less the arrivals.
    if (t >= 8) {
      EXPECT_NEAR(stored_before - stored, (0.93 * cap - 6000.0) / 4.0, 1e-6);
    }
    stored_before = stored;
    before = accounts;
  }
}

// Steps of minutes (the reliability runs use 1800 s): short segments, a
// merge, and an incident at the end that cuts the capacity to 0.3 and then
// recovers. A step then moves many times what a segment holds, yet no
// segment ends a step above jam density, none serves more than its
// capacity or loses a vehicle, and every segment with vehicles passes some
// of them on in every period (its speed stays above 0).
class CoarseStepBalance : public ::testing::TestWithParam<double> {};

TEST_P(CoarseStepBalance, HoldsJamDensityAndEveryVehicle) {
  constexpr std::size_t kSegments = 6;
  constexpr double kJam = 210.0;
  FreewayFacility f;
  f.segments.assign(kSegments, seg(SegmentType::Basic, 800.0));
  f.time_step_s = GetParam();
  f.jam_density_pc = kJam;
  OversaturatedEngine engine(f);
  const double miles = 800.0 / 5280.0;
  const double jam_vehicles = kJam * kFhv * 3.0 * miles;
  auto period = [&](double incident_caf, bool recovering) {
    OversatPeriodInput in;
    in.capacity.assign(kSegments, kCap3);
    in.capacity.back() = incident_caf * kCap3;
    in.demand.assign(kSegments, 6000.0);
    for (std::size_t j = 2; j < kSegments; ++j) in.demand[j] = 6800.0;
    in.on_ramp_demand.assign(kSegments + 1, 0.0);
    in.on_ramp_demand[2] = 800.0;
    in.off_ramp_demand.assign(kSegments + 1, 0.0);
    in.on_ramp_capacity.assign(kSegments + 1, 0.0);
    in.metering_rate.assign(kSegments + 1, std::nullopt);
    in.background_density.assign(kSegments, 30.0);
    in.diverge_fraction.assign(kSegments + 1, 0.0);
    in.diverge_fraction_prev.assign(kSegments + 1, 0.0);
    in.capacity_recovery.assign(kSegments, false);
    in.capacity_recovery.back() = recovering;
    in.mainline_demand = 6000.0;
    return in;
  };
  for (std::size_t t = 0; t < 6; ++t) {
    SCOPED_TRACE(t);
    const OversatPeriodInput in = period(t < 3 ? 0.3 : 1.0, t == 3);
    const OversatPeriodResult r = engine.run_period(in);
    const std::vector<OversaturatedEngine::VehicleAccount> accounts = engine.vehicle_accounts();
    for (std::size_t j = 0; j < kSegments; ++j) {
      SCOPED_TRACE(j);
      const OversaturatedEngine::VehicleAccount& a = accounts[j];
      EXPECT_GE(a.floor, -1e-9 * (1.0 + a.end));
      EXPECT_LE(a.end, jam_vehicles * (1.0 + 1e-12));
      EXPECT_LE(r.avg_vehicles[j], jam_vehicles * (1.0 + 1e-12));
      EXPECT_LE(r.served_flow[j], in.capacity[j] * (1.0 + 1e-12));
      if (r.avg_vehicles[j] > 0.0) {
        EXPECT_GT(r.served_flow[j], 0.0);
      }
    }
    if (t == 2) {
      EXPECT_GT(r.entry_queue.front(), 0.0);  // the queue has passed every segment
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, CoarseStepBalance, ::testing::Values(60.0, 300.0, 900.0, 1800.0));

// A random facility whose demand rises past its capacities and falls back:
// merges, diverges, weaves and overlapping ramps, incidents, metered ramps.
FreewayFacility random_congested(hcm::common::Prng& rng, double time_step_s, double jam) {
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * rng.next_f64(); };
  auto pick = [&](std::size_t count) { return std::min<std::size_t>(count - 1, hcm::utils::saturating_cast<std::size_t>(
                                                   rng.next_f64() * static_cast<double>(count))); };
  constexpr std::array kTypes{SegmentType::Basic, SegmentType::Merge, SegmentType::Diverge, SegmentType::Weaving,
                              SegmentType::OverlappingRamp};
  constexpr std::array kLengths{800.0, 1500.0, 2500.0, 4000.0, 7000.0};
  const std::size_t n = 4 + pick(6);
  const std::size_t periods = 4 + pick(5);
  const std::uint32_t lanes = 2 + static_cast<std::uint32_t>(pick(3));
  FreewayFacility f;
  for (std::size_t i = 0; i < n; ++i) {
    const SegmentType type = i == 0 || i + 1 == n ? SegmentType::Basic : kTypes[pick(kTypes.size())];
    FacilitySegment s = seg(type, kLengths[pick(kLengths.size())], lanes + (pick(4) == 0 ? 1 : 0));
    for (std::size_t t = 0; t < periods; ++t) {
      if (type == SegmentType::Merge || type == SegmentType::Weaving) s.on_ramp_demand.push_back(uniform(200, 1200));
      if (type == SegmentType::Diverge || type == SegmentType::Weaving) s.off_ramp_demand.push_back(uniform(200, 1100));
      if (type == SegmentType::Weaving) s.ramp_to_ramp_demand.push_back(uniform(0, 150));
    }
    if (type == SegmentType::Merge && pick(5) == 0) s.ramp_metering = std::vector<double>(periods, uniform(300, 900));
    if (pick(6) == 0) {
      std::vector<double> caf(periods, 1.0);
      const std::size_t start = pick(periods - 1);
      for (std::size_t t = start; t < std::min(periods, start + 1 + pick(3)); ++t) caf[t] = uniform(0.3, 0.8);
      s.caf_schedule = caf;
    }
    f.segments.push_back(s);
  }
  const double capacity = 2000.0 * lanes;
  const double peak = uniform(0.9, 1.3);
  for (std::size_t t = 0; t < periods; ++t) {
    const double x = std::min(1.0, static_cast<double>(t) / static_cast<double>(periods - 1) * 1.3);
    const double rise = std::sin(3.141592653589793 * x);
    f.mainline_demand.push_back(capacity * (0.6 + (peak - 0.6) * rise * rise));
  }
  f.mainline_demand.back() = 0.5 * capacity;
  // An off-ramp takes at most 80 % of the flow that reaches it (the draws
  // above stay as they are).
  for (std::size_t t = 0; t < periods; ++t) {
    double x = f.mainline_demand[t];
    double leaving = 0.0;
    for (FacilitySegment& s : f.segments) {
      x -= leaving;
      leaving = 0.0;
      if (t < s.on_ramp_demand.size()) x += s.on_ramp_demand[t];
      if (t < s.off_ramp_demand.size()) {
        s.off_ramp_demand[t] = std::min(s.off_ramp_demand[t], 0.8 * x);
        leaving = s.off_ramp_demand[t];
      }
    }
  }
  f.time_step_s = time_step_s;
  f.jam_density_pc = jam;
  return f;
}

// No off-ramp serves more than its demand over a run, at any step and jam
// density: its flow follows the flow that really entered the segment
// upstream, also where that segment is held at jam density.
TEST(OversaturatedProcedure, OffRampsServeAtMostTheirDemand) {
  hcm::common::Prng rng(2025);
  std::size_t congested = 0;
  for (const double step : {1.0, 7.0, 15.0, 36.0, 60.0, 112.5, 300.0, 900.0, 1800.0}) {
    for (const double jam : {170.0, 190.0, 210.0, 250.0}) {
      for (int trial = 0; trial < 12; ++trial) {
        FreewayFacility f = random_congested(rng, step, jam);
        AnalysisWorkspace ws;
        std::vector<double> served(f.segments.size() + 1, 0.0);
        ws.on_period = [&](std::size_t, const OversatPeriodResult& r) {
          for (std::size_t k = 0; k < served.size(); ++k) served[k] += r.off_ramp_flow[k] / 4.0;
        };
        ASSERT_TRUE(FreewayFacility::run_analysis(f, ws).has_value());
        if (!f.first_oversat_period) continue;
        ++congested;
        for (std::size_t i = 0; i < f.segments.size(); ++i) {
          double demand = 0.0;
          for (std::size_t t = *f.first_oversat_period; t < f.mainline_demand.size(); ++t) {
            if (t < f.segments[i].off_ramp_demand.size()) demand += f.segments[i].off_ramp_demand[t] / 4.0;
          }
          EXPECT_LE(served[i + 1], demand * (1.0 + 1e-9) + 1e-9) << "step " << step << " jam " << jam << " trial "
                                                                 << trial << " segment " << i;
        }
      }
    }
  }
  EXPECT_GT(congested, 300u);
}

}  // namespace
