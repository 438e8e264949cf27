#pragma once
// HCM Chapter 16: the motorized vehicle method for one direction of travel
// along an urban street facility. The facility is an ordered list of
// Chapter 18 segments (upstream to downstream); its measures are aggregated
// from the segments' results (Equations 16-2 to 16-4, the Exhibit 16-3 level
// of service and the automobile traveler perception score), with a queue
// spillback check per segment.
//
// One record holds the inputs and the latest results, fields in the key
// order of the UrbanFacility document.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hcm/common/level_of_service.hpp"
#include "hcm/urban_segments/urban_segments.hpp"
#include "hcm/utils/json/describe.hpp"
#include "hcm/utils/result.hpp"

namespace hcm::urban_facilities {

using common::LevelOfService;
using urban_segments::UrbanSegment;

// Queue storage at one segment's downstream end.
struct SpillbackCheckInput {
  double available_storage_ft = 0.0;   // (required)
  double back_of_queue_veh_ln = 0.0;   // (required)
  double avg_vehicle_spacing_ft = 25.0;
};
HCM_FIELDS(SpillbackCheckInput, HCM_REQUIRED(available_storage_ft), HCM_REQUIRED(back_of_queue_veh_ln),
           avg_vehicle_spacing_ft)

// The facility measures. Every member is positional in the array form, so
// the optional ones are marked required there too (an object may omit them).
// The five plain numbers are results only: a non-finite value is written as
// null and null reads back as NaN.
struct FacilityResults {
  double length_ft = 0.0;                      // L_F
  double base_ffs_mph = 0.0;                   // S_fo,F (Equation 16-2)
  double travel_speed_mph = 0.0;               // S_T,F (Equation 16-3)
  double travel_time_s = 0.0;
  double base_free_flow_travel_time_s = 0.0;
  std::optional<double> spatial_stop_rate_stops_mi;  // H_F (Equation 16-4)
  std::optional<double> critical_vc_ratio;
  LevelOfService los = LevelOfService::A;      // Exhibit 16-3
  std::optional<LevelOfService> poorest_segment_los;
  std::optional<double> perception_score;      // I_a,F
};
HCM_FIELDS(FacilityResults, HCM_REQUIRED_RESULT(length_ft), HCM_REQUIRED_RESULT(base_ffs_mph),
           HCM_REQUIRED_RESULT(travel_speed_mph), HCM_REQUIRED_RESULT(travel_time_s),
           HCM_REQUIRED_RESULT(base_free_flow_travel_time_s), HCM_REQUIRED(spatial_stop_rate_stops_mi),
           HCM_REQUIRED(critical_vc_ratio), HCM_REQUIRED(los), HCM_REQUIRED(poorest_segment_los),
           HCM_REQUIRED(perception_score))

struct UrbanFacility {
  std::vector<UrbanSegment> segments;                            // upstream to downstream (required)
  std::optional<double> prop_left_turn_lanes;                    // P_LTL of the facility
  std::optional<std::vector<SpillbackCheckInput>> spillback_inputs;  // one per segment
  std::optional<FacilityResults> results;
  std::optional<std::vector<bool>> spillback_flags;              // one per segment
};
HCM_FIELDS(UrbanFacility, HCM_REQUIRED(segments), prop_left_turn_lanes, spillback_inputs, results,
           spillback_flags)

// Reads one UrbanFacility document (object or array form; only white space
// may follow). The failure is the reader's message with its position.
Result<UrbanFacility> read_urban_facility(std::string_view text);

// The document of the UrbanFacility class: a failure reads
// "invalid UrbanFacility JSON: " + the reader's message. The record read
// passes through restore_unbounded.
Result<UrbanFacility> from_json(std::string_view text);

// Gives back the unbounded results a document holds as null: each
// segment's (urban_segments::restore_unbounded), then a null critical v/c
// beside a segment whose v/c is +inf, and a null facility spatial stop
// rate where every segment has one and one of them is +inf: both +inf.
void restore_unbounded(UrbanFacility& facility);

// The whole record, two-space indented.
std::string to_json(const UrbanFacility& facility);

// Σ L_i over the segments, in list order.
double length_ft(const UrbanFacility& facility);

// "Urban street facility with 3 segments"
std::string str(const UrbanFacility& facility);
// UrbanFacility(segments=3, length=3960 ft, los=Some(C))
std::string repr(const UrbanFacility& facility);

// The quantity at which the spillback check flags a segment: true when the
// storage is not positive or the queue (veh/ln times spacing) is longer.
bool spills_back(const SpillbackCheckInput& input);

// Combines the segments' results into the facility measures and, when
// spillback inputs are given, the spillback flags. Reads only results
// already present on the segments and changes none of them. On success
// `results` (and `spillback_flags` when there are spillback inputs) are
// replaced; on failure the record is left exactly as it was.
Result<FacilityResults> aggregate(UrbanFacility& facility);

// Bound on the platoon-dispersion work of one facility analysis: the
// segments' arrival-profile movement steps (upstream movements x time steps
// per cycle, at most 10^7 each), summed. A dispersion takes at most 100
// passes, about 200 ns a movement step over long cycles and 400 ns over
// cycles of one step, so the bound admits 5 to 10 s; ten segments with four
// movements over a 150 s cycle in 0.1 s steps are 60,000. The discharges'
// green steps need no bound of their own: a segment counts its cycle and its
// greens in the same time step, and check_inputs holds each green within its
// cycle, so they never exceed the movement steps.
inline constexpr std::uint64_t kMaxProfileMovementSteps = 25'000'000;

// The work analyze() does: sums over the segments in list order, up to the
// first segment beyond its own bounds, which analyze() reports after
// analysing the segments before it.
struct ProfileWork {
  std::uint64_t movement_steps = 0;
  std::uint64_t segments = 0;  // the segments with an arrival profile among them
};
ProfileWork profile_work(const UrbanFacility& facility);

// Refuses a facility whose profile_work exceeds kMaxProfileMovementSteps;
// changes nothing.
Result<void> check_profile_work(const UrbanFacility& facility);

// Runs the Chapter 18 analysis on every segment in list order, then
// aggregates. A facility beyond check_profile_work is refused first, with
// nothing changed. A segment whose analysis fails stops the call with its
// message behind "segment {i}: "; the segments before it keep their new
// results, as they do when the aggregation fails.
Result<FacilityResults> analyze(UrbanFacility& facility);
// Every segment's inputs (urban_segments::check_inputs, naming the segment)
// and the facility's own, before any work.
Result<void> check_inputs(const UrbanFacility& facility);

}  // namespace hcm::urban_facilities
