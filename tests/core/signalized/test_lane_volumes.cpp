#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "hcm/signalized/lane_volumes.hpp"

namespace {

using namespace hcm::signalized;

// A shared left-through lane beside one through lane: permitted period
// 40 s of a 45-s through green, 100-s cycle, 2 sneakers, E_L1 2.
struct Case {
  std::string name;
  double v_L, v_T;     // the approach's left turns and through vehicles
  double S_EL;         // exclusive left lanes beside it (0: none)
  double S_o;          // the other lanes serving through vehicles (0: none)
  double g_u, g_p0;    // unsaturated green, permitted period before its start-up loss
  bool de_facto;       // expected
};

class SharedLeftSplitTable : public ::testing::TestWithParam<Case> {};

TEST_P(SharedLeftSplitTable, DecidesTheSplitAndTheDeFactoLane) {
  const Case& c = GetParam();
  ApproachWork w;
  w.s_Sb = 1800.0;
  w.g_p = 40.0;
  w.g_p0 = c.g_p0;
  w.l_p = 2.0;
  w.g_u = c.g_u;
  w.g_T = 45.0;
  w.opposed_blocking = true;
  SharedLeftLane lane;
  lane.w = &w;
  lane.G = 45.0;
  lane.E1 = 2.0;
  lane.E2 = 1.05;
  lane.n_s = 2.0;
  lane.C = 100.0;
  lane.lanes = Lanes{c.S_EL > 0.0 ? 1u : 0u, 1, 0, 1, 0};
  SharedLeftSide side;
  side.v_L = c.v_L;
  side.v_T = c.v_T;
  side.S_EL = c.S_EL;
  side.S_o = c.S_o;
  side.F_o = c.v_T;
  // The equal split: half the approach's flow in the shared lane, its left
  // turns all of the approach's where no exclusive left lane takes them.
  side.t_start = (c.v_L + c.v_T) / 2.0 - (c.S_EL > 0.0 ? 0.0 : c.v_L);
  const SharedLeftSplit s = split_shared_left_lane(lane, side);
  EXPECT_FALSE(s.limit_reached);
  EXPECT_EQ(s.de_facto, c.de_facto);
  EXPECT_GE(s.q_L, 0.0);
  EXPECT_LE(s.q_L, s.V_SL);
  const double t = s.V_SL - s.q_L;
  EXPECT_GE(t, 0.0);
  EXPECT_LE(t, c.v_T * (1 + 1e-12));
  if (c.S_o <= 0.0) {
    // No other lane serves through vehicles: the shared lane keeps them all.
    EXPECT_DOUBLE_EQ(t, c.v_T);
  } else if (!c.de_facto) {
    // Equal v/s with the lanes beside it.
    const double own = s.V_SL / lane.saturation_flow(s.q_L, s.V_SL);
    EXPECT_NEAR(own, (c.v_T - t) / c.S_o, 1e-9);
    EXPECT_NEAR(own, s.X, 1e-9);
  } else {
    EXPECT_EQ(t, 0.0);
    EXPECT_DOUBLE_EQ(s.X, c.v_T / c.S_o);
  }
  if (c.S_EL > 0.0 && s.q_L > 0.0 && s.q_L < c.v_L) {
    // Left turns shared with the exclusive left lanes at equal v/s.
    EXPECT_NEAR((c.v_L - s.q_L) / c.S_EL, s.V_SL / lane.saturation_flow(s.q_L, s.V_SL), 1e-9);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedLeftSplitTable,
    ::testing::Values(
        Case{"NoLeftTurnsEqualShare", 0.0, 800.0, 0.0, 1800.0, 20.0, 40.0, false},
        Case{"FewLeftTurnsTakeThroughVehicles", 20.0, 800.0, 0.0, 1800.0, 20.0, 40.0, false},
        Case{"LeftTurnsAloneFillTheLane", 400.0, 300.0, 0.0, 1800.0, 20.0, 40.0, true},
        Case{"NoThroughDischargeInThePermittedPeriod", 200.0, 900.0, 0.0, 1800.0, 0.0, 40.0, true},
        Case{"NoOtherLaneKeepsTheThroughVehicles", 200.0, 300.0, 0.0, 0.0, 0.0, 40.0, false},
        Case{"BesideLeftLanesOverflowTakesThroughToo", 300.0, 900.0, 300.0, 1800.0, 20.0, 40.0, false},
        Case{"BesideLeftLanesLeftsAloneShareAtEqualVs", 700.0, 200.0, 300.0, 1800.0, 20.0, 40.0, true},
        Case{"BesideLeftLanesNoOverflow", 50.0, 900.0, 1200.0, 1800.0, 20.0, 40.0, false}),
    [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

// A de facto lane beside exclusive left lanes carries q_L = v_L s1 / (S_EL + s1),
// s1 its saturation flow with left turns only.
TEST(SharedLeftSplit, DeFactoLaneSharesLeftTurnsByItsLeftsOnlySaturationFlow) {
  ApproachWork w;
  w.s_Sb = 1800.0;
  w.g_p = 40.0;
  w.g_p0 = 40.0;
  w.l_p = 2.0;
  w.g_u = 10.0;
  w.opposed_blocking = true;
  SharedLeftLane lane{&w, 45.0, 2.0, 1.05, 2.0, 100.0, false, Lanes{1, 1, 0, 1, 0}};
  SharedLeftSide side{700.0, 200.0, 300.0, 200.0, 1800.0, 450.0};
  const SharedLeftSplit s = split_shared_left_lane(lane, side);
  ASSERT_TRUE(s.de_facto);
  const double s1 = lane.saturation_flow(1.0, 1.0);
  EXPECT_DOUBLE_EQ(s.q_L, 700.0 - 300.0 * (700.0 / (300.0 + s1)));
  EXPECT_EQ(s.V_SL, s.q_L);
}

}  // namespace
