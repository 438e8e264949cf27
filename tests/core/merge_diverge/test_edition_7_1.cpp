#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "hcm/merge_diverge/merge_diverge.hpp"
#include "hcm/utils/json/json.hpp"

namespace {

using namespace hcm::merge_diverge;
using hcm::common::HcmVersion;
using L = hcm::common::LevelOfService;

constexpr double kInf = std::numeric_limits<double>::infinity();

RampSegment v71(const std::function<void(RampSegment&)>& edit = {}) {
  RampSegment s;
  s.version = HcmVersion::V7_1;
  if (edit) edit(s);
  return s;
}

// The per-lane capacity x solves x / (S(x) - I(x)) = 35 on the basic curve.
double density_at_capacity(const RampAnalysisV7_1& r, double e, double ramp_term) {
  const double x = *r.capacity_per_lane;
  const double ratio = (x - r.breakpoint_adj) / (r.capacity_basic_adj - r.breakpoint_adj);
  const double speed = r.ffs_adj - (r.ffs_adj - r.capacity_basic_adj / 45) * ratio * ratio;
  return x / (speed - e * ramp_term * (x - 500));
}

TEST(RampEdition71, WorkedExampleOnRamp) {
  RampSegment s = v71();
  EXPECT_EQ(RampSegment::run_analysis(s), L::D);
  ASSERT_TRUE(s.result_v7_1.has_value());
  const RampAnalysisV7_1& r = *s.result_v7_1;
  const double v_f = 4000 * 1.05 / 0.94, v_r = 500 * 1.05 / 0.94;
  EXPECT_NEAR(r.flow_freeway, v_f, 1e-9);
  EXPECT_NEAR(r.flow_ramp, v_r, 1e-9);
  EXPECT_NEAR(r.flow_influence, v_f + v_r, 1e-9);
  EXPECT_NEAR(r.flow_per_lane, (v_f + v_r) / 3, 1e-9);
  EXPECT_EQ(r.ffs_adj, 70.0);
  EXPECT_EQ(r.capacity_basic_adj, 2400.0);  // 2200 + 10 x 20 = 2400, the cap
  EXPECT_EQ(r.breakpoint_adj, 1200.0);      // 1000 + 40 x 5
  const double x = ((v_f + v_r) / 3 - 1200) / 1200;
  EXPECT_NEAR(r.speed_basic, 70 - (70 - 2400.0 / 45) * x * x, 1e-9);
  EXPECT_NEAR(r.speed_impedance, 0.00408 * ((v_f + v_r) / 3 - 500) * (v_r / 800), 1e-9);
  EXPECT_NEAR(*r.speed_avg, 64.034357552437, 1e-9);
  EXPECT_NEAR(*r.capacity_per_lane, 2023.444257563586, 1e-9);
  EXPECT_NEAR(density_at_capacity(r, 0.00408, v_r / 800), 35.0, 1e-9);
  EXPECT_NEAR(*r.dc_ratio, r.flow_per_lane / *r.capacity_per_lane, 1e-12);
  EXPECT_EQ(r.capacity_neighboring_freeway, 7200.0);
  EXPECT_EQ(r.capacity_ramp_roadway, 2000.0);
  EXPECT_FALSE(r.demand_exceeds_capacity);
  EXPECT_NEAR(r.density, 26.166139224892557, 1e-9);

  // The shared fields are copied into the segment.
  EXPECT_EQ(s.flow_freeway, r.flow_freeway);
  EXPECT_EQ(s.flow_ramp, r.flow_ramp);
  EXPECT_EQ(s.speed_ramp, r.speed_avg);
  EXPECT_EQ(s.speed_avg, r.speed_avg);
  EXPECT_EQ(s.density, r.density);
  EXPECT_EQ(s.capacity_freeway, r.capacity_neighboring_freeway);
  EXPECT_EQ(s.capacity_ramp, r.capacity_ramp_roadway);
  EXPECT_EQ(s.vc_ratio, r.dc_ratio);
  EXPECT_EQ(s.demand_exceeds_capacity, false);
  EXPECT_EQ(s.los, L::D);
  // The 7th-Edition-only results stay absent.
  EXPECT_FALSE(s.p_f || s.v12 || s.vr12 || s.voa || s.speed_outer || s.density_avg || s.exceeds_max_desirable);
}

TEST(RampEdition71, WorkedExampleOffRamp) {
  // Rolling terrain (k = 2), eight-lane freeway, 600 ft deceleration lane.
  RampSegment s = v71([](RampSegment& x) {
    x.ramp_type = RampType::OffRamp;
    x.freeway_lanes = 4;
    x.freeway_demand = 6000;
    x.ramp_demand = 900;
    x.terrain = Terrain::Rolling;
    x.decel_lane_length = 600.0;
  });
  EXPECT_EQ(RampSegment::run_analysis(s), L::D);
  const RampAnalysisV7_1& r = *s.result_v7_1;
  const double v_f = 6000 * 1.1 / 0.94, v_r = 900 * 1.1 / 0.94;
  EXPECT_NEAR(r.flow_influence, v_f, 1e-9);  // a diverge carries only v_F through
  EXPECT_NEAR(r.speed_impedance, 0.00014 * (v_f / 4 - 500) * v_r / std::pow(600.0, 0.536), 1e-9);
  EXPECT_NEAR(*r.capacity_per_lane, 1966.5485001303327, 1e-9);
  EXPECT_NEAR(density_at_capacity(r, 0.00014, v_r / std::pow(600.0, 0.536)), 35.0, 1e-9);
  EXPECT_NEAR(r.density, 29.047757086982866, 1e-9);
  EXPECT_EQ(r.capacity_neighboring_freeway, 9600.0);
}

TEST(RampEdition71, EdgeCases) {
  struct Case {
    const char* name;
    std::function<void(RampSegment&)> edit;
    bool exceeds;
    L los;
  } cases[] = {
      // The impedance eats the whole speed: no speed, infinite density, and
      // (FFS' 35 below c' / 45, the curve flat at FFS') a capacity of the
      // flat part's root far below the demand.
      {"impedance above speed", [](RampSegment& x) { x.saf = 0.5; x.accel_lane_length = 10.0; }, true, L::F},
      {"no lanes", [](RampSegment& x) { x.freeway_lanes = 0; }, true, L::F},
      {"phf 0", [](RampSegment& x) { x.phf = 0.0; }, false, L::A},
      // v_R = 2122 above the 2000 pc/h ramp roadway although the freeway passes.
      {"ramp over capacity", [](RampSegment& x) { x.freeway_demand = 1000; x.ramp_demand = 1900; }, true, L::F},
      // caf does not reduce the ramp roadway capacity (the 7th Edition would fail it).
      {"caf spares the ramp", [](RampSegment& x) { x.freeway_demand = 1000; x.ramp_demand = 1000; x.caf = 0.5; }, false,
       L::B},
      // Demand above the 35 pc/mi/ln capacity flow: d/c > 1.
      {"d/c above 1", [](RampSegment& x) { x.freeway_lanes = 4; x.freeway_demand = 7000; x.ramp_ffs = 40; }, true,
       L::F},
  };
  for (const auto& c : cases) {
    RampSegment s = v71(c.edit);
    EXPECT_EQ(RampSegment::run_analysis(s), c.los) << c.name;
    EXPECT_EQ(s.result_v7_1->demand_exceeds_capacity, c.exceeds) << c.name;
    EXPECT_EQ(s.demand_exceeds_capacity, c.exceeds) << c.name;
  }

  RampSegment eaten = v71([](RampSegment& x) { x.saf = 0.5; x.accel_lane_length = 10.0; });
  RampSegment::run_analysis(eaten);
  const RampAnalysisV7_1& r = *eaten.result_v7_1;
  EXPECT_FALSE(r.speed_avg);
  ASSERT_TRUE(r.capacity_per_lane && r.dc_ratio);
  const double er = 0.00408 * r.flow_ramp / 10.0;
  EXPECT_DOUBLE_EQ(*r.capacity_per_lane, 35.0 * (35.0 + 500.0 * er) / (1.0 + 35.0 * er));
  EXPECT_GT(*r.dc_ratio, 1.0);
  EXPECT_EQ(r.density, kInf);
  EXPECT_FALSE(eaten.speed_avg || eaten.speed_ramp);
  EXPECT_EQ(eaten.density, kInf);
  const std::string doc = to_json(r);
  EXPECT_NE(doc.find("\"speed_avg\":null,\"capacity_per_lane\":"), std::string::npos) << doc;
  EXPECT_NE(doc.find("\"demand_exceeds_capacity\":true,\"density\":null,\"los\":\"F\"}"), std::string::npos) << doc;

  RampSegment idle = v71([](RampSegment& x) { x.phf = 0.0; });
  RampSegment::run_analysis(idle);
  EXPECT_EQ(idle.result_v7_1->speed_basic, 70.0);
  EXPECT_EQ(idle.result_v7_1->speed_impedance, 0.0);
  EXPECT_FALSE(std::signbit(idle.result_v7_1->speed_impedance));  // no "-0.0" in the document
  EXPECT_EQ(idle.density, 0.0);

  // No lanes: v_p over one lane, no freeway capacity.
  RampSegment none = v71([](RampSegment& x) { x.freeway_lanes = 0; });
  RampSegment::run_analysis(none);
  EXPECT_EQ(none.result_v7_1->flow_per_lane, none.result_v7_1->flow_influence);
  EXPECT_EQ(none.result_v7_1->capacity_neighboring_freeway, 0.0);

  // Below the breakpoint without ramp flow: S_b = FFS', I = 0, density v_p / FFS'.
  RampSegment free = v71([](RampSegment& x) { x.freeway_demand = 2000; x.ramp_demand = 0; });
  EXPECT_EQ(RampSegment::run_analysis(free), L::A);
  EXPECT_EQ(free.result_v7_1->speed_impedance, 0.0);
  EXPECT_EQ(*free.speed_avg, 70.0);
  EXPECT_DOUBLE_EQ(*free.density, 2000 * 1.05 / 0.94 / 3 / 70);

  // No lane length: no default and no impedance under Edition 7.1.
  RampSegment bare = v71([](RampSegment& x) { x.ramp_type = RampType::OffRamp; x.decel_lane_length.reset(); });
  RampSegment::run_analysis(bare);
  EXPECT_EQ(bare.result_v7_1->speed_impedance, 0.0);
  EXPECT_EQ(*bare.speed_avg, bare.result_v7_1->speed_basic);
}

TEST(RampEdition71, DensityScale) {
  // One lane at FFS' = 100 x 0.5 = 50 without ramp flow: density = v / 50
  // below the 2000 pc/h/ln breakpoint, so each bound is hit exactly. FFS' is
  // below c' / 45 = 53.3, so the curve is flat at FFS' up to c' and the
  // capacity is the flow at density 35 on it, 35 x 50: d/c passes 1 where
  // the density passes 35.
  const std::pair<double, L> cases[] = {{550, L::A},  {551, L::B},  {900, L::B},  {901, L::C}, {1250, L::C},
                                        {1251, L::D}, {1500, L::D}, {1501, L::E}, {1750, L::E}, {1751, L::F}};
  for (auto [flow, letter] : cases) {
    RampSegment s = v71([flow](RampSegment& x) {
      x.freeway_lanes = 1;
      x.freeway_ffs = 100;
      x.saf = 0.5;
      x.freeway_demand = flow;
      x.ramp_demand = 0;
      x.phf = 1;
      x.heavy_vehicle_pct = 0;
    });
    EXPECT_EQ(RampSegment::run_analysis(s), letter) << flow;
    EXPECT_EQ(*s.density, flow / 50) << flow;
    EXPECT_EQ(*s.demand_exceeds_capacity, flow > 1750) << flow;
    EXPECT_EQ(s.result_v7_1->capacity_per_lane, 1750.0) << flow;
  }
}

TEST(RampEdition71, MajorJunctionsGradeLikeOneLaneRamps) {
  // Edition 7.1 draws no distinction within the merge or the diverge group,
  // and always gives a letter.
  const std::pair<RampType, RampType> pairs[] = {{RampType::MajorMerge, RampType::OnRamp},
                                                 {RampType::MajorDiverge, RampType::OffRamp}};
  for (auto [major, plain] : pairs) {
    RampSegment a = v71([major](RampSegment& x) { x.ramp_type = major; });
    RampSegment b = v71([plain](RampSegment& x) { x.ramp_type = plain; });
    const auto los = RampSegment::run_analysis(a);
    ASSERT_TRUE(los.has_value());
    EXPECT_EQ(los, RampSegment::run_analysis(b));
    EXPECT_EQ(to_json(*a.result_v7_1), to_json(*b.result_v7_1));
  }
  // Inputs Edition 7.1 never reads.
  RampSegment plain = v71();
  RampSegment busy = v71([](RampSegment& x) {
    x.ramp_side = RampSide::Left;
    x.freeway_lanes = 3;
    x.adjacent_upstream = AdjacentRamp::Off;
    x.upstream_distance = 500.0;
    x.accel_lane_length2 = 700.0;
  });
  RampSegment::run_analysis(plain);
  RampSegment::run_analysis(busy);
  EXPECT_EQ(to_json(*plain.result_v7_1), to_json(*busy.result_v7_1));
}

TEST(RampEdition71, BothEditionsOnOneRecord) {
  // 7th Edition first, then 7.1: the 7th-Edition-only results stay.
  RampSegment s;
  RampSegment::run_analysis(s);
  const RampSegment after_v7 = s;
  s.version = HcmVersion::V7_1;
  EXPECT_EQ(RampSegment::run_analysis(s), L::D);
  EXPECT_EQ(s.p_f, after_v7.p_f);
  EXPECT_EQ(s.v12, after_v7.v12);
  EXPECT_EQ(s.vr12, after_v7.vr12);
  EXPECT_EQ(s.voa, after_v7.voa);
  EXPECT_EQ(s.speed_outer, after_v7.speed_outer);
  EXPECT_EQ(s.density_avg, after_v7.density_avg);
  EXPECT_EQ(s.exceeds_max_desirable, after_v7.exceeds_max_desirable);
  EXPECT_NE(s.density, after_v7.density);
  EXPECT_EQ(s.vc_ratio, s.result_v7_1->dc_ratio);

  // Back to the 7th Edition: its results replace the copied fields, the 7.1
  // result stays as it was.
  const std::string doc = to_json(*s.result_v7_1);
  s.version = HcmVersion::V7;
  EXPECT_EQ(RampSegment::run_analysis(s), L::C);
  EXPECT_TRUE(hcm::utils::json::equal(s, [&] {
    RampSegment expected = after_v7;
    expected.result_v7_1 = s.result_v7_1;
    return expected;
  }()));
  EXPECT_EQ(to_json(*s.result_v7_1), doc);
}

}  // namespace
