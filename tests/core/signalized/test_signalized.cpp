#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "hcm/signalized/actuated.hpp"
#include "hcm/signalized/bicycle.hpp"
#include "hcm/signalized/pedestrian.hpp"
#include "hcm/signalized/signalized.hpp"
#include "hcm/utils/json/json.hpp"

namespace {

using namespace hcm::signalized;
namespace json = hcm::utils::json;
constexpr double kInf = std::numeric_limits<double>::infinity();

PhaseTiming phase(std::uint8_t no, double duration, double yellow = 4.0, double red = 1.0) {
  PhaseTiming p;
  p.phase_no = no;
  p.duration_s = duration;
  p.yellow_s = yellow;
  p.red_clearance_s = red;
  return p;
}

// A through-only approach: `lanes` through lanes carrying `volume` veh/h.
SignalApproach through_approach(Direction d, std::uint32_t lanes, double volume, std::uint8_t phase_no = 2,
                                double duration = 50.0) {
  SignalApproach a;
  a.direction = d;
  a.volume_through = volume;
  a.through_lanes = lanes;
  a.receiving_lanes = lanes;
  a.lane_width_ft = 12.0;
  a.speed_limit_mph = 35.0;
  a.through_phase = phase(phase_no, duration);
  return a;
}

SignalizedIntersection intersection(double cycle = 100.0) {
  SignalizedIntersection si;
  si.cycle_length_s = cycle;
  si.analysis_period_h = 0.25;
  si.base_saturation_flow = 1900.0;
  return si;
}

const LaneGroup& only_group(const SignalizedIntersection& si) {
  EXPECT_EQ(si.lane_groups.size(), 1u);
  return si.lane_groups.front();
}

// ---- document ---------------------------------------------------------------------

const char* kMinimal = R"({"cycle_length_s":100,"analysis_period_h":0.25,"base_saturation_flow":1900,
 "area_type_cbd":false,"control":"PretimedSignal","sneakers_per_cycle":2,"approaches":[
 {"direction":"NB","volume_left":0,"volume_through":800,"volume_right":0,"volume_rtor":0,
  "pct_heavy_vehicles_left":0,"pct_heavy_vehicles_through":0,"platoon_ratio_left":1,"platoon_ratio_through":1,
  "upstream_filtering_i":1,"initial_queue_through_veh":0,"initial_queue_left_veh":0,"ped_flow_ph":0,
  "bike_flow_ph":0,"exclusive_left_lanes":0,"through_lanes":2,"exclusive_right_lanes":0,
  "shared_left_through_lane":false,"shared_right_through_lane":false,"lane_width_ft":12,"grade_pct":0,
  "receiving_lanes":2,"parking_present":false,"parking_maneuvers_h":0,"bus_stops_h":0,"speed_limit_mph":35,
  "opposing_right_turn_influences_gaps":false,"left_turn_mode":"NotPresent","left_turn_sequence":{"LeadLead":null},
  "through_phase":{"phase_no":2,"duration_s":50,"yellow_s":4,"red_clearance_s":1}}]})";

// Replaces the first occurrence of `find` in the minimal document.
std::string edited(const std::string& find, const std::string& replace) {
  std::string doc = kMinimal;
  const auto at = doc.find(find);
  EXPECT_NE(at, std::string::npos) << find;
  if (at != std::string::npos) doc.replace(at, find.size(), replace);
  return doc;
}

TEST(SignalizedDocument, MinimalDocumentTakesDefaultsAndRoundTrips) {
  auto si = SignalizedIntersection::from_json(kMinimal);
  ASSERT_TRUE(si) << si.error();
  const SignalApproach& a = si->approaches.at(0);
  EXPECT_EQ(a.left_turn_sequence, LeftTurnSequence::LeadLead);
  EXPECT_FALSE(a.peak_hour_factor);
  EXPECT_FALSE(a.left_phase);
  EXPECT_FALSE(a.through_phase.max_green_s);
  EXPECT_FALSE(a.through_phase.recall_max);
  EXPECT_TRUE(si->lane_groups.empty());
  EXPECT_FALSE(si->intersection_delay_s);
  const std::string out = to_json(*si);
  EXPECT_NE(out.find(R"("lane_groups":[],"approach_results":[],"intersection_delay_s":null,)"
                     R"("intersection_los":null,"critical_vc_ratio":null})"),
            std::string::npos);
  EXPECT_NE(out.find(R"("left_phase":null,"through_phase":{"phase_no":2,)"), std::string::npos);
  // After an analysis the document, results included, reads back equal.
  ASSERT_TRUE(analyze(*si));
  auto back = SignalizedIntersection::from_json(to_json(*si));
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(json::equal(*si, *back));
  EXPECT_EQ(to_json(*back), to_json(*si));
}

TEST(SignalizedDocument, ArrayFormsAndPhaseNumberRange) {
  auto ok = SignalizedIntersection::from_json(edited(R"("phase_no":2)", R"("phase_no":255)"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->approaches[0].through_phase.phase_no, 255);
  // A phase timing as an array of its first eight elements.
  auto arr = SignalizedIntersection::from_json(
      edited(R"({"phase_no":2,"duration_s":50,"yellow_s":4,"red_clearance_s":1})", "[3,40,3.5,1.5,30,null,7,9]"));
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->approaches[0].through_phase.phase_no, 3);
  EXPECT_EQ(arr->approaches[0].through_phase.max_green_s, 30.0);
  EXPECT_EQ(arr->approaches[0].through_phase.ped_clear_s, 9.0);
  EXPECT_FALSE(arr->approaches[0].through_phase.recall_max);
  // The root as an array of its seven required elements.
  auto root = SignalizedIntersection::from_json(R"([90,0.25,1900,true,"ActuatedSignal",2,[]])");
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(root->control, ControlType::ActuatedSignal);
  auto short_root = SignalizedIntersection::from_json(R"([90,0.25,1900,true,"ActuatedSignal",2])");
  ASSERT_FALSE(short_root);
  EXPECT_NE(short_root.error().find("invalid length 6, expected struct SignalizedIntersection with 12 elements"),
            std::string::npos)
      << short_root.error();
  // A lane group needs all 30 elements in the array form.
  auto lg = json::read<LaneGroup>(R"(["NB","ExclusiveThrough",2,1,100.0])");
  ASSERT_FALSE(lg);
  EXPECT_NE(lg.error().find("expected struct LaneGroup with 30 elements"), std::string::npos) << lg.error();
}

TEST(SignalizedDocument, Errors) {
  struct Case {
    std::string find, replace, message;
  };
  const Case cases[] = {
      {R"("left_turn_sequence":{"LeadLead":null})", R"("left_turn_sequence":"leadlead")",
       "unknown variant `leadlead`, expected one of `LeadLead`, `LeadLag`, `LagLead`, `LagLag`, `PermLead`, "
       "`PermLag`, `PermPerm`"},
      {R"("phase_no":2)", R"("phase_no":256)", "invalid value: integer `256`, expected u8"},
      {R"("cycle_length_s":100,)", "", "missing field `cycle_length_s`"},
      {R"("grade_pct":0,)", R"("grade_pct":0,"grade_pct":1,)", "duplicate field `grade_pct`"},
      {R"("through_phase":{"phase_no":2,"duration_s":50,"yellow_s":4,"red_clearance_s":1})",
       R"("through_phase":[2,50,4,1,null,null,null])",
       "invalid length 7, expected struct PhaseTiming with 11 elements"},
  };
  for (const Case& c : cases) {
    auto si = SignalizedIntersection::from_json(edited(c.find, c.replace));
    ASSERT_FALSE(si) << c.find;
    EXPECT_NE(si.error().find(c.message), std::string::npos) << si.error();
    EXPECT_NE(si.error().find(" at line "), std::string::npos) << si.error();
  }
  auto scalar = SignalizedIntersection::from_json("5");
  ASSERT_FALSE(scalar);
  EXPECT_NE(scalar.error().find("expected struct SignalizedIntersection"), std::string::npos) << scalar.error();
}


// ---- saturation flows -----------------------------------------------------------------

// The adjusted through saturation flow of a one-lane through approach.
double through_sat_flow(const SignalApproach& a, bool cbd = false) {
  SignalizedIntersection si = intersection();
  si.area_type_cbd = cbd;
  si.approaches = {a};
  EXPECT_TRUE(analyze(si));
  return only_group(si).sat_flow.value();
}

TEST(SignalizedSaturation, AdjustmentFactors) {
  struct Case {
    const char* what;
    double width, grade, hv, buses;
    bool cbd;
    double factor;  // product of the adjustments
  };
  const Case cases[] = {
      {"width 9.99", 9.99, 0, 0, 0, false, 0.96},
      {"width 10", 10.0, 0, 0, 0, false, 1.0},
      {"width 12.9", 12.9, 0, 0, 0, false, 1.0},
      {"width 12.91", 12.91, 0, 0, 0, false, 1.04},
      {"downgrade -4", 12, -4, 0, 0, false, 1.0828},
      {"upgrade +4", 12, 4, 0, 0, false, 0.9504},
      {"10 % heavy, level", 12, 0, 10, 0, false, (100.0 - 7.8) / 100.0},
      {"300 buses count as 250", 12, 0, 0, 300, false, 0.0},
      {"CBD", 12, 0, 0, 0, true, 0.9},
  };
  for (const Case& c : cases) {
    SignalApproach a = through_approach(Direction::NB, 1, 500);
    a.lane_width_ft = c.width;
    a.grade_pct = c.grade;
    a.pct_heavy_vehicles_through = c.hv;
    a.bus_stops_h = c.buses;
    const double expected = c.buses > 0 ? 1900.0 * 0.05 : 1900.0 * c.factor;
    EXPECT_NEAR(through_sat_flow(a, c.cbd), expected, 1e-9) << c.what;
  }
  // 200 buses: 1 - 14.4 * 200 / 3600 = 0.2.
  SignalApproach a = through_approach(Direction::NB, 1, 500);
  a.bus_stops_h = 200;
  EXPECT_NEAR(through_sat_flow(a), 1900.0 * 0.2, 1e-9);
  // Lane utilization: 2 lanes 0.952, 3 lanes 0.908.
  SignalApproach two = through_approach(Direction::NB, 2, 500);
  EXPECT_NEAR(through_sat_flow(two), 1900.0 * 0.952, 1e-9);
  SignalApproach three = through_approach(Direction::NB, 3, 500);
  EXPECT_NEAR(through_sat_flow(three), 1900.0 * 0.908, 1e-9);
}

TEST(SignalizedSaturation, VolumesAfterPeakHourFactorAndRtor) {
  // A PHF of 0 is one not given; a negative one is refused (below).
  for (std::optional<double> phf : {std::optional<double>{}, std::optional<double>{0.0}}) {
    SignalApproach a = through_approach(Direction::NB, 1, 500);
    a.exclusive_right_lanes = 1;
    a.volume_right = 100;
    a.volume_rtor = 150;  // more than the right-turn flow: v_R = 0
    a.peak_hour_factor = phf;
    SignalizedIntersection si = intersection();
    si.approaches = {a};
    ASSERT_TRUE(analyze(si));
    ASSERT_EQ(si.lane_groups.size(), 2u);
    EXPECT_EQ(si.lane_groups[0].flow_rate, 500.0);
    EXPECT_EQ(si.lane_groups[1].kind, LaneGroupKind::ExclusiveRight);
    EXPECT_EQ(si.lane_groups[1].flow_rate, 0.0);
  }
  SignalApproach a = through_approach(Direction::NB, 1, 450);
  a.peak_hour_factor = 0.9;
  SignalizedIntersection si = intersection();
  si.approaches = {a};
  ASSERT_TRUE(analyze(si));
  EXPECT_DOUBLE_EQ(only_group(si).flow_rate, 500.0);
}

TEST(SignalizedSaturation, NegativePeakHourFactorIsRefused) {
  SignalApproach a = through_approach(Direction::NB, 1, 500);
  a.peak_hour_factor = -1.0;
  SignalizedIntersection si = intersection();
  si.approaches = {a};
  auto r = analyze(si);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "approach NB: peak_hour_factor must be in [0.25, 1] (0: not given), got -1");
  EXPECT_TRUE(si.lane_groups.empty());
}

TEST(SignalizedSaturation, ParkingFactorOnSharedLanes) {
  // A lone shared right-through lane without right turns: s_SR = s_Sb = s0 * f_p.
  struct Case {
    bool parking;
    double maneuvers, factor;
  };
  const Case cases[] = {{false, 100, 1.0}, {true, 0, 0.9}, {true, 100, 0.4}, {true, 200, 0.05}};
  for (const Case& c : cases) {
    SignalApproach a = through_approach(Direction::NB, 0, 500);
    a.shared_right_through_lane = true;
    a.parking_present = c.parking;
    a.parking_maneuvers_h = c.maneuvers;
    SignalizedIntersection si = intersection();
    si.approaches = {a};
    ASSERT_TRUE(analyze(si));
    EXPECT_EQ(only_group(si).kind, LaneGroupKind::SharedRightThrough);
    EXPECT_NEAR(*only_group(si).sat_flow, 1900.0 * c.factor, 1e-9) << c.maneuvers;
  }
}

TEST(SignalizedSaturation, SharedLaneAssignment) {
  // Only a shared left-through lane (n = 1): the simple assignment puts
  // everything in it.
  SignalApproach a = through_approach(Direction::NB, 0, 400);
  a.shared_left_through_lane = true;
  a.volume_left = 60;
  a.left_turn_mode = LeftTurnMode::Permitted;
  SignalizedIntersection si = intersection();
  si.approaches = {a};
  ASSERT_TRUE(analyze(si));
  EXPECT_DOUBLE_EQ(only_group(si).flow_rate, 460.0);
  EXPECT_DOUBLE_EQ(*only_group(si).p_left_shared, 60.0 / 460.0);
  // One through lane and a shared right-through lane (n = 2): the flows are
  // balanced by saturation flow, so the shared lane carries less than half
  // of through plus right, and all flow is kept.
  SignalApproach b = through_approach(Direction::NB, 1, 600);
  b.shared_right_through_lane = true;
  b.volume_right = 200;
  si.approaches = {b};
  ASSERT_TRUE(analyze(si));
  ASSERT_EQ(si.lane_groups.size(), 2u);
  const double shared = si.lane_groups[1].flow_rate, through = si.lane_groups[0].flow_rate;
  EXPECT_EQ(si.lane_groups[1].kind, LaneGroupKind::SharedRightThrough);
  EXPECT_LT(shared, 400.0);
  EXPECT_NEAR(shared + through, 800.0, 1e-9);
  // The balance by hand: v = 400 per lane gives b = 0.968395..., q_R stays
  // 200, and three iterations settle V_SR.
  EXPECT_NEAR(shared, 382.57026854718055, 1e-9);
  EXPECT_NEAR(*si.lane_groups[1].sat_flow, 1900.0 / (1.0 + 200.0 / shared * 0.18), 1e-9);
}

TEST(SignalizedSaturation, PermittedLeftOpposingFlow) {
  auto permitted_sat = [](bool with_opposing, bool influences) {
    SignalApproach nb = through_approach(Direction::NB, 1, 300);
    nb.exclusive_left_lanes = 1;
    nb.volume_left = 50;
    nb.left_turn_mode = LeftTurnMode::Permitted;
    nb.left_turn_sequence = LeftTurnSequence::PermPerm;
    nb.opposing_right_turn_influences_gaps = influences;
    SignalApproach sb = through_approach(Direction::SB, 1, 400);
    sb.exclusive_right_lanes = 1;
    sb.volume_right = 300;
    SignalizedIntersection si = intersection();
    si.approaches = {nb};
    if (with_opposing) si.approaches.push_back(sb);
    EXPECT_TRUE(analyze(si));
    return *si.lane_groups.at(0).sat_flow_permitted;
  };
  // Without an opposing approach v_o = 0.1 veh/h: s_p is close to 3600 / 2.5.
  EXPECT_NEAR(permitted_sat(false, false), 1440.0, 1.0);
  const double without_rights = permitted_sat(true, false);
  const double with_rights = permitted_sat(true, true);
  EXPECT_LT(with_rights, without_rights);
  // v_o = 400 veh/h through only.
  const double v = 400.0;
  EXPECT_NEAR(without_rights, v * std::exp(-4.5 * v / 3600) / (1 - std::exp(-2.5 * v / 3600)), 1e-9);

  // A protected left turn: no permitted saturation flow at all.
  SignalApproach p = through_approach(Direction::NB, 1, 300);
  p.exclusive_left_lanes = 1;
  p.volume_left = 50;
  p.left_turn_mode = LeftTurnMode::Protected;
  p.left_phase = phase(5, 15);
  SignalizedIntersection si = intersection();
  si.approaches = {p};
  ASSERT_TRUE(analyze(si));
  EXPECT_FALSE(si.lane_groups.at(0).sat_flow_permitted);
  EXPECT_EQ(si.lane_groups.at(0).phase_no, 5);
  EXPECT_DOUBLE_EQ(*si.lane_groups.at(0).sat_flow, 1900.0 / 1.05);
  // NotPresent with exclusive left lanes: no left-turn group, so no lane
  // carries a left-turn volume; without one the through lanes stand alone.
  si.approaches[0].left_turn_mode = LeftTurnMode::NotPresent;
  EXPECT_FALSE(analyze(si));
  si.approaches[0].volume_left = 0;
  ASSERT_TRUE(analyze(si));
  EXPECT_EQ(only_group(si).kind, LaneGroupKind::ExclusiveThrough);
}

// Pedestrian-bicycle factor of an exclusive right-turn lane, seen in s_R.
// C = 100, g_T = 45; one turning lane.
TEST(SignalizedSaturation, RightTurnPedestrianBicycleFactor) {
  struct Case {
    double ped, bike;
    bool walk;  // walk 7 + clear 13: g_ped = 20
    std::uint32_t receiving;
    double f_Rpb;
  };
  const double occ_bg = (100.0 * 100.0 / 45.0) / 2700.0 + 0.02;
  const Case cases[] = {
      {0, 0, true, 2, 1.0},
      // v_pg = 1000 exactly: OCC_pg = 0.5; OCC_r = 20/45 * 0.5; more receiving lanes than turning
      {200, 0, true, 2, 1.0 - 0.6 * (20.0 / 45.0 * 0.5)},
      // no walk interval: g_ped = g_T, v_pg = 444.4
      {200, 0, false, 1, 1.0 - (100.0 * 200.0 / 45.0) / 2000.0},
      // v_pg capped at 5000: OCC_pg = min(0.9, 0.4 + 0.5)
      {2000, 0, true, 2, 1.0 - 0.6 * (20.0 / 45.0 * 0.9)},
      {0, 100, true, 1, 1.0 - occ_bg},
      {200, 100, true, 1, 1.0 - (occ_bg + 2.0 / 9.0 - 2.0 / 9.0 * occ_bg)},
  };
  for (const Case& c : cases) {
    SignalApproach a = through_approach(Direction::NB, 1, 300);
    a.exclusive_right_lanes = 1;
    a.volume_right = 100;
    a.receiving_lanes = c.receiving;
    a.ped_flow_ph = c.ped;
    a.bike_flow_ph = c.bike;
    if (c.walk) {
      a.through_phase.walk_s = 7.0;
      a.through_phase.ped_clear_s = 13.0;
    }
    SignalizedIntersection si = intersection();
    si.approaches = {a};
    ASSERT_TRUE(analyze(si));
    const LaneGroup& right = si.lane_groups.back();
    ASSERT_EQ(right.kind, LaneGroupKind::ExclusiveRight);
    EXPECT_NEAR(*right.sat_flow, 1900.0 / 1.18 * c.f_Rpb, 1e-9) << c.ped << " " << c.bike;
  }
}

// The permitted period of each left-turn sequence. Own through D_T = 50 and
// left D_L = 15, opposing through D_o = 46 and left D_oL, Y + R_c = 5
// everywhere; the opposing approach carries no flow, so t_o = 0.
TEST(SignalizedSaturation, PermittedPeriodBySequence) {
  struct Case {
    LeftTurnSequence seq;
    double D_oL, g_p;
  };
  const Case cases[] = {
      // P0 = min(B, A) = min(45.5, 41); l_p = 10.5 - (15 - 5) = 0.5; a = 2
      {LeftTurnSequence::LeadLead, 10.5, 42.5},
      // B = 36; l_p = min(2, 20 - 10): at most 2 s
      {LeftTurnSequence::LeadLead, 20.0, 36.0},
      // P0 = g'_T - D_L = 30; no start-up loss
      {LeftTurnSequence::LeadLag, 10.5, 32.0},
      // P0 = g'_o - D_oL = 30.5; l_p = 2, no end extension
      {LeftTurnSequence::LagLead, 10.5, 28.5},
      // P0 = min(41, 45); a = min(2, D_o - g'_T) = 1
      {LeftTurnSequence::LagLag, 10.5, 40.0},
      {LeftTurnSequence::PermLead, 10.5, 30.5},
      {LeftTurnSequence::PermLag, 10.5, 41.0},
      // P0 = A = D_o - (Y + R_c)_T
      {LeftTurnSequence::PermPerm, 10.5, 41.0},
  };
  for (const Case& c : cases) {
    SignalApproach nb = through_approach(Direction::NB, 1, 300, 2, 50.0);
    nb.exclusive_left_lanes = 1;
    nb.volume_left = 100;
    nb.left_turn_mode = LeftTurnMode::ProtectedPermitted;
    nb.left_turn_sequence = c.seq;
    nb.left_phase = phase(5, 15.0);
    SignalApproach sb = through_approach(Direction::SB, 1, 0, 6, 46.0);
    sb.left_phase = phase(1, c.D_oL);
    SignalizedIntersection si = intersection();
    si.approaches = {nb, sb};
    ASSERT_TRUE(analyze(si));
    const LaneGroup& left = si.lane_groups.at(0);
    ASSERT_EQ(left.kind, LaneGroupKind::ExclusiveLeft);
    EXPECT_DOUBLE_EQ(*left.g_p, c.g_p) << json::write(c.seq) << " D_oL " << c.D_oL;
    // Without an opposing queue the whole permitted period is unsaturated.
    EXPECT_DOUBLE_EQ(*left.g_u, c.g_p) << json::write(c.seq);
  }
}

// Critical flow ratio of an axis with a protected left turn (Equation 19-30):
// the larger of the two ring sums decides both y and the lost time.
TEST(SignalizedDelay, CriticalRatioWithProtectedLeft) {
  const double s_LP = 1900.0 / 1.05;
  const double y_PL = 200.0 / s_LP;  // g_L * s_LP / C = 289.5 veh/h: all 200 go protected
  struct Case {
    double nb_through, Y_c, L_c;
  };
  const Case cases[] = {
      // NB left + SB through wins: SB through lost time plus NB left lost time (3 + 1)
      {600.0, y_PL + 400.0 / 1900.0, 5.0 + 4.0},
      // NB through + SB left (none) wins: NB through lost time only
      {700.0, 700.0 / 1900.0, 5.0},
  };
  for (const Case& c : cases) {
    SignalApproach nb = through_approach(Direction::NB, 1, c.nb_through, 2);
    nb.exclusive_left_lanes = 1;
    nb.volume_left = 200;
    nb.left_turn_mode = LeftTurnMode::Protected;
    nb.left_phase = phase(5, 20.0, 3.0, 1.0);
    SignalizedIntersection si = intersection();
    si.approaches = {nb, through_approach(Direction::SB, 1, 400, 6)};
    ASSERT_TRUE(analyze(si));
    EXPECT_NEAR(*si.critical_vc_ratio, 100.0 / (100.0 - c.L_c) * c.Y_c, 1e-12) << c.nb_through;
  }
}

// ---- lane groups, delay, LOS -------------------------------------------------------------

TEST(SignalizedDelay, ThroughGroupClosedForm) {
  SignalizedIntersection si = intersection();
  si.approaches = {through_approach(Direction::NB, 2, 1000)};
  ASSERT_TRUE(analyze(si));
  const LaneGroup& g = only_group(si);
  // g = 50 - 4 - 1 = 45 s; s = 1900 * 0.952; P = 0.45.
  const double s = 1900.0 * 0.952, c = 45.0 * s * 2 / 100.0, X = 1000.0 / c;
  EXPECT_DOUBLE_EQ(*g.effective_green_s, 45.0);
  EXPECT_DOUBLE_EQ(*g.capacity, c);
  EXPECT_DOUBLE_EQ(*g.vc_ratio, X);
  // P = g/C: the progression factor is 1.
  const double d1 = 0.5 * 100.0 * 0.55 * 0.55 / (1.0 - X * 0.45);
  EXPECT_NEAR(*g.uniform_delay_s, d1, 1e-9);
  const double d2 = 900.0 * 0.25 * ((X - 1) + std::sqrt((X - 1) * (X - 1) + 8 * 0.5 * 1 * X / (c * 0.25)));
  EXPECT_NEAR(*g.incremental_delay_s, d2, 1e-9);
  EXPECT_EQ(*g.initial_queue_delay_s, 0.0);
  EXPECT_EQ(g.los, los_from_delay(d1 + d2));
  EXPECT_NEAR(*si.intersection_delay_s, d1 + d2, 1e-9);
  // One approach on one axis: X_c = C / (C - L) * v / (N s), L = Y + R_c.
  EXPECT_NEAR(*si.critical_vc_ratio, 100.0 / 95.0 * 1000.0 / (2 * s), 1e-12);
  EXPECT_FALSE(g.queue_storage_ratio);
}

TEST(SignalizedDelay, LosThresholds) {
  struct Case {
    double d;
    LevelOfService los;
  };
  const Case cases[] = {{10.0, LevelOfService::A}, {10.0001, LevelOfService::B}, {20.0, LevelOfService::B},
                        {35.0, LevelOfService::C}, {55.0, LevelOfService::D},   {80.0, LevelOfService::E},
                        {80.0001, LevelOfService::F},
                        {std::numeric_limits<double>::quiet_NaN(), LevelOfService::F}};
  for (const Case& c : cases) EXPECT_EQ(los_from_delay(c.d), c.los) << c.d;
}

TEST(SignalizedDelay, VcRatioOfOneKeepsDelayLos) {
  // c = 45 * 1900 / 100 = 855 exactly.
  struct Case {
    double v;
    LevelOfService los;
  };
  for (const Case& c : {Case{855.0, LevelOfService::E}, Case{855.0855, LevelOfService::F}}) {
    SignalizedIntersection si = intersection();
    si.approaches = {through_approach(Direction::NB, 1, c.v)};
    ASSERT_TRUE(analyze(si));
    const LaneGroup& g = only_group(si);
    EXPECT_EQ(*g.capacity, 855.0);
    EXPECT_EQ(g.los, c.los) << c.v << " d=" << *g.control_delay_s;
    EXPECT_LT(*g.control_delay_s, 80.0);
  }
}

TEST(SignalizedDelay, EdgeGroups) {
  // Zero green: zero capacity, infinite v/c (written null), LOS F. With
  // demand the group is never served: d1, d2 and d are unbounded, and so are
  // the approach and intersection delays; it has no Q1, Q2 or back of queue.
  SignalizedIntersection si = intersection();
  si.approaches = {through_approach(Direction::NB, 1, 300, 2, 5.0)};
  ASSERT_TRUE(analyze(si));
  const LaneGroup& g = only_group(si);
  EXPECT_EQ(*g.capacity, 0.0);
  EXPECT_TRUE(std::isinf(*g.vc_ratio));
  EXPECT_EQ(*g.incremental_delay_s, kInf);
  EXPECT_EQ(*g.uniform_delay_s, kInf);
  EXPECT_EQ(*g.control_delay_s, kInf);
  EXPECT_EQ(g.los, LevelOfService::F);
  EXPECT_FALSE(g.q1_veh || g.q2_veh || g.back_of_queue_veh || g.back_of_queue_95_veh);
  EXPECT_EQ(*g.q3_veh, 0.0);
  EXPECT_EQ(si.approach_results.at(0).control_delay_s, kInf);
  EXPECT_EQ(si.approach_results.at(0).los, LevelOfService::F);
  EXPECT_EQ(*si.intersection_delay_s, kInf);
  EXPECT_EQ(si.intersection_los, LevelOfService::F);
  EXPECT_NE(lane_groups_json(si).find(R"("vc_ratio":null)"), std::string::npos);
  // Without demand: d2 = 0 and a finite uniform delay of C/2 (the limit of
  // the progression term), weighted by no flow.
  si.approaches = {through_approach(Direction::NB, 1, 0, 2, 5.0)};
  ASSERT_TRUE(analyze(si));
  const LaneGroup& idle = only_group(si);
  EXPECT_FALSE(idle.vc_ratio);  // 0/0: no v/c
  EXPECT_EQ(idle.los, LevelOfService::F);
  EXPECT_EQ(*idle.incremental_delay_s, 0.0);
  EXPECT_DOUBLE_EQ(*idle.uniform_delay_s, 50.0);
  EXPECT_EQ(*idle.back_of_queue_veh, 0.0);
  EXPECT_EQ(*si.intersection_delay_s, 0.0);

  // An approach without lanes: flow -0.0, delay 0, LOS A.
  SignalizedIntersection empty = intersection();
  empty.approaches = {through_approach(Direction::EB, 0, 0)};
  ASSERT_TRUE(analyze(empty));
  ASSERT_EQ(empty.approach_results.size(), 1u);
  EXPECT_TRUE(std::signbit(empty.approach_results[0].flow_rate));
  EXPECT_EQ(empty.approach_results[0].los, LevelOfService::A);
  EXPECT_EQ(empty.intersection_los, LevelOfService::A);
  EXPECT_NE(to_json(empty).find(R"("flow_rate":-0.0)"), std::string::npos) << to_json(empty);

  // No approaches: X_c = 0.
  SignalizedIntersection none = intersection();
  ASSERT_TRUE(analyze(none));
  EXPECT_EQ(*none.critical_vc_ratio, 0.0);
  EXPECT_EQ(*none.intersection_delay_s, 0.0);
}

TEST(SignalizedDelay, PermittedLeftSneakersGiveCapacity) {
  // A permitted exclusive left turn facing a heavy opposing flow: g_u = 0,
  // so its capacity is the sneakers alone, 3600 * 2 / C per lane.
  SignalizedIntersection si = intersection(100.0);
  SignalApproach nb = through_approach(Direction::NB, 1, 300);
  nb.exclusive_left_lanes = 1;
  nb.volume_left = 50;
  nb.left_turn_mode = LeftTurnMode::Permitted;
  nb.left_turn_sequence = LeftTurnSequence::PermPerm;
  SignalApproach sb = through_approach(Direction::SB, 1, 1700);
  si.approaches = {nb, sb};
  ASSERT_TRUE(analyze(si));
  const LaneGroup& left = si.lane_groups.at(0);
  ASSERT_EQ(left.kind, LaneGroupKind::ExclusiveLeft);
  EXPECT_EQ(*left.g_u, 0.0);
  EXPECT_DOUBLE_EQ(*left.capacity, 72.0);
  EXPECT_EQ(left.phase_no, 2);
}

TEST(SignalizedDelay, InitialQueueAndStorage) {
  SignalizedIntersection si = intersection();
  SignalApproach a = through_approach(Direction::NB, 1, 1000);  // c = 45 * 1900 / 100 = 855 < v
  a.initial_queue_through_veh = 10;
  a.storage_through_ft = 0.0;
  si.approaches = {a};
  ASSERT_TRUE(analyze(si));
  const LaneGroup& g = only_group(si);
  EXPECT_DOUBLE_EQ(*g.q3_veh, 10.0);  // oversaturated: Q_b / N
  EXPECT_GT(*g.initial_queue_delay_s, 0.0);
  // No storage: the queue does not fit at all.
  EXPECT_EQ(*g.queue_storage_ratio, kInf);
  EXPECT_EQ(*g.queue_storage_ratio_95, kInf);
  EXPECT_NE(lane_groups_json(si).find(R"("queue_storage_ratio":null,"queue_storage_ratio_95":null)"),
            std::string::npos);
  EXPECT_LE(*g.back_of_queue_95_veh, 1.8 * (*g.q1_veh + *g.q2_veh) + *g.q3_veh + 1e-9);
  // Without a queue a storage of 0 fits (0), and without a storage the ratios are absent.
  si.approaches[0].volume_through = 0.0;
  si.approaches[0].initial_queue_through_veh = 0.0;
  ASSERT_TRUE(analyze(si));
  EXPECT_EQ(*only_group(si).back_of_queue_veh, 0.0);
  EXPECT_EQ(*only_group(si).queue_storage_ratio, 0.0);
  EXPECT_EQ(*only_group(si).queue_storage_ratio_95, 0.0);
  si.approaches[0].volume_through = 1000.0;
  si.approaches[0].storage_through_ft.reset();
  ASSERT_TRUE(analyze(si));
  EXPECT_FALSE(only_group(si).queue_storage_ratio || only_group(si).queue_storage_ratio_95);

  si.analysis_period_h = 0.0;
  ASSERT_TRUE(analyze(si));
  EXPECT_EQ(*only_group(si).initial_queue_delay_s, 0.0);
  EXPECT_EQ(*only_group(si).q3_veh, 0.0);
}

TEST(SignalizedAnalysis, RepeatableAndTimingLimit) {
  SignalizedIntersection si = intersection();
  si.approaches = {through_approach(Direction::NB, 1, 500)};
  si.approaches[0].shared_left_through_lane = true;
  si.approaches[0].volume_left = 80;
  si.approaches[0].left_turn_mode = LeftTurnMode::Permitted;
  ASSERT_TRUE(analyze(si));
  const std::string first = to_json(si);
  ASSERT_TRUE(analyze(si));
  EXPECT_EQ(to_json(si), first);

  SignalizedIntersection big = si;
  big.cycle_length_s = 1e9;
  auto r = analyze(big);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cycle_length_s must be within 3600 s, got 1000000000");
  EXPECT_EQ(to_json(big).find("1000000000") != std::string::npos, true);
  big.cycle_length_s = 100;
  big.approaches[0].through_phase.yellow_s = -5000;
  r = analyze(big);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "phase 2 yellow_s must be within 3600 s, got -5000");
}

// ---- a document read back -------------------------------------------------------------------

// The record read from the document of `analysed`.
SignalizedIntersection read_back(const SignalizedIntersection& analysed) {
  auto back = SignalizedIntersection::from_json(to_json(analysed));
  EXPECT_TRUE(back) << back.error();
  return back ? *back : SignalizedIntersection{};
}

TEST(SignalizedReadBack, NullsOfAnUnservedGroupReadAsUnbounded) {
  // NB's through phase of exactly Y + R_c: no capacity for 300 veh/h, a
  // storage of 120 ft; SB without demand on a phase of Y + R_c (0/0); EB served.
  SignalizedIntersection si = intersection();
  si.approaches = {through_approach(Direction::NB, 1, 300, 2, 5.0), through_approach(Direction::SB, 1, 0, 6, 5.0),
                   through_approach(Direction::EB, 2, 600, 4, 90.0)};
  si.approaches[0].storage_through_ft = 120.0;
  ASSERT_TRUE(analyze(si));
  const SignalizedIntersection back = read_back(si);
  ASSERT_EQ(back.lane_groups.size(), 3u);
  const LaneGroup& nb = back.lane_groups[0];
  EXPECT_EQ(*nb.vc_ratio, kInf);
  EXPECT_EQ(*nb.uniform_delay_s, kInf);
  EXPECT_EQ(*nb.incremental_delay_s, kInf);
  EXPECT_EQ(*nb.control_delay_s, kInf);
  EXPECT_EQ(*nb.queue_storage_ratio, kInf);
  EXPECT_EQ(*nb.queue_storage_ratio_95, kInf);
  EXPECT_FALSE(nb.q1_veh || nb.q2_veh || nb.back_of_queue_veh || nb.back_of_queue_95_veh);
  EXPECT_FALSE(back.lane_groups[1].vc_ratio);
  EXPECT_EQ(back.approach_results[0].control_delay_s, kInf);
  EXPECT_EQ(back.approach_results[1].control_delay_s, 0.0);
  EXPECT_EQ(*back.intersection_delay_s, kInf);
  EXPECT_EQ(str(back), "Signalized intersection: control delay inf s/veh, LOS F");
  EXPECT_EQ(to_json(back), to_json(si));
  // Only a null is read: a finite figure a document gives stays as given.
  EXPECT_EQ(back.lane_groups[2].control_delay_s, si.lane_groups[2].control_delay_s);
}

TEST(SignalizedReadBack, NullsThatStandForNaNStayNaN) {
  // At T = 0 the incremental delay of a served group is 0 * inf: NaN, as
  // are its control delay, Q2, back of queue and storage ratios, the
  // approach and intersection delays; NB's unserved group stays unbounded.
  SignalizedIntersection si = intersection();
  si.analysis_period_h = 0.0;
  si.approaches = {through_approach(Direction::NB, 1, 300, 2, 5.0), through_approach(Direction::EB, 2, 600, 4, 90.0)};
  si.approaches[1].storage_through_ft = 0.0;
  ASSERT_TRUE(analyze(si));
  const SignalizedIntersection back = read_back(si);
  const LaneGroup& eb = back.lane_groups.at(1);
  for (const std::optional<double>* x : {&eb.incremental_delay_s, &eb.control_delay_s, &eb.q2_veh,
                                         &eb.back_of_queue_veh, &eb.back_of_queue_95_veh, &eb.queue_storage_ratio,
                                         &eb.queue_storage_ratio_95}) {
    ASSERT_TRUE(x->has_value());
    EXPECT_TRUE(std::isnan(**x));
  }
  EXPECT_EQ(back.approach_results[0].control_delay_s, kInf);
  EXPECT_TRUE(std::isnan(back.approach_results[1].control_delay_s));
  EXPECT_TRUE(std::isnan(*back.intersection_delay_s));
  EXPECT_TRUE(std::isnan(*si.intersection_delay_s));
  EXPECT_EQ(str(back), str(si));
}

TEST(SignalizedReadBack, CriticalRatioAndDocumentsWithoutResults) {
  // Lost time 100 s on a 100 s cycle: X_c is unbounded.
  SignalizedIntersection si = intersection();
  si.approaches = {through_approach(Direction::NB, 1, 300, 2, 5.0)};
  si.approaches[0].through_phase = phase(2, 5.0, 50.0, 50.0);
  ASSERT_TRUE(analyze(si));
  EXPECT_EQ(*read_back(si).critical_vc_ratio, kInf);
  // A document without results keeps its nulls: a lane group without a
  // capacity, and no intersection LOS.
  SignalizedIntersection fresh = intersection();
  fresh.approaches = si.approaches;
  LaneGroup given;
  given.flow_rate = 300.0;
  fresh.lane_groups = {given};
  const SignalizedIntersection back = read_back(fresh);
  EXPECT_FALSE(back.lane_groups.at(0).vc_ratio || back.lane_groups[0].control_delay_s);
  EXPECT_FALSE(back.intersection_delay_s || back.critical_vc_ratio);
}

// ---- queries and right turn on red ----------------------------------------------------------

TEST(SignalizedQueries, RtorEstimateAndApproachLookup) {
  SignalizedIntersection si = intersection();
  SignalApproach nb = through_approach(Direction::NB, 1, 400);
  nb.exclusive_right_lanes = 1;
  nb.volume_right = 200;
  nb.peak_hour_factor = 0.9;
  SignalApproach wb = through_approach(Direction::WB, 1, 400, 4);
  wb.exclusive_left_lanes = 1;
  wb.volume_left = 150;
  wb.left_turn_mode = LeftTurnMode::Protected;
  wb.left_phase = phase(7, 15);
  si.approaches = {nb, wb};
  EXPECT_DOUBLE_EQ(*estimate_rtor_volume(si, "nb"), 150.0);
  EXPECT_EQ(*estimate_rtor_volume(si, "WB"), 0.0);  // SB has no approach
  EXPECT_EQ(estimate_rtor_volume(si, "east").error(), "unknown direction EAST");
  apply_rtor_estimates(si);
  EXPECT_DOUBLE_EQ(si.approaches[0].volume_rtor, 150.0);
  EXPECT_EQ(si.approaches[1].volume_rtor, 0.0);

  EXPECT_EQ(approach_result(si, "NB").error(), "no approach NB");  // before an analysis
  ASSERT_TRUE(analyze(si));
  EXPECT_EQ(*approach_result(si, "wb"), &si.approach_results[1]);
  EXPECT_EQ(approach_result(si, "north").error(), "no approach north");
}

TEST(SignalizedQueries, TextForms) {
  SignalizedIntersection si = intersection(100.0);
  si.approaches.assign(4, through_approach(Direction::NB, 1, 300));
  EXPECT_EQ(str(si), "Signalized intersection (not yet analyzed)");
  EXPECT_EQ(repr(si), "SignalizedIntersection(cycle=100.0s, approaches=4, delay=None, los=None)");
  si.intersection_delay_s = 23.44;
  si.intersection_los = LevelOfService::C;
  EXPECT_EQ(str(si), "Signalized intersection: control delay 23.4 s/veh, LOS C");
  EXPECT_EQ(repr(si), "SignalizedIntersection(cycle=100.0s, approaches=4, delay=Some(23.44), los=Some(C))");
}

// ---- actuated phase durations ----------------------------------------------------------------

TEST(SignalizedActuated, PhaseSelectionAndBarriers) {
  SignalizedIntersection si = intersection();
  EXPECT_EQ(actuated::actuated_timings_json(si, false), "[]");
  SignalApproach nb = through_approach(Direction::NB, 1, 400, 2);
  nb.through_phase.max_green_s = 40;
  nb.through_phase.recall_max = true;
  SignalApproach sb = through_approach(Direction::SB, 1, 300, 9);
  si.approaches = {nb, sb};
  ASSERT_TRUE(analyze(si));
  si.lane_groups.push_back(si.lane_groups[0]);
  si.lane_groups.back().phase_no = 12;  // served by no approach: dropped
  const auto results = actuated::estimate_fully_actuated(actuated::phase_inputs(si), 1900.0, false);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].phase_no, 2);
  EXPECT_EQ(results[0].prob_call, 1.0);
  // Alone in its ring of barrier 1: duration B1 = G_max + Y + R_c.
  EXPECT_DOUBLE_EQ(results[0].duration_s, 45.0);
  EXPECT_DOUBLE_EQ(results[0].green_s, 40.0);
  EXPECT_EQ(results[1].phase_no, 9);
  EXPECT_EQ(results[1].duration_s, 0.0);
}

TEST(SignalizedActuated, SharedPhaseNumberTakesFirstMatch) {
  SignalizedIntersection si = intersection();
  SignalApproach nb = through_approach(Direction::NB, 1, 400, 2);
  nb.through_phase.max_green_s = 30;
  nb.left_phase = phase(2, 20);  // same number: the through phase comes first
  nb.left_phase->max_green_s = 10;
  SignalApproach sb = through_approach(Direction::SB, 1, 300, 6);
  sb.left_phase = phase(2, 20);
  sb.left_phase->max_green_s = 50;
  si.approaches = {nb, sb};
  ASSERT_TRUE(analyze(si));
  const auto phases = actuated::phase_inputs(si);
  ASSERT_EQ(phases.size(), 2u);
  EXPECT_EQ(phases[0].phase_no, 2);
  EXPECT_EQ(phases[0].max_green_s, 30.0);
  EXPECT_FALSE(phases[0].left_phase);
  EXPECT_EQ(phases[0].lanes.size(), 1u);
  EXPECT_EQ(phases[1].max_green_s, 45.0);  // D - (Y + R_c) without a maximum green
  EXPECT_EQ(phases[1].min_green_s, 5.0);
  EXPECT_EQ(phases[1].passage_time_s, 2.0);
  EXPECT_EQ(phases[1].lanes[0].detector_length_ft, 40.0);
}

TEST(SignalizedActuated, PedestrianTermOnlyForThroughPhases) {
  // Phases outside 1 to 8 without lanes: one pass (C = 1), no barrier.
  actuated::ActuatedPhaseInput left;
  left.phase_no = 9;
  left.left_phase = true;
  left.max_green_s = 30;
  left.ped_flow_ph = 100;
  left.pedestrian_time_s = 20;
  actuated::ActuatedPhaseInput through = left;
  through.phase_no = 10;
  through.left_phase = false;
  const auto r = actuated::estimate_fully_actuated({left, through}, 1900.0, false);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].green_s, 5.0);  // minimum green, no pedestrian term
  EXPECT_EQ(r[0].prob_call, 0.0);
  EXPECT_EQ(r[0].duration_s, 0.0);
  EXPECT_EQ(r[0].mah_star_s, 3.0);
  EXPECT_EQ(r[0].prob_max_out, 0.0);
  // Called by pedestrians only: a called phase times the pedestrian time.
  const double p_ped = 1.0 - std::exp(-0.51 * 100.0 * 1.0 / 3600.0);
  EXPECT_DOUBLE_EQ(r[1].green_s, 20.0);
  EXPECT_DOUBLE_EQ(r[1].prob_call, p_ped);
}

TEST(SignalizedActuated, SimultaneousGapOutSharesHeadway) {
  SignalizedIntersection si = intersection();
  si.control = ControlType::ActuatedSignal;
  si.approaches = {through_approach(Direction::NB, 1, 600, 2), through_approach(Direction::SB, 2, 300, 6)};
  si.approaches[1].speed_limit_mph = 55.0;  // a different allowable headway
  ASSERT_TRUE(analyze(si));
  const auto apart = actuated::estimate_fully_actuated(actuated::phase_inputs(si), 1900.0, false);
  const auto together = actuated::estimate_fully_actuated(actuated::phase_inputs(si), 1900.0, true);
  ASSERT_EQ(apart.size(), 2u);
  ASSERT_EQ(together.size(), 2u);
  EXPECT_NE(apart[0].mah_star_s, apart[1].mah_star_s);
  EXPECT_EQ(together[0].mah_star_s, together[1].mah_star_s);
  // Phases 2 and 6 end at the same barrier: equal durations after balancing.
  EXPECT_DOUBLE_EQ(together[0].duration_s, together[1].duration_s);
}

// A shared left-through lane without a permitted period clears its queue in
// the phase's green at its saturation flow, as a through lane does: with
// s_p = 3600 / 2.5 its allowable headway is a through lane's too, so the
// estimate is the through lane's to the bit. With a permitted period and
// g_u = 0 it has no queue service time.
TEST(SignalizedActuated, SharedLaneWithoutPermittedPeriodClearsInTheGreen) {
  auto phases_with = [](actuated::ActuatedMovementClass movement, bool no_permitted_period) {
    actuated::ActuatedPhaseInput main;
    main.phase_no = 2;
    main.max_green_s = 40.0;
    main.yellow_s = 4.0;
    main.red_clearance_s = 1.0;
    main.speed_limit_mph = 40.0;
    actuated::ActuatedLaneInput through;
    through.flow = 900.0;
    through.sat_flow = 1800.0;
    through.lanes = 2;
    main.lanes = {through};
    actuated::ActuatedPhaseInput side = main;
    side.phase_no = 4;
    side.max_green_s = 30.0;
    actuated::ActuatedLaneInput lane = through;
    lane.flow = 450.0;
    lane.sat_flow = 1750.0;
    lane.lanes = 1;
    lane.sat_flow_permitted = 3600.0 / 2.5;
    lane.movement = movement;
    lane.no_permitted_period = no_permitted_period;
    side.lanes = {lane};
    return std::vector<actuated::ActuatedPhaseInput>{main, side};
  };
  const auto through = actuated::estimate_fully_actuated(
      phases_with(actuated::ActuatedMovementClass::Through, false), 1900.0, false);
  const auto shared = actuated::estimate_fully_actuated(
      phases_with(actuated::ActuatedMovementClass::SharedLeftThrough, true), 1900.0, false);
  ASSERT_EQ(shared.size(), 2u);
  EXPECT_GT(shared[1].queue_service_s, 5.0);
  EXPECT_EQ(json::write(shared), json::write(through));
  const auto permitted = actuated::estimate_fully_actuated(
      phases_with(actuated::ActuatedMovementClass::SharedLeftThrough, false), 1900.0, false);
  EXPECT_EQ(permitted[1].queue_service_s, 0.0);
}

// A phase that pedestrians alone call still times its minimum green.
TEST(SignalizedActuated, PedestrianCallTimesTheMinimumGreen) {
  actuated::ActuatedPhaseInput ph;
  ph.phase_no = 10;
  ph.max_green_s = 30.0;
  ph.min_green_s = 7.0;
  ph.ped_flow_ph = 100.0;
  ph.pedestrian_time_s = 4.0;
  const auto r = actuated::estimate_fully_actuated({ph}, 1900.0, false);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_DOUBLE_EQ(r[0].green_s, 7.0);
}

// ---- pedestrian and bicycle modes ------------------------------------------------------------

TEST(SignalizedPedestrian, DefaultsAndScoreBounds) {
  auto out = pedestrian::analyze_json("{}");
  ASSERT_TRUE(out) << out.error();
  const auto r = pedestrian::analyze(pedestrian::PedestrianIntersection{});
  EXPECT_EQ(r.effective_walk_s, 11.0);
  EXPECT_EQ(r.delay, 0.0);
  EXPECT_DOUBLE_EQ(r.f_w, 0.681 * std::pow(2.0, 0.514));
  EXPECT_NEAR(r.los_score, 1.57, 0.01);
  EXPECT_EQ(r.los, LevelOfService::A);
  // Exhibit 19-9: each bound belongs to the better level.
  const std::pair<double, LevelOfService> grades[] = {
      {2.0, LevelOfService::A},  {2.0000001, LevelOfService::B}, {2.75, LevelOfService::B},
      {2.7500001, LevelOfService::C}, {3.5, LevelOfService::C},  {4.25, LevelOfService::D},
      {4.2500001, LevelOfService::E}, {5.0, LevelOfService::E},  {5.0000001, LevelOfService::F},
      {std::nan(""), LevelOfService::F}};
  for (const auto& [score, los] : grades) EXPECT_EQ(pedestrian::los_from_score(score), los) << score;
  auto bad = pedestrian::analyze_json("{\"walk_setting_s\":null}");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("invalid pedestrian config: ", 0), 0u) << bad.error();
  auto longer = pedestrian::two_stage_delay_json("[1,2,3,4,5,6,7,8]");
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error().rfind("invalid two-stage config: ", 0), 0u) << longer.error();
}

TEST(SignalizedPedestrian, TwoStageOffsetFolds) {
  pedestrian::TwoStageCrossing t;
  t.cycle_length_s = 90;
  t.walk_start_x_s = 10;
  t.walk_start_y_s = 40;
  const double base = pedestrian::two_stage_delay(t);
  t.walk_start_y_s = 40 + 3 * 90;  // more than one cycle later
  EXPECT_DOUBLE_EQ(pedestrian::two_stage_delay(t), base);
  t.walk_start_y_s = 40 - 90;  // before the first stage
  EXPECT_DOUBLE_EQ(pedestrian::two_stage_delay(t), base);
  t.cycle_length_s = 0;
  EXPECT_TRUE(std::isnan(pedestrian::two_stage_delay(t)));
}

TEST(SignalizedBicycle, DefaultsAndSaturatedDelay) {
  const auto r = bicycle::analyze(bicycle::BicycleIntersection{});
  EXPECT_EQ(r.capacity, 0.0);
  EXPECT_EQ(r.delay, 0.0);
  EXPECT_DOUBLE_EQ(r.los_score, 4.1324);
  EXPECT_EQ(r.los, LevelOfService::D);
  // A full green above saturation: no red, no delay (the limit as g reaches C).
  auto full = bicycle::analyze_json(R"({"effective_green_s":60,"cycle_length_s":60,"bicycle_flow":2500})");
  ASSERT_TRUE(full);
  EXPECT_NE(full->find(R"("delay":0.0,)"), std::string::npos) << *full;
  auto bad = bicycle::analyze_json("7");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("invalid bicycle config: invalid type: integer `7`, expected struct BicycleIntersection"),
            std::string::npos)
      << bad.error();
}

}  // namespace
