#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "hcm/offstreet_pedbike/offstreet_pedbike.hpp"

namespace {

using namespace hcm::offstreet_pedbike;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
using List = std::optional<std::vector<double>>;

struct Args {
  double width = 10.0;
  double length = 1.0;
  bool centerline = false;
  std::optional<double> two_way, split, phf, subject, opposing;
  bool one_way = false;
  List splits, speeds, sds;
};

hcm::Result<OffStreetBicycleFacility> build(const Args& a) {
  return make_off_street_bicycle_facility(a.width, a.length, a.centerline, a.two_way, a.split, a.phf, a.subject,
                                          a.opposing, a.one_way, a.splits, a.speeds, a.sds);
}

// The steps trust their record: a valid one is built, then given the inputs
// of the test, some outside the ranges the constructor refuses (a width, a
// length or a PHF of 0) to reach the steps with them.
OffStreetBicycleFacility make(const Args& a) {
  Args valid;
  valid.centerline = a.centerline;
  valid.one_way = a.one_way;
  auto r = build(valid);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  OffStreetBicycleFacility f = r.value_or(OffStreetBicycleFacility{});
  f.path_width = a.width;
  f.segment_length = a.length;
  f.two_way_demand = a.two_way;
  f.subject_demand = a.subject;
  f.opposing_demand = a.opposing;
  if (a.split) f.directional_split = *a.split;
  if (a.phf) f.phf = *a.phf;
  for (std::size_t i = 0; i < f.modes.size(); ++i) {
    if (a.splits && i < a.splits->size()) f.modes[i].share = (*a.splits)[i];
    if (a.speeds && i < a.speeds->size()) f.modes[i].mean_speed = (*a.speeds)[i];
    if (a.sds && i < a.sds->size()) f.modes[i].speed_sd = (*a.sds)[i];
  }
  return f;
}

double sum(const ModeValues& v) {
  double s = 0.0;
  for (double x : v) s += x;
  return s;
}

bool near(double actual, double expected) {
  return std::fabs(actual - expected) <= 1e-12 * std::fmax(1.0, std::fabs(expected));
}

TEST(OffStreetBicycle, ConstructorChecksModeListsInOrderAndBoundsTheLength) {
  const std::vector<double> four{1, 2, 3, 4};
  struct Case {
    Args args;
    const char* message;
  };
  const char* tail = " must contain exactly 5 values (bicycle, pedestrian, runner, inline skater, child bicyclist)";
  std::vector<Case> cases;
  Args a;
  a.speeds = four;
  cases.push_back({a, "mode_speeds"});
  a.splits = std::vector<double>(6, 0.2);
  cases.push_back({a, "mode_splits"});
  Args b;
  b.sds = std::vector<double>{};
  cases.push_back({b, "mode_speed_sds"});
  for (const auto& c : cases) {
    auto r = build(c.args);
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error(), std::string(c.message) + tail);
  }

  Args too_long;
  too_long.length = 10000.5;
  EXPECT_EQ(build(too_long).error(), "segment_length 10000.5 mi exceeds the limit of 10000 mi");
  too_long.length = kInf;
  EXPECT_FALSE(build(too_long).has_value());
  Args longest;
  longest.length = 10000.0;
  EXPECT_TRUE(build(longest).has_value());

  Args given;
  given.splits = std::vector<double>{0.5, 0.5, 0, 0, 0};
  given.speeds = std::vector<double>{15, 3, 6, 9, 8};
  given.sds = std::vector<double>{1, 0, 0, 0, 0};
  const auto f = make(given);
  EXPECT_EQ(f.modes[0].share, 0.5);
  EXPECT_EQ(f.modes[4].mean_speed, 8.0);
  EXPECT_EQ(f.modes[1].speed_sd, 0.0);
  const auto d = make(Args{});
  EXPECT_EQ(d.directional_split, 0.5);
  EXPECT_EQ(d.phf, 0.85);
  EXPECT_EQ(d.modes[3].mean_speed, 10.1);
  EXPECT_FALSE(d.subject_flow_rates || d.active_passings_per_minute || d.meetings_per_minute ||
               d.effective_lanes || d.probability_delayed_passing || d.blos_score || d.los);
  EXPECT_EQ(repr(d), "OffStreetBicycleFacility(width=10.0 ft, length=1.00 mi, blos=None, los=None)");
}

TEST(OffStreetBicycle, DirectionalFlowRates) {
  struct Case {
    const char* what;
    Args args;
    double subject, opposing;  // directional demand before shares and PHF
  };
  auto args = [](std::optional<double> q, std::optional<double> subject, std::optional<double> opposing,
                 bool one_way, std::optional<double> split = std::nullopt) {
    Args a;
    a.two_way = q;
    a.subject = subject;
    a.opposing = opposing;
    a.one_way = one_way;
    a.split = split;
    a.phf = 0.8;
    return a;
  };
  const Case cases[] = {
      {"two-way split", args(400.0, std::nullopt, std::nullopt, false, 0.6), 240.0, 400.0 * (1.0 - 0.6)},
      {"subject given wins", args(400.0, 100.0, std::nullopt, false), 100.0, 200.0},
      {"both given", args(400.0, 100.0, 50.0, false), 100.0, 50.0},
      {"one way ignores opposing", args(400.0, std::nullopt, 50.0, true), 200.0, 0.0},
      {"no demand", args(std::nullopt, std::nullopt, std::nullopt, false), 0.0, 0.0},
  };
  for (auto c : cases) {
    auto f = make(c.args);
    const auto [v_s, v_o] = calculate_directional_flow_rates(f);
    for (std::size_t i = 0; i < kModes; ++i) {
      EXPECT_EQ(v_s[i], c.subject * kDefaultModes[i].share / 0.8) << c.what << " " << i;
      EXPECT_EQ(v_o[i], c.opposing * kDefaultModes[i].share / 0.8) << c.what << " " << i;
    }
    EXPECT_EQ(f.subject_flow_rates, v_s);
    EXPECT_EQ(f.opposing_flow_rates, v_o);
  }
  Args zero_phf;
  zero_phf.two_way = 500.0;
  zero_phf.phf = 0.0;
  auto f = make(zero_phf);
  EXPECT_EQ(calculate_directional_flow_rates(f), std::make_pair(ModeValues{}, ModeValues{}));
}

TEST(OffStreetBicycle, EffectiveLanes) {
  const std::pair<double, int> cases[] = {{10.0, 2}, {10.99, 2}, {0.0, 2},  {11.0, 3},
                                          {14.99, 3}, {15.0, 4}, {30.0, 4}, {kNaN, 4}};
  for (const auto& [width, lanes] : cases) {
    Args a;
    a.width = width;
    auto f = make(a);
    EXPECT_EQ(determine_number_of_effective_lanes(f), lanes) << width;
    EXPECT_EQ(f.effective_lanes, lanes);
  }
}

// Pedestrians only, all speeds without spread: a bicycle at 12.8 mi/h passes
// the pedestrians (3.4 mi/h) ahead at x while x/L <= 1 - 3.4/12.8 = 0.734375
// and meets those coming towards it while x/L < 3.4/12.8 = 0.265625. With n
// trapezoid steps the share integrates to (j + 0.5)/n, j the last grid point
// inside, and each share times k S_b / 60 is per minute.
TEST(OffStreetBicycle, IntegrationStepsFollowTheSegmentLength) {
  struct Case {
    double length;
    int n;       // steps: L / 0.01 rounded half away from zero, at least 1
    int j_pass;  // last grid point with S_b (1 - j/n) >= 3.4
    int j_meet;  // last grid point with 3.4 > S_b j/n
  };
  const Case cases[] = {
      {0.004, 1, 0, 0},    // shorter than half a step: still one step
      {0.025, 3, 2, 0},    // 2.5 rounds away from zero, not to the even 2
      {0.045, 5, 3, 1},    // 4.5 likewise
      {1.0, 100, 73, 26},
  };
  const double k = 100.0 / 3.4;           // users/mi at 100 users/h each way
  const double per_minute = k * 12.8 / 60.0;
  for (const auto& c : cases) {
    Args a;
    a.length = c.length;
    a.subject = 85.0;
    a.opposing = 85.0;
    a.splits = std::vector<double>{0, 1, 0, 0, 0};
    a.sds = std::vector<double>(5, 0.0);
    auto f = make(a);
    const double a_t = calculate_active_passings_per_minute(f);
    EXPECT_TRUE(near(a_t, per_minute * (c.j_pass + 0.5) / c.n)) << c.length << ": " << a_t;
    EXPECT_EQ((*f.active_passings_by_mode)[1], a_t);
    EXPECT_EQ(sum(*f.active_passings_by_mode), a_t);
    const double m_t = calculate_meetings_per_minute(f);
    EXPECT_TRUE(near(*f.meeting_motion_term, per_minute));
    EXPECT_TRUE(near(m_t, per_minute + per_minute * (c.j_meet + 0.5) / c.n)) << c.length << ": " << m_t;
  }
}

TEST(OffStreetBicycle, EventModelsWithoutIntegration) {
  // No bicycle speed: no passings, no meetings.
  Args still;
  still.two_way = 300.0;
  still.speeds = std::vector<double>{0.0, 3.4, 6.5, 10.1, 7.9};
  auto f = make(still);
  EXPECT_EQ(calculate_active_passings_per_minute(f), 0.0);
  EXPECT_EQ(calculate_meetings_per_minute(f), 0.0);

  // No length: no passings, and only the motion term of the meetings.
  Args point;
  point.two_way = 300.0;
  point.length = 0.0;
  auto g = make(point);
  EXPECT_EQ(calculate_active_passings_per_minute(g), 0.0);
  double density = 0.0;
  for (const auto& m : kDefaultModes) density += 150.0 * m.share / 0.85 / m.mean_speed;
  EXPECT_TRUE(near(calculate_meetings_per_minute(g), 12.8 / 60.0 * density));
  EXPECT_EQ(*g.meetings_by_mode, ModeValues{});

  // One way: opposing demand ignored, no meetings at all.
  Args one_way;
  one_way.two_way = 300.0;
  one_way.opposing = 200.0;
  one_way.one_way = true;
  auto h = make(one_way);
  EXPECT_EQ(calculate_meetings_per_minute(h), 0.0);
  EXPECT_EQ(h.meeting_motion_term, 0.0);
  EXPECT_EQ(h.opposing_flow_rates, ModeValues{});
  EXPECT_GT(calculate_active_passings_per_minute(h), 0.0);
}

TEST(OffStreetBicycle, DelayedPassingProbability) {
  // Zero flows: 0 for every lane count.
  for (std::uint8_t lanes : {2, 3, 4, 7}) {
    auto f = make(Args{});
    f.effective_lanes = lanes;
    EXPECT_EQ(calculate_probability_of_delayed_passing(f), 0.0) << int(lanes);
  }

  // Four lanes: only same-direction users block, P = sum of w_i p_i.
  Args a;
  a.width = 16.0;
  a.two_way = 600.0;
  auto four = make(a);
  const ModeValues w{0.05, 0.36, 0.12, 0.08, 0.01};
  const ModeValues len{100, 60, 70, 100, 70};
  double expected = 0.0;
  for (std::size_t i = 0; i < kModes; ++i) {
    const double k = 300.0 * kDefaultModes[i].share / 0.85 / kDefaultModes[i].mean_speed;
    expected += w[i] * (1.0 - std::exp(-k * len[i] / 5280.0));
  }
  EXPECT_TRUE(near(calculate_probability_of_delayed_passing(four), expected));
  EXPECT_EQ(four.effective_lanes, 4);  // computed from the width and stored

  // On a one-way path the opposing presence is 0: three lanes reduce to the
  // four-lane sum, and two lanes to no delay at all.
  a.one_way = true;
  a.subject = 300.0;
  auto three = make(a);
  three.effective_lanes = 3;
  EXPECT_TRUE(near(calculate_probability_of_delayed_passing(three), expected));
  auto two = make(a);
  two.effective_lanes = 2;
  EXPECT_EQ(calculate_probability_of_delayed_passing(two), 0.0);
}

TEST(OffStreetBicycle, ScoreAndLetter) {
  // No demand: E 0, score 5.446 - 15.86 / W - c, and Step 8 grades A.
  for (bool centerline : {false, true}) {
    Args a;
    a.width = 8.0;
    a.centerline = centerline;
    auto f = make(a);
    EXPECT_EQ(analyze(f), 'A');
    EXPECT_EQ(f.active_passings_per_minute, 0.0);
    EXPECT_EQ(f.meetings_per_minute, 0.0);
    EXPECT_EQ(f.probability_delayed_passing, 0.0);
    EXPECT_EQ(f.delayed_passings_per_minute, 0.0);
    EXPECT_EQ(f.weighted_events_per_minute, 0.0);
    EXPECT_TRUE(near(*f.blos_score, 5.446 - 15.86 / 8.0 - (centerline ? 0.287 : 0.0)));
  }

  // Score from stored events: E = 10 A_T + M_T; the delayed-passing term is
  // capped at 1.5; a width of 0 has no width term.
  struct Case {
    double a_t, m_t, dp_m;
    char los;
  };
  const double to_four = 5.446 - 4.0;  // exact (same binade)
  auto events_for = [](double score) { return (5.446 - score) / 0.00809; };
  const Case cases[] = {
      {0.0, 0.0, 2.0 * to_four, 'B'},  // exactly 4 is B
      {0.0, events_for(4.001), 0.0, 'A'},  {0.0, events_for(3.999), 0.0, 'B'},
      {0.0, events_for(3.501), 0.0, 'B'},  {0.0, events_for(3.499), 0.0, 'C'},
      {0.0, events_for(3.001), 0.0, 'C'},  {0.0, events_for(2.999), 0.0, 'D'},
      {0.0, events_for(2.501), 0.0, 'D'},  {0.0, events_for(2.499), 0.0, 'E'},
      {0.0, events_for(2.001), 0.0, 'E'},  {0.0, events_for(1.999), 0.0, 'F'},
      {1.0, 0.0, 100.0, 'B'},  // 5.446 - 0.0809 - 1.5 = 3.8651
  };
  for (const auto& c : cases) {
    Args a;
    a.width = 0.0;
    auto f = make(a);
    f.active_passings_per_minute = c.a_t;
    f.meetings_per_minute = c.m_t;
    f.delayed_passings_per_minute = c.dp_m;
    const double score = determine_blos(f);
    EXPECT_EQ(f.los, c.los) << score;
    EXPECT_EQ(f.weighted_events_per_minute, 10.0 * c.a_t + c.m_t);
  }
}

TEST(OffStreetBicycle, LowVolumeAdjustment) {
  struct Case {
    double e;
    char before, after;
  };
  const Case cases[] = {
      {0.0, 'F', 'A'}, {5.0, 'F', 'A'},  {5.5, 'A', 'A'},  {7.0, 'F', 'B'},  {7.0, 'A', 'A'},
      {7.0, 'C', 'B'}, {10.0, 'E', 'B'}, {10.5, 'F', 'F'}, {10.5, 'C', 'C'}, {kNaN, 'D', 'D'},
  };
  for (const auto& c : cases) {
    auto f = make(Args{});
    f.blos_score = 1.0;
    f.weighted_events_per_minute = c.e;
    f.los = c.before;
    EXPECT_EQ(adjust_los_for_low_volume_paths(f), c.after) << c.e << " " << c.before;
    EXPECT_EQ(f.los, c.after);
  }
  // Without a stored score Step 7 runs first.
  auto g = make(Args{});
  EXPECT_EQ(adjust_los_for_low_volume_paths(g), 'A');
  EXPECT_TRUE(g.blos_score.has_value());
}

TEST(OffStreetBicycle, StepsReuseStoredResultsAndAnalyzeRecomputes) {
  Args a;
  a.width = 12.0;
  a.two_way = 400.0;
  auto f = make(a);
  const double a_t = calculate_active_passings_per_minute(f);  // stores the flow rates on the way
  ASSERT_TRUE(f.subject_flow_rates.has_value());
  // Stored flow rates are read, even when the demand changes.
  f.two_way_demand = 0.0;
  EXPECT_EQ(calculate_active_passings_per_minute(f), a_t);
  EXPECT_GT(calculate_meetings_per_minute(f), 0.0);
  // A stored lane count is read by Step 5.
  f.effective_lanes = 4;
  const double p4 = calculate_probability_of_delayed_passing(f);
  EXPECT_EQ(f.effective_lanes, 4);
  EXPECT_EQ(calculate_delayed_passings_per_minute(f), a_t * p4 * 0.85);
  EXPECT_EQ(calculate_delayed_passings_per_minute(f), *f.delayed_passings_per_minute);
  determine_blos(f);
  EXPECT_NE(f.weighted_events_per_minute, 0.0);

  // analyze starts again from the inputs: no demand now.
  EXPECT_EQ(analyze(f), 'A');
  EXPECT_EQ(f.effective_lanes, 3);
  EXPECT_EQ(f.active_passings_per_minute, 0.0);
  EXPECT_EQ(f.weighted_events_per_minute, 0.0);
  EXPECT_EQ(repr(f).substr(0, 52), "OffStreetBicycleFacility(width=12.0 ft, length=1.00 ");
  EXPECT_TRUE(repr(f).ends_with(", los=Some('A'))"));
}

}  // namespace
