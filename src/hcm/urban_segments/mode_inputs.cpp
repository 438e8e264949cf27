// The accepted range of every input of the pedestrian, bicycle and transit
// segment documents, checked before any work.
#include "hcm/urban_segments/bicycle.hpp"
#include "hcm/urban_segments/pedestrian.hpp"
#include "hcm/urban_segments/transit.hpp"
#include "hcm/utils/ranges.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::urban_segments {

using utils::kAnyFinite;
using utils::kFraction;
using utils::kNonNegative;
using utils::kPercent;
using utils::kPositive;

// Positive bounds guard the divisors of analyze_pedestrian: num_through_lanes divides the volume
// factor as 4 × N_th, and free_flow_walk_speed sets the walking-speed floor of half its value,
// which then divides length_ft in the walking time. ped_los_score_intersection and
// dist_nearest_crossing_ft accept any finite value because a distance of 0 or less makes the
// analysis divert over length_ft / 3 instead.
Result<void> check_inputs(const PedestrianSegment& p) {
  utils::RangeCheck c;
  // Each call adds one field's check and returns the checker, so the chain reads every field in
  // the document's order. The buffer check comes after both widths have had their own range
  // checks. It keeps width_sidewalk_ft − width_buffer_ft, the width the link score's sidewalk term
  // clamps to 0–10 ft, from going below zero.
  c("length_ft", p.length_ft, kPositive)("num_through_lanes", p.num_through_lanes, kPositive)
   ("midseg_flow_rate", p.midseg_flow_rate, kNonNegative)("ped_flow_rate", p.ped_flow_rate, kNonNegative)
   ("prop_parking_occupied", p.prop_parking_occupied, kFraction)("width_sidewalk_ft", p.width_sidewalk_ft, kNonNegative)
   ("width_buffer_ft", p.width_buffer_ft, kNonNegative)
   // The total walkway width includes the buffer.
   .refuse_if(p.width_buffer_ft > p.width_sidewalk_ft, "width_buffer_ft", p.width_buffer_ft,
              "at most width_sidewalk_ft " + utils::text::display(p.width_sidewalk_ft))
   ("fixed_object_width_inside_ft", p.fixed_object_width_inside_ft, kNonNegative)
   ("fixed_object_width_outside_ft", p.fixed_object_width_outside_ft, kNonNegative)
   ("prop_window", p.prop_window, kFraction)("prop_building", p.prop_building, kFraction)
   ("prop_fence", p.prop_fence, kFraction)("width_outside_lane_ft", p.width_outside_lane_ft, kNonNegative)
   ("width_bike_lane_ft", p.width_bike_lane_ft, kNonNegative)
   ("width_outside_shoulder_ft", p.width_outside_shoulder_ft, kNonNegative)
   ("width_parking_lane_ft", p.width_parking_lane_ft, kNonNegative)
   ("motor_running_speed", p.motor_running_speed, kNonNegative)
   ("free_flow_walk_speed", p.free_flow_walk_speed, kPositive)("ped_delay_parallel", p.ped_delay_parallel, kNonNegative)
   ("ped_delay_crossing_signal", p.ped_delay_crossing_signal, kNonNegative)
   ("ped_delay_crossing_uncontrolled", p.ped_delay_crossing_uncontrolled, kNonNegative)
   ("ped_los_score_intersection", p.ped_los_score_intersection, kAnyFinite)
   ("dist_nearest_crossing_ft", p.dist_nearest_crossing_ft, kAnyFinite)
   ("prop_midblock_crossing", p.prop_midblock_crossing, kFraction);
  // The outcome of every check in the chain, carried back to the JSON function.
  return c.result();
}

// The bicycle document shares length, lane count, flow, parking and cross-section widths with the
// pedestrian one, under the same bounds. pct_heavy_vehicles is checked as a percent, while the
// proportion fields are checked as fractions.
Result<void> check_inputs(const BicycleSegment& b) {
  utils::RangeCheck c;
  // pavement_condition alone takes an explicit closed interval, 1 to 5, both ends accepted.
  // num_access_points_right is only kept from going negative.
  c("length_ft", b.length_ft, kPositive)("num_through_lanes", b.num_through_lanes, kPositive)
   ("midseg_flow_rate", b.midseg_flow_rate, kNonNegative)("pct_heavy_vehicles", b.pct_heavy_vehicles, kPercent)
   ("prop_parking_occupied", b.prop_parking_occupied, kFraction)
   ("width_outside_lane_ft", b.width_outside_lane_ft, kNonNegative)
   ("width_bike_lane_ft", b.width_bike_lane_ft, kNonNegative)
   ("width_outside_shoulder_ft", b.width_outside_shoulder_ft, kNonNegative)
   ("width_parking_lane_ft", b.width_parking_lane_ft, kNonNegative)
   ("num_access_points_right", b.num_access_points_right, kNonNegative)
   ("pavement_condition", b.pavement_condition, utils::closed(1.0, 5.0))
   ("motor_running_speed", b.motor_running_speed, kNonNegative)
   ("bicycle_running_speed", b.bicycle_running_speed, kPositive)
   ("bicycle_control_delay", b.bicycle_control_delay, kNonNegative)
   ("bicycle_los_score_intersection", b.bicycle_los_score_intersection, kAnyFinite);
  // The outcome of the bicycle checks.
  return c.result();
}

// motor_running_speed must be strictly positive here, while the pedestrian and bicycle documents
// accept 0. accel_rate, decel_rate, passenger_trip_length and base_travel_time_rate are held
// positive as well.
Result<void> check_inputs(const TransitSegment& t) {
  utils::RangeCheck c;
  c("length_ft", t.length_ft, kPositive)("num_transit_stops", t.num_transit_stops, kNonNegative)
   ("motor_running_speed", t.motor_running_speed, kPositive)("dwell_time_s", t.dwell_time_s, kNonNegative)
   ("transit_frequency", t.transit_frequency, kNonNegative)("g_c_ratio", t.g_c_ratio, kFraction)
   ("accel_rate", t.accel_rate, kPositive)("decel_rate", t.decel_rate, kPositive)
   ("reentry_delay_s", t.reentry_delay_s, kNonNegative)("through_delay_s", t.through_delay_s, kNonNegative)
   ("passenger_load_factor", t.passenger_load_factor, kNonNegative)
   ("prop_stops_shelter", t.prop_stops_shelter, kFraction)("prop_stops_bench", t.prop_stops_bench, kFraction)
   ("passenger_trip_length", t.passenger_trip_length, kPositive)
   ("on_time_performance", t.on_time_performance, kFraction)("late_threshold_min", t.late_threshold_min, kNonNegative)
   ("base_travel_time_rate", t.base_travel_time_rate, kPositive)
   ("ped_los_score_link", t.ped_los_score_link, kAnyFinite);
  // The outcome of the transit checks.
  return c.result();
}

}  // namespace hcm::urban_segments
