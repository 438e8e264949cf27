#pragma once
// HCM Chapter 19, Section 6: the bicycle mode of one intersection approach
// (bicycle capacity and delay at the signal, LOS score, LOS).
#include <string>
#include <string_view>

#include "hcm/common/level_of_service.hpp"
#include "hcm/utils/json/describe.hpp"
#include "hcm/utils/result.hpp"

namespace hcm::signalized::bicycle {

using common::LevelOfService;

// Every key optional; an array may stop early.
struct BicycleIntersection {
  double saturation_flow = 2000.0;      // bicycles/h
  double effective_green_s = 0.0;
  double cycle_length_s = 0.0;
  double bicycle_flow = 0.0;            // bicycles/h
  double cross_street_width_ft = 0.0;
  double total_width_ft = 0.0;          // outside through lane, bicycle lane and paved shoulder
  double v_left = 0.0;                  // veh/h
  double v_through = 0.0;
  double v_right = 0.0;
  double num_through_lanes = 1.0;
};
HCM_FIELDS(BicycleIntersection, saturation_flow, effective_green_s, cycle_length_s, bicycle_flow,
           cross_street_width_ft, total_width_ft, v_left, v_through, v_right, num_through_lanes)

struct BicycleIntersectionAnalysis {
  double capacity = 0.0;   // bicycles/h
  double delay = 0.0;      // s/bicycle; +inf (written null) at or above saturation with a full green
  double f_w = 0.0;
  double f_v = 0.0;
  double los_score = 0.0;
  LevelOfService los = LevelOfService::A;
};
HCM_FIELDS(BicycleIntersectionAnalysis, HCM_RESULT(capacity), HCM_RESULT(delay), HCM_RESULT(f_w), HCM_RESULT(f_v),
           HCM_RESULT(los_score), los)

// Every input within its accepted range, the green within a cycle given.
Result<void> check_inputs(const BicycleIntersection& b);

BicycleIntersectionAnalysis analyze(const BicycleIntersection& b);

// The JSON function; a failure is "invalid bicycle config: " and the
// reader's message.
Result<std::string> analyze_json(std::string_view config_json);

}  // namespace hcm::signalized::bicycle
