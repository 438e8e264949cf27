#pragma once
// HCM Chapter 18, Section 5: the bicycle level of service of an urban
// street segment (running time and travel speed, link score, access-point
// factor, segment score). The bicycle delay and LOS score of the downstream
// boundary intersection are inputs.
#include <string>
#include <string_view>

#include "hcm/common/level_of_service.hpp"
#include "hcm/utils/json/describe.hpp"
#include "hcm/utils/result.hpp"

namespace hcm::urban_segments {

// One direction of one segment. Every key optional; an array may stop early.
struct BicycleSegment {
  double length_ft = 1320.0;                    // L
  double num_through_lanes = 2.0;               // N_th
  double midseg_flow_rate = 0.0;                // v_m, veh/h
  double pct_heavy_vehicles = 0.0;              // P_HV, percent
  double prop_parking_occupied = 0.0;           // p_pk
  double width_outside_lane_ft = 12.0;          // W_ol
  double width_bike_lane_ft = 0.0;              // W_bl
  double width_outside_shoulder_ft = 0.0;       // W_os
  double width_parking_lane_ft = 0.0;           // W_pk
  bool median_divided = false;
  bool curb_present = false;
  double num_access_points_right = 0.0;         // N_ap
  double pavement_condition = 3.5;              // P_c
  double motor_running_speed = 30.0;            // S_R, mi/h
  double bicycle_running_speed = 15.0;          // S_b, mi/h
  double bicycle_control_delay = 0.0;           // d_b, s
  double bicycle_los_score_intersection = 0.0;  // I_b,int
};
HCM_FIELDS(BicycleSegment, length_ft, num_through_lanes, midseg_flow_rate, pct_heavy_vehicles, prop_parking_occupied,
           width_outside_lane_ft, width_bike_lane_ft, width_outside_shoulder_ft, width_parking_lane_ft,
           median_divided, curb_present, num_access_points_right, pavement_condition, motor_running_speed,
           bicycle_running_speed, bicycle_control_delay, bicycle_los_score_intersection)

struct BicycleAnalysis {
  double running_time_s = 0.0;   // t_R
  double travel_speed = 0.0;     // mi/h
  double effective_width = 0.0;  // W_e, ft
  double f_w = 0.0;
  double f_v = 0.0;
  double f_s = 0.0;
  double f_p = 0.0;
  double link_score = 0.0;       // I_b,link
  common::LevelOfService link_los = common::LevelOfService::A;
  double f_c = 0.0;
  double segment_score = 0.0;    // I_b,seg
  common::LevelOfService segment_los = common::LevelOfService::A;
};
HCM_FIELDS(BicycleAnalysis, HCM_RESULT(running_time_s), HCM_RESULT(travel_speed), HCM_RESULT(effective_width),
           HCM_RESULT(f_w), HCM_RESULT(f_v), HCM_RESULT(f_s), HCM_RESULT(f_p), HCM_RESULT(link_score), link_los,
           HCM_RESULT(f_c), HCM_RESULT(segment_score), segment_los)

// The whole method in one pass. No input is range-checked: degenerate
// inputs give infinities or NaN, which grade F.
BicycleAnalysis analyze_bicycle(const BicycleSegment& seg);

// The JSON function: a BicycleSegment document in, the compact
// BicycleAnalysis out; a rejected document fails with
// "invalid bicycle config: " and the reader's message.
Result<std::string> analyze_bicycle_segment(std::string_view config_json);

// Every input within its accepted range (docs/reference.md); the JSON
// function runs it before any work.
Result<void> check_inputs(const BicycleSegment& segment);

}  // namespace hcm::urban_segments
