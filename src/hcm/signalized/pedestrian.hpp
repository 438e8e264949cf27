#pragma once
// HCM Chapter 19, Section 5: the pedestrian mode at a signalized
// intersection (pedestrian delay, LOS score, LOS) and the pedestrian delay
// of a two-stage crossing of one leg (Equations 19-78 through 19-88).
#include <string>
#include <string_view>

#include "hcm/common/level_of_service.hpp"
#include "hcm/utils/json/describe.hpp"
#include "hcm/utils/result.hpp"

namespace hcm::signalized::pedestrian {

using common::LevelOfService;

// One crosswalk. Every key optional; an array may stop early.
struct PedestrianIntersection {
  double cycle_length_s = 0.0;
  double walk_setting_s = 7.0;
  double lanes_crossed = 2.0;              // N_L, may be fractional
  double v_rtor = 0.0;                     // veh/h crossing the crosswalk on red
  double v_lt_perm = 0.0;                  // permitted left turns crossing it, veh/h
  double num_rtci = 0.0;                   // right-turn channelizing islands
  double crossed_street_volume_sum = 0.0;  // veh/h
  double crossed_street_lanes = 2.0;       // through lanes
  double speed_85_mph = 0.0;
};
HCM_FIELDS(PedestrianIntersection, cycle_length_s, walk_setting_s, lanes_crossed, v_rtor, v_lt_perm, num_rtci,
           crossed_street_volume_sum, crossed_street_lanes, speed_85_mph)

struct PedestrianIntersectionAnalysis {
  double effective_walk_s = 0.0;
  double delay = 0.0;          // s/p
  double n15_per_lane = 0.0;
  double f_w = 0.0;
  double f_v = 0.0;
  double f_s = 0.0;
  double f_delay = 0.0;
  double los_score = 0.0;
  LevelOfService los = LevelOfService::A;
};
HCM_FIELDS(PedestrianIntersectionAnalysis, HCM_RESULT(effective_walk_s), HCM_RESULT(delay),
           HCM_RESULT(n15_per_lane), HCM_RESULT(f_w), HCM_RESULT(f_v), HCM_RESULT(f_s), HCM_RESULT(f_delay),
           HCM_RESULT(los_score), los)

// Both stages run on one cycle; x is the first stage, y the second.
struct TwoStageCrossing {
  double cycle_length_s = 0.0;
  double walk_setting_x_s = 5.0;
  double walk_setting_y_s = 5.0;
  double first_stage_distance_ft = 0.0;
  double walk_speed_fps = 3.5;
  double walk_start_x_s = 0.0;
  double walk_start_y_s = 0.0;
};
HCM_FIELDS(TwoStageCrossing, cycle_length_s, walk_setting_x_s, walk_setting_y_s, first_stage_distance_ft,
           walk_speed_fps, walk_start_x_s, walk_start_y_s)

// Pedestrian and bicycle LOS by score (Exhibit 19-9): A to E at most 2.00,
// 2.75, 3.50, 4.25, 5.00; each bound belongs to the better level; NaN is F.
LevelOfService los_from_score(double score);

// The effective walk time is the walk setting plus this, s.
inline constexpr double kEffectiveWalkExtensionS = 4.0;

// Every input within its accepted range, the effective walk within a cycle
// given, before any work.
Result<void> check_inputs(const PedestrianIntersection& p);
Result<void> check_inputs(const TwoStageCrossing& t);

PedestrianIntersectionAnalysis analyze(const PedestrianIntersection& p);
double two_stage_delay(const TwoStageCrossing& t);

// The JSON functions: the document in, the result out. Failures:
// "invalid pedestrian config: " / "invalid two-stage config: " and the
// reader's message.
Result<std::string> analyze_json(std::string_view config_json);
Result<double> two_stage_delay_json(std::string_view config_json);

}  // namespace hcm::signalized::pedestrian
