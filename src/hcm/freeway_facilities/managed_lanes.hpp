#pragma once
// HCM Chapter 10 managed-lane freeway facility: a general-purpose (GP) facility
// with a parallel managed-lane (ML) lane group.
//
// The GP lanes are a complete Chapter 10 facility (`gp`), analysed by its own
// engine with the cross-weave capacity reduction of HCM Equations 13-24 and
// 13-25 applied to each period's CAF. The managed lanes are evaluated
// segment by segment and period by
// period with the Chapter 12 basic managed-lane model, slowed by the adjacent
// GP density where the separation type allows friction (Step A-13); a cell
// whose flow rate exceeds the lane's capacity carries its capacity at the
// model's speed at capacity (graded F). Each period then gets the
// performance of the GP lane group, of the ML lane group and of both
// together, over the flows the managed lanes serve.
//
// Indexing: entry k of `ml` and of `cross_weave` belongs to GP segment k;
// result matrices are [segment][period] with a row for every GP segment
// (segments without a managed lane included).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hcm/basicfreeways/managed_lanes.hpp"
#include "hcm/common/level_of_service.hpp"
#include "hcm/freeway_facilities/freeway_facilities.hpp"
#include "hcm/utils/json/describe.hpp"
#include "hcm/utils/result.hpp"

namespace hcm::freeway_facilities {

using basicfreeways::ManagedLaneType;

// The managed lane beside one GP segment.
struct MlSegmentInput {
  ManagedLaneType lane_type = ManagedLaneType::ContinuousAccess;
  std::uint32_t lanes = 1;                 // 0 is analysed as 1
  std::optional<double> ffs;               // mi/h; absent: the facility's ml_ffs
  double caf = 1.0;
  double saf = 1.0;
  std::vector<double> on_ramp_demand;      // veh/h joining the managed lanes, per period
  std::vector<double> off_ramp_demand;     // veh/h leaving the managed lanes, per period
};
// Every key optional; an array may stop early.
HCM_FIELDS(MlSegmentInput, lane_type, lanes, ffs, caf, saf, on_ramp_demand, off_ramp_demand)

// Cross-weave movement at one GP segment: traffic crossing the GP lanes to
// or from a managed-lane access point.
struct CrossWeave {
  std::vector<double> cw_demand_pc;        // pc/h per period; missing or <= 0: none that period
  double l_cw_min_ft = 0.0;                // minimum cross-weave length, ft
};
HCM_FIELDS(CrossWeave, HCM_REQUIRED(cw_demand_pc), HCM_REQUIRED(l_cw_min_ft))

// Performance of one lane group in one period.
struct LaneGroupPerformance {
  double space_mean_speed = 0.0;           // mi/h
  double avg_density_veh = 0.0;            // veh/mi/ln
  double avg_density_pc = 0.0;             // pc/mi/ln
  LevelOfService los = LevelOfService::A;  // Exhibit 10-6
};
// Complete or absent: every key required. A non-finite value is written as
// null and reads back as NaN.
HCM_FIELDS(LaneGroupPerformance, HCM_REQUIRED_RESULT(space_mean_speed), HCM_REQUIRED_RESULT(avg_density_veh),
           HCM_REQUIRED_RESULT(avg_density_pc), HCM_REQUIRED(los))

struct ManagedLaneFacility {
  // ---- inputs ----
  FreewayFacility gp;                                // the GP lanes, with their own results
  std::vector<std::optional<MlSegmentInput>> ml;     // per GP segment; absent: no managed lane
  std::vector<double> ml_entry_demand;               // veh/h entering upstream of segment 0, per period
  double ml_ffs = 60.0;                              // mi/h, where an entry has no ffs
  std::vector<std::optional<CrossWeave>> cross_weave;  // per GP segment, or empty

  // ---- results: [segment][period] unless noted; never checked against the
  // inputs' shape (a document may carry any shape) ----
  Matrix ml_demand;                                  // veh/h
  Matrix ml_capacity;                                // veh/h
  Matrix ml_dc_ratio;
  Matrix ml_speed;                                   // mi/h
  Matrix ml_density_veh;                             // veh/mi/ln
  Matrix ml_density_pc;                              // pc/mi/ln
  std::vector<std::vector<LevelOfService>> ml_los;
  std::vector<std::vector<bool>> ml_friction_active;
  std::vector<LaneGroupPerformance> gp_group_performance;  // [period]
  std::vector<LaneGroupPerformance> ml_group_performance;  // [period]
  std::vector<PeriodPerformance> facility_performance;     // [period], both lane groups

  // Reads a managed-lane facility document; a failure is
  // "invalid ML facility JSON: " and the reader's message. The lengths of
  // `ml` and `cross_weave` are not checked here. The results it carries as
  // null, those of `gp` included, are restored (restore_unbounded).
  static Result<ManagedLaneFacility> from_json(std::string_view text);

  // The whole method: the counts of `ml` and `cross_weave`, the inputs of
  // the GP facility (FreewayFacility::check_inputs, when its layout passes)
  // and of the managed lanes (a factor not above 0, an entry, ramp or
  // cross-weave flow that is negative or not finite, an exit taking more
  // than reaches it), then the GP engine with the cross-weave CAF
  // schedules in place of the document's (each period's CAF times 1 - CRF;
  // the document's schedules are back after it), then every ML result and
  // the three performance lists, rebuilt from scratch. A failure changes
  // nothing.
  static Result<void> run_analysis(ManagedLaneFacility& f);
};
// Every key optional; an array may stop early. Result floats written as null
// (non-finite) read back as NaN.
HCM_FIELDS(ManagedLaneFacility, gp, ml, ml_entry_demand, ml_ffs, cross_weave, HCM_RESULT(ml_demand),
           HCM_RESULT(ml_capacity), HCM_RESULT(ml_dc_ratio), HCM_RESULT(ml_speed), HCM_RESULT(ml_density_veh),
           HCM_RESULT(ml_density_pc), ml_los, ml_friction_active, gp_group_performance, ml_group_performance,
           facility_performance)

// The capacity reduction factor of a cross-weave demand (pc/h) over its
// minimum length (ft) across a segment of `lanes` GP lanes (HCM Equation
// 13-25), within 0 to 1 (NaN stays NaN); 0 for a demand that is not
// positive.
double cross_weave_reduction(double cw_demand_pc, double l_cw_min_ft, std::uint32_t lanes);

// Each result the document wrote as null (NaN when read, in `gp` too)
// takes the value that is not finite which the managed-lane analysis of the
// record's inputs gives at its place: the GP results are those of the GP
// lanes under the cross-weave capacity factors, which the GP facility's own
// analysis would not reproduce. As restore_unbounded(FreewayFacility&)
// otherwise.
void restore_unbounded(ManagedLaneFacility& f);

// The whole record as one compact document.
std::string to_json(const ManagedLaneFacility& f);

// "ManagedLaneFacility(segments=3, periods=4)"
std::string repr(const ManagedLaneFacility& f);

// The stored combined performance of one period; a failure is the index
// message "period {} out of range ({} stored)", raised by the caller as
// IndexError.
Result<const PeriodPerformance*> period_performance(const ManagedLaneFacility& f, std::size_t period);

}  // namespace hcm::freeway_facilities
