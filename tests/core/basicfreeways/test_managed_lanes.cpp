#include "hcm/basicfreeways/managed_lanes.hpp"

#include <gtest/gtest.h>

#include "hcm/utils/json/json.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace {

using namespace hcm::basicfreeways;
using hcm::common::LevelOfService;
using T = ManagedLaneType;
using Seg = ManagedLaneSegment;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Seg make(T type, double ffs = 65, double demand = 0, double gp_density = 0, double caf = 1, double saf = 1) {
  return Seg::build(type, ffs, demand, gp_density, caf, saf);
}

TEST(ManagedLanes, LaneTypeSpellings) {
  const std::pair<const char*, T> accepted[] = {
      {"continuous", T::ContinuousAccess}, {"continuous_access", T::ContinuousAccess},
      {"Continuous_Access", T::ContinuousAccess}, {"buffer1", T::Buffer1},
      {"BUFFER2", T::Buffer2}, {"Barrier1", T::Barrier1}, {"bArRiEr2", T::Barrier2}};
  for (const auto& [text, type] : accepted) {
    auto r = parse_lane_type(text);
    ASSERT_TRUE(r.has_value()) << text;
    EXPECT_EQ(*r, type) << text;
  }
  const std::pair<const char*, const char*> rejected[] = {
      {"continuous-access", "unknown lane_type: continuous-access"},
      {" Continuous", "unknown lane_type:  continuous"},
      {"ContinuousAccess", "unknown lane_type: continuousaccess"},
      {"BUFFER3", "unknown lane_type: buffer3"},
      {"", "unknown lane_type: "},
  };
  for (const auto& [text, message] : rejected) {
    auto r = parse_lane_type(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error(), message);
  }
  EXPECT_EQ(name(T::ContinuousAccess), "ContinuousAccess");
  EXPECT_EQ(name(T::Barrier2), "Barrier2");
}

TEST(ManagedLanes, LaneTypeJson) {
  namespace json = hcm::utils::json;
  EXPECT_EQ(json::read<T>("\"Buffer1\"").value(), T::Buffer1);
  EXPECT_EQ(json::read<T>("{\"Buffer1\":null}").value(), T::Buffer1);
  EXPECT_EQ(json::read<T>("\"ContinuousAccess\"").value(), T::ContinuousAccess);
  auto bad = json::read<T>("\"buffer1\"");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(),
            "unknown variant `buffer1`, expected one of `ContinuousAccess`, `Buffer1`, `Buffer2`, `Barrier1`, "
            "`Barrier2` at line 1 column 9");
  for (T t : {T::ContinuousAccess, T::Buffer1, T::Buffer2, T::Barrier1, T::Barrier2})
    EXPECT_EQ(json::write(t), "\"" + std::string(name(t)) + "\"");
}

TEST(ManagedLanes, NewSegmentAndRepr) {
  Seg s = Seg::build(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(s.lane_type, T::ContinuousAccess);
  EXPECT_EQ(s.ffs, 65.0);
  EXPECT_EQ(s.ffs_adj, 65.0);
  EXPECT_EQ(s.saf, 1.0);
  EXPECT_EQ(s.caf, 1.0);
  EXPECT_EQ(s.breakpoint, 0.0);
  EXPECT_EQ(s.capacity, 0.0);
  EXPECT_EQ(s.speed, 65.0);
  EXPECT_EQ(s.density, 0.0);
  EXPECT_FALSE(s.los.has_value());
  EXPECT_EQ(repr(s), "ManagedLanes(type=ContinuousAccess, ffs=65, demand=0, gp_density=0.0)");

  Seg b = make(T::Barrier1, 57.6, 1234.4, 36.26, 0.9, 0.8);
  EXPECT_EQ(b.speed, 57.6);      // the given free-flow speed, unadjusted
  EXPECT_EQ(b.ffs_adj, 57.6);
  EXPECT_EQ(b.params.bp_base, 800.0);  // the row of its type
  EXPECT_EQ(repr(b), "ManagedLanes(type=Barrier1, ffs=58, demand=1234, gp_density=36.3)");

  EXPECT_EQ(Seg::run_analysis(s), LevelOfService::A);
  EXPECT_EQ(s.breakpoint, 500.0);
  EXPECT_EQ(s.capacity, 1700.0);
  EXPECT_EQ(s.speed, 65.0);
  EXPECT_EQ(s.density, 0.0);
  EXPECT_EQ(s.los, std::optional<LevelOfService>(LevelOfService::A));
}

TEST(ManagedLanes, BreakpointAndCapacityByType) {
  struct Case {
    T type;
    double bp, capacity;  // at FFS 65, CAF 1
  };
  const Case cases[] = {
      {T::ContinuousAccess, 500, 1700}, {T::Buffer1, 600, 1600}, {T::Buffer2, 600, 1750},
      {T::Barrier1, 800, 1650},         {T::Barrier2, 900, 2000},
  };
  for (const Case& c : cases) {
    Seg s = make(c.type);
    EXPECT_EQ(Seg::calculate_breakpoint(s), c.bp) << name(c.type);
    EXPECT_EQ(Seg::calculate_capacity(s), c.capacity) << name(c.type);
    EXPECT_EQ(s.breakpoint, c.bp);
    EXPECT_EQ(s.capacity, c.capacity);

    // CAF 0.9 and SAF 0.8 (F = 52): BP scales by CAF², capacity by CAF.
    Seg f = make(c.type, 65, 0, 0, 0.9, 0.8);
    const auto& p = parameters(c.type);
    EXPECT_DOUBLE_EQ(Seg::calculate_breakpoint(f), 0.81 * (p.bp_base + p.bp_slope * 23.0)) << name(c.type);
    EXPECT_DOUBLE_EQ(Seg::calculate_capacity(f), 0.9 * (p.capacity_75 - 230.0)) << name(c.type);
    EXPECT_EQ(f.ffs_adj, 52.0);
  }
}

TEST(ManagedLanes, FrictionFromAdjacentGpLanes) {
  // Continuous access, demand 1500: x = 1000/1200, exponent 2.5.
  Seg no_friction = make(T::ContinuousAccess, 65, 1500, 35);
  Seg friction = make(T::ContinuousAccess, 65, 1500, 40);
  Seg::run_analysis(no_friction);
  Seg::run_analysis(friction);
  EXPECT_NEAR(no_friction.speed, 59.717182122828255, 1e-9);
  EXPECT_NEAR(friction.speed, 46.59989817221097, 1e-9);
  EXPECT_FALSE(Seg::is_friction_active(no_friction));  // 35 is not above 35
  EXPECT_TRUE(Seg::is_friction_active(friction));
  EXPECT_TRUE(has_friction_effect(T::ContinuousAccess));
  EXPECT_TRUE(has_friction_effect(T::Buffer1));

  for (T type : {T::Buffer2, T::Barrier1, T::Barrier2}) {
    Seg a = make(type, 65, 1500, 35);
    Seg b = make(type, 65, 1500, 80);
    Seg::run_analysis(a);
    Seg::run_analysis(b);
    EXPECT_EQ(a.speed, b.speed) << name(type);
    EXPECT_FALSE(Seg::is_friction_active(b)) << name(type);
    EXPECT_FALSE(has_friction_effect(type)) << name(type);
  }

  // Buffer 1 below its breakpoint: the speed falls 0.0033 mi/h per pc/h/ln,
  // and friction has no effect there.
  Seg below = make(T::Buffer1, 65, 400, 60);
  Seg::run_analysis(below);
  EXPECT_DOUBLE_EQ(below.speed, 65 - 0.0033 * 400);
  EXPECT_TRUE(Seg::is_friction_active(below));
}

TEST(ManagedLanes, CapacityBoundary) {
  // Above capacity: no speed, density 50, F.
  Seg over = make(T::ContinuousAccess, 65, 1700.5);
  EXPECT_EQ(Seg::run_analysis(over), LevelOfService::F);
  EXPECT_EQ(over.speed, 0.0);
  EXPECT_EQ(over.density, 50.0);

  // At capacity the curve ends at c / density_at_capacity: graded by density.
  Seg at = make(T::ContinuousAccess, 65, 1700);
  EXPECT_EQ(Seg::run_analysis(at), LevelOfService::D);
  EXPECT_DOUBLE_EQ(at.speed, 1700.0 / 30.0);
  EXPECT_DOUBLE_EQ(at.density, 30.0);

  Seg nan = make(T::Barrier2, 65, kNaN);
  EXPECT_EQ(Seg::run_analysis(nan), LevelOfService::F);
  EXPECT_EQ(nan.speed, 0.0);
  EXPECT_EQ(nan.density, 50.0);
}

TEST(ManagedLanes, LosBounds) {
  struct Case {
    double density;
    LevelOfService los;
  };
  using enum LevelOfService;
  const Case cases[] = {{0.5, A}, {11, A}, {11.5, B}, {18, B}, {26, C}, {26.5, D},
                        {35, D},  {45, E}, {45.5, F}, {kNaN, F}};
  for (const Case& c : cases) {
    Seg s = make(T::ContinuousAccess, 65, 100);
    s.capacity = 1700;
    s.density = c.density;
    EXPECT_EQ(Seg::determine_los(s), c.los) << c.density;
    EXPECT_EQ(s.los, std::optional<LevelOfService>(c.los));
  }
  // Demand above the stored capacity is F whatever the density; on a new
  // segment the stored capacity is still 0.
  Seg fresh = make(T::ContinuousAccess, 65, 100);
  EXPECT_EQ(Seg::determine_los(fresh), F);
  EXPECT_EQ(fresh.density, 0.0);
}

TEST(ManagedLanes, StepsReuseStoredValues) {
  // Input changes leave results alone until a step runs.
  Seg s = make(T::Buffer2);
  Seg::run_analysis(s);  // BP 600, c 1750, speed 65, density 0, A
  s.demand = 1200;
  EXPECT_EQ(s.speed, 65.0);
  EXPECT_EQ(s.density, 0.0);
  EXPECT_EQ(s.los, std::optional<LevelOfService>(LevelOfService::A));
  // The speed step uses the stored BP and capacity, even after an SAF change.
  s.saf = 0.5;
  const double a = 1.5 + 0.02 * 10;
  const double x = (1200.0 - 600.0) / (1750.0 - 600.0);
  EXPECT_NEAR(Seg::calculate_speed(s), 65 - std::pow(x, a) * (65 - 1750.0 / 45), 1e-9);
  EXPECT_EQ(s.breakpoint, 600.0);
  EXPECT_EQ(s.capacity, 1750.0);
  // The density step keeps a positive speed; determine_los keeps a positive density.
  EXPECT_DOUBLE_EQ(Seg::calculate_density(s), 1200.0 / s.speed);
  s.density = 12.0;
  EXPECT_EQ(Seg::determine_los(s), LevelOfService::B);
  EXPECT_EQ(s.density, 12.0);
  // run_analysis recomputes everything from the current inputs (F = 32.5).
  Seg::run_analysis(s);
  EXPECT_EQ(s.ffs_adj, 32.5);
  EXPECT_EQ(s.breakpoint, 500 + 10 * 42.5);
  EXPECT_EQ(s.capacity, 1850 - 10 * 42.5);
}

TEST(ManagedLanes, SpeedStepOnNewSegmentIgnoresSaf) {
  Seg s = make(T::Buffer2, 65, 100, 0, 1, 0.9);
  EXPECT_EQ(Seg::calculate_speed(s), 65.0);  // F = ffs, no factor yet
  EXPECT_EQ(s.breakpoint, 600.0);            // computed from F = 65
  EXPECT_EQ(s.capacity, 1750.0);

  Seg b1 = make(T::Buffer1, 65, 100, 0, 1, 0.9);
  EXPECT_DOUBLE_EQ(Seg::calculate_speed(b1), 65 - 0.33);
  Seg::run_analysis(b1);
  EXPECT_DOUBLE_EQ(b1.ffs_adj, 58.5);
  EXPECT_DOUBLE_EQ(b1.speed, 58.5 - 0.33);

  Seg::run_analysis(s);
  EXPECT_DOUBLE_EQ(s.breakpoint, 500 + 10 * (75 - 58.5));
}

TEST(ManagedLanes, DensityAndLosRunEarlierStepsWhenEmpty) {
  // A zero speed makes the density step run the speed step first.
  Seg s = make(T::Barrier1, 65, 650);
  s.speed = 0;
  EXPECT_DOUBLE_EQ(Seg::calculate_density(s), 650 / (65 - 0.004 * 650));
  // A zero density makes the LOS step compute it (speed first when zero).
  Seg t = make(T::Barrier1, 65, 650);
  Seg::calculate_capacity(t);
  t.speed = 0;
  EXPECT_EQ(Seg::determine_los(t), LevelOfService::A);
  EXPECT_DOUBLE_EQ(t.density, 650 / (65 - 0.004 * 650));
  // Beyond capacity the speed is 0 and the density 50.
  Seg u = make(T::Barrier1, 65, 5000);
  u.speed = 0;
  EXPECT_EQ(Seg::calculate_density(u), 50.0);
  EXPECT_EQ(u.speed, 0.0);
}

}  // namespace
