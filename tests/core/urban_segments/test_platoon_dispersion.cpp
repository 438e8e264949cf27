#include "hcm/urban_segments/platoon_dispersion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace hcm::urban_segments;

double sum(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v) s += x;
  return s;
}

// The converged profile in closed form: the cyclic fixed point of
// P[j] = F D[j - r] + (1 - F) P[j - 1] is
// P[j] = F / (1 - (1 - F)^n) x sum over k < n of (1 - F)^k D[j - r - k].
std::vector<double> steady_state(const std::vector<double>& discharge, double dt, double travel_time_s) {
  const std::size_t n = discharge.size();
  const double t_s = travel_time_s / dt;
  const double f = 1.0 / (1.0 + 0.138 * t_s + 0.315 / dt);
  const long long r = std::llround(t_s - 1.0 / f + 1.25);
  const long long nn = static_cast<long long>(n);
  std::vector<double> p(n, 0.0);
  for (long long j = 0; j < nn; ++j) {
    double acc = 0.0;
    for (long long k = 0; k < nn; ++k) {
      acc += std::pow(1.0 - f, static_cast<double>(k)) * discharge[static_cast<std::size_t>(((j - r - k) % nn + nn) % nn)];
    }
    p[static_cast<std::size_t>(j)] = f / (1.0 - std::pow(1.0 - f, static_cast<double>(nn))) * acc;
  }
  return p;
}

// 720 veh/h over a 100-step cycle of 1 s is 20 vehicles: 10 saturated steps
// of 0.5 (1800 veh/h) then 10 steady steps of (20 - 5)/10 = 1.5, from `start`.
std::vector<double> worked_discharge(std::size_t n, long long start) {
  std::vector<double> d(n, 0.0);
  for (long long i = 0; i < 20; ++i) {
    const long long nn = static_cast<long long>(n);
    d[static_cast<std::size_t>(((start + i) % nn + nn) % nn)] += i < 10 ? 0.5 : 1.5;
  }
  return d;
}

TEST(CombinedArrivalProfile, ConvergesToTheDispersedDischarge) {
  struct Case {
    double green_start_s;
    double travel_time_s;
  };
  // Starts inside the cycle, wrapping past its end (90 s + 20 s green) and
  // negative (-5 s is step 95); travel times with and without a shift.
  for (Case c : {Case{10, 0}, Case{90, 0}, Case{-5, 0}, Case{10, 30}, Case{-5, 45.5}}) {
    const std::vector<MovementDischarge> movements{{720, 1800, c.green_start_s, 20, 10}};
    const std::vector<double> profile = combined_arrival_profile(movements, 100, 0.0, 1.0, c.travel_time_s);
    const std::vector<double> expected =
        steady_state(worked_discharge(100, std::llround(c.green_start_s)), 1.0, c.travel_time_s);
    ASSERT_EQ(profile.size(), 100u);
    for (std::size_t j = 0; j < 100; ++j) {
      EXPECT_NEAR(profile[j], expected[j], 1e-9) << c.green_start_s << " " << c.travel_time_s << " step " << j;
    }
    EXPECT_NEAR(sum(profile), 20.0, 1e-9);
  }
}

TEST(CombinedArrivalProfile, MovementsDisperseIndependently) {
  // Each movement starts its passes from an empty profile, whatever the one
  // before it left: the profile of several is the sum of each one's, exactly.
  // The first movement converges slowly (a long travel time), the second fast;
  // cycles of one and two steps and shifts that wrap are included.
  const MovementDischarge slow{720, 1800, 10, 20, 10};
  const MovementDischarge fast{300, 1700, 60, 35, 5};
  struct Case {
    std::uint64_t steps;
    double dt;
    double travel_time_s;
  };
  for (Case c : {Case{100, 1.0, 30.0}, Case{100, 1.0, 5000.0}, Case{1, 100.0, 5000.0}, Case{2, 50.0, 75.0},
                 Case{7, 0.3, 0.0}}) {
    const std::vector<double> both = combined_arrival_profile({slow, fast}, c.steps, 0.0, c.dt, c.travel_time_s);
    const std::vector<double> a = combined_arrival_profile({slow}, c.steps, 0.0, c.dt, c.travel_time_s);
    const std::vector<double> b = combined_arrival_profile({fast}, c.steps, 0.0, c.dt, c.travel_time_s);
    ASSERT_EQ(both.size(), c.steps);
    for (std::size_t j = 0; j < c.steps; ++j) EXPECT_EQ(both[j], a[j] + b[j]) << c.steps << " step " << j;
  }
}

TEST(CombinedArrivalProfile, ZeroTravelTimeKeepsThePlatoonInPlace) {
  // t_R = 0, dt = 1: F = 1/1.315 and the shift nearest(1.25 - 1.315) = 0, so
  // nothing arrives before the discharge starts beyond the previous cycle's tail.
  const std::vector<MovementDischarge> movements{{720, 1800, 10, 20, 10}};
  const std::vector<double> p = combined_arrival_profile(movements, 100, 0.0, 1.0, 0.0);
  const double f = 1.0 / 1.315;
  EXPECT_NEAR(p[10], f * 0.5 + (1.0 - f) * p[9], 1e-12);
  EXPECT_LT(p[9], 1e-9);
}

TEST(CombinedArrivalProfile, DischargeCases) {
  const std::vector<double> uniform_only = combined_arrival_profile({}, 10, 360.0, 1.0, 12.0);
  ASSERT_EQ(uniform_only.size(), 10u);
  for (double x : uniform_only) EXPECT_DOUBLE_EQ(x, 0.1);

  EXPECT_TRUE(combined_arrival_profile({{900, 1800, 0, 20, 5}}, 0, 360.0, 1.0, 10.0).empty());

  // No green, or less than half a step: the uniform part only.
  for (double green : {0.0, 0.4, -3.0}) {
    const std::vector<double> p = combined_arrival_profile({{900, 1800, 0, green, 5}}, 10, 360.0, 1.0, 10.0);
    for (double x : p) EXPECT_DOUBLE_EQ(x, 0.1) << green;
  }

  // A queue service longer than the green: saturated throughout, whatever
  // the volume (10 steps x 0.5).
  for (double volume : {0.0, 3600.0}) {
    EXPECT_NEAR(sum(combined_arrival_profile({{volume, 1800, 0, 10, 50}}, 100, 0.0, 1.0, 20.0)), 5.0, 1e-9);
  }
  // A negative queue service: no saturated steps, all 20 vehicles steady.
  const std::vector<double> steady = combined_arrival_profile({{720, 1800, 0, 10, -4}}, 100, 0.0, 1.0, 0.0);
  std::vector<double> d(100, 0.0);
  for (int i = 0; i < 10; ++i) d[static_cast<std::size_t>(i)] = 2.0;
  const std::vector<double> expected = steady_state(d, 1.0, 0.0);
  for (std::size_t j = 0; j < 100; ++j) EXPECT_NEAR(steady[j], expected[j], 1e-9);

  // Movements add up, and so does the uniform volume.
  const std::vector<double> a = combined_arrival_profile({{720, 1800, 10, 20, 10}}, 100, 0.0, 1.0, 15.0);
  const std::vector<double> b = combined_arrival_profile({{300, 1700, 60, 20, 30}}, 100, 0.0, 1.0, 15.0);
  const std::vector<double> ab =
      combined_arrival_profile({{720, 1800, 10, 20, 10}, {300, 1700, 60, 20, 30}}, 100, 360.0, 1.0, 15.0);
  for (std::size_t j = 0; j < 100; ++j) EXPECT_NEAR(ab[j], a[j] + b[j] + 0.1, 1e-12);
}

TEST(ProportionArrivingGreen, Windows) {
  std::vector<double> profile(100, 0.0);
  for (std::size_t i : {98u, 99u, 0u, 1u, 2u}) profile[i] = 1.0;
  profile[3] = 5.0;
  profile[97] = 5.0;
  EXPECT_DOUBLE_EQ(proportion_arriving_green(profile, 98, 5), 5.0 / 15.0);
  EXPECT_DOUBLE_EQ(proportion_arriving_green(profile, 198, 5), 5.0 / 15.0);  // start beyond the cycle wraps
  EXPECT_DOUBLE_EQ(proportion_arriving_green(profile, 97, 7), 1.0);
  EXPECT_DOUBLE_EQ(proportion_arriving_green(profile, 50, 250), 1.0);  // never counts a step twice
  EXPECT_DOUBLE_EQ(proportion_arriving_green(profile, 10, 0), 0.0);
  EXPECT_EQ(proportion_arriving_green({}, 0, 5), 0.0);
  EXPECT_EQ(proportion_arriving_green(std::vector<double>(10, 0.0), 0, 5), 0.0);
  EXPECT_EQ(proportion_arriving_green({1.0, -1.0}, 0, 1), 0.0);  // a total of 0
  EXPECT_EQ(proportion_arriving_green({-1.0, 3.0}, 0, 1), 0.0);  // clamped into [0, 1]
}

TEST(ArrivalProfileSize, StepCountNamesTheInputs) {
  EXPECT_TRUE(check_profile_steps("cycle_s", 100000, "time_step_s", 1, 100000).has_value());
  EXPECT_TRUE(check_profile_steps("cycle_s", 0, "time_step_s", 0, 0).has_value());
  auto r = check_profile_steps("cycle_s", 100001, "time_step_s", 1, 100001);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "cycle_s 100001 / time_step_s 1 gives 100001 time steps per cycle, above the limit of 100000");
  r = check_profile_steps("cycle_length_s", 90.5, "flow_profile_time_step_s", 0, 90500000);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(),
            "cycle_length_s 90.5 / flow_profile_time_step_s 0 gives 90500000 time steps per cycle, above the limit of "
            "100000");
}

TEST(ArrivalProfileSize, Limits) {
  const std::vector<MovementDischarge> one{{900, 1800, 0, 20, 5}};
  EXPECT_TRUE(check_arrival_profile_size(one, 100000, 1.0).has_value());
  EXPECT_TRUE(check_arrival_profile_size({}, 100000, 1.0).has_value());
  struct Case {
    std::vector<MovementDischarge> movements;
    std::uint64_t steps;
    double dt;
    std::string message;
  };
  const std::vector<Case> cases = {
      {one, 100001, 1.0, "arrival profile of 100001 time steps per cycle exceeds the limit of 100000"},
      {{{900, 1800, 0, 20, 5}, {900, 1800, 0, 2e6, 5}}, 100, 1.0,
       "upstream discharge 1: green_duration_s spans 2000000 time steps, above the limit of 100000"},
      {std::vector<MovementDischarge>(101, MovementDischarge{900, 1800, 0, 20, 5}), 100000, 1.0,
       "upstream discharges: 101 movements over 100000 time steps exceed the limit of 10000000 movement steps"},
      // Greens longer than the one-step cycle: each discharge costs its green steps.
      {std::vector<MovementDischarge>(101, MovementDischarge{900, 1800, 0, 1e5, 5}), 1, 1.0,
       "upstream discharges: green_duration_s of 101 movements spans 10100000 time steps in all, above the limit of "
       "10000000"},
  };
  for (const Case& c : cases) {
    auto r = check_arrival_profile_size(c.movements, c.steps, c.dt);
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error(), c.message);
  }
  // At the bound on green steps, and with none (a green of 0 or below discharges nothing).
  EXPECT_TRUE(
      check_arrival_profile_size(std::vector<MovementDischarge>(100, MovementDischarge{900, 1800, 0, 1e5, 5}), 1, 1.0)
          .has_value());
  EXPECT_EQ(green_steps({{0, 0, 0, 0, 0}, {0, 0, 0, -5, 0}, {0, 0, 0, 2.5, 0}, {0, 0, 0, 0.2, 0}}, 0.5), 5u);
}

TEST(ArrivalProfileSize, KeyedMessages) {
  const ProfileKeys keys{"upstream_discharge_profiles", "cycle_length_s", 100, "flow_profile_time_step_s", 0.001};
  const struct {
    std::vector<MovementDischarge> movements;
    std::uint64_t steps;
    std::string message;
  } cases[] = {
      {{{900, 1800, 0, 20, 5}, {900, 1800, 0, 200, 5}}, 100000,
       "upstream_discharge_profiles[1]: green_duration_s 200 / flow_profile_time_step_s 0.001 gives 200000 time "
       "steps, above the limit of 100000"},
      {std::vector<MovementDischarge>(101, MovementDischarge{900, 1800, 0, 20, 5}), 100000,
       "upstream_discharge_profiles: 101 movements x 100000 time steps per cycle (cycle_length_s 100 / "
       "flow_profile_time_step_s 0.001) = 10100000 movement steps exceed the limit of 10000000"},
      {std::vector<MovementDischarge>(101, MovementDischarge{900, 1800, 0, 100, 5}), 1,
       "upstream_discharge_profiles: green_duration_s of 101 movements spans 10100000 time steps of "
       "flow_profile_time_step_s 0.001 in all, above the limit of 10000000"},
  };
  for (const auto& c : cases) {
    auto r = check_arrival_profile_size(c.movements, c.steps, 0.001, &keys);
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error(), c.message);
  }
}

}  // namespace
