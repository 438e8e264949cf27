/*
 * Tests for the basic freeway and multilane segment steps. from_args builds one BasicFreeways
 * record, and each step reads fields that earlier steps wrote and writes its own results back into
 * it: free-flow speed, then capacity, heavy-vehicle factor, demand flow, speed, density and LOS.
 * run_operational_analysis chains the steps in that order. Most tests set fields by hand, call a
 * single step and check both its return value and the stored fields, so they pin down which inputs
 * each step reads. Expected numbers are traced from the equations written out in the tests.
 */
#include "hcm/basicfreeways/basicfreeways.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace {

using namespace hcm::basicfreeways;
using hcm::common::LevelOfService;

// NaN and infinity feed the fallbacks: a NaN width or clearance gets the no-reduction or 6 ft
// value, and a NaN demand or density ends at speed 0 or LOS F.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(BasicFreeways, NewSegmentDefaultsAndRepr) {
  // The initial results are fixed values, not derived from the inputs. v_p starts at 1000 while
  // demand is 0, and LOS F is stored before any step runs.
  BasicFreeways s = from_args({}).value();
  EXPECT_EQ(s.bffs, 65.0);
  EXPECT_EQ(s.lane_width, std::optional<double>(12.0));
  EXPECT_EQ(s.lane_count, 2u);
  EXPECT_EQ(s.lc_r, 6.0);
  EXPECT_EQ(s.lc_l, 6.0);
  EXPECT_EQ(s.speed_limit, 65u);
  EXPECT_EQ(s.phf, 1.0);
  EXPECT_FALSE(s.p_t.has_value());
  EXPECT_FALSE(s.terrain_type.has_value());
  EXPECT_EQ(s.highway_type, "basic");
  EXPECT_EQ(s.median_type, "divided");
  EXPECT_FALSE(s.is_rural);
  // Initial results.
  EXPECT_EQ(s.ffs, 65.0);
  EXPECT_EQ(s.ffs_adj, 65.0);
  EXPECT_EQ(s.breakpoint, 1000.0);
  EXPECT_EQ(s.capacity, 2000.0);
  EXPECT_EQ(s.adjusted_capacity, 2000.0);
  EXPECT_FALSE(s.e_t.has_value());
  EXPECT_EQ(s.f_hv, 1.0);
  EXPECT_EQ(s.v_p, 1000.0);
  EXPECT_EQ(s.speed, 65.0);
  EXPECT_EQ(s.density, 0.0);
  EXPECT_EQ(s.vc_ratio, 0.0);
  EXPECT_EQ(s.los, LevelOfService::F);
  // repr shows the lane width as an optional and rounds bffs and demand to whole numbers. In the
  // second record, 70.4 prints as 70 and 1499.6 as 1500.
  EXPECT_EQ(repr(s), "BasicFreeways(lanes=2, lw=Some(12.0), bffs=65, demand=0)");

  BasicFreewaysArgs a;
  a.lane_count = 3;
  a.lane_width = 11.5;
  a.bffs = 70.4;
  a.demand_flow_i = 1499.6;
  a.terrain_type = "Mountainous";
  a.highway_type = "Basic";
  BasicFreeways t = from_args(a).value();
  EXPECT_EQ(repr(t), "BasicFreeways(lanes=3, lw=Some(11.5), bffs=70, demand=1500)");
  EXPECT_EQ(t.terrain_type, std::optional<std::string>("Mountainous"));  // stored unchanged
  EXPECT_EQ(t.highway_type, "basic");  // either kind in any letter case, stored lower-case
}

TEST(BasicFreeways, CityTypeSelectsRuralOnlyForRural) {
  // Only the exact word "rural", in any letter case, sets is_rural. Surrounding spaces, extra
  // words and other place names all give false.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false}, {"rural", true}, {"RURAL", true}, {"RuRaL", true},
      {"Rural area", false}, {"town", false}, {" rural", false}, {"urban", false}};
  for (const auto& [city, rural] : cases) {
    BasicFreewaysArgs a;
    a.city_type = city;
    EXPECT_EQ(from_args(a).value().is_rural, rural) << city.value_or("(absent)");
  }
}

// Free-flow speed for one record set up by `setup`: ffs, and the breakpoint.
struct FfsCase {
  // Each case mutates a default record before determine_free_flow_speed, so anything it does not
  // set keeps the defaults: bffs 65, two lanes, 6 ft clearances.
  const char* what;
  std::function<void(BasicFreeways&)> setup;
  double ffs;
  double breakpoint;
};

TEST(BasicFreeways, FreeFlowSpeed) {
  // The breakpoint follows 1000 + 40 (75 - ffs). For 11.5 ft lanes, 63.1 gives 1000 + 40 x 11.9 =
  // 1476. Multilane keeps 1400. A directly assigned "Basic" does not match "basic", so it gets the
  // multilane clearance rules; only from_args lower-cases the type.
  const FfsCase cases[] = {
      // Lane width (both kinds).
      {"12 ft", [](BasicFreeways&) {}, 65.0, 1400.0},
      {"11.5 ft", [](BasicFreeways& s) { s.lane_width = 11.5; }, 65.0 - 1.9, 1476.0},
      {"11 ft", [](BasicFreeways& s) { s.lane_width = 11.0; }, 65.0 - 1.9, 1476.0},
      {"10 ft", [](BasicFreeways& s) { s.lane_width = 10.0; }, 65.0 - 6.6, 1664.0},
      {"9.5 ft is outside the exhibit", [](BasicFreeways& s) { s.lane_width = 9.5; }, 65.0, 1400.0},
      {"NaN width", [](BasicFreeways& s) { s.lane_width = kNaN; }, 65.0, 1400.0},
      {"absent width", [](BasicFreeways& s) { s.lane_width.reset(); }, 65.0, 1400.0},
      // Right-side clearance, basic freeway.
      {"lc_r 5, 2 lanes", [](BasicFreeways& s) { s.lc_r = 5; }, 64.4, 1424.0},
      {"lc_r 4.5, 2 lanes", [](BasicFreeways& s) { s.lc_r = 4.5; }, 64.1, 1436.0},
      {"lc_r 0, 2 lanes", [](BasicFreeways& s) { s.lc_r = 0; }, 61.4, 1544.0},
      {"lc_r -0.0 is 0 ft", [](BasicFreeways& s) { s.lc_r = -0.0; }, 61.4, 1544.0},
      {"lc_r 0, 3 lanes", [](BasicFreeways& s) { s.lc_r = 0; s.lane_count = 3; }, 62.6, 1496.0},
      {"lc_r 0, 4 lanes", [](BasicFreeways& s) { s.lc_r = 0; s.lane_count = 4; }, 63.8, 1448.0},
      {"lc_r 0, 1 lane uses the last column", [](BasicFreeways& s) { s.lc_r = 0; s.lane_count = 1; }, 64.4, 1424.0},
      {"lc_r 0, 5 lanes", [](BasicFreeways& s) { s.lc_r = 0; s.lane_count = 5; }, 64.4, 1424.0},
      {"lc_r 0, 0 lanes", [](BasicFreeways& s) { s.lc_r = 0; s.lane_count = 0; }, 64.4, 1424.0},
      {"lc_r 10 counts as 6", [](BasicFreeways& s) { s.lc_r = 10; }, 65.0, 1400.0},
      {"lc_r -1", [](BasicFreeways& s) { s.lc_r = -1; }, 65.0, 1400.0},
      {"lc_r NaN", [](BasicFreeways& s) { s.lc_r = kNaN; }, 65.0, 1400.0},
      {"lc_r inf", [](BasicFreeways& s) { s.lc_r = kInf; }, 65.0, 1400.0},
      {"one ramp per mile", [](BasicFreeways& s) { s.trd = 1; }, 65.0 - 3.22, 1528.8},
      // Multilane: total lateral clearance, median, access points; BP 1400.
      {"multilane defaults", [](BasicFreeways& s) { s.highway_type = "multilane"; }, 65.0, 1400.0},
      {"TLC -1, 2 lanes", [](BasicFreeways& s) { s.highway_type = "multilane"; s.lc_r = -1; s.lc_l = 0; }, 65.0 - 5.4, 1400.0},
      {"TLC -1, 3 lanes", [](BasicFreeways& s) { s.highway_type = "multilane"; s.lc_r = -1; s.lc_l = 0; s.lane_count = 3; }, 65.0 - 3.9, 1400.0},
      {"TLC 5", [](BasicFreeways& s) { s.highway_type = "multilane"; s.lc_r = 3; s.lc_l = 2; }, 65.0 - 1.55, 1400.0},
      {"TLC 4 on the row boundary", [](BasicFreeways& s) { s.highway_type = "multilane"; s.lc_r = 2; s.lc_l = 2; }, 65.0 - 1.8, 1400.0},
      {"NaN clearance counts as 6", [](BasicFreeways& s) { s.highway_type = "multilane"; s.lc_r = kNaN; s.lc_l = 0; }, 65.0 - 1.3, 1400.0},
      {"clearances above 6 ft", [](BasicFreeways& s) { s.highway_type = "multilane"; s.lc_r = 20; s.lc_l = 20; }, 65.0, 1400.0},
      {"undivided median", [](BasicFreeways& s) { s.highway_type = "multilane"; s.median_type = "undivided"; }, 63.4, 1400.0},
      {"median text is exact", [](BasicFreeways& s) { s.highway_type = "multilane"; s.median_type = "Undivided"; }, 65.0, 1400.0},
      {"8 access points", [](BasicFreeways& s) { s.highway_type = "multilane"; s.apd = 8; }, 63.0, 1400.0},
      {"access points cap at 10 mi/h", [](BasicFreeways& s) { s.highway_type = "multilane"; s.apd = 100; }, 55.0, 1400.0},
      {"ramps ignored on multilane", [](BasicFreeways& s) { s.highway_type = "multilane"; s.trd = 5; }, 65.0, 1400.0},
      {"Basic (capital) is not a freeway", [](BasicFreeways& s) { s.highway_type = "Basic"; s.lc_r = 0; s.lc_l = 6; }, 65.0 - 1.3, 1400.0},
  };
  // Without saf, ffs_adj equals ffs, and the function returns ffs_adj.
  for (const FfsCase& c : cases) {
    BasicFreeways s;
    c.setup(s);
    double ret = determine_free_flow_speed(s);
    EXPECT_NEAR(s.ffs, c.ffs, 1e-9) << c.what;
    EXPECT_EQ(s.ffs_adj, s.ffs) << c.what;
    EXPECT_EQ(ret, s.ffs_adj) << c.what;
    EXPECT_NEAR(s.breakpoint, c.breakpoint, 1e-9) << c.what;
  }

  // The factors: ffs keeps the value before saf; the breakpoint scales by caf².
  BasicFreeways s;
  s.saf = 0.9;
  s.caf = 0.9;
  EXPECT_DOUBLE_EQ(determine_free_flow_speed(s), 58.5);
  EXPECT_EQ(s.ffs, 65.0);
  // ffs_adj = 65 x 0.9 = 58.5, and the breakpoint is built from ffs_adj rather than ffs: 0.81 x
  // (1000 + 40 x 16.5) = 0.81 x 1660 = 1344.6.
  EXPECT_DOUBLE_EQ(s.breakpoint, 0.81 * (1000.0 + 40.0 * 16.5));
}

TEST(BasicFreeways, Capacity) {
  struct Case {
    const char* type;
    double ffs, capacity, returned;
  };
  // Only exact "basic" uses 2200 + 10 (ffs - 50), capped at 2400; 62.35 gives 2323.5, which is
  // returned cut to 2323. Exact "multilane" grows with ffs and is capped at 2300. Any other text,
  // "Basic" included, gets 2000.
  const Case cases[] = {
      {"basic", 62.35, 2323.5, 2323.0}, {"basic", 70, 2400, 2400},     {"basic", 80, 2400, 2400},
      {"multilane", 50, 2000, 2000},    {"multilane", 60, 2200, 2200}, {"multilane", 80, 2300, 2300},
      {"Basic", 62.35, 2000, 2000},     {"freeway", 70, 2000, 2000},
      // A capacity below zero saturates to 0 when cut to a whole number.
      {"basic", -1000, -8300, 0},
  };
  for (const Case& c : cases) {
    BasicFreeways s;
    s.highway_type = c.type;
    s.ffs = c.ffs;
    s.ffs_adj = 1.0;  // capacity reads ffs, not ffs_adj
    // caf scales only adjusted_capacity. capacity itself keeps the unscaled value.
    s.caf = 0.5;
    EXPECT_EQ(estimate_capacity(s), c.returned) << c.type << " " << c.ffs;
    EXPECT_NEAR(s.capacity, c.capacity, 1e-9) << c.type << " " << c.ffs;
    EXPECT_NEAR(s.adjusted_capacity, 0.5 * c.capacity, 1e-9) << c.type << " " << c.ffs;
  }
}

// Heavy-vehicle step: either an error message or E_T and the stored f_hv.
struct HvCase {
  const char* what;
  std::function<void(BasicFreeways&)> setup;
  // p_t is the share used to rebuild f_hv, with an absent p_t counted as 0.
  const char* error;  // nullptr: success
  double e_t;
  double p_t;
};

TEST(BasicFreeways, HeavyVehicleFactor) {
  // A nonzero sut_percentage selects the specific-upgrade lookup, which reads grade, length and
  // p_t; the terrain type is then ignored.
  auto upgrade = [](BasicFreeways& s, std::uint32_t sut, double grade, double length, std::optional<double> p_t) {
    s.sut_percentage = sut;
    s.grade = grade;
    s.length = length;
    s.p_t = p_t;
  };
  // Level or absent terrain gives E_T 2, and rolling gives 3. Unknown terrain is reported
  // lower-cased and escaped. On an upgrade, p_t is checked before grade, and grade before length;
  // a bad SUT share fails even with a NaN grade. Grades below the table use its lowest row, values
  // between rows are interpolated linearly, and shares above 25 % use the 25 % column.
  const HvCase cases[] = {
      // General terrain.
      {"absent terrain", [](BasicFreeways& s) { s.p_t = 0.1; }, nullptr, 2.0, 0.1},
      {"level", [](BasicFreeways& s) { s.terrain_type = "level"; s.p_t = 0.1; }, nullptr, 2.0, 0.1},
      {"ROLLING", [](BasicFreeways& s) { s.terrain_type = "ROLLING"; s.p_t = 0.1; }, nullptr, 3.0, 0.1},
      {"p_t absent", [](BasicFreeways& s) { s.terrain_type = "rolling"; }, nullptr, 3.0, 0.0},
      {"p_t checked on general terrain too", [](BasicFreeways& s) { s.p_t = 1.5; }, "p_t must be in [0, 1] (0.10 for 10 %), got 1.5", 0, 0},
      {"empty terrain", [](BasicFreeways& s) { s.terrain_type = ""; },
       "unknown terrain type \"\"; HCM Exhibit 12-25 defines level and rolling (mountainous requires the "
       "Chapter 25/26 mixed-flow model)", 0, 0},
      {"Mountainous", [](BasicFreeways& s) { s.terrain_type = "Mountainous"; s.p_t = 0.1; },
       "unknown terrain type \"mountainous\"; HCM Exhibit 12-25 defines level and rolling (mountainous "
       "requires the Chapter 25/26 mixed-flow model)", 0, 0},
      {"Hilly", [](BasicFreeways& s) { s.terrain_type = "Hilly"; },
       "unknown terrain type \"hilly\"; HCM Exhibit 12-25 defines level and rolling (mountainous requires "
       "the Chapter 25/26 mixed-flow model)", 0, 0},
      {"escaped terrain", [](BasicFreeways& s) { s.terrain_type = "Le\"v\\EL\n"; },
       "unknown terrain type \"le\\\"v\\\\el\\n\"; HCM Exhibit 12-25 defines level and rolling (mountainous "
       "requires the Chapter 25/26 mixed-flow model)", 0, 0},
      {"' level' is not trimmed", [](BasicFreeways& s) { s.terrain_type = " level"; },
       "unknown terrain type \" level\"; HCM Exhibit 12-25 defines level and rolling (mountainous requires "
       "the Chapter 25/26 mixed-flow model)", 0, 0},
      // Specific upgrade: checks in order.
      {"40% SUT", [&](BasicFreeways& s) { upgrade(s, 40, kNaN, 1, 0.1); },
       "sut_percentage must be in {0, 30, 50, 70} (0: general terrain; 30, 50, 70: the SUT mixes of Exhibits "
       "12-26 to 12-28), got 40", 0, 0},
      {"NaN grade", [&](BasicFreeways& s) { upgrade(s, 30, kNaN, 1, 0.1); },
       "grade must be in (-inf, 6] (the largest grade of Exhibits 12-26 to 12-28), got NaN", 0, 0},
      {"infinite length", [&](BasicFreeways& s) { upgrade(s, 30, 3, kInf, 0.5); },
       "length must be in (0, inf) (the length of the upgrade, mi), got inf", 0, 0},
      // A share that is no fraction fails before the upgrade's own checks.
      {"-inf p_t", [&](BasicFreeways& s) { upgrade(s, 50, 7, 0, -kInf); }, "p_t must be in [0, 1] (0.10 for 10 %), got -inf", 0, 0},
      {"grade 7", [&](BasicFreeways& s) { upgrade(s, 70, 7, 0, 0.5); },
       "grade must be in (-inf, 6] (the largest grade of Exhibits 12-26 to 12-28), got 7", 0, 0},
      {"grade 6.25", [&](BasicFreeways& s) { upgrade(s, 30, 6.25, 1, 0.1); },
       "grade must be in (-inf, 6] (the largest grade of Exhibits 12-26 to 12-28), got 6.25", 0, 0},
      {"zero length", [&](BasicFreeways& s) { upgrade(s, 30, 3, 0, 0.5); }, "length must be in (0, inf) (the length of the upgrade, mi), got 0", 0, 0},
      {"negative length", [&](BasicFreeways& s) { upgrade(s, 30, 3, -0.25, 0.1); }, "length must be in (0, inf) (the length of the upgrade, mi), got -0.25", 0, 0},
      {"p_t 1.5", [&](BasicFreeways& s) { upgrade(s, 30, 3, 1, 1.5); }, "p_t must be in [0, 1] (0.10 for 10 %), got 1.5", 0, 0},
      {"p_t -0.1", [&](BasicFreeways& s) { upgrade(s, 30, 3, 1, -0.1); }, "p_t must be in [0, 1] (0.10 for 10 %), got -0.1", 0, 0},
      // Specific upgrade: lookups.
      {"50% SUT ignores an unknown terrain", [&](BasicFreeways& s) { upgrade(s, 50, 0, 1, std::nullopt); s.terrain_type = "Hilly"; }, nullptr, 2.67, 0.0},
      {"grade 6 exactly, p_t absent", [&](BasicFreeways& s) { upgrade(s, 30, 6, 1, std::nullopt); }, nullptr, 13.02, 0.0},
      {"grade -4 uses the -2 row", [&](BasicFreeways& s) { upgrade(s, 30, -4, 1, 0.1); }, nullptr, 2.12, 0.1},
      {"grade 3 between 2.5 and 3.5", [&](BasicFreeways& s) { upgrade(s, 30, 3, 0.625, 0.1); }, nullptr, (2.67 + 2.97) / 2, 0.1},
      {"grade 5.75 between 5.5 and 6", [&](BasicFreeways& s) { upgrade(s, 70, 5.75, 1, 0.02); }, nullptr, (10.52 + 11.81) / 2, 0.02},
      {"p_t 0.5 caps at the 25% column", [&](BasicFreeways& s) { upgrade(s, 50, 6, 1, 0.5); }, nullptr, 3.05, 0.5},
      {"p_t 1 allowed", [&](BasicFreeways& s) { upgrade(s, 50, 6, 1, 1.0); }, nullptr, 3.05, 1.0},
      {"2.69 worked example", [&](BasicFreeways& s) { upgrade(s, 30, 3.5, 0.5, 0.12); }, nullptr, 2.69, 0.12},
  };
  // A failure leaves e_t absent and f_hv at 1. A success stores f_hv unrounded and returns it
  // rounded to three decimals.
  for (const HvCase& c : cases) {
    BasicFreeways s;
    c.setup(s);
    auto r = adjustment_heavy_vehicle_factor(s);
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.what;
      EXPECT_EQ(r.error(), c.error) << c.what;
      EXPECT_FALSE(s.e_t.has_value()) << c.what;  // a failure writes nothing
      EXPECT_EQ(s.f_hv, 1.0) << c.what;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error();
    ASSERT_TRUE(s.e_t.has_value()) << c.what;
    EXPECT_NEAR(*s.e_t, c.e_t, 1e-12) << c.what;
    double f_hv = 1.0 / (1.0 + c.p_t * (*s.e_t - 1.0));  // Equation 12-10
    EXPECT_DOUBLE_EQ(s.f_hv, f_hv) << c.what;
    EXPECT_EQ(*r, std::round(f_hv * 1000.0) / 1000.0) << c.what;
  }
}

// A failed call after a successful one resets nothing. e_t and f_hv keep the earlier call's
// values.
TEST(BasicFreeways, HeavyVehicleFailureKeepsEarlierSuccess) {
  BasicFreewaysArgs a;
  a.terrain_type = "rolling";
  a.p_t = 0.1;
  BasicFreeways s = from_args(a).value();
  ASSERT_EQ(adjustment_heavy_vehicle_factor(s).value(), 0.833);  // 1/1.2 rounded
  EXPECT_DOUBLE_EQ(s.f_hv, 1.0 / 1.2);                            // stored unrounded
  s.terrain_type = "hilly";
  EXPECT_FALSE(adjustment_heavy_vehicle_factor(s).has_value());
  EXPECT_EQ(s.e_t, std::optional<double>(3.0));
  EXPECT_DOUBLE_EQ(s.f_hv, 1.0 / 1.2);
}

TEST(BasicFreeways, DemandFlowRateUsesRoundedFactor) {
  BasicFreeways s;
  s.demand_flow_i = 3000;
  s.phf = 0.95;
  s.p_t = 0.1;  // level: f_HV = 1/1.1 = 0.90909.., rounded 0.909
  // The rounded factor feeds the division: 3000 / (0.909 x 2 lanes x 0.95) = 3000 / 1.7271 =
  // 1737.016, not the value from 1/1.1.
  EXPECT_NEAR(estimate_demand_volume(s).value(), 1737.0158068438423, 1e-9);
  EXPECT_EQ(s.v_p, estimate_demand_volume(s).value());

  BasicFreeways bad;
  bad.terrain_type = "flat";
  auto r = estimate_demand_volume(bad);
  ASSERT_FALSE(r.has_value());
  // rfind at position 0 returns 0 only when the message starts with that text.
  EXPECT_EQ(r.error().rfind("unknown terrain type \"flat\"", 0), 0u);
  EXPECT_EQ(bad.v_p, 1000.0);  // unchanged
}

TEST(BasicFreeways, SpeedFlowCurve) {
  struct Case {
    const char* type;
    double v_p, speed;
  };
  // Freeway: FFS 65, BP 1400, c_adj 2350, exponent 2. "Basic" (multilane
  // rules): BP 1400, c_adj 2000, exponent 1.31.
  const Case cases[] = {
      {"basic", 0, 65.0},
      {"basic", 1400, 65.0},
      {"basic", 1875, 61.80555555555556},
      {"basic", 2350, 2350.0 / 45.0},
      {"basic", 2350.5, 0.0},
      {"basic", kNaN, 0.0},
      {"Basic", 1700, 56.70951525243926},
      {"Basic", 2000, 2000.0 / 45.0},
  };
  for (const Case& c : cases) {
    BasicFreeways s;
    s.highway_type = c.type;
    // Both steps run first so the breakpoint and adjusted capacity match the highway type before
    // v_p is set.
    determine_free_flow_speed(s);
    estimate_capacity(s);
    s.v_p = c.v_p;
    EXPECT_NEAR(calculate_speed(s), c.speed, 1e-9) << c.type << " " << c.v_p;
    EXPECT_EQ(s.speed, calculate_speed(s));
  }

  // Non-positive breakpoint and adjusted capacity are recomputed first.
  BasicFreeways s;
  s.ffs_adj = 70;
  s.caf = 0.9;
  s.capacity = 2300;
  s.breakpoint = 0;
  s.adjusted_capacity = -1;
  s.v_p = 0;
  // A breakpoint or adjusted capacity that is not positive is rebuilt: 0.81 x (1000 + 40 x 5) =
  // 972 and 2300 x 0.9 = 2070. v_p 0 then lies below the breakpoint, so the speed is ffs_adj.
  calculate_speed(s);
  EXPECT_DOUBLE_EQ(s.breakpoint, 0.81 * 1200.0);
  EXPECT_DOUBLE_EQ(s.adjusted_capacity, 2300 * 0.9);
  EXPECT_EQ(s.speed, 70.0);
}

TEST(BasicFreeways, VcRatioAndDensity) {
  BasicFreeways s;
  s.v_p = 1000;
  s.adjusted_capacity = 2000;
  EXPECT_EQ(calculate_vc_ratio(s), 0.5);
  // calculate_vc_ratio stores 0 when the adjusted capacity is 0, instead of dividing.
  s.adjusted_capacity = 0;
  EXPECT_EQ(calculate_vc_ratio(s), 0.0);
  EXPECT_EQ(s.vc_ratio, 0.0);

  // Normal: D = v_p / S.
  BasicFreeways d;
  d.v_p = 1300;
  // 1300 / 65 = 20 pc/mi/ln. The ratio is taken against the default adjusted capacity of 2000.
  EXPECT_DOUBLE_EQ(estimate_density(d), 20.0);
  EXPECT_DOUBLE_EQ(d.vc_ratio, 0.65);

  // v_p above the adjusted capacity: 46, and the positive speed stays.
  BasicFreeways over;
  over.v_p = 2500;
  // Above the adjusted capacity the density is fixed at 46. The stored speed is not recomputed,
  // although calculate_speed gives 0 there.
  EXPECT_EQ(estimate_density(over), 46.0);
  EXPECT_EQ(over.speed, 65.0);
  EXPECT_DOUBLE_EQ(over.vc_ratio, 1.25);
  EXPECT_EQ(calculate_speed(over), 0.0);

  // A speed of 0 runs the speed step first.
  BasicFreeways zero;
  zero.speed = 0;
  zero.v_p = 650;
  // The stored speed 0 is replaced by calculate_speed's 65, so 650 / 65 = 10.
  EXPECT_DOUBLE_EQ(estimate_density(zero), 10.0);
  EXPECT_EQ(zero.speed, 65.0);

  // No capacity: the ratio is not guarded here, and the density is 46.
  BasicFreeways none;
  none.adjusted_capacity = 0;
  none.capacity = 0;
  none.v_p = 100;
  EXPECT_EQ(estimate_density(none), 46.0);
  EXPECT_EQ(none.vc_ratio, kInf);
}

// Urban upper bounds are 11, 18, 26, 35 and 45, and rural ones 6, 14, 22, 29 and 39, each
// inclusive. NaN grades F. The step also recomputes v/c, here 100 / 2000.
TEST(BasicFreeways, LevelOfServiceThresholds) {
  struct Case {
    bool rural;
    double density;
    LevelOfService los;
  };
  using enum LevelOfService;
  const Case cases[] = {
      {false, 0, A},  {false, 11, A},   {false, 11.01, B}, {false, 18, B}, {false, 26, C},
      {false, 35, D}, {false, 45, E},   {false, 45.01, F}, {false, kNaN, F},
      {true, 6, A},   {true, 6.01, B},  {true, 14, B},     {true, 22, C},  {true, 29, D},
      {true, 39, E},  {true, 39.01, F}, {true, kNaN, F},
  };
  for (const Case& c : cases) {
    BasicFreeways s;
    s.is_rural = c.rural;
    s.v_p = 100;
    s.density = c.density;
    EXPECT_EQ(determine_segment_los(s), c.los) << c.rural << " " << c.density;
    EXPECT_EQ(s.los, c.los);
    EXPECT_DOUBLE_EQ(s.vc_ratio, 100.0 / 2000.0);
  }

  BasicFreeways over;
  over.v_p = 2001;
  over.density = 1;
  // A v/c above 1 grades F whatever the density.
  EXPECT_EQ(determine_segment_los(over), LevelOfService::F);
  EXPECT_GT(over.vc_ratio, 1.0);

  BasicFreeways no_capacity;
  no_capacity.adjusted_capacity = 0;
  no_capacity.density = 20;
  no_capacity.vc_ratio = 5;
  // With no adjusted capacity, v/c is stored as 0 and the grade comes from density 20 alone.
  EXPECT_EQ(determine_segment_los(no_capacity), LevelOfService::C);
  EXPECT_EQ(no_capacity.vc_ratio, 0.0);
}

TEST(BasicFreeways, OperationalAnalysis) {
  // All inputs omitted.
  BasicFreeways s = from_args({}).value();
  // From defaults, capacity 2200 + 10 x 15 = 2350 and breakpoint 1400. Demand 0 gives v_p 0 and
  // density 0. Level terrain stores E_T 2.
  EXPECT_EQ(run_operational_analysis(s).value(), LevelOfService::A);
  EXPECT_EQ(s.ffs, 65.0);
  EXPECT_EQ(s.capacity, 2350.0);
  EXPECT_EQ(s.breakpoint, 1400.0);
  EXPECT_EQ(s.v_p, 0.0);
  EXPECT_EQ(s.speed, 65.0);
  EXPECT_EQ(s.density, 0.0);
  EXPECT_EQ(s.vc_ratio, 0.0);
  EXPECT_EQ(s.e_t, std::optional<double>(2.0));

  // A loaded freeway: 11 ft lanes, 2 ft clearance, one ramp per mile, 5 %
  // trucks on rolling terrain, 4000 veh/h on 2 lanes at PHF 0.94.
  BasicFreewaysArgs a;
  a.bffs = 75;
  a.lane_width = 11;
  a.lc_r = 2;
  a.trd = 1;
  a.terrain_type = "rolling";
  a.p_t = 0.05;
  a.phf = 0.94;
  a.demand_flow_i = 4000;
  BasicFreeways f = from_args(a).value();
  auto los = run_operational_analysis(f);
  ASSERT_TRUE(los.has_value());
  // The reductions are 1.9 for 11 ft lanes, 2.4 for 2 ft right clearance on two lanes, and 3.22
  // for one ramp per mile.
  const double ffs = 75 - 1.9 - 2.4 - 3.22;                // 67.48
  const double cap = 2200 + 10 * (ffs - 50);               // 2374.8
  const double bp = 1000 + 40 * (75 - ffs);                // 1300.8
  const double v_p = 4000 / (0.909 * (2 * 0.94));          // f_HV 1/1.1 -> 0.909
  const double x = (v_p - bp) / (cap - bp);
  const double speed = ffs - (ffs - cap / 45) * x * x;
  EXPECT_NEAR(f.ffs, ffs, 1e-9);
  EXPECT_NEAR(f.capacity, cap, 1e-9);
  EXPECT_NEAR(f.breakpoint, bp, 1e-9);
  EXPECT_NEAR(f.v_p, v_p, 1e-9);
  EXPECT_NEAR(f.speed, speed, 1e-9);
  EXPECT_NEAR(f.density, v_p / speed, 1e-9);
  EXPECT_NEAR(f.vc_ratio, v_p / cap, 1e-12);
  EXPECT_EQ(*los, LevelOfService::E);  // about 43.6 pc/mi/ln
  EXPECT_EQ(f.los, LevelOfService::E);
}

// Above capacity no speed or density of an earlier state remains: the
// analysis writes what the steps give there.
TEST(BasicFreeways, OperationalAnalysisOverCapacityWritesStoppedSpeedAndJamSideDensity) {
  BasicFreeways s;
  // v_p 2500 exceeds 2350, so speed becomes 0 and density 46, overwriting the preset 12.5 and 7.5.
  s.demand_flow_i = 5000;  // 2500 pc/h/ln on two lanes, capacity 2350
  s.speed = 12.5;
  s.density = 7.5;
  EXPECT_EQ(run_operational_analysis(s).value(), LevelOfService::F);
  EXPECT_DOUBLE_EQ(s.vc_ratio, 2500.0 / 2350.0);
  EXPECT_EQ(s.speed, 0.0);
  EXPECT_EQ(s.density, 46.0);
  EXPECT_EQ(s.los, LevelOfService::F);
}

// A non-positive adjusted capacity stores v/c 0 and the analysis goes on to
// speed and density; a demand ratio above 1 against it is no early F.
TEST(BasicFreeways, OperationalAnalysisWithoutPositiveCapacity) {
  BasicFreewaysArgs a;
  a.bffs = -200;             // capacity 2200 + 10 x (-250) = -300
  a.demand_flow_i = 1000;    // v_p 500 over a capacity below 0
  BasicFreeways s = from_args(a).value();
  EXPECT_EQ(run_operational_analysis(s).value(), LevelOfService::F);
  EXPECT_EQ(s.adjusted_capacity, -300.0);
  EXPECT_EQ(s.v_p, 500.0);
  // The speed falls back to ffs even though it is negative. The density then cannot divide by a
  // positive speed, and its 46 exceeds 45, grading F.
  EXPECT_EQ(s.speed, -200.0);  // below the breakpoint: the free-flow speed
  EXPECT_EQ(s.density, 46.0);  // no positive speed
  EXPECT_EQ(s.vc_ratio, 0.0);
}

// Every refusal comes before Steps 1 and 2 write: the record is unchanged.
TEST(BasicFreeways, RefusedOperationalAnalysisWritesNothing) {
  BasicFreewaysArgs a;
  a.bffs = 70;
  a.terrain_type = "Hilly";
  a.demand_flow_i = 1000;
  // from_args accepts "Hilly"; only the heavy-vehicle step refuses it. So ffs stays at the initial
  // 65 even though bffs is 70.
  BasicFreeways s = from_args(a).value();
  auto r = run_operational_analysis(s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().rfind("unknown terrain type \"hilly\"", 0), 0u);
  EXPECT_EQ(s.ffs, 65.0);     // initial value
  EXPECT_EQ(s.capacity, 2000.0);
  EXPECT_EQ(s.v_p, 1000.0);   // initial value
  EXPECT_EQ(s.los, LevelOfService::F);
  EXPECT_FALSE(s.e_t.has_value());
}

}  // namespace
