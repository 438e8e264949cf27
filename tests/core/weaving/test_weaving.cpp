// HCM Chapter 13 weaving segments, 7th Edition: Steps 2 to 8b, the record
// built from constructor arguments, and its text form.
#include "hcm/weaving/weaving.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace {

using namespace hcm::weaving;
using hcm::common::HcmVersion;
using hcm::common::LevelOfService;
using L = LevelOfService;
using Seg = WeavingSegment;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// (1 + VR)^1.6 of Equations 13-4 and 13-6.
double vr_term(double vr) { return std::pow(1.0 + vr, 1.6); }

TEST(Weaving7, DefaultSegmentWorkedExample) {
  Seg s;
  EXPECT_EQ(Seg::run_analysis(s), L::C);
  EXPECT_NEAR(*s.f_hv, 0.952381, 1e-6);
  EXPECT_NEAR(*s.flow_total, 4579.8, 0.05);
  EXPECT_NEAR(*s.flow_weaving, 1117.0, 0.05);
  EXPECT_NEAR(*s.flow_nonweaving, 4579.8 - 1117.0, 0.1);
  EXPECT_NEAR(*s.volume_ratio, 0.2439, 5e-5);
  EXPECT_NEAR(*s.lc_min, 1117.0, 0.05);
  EXPECT_NEAR(*s.l_max, 4990, 0.5);
  EXPECT_EQ(s.is_weaving, true);
  EXPECT_NEAR(*s.c_iwl, 2133.0, 0.05);
  EXPECT_NEAR(*s.c_w1, 8125.7, 0.1);
  ASSERT_TRUE(s.c_w2.has_value());
  EXPECT_NEAR(*s.c_w2, 9371.4, 0.05);
  EXPECT_DOUBLE_EQ(*s.capacity, *s.c_w1);  // the smaller of the two
  EXPECT_NEAR(*s.vc_ratio, 0.537, 5e-4);
  EXPECT_EQ(s.over_capacity, false);
  EXPECT_NEAR(*s.lc_w, 1463.0, 0.05);
  EXPECT_NEAR(*s.lc_nw, 755.9, 0.05);
  EXPECT_NEAR(*s.lc_all, 2218.9, 0.05);
  EXPECT_NEAR(*s.speed_weaving, 57.06, 5e-3);
  EXPECT_NEAR(*s.speed_nonweaving, 56.46, 5e-3);
  EXPECT_NEAR(*s.speed_avg, 56.61, 5e-3);
  EXPECT_NEAR(*s.density, 20.23, 5e-3);
  EXPECT_EQ(s.los, L::C);
  // A 7th-Edition run never produces a 7.1 result.
  EXPECT_FALSE(s.analysis_v7_1.has_value());
}

TEST(Weaving7, TwoSidedSegment) {
  Seg s;
  s.weaving_type = WeavingType::TwoSided;
  s.lc_rr = 2;
  EXPECT_EQ(Seg::run_analysis(s), L::B);
  // Only ramp-to-ramp vehicles weave; N_WL drops out of L_MAX and c_IWL.
  const double v_rr = 100.0 / (0.94 / 1.05);
  EXPECT_NEAR(*s.flow_weaving, v_rr, 1e-9);
  EXPECT_NEAR(*s.volume_ratio, 0.02439, 5e-6);
  EXPECT_NEAR(*s.lc_min, 2 * v_rr, 1e-9);
  EXPECT_NEAR(*s.l_max, 5953, 0.5);
  EXPECT_DOUBLE_EQ(*s.l_max, 5728.0 * vr_term(*s.volume_ratio));
  EXPECT_DOUBLE_EQ(*s.c_iwl, 2400.0 - 438.2 * vr_term(*s.volume_ratio) + 0.0765 * 1500.0);
  EXPECT_FALSE(s.c_w2.has_value());
  EXPECT_NEAR(*s.capacity, 7845.0, 0.05);
  EXPECT_NEAR(*s.speed_avg, 62.81, 5e-3);
  EXPECT_NEAR(*s.density, 18.23, 5e-3);
}

// c_W2 (Equation 13-8) exists only for one-sided segments with 2 or 3
// weaving lanes; N_WL still enters L_MAX and c_IWL for every count.
TEST(Weaving7, WeavingLaneCounts) {
  struct Case {
    std::uint32_t n_wl;
    std::optional<double> c_w2_numerator;
  };
  const Case cases[] = {{0, {}}, {1, {}}, {2, 2400.0}, {3, 3500.0}, {4, {}}, {5, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n_wl);
    Seg s;
    s.num_weaving_lanes = c.n_wl;
    Seg::run_analysis(s);
    const double vr = *s.volume_ratio;
    EXPECT_DOUBLE_EQ(*s.l_max, 5728.0 * vr_term(vr) - 1566.0 * c.n_wl);
    EXPECT_DOUBLE_EQ(*s.c_iwl, 2400.0 - 438.2 * vr_term(vr) + 0.0765 * 1500.0 + 119.8 * c.n_wl);
    ASSERT_EQ(s.c_w2.has_value(), c.c_w2_numerator.has_value());
    if (c.c_w2_numerator) {
      EXPECT_DOUBLE_EQ(*s.c_w2, *c.c_w2_numerator / vr * *s.f_hv);
      EXPECT_DOUBLE_EQ(*s.capacity, std::fmin(*s.c_w1, *s.c_w2));
    } else {
      EXPECT_DOUBLE_EQ(*s.capacity, *s.c_w1);
    }
  }
  // N_WL = 3 with little room: the weaving-demand limit governs.
  Seg s;
  s.num_weaving_lanes = 3;
  s.v_fr = s.v_rf = 2000.0;
  s.caf = 0.9;
  Seg::run_analysis(s);
  EXPECT_LT(*s.c_w2, *s.c_w1);
  EXPECT_DOUBLE_EQ(*s.capacity, 0.9 * *s.c_w2);
}

TEST(Weaving7, NoWeavingDemand) {
  Seg s;
  s.v_fr = s.v_rf = 0.0;
  Seg::run_analysis(s);
  EXPECT_EQ(*s.volume_ratio, 0.0);
  EXPECT_EQ(*s.flow_weaving, 0.0);
  EXPECT_FALSE(s.c_w2.has_value());
  EXPECT_DOUBLE_EQ(*s.l_max, 5728.0 - 1566.0 * 2);
  EXPECT_EQ(*s.lc_min, 0.0);
}

// Equation 13-11: lane changes beyond the minimum only past 300 ft.
TEST(Weaving7, ShortLengths) {
  for (double l_s : {300.0, 250.0, 1.0}) {
    SCOPED_TRACE(l_s);
    Seg s;
    s.length_short = l_s;
    Seg::run_analysis(s);
    EXPECT_EQ(*s.lc_w, *s.lc_min);
  }
  Seg s;
  s.length_short = 301.0;
  Seg::run_analysis(s);
  EXPECT_NEAR(*s.lc_w - *s.lc_min, 0.39 * 1.0 * 16.0 * std::pow(1.8, 0.8), 1e-9);

  // L_S = 0 with lane changes: infinite W, the weaving speed falls to 15.
  Seg zero;
  zero.length_short = 0.0;
  Seg::run_analysis(zero);
  EXPECT_GT(*zero.lc_all, 0.0);
  EXPECT_EQ(*zero.weaving_intensity_factor, kInf);
  EXPECT_EQ(*zero.speed_weaving, 15.0);
}

TEST(Weaving7, SegmentAtLeastMaxLengthIsStillAnalysed) {
  Seg probe;
  Seg::run_analysis(probe);
  for (double l_s : {*probe.l_max, *probe.l_max + 1000.0}) {
    SCOPED_TRACE(l_s);
    Seg s;
    s.length_short = l_s;
    Seg::run_analysis(s);
    EXPECT_EQ(s.is_weaving, false);  // strictly shorter than L_MAX to weave
    EXPECT_TRUE(s.speed_avg && s.density && s.los && s.capacity);
  }
  Seg s;
  s.length_short = std::nextafter(*probe.l_max, 0.0);
  Seg::run_analysis(s);
  EXPECT_EQ(s.is_weaving, true);
}

TEST(Weaving7, ZeroDemand) {
  Seg s;
  s.v_ff = s.v_fr = s.v_rf = s.v_rr = 0.0;
  EXPECT_EQ(Seg::run_analysis(s), L::A);
  EXPECT_EQ(*s.volume_ratio, 0.0);
  EXPECT_EQ(*s.speed_avg, *s.speed_weaving);
  EXPECT_EQ(*s.density, 0.0);
  // Lane changing does not vanish over 1500 ft, so weaving vehicles stay
  // below the free-flow speed.
  EXPECT_GT(*s.lc_all, 0.0);
  EXPECT_LT(*s.speed_weaving, 70.0);
}

// Exhibit 13-6: bounds inclusive, F above E's bound, for NaN and for an
// absent (infinite) density, and whenever v/c exceeds 1.
TEST(Weaving7, LevelOfServiceBounds) {
  struct Case {
    FacilityType facility;
    std::optional<double> density;
    bool over_capacity;
    L expected;
  };
  const auto F = FacilityType::Freeway;
  const auto M = FacilityType::MultilaneOrCd;
  const Case cases[] = {
      {F, 0.0, false, L::A},    {F, 10.0, false, L::A},   {F, std::nextafter(10.0, 11.0), false, L::B},
      {F, 20.0, false, L::B},   {F, 28.0, false, L::C},   {F, 35.0, false, L::D},
      {F, 43.0, false, L::E},   {F, 43.001, false, L::F}, {F, kNaN, false, L::F},
      {F, std::nullopt, false, L::F}, {F, 5.0, true, L::F},
      {M, 12.0, false, L::A},   {M, 24.0, false, L::B},   {M, 32.0, false, L::C},
      {M, 36.0, false, L::D},   {M, 40.0, false, L::E},   {M, 40.001, false, L::F},
      {M, 13.0, false, L::B},   {M, 1.0, true, L::F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.density ? *c.density : -1.0);
    Seg s;
    s.facility_type = c.facility;
    s.density = c.density;
    s.over_capacity = c.over_capacity;
    EXPECT_EQ(Seg::determine_los(s), c.expected);
    EXPECT_EQ(s.los, c.expected);
  }
  // The multilane table grades the default example one level better.
  Seg cd;
  cd.facility_type = M;
  EXPECT_EQ(Seg::run_analysis(cd), L::B);
}

TEST(Weaving7, VolumeToCapacityExactlyOneIsNotOverCapacity) {
  Seg s;
  s.num_weaving_lanes = 1;  // capacity from c_W1 alone
  s.heavy_vehicle_pct = 0.0;
  Seg::determine_demand_flow(s);
  const double c_w = Seg::determine_capacity(s);
  s.flow_total = c_w;  // v x f_HV (1.0) equals c_W
  Seg::determine_capacity(s);
  EXPECT_EQ(*s.vc_ratio, 1.0);
  EXPECT_EQ(s.over_capacity, false);
  s.flow_total = std::nextafter(c_w, kInf);
  Seg::determine_capacity(s);
  EXPECT_EQ(s.over_capacity, true);
}

TEST(Weaving7, DegenerateInputs) {
  // No lanes: no capacity, infinite v/c, LOS F.
  Seg no_lanes;
  no_lanes.num_lanes = 0;
  EXPECT_EQ(Seg::run_analysis(no_lanes), L::F);
  EXPECT_EQ(*no_lanes.c_w1, 0.0);
  EXPECT_EQ(*no_lanes.capacity, 0.0);
  EXPECT_EQ(*no_lanes.vc_ratio, kInf);
  EXPECT_EQ(no_lanes.over_capacity, true);

  // A non-positive capacity adjustment: the same.
  Seg no_capacity;
  no_capacity.caf = -1.0;
  EXPECT_EQ(Seg::run_analysis(no_capacity), L::F);
  EXPECT_EQ(*no_capacity.vc_ratio, kInf);

  // PHF 0: infinite flows, never an exception.
  Seg no_phf;
  no_phf.phf = 0.0;
  EXPECT_EQ(Seg::run_analysis(no_phf), L::F);
  EXPECT_EQ(*no_phf.flow_total, kInf);
  EXPECT_EQ(*no_phf.flow_weaving, kInf);

  // Zero flow over zero lanes is zero flow per lane, not NaN.
  Seg empty;
  empty.num_lanes = 0;
  empty.v_ff = empty.v_fr = empty.v_rf = empty.v_rr = 0.0;
  Seg::run_analysis(empty);
  EXPECT_EQ(*empty.speed_nonweaving, 70.0);
  EXPECT_EQ(*empty.density, 0.0);
  EXPECT_EQ(empty.los, L::F);  // still no capacity
}

// Steps run alone read absent results as 0 (flags false), recompute an
// absent f_HV without storing it, and take an absent speed or density as
// infinite.
TEST(Weaving7, StepsOnAFreshRecord) {
  {
    Seg s;
    EXPECT_EQ(Seg::determine_los(s), L::F);
  }
  {
    Seg s;
    EXPECT_EQ(Seg::determine_density(s), kInf);
  }
  {
    Seg s;
    const double lc_min = Seg::determine_configuration_characteristics(s);
    EXPECT_NEAR(lc_min, 1117.0, 0.05);
    EXPECT_FALSE(s.f_hv.has_value());
    EXPECT_FALSE(s.flow_weaving.has_value());
  }
  {
    Seg s;
    EXPECT_DOUBLE_EQ(Seg::determine_max_weaving_length(s), 5728.0 - 1566.0 * 2);
    EXPECT_EQ(s.is_weaving, true);
  }
  {
    Seg s;
    Seg::determine_capacity(s);  // VR and v read 0; f_HV computed
    EXPECT_FALSE(s.f_hv.has_value());
    EXPECT_FALSE(s.c_w2.has_value());
    EXPECT_EQ(*s.vc_ratio, 0.0);
    EXPECT_DOUBLE_EQ(*s.c_w1, (2400.0 - 438.2 + 0.0765 * 1500 + 119.8 * 2) * 4 / 1.05);
  }
  {
    Seg s;
    auto [s_w, s_nw, s_avg] = Seg::estimate_speed(s);  // no lane changes, no flow
    EXPECT_EQ(s_w, 70.0);
    EXPECT_EQ(s_nw, 70.0);
    EXPECT_EQ(s_avg, 70.0);
  }
}

TEST(Weaving7, StepOverwritesOnlyItsOwnResults) {
  Seg s;
  Seg::run_analysis(s);
  const Seg before = s;
  s.length_short = 3000.0;
  Seg::determine_lane_changing_rates(s);
  EXPECT_NE(*s.lc_all, *before.lc_all);
  EXPECT_EQ(*s.speed_avg, *before.speed_avg);
  EXPECT_EQ(*s.capacity, *before.capacity);
  EXPECT_EQ(*s.l_max, *before.l_max);
  EXPECT_EQ(s.los, before.los);
  // A full run replaces every 7th-Edition result.
  Seg::run_analysis(s);
  EXPECT_NE(*s.capacity, *before.capacity);
  EXPECT_NE(*s.speed_avg, *before.speed_avg);
}

TEST(Weaving7, TerrainAndHeavyVehicles) {
  struct Case {
    Terrain terrain;
    double e;  // E_T - 1
  };
  for (const auto& c : {Case{Terrain::Level, 1}, Case{Terrain::Rolling, 2}, Case{Terrain::Mountainous, 4}}) {
    Seg s;
    s.terrain = c.terrain;
    s.heavy_vehicle_pct = 0.1;
    Seg::determine_demand_flow(s);
    EXPECT_DOUBLE_EQ(*s.f_hv, 1.0 / (1.0 + 0.1 * c.e));
    EXPECT_DOUBLE_EQ(*s.flow_total, 4100.0 / (0.94 * *s.f_hv));
  }
}

TEST(Weaving7, ParsingAndBuild) {
  struct Case {
    const char* text;
    std::optional<WeavingType> type;
  };
  for (const auto& c : {Case{"onesided", WeavingType::OneSided}, Case{"One_Sided", WeavingType::OneSided},
                        Case{"ONE-SIDED", WeavingType::OneSided}, Case{"TwoSided", WeavingType::TwoSided},
                        Case{"two_sided", WeavingType::TwoSided}, Case{"Two-Sided", WeavingType::TwoSided},
                        Case{"two sided", {}}, Case{" onesided", {}}, Case{"", {}}}) {
    auto r = parse_weaving_type(c.text);
    ASSERT_EQ(r.has_value(), c.type.has_value()) << c.text;
    if (c.type) {
      EXPECT_EQ(*r, *c.type);
    }
  }
  EXPECT_EQ(parse_weaving_type("Two Sided").error(), "unknown weaving_type: two sided");
  EXPECT_EQ(parse_facility_type("CD").value(), FacilityType::MultilaneOrCd);
  EXPECT_EQ(parse_facility_type("Multilane").value(), FacilityType::MultilaneOrCd);
  EXPECT_EQ(parse_facility_type("multilane_or_CD").value(), FacilityType::MultilaneOrCd);
  EXPECT_EQ(parse_facility_type("FREEWAY").value(), FacilityType::Freeway);
  EXPECT_EQ(parse_facility_type("c-d").error(), "unknown facility_type: c-d");
  EXPECT_EQ(parse_terrain("Mountainous").value(), Terrain::Mountainous);
  EXPECT_EQ(parse_terrain("ROLLING").value(), Terrain::Rolling);
  EXPECT_EQ(parse_terrain("Flat").error(), "unknown terrain: flat");

  // Texts are checked in the order weaving_type, facility_type, terrain,
  // version; the version message is the edition parser's own.
  WeavingSegmentArgs bad;
  bad.weaving_type = "X";
  bad.facility_type = "Y";
  bad.terrain = "Z";
  bad.version = "8";
  EXPECT_EQ(build(bad).error(), "unknown weaving_type: x");
  bad.weaving_type.reset();
  EXPECT_EQ(build(bad).error(), "unknown facility_type: y");
  bad.facility_type.reset();
  EXPECT_EQ(build(bad).error(), "unknown terrain: z");
  bad.terrain.reset();
  EXPECT_EQ(build(bad).error(), "unknown HCM version \"8\"; expected one of \"7\" or \"7.1\"");

  WeavingSegmentArgs args;
  args.version = "HCM 7.1";
  args.num_lanes = 5;
  args.v_rr = 0.0;
  args.terrain = "rolling";
  auto seg = build(args);
  ASSERT_TRUE(seg.has_value());
  EXPECT_EQ(seg->version, HcmVersion::V7_1);
  EXPECT_EQ(seg->num_lanes, 5u);
  EXPECT_EQ(seg->v_rr, 0.0);
  EXPECT_EQ(seg->terrain, Terrain::Rolling);
  EXPECT_EQ(seg->v_ff, 3000.0);  // untouched defaults
  EXPECT_FALSE(seg->los || seg->speed_avg || seg->is_weaving || seg->analysis_v7_1);
}

TEST(Weaving7, StepEditionCheck) {
  Seg s;
  EXPECT_TRUE(check_step_edition(s, "determine_los").has_value());
  s.version = HcmVersion::V7_1;
  EXPECT_EQ(check_step_edition(s, "estimate_speed").error(),
            "estimate_speed() implements the 7th Edition step structure, but this segment is version \"7.1\". "
            "Use run_analysis() or analysis_v7_1() instead.");
}

TEST(Weaving7, Repr) {
  Seg s;
  EXPECT_EQ(repr(s), "WeavingSegment(type=OneSided, L_S=1500 ft, N=4, N_WL=2, ffs=70)");
  // Halves round to even; non-finite values print their text forms.
  s.weaving_type = WeavingType::TwoSided;
  s.length_short = 2.5;
  s.ffs = 3.5;
  s.num_lanes = 4294967295u;
  s.num_weaving_lanes = 0;
  EXPECT_EQ(repr(s), "WeavingSegment(type=TwoSided, L_S=2 ft, N=4294967295, N_WL=0, ffs=4)");
  s.length_short = kNaN;
  s.ffs = -kInf;
  EXPECT_EQ(repr(s), "WeavingSegment(type=TwoSided, L_S=NaN ft, N=4294967295, N_WL=0, ffs=-inf)");
}

}  // namespace
