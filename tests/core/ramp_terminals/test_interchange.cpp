#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "hcm/ramp_terminals/ramp_terminals.hpp"
#include "hcm/utils/json/json.hpp"

namespace {

using namespace hcm::ramp_terminals;
namespace json = hcm::utils::json;
using M = InterchangeMovement;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

LaneGroupInput group(M m, std::uint32_t lanes, std::vector<GreenInterval> greens) {
  LaneGroupInput lg;
  lg.movement = m;
  lg.lanes = lanes;
  lg.greens = std::move(greens);
  lg.yellow_all_red_s = 4.0;
  lg.start_up_lost_time_s = 2.0;
  lg.extension_of_green_s = 2.0;
  lg.lane_width_ft = 12.0;
  lg.speed_limit_mph = 40.0;
  return lg;
}

// A diamond with every lane group signalized; cycle 100 s, link 500 ft.
Interchange diamond() {
  Interchange ic;
  ic.form = InterchangeForm::Diamond;
  ic.cycle_length_s = 100.0;
  ic.analysis_period_h = 0.25;
  ic.base_saturation_flow = 1900.0;
  ic.peak_hour_factor = 1.0;
  ic.distance_between_intersections_ft = 500.0;
  ic.queue_spacing_ft = 25.0;
  ic.od = {200, 150, 180, 220, 120, 0, 0, 130, 600, 650, 0, 0, 50, 60};
  ic.extra_distance_speed_mph = 35.0;
  ic.lane_groups = {
      group(M::EbExtThrough, 2, {{0, 45}}), group(M::EbIntThrough, 2, {{0, 60}}),
      group(M::EbIntLeft, 1, {{65, 25}}),   group(M::WbExtThrough, 2, {{0, 45}}),
      group(M::WbIntThrough, 2, {{0, 60}}), group(M::WbIntLeft, 1, {{65, 25}}),
      group(M::NbRampLeft, 1, {{50, 40}}),  group(M::NbRampRight, 1, {{50, 40}}),
      group(M::SbRampLeft, 1, {{50, 40}}),  group(M::SbRampRight, 1, {{50, 40}}),
  };
  return ic;
}

const LaneGroupResult& result_of(const Interchange& ic, M m) {
  const LaneGroupResult* r = lane_group_result(ic, m);
  EXPECT_NE(r, nullptr);
  static const LaneGroupResult kNone;
  return r ? *r : kNone;
}

const OdResult* od_of(const Interchange& ic, OdMovement m) {
  for (const OdResult& r : ic.od_results) {
    if (r.movement == m) return &r;
  }
  return nullptr;
}

Interchange analyzed(Interchange ic) {
  auto ok = analyze(ic);
  EXPECT_TRUE(ok.has_value());
  return ic;
}

// ---- common green time ---------------------------------------------------------

TEST(InterchangeCommonGreenTime, PlacesIntervalsInTheCycleAndTakesTheBestPair) {
  struct Case {
    const char* what;
    std::vector<GreenInterval> a, b;
    double cycle, expected;
  };
  const Case cases[] = {
      {"plain overlap", {{10, 30}}, {{20, 40}}, 100, 20},
      {"wrap past the cycle end meets the start", {{90, 20}}, {{0, 20}}, 100, 10},
      {"negative begin wraps backwards", {{-10, 20}}, {{0, 5}}, 100, 5},
      {"begin beyond the cycle", {{250, 20}}, {{55, 10}}, 100, 10},
      {"both wrap: two segment pairs add", {{80, 40}}, {{90, 30}}, 100, 30},
      {"duration longer than the cycle is one cycle", {{0, 150}}, {{30, 20}}, 100, 20},
      {"best pair, not the sum over pairs", {{0, 10}, {40, 5}}, {{0, 10}, {40, 5}}, 100, 10},
      {"zero duration is ignored", {{0, 0}}, {{0, 50}}, 100, 0},
      {"negative duration is ignored", {{0, -20}, {10, 5}}, {{0, 50}}, 100, 5},
      {"no overlap", {{0, 30}}, {{40, 30}}, 100, 0},
      {"cycle 0", {{0, 30}}, {{0, 30}}, 0, 0},
      {"NaN cycle", {{0, 30}}, {{0, 30}}, kNaN, 0},
      {"empty list", {}, {{0, 30}}, 100, 0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(common_green_time(c.a, c.b, c.cycle), c.expected) << c.what;
    EXPECT_DOUBLE_EQ(common_green_time(c.b, c.a, c.cycle), c.expected) << c.what << " (swapped)";
  }
}

// ---- lane utilization ------------------------------------------------------------

TEST(InterchangeLaneUtilization, RulesByMovementFormAndLanes) {
  struct Case {
    const char* what;
    InterchangeForm form;
    M movement;
    std::uint32_t lanes;
    double expected;
  };
  // E = 200, I = 600, v_R = 0, link 500 ft: P1 = 0.5 + 0.187 x 0.25 - 0.181 x 200 x 500 / 1e6.
  const double diamond_p1 = 0.5 + 0.187 * 0.25 - 0.181 * 0.1;
  const Case cases[] = {
      {"one lane", InterchangeForm::Diamond, M::EbExtThrough, 1, 1.0},
      {"zero lanes", InterchangeForm::Diamond, M::EbExtThrough, 0, 1.0},
      {"two-lane internal through", InterchangeForm::Diamond, M::EbIntThrough, 2, 0.952},
      {"three-lane internal through", InterchangeForm::Ddi, M::WbIntThrough, 3, 0.908},
      {"left turn", InterchangeForm::Diamond, M::NbRampLeft, 2, 0.971},
      {"ramp right", InterchangeForm::Spui, M::SbRampRight, 2, 0.885},
      {"SPUI external two lanes", InterchangeForm::Spui, M::EbExtThrough, 2, 0.952},
      {"SPUI external four lanes", InterchangeForm::Spui, M::WbExtThrough, 4, 0.908},
      {"DDI without configuration", InterchangeForm::Ddi, M::EbExtThrough, 2, 1.0},
      {"diamond five lanes", InterchangeForm::Diamond, M::EbExtThrough, 5, 1.0},
      {"diamond two lanes with distance term", InterchangeForm::Diamond, M::EbExtThrough, 2,
       1.0 / (2.0 * diamond_p1)},
      // A2, 2 lanes: P1 = 0.5 - 0.527 x 0.25 < 0.5, so the other lane carries 1 - P1.
      {"parclo A2 two lanes", InterchangeForm::ParcloA2Q, M::EbExtThrough, 2,
       1.0 / (2.0 * (1.0 - (0.5 - 0.527 * 0.25)))},
  };
  for (const Case& c : cases) {
    Interchange ic = diamond();
    ic.form = c.form;
    ic.od.e = 200;
    ic.od_adjusted = ic.od;
    LaneGroupInput lg = group(c.movement, c.lanes, {});
    EXPECT_NEAR(lane_utilization_factor(ic, lg), c.expected, 1e-12) << c.what;
  }
}

TEST(InterchangeLaneUtilization, OverrideWinsEvenForOneLane) {
  Interchange ic = diamond();
  ic.od_adjusted = ic.od;
  LaneGroupInput lg = group(M::NbRampRight, 1, {});
  lg.lane_utilization_override = 0.8;
  EXPECT_EQ(lane_utilization_factor(ic, lg), 0.8);
}

TEST(InterchangeLaneUtilization, ThreeAndFourLaneModelsUseTheLargestOfThreeShares) {
  // ParcloAB2Q westbound: family H. H = 100, G = 100 (shared), J = 800.
  Interchange ic = diamond();
  ic.form = InterchangeForm::ParcloAB2Q;
  ic.wb_external_right_shared = true;
  ic.od.h = 100;
  ic.od.g = 100;
  ic.od.j = 800;
  ic.od_adjusted = ic.od;
  const double p1 = 1.0 / 3.0 + 0.735 * 0.1;  // P2 = 1/3 - 0.308 x 0.1, rest = 1 - P1 - P2
  EXPECT_NEAR(lane_utilization_factor(ic, group(M::WbExtThrough, 3, {})), 1.0 / (3.0 * p1), 1e-12);

  // Diamond, four lanes, E = 200, I = 600: P1 = 1/4 + 0.684/4, P2 = 1/4 - 0.233/4;
  // the two remaining lanes share 1 - P1 - P2 = 0.3775, so P1 is the largest.
  Interchange d = diamond();
  d.od.e = 200;
  d.od_adjusted = d.od;
  const double p1_d = 0.25 + 0.684 * 0.25;
  EXPECT_NEAR(lane_utilization_factor(d, group(M::EbExtThrough, 4, {})), 1.0 / (4.0 * p1_d), 1e-12);

  // Without external demand each lane carries 1/n: f_LU = 1.
  d.od_adjusted = OdDemands{};
  EXPECT_NEAR(lane_utilization_factor(d, group(M::EbExtThrough, 3, {})), 1.0, 1e-15);
}

TEST(InterchangeLaneUtilization, DdiModelPiecesAndFloor) {
  struct Case {
    DdiLaneConfiguration config;
    double e, i;  // eastbound left and through flow rates
    std::uint32_t lanes;
    double expected;
  };
  const Case cases[] = {
      // P_L = 0.25: first piece.
      {DdiLaneConfiguration::TwoLaneShared, 200, 600, 2, 1.0 / (2.0 * (0.525 + 0.2129 * 0.25))},
      // P_L = 0.5: second piece.
      {DdiLaneConfiguration::TwoLaneShared, 400, 400, 2, 1.0 / (2.0 * (0.411 + 0.5386 * 0.5))},
      // P_L = 0.1 on the first of three pieces; P_L = 0.3 on the middle one.
      {DdiLaneConfiguration::ThreeLaneShared, 100, 900, 3, 1.0 / (3.0 * (0.3863 - 0.1831 * 0.1))},
      {DdiLaneConfiguration::ThreeLaneShared, 300, 700, 3, 1.0 / (3.0 * (0.3336 + 0.2245 * 0.3))},
      // P_L = 0.3: 0.5237 - 0.5983 x 0.3 = 0.345 above 1/3.
      {DdiLaneConfiguration::ThreeLaneExclusive, 300, 700, 3, 1.0 / (3.0 * (0.5237 - 0.5983 * 0.3))},
      // P_L = 0.32: 0.5237 - 0.5983 x 0.32 < 1/3, raised to 1/3: f_LU = 1.
      {DdiLaneConfiguration::ThreeLaneExclusive, 320, 680, 3, 1.0},
      {DdiLaneConfiguration::FourLaneExclusive, 200, 600, 4, 1.0 / (4.0 * (0.5095 - 0.5432 * 0.25))},
  };
  for (const Case& c : cases) {
    Interchange ic = diamond();
    ic.form = InterchangeForm::Ddi;
    ic.ddi_eb_lane_config = c.config;
    ic.od.e = c.e;
    ic.od.i = c.i;
    ic.od.f = 5000;  // right turns never count in the DDI model
    ic.eb_external_right_shared = true;
    ic.od_adjusted = ic.od;
    EXPECT_NEAR(lane_utilization_factor(ic, group(M::EbExtThrough, c.lanes, {})), c.expected, 1e-12)
        << static_cast<int>(c.config) << " E=" << c.e;
  }
}

// ---- flows and saturation flow --------------------------------------------------------

TEST(InterchangeSaturationFlow, AdjustmentFactorsOfOneLaneGroup) {
  Interchange ic = diamond();
  ic.lane_groups = {group(M::NbRampRight, 1, {{50, 40}})};
  auto sat = [&](auto&& tweak) {
    Interchange c = ic;
    tweak(c, c.lane_groups[0]);
    compute_flow_rates(c);
    compute_saturation_flows(c);
    return *c.results[0].sat_flow;
  };
  // Base: 1 lane x 1900, f_v from q = 150 x 100 / 3600 = 4.1667 veh/cycle.
  const double f_v = 1.0 / (1.07 - 0.00486 * (150.0 * 100.0 / 3600.0));
  const double base = sat([](Interchange&, LaneGroupInput&) {});
  EXPECT_NEAR(base, 1900.0 * f_v, 1e-9);

  struct Case {
    const char* what;
    void (*tweak)(Interchange&, LaneGroupInput&);
    double factor;
  };
  const Case cases[] = {
      {"width 10 ft", [](Interchange&, LaneGroupInput& l) { l.lane_width_ft = 10.0; }, 1.0},
      {"width 12.9 ft", [](Interchange&, LaneGroupInput& l) { l.lane_width_ft = 12.9; }, 1.0},
      {"width 9.9 ft", [](Interchange&, LaneGroupInput& l) { l.lane_width_ft = 9.9; }, 0.96},
      {"width 13 ft", [](Interchange&, LaneGroupInput& l) { l.lane_width_ft = 13.0; }, 1.04},
      {"10 % heavy vehicles", [](Interchange&, LaneGroupInput& l) { l.pct_heavy_vehicles = 10.0; },
       (100.0 - 7.8) / 100.0},
      {"4 % upgrade", [](Interchange&, LaneGroupInput& l) { l.grade_pct = 4.0; },
       (100.0 - 4.0 * 0.31 * 4.0) / 100.0},
      {"-4 % downgrade with 10 % heavy", [](Interchange&, LaneGroupInput& l) {
         l.grade_pct = -4.0;
         l.pct_heavy_vehicles = 10.0;
       },
       (100.0 - 7.9 + 8.28) / 100.0},
      {"parking 90/h", [](Interchange&, LaneGroupInput& l) { l.parking_maneuvers_h = 90.0; },
       1.0 - 0.1 - 18.0 * 90.0 / 3600.0},
      {"parking 360/h: capped at 180, floored at 0.05",
       [](Interchange&, LaneGroupInput& l) { l.parking_maneuvers_h = 360.0; }, 0.05},
      {"parking lane without maneuvers", [](Interchange&, LaneGroupInput& l) {
         l.parking_maneuvers_h = 0.0;
       },
       0.9},
      {"buses 100/h", [](Interchange&, LaneGroupInput& l) { l.bus_stops_h = 100.0; }, 1.0 - 14.4 * 100.0 / 3600.0},
      {"buses 500/h: capped at 250, floored at 0.05", [](Interchange&, LaneGroupInput& l) { l.bus_stops_h = 500.0; },
       0.05},
      {"CBD", [](Interchange& i, LaneGroupInput&) { i.area_type_cbd = true; }, 0.9},
      {"ramp right radius 30 ft", [](Interchange&, LaneGroupInput& l) { l.shared_right_turn_radius_ft = 30.0; },
       1.0 / (1.0 + 5.61 / 30.0)},
      {"turn radius used when no shared radius", [](Interchange&, LaneGroupInput& l) { l.turn_radius_ft = 30.0; },
       1.0 / (1.0 + 5.61 / 30.0)},
      {"radius 0 gives f_R = 1", [](Interchange&, LaneGroupInput& l) { l.turn_radius_ft = 0.0; }, 1.0},
  };
  for (const Case& c : cases) EXPECT_NEAR(sat(c.tweak) / base, c.factor, 1e-12) << c.what;
}

TEST(InterchangeSaturationFlow, LeftTurnRadiusZeroLanesAndDdiFactor) {
  Interchange ic = diamond();
  LaneGroupInput left = group(M::NbRampLeft, 1, {{50, 40}});
  left.shared_right_turn_radius_ft = 10.0;  // no effect on a left-turn group
  LaneGroupInput left_r = left;
  left_r.turn_radius_ft = 50.0;
  LaneGroupInput zero = group(M::NbRampLeft, 0, {{50, 40}});
  ic.lane_groups = {left, left_r, zero};
  compute_flow_rates(ic);
  compute_saturation_flows(ic);
  const double f_v = 1.0 / (1.07 - 0.00672 * (250.0 * 100.0 / 3600.0));
  EXPECT_NEAR(*ic.results[0].sat_flow, 1900.0 * f_v, 1e-9);
  EXPECT_NEAR(*ic.results[1].sat_flow, 1900.0 * f_v / (1.0 + 5.61 / 50.0), 1e-9);
  EXPECT_EQ(*ic.results[2].sat_flow, *ic.results[0].sat_flow);  // 0 lanes count as 1

  // Traffic pressure caps at 30 vehicles per cycle and lane.
  ic.lane_groups = {left};
  ic.lane_groups[0].demand_override_veh_h = 5000.0;
  compute_flow_rates(ic);
  compute_saturation_flows(ic);
  EXPECT_EQ(ic.results[0].flow_rate, 5000.0);
  EXPECT_NEAR(*ic.results[0].traffic_pressure, 1.0 / (1.07 - 0.00672 * 30.0), 1e-12);

  Interchange ddi = diamond();
  ddi.lane_groups = {group(M::EbIntThrough, 1, {{0, 60}}), group(M::EbIntLeft, 1, {{65, 25}})};
  Interchange dia = ddi;
  ddi.form = InterchangeForm::Ddi;
  for (Interchange* x : {&ddi, &dia}) {
    compute_flow_rates(*x);
    compute_saturation_flows(*x);
  }
  EXPECT_NEAR(*ddi.results[0].sat_flow / *dia.results[0].sat_flow, 0.913, 1e-12);
  EXPECT_EQ(*ddi.results[1].sat_flow, *dia.results[1].sat_flow);
}

TEST(InterchangeFlowRates, AssignmentPeakHourFactorAndSharedRights) {
  Interchange ic = diamond();
  ic.od.f = 40;
  ic.od.g = 70;
  ic.od.k = 999;  // K and L enter no lane group
  ic.od.l = 999;
  ic.eb_external_right_shared = true;
  ic.peak_hour_factor = 0.5;
  compute_flow_rates(ic);
  EXPECT_EQ(ic.od_adjusted->a, 400.0);
  const double expected[] = {
      2 * (600 + 120 + 40), 2 * (600 + 220), 2 * (120 + 60), 2 * (650 + 130), 2 * (650 + 200),
      2 * (130 + 50),       2 * (200 + 50),  2 * 150,        2 * (220 + 60),  2 * 180};
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(ic.results[i].flow_rate, expected[i]) << i;

  Interchange spui = diamond();
  spui.form = InterchangeForm::Spui;
  spui.od.f = 40;
  spui.eb_external_right_shared = true;
  spui.peak_hour_factor = -1.0;  // not above 0: demands unchanged
  compute_flow_rates(spui);
  EXPECT_EQ(spui.results[0].flow_rate, 600 + 40);
  EXPECT_EQ(spui.results[3].flow_rate, 650);

  Interchange nan_phf = diamond();
  nan_phf.peak_hour_factor = kNaN;
  compute_flow_rates(nan_phf);
  EXPECT_EQ(nan_phf.od_adjusted->i, 600.0);
}

// ---- lost times ------------------------------------------------------------------------

TEST(InterchangeLostTimes, DownstreamQueueLostTimeNearTheLinkLengthLimit) {
  // EB external through [0, 45] with the internal through [0, 60]: G_c = 45.
  // The queue estimate is negative, so S = D.
  struct Case {
    double d, expected;
  };
  const Case cases[] = {
      {150.0, 45.0 - 0.106 * 150.0 - 5.39 * 45.0 / 100.0},
      {200.0, 45.0 - 0.106 * 200.0 - 5.39 * 45.0 / 100.0},
      {200.5, 0.0},
      {500.0, 0.0},
  };
  for (const Case& c : cases) {
    Interchange ic = diamond();
    ic.distance_between_intersections_ft = c.d;
    ic = analyzed(ic);
    const LaneGroupResult& r = result_of(ic, M::EbExtThrough);
    EXPECT_NEAR(*r.downstream_queue_lost_time_s, c.expected, 1e-12) << c.d;
    EXPECT_NEAR(*r.adjusted_lost_time_s, c.expected + 4.0, 1e-12) << c.d;
    EXPECT_NEAR(*r.effective_green_s, 49.0 - (c.expected + 4.0), 1e-12) << c.d;
  }
}

TEST(InterchangeLostTimes, QueueOnTheLinkShortensTheRemainingLength) {
  // The SB ramp left [50, 40] meets the EB external through's queue:
  // Q = (7.96 x 45/100 + 0.0107 x 720 / 2 - 0.082 x G_c - 7.96 x 60/100) x 25,
  // G_c = common green of the ramp left and the internal through = 10.
  Interchange ic = diamond();
  ic.distance_between_intersections_ft = 240.0;
  ic = analyzed(ic);
  const double q = (7.96 * 45.0 / 100.0 + 0.0107 * 720.0 / 2.0 - 0.082 * 10.0 - 7.96 * 60.0 / 100.0) * 25.0;
  const double s = 240.0 - q;
  ASSERT_LE(s, 200.0);
  EXPECT_NEAR(*result_of(ic, M::SbRampLeft).downstream_queue_lost_time_s,
              40.0 - 0.106 * s - 5.39 * 10.0 / 100.0, 1e-9);
}

TEST(InterchangeLostTimes, SpuiAndDdiUseOnlyTheOverride) {
  for (InterchangeForm form : {InterchangeForm::Spui, InterchangeForm::Ddi}) {
    Interchange ic = diamond();
    ic.form = form;
    ic.distance_between_intersections_ft = 100.0;  // would give a lost time in a diamond
    ic.lane_groups[8].downstream_queue_lost_time_s = 3.5;  // SbRampLeft
    ic = analyzed(ic);
    EXPECT_EQ(*result_of(ic, M::EbExtThrough).downstream_queue_lost_time_s, 0.0);
    EXPECT_EQ(*result_of(ic, M::SbRampLeft).downstream_queue_lost_time_s, 3.5);
    const LaneGroupResult& down = result_of(ic, M::EbIntThrough);
    EXPECT_EQ(*down.demand_starvation_lost_time_s, 0.0);
    EXPECT_FALSE(down.downstream_queue_lost_time_s.has_value());
  }
}

TEST(InterchangeLostTimes, DemandStarvationOfTheInternalThrough) {
  // EB link: down [0, 60], opposing WB internal left [50, 30] -> G_x = 10.
  // s_l forced to 1800 veh/h/ln (h = 2 s); t' = 2 + 4 - 2 = 4 s;
  // G_1 = 45 (external through), G_2 = 10 (SB ramp left, flow D + N = 280).
  Interchange ic = diamond();
  ic.od.i = 1200;
  ic.od.e = 240;
  ic.lane_groups[5].greens = {{50, 30}};
  compute_flow_rates(ic);
  compute_saturation_flows(ic);
  ic.results[1].sat_flow = 3600.0;
  compute_lost_times(ic);
  const double n1 = 1440.0 * 100.0 / 7200.0 - (45.0 - 4.0) / 2.0;
  const double n2 = 280.0 * 100.0 / 3600.0 - (10.0 - 4.0) / 2.0;
  const double l_ds = 10.0 - (n1 + n2) * 2.0;
  ASSERT_GT(l_ds, 0.0);
  const LaneGroupResult& r = ic.results[1];
  EXPECT_NEAR(*r.demand_starvation_lost_time_s, l_ds, 1e-12);
  EXPECT_NEAR(*r.adjusted_lost_time_s, 2.0 + l_ds + 4.0 - 2.0, 1e-12);
  EXPECT_NEAR(*r.effective_green_s, 64.0 - (4.0 + l_ds), 1e-12);

  // Without common green with the opposing left there is no starvation.
  ic.lane_groups[5].greens = {{65, 25}};
  compute_lost_times(ic);
  EXPECT_EQ(*ic.results[1].demand_starvation_lost_time_s, 0.0);
}

TEST(InterchangeLostTimes, SecondInternalThroughGetsNoLostTimesAndNoCapacity) {
  Interchange ic = diamond();
  ic.lane_groups.push_back(group(M::EbIntThrough, 2, {{0, 60}}));
  ic = analyzed(ic);
  const LaneGroupResult& second = ic.results.back();
  EXPECT_FALSE(second.adjusted_lost_time_s.has_value());
  EXPECT_FALSE(second.effective_green_s.has_value());
  EXPECT_EQ(*second.capacity, 0.0);
  EXPECT_EQ(*second.vc_ratio, kInf);
  EXPECT_EQ(second.flow_rate, ic.results[1].flow_rate);
}

TEST(InterchangeLostTimes, GroupWithoutGreensHasEffectiveGreenOfItsChangeInterval) {
  Interchange ic = diamond();
  ic.lane_groups[7].greens.clear();        // NbRampRight
  ic.lane_groups[7].start_up_lost_time_s = 1.0;  // t_L = 1 + 4 - 2 = 3
  ic = analyzed(ic);
  EXPECT_EQ(*result_of(ic, M::NbRampRight).effective_green_s, 1.0);
}

// ---- capacity, filtering, delay ------------------------------------------------------

YieldTurnInput yield_input() {
  YieldTurnInput y;
  y.critical_headway_s = 5.0;
  y.follow_up_headway_s = 3.0;
  y.conflicting_flow_veh_h = 800.0;
  y.conflicting_flow_per_lane = 400.0;
  y.conflicting_sat_flow_per_lane = 1800.0;
  y.conflicting_green_s = 40.0;
  y.clearance_distance_ft = 50.0;
  y.clearance_speed_mph = 20.0;
  return y;
}

TEST(InterchangeCapacity, YieldControlledTurns) {
  const double red = 60.0;
  const double t_cl = 50.0 / (1.47 * 20.0);
  const double gap = std::exp(-(5.0 - 1.5) * 800.0 / 3600.0);
  auto capacity = [&](double g_s) { return (red * 1200.0 + (40.0 - g_s - t_cl) * gap * 1200.0) / 100.0; };
  struct Case {
    const char* what;
    std::optional<double> p;
    double conflicting_lane_flow;
    double expected;
  };
  const Case cases[] = {
      {"uniform arrivals", std::nullopt, 400.0, capacity(60.0 * 400.0 / 1400.0)},
      {"proportion on green 0.5", 0.5, 400.0, capacity(0.5 * 100.0 / (1800.0 / 400.0 - 100.0 * 0.5 / 40.0))},
      {"a conflicting queue that never clears takes its whole green", std::nullopt, 1800.0, red * 1200.0 / 100.0},
  };
  for (const Case& c : cases) {
    Interchange ic = diamond();
    YieldTurnInput y = yield_input();
    y.proportion_on_green = c.p;
    y.conflicting_flow_per_lane = c.conflicting_lane_flow;
    ic.lane_groups[7].control = y;  // NbRampRight, flow 150
    ic = analyzed(ic);
    const LaneGroupResult& r = result_of(ic, M::NbRampRight);
    EXPECT_NEAR(*r.capacity, c.expected, 1e-9) << c.what;
    EXPECT_NEAR(*r.vc_ratio, 150.0 / c.expected, 1e-12) << c.what;
    const double x = 150.0 / c.expected;
    const double d = 3600.0 / c.expected +
                     225.0 * ((x - 1.0) + std::sqrt((x - 1.0) * (x - 1.0) + (3600.0 / c.expected) * x / 112.5)) +
                     5.0 * x;
    EXPECT_NEAR(*r.control_delay_s, d, 1e-9) << c.what;
    EXPECT_FALSE(r.uniform_delay_s.has_value());
    EXPECT_FALSE(r.back_of_queue_veh.has_value());
  }
}

TEST(InterchangeCapacity, YieldWithoutCapacityAndFreeFlow) {
  Interchange ic = diamond();
  YieldTurnInput y = yield_input();
  y.conflicting_green_s = 100.0;       // no red
  y.conflicting_flow_per_lane = 2000;  // k < 0 with P given: the whole green serves the queue
  y.proportion_on_green = 1.0;
  ic.lane_groups[7].control = y;
  ic.lane_groups[9].control = FreeFlow{};
  ic.lane_groups[9].storage_ft = 100.0;
  ic = analyzed(ic);
  const LaneGroupResult& yielding = result_of(ic, M::NbRampRight);
  EXPECT_EQ(*yielding.capacity, 0.0);
  EXPECT_EQ(*yielding.vc_ratio, kInf);
  EXPECT_EQ(*yielding.control_delay_s, kInf);

  const LaneGroupResult& free = result_of(ic, M::SbRampRight);
  EXPECT_FALSE(free.capacity.has_value());
  EXPECT_EQ(*free.vc_ratio, 0.0);
  EXPECT_EQ(*free.control_delay_s, 0.0);
  EXPECT_FALSE(free.queue_storage_ratio.has_value());

  // A cycle of 0 is no signal: refused, its greens being longer.
  Interchange zero = diamond();
  zero.lane_groups[7].control = yield_input();
  zero.cycle_length_s = 0.0;
  auto refused = analyze(zero);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "cycle_length_s must be in (0, inf), got 0");
  EXPECT_TRUE(zero.results.empty());
}

TEST(InterchangeUpstreamFiltering, FromTheExternalThroughVolumeToCapacityRatio) {
  struct Case {
    double x;
    double expected;
  };
  const Case cases[] = {{0.5, 1.0 - 0.91 * std::pow(0.5, 2.68)}, {1.0, 0.09}, {1.7, 0.09}, {0.0, 1.0}};
  for (const Case& c : cases) {
    Interchange ic = diamond();
    compute_flow_rates(ic);
    compute_saturation_flows(ic);
    compute_lost_times(ic);
    compute_capacities(ic);
    ic.results[0].vc_ratio = c.x;  // EbExtThrough
    ic.lane_groups[2].upstream_filtering_override = 0.7;
    compute_upstream_filtering(ic);
    EXPECT_NEAR(*result_of(ic, M::EbIntThrough).upstream_filtering, c.expected, 1e-12) << c.x;
    EXPECT_EQ(*result_of(ic, M::EbIntLeft).upstream_filtering, 0.7);
    EXPECT_EQ(*result_of(ic, M::NbRampLeft).upstream_filtering, 1.0);
  }
  // No external through: I = 1.
  Interchange ic = diamond();
  ic.lane_groups.erase(ic.lane_groups.begin() + 3);  // WbExtThrough
  ic = analyzed(ic);
  EXPECT_EQ(*result_of(ic, M::WbIntThrough).upstream_filtering, 1.0);
}

TEST(InterchangeDelay, UniformDelayByArrivalType) {
  // NbRampRight: g = 40 s of C = 100 s. With random arrivals (P = g/C) the
  // progression factor is 1 and d1 = 0.5 C (1 - g/C)^2 / (1 - X g/C).
  auto uniform = [](std::uint8_t at) {
    Interchange ic = diamond();
    ic.lane_groups[7].arrival_type = at;
    ic = analyzed(ic);
    return result_of(ic, M::NbRampRight);
  };
  const LaneGroupResult random = uniform(0);
  const double x = *random.vc_ratio;
  EXPECT_NEAR(*random.uniform_delay_s, 0.5 * 100.0 * 0.36 / (1.0 - x * 0.4), 1e-12);
  EXPECT_EQ(*uniform(7).uniform_delay_s, *random.uniform_delay_s);
  EXPECT_NEAR(*uniform(3).uniform_delay_s, *random.uniform_delay_s, 1e-12);
  EXPECT_LT(*uniform(5).uniform_delay_s, *random.uniform_delay_s);
  EXPECT_GT(*uniform(1).uniform_delay_s, *random.uniform_delay_s);

  // d2 = 900 T [(X - 1) + sqrt((X - 1)^2 + 4 I X / (c T))], I = 1 for a ramp.
  const double c = *random.capacity;
  EXPECT_NEAR(*random.incremental_delay_s,
              225.0 * ((x - 1.0) + std::sqrt((x - 1.0) * (x - 1.0) + 4.0 * x / (c * 0.25))), 1e-9);
  EXPECT_EQ(*random.initial_queue_delay_s, 0.0);
  EXPECT_EQ(*random.control_delay_s, *random.uniform_delay_s + *random.incremental_delay_s);
}

TEST(InterchangeDelay, LaneGroupWithoutGreen) {
  // g = 0: X = inf, P = g/C = 0. With demand the group is never served: d1,
  // d2 and d unbounded, no back of queue, the O-D path through it (B) and
  // the interchange ETT unbounded.
  Interchange ic = diamond();
  ic.lane_groups[7].greens.clear();
  ic.lane_groups[7].yellow_all_red_s = 0.0;
  ic.lane_groups[7].arrival_type = 4;
  Interchange served = analyzed(ic);
  const LaneGroupResult& r = result_of(served, M::NbRampRight);
  EXPECT_EQ(*r.effective_green_s, 0.0);
  EXPECT_EQ(*r.vc_ratio, kInf);
  EXPECT_EQ(*r.uniform_delay_s, kInf);
  EXPECT_EQ(*r.incremental_delay_s, kInf);
  EXPECT_EQ(*r.control_delay_s, kInf);
  EXPECT_FALSE(r.back_of_queue_veh.has_value());
  EXPECT_EQ(*served.interchange_ett_s, kInf);
  EXPECT_EQ(served.interchange_los, LevelOfService::F);
  // Without demand the progression factor takes its limit 1: d1 = C/2,
  // d2 = 0 (no capacity), back of queue 0.
  ic.lane_groups[7].demand_override_veh_h = 0.0;
  ic = analyzed(ic);
  const LaneGroupResult& idle = result_of(ic, M::NbRampRight);
  EXPECT_EQ(*idle.uniform_delay_s, 50.0);
  EXPECT_EQ(*idle.incremental_delay_s, 0.0);
  EXPECT_EQ(*idle.back_of_queue_veh, 0.0);
}

TEST(InterchangeDelay, InitialQueueDelay) {
  // Undersaturated: the initial queue of 10 vehicles clears in t = Q_b / (c - v) h.
  Interchange ic = diamond();
  ic.lane_groups[7].initial_queue_veh = 10.0;
  ic = analyzed(ic);
  const LaneGroupResult& r = result_of(ic, M::NbRampRight);
  const double c = *r.capacity, v = 150.0, qb = 10.0, t = qb / (c - v);
  ASSERT_LT(t, 0.25);
  // Q_e = 0 at t: d3 = 3600 / (v T) x [0.5 Q_b t - Q_b^2 / (2c)]
  EXPECT_NEAR(*r.initial_queue_delay_s, 3600.0 / (v * 0.25) * (0.5 * qb * t - qb * qb / (2.0 * c)), 1e-9);

  // Oversaturated for the whole period: t = T, u = (v - c) T.
  Interchange over = diamond();
  over.lane_groups[7].initial_queue_veh = 10.0;
  over.lane_groups[7].demand_override_veh_h = 2000.0;
  over = analyzed(over);
  const LaneGroupResult& o = result_of(over, M::NbRampRight);
  const double co = *o.capacity, u = (2000.0 - co) * 0.25, qe = 10.0 + u;
  const double expected =
      3600.0 / (2000.0 * 0.25) * ((qe * qe - u * u) / (2 * co) + 0.5 * (10.0 + qe - u) * 0.25 - 100.0 / (2 * co));
  EXPECT_NEAR(*o.initial_queue_delay_s, expected, 1e-9);
}

TEST(InterchangeDelay, QueueStorageRatio) {
  Interchange ic = diamond();
  ic.lane_groups[6].storage_ft = 300.0;  // NbRampLeft
  ic.lane_groups[6].pct_heavy_vehicles = 10.0;
  ic.lane_groups[8].storage_ft = 0.0;    // SbRampLeft, a queue and no storage: unbounded
  ic.lane_groups[9].storage_ft = 0.0;    // SbRampRight, no storage and no queue: 0
  ic.lane_groups[9].demand_override_veh_h = 0.0;
  ic = analyzed(ic);
  const LaneGroupResult& r = result_of(ic, M::NbRampLeft);
  ASSERT_GT(*r.back_of_queue_veh, 0.0);
  EXPECT_NEAR(*r.queue_storage_ratio, *r.back_of_queue_veh * (4.5 + 22.5) / 300.0, 1e-12);
  ASSERT_GT(*result_of(ic, M::SbRampLeft).back_of_queue_veh, 0.0);
  EXPECT_EQ(*result_of(ic, M::SbRampLeft).queue_storage_ratio, kInf);
  EXPECT_EQ(*result_of(ic, M::SbRampRight).back_of_queue_veh, 0.0);
  EXPECT_EQ(*result_of(ic, M::SbRampRight).queue_storage_ratio, 0.0);
  EXPECT_FALSE(result_of(ic, M::NbRampRight).queue_storage_ratio.has_value());
  // The paths through the group without storage (D and N) are flagged and F,
  // the others keep their letters.
  for (const OdResult& od : ic.od_results) {
    const bool through = od.movement == OdMovement::D || od.movement == OdMovement::N;
    EXPECT_EQ(od.rq_exceeds_one, through) << letter(od.movement);
    if (through) {
      EXPECT_EQ(od.los, LevelOfService::F);
    }
    EXPECT_TRUE(std::isfinite(od.ett_s));
  }
}

// ---- travel time and LOS ---------------------------------------------------------------

TEST(InterchangeTravelTime, LosThresholds) {
  struct Case {
    double ett;
    LevelOfService los;
  };
  const Case cases[] = {{-5, LevelOfService::A},    {15, LevelOfService::A},  {15.01, LevelOfService::B},
                        {30, LevelOfService::B},    {55, LevelOfService::C},  {55.5, LevelOfService::D},
                        {85, LevelOfService::D},    {120, LevelOfService::E}, {120.01, LevelOfService::F},
                        {kInf, LevelOfService::F},  {kNaN, LevelOfService::F}};
  for (const Case& c : cases) EXPECT_EQ(interchange_los_from_ett(c.ett), c.los) << c.ett;
}

TEST(InterchangeTravelTime, PathsByForm) {
  // Which letters are reported, and the control delay along each path.
  Interchange ic = diamond();
  ic.od.k = 100;
  ic.od.l = 100;
  ic.od.f = 40;  // not shared: free right turn
  ic = analyzed(ic);
  std::string letters;
  for (const OdResult& r : ic.od_results) letters += letter(r.movement);
  EXPECT_EQ(letters, "ABCDEFHIJMN");
  auto delay = [&](M m) { return *result_of(ic, m).control_delay_s; };
  EXPECT_EQ(od_of(ic, OdMovement::A)->control_delay_s, delay(M::NbRampLeft) + delay(M::WbIntThrough));
  EXPECT_EQ(od_of(ic, OdMovement::N)->control_delay_s, delay(M::SbRampLeft) + delay(M::EbIntLeft));
  EXPECT_EQ(od_of(ic, OdMovement::F)->control_delay_s, 0.0);

  Interchange spui = diamond();
  spui.form = InterchangeForm::Spui;
  spui = analyzed(spui);
  letters.clear();
  for (const OdResult& r : spui.od_results) letters += letter(r.movement);
  EXPECT_EQ(letters, "ABCDEHIJ");
  EXPECT_EQ(od_of(spui, OdMovement::E)->control_delay_s, *result_of(spui, M::EbIntLeft).control_delay_s);

  Interchange ddi = diamond();
  ddi.form = InterchangeForm::Ddi;
  ddi = analyzed(ddi);
  EXPECT_EQ(od_of(ddi, OdMovement::H)->control_delay_s, *result_of(ddi, M::WbExtThrough).control_delay_s);
  EXPECT_EQ(od_of(ddi, OdMovement::I)->control_delay_s,
            *result_of(ddi, M::EbExtThrough).control_delay_s + *result_of(ddi, M::EbIntThrough).control_delay_s);

  // Shared right turn: F rides the EB external through; a path whose lane
  // groups are all missing is not reported.
  Interchange shared = diamond();
  shared.od.f = 40;
  shared.eb_external_right_shared = true;
  shared.lane_groups.erase(shared.lane_groups.begin() + 7);  // NbRampRight: B has no lane group
  shared = analyzed(shared);
  EXPECT_EQ(od_of(shared, OdMovement::F)->control_delay_s, *result_of(shared, M::EbExtThrough).control_delay_s);
  EXPECT_EQ(od_of(shared, OdMovement::B), nullptr);
}

TEST(InterchangeTravelTime, ExtraDistanceAndFlags) {
  Interchange ic = diamond();
  ic.od = OdDemands{};
  ic.od.f = 100;  // free right turn: ETT = EDTT
  ic.od.b = 300;
  ic.extra_distance_speed_mph = 40.0;
  ic.extra_distances[5] = {200.0, 5.0};
  ic.lane_groups[7].demand_override_veh_h = 1000.0;  // NbRampRight: X > 1
  // A negative extra distance is refused before any work, naming its entry.
  Interchange shorter = ic;
  shorter.extra_distances[5].distance_ft = -200.0;
  const auto refused = analyze(shorter);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "extra_distances[5]: distance_ft must be in [0, inf), got -200");
  EXPECT_TRUE(shorter.od_results.empty());
  ic = analyzed(ic);
  const OdResult* f = od_of(ic, OdMovement::F);
  ASSERT_NE(f, nullptr);
  EXPECT_NEAR(f->edtt_s, 200.0 / 58.8 + 5.0, 1e-12);
  EXPECT_EQ(f->ett_s, f->edtt_s);
  EXPECT_EQ(f->los, LevelOfService::A);
  const OdResult* b = od_of(ic, OdMovement::B);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->vc_exceeds_one);
  EXPECT_EQ(b->los, LevelOfService::F);
  // The interchange LOS comes from the weighted ETT alone.
  const double ett = (f->ett_s * 100.0 + b->ett_s * 300.0) / 400.0;
  EXPECT_EQ(*ic.interchange_ett_s, ett);
  EXPECT_EQ(*ic.interchange_los, interchange_los_from_ett(ett));

  // Speed not above 0: EDTT = 0.
  ic.extra_distance_speed_mph = 0.0;
  ic = analyzed(ic);
  EXPECT_EQ(od_of(ic, OdMovement::F)->edtt_s, 0.0);
}

// Without reported demand there is no interchange ETT: the earlier run's
// pair is cleared, as for a record never analysed.
TEST(InterchangeTravelTime, NoReportedDemandClearsTheInterchangeResults) {
  Interchange ic = analyzed(diamond());
  ASSERT_TRUE(ic.interchange_ett_s.has_value() && ic.interchange_los.has_value());
  ic.od = OdDemands{};
  ic.od.k = 500;  // never reported
  ic = analyzed(ic);
  EXPECT_TRUE(ic.od_results.empty());
  EXPECT_FALSE(ic.interchange_ett_s.has_value());
  EXPECT_FALSE(ic.interchange_los.has_value());
}

// ---- analysis bounds and document ----------------------------------------------------

TEST(InterchangeAnalyze, RefusesTooManyGreenIntervalsAndKeepsTheRecord) {
  Interchange ic = analyzed(diamond());
  const std::string before = to_json(ic);
  ic.lane_groups[3].greens.assign(kMaxGreensPerLaneGroup + 1, GreenInterval{0, 1});
  auto r = analyze(ic);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "lane_groups[3] (WbExtThrough): 1001 greens exceed the limit of 1000 intervals");
  ic.lane_groups[3].greens = diamond().lane_groups[3].greens;
  EXPECT_EQ(to_json(ic), before);

  ic.lane_groups[3].greens.assign(kMaxGreensPerLaneGroup, GreenInterval{0, 1});
  EXPECT_TRUE(analyze(ic).has_value());
}

TEST(InterchangeDocument, RoundTripWithNonFiniteResults) {
  Interchange ic = diamond();
  ic.od.a = 1e308;
  ic.peak_hour_factor = 0.5;  // O-D A's flow rate overflows to +inf
  ic.lane_groups[6].initial_queue_veh = 5.0;  // and NbRampLeft's d3 is inf - inf
  ic.lane_groups[7].control = FreeFlow{};
  ic = analyzed(ic);
  ASSERT_TRUE(std::isinf(ic.od_adjusted->a));
  ASSERT_TRUE(std::isnan(*result_of(ic, M::NbRampLeft).initial_queue_delay_s));
  ASSERT_TRUE(std::isinf(*result_of(ic, M::WbIntThrough).control_delay_s));
  const std::string text = to_json(ic);
  EXPECT_NE(text.find(R"("od_adjusted":{"a":null,)"), std::string::npos);
  auto back = Interchange::from_json(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  // Every null reads back as the analysis left it: +inf where it was
  // unbounded, NaN only where it was NaN (O-D A and M, and the interchange
  // ETT, a mean over an unbounded demand).
  EXPECT_TRUE(json::equal(*back, ic));
  EXPECT_EQ(back->od_adjusted->a, kInf);
  EXPECT_EQ(result_of(*back, M::NbRampLeft).flow_rate, kInf);
  EXPECT_TRUE(std::isnan(*result_of(*back, M::NbRampLeft).control_delay_s));
  EXPECT_EQ(*result_of(*back, M::WbIntThrough).control_delay_s, kInf);
  EXPECT_EQ(od_of(*back, OdMovement::J)->ett_s, kInf);
  EXPECT_TRUE(std::isnan(od_of(*back, OdMovement::M)->ett_s));
  EXPECT_TRUE(std::isnan(*back->interchange_ett_s));
  EXPECT_EQ(to_json(*back), text);

  // The demand volumes themselves keep rejecting null.
  std::string bad = text;
  bad.replace(bad.find(R"("od":{"a":1e308)"), 15, R"("od":{"a":null)");
  auto refused = Interchange::from_json(bad);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().rfind("invalid interchange JSON: invalid type: null, expected f64 at line 1 column ", 0),
            0u)
      << refused.error();
}

// Demand without capacity: a signalized group without green (EbIntLeft) and
// a yielding turn without capacity (NbRampRight); a queue without storage
// (SbRampLeft). Read back, the record equals the analysed one.
TEST(InterchangeDocument, UnboundedResultsReadBackAsAnalysed) {
  Interchange ic = diamond();
  ic.lane_groups[2].greens.clear();
  ic.lane_groups[2].storage_ft = 200.0;
  YieldTurnInput y = yield_input();
  y.conflicting_green_s = 100.0;
  y.conflicting_flow_per_lane = 2000.0;
  y.proportion_on_green = 1.0;
  ic.lane_groups[7].control = y;
  ic.lane_groups[8].storage_ft = 0.0;
  ic = analyzed(ic);
  const std::string text = to_json(ic);
  auto back = Interchange::from_json(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_TRUE(json::equal(*back, ic));
  const LaneGroupResult& unserved = result_of(*back, M::EbIntLeft);
  EXPECT_EQ(*unserved.vc_ratio, kInf);
  EXPECT_EQ(*unserved.uniform_delay_s, kInf);
  EXPECT_EQ(*unserved.incremental_delay_s, kInf);
  EXPECT_EQ(*unserved.control_delay_s, kInf);
  EXPECT_FALSE(unserved.back_of_queue_veh.has_value());  // not computed, storage or not
  EXPECT_FALSE(unserved.queue_storage_ratio.has_value());
  EXPECT_EQ(*result_of(*back, M::NbRampRight).control_delay_s, kInf);
  EXPECT_EQ(*result_of(*back, M::SbRampLeft).queue_storage_ratio, kInf);
  EXPECT_EQ(od_of(*back, OdMovement::E)->ett_s, kInf);
  EXPECT_EQ(od_of(*back, OdMovement::B)->control_delay_s, kInf);
  EXPECT_EQ(*back->interchange_ett_s, kInf);
  EXPECT_EQ(repr(*back), "Interchange(form=Diamond, ett=Some(inf), los=Some(F))");
  ASSERT_TRUE(analyze(*back).has_value());
  EXPECT_EQ(to_json(*back), text);
}

// A null the rest of the document does not explain is left as read: an
// interchange without reported demand (ETT and LOS null), an O-D ETT beside
// a letter other than F, a result that does not pair with its lane group.
TEST(InterchangeDocument, NullsTheDocumentDoesNotExplainStayAsRead) {
  Interchange none = diamond();
  none.od = OdDemands{};
  none = analyzed(none);
  auto back = Interchange::from_json(to_json(none));
  ASSERT_TRUE(back.has_value());
  EXPECT_FALSE(back->interchange_ett_s.has_value());
  EXPECT_FALSE(back->interchange_los.has_value());

  Interchange ic = diamond();
  ic.lane_groups[2].greens.clear();  // EbIntLeft: O-D E unbounded, F
  ic = analyzed(ic);
  std::string text = to_json(ic);
  const std::string e = R"({"movement":"E",)";
  const std::size_t at = text.find(e);
  ASSERT_NE(at, std::string::npos);
  const std::size_t los = text.find(R"("los":"F")", at);
  text.replace(los, 9, R"("los":"B")");
  back = Interchange::from_json(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_TRUE(std::isnan(od_of(*back, OdMovement::E)->ett_s));
  // O-D N, through the same group and F, reads its unbounded delay.
  EXPECT_EQ(od_of(*back, OdMovement::N)->control_delay_s, kInf);

  const std::string lg = R"({"movement":"EbIntLeft","flow_rate")";
  text.replace(text.find(lg), lg.size(), R"({"movement":"WbIntLeft","flow_rate")");
  back = Interchange::from_json(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_FALSE(back->results[2].control_delay_s.has_value());
  EXPECT_FALSE(back->results[2].vc_ratio.has_value());
}

TEST(InterchangeDocument, FiniteRecordReadsBackEqual) {
  Interchange ic = diamond();
  ic.ddi_wb_lane_config = DdiLaneConfiguration::ThreeLaneExclusiveMiddleShared;
  YieldTurnInput y = yield_input();
  y.proportion_on_green = 0.25;
  ic.lane_groups[7].control = y;
  ic.lane_groups[9].control = FreeFlow{};
  ic = analyzed(ic);
  const std::string text = to_json(ic);
  auto back = Interchange::from_json(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_TRUE(json::equal(*back, ic));
  EXPECT_NE(text.find(R"("control":{"YieldControlled":{"critical_headway_s":5.0,)"), std::string::npos);
  EXPECT_EQ(repr(ic).rfind("Interchange(form=Diamond, ett=Some(", 0), 0u);
}

}  // namespace
