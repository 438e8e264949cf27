#include "hcm/twolanehighways/twolanehighways.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace hcm::twolanehighways;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Segment segment(std::uint64_t passing_type, double length, double grade = 0.0, double spl = 55.0) {
  Segment s;
  s.passing_type = passing_type;
  s.length = length;
  s.grade = grade;
  s.spl = spl;
  s.subsegments = std::vector<SubSegment>{};
  return s;
}

TwoLaneHighways facility(std::vector<Segment> segments) {
  TwoLaneHighways f;
  f.segments = std::move(segments);
  return f;
}

double above(double x) { return std::nextafter(x, kInf); }

using OptF = std::optional<double>;
SubSegment subsegment(OptF length, OptF avg_speed = {}, std::optional<std::int32_t> hor_class = {}, OptF design_rad = {},
                 OptF sup_ele = {}) {
  return SubSegment{length, avg_speed, hor_class, design_rad, std::nullopt, sup_ele};
}

// ---- Rounding --------------------------------------------------------------------

TEST(TwoLaneRounding, DecimalAndSignificantHalvesAwayFromZero) {
  struct Case {
    double x;
    int n;
    double decimal;      // round_decimal(x, n)
  };
  const std::vector<Case> decimals{{1.25, 1, 1.3}, {-1.25, 1, -1.3}, {2.5, 0, 3.0}, {-2.5, 0, -3.0}, {0.0625, 3, 0.063}};
  for (const Case& c : decimals) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(round_decimal(c.x, c.n), c.decimal);
  }
  struct Sig {
    double x;
    int digits;
    double expected;
  };
  for (const Sig& c : std::vector<Sig>{{62.7, 3, 62.7},
                                       {above(56.3), 3, 56.3},
                                       {114.0, 3, 114.0},
                                       {0.0, 3, 0.0},
                                       {1234.5, 3, 1230.0},
                                       {-0.0012345, 3, -0.00123},
                                       {62.75, 3, 62.8}}) {
    SCOPED_TRACE(c.x);
    EXPECT_DOUBLE_EQ(round_significant(c.x, c.digits), c.expected);
  }
  EXPECT_TRUE(std::isnan(round_significant(kNaN, 3)));
  EXPECT_EQ(round_significant(-kInf, 3), -kInf);
  // A subnormal input needs a scale beyond the double range: it stays finite.
  EXPECT_EQ(round_significant(1e-320, 3), 1e-320);
}

// ---- Vertical class, length range, demand flow --------------------------------------

TEST(TwoLaneVerticalClass, GradeBandsAndBounds) {
  struct Case {
    double length;
    double grade;
    std::int32_t expected;
  };
  const std::vector<Case> cases{
      {0.25, 6, 3},            // 6 exceeds 5, not 7
      {2.0, 4, 4},             // class 3 never above 1.1 mi
      {0.75, -3.5, 3},         // downgrade band 0.7-0.8 has no class 2
      {0.3, 5, 2},             // a band bound belongs to the lower band
      {above(0.3), 5, 3},
      {1.1, 3.5, 3},
      {above(1.1), 3.5, 4},
      {0.1, 7, 1},
      {0.1, 7.5, 2},           // beyond the only class of the shortest band
      {0.0, 0, 1},
      {-1.0, 3, 1},            // zero or negative lengths fall in the first band
      {0.15, 8, 3},
      {0.35, -2.5, 1},         // downgrade 0.3-0.4: class 1 to 3 percent, as its neighbours
      {0.35, -3.5, 2},
      {0.45, -2.5, 1},         // downgrade 0.4-0.5: class 1 to 3 percent
      {0.85, -4.5, 4},
      {0.05, -8.5, 2},
      {5.0, 12, 5},
      {5.0, kNaN, 5},          // no class bound holds: the band's last class
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " mi, " << c.grade << "%");
    TwoLaneHighways f = facility({segment(0, c.length, c.grade)});
    ASSERT_EQ(determine_vertical_alignment(f, 0), c.expected);
    EXPECT_EQ(eff::vertical_class(f.segments[0]), c.expected);
  }
  // Class 1 on an unset field leaves it unset; a set field is overwritten.
  TwoLaneHighways f = facility({segment(0, 1.0, 1.0)});
  ASSERT_EQ(determine_vertical_alignment(f, 0), 1);
  EXPECT_FALSE(f.segments[0].vertical_class.has_value());
  f.segments[0].vertical_class = 4;
  ASSERT_EQ(determine_vertical_alignment(f, 0), 1);
  EXPECT_EQ(f.segments[0].vertical_class, std::optional<std::int32_t>(1));
}

TEST(TwoLaneVerticalClass, LengthRangeByClassAndPassingType) {
  struct Case {
    std::uint64_t passing_type;
    std::optional<std::int32_t> vertical_class;
    std::array<double, 2> expected;
  };
  const std::vector<Case> cases{
      {2, std::nullopt, {0.5, 3.0}}, {1, 3, {0.25, 1.1}}, {1, 7, {0.0, 0.0}},   {0, 2, {0.25, 3.0}},
      {1, 1, {0.25, 2.0}},           {0, 5, {0.5, 3.0}},  {1, 4, {0.5, 2.0}},   {3, 1, {0.0, 0.0}},
      {0, 0, {0.0, 0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.passing_type);
    TwoLaneHighways f = facility({segment(c.passing_type, 1.0)});
    f.segments[0].vertical_class = c.vertical_class;
    EXPECT_EQ(identify_vertical_class(f, 0), c.expected);
  }
}

TEST(TwoLaneDemandFlow, OpposingFlowAndCapacityByPassingType) {
  TwoLaneHighways f = facility({segment(0, 1.0), segment(1, 1.0), segment(1, 1.0), segment(3, 1.0)});
  f.segments[0].volume_op = 300;  // ignored: fixed 1500
  f.segments[1].volume_op = 0;
  f.segments[2].volume_op = 600;
  f.segments[2].phf = 0.9;
  f.segments[3].capacity = 1234;

  auto d0 = determine_demand_flow(f, 0);
  ASSERT_TRUE(d0);
  EXPECT_EQ(d0->vd, 1000.0 / 0.95);
  EXPECT_EQ(d0->vo, 1500.0);
  EXPECT_EQ(d0->capacity, 1700);
  EXPECT_EQ(determine_demand_flow(f, 1)->vo, 0.0);
  EXPECT_EQ(determine_demand_flow(f, 2)->vo, 600.0 / 0.9);
  auto d3 = determine_demand_flow(f, 3);
  EXPECT_EQ(d3->vo, 0.0);
  EXPECT_EQ(d3->capacity, 0);
  EXPECT_EQ(f.segments[3].capacity, std::optional<std::int32_t>(0));
  EXPECT_EQ(f.segments[0].flow_rate, std::optional<double>(1000.0 / 0.95));
  EXPECT_EQ(f.segments[0].flow_rate_o, std::optional<double>(1500.0));
}

TEST(TwoLaneDemandFlow, PassingLaneCapacityBands) {
  struct Case {
    double hv;
    std::int32_t vertical_class;
    std::int32_t capacity;
  };
  const std::vector<Case> cases{
      {22, 4, 1200}, {25, 4, 1100}, {5, 5, 1400},    {std::nextafter(5.0, 0.0), 5, 1500},
      {10, 3, 1400}, {10, 4, 1300}, {19.9, 5, 1200}, {0, 1, 1500},
      {12, 7, 1300},  // an unknown class reads the class-5 column
      {kNaN, 2, 1100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hv << "% class " << c.vertical_class);
    TwoLaneHighways f = facility({segment(2, 1.0)});
    f.segments[0].phv = c.hv;
    f.segments[0].vertical_class = c.vertical_class;
    auto d = determine_demand_flow(f, 0);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->capacity, c.capacity);
    EXPECT_EQ(d->vo, 0.0);
  }
}

// ---- Speeds ----------------------------------------------------------------------------

TEST(TwoLaneSpeed, FreeFlowSpeedAdjustments) {
  struct Case {
    double spl, length, vo, hv;
    std::int32_t vertical_class;
    std::optional<double> lane_width, shoulder_width, apd;
    double expected;
  };
  const std::vector<Case> cases{
      // Class 1: the slope is the floor 0.0333; access points default 1.25.
      {50, 1.0, 0, 5, 1, {}, {}, {}, 57.0 - 0.0333 * 5 - 1.25},
      {50, 1.0, 0, 5, 1, 11.0, 4.0, {}, 57.0 - 0.0333 * 5 - 2.0 - 1.25},
      {50, 1.0, 0, 5, 1, {}, {}, 50.0, 57.0 - 0.0333 * 5 - 10.0},
      {50, 1.0, 0, 5, 1, {}, {}, 0.0, 57.0 - 0.0333 * 5},
      // Class 5, BFFS 68.4: a = 0.370466 + 0.159716 * 1.0 = 0.530182.
      {60, 1.0, 1000, 10, 5, {}, {}, {}, 68.4 - 5.30182 - 1.25},
      // Unknown classes use zero coefficients.
      {50, 1.0, 0, 5, 9, {}, {}, {}, 57.0 - 0.0333 * 5 - 1.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    TwoLaneHighways f = facility({segment(0, c.length, 0.0, c.spl)});
    f.lane_width = c.lane_width;
    f.shoulder_width = c.shoulder_width;
    f.apd = c.apd;
    f.segments[0].flow_rate_o = c.vo;
    f.segments[0].phv = c.hv;
    f.segments[0].vertical_class = c.vertical_class;
    auto ffs = determine_free_flow_speed(f, 0);
    ASSERT_TRUE(ffs);
    EXPECT_NEAR(*ffs, c.expected, 1e-9);
    EXPECT_EQ(f.segments[0].ffs, std::optional<double>(*ffs));
  }
}

TEST(TwoLaneSpeed, HorizontalClassTable) {
  struct Case {
    double radius, sup_ele;
    std::int32_t expected;
  };
  const std::vector<Case> cases{
      {200, 12, 5}, {200, 0, 5},    {500, 0.06, 4}, {500, 6, 3},   {2600, 0, 0},  {0, 0, 0},
      {-5, 0, 0},   {kNaN, 0, 0},   {300, 0, 4},    {600, kNaN, 2},  // NaN comparisons are false
      {2549, 0.5, 1}, {2549, 1, 0}, {2550, 0, 0},   {1000, 7.9, 2}, {1000, 8, 1},  {1400, 9, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.radius << " ft, e " << c.sup_ele);
    EXPECT_EQ(horizontal_class(c.radius, c.sup_ele), c.expected);
  }
}

TEST(TwoLaneSpeed, TangentModelFallbacks) {
  SpeedInputs in;
  in.passing_type = 1;
  in.vertical_class = 3;
  in.length = 1.0;
  in.ffs = 61.26;  // rounds to 61.3
  in.vo = 600;
  in.hv = 5;
  for (double vd : {0.0, 50.0, 100.0}) {
    in.vd = vd;
    EXPECT_EQ(calc_speed(in).speed, 61.3) << vd;
  }
  in.vd = 900;
  EXPECT_LT(calc_speed(in).speed, 61.3);
  // All-zero coefficients: m = 0, p = 0 and the speed is the rounded FFS.
  in.passing_type = 3;
  EXPECT_EQ(calc_speed(in).speed, 61.3);
  in.passing_type = 0;
  in.vertical_class = 0;
  EXPECT_EQ(calc_speed(in).speed, 61.3);
}

// A passing-zone class-1 segment: 1.0 mi, spl 55, vd 800 / 0.94, no
// opposing flow, 5 percent heavy vehicles, FFS 61.2835.
// Tangent: F = 61.3, m = 0.0558 + 0.0542 * 61.3 + 0.1029 = 3.4812 -> 3.481,
// p = 0.67576 -> 0.676, S = 61.3 - 3.481 * (0.851064 - 0.1)^0.676 = 58.4315.
// Curves (BFFS 62.7):
//   R 500, e 6 -> H 3: FFS_HC 46.96306, m_HC 0.93348, S_HC 46.154 -> 46.2;
//   R 1400, e 2 -> H 1: S_HC 58.542 above the tangent speed -> 58.4.
TEST(TwoLaneSpeed, HorizontalCurveSegment) {
  TwoLaneHighways f = facility({segment(1, 1.0, 0.0, 55.0)});
  Segment& s = f.segments[0];
  s.ffs = 61.2835;
  s.flow_rate = 800.0 / 0.94;
  s.flow_rate_o = 0.0;

  auto tangent = estimate_average_speed(f, 0);
  ASSERT_TRUE(tangent);
  EXPECT_NEAR(*tangent, 58.43145562787316, 1e-9);

  s.is_hc = true;
  s.subsegments = std::vector<SubSegment>{
      subsegment(2640.0, {}, {}, 500.0, 6.0),
      subsegment(2640.0),  // tangent
      subsegment(0.0, {}, {}, 1400.0, 2.0),
  };
  auto curved = estimate_average_speed(f, 0);
  ASSERT_TRUE(curved);
  // Equation 15-16: the length-weighted mean; the zero-length curve adds nothing.
  EXPECT_NEAR(*curved, 0.5 * 46.2 + 0.5 * 58.4, 1e-9);
  EXPECT_EQ(s.avg_speed, std::optional<double>(*curved));
  const auto& subs = *s.subsegments;
  EXPECT_EQ(subs[0].avg_speed, std::optional<double>(46.2));
  EXPECT_EQ(subs[0].hor_class, std::optional<std::int32_t>(3));
  EXPECT_NEAR(*subs[1].avg_speed, 58.43145562787316, 1e-9);  // the unrounded tangent speed
  EXPECT_EQ(subs[1].hor_class, std::optional<std::int32_t>(0));
  EXPECT_EQ(subs[2].avg_speed, std::optional<double>(58.4));
  EXPECT_EQ(subs[2].hor_class, std::optional<std::int32_t>(1));

  // Tangent sub-segments run at the rounded tangent speed, and so does the
  // length they leave undescribed (here a second mile).
  TwoLaneHighways g = facility({segment(1, 2.0)});
  g.segments[0].is_hc = true;
  g.segments[0].ffs = 61.2835;
  g.segments[0].flow_rate = 800.0 / 0.94;
  g.segments[0].subsegments = std::vector<SubSegment>{subsegment(2640.0), subsegment(2640.0, {}, {}, 0.0)};
  double t = calc_speed({1, 1, false, 2.0, 62.7, 61.2835, 800.0 / 0.94, 0.0, 5.0, 0.0, 0.0}).speed;
  EXPECT_NEAR(*estimate_average_speed(g, 0), round_decimal(t, 1), 1e-12);

  // A zero-length tangent piece adds nothing, even when the tangent speed is
  // not a number (FFS unknown) while the curve speed, built from BFFS, is.
  TwoLaneHighways one_mile = facility({segment(1, 1.0)});
  Segment& c = one_mile.segments[0];
  c.is_hc = true;
  c.ffs = kNaN;
  c.flow_rate = 800.0 / 0.94;
  c.subsegments = std::vector<SubSegment>{subsegment(5280.0, {}, {}, 500.0, 6.0), subsegment(0.0)};
  const double curve_only = *estimate_average_speed(one_mile, 0);
  EXPECT_FALSE(std::isnan(curve_only));
  EXPECT_EQ(curve_only, *c.subsegments->front().avg_speed);
  EXPECT_TRUE(std::isnan(*c.subsegments->back().avg_speed));  // still stored

  // Curves flagged but no sub-segments: the whole length is tangent.
  TwoLaneHighways h = facility({segment(1, 2.0), segment(1, 0.0)});
  for (Segment& seg : h.segments) {
    seg.is_hc = true;
    seg.ffs = 61.2835;
    seg.flow_rate = 800.0 / 0.94;
  }
  h.segments[1].subsegments.reset();  // never built through a constructor: reads empty
  EXPECT_NEAR(*estimate_average_speed(h, 0), round_decimal(t, 1), 1e-12);
  EXPECT_TRUE(std::isnan(*estimate_average_speed(h, 1)));  // 0 / 0 on a segment of length 0

  // Pieces longer than the segment are refused, naming the segment and both
  // lengths, and nothing is written; a sum off by rounding alone is not.
  TwoLaneHighways over = facility({segment(1, 1.0), segment(1, 0.75)});
  for (Segment& seg : over.segments) seg.is_hc = true;
  over.segments[0].subsegments = std::vector<SubSegment>{subsegment(5000.0, {}, {}, 500.0, 6.0), subsegment(281.0)};
  EXPECT_EQ(estimate_average_speed(over, 0).error(),
            "segment 0: its sub-segments total 5281 ft, longer than the segment's 5280 ft (1 mi)");
  EXPECT_FALSE(over.segments[0].avg_speed.has_value());
  EXPECT_FALSE(over.segments[0].subsegments->front().avg_speed.has_value());
  over.segments[1].subsegments = std::vector<SubSegment>{subsegment(3959.9), subsegment(0.1 + 1e-12)};
  EXPECT_TRUE(estimate_average_speed(over, 1).has_value());
}

TEST(TwoLaneSpeed, PassingLaneModelForGivenValues) {
  TwoLaneHighways f = facility({segment(0, 1.0, 0.0, 55.0)});
  f.segments[0].ffs = 61.2835;
  f.segments[0].is_hc = true;
  auto r = estimate_average_speed_sf(f, 0, 1.0, 850.0, 5.0, 250.0, 4.0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->hor_class, 5);
  EXPECT_GT(r->speed, 0.0);
  EXPECT_FALSE(f.segments[0].avg_speed.has_value());  // stores nothing
}

// ---- Followers ------------------------------------------------------------------------------

TEST(TwoLaneFollowers, PercentFollowersFallbacks) {
  FollowerInputs in;
  in.capacity = 1700;
  in.passing_type = 3;
  in.length = 1.0;
  in.ffs = 60.0;
  in.vd = 900;
  in.hv = 5;
  EXPECT_EQ(calc_percent_followers(in), 0.0);  // zero models: z = 0, m = 0
  in.passing_type = 0;
  in.vertical_class = 6;
  EXPECT_EQ(calc_percent_followers(in), 0.0);
  in.capacity = 0;  // 0/0 in z
  EXPECT_TRUE(std::isnan(calc_percent_followers(in)));
}

// Passing-constrained class 1, 1.0 mi, FFS 61.2835, vd 800/0.94, vo 1500,
// HV 5 (F = 61.28): PF_25 = 48.81535, PF_cap = 85.50358, PF = 67.9178.
TEST(TwoLaneFollowers, PercentFollowersAndDensity) {
  TwoLaneHighways f = facility({segment(0, 1.0)});
  Segment& s = f.segments[0];
  s.ffs = 61.2835;
  s.flow_rate = 800.0 / 0.94;
  s.flow_rate_o = 1500.0;
  auto sf = estimate_percent_followers_sf(f, 0, 800.0 / 0.94, 5.0);
  ASSERT_TRUE(sf);
  EXPECT_FALSE(s.pf.has_value());
  auto pf = estimate_percent_followers(f, 0);
  ASSERT_TRUE(pf);
  EXPECT_NEAR(*pf, 67.91779947285237, 1e-9);
  EXPECT_EQ(*sf, *pf);

  // Without an average speed the density divides by zero.
  TwoLaneHighways g = facility({segment(0, 1.0)});
  EXPECT_TRUE(std::isnan(*determine_follower_density_pc_pz(g, 0)));
  EXPECT_TRUE(std::isnan(*g.segments[0].fd));

  s.avg_speed = 57.85392570794184;
  EXPECT_NEAR(*determine_follower_density_pc_pz(f, 0), 9.991090807196919, 1e-9);
}

// Passing lane, class 1, 1.5 mi, FFS 61.2835, vd 800/0.94, HV 5, capacity
// 1500: N = 43, P_FL = 0.570121, v_FL = 485, v_SL = 366, HV_SL = 11.7;
// S_FL = 59.5875, S_SL = 59.8398, PF_FL = 44.4969, PF_SL = 33.7796,
// D = 1.70960: fd_mid = 2.823782.
TEST(TwoLaneFollowers, PassingLaneDensity) {
  TwoLaneHighways f = facility({segment(2, 1.5)});
  Segment& s = f.segments[0];
  s.ffs = 61.2835;
  s.flow_rate = 800.0 / 0.94;
  s.flow_rate_o = 0.0;
  s.capacity = 1500;
  s.pf = 61.64528926797759;
  s.avg_speed = 57.20526934790426;
  auto r = determine_follower_density_pl(f, 0);
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->fd_mid, 2.823781889859694, 1e-9);
  EXPECT_NEAR(r->fd, 9.171196389912451, 1e-9);
  EXPECT_EQ(s.fd_mid, std::optional<double>(r->fd_mid));
  EXPECT_EQ(s.fd, std::optional<double>(r->fd));

  // Half the segment's heavy-vehicle share in the faster lane: HV_FL = 2.5,
  // HV_SL = ceil(43 - 2.5 * 485 / 100) / 366 * 100 = 31 / 366 * 100 -> 8.5.
  f.pmhvfl = 0.5;
  EXPECT_NEAR(determine_follower_density_pl(f, 0)->fd_mid, 2.8770991987754555, 1e-9);
  f.pmhvfl.reset();

  // With curves flagged, every piece is evaluated with the segment length
  // and its curve, one piece as well as two halves of it.
  s.is_hc = true;
  const double flagged = determine_follower_density_pl(f, 0)->fd_mid;
  s.subsegments = std::vector<SubSegment>{subsegment(7920.0, {}, {}, 200.0, 0.0)};
  const double one_curve = determine_follower_density_pl(f, 0)->fd_mid;
  EXPECT_GT(one_curve, flagged);  // the sharp curve slows both lanes
  s.subsegments = std::vector<SubSegment>{subsegment(3960.0, {}, {}, 200.0, 0.0), subsegment(3960.0, {}, {}, 200.0, 0.0)};
  EXPECT_NEAR(determine_follower_density_pl(f, 0)->fd_mid, one_curve, 1e-12);
  // The undescribed half is a tangent piece.
  s.subsegments = std::vector<SubSegment>{subsegment(3960.0, {}, {}, 200.0, 0.0), subsegment(3960.0)};
  const double half_curve = determine_follower_density_pl(f, 0)->fd_mid;
  EXPECT_GT(half_curve, flagged);
  EXPECT_LT(half_curve, one_curve);
  EXPECT_FALSE(s.subsegments->front().avg_speed.has_value());  // sub-segments are not written
  s.subsegments = std::vector<SubSegment>{subsegment(3960.0, {}, {}, 200.0, 0.0)};
  EXPECT_EQ(determine_follower_density_pl(f, 0)->fd_mid, half_curve);
  // Pieces longer than the segment are refused, curves flagged or not.
  s.is_hc = false;
  s.subsegments = std::vector<SubSegment>{subsegment(8000.0)};
  EXPECT_EQ(determine_follower_density_pl(f, 0).error(),
            "segment 0: its sub-segments total 8000 ft, longer than the segment's 7920 ft (1.5 mi)");
}

// ---- Adjustment, facility density, LOS -------------------------------------------------------

// Three segments: passing-constrained 1.0 mi, passing lane 1.5 mi, passing
// zone 2.0 mi, with the results of the worked example above.
TwoLaneHighways worked_facility() {
  TwoLaneHighways f = facility({segment(0, 1.0), segment(2, 1.5), segment(1, 2.0)});
  const double vd = 800.0 / 0.94;
  for (Segment& s : f.segments) s.flow_rate = vd;
  f.segments[0].pf = 67.91779947285237;
  f.segments[0].avg_speed = 57.85392570794184;
  f.segments[0].fd = 9.991090807196919;
  f.segments[1].pf = 61.64528926797759;
  f.segments[1].avg_speed = 57.20526934790426;
  f.segments[1].fd = 9.171196389912451;
  f.segments[1].fd_mid = 2.823781889859694;
  f.segments[2].pf = 67.49567175309478;
  f.segments[2].avg_speed = 57.98681245149918;
  f.segments[2].fd = 9.906239447856693;
  return f;
}

// Passing lane: K = 3.79178, A = 23.70027, B = 3.66146, L_de = 8.5,
// I_PF = 4.97469, I_S = 0 -> 9.601719. Downstream, X = 3.5 from the start
// of the passing lane: I_PF = 12.7, I_S = 0.9, PF' = 67.5, vd' = 851,
// S' = 58.0 -> 8.568966.
TEST(TwoLaneAdjustment, WorkedFacility) {
  TwoLaneHighways f = worked_facility();
  EXPECT_EQ(*determine_adjustment_to_follower_density(f, 0), 0.0);
  // Downstream before the passing lane: the lane's L_de of 8.5 computed on
  // the way, the same value as after; only the passing lane stores l_de.
  EXPECT_NEAR(*determine_adjustment_to_follower_density(f, 2), 8.568965944431156, 1e-9);
  EXPECT_FALSE(f.l_de.has_value());
  EXPECT_NEAR(*determine_adjustment_to_follower_density(f, 1), 9.601719119152804, 1e-9);
  EXPECT_EQ(f.l_de, std::optional<double>(8.5));
  EXPECT_NEAR(*determine_adjustment_to_follower_density(f, 2), 8.568965944431156, 1e-9);
  // A given effective length no longer beyond X = 3.5: no adjustment,
  // whatever the passing lane stored.
  f.l_de_given = 3.5;
  EXPECT_EQ(*determine_adjustment_to_follower_density(f, 2), 0.0);
  EXPECT_NEAR(*determine_adjustment_to_follower_density(f, 1), 9.601719119152804, 1e-9);
  EXPECT_EQ(*determine_adjustment_to_follower_density(f, 2), 0.0);

  TwoLaneHighways g = worked_facility();
  auto fd = determine_facility_follower_density(g);
  ASSERT_TRUE(fd);
  EXPECT_NEAR(*fd, (9.991090807196919 * 1.0 + 2.823781889859694 * 1.5 + 8.568965944431156 * 2.0) / 4.5, 1e-9);
  EXPECT_EQ(g.l_de, std::optional<double>(8.5));
  EXPECT_EQ(determine_facility_los(*fd, 55.0), 'C');
}

TEST(TwoLaneAdjustment, PassingLanePositions) {
  // No passing lane: every adjustment 0, facility density length-weighted fd.
  TwoLaneHighways plain = facility({segment(0, 1.0), segment(1, 3.0)});
  plain.segments[0].fd = 4.0;
  plain.segments[1].fd = 8.0;
  plain.l_de_given = 50.0;
  EXPECT_EQ(*determine_adjustment_to_follower_density(plain, 1), 0.0);
  EXPECT_EQ(*determine_facility_follower_density(plain), 7.0);
  // A zero-length segment carries no weight, even with a density of 0 / 0.
  plain.segments.push_back(segment(0, 0.0));
  plain.segments.back().fd = kNaN;
  EXPECT_EQ(*determine_facility_follower_density(plain), 7.0);

  // The last passing lane is the first segment.
  TwoLaneHighways first = facility({segment(2, 1.0), segment(0, 2.0)});
  EXPECT_EQ(*determine_adjustment_to_follower_density(first, 0), 0.0);
  EXPECT_EQ(determine_adjustment_to_follower_density(first, 1).error(), "no segment upstream of the passing lane");
  EXPECT_EQ(determine_facility_follower_density(first).error(), "no segment upstream of the passing lane");
  EXPECT_FALSE(first.l_de.has_value());
  TwoLaneHighways alone = facility({segment(2, 1.0)});
  EXPECT_EQ(*determine_facility_follower_density(alone), 0.0);  // its fd_mid reads 0

  // Consecutive passing-lane segments are one lane: starting at segment 0
  // it has no segment upstream either, nor has a segment after it that
  // lies upstream of a later passing lane.
  for (const std::vector<std::uint64_t>& types : {std::vector<std::uint64_t>{2, 2, 0}, {2, 0, 2, 0}}) {
    TwoLaneHighways g = facility({});
    for (std::uint64_t t : types) g.segments.push_back(segment(t, 1.0));
    EXPECT_EQ(determine_adjustment_to_follower_density(g, 1).error(), "no segment upstream of the passing lane");
    EXPECT_EQ(determine_facility_follower_density(g).error(), "no segment upstream of the passing lane");
  }

  // Passing lanes at 1 and 3: each segment takes the nearest one upstream.
  TwoLaneHighways two = facility({segment(0, 1.0), segment(2, 1.0), segment(0, 1.0), segment(2, 2.0), segment(0, 2.0)});
  for (std::size_t i = 0; i < two.segments.size(); ++i) {
    two.segments[i].flow_rate = 700.0;
    two.segments[i].avg_speed = 55.0;
    two.segments[i].pf = 50.0 + static_cast<double>(i);
  }
  // The passing lane at segment k with PF_u = pf of k - 1 and L_PL: its
  // adjustment and L_de.
  auto on_lane = [](double pf_u, double l_pl) {
    const double k = 0.1 * (pf_u - 30.0);
    const double a = 27.0 + k + 3.5 * std::log(std::fmax(l_pl, 0.3)) - 7.0;
    const double b = 3.0 + k + 0.75 * l_pl - 3.5;
    const double l_de =
        std::round(std::fmin(std::exp(a / 8.75), std::fmax(0.1, std::exp((std::fmax(0.0, 32.0 - a) - 27.0) / -8.75))) *
                   10) / 10;
    const double i_pf = a - 8.75 * std::log(l_de);
    const double i_s = std::fmax(0.0, b - 0.8 * l_de);
    return std::pair{(1.0 - i_pf / 100.0) * (pf_u / 100.0) * 700.0 / (55.0 * (1.0 + i_s / 100.0)), l_de};
  };
  // Downstream of a lane of length l_pl with PF_u, at X from its start.
  auto after_lane = [](double pf_u, double l_pl, double x, double pf_k) {
    const double k = 0.1 * (pf_u - 30.0);
    const double i_pf = round_decimal(std::fmax(0.0, 27.0 - 8.75 * std::log(x) + k + 3.5 * std::log(l_pl) - 7.0), 1);
    const double i_s = round_decimal(std::fmax(0.0, 3.0 - 0.8 * x + k + 0.75 * l_pl - 3.5), 1);
    return (1.0 - i_pf / 100.0) * (pf_k / 100.0) * 700.0 / (55.0 * (1.0 + i_s / 100.0));
  };
  const auto [first_lane, first_l_de] = on_lane(50.0, 1.0);
  EXPECT_NEAR(*determine_adjustment_to_follower_density(two, 1), first_lane, 1e-9);
  EXPECT_EQ(two.l_de, std::optional<double>(first_l_de));
  ASSERT_GT(first_l_de, 2.0);
  // Segment 2, X = 2.0 from the start of the lane at segment 1.
  EXPECT_NEAR(*determine_adjustment_to_follower_density(two, 2), after_lane(50.0, 1.0, 2.0, 52.0), 1e-9);
  const auto [second_lane, second_l_de] = on_lane(52.0, 2.0);
  EXPECT_NEAR(*determine_adjustment_to_follower_density(two, 3), second_lane, 1e-9);
  EXPECT_EQ(two.l_de, std::optional<double>(second_l_de));
  ASSERT_GT(second_l_de, 4.0);
  // Segment 4, X = 4.0 from the start of the lane at segment 3.
  EXPECT_NEAR(*determine_adjustment_to_follower_density(two, 4), after_lane(52.0, 2.0, 4.0, 54.0), 1e-9);
  // Segment 0 lies upstream of both.
  EXPECT_EQ(*determine_adjustment_to_follower_density(two, 0), 0.0);
  // The facility density takes segment 2 after the first lane, segment 4
  // after the second.
  for (Segment& seg : two.segments) seg.fd = 20.0;
  two.segments[1].fd_mid = 3.0;
  two.segments[3].fd_mid = 4.0;
  EXPECT_NEAR(*determine_facility_follower_density(two),
              (20.0 + 3.0 + after_lane(50.0, 1.0, 2.0, 52.0) + 4.0 * 2.0 + after_lane(52.0, 2.0, 4.0, 54.0) * 2.0) / 7.0,
              1e-9);

  // Two passing-lane segments in a row are one lane of their total length,
  // PF_u and the entering flow from the segment before the first.
  TwoLaneHighways run = facility({segment(0, 1.0), segment(2, 0.5), segment(2, 1.5), segment(0, 2.0)});
  for (std::size_t i = 0; i < run.segments.size(); ++i) {
    run.segments[i].flow_rate = 700.0;
    run.segments[i].avg_speed = 55.0;
    run.segments[i].pf = 50.0 + static_cast<double>(i);
  }
  const auto [run_lane, run_l_de] = on_lane(50.0, 2.0);
  EXPECT_NEAR(*determine_adjustment_to_follower_density(run, 2), run_lane, 1e-9);
  EXPECT_EQ(run.l_de, std::optional<double>(run_l_de));
  EXPECT_NEAR(*determine_adjustment_to_follower_density(run, 3), after_lane(50.0, 2.0, 4.0, 53.0), 1e-9);

  // X counts the passing lane and the evaluated segment: 1.0 + 2.0 = 3.0.
  TwoLaneHighways x = facility({segment(0, 1.0), segment(2, 1.0), segment(0, 2.0)});
  for (Segment& s : x.segments) {
    s.flow_rate = 700.0;
    s.avg_speed = 55.0;
    s.pf = 50.0;
  }
  x.l_de_given = 3.0;
  EXPECT_EQ(*determine_adjustment_to_follower_density(x, 2), 0.0);
  x.l_de_given = above(3.0);
  EXPECT_GT(*determine_adjustment_to_follower_density(x, 2), 0.0);
}

TEST(TwoLaneLos, SegmentAndFacilityLetters) {
  struct Case {
    double fd, s_pl;
    char expected;
  };
  const std::vector<Case> cases{
      {2.0, 55, 'A'},  {above(2.0), 55, 'B'}, {12.0, 55, 'D'}, {12.5, 55, 'E'}, {2.5, 45, 'A'},
      {15.5, 45, 'E'}, {3.0, 50, 'B'},        {3.0, 49.9, 'B'}, {4.5, 50, 'C'}, {4.5, 49.9, 'B'},
      {kNaN, 55, 'F'}, {10.0, kNaN, 'C'},     {kInf, 55, 'E'},  {-1.0, 55, 'A'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fd << " under " << c.s_pl);
    EXPECT_EQ(determine_facility_los(c.fd, c.s_pl), c.expected);
    TwoLaneHighways f = facility({segment(0, 1.0), segment(2, 1.0)});
    f.segments[0].fd = c.fd;
    f.segments[1].fd_mid = c.fd;
    f.segments[1].fd = 100.0;  // a passing lane is graded on fd_mid
    EXPECT_EQ(determine_segment_los(f, 0, c.s_pl, 1700), c.expected);
    EXPECT_EQ(determine_segment_los(f, 1, c.s_pl, 1700), c.expected);
  }
  TwoLaneHighways f = facility({segment(0, 1.0)});
  f.segments[0].flow_rate = 1800.0;
  f.segments[0].fd = 1.0;
  EXPECT_EQ(determine_segment_los(f, 0, 55, 1700), 'F');
  EXPECT_EQ(determine_segment_los(f, 0, 55, 1800), 'A');
}

// ---- Facility conventions ------------------------------------------------------------------

TEST(TwoLaneFacility, SegNumOutOfRangeChangesNothing) {
  TwoLaneHighways f = facility({segment(0, 1.0)});
  const std::string message = "seg_num out of range";
  for (std::uint64_t k : {std::uint64_t{1}, std::uint64_t{~0ull}}) {
    EXPECT_EQ(identify_vertical_class(f, k).error(), message);
    EXPECT_EQ(determine_vertical_alignment(f, k).error(), message);
    EXPECT_EQ(determine_demand_flow(f, k).error(), message);
    EXPECT_EQ(determine_free_flow_speed(f, k).error(), message);
    EXPECT_EQ(estimate_average_speed(f, k).error(), message);
    EXPECT_EQ(estimate_average_speed_sf(f, k, 1, 1, 1, 1, 1).error(), message);
    EXPECT_EQ(estimate_percent_followers(f, k).error(), message);
    EXPECT_EQ(estimate_percent_followers_sf(f, k, 1, 1).error(), message);
    EXPECT_EQ(determine_follower_density_pc_pz(f, k).error(), message);
    EXPECT_EQ(determine_follower_density_pl(f, k).error(), message);
    EXPECT_EQ(determine_adjustment_to_follower_density(f, k).error(), message);
    EXPECT_EQ(determine_segment_los(f, k, 55, 1700).error(), message);
  }
  EXPECT_FALSE(f.segments[0].flow_rate.has_value());
  EXPECT_FALSE(f.l_de.has_value());
}

TEST(TwoLaneFacility, TextForms) {
  Segment s = segment(0, 2.0, 1.5, 55.0);
  EXPECT_EQ(repr(s), "Segment(passing_type=0, length=2.00, grade=1.5, volume=1000, capacity=1700)");
  EXPECT_EQ(str(s), "2.00-mile segment, 1.5% grade, 55 mph speed limit");
  s.passing_type = ~0ull;
  s.length = kNaN;
  s.volume = 1499.6;
  s.capacity = -3;
  EXPECT_EQ(repr(s), "Segment(passing_type=18446744073709551615, length=NaN, grade=1.5, volume=1500, capacity=-3)");
  EXPECT_EQ(repr(SubSegment{}),
            "SubSegment(length=0.00, avg_speed=0.0, hor_class=0, design_rad=0, central_angle=0.0, sup_ele=0.000)");
  EXPECT_EQ(str(SubSegment{1320.0, 46.24, 3, 500.0, 12.0, 6.0}),
            "SubSegment: 1320.00 ft, 46.2 mph average speed, horizontal class 3");

  TwoLaneHighways f = facility({segment(0, 1.2), segment(1, 0.8)});
  EXPECT_EQ(str(f), "Two-lane highway facility with 2 segments (2.00 miles total)");
  EXPECT_EQ(repr(f), "TwoLaneHighways(segments=2, total_length=2.00 miles)");
  EXPECT_EQ(summary(f),
            "Highway Facility Summary:\n  Total Length: 2.00 miles\n  Number of Segments: 2\n"
            "  Average Segment Length: 1.00 miles");
  EXPECT_EQ(summary(TwoLaneHighways{}),
            "Highway Facility Summary:\n  Total Length: 0.00 miles\n  Number of Segments: 0\n"
            "  Average Segment Length: 0.00 miles");
}

TEST(TwoLaneFacility, SubSegmentComparison) {
  const SubSegment blank{};
  EXPECT_TRUE(same_subsegment(blank, subsegment(0.0, 0.0, 0, 500.0)));
  EXPECT_TRUE(same_subsegment(subsegment(100.0), subsegment(100.0 + 5e-7)));
  EXPECT_FALSE(same_subsegment(subsegment(100.0), subsegment(100.0 + 1e-5)));
  EXPECT_FALSE(same_subsegment(subsegment({}, 50.0), subsegment({}, 50.00001)));
  EXPECT_FALSE(same_subsegment(blank, subsegment({}, {}, 1)));
  EXPECT_FALSE(same_subsegment(subsegment(kNaN), subsegment(kNaN)));
}

}  // namespace
