/*
 * Tests the exclusive pedestrian facility and the shared-use path pedestrian records: each is
 * built by a constructor that parses the type and flow spellings and checks ranges, then filled in
 * by step functions that store their results on the record. A grading step turns the stored space
 * or event total into a letter. Several tests overwrite fields after construction so the steps see
 * inputs the constructor would refuse. They also show that single steps reuse stored results while
 * analyze recomputes from the inputs, and that check_inputs reports the same range errors as the
 * constructor.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "hcm/offstreet_pedbike/offstreet_pedbike.hpp"
#include "hcm/utils/text.hpp"

namespace {

using namespace hcm::offstreet_pedbike;
using Type = PedestrianFacilityType;

// Expected values: the space when there is no flow, and the invalid speed or rate that
// check_inputs and the constructor must refuse.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The parameter order here differs from the constructor's, which takes phf and speed before the
// type and flow strings. On a construction error the failure is reported and a default record is
// returned, so the test keeps running.
ExclusivePedestrianFacility make(double width, double fixed, std::optional<double> demand,
                                 std::optional<double> v15, std::string_view type = "walkway",
                                 std::string_view flow = "random", std::optional<double> phf = std::nullopt,
                                 std::optional<double> speed = std::nullopt) {
  auto r = make_exclusive_pedestrian_facility(width, fixed, demand, v15, phf, speed, type, flow);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  return r.value_or(ExclusivePedestrianFacility{});
}

// A 1-ft walkway with v_15 = 15 has v_p = 1, so its space equals the speed.
ExclusivePedestrianFacility with_space(double space, std::string_view type, std::string_view flow) {
  // The speed is the last positional argument, so phf stays at its default and the chosen space
  // goes in as the pedestrian speed.
  return make(1.0, 0.0, std::nullopt, 15.0, type, flow, std::nullopt, space);
}

TEST(ExclusivePedestrian, TypeSpellings) {
  const std::pair<const char*, Type> types[] = {
      {"walkway", Type::Walkway},       {"WALKWAY", Type::Walkway},        {"cross_flow", Type::CrossFlow},
      {"Cross-Flow", Type::CrossFlow},  {" cross flow ", Type::CrossFlow}, {"_CROSS__flow-", Type::CrossFlow},
      {"crossflow", Type::CrossFlow},   {"Stair way", Type::Stairway},
  };
  for (const auto& [text, type] : types) {
    // The facility type is matched case-insensitively, and spaces, hyphens and underscores are
    // ignored, so "_CROSS__flow-" reads as cross flow.
    auto r = make_exclusive_pedestrian_facility(10, 0, {}, {}, {}, {}, text, "random");
    ASSERT_TRUE(r.has_value()) << text;
    EXPECT_EQ(r->facility_type, type) << text;
  }
  const std::pair<const char*, bool> flows[] = {
      {"random", false}, {"RANDOM", false}, {"platooned", true}, {"Platoon", true}, {"PLATOONED", true}};
  for (const auto& [text, platooned] : flows) {
    // The flow type is only lowercased, and "platoon" is accepted as well as "platooned".
    auto r = make_exclusive_pedestrian_facility(10, 0, {}, {}, {}, {}, "walkway", text);
    ASSERT_TRUE(r.has_value()) << text;
    EXPECT_EQ(r->platooned, platooned) << text;
  }
  struct Rejected {
    const char* type;
    const char* flow;
    const char* message;
  };
  // Each message shows the normalized text: "Foo Bar" appears as 'foobar', while the flow "Random
  // " keeps its trailing space and so is refused.
  const Rejected rejected[] = {
      {"Foo Bar", "random", "unknown facility_type 'foobar'; expected 'walkway', 'cross_flow', or 'stairway'"},
      {"", "random", "unknown facility_type ''; expected 'walkway', 'cross_flow', or 'stairway'"},
      {"walkway", "Random ", "unknown flow_type 'random '; expected 'random' or 'platooned'"},
      {"walkway", "plat-oon", "unknown flow_type 'plat-oon'; expected 'random' or 'platooned'"},
      // The facility type is checked first.
      {"ramp", "bogus", "unknown facility_type 'ramp'; expected 'walkway', 'cross_flow', or 'stairway'"},
  };
  for (const auto& c : rejected) {
    auto r = make_exclusive_pedestrian_facility(10, 0, {}, {}, {}, {}, c.type, c.flow);
    ASSERT_FALSE(r.has_value()) << c.type << "/" << c.flow;
    EXPECT_EQ(r.error(), c.message);
  }
}

TEST(ExclusivePedestrian, DefaultsAndResultsStartAbsent) {
  auto f = make(10.0, 0.0, std::nullopt, std::nullopt);
  EXPECT_EQ(f.phf, 0.85);
  // The defaults are a PHF of 0.85 and a speed of 300. Every result field stays empty until a step
  // sets it, and repr prints None for an empty field.
  EXPECT_EQ(f.pedestrian_speed, 300.0);
  EXPECT_FALSE(f.effective_width || f.flow_rate_15min || f.unit_flow_rate || f.pedestrian_space || f.vc_ratio ||
               f.los);
  EXPECT_EQ(repr(f), "ExclusivePedestrianFacility(width=10.0 ft, space=None ft2/p, los=None)");
}

// W_T 10 ft, W_O 2 ft, v_15 = 1200 p: W_E 8, v_p = 1200 / (15 x 8) = 10,
// A_p = 300 / 10 = 30 ft2/p.
TEST(ExclusivePedestrian, WorkedExampleByFacilityAndFlow) {
  struct Case {
    const char* type;
    const char* flow;
    char los;
    double capacity;
  };
  // All rows share W_E, v_p and A_p. Only the grading table and the capacity divisor change with
  // the facility type and flow; for example, v/c for a random walkway is 10 / 23.
  const Case cases[] = {
      {"walkway", "random", 'C', 23.0},    // 30 > 24
      {"walkway", "platooned", 'D', 18.0}, // 30 > 23, not > 40
      {"cross_flow", "random", 'C', 17.0}, // above 13: the random walkway row
      {"cross_flow", "platoon", 'D', 17.0},
      {"stairway", "random", 'A', 15.0},   // 30 > 20
  };
  for (const auto& c : cases) {
    auto f = make(10.0, 2.0, std::nullopt, 1200.0, c.type, c.flow);
    EXPECT_EQ(analyze(f), c.los) << c.type << " " << c.flow;
    EXPECT_EQ(f.effective_width, 8.0);
    EXPECT_EQ(f.flow_rate_15min, 1200.0);
    EXPECT_EQ(f.unit_flow_rate, 10.0);
    EXPECT_EQ(f.pedestrian_space, 30.0);
    EXPECT_EQ(f.vc_ratio, 10.0 / c.capacity);
    EXPECT_EQ(f.los, c.los);
  }
}

TEST(ExclusivePedestrian, DemandOverPeakHourFactor) {
  // v_15 = 1200 / (4 x 0.8) = 375; v_p = 375 / (15 x 5) = 5; A_p = 250 / 5 = 50 -> B.
  auto f = make(5.0, 0.0, 1200.0, std::nullopt, "walkway", "random", 0.8, 250.0);
  // This step converts demand to v_15 using the PHF, stores it, and returns v_p.
  EXPECT_EQ(calculate_pedestrian_flow_rate(f), 5.0);
  EXPECT_EQ(f.flow_rate_15min, 375.0);
  EXPECT_EQ(calculate_average_pedestrian_space(f), 50.0);
  EXPECT_EQ(determine_los(f), 'B');
  EXPECT_EQ(repr(f), "ExclusivePedestrianFacility(width=5.0 ft, space=Some(50.0) ft2/p, los=Some('B'))");

  // A given 15-minute volume wins and PHF is not used, even a zero PHF.
  auto g = make(5.0, 0.0, 1200.0, 150.0, "walkway", "random", 0.0);
  EXPECT_EQ(calculate_pedestrian_flow_rate(g), 2.0);
  // Without a 15-minute volume a PHF of 0 (once no flow at all) is refused.
  auto h = make(5.0, 0.0, 1200.0, std::nullopt, "walkway", "random", 0.0);
  // check_inputs tests the PHF range only when v_15 is absent, so g with the same zero PHF passes.
  EXPECT_EQ(check_inputs(h).error(), "phf must be in [0.25, 1], got 0");
  EXPECT_TRUE(check_inputs(g).has_value());
}

TEST(ExclusivePedestrian, LevelBoundariesAreStrict) {
  struct Case {
    double space;
    const char* type;
    const char* flow;
    char los;
  };
  // A space exactly on a threshold falls to the worse level: a random walkway grades B at 60 and A
  // at 60.5. A platooned walkway needs more than 530 for A. For cross flow the random and
  // platooned rows agree at 13.5 and grade E.
  const Case cases[] = {
      {60.0, "walkway", "random", 'B'},     {60.5, "walkway", "random", 'A'},
      {24.0, "walkway", "random", 'D'},     {8.0, "walkway", "random", 'F'},
      {8.5, "walkway", "random", 'E'},      {530.0, "walkway", "platooned", 'B'},
      {531.0, "walkway", "platooned", 'A'}, {11.0, "walkway", "platooned", 'F'},
      {13.0, "crossflow", "random", 'F'},   {13.5, "crossflow", "random", 'E'},
      {13.5, "crossflow", "platooned", 'E'}, {12.0, "crossflow", "random", 'F'},
      {20.0, "stairway", "platooned", 'B'}, {20.5, "stairway", "random", 'A'},
      {5.0, "stairway", "random", 'F'},     {5.5, "stairway", "random", 'E'},
  };
  for (const auto& c : cases) {
    auto f = with_space(c.space, c.type, c.flow);
    EXPECT_EQ(analyze(f), c.los) << c.space << " " << c.type << " " << c.flow;
    EXPECT_EQ(f.pedestrian_space, c.space);
  }
  // A speed that is not a number (once a NaN space graded F) is refused.
  EXPECT_EQ(check_inputs(with_space(kNaN, "walkway", "random")).error(),
            "pedestrian_speed must be in (0, inf), got NaN");
}

TEST(ExclusivePedestrian, NoFlowGivesInfiniteSpace) {
  struct Case {
    double width, fixed;
    std::optional<double> demand, v15;
    double effective_width;
  };
  // W_E = 6 - 1 = 5 and v_p = 0. The stored space stays empty, but the space step returns
  // infinity, v/c is 0 and the grade is A.
  const Case cases[] = {
      {6.0, 1.0, std::nullopt, std::nullopt, 5.0},   // no demand at all
  };
  for (const auto& c : cases) {
    auto f = make(c.width, c.fixed, c.demand, c.v15, "crossflow");
    EXPECT_EQ(analyze(f), 'A');
    EXPECT_EQ(f.effective_width, c.effective_width);
    EXPECT_EQ(f.unit_flow_rate, 0.0);
    EXPECT_FALSE(f.pedestrian_space.has_value());
    EXPECT_EQ(calculate_average_pedestrian_space(f), kInf);
    EXPECT_EQ(f.vc_ratio, 0.0);
  }
  // Fixed objects as wide as the walkway, or wider, leave no walkway
  // (once W_E 0 and LOS A): refused.
  for (double fixed : {6.0, 9.0}) {
    // The upper bound in the message is the total width, and the value is formatted with the
    // library's display function, so 6.0 prints as it does in other messages.
    EXPECT_EQ(check_inputs(make(6.0, fixed, 1000.0, std::nullopt, "crossflow")).error(), "fixed_object_width must be in [0, 6) (below total_walkway_width: W_E = W_T - W_O must be "
                         "above 0), got " + hcm::utils::text::display(fixed));
  }
}

TEST(ExclusivePedestrian, StepsReuseStoredResults) {
  auto f = make(10.0, 2.0, std::nullopt, 1200.0);
  // Calling the space step alone fills in the earlier stored fields: W_E = 8, v_15 = 1200, v_p =
  // 10.
  EXPECT_EQ(calculate_average_pedestrian_space(f), 30.0);  // computes W_E, v_15 and v_p on the way
  EXPECT_EQ(f.effective_width, 8.0);
  EXPECT_EQ(f.unit_flow_rate, 10.0);

  // Later steps grade the stored space and divide the stored v_p, whatever
  // the inputs say now.
  f.pedestrian_speed = 100.0;
  f.peak_15min_volume = 0.0;
  // The grade comes from the stored space of 30 and the v/c from the stored v_p of 10. Neither
  // reads the new speed or volume.
  EXPECT_EQ(determine_los(f), 'C');
  EXPECT_EQ(calculate_volume_to_capacity_ratio(f), 10.0 / 23.0);

  // Step 2 always recomputes, but reuses the stored W_E.
  f.fixed_object_width = 0.0;
  f.peak_15min_volume = 600.0;
  // v_p = 600 / (15 x 8) = 5, using the stored W_E of 8 rather than the 10 that the new fixed
  // width would give.
  EXPECT_EQ(calculate_pedestrian_flow_rate(f), 5.0);
  // A step 3 without flow drops the stale stored space.
  f.peak_15min_volume = 0.0;
  calculate_pedestrian_flow_rate(f);
  EXPECT_EQ(calculate_average_pedestrian_space(f), kInf);
  EXPECT_FALSE(f.pedestrian_space.has_value());

  // analyze recomputes W_E (now 10 ft) and v_p = 1500 / 150 = 10; A_p = 100 / 10.
  f.peak_15min_volume = 1500.0;
  EXPECT_EQ(analyze(f), 'E');
  EXPECT_EQ(f.effective_width, 10.0);
  EXPECT_EQ(f.pedestrian_space, 10.0);
}

// ---- SharedUsePathPedestrian ----------------------------------------------------

SharedUsePathPedestrian shared(std::optional<double> demand_same, std::optional<double> demand_opp,
                               std::optional<double> rate_same = std::nullopt,
                               std::optional<double> rate_opp = std::nullopt, bool one_way = false,
                               std::optional<double> phf = std::nullopt, std::optional<double> ped = std::nullopt,
                               std::optional<double> bike = std::nullopt) {
  // The steps trust their record: these tests set inputs the constructor
  // refuses (a PHF or a speed of 0, negative or NaN rates) to reach them.
  auto made = make_shared_use_path_pedestrian(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                              std::nullopt, std::nullopt, one_way);
  // Every input starts empty. Only one_way goes through the constructor, because it sets how the
  // opposing inputs are treated.
  EXPECT_TRUE(made.has_value());
  SharedUsePathPedestrian p = made.value_or(SharedUsePathPedestrian{});
  // These assignments bypass the range checks, so the steps may see a zero PHF or speed, or
  // negative and NaN rates.
  p.bicycle_demand_same_direction = demand_same;
  p.bicycle_demand_opposing = demand_opp;
  p.bicycle_flow_rate_same_direction = rate_same;
  p.bicycle_flow_rate_opposing = rate_opp;
  if (phf) p.phf = *phf;
  if (ped) p.pedestrian_speed = *ped;
  if (bike) p.bicycle_speed = *bike;
  return p;
}

TEST(SharedUsePath, ConstructorRefusesInputsOutsideTheirRanges) {
  struct Case {
    std::optional<double> demand, phf, bike, rate;
    const char* message;
  };
  // Each case breaks exactly one field, and the message names that field, its range and the value
  // it received.
  const Case cases[] = {
      {-1.0, {}, {}, {}, "bicycle_demand_same_direction must be in [0, inf), got -1"},
      {100.0, 0.0, {}, {}, "phf must be in [0.25, 1], got 0"},
      {{}, {}, 0.0, {}, "bicycle_speed must be in (0, inf), got 0"},
      {{}, {}, {}, kNaN, "bicycle_flow_rate_same_direction must be in [0, inf), got NaN"},
  };
  for (const Case& c : cases) {
    auto r = make_shared_use_path_pedestrian(c.demand, std::nullopt, c.phf, std::nullopt, c.bike, c.rate,
                                             std::nullopt, false);
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error(), c.message);
  }
}

TEST(SharedUsePath, WorkedExample) {
  // r = 3.4 / 12.8 = 0.265625; q_sb = 100 / 0.85, q_ob = 50 / 0.85.
  auto p = shared(100.0, 50.0);
  const double q_sb = 100.0 / 0.85, q_ob = 50.0 / 0.85;
  const auto e = calculate_bicycle_passing_and_meeting_events(p);
  // The passing factor is 1 - r and the meeting factor is 1 + r. The total counts a meeting as
  // half a passing.
  EXPECT_DOUBLE_EQ(e.passing, 0.734375 * q_sb);  // 86.40
  EXPECT_DOUBLE_EQ(e.meeting, 1.265625 * q_ob);  // 74.45
  EXPECT_DOUBLE_EQ(e.total, 0.5 * 1.265625 * q_ob + 0.734375 * q_sb);  // 123.62
  EXPECT_EQ(p.total_events, e.total);
  // A total of 123.62 lies above the C limit of 103 and at or below the D limit of 144, so the
  // grade is D.
  EXPECT_EQ(determine_los(p), 'D');
  EXPECT_EQ(repr(shared(std::nullopt, std::nullopt)), "SharedUsePathPedestrian(total_events=None events/h, los=None)");
  EXPECT_EQ(repr(p), "SharedUsePathPedestrian(total_events=Some(" +
                         hcm::utils::text::debug(*p.total_events) + ") events/h, los=Some('D'))");
}

TEST(SharedUsePath, FlowSources) {
  struct Case {
    const char* what;
    SharedUsePathPedestrian p;
    double q_sb, q_ob;
  };
  // Given flow rates take priority over demands. Demand is divided by the PHF, but a PHF of 0
  // yields 0 rather than infinity. On a one-way path the same-direction flow is 100 / 0.5 = 200
  // and both opposing inputs are dropped.
  const Case cases[] = {
      {"no arguments", shared(std::nullopt, std::nullopt), 0.0, 0.0},
      {"flow rates win", shared(100.0, 100.0, 30.0, 40.0), 30.0, 40.0},
      {"PHF 0 gives no demand flow", shared(100.0, 100.0, std::nullopt, std::nullopt, false, 0.0), 0.0, 0.0},
      {"PHF 0 keeps given rates", shared(100.0, 100.0, 30.0, 40.0, false, 0.0), 30.0, 40.0},
      {"one way ignores both opposing inputs", shared(100.0, 100.0, std::nullopt, 40.0, true, 0.5), 200.0, 0.0},
  };
  for (auto c : cases) {
    // A bicycle speed of 0 makes r = 0, so F_p = q_sb and F_m = q_ob.
    c.p.bicycle_speed = 0.0;
    const auto e = calculate_bicycle_passing_and_meeting_events(c.p);
    EXPECT_EQ(e.passing, c.q_sb) << c.what;
    EXPECT_EQ(e.meeting, c.q_ob) << c.what;
    EXPECT_EQ(e.total, 0.5 * c.q_ob + c.q_sb) << c.what;
  }
}

TEST(SharedUsePath, LevelBoundaries) {
  // The events go in as the same-direction rate with a bicycle speed of 0, which makes the total
  // equal the events. Upper limits are inclusive (38 is A, 180 is E), negative totals grade A, and
  // NaN or infinity grades F.
  const std::pair<double, char> cases[] = {{0.0, 'A'},   {38.0, 'A'},  {38.5, 'B'},  {60.0, 'B'},
                                           {103.0, 'C'}, {144.0, 'D'}, {180.0, 'E'}, {180.01, 'F'},
                                           {-5.0, 'A'},  {kNaN, 'F'},  {kInf, 'F'}};
  for (const auto& [events, los] : cases) {
    auto p = shared(std::nullopt, std::nullopt, events, std::nullopt, false, std::nullopt, std::nullopt, 0.0);
    EXPECT_EQ(analyze(p), los) << events;
  }
}

TEST(SharedUsePath, FasterPedestrianGivesNegativePassingsAndStoredEventsAreGraded) {
  // A pedestrian at 25.6 against a bicycle at 12.8 gives r = 2, so the passing factor is 1 - 2 =
  // -1 and 100 passings per hour become -100.
  auto p = shared(std::nullopt, std::nullopt, 100.0, 0.0, false, std::nullopt, 25.6, 12.8);
  EXPECT_EQ(calculate_bicycle_passing_and_meeting_events(p).passing, -100.0);
  EXPECT_EQ(determine_los(p), 'A');
  // determine_los grades the stored total; analyze recomputes it.
  p.bicycle_flow_rate_same_direction = -400.0;
  p.bicycle_flow_rate_opposing = 500.0;
  // The stored total is still -100, so the grade stays A after the rates change.
  EXPECT_EQ(determine_los(p), 'A');
  EXPECT_EQ(analyze(p), 'F');  // F = 0.5 x 3 x 500 + 400
  EXPECT_EQ(p.total_events, 1150.0);
}

}  // namespace
