#include "hcm/urban_segments/access_point_delay.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace hcm::urban_segments;

// 60 left, 700 through, 80 right on a shared left-through and a shared
// through-right lane, 600 veh/h opposing, 3 % heavy vehicles.
AccessPointApproach approach() { return {60, 700, 80, 1, 0, 1, 600, false, false, 0, 0, 3}; }

void expect_delay(const AccessPointDelay& d, double left, double right, double p_ov) {
  EXPECT_NEAR(d.delay_left_s, left, 1e-14);
  EXPECT_NEAR(d.delay_right_s, right, 1e-14);
  EXPECT_EQ(d.delay_total_s, d.delay_left_s + d.delay_right_s);
  EXPECT_NEAR(d.prob_inside_lane_blocked, p_ov, 1e-15);
}

// Expected values worked step by step from the Chapter 30 Section 4
// equations: c_l = 600 e^(-4.1 x 600/3600) / (1 - e^(-2.2 x 600/3600)),
// E_L = 1800/c_l, the lane split, the shared-lane and lane-change delays and
// the right-turn follower series.
TEST(AccessPointDelay, WorkedApproaches) {
  expect_delay(access_point_delay(approach(), 0.25, 35), 0.04307406430341911, 0.02914191482866243,
               0.06079233221822783);
  // A left-turn bay: no left delay; p_ov is the bay overflow probability
  // (60/c_l)^(1 x 100/L_h + 1), L_h = 25 x 0.97 + 0.45 x 3 = 25.6 ft.
  AccessPointApproach bay = approach();
  bay.left_turn_bay = true;
  bay.n_lt_lanes = 1;
  bay.left_bay_storage_ft = 100;
  expect_delay(access_point_delay(bay, 0.25, 35), 0.0, 0.026574631221841352, 1.0795883733399794e-06);
  // One lane: t = P_L, u = P_R and no lane change.
  AccessPointApproach single = approach();
  single.n_sl = 0;
  single.n_sr = 0;
  single.n_t = 1;
  expect_delay(access_point_delay(single, 0.25, 35), 0.17468416012624757, 0.08955996575504653, 0.06079233221822783);
  // No lanes at all is split as one lane.
  AccessPointApproach none = single;
  none.n_t = 0;
  const AccessPointDelay d0 = access_point_delay(none, 0.25, 35);
  const AccessPointDelay d1 = access_point_delay(single, 0.25, 35);
  EXPECT_EQ(d0.delay_left_s, d1.delay_left_s);
  EXPECT_EQ(d0.delay_right_s, d1.delay_right_s);
}

TEST(AccessPointDelay, DegenerateCases) {
  // No flow at all.
  AccessPointApproach empty = approach();
  empty.v_lt = empty.v_th = empty.v_rt = 0;
  expect_delay(access_point_delay(empty, 0.25, 35), 0, 0, 0);

  // A right-turn bay removes the right-turn delay whatever the flows.
  AccessPointApproach rbay = approach();
  rbay.right_turn_bay = true;
  rbay.n_sr = 0;
  rbay.n_t = 1;
  rbay.v_rt = 900;
  EXPECT_EQ(access_point_delay(rbay, 0.25, 35).delay_right_s, 0.0);
  expect_delay(access_point_delay({60, 700, 80, 1, 1, 1, 600, false, true, 0, 0, 3}, 0.25, 35), 0.018929592739090593,
               0.0, 0.06079233221822783);

  // No opposing flow: c_l = 1800 and, without a bay, E_L = 1, so p_ov = v_lt/1800.
  AccessPointApproach free = approach();
  free.opposing_flow_veh_h = 0;
  EXPECT_DOUBLE_EQ(access_point_delay(free, 0.25, 35).prob_inside_lane_blocked, 60.0 / 1800.0);

  // 13 mi/h is 19.11 ft/s, below the 20 ft/s right-turn speed.
  EXPECT_EQ(access_point_delay(approach(), 0.25, 13).delay_right_s, 0.0);
  EXPECT_GT(access_point_delay(approach(), 0.25, 14).delay_right_s, 0.0);
}

TEST(AccessPointDelay, RightTurnSeriesStopsAt51Terms) {
  // A busy single lane at 45 mi/h: the followers' delays shrink by about
  // 0.013 s per vehicle, so the series would run past 51 terms (uncapped it
  // gives 3.7989 s/veh).
  const AccessPointApproach busy{0, 2280, 100, 0, 1, 0, 0, false, false, 0, 0, 0};
  EXPECT_NEAR(access_point_delay(busy, 0.25, 45).delay_right_s, 3.421640277284527, 1e-12);
}

TEST(AccessPointDelay, LaneSplitOfOneLane) {
  const LaneSplit s = lane_split({60, 700, 80, 0, 1, 0, 600, true, true, 0, 0, 3}, 2.0, 1.0, 0.5);
  EXPECT_DOUBLE_EQ(s.t, 60.0 / 840.0);
  EXPECT_DOUBLE_EQ(s.u, 80.0 / 840.0);
  EXPECT_DOUBLE_EQ(s.v_inside, 840.0);
  EXPECT_DOUBLE_EQ(s.v_outside, 840.0);
  EXPECT_DOUBLE_EQ(s.v_middle, 840.0);
}

TEST(AccessPointDelay, ListSumsInOrder) {
  AccessPointApproach second = approach();
  second.v_rt = 200;
  const AccessPointDelays all = access_point_delays({approach(), second}, 0.25, 35);
  ASSERT_EQ(all.delays.size(), 2u);
  EXPECT_EQ(all.total_s, 0.0 + all.delays[0].delay_total_s + all.delays[1].delay_total_s);
  const AccessPointDelays none = access_point_delays({}, 0.25, 35);
  EXPECT_TRUE(none.delays.empty());
  EXPECT_EQ(none.total_s, 0.0);
}

}  // namespace
