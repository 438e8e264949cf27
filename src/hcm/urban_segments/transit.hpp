#pragma once
// HCM Chapter 18, Section 6: the transit level of service of an urban street
// segment: the transit vehicle's running and travel speed over the segment,
// and a wait-ride score from a headway (frequency) factor and a perceived
// travel time factor. The delay at the downstream boundary intersection and
// the pedestrian link score are inputs.
#include <string>
#include <string_view>

#include "hcm/common/level_of_service.hpp"
#include "hcm/utils/json/describe.hpp"
#include "hcm/utils/result.hpp"

namespace hcm::urban_segments {

// One direction of one segment. Every key optional; an array may stop early.
struct TransitSegment {
  double length_ft = 1320.0;              // L
  double num_transit_stops = 1.0;         // N_ts
  double motor_running_speed = 30.0;      // S_R, mi/h
  double dwell_time_s = 20.0;             // t_d
  double transit_frequency = 4.0;         // v_s, veh/h
  double g_c_ratio = 0.45;                // g/C of the near-side signal
  bool near_side_signalized_stop = true;
  double accel_rate = 3.3;                // r_ac, ft/s²
  double decel_rate = 4.0;                // r_dc, ft/s²
  double reentry_delay_s = 0.0;           // d_re, per stop
  double through_delay_s = 0.0;           // d_t at the boundary intersection
  double passenger_load_factor = 0.0;     // passengers per seat
  double prop_stops_shelter = 0.0;        // p_sh
  double prop_stops_bench = 0.0;          // p_be
  double passenger_trip_length = 3.7;     // L_pt, mi
  double on_time_performance = 1.0;       // p_ot
  double late_threshold_min = 5.0;        // t_late
  double base_travel_time_rate = 4.0;     // T_btt, min/mi
  double ped_los_score_link = 0.0;        // I_p,link
};
HCM_FIELDS(TransitSegment, length_ft, num_transit_stops, motor_running_speed, dwell_time_s, transit_frequency,
           g_c_ratio, near_side_signalized_stop, accel_rate, decel_rate, reentry_delay_s, through_delay_s,
           passenger_load_factor, prop_stops_shelter, prop_stops_bench, passenger_trip_length, on_time_performance,
           late_threshold_min, base_travel_time_rate, ped_los_score_link)

struct TransitAnalysis {
  double running_speed = 0.0;               // S_Rt, mi/h
  double delay_accel_decel = 0.0;           // d_ad, s per stop
  double delay_passenger_service = 0.0;     // d_ps, s per stop
  double delay_stop = 0.0;                  // d_ts, s per stop
  double running_time = 0.0;                // T_R, s
  double travel_speed = 0.0;                // S_Tt, mi/h
  double headway_factor = 0.0;              // F_h
  double perceived_travel_time_rate = 0.0;  // T_ptt, min/mi
  double travel_time_factor = 0.0;          // F_tt
  double wait_ride_score = 0.0;             // s_w-r
  double segment_score = 0.0;               // I_t,seg
  common::LevelOfService segment_los = common::LevelOfService::A;
};
HCM_FIELDS(TransitAnalysis, HCM_RESULT(running_speed), HCM_RESULT(delay_accel_decel),
           HCM_RESULT(delay_passenger_service), HCM_RESULT(delay_stop), HCM_RESULT(running_time),
           HCM_RESULT(travel_speed), HCM_RESULT(headway_factor), HCM_RESULT(perceived_travel_time_rate),
           HCM_RESULT(travel_time_factor), HCM_RESULT(wait_ride_score), HCM_RESULT(segment_score), segment_los)

// Passenger load weighting factor a1 of the perceived travel time: 1.0
// while every passenger has a seat (load factor up to 0.80), rising linearly
// to 1.19 at a full seated load (1.00) and faster with standing passengers.
// A NaN load factor gives NaN.
double passenger_load_weighting(double load_factor);

// The whole method in one pass. No input is range-checked: degenerate
// inputs give infinities or NaN, which grade F.
TransitAnalysis analyze_transit(const TransitSegment& seg);

// The JSON function: a TransitSegment document in, the compact
// TransitAnalysis out; a rejected document fails with
// "invalid transit config: " and the reader's message.
Result<std::string> analyze_transit_segment(std::string_view config_json);

// Every input within its accepted range (docs/reference.md); the JSON
// function runs it before any work.
Result<void> check_inputs(const TransitSegment& segment);

}  // namespace hcm::urban_segments
