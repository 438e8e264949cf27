// HCM Chapter 13, Edition 7.1 weaving model: the equivalent basic segment,
// the speed impedance, the capacity root, the LOS table, its result
// document and how it shares the record with the 7th Edition.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "hcm/weaving/weaving.hpp"

namespace {

using namespace hcm::weaving;
using hcm::common::HcmVersion;
using hcm::common::LevelOfService;
using L = LevelOfService;
using Seg = WeavingSegment;

constexpr double kInf = std::numeric_limits<double>::infinity();

Seg v7_1() {
  Seg s;
  s.version = HcmVersion::V7_1;
  return s;
}

// A segment carrying only freeway-to-freeway flow at ideal conditions:
// no weaving intensity, so the speed is the basic-curve speed.
Seg through_only(double q_per_lane, double saf = 1.0) {
  Seg s = v7_1();
  s.num_lanes = 1;
  s.phf = 1.0;
  s.heavy_vehicle_pct = 0.0;
  s.v_ff = q_per_lane;
  s.v_fr = s.v_rf = s.v_rr = 0.0;
  s.saf = saf;
  return s;
}

TEST(Weaving71, DefaultSegment) {
  Seg s = v7_1();
  EXPECT_EQ(Seg::run_analysis(s), L::B);
  ASSERT_TRUE(s.analysis_v7_1.has_value());
  const auto& r = *s.analysis_v7_1;
  EXPECT_EQ(r.weaving_class, WeavingClass::Simple);
  EXPECT_NEAR(r.f_hv, 0.95238, 5e-6);
  EXPECT_NEAR(r.flow_total, 4579.8, 0.05);
  EXPECT_NEAR(r.flow_per_lane, 1144.9, 0.05);
  EXPECT_EQ(r.capacity_basic_adj, 2400.0);
  EXPECT_EQ(r.breakpoint_adj, 1200.0);
  EXPECT_EQ(r.ffs_adj, 70.0);
  EXPECT_EQ(r.speed_basic, 70.0);  // q below the breakpoint
  EXPECT_NEAR(r.weaving_intensity, 0.0044935, 5e-8);
  EXPECT_NEAR(r.speed_impedance, 2.898, 5e-4);
  EXPECT_NEAR(*r.speed_avg, 67.10, 5e-3);
  EXPECT_NEAR(*r.capacity_per_lane, 1974.8, 0.05);
  EXPECT_NEAR(*r.capacity_total, 7899.4, 0.05);
  EXPECT_NEAR(*r.dc_ratio, 0.5798, 5e-5);
  EXPECT_FALSE(r.demand_exceeds_capacity);
  EXPECT_NEAR(r.density, 17.06, 5e-3);
  EXPECT_EQ(r.los, L::B);
  // The flows by movement, in pc/h.
  const double factor = 0.94 / 1.05;
  EXPECT_NEAR(r.flows.v_ff, 3000 / factor, 1e-9);
  EXPECT_NEAR(r.flows.v_rr, 100 / factor, 1e-9);
  // The capacity is the root of q / S(q) = 35 on the curved part.
  const double c_w = *r.capacity_per_lane;
  const double x = (c_w - 1200.0) / 1200.0;
  const double s_at_c = 70.0 - (70.0 - 2400.0 / 45.0) * x * x - r.weaving_intensity * (c_w - 500.0);
  EXPECT_NEAR(c_w / s_at_c, 35.0, 1e-9);
}

TEST(Weaving71, Classes) {
  struct Case {
    WeavingType type;
    std::uint32_t lc_rf, lc_fr, nw_rf, nw_fr, lc_rr, nw_rr;
    WeavingClass expected;
  };
  const auto O = WeavingType::OneSided;
  const Case cases[] = {
      {O, 1, 1, 1, 1, 0, 0, WeavingClass::Simple},  {O, 1, 1, 1, 1, 3, 2, WeavingClass::Simple},
      {O, 2, 1, 1, 1, 0, 0, WeavingClass::Complex}, {O, 1, 0, 1, 1, 0, 0, WeavingClass::Complex},
      {O, 1, 1, 2, 1, 0, 0, WeavingClass::Complex}, {O, 1, 1, 1, 0, 0, 0, WeavingClass::Complex},
      {WeavingType::TwoSided, 5, 5, 5, 5, 0, 0, WeavingClass::TwoSided},
  };
  for (const auto& c : cases) {
    Seg s = v7_1();
    s.weaving_type = c.type;
    s.lc_rf = c.lc_rf;
    s.lc_fr = c.lc_fr;
    s.nw_rf = c.nw_rf;
    s.nw_fr = c.nw_fr;
    s.lc_rr = c.lc_rr;
    s.nw_rr = c.nw_rr;
    Seg::run_analysis(s);
    EXPECT_EQ(s.analysis_v7_1->weaving_class, c.expected) << c.lc_rf << c.lc_fr << c.nw_rf << c.nw_fr;
  }
}

TEST(Weaving71, ComplexSegment) {
  Seg s = v7_1();
  s.lc_rf = 2;
  EXPECT_EQ(Seg::run_analysis(s), L::B);
  const auto& r = *s.analysis_v7_1;
  EXPECT_EQ(r.weaving_class, WeavingClass::Complex);
  EXPECT_NEAR(r.weaving_intensity, 0.0065328, 5e-8);
  EXPECT_NEAR(*r.speed_avg, 65.79, 5e-3);
  EXPECT_NEAR(*r.capacity_per_lane, 1917.4, 0.05);
  EXPECT_NEAR(r.density, 17.40, 5e-3);
  // v* = 1.5 v_RF + v_FR with (LC_RF + 1) / (NW_RF + 1) = 3/2.
  const double v = 500 / (0.94 / 1.05);
  const double v_star = 1.5 * v + v;
  EXPECT_NEAR(v_star, 1396.3, 0.05);
  EXPECT_NEAR(r.weaving_intensity,
              7.75 * std::pow(v_star / std::pow(4.0, 3.85), 0.2) * std::pow(1.0 / 1500.0, 1.02), 1e-15);
}

TEST(Weaving71, TwoSidedWeightsRampToRampOnly) {
  Seg s = v7_1();
  s.weaving_type = WeavingType::TwoSided;
  s.lc_rr = 2;
  s.nw_rr = 1;
  Seg::run_analysis(s);
  const auto& r = *s.analysis_v7_1;
  const double v_rr = r.flows.v_rr;
  const double v_star = v_rr * 3.0 / 2.0;
  EXPECT_NEAR(r.weaving_intensity,
              0.016 * std::pow(v_star / std::pow(4.0, 3.217), 0.021) * std::pow(1.0 / 1500.0, 0.181), 1e-15);
  EXPECT_EQ(*s.flow_weaving, v_rr);
  EXPECT_DOUBLE_EQ(*s.flow_nonweaving, r.flows.v_ff + r.flows.v_fr + r.flows.v_rf);
  EXPECT_DOUBLE_EQ(*s.volume_ratio, v_rr / r.flow_total);
}

TEST(Weaving71, SpeedCurveRegions) {
  // q at or below 500 pc/h/ln: no impedance even with weaving flow.
  Seg light = v7_1();
  light.v_ff = 800.0;
  light.v_fr = light.v_rf = 400.0;
  light.v_rr = 0.0;
  Seg::run_analysis(light);
  EXPECT_LE(light.analysis_v7_1->flow_per_lane, 500.0);
  EXPECT_GT(light.analysis_v7_1->weaving_intensity, 0.0);
  EXPECT_EQ(light.analysis_v7_1->speed_impedance, 0.0);
  EXPECT_EQ(*light.speed_avg, light.analysis_v7_1->speed_basic);

  // Between the breakpoint and c_B: the basic curve of Equation 12-1.
  Seg curved = through_only(1800.0);
  Seg::run_analysis(curved);
  EXPECT_DOUBLE_EQ(curved.analysis_v7_1->speed_basic, 70.0 - (70.0 - 2400.0 / 45.0) * 0.25);

  // Above c_B: no speed, an infinite density, LOS F; speed_avg absent.
  Seg over = v7_1();
  over.v_ff = 12000.0;
  over.speed_avg = 55.0;  // a stale speed is cleared
  EXPECT_EQ(Seg::run_analysis(over), L::F);
  const auto& r = *over.analysis_v7_1;
  EXPECT_EQ(r.speed_basic, 0.0);
  EXPECT_FALSE(r.speed_avg.has_value());
  EXPECT_EQ(r.density, kInf);
  EXPECT_FALSE(over.speed_avg.has_value());
  EXPECT_EQ(*over.density, kInf);
  EXPECT_TRUE(r.demand_exceeds_capacity);
  EXPECT_EQ(over.over_capacity, true);
}

TEST(Weaving71, NoLanes) {
  Seg s = v7_1();
  s.num_lanes = 0;
  EXPECT_EQ(Seg::run_analysis(s), L::A);
  const auto& r = *s.analysis_v7_1;
  EXPECT_EQ(r.flow_per_lane, 0.0);
  EXPECT_EQ(r.weaving_intensity, 0.0);
  ASSERT_TRUE(r.capacity_per_lane.has_value());
  EXPECT_GT(*r.capacity_per_lane, 0.0);
  EXPECT_EQ(*r.capacity_total, 0.0);
  EXPECT_EQ(*r.dc_ratio, 0.0);
  EXPECT_EQ(r.density, 0.0);
}

TEST(Weaving71, NoCapacityRoot) {
  // c_B / 45 = 53.3 above FFS' 35 (and the breakpoint above c_B): the curve
  // is flat at FFS' up to c_B, and the capacity is the flat part's root,
  // 35 x 35 without weaving.
  Seg inverted = through_only(1000.0, 0.5);
  Seg::run_analysis(inverted);
  const auto& r = *inverted.analysis_v7_1;
  EXPECT_GT(r.breakpoint_adj, r.capacity_basic_adj);
  ASSERT_TRUE(r.capacity_per_lane && r.dc_ratio);
  EXPECT_DOUBLE_EQ(*r.capacity_per_lane, 35.0 * 35.0);
  EXPECT_EQ(r.speed_basic, 35.0);
  EXPECT_FALSE(r.demand_exceeds_capacity);  // 1000 / 35 = 28.6 pc/mi/ln
  // Rising to c_B the speed stays at FFS' and the density passes 35 at the
  // capacity: over capacity from there.
  for (double q : {1225.5, 1800.0, 2400.0}) {
    Seg up = through_only(q, 0.5);
    Seg::run_analysis(up);
    EXPECT_EQ(up.analysis_v7_1->speed_basic, 35.0) << q;
    EXPECT_TRUE(up.analysis_v7_1->demand_exceeds_capacity) << q;
  }
  // The breakpoint equal to c_B (1900 at FFS 20, adjusted to 52.5): a
  // zero-width curved part, no root although FFS_adj exceeds S_c.
  Seg flat = through_only(1000.0, 2.625);
  flat.ffs = 20.0;
  Seg::run_analysis(flat);
  EXPECT_GT(flat.analysis_v7_1->ffs_adj, flat.analysis_v7_1->capacity_basic_adj / 45.0);
  EXPECT_EQ(flat.analysis_v7_1->breakpoint_adj, flat.analysis_v7_1->capacity_basic_adj);
  EXPECT_FALSE(flat.analysis_v7_1->capacity_per_lane.has_value());
}

// One table for every facility type: A <= 11, ..., E <= 35, F above.
TEST(Weaving71, LevelOfServiceBounds) {
  struct Case {
    double q;
    double saf;
    L expected;
  };
  const Case cases[] = {
      {770.0, 1.0, L::A},                          // 770 / 70 = 11
      {std::nextafter(770.0, 1e9), 1.0, L::B},     // just above 11
      {35.0 * 35.0, 0.5, L::E},                    // 1225 / 35 = 35
      {std::nextafter(1225.0, 1e9), 0.5, L::F},
  };
  for (const auto& c : cases) {
    for (auto facility : {FacilityType::Freeway, FacilityType::MultilaneOrCd}) {
      Seg s = through_only(c.q, c.saf);
      s.facility_type = facility;
      EXPECT_EQ(Seg::run_analysis(s), c.expected) << c.q;
    }
  }
  Seg exact = through_only(770.0);
  Seg::run_analysis(exact);
  EXPECT_EQ(exact.analysis_v7_1->density, 11.0);
}

TEST(Weaving71, NoFlowWithoutPositiveDivisor) {
  for (auto [phf, pct] : {std::pair{0.0, 0.05}, std::pair{-1.0, 0.05}, std::pair{0.94, -2.0}}) {
    Seg s = v7_1();
    s.phf = phf;
    s.heavy_vehicle_pct = pct;
    EXPECT_EQ(Seg::run_analysis(s), L::A);
    EXPECT_EQ(s.analysis_v7_1->flow_total, 0.0);
    EXPECT_EQ(*s.flow_total, 0.0);
    EXPECT_EQ(*s.volume_ratio, 0.0);
  }
}

TEST(Weaving71, SharesTheRecordWithThe7thEdition) {
  Seg s;
  Seg::run_analysis(s);
  const Seg seventh = s;
  s.version = HcmVersion::V7_1;
  Seg::run_analysis(s);
  // The 7th-only results keep their values.
  EXPECT_EQ(s.lc_min, seventh.lc_min);
  EXPECT_EQ(s.l_max, seventh.l_max);
  EXPECT_EQ(s.is_weaving, seventh.is_weaving);
  EXPECT_EQ(s.c_iwl, seventh.c_iwl);
  EXPECT_EQ(s.c_w1, seventh.c_w1);
  EXPECT_EQ(s.c_w2, seventh.c_w2);
  EXPECT_EQ(s.capacity, seventh.capacity);
  EXPECT_EQ(s.vc_ratio, seventh.vc_ratio);
  EXPECT_EQ(s.lc_w, seventh.lc_w);
  EXPECT_EQ(s.lc_nw, seventh.lc_nw);
  EXPECT_EQ(s.lc_all, seventh.lc_all);
  EXPECT_EQ(s.weaving_intensity_factor, seventh.weaving_intensity_factor);
  EXPECT_EQ(s.speed_weaving, seventh.speed_weaving);
  EXPECT_EQ(s.speed_nonweaving, seventh.speed_nonweaving);
  // The shared ones take the 7.1 values.
  const auto& r = *s.analysis_v7_1;
  EXPECT_EQ(*s.speed_avg, *r.speed_avg);
  EXPECT_EQ(*s.density, r.density);
  EXPECT_EQ(s.los, L::B);
  EXPECT_EQ(*s.flow_total, r.flow_total);
  EXPECT_DOUBLE_EQ(*s.flow_weaving, r.flows.v_rf + r.flows.v_fr);
  EXPECT_DOUBLE_EQ(*s.flow_nonweaving, r.flows.v_ff + r.flows.v_rr);
  EXPECT_NE(*s.speed_avg, *seventh.speed_avg);

  // A later 7th-Edition run keeps the 7.1 result.
  const std::string document = to_json(r);
  s.version = HcmVersion::V7;
  s.v_ff = 1000.0;
  EXPECT_EQ(Seg::run_analysis(s), L::A);
  ASSERT_TRUE(s.analysis_v7_1.has_value());
  EXPECT_EQ(to_json(*s.analysis_v7_1), document);
}

TEST(Weaving71, Document) {
  Seg s = v7_1();
  Seg::run_analysis(s);
  const std::string doc = to_json(*s.analysis_v7_1);
  // Compact, the 18 keys in order, flows nested in their own order.
  EXPECT_EQ(doc.find(' '), std::string::npos);
  EXPECT_EQ(doc.rfind("{\"class\":\"Simple\",\"f_hv\":0.952380952380952", 0), 0u) << doc;
  const std::vector<std::string> keys = {
      "\"flows\":{\"v_rf\":",  "\"v_rr\":",          "\"v_fr\":",         "\"v_ff\":",
      "},\"flow_total\":",     "\"flow_per_lane\":", "\"ffs_adj\":70.0,", "\"capacity_basic_adj\":2400.0,",
      "\"breakpoint_adj\":1200.0,", "\"speed_basic\":70.0,", "\"weaving_intensity\":", "\"speed_impedance\":",
      "\"speed_avg\":",        "\"capacity_per_lane\":", "\"capacity_total\":", "\"dc_ratio\":",
      "\"demand_exceeds_capacity\":false,", "\"density\":"};
  std::size_t at = 0;
  for (const auto& k : keys) {
    const std::size_t found = doc.find(k, at);
    ASSERT_NE(found, std::string::npos) << k << " in " << doc;
    at = found + k.size();
  }
  EXPECT_TRUE(doc.ends_with(",\"los\":\"B\"}")) << doc;

  // Absent values and an infinite density are written as null.
  Seg over = v7_1();
  over.v_ff = 12000.0;  // q above c_B
  Seg::run_analysis(over);
  const std::string over_doc = to_json(*over.analysis_v7_1);
  EXPECT_NE(over_doc.find("\"speed_avg\":null,"), std::string::npos) << over_doc;
  EXPECT_NE(over_doc.find("\"density\":null,\"los\":\"F\"}"), std::string::npos) << over_doc;

  // No capacity where the breakpoint is c_B (1900 at FFS 20, adjusted to 52.5).
  Seg no_root = through_only(1000.0, 2.625);
  no_root.ffs = 20.0;
  Seg::run_analysis(no_root);
  EXPECT_NE(to_json(*no_root.analysis_v7_1)
                .find("\"capacity_per_lane\":null,\"capacity_total\":null,\"dc_ratio\":null,"
                      "\"demand_exceeds_capacity\":false,"),
            std::string::npos);
}

}  // namespace
