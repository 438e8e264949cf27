/*
 * Tests the lane-design path of the basic freeway model. set_target_los parses a letter into the
 * same `los` field that run_operational_analysis writes. estimate_number_of_lanes then reads that
 * letter, the stored free-flow speed and the demand, looks up a maximum service flow rate, and
 * divides the adjusted demand by it. Each test builds a BasicFreeways directly or through
 * from_args, sets the target, and checks both the returned result and which fields the design step
 * changed. The tests expect a refused design to leave lane_count at 2.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "hcm/basicfreeways/basicfreeways.hpp"

namespace {

using namespace hcm::basicfreeways;
using hcm::common::LevelOfService;

// Used to show that a non-finite free-flow speed is reported as rounding to 0 mi/h.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Text is trimmed of white space, including multibyte Unicode white space, and only its first
// character is read, in either case. An error message quotes the untrimmed input with escapes, as
// " g\n" becomes \" g\\n\". Input that is empty after trimming gets the message without the "got"
// part.
TEST(BasicFreewaysDesign, TargetLosText) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: sets `los`
    LevelOfService los;
  };
  using enum LevelOfService;
  const Case cases[] = {
      {"A", nullptr, A},
      {"  d ", nullptr, D},
      {"c", nullptr, C},
      {"best", nullptr, B},        // only the first character counts
      {"f", nullptr, F},
      {"\xe3\x80\x80" "E\t", nullptr, E},  // Unicode white space is trimmed
      {"", "target LOS must be one of A-F", F},
      {"   ", "target LOS must be one of A-F", F},
      {"\xe3\x80\x80", "target LOS must be one of A-F", F},
      {"G", "target LOS must be one of A-F, got \"G\"", F},
      {" g\n", "target LOS must be one of A-F, got \" g\\n\"", F},
      {"\"A\"", "target LOS must be one of A-F, got \"\\\"A\\\"\"", F},
      {"\xc3\x81", "target LOS must be one of A-F, got \"\xc3\x81\"", F},  // non-ASCII letter
  };
  for (const Case& c : cases) {
    BasicFreeways s;
    // Starting from B lets each error case prove that a refused text leaves the field untouched.
    s.los = LevelOfService::B;
    auto r = set_target_los(s, c.text);
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error(), c.error);
      EXPECT_EQ(s.los, LevelOfService::B) << c.text;  // unchanged
    } else {
      ASSERT_TRUE(r.has_value()) << c.text;
      EXPECT_EQ(s.los, c.los) << c.text;
    }
  }
}

TEST(BasicFreewaysDesign, NewObjectHoldsLosF) {
  // Default arguments leave los at F, so the design refuses with the Exhibit 12-37 message and
  // lane_count keeps its default of 2.
  BasicFreeways s = from_args({}).value();
  auto r = estimate_number_of_lanes(s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(),
            "LOS F has no maximum service flow rate in Exhibit 12-37; demand exceeding capacity requires "
            "the Chapter 10 methodology");
  EXPECT_EQ(s.lane_count, 2u);
}

TEST(BasicFreewaysDesign, LanesForTargetLos) {
  BasicFreewaysArgs a;
  a.demand_flow_i = 4000;
  BasicFreeways s = from_args(a).value();
  ASSERT_TRUE(set_target_los(s, "  d ").has_value());
  auto r = estimate_number_of_lanes(s);  // FFS_5 65, MSF 2060
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->lanes, 2u);
  // n is the unrounded ratio 4000 / 2060 ≈ 1.94, and lanes is its ceiling, 2.
  EXPECT_DOUBLE_EQ(r->n, 4000.0 / 2060.0);
  EXPECT_EQ(s.lane_count, 2u);
  EXPECT_EQ(s.e_t, std::optional<double>(2.0));  // the heavy-vehicle step ran
}

TEST(BasicFreewaysDesign, ExhibitLookups) {
  struct Case {
    const char* type;
    double ffs_adj;
    const char* target;
    double msf;  // 0: expect `error`
    const char* error;
  };
  // The lookup rounds ffs_adj to the nearest 5, half away from zero, as a 32-bit integer. So NaN
  // reports 0 and ±1e300 saturate at the int limits. Only the exact text "basic" reads Exhibit
  // 12-37 (55-75 mi/h); anything else reads Exhibit 12-38 (45-60 mi/h). For example, 57.4 rounds
  // to 55, which gives 1430 at C.
  const Case cases[] = {
      {"basic", 75, "A", 820, nullptr},
      {"basic", 72.5, "E", 2400, nullptr},   // rounds half away from zero to 75
      {"basic", 62.5, "B", 1170, nullptr},   // to 65, not to 60
      {"basic", 57.4, "C", 1430, nullptr},
      {"basic", 60, "D", 2000, nullptr},
      {"multilane", 60, "C", 1530, nullptr},
      {"multilane", 45, "E", 1900, nullptr},
      {"Basic", 50, "B", 900, nullptr},      // any other text reads Exhibit 12-38
      {"multilane", 65, "C", 0,
       "FFS 65 mi/h (rounded to the nearest 5) is outside the 45-60 mi/h range tabulated in Exhibit 12-38 "
       "for multilane highway segments at LOS C"},
      {"basic", 52.4, "A", 0,
       "FFS 50 mi/h (rounded to the nearest 5) is outside the 55-75 mi/h range tabulated in Exhibit 12-37 "
       "for basic freeway segments at LOS A"},
      {"basic", kNaN, "E", 0,
       "FFS 0 mi/h (rounded to the nearest 5) is outside the 55-75 mi/h range tabulated in Exhibit 12-37 "
       "for basic freeway segments at LOS E"},
      {"basic", 1e300, "E", 0,
       "FFS 2147483647 mi/h (rounded to the nearest 5) is outside the 55-75 mi/h range tabulated in Exhibit "
       "12-37 for basic freeway segments at LOS E"},
      {"basic", -1e300, "E", 0,
       "FFS -2147483648 mi/h (rounded to the nearest 5) is outside the 55-75 mi/h range tabulated in Exhibit "
       "12-37 for basic freeway segments at LOS E"},
      // The LOS F check comes before the speed check.
      {"multilane", 200, "F", 0,
       "LOS F has no maximum service flow rate in Exhibit 12-38; demand exceeding capacity requires the "
       "Chapter 10 methodology"},
  };
  for (const Case& c : cases) {
    BasicFreeways s;
    s.highway_type = c.type;
    s.ffs_adj = c.ffs_adj;
    // With demand 3000, n is 3000 / MSF and lanes is its ceiling; at basic 75 A, 3000 / 820 ≈ 3.66
    // gives 4 lanes.
    s.demand_flow_i = 3000;
    ASSERT_TRUE(set_target_los(s, c.target).has_value());
    auto r = estimate_number_of_lanes(s);
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.type << " " << c.ffs_adj;
      EXPECT_EQ(r.error(), c.error);
      EXPECT_EQ(s.lane_count, 2u);
      // The heavy-vehicle figures are found before the lookup refuses, and not stored.
      EXPECT_FALSE(s.e_t.has_value()) << c.type << " " << c.ffs_adj;
      EXPECT_EQ(s.f_hv, 1.0) << c.type << " " << c.ffs_adj;
    } else {
      ASSERT_TRUE(r.has_value()) << c.type << " " << c.ffs_adj << ": " << r.error();
      EXPECT_DOUBLE_EQ(r->n, 3000.0 / c.msf) << c.type << " " << c.ffs_adj;
      EXPECT_EQ(r->lanes, static_cast<std::uint32_t>(std::ceil(3000.0 / c.msf)));
    }
  }
}

TEST(BasicFreewaysDesign, ReadsStoredFreeFlowSpeed) {
  // Multilane, target C: the stored 65 is outside Exhibit 12-38 until the
  // free-flow speed step has run with a lower BFFS.
  BasicFreewaysArgs a;
  a.highway_type = "multilane";
  a.demand_flow_i = 2860;
  BasicFreeways s = from_args(a).value();
  ASSERT_TRUE(set_target_los(s, "C").has_value());
  // The default stored free-flow speed of 65 is outside the 45-60 range of Exhibit 12-38, so the
  // lookup refuses.
  EXPECT_FALSE(estimate_number_of_lanes(s).has_value());
  s.bffs = 57.4;
  determine_free_flow_speed(s);  // f_TLC, f_M, f_A all 0: FFS_5 55
  auto r = estimate_number_of_lanes(s);
  ASSERT_TRUE(r.has_value());
  // 2860 / 1430 is exactly 2, so an exact comparison is used.
  EXPECT_EQ(r->n, 2.0);  // MSF 1430
  EXPECT_EQ(r->lanes, 2u);
}

// Lanes is the ceiling of demand / PHF / f_HV / MSF. For example, 0 demand gives 0 lanes, exactly
// 2060 gives 1, and 2061 gives 2. 1e30 saturates lanes at the uint32 maximum. lane_count starts at
// 7 so that each case proves the design overwrites it.
TEST(BasicFreewaysDesign, LaneCountRoundingAndFactors) {
  struct Case {
    double demand, phf;
    std::optional<double> p_t;
    std::uint32_t lanes;
    double n;
  };
  // Basic freeway, FFS 65, LOS D: MSF 2060.
  const Case cases[] = {
      {0, 1.0, std::nullopt, 0, 0.0},
      {2060, 1.0, std::nullopt, 1, 1.0},
      {2061, 1.0, std::nullopt, 2, 2061.0 / 2060.0},
      {4000, 0.8, std::nullopt, 3, 4000.0 / 0.8 / 2060.0},
      {4000, 1.0, 0.1, 3, 4000.0 / 0.909 / 2060.0},  // f_HV 1/1.1 rounded to 0.909
      {1e30, 1.0, std::nullopt, 4294967295u, 1e30 / 2060.0},
  };
  for (const Case& c : cases) {
    BasicFreeways s;
    s.demand_flow_i = c.demand;
    s.phf = c.phf;
    s.p_t = c.p_t;
    s.lane_count = 7;
    ASSERT_TRUE(set_target_los(s, "D").has_value());
    auto r = estimate_number_of_lanes(s);
    ASSERT_TRUE(r.has_value()) << c.demand;
    EXPECT_EQ(r->lanes, c.lanes) << c.demand;
    if (std::isnan(c.n))
      EXPECT_TRUE(std::isnan(r->n));
    else
      EXPECT_DOUBLE_EQ(r->n, c.n) << c.demand;
    EXPECT_EQ(s.lane_count, c.lanes) << c.demand;
  }
}

// A 30 % SUT mix on an 8 % grade exceeds the steepest tabulated grade of 6 %. The heavy-vehicle
// error is returned as the design's error, and lane_count stays at 2.
TEST(BasicFreewaysDesign, HeavyVehicleFailureStopsTheDesign) {
  BasicFreeways s;
  s.sut_percentage = 30;
  s.grade = 8;
  s.length = 1;
  ASSERT_TRUE(set_target_los(s, "C").has_value());
  auto r = estimate_number_of_lanes(s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "grade must be in (-inf, 6] (the largest grade of Exhibits 12-26 to 12-28), got 8");
  EXPECT_EQ(s.lane_count, 2u);
}

TEST(BasicFreewaysDesign, GradingAndTargetShareOneField) {
  BasicFreeways s = from_args({}).value();
  ASSERT_TRUE(set_target_los(s, "B").has_value());
  // Grading writes its letter A over the target B in the shared `los` field, so a later design
  // targets A.
  EXPECT_EQ(run_operational_analysis(s).value(), LevelOfService::A);
  EXPECT_EQ(s.los, LevelOfService::A);  // the graded letter replaced the target
  s.demand_flow_i = 710;
  EXPECT_EQ(estimate_number_of_lanes(s)->n, 1.0);  // now designed for A: MSF 710
}

}  // namespace
