#include "hcm/merge_diverge/service_volumes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "hcm/utils/json/json.hpp"

namespace {

using namespace hcm::merge_diverge;
using hcm::common::HcmVersion;

constexpr const char* kBases = "provide exactly one of ramp_fraction (Case 1) or fixed_freeway_vf (Case 2)";

// Density of `seg` under ideal conditions with the given demands.
double ideal_density(RampSegment seg, double freeway, double ramp) {
  seg.phf = 1.0;
  seg.heavy_vehicle_pct = 0.0;
  seg.ramp_heavy_vehicle_pct = 0.0;
  seg.caf = 1.0;
  seg.saf = 1.0;
  seg.freeway_demand = freeway;
  seg.ramp_demand = ramp;
  RampSegment::run_analysis(seg);
  return seg.density.value_or(0.0);
}

TEST(RampServiceVolumes, Conversion) {
  const auto [sf, sv] = ramp_service_volumes(1000, 0.9, 1.0, 0.9);
  EXPECT_EQ(sf, 900.0);
  EXPECT_EQ(sv, 810.0);
  EXPECT_EQ(ramp_service_volumes(1800, 0.95, 0.97, 0.92).first, 1800 * 0.95 * 0.97);
}

TEST(RampServiceVolumes, ExactlyOneBase) {
  RampSegment s;
  EXPECT_EQ(ramp_service_flow_rate_ideal(s, 28, std::nullopt, std::nullopt).error(), kBases);
  EXPECT_EQ(ramp_service_flow_rate_ideal(s, 28, 0.1, 3000.0).error(), kBases);
}

TEST(RampServiceVolumes, SearchReachesTheTarget) {
  struct Case {
    const char* name;
    HcmVersion version;
    RampType type;
    std::optional<double> fraction, fixed;
    double target;
  } cases[] = {
      {"7th, on-ramp, Case 1", HcmVersion::V7, RampType::OnRamp, 0.1, std::nullopt, 28.0},
      {"7th, off-ramp, Case 1", HcmVersion::V7, RampType::OffRamp, 0.15, std::nullopt, 20.0},
      {"7th, on-ramp, Case 2", HcmVersion::V7, RampType::OnRamp, std::nullopt, 3000.0, 28.0},
      {"7.1, on-ramp, Case 1", HcmVersion::V7_1, RampType::OnRamp, 0.1, std::nullopt, 25.0},
      {"7.1, off-ramp, Case 2", HcmVersion::V7_1, RampType::OffRamp, std::nullopt, 3500.0, 18.0},
  };
  for (const auto& c : cases) {
    RampSegment s;
    s.version = c.version;
    s.ramp_type = c.type;
    s.phf = 0.9;  // replaced by ideal conditions in the search
    s.heavy_vehicle_pct = 0.1;
    s.caf = 0.8;
    const RampSegment before = s;
    auto r = ramp_service_flow_rate_ideal(s, c.target, c.fraction, c.fixed);
    ASSERT_TRUE(r.has_value()) << c.name;
    ASSERT_TRUE(r->has_value()) << c.name;
    const double t = **r;
    EXPECT_TRUE(hcm::utils::json::equal(s, before)) << c.name;  // the segment is never changed
    // The density crosses the target at t: just below on the left, at or above on the right.
    auto density = [&](double flow) {
      return c.fraction ? ideal_density(s, flow, *c.fraction * flow) : ideal_density(s, *c.fixed, flow);
    };
    EXPECT_NEAR(density(t), c.target, 1e-6) << c.name;
    EXPECT_LT(density(t * (1 - 1e-9)), c.target) << c.name;
    EXPECT_GE(density(t * (1 + 1e-9)), c.target) << c.name;
  }
}

TEST(RampServiceVolumes, UnreachableAndUnbounded) {
  // The density at zero flow (5.475 - 0.00627 x 800 = 0.459 for an on-ramp)
  // already exceeds a target of 0.4.
  RampSegment s;
  EXPECT_EQ(ramp_service_flow_rate_ideal(s, 0.4, 0.1, std::nullopt).value(), std::nullopt);
  // Equal at zero flow is still reachable: the search starts.
  EXPECT_TRUE(ramp_service_flow_rate_ideal(s, 5.475 - 0.00627 * 800, 0.1, std::nullopt).value().has_value());

  // A 7th-Edition major merge has no density: its capacity bounds the
  // search, 3 x 2400 pc/h downstream of the merge.
  RampSegment major;
  major.ramp_type = RampType::MajorMerge;
  const double t = ramp_service_flow_rate_ideal(major, 35, 0.2, std::nullopt).value().value();
  EXPECT_NEAR(t, 6000.0, 1e-9);
  EXPECT_LE(1.2 * t, 7200.0);

  // Where the ramp capacity (2000 pc/h at 35 mi/h) comes before the target
  // density, the service flow is that capacity, never a flow that grades F.
  RampSegment ramp;
  const double v_r = ramp_service_flow_rate_ideal(ramp, 35, std::nullopt, 3000.0).value().value();
  EXPECT_NEAR(v_r, 2000.0, 1e-9);
  EXPECT_LE(v_r, 2000.0);

  // A NaN density never counts as below the target: the flow collapses to 0.
  RampSegment nan_ffs;
  nan_ffs.freeway_lanes = 2;
  nan_ffs.accel_lane_length = std::nan("");
  const double zero = ramp_service_flow_rate_ideal(nan_ffs, 35, 0.1, std::nullopt).value().value();
  EXPECT_LT(zero, 1e-9);
  EXPECT_GE(zero, 0.0);
}

}  // namespace
