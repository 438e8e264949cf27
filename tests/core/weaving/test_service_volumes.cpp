// Chapter 27 weaving service volumes and the Chapter 13 cross-weave
// adjustment.
#include "hcm/weaving/service_volumes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "hcm/utils/text.hpp"

namespace {

using namespace hcm::weaving;
using hcm::common::HcmVersion;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(WeavingServiceVolumes, Conversion) {
  auto [sfi, sf, sv, dsv] = service_volumes(1000, 0.9, 0.95, 0.09, 0.55);
  EXPECT_EQ(sfi, 1000.0);
  EXPECT_EQ(sf, 900.0);
  EXPECT_EQ(sv, 855.0);
  EXPECT_NEAR(dsv, 17272.7, 0.05);
  // Without a positive K or D there is no daily volume to speak of.
  for (auto [k, d] : {std::pair{0.0, 0.55}, std::pair{0.09, 0.0}, std::pair{-0.09, -0.55}}) {
    EXPECT_EQ(std::get<3>(service_volumes(1000, 0.9, 0.95, k, d)), kInf);
  }
}

TEST(WeavingServiceVolumes, CrossWeave) {
  auto r = cross_weave_gp_capacity(1, 0, 0, 2000);
  ASSERT_TRUE(r.has_value());
  auto [crf, caf, c_gpa] = *r;
  // -0.0897 from Equation 13-24, clamped: no cross weave raises the capacity.
  EXPECT_EQ(crf, 0.0);
  EXPECT_EQ(caf, 1.0);
  EXPECT_EQ(c_gpa, 2000.0);

  // Equations 13-24 and 13-25 for a realistic access segment, within 0..1.
  auto [crf2, caf2, c_gpa2] = *cross_weave_gp_capacity(600, 1500, 3, 2300);
  const double expected = 0.0252 * std::log(600.0) - 0.0897 - 0.00001453 * 1500 + 0.002967 * 3;
  EXPECT_DOUBLE_EQ(crf2, expected);
  EXPECT_DOUBLE_EQ(caf2, 1 - expected);
  EXPECT_DOUBLE_EQ(c_gpa2, 2300 * (1 - expected));
  EXPECT_EQ(std::get<1>(*cross_weave_gp_capacity(10, 20000, 0, 2300)), 1.0);
  EXPECT_EQ(std::get<2>(*cross_weave_gp_capacity(1e30, 0, 0, 2300)), 0.0);

  for (double cw : {0.0, -5.0, -0.0, kNaN, -kInf}) {
    auto bad = cross_weave_gp_capacity(cw, 500, 3, 2300);
    ASSERT_FALSE(bad.has_value()) << cw;
    EXPECT_EQ(bad.error(), "cw must be in (0, inf) (the cross-weave demand flow rate), got " +
                               hcm::utils::text::display(cw));
  }
}

// A trial of the search: the segment analysed under ideal conditions at
// total flow `flow`, split applied.
WeavingSegment trial_at(const WeavingSegment& seg, const DemandSplit& split, double flow) {
  WeavingSegment t = seg;
  t.v_ff = split[0] * flow;
  t.v_rf = split[1] * flow;
  t.v_fr = split[2] * flow;
  t.v_rr = split[3] * flow;
  t.phf = 1.0;
  t.heavy_vehicle_pct = 0.0;
  t.caf = t.saf = 1.0;
  WeavingSegment::run_analysis(t);
  return t;
}

double density_at(const WeavingSegment& seg, const DemandSplit& split, double flow) {
  return *trial_at(seg, split, flow).density;
}

TEST(WeavingServiceVolumes, ServiceFlowRateFindsTheThreshold) {
  const DemandSplit split{0.7, 0.1, 0.1, 0.1};
  for (auto version : {HcmVersion::V7, HcmVersion::V7_1}) {
    for (double target : {20.0, 28.0, 35.0}) {
      SCOPED_TRACE(target);
      WeavingSegment seg;
      seg.version = version;
      const WeavingSegment before = seg;
      const double sfi = service_flow_rate_ideal(seg, split, target);
      EXPECT_GT(sfi, 1000.0);
      EXPECT_LT(density_at(seg, split, sfi * (1 - 1e-6)), target);
      EXPECT_GE(density_at(seg, split, sfi * (1 + 1e-6)), target);
      // The segment is untouched, and its own PHF, heavy vehicles, CAF and
      // SAF play no part.
      EXPECT_FALSE(seg.density.has_value() || seg.analysis_v7_1.has_value());
      EXPECT_EQ(seg.v_ff, before.v_ff);
      WeavingSegment prevailing = seg;
      prevailing.phf = 0.8;
      prevailing.heavy_vehicle_pct = 0.2;
      prevailing.caf = 0.7;
      prevailing.saf = 0.7;
      EXPECT_EQ(service_flow_rate_ideal(prevailing, split, target), sfi);
    }
  }
}

TEST(WeavingServiceVolumes, ServiceFlowRateSearchLimits) {
  WeavingSegment seg;
  const DemandSplit split{0.7, 0.1, 0.1, 0.1};
  // A target no density is below: only bisection toward zero, and no flow
  // but 0 analyses at it.
  EXPECT_EQ(service_flow_rate_ideal(seg, split, 0.0), 0.0);
  // A target no density reaches: the weaving capacity bounds the flow.
  for (double target : {kInf, 1e300}) {
    const double all = service_flow_rate_ideal(seg, split, target);
    const WeavingSegment at = trial_at(seg, split, all);
    EXPECT_LE(*at.vc_ratio, 1.0);
    EXPECT_NEAR(*at.vc_ratio, 1.0, 1e-9);
  }
  // A NaN target is never exceeded, nor ever undercut: the bracket stays at
  // 1000 pc/h and bisection drives the result toward zero.
  EXPECT_LT(service_flow_rate_ideal(seg, split, kNaN), 1000.0 * std::ldexp(1.0, -40));
}

}  // namespace
