/*
 * Checks the planning-level freeway analysis, where run_analysis fills a section-by-period matrix
 * of section results and a per-period list of facility results that aggregate the sections by
 * length. The cases cover worked examples, refusals of impossible input, the delay-curve and
 * capacity classes, section-type capacity factors, LOS bands, the indexed accessors and a JSON
 * round trip. The helpers build sections and facilities that set only the fields a case needs.
 * run() passes a facility through the analysis by value, so a case can edit the record and run it
 * again. A refused run leaves any earlier results as they were.
 */
#include "hcm/freeway_facilities/planning.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "hcm/utils/json/json.hpp"

namespace {

using namespace hcm::freeway_facilities;
using hcm::common::CityType;
using hcm::common::LevelOfService;

// Sets only the geometry and the two AADTs, and every other section field keeps its default. The
// worked examples rely on that default giving a capacity factor of 1 (5400 / 6900 = 0.7826 below).
PlanningSection basic(double length_mi, std::uint32_t lanes, double inflow_aadt, double outflow_aadt = 0.0) {
  PlanningSection s;
  s.length_mi = length_mi;
  s.lanes = lanes;
  s.inflow_aadt = inflow_aadt;
  s.outflow_aadt = outflow_aadt;
  return s;
}

// k_factor 1 and no trucks make a section's demand increment equal to its
// net AADT, so demands can be set exactly.
PlanningFacility unit_demand_facility(std::vector<PlanningSection> sections, double phf = 1.0) {
  PlanningFacility f;
  f.sections = std::move(sections);
  f.k_factor = 1.0;
  // With the default argument PHF 1, all four periods carry the same demand
  // (PeakHourFactorShapesThePeriods checks this), so a test's AADT is also each period's pc/h.
  f.phf = phf;
  return f;
}

// Takes and returns the facility by value so callers write f = run(f). A failed analysis records a
// non-fatal failure with its message and still returns the record, so the test goes on.
PlanningFacility run(PlanningFacility f) {
  auto r = run_analysis(f);
  EXPECT_TRUE(r.has_value()) << r.error();
  return f;
}

// One mile, three lanes, 60000 AADT and the facility defaults give a capacity of 3 x 2300 = 6900
// pc/h. The period demands 5400, 6000, 5400 and 4800 fit the PHF rule in the validation message:
// the peak is 5400 / PHF and the last is (2 - 1/PHF) x 5400, both with PHF 0.9.
TEST(PlanningFacility, WorkedExampleThreeLanes) {
  PlanningFacility f;
  f.sections = {basic(1.0, 3, 60000.0)};
  f = run(f);

  ASSERT_EQ(f.section_results.size(), 1u);
  ASSERT_EQ(f.section_results[0].size(), 4u);
  ASSERT_EQ(f.facility_results.size(), 4u);
  struct Expected {
    double demand, ratio, delay_rate, speed, density;
    LevelOfService los;
  };
  // Row 0 traced: a ratio of 5400 / 6900 = 0.7826 gives a delay of 0.747 s/mi and a travel rate of
  // 60.747 s/mi. That makes the speed 3600 / 60.747 = 59.26 mi/h and the density 5400 / 3 / 59.26
  // = 30.37. Row 3's ratio 0.6957 is under the 0.72 threshold, so the speed stays 60 and the
  // density is 4800 / 180 = 26.67.
  const Expected expected[] = {
      {5400, 0.7826, 0.747, 59.26, 30.37, LevelOfService::D},
      {6000, 0.8696, 3.051, 57.10, 35.03, LevelOfService::E},
      {5400, 0.7826, 0.747, 59.26, 30.37, LevelOfService::D},
      {4800, 0.6957, 0.0, 60.0, 26.67, LevelOfService::D},
  };
  for (std::size_t j = 0; j < 4; ++j) {
    SCOPED_TRACE(j);
    const PlanningSectionResult& r = f.section_results[0][j];
    const PlanningFacilityResult& p = f.facility_results[j];
    EXPECT_NEAR(r.demand_pc, expected[j].demand, 1e-9);
    EXPECT_NEAR(r.dc_ratio, expected[j].ratio, 5e-5);
    EXPECT_NEAR(r.delay_rate, expected[j].delay_rate, 5e-4);
    EXPECT_NEAR(r.travel_rate, 60.0 + r.delay_rate, 1e-12);
    EXPECT_NEAR(r.speed, expected[j].speed, 5e-3);
    EXPECT_NEAR(r.density, expected[j].density, 5e-3);
    EXPECT_EQ(r.queue_length_mi, 0.0);
    EXPECT_EQ(r.travel_time_s, r.travel_rate);  // one mile
    EXPECT_FALSE(p.oversaturated);
    EXPECT_EQ(p.los, expected[j].los);
    EXPECT_EQ(p.total_queue_mi, 0.0);
    // With one section, the facility aggregates equal that section's values, with travel time
    // turned from seconds into minutes.
    EXPECT_DOUBLE_EQ(p.travel_time_min, r.travel_time_s / 60.0);
    EXPECT_DOUBLE_EQ(p.space_mean_speed, r.speed);
    EXPECT_DOUBLE_EQ(p.avg_density, r.density);
  }
  EXPECT_EQ(f.section_results[0][3].delay_rate, 0.0);  // ratio below 0.72
}

TEST(PlanningFacility, WorkedExampleTwoLanesQueuesAcrossPeriods) {
  PlanningFacility f;
  f.sections = {basic(1.0, 2, 60000.0)};
  f = run(f);

  // Two lanes give 4600 pc/h, and each period's unserved demand is added to the next. 5400 leaves
  // 800; 6000 + 800 = 6800 leaves 2200; 5400 + 2200 = 7600 leaves 3000; 4800 + 3000 = 7800 leaves
  // 3200.
  const std::array<double, 4> demand{5400, 6800, 7600, 7800};
  const std::array<double, 4> excess{800, 2200, 3000, 3200};
  for (std::size_t j = 0; j < 4; ++j) {
    SCOPED_TRACE(j);
    const PlanningSectionResult& r = f.section_results[0][j];
    EXPECT_NEAR(r.demand_pc, demand[j], 1e-9);
    EXPECT_NEAR(r.dc_ratio, demand[j] / 4600.0, 1e-12);
    // queue = the period's excess vehicles / (lanes x the jam density 190)
    EXPECT_NEAR(r.queue_length_mi, excess[j] * 0.25 / (2.0 * 190.0), 1e-12);
    // Density under a queue is only bounded by the jam density here; its exact value is not
    // pinned.
    EXPECT_LE(r.density, 190.0);
    EXPECT_TRUE(f.facility_results[j].oversaturated);
    EXPECT_EQ(f.facility_results[j].los, LevelOfService::F);
    // With a single section, the facility's queue total is that section's queue.
    EXPECT_EQ(f.facility_results[j].total_queue_mi, r.queue_length_mi);
  }
}

TEST(PlanningFacility, NoSectionsFailsAndKeepsEarlierResults) {
  PlanningFacility empty;
  auto r = run_analysis(empty);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "planning facility has no sections");
  // A refused run writes no results.
  EXPECT_TRUE(empty.section_results.empty());
  EXPECT_TRUE(empty.facility_results.empty());

  PlanningFacility f = run(unit_demand_facility({basic(1.0, 2, 1000.0)}));
  const auto before = f.facility_results.size();
  const double speed = f.facility_results[0].space_mean_speed;
  // Clearing the sections after a good run makes the next run fail. That refusal must leave the
  // one-section results and their values untouched.
  f.sections.clear();
  r = run_analysis(f);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(f.facility_results.size(), before);
  EXPECT_EQ(f.facility_results[0].space_mean_speed, speed);
  // section_results keeps the row of the removed section, so after a failed run its size can
  // differ from the number of sections.
  EXPECT_EQ(f.section_results.size(), 1u);
}

TEST(PlanningFacility, RunReplacesResultsOfAnyShapeAndRepeatsExactly) {
  PlanningFacility f = unit_demand_facility({basic(1.0, 2, 1000.0), basic(0.5, 2, 200.0)});
  // Stale results of the wrong shape (7 rows, 9 periods) must come out as 2 sections x 4 periods.
  f.section_results.assign(7, std::vector<PlanningSectionResult>(1));
  f.facility_results.assign(9, PlanningFacilityResult{});
  f = run(f);
  ASSERT_EQ(f.section_results.size(), 2u);
  EXPECT_EQ(f.section_results[1].size(), 4u);
  EXPECT_EQ(f.facility_results.size(), 4u);

  // The record run again already holds results. The demands and speeds must still match bit for
  // bit, so no earlier output feeds back into the inputs.
  PlanningFacility again = run(f);
  for (std::size_t i = 0; i < 2; ++i)
    for (std::size_t j = 0; j < 4; ++j) {
      EXPECT_EQ(again.section_results[i][j].demand_pc, f.section_results[i][j].demand_pc);
      EXPECT_EQ(again.section_results[i][j].speed, f.section_results[i][j].speed);
    }
  // Downstream sections see every upstream increment.
  EXPECT_EQ(f.section_results[1][0].demand_pc, 1200.0);
}

TEST(PlanningFacility, RunningDemandFloorsAtZeroBeforeCarriedExcess) {
  // A one-lane bottleneck passes on its 2,300 pc/h of the 3,000 demanded; the
  // 2,800 leaving after it (no more than the 3,000 AADT reaching the exit)
  // leave 0 behind, not a negative demand, and the section it leaves carries
  // what reaches it.
  PlanningFacility f = run(unit_demand_facility({basic(1.0, 1, 3000.0), basic(1.0, 3, 0.0, 2800.0),
                                                 basic(1.0, 3, 500.0)}));
  EXPECT_EQ(f.section_results[1][0].demand_pc, 2300.0);
  EXPECT_EQ(f.section_results[2][0].demand_pc, 500.0);
}

TEST(PlanningFacility, ImpossibleInputsAreRefusedBeforeAnyWork) {
  // Below PHF 0.5 the fourth period's factor 2 - 1/PHF is negative; a section
  // without lanes has no capacity.
  const std::pair<PlanningFacility, std::string> cases[] = {
      {unit_demand_facility({basic(1.0, 1, 3000.0)}, 0.25),
       "phf must be in [0.5, 1] (the fourth period carries 2 - 1/PHF of the hourly demand), got 0.25"},
      {unit_demand_facility({basic(1.0, 0, 1000.0), basic(1.0, 3, 0.0)}), "section 0: lanes must be in [1, inf), got 0"},
      {unit_demand_facility({basic(1.0, 3, 1000.0), basic(-1.0, 3, 0.0)}),
       "section 1: length_mi must be in [0, inf), got -1"},
      {unit_demand_facility({basic(1.0, 2, 1000.0)}, 0.0),
       "phf must be in [0.5, 1] (the fourth period carries 2 - 1/PHF of the hourly demand), got 0"},
      {unit_demand_facility({basic(1.0, 3, 1000.0), basic(1.0, 3, 0.0, 3000.0), basic(1.0, 3, 500.0)}),
       "section 1: outflow_aadt must be at most the 1000 AADT reaching it (the inflows up to it less the outflows "
       "before it), got 3000"},
  };
  // ffs is a facility field that neither helper sets, so this case is built apart from the array.
  // Its message prints the value as NaN.
  PlanningFacility nan_ffs = unit_demand_facility({basic(1.0, 2, 1000.0)});
  nan_ffs.ffs = std::nan("");
  // The pairs are copied out of an initializer list, so each case runs on its own facility.
  for (auto [facility, message] : {cases[0], cases[1], cases[2], cases[3], cases[4],
                                   std::pair{nan_ffs, std::string("ffs must be in (0, inf), got NaN")}}) {
    PlanningFacility f = facility;
    auto r = run_analysis(f);
    ASSERT_FALSE(r.has_value()) << message;
    EXPECT_EQ(r.error(), message);
    // Refusals come before any result is written: a facility that started without results must
    // still have none.
    EXPECT_TRUE(f.section_results.empty());
  }
}

// The delay-rate row is chosen by the nearest multiple of 5 to ffs; a ratio
// exactly at the row's threshold takes the cubic, just below it gives 0.
struct CurveCase {
  // Free-flow speed, which picks both the delay-curve row and the base capacity.
  double ffs;
  double base_capacity;  // pc/h/ln
  // x0 is the d/c ratio from which the cubic c0 + c1 x + c2 x^2 + c3 x^3 applies; below it the
  // delay rate is 0.
  double x0, c0, c1, c2, c3;
};
// The capacities follow 1700 + 10 x ffs up to 2400: 45 gives 2150, 57.5 gives 2275, and 75 and 80
// stay at 2400. 57.5 takes the 60 row and 62.5 the 65 row, while 45, 55 and 80 share one row.
const CurveCase kCurveCases[] = {
    {60.0, 2300, 0.72, -9.33, 83.21, -184.84, 121.35},
    {57.5, 2275, 0.72, -9.33, 83.21, -184.84, 121.35},
    {62.5, 2325, 0.62, -8.0, 56.34, -127.33, 92.45},
    {65.0, 2350, 0.62, -8.0, 56.34, -127.33, 92.45},
    {70.0, 2400, 0.52, -5.44, 35.58, -85.48, 71.24},
    {75.0, 2400, 0.44, -5.82, 34.04, -77.97, 68.99},
    {80.0, 2400, 0.82, -0.12, 99.2, -248.99, 156.43},
    {55.0, 2250, 0.82, -0.12, 99.2, -248.99, 156.43},
    {45.0, 2150, 0.82, -0.12, 99.2, -248.99, 156.43},
};

TEST(PlanningFacility, DelayRateCurveAndBaseCapacityBySpeedClass) {
  for (const CurveCase& c : kCurveCases) {
    SCOPED_TRACE(c.ffs);
    const double at_threshold = c.x0 * c.base_capacity;  // exact for every case
    // One lane and unit demand make the ratio at_threshold / base_capacity, which is exactly x0.
    PlanningFacility f = unit_demand_facility({basic(1.0, 1, at_threshold)});
    f.ffs = c.ffs;
    f = run(f);
    const PlanningSectionResult& r = f.section_results[0][0];
    ASSERT_EQ(r.dc_ratio, c.x0);
    const double x = c.x0;
    // The 70 and 75 mi/h cubics dip below 0 at their thresholds: no delay there.
    EXPECT_NEAR(r.delay_rate, std::fmax(c.c0 + c.c1 * x + c.c2 * x * x + c.c3 * x * x * x, 0.0), 1e-9);
    // 3600 / ffs is the free-flow travel rate in s/mi, 60 at 60 mi/h; the delay rate adds to it.
    EXPECT_DOUBLE_EQ(r.travel_rate, 3600.0 / c.ffs + r.delay_rate);

    // One pc/h less puts the ratio just under x0, where the delay must be exactly 0.
    f.sections[0].inflow_aadt = at_threshold - 1.0;
    f = run(f);
    EXPECT_EQ(f.section_results[0][0].delay_rate, 0.0);
  }
  // 57.4 belongs to the 55 class: a ratio of 0.75 is still free of delay
  // there, where the 60 mi/h curve would already add some.
  PlanningFacility f = unit_demand_facility({basic(1.0, 1, 0.75 * 2274.0)});
  f.ffs = 57.4;
  f = run(f);
  EXPECT_EQ(f.section_results[0][0].delay_rate, 0.0);
}

// Expected capacity adjustment factor per section type, length and weaving ratio. Weave rows
// follow length_ft x 2.43e-5 + 0.884 - 0.0752 x weave_vr, capped at 1 from above.
struct CafCase {
  const char* name;
  PlanningSectionType type;
  double length_mi;
  double weave_vr;
  // When set, this is used as the factor whatever the type: even above 1 (1.2), and even under a
  // weave's computed value (0.5).
  std::optional<double> caf_override;
  double caf;
};
// Weave traces: 1 mi at vr 0.2 gives 0.128 + 0.869 = 0.997. 5 mi gives about 1.53, which is capped
// at 1. 0.1 mi at vr 1 gives 0.013 + 0.809 = 0.822, with no lower bound.
const CafCase kCafCases[] = {
    {"basic", PlanningSectionType::Basic, 1.0, 0.0, std::nullopt, 1.0},
    {"ramp", PlanningSectionType::Ramp, 1.0, 0.0, std::nullopt, 0.9},
    {"weave formula", PlanningSectionType::Weave, 1.0, 0.2, std::nullopt, 5280.0 * 2.43e-5 + (0.884 - 0.0752 * 0.2)},
    {"weave capped at 1", PlanningSectionType::Weave, 5.0, 0.0, std::nullopt, 1.0},
    {"weave unlimited below", PlanningSectionType::Weave, 0.1, 1.0, std::nullopt,
     (0.1 * 5280.0) * 2.43e-5 + (0.884 - 0.0752 * 1.0)},
    {"override on ramp", PlanningSectionType::Ramp, 1.0, 0.0, 1.2, 1.2},
    {"override on weave", PlanningSectionType::Weave, 5.0, 0.0, 0.5, 0.5},
};

TEST(PlanningFacility, CapacityAdjustmentBySectionType) {
  for (const CafCase& c : kCafCases) {
    SCOPED_TRACE(c.name);
    PlanningSection s = basic(c.length_mi, 2, 1000.0);
    s.sec_type = c.type;
    s.weave_vr = c.weave_vr;
    s.caf_override = c.caf_override;
    PlanningFacility f = run(unit_demand_facility({s}));
    // Two lanes at the 60 mi/h base of 2300 make the ratio 1000 / (4600 x CAF). DOUBLE_EQ allows
    // for the method's own order of operations.
    EXPECT_DOUBLE_EQ(f.section_results[0][0].dc_ratio, 1000.0 / (2.0 * (2300.0 * c.caf)));
  }
}

TEST(PlanningFacility, RatioOfExactlyOneIsNotOversaturated) {
  // 2300 pc/h on one lane is a ratio of exactly 1.0. It must count as not oversaturated and queue
  // nothing, while 2301 is just over and makes the period LOS F.
  PlanningFacility f = run(unit_demand_facility({basic(1.0, 1, 2300.0), basic(1.0, 3, 0.0)}));
  EXPECT_EQ(f.section_results[0][0].dc_ratio, 1.0);
  EXPECT_FALSE(f.facility_results[0].oversaturated);
  EXPECT_EQ(f.section_results[0][0].queue_length_mi, 0.0);

  f.sections[0].inflow_aadt = 2301.0;
  f = run(f);
  EXPECT_TRUE(f.facility_results[0].oversaturated);
  EXPECT_EQ(f.facility_results[0].los, LevelOfService::F);
}

// At ffs 60 with no delay the speed is exactly 60, so density = demand / 60
// on one lane; CAF 2 keeps the ratio below the delay threshold.
struct LosCase {
  CityType city;
  double density;
  LevelOfService los;
};
// Urban bands: 11 is still A, 11.5 is B, 45 is E and 45.25 is F. Rural bands end A at 6 and E at
// 39, with 39.5 F, and zero density is A.
const LosCase kLosCases[] = {
    {CityType::Urban, 11.0, LevelOfService::A},   {CityType::Urban, 11.5, LevelOfService::B},
    {CityType::Urban, 26.0, LevelOfService::C},   {CityType::Urban, 35.0, LevelOfService::D},
    {CityType::Urban, 45.0, LevelOfService::E},   {CityType::Urban, 45.25, LevelOfService::F},
    {CityType::Rural, 6.0, LevelOfService::A},    {CityType::Rural, 14.0, LevelOfService::B},
    {CityType::Rural, 39.0, LevelOfService::E},   {CityType::Rural, 39.5, LevelOfService::F},
    {CityType::Rural, 0.0, LevelOfService::A},
};

TEST(PlanningFacility, FacilityLosByCityType) {
  for (const LosCase& c : kLosCases) {
    SCOPED_TRACE(c.density);
    // At 60 mi/h with no delay, a demand of density x 60 on one lane gives that density exactly;
    // for example, 45.25 gives 2715 pc/h.
    PlanningSection s = basic(1.0, 1, c.density * 60.0);
    // CAF 2 doubles the capacity to 4600, so even 2715 pc/h is a ratio of 0.59, under the 0.72
    // delay threshold.
    s.caf_override = 2.0;
    PlanningFacility f = unit_demand_facility({s});
    f.city_type = c.city;
    f = run(f);
    ASSERT_EQ(f.facility_results[0].avg_density, c.density);
    EXPECT_FALSE(f.facility_results[0].oversaturated);
    EXPECT_EQ(f.facility_results[0].los, c.los);
  }
}

TEST(PlanningFacility, FacilityAggregatesWeightByLength) {
  PlanningSection a = basic(2.0, 1, 600.0);
  PlanningSection b = basic(1.0, 1, 600.0);  // running demand 1200: density 20
  PlanningFacility f = run(unit_demand_facility({a, b}));
  const PlanningFacilityResult& p = f.facility_results[0];
  // Section a carries 600 pc/h on one lane at 60, a density of 10 over 2 mi. The length weights
  // give (20 + 20) / 3 = 13.33.
  EXPECT_DOUBLE_EQ(p.avg_density, (10.0 * 2.0 + 20.0 * 1.0) / 3.0);
  EXPECT_DOUBLE_EQ(p.travel_time_min, 3.0);  // 3 mi at 60 mi/h
  // Space mean speed is total length over total time: 3 mi in 3 min.
  EXPECT_DOUBLE_EQ(p.space_mean_speed, 60.0);

  // Sections of zero length: no travel time, so the speed is ffs and the
  // average density 0.
  PlanningFacility z = run(unit_demand_facility({basic(0.0, 2, 1000.0), basic(0.0, 2, 500.0)}));
  for (const PlanningFacilityResult& r : z.facility_results) {
    EXPECT_EQ(r.avg_density, 0.0);
    EXPECT_EQ(r.space_mean_speed, 60.0);
    EXPECT_EQ(r.travel_time_min, 0.0);
  }
}

TEST(PlanningFacility, PeakHourFactorShapesThePeriods) {
  PlanningFacility flat = run(unit_demand_facility({basic(1.0, 3, 3000.0)}, 1.0));
  // PHF 1 makes every period equal the hourly demand, 3000 each here.
  for (std::size_t j = 0; j < 4; ++j) EXPECT_EQ(flat.section_results[0][j].demand_pc, 3000.0);

  // k_factor and PHF stay at 1, so only the growth factor and the heavy-vehicle factor scale the
  // 1000 AADT.
  PlanningFacility truck = unit_demand_facility({basic(1.0, 3, 1000.0)});
  truck.pct_sut = 0.05;
  truck.pct_tt = 0.05;
  truck.growth_factor = 2.0;
  truck.terrain = Terrain::Rolling;  // E = 2: f_HV = 1 / 1.2
  truck = run(truck);
  EXPECT_DOUBLE_EQ(truck.section_results[0][0].demand_pc, 1000.0 * 2.0 * 1.2);
  truck.terrain = Terrain::Level;  // E = 1: f_HV = 1 / 1.1
  // Rerunning the same record with only the terrain changed isolates its effect: 2400 pc/h on
  // rolling ground, 2200 on level.
  truck = run(truck);
  EXPECT_DOUBLE_EQ(truck.section_results[0][0].demand_pc, 1000.0 * 2.0 * 1.1);
}

TEST(PlanningFacility, IndexedResultsAndRepr) {
  PlanningFacility f;
  // An empty facility prints zero sections and a length formatted to two decimals.
  EXPECT_EQ(repr(f), "PlanningFacility(sections=0, length=0.00 mi)");
  // A bad index gives an error naming it and the count stored.
  EXPECT_EQ(facility_result(f, 0).error(), "period 0 out of range (0 stored)");
  EXPECT_EQ(section_result(f, 0, 0).error(), "section 0 out of range (0 stored)");

  f.sections = {basic(1.0, 3, 1000.0), basic(1.0, 3, 0.0), basic(0.5, 3, 0.0)};
  EXPECT_EQ(repr(f), "PlanningFacility(sections=3, length=2.50 mi)");
  EXPECT_EQ(total_length_mi(f), 2.5);
  f = run(f);
  EXPECT_EQ(facility_result(f, 4).error(), "period 4 out of range (4 stored)");
  // The section index is checked before the period, so a pair with both out of range reports the
  // section.
  EXPECT_EQ(section_result(f, 3, 9).error(), "section 3 out of range (3 stored)");  // section first
  EXPECT_EQ(section_result(f, 2, 4).error(), "period 4 out of range (4 stored)");
  ASSERT_TRUE(section_result(f, 2, 3).has_value());
  // Success gives a pointer into the stored vectors.
  EXPECT_EQ(*section_result(f, 2, 3), &f.section_results[2][3]);
  EXPECT_EQ(*facility_result(f, 3), &f.facility_results[3]);

  // A ragged stored matrix: the period bound is the section's own list.
  f.section_results[1].resize(2);
  EXPECT_EQ(section_result(f, 1, 2).error(), "period 2 out of range (2 stored)");
}

// AADTs times the factors past the largest double: the demands, ratios and
// densities are infinite, written null, and read back as the method's inf.
// A null the inputs do not explain (the method gives a number there) stays
// NaN.
TEST(PlanningFacility, UnboundedResultsReadBackAsAnalysed) {
  PlanningFacility f = run(unit_demand_facility({basic(1.0, 3, 1.7e308), basic(1e308, 2, 1e308)}, 0.5));
  ASSERT_TRUE(std::isinf(f.section_results[0][1].dc_ratio));  // the peak period: twice the hourly rate
  ASSERT_TRUE(std::isinf(f.facility_results[0].avg_density));
  // Infinite values are written to JSON as null.
  const std::string text = to_json(f);
  auto back = PlanningFacility::from_json(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_TRUE(std::isinf(back->section_results[0][1].dc_ratio));
  // Reading back must give a record equal field by field, and writing it again must reproduce the
  // text byte for byte.
  EXPECT_TRUE(hcm::utils::json::equal(*back, f));
  EXPECT_EQ(to_json(*back), text);

  f.section_results[0][0].speed = std::numeric_limits<double>::infinity();  // finite in the method
  back = PlanningFacility::from_json(to_json(f));
  ASSERT_TRUE(back.has_value()) << back.error();
  // Null reads back as inf only where the inputs make the method's result infinite; here the speed
  // comes back NaN.
  EXPECT_TRUE(std::isnan(back->section_results[0][0].speed));
}

}  // namespace
