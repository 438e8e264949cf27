/*
 * Tests the pedestrian side of the urban-segment model: score-to-LOS and space-to-LOS thresholds,
 * the crossing-delay score curve, analyze_pedestrian on default and worked segments, and the
 * analyze_pedestrian_segment JSON wrapper. Tables vary one input at a time to check the
 * volume-widened outside widths, the buffer and barrier terms, and the diversion distance used for
 * crossings. Other cases drive widths, lanes or length to zero or to overflowing values and check
 * that results turn infinite or NaN and grade F. The segment level is checked as the worse of the
 * score grade and the pedestrian-space grade.
 */
#include "hcm/urban_segments/pedestrian.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using namespace hcm::urban_segments;
using hcm::common::LevelOfService;

// NaN and infinity are inputs whose grading the tests pin down, not error markers.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The thresholds 2, 2.75, 3.5, 4.25 and 5 are inclusive upper bounds, so a score exactly on one
// keeps the better level; NaN fails every comparison and lands on F.
TEST(NonMotorizedLos, BoundsBelongToTheBetterLevel) {
  struct Case { double score; LevelOfService los; };
  const Case cases[] = {
      {-3.0, LevelOfService::A}, {2.0, LevelOfService::A}, {2.0000001, LevelOfService::B},
      {2.75, LevelOfService::B}, {3.5, LevelOfService::C}, {4.25, LevelOfService::D},
      {4.5, LevelOfService::E}, {5.0, LevelOfService::E}, {5.0000001, LevelOfService::F},
      {kInf, LevelOfService::F}, {kNaN, LevelOfService::F},
  };
  for (const Case& c : cases) EXPECT_EQ(los_from_score(c.score), c.los) << c.score;
}

TEST(NonMotorizedLos, SpaceGradesStrictlyAbove) {
  struct Case { double space; LevelOfService los; };
  const Case cases[] = {
      {kInf, LevelOfService::A}, {60.0001, LevelOfService::A}, {60.0, LevelOfService::B},
      {40.0, LevelOfService::C}, {24.0, LevelOfService::D}, {15.0, LevelOfService::E},
      {8.0001, LevelOfService::E}, {8.0, LevelOfService::F}, {0.0, LevelOfService::F},
      {kNaN, LevelOfService::F},
  };
  for (const Case& c : cases) EXPECT_EQ(pedestrian_space_los(c.space), c.los) << c.space;
}

// The score is piecewise linear in delay through the listed points, reaching 6 at 70 s and staying
// there; NaN delay scores 6.
TEST(CrossingDelayScore, InterpolatesAndCaps) {
  struct Case { double delay, score; };
  const Case cases[] = {
      {-10.0, -1.5},  // extrapolated along the first segment
      {0.0, 0.0},   {5.0, 0.75},  {10.0, 1.5}, {27.5, 3.25}, {50.0, 5.0},
      {65.0, 5.75}, {69.9, 5.995}, {70.0, 6.0}, {500.0, 6.0}, {kInf, 6.0}, {kNaN, 6.0},
  };
  for (const Case& c : cases) EXPECT_NEAR(crossing_delay_score(c.delay), c.score, 1e-12) << c.delay;
  // Negative infinity follows the first segment's slope of 0.15 per second without reaching the
  // cap.
  EXPECT_EQ(crossing_delay_score(-kInf), -kInf);
}

TEST(PedestrianSegment, EmptyDocumentDefaults) {
  const PedestrianAnalysis a = analyze_pedestrian(PedestrianSegment{});
  // With no pedestrian flow the space is infinite and the walking speed stays at the 4.4 ft/s
  // default.
  EXPECT_EQ(a.effective_sidewalk_width, 3.5);  // 5 - 1.5 ft street-side shy distance
  EXPECT_EQ(a.flow_per_width, 0.0);
  EXPECT_EQ(a.walking_speed, 4.4);
  EXPECT_EQ(a.pedestrian_space, kInf);
  EXPECT_DOUBLE_EQ(a.travel_speed, 4.4);
  // W_aA f_sw = 5 * 4.5, W_v = (2 - 0) * 12 with no outside widths and no flow.
  EXPECT_NEAR(a.f_w, -1.2276 * std::log(22.5 + 24.0), 1e-12);
  EXPECT_EQ(a.f_v, 0.0);
  // With no bike lane, shoulder or parking and no motor flow, only the defaults feed these terms.
  EXPECT_DOUBLE_EQ(a.f_s, 0.36);
  EXPECT_NEAR(a.link_score, 1.6934883410604518, 1e-12);
  EXPECT_EQ(a.link_los, LevelOfService::A);
  // The crossing score is the smaller of the score for waiting to cross and the score for
  // diverting: here 2 × 0.084 × 440 / 4.4 = 16.8 s against a 0 s wait.
  EXPECT_EQ(a.crossing_score, 0.0);  // d_pw = 0 wins over the diversion's 16.8 s
  // No parallel delay: the segment score is the blended link score 0.65 I_link.
  EXPECT_NEAR(a.segment_score, 0.65 * 1.6934883410604518, 1e-12);
  EXPECT_EQ(a.segment_los, LevelOfService::A);
}

TEST(PedestrianSegment, WorkedExample) {
  PedestrianSegment s;
  s.length_ft = 1000;
  s.midseg_flow_rate = 800;
  s.ped_flow_rate = 300;
  s.prop_parking_occupied = 0.5;
  s.width_sidewalk_ft = 10;
  s.width_buffer_ft = 2;
  s.fixed_object_width_inside_ft = 1;
  s.fixed_object_width_outside_ft = 0.5;
  s.prop_window = 0.5;
  s.prop_building = 0.25;
  s.width_outside_lane_ft = 11;
  s.width_bike_lane_ft = 5;
  s.width_outside_shoulder_ft = 2;
  s.width_parking_lane_ft = 8;
  s.curb_present = true;
  s.motor_running_speed = 35;
  s.ped_delay_parallel = 20;
  s.ped_delay_crossing_signal = 15;
  s.ped_delay_crossing_uncontrolled = 50;
  s.ped_los_score_intersection = 2.5;
  const PedestrianAnalysis a = analyze_pedestrian(s);
  // W_E = 10 - 1 - 0.5 - max(2, 1.5) - (1.5 + 0.5) = 4.5; v_p = 300 / 270.
  EXPECT_NEAR(a.effective_sidewalk_width, 4.5, 1e-12);
  // 300 p/h over 60 min and 4.5 ft gives 1.111 p/ft/min.
  EXPECT_NEAR(a.flow_per_width, 1.1111111111111112, 1e-12);
  EXPECT_NEAR(a.walking_speed, 4.395762962962963, 1e-12);
  // Space = 60 × 4.3958 / 1.1111 = 237.37 ft²/p.
  EXPECT_NEAR(a.pedestrian_space, 237.3712, 1e-9);
  // Shoulder 2 - 1.5 behind the curb; B = 13.5 >= 10 with p_pk > 0.25 keeps
  // 0.5 B; sum = 8 * 3.6 + 2 + 25 + 24.5 + 6.75 = 87.05.
  EXPECT_NEAR(a.f_w, -1.2276 * std::log(87.05), 1e-12);
  EXPECT_NEAR(a.f_v, 0.91, 1e-12);
  EXPECT_NEAR(a.f_s, 0.49, 1e-12);
  EXPECT_NEAR(a.link_score, 1.9637458789554516, 1e-12);
  EXPECT_EQ(a.link_los, LevelOfService::A);
  // Diversion to L / 3: d_pd = 15 + 0.168 * 333.3 / S_p = 27.74 s -> 3.274,
  // easier than the 50 s wait (5.0).
  EXPECT_NEAR(a.crossing_score, 3.2739540432874756, 1e-12);
  // 1000 ft walked at 4.3958 ft/s takes 227.49 s; adding 20 s of parallel delay gives 1000 /
  // 247.49 = 4.0405 ft/s.
  EXPECT_NEAR(a.travel_speed, 4.040538015760487, 1e-12);
  // A B segment from an A link shows that the 20 s parallel delay and the intersection score 2.5
  // pull the segment score up.
  EXPECT_NEAR(a.segment_score, 2.4287824198234156, 1e-12);
  EXPECT_EQ(a.segment_los, LevelOfService::B);
}

TEST(PedestrianSegment, GivenCrossingDistanceReplacesThirdOfLength) {
  PedestrianSegment s;
  s.ped_delay_crossing_uncontrolled = 100;  // scores 6: the diversion decides
  s.dist_nearest_crossing_ft = 300;
  // A given distance of 300 ft gives 2 × 0.084 × 300 / 4.4 = 11.45 s of diversion.
  EXPECT_NEAR(analyze_pedestrian(s).crossing_score, crossing_delay_score(2 * 0.084 * 300 / 4.4), 1e-12);
  s.dist_nearest_crossing_ft = -5;  // 0 or less: L / 3
  // -5 falls back to 1320 / 3 = 440 ft.
  EXPECT_NEAR(analyze_pedestrian(s).crossing_score, crossing_delay_score(2 * 0.084 * 440 / 4.4), 1e-12);
}

TEST(PedestrianSegment, VolumeAdjustedAndHalfOutsideWidths) {
  // f_w = -1.2276 ln(22.5 + W_v + half) with the default 5 ft sidewalk.
  struct Case { double v_m, w_bl, w_os, w_pk, p_pk; bool curb, divided; double w_v_plus_half_plus_parking; };
  const Case cases[] = {
      {100, 0, 0, 0, 0, false, false, 1.5 * 12},         // widened: (2 - 0.5) W_t
      {160, 0, 0, 0, 0, false, false, 1.2 * 12},         // 160 still widens
      {161, 0, 0, 0, 0, false, false, 12},               // above 160: not widened
      {100, 0, 0, 0, 0, false, true, 12},                // divided street: not widened
      {100, 0, 0, 1, 0, false, false, 1.5 * 13 + 0.5},   // outside widths are widened too
      {100, 0, 0, 1, 0, false, true, 13 + 0.5},
      {0, 0, 1, 0, 0, true, false, 2 * 12},              // 1 ft shoulder behind a curb counts as 0
      {0, 0, 3, 0, 0, true, false, 2 * 13.5 + 0.75},     // 3 - 1.5 ft
      {0, 6, 0, 6, 0.25, false, false, 48 + 5 + 12.5},   // B = 12, p_pk 0.25: half width 5
      {0, 6, 0, 6, 0.3, false, false, 48 + 6 + 15},      // B = 12, p_pk above 0.25: 0.5 B
  };
  for (const Case& c : cases) {
    PedestrianSegment s;
    s.median_divided = c.divided;
    s.midseg_flow_rate = c.v_m;
    s.width_bike_lane_ft = c.w_bl;
    s.width_outside_shoulder_ft = c.w_os;
    s.width_parking_lane_ft = c.w_pk;
    s.prop_parking_occupied = c.p_pk;
    s.curb_present = c.curb;
    EXPECT_NEAR(analyze_pedestrian(s).f_w, -1.2276 * std::log(22.5 + c.w_v_plus_half_plus_parking), 1e-12)
        << c.v_m << " " << c.w_bl << " " << c.w_os << " " << c.w_pk << " " << c.p_pk;
  }
}

// Only the sidewalk width, buffer width, barrier flag and flow change here; everything else stays
// at its default.
TEST(PedestrianSegment, BufferBarrierAndClampedSidewalk) {
  PedestrianSegment s;
  s.width_sidewalk_ft = 20;
  s.width_buffer_ft = 4;
  s.midseg_flow_rate = 200;
  // W_aA = 16 clamped to 10, f_sw = 3; buffer 4 x 1.0; W_v = 12.
  EXPECT_NEAR(analyze_pedestrian(s).f_w, -1.2276 * std::log(30 + 4 + 12), 1e-12);
  // A continuous barrier weights the buffer width by 5.37 instead of 1.0.
  s.continuous_barrier = true;
  EXPECT_NEAR(analyze_pedestrian(s).f_w, -1.2276 * std::log(30 + 4 * 5.37 + 12), 1e-12);
  s.width_buffer_ft = 25;  // W_T - W_buf < 0 clamps to 0: f_sw term vanishes
  // The buffer now covers the whole sidewalk, so only the weighted buffer and W_v remain inside
  // the log.
  EXPECT_NEAR(analyze_pedestrian(s).f_w, -1.2276 * std::log(25 * 5.37 + 12), 1e-12);
}

TEST(PedestrianSegment, NoEffectiveWidthSaturatesTheWalkway) {
  PedestrianSegment narrow;
  narrow.width_sidewalk_ft = 1.0;
  // A NaN width (inf - inf: inside objects and window shy distance both
  // unbounded) counts as no width too.
  PedestrianSegment undefined;
  // These values overflow to opposite infinities inside the width sum.
  undefined.width_sidewalk_ft = 1e308;
  undefined.fixed_object_width_inside_ft = -1e308;
  undefined.prop_window = 1e308;
  for (const PedestrianSegment& s : {narrow, undefined}) {
    const PedestrianAnalysis a = analyze_pedestrian(s);
    EXPECT_EQ(a.effective_sidewalk_width, 0.0);
    EXPECT_EQ(a.flow_per_width, kInf);
    EXPECT_EQ(a.walking_speed, 2.2);
    EXPECT_EQ(a.pedestrian_space, 0.0);
    EXPECT_EQ(a.segment_los, LevelOfService::F);
  }
}

// Flow changes only the space, while the score stays at A, so each level seen here comes from the
// space grade.
TEST(PedestrianSegment, SegmentTakesTheWorseOfScoreAndSpace) {
  PedestrianSegment s;
  s.width_sidewalk_ft = 6.5;  // W_E = 5
  struct Case { double flow; LevelOfService los; };
  // A_p = 60 S_p / v_p with v_p = flow / 300: 51.8, 31.4, 17.6, 9.1, 4.4 ft²/p.
  const Case cases[] = {{0, LevelOfService::A},    {1500, LevelOfService::B}, {2400, LevelOfService::C},
                        {3900, LevelOfService::D}, {6000, LevelOfService::E}, {9000, LevelOfService::F}};
  for (const Case& c : cases) {
    s.ped_flow_rate = c.flow;
    const PedestrianAnalysis a = analyze_pedestrian(s);
    EXPECT_EQ(los_from_score(a.segment_score), LevelOfService::A) << c.flow;
    EXPECT_EQ(a.segment_los, pedestrian_space_los(a.pedestrian_space)) << c.flow;
    EXPECT_EQ(a.segment_los, c.los) << c.flow << " space " << a.pedestrian_space;
  }
}

// An intersection score of -4 cubes to -64 and is weighted by the 600 s of parallel delay; the
// link part uses the 300 s walking time, and the sign survives the cube root.
TEST(PedestrianSegment, SegmentScoreIsSignedTimeWeightedCubicMean) {
  PedestrianSegment s;
  s.ped_delay_parallel = 600;
  s.ped_los_score_intersection = -4;
  const PedestrianAnalysis a = analyze_pedestrian(s);
  const double t_w = 1320 / 4.4;
  const double mix = 0.65 * a.link_score;
  EXPECT_NEAR(a.segment_score, -std::cbrt((600 * 64 - t_w * mix * mix * mix) / (600 + t_w)), 1e-12);
  EXPECT_LT(a.segment_score, 0.0);
  // 1320 ft over 600 + 300 s gives 1.467 ft/s.
  EXPECT_NEAR(a.travel_speed, 1320 / (600 + t_w), 1e-12);
}

TEST(PedestrianSegment, DegenerateInputsGiveNonFiniteResultsAndF) {
  PedestrianSegment zero_length;
  zero_length.length_ft = 0;  // T = 0 with no parallel delay
  const PedestrianAnalysis a = analyze_pedestrian(zero_length);
  EXPECT_TRUE(std::isnan(a.travel_speed));
  EXPECT_TRUE(std::isnan(a.segment_score));
  EXPECT_EQ(a.segment_los, LevelOfService::F);

  PedestrianSegment no_lanes;
  no_lanes.num_through_lanes = 0;
  no_lanes.midseg_flow_rate = 100;
  const PedestrianAnalysis b = analyze_pedestrian(no_lanes);
  // Flow over zero lanes is infinite, and any infinite factor grades the link and segment F.
  EXPECT_EQ(b.f_v, kInf);
  EXPECT_EQ(b.link_los, LevelOfService::F);
  EXPECT_EQ(b.segment_los, LevelOfService::F);
  no_lanes.midseg_flow_rate = 0;  // 0 / 0
  // 0/0 gives NaN, and a NaN score grades F.
  EXPECT_TRUE(std::isnan(analyze_pedestrian(no_lanes).link_score));
  EXPECT_EQ(analyze_pedestrian(no_lanes).link_los, LevelOfService::F);
}

TEST(PedestrianSegment, JsonDocument) {
  const auto defaults = analyze_pedestrian_segment("{}");
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ(analyze_pedestrian_segment("[1320.0]").value(), *defaults);
  // Unknown fields, even nested ones, are skipped, and a repeated default value changes nothing.
  EXPECT_EQ(analyze_pedestrian_segment(R"({"unknown": [1, {"x": null}], "length_ft": 1320})").value(), *defaults);
  EXPECT_TRUE(defaults->starts_with(R"({"effective_sidewalk_width":3.5,"flow_per_width":0.0,"walking_speed":4.4,)"))
      << *defaults;
  // The infinite space is written as null, since JSON has no number for infinity.
  EXPECT_NE(defaults->find(R"("pedestrian_space":null,)"), std::string::npos);
  EXPECT_NE(defaults->find(R"("link_los":"A",)"), std::string::npos);
  EXPECT_TRUE(defaults->ends_with(R"(,"segment_los":"A"})")) << *defaults;

  // Unlike the bicycle tests, the whole message, location included, must match.
  struct Bad { const char* doc; const char* message; };
  const Bad bad[] = {
      {R"({"length_ft": null})",
       "invalid pedestrian config: invalid type: null, expected f64 at line 1 column 18"},
      {"{\"length_ft\": 1,\n \"length_ft\": 2}",
       "invalid pedestrian config: duplicate field `length_ft` at line 2 column 12"},
      {R"({"curb_present": 1})",
       "invalid pedestrian config: invalid type: integer `1`, expected a boolean at line 1 column 18"},
      {"5", "invalid pedestrian config: invalid type: integer `5`, expected struct PedestrianSegment at line 1 "
            "column 1"},
      {"{} x", "invalid pedestrian config: trailing characters at line 1 column 4"},
  };
  for (const Bad& b : bad) {
    const auto r = analyze_pedestrian_segment(b.doc);
    ASSERT_FALSE(r.has_value()) << b.doc;
    EXPECT_EQ(r.error(), b.message);
  }
  // The array form in field order: all 27 members read, a 28th is refused.
  const std::string full =
      "[1320, 2, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, false, 12, 0, 0, 0, false, 30, 4.4, 0, 0, 0, 0, 0, 0.35, false";
  EXPECT_EQ(analyze_pedestrian_segment(full + "]").value(), *defaults);
  const auto r = analyze_pedestrian_segment(full + ", 0]");
  ASSERT_FALSE(r.has_value());
  // rfind from position 0 checks only the prefix, so the message after it may vary.
  EXPECT_EQ(r.error().rfind("invalid pedestrian config: ", 0), 0u) << r.error();
}

}  // namespace
