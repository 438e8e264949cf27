#pragma once
// HCM Chapter 25, Section 6: the planning-level freeway facility method.
//
// From AADT-based section inputs the method estimates, for four consecutive
// 15-minute analysis periods, each section's demand, demand-to-capacity
// ratio, delay rate, speed, density and queue, and for the whole facility its
// travel time, space mean speed, average density, total queue and LOS. It is
// self-contained: no segment model of Chapters 12 to 14 is called.
//
// One record holds the inputs and the latest results; its fields are in the
// key order of its JSON document, which each HCM_FIELDS line declares once.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hcm/common/city_type.hpp"
#include "hcm/common/level_of_service.hpp"
#include "hcm/common/terrain.hpp"
#include "hcm/utils/json/describe.hpp"
#include "hcm/utils/result.hpp"

namespace hcm::freeway_facilities {

using common::CityType;
using common::LevelOfService;
using common::Terrain;

// Kind of section; selects its capacity adjustment factor.
enum class PlanningSectionType : std::uint8_t { Basic, Weave, Ramp };
HCM_ENUM(PlanningSectionType, Basic, Weave, Ramp)

struct PlanningSection {
  PlanningSectionType sec_type = PlanningSectionType::Basic;
  double length_mi = 1.0;
  std::uint32_t lanes = 3;               // mainline lanes
  double inflow_aadt = 0.0;              // veh/day joining here (entering, in the first section)
  double outflow_aadt = 0.0;             // veh/day leaving here
  double weave_vr = 0.0;                 // weaving volume ratio (Weave sections only)
  std::optional<double> caf_override;    // replaces the section type's CAF, unlimited
};
// Every key optional; an array may stop early.
HCM_FIELDS(PlanningSection, sec_type, length_mi, lanes, inflow_aadt, outflow_aadt, weave_vr, caf_override)

// One section in one period.
struct PlanningSectionResult {
  double demand_pc = 0.0;                // pc/h, queued demand of the previous period included
  double dc_ratio = 0.0;                 // 0 where the capacity is not positive
  double delay_rate = 0.0;               // s/mi
  double travel_rate = 0.0;              // s/mi
  double travel_time_s = 0.0;
  double speed = 0.0;                    // mi/h
  double density = 0.0;                  // pc/mi/ln, at most the jam density 190
  // The period's excess vehicles (excess pc/h x 0.25 h) over lanes x the
  // jam density 190.
  double queue_length_mi = 0.0;
};
// Results are complete or absent: every key required. A non-finite value is
// written as null and reads back as NaN.
HCM_FIELDS(PlanningSectionResult, HCM_REQUIRED_RESULT(demand_pc), HCM_REQUIRED_RESULT(dc_ratio),
           HCM_REQUIRED_RESULT(delay_rate), HCM_REQUIRED_RESULT(travel_rate), HCM_REQUIRED_RESULT(travel_time_s),
           HCM_REQUIRED_RESULT(speed), HCM_REQUIRED_RESULT(density), HCM_REQUIRED_RESULT(queue_length_mi))

// The facility in one period.
struct PlanningFacilityResult {
  bool oversaturated = false;            // some section's d/c ratio above 1
  double travel_time_min = 0.0;
  double space_mean_speed = 0.0;         // mi/h
  double avg_density = 0.0;              // lane-mile-weighted, pc/mi/ln
  double total_queue_mi = 0.0;
  LevelOfService los = LevelOfService::A;
};
HCM_FIELDS(PlanningFacilityResult, HCM_REQUIRED(oversaturated), HCM_REQUIRED_RESULT(travel_time_min),
           HCM_REQUIRED_RESULT(space_mean_speed), HCM_REQUIRED_RESULT(avg_density),
           HCM_REQUIRED_RESULT(total_queue_mi), HCM_REQUIRED(los))

struct PlanningFacility {
  // Inputs.
  std::vector<PlanningSection> sections;  // upstream to downstream
  double ffs = 60.0;                      // facility free-flow speed, mi/h
  double k_factor = 0.09;                 // share of the AADT in the analysis hour
  double growth_factor = 1.0;             // multiplies every AADT
  double phf = 0.9;
  double pct_sut = 0.0;                   // single-unit trucks, fraction
  double pct_tt = 0.0;                    // tractor-trailers, fraction
  Terrain terrain = Terrain::Level;
  CityType city_type = CityType::Urban;

  // Results: [section][period] and [period]. The record never checks their
  // shape against `sections` (a document may carry any shape).
  std::vector<std::vector<PlanningSectionResult>> section_results;
  std::vector<PlanningFacilityResult> facility_results;

  // Reads a planning facility document; a failure is
  // "invalid planning facility JSON: " and the reader's message. The
  // results it carries as null are restored (restore_unbounded).
  static Result<PlanningFacility> from_json(std::string_view text);
};
// Every key optional; an array may stop early.
HCM_FIELDS(PlanningFacility, sections, ffs, k_factor, growth_factor, phf, pct_sut, pct_tt, terrain, city_type,
           section_results, facility_results)

// The whole record as one compact document.
std::string to_json(const PlanningFacility& facility);

// The method always evaluates this many periods.
inline constexpr std::size_t kPlanningPeriods = 4;

// Runs the method: replaces both result lists. A section passes on at most
// its capacity; its excess stays in its own queue and is carried into its
// next period. A record without sections fails with
// "planning facility has no sections", one whose pct_sut + pct_tt is not a
// fraction from 0 to 1 with a message naming them, one with an
// outflow_aadt above the AADT reaching its section (the inflows up to it
// less the outflows before it) with a message naming the section; each
// keeps its results.
Result<void> run_analysis(PlanningFacility& facility);

// Each result the document wrote as null (NaN when read) takes the value
// that is not finite which the method run on the record's inputs gives at
// its place: an infinite demand, d/c or density where the AADTs times the
// factors overflow a double, for one. Where the inputs are refused, or the
// method gives a finite value there, the NaN stays. It costs a run:
// from_json calls it only where the reader met a null result.
void restore_unbounded(PlanningFacility& facility);

// Sum of the sections' lengths in section order, mi.
double total_length_mi(const PlanningFacility& facility);

// "PlanningFacility(sections=3, length=2.50 mi)".
std::string repr(const PlanningFacility& facility);

// Stored results by index. A failure is the index message
// "{name} {value} out of range ({count} stored)", `section` checked before
// `period`; the caller raises it as an IndexError.
Result<const PlanningSectionResult*> section_result(const PlanningFacility& facility, std::size_t section,
                                                    std::size_t period);
Result<const PlanningFacilityResult*> facility_result(const PlanningFacility& facility, std::size_t period);

}  // namespace hcm::freeway_facilities
