#pragma once
// HCM Chapter 19: the motorized-vehicle method for signalized intersections,
// with the Chapter 31 supplements it uses (pedestrian-bicycle saturation-flow
// adjustments, right-turn-on-red estimation).
//
// One record holds the inputs of an intersection (cycle, saturation-flow
// base, control type and one SignalApproach per approach) and the results
// the analysis writes back into it (lane groups, approach results and the
// intersection delay, LOS and critical v/c ratio). Its fields are in the key
// order of its JSON document, declared once by each HCM_FIELDS line.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hcm/common/intersection.hpp"
#include "hcm/common/level_of_service.hpp"
#include "hcm/utils/json/describe.hpp"
#include "hcm/utils/result.hpp"

namespace hcm::signalized {

using common::ControlType;
using common::Direction;
using common::LevelOfService;

enum class LeftTurnMode : std::uint8_t { NotPresent, Protected, Permitted, ProtectedPermitted };
HCM_ENUM(LeftTurnMode, NotPresent, Protected, Permitted, ProtectedPermitted)

enum class LeftTurnSequence : std::uint8_t { LeadLead, LeadLag, LagLead, LagLag, PermLead, PermLag, PermPerm };
HCM_ENUM(LeftTurnSequence, LeadLead, LeadLag, LagLead, LagLag, PermLead, PermLag, PermPerm)

enum class LaneGroupKind : std::uint8_t {
  ExclusiveLeft,
  SharedLeftThrough,
  ExclusiveThrough,
  SharedRightThrough,
  ExclusiveRight,
};
HCM_ENUM(LaneGroupKind, ExclusiveLeft, SharedLeftThrough, ExclusiveThrough, SharedRightThrough, ExclusiveRight)

// Timing of one controller phase.
struct PhaseTiming {
  std::uint8_t phase_no = 0;
  double duration_s = 0.0;        // D: green, yellow and red clearance
  double yellow_s = 0.0;          // Y
  double red_clearance_s = 0.0;   // R_c
  std::optional<double> max_green_s;
  std::optional<double> passage_time_s;
  std::optional<double> walk_s;
  std::optional<double> ped_clear_s;
  std::optional<double> min_green_s;
  std::optional<double> detector_length_ft;
  bool recall_max = false;
};
// The array form needs the first eight elements; the last three may be left off.
HCM_FIELDS(PhaseTiming, HCM_REQUIRED(phase_no), HCM_REQUIRED(duration_s), HCM_REQUIRED(yellow_s),
           HCM_REQUIRED(red_clearance_s), HCM_REQUIRED(max_green_s), HCM_REQUIRED(passage_time_s),
           HCM_REQUIRED(walk_s), HCM_REQUIRED(ped_clear_s), min_green_s, detector_length_ft, recall_max)

// One approach: volumes (veh/h), lanes, geometry and phase timing.
struct SignalApproach {
  Direction direction = Direction::NB;
  double volume_left = 0.0;
  double volume_through = 0.0;
  double volume_right = 0.0;
  double volume_rtor = 0.0;                    // subtracted after the PHF; <= 0: not supplied
  std::optional<double> peak_hour_factor;      // absent, zero or negative: 1
  double pct_heavy_vehicles_left = 0.0;        // %
  double pct_heavy_vehicles_through = 0.0;     // %, also the right turns
  double platoon_ratio_left = 1.0;
  double platoon_ratio_through = 1.0;
  double upstream_filtering_i = 1.0;
  double initial_queue_through_veh = 0.0;
  double initial_queue_left_veh = 0.0;
  double ped_flow_ph = 0.0;
  double bike_flow_ph = 0.0;
  std::uint32_t exclusive_left_lanes = 0;
  std::uint32_t through_lanes = 0;
  std::uint32_t exclusive_right_lanes = 0;
  bool shared_left_through_lane = false;
  bool shared_right_through_lane = false;
  double lane_width_ft = 12.0;
  double grade_pct = 0.0;
  std::uint32_t receiving_lanes = 0;
  bool parking_present = false;
  double parking_maneuvers_h = 0.0;
  double bus_stops_h = 0.0;
  std::optional<double> storage_left_ft;
  std::optional<double> storage_through_ft;
  double speed_limit_mph = 0.0;
  bool opposing_right_turn_influences_gaps = false;
  LeftTurnMode left_turn_mode = LeftTurnMode::NotPresent;
  LeftTurnSequence left_turn_sequence = LeftTurnSequence::LeadLead;
  std::optional<PhaseTiming> left_phase;
  PhaseTiming through_phase;
};
// Every field required (the optional ones may be omitted or null in the
// object form, but the array form needs all 34 elements).
HCM_FIELDS(SignalApproach, HCM_REQUIRED(direction), HCM_REQUIRED(volume_left), HCM_REQUIRED(volume_through),
           HCM_REQUIRED(volume_right), HCM_REQUIRED(volume_rtor), HCM_REQUIRED(peak_hour_factor),
           HCM_REQUIRED(pct_heavy_vehicles_left), HCM_REQUIRED(pct_heavy_vehicles_through),
           HCM_REQUIRED(platoon_ratio_left), HCM_REQUIRED(platoon_ratio_through),
           HCM_REQUIRED(upstream_filtering_i), HCM_REQUIRED(initial_queue_through_veh),
           HCM_REQUIRED(initial_queue_left_veh), HCM_REQUIRED(ped_flow_ph), HCM_REQUIRED(bike_flow_ph),
           HCM_REQUIRED(exclusive_left_lanes), HCM_REQUIRED(through_lanes), HCM_REQUIRED(exclusive_right_lanes),
           HCM_REQUIRED(shared_left_through_lane), HCM_REQUIRED(shared_right_through_lane),
           HCM_REQUIRED(lane_width_ft), HCM_REQUIRED(grade_pct), HCM_REQUIRED(receiving_lanes),
           HCM_REQUIRED(parking_present), HCM_REQUIRED(parking_maneuvers_h), HCM_REQUIRED(bus_stops_h),
           HCM_REQUIRED(storage_left_ft), HCM_REQUIRED(storage_through_ft), HCM_REQUIRED(speed_limit_mph),
           HCM_REQUIRED(opposing_right_turn_influences_gaps), HCM_REQUIRED(left_turn_mode),
           HCM_REQUIRED(left_turn_sequence), HCM_REQUIRED(left_phase), HCM_REQUIRED(through_phase))

// One lane group: identity and demand, then its results (absent until computed).
struct LaneGroup {
  Direction direction = Direction::NB;
  LaneGroupKind kind = LaneGroupKind::ExclusiveThrough;
  std::uint8_t phase_no = 0;
  std::uint32_t lanes = 0;
  double flow_rate = 0.0;                          // veh/h
  std::optional<double> sat_flow;                  // veh/h/ln
  std::optional<double> sat_flow_permitted;
  std::optional<double> effective_green_s;
  std::optional<double> g_p;
  std::optional<double> g_u;
  std::optional<double> g_f;
  std::optional<double> p_left_shared;
  std::optional<double> p_right_shared;
  std::optional<double> proportion_on_green;
  std::optional<double> capacity;                  // veh/h
  std::optional<double> available_capacity;
  std::optional<double> vc_ratio;                  // +inf at a capacity of 0 with demand, absent without
  std::optional<double> k_factor;
  std::optional<double> uniform_delay_s;
  std::optional<double> incremental_delay_s;
  std::optional<double> initial_queue_delay_s;
  std::optional<double> control_delay_s;
  std::optional<LevelOfService> los;
  std::optional<double> q1_veh;
  std::optional<double> q2_veh;
  std::optional<double> q3_veh;
  std::optional<double> back_of_queue_veh;
  std::optional<double> back_of_queue_95_veh;
  std::optional<double> queue_storage_ratio;
  std::optional<double> queue_storage_ratio_95;
};
// The array form needs all 30 elements. The flow rate is an analysis result:
// a non-finite value is written as null and reads back as NaN.
HCM_FIELDS(LaneGroup, HCM_REQUIRED(direction), HCM_REQUIRED(kind), HCM_REQUIRED(phase_no), HCM_REQUIRED(lanes),
           HCM_REQUIRED_RESULT(flow_rate), HCM_REQUIRED(sat_flow), HCM_REQUIRED(sat_flow_permitted),
           HCM_REQUIRED(effective_green_s), HCM_REQUIRED(g_p), HCM_REQUIRED(g_u), HCM_REQUIRED(g_f),
           HCM_REQUIRED(p_left_shared), HCM_REQUIRED(p_right_shared), HCM_REQUIRED(proportion_on_green),
           HCM_REQUIRED(capacity), HCM_REQUIRED(available_capacity), HCM_REQUIRED(vc_ratio),
           HCM_REQUIRED(k_factor), HCM_REQUIRED(uniform_delay_s), HCM_REQUIRED(incremental_delay_s),
           HCM_REQUIRED(initial_queue_delay_s), HCM_REQUIRED(control_delay_s), HCM_REQUIRED(los),
           HCM_REQUIRED(q1_veh), HCM_REQUIRED(q2_veh), HCM_REQUIRED(q3_veh), HCM_REQUIRED(back_of_queue_veh),
           HCM_REQUIRED(back_of_queue_95_veh), HCM_REQUIRED(queue_storage_ratio),
           HCM_REQUIRED(queue_storage_ratio_95))

struct ApproachResult {
  Direction direction = Direction::NB;
  double flow_rate = 0.0;         // -0.0 for an approach without lane groups
  double control_delay_s = 0.0;   // flow-weighted
  LevelOfService los = LevelOfService::A;
};
HCM_FIELDS(ApproachResult, HCM_REQUIRED(direction), HCM_REQUIRED_RESULT(flow_rate),
           HCM_REQUIRED_RESULT(control_delay_s), HCM_REQUIRED(los))

struct SignalizedIntersection {
  double cycle_length_s = 0.0;
  double analysis_period_h = 0.25;
  double base_saturation_flow = 1900.0;   // pc/h/ln
  bool area_type_cbd = false;
  ControlType control = ControlType::PretimedSignal;
  double sneakers_per_cycle = 2.0;        // per lane
  std::vector<SignalApproach> approaches;

  // Results, rebuilt by every analysis.
  std::vector<LaneGroup> lane_groups;
  std::vector<ApproachResult> approach_results;
  std::optional<double> intersection_delay_s;
  std::optional<LevelOfService> intersection_los;
  std::optional<double> critical_vc_ratio;   // may be +inf (written null)

  // Reads a document (and its unbounded results, restore_unbounded); a
  // failure is the reader's message alone.
  static Result<SignalizedIntersection> from_json(std::string_view text);
};
HCM_FIELDS(SignalizedIntersection, HCM_REQUIRED(cycle_length_s), HCM_REQUIRED(analysis_period_h),
           HCM_REQUIRED(base_saturation_flow), HCM_REQUIRED(area_type_cbd), HCM_REQUIRED(control),
           HCM_REQUIRED(sneakers_per_cycle), HCM_REQUIRED(approaches), lane_groups, approach_results,
           intersection_delay_s, intersection_los, critical_vc_ratio)

// The whole record, compact.
std::string to_json(const SignalizedIntersection& si);
// The lane groups alone, as one compact array.
std::string lane_groups_json(const SignalizedIntersection& si);

// A document writes a result that is not a finite number as null, which the
// reader takes as absent (an optional field) or NaN (an approach's delay).
// Where the rest of the document tells what such a null stands for, this
// puts it back, so that a record read from the document of an analysed one
// answers as that one did:
// - a group's v/c is +inf with demand (its capacity 0, or so small that v/c
//   overflows), and stays absent without demand (0/0);
// - a group with demand and no capacity has an unbounded d1 and d2, and a
//   queue storage ratio of +inf where a storage is given (no storage: none);
// - a served group's d2, Q2, back of queue, 95th percentile and storage
//   ratios are what their formulas give on the document's own figures (+inf
//   past the float range, NaN where they have no value, as at T = 0), a
//   storage of 0 included; d3, never NaN, is +inf;
// - a control delay is d1 + d2 + d3 of its parts, an approach's and the
//   intersection's the flow-weighted sums of the groups' (+inf or NaN as
//   those sums give), and X_c, never NaN, +inf.
// Only nulls are read, into values that are not finite: a number the
// document gives is never changed, nor a group without results.
void restore_unbounded(SignalizedIntersection& si);

// Upper limit of the cycle length and of every phase time (duration,
// yellow, red clearance) in magnitude, s. The queue profiles are stepped at
// 0.02 s, so these times bound the work of an analysis.
inline constexpr double kMaxTimingS = 3600.0;

// Every numeric input within its accepted range (docs/reference.md), and a
// grade and heavy-vehicle share whose factor f_HVg stays above 0: a failure
// names the approach, the phase and the key.
Result<void> check_inputs(const SignalizedIntersection& si);

// Every Permitted or ProtectedPermitted left turn's sequence gives a
// permitted period P0 within the approach's through green, the allowance
// for its longer clearance and 1.01 s of rounding (docs/reference.md, the
// left-turn sequence): a failure names the approach, P0, the green and the
// sequences of its treatment that fit. Run after the checks of each
// approach's own phases and lanes, whose faults come first.
Result<void> check_left_turn_sequences(const SignalizedIntersection& si);

// Steps 1 to 10 of the Chapter 19 method: replaces every result field.
// Fails, leaving the record unchanged, when a cycle or phase time lies
// beyond kMaxTimingS, when an input is out of range, when a ring's phases
// overrun the cycle, when a left- or right-turn volume has no lane on its
// side to carry it, when exclusive left lanes in mode Protected have no
// left phase, or (checked last) when a left-turn sequence contradicts the
// phases.
Result<void> analyze(SignalizedIntersection& si);

// How the saturation-flow iteration of an analysis ended: its passes, and
// how often it or a shared-lane flow distribution stopped on its step
// bound rather than settling (both 0 in every analysis the tests run).
struct AnalysisTrace {
  int passes = 0;
  int pass_limits = 0;
  int distribution_limits = 0;
};
// `analyze`, with the trace of its iteration.
Result<AnalysisTrace> analyze_traced(SignalizedIntersection& si);

// The first approach result whose direction name equals `direction` after
// ASCII upper-casing; "no approach {direction}" otherwise.
Result<const ApproachResult*> approach_result(const SignalizedIntersection& si, std::string_view direction);

// Chapter 31, Section 8: right-turn-on-red flow of an approach with an
// exclusive right-turn lane, from the complementary cross-street protected
// left turn. "unknown direction {DIR}" for a text other than NB/SB/EB/WB
// (after upper-casing).
Result<double> estimate_rtor_volume(const SignalizedIntersection& si, std::string_view direction);
double estimate_rtor_volume(const SignalizedIntersection& si, Direction direction);
// Fills every `volume_rtor` that is 0 or less with the estimate computed
// from that approach's own inputs (and the first cross-street approach); a
// positive (or non-numeric) `volume_rtor` is never changed.
void apply_rtor_estimates(SignalizedIntersection& si);

// "Signalized intersection: control delay 23.4 s/veh, LOS C", or
// "Signalized intersection (not yet analyzed)".
std::string str(const SignalizedIntersection& si);
// "SignalizedIntersection(cycle=100.0s, approaches=4, delay=None, los=None)".
std::string repr(const SignalizedIntersection& si);

// Exhibit 19-8 thresholds on control delay, s/veh (NaN: F).
LevelOfService los_from_delay(double delay_s);

}  // namespace hcm::signalized
