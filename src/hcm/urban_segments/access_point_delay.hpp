#pragma once
// HCM Chapter 30, Section 4: delay to through vehicles due to turns at
// access points.
//
// For each access-point approach of a segment: the delay that left turns
// waiting in the inside lane cause (or, with a bay, the probability that the
// bay overflows), and the delay that right turns cause to the vehicles
// following them in the outside lane.
#include <cstdint>
#include <vector>

#include "hcm/utils/json/describe.hpp"

namespace hcm::urban_segments {

// The segment's through approach at one access point.
struct AccessPointApproach {
  double v_lt = 0.0;  // veh/h turning left into the access point
  double v_th = 0.0;  // veh/h
  double v_rt = 0.0;  // veh/h turning right into the access point
  std::uint32_t n_sl = 0;  // shared left-through lanes
  std::uint32_t n_t = 0;   // exclusive through lanes
  std::uint32_t n_sr = 0;  // shared through-right lanes
  double opposing_flow_veh_h = 0.0;
  bool left_turn_bay = false;
  bool right_turn_bay = false;
  std::uint32_t n_lt_lanes = 0;
  double left_bay_storage_ft = 0.0;
  double pct_heavy_veh = 0.0;  // percent
};
HCM_FIELDS(AccessPointApproach, HCM_REQUIRED(v_lt), HCM_REQUIRED(v_th), HCM_REQUIRED(v_rt), HCM_REQUIRED(n_sl),
           HCM_REQUIRED(n_t), HCM_REQUIRED(n_sr), HCM_REQUIRED(opposing_flow_veh_h), HCM_REQUIRED(left_turn_bay),
           HCM_REQUIRED(right_turn_bay), HCM_REQUIRED(n_lt_lanes), HCM_REQUIRED(left_bay_storage_ft),
           HCM_REQUIRED(pct_heavy_veh))

// Through-vehicle delay of one access point, s/veh.
struct AccessPointDelay {
  double delay_left_s = 0.0;              // d_ap,l
  double delay_right_s = 0.0;             // d_ap,r
  double delay_total_s = 0.0;             // d_ap = d_ap,l + d_ap,r
  double prob_inside_lane_blocked = 0.0;  // p_ov
};
// Results only: a non-finite member is written as null and reads back as NaN,
// so every written document reads back.
HCM_FIELDS(AccessPointDelay, HCM_REQUIRED_RESULT(delay_left_s), HCM_REQUIRED_RESULT(delay_right_s),
           HCM_REQUIRED_RESULT(delay_total_s), HCM_REQUIRED_RESULT(prob_inside_lane_blocked))

// Lane distribution of an approach's flow over shared lanes: t the share of left turns in the inside lane, u the share of
// right turns in the outside lane, and the inside, outside and each middle
// lane's flow, veh/h.
struct LaneSplit {
  double t = 0.0;
  double u = 0.0;
  double v_inside = 0.0;
  double v_outside = 0.0;
  double v_middle = 0.0;
};

// a: left-turn through-car equivalent; b: weight of the lane-choice
// equation; c: flow-dependent weight of the turn equivalents.
LaneSplit lane_split(const AccessPointApproach& approach, double a, double b, double c);

// The delay of one approach with analysis period T (h) and through speed at
// the access point (mi/h).
AccessPointDelay access_point_delay(const AccessPointApproach& approach, double analysis_period_h,
                                    double turn_speed_mph);

// Every approach in list order, and the sum of their totals (0 for none).
struct AccessPointDelays {
  std::vector<AccessPointDelay> delays;
  double total_s = 0.0;
};
AccessPointDelays access_point_delays(const std::vector<AccessPointApproach>& approaches, double analysis_period_h,
                                      double turn_speed_mph);

}  // namespace hcm::urban_segments
