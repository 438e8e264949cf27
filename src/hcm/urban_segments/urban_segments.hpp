#pragma once
// HCM Chapter 18: the motorized vehicle method for one direction of travel
// on one urban street segment (Steps 1-3 and 5-10).
//
// Step 4 (signal phase durations) is not performed: the downstream boundary
// intersection's performance (control delay, cycle, green, queues,
// capacity) arrives as inputs, as the analyst obtained it from that
// intersection's own analysis.
//
// One record holds the inputs and the latest results; its fields are in the
// key order of the UrbanSegment document. Results read from a document are
// held as if computed. Each run writes some results always, some only under
// a condition, and leaves others as they were (a value the document gave, or
// an earlier run left, then feeds the later steps); analyze() says which.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hcm/common/level_of_service.hpp"
#include "hcm/urban_segments/access_point_delay.hpp"
#include "hcm/urban_segments/exhibits.hpp"
#include "hcm/urban_segments/platoon_dispersion.hpp"
#include "hcm/utils/json/describe.hpp"
#include "hcm/utils/result.hpp"

namespace hcm::urban_segments {

using common::LevelOfService;

// Control of the through movement at the downstream boundary intersection.
enum class BoundaryControlType : std::uint8_t { Signalized, AllWayStop, YieldControlled, Roundabout, Uncontrolled };
HCM_ENUM(BoundaryControlType, Signalized, AllWayStop, YieldControlled, Roundabout, Uncontrolled)

struct UrbanSegment {
  // ---- inputs ----
  double segment_length_ft = 0.0;  // L (required)
  double upstream_intersection_width_ft = 0.0;  // W_i
  std::uint32_t n_through_lanes = 0;  // N_th (required)
  double speed_limit_mph = 0.0;  // S_pl (required)
  double restrictive_median_length_ft = 0.0;
  double proportion_with_curb = 1.0;
  double proportion_on_street_parking = 0.0;
  double n_access_points_subject = 0.0;   // N_ap,s, fractional counts allowed
  double n_access_points_opposing = 0.0;  // N_ap,o
  double prop_opposing_left_accessible = 1.0;  // p_ap,lt
  std::optional<double> signal_spacing_ft;     // L_s; L when none
  double s_calib_mph = 0.0;
  std::optional<double> free_flow_speed_override_mph;
  double through_demand_veh_h = 0.0;  // v_th (required)
  std::optional<double> midsegment_flow_veh_h;  // v_m; v_th when none
  std::optional<double> through_capacity_veh_h;  // c_th
  BoundaryControlType control = BoundaryControlType::Signalized;  // (required)
  std::optional<double> through_control_delay_s;
  std::optional<double> cycle_length_s;
  std::optional<double> effective_green_s;
  std::optional<std::uint8_t> arrival_type;
  std::optional<double> platoon_ratio;  // takes precedence over arrival_type
  std::optional<double> stopped_vehicles_veh_ln;
  std::optional<double> queue2_veh_ln;
  std::optional<double> queue3_veh_ln;
  std::optional<double> sat_flow_veh_h_ln;
  std::optional<double> full_stop_rate_override;
  double stop_rate_other = 0.0;
  std::optional<std::vector<double>> access_point_delays_s;  // analyst-supplied, s/veh each
  std::optional<double> n_influential_access_points;
  double pct_left_turns_access = 10.0;
  double pct_right_turns_access = 10.0;
  bool access_left_bay_adequate = false;
  bool access_right_bay_adequate = false;
  double midsegment_other_delay_s = 0.0;
  std::optional<std::vector<AccessPointApproach>> access_point_approaches;
  double analysis_period_h = 0.25;
  std::optional<double> access_point_turn_delay_speed_mph;  // S_pl when none
  std::optional<std::vector<MovementDischarge>> upstream_discharge_profiles;
  double arrival_uniform_volume_veh_h = 0.0;
  double flow_profile_time_step_s = 1.0;
  double downstream_green_start_s = 0.0;
  std::optional<double> prop_left_turn_lanes;  // P_LTL

  // ---- results ----
  std::optional<double> speed_constant_mph;
  std::optional<double> f_cs_mph;
  std::optional<double> f_a_mph;
  std::optional<double> f_pk_mph;
  std::optional<double> base_ffs_mph;
  std::optional<double> f_l;
  std::optional<double> free_flow_speed_mph;
  std::optional<double> f_v;
  std::optional<double> access_point_delay_total_s;
  std::optional<std::vector<AccessPointDelay>> access_point_delays_computed;
  std::optional<double> running_time_s;
  std::optional<double> running_speed_mph;
  std::optional<double> proportion_arriving_green;
  std::optional<double> through_delay_s;
  std::optional<double> full_stop_rate;
  std::optional<double> travel_speed_mph;
  std::optional<double> spatial_stop_rate_stops_mi;
  std::optional<double> vc_ratio;
  std::optional<bool> demand_exceeds_capacity;
  std::optional<LevelOfService> los;
  std::optional<double> perception_score;
};
HCM_FIELDS(UrbanSegment, HCM_REQUIRED(segment_length_ft), upstream_intersection_width_ft,
           HCM_REQUIRED(n_through_lanes), HCM_REQUIRED(speed_limit_mph), restrictive_median_length_ft,
           proportion_with_curb, proportion_on_street_parking, n_access_points_subject, n_access_points_opposing,
           prop_opposing_left_accessible, signal_spacing_ft, s_calib_mph, free_flow_speed_override_mph,
           HCM_REQUIRED(through_demand_veh_h), midsegment_flow_veh_h, through_capacity_veh_h, HCM_REQUIRED(control),
           through_control_delay_s, cycle_length_s, effective_green_s, arrival_type, platoon_ratio,
           stopped_vehicles_veh_ln, queue2_veh_ln, queue3_veh_ln, sat_flow_veh_h_ln, full_stop_rate_override,
           stop_rate_other, access_point_delays_s, n_influential_access_points, pct_left_turns_access,
           pct_right_turns_access, access_left_bay_adequate, access_right_bay_adequate, midsegment_other_delay_s,
           access_point_approaches, analysis_period_h, access_point_turn_delay_speed_mph,
           upstream_discharge_profiles, arrival_uniform_volume_veh_h, flow_profile_time_step_s,
           downstream_green_start_s, prop_left_turn_lanes, speed_constant_mph, f_cs_mph, f_a_mph, f_pk_mph,
           base_ffs_mph, f_l, free_flow_speed_mph, f_v, access_point_delay_total_s, access_point_delays_computed,
           running_time_s, running_speed_mph, proportion_arriving_green, through_delay_s, full_stop_rate,
           travel_speed_mph, spatial_stop_rate_stops_mi, vc_ratio, demand_exceeds_capacity, los, perception_score)

// Reads one UrbanSegment document (object or array form; only white space
// may follow). The failure is the reader's message with its position; each
// caller puts its own prefix before it.
Result<UrbanSegment> read_urban_segment(std::string_view text);

// The document of the UrbanSegment class: a failure reads
// "invalid UrbanSegment JSON: " + the reader's message. The record read
// passes through restore_unbounded.
Result<UrbanSegment> from_json(std::string_view text);

// Gives back the results a document holds as null because they are
// unbounded, as the rest of the document tells: a null vc_ratio beside
// demand_exceeds_capacity true is +inf (a boundary given capacity 0 with
// demand); a null full_stop_rate is +inf where Step 6 wrote a quotient
// past the largest double (v_th / c_th of a yield or roundabout whose v/c
// is +inf, or the signalized rate of the document's inputs), and a null
// spatial_stop_rate_stops_mi beside a stop rate whose Equation 18-16 gives
// +inf is +inf. Every other null stays absent. A saved study then answers
// as the analysed one did.
void restore_unbounded(UrbanSegment& segment);

// The whole record, two-space indented.
std::string to_json(const UrbanSegment& segment);

// UrbanSegment(length_ft=1320, control=Signalized, travel_speed_mph=Some(27.5), los=Some(C))
std::string repr(const UrbanSegment& segment);

// Runs Steps 1-3 and 5-10 in place. Inputs are not validated: degenerate
// values (a zero length or speed) give non-finite results, stored as they
// are. The one failure is an arrival profile beyond the bounds of
// check_profile_steps (naming cycle_length_s and flow_profile_time_step_s)
// or check_arrival_profile_size, reported before anything is written.
Result<void> analyze(UrbanSegment& segment);

// Every numeric input within its accepted range, and a base free-flow speed
// above 0: the first refusal, naming its key. Callers run it on the inputs
// a user gives, before `analyze`; the reliability scenarios' segments,
// built from checked inputs, go to `analyze` directly.
Result<void> check_inputs(const UrbanSegment& segment);

// The platoon-dispersion work of Step 3: upstream movements x time steps per
// cycle of the arrival profile, 0 on the platoon-ratio path. A profile beyond
// the bounds of check_profile_steps or check_arrival_profile_size gives the
// message analyze() reports for it. Callers that analyse many segments bound
// their total with it.
Result<std::uint64_t> profile_movement_steps(const UrbanSegment& segment);

// Automobile traveler perception score (Equation 18-17) from the share of
// intersections with a left-turn lane and the spatial stop rate; the
// facility method applies it to the facility's values.
double perception_score(double p_ltl, double spatial_stop_rate_stops_mi);

// Full stop rate at a signalized boundary, stops/veh; `queue_veh_ln` is
// Q2 + Q3. 0 when the green, saturation flow, demand or cycle is not
// positive.
double full_stop_rate_signalized(std::uint32_t n_through_lanes, double stopped_veh_ln, double queue_veh_ln,
                                 double effective_green_s, double sat_flow_veh_h_ln, double through_demand_veh_h,
                                 double cycle_length_s);

}  // namespace hcm::urban_segments
