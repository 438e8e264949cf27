#pragma once
// HCM Chapter 20, Section 5: the pedestrian mode at a TWSC or midblock
// crossing (Steps 1-7, Equations 20-76 to 20-99): per crossing stage the
// pedestrian critical headway, platooning, the probability of a delayed
// crossing, gap delay and motorist yielding; then the total delay, the
// satisfaction model and the Exhibit 20-3 LOS. This is the pedestrian mode
// itself, not the pedestrian impedance of the vehicle analysis.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hcm/common/level_of_service.hpp"
#include "hcm/utils/json/describe.hpp"
#include "hcm/utils/result.hpp"

namespace hcm::twsc::pedestrian {

struct PedestrianCrossingStage {
  double crossing_length_ft = 0.0;      // L
  double conflicting_flow_veh_h = 0.0;  // v
  std::uint32_t through_lanes = 2;      // N (0 counts as 1)
};
HCM_FIELDS(PedestrianCrossingStage, crossing_length_ft, conflicting_flow_veh_h, through_lanes)

struct PedestrianCrossing {
  std::vector<PedestrianCrossingStage> stages;
  double walk_speed_fps = 3.5;        // S_p
  double startup_clearance_s = 3.0;   // t_s
  double motorist_yield_rate = 0.0;   // M_y
  bool pedestrian_platooning = false;
  double crosswalk_width_ft = 0.0;    // W_c
  double pedestrian_flow_p_h = 0.0;   // v_p
  double peak_hour_volume_veh_h = 0.0;
  double k_factor = 0.0;
  std::optional<double> aadt_veh;     // replaces peak hour volume / K when present
  bool has_rrfb = false;
  bool has_marked_crosswalk = false;
  bool has_median_refuge = false;
};
HCM_FIELDS(PedestrianCrossing, stages, walk_speed_fps, startup_clearance_s, motorist_yield_rate, pedestrian_platooning,
           crosswalk_width_ft, pedestrian_flow_p_h, peak_hour_volume_veh_h, k_factor, aadt_veh, has_rrfb,
           has_marked_crosswalk, has_median_refuge)

struct PedestrianStageResult {
  double critical_headway = 0.0;        // t_c, s
  double platoon_size = 1.0;            // N_c
  double spatial_distribution = 1.0;    // N_p
  double group_critical_headway = 0.0;  // t_c,G, s
  double prob_blocked_lane = 0.0;       // P_b
  double prob_delayed_crossing = 0.0;   // P_d
  double gap_delay = 0.0;               // d_g, s
  double gap_delay_when_delayed = 0.0;  // d_gd, s
  double average_short_headway = 0.0;   // h, s
  std::uint32_t yield_events = 0;       // n (saturated at the type's largest value)
  std::vector<double> prob_yield;       // 0, then P(Y_i) from i = 1 while at least kListedYieldProbability
  double delay = 0.0;                   // d_p of the stage, s
};
HCM_FIELDS(PedestrianStageResult, critical_headway, platoon_size, spatial_distribution, group_critical_headway,
           prob_blocked_lane, prob_delayed_crossing, gap_delay, gap_delay_when_delayed, average_short_headway,
           yield_events, prob_yield, delay)

struct PedestrianCrossingAnalysis {
  std::vector<PedestrianStageResult> stages;
  double delay = 0.0;
  std::string delay_interpretation;
  double odds_satisfied_no_delay = 0.0;
  double prob_satisfied_no_delay = 0.0;
  double prob_dissatisfied_no_delay = 0.0;
  double odds_satisfied_delay = 0.0;
  double prob_satisfied_delay = 0.0;
  double prob_dissatisfied_delay = 0.0;
  double prob_delayed_crossing = 0.0;
  double prob_yield_first_event = 0.0;
  double prob_non_delayed = 0.0;
  double proportion_dissatisfied = 0.0;
  common::LevelOfService los = common::LevelOfService::A;
};
HCM_FIELDS(PedestrianCrossingAnalysis, stages, delay, delay_interpretation, odds_satisfied_no_delay,
           prob_satisfied_no_delay, prob_dissatisfied_no_delay, odds_satisfied_delay, prob_satisfied_delay,
           prob_dissatisfied_delay, prob_delayed_crossing, prob_yield_first_event, prob_non_delayed,
           proportion_dissatisfied, los)

// `prob_yield` lists P(Y_i) while it is at least this (it falls with i):
// at most 1 / (e x 1e-5), about 36,800 entries, whatever the number of
// yield events, which the stage delay counts in full.
inline constexpr double kListedYieldProbability = 1e-5;

// Bounds on the work of one call, far above any real crossing: the
// yielding sum runs over every lane of a stage, and each stage lists up to
// some 36,800 yield probabilities (8 bytes each, and up to about 25 of
// JSON text).
inline constexpr std::uint32_t kMaxThroughLanes = 100;
inline constexpr std::size_t kMaxStages = 100;

// The verbal interpretation of a total pedestrian delay d, s.
std::string delay_interpretation(double d);

// Exhibit 20-3 by the average proportion of pedestrians dissatisfied
// (A below 0.05, ..., E below 0.5, otherwise F, NaN included).
common::LevelOfService los_of_dissatisfied(double p);

// The analysis of one crossing. Fails only on the bounds above.
Result<PedestrianCrossingAnalysis> analyze(const PedestrianCrossing& crossing);

// Reads a PedestrianCrossing document, analyses it and writes the result as
// compact JSON; a reading failure is "invalid pedestrian crossing config: "
// followed by the reader's message.
Result<std::string> analyze_json(std::string_view config_json);

// Every numeric input within its accepted range; `analyze` runs it first.
// A motorist yield rate is a share from 0 to 1 (the analysis caps it at
// 0.9999).
Result<void> check_inputs(const PedestrianCrossing& crossing);

}  // namespace hcm::twsc::pedestrian
