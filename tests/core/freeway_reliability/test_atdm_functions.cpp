/*
 * Checks the ATDM helpers. planning_reliability turns free-flow speed, peak speed, lane count and
 * v/c into a mean travel-time index, a 95th-percentile index and the PT45 value. The shoulder-lane
 * and ramp-metering functions return capacity factors and default rates. The results are compared
 * bit for bit against the equations evaluated in a fixed order, and the clamping of lanes and v/c
 * is pinned.
 */
#include "hcm/freeway_reliability/atdm_functions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using namespace hcm::freeway_reliability;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(PlanningReliability, AtCapacityWithEqualSpeeds) {
  // RDR = 0, IDR = 0.020: TTI_mean = 0.020 * 70 + 1 = 2.4 up to rounding.
  const PlanningReliability r = planning_reliability(70, 70, 2, 1.0);
  EXPECT_NEAR(r.tti_mean, 2.4, 1e-12);
  EXPECT_NEAR(r.tti_95, 4.2129702660888128, 1e-12);  // ln(2.4) * 3.67 + 1
  EXPECT_NEAR(r.pt_45, 0.8794993341089631, 1e-12);   // 1 - exp(1.4 * -1.5115)
}

// The equations in the stated operation order, for a bit-exact check.
PlanningReliability by_equations(double ffs, double peak, double n, double x) {
  const double x4 = (x * x) * (x * x);
  const double idr = (0.020 - 0.003 * (n - 2)) * (x4 * x4 * x4);
  const double rdr = -1 / ffs + 1 / peak;
  const double tti = (idr + rdr) * ffs + 1;
  return {tti, std::log(tti) * 3.67 + 1, 1 - std::exp((tti - 1) * -1.5115)};
}

TEST(PlanningReliability, BitExactInStatedOrder) {
  // n and x repeat lanes and vc as doubles because the reference does no clamping, so only
  // in-range inputs belong here.
  struct Case { double ffs, peak; std::uint32_t lanes; double vc; double n, x; };
  const Case cases[] = {
      {70, 70, 3, 0.9, 3, 0.9},  // incident term (0.020 - 0.003) * 0.9^12
      {65, 48.5, 2, 0.83, 2, 0.83},
      {75, 52, 4, 0.97, 4, 0.97},
  };
  for (const Case& c : cases) {
    const PlanningReliability got = planning_reliability(c.ffs, c.peak, c.lanes, c.vc);
    const PlanningReliability want = by_equations(c.ffs, c.peak, c.n, c.x);
    EXPECT_EQ(got.tti_mean, want.tti_mean) << c.ffs << " " << c.peak << " " << c.lanes;
    EXPECT_EQ(got.tti_95, want.tti_95);
    EXPECT_EQ(got.pt_45, want.pt_45);
  }
}

TEST(PlanningReliability, RatioCappedAndLanesHeldToTwoToFour) {
  struct Pair { std::uint32_t lanes; double vc; std::uint32_t same_lanes; double same_vc; };
  // Each pair must give identical results. v/c is capped at 1, and lanes are held to [2, 4]: 0 and
  // 1 lane act as 2, and 6 or the uint32 maximum act as 4.
  const Pair cases[] = {
      {2, 1.3, 2, 1.0},  {3, kInf, 3, 1.0}, {3, kNaN, 3, 1.0},  // NaN counts as 1
      {6, 0.95, 4, 0.95}, {0, 0.95, 2, 0.95}, {1, 0.95, 2, 0.95},
      {std::numeric_limits<std::uint32_t>::max(), 0.95, 4, 0.95},
  };
  for (const Pair& c : cases) {
    const PlanningReliability a = planning_reliability(65, 50, c.lanes, c.vc);
    const PlanningReliability b = planning_reliability(65, 50, c.same_lanes, c.same_vc);
    EXPECT_EQ(a.tti_mean, b.tti_mean) << c.lanes << " lanes, v/c " << c.vc;
    EXPECT_EQ(a.tti_95, b.tti_95);
    EXPECT_EQ(a.pt_45, b.pt_45);
  }
  // Lanes do matter inside the range.
  EXPECT_LT(planning_reliability(65, 50, 4, 1.0).tti_mean,
            planning_reliability(65, 50, 2, 1.0).tti_mean);
}

TEST(PlanningReliability, ZeroSpeedIsNotChecked) {
  // A peak speed of 0 makes 1/peak infinite, so TTI and its log are inf and PT45 = 1 - exp(-inf) =
  // 1.
  const PlanningReliability stopped = planning_reliability(65, 0, 2, 0.9);
  EXPECT_EQ(stopped.tti_mean, kInf);
  EXPECT_EQ(stopped.tti_95, kInf);
  EXPECT_EQ(stopped.pt_45, 1.0);
  // A free-flow speed of 0 makes -1/ffs equal -inf, and multiplying that by ffs 0 gives NaN.
  EXPECT_TRUE(std::isnan(planning_reliability(0, 50, 2, 0.9).tti_mean));
}

TEST(AtdmFunctions, ShoulderLaneCaf) {
  struct Case { double shoulder, mixed; std::uint32_t lanes; double caf; };
  // CAF = 1 + shoulder / (mixed x lanes) when the mixed capacity is above 0 and there is a lane,
  // so 1000 / (2000 x 2) gives 1.25; otherwise the factor is 1.
  const Case cases[] = {
      {1000, 2000, 2, 1.25},
      {1000, 0, 2, 1.0},      // no mixed-flow capacity
      {1000, -100, 2, 1.0},
      {1000, kNaN, 2, 1.0},   // not greater than 0
      {1000, 2000, 0, 1.0},   // no mixed-flow lane
      {-1000, 2000, 2, 0.75}, // not checked: a factor below 1
      {900, 1800, 3, 1.0 + 900.0 / (1800.0 * 3.0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shoulder_lane_caf(c.shoulder, c.mixed, c.lanes), c.caf)
        << c.shoulder << " " << c.mixed << " " << c.lanes;
  }
}

TEST(AtdmFunctions, DefaultsAndConstants) {
  // The default shoulder capacity is half the capacity given per lane, so 0 gives 0.
  EXPECT_EQ(shoulder_lane_default_capacity_veh_h_ln(2400), 1200.0);
  EXPECT_EQ(shoulder_lane_default_capacity_veh_h_ln(0), 0.0);
  EXPECT_EQ(ramp_metered_merge_caf(), 1.03);
  EXPECT_EQ(kDefaultMinMeteringRateVehHLn, 240.0);
  EXPECT_EQ(kDefaultMaxMeteringRateVehHLn, 900.0);
}

}  // namespace
