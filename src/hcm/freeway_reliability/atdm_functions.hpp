#pragma once
// HCM Chapter 11 planning-level reliability equations and the Chapter 37
// ATDM capacity helpers that feed a reliability analysis. Pure functions that
// check no argument: they never fail on numeric input.
#include <cstdint>

namespace hcm::freeway_reliability {

// Ramp-metering bounds, veh/h/ln, used when a caller gives none.
inline constexpr double kDefaultMinMeteringRateVehHLn = 240.0;
inline constexpr double kDefaultMaxMeteringRateVehHLn = 900.0;

struct PlanningReliability {
  double tti_mean = 0.0;
  double tti_95 = 0.0;
  double pt_45 = 0.0;  // share of trips at or above 45 mi/h
};

// Equations 11-1 to 11-5 for a facility with free-flow speed `ffs` and
// peak-hour speed `peak_speed` (mi/h), `lanes` directional lanes (held to
// 2..4) and peak-hour v/c `vc_ratio` (capped at 1; NaN counts as 1). A zero
// speed gives infinite or NaN results.
PlanningReliability planning_reliability(double ffs, double peak_speed, std::uint32_t lanes,
                                         double vc_ratio);

// Equation 37-1: whole-segment capacity adjustment for opening a shoulder or
// median lane of capacity `shoulder_capacity_veh_h_ln` beside
// `mixed_flow_lanes` lanes of `mixed_flow_capacity_veh_h_ln` each; 1.0 when
// the mixed-flow capacity is not positive or there are no mixed-flow lanes.
double shoulder_lane_caf(double shoulder_capacity_veh_h_ln, double mixed_flow_capacity_veh_h_ln,
                         std::uint32_t mixed_flow_lanes);

// An auxiliary shoulder/median lane open to all traffic carries half a
// mixed-flow lane's capacity.
double shoulder_lane_default_capacity_veh_h_ln(double mixed_flow_capacity_veh_h_ln);

// Capacity adjustment for merge segments while ramp metering operates.
double ramp_metered_merge_caf();

}  // namespace hcm::freeway_reliability
