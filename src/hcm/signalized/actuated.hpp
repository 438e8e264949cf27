#pragma once
// HCM Chapter 31, Section 2: average phase durations of a fully actuated,
// dual-ring, eight-phase controller (Equations 31-1 to 31-45), from the
// controller settings and the lane groups of a signalized intersection.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hcm/signalized/signalized.hpp"
#include "hcm/utils/json/describe.hpp"

namespace hcm::signalized::actuated {

enum class ActuatedMovementClass : std::uint8_t {
  Through,
  ProtectedLeft,
  PermittedLeft,
  ExclusiveRight,
  SharedLeftThrough,
  SharedRightThrough,
};

// One lane group served by a phase.
struct ActuatedLaneInput {
  double flow = 0.0;                  // veh/h
  double sat_flow = 0.0;              // s, veh/h
  double pct_heavy_vehicles = 0.0;    // P_HV, %
  double detector_length_ft = 40.0;   // L_d of the phase
  double sat_flow_permitted = 0.0;    // s_p (permitted left and shared left-through only)
  double g_u = 0.0;                   // unsaturated permitted green (same classes)
  double turn_factor = 1.0;           // f_t
  std::uint32_t lanes = 0;
  ActuatedMovementClass movement = ActuatedMovementClass::Through;
  // A shared left-through lane whose left turns have no permitted period
  // (left-turn mode Protected or NotPresent): its queue clears in (g, s).
  bool no_permitted_period = false;
};

// One controller phase with its settings.
struct ActuatedPhaseInput {
  std::optional<double> pedestrian_time_s;  // walk + pedestrian clear
  std::vector<ActuatedLaneInput> lanes;
  double max_green_s = 0.0;
  double min_green_s = 5.0;
  double passage_time_s = 2.0;
  double yellow_s = 0.0;
  double red_clearance_s = 0.0;
  double ped_flow_ph = 0.0;
  double speed_limit_mph = 0.0;
  bool recall_max = false;
  bool left_phase = false;
  std::uint8_t phase_no = 0;
};

struct ActuatedPhaseResult {
  std::uint8_t phase_no = 0;
  double duration_s = 0.0;
  double green_s = 0.0;
  double queue_service_s = 0.0;
  double green_extension_s = 0.0;
  double mah_star_s = 0.0;
  double prob_max_out = 0.0;
  double prob_call = 0.0;
};
HCM_FIELDS(ActuatedPhaseResult, phase_no, HCM_RESULT(duration_s), HCM_RESULT(green_s), HCM_RESULT(queue_service_s),
           HCM_RESULT(green_extension_s), HCM_RESULT(mah_star_s), HCM_RESULT(prob_max_out), HCM_RESULT(prob_call))

// The phases of the record, one per lane-group phase number that an
// approach's through or left phase carries, in ascending phase order.
std::vector<ActuatedPhaseInput> phase_inputs(const SignalizedIntersection& si);

// The cycle-length iteration; results sorted by phase number.
std::vector<ActuatedPhaseResult> estimate_fully_actuated(const std::vector<ActuatedPhaseInput>& phases,
                                                         double base_saturation_flow, bool simultaneous_gap_out);

// Both steps on a record, as a compact JSON array. The record is not changed.
std::string actuated_timings_json(const SignalizedIntersection& si, bool simultaneous_gap_out);

}  // namespace hcm::signalized::actuated
