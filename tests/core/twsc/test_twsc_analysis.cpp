// The TWSC procedure: headways, conflicting flows and overrides,
// capacities, lanes, delays and platoon blockage, against numbers worked
// from the Chapter 20 equations.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "hcm/twsc/twsc.hpp"
#include "hcm/urban_segments/platoon_dispersion.hpp"
#include "hcm/utils/json/json.hpp"
#include "hcm/utils/text.hpp"

namespace {

using namespace hcm::twsc;
namespace json = hcm::utils::json;

Twsc with_lanes(std::uint32_t n) {
  Twsc t;
  t.geometry.major_lanes_per_direction = n;
  return t;
}

// ---- Steps 1-3 ---------------------------------------------------------------------------

TEST(TwscHeadways, ExhibitValuesAndAdjustments) {
  struct Case {
    std::uint32_t lanes;
    double hv_pct;
    double grade_nb;
    bool three_leg;
    bool narrow;
    Mv mv;
    double tc;
    double tf;
  };
  const Case cases[] = {
      {2, 0, 0, false, false, Mv::M1, 4.1, 2.2},  {2, 0, 0, false, false, Mv::M7, 7.5, 3.5},
      {2, 0, 0, false, false, Mv::M8, 6.5, 4.0},  {2, 0, 0, false, false, Mv::M9, 6.9, 3.3},
      {3, 10, 0, false, false, Mv::M1, 5.5, 3.2}, {3, 10, 0, false, false, Mv::M9, 7.3, 4.0},
      {1, 10, 0, false, false, Mv::M4, 4.2, 2.29}, {1, 0, 0, false, false, Mv::M12, 6.2, 3.3},
      {2, 0, 4, false, false, Mv::M7, 8.3, 3.5},  {2, 0, 4, false, false, Mv::M9, 7.3, 3.3},
      {2, 0, 4, false, false, Mv::M10, 7.5, 3.5}, {2, 0, 0, true, false, Mv::M7, 6.8, 3.5},
      {2, 0, 0, true, false, Mv::M10, 6.8, 3.5},  {2, 0, 0, false, true, Mv::M1U, 6.9, 3.1},
      {2, 0, 0, false, false, Mv::M4U, 6.4, 2.5}, {3, 0, 0, false, false, Mv::M1U, 5.6, 2.3},
      {4, 0, 0, false, true, Mv::M4U, 6.4, 2.5},  {0, 0, 0, false, false, Mv::M1, 5.3, 3.1},
      {4, 0, 0, false, false, Mv::M10, 6.4, 3.8}, {2, 0, 0, false, false, Mv::M2, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    Twsc t = with_lanes(c.lanes);
    t.heavy_vehicle_pct = c.hv_pct;
    t.geometry.grade_minor_nb_pct = c.grade_nb;
    t.geometry.is_three_leg = c.three_leg;
    t.geometry.uturn_median_width = c.narrow ? UTurnMedianWidth::Narrow : UTurnMedianWidth::Wide;
    const std::string what = "N=" + std::to_string(c.lanes) + " movement " + std::to_string(index(c.mv));
    EXPECT_NEAR(t.critical_headway(c.mv, false, 0), c.tc, 1e-12) << what;
    EXPECT_NEAR(t.followup_headway(c.mv), c.tf, 1e-12) << what;
  }
}

TEST(TwscHeadways, TwoStageOnlyWithMedianStorageAtFourLegs) {
  Twsc t = with_lanes(3);
  t.geometry.median_storage_nb = 2;
  ASSERT_TRUE(t.analyze().has_value());
  EXPECT_DOUBLE_EQ(*t.mv(Mv::M7).critical_headway_stage1, 7.3);
  EXPECT_DOUBLE_EQ(*t.mv(Mv::M7).critical_headway_stage2, 6.7);
  EXPECT_DOUBLE_EQ(*t.mv(Mv::M8).critical_headway_stage1, 5.5);
  EXPECT_DOUBLE_EQ(*t.mv(Mv::M8).critical_headway_stage2, 5.5);
  EXPECT_DOUBLE_EQ(*t.mv(Mv::M7).critical_headway, 6.4);
  EXPECT_FALSE(t.mv(Mv::M10).critical_headway_stage1);  // no SB storage
  EXPECT_FALSE(t.mv(Mv::M9).critical_headway_stage1);

  Twsc u = with_lanes(3);
  u.geometry.median_storage_nb = 0;
  ASSERT_TRUE(u.analyze().has_value());
  EXPECT_FALSE(u.mv(Mv::M7).critical_headway_stage1);
  EXPECT_FALSE(u.mv(Mv::M8).potential_capacity_stage1);
}

// At a T the stem's left turn alone crosses the median, each stage's
// critical headway 0.7 s lower as the one-stage one is.
TEST(TwscHeadways, TwoStageStemLeftAtThreeLegs) {
  Twsc t = with_lanes(3);
  t.geometry.is_three_leg = true;
  t.geometry.median_storage_nb = 2;
  t.geometry.median_storage_sb = 2;
  ASSERT_TRUE(t.analyze().has_value());
  EXPECT_DOUBLE_EQ(*t.mv(Mv::M7).critical_headway_stage1, 7.3 - 0.7);
  EXPECT_DOUBLE_EQ(*t.mv(Mv::M7).critical_headway_stage2, 6.7 - 0.7);
  EXPECT_TRUE(t.mv(Mv::M7).movement_capacity_stage1);
  for (Mv m : {Mv::M8, Mv::M9, Mv::M10, Mv::M11}) {
    EXPECT_FALSE(t.mv(m).critical_headway_stage1);
    EXPECT_FALSE(t.mv(m).potential_capacity_stage1);
  }
}

TEST(TwscFlows, PeakHourFactorAndPedestrians) {
  // A PHF of 0 is one not given; a negative one is refused (below).
  for (std::optional<double> phf : {std::optional<double>{}, std::optional<double>{0.0}}) {
    Twsc t = with_lanes(2);
    t.phf = phf;
    t.demand.v1u = 45.0;
    t.demand.v12 = 90.0;
    ASSERT_TRUE(t.analyze().has_value());
    EXPECT_EQ(t.v(Mv::M1U), 45.0);
    EXPECT_EQ(t.v(Mv::M12), 90.0);
  }
  Twsc t = with_lanes(2);
  t.phf = 0.9;
  t.demand.v5 = 450.0;
  t.demand.v16 = 30.0;
  ASSERT_TRUE(t.analyze().has_value());
  EXPECT_EQ(t.v(Mv::M5), 450.0 / 0.9);
  // Pedestrians enter unchanged: v_c,1 = v_5 + v_6 + v_16.
  EXPECT_EQ(*t.mv(Mv::M1).conflicting_flow, 450.0 / 0.9 + 30.0);
}

// v1 10, v1U 5, v2 400, v3 60, v4 20, v4U 8, v5 500, v6 80, v8 50, v11 40;
// pedestrians 11, 12, 13, 14 on crossings 13 to 16; N = 2.
Twsc conflict_case(MajorRightTurnConfig wb) {
  Twsc t = with_lanes(2);
  TwscDemand& d = t.demand;
  d.v1 = 10, d.v1u = 5, d.v2 = 400, d.v3 = 60, d.v4 = 20, d.v4u = 8, d.v5 = 500, d.v6 = 80;
  d.v8 = 50, d.v11 = 40, d.v13 = 11, d.v14 = 12, d.v15 = 13, d.v16 = 14;
  t.geometry.major_right_turn_wb = wb;
  return t;
}

TEST(TwscConflictingFlows, ByMovementAndRightTurnConfiguration) {
  struct Expected {
    MajorRightTurnConfig wb;
    double m1, m1u, m4, m4u, m9, m12;
    double s7[2], s8[2], s10[2], s11[2];
  };
  const Expected cases[] = {
      {MajorRightTurnConfig::Shared, 594, 580, 473, 460, 255, 315, {473, 337}, {473, 650}, {610, 267}, {610, 503}},
      {MajorRightTurnConfig::Exclusive, 594, 500, 473, 460, 255, 275, {473, 337}, {473, 650}, {570, 267}, {570, 503}},
      {MajorRightTurnConfig::Channelized, 514, 500, 473, 460, 255, 275, {473, 337}, {473, 570}, {570, 267},
       {570, 503}},
  };
  for (const Expected& e : cases) {
    Twsc t = conflict_case(e.wb);
    ASSERT_TRUE(t.analyze().has_value());
    EXPECT_DOUBLE_EQ(*t.mv(Mv::M1).conflicting_flow, e.m1);
    EXPECT_DOUBLE_EQ(*t.mv(Mv::M1U).conflicting_flow, e.m1u);
    EXPECT_DOUBLE_EQ(*t.mv(Mv::M4).conflicting_flow, e.m4);
    EXPECT_DOUBLE_EQ(*t.mv(Mv::M4U).conflicting_flow, e.m4u);
    EXPECT_DOUBLE_EQ(*t.mv(Mv::M9).conflicting_flow, e.m9);
    EXPECT_DOUBLE_EQ(*t.mv(Mv::M12).conflicting_flow, e.m12);
    const std::pair<Mv, const double*> staged[] = {{Mv::M7, e.s7}, {Mv::M8, e.s8}, {Mv::M10, e.s10}, {Mv::M11, e.s11}};
    for (const auto& [m, s] : staged) {
      const TwscMovementResult& r = t.mv(m);
      EXPECT_DOUBLE_EQ(*r.conflicting_flow_stage1, s[0]) << index(m);
      EXPECT_DOUBLE_EQ(*r.conflicting_flow_stage2, s[1]) << index(m);
      EXPECT_DOUBLE_EQ(*r.conflicting_flow, s[0] + s[1]) << index(m);
    }
    for (Mv m : {Mv::M2, Mv::M3, Mv::M5, Mv::M6}) EXPECT_FALSE(t.mv(m).conflicting_flow);
  }
  // Three lanes: a = 0.73 on the U-turns, f = 0.4 on Stage II of 7.
  Twsc t = conflict_case(MajorRightTurnConfig::Shared);
  t.geometry.major_lanes_per_direction = 3;
  ASSERT_TRUE(t.analyze().has_value());
  EXPECT_DOUBLE_EQ(*t.mv(Mv::M1U).conflicting_flow, 0.73 * 500 + 0.73 * 80);
  EXPECT_DOUBLE_EQ(*t.mv(Mv::M7).conflicting_flow_stage2, 56 + 0.4 * 500 + 20 + 11);
}

TEST(TwscConflictingFlows, OverridesInListOrder) {
  struct Case {
    std::vector<ConflictingFlowOverride> overrides;
    Mv mv;
    double total, stage1;
  };
  const Case cases[] = {
      {{{"8", "stage1", 500}}, Mv::M8, 1150, 500},
      {{{"8", "stage2", 100}}, Mv::M8, 573, 473},
      {{{"8", "total", 999}}, Mv::M8, 999, 473},
      {{{"8", "", 999}}, Mv::M8, 1123, 473},
      {{{"8", "Total", 999}}, Mv::M8, 1123, 473},
      {{{"13", "total", 999}}, Mv::M8, 1123, 473},
      {{{"8", "total", 1}, {"8", "total", 2}}, Mv::M8, 2, 473},
      {{{"9", "stage1", 100}}, Mv::M9, 255, 100},
      {{{"9", "anything", 100}}, Mv::M9, 100, std::numeric_limits<double>::quiet_NaN()},
      {{{"1u", "total", 42}}, Mv::M1U, 42, std::numeric_limits<double>::quiet_NaN()},
  };
  for (const Case& c : cases) {
    Twsc t = conflict_case(MajorRightTurnConfig::Shared);
    t.conflicting_flow_overrides = c.overrides;
    ASSERT_TRUE(t.analyze().has_value());
    const TwscMovementResult& r = t.mv(c.mv);
    EXPECT_DOUBLE_EQ(*r.conflicting_flow, c.total) << c.overrides.front().movement << c.overrides.front().stage;
    if (std::isnan(c.stage1)) {
      EXPECT_FALSE(r.conflicting_flow_stage1);
    } else {
      EXPECT_DOUBLE_EQ(*r.conflicting_flow_stage1, c.stage1);
    }
  }
  // An override of a major through movement is stored and used by nothing.
  Twsc t = conflict_case(MajorRightTurnConfig::Shared);
  t.conflicting_flow_overrides = {{"2", "total", 7}};
  ASSERT_TRUE(t.analyze().has_value());
  EXPECT_EQ(t.mv(Mv::M2).conflicting_flow, 7.0);
  EXPECT_FALSE(t.mv(Mv::M2).potential_capacity);
}

// ---- Steps 4-9 ---------------------------------------------------------------------------

double eq20_18(double vc, double tc, double tf) {
  return vc * std::exp(-vc * tc / 3600.0) / (1.0 - std::exp(-vc * tf / 3600.0));
}

TEST(TwscCapacity, PotentialCapacityWithAndWithoutBlockage) {
  EXPECT_DOUBLE_EQ(potential_capacity(0.0, 7.5, 3.5, 0.0, 2), 3600.0 / 3.5);
  EXPECT_DOUBLE_EQ(potential_capacity(-5.0, 7.5, 3.5, 0.0, 2), 3600.0 / 3.5);
  EXPECT_DOUBLE_EQ(potential_capacity(500.0, 4.1, 2.2, 0.0, 2), eq20_18(500, 4.1, 2.2));
  EXPECT_DOUBLE_EQ(potential_capacity(500.0, 4.1, 2.2, -0.5, 2), eq20_18(500, 4.1, 2.2));
  // 500 <= 1500 x 2 x 0.3: the unblocked period has no conflicting flow.
  EXPECT_DOUBLE_EQ(potential_capacity(500.0, 4.1, 2.2, 0.3, 2), 0.7 * 3600.0 / 2.2);
  EXPECT_DOUBLE_EQ(potential_capacity(1000.0, 4.1, 2.2, 0.3, 2), 0.7 * eq20_18(100.0 / 0.7, 4.1, 2.2));
  // Blocked all the time: no gap, whatever the conflicting flow.
  EXPECT_EQ(potential_capacity(500.0, 4.1, 2.2, 1.0, 2), 0.0);
  EXPECT_EQ(potential_capacity(5000.0, 4.1, 2.2, 1.0, 1), 0.0);
}

TEST(TwscCapacity, HelperFunctions) {
  EXPECT_EQ(queue_free(100, std::nullopt), 1.0);
  EXPECT_EQ(queue_free(100, 0.0), 0.0);
  EXPECT_EQ(queue_free(100, -5.0), 0.0);
  EXPECT_DOUBLE_EQ(queue_free(100, 400.0), 0.75);
  EXPECT_EQ(queue_free(500, 400.0), 0.0);
  EXPECT_EQ(queue_free(-100, 400.0), 1.0);

  EXPECT_DOUBLE_EQ(shared_capacity2(50, 400, 100, 800), 150.0 / (50.0 / 400 + 100.0 / 800));
  EXPECT_DOUBLE_EQ(shared_capacity2(0, 400, 100, 800), 800.0);
  EXPECT_DOUBLE_EQ(shared_capacity2(0, 400, 0, 300), 300.0);
  EXPECT_EQ(shared_capacity2(50, 0, 100, 800), 0.0);

  // y = 1 exactly: c_T = α/(n+1)·(n(c_II - v_L) + c_m).
  const double alpha1 = 1.0 - 0.32 * std::exp(-1.3);
  EXPECT_DOUBLE_EQ(two_stage_capacity(100, 300, 350, 50, 1), alpha1 / 2.0 * (300.0 + 100.0));
  // y = 2, n = 2: α/(y^3 - 1)·(y(y^2 - 1)(c_II - v_L) + (y - 1)c_m).
  const double alpha2 = 1.0 - 0.32 * std::exp(-1.3 * std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(two_stage_capacity(100, 400, 300, 50, 2), alpha2 / 7.0 * (6.0 * 250.0 + 100.0));
  // A stage nobody can cross: no two-stage crossing.
  EXPECT_EQ(two_stage_capacity(0.0, 30.9, 0.0, 100, 3), 0.0);
  EXPECT_EQ(two_stage_capacity(100, 0.0, 300, 50, 2), 0.0);
}

// c_II - v_L = c_m leaves y undefined (0/0, or x/0); the total is then
// alpha c_m, the value the formula takes for every y there and the limit of
// its values as c_II approaches c_m + v_L.
TEST(TwscCapacity, TwoStageTotalWhereYIsUndefined) {
  struct Case {
    double cm, c1, c2, v_left;
    std::uint32_t n;
  };
  const Case cases[] = {
      {900, 900, 900, 0, 2},     // no conflicts at all: 0/0
      {300, 500, 400, 100, 1},   // y = +inf
      {0, 0, 0, 0, 2},           // no capacity anywhere
      {250, 250, 250, 0, 7},
  };
  for (const Case& c : cases) {
    const double alpha = 1.0 - 0.32 * std::exp(-1.3 * std::sqrt(static_cast<double>(c.n)));
    EXPECT_EQ(two_stage_capacity(c.cm, c.c1, c.c2, c.v_left, c.n), alpha * c.cm) << c.cm << " " << c.c1;
    // A neighbouring c_II, where y is defined and large, gives nearly the
    // same total (where c_I = c_m the neighbour has y = 0: see below).
    if (c.c1 > c.cm) {
      EXPECT_NEAR(two_stage_capacity(c.cm, c.c1, c.c2 + 1e-6, c.v_left, c.n), alpha * c.cm, 1e-3) << c.c1;
    }
  }
}

// y <= 0 (c_I and c_II - v_L on either side of c_m, or c_I = c_m): the
// movement takes alpha c_m, the formula's value at y = 0, where the formula
// would fall below it and, further on, below 0. y = -inf (c_II - v_L = c_m,
// c_I below it) too: alpha c_m is the total on both sides of that pole.
TEST(TwoStageTotal, AlphaTimesOneStageCapacityWhereYIsNotPositive) {
  struct Case {
    double cm, c1, c2, v_left;
    std::uint32_t n;
  };
  const Case cases[] = {
      {100, 320, 202, 200, 1},   // c_II - v_L = 2: the formula gives -2.3
      {100, 320, 250, 200, 1},   // c_II - v_L below c_m, c_I above
      {300, 200, 900, 100, 2},   // c_I below c_m, c_II - v_L above
      {300, 300, 900, 100, 3},   // y = 0
      {300, 200, 400, 100, 3},   // y = -inf
      {0, 0, 100, 200, 1},       // no one-stage capacity: 0
  };
  for (const Case& c : cases) {
    const double alpha = 1.0 - 0.32 * std::exp(-1.3 * std::sqrt(static_cast<double>(c.n)));
    EXPECT_EQ(two_stage_capacity(c.cm, c.c1, c.c2, c.v_left, c.n), alpha * c.cm) << c.c1 << " " << c.c2;
  }
  // Across both switches the total has no step: c_II - v_L stepped across
  // c_m (y from -inf to +inf) and c_I stepped across c_m (y from below 0 to
  // above 0) move it by little.
  const double alpha1 = 1.0 - 0.32 * std::exp(-1.3);
  for (double d : {1e-3, 1e-6}) {
    EXPECT_NEAR(two_stage_capacity(100, 320, 300 - d, 200, 1), two_stage_capacity(100, 320, 300 + d, 200, 1), 1e-2);
    EXPECT_NEAR(two_stage_capacity(100, 100 - d, 400, 200, 1), two_stage_capacity(100, 100 + d, 400, 200, 1), 1e-2);
  }
  EXPECT_NEAR(two_stage_capacity(100, 320, 300.001, 200, 1), alpha1 * 100.0, 1e-2);
  // The formula stands for y > 0, also where it gives less than c_m.
  const double y = (110.0 - 100.0) / (300.0 - 100.0 - 100.0);  // 0.1
  const double formula = alpha1 / (y * y - 1.0) * (y * (y - 1.0) * 200.0 + (y - 1.0) * 100.0);
  EXPECT_DOUBLE_EQ(two_stage_capacity(100, 110, 300, 100, 1), formula);
  EXPECT_LT(formula, 100.0);
}

TEST(TwscCapacity, SharedMajorLeftAdjustment) {
  Twsc t = with_lanes(2);
  t.movements[index(Mv::M2)].flow_rate = 900;
  t.movements[index(Mv::M3)].flow_rate = 150;
  EXPECT_FALSE(t.p0_star_major_left(MajorApproach::Eb, 0.9));
  t.geometry.major_left_eb = Shared{};
  // x = (900/1800 + 150/1500)·0.5 = 0.3.
  EXPECT_NEAR(*t.p0_star_major_left(MajorApproach::Eb, 0.9), 1.0 - 0.1 / 0.7, 1e-12);
  t.geometry.major_left_eb = SharedShortPocket{1};
  EXPECT_NEAR(*t.p0_star_major_left(MajorApproach::Eb, 0.9), 1.0 - 0.1 * std::sqrt(0.09 / 0.7 + 1.0), 1e-12);
  // The WB side reads movements 5 and 6, here without flow.
  t.geometry.major_left_wb = Shared{};
  EXPECT_DOUBLE_EQ(*t.p0_star_major_left(MajorApproach::Wb, 0.6), 0.6);
  // Limited to [0, 1].
  EXPECT_EQ(*t.p0_star_major_left(MajorApproach::Eb, -3.0), 0.0);
}

// Pedestrian impedance and rank-2 capacities in the full analysis.
TEST(TwscCapacity, PedestrianImpedanceAndBlockageInTheAnalysis) {
  Twsc t = with_lanes(2);
  t.demand.v13 = 100;
  t.demand.v5 = 500;
  ASSERT_TRUE(t.analyze().has_value());
  const double pp13 = 1.0 - 1200.0 / 12600.0;  // ≈ 0.905
  EXPECT_DOUBLE_EQ(*t.mv(Mv::M12).movement_capacity, *t.mv(Mv::M12).potential_capacity * pp13 * 1.0);
  EXPECT_DOUBLE_EQ(*t.mv(Mv::M1).movement_capacity, *t.mv(Mv::M1).potential_capacity);

  // All-zero blockage changes nothing; pb1 0.3 with v_c,1 = 500 <= 900.
  Twsc zero = t;
  zero.platoon_blockage = PlatoonBlockage{};
  ASSERT_TRUE(zero.analyze().has_value());
  EXPECT_EQ(to_json(zero).substr(to_json(zero).find("\"movements\"")),
            to_json(t).substr(to_json(t).find("\"movements\"")));
  Twsc blocked = t;
  blocked.platoon_blockage = PlatoonBlockage{};
  blocked.platoon_blockage->pb1 = 0.3;
  ASSERT_TRUE(blocked.analyze().has_value());
  EXPECT_DOUBLE_EQ(*blocked.mv(Mv::M1).potential_capacity, 0.7 * 3600.0 / 2.2);
  EXPECT_DOUBLE_EQ(*blocked.mv(Mv::M1U).potential_capacity, potential_capacity(500.0, 6.4, 2.5, 0.3, 2));
}

TEST(TwscCapacity, ZeroRightTurnCapacityStarvesDependentMovements) {
  // Movement 9 at capacity 0 (its crossings fully occupied by pedestrians):
  // p_0,9 = 0, so 4U and 10 get no capacity.
  Twsc t = with_lanes(2);
  t.demand.v14 = 2000;
  t.demand.v9 = 10;
  ASSERT_TRUE(t.analyze().has_value());
  EXPECT_EQ(*t.mv(Mv::M9).movement_capacity, 0.0);
  EXPECT_EQ(*t.mv(Mv::M4U).movement_capacity, 0.0);
  EXPECT_EQ(*t.mv(Mv::M10).movement_capacity, 0.0);
  EXPECT_GT(*t.mv(Mv::M7).movement_capacity, 0.0);
}

TEST(TwscCapacity, ThreeLegAndTwoStage) {
  Twsc t = with_lanes(2);
  t.geometry.is_three_leg = true;
  t.demand.v4 = 100;
  t.demand.v15 = 50;
  ASSERT_TRUE(t.analyze().has_value());
  for (Mv m : {Mv::M8, Mv::M10, Mv::M11}) EXPECT_FALSE(t.mv(m).movement_capacity) << index(m);
  const double p4 = 1.0 - 100.0 / *t.mv(Mv::M4).movement_capacity;
  const double pp15 = 1.0 - 600.0 / 12600.0;
  EXPECT_DOUBLE_EQ(*t.mv(Mv::M7).movement_capacity, *t.mv(Mv::M7).potential_capacity * p4 * pp15 * 1.0);
  EXPECT_TRUE(t.lanes_sb.empty());

  // Two-stage 8: stage capacities and the total from the one-stage capacity.
  Twsc s = with_lanes(2);
  s.geometry.median_storage_nb = 1;
  s.demand.v1 = 100;
  s.demand.v2 = 600;
  s.demand.v5 = 500;
  s.demand.v8 = 40;
  ASSERT_TRUE(s.analyze().has_value());
  const TwscMovementResult& r8 = s.mv(Mv::M8);
  const double p1 = 1.0 - 100.0 / *s.mv(Mv::M1).movement_capacity;
  EXPECT_DOUBLE_EQ(*r8.movement_capacity_stage1, *r8.potential_capacity_stage1 * p1);
  EXPECT_DOUBLE_EQ(*r8.movement_capacity_stage2, *r8.potential_capacity_stage2 * 1.0);
  const double cm_one = *r8.potential_capacity * p1;
  EXPECT_DOUBLE_EQ(*r8.movement_capacity,
                   two_stage_capacity(cm_one, *r8.movement_capacity_stage1, *r8.movement_capacity_stage2, 100, 1));
  EXPECT_FALSE(s.mv(Mv::M11).movement_capacity_stage1);
}

// Both minor approaches two-stage under platoon blockage: each stage takes
// the blockage of the major direction it crosses, and the rank-4 stage II
// capacities read the opposing through movement's stage I capacity.
TEST(TwscCapacity, TwoStageRankFourWithStageBlockage) {
  Twsc t = with_lanes(2);
  t.geometry.median_storage_nb = 2;
  t.geometry.median_storage_sb = 1;
  t.demand = TwscDemand{.v1 = 80, .v2 = 600, .v3 = 60, .v4 = 50, .v5 = 550, .v6 = 40, .v7 = 40, .v8 = 30,
                        .v9 = 70, .v10 = 35, .v11 = 25, .v12 = 45};
  t.platoon_blockage = PlatoonBlockage{.pb1 = 0.2, .pb4 = 0.1, .pb7 = 0.05};
  ASSERT_TRUE(t.analyze().has_value());
  const TwscMovementResult& r7 = t.mv(Mv::M7);
  const TwscMovementResult& r8 = t.mv(Mv::M8);
  const TwscMovementResult& r10 = t.mv(Mv::M10);
  const TwscMovementResult& r11 = t.mv(Mv::M11);
  auto stage_cp = [](const TwscMovementResult& r, int stage, double pb) {
    return stage == 1 ? potential_capacity(*r.conflicting_flow_stage1, *r.critical_headway_stage1,
                                           *r.followup_headway, pb, 2)
                      : potential_capacity(*r.conflicting_flow_stage2, *r.critical_headway_stage2,
                                           *r.followup_headway, pb, 2);
  };
  // NB crosses the WB platoons (pb4) first, SB the EB platoons (pb1).
  for (const TwscMovementResult* r : {&r7, &r8}) {
    EXPECT_DOUBLE_EQ(*r->potential_capacity_stage1, stage_cp(*r, 1, 0.1));
    EXPECT_DOUBLE_EQ(*r->potential_capacity_stage2, stage_cp(*r, 2, 0.2));
  }
  for (const TwscMovementResult* r : {&r10, &r11}) {
    EXPECT_DOUBLE_EQ(*r->potential_capacity_stage1, stage_cp(*r, 1, 0.2));
    EXPECT_DOUBLE_EQ(*r->potential_capacity_stage2, stage_cp(*r, 2, 0.1));
  }
  EXPECT_DOUBLE_EQ(*r7.potential_capacity,
                   potential_capacity(*r7.conflicting_flow, *r7.critical_headway, *r7.followup_headway, 0.05, 2));

  const double p1 = 1.0 - 80.0 / *t.mv(Mv::M1).movement_capacity;
  const double p4 = 1.0 - 50.0 / *t.mv(Mv::M4).movement_capacity;
  const double p9 = 1.0 - 70.0 / *t.mv(Mv::M9).movement_capacity;
  const double p12 = 1.0 - 45.0 / *t.mv(Mv::M12).movement_capacity;
  const double p8 = 1.0 - 30.0 / *r8.movement_capacity;
  const double p11 = 1.0 - 25.0 / *r11.movement_capacity;
  const double p = p1 * p4;
  const double cm7 = *r7.potential_capacity * (p * p11 / (p + p11 - p * p11)) * p12;
  const double cm10 = *r10.potential_capacity * (p * p8 / (p + p8 - p * p8)) * p9;
  EXPECT_DOUBLE_EQ(*r7.movement_capacity_stage1, *r7.potential_capacity_stage1 * p1);
  EXPECT_DOUBLE_EQ(*r7.movement_capacity_stage2,
                   *r7.potential_capacity_stage2 * p4 * p12 * (1.0 - 25.0 / *r11.movement_capacity_stage1));
  EXPECT_NEAR(*r7.movement_capacity,
              two_stage_capacity(cm7, *r7.movement_capacity_stage1, *r7.movement_capacity_stage2, 80, 2), 1e-9);
  EXPECT_DOUBLE_EQ(*r10.movement_capacity_stage1, *r10.potential_capacity_stage1 * p4);
  EXPECT_DOUBLE_EQ(*r10.movement_capacity_stage2,
                   *r10.potential_capacity_stage2 * p9 * p1 * (1.0 - 30.0 / *r8.movement_capacity_stage1));
  EXPECT_NEAR(*r10.movement_capacity,
              two_stage_capacity(cm10, *r10.movement_capacity_stage1, *r10.movement_capacity_stage2, 50, 1), 1e-9);
  EXPECT_DOUBLE_EQ(*r11.movement_capacity_stage1, *r11.potential_capacity_stage1 * p4);
  EXPECT_DOUBLE_EQ(*r11.movement_capacity_stage2, *r11.potential_capacity_stage2 * p1);
}

// ---- Steps 9-13 ---------------------------------------------------------------------------

TEST(TwscDelay, WorkedValuesAndLevelBoundaries) {
  const DelayResult d = delay_los_queue(300, 600, 0.25);
  EXPECT_NEAR(d.delay, 16.848, 1e-3);
  EXPECT_EQ(d.los, U'C');
  EXPECT_NEAR(d.queue_95, 2.792, 1e-3);
  // v = c: the level follows the delay (37 s, 'E'); above c it is 'F'.
  EXPECT_NEAR(delay_los_queue(1800, 1800, 0.25).delay, 37.0, 1e-9);
  EXPECT_EQ(delay_los_queue(1800, 1800, 0.25).los, U'E');
  EXPECT_EQ(delay_los_queue(1800.0001, 1800, 0.25).los, U'F');
  const std::pair<double, char32_t> levels[] = {{10.0, U'A'}, {10.01, U'B'}, {15.0, U'B'}, {25.0, U'C'},
                                                {35.0, U'D'}, {50.0, U'E'},  {50.01, U'F'},
                                                {std::numeric_limits<double>::quiet_NaN(), U'F'}};
  for (const auto& [delay, letter] : levels) EXPECT_EQ(los_of_delay(delay), letter) << delay;
}

// A minor NB approach from given flows and movement capacities.
Twsc nb_approach(MinorLaneConfig config, double v7, double v8, double v9, std::optional<double> c7,
                 std::optional<double> c8, std::optional<double> c9) {
  Twsc t = with_lanes(2);
  t.geometry.minor_lanes_nb = config;
  t.mv(Mv::M7).flow_rate = v7;
  t.mv(Mv::M8).flow_rate = v8;
  t.mv(Mv::M9).flow_rate = v9;
  t.mv(Mv::M7).movement_capacity = c7;
  t.mv(Mv::M8).movement_capacity = c8;
  t.mv(Mv::M9).movement_capacity = c9;
  return t;
}

TEST(TwscLanes, ConfigurationsAndActiveMovements) {
  struct Lane {
    std::vector<Mv> movements;
    double flow, capacity;
  };
  struct Case {
    Twsc t;
    std::vector<Lane> lanes;
  };
  const Case cases[] = {
      {nb_approach(MinorLaneConfig::SingleShared, 50, 0, 100, 400, 300, 800),
       {{{Mv::M7, Mv::M8, Mv::M9}, 150, 600}}},
      {nb_approach(MinorLaneConfig::Separate, 50, 0, 100, 400, 300, 800),
       {{{Mv::M7}, 50, 400}, {{Mv::M8}, 0, 300}, {{Mv::M9}, 100, 800}}},
      // Movement 8 without capacity or demand (a three-leg intersection) is
      // not active.
      {nb_approach(MinorLaneConfig::Separate, 50, 0, 100, 400, std::nullopt, 800),
       {{{Mv::M7}, 50, 400}, {{Mv::M9}, 100, 800}}},
      {nb_approach(MinorLaneConfig::ExclusiveLeftSharedThroughRight, 50, 0, 100, 400, std::nullopt, 800),
       {{{Mv::M7}, 50, 400}, {{Mv::M9}, 100, 800}}},
      {nb_approach(MinorLaneConfig::SharedLeftThroughExclusiveRight, 50, 30, 100, 400, 300, 800),
       {{{Mv::M7, Mv::M8}, 80, 80.0 / (50.0 / 400 + 30.0 / 300)}, {{Mv::M9}, 100, 800}}},
      // Demand without a capacity: capacity 0 in the exclusive lane.
      {nb_approach(MinorLaneConfig::Separate, 0, 20, 0, std::nullopt, std::nullopt, std::nullopt),
       {{{Mv::M8}, 20, 0}}},
      // No flow in the shared lane: the smallest capacity.
      {nb_approach(MinorLaneConfig::SingleShared, 0, 0, 0, 400, 300, 800), {{{Mv::M7, Mv::M8, Mv::M9}, 0, 300}}},
      {nb_approach(MinorLaneConfig::SingleShared, 0, 0, 0, std::nullopt, std::nullopt, std::nullopt), {}},
  };
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const std::vector<TwscLaneResult> lanes = cases[k].t.minor_lanes(MinorApproach::Nb);
    ASSERT_EQ(lanes.size(), cases[k].lanes.size()) << "case " << k;
    for (std::size_t i = 0; i < lanes.size(); ++i) {
      EXPECT_EQ(lanes[i].movements, cases[k].lanes[i].movements) << "case " << k;
      EXPECT_DOUBLE_EQ(lanes[i].flow_rate, cases[k].lanes[i].flow) << "case " << k;
      EXPECT_DOUBLE_EQ(lanes[i].capacity, cases[k].lanes[i].capacity) << "case " << k;
      EXPECT_EQ(lanes[i].control_delay, 0.0);
      EXPECT_EQ(lanes[i].los, U'A');
    }
  }
}

TEST(TwscLanes, FlaredApproach) {
  Twsc t = nb_approach(MinorLaneConfig::SingleShared, 50, 20, 100, 400, 300, 800);
  t.geometry.flare_storage_nb = 1;
  const double c_lt = 70.0 / (50.0 / 400 + 20.0 / 300);
  const double expected = 170.0 / std::sqrt(std::pow(70.0 / c_lt, 2) + std::pow(100.0 / 800, 2));
  std::vector<TwscLaneResult> lanes = t.minor_lanes(MinorApproach::Nb);
  ASSERT_EQ(lanes.size(), 1u);
  EXPECT_NEAR(lanes[0].capacity, expected, 1e-9);
  EXPECT_EQ(lanes[0].movements.size(), 3u);
  // Flare storage 0 is no flare.
  t.geometry.flare_storage_nb = 0;
  EXPECT_DOUBLE_EQ(t.minor_lanes(MinorApproach::Nb)[0].capacity,
                   170.0 / (50.0 / 400 + 20.0 / 300 + 100.0 / 800));
}

TEST(TwscDelay, RankOneDelayOfSharedMajorLefts) {
  Twsc t = with_lanes(1);
  t.geometry.major_left_eb = Shared{};
  t.movements[index(Mv::M1)].flow_rate = 100;
  t.mv(Mv::M1).movement_capacity = 500;  // p_0 = p*_0 = 0.8 without through flow
  t.mv(Mv::M1).control_delay = 12;
  EXPECT_DOUBLE_EQ(*t.compute_rank1_major_delay(MajorApproach::Eb), 0.2 * 12);
  EXPECT_FALSE(t.compute_rank1_major_delay(MajorApproach::Wb));

  t.geometry.major_lanes_per_direction = 2;
  t.movements[index(Mv::M2)].flow_rate = 900;
  t.movements[index(Mv::M3)].flow_rate = 150;
  const double p_star = 1.0 - 0.2 / 0.7;
  EXPECT_NEAR(*t.compute_rank1_major_delay(MajorApproach::Eb), 12 * (1 - p_star) * 525.0 / 625.0, 1e-12);

  // In the analysis: (d_2+3, 0) and the EB approach mean includes it.
  Twsc a = with_lanes(1);
  a.geometry.major_left_eb = Shared{};
  a.demand.v1 = 100;
  a.demand.v5 = 400;
  a.demand.v2 = 300;
  ASSERT_TRUE(a.analyze().has_value());
  ASSERT_TRUE(a.rank1_major_delay);
  const double d1 = *a.mv(Mv::M1).control_delay;
  const double x = 300.0 / 1800.0;
  const double p0 = 1.0 - 100.0 / *a.mv(Mv::M1).movement_capacity;
  const double d23 = (1.0 - (1.0 - (1.0 - p0) * (x / (1 - x) + 1))) * d1;
  EXPECT_NEAR((*a.rank1_major_delay)[0], d23, 1e-12);
  EXPECT_EQ((*a.rank1_major_delay)[1], 0.0);
  EXPECT_NEAR(*(*a.approach_delays)[0], (d1 * 100 + d23 * 300) / 400, 1e-12);
  EXPECT_EQ((*a.approach_delays)[1], 0.0);
}

TEST(TwscDelay, NoDemandAtAFourLegIntersection) {
  Twsc t = with_lanes(2);
  ASSERT_TRUE(t.analyze().has_value());
  for (const auto* lanes : {&t.lanes_nb, &t.lanes_sb}) {
    ASSERT_EQ(lanes->size(), 1u);
    const TwscLaneResult& l = lanes->front();
    EXPECT_EQ(l.movements.size(), 3u);
    EXPECT_EQ(l.flow_rate, 0.0);
    EXPECT_GT(l.capacity, 0.0);
    ASSERT_TRUE(l.control_delay);
    EXPECT_DOUBLE_EQ(*l.control_delay, 3600.0 / l.capacity + 5.0);
    EXPECT_EQ(l.los, los_of_delay(*l.control_delay));
    EXPECT_EQ(l.queue_95, 0.0);
  }
  EXPECT_EQ(*t.approach_delays, (std::array<std::optional<double>, 4>{0.0, 0.0, 0.0, 0.0}));
  EXPECT_EQ(*t.intersection_delay, 0.0);
  EXPECT_FALSE(t.rank1_major_delay);
  // Major lefts without demand still get delay, LOS and queue.
  EXPECT_DOUBLE_EQ(*t.mv(Mv::M1).control_delay, 3600.0 / *t.mv(Mv::M1).movement_capacity + 5.0);
  EXPECT_FALSE(t.mv(Mv::M7).control_delay);
}

TEST(TwscDelay, ResultsOfEarlierRunsAreReplacedAndShortListsNormalised) {
  Twsc t = with_lanes(2);
  t.movements.resize(3);
  t.geometry.minor_lanes_nb = MinorLaneConfig::Separate;
  ASSERT_TRUE(t.analyze().has_value());
  EXPECT_EQ(t.movements.size(), kMovementCount);
  EXPECT_EQ(t.lanes_nb.size(), 3u);
  t.geometry.is_three_leg = true;
  t.geometry.major_left_wb = Shared{};
  ASSERT_TRUE(t.analyze().has_value());
  EXPECT_TRUE(t.lanes_sb.empty());
  // A three-leg run writes no capacity for 11 and does not show the earlier
  // four-leg run's: what the record held before its first run, nothing.
  EXPECT_FALSE(t.mv(Mv::M11).movement_capacity);
  ASSERT_TRUE(t.rank1_major_delay);
  t.geometry.major_left_wb = Exclusive{};
  ASSERT_TRUE(t.analyze().has_value());
  EXPECT_FALSE(t.rank1_major_delay);
}

// A record built in code carries in what it holds at its first analysis;
// every later run puts back those values where it writes nothing, never an
// earlier run's, and never a delay, LOS or queue beside a capacity it
// computed.
TEST(TwscDelay, RunsPutBackWhatTheRecordCarriedIn) {
  Twsc t = with_lanes(2);
  t.demand.v1 = 100;
  t.demand.v5 = 400;
  t.mv(Mv::M11).movement_capacity = 123.0;
  t.mv(Mv::M1).control_delay = 99.0;
  t.mv(Mv::M1).los = U'F';
  t.mv(Mv::M10).control_delay = 77.0;
  ASSERT_TRUE(t.analyze().has_value());
  ASSERT_TRUE(t.mv(Mv::M11).movement_capacity && t.mv(Mv::M1).control_delay);
  EXPECT_NE(*t.mv(Mv::M11).movement_capacity, 123.0);
  EXPECT_NE(*t.mv(Mv::M1).control_delay, 99.0);
  t.geometry.is_three_leg = true;             // no capacity for 11
  t.demand.v1 = 0;                            // no north leg to turn into
  t.platoon_blockage = PlatoonBlockage{1.0};  // none for 1 either
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(t.analyze().has_value());
    EXPECT_EQ(t.mv(Mv::M11).movement_capacity, 123.0);
    EXPECT_EQ(t.mv(Mv::M1).movement_capacity, 0.0);
    EXPECT_FALSE(t.mv(Mv::M1).control_delay);
    EXPECT_FALSE(t.mv(Mv::M1).los);
    EXPECT_FALSE(t.mv(Mv::M1).queue_95);
    EXPECT_EQ(t.mv(Mv::M10).control_delay, 77.0);  // movements 7 to 12 have their delays per lane
  }
}

// ---- Step 5b from upstream signals -----------------------------------------------------------

// Upstream signals whose arrivals are a uniform volume only.
UpstreamSignals uniform(double cycle, double step, std::optional<double> eb, std::optional<double> wb) {
  UpstreamSignals s;
  s.cycle_s = cycle;
  s.time_step_s = step;
  if (eb) s.eastbound = UpstreamSignal{1000.0, 30.0, {}, *eb};
  if (wb) s.westbound = UpstreamSignal{1000.0, 30.0, {}, *wb};
  return s;
}

PlatoonBlockage computed(const UpstreamSignals& s) {
  Twsc t = with_lanes(2);
  t.upstream_signals = s;
  EXPECT_TRUE(t.analyze().has_value());
  EXPECT_TRUE(t.platoon_blockage);
  return t.platoon_blockage.value_or(PlatoonBlockage{});
}

TEST(TwscPlatoonBlockage, ThresholdsProfilesAndProportions) {
  const double at_tc4 = 3600.0 / 4.1;  // exactly the threshold of movement 4 (N = 2)
  // At the threshold: not blocked (strict); the lower thresholds of 7 to 11 are.
  PlatoonBlockage p = computed(uniform(90, 1, at_tc4, std::nullopt));
  EXPECT_EQ(p.pb4, 0.0);
  EXPECT_EQ(p.pb9, 1.0);
  EXPECT_EQ(p.pb7, 1.0);
  EXPECT_EQ(p.pb11, 1.0);
  EXPECT_EQ(p.pb1, 0.0);
  EXPECT_EQ(p.pb12, 0.0);
  p = computed(uniform(90, 1, at_tc4 * (1.0 + 1e-12), std::nullopt));
  EXPECT_EQ(p.pb4, 1.0);
  // Westbound only: the other side.
  p = computed(uniform(90, 1, std::nullopt, 1000));
  EXPECT_EQ(p.pb1, 1.0);
  EXPECT_EQ(p.pb12, 1.0);
  EXPECT_EQ(p.pb8, 1.0);
  EXPECT_EQ(p.pb4, 0.0);
  EXPECT_EQ(p.pb9, 0.0);
  // K = round(10 / 0.7) = 14 steps: p_b = 14 × 0.7 / 10.
  p = computed(uniform(10, 0.7, 2000, std::nullopt));
  EXPECT_DOUBLE_EQ(p.pb4, 14 * 0.7 / 10);
  // No present direction: zeros.
  EXPECT_TRUE(json::equal(computed(uniform(90, 1, std::nullopt, std::nullopt)), PlatoonBlockage{.derived = true}));
  // A signal without a cycle is refused.
  for (double cycle : {0.0, -90.0}) {
    Twsc t = with_lanes(2);
    t.upstream_signals = uniform(cycle, 1, 2000, 2000);
    auto r = t.analyze();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "upstream_signals: cycle_s must be in (0, inf), got " + hcm::utils::text::display(cycle));
    EXPECT_FALSE(t.platoon_blockage);
  }
}

TEST(TwscPlatoonBlockage, DispersedPlatoonsFromDischarges) {
  UpstreamSignals s;
  s.cycle_s = 100;
  s.time_step_s = 1;
  s.eastbound = UpstreamSignal{1320.0, 45.0, {{900.0, 1800.0, 0.0, 40.0, 20.0}}, 0.0};
  // The profile the analysis sees: 1320 ft at 45 mi/h = 20 s of travel.
  const std::vector<double> profile =
      hcm::urban_segments::combined_arrival_profile(s.eastbound->discharges, 100, 0.0, 1.0, 1320.0 / (45.0 * 1.4666666666666666));
  auto share_above = [&](double tc) {
    double n = 0;
    for (double a : profile) n += a > (3600.0 / tc) * 1.0 / 3600.0 ? 1 : 0;
    return n / 100.0;
  };
  const PlatoonBlockage p = computed(s);
  EXPECT_DOUBLE_EQ(p.pb4, share_above(4.1));
  EXPECT_DOUBLE_EQ(p.pb9, share_above(6.9));
  EXPECT_GT(p.pb4, 0.0);
  EXPECT_LT(p.pb4, 1.0);
  EXPECT_LE(p.pb4, p.pb9);
}

TEST(TwscPlatoonBlockage, GivenValuesStayDerivedOnesFollowTheInputs) {
  Twsc t = with_lanes(2);
  t.upstream_signals = uniform(90, 1, 2000, 2000);
  t.platoon_blockage = PlatoonBlockage{0.1, 0.2, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  ASSERT_TRUE(t.analyze().has_value());
  EXPECT_EQ(t.platoon_blockage->pb1, 0.1);
  EXPECT_EQ(t.platoon_blockage->pb7, 0.0);

  Twsc u = with_lanes(2);
  u.upstream_signals = uniform(90, 1, 2000, std::nullopt);
  ASSERT_TRUE(u.analyze().has_value());
  const PlatoonBlockage first = *u.platoon_blockage;
  u.upstream_signals = uniform(90, 1, std::nullopt, 2000);
  u.heavy_vehicle_pct = 50;
  ASSERT_TRUE(u.analyze().has_value());
  // Derived again from this run's signals and heavy vehicles, as a record
  // that never had the first ones derives it.
  Twsc fresh = with_lanes(2);
  fresh.upstream_signals = u.upstream_signals;
  fresh.heavy_vehicle_pct = 50;
  ASSERT_TRUE(fresh.analyze().has_value());
  EXPECT_FALSE(json::equal(*u.platoon_blockage, first));
  EXPECT_TRUE(json::equal(*u.platoon_blockage, *fresh.platoon_blockage));
  EXPECT_TRUE(json::equal(u, fresh));
}

TEST(TwscPlatoonBlockage, TheDocumentSaysWhetherItsBlockageIsDerived) {
  // A derived blockage is written with "derived":true and read back as
  // derived: an edited input derives it again.
  Twsc t = with_lanes(2);
  t.demand.v7 = 50;
  t.upstream_signals = uniform(90, 1, 2000, 2000);
  ASSERT_TRUE(t.analyze().has_value());
  const std::string text = to_json(t);
  EXPECT_NE(text.find(R"(,"derived":true},"upstream_signals":{)"), std::string::npos) << text;
  auto read = Twsc::from_json(text);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_TRUE(read->platoon_blockage->derived);
  ASSERT_TRUE(read->analyze().has_value());
  EXPECT_EQ(to_json(*read), text);
  read->heavy_vehicle_pct = 20;
  t.heavy_vehicle_pct = 20;
  ASSERT_TRUE(read->analyze().has_value());
  ASSERT_TRUE(t.analyze().has_value());
  EXPECT_EQ(to_json(*read), to_json(t));

  // A blockage given beside the signals stays, and the key is not written.
  Twsc given = t;
  given.set_platoon_blockage(PlatoonBlockage{.pb1 = 0.5, .derived = true});
  EXPECT_EQ(to_json(given).find("derived"), std::string::npos);
  read = Twsc::from_json(to_json(given));
  ASSERT_TRUE(read.has_value()) << read.error();
  read->heavy_vehicle_pct = 0;
  ASSERT_TRUE(read->analyze().has_value());
  EXPECT_FALSE(read->platoon_blockage->derived);
  EXPECT_EQ(read->platoon_blockage->pb1, 0.5);

  // A derived blockage whose signals are gone is dropped by the next
  // analysis.
  Twsc alone = t;
  alone.upstream_signals.reset();
  read = Twsc::from_json(to_json(alone));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_TRUE(read->platoon_blockage->derived);
  ASSERT_TRUE(read->analyze().has_value());
  EXPECT_FALSE(read->platoon_blockage);
}

TEST(TwscPlatoonBlockage, ProfileWorkIsBoundedBeforeAnythingIsWritten) {
  Twsc t = with_lanes(2);
  t.demand.v7 = 100;
  t.upstream_signals = uniform(90, 1e-6, 2000, std::nullopt);
  auto r = t.analyze();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(),
            "upstream_signals: cycle_s 90 / time_step_s 0.000001 gives 90000000 time steps per cycle, above the limit "
            "of 100000");
  EXPECT_FALSE(t.platoon_blockage);
  EXPECT_EQ(t.v(Mv::M7), 0.0);
  EXPECT_FALSE(t.approach_delays);
  // A zero or negative time step counts as 1e-9 s in the step count.
  for (const char* step : {"0", "-1"}) {
    t.upstream_signals = uniform(90, std::stod(step), std::nullopt, 2000);
    r = t.analyze();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), std::string("upstream_signals: cycle_s 90 / time_step_s ") + step +
                             " gives 90000000000 time steps per cycle, above the limit of 100000");
  }
}

}  // namespace
