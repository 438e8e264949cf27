/*
 * Tests analyze_bicycle on BicycleSegment inputs and analyze_bicycle_segment, its JSON wrapper.
 * The checks cover the default segment, a worked segment traced term by term, tables that each
 * vary one input of the effective-width, speed and heavy-vehicle terms, the volume factor's zero
 * floor, inputs that turn results infinite or NaN and grade F, and JSON parsing in object and
 * positional array form. Each case starts from a default-built BicycleSegment and sets only the
 * fields it examines, so any expectation not derived in its comment comes from those defaults.
 */
#include "hcm/urban_segments/bicycle.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using namespace hcm::urban_segments;
using hcm::common::LevelOfService;

// Infinity is compared exactly, because a zero divisor should give infinity rather than a large
// finite number.
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(BicycleSegment, EmptyDocumentDefaults) {
  const BicycleAnalysis a = analyze_bicycle(BicycleSegment{});
  // 15 mi/h is 22 ft/s, so 1320 / 22 = 60 s.
  EXPECT_DOUBLE_EQ(a.running_time_s, 60.0);  // 1320 ft at 15 mi/h
  EXPECT_DOUBLE_EQ(a.travel_speed, 15.0);
  EXPECT_EQ(a.effective_width, 24.0);  // (2 - 0) * 12 with no flow
  // -0.005 × 24 × 24 = -2.88, the same width formula that OutsideWidthCases checks for every row.
  EXPECT_DOUBLE_EQ(a.f_w, -2.88);
  EXPECT_EQ(a.f_v, 0.0);
  // Default motor speed 30 gives ln(30 - 20) = ln 10, and 0 % heavy vehicles leaves the squared
  // heavy-vehicle term at 1; the default pavement rating 3.5 gives 7.066 / 3.5² = 7.066 / 12.25.
  EXPECT_NEAR(a.f_s, 0.199 * (1.1199 * std::log(10.0) + 0.8103), 1e-12);
  EXPECT_NEAR(a.f_p, 7.066 / 12.25, 1e-12);
  EXPECT_NEAR(a.link_score, -0.8687796293862254, 1e-12);  // no floor
  EXPECT_EQ(a.link_los, LevelOfService::A);
  // No access points: 0.035 × (0 - 20) = -0.7.
  EXPECT_DOUBLE_EQ(a.f_c, -0.7);
  // No intersection delay: 0.75 (F_c + I_link + 1) + 0.125.
  EXPECT_NEAR(a.segment_score, 0.75 * (-0.7 - 0.8687796293862254 + 1) + 0.125, 1e-12);
  // A negative segment score is kept as it is and still grades A.
  EXPECT_LT(a.segment_score, 0.0);
  EXPECT_EQ(a.segment_los, LevelOfService::A);
}

TEST(BicycleSegment, WorkedExample) {
  BicycleSegment s;
  s.length_ft = 1000;
  s.midseg_flow_rate = 600;
  s.pct_heavy_vehicles = 5;
  s.prop_parking_occupied = 0.3;
  s.width_outside_lane_ft = 11;
  s.width_bike_lane_ft = 5;
  s.width_outside_shoulder_ft = 2;
  s.width_parking_lane_ft = 8;
  s.curb_present = true;
  s.num_access_points_right = 4;
  s.pavement_condition = 3;
  s.motor_running_speed = 35;
  s.bicycle_running_speed = 12;
  s.bicycle_control_delay = 15;
  s.bicycle_los_score_intersection = 2.8;
  const BicycleAnalysis a = analyze_bicycle(s);
  // W_t = 11 + 5 + 0.5 (occupied parking not ridden), unreduced above 160
  // veh/h; B = 13.5: W_e = 16.5 + 13.5 - 6 = 24.
  EXPECT_NEAR(a.effective_width, 24.0, 1e-12);
  // 12 mi/h is 17.6 ft/s, so 1000 / 17.6 = 56.818 s.
  EXPECT_NEAR(a.running_time_s, 56.81818181818182, 1e-12);
  // 600 veh/h over 4 × 2 default lanes gives 75.
  EXPECT_NEAR(a.f_v, 0.507 * std::log(75.0), 1e-12);
  // Speed term ln(35 - 20); heavy-vehicle term 1 + 0.1038 × 5 = 1.519, squared.
  EXPECT_NEAR(a.f_s, 0.199 * (1.1199 * std::log(15.0) + 0.8103) * (1.519 * 1.519), 1e-12);
  EXPECT_NEAR(a.f_p, 7.066 / 9, 1e-12);
  EXPECT_NEAR(a.link_score, 2.6186689163164365, 1e-12);
  EXPECT_EQ(a.link_los, LevelOfService::B);
  // 4 access points in 1000 ft is 21.12 per mile, giving 0.035 × 1.12 = 0.0392.
  EXPECT_NEAR(a.f_c, 0.035 * (4 * 5.28 - 20), 1e-12);
  // The intersection score 2.8 and the 15 s control delay lift a B link to a C segment.
  EXPECT_NEAR(a.segment_score, 2.8913497093139924, 1e-12);
  EXPECT_EQ(a.segment_los, LevelOfService::C);
  // 1000 ft over 56.818 + 15 = 71.818 s is 13.924 ft/s, which is 9.4937 mi/h.
  EXPECT_NEAR(a.travel_speed, 9.49367088607595, 1e-12);
}

TEST(BicycleSegment, OutsideWidthCases) {
  // The fields are flow, the bike lane, shoulder and parking widths, parking occupancy, median,
  // curb and the expected W_e.
  struct Case { double v_m, w_bl, w_os, w_pk, p_pk; bool median, curb; double w_e; };
  const Case cases[] = {
      {100, 0, 0, 0, 0, false, false, 1.5 * 12},          // reduced W_v, B < 4
      {161, 0, 0, 0, 0, false, false, 12},                // above 160 veh/h: unreduced
      {100, 0, 0, 0, 0, true, false, 12},                 // median: unreduced
      {0, 0, 3, 0, 0, false, false, 30},                  // B = 3 < 4: W_v only, 2 * 15
      {0, 0, 3, 0, 0, false, true, 27},                   // curb: 1.5 ft counted, 2 * 13.5
      {200, 0, 0, 8, 0, false, false, 20 + 8},            // empty parking: in W_t and in B
      {200, 0, 0, 8, 0.5, false, false, 12 + 8 - 10},     // occupied: out of W_t, still in B
      {200, 0, 0, 2, 0.5, false, false, 12 - 5},          // B < 4: only -10 p_pk
      {200, 0, 0, 0, 2, false, false, 0},                 // 12 - 20 floored at 0
  };
  for (const Case& c : cases) {
    BicycleSegment s;
    s.midseg_flow_rate = c.v_m;
    s.width_bike_lane_ft = c.w_bl;
    s.width_outside_shoulder_ft = c.w_os;
    s.width_parking_lane_ft = c.w_pk;
    s.prop_parking_occupied = c.p_pk;
    s.median_divided = c.median;
    s.curb_present = c.curb;
    const BicycleAnalysis a = analyze_bicycle(s);
    EXPECT_NEAR(a.effective_width, c.w_e, 1e-12) << c.v_m << " " << c.w_os << " " << c.w_pk << " " << c.p_pk;
    EXPECT_NEAR(a.f_w, -0.005 * c.w_e * c.w_e, 1e-12);
  }
}

// Expected f_s = 0.199 (1.1199 ln(S_Ra - 20) + 0.8103) × hv_term², where S_Ra is the motor speed
// held at no less than 21.
TEST(BicycleSegment, SpeedAndHeavyVehicleTerms) {
  struct Case { double s_r, p_hv, v_m, hv_term, speed_log; };
  const Case cases[] = {
      {21, 0, 0, 1.0, 0.0},                      // S_Ra = 21: ln(1) = 0
      {5, 0, 0, 1.0, 0.0},                       // held at 21
      {40, 10, 0, 1 + 1.038, std::log(20.0)},
      {30, 60, 400, 6.19, std::log(10.0)},       // V_ma = 160 < 200: capped term
      {30, 60, 500, 1 + 0.1038 * 60, std::log(10.0)},  // V_ma = 200: formula
      {30, 50, 100, 1 + 0.1038 * 50, std::log(10.0)},  // 50 percent is not above 50
  };
  // Each case starts from defaults, so lane count and pavement are fixed and only the three listed
  // inputs vary.
  for (const Case& c : cases) {
    BicycleSegment s;
    s.motor_running_speed = c.s_r;
    s.pct_heavy_vehicles = c.p_hv;
    s.midseg_flow_rate = c.v_m;
    EXPECT_NEAR(analyze_bicycle(s).f_s, 0.199 * (1.1199 * c.speed_log + 0.8103) * (c.hv_term * c.hv_term), 1e-12)
        << c.s_r << " " << c.p_hv << " " << c.v_m;
  }
}

// f_v = 0.507 ln(v_m / (4 N)) floored at 0: with 3 lanes, 12 gives ln 1 = 0, 5 gives a negative
// log floored to 0, and 120 gives ln 10.
TEST(BicycleSegment, VolumeFactorZeroUpToFourVehiclesPerLane) {
  BicycleSegment s;
  s.num_through_lanes = 3;
  s.midseg_flow_rate = 12;
  EXPECT_EQ(analyze_bicycle(s).f_v, 0.0);
  s.midseg_flow_rate = 5;
  EXPECT_EQ(analyze_bicycle(s).f_v, 0.0);
  s.midseg_flow_rate = 120;
  EXPECT_NEAR(analyze_bicycle(s).f_v, 0.507 * std::log(10.0), 1e-12);
}

TEST(BicycleSegment, DegenerateInputsGiveNonFiniteResultsAndF) {
  BicycleSegment stopped;
  stopped.bicycle_running_speed = 0;
  // Zero speed gives an infinite running time, a travel speed of 0 and a NaN score, which still
  // grades F.
  const BicycleAnalysis a = analyze_bicycle(stopped);
  EXPECT_EQ(a.running_time_s, kInf);
  EXPECT_EQ(a.travel_speed, 0.0);
  EXPECT_TRUE(std::isnan(a.segment_score));
  EXPECT_EQ(a.segment_los, LevelOfService::F);

  BicycleSegment zero_length;
  zero_length.length_ft = 0;
  const BicycleAnalysis b = analyze_bicycle(zero_length);
  // Zero length makes the access-point density 0/0, and that NaN reaches f_c, the travel speed and
  // the score.
  EXPECT_TRUE(std::isnan(b.f_c));
  EXPECT_TRUE(std::isnan(b.travel_speed));
  EXPECT_TRUE(std::isnan(b.segment_score));
  EXPECT_EQ(b.segment_los, LevelOfService::F);

  BicycleSegment no_rating;
  no_rating.pavement_condition = 0;
  // A rating of 0 makes 7.066 / 0² infinite.
  EXPECT_EQ(analyze_bicycle(no_rating).f_p, kInf);
  EXPECT_EQ(analyze_bicycle(no_rating).link_los, LevelOfService::F);
}

TEST(BicycleSegment, JsonDocument) {
  // An empty object and a one-element array give the same output, so missing fields take their
  // defaults in both forms.
  const auto defaults = analyze_bicycle_segment("{}");
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ(analyze_bicycle_segment("[1320.0]").value(), *defaults);
  EXPECT_TRUE(defaults->starts_with(R"({"running_time_s":60.0,"travel_speed":15.0,"effective_width":24.0,)"))
      << *defaults;
  // A bicycle that does not move (once graded F with null scores) is refused.
  const auto stopped = analyze_bicycle_segment(R"({"bicycle_running_speed": 0})");
  // Zero speed is refused with a range message before any analysis runs.
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), "bicycle_running_speed must be in (0, inf), got 0");

  // The 17 values in field order reproduce the defaults; an 18th value is refused as trailing
  // characters.
  const std::string full = "[1320, 2, 0, 0, 0, 12, 0, 0, 0, false, false, 0, 3.5, 30, 15, 0, 0";
  EXPECT_EQ(analyze_bicycle_segment(full + "]").value(), *defaults);
  struct Bad { std::string doc, message; };
  const Bad bad[] = {
      {full + ", 0]", "invalid bicycle config: trailing characters"},
      {"[1320,]", "invalid bicycle config: trailing comma at line 1 column 7"},
      {R"({"median_divided": null})",
       "invalid bicycle config: invalid type: null, expected a boolean at line 1 column 23"},
      {"\"x\"", "invalid bicycle config: invalid type: string \"x\", expected struct BicycleSegment at line 1 "
                "column 3"},
  };
  for (const Bad& b : bad) {
    const auto r = analyze_bicycle_segment(b.doc);
    ASSERT_FALSE(r.has_value()) << b.doc;
    // Only a prefix is compared, so anything the parser appends after the listed message does not
    // affect the test.
    EXPECT_EQ(r.error().substr(0, b.message.size()), b.message) << r.error();
  }
}

}  // namespace
