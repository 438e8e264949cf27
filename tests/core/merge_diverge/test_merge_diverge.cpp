/*
 * Tests the 7th-Edition merge and diverge analysis of RampSegment: parsing of option text,
 * building a segment from arguments, each analysis step called alone, run_analysis as a whole, and
 * degenerate inputs. Each step reads the flows and results that earlier steps stored in the
 * segment's optional fields and writes only its own, so the tests can call steps out of order and
 * check that missing earlier results count as zero. The helpers make and analysed build a default
 * segment and apply an optional edit first, and analysed also runs the full analysis. Expected
 * values are worked from the default inputs through the formulas written in each case.
 */
#include "hcm/merge_diverge/merge_diverge.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "hcm/utils/json/json.hpp"

namespace {

using namespace hcm::merge_diverge;
using hcm::common::HcmVersion;
using L = hcm::common::LevelOfService;

// Expected value wherever a zero divisor (no freeway lanes, or a peak-hour factor of 0) drives a
// flow ratio, v/c or density to infinity.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Default segment: 4000 veh/h freeway, 500 veh/h ramp, PHF 0.94, 5 % heavy
// vehicles on level terrain, so both flows are divided by 0.94 / 1.05.
constexpr double kVf = 4000.0 * 1.05 / 0.94;  // 4468.09 pc/h
// The ramp has no heavy-vehicle percentage of its own by default, so it shares the freeway's 5 %
// and the same 1.05 factor (the nullopt row in DemandFlows gives exactly kVr).
constexpr double kVr = 500.0 * 1.05 / 0.94;   // 558.51 pc/h

// Turns a Result into one string, "ok" on success and the error text otherwise, so the rejection
// tables compare plain strings and an input that was wrongly accepted prints as "ok".
template <class T>
std::string error_of(const hcm::Result<T>& r) {
  return r ? std::string("ok") : r.error();
}

// The edit runs before any analysis, so it sets inputs only; the version stays the default 7th
// Edition unless the edit changes it.
RampSegment make(const std::function<void(RampSegment&)>& edit = {}) {
  RampSegment s;
  if (edit) edit(s);
  return s;
}

// The LOS that run_analysis returns is dropped; callers read the stored fields instead.
RampSegment analysed(const std::function<void(RampSegment&)>& edit = {}) {
  RampSegment s = make(edit);
  RampSegment::run_analysis(s);
  return s;
}

// Matching ignores case but nothing else: hyphen, underscore or no separator are all accepted for
// the on/off-ramp spellings, while spaces and the "major-merge" hyphen form are not.
TEST(RampSegment, TextOptions) {
  const std::pair<const char*, RampType> types[] = {
      {"merge", RampType::OnRamp},          {"Merge", RampType::OnRamp},          {"ON-RAMP", RampType::OnRamp},
      {"on_ramp", RampType::OnRamp},        {"onramp", RampType::OnRamp},         {"diverge", RampType::OffRamp},
      {"OffRamp", RampType::OffRamp},       {"off_ramp", RampType::OffRamp},      {"off-ramp", RampType::OffRamp},
      {"Major_Merge", RampType::MajorMerge}, {"major_diverge", RampType::MajorDiverge}};
  // Each parser returns a Result, and value() is used only on inputs that are expected to parse.
  for (const auto& [text, type] : types) EXPECT_EQ(parse_ramp_type(text).value(), type) << text;
  const std::pair<const char*, AdjacentRamp> adjacent[] = {
      {"None", AdjacentRamp::None}, {"on", AdjacentRamp::On},        {"On-Ramp", AdjacentRamp::On},
      {"onramp", AdjacentRamp::On}, {"OFF", AdjacentRamp::Off},      {"off_ramp", AdjacentRamp::Off}};
  // The adjacent-ramp parser also takes the short forms "on" and "off" besides the ramp spellings.
  for (const auto& [text, kind] : adjacent) EXPECT_EQ(parse_adjacent(text).value(), kind) << text;
  EXPECT_EQ(parse_ramp_side("LEFT").value(), RampSide::Left);
  EXPECT_EQ(parse_terrain("Mountainous").value(), Terrain::Mountainous);

  // Lower-cased, never trimmed; the message quotes the lower-cased text.
  const std::pair<std::string, const char*> rejected[] = {
      {error_of(parse_ramp_type("On Ramp")), "unknown ramp_type: on ramp"},
      {error_of(parse_ramp_type(" merge")), "unknown ramp_type:  merge"},
      {error_of(parse_ramp_type("major-merge")), "unknown ramp_type: major-merge"},
      {error_of(parse_ramp_side("Centre")), "unknown ramp_side: centre"},
      {error_of(parse_terrain("FLAT")), "unknown terrain: flat"},
      {error_of(parse_adjacent("Merge")), "unknown adjacent ramp type: merge"},
      {error_of(parse_adjacent("")), "unknown adjacent ramp type: "},
  };
  // The message quotes the lower-cased input untrimmed, so " merge" leaves two spaces after the
  // colon and empty input ends right after it.
  for (const auto& [error, message] : rejected) EXPECT_EQ(error, message);
}

TEST(RampSegment, FromArgsDefaultsAndCheckOrder) {
  RampSegment s = RampSegment::from_args({}).value();
  // JSON equality compares every serialised field, so empty arguments give exactly a
  // default-constructed segment.
  EXPECT_TRUE(hcm::utils::json::equal(s, RampSegment{}));
  EXPECT_EQ(s.ramp_type, RampType::OnRamp);
  EXPECT_EQ(s.freeway_lanes, 3u);
  EXPECT_EQ(s.accel_lane_length, std::optional<double>(800.0));
  EXPECT_EQ(s.decel_lane_length, std::optional<double>(400.0));
  EXPECT_EQ(s.phf, 0.94);
  EXPECT_EQ(s.version, HcmVersion::V7);
  // No step has run, so every result field, including the Edition 7.1 result, is still empty.
  EXPECT_FALSE(s.flow_freeway || s.los || s.result_v7_1 || s.demand_exceeds_capacity);
  // repr rounds the speeds to whole numbers: 64.6 prints as 65 and 45.2 as 45 below.
  EXPECT_EQ(repr(s), "RampSegment(type=OnRamp, side=Right, lanes=3, ffs=70, ramp_ffs=35)");

  RampSegmentArgs a;
  a.ramp_type = "major_diverge";
  a.ramp_side = "left";
  // Two ramp lanes set two_lane_ramp; only 1 and 2 are accepted.
  a.ramp_lanes = 2;
  a.freeway_lanes = 5;
  a.freeway_ffs = 64.6;
  a.ramp_ffs = 45.2;
  a.accel_lane_length2 = 300.0;
  a.terrain = "rolling";
  // The version text "HCM 7.1" parses to V7_1, even though the error message below lists only "7"
  // and "7.1".
  a.version = "HCM 7.1";
  RampSegment t = RampSegment::from_args(a).value();
  EXPECT_TRUE(t.two_lane_ramp);
  EXPECT_EQ(t.terrain, Terrain::Rolling);
  EXPECT_EQ(t.accel_lane_length2, std::optional<double>(300.0));
  EXPECT_EQ(t.version, HcmVersion::V7_1);
  EXPECT_EQ(repr(t), "RampSegment(type=MajorDiverge, side=Left, lanes=5, ffs=65, ramp_ffs=45)");

  // The first failing check in argument order wins.
  auto err = [](const std::function<void(RampSegmentArgs&)>& edit) {
    // Each lambda sets two bad arguments; the checked order is ramp_type before ramp_lanes before
    // terrain before adjacent_upstream before adjacent_downstream before version, with ramp_side
    // also ahead of terrain.
    RampSegmentArgs args;
    edit(args);
    return error_of(RampSegment::from_args(args));
  };
  EXPECT_EQ(err([](auto& x) { x.terrain = "hilly"; x.ramp_side = "middle"; }), "unknown ramp_side: middle");
  EXPECT_EQ(err([](auto& x) { x.ramp_lanes = 3; x.ramp_type = "bad"; }), "unknown ramp_type: bad");
  EXPECT_EQ(err([](auto& x) { x.ramp_lanes = 0; x.terrain = "hilly"; }), "ramp_lanes must be in {1, 2}, got 0");
  EXPECT_EQ(err([](auto& x) { x.ramp_lanes = 3; }), "ramp_lanes must be in {1, 2}, got 3");
  EXPECT_EQ(err([](auto& x) { x.terrain = "Hilly"; x.adjacent_upstream = "x"; }), "unknown terrain: hilly");
  EXPECT_EQ(err([](auto& x) { x.adjacent_downstream = "y"; x.adjacent_upstream = "x"; }),
            "unknown adjacent ramp type: x");
  EXPECT_EQ(err([](auto& x) { x.adjacent_downstream = "Y"; x.version = "8"; }), "unknown adjacent ramp type: y");
  // Version text is not trimmed, and the message keeps the quotes around the rejected text.
  EXPECT_EQ(err([](auto& x) { x.version = " 8 "; }), "unknown HCM version \" 8 \"; expected one of \"7\" or \"7.1\"");
}

TEST(RampSegment, DemandFlows) {
  // Terrain multiplies the heavy-vehicle fraction by 1, 2, 4; the ramp uses
  // its own fraction when given.
  struct Case {
    Terrain terrain;
    // Left empty, the ramp takes the freeway's heavy-vehicle percentage; when given, it replaces
    // the freeway's percentage for the ramp only.
    std::optional<double> ramp_hv;
    double v_f, v_r;
  } cases[] = {
      {Terrain::Level, std::nullopt, kVf, kVr},
      {Terrain::Rolling, std::nullopt, 4000.0 * 1.10 / 0.94, 500.0 * 1.10 / 0.94},
      {Terrain::Mountainous, 0.0, 4000.0 * 1.20 / 0.94, 500.0 / 0.94},
      {Terrain::Level, 0.25, kVf, 500.0 * 1.25 / 0.94},
  };
  for (const auto& c : cases) {
    RampSegment s = make([&](RampSegment& x) { x.terrain = c.terrain; x.ramp_heavy_vehicle_pct = c.ramp_hv; });
    // determine_demand_flow returns (v_F, v_R) and also stores both; for Mountainous with a ramp
    // fraction of 0 the freeway factor is 1 + 0.05 x 4 = 1.20 and the ramp is just 500 / 0.94.
    auto [v_f, v_r] = RampSegment::determine_demand_flow(s);
    EXPECT_NEAR(v_f, c.v_f, 1e-9);
    EXPECT_NEAR(v_r, c.v_r, 1e-9);
    EXPECT_EQ(s.flow_freeway, v_f);
    EXPECT_EQ(s.flow_ramp, v_r);
    EXPECT_FALSE(s.v12 || s.density);  // nothing beyond Step 1
  }
}

TEST(RampSegment, FiveLaneOuterLaneReduction) {
  // Ideal conditions, so v_F equals the demand; the unreduced v_F picks the row.
  struct Case {
    RampType type;
    std::uint32_t lanes;
    double demand, expected;
  } cases[] = {
      {RampType::OnRamp, 5, 9000.0, 6500.0},              // >= 8500: a fixed 2500 pc/h
      {RampType::MajorMerge, 6, 8500.0, 6000.0},
      {RampType::OnRamp, 5, 8499.0, 8499.0 * (1 - 0.285)},
      {RampType::OnRamp, 5, 7500.0, 7500.0 * (1 - 0.285)},
      {RampType::OnRamp, 5, 6500.0, 6500.0 * (1 - 0.270)},
      {RampType::OnRamp, 5, 5500.0, 5500.0 * (1 - 0.240)},
      {RampType::OnRamp, 5, 3000.0, 3000.0 * (1 - 0.220)},
      {RampType::OnRamp, 4, 9000.0, 9000.0},              // four lanes: no reduction
      {RampType::OffRamp, 5, 7000.0, 7000.0 * 0.8},
      {RampType::MajorDiverge, 5, 5500.0, 5500.0 * 0.85},
      {RampType::OffRamp, 5, 4000.0, 4000.0 * 0.9},
      {RampType::OffRamp, 5, 3999.0, 3999.0},
  };
  // Bands as tested: merges subtract a fixed 2500 at or above 8500 and otherwise scale by 0.715,
  // 0.730, 0.760 or 0.780 as v_F falls; diverges keep 0.8, 0.85 or 0.9 down to 4000, and nothing
  // below it.
  for (const auto& c : cases) {
    RampSegment s = make([&](RampSegment& x) {
      x.ramp_type = c.type;
      x.freeway_lanes = c.lanes;
      x.freeway_demand = c.demand;
      x.phf = 1.0;
      x.heavy_vehicle_pct = 0.0;
    });
    // Only the freeway flow of the returned pair is checked here, with PHF 1 and no heavy vehicles
    // so the demand passes through unchanged.
    EXPECT_NEAR(RampSegment::determine_demand_flow(s).first, c.expected, 1e-9) << c.demand;
  }
  // The reduced flow serves lanes 1 and 2 only: the capacity check compares
  // the whole 12000 pc/h with the five lanes' 12000.
  RampSegment s = analysed([](RampSegment& x) {
    x.freeway_lanes = 5;
    x.freeway_demand = 12000.0;
    x.ramp_demand = 0.0;
    x.phf = 1.0;
    x.heavy_vehicle_pct = 0.0;
  });
  // 12000 - 2500 = 9500 is the stored v_F, but v/c is 12000 / (5 x 2400) = 1.0, which is not a
  // failure; 12001 tips it over to F.
  EXPECT_EQ(*s.flow_freeway, 9500.0);
  EXPECT_DOUBLE_EQ(*s.vc_ratio, 1.0);
  EXPECT_FALSE(*s.demand_exceeds_capacity);
  s.freeway_demand = 12001.0;
  RampSegment::run_analysis(s);
  EXPECT_TRUE(*s.demand_exceeds_capacity);
  EXPECT_EQ(s.los, std::optional<LevelOfService>(LevelOfService::F));
}

TEST(RampSegment, LanesOneAndTwo) {
  using Edit = std::function<void(RampSegment&)>;
  const double vd = 600.0 * 1.05 / 0.94;  // downstream off-ramp, pc/h
  const double vu = 250.0 * 1.05 / 0.94;  // upstream on-ramp, pc/h
  struct Case {
    const char* name;
    Edit edit;
    double p_f;
    double v12;
  } cases[] = {
      {"merge N=3, no adjacent ramps", {}, 0.5775 + 0.000028 * 800, kVf * 0.5999},
      {"merge N=2", [](RampSegment& x) { x.freeway_lanes = 2; }, 1.0, kVf},
      {"diverge N=2", [](RampSegment& x) { x.freeway_lanes = 2; x.ramp_type = RampType::OffRamp; }, 1.0, kVf},
      // An upstream off-ramp inside L_EQ replaces the default, even when lower.
      {"merge N=3, upstream off-ramp at 500 ft",
       [](RampSegment& x) { x.adjacent_upstream = AdjacentRamp::Off; x.upstream_distance = 500.0; },
       0.7289 - 0.0000135 * (kVf + kVr) - 0.003296 * 35 + 0.000063 * 500, std::nan("")},
      // Beyond L_EQ (about 859 ft here) it is ignored.
      {"merge N=3, upstream off-ramp at 900 ft",
       [](RampSegment& x) { x.adjacent_upstream = AdjacentRamp::Off; x.upstream_distance = 900.0; }, 0.5999,
       kVf * 0.5999},
      // Both adjacent ramps inside L_EQ: the larger candidate (downstream) wins,
      // clamped to 1.
      {"merge N=3, both adjacent off-ramps close",
       [](RampSegment& x) {
         // Downstream candidate 0.5487 + 0.2628 x 670.2 / 300 = 1.136, upstream candidate about
         // 0.577; the larger one is taken and clamped to 1, so v12 = v_F.
         x.adjacent_upstream = AdjacentRamp::Off;
         x.upstream_distance = 500.0;
         x.adjacent_downstream = AdjacentRamp::Off;
         x.downstream_distance = 300.0;
         x.downstream_ramp_flow = 600.0;
       },
       1.0, kVf},
      {"merge N=3, downstream off-ramp at 3000 ft",
       [](RampSegment& x) {
         x.adjacent_downstream = AdjacentRamp::Off;
         x.downstream_distance = 3000.0;
         x.downstream_ramp_flow = 600.0;
       },
       0.5487 + 0.2628 * vd / 3000.0, std::nan("")},
      {"merge N=3, downstream off-ramp without its flow",
       [](RampSegment& x) { x.adjacent_downstream = AdjacentRamp::Off; x.downstream_distance = 300.0; }, 0.5999,
       kVf * 0.5999},
      // Eight-lane freeway: v_F / S_FR = 83.8 > 72 drops the length term.
      {"merge N=4, high v_F / S_FR",
       [](RampSegment& x) { x.freeway_lanes = 4; x.freeway_demand = 3000.0; x.ramp_ffs = 40.0; },
       0.2178 - 0.000125 * kVr, std::nan("")},
      {"merge N=4, low v_F / S_FR",
       [](RampSegment& x) { x.freeway_lanes = 4; x.freeway_demand = 2000.0; },
       0.2178 - 0.000125 * kVr + 0.01115 * 800 / 35, std::nan("")},
      // Lane 3 above 1.5 x the lanes-1-2 average: v12 = v_F / 1.75.
      {"merge two-lane ramp N=3", [](RampSegment& x) { x.two_lane_ramp = true; }, 0.555, kVf / 1.75},
      {"merge two-lane ramp N=6", [](RampSegment& x) { x.two_lane_ramp = true; x.freeway_lanes = 6; x.freeway_demand = 0; },
       0.209, 0.0},
      {"diverge N=3, no adjacent ramps", [](RampSegment& x) { x.ramp_type = RampType::OffRamp; },
       0.760 - 0.000025 * kVf - 0.000046 * kVr, std::nan("")},
      {"diverge N=3, upstream on-ramp at 1500 ft",
       [](RampSegment& x) {
         // v_U / L_UP = 279.3 / 1500 = 0.186 is within 0.2, so this upstream on-ramp equation is
         // used.
         x.ramp_type = RampType::OffRamp;
         x.adjacent_upstream = AdjacentRamp::On;
         x.upstream_distance = 1500.0;
         x.upstream_ramp_flow = 250.0;
       },
       0.717 - 0.000039 * kVf + 0.604 * vu / 1500.0, std::nan("")},
      // v_U / L_UP = 0.28 > 0.2: the upstream candidate is not considered.
      {"diverge N=3, upstream on-ramp too steep",
       [](RampSegment& x) {
         x.ramp_type = RampType::OffRamp;
         x.adjacent_upstream = AdjacentRamp::On;
         x.upstream_distance = 1000.0;
         x.upstream_ramp_flow = 250.0;
       },
       0.760 - 0.000025 * kVf - 0.000046 * kVr, std::nan("")},
      {"diverge N=3, downstream off-ramp at 800 ft",
       [](RampSegment& x) {
         x.ramp_type = RampType::OffRamp;
         x.adjacent_downstream = AdjacentRamp::Off;
         x.downstream_distance = 800.0;
         x.downstream_ramp_flow = 700.0;
       },
       0.616 - 0.000021 * kVf + 0.124 * (700.0 * 1.05 / 0.94) / 800.0, std::nan("")},
      {"diverge N=4", [](RampSegment& x) { x.ramp_type = RampType::MajorDiverge; x.freeway_lanes = 4; }, 0.436,
       kVr + (kVf - kVr) * 0.436},
      {"diverge two-lane ramp N=4", [](RampSegment& x) { x.ramp_type = RampType::OffRamp; x.two_lane_ramp = true; x.freeway_lanes = 4; },
       0.260, kVf / 2.5},  // lanes 3-4 heavier than 1.5 x lanes 1-2
      // Left side: v12 x 1.12 (merge, N=3) and 1.10 (diverge, N>=4); p_f unchanged.
      {"left merge N=3", [](RampSegment& x) { x.ramp_side = RampSide::Left; }, 0.5999, kVf * 0.5999 * 1.12},
      {"left diverge N=4",
       [](RampSegment& x) { x.ramp_side = RampSide::Left; x.ramp_type = RampType::OffRamp; x.freeway_lanes = 4; },
       0.436, (kVr + (kVf - kVr) * 0.436) * 1.10},
      {"left merge N=4",
       [](RampSegment& x) { x.ramp_side = RampSide::Left; x.freeway_lanes = 4; x.freeway_demand = 2000.0; },
       0.2178 - 0.000125 * kVr + 0.01115 * 800 / 35,
       2000 * 1.05 / 0.94 * (0.2178 - 0.000125 * kVr + 0.01115 * 800 / 35) * 1.20},
      {"left diverge N=3", [](RampSegment& x) { x.ramp_side = RampSide::Left; x.ramp_type = RampType::OffRamp; },
       0.760 - 0.000025 * kVf - 0.000046 * kVr,
       (kVr + (kVf - kVr) * (0.760 - 0.000025 * kVf - 0.000046 * kVr)) * 1.05},
      {"left merge N=2 (no factor)", [](RampSegment& x) { x.ramp_side = RampSide::Left; x.freeway_lanes = 2; }, 1.0,
       kVf},
      // Lane 3 would carry 2700+ pc/h: v12 = v_F - 2700.
      {"merge N=3, heavy lane 3",
       [](RampSegment& x) { x.freeway_demand = 7000.0; x.ramp_demand = 0.0; x.heavy_vehicle_pct = 0.0; x.phf = 1.0; },
       0.5999, 7000.0 - 2700.0},
      // Lanes 3-4 above 1.5 x the lanes-1-2 average: v12 = v_F / 2.5.
      {"diverge N=4, outer lanes heavy",
       [](RampSegment& x) {
         x.ramp_type = RampType::OffRamp;
         x.freeway_lanes = 4;
         x.two_lane_ramp = true;
         x.freeway_demand = 5000.0;
         x.ramp_demand = 0.0;
         x.heavy_vehicle_pct = 0.0;
         x.phf = 1.0;
       },
       0.26, 5000.0 / 2.5},
  };
  // determine_demand_flow must run first, or estimate_v12 would work with zero flows.
  for (const auto& c : cases) {
    RampSegment s = make(c.edit);
    RampSegment::determine_demand_flow(s);
    // estimate_v12 returns v12 and also stores p_f, vr12 and voa, which the checks below read
    // back.
    const double v12 = RampSegment::estimate_v12(s);
    EXPECT_NEAR(*s.p_f, c.p_f, 1e-12) << c.name;
    // A NaN expectation means the case pins only P_FM, and v12 is checked only through vr12 and
    // voa.
    if (!std::isnan(c.v12)) {
      EXPECT_NEAR(v12, c.v12, 1e-9) << c.name;
    }
    const bool merge = is_merge(s.ramp_type);
    EXPECT_DOUBLE_EQ(*s.vr12, merge ? *s.flow_ramp + v12 : v12) << c.name;
    const std::uint32_t n = s.freeway_lanes;
    // Outer lanes counted are N - 2, at most two: with the defaults voa = 4468.09 - 2680.40 =
    // 1787.68 over one lane, and zero for a four-lane (N = 2) freeway.
    const double outer = n >= 3 ? (*s.flow_freeway - v12) / ((n < 4 ? n : 4) - 2) : 0.0;
    EXPECT_DOUBLE_EQ(*s.voa, outer) << c.name;
  }
}

TEST(RampSegment, CapacityChecks) {
  struct Case {
    double ffs, ramp_ffs;
    bool two_lane;
    double caf;
    double capacity_freeway, capacity_ramp;
  } cases[] = {
      {70, 35, false, 1.0, 7200, 2000}, {69.9, 50, false, 1.0, 7050, 2100}, {65, 50.1, false, 1.0, 7050, 2200},
      {64.9, 40, false, 1.0, 6900, 2000}, {60, 30, false, 1.0, 6900, 1900}, {59.9, 20, false, 1.0, 6750, 1900},
      {55, 19.9, true, 1.0, 6750, 3600},  {75, 45, true, 0.9, 6480, 3780},
  };
  // Freeway capacity per lane steps from 2400 at FFS 70 or more down by 50 for each 5 mph band,
  // 2250 below 60; ramp capacity is 2200, 2100, 2000, 1900 or 1800 by ramp FFS band, doubled for
  // two lanes, and caf scales both (2400 x 0.9 x 3 = 6480, 2 x 2100 x 0.9 = 3780).
  for (const auto& c : cases) {
    RampSegment s = make([&](RampSegment& x) {
      x.freeway_ffs = c.ffs;
      x.ramp_ffs = c.ramp_ffs;
      x.two_lane_ramp = c.two_lane;
      x.caf = c.caf;
    });
    // determine_capacity returns the freeway capacity and stores the ramp capacity, v/c and both
    // flags.
    EXPECT_DOUBLE_EQ(RampSegment::determine_capacity(s), c.capacity_freeway) << c.ffs;
    EXPECT_DOUBLE_EQ(*s.capacity_ramp, c.capacity_ramp) << c.ramp_ffs;
    EXPECT_EQ(*s.vc_ratio, 0.0);  // Step 1 has not run: flows count 0
    EXPECT_FALSE(*s.demand_exceeds_capacity);
    EXPECT_FALSE(*s.exceeds_max_desirable);
  }

  // Merges compare the downstream flow v_F + v_R, diverges the upstream v_F.
  RampSegment merge = analysed();
  // (4468.09 + 558.51) / 7200 = 0.698, the v/c of the full worked example.
  EXPECT_DOUBLE_EQ(*merge.vc_ratio, (kVf + kVr) / 7200.0);
  RampSegment diverge = analysed([](RampSegment& x) { x.ramp_type = RampType::OffRamp; });
  EXPECT_DOUBLE_EQ(*diverge.vc_ratio, kVf / 7200.0);

  // No lanes: infinite v/c and a capacity failure for any positive flow.
  RampSegment none = analysed([](RampSegment& x) { x.freeway_lanes = 0; });
  // Zero lanes give zero capacity, so v/c is positive flow over 0, which is infinite.
  EXPECT_EQ(*none.capacity_freeway, 0.0);
  EXPECT_EQ(*none.vc_ratio, kInf);
  EXPECT_TRUE(*none.demand_exceeds_capacity);
  EXPECT_EQ(none.los, L::F);
}

TEST(RampSegment, DensityAndLevelOfService) {
  struct Case {
    const char* name;
    std::function<void(RampSegment&)> edit;
    std::optional<double> density;
    std::optional<L> los;
  } cases[] = {
      {"on-ramp", {}, 5.475 + 0.00734 * kVr + 0.0078 * kVf * 0.5999 - 0.00627 * 800, L::C},
      {"off-ramp", [](RampSegment& x) { x.ramp_type = RampType::OffRamp; },
       4.252 + 0.0086 * (kVr + (kVf - kVr) * (0.760 - 0.000025 * kVf - 0.000046 * kVr)) - 0.009 * 400, L::C},
      // Two-lane on-ramp: L = 2 x 800 + 600, capped at 1500.
      {"two-lane on-ramp", [](RampSegment& x) { x.two_lane_ramp = true; x.accel_lane_length2 = 600.0; },
       5.475 + 0.00734 * kVr + 0.0078 * (kVf / 1.75) - 0.00627 * 1500, L::C},
      // The second lane only counts for a two-lane ramp.
      {"one-lane on-ramp with L_A2", [](RampSegment& x) { x.accel_lane_length2 = 600.0; },
       5.475 + 0.00734 * kVr + 0.0078 * kVf * 0.5999 - 0.00627 * 800, L::C},
      {"two-lane off-ramp", [](RampSegment& x) {
         // The deceleration length is twice the first lane plus the second, 2 x 400 + 300 = 1100,
         // and v12 = v_F / 2.5 because the outer lanes are heavier.
         x.ramp_type = RampType::OffRamp; x.two_lane_ramp = true; x.freeway_lanes = 4; x.decel_lane_length2 = 300.0; },
       4.252 + 0.0086 * (kVf / 2.5) - 0.009 * 1100, L::A},
      {"major diverge", [](RampSegment& x) { x.ramp_type = RampType::MajorDiverge; }, 0.0175 * kVf / 3, L::C},
      {"major merge", [](RampSegment& x) { x.ramp_type = RampType::MajorMerge; }, std::nullopt, std::nullopt},
      {"major merge over capacity", [](RampSegment& x) { x.ramp_type = RampType::MajorMerge; x.freeway_demand = 7000; },
       std::nullopt, L::F},
      // Density above 35 within capacity is E, never F.
      {"dense on-ramp within capacity", [](RampSegment& x) { x.freeway_lanes = 2; x.freeway_demand = 3900; x.ramp_demand = 300; },
       5.475 + 0.00734 * (300 * 1.05 / 0.94) + 0.0078 * (3900 * 1.05 / 0.94) - 0.00627 * 800, L::E},
      // The ramp alone over capacity fails the junction.
      {"ramp over capacity", [](RampSegment& x) { x.freeway_demand = 1000; x.ramp_demand = 2000; },
       std::nullopt, L::F},
  };
  for (const auto& c : cases) {
    RampSegment s = analysed(c.edit);
    // Cases without an expected density check it only for major merges, which store none; the
    // ramp-over-capacity case leaves it unchecked.
    if (c.density) {
      ASSERT_TRUE(s.density.has_value()) << c.name;
      EXPECT_NEAR(*s.density, *c.density, 1e-9) << c.name;
    } else if (s.ramp_type == RampType::MajorMerge) {
      EXPECT_FALSE(s.density.has_value()) << c.name;
    }
    // A major merge within capacity gets no letter at all, but over capacity it still gets F.
    EXPECT_EQ(s.los, c.los) << c.name;
  }

  // Exhibit 14-3 bounds belong to the better letter.
  const std::pair<double, L> bounds[] = {{10.0, L::A}, {10.0001, L::B}, {20.0, L::B}, {28.0, L::C},
                                         {35.0, L::D}, {35.0001, L::E}, {std::nan(""), L::E}};
  for (auto [density, letter] : bounds) {
    RampSegment s;
    s.density = density;
    // determine_los both returns the letter and stores it; a NaN density grades E, the same as one
    // above 35.
    EXPECT_EQ(RampSegment::determine_los(s), letter) << density;
    EXPECT_EQ(s.los, letter);
  }
}

TEST(RampSegment, LevelOfServiceFromStoredValues) {
  // Nothing stored yet: no density gives E, no capacity check counts as passed.
  RampSegment fresh;
  // Missing density grades E, and a capacity flag that was never stored counts as passed.
  EXPECT_EQ(RampSegment::determine_los(fresh), L::E);
  EXPECT_EQ(fresh.los, L::E);
  RampSegment major;
  major.ramp_type = RampType::MajorMerge;
  major.los = L::B;
  // A major merge clears a letter stored earlier and returns nothing.
  EXPECT_EQ(RampSegment::determine_los(major), std::nullopt);
  EXPECT_FALSE(major.los.has_value());
  RampSegment failed;
  failed.demand_exceeds_capacity = true;
  failed.density = 5.0;
  // The capacity failure outranks a density of 5 that alone would grade A.
  EXPECT_EQ(RampSegment::determine_los(failed), L::F);

  // A major merge's density step clears an earlier density and returns 0.
  RampSegment m;
  m.ramp_type = RampType::MajorMerge;
  m.density = 12.0;
  // The return is 0, but the stored density is emptied rather than set to 0.
  EXPECT_EQ(RampSegment::determine_density(m), 0.0);
  EXPECT_FALSE(m.density.has_value());
}

TEST(RampSegment, Speeds) {
  // Default on-ramp, N = 3: influence-area speed S_R, outer-lane speed S_O
  // (voa between 500 and 2300) and their flow-weighted harmonic mean.
  RampSegment s = analysed();
  const double v12 = kVf * 0.5999, vr12 = kVr + v12, voa = kVf - v12;
  // M_S uses the acceleration length times ramp FFS over 1000: 0.002 x 800 x 35 / 1000 = 0.056,
  // the constant that recurs in the cases below.
  const double m_s = 0.321 + 0.0039 * std::exp(vr12 / 1000) - 0.002 * (800 * 35) / 1000;
  const double s_r = 70 - 28 * m_s;
  // Outer-lane speed for voa between 500 and 2300 pc/h/ln: 1787.68 here, just 4.6 mph below FFS.
  const double s_o = 70 - 0.0036 * (voa - 500);
  EXPECT_NEAR(*s.speed_ramp, s_r, 1e-9);
  EXPECT_NEAR(*s.speed_outer, s_o, 1e-9);
  // Space-mean speed weights each speed by its flow, v / (sum of v / S), not by a plain average.
  EXPECT_NEAR(*s.speed_avg, (vr12 + voa) / (vr12 / s_r + voa / s_o), 1e-9);
  // density_avg divides the downstream flow per lane, (v_F + v_R) / N, by that mean speed.
  EXPECT_NEAR(*s.density_avg, (kVf + kVr) / 3 / *s.speed_avg, 1e-9);

  struct Case {
    const char* name;
    std::function<void(RampSegment&)> edit;
    double s_r;
    std::optional<double> s_o;
  } cases[] = {
      // N = 2: no outer lanes, S = S_R; vr12 = 5027 is capped at 4600 in the exponent.
      {"merge N=2", [](RampSegment& x) { x.freeway_lanes = 2; },
       70 - 28 * (0.321 + 0.0039 * std::exp(4.6) - 0.056), std::nullopt},
      {"merge N=2, light", [](RampSegment& x) { x.freeway_lanes = 2; x.freeway_demand = 3000; },
       70 - 28 * (0.321 + 0.0039 * std::exp((3000 * 1.05 / 0.94 + kVr) / 1000) - 0.056), std::nullopt},
      // voa above 2300 uses the steep branch.
      {"merge heavy", [](RampSegment& x) { x.freeway_demand = 7000; x.heavy_vehicle_pct = 0; x.phf = 1; x.ramp_demand = 500; x.caf = 2; },
       70 - 28 * (0.321 + 0.0039 * std::exp(4.6) - 0.056), 70 - 6.53 - 0.006 * (2700 - 2300)},
      // Light flows: voa below 500 runs at FFS; saf scales FFS and the ramp term.
      {"merge light, saf 0.9", [](RampSegment& x) { x.freeway_demand = 1000; x.ramp_demand = 100; x.saf = 0.9; },
       63 - 21 * (0.321 + 0.0039 * std::exp((1000 * 1.05 / 0.94 * 0.5999 + 100 * 1.05 / 0.94) / 1000) -
                  0.002 * (0.9 * 800 * 35) / 1000),
       63},
      {"diverge", [](RampSegment& x) { x.ramp_type = RampType::OffRamp; },
       70 - 28 * (0.883 + 0.00009 * kVr - 0.013 * 35), 1.097 * 70 - 0.0039 * (1475.4484495246716 - 1000)},
      {"diverge light", [](RampSegment& x) { x.ramp_type = RampType::OffRamp; x.freeway_demand = 1500; },
       70 - 28 * (0.883 + 0.00009 * kVr - 0.013 * 35), 1.097 * 70},
  };
  // Diverge outer speed is 1.097 x FFS - 0.0039 x (voa - 1000) above voa 1000, and 1.097 x 70 =
  // 76.79 at or below it.
  for (const auto& c : cases) {
    RampSegment t = analysed(c.edit);
    EXPECT_NEAR(*t.speed_ramp, c.s_r, 1e-9) << c.name;
    EXPECT_EQ(t.speed_outer.has_value(), c.s_o.has_value()) << c.name;
    if (c.s_o) {
      EXPECT_NEAR(*t.speed_outer, *c.s_o, 1e-9) << c.name;
    } else {
      // With no outer lanes, S_R alone is the average speed.
      EXPECT_EQ(*t.speed_avg, *t.speed_ramp) << c.name;
    }
  }

  // A non-positive speed keeps the previous density_avg.
  RampSegment slow = make([](RampSegment& x) { x.saf = 0.0; });
  slow.density_avg = 7.5;
  RampSegment::run_analysis(slow);
  EXPECT_EQ(*slow.speed_avg, 0.0);
  EXPECT_EQ(slow.density_avg, 7.5);
}

TEST(RampSegment, FullAnalysisWorkedExample) {
  // Default on-ramp: P_FM = 0.5999, lane 3 within both limits.
  RampSegment s = make();
  EXPECT_EQ(RampSegment::run_analysis(s), L::C);
  EXPECT_NEAR(*s.flow_freeway, 4468.085106382979, 1e-9);
  EXPECT_NEAR(*s.flow_ramp, 558.5106382978723, 1e-9);
  // 4468.085 x 0.5999 = 2680.40 pc/h in lanes 1 and 2.
  EXPECT_NEAR(*s.v12, 2680.404255319149, 1e-9);
  EXPECT_NEAR(*s.vr12, 3238.9148936170213, 1e-9);
  EXPECT_NEAR(*s.voa, 1787.6808510638298, 1e-9);
  EXPECT_EQ(*s.capacity_freeway, 7200.0);
  EXPECT_EQ(*s.capacity_ramp, 2000.0);
  EXPECT_NEAR(*s.vc_ratio, 0.6981382978723404, 1e-12);
  EXPECT_FALSE(*s.demand_exceeds_capacity);
  EXPECT_FALSE(*s.exceeds_max_desirable);
  // 5.475 + 0.00734 x 558.51 + 0.0078 x 2680.40 - 0.00627 x 800 = 25.47 pc/mi/ln, within 20-28 for
  // C.
  EXPECT_NEAR(*s.density, 25.46562127659574, 1e-9);
  EXPECT_NEAR(*s.speed_ramp, 59.79474152728892, 1e-9);
  EXPECT_NEAR(*s.speed_outer, 65.36434893617022, 1e-9);
  EXPECT_NEAR(*s.speed_avg, 61.66338760116067, 1e-9);
  // A 7th-Edition run never creates the Edition 7.1 result.
  EXPECT_FALSE(s.result_v7_1.has_value());

  // Eight-lane on-ramp at 7000 veh/h: the outer-lane check binds (v_F / 2.5).
  RampSegment t = make([](RampSegment& x) { x.freeway_lanes = 4; x.freeway_demand = 7000; x.ramp_ffs = 40; });
  EXPECT_EQ(RampSegment::run_analysis(t), L::D);
  // v_F = 7819.15 pc/h, so v12 = 3127.66, well below the P_FM share.
  EXPECT_NEAR(*t.v12, 7000 * 1.05 / 0.94 / 2.5, 1e-9);
  EXPECT_NEAR(*t.density, 28.954212765957443, 1e-9);
  EXPECT_NEAR(*t.speed_avg, 61.01479111338122, 1e-9);
}

TEST(RampSegment, StepsWriteOnlyTheirOwnResults) {
  // Step 2 before Step 1 works with zero flows.
  RampSegment s;
  // No flows stored yet, so v12 is 0 and the flow fields stay empty.
  EXPECT_EQ(RampSegment::estimate_v12(s), 0.0);
  EXPECT_FALSE(s.flow_freeway.has_value());
  // P_FM for the default needs no flow: 0.5775 + 0.000028 x 800 = 0.5999.
  EXPECT_EQ(*s.p_f, 0.5999);

  // Step 5 before the others: zero flows, vr12 0, free-flowing outer lanes.
  RampSegment t;
  // With zero flows, exp(0) = 1 gives the 0.0039 term, and voa 0 is below 500, so the outer lanes
  // run at FFS.
  auto [s_r, s_o, avg] = RampSegment::estimate_speed(t);
  EXPECT_NEAR(s_r, 70 - 28 * (0.321 + 0.0039 - 0.056), 1e-12);
  EXPECT_EQ(s_o, std::optional<double>(70.0));
  EXPECT_EQ(avg, s_r);  // no flow to weigh by
  // estimate_speed returns its three speeds without filling the v12, density or LOS fields.
  EXPECT_FALSE(t.v12 || t.density || t.los);

  // A 7th-Edition run leaves the Edition 7.1 result in place.
  RampSegment u;
  // The Edition 7.1 result is set by hand to prove that a 7th-Edition run does not reset it.
  u.result_v7_1 = RampAnalysisV7_1{};
  u.result_v7_1->density = 12.5;
  RampSegment::run_analysis(u);
  ASSERT_TRUE(u.result_v7_1.has_value());
  EXPECT_EQ(u.result_v7_1->density, 12.5);
}

TEST(RampSegment, DegenerateInputsNeverFail) {
  // phf 0 divides by zero: infinite flows, no crash, a capacity failure.
  RampSegment s = analysed([](RampSegment& x) { x.phf = 0.0; });
  // Demand / 0 is infinite for both flows, which gives an infinite v/c and a capacity failure
  // rather than an error.
  EXPECT_EQ(*s.flow_freeway, kInf);
  EXPECT_TRUE(*s.demand_exceeds_capacity);
  EXPECT_EQ(s.los, L::F);

  // Ramp FFS 0 makes P_FM and the speeds NaN or infinite; still no failure.
  RampSegment t = analysed([](RampSegment& x) { x.ramp_ffs = 0.0; x.freeway_lanes = 4; });
  EXPECT_TRUE(t.speed_avg.has_value());
  EXPECT_TRUE(t.los.has_value());

  // A major diverge on a freeway without lanes.
  RampSegment u = analysed([](RampSegment& x) { x.ramp_type = RampType::MajorDiverge; x.freeway_lanes = 0; });
  EXPECT_EQ(*u.density, kInf);
  EXPECT_EQ(u.los, L::F);
}

}  // namespace
