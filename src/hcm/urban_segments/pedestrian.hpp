#pragma once
// HCM Chapter 18, Section 4: the pedestrian level of service of an urban
// street segment (walkway width, space and speed, link score, crossing
// score, segment score), together with the non-motorized LOS bounds that the
// bicycle and transit segment methods grade with as well.
//
// The intersection-side quantities (pedestrian delays at the boundary
// intersection and at the crossings, the intersection LOS score) are inputs.
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "hcm/common/level_of_service.hpp"
#include "hcm/utils/json/describe.hpp"
#include "hcm/utils/result.hpp"

namespace hcm::urban_segments {

using common::LevelOfService;

// ---- non-motorized LOS bounds ------------------------------------------------
// Each bound belongs to the better level; a score that is not a number is F.

// Link, segment and facility scores of every mode (Exhibits 16-4, 16-5,
// 18-2 and 18-3): A to E at most 2.0, 2.75, 3.5, 4.25, 5.0.
LevelOfService los_from_score(double score);
// Average pedestrian space (ft²/p): A to E above 60, 40, 24, 15, 8.
LevelOfService pedestrian_space_los(double space_ft2_p);

// (delay s, score) points of the crossing-difficulty score, interpolated
// linearly; 70 s and beyond score 6.0.
inline constexpr std::array<std::pair<double, double>, 7> CROSSING_DELAY_SCORE_CURVE{{
    {0.0, 0.0}, {10.0, 1.5}, {20.0, 2.5}, {30.0, 3.5}, {40.0, 4.5}, {60.0, 5.5}, {70.0, 6.0},
}};

// Score of a crossing delay on CROSSING_DELAY_SCORE_CURVE: 6.0 at 70 s or
// more and for NaN; a negative delay extrapolates along the first segment.
double crossing_delay_score(double delay_s);

// ---- the segment document and its result -------------------------------------

// One direction of one segment. Every key optional; an array may stop early.
struct PedestrianSegment {
  double length_ft = 1320.0;                     // L
  double num_through_lanes = 2.0;                // N_th
  double midseg_flow_rate = 0.0;                 // v_m, veh/h
  double ped_flow_rate = 0.0;                    // v_ped, p/h
  double prop_parking_occupied = 0.0;            // p_pk
  double width_sidewalk_ft = 5.0;                // W_T
  double width_buffer_ft = 0.0;                  // W_buf
  double fixed_object_width_inside_ft = 0.0;     // W_s,i (street side)
  double fixed_object_width_outside_ft = 0.0;    // W_s,o (building side)
  double prop_window = 0.0;                      // p_window
  double prop_building = 0.0;                    // p_building
  double prop_fence = 0.0;                       // p_fence
  bool continuous_barrier = false;
  double width_outside_lane_ft = 12.0;           // W_ol
  double width_bike_lane_ft = 0.0;               // W_bl
  double width_outside_shoulder_ft = 0.0;        // W_os
  double width_parking_lane_ft = 0.0;            // W_pk
  bool curb_present = false;
  double motor_running_speed = 30.0;             // S_R, mi/h
  double free_flow_walk_speed = 4.4;             // S_pf, ft/s
  double ped_delay_parallel = 0.0;               // d_pp, s
  double ped_delay_crossing_signal = 0.0;        // d_pc, s
  double ped_delay_crossing_uncontrolled = 0.0;  // d_pw, s
  double ped_los_score_intersection = 0.0;       // I_p,int
  double dist_nearest_crossing_ft = 0.0;         // D_c; 0 or less: L / 3
  double prop_midblock_crossing = 0.35;          // p_mx
  bool median_divided = false;                   // divided street: W_t not widened at low volume
};
HCM_FIELDS(PedestrianSegment, length_ft, num_through_lanes, midseg_flow_rate, ped_flow_rate, prop_parking_occupied,
           width_sidewalk_ft, width_buffer_ft, fixed_object_width_inside_ft, fixed_object_width_outside_ft,
           prop_window, prop_building, prop_fence, continuous_barrier, width_outside_lane_ft, width_bike_lane_ft,
           width_outside_shoulder_ft, width_parking_lane_ft, curb_present, motor_running_speed,
           free_flow_walk_speed, ped_delay_parallel, ped_delay_crossing_signal, ped_delay_crossing_uncontrolled,
           ped_los_score_intersection, dist_nearest_crossing_ft, prop_midblock_crossing, median_divided)

struct PedestrianAnalysis {
  double effective_sidewalk_width = 0.0;  // W_E, ft
  double flow_per_width = 0.0;            // v_p, p/ft/min
  double walking_speed = 0.0;             // S_p, ft/s
  double pedestrian_space = 0.0;          // A_p, ft²/p
  double travel_speed = 0.0;              // L / T, ft/s
  double f_w = 0.0;
  double f_v = 0.0;
  double f_s = 0.0;
  double link_score = 0.0;                // I_p,link
  LevelOfService link_los = LevelOfService::A;  // worse of score and space grades
  double crossing_score = 0.0;            // I_x
  double segment_score = 0.0;             // I_p,seg
  LevelOfService segment_los = LevelOfService::A;
};
HCM_FIELDS(PedestrianAnalysis, HCM_RESULT(effective_sidewalk_width), HCM_RESULT(flow_per_width),
           HCM_RESULT(walking_speed), HCM_RESULT(pedestrian_space), HCM_RESULT(travel_speed), HCM_RESULT(f_w),
           HCM_RESULT(f_v), HCM_RESULT(f_s), HCM_RESULT(link_score), link_los, HCM_RESULT(crossing_score),
           HCM_RESULT(segment_score), segment_los)

// The whole method in one pass. No input is range-checked: degenerate
// inputs give infinities or NaN, which grade F.
PedestrianAnalysis analyze_pedestrian(const PedestrianSegment& seg);

// The JSON function: a PedestrianSegment document in, the compact
// PedestrianAnalysis out; a rejected document fails with
// "invalid pedestrian config: " and the reader's message.
Result<std::string> analyze_pedestrian_segment(std::string_view config_json);

// Every input within its accepted range (docs/reference.md); the JSON
// function runs it before any work.
Result<void> check_inputs(const PedestrianSegment& segment);

}  // namespace hcm::urban_segments
