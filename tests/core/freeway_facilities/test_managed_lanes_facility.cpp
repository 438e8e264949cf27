// Managed-lane facility: the count checks, the cross-weave CAF schedules, the
// ML demand, capacity and segment results, and the lane-group performance,
// with expected values worked from the HCM equations in the test itself.
#include "hcm/freeway_facilities/managed_lanes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "hcm/utils/json/json.hpp"

namespace {

using namespace hcm::freeway_facilities;
using hcm::basicfreeways::ManagedLaneType;
using hcm::common::CityType;
using hcm::common::LevelOfService;
namespace json = hcm::utils::json;

constexpr double kFhv = 1.0 / 1.05;  // 5 % heavy vehicles on level terrain
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

FacilitySegment seg(std::uint32_t lanes = 3, double length_ft = 1500.0) {
  FacilitySegment s;
  s.lanes = lanes;
  s.length_ft = length_ft;
  return s;
}

MlSegmentInput lane(ManagedLaneType type, std::uint32_t lanes = 1, std::optional<double> ffs = std::nullopt) {
  MlSegmentInput m;
  m.lane_type = type;
  m.lanes = lanes;
  m.ffs = ffs;
  return m;
}

// Three 3-lane basic segments at 60 mi/h, `demand` per period, and the given
// managed lanes (one entry per segment).
ManagedLaneFacility facility(std::vector<std::optional<MlSegmentInput>> ml, std::vector<double> demand,
                             std::vector<double> entry = {}) {
  ManagedLaneFacility f;
  f.gp.segments = {seg(), seg(), seg()};
  f.gp.mainline_demand = std::move(demand);
  f.ml = std::move(ml);
  f.ml_entry_demand = std::move(entry);
  return f;
}

ManagedLaneFacility analysed(ManagedLaneFacility f) {
  auto r = ManagedLaneFacility::run_analysis(f);
  EXPECT_TRUE(r.has_value()) << r.error();
  return f;
}

// HCM Equation 12-12 for a managed lane between its breakpoint and capacity
// without GP-lane friction: S = FFS - a BP - x^b (FFS - a BP - c / K_c),
// x = (v - BP) / (c - BP).
double ml_curve_speed(double ffs, double slope, double bp, double c, double k_c, double exponent, double v) {
  const double x = (v - bp) / (c - bp);
  return ffs - slope * bp - std::pow(x, exponent) * (ffs - slope * bp - c / k_c);
}

// ---- the count checks -------------------------------------------------------------------

TEST(ManagedLaneFacility, CountChecksFailBeforeAnyChange) {
  struct Case {
    std::size_t ml, cross_weave;
    const char* message;
  };
  const Case cases[] = {
      {0, 0, "ml has 0 entries but the facility has 3 segments"},
      {4, 0, "ml has 4 entries but the facility has 3 segments"},
      {2, 3, "ml has 2 entries but the facility has 3 segments"},  // ml is checked first
      {3, 1, "cross_weave has 1 entries but the facility has 3 segments"},
      {3, 4, "cross_weave has 4 entries but the facility has 3 segments"},
  };
  for (const Case& c : cases) {
    ManagedLaneFacility f = facility({}, {3000.0});
    f.ml.assign(c.ml, std::nullopt);
    f.cross_weave.assign(c.cross_weave, CrossWeave{{500.0}, 1000.0});
    f.ml_demand = {{7.0}};
    const ManagedLaneFacility before = f;
    auto r = ManagedLaneFacility::run_analysis(f);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.message);
    EXPECT_TRUE(json::equal(f, before)) << c.message;
  }
}

TEST(ManagedLaneFacility, EmptyFacilityFailsInTheGpMethod) {
  ManagedLaneFacility f;
  auto r = ManagedLaneFacility::run_analysis(f);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "facility has no segments");
  EXPECT_TRUE(json::equal(f, ManagedLaneFacility{}));
}

// ---- cross-weave capacity reduction (Equations 13-24 and 13-25) -----------------------------

TEST(ManagedLaneFacility, CrossWeaveReductionClampedToZeroOne) {
  struct Case {
    double cw, length;
    std::uint32_t lanes;
    double crf;
  };
  const Case cases[] = {
      // -0.0897 + 0.0252 ln 500 - 0.01453 + 0.008901
      {500.0, 1000.0, 3, -0.0897 + 0.0252 * 6.2146080984221914 - 0.01453 + 0.008901},
      {50.0, 3000.0, 2, 0.0},  // -0.0288 clamped
      {1e30, 0.0, 3, 1.0},     // 0.0252 ln 1e30 = 1.74 clamped
      {0.0, 1000.0, 3, 0.0},   // no cross-weave flow: no reduction
      {-100.0, 1000.0, 3, 0.0},
      {kNaN, 1000.0, 3, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(cross_weave_reduction(c.cw, c.length, c.lanes), c.crf, 1e-12) << c.cw << " " << c.length;
  }
  EXPECT_NEAR(cross_weave_reduction(500.0, 1000.0, 3), 0.06128, 5e-6);
  EXPECT_TRUE(std::isnan(cross_weave_reduction(500.0, kNaN, 3)));  // a clamp keeps NaN
}

TEST(ManagedLaneFacility, CrossWeaveLowersTheCafInForceInEachPeriod) {
  ManagedLaneFacility f = facility({std::nullopt, std::nullopt, std::nullopt}, {3000.0, 3000.0, 3000.0});
  f.gp.segments[1].caf = 0.9;
  f.gp.segments[1].caf_schedule = std::vector<double>{0.5};  // period 0; caf after
  f.gp.segments[2].caf_schedule = std::vector<double>{0.8};  // no cross-weave there
  // Period 1 has no cross-weave flow, period 2 none in the list.
  f.cross_weave = {std::nullopt, CrossWeave{{500.0, 0.0}, 1000.0}, std::nullopt};
  f = analysed(std::move(f));

  // The GP engine ran with 0.5 (1 - CRF), 0.9, 0.9: c_base 2300 pc/h/ln at 60 mi/h, three lanes.
  const double crf = cross_weave_reduction(500.0, 1000.0, 3);
  EXPECT_NEAR(f.gp.capacity[1][0], 0.5 * (1.0 - crf) * 2300.0 * 3.0 * kFhv, 1e-9);
  EXPECT_NEAR(f.gp.capacity[1][1], 0.9 * 2300.0 * 3.0 * kFhv, 1e-9);
  EXPECT_NEAR(f.gp.capacity[1][2], 0.9 * 2300.0 * 3.0 * kFhv, 1e-9);
  EXPECT_NEAR(f.gp.capacity[2][0], 0.8 * 2300.0 * 3.0 * kFhv, 1e-9);
  // The record keeps the schedules it was given.
  EXPECT_EQ(f.gp.segments[1].caf_schedule, std::vector<double>{0.5});
  EXPECT_EQ(f.gp.segments[2].caf_schedule, std::vector<double>{0.8});
  EXPECT_FALSE(f.gp.segments[0].caf_schedule.has_value());

  // A second analysis reads the same schedules: the same results.
  const std::string first = to_json(f);
  ASSERT_TRUE(ManagedLaneFacility::run_analysis(f).has_value());
  EXPECT_EQ(to_json(f), first);
}

TEST(ManagedLaneFacility, EmptyCrossWeaveBecomesOneAbsentEntryPerSegment) {
  ManagedLaneFacility f = analysed(facility({std::nullopt, std::nullopt, std::nullopt}, {3000.0}));
  EXPECT_EQ(f.cross_weave.size(), 3u);
  for (const auto& cw : f.cross_weave) EXPECT_FALSE(cw.has_value());
}

TEST(ManagedLaneFacility, GpFailureChangesNothing) {
  ManagedLaneFacility f = facility({std::nullopt, lane(ManagedLaneType::Buffer2), std::nullopt}, {3000.0, 3000.0});
  f.gp.segments[0].seg_type = SegmentType::Merge;  // the GP method refuses it
  f.cross_weave = {CrossWeave{{500.0}, 1000.0}, std::nullopt, std::nullopt};
  f.ml_speed = {{42.0}};
  f.facility_performance = {PeriodPerformance{}};
  const std::string before = to_json(f);
  auto r = ManagedLaneFacility::run_analysis(f);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "first and last segments must be basic freeway segments (Chapter 10)");
  EXPECT_FALSE(f.gp.segments[0].caf_schedule.has_value());
  EXPECT_EQ(to_json(f), before);

  // An empty cross_weave stays empty when the GP method fails.
  ManagedLaneFacility g = facility({std::nullopt, std::nullopt, std::nullopt}, {});
  EXPECT_EQ(ManagedLaneFacility::run_analysis(g).error(), "no analysis periods (mainline_demand is empty)");
  EXPECT_TRUE(g.cross_weave.empty());
}

// ---- ML demand, capacity and segment results -------------------------------------------------

TEST(ManagedLaneFacility, MlDemandIsARunningTotalDownstream) {
  MlSegmentInput first = lane(ManagedLaneType::Barrier2);
  first.on_ramp_demand = {100.0, 200.0};
  first.off_ramp_demand = {50.0};
  MlSegmentInput last = lane(ManagedLaneType::Barrier2);
  last.off_ramp_demand = {0.0, 300.0, 0.0};
  ManagedLaneFacility f = analysed(
      facility({first, lane(ManagedLaneType::Barrier2), last}, {3000.0, 3000.0, 3000.0}, {1000.0, 1000.0}));
  const Matrix expected{{1050.0, 1200.0, 0.0}, {1050.0, 1200.0, 0.0}, {1050.0, 900.0, 0.0}};
  EXPECT_EQ(f.ml_demand, expected);
  // An exit beyond what reaches it (nothing enters in period 2) is refused.
  ManagedLaneFacility g = f;
  g.ml[2]->off_ramp_demand[2] = 400.0;
  EXPECT_EQ(ManagedLaneFacility::run_analysis(g).error(),
            "ml[2], period 2: off_ramp_demand must be at most the 0 veh/h reaching it, got 400");
  // Managed-lane flow reaching a segment without a managed lane would leave
  // the facility unseen: refused, and nothing changes.
  ManagedLaneFacility h = f;
  h.ml[1].reset();
  const std::string before = to_json(h);
  EXPECT_EQ(ManagedLaneFacility::run_analysis(h).error(),
            "segment 1, period 0: 1050 veh/h of managed-lane flow reach it, but ml[1] is null (no managed lane): "
            "let the flow leave by a managed-lane off_ramp_demand upstream, or give the segment a managed lane");
  EXPECT_EQ(to_json(h), before);
  // Without flow reaching it a segment may have none.
  h.ml_entry_demand = {0.0, 0.0};
  h.ml[0]->on_ramp_demand = {};
  h.ml[0]->off_ramp_demand = {};
  h.ml[2]->off_ramp_demand = {};
  ASSERT_TRUE(ManagedLaneFacility::run_analysis(h).has_value());
  for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(h.ml_capacity[1][j], 0.0);
}

TEST(ManagedLaneFacility, MlCapacityByTypeLanesAndTerrain) {
  struct Case {
    ManagedLaneType type;
    std::uint32_t lanes;
    double ffs, caf, saf;
    Terrain terrain;
    double expected;  // veh/h
  };
  const Case cases[] = {
      {ManagedLaneType::Buffer1, 2, 65.0, 1.0, 1.0, Terrain::Level, (1700.0 - 100.0) * 2.0 / 1.05},
      {ManagedLaneType::Buffer1, 2, 65.0, 1.0, 1.0, Terrain::Rolling, (1700.0 - 100.0) * 2.0 / 1.1},
      {ManagedLaneType::Buffer1, 2, 65.0, 1.0, 1.0, Terrain::Mountainous, (1700.0 - 100.0) * 2.0 / 1.1},
      {ManagedLaneType::ContinuousAccess, 1, 75.0, 1.0, 1.0, Terrain::Level, 1800.0 / 1.05},
      {ManagedLaneType::Buffer2, 1, 75.0, 1.0, 1.0, Terrain::Level, 1850.0 / 1.05},
      {ManagedLaneType::Barrier1, 1, 75.0, 1.0, 1.0, Terrain::Level, 1750.0 / 1.05},
      {ManagedLaneType::Barrier2, 1, 75.0, 1.0, 1.0, Terrain::Level, 2100.0 / 1.05},
      {ManagedLaneType::Barrier2, 0, 75.0, 1.0, 1.0, Terrain::Level, 2100.0 / 1.05},  // 0 lanes count as 1
      // saf lowers the speed first: 70 x 0.9 = 63 mi/h, 12 below 75.
      {ManagedLaneType::Barrier2, 3, 70.0, 0.95, 0.9, Terrain::Level, (2100.0 - 120.0) * 0.95 * 3.0 / 1.05},
  };
  for (const Case& c : cases) {
    ManagedLaneFacility f = facility({lane(c.type, c.lanes, c.ffs), std::nullopt, std::nullopt}, {3000.0, 3000.0});
    f.ml[0]->caf = c.caf;
    f.ml[0]->saf = c.saf;
    f.gp.terrain = c.terrain;
    f = analysed(std::move(f));
    for (std::size_t j = 0; j < 2; ++j) {
      EXPECT_NEAR(f.ml_capacity[0][j], c.expected, 1e-9) << static_cast<int>(c.type) << " lanes " << c.lanes;
    }
  }
}

TEST(ManagedLaneFacility, MlSegmentsFollowTheChapter12Model) {
  // Barrier 1 at 65 mi/h: BP 800, c 1650 pc/h/ln, K_c 35, exponent 1.4,
  // 0.004 mi/h per pc/h/ln below the breakpoint. Two lanes, PHF 0.95.
  ManagedLaneFacility f =
      facility({lane(ManagedLaneType::Barrier1, 2, 65.0), lane(ManagedLaneType::Barrier1, 2, 65.0),
                lane(ManagedLaneType::Barrier1, 2, 65.0)},
               {3000.0, 3000.0, 3000.0}, {1000.0, 2000.0, 4000.0});
  f.gp.phf = 0.95;
  f = analysed(std::move(f));
  struct Expect {
    double v_p, speed;
    LevelOfService los;
  };
  const double v0 = 1000.0 / (0.95 * 2.0 * kFhv);  // 552.6: below the breakpoint
  const double v1 = 2000.0 / (0.95 * 2.0 * kFhv);  // 1105.3: on the curve
  const double v2 = 4000.0 / (0.95 * 2.0 * kFhv);  // 2210.5: above capacity
  const Expect expected[] = {
      {v0, 65.0 - 0.004 * v0, LevelOfService::A},
      {v1, ml_curve_speed(65.0, 0.004, 800.0, 1650.0, 35.0, 1.4, v1), LevelOfService::C},
      // Over capacity: the lane carries its capacity at the speed at capacity.
      {v2, 1650.0 / 35.0, LevelOfService::F},
  };
  for (std::size_t j = 0; j < 3; ++j) {
    const Expect& e = expected[j];
    const double density_pc = std::min(e.v_p, 1650.0) / e.speed;
    EXPECT_NEAR(f.ml_speed[0][j], e.speed, 1e-9) << j;
    EXPECT_NEAR(f.ml_density_pc[0][j], density_pc, 1e-9) << j;
    EXPECT_NEAR(f.ml_density_veh[0][j], density_pc * kFhv, 1e-9) << j;
    EXPECT_EQ(f.ml_los[0][j], e.los) << j;
    EXPECT_NEAR(f.ml_dc_ratio[0][j], f.ml_demand[0][j] / (1650.0 * 2.0 * kFhv), 1e-12) << j;
  }
  EXPECT_NEAR(f.ml_density_pc[0][1], 18.956, 0.001);  // LOS C: above 18
}

TEST(ManagedLaneFacility, FrictionNeedsAFrictionTypeAndGpDensityAbove35) {
  // Two-lane GP segments near capacity carry more than 35 pc/mi/ln.
  for (ManagedLaneType type : {ManagedLaneType::ContinuousAccess, ManagedLaneType::Buffer1,
                               ManagedLaneType::Buffer2, ManagedLaneType::Barrier1, ManagedLaneType::Barrier2}) {
    ManagedLaneFacility f = facility({lane(type), lane(type), lane(type)}, {2000.0, 4300.0}, {800.0, 800.0});
    for (auto& s : f.gp.segments) s.lanes = 2;
    f = analysed(std::move(f));
    const bool friction_type = type == ManagedLaneType::ContinuousAccess || type == ManagedLaneType::Buffer1;
    ASSERT_LT(f.gp.density_pc[0][0], 35.0);
    ASSERT_GT(f.gp.density_pc[0][1], 35.0);
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_FALSE(f.ml_friction_active[k][0]);
      EXPECT_EQ(f.ml_friction_active[k][1], friction_type) << static_cast<int>(type);
    }
  }
}

// ---- lane-group and facility performance ------------------------------------------------------

TEST(ManagedLaneFacility, WithoutManagedLanesTheFacilityIsTheGpFacility) {
  ManagedLaneFacility f;
  f.gp.segments = {seg(3, 1000.0), seg(2, 2640.0), seg(3, 800.0)};
  f.gp.segments[1].seg_type = SegmentType::Diverge;
  f.gp.segments[1].off_ramp_demand = {500.0, 900.0};
  f.gp.mainline_demand = {3500.0, 5200.0};
  f.gp.city_type = CityType::Rural;
  f.ml.assign(3, std::nullopt);
  f = analysed(std::move(f));
  ASSERT_EQ(f.facility_performance.size(), 2u);
  // The same formulas over the same terms, in the same order: bit for bit.
  EXPECT_TRUE(json::equal(f.facility_performance, f.gp.facility_performance));
  for (std::size_t j = 0; j < 2; ++j) {
    const LaneGroupPerformance& g = f.gp_group_performance[j];
    const PeriodPerformance& p = f.gp.facility_performance[j];
    EXPECT_EQ(g.space_mean_speed, p.space_mean_speed);
    EXPECT_EQ(g.avg_density_veh, p.avg_density_veh);
    EXPECT_EQ(g.avg_density_pc, p.avg_density_pc);
    EXPECT_EQ(g.los, p.los);
    const LaneGroupPerformance& m = f.ml_group_performance[j];
    EXPECT_EQ(m.space_mean_speed, 0.0);
    EXPECT_EQ(m.avg_density_veh, 0.0);
    EXPECT_EQ(m.avg_density_pc, 0.0);
    EXPECT_EQ(m.los, LevelOfService::A);
  }
}

TEST(ManagedLaneFacility, OverCapacityCellsGradeTheirGroupAndTheFacilityF) {
  // A short middle segment with half the capacity in each lane group, long
  // light segments around it: the averaged densities stay low. Period 1
  // puts the middle managed lane over capacity (1000 veh/h against 1800 x
  // 0.5 / 1.05 = 857), period 2 the middle GP segment (3000 veh/h against
  // 0.45 x 2300 x 3 / 1.05 = 2957).
  const MlSegmentInput wide = lane(ManagedLaneType::ContinuousAccess, 1, 75.0);
  MlSegmentInput narrow = wide;
  narrow.caf = 0.5;
  ManagedLaneFacility f = facility({wide, narrow, wide}, {3000.0, 3000.0, 3000.0}, {500.0, 1000.0, 400.0});
  f.gp.segments[0].length_ft = 10000.0;
  f.gp.segments[1].length_ft = 1000.0;
  f.gp.segments[2].length_ft = 10000.0;
  f.gp.segments[1].caf_schedule = std::vector<double>{1.0, 1.0, 0.45};
  f = analysed(std::move(f));
  ASSERT_GT(f.ml_dc_ratio[1][1], 1.0);
  ASSERT_GT(f.gp.dc_ratio[1][2], 1.0);
  // Whatever the densities: each group's own average grades better than F.
  ASSERT_LT(f.ml_group_performance[1].avg_density_pc, 45.0);
  ASSERT_LT(f.gp_group_performance[2].avg_density_pc, 45.0);

  const LevelOfService F = LevelOfService::F;
  EXPECT_NE(f.gp_group_performance[0].los, F);
  EXPECT_NE(f.ml_group_performance[0].los, F);
  EXPECT_NE(f.facility_performance[0].los, F);
  EXPECT_NE(f.gp_group_performance[1].los, F);
  EXPECT_EQ(f.ml_group_performance[1].los, F);
  EXPECT_EQ(f.facility_performance[1].los, F);
  EXPECT_EQ(f.gp_group_performance[2].los, F);
  EXPECT_NE(f.ml_group_performance[2].los, F);
  EXPECT_EQ(f.facility_performance[2].los, F);
}

TEST(ManagedLaneFacility, FacilityLosThresholdsOfExhibit10_6) {
  struct Case {
    double density;
    CityType city;
    LevelOfService los;
  };
  const Case cases[] = {
      {11.0, CityType::Urban, LevelOfService::A}, {11.0001, CityType::Urban, LevelOfService::B},
      {45.0, CityType::Urban, LevelOfService::E}, {45.0001, CityType::Urban, LevelOfService::F},
      {6.0, CityType::Rural, LevelOfService::A},  {29.0, CityType::Rural, LevelOfService::D},
      {39.5, CityType::Rural, LevelOfService::F}, {kNaN, CityType::Urban, LevelOfService::F},
  };
  for (const Case& c : cases) EXPECT_EQ(facility_los(c.density, c.city), c.los) << c.density;
}

TEST(ManagedLaneFacility, CombinedPerformanceWeighsBothGroups) {
  // GP: three 3-lane segments at 60 mi/h, 3000 veh/h (below the breakpoint:
  // 60 mi/h, 16.667 veh/mi/ln). ML: one Barrier 1 lane at 65 mi/h beside
  // every segment, 1000 veh/h (v_p 1050 pc/h/ln on the curve).
  const MlSegmentInput b1 = lane(ManagedLaneType::Barrier1, 1, 65.0);
  ManagedLaneFacility f = facility({b1, b1, b1}, {3000.0}, {1000.0});
  f.gp.segments[0].length_ft = 2640.0;
  f = analysed(std::move(f));
  const double s_ml = ml_curve_speed(65.0, 0.004, 800.0, 1650.0, 35.0, 1.4, 1050.0);
  const double k_ml = 1050.0 / s_ml * kFhv;  // veh/mi/ln
  const double k_gp = 3000.0 / 3.0 / 60.0;
  const double lengths = 2640.0 + 1500.0 + 1500.0;

  const LaneGroupPerformance& ml = f.ml_group_performance[0];
  EXPECT_NEAR(ml.space_mean_speed, s_ml, 1e-9);
  EXPECT_NEAR(ml.avg_density_veh, k_ml, 1e-9);
  EXPECT_NEAR(ml.avg_density_pc, 1050.0 / s_ml, 1e-9);
  EXPECT_EQ(ml.los, LevelOfService::B);  // 17.75 pc/mi/ln
  EXPECT_NEAR(f.gp_group_performance[0].space_mean_speed, 60.0, 1e-9);

  const PeriodPerformance& p = f.facility_performance[0];
  const double speed = (3000.0 * lengths + 1000.0 * lengths) / (3000.0 * lengths / 60.0 + 1000.0 * lengths / s_ml);
  const double density = (k_gp * lengths * 3.0 + k_ml * lengths) / (lengths * 3.0 + lengths);
  EXPECT_NEAR(p.space_mean_speed, speed, 1e-9);
  EXPECT_NEAR(p.avg_density_veh, density, 1e-9);
  EXPECT_NEAR(p.avg_density_pc, density * 1.05, 1e-9);
  EXPECT_EQ(p.los, LevelOfService::B);
  const double l_mi = lengths / 5280.0;
  EXPECT_NEAR(p.vmt_served, 0.25 * (3000.0 * l_mi + 1000.0 * l_mi), 1e-9);
  EXPECT_NEAR(p.vmt_demand, p.vmt_served, 1e-9);
  EXPECT_NEAR(p.vht, 0.25 * (3000.0 * l_mi / 60.0 + 1000.0 * l_mi / s_ml), 1e-9);
  // Only the managed lane runs below its free-flow speed.
  EXPECT_NEAR(p.vhd, 0.25 * 1000.0 * (l_mi / s_ml - l_mi / 65.0), 1e-12);
}

// ---- documents ------------------------------------------------------------------------------

TEST(ManagedLaneFacility, AnalysedDocumentReadsBack) {
  ManagedLaneFacility f = facility({lane(ManagedLaneType::Buffer1, 2), lane(ManagedLaneType::Buffer1, 2),
                                    lane(ManagedLaneType::Buffer2)},
                                   {3000.0, 4000.0}, {900.0, 1200.0});
  f.cross_weave = {std::nullopt, CrossWeave{{400.0}, 1500.0}, std::nullopt};
  f = analysed(std::move(f));
  const std::string text = to_json(f);
  auto back = ManagedLaneFacility::from_json(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_TRUE(json::equal(*back, f));
  EXPECT_EQ(to_json(*back), text);
}

TEST(ManagedLaneFacility, UnboundedResultsReadBackAsAnalysed) {
  // An ML demand past the largest double: its d/c and the facility's demand
  // vehicle-miles follow (the lane serves its capacity). Written null, read
  // back as the analysis's inf.
  MlSegmentInput m = lane(ManagedLaneType::Barrier2);
  m.on_ramp_demand = {1e308};
  ManagedLaneFacility f = facility({m, lane(ManagedLaneType::Barrier2), lane(ManagedLaneType::Barrier2)},
                                   {3000.0}, {1e308});
  // The GP results too, which only the managed-lane analysis gives (under a
  // cross weave's capacity factors).
  f.gp.c_ifl_override = 1e308;
  f.cross_weave = {CrossWeave{{400.0}, 1500.0}, std::nullopt, std::nullopt};
  f = analysed(std::move(f));
  ASSERT_TRUE(std::isinf(f.ml_demand[0][0]));
  ASSERT_TRUE(std::isinf(f.ml_dc_ratio[0][0]));
  ASSERT_TRUE(std::isinf(f.facility_performance[0].vmt_demand));
  ASSERT_TRUE(std::isinf(f.gp.capacity[0][0]));
  ASSERT_TRUE(std::isfinite(f.facility_performance[0].vmt_served));
  const std::string text = to_json(f);
  auto back = ManagedLaneFacility::from_json(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_TRUE(std::isinf(back->ml_dc_ratio[0][0]));
  EXPECT_TRUE(std::isinf(back->gp.capacity[0][0]));
  EXPECT_TRUE(json::equal(*back, f));
  EXPECT_EQ(to_json(*back), text);

  // Inputs the method refuses explain no null: it reads as NaN.
  f.ml.pop_back();
  back = ManagedLaneFacility::from_json(to_json(f));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_TRUE(std::isnan(back->ml_dc_ratio[0][0]));
}

}  // namespace
