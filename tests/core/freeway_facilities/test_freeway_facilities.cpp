// Chapter 10 facility: validation, demands, capacities and the
// undersaturated evaluation, with expected values worked from the HCM
// equations in the test itself.
#include "hcm/freeway_facilities/freeway_facilities.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "hcm/utils/json/json.hpp"
#include "facility_fixtures.hpp"

namespace {

using namespace hcm::freeway_facilities;
using hcm::common::LevelOfService;
namespace json = hcm::utils::json;

using facility_fixtures::facility;
using facility_fixtures::kFhv;
using facility_fixtures::seg;

FreewayFacility analysed(FreewayFacility f) {
  auto r = FreewayFacility::run_analysis(f);
  EXPECT_TRUE(r.has_value()) << r.error();
  return f;
}

// HCM Equation 12-1 (exponent 2) for a segment at FFS with c_base 2200 +
// 10 (FFS - 50) and no adjustment factors.
double basic_curve_speed(double ffs, double v_p) {
  const double c = std::min(2200.0 + 10.0 * (ffs - 50.0), 2400.0);
  const double bp = 1000.0 + 40.0 * (75.0 - ffs);
  if (v_p > c) return c / 45.0;
  if (v_p <= bp) return ffs;
  const double r = (v_p - bp) / (c - bp);
  return ffs - (ffs - c / 45.0) * r * r;
}

// ---- validation ---------------------------------------------------------------------

TEST(FreewayFacility, ValidationMessagesInOrder) {
  const FreewayFacility valid = facility({seg(), seg(), seg()}, {4000.0});
  ASSERT_TRUE(FreewayFacility::validate(valid).has_value());

  struct Case {
    const char* what;
    std::function<void(FreewayFacility&)> change;
    std::string message;  // empty: valid
  };
  const std::vector<Case> cases = {
      {"no segments", [](auto& f) { f.segments.clear(); }, "facility has no segments"},
      {"nothing at all", [](auto& f) { f = FreewayFacility{}; }, "facility has no segments"},
      {"no periods", [](auto& f) { f.mainline_demand.clear(); }, "no analysis periods (mainline_demand is empty)"},
      {"last is a merge", [](auto& f) { f.segments[2].seg_type = SegmentType::Merge; },
       "first and last segments must be basic freeway segments (Chapter 10)"},
      {"first is a weave", [](auto& f) { f.segments[0].seg_type = SegmentType::Weaving; },
       "first and last segments must be basic freeway segments (Chapter 10)"},
      {"one lane at 2", [](auto& f) { f.segments[2].lanes = 1; },
       "segment 2 (Basic): lanes must be in [2, inf) (1 in a work zone), got 1"},
      {"zero length at 1", [](auto& f) { f.segments[1].length_ft = 0.0; }, "segment 1: length_ft must be in (0, inf), got 0"},
      {"segments in order", [](auto& f) {
         f.segments[0].lanes = 0;
         f.segments[1].length_ft = -5.0;
       }, "segment 0 (Basic): lanes must be in [2, inf) (1 in a work zone), got 0"},
      {"length before lanes", [](auto& f) {
         f.segments[1].lanes = 1;
         f.segments[1].length_ft = -5.0;
       }, "segment 1: length_ft must be in (0, inf), got -5"},
      {"NaN length passes", [](auto& f) { f.segments[1].length_ft = std::nan(""); }, ""},
      {"single two-lane segment", [](auto& f) { f.segments = {seg(SegmentType::Basic, 1000.0, 2)}; }, ""},
      // Bounds on the work an input can ask for.
      {"too many segments", [](auto& f) { f.segments.assign(kMaxSegments + 1, seg()); },
       "segments: 501 segments exceed the limit of 500"},
      {"segments at the limit", [](auto& f) { f.segments.assign(kMaxSegments, seg()); }, ""},
      {"too many periods", [](auto& f) { f.mainline_demand.assign(kMaxPeriods + 1, 1000.0); },
       "mainline_demand: 501 analysis periods exceed the limit of 500"},
      {"time step zero", [](auto& f) { f.time_step_s = 0.0; }, "time_step_s must be in [1, 1800], got 0"},
      {"time step below 1 s", [](auto& f) { f.time_step_s = 0.5; }, "time_step_s must be in [1, 1800], got 0.5"},
      {"no step per period", [](auto& f) { f.time_step_s = 1800.5; },
       "time_step_s must be in [1, 1800], got 1800.5"},
      {"NaN time step", [](auto& f) { f.time_step_s = std::nan(""); },
       "time_step_s must be in [1, 1800], got NaN"},
      {"time step 1 s", [](auto& f) { f.time_step_s = 1.0; }, ""},
      {"time step 1800 s", [](auto& f) { f.time_step_s = 1800.0; }, ""},
      // Inputs the method cannot take, after the limits on the work.
      {"limits before inputs", [](auto& f) { f.time_step_s = 0.0; f.jam_density_pc = 10.0; },
       "time_step_s must be in [1, 1800], got 0"},
      {"jam density at capacity", [](auto& f) { f.jam_density_pc = 45.0; },
       "jam_density_pc must be in (45, inf) (the density at capacity, pc/mi/ln), got 45"},
      {"NaN jam density", [](auto& f) { f.jam_density_pc = std::nan(""); },
       "jam_density_pc must be in (45, inf) (the density at capacity, pc/mi/ln), got NaN"},
      {"jam density before demands", [](auto& f) { f.jam_density_pc = 10.0; f.mainline_demand[0] = -1.0; },
       "jam_density_pc must be in (45, inf) (the density at capacity, pc/mi/ln), got 10"},
      {"NaN demand", [](auto& f) { f.mainline_demand[0] = std::nan(""); },
       "period 0: mainline_demand must be in [0, inf), got NaN"},
      {"infinite demand", [](auto& f) { f.mainline_demand[0] = std::numeric_limits<double>::infinity(); },
       "period 0: mainline_demand must be in [0, inf), got inf"},
      {"NaN caf", [](auto& f) { f.segments[1].caf = std::nan(""); },
       "segment 1, period 0: caf must be in (0, inf), got NaN"},
      {"zero demand", [](auto& f) { f.mainline_demand[0] = 0.0; }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreewayFacility f = valid;
    c.change(f);
    const auto r = FreewayFacility::validate(f);
    if (c.message.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.message);
      // A failed analysis changes nothing.
      const FreewayFacility before = f;
      EXPECT_EQ(FreewayFacility::run_analysis(f).error(), c.message);
      EXPECT_TRUE(json::equal(f, before));
    }
  }
}

// ---- demands --------------------------------------------------------------------------

TEST(FreewayFacility, DemandsFollowRampsNodeByNode) {
  FacilitySegment merge = seg(SegmentType::Merge);
  merge.on_ramp_demand = {600.0, 300.0};
  merge.off_ramp_demand = {777.0};  // not a diverge: ignored
  FacilitySegment diverge = seg(SegmentType::Diverge);
  diverge.off_ramp_demand = {400.0};  // nothing in period 1
  diverge.daf = 1.5;
  FacilitySegment weave = seg(SegmentType::Weaving, 2000.0, 4);
  weave.on_ramp_demand = {200.0, 200.0};
  weave.off_ramp_demand = {100.0, 100.0};
  weave.ramp_to_ramp_demand = {50.0};
  FacilitySegment overlap = seg(SegmentType::OverlappingRamp);
  overlap.on_ramp_demand = {999.0};
  overlap.off_ramp_demand = {999.0};
  FreewayFacility f = facility({seg(), merge, diverge, weave, overlap, seg()}, {4000.0, 3000.0});

  EXPECT_EQ(onrd_by_node(f.segments, 0), (std::vector<double>{0, 600, 0, 200, 0, 0, 0}));
  EXPECT_EQ(offrd_by_node(f.segments, 0), (std::vector<double>{0, 0, 0, 600, 100, 0, 0}));
  EXPECT_EQ(offrd_by_node(f.segments, 1), (std::vector<double>{0, 0, 0, 0, 100, 0, 0}));
  EXPECT_EQ(onrd_by_node(f.segments, 5), std::vector<double>(7, 0.0));  // past every list

  f.capacity = {{1.0}};  // only `demand` is replaced
  FreewayFacility::compute_demands(f);
  // An on-ramp raises its own segment; an off-ramp lowers the segments
  // downstream of it. The weave's ramp-to-ramp flow passes through.
  const Matrix expected = {{4000, 3000}, {4600, 3300}, {4600, 3300}, {4200, 3500}, {4100, 3400}, {4100, 3400}};
  EXPECT_EQ(f.demand, expected);
  EXPECT_EQ(f.capacity, (Matrix{{1.0}}));

  const std::vector<double> share = diverge_percentages(f, offrd_by_node(f.segments, 0), 0);
  EXPECT_EQ(share, (std::vector<double>{0, 0, 0, 600.0 / 4600.0, 100.0 / 4200.0, 0, 0}));
  // An off-ramp taking more than arrives leaves with the whole flow.
  f.segments[2].off_ramp_demand = {9000.0};
  FreewayFacility::compute_demands(f);
  EXPECT_EQ(diverge_percentages(f, offrd_by_node(f.segments, 0), 0)[3], 1.0);
}

TEST(FreewayFacility, FirstOversaturatedPeriodIsTheEarliestOverAll) {
  FreewayFacility f = facility({seg(), seg(), seg(), seg()}, {5000.0, 5000.0, 5000.0, 5000.0});
  f.segments[1].caf_schedule = std::vector<double>{1.0, 1.0, 1.0, 0.7};  // over capacity in period 3
  f.segments[2].caf_schedule = std::vector<double>{1.0, 0.7};            // and in period 1
  f = analysed(f);
  EXPECT_TRUE(f.oversaturated);
  EXPECT_EQ(f.first_oversat_period, std::optional<std::uint64_t>(1));
  // Period 0 is evaluated at the demands; from period 1 on the queue behind
  // segment 2 shows on the segments upstream of it.
  EXPECT_EQ(f.volume_served[0][0], 5000.0);
  EXPECT_TRUE(f.had_queue[1][1]);
  EXPECT_LT(f.volume_served[2][1], 5000.0);
  EXPECT_FALSE(f.demand_based_los[1][1].has_value());
  EXPECT_EQ(f.demand_based_los[2][1], std::optional(LevelOfService::F));
}

// ---- capacity ---------------------------------------------------------------------------

TEST(FreewayFacility, CapacityBySegmentType) {
  struct Case {
    const char* what;
    std::function<void(FreewayFacility&, FacilitySegment&)> change;
    double expected;  // veh/h, period 0
  };
  WorkZone closure;       // two of three lanes open: LCSI 1 / ((2/3) x 2) = 0.75
  closure.soft_barrier = true;
  const double qdr = 2093.0 - 154.0 * 0.75 - 194.0 + 9.0 * 6.0;
  const double wz_factor = qdr / (1.0 - 0.134) / 2300.0;
  const std::vector<Case> cases = {
      {"basic", [](auto&, auto&) {}, 2300.0 * 3 * kFhv},
      {"basic, lane capacity given", [](auto& f, auto&) { f.c_ifl_override = 2100.0; }, 2100.0 * 3 * kFhv},
      {"basic at 75 mi/h", [](auto&, auto& s) { s.ffs = 75.0; }, 2400.0 * 3 * kFhv},
      {"basic, caf", [](auto&, auto& s) { s.caf = 0.9; }, 0.9 * 2300.0 * 3 * kFhv},
      {"basic, scheduled caf", [](auto&, auto& s) { s.caf_schedule = std::vector<double>{0.8}; },
       0.8 * 2300.0 * 3 * kFhv},
      {"rolling terrain", [](auto& f, auto&) { f.terrain = Terrain::Rolling; }, 2300.0 * 3 / 1.1},
      {"overlapping ramp", [](auto&, auto& s) { s.seg_type = SegmentType::OverlappingRamp; }, 2300.0 * 3 * kFhv},
      {"merge at 70 ignores the lane capacity given", [](auto& f, auto& s) {
         s.seg_type = SegmentType::Merge;
         s.ffs = 70.0;
         f.c_ifl_override = 2100.0;
       }, 2400.0 * 3 * kFhv},
      {"merge at 69.9", [](auto&, auto& s) {
         s.seg_type = SegmentType::Merge;
         s.ffs = 69.9;
       }, 2350.0 * 3 * kFhv},
      {"diverge at 60", [](auto&, auto& s) { s.seg_type = SegmentType::Diverge; }, 2300.0 * 3 * kFhv},
      {"diverge at 55", [](auto& f, auto& s) {
         s.seg_type = SegmentType::Diverge;
         f.ffs = 55.0;
       }, 2250.0 * 3 * kFhv},
      {"work zone behind a soft barrier, on its two open lanes", [&](auto&, auto& s) {
         s.lanes = 2;
         s.work_zone = closure;
       }, wz_factor * 2300.0 * 2 * kFhv},
      {"work zone that leaves capacity alone", [](auto&, auto& s) {
         s.lanes = 2;
         s.work_zone = WorkZone{};
       }, 2300.0 * 2 * kFhv},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreewayFacility f = facility({seg(), seg(), seg()}, {1000.0, 1000.0});
    c.change(f, f.segments[1]);
    f = analysed(f);
    EXPECT_NEAR(f.capacity[1][0], c.expected, 1e-9);
  }

  // A schedule without an entry for a period falls back to the scalar.
  FreewayFacility f = facility({seg(), seg(), seg()}, {1000.0, 1000.0});
  f.segments[1].caf = 0.9;
  f.segments[1].caf_schedule = std::vector<double>{0.8};
  f = analysed(f);
  EXPECT_NEAR(f.capacity[1][0], 0.8 * 2300.0 * 3 * kFhv, 1e-9);
  EXPECT_NEAR(f.capacity[1][1], 0.9 * 2300.0 * 3 * kFhv, 1e-9);
}

TEST(FreewayFacility, WeavingCapacity) {
  FacilitySegment weave = seg(SegmentType::Weaving, 1500.0, 4);
  weave.on_ramp_demand = {1000.0};
  weave.off_ramp_demand = {800.0};
  weave.ramp_to_ramp_demand = {100.0};
  weave.caf = 0.95;
  FreewayFacility f = analysed(facility({seg(), weave, seg(SegmentType::Basic, 1500.0, 4)}, {4000.0}));

  // Movements: v_RR 100, v_FR 800 - 100, v_RF 1000 - 100, v_FF the rest of 5000.
  const double v_w = (700.0 + 900.0) / kFhv;
  const double v_nw = (3300.0 + 100.0) / kFhv;
  const double vr = v_w / (v_w + v_nw);
  const double growth = std::pow(1.0 + vr, 1.6);
  const double l_max = 5728.0 * growth - 1566.0 * 2;
  ASSERT_LT(1500.0, l_max);
  const double c_iwl = 2300.0 - 438.2 * growth + 0.0765 * 1500.0 + 119.8 * 2;
  // Two weaving lanes cap the capacity at 2400 / VR.
  const double uncapped = c_iwl * 4 * kFhv;
  const double cap = 2400.0 / vr * kFhv;
  ASSERT_LT(cap, uncapped);
  EXPECT_NEAR(f.capacity[1][0], 0.95 * cap, 1e-9);

  // A short length at or beyond L_MAX makes it a basic segment.
  f.segments[1].short_length_ft = std::ceil(l_max);
  f = analysed(f);
  EXPECT_NEAR(f.capacity[1][0], 0.95 * 2300.0 * 4 * kFhv, 1e-9);

  // Three weaving lanes: c_IWL gains 119.8 and the cap is 3500 / VR.
  f.segments[1].short_length_ft.reset();
  f.segments[1].num_weaving_lanes = 3;
  f = analysed(f);
  const double l_max3 = 5728.0 * growth - 1566.0 * 3;
  ASSERT_LT(1500.0, l_max3);
  const double uncapped3 = (2300.0 - 438.2 * growth + 0.0765 * 1500.0 + 119.8 * 3) * 4 * kFhv;
  EXPECT_NEAR(f.capacity[1][0], 0.95 * std::min(uncapped3, 3500.0 / vr * kFhv), 1e-9);

  // Equations 13-6 and 13-7 know 2 and 3 weaving lanes only, and no more than the segment has.
  for (std::uint32_t n_wl : {0u, 1u, 4u}) {
    f.segments[1].num_weaving_lanes = n_wl;
    const auto r = FreewayFacility::run_analysis(f);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "segment 1: num_weaving_lanes must be in {2, 3}, got " + std::to_string(n_wl));
  }
}

// ---- undersaturated evaluation ----------------------------------------------------------

// Three basic segments, one period, phf 0.95: the middle one (two lanes,
// 55 mi/h) is past its breakpoint, the last recovers toward 60 mi/h. Every
// figure is of the flow rate 3600 / 0.95.
TEST(FreewayFacility, UndersaturatedWorkedExample) {
  FacilitySegment narrow = seg(SegmentType::Basic, 1000.0, 2);
  narrow.ffs = 55.0;
  FreewayFacility f = facility({seg(SegmentType::Basic, 2000.0, 3), narrow, seg(SegmentType::Basic, 3000.0, 3)},
                               {3600.0});
  f.phf = 0.95;
  f = analysed(f);

  const double v = 3600.0 / 0.95;
  const double s0 = basic_curve_speed(60.0, v / (kFhv * 3));
  const double s1 = basic_curve_speed(55.0, v / (kFhv * 2));
  EXPECT_EQ(s0, 60.0);
  EXPECT_LT(s1, 55.0);
  // Midpoints at 1000, 2500 and 4000 ft; the narrow segment's own curve is
  // below its recovery limit, the last segment is held by its limit.
  EXPECT_GT(55.0 - std::exp(-0.00162 * 1500.0) * (55.0 - s0), s1);
  const double s2 = 60.0 - std::exp(-0.00162 * 2000.0) * (60.0 - s1);
  ASSERT_LT(s2, 60.0);

  const std::vector<double> speeds{s0, s1, s2};
  const std::vector<double> lanes{3, 2, 3};
  const std::vector<double> lengths{2000, 1000, 3000};
  const std::vector<double> capacities{2300.0 * 3 * kFhv, 2250.0 * 2 * kFhv, 2300.0 * 3 * kFhv};
  const LevelOfService letters[] = {LevelOfService::C, LevelOfService::E, LevelOfService::C};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const double density = v / lanes[i] / speeds[i];
    EXPECT_NEAR(f.speed[i][0], speeds[i], 1e-9);
    EXPECT_EQ(f.volume_served[i][0], v);
    EXPECT_NEAR(f.capacity[i][0], capacities[i], 1e-9);
    EXPECT_NEAR(f.vc_ratio[i][0], v / capacities[i], 1e-12);
    EXPECT_NEAR(f.dc_ratio[i][0], v / capacities[i], 1e-12);
    EXPECT_NEAR(f.density_veh[i][0], density, 1e-9);
    EXPECT_NEAR(f.density_pc[i][0], density / kFhv, 1e-9);
    EXPECT_EQ(f.los[i][0], letters[i]);
    EXPECT_FALSE(f.demand_based_los[i][0].has_value());
    EXPECT_FALSE(f.had_queue[i][0]);
    EXPECT_EQ(f.queue_length_ft[i][0], 0.0);
    EXPECT_EQ(f.on_ramp_queue[i][0], 0.0);
  }
  EXPECT_FALSE(f.oversaturated);
  EXPECT_FALSE(f.first_oversat_period.has_value());
  EXPECT_EQ(f.unserved_entry_veh, std::vector<double>{0.0});

  // Facility performance (Equations 25-2 and 10-1, 15-minute VMT, VHT, VHD).
  double vl = 0, vl_s = 0, kln = 0, ln = 0, vht = 0, vhd = 0;
  const std::vector<double> ffs{60, 55, 60};
  for (std::size_t i = 0; i < 3; ++i) {
    vl += v * lengths[i];
    vl_s += v * lengths[i] / speeds[i];
    kln += v / lanes[i] / speeds[i] * lengths[i] * lanes[i];
    ln += lengths[i] * lanes[i];
    const double mi = lengths[i] / 5280.0;
    vht += v / 4 * mi / speeds[i];
    vhd += v / 4 * (mi / speeds[i] - mi / ffs[i]);
  }
  ASSERT_EQ(f.facility_performance.size(), 1u);
  const PeriodPerformance& p = f.facility_performance[0];
  EXPECT_NEAR(p.space_mean_speed, vl / vl_s, 1e-9);
  EXPECT_NEAR(p.avg_density_veh, kln / ln, 1e-9);
  EXPECT_NEAR(p.avg_density_pc, kln / ln / kFhv, 1e-9);
  EXPECT_EQ(p.los, LevelOfService::C);  // 23.9 pc/mi/ln, urban
  EXPECT_NEAR(p.vmt_served, v / 4 * 6000.0 / 5280.0, 1e-9);
  EXPECT_NEAR(p.vmt_demand, p.vmt_served, 1e-9);
  EXPECT_NEAR(p.vht, vht, 1e-12);
  EXPECT_NEAR(p.vhd, vhd, 1e-12);

  // Rural thresholds grade the same density one letter worse here.
  f.city_type = CityType::Rural;
  f = analysed(f);
  EXPECT_EQ(f.facility_performance[0].los, LevelOfService::D);
}

TEST(FreewayFacility, SpeedAdjustmentsAndWorkZoneSpeed) {
  FreewayFacility f = facility({seg(), seg(), seg()}, {1000.0, 1000.0});
  f.segments[0].saf_schedule = std::vector<double>{0.9};
  f.segments[0].saf = 0.8;
  WorkZone wz;  // two of three lanes open: LCSI 0.75; capacity unchanged
  wz.speed_ratio = 0.5;  // counts as 1
  wz.speed_limit_mi_h = 45.0;
  f.segments[2].lanes = 2;
  f.segments[2].work_zone = wz;
  f = analysed(f);
  // Light flow: every segment runs at FFS x SAF (the work zone's lower
  // free-flow speed lowers the last one's SAF).
  EXPECT_NEAR(f.speed[0][0], 54.0, 1e-12);
  EXPECT_NEAR(f.speed[0][1], 48.0, 1e-12);
  const double ffs_wz = 9.95 + 33.49 * 1.0 + 0.53 * 45.0 - 5.6 * 0.75 - 8.7 * 1.0;
  ASSERT_LT(ffs_wz, 60.0);
  EXPECT_NEAR(f.speed[2][0], ffs_wz, 1e-9);
  // Delay counts against the FFS without SAF.
  EXPECT_GT(f.facility_performance[0].vhd, 0.0);
}

TEST(FreewayFacility, MergeAndDivergeUseTheRampModel) {
  // Two-lane merge with a short acceleration lane: its influence-area
  // density passes 35, its segment density passes 45 pc/mi/ln, and its
  // demand stays within capacity.
  FacilitySegment merge = seg(SegmentType::Merge, 1500.0, 2);
  merge.on_ramp_demand = {1500.0};
  merge.accel_lane_ft = 100.0;
  FacilitySegment diverge = seg(SegmentType::Diverge, 1500.0, 3);
  diverge.off_ramp_demand = {600.0};
  FreewayFacility f = analysed(facility(
      {seg(SegmentType::Basic, 1500.0, 2), merge, seg(SegmentType::Basic, 1500.0, 3), diverge, seg()}, {2800.0}));
  ASSERT_FALSE(f.oversaturated);

  // The merge model run on its own, with the inputs the facility hands over.
  hcm::merge_diverge::RampSegment r;
  r.ramp_type = hcm::merge_diverge::RampType::OnRamp;
  r.freeway_lanes = 2;
  r.freeway_ffs = 60.0;
  r.ramp_ffs = 40.0;
  r.accel_lane_length = 100.0;
  r.decel_lane_length = 500.0;
  r.freeway_demand = 2800.0;
  r.ramp_demand = 1500.0;
  r.phf = 1.0;
  r.heavy_vehicle_pct = 0.05;
  EXPECT_TRUE(json::equal(FreewayFacility::build_ramp(f, 1, 0, 2800.0, 1500.0), r));
  hcm::merge_diverge::RampSegment::run_analysis(r);
  ASSERT_TRUE(r.density && r.speed_avg);
  ASSERT_GT(std::round(*r.density), 35.0);

  const double basic = basic_curve_speed(60.0, 4300.0 / (kFhv * 2));
  EXPECT_NEAR(f.speed[1][0], std::min(*r.speed_avg, basic), 1e-12);
  EXPECT_GT(f.density_pc[1][0], 45.0);
  // Graded on the ramp density, never worse than E.
  EXPECT_EQ(f.los[1][0], LevelOfService::E);
  EXPECT_FALSE(f.demand_based_los[1][0].has_value());

  // The diverge sees the whole flow arriving at the off-ramp.
  const SegmentSpeed d = FreewayFacility::engine_eval(f, 3, 0, 4300.0, 0.0, 600.0);
  hcm::merge_diverge::RampSegment dr = FreewayFacility::build_ramp(f, 3, 0, 4300.0, 600.0);
  EXPECT_EQ(dr.ramp_type, hcm::merge_diverge::RampType::OffRamp);
  hcm::merge_diverge::RampSegment::run_analysis(dr);
  EXPECT_EQ(d.ramp_density, dr.density);
  EXPECT_EQ(d.speed, std::min(*dr.speed_avg, basic_curve_speed(60.0, 4300.0 / (kFhv * 3))));
}

TEST(FreewayFacility, WeavingSegmentSpeedAndGrade) {
  FacilitySegment weave = seg(SegmentType::Weaving, 1500.0, 4);
  weave.on_ramp_demand = {500.0};
  weave.off_ramp_demand = {400.0};
  FreewayFacility f = facility({seg(SegmentType::Basic, 1500.0, 4), weave, seg(SegmentType::Basic, 1500.0, 4)},
                               {2014.0});
  f.interchange_density = 0.5;
  f = analysed(f);

  hcm::weaving::WeavingSegment w = FreewayFacility::build_weave(f, 1, 0, 2514.0);
  EXPECT_EQ(w.v_rf, 500.0);
  EXPECT_EQ(w.v_fr, 400.0);
  EXPECT_EQ(w.v_ff, 2514.0 - 900.0);
  EXPECT_EQ(w.interchange_density, 0.5);
  EXPECT_EQ(w.basic_freeway_capacity, 2300.0);
  hcm::weaving::WeavingSegment::run_analysis(w);
  ASSERT_TRUE(w.is_weaving.value_or(false));
  EXPECT_EQ(f.speed[1][0], std::min(*w.speed_avg, 60.0 - std::exp(-0.00162 * 1500.0) * (60.0 - 60.0)));

  // Served at half the demand (an oversaturated period), the ramp
  // movements scale with it.
  const hcm::weaving::WeavingSegment half = FreewayFacility::build_weave(f, 1, 0, 1257.0);
  EXPECT_EQ(half.v_rf, 250.0);
  EXPECT_EQ(half.v_fr, 200.0);

  // Beyond L_MAX: the basic curve (60 mi/h at this flow), but the weaving
  // LOS scale: 2514 veh/h over 4 lanes is 10.99 pc/mi/ln, B on it, A on the
  // basic one.
  f.segments[1].short_length_ft = 20000.0;
  f = analysed(f);
  EXPECT_EQ(f.speed[1][0], 60.0);
  EXPECT_NEAR(f.density_pc[1][0], 2514.0 / 4 / 60.0 / kFhv, 1e-12);
  EXPECT_EQ(f.los[1][0], LevelOfService::B);
  EXPECT_EQ(f.los[0][0], LevelOfService::A);
}

TEST(FreewayFacility, OverlappingRampTakesTheSlowerNeighbour) {
  FacilitySegment overlap = seg(SegmentType::OverlappingRamp, 1500.0, 3);
  FacilitySegment diverge = seg(SegmentType::Diverge, 1500.0, 3);
  diverge.off_ramp_demand = {1500.0};
  FreewayFacility f = analysed(facility({seg(SegmentType::Basic, 1500.0, 2), overlap, diverge, seg()}, {4200.0}));
  ASSERT_FALSE(f.oversaturated);
  const double diverge_speed = FreewayFacility::engine_eval(f, 2, 0, 4200.0, 0.0, 1500.0).speed;
  const double upstream = f.speed[0][0];
  const double own = basic_curve_speed(60.0, 4200.0 / (kFhv * 3));
  const double recovery = 60.0 - std::exp(-0.00162 * 1500.0) * (60.0 - upstream);
  EXPECT_EQ(f.speed[1][0], std::min({own, recovery, upstream, diverge_speed}));
  EXPECT_LT(f.speed[1][0], std::min(own, recovery));
}

// ---- document and queries ---------------------------------------------------------------

TEST(FreewayFacility, DocumentRoundTripKeepsResults) {
  FacilitySegment merge = seg(SegmentType::Merge);
  merge.on_ramp_demand = {500.0, 900.0};
  merge.work_zone = WorkZone{};
  merge.work_zone->total_lanes = 4;  // three of four lanes open
  merge.work_zone->open_lanes = 3;
  merge.ramp_metering = std::vector<double>{700.0};
  FreewayFacility f = analysed(facility({seg(), merge, seg()}, {5000.0, 6500.0}));
  ASSERT_TRUE(f.oversaturated);
  const std::string text = to_json(f);
  const auto back = FreewayFacility::from_json(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_TRUE(json::equal(*back, f));
  EXPECT_EQ(to_json(*back), text);

  EXPECT_EQ(FreewayFacility::from_json("{} x").error(),
            "invalid facility JSON: trailing characters at line 1 column 4");
}

// A result past the largest double is written null. Read back, each holds
// what the analysis held (inf), and the record equals the analysed one.
TEST(FreewayFacility, UnboundedResultsReadBackAsAnalysed) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::function<void(FreewayFacility&)> set;
    std::function<double(const FreewayFacility&)> read;  // the cell that must be inf
  };
  WorkZone closure;  // two of three lanes open
  const std::vector<Case> cases{
      {"demand past the largest double", [](auto& f) { f.mainline_demand[0] = 1.7e308, f.phf = 0.5; },
       [](const auto& f) { return f.dc_ratio[1][0]; }},
      {"lane capacity past it", [](auto& f) { f.c_ifl_override = 1e308; },
       [](const auto& f) { return f.capacity[0][1]; }},
      {"FFS x SAF past it", [](auto& f) {
         f.segments[1] = seg(SegmentType::Merge);
         f.segments[1].on_ramp_demand = {500.0};
         f.segments[1].saf = 1e308;
       }, [](const auto& f) { return f.speed[1][0]; }},
      {"a capacity of 0", [&](auto& f) {
         f.segments[1].lanes = 2;
         f.segments[1].caf = 5e-324;  // times the work zone's factor: 0
         f.segments[1].work_zone = closure;
       }, [](const auto& f) { return f.dc_ratio[1][1]; }},
  };
  for (const Case& c : cases) {
    FreewayFacility f = facility({seg(), seg(), seg()}, {4000.0, 3000.0});
    c.set(f);
    f = analysed(std::move(f));
    ASSERT_EQ(c.read(f), kInf) << c.name;
    const std::string text = to_json(f);
    const auto back = FreewayFacility::from_json(text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(c.read(*back), kInf) << c.name;
    EXPECT_TRUE(json::equal(*back, f)) << c.name;
    EXPECT_EQ(to_json(*back), text) << c.name;
  }
}

// A null that the inputs do not explain stays NaN: where their analysis
// gives a finite value (an edited document), in a row of another shape than
// the analysis's (its places do not correspond), and where the inputs are
// refused.
TEST(FreewayFacility, NullsTheInputsDoNotExplainReadAsNaN) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  FreewayFacility f = facility({seg(), seg()}, {1.7e308});
  f.phf = 0.5;
  f = analysed(std::move(f));
  ASSERT_EQ(f.demand[0][0], kInf);
  ASSERT_EQ(f.dc_ratio[1][0], kInf);
  f.speed[0][0] = kInf;  // finite in the analysis
  f.dc_ratio[0].push_back(1.0);  // two periods in a row of a one-period facility
  auto back = FreewayFacility::from_json(to_json(f));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_TRUE(std::isnan(back->speed[0][0]));
  EXPECT_EQ(back->demand[0][0], kInf);
  EXPECT_TRUE(std::isnan(back->dc_ratio[0][0]));
  EXPECT_EQ(back->dc_ratio[1][0], kInf);

  f.segments[0].lanes = 1;  // refused by the method
  back = FreewayFacility::from_json(to_json(f));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_TRUE(std::isnan(back->demand[0][0]));
  EXPECT_TRUE(std::isnan(back->dc_ratio[0][0]));
}

TEST(FreewayFacility, WholeAnalysisAveragesAndIndexes) {
  FreewayFacility f = facility({seg(SegmentType::Basic, 1000.0, 2), seg(SegmentType::Basic, 3000.0, 3)},
                               {3000.0, 3300.0});
  EXPECT_EQ(period_performance(f, 0).error(), "period 0 out of range (0 stored)");
  EXPECT_EQ(overall_speed(f).error(), "segment 0 out of range (0 stored)");
  EXPECT_EQ(overall_density_veh(f).error(), "segment 0 out of range (0 stored)");
  f = analysed(f);
  EXPECT_EQ(period_performance(f, 1).value(), &f.facility_performance[1]);
  EXPECT_EQ(period_performance(f, 2).error(), "period 2 out of range (2 stored)");

  double distance = 0, time = 0, weighted = 0, lane_length = 0;
  for (std::size_t t = 0; t < 2; ++t) {
    for (std::size_t i = 0; i < 2; ++i) {
      const double l = f.segments[i].length_ft;
      distance += l * f.volume_served[i][t];
      time += l * f.volume_served[i][t] / f.speed[i][t];
      weighted += f.segments[i].lanes * l * f.density_veh[i][t];
      lane_length += f.segments[i].lanes * l;
    }
  }
  EXPECT_NEAR(overall_speed(f).value(), distance / time, 1e-12);
  EXPECT_NEAR(overall_density_veh(f).value(), weighted / lane_length, 1e-12);

  // A document whose results cover fewer periods than its inputs.
  f.speed[1].pop_back();
  EXPECT_EQ(overall_speed(f).error(), "period 1 out of range (1 stored)");
  f.mainline_demand.clear();
  EXPECT_EQ(overall_speed(f).value(), 0.0);

  EXPECT_NEAR(total_length_mi(f), 4000.0 / 5280.0, 1e-15);
  EXPECT_EQ(repr(f), "FreewayFacility(segments=2, periods=0, length=0.76 mi, oversaturated=false)");
  EXPECT_EQ(describe(f), "Freeway facility with 2 segments over 0 analysis periods (0.76 mi)");
}

}  // namespace

namespace {

// The basic curve never runs above FFS x SAF: at FFS 60 and SAF 0.8 the
// capacity speed 2,300 / 45 = 51.1 lies above 48, so the segment runs at
// 48 mi/h up to capacity and, past it, at that speed at capacity; with SAF 1
// the curve falls to c / 45 and stays there past capacity.
TEST(FreewayFacility, BasicSpeedNeverAboveTheAdjustedFfs) {
  FreewayFacility f = facility({seg(), seg(), seg()}, {4000.0});
  f.segments[1].saf = 0.8;
  const double per_lane = kFhv * 3;  // veh/h per pc/h/ln
  for (double v_p : {500.0, 1700.0, 2000.0, 2300.0, 2600.0, 4000.0})
    EXPECT_EQ(FreewayFacility::engine_eval(f, 1, 0, v_p * per_lane, 0.0, 0.0).speed, 48.0) << v_p;
  EXPECT_DOUBLE_EQ(FreewayFacility::engine_eval(f, 0, 0, 2600.0 * per_lane, 0.0, 0.0).speed, 2300.0 / 45.0);
}

}  // namespace
