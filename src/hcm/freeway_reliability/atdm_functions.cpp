#include "hcm/freeway_reliability/atdm_functions.hpp"

#include <algorithm>
#include <cmath>

#include "hcm/utils/numeric.hpp"

namespace hcm::freeway_reliability {

PlanningReliability planning_reliability(double ffs, double peak_speed, std::uint32_t lanes,
                                         double vc_ratio) {
  // The equations are calibrated up to capacity; an unknown ratio is taken
  // as at capacity.
  const double x = utils::min_ignore_nan(vc_ratio, 1.0);
  const std::uint32_t n = std::clamp<std::uint32_t>(lanes, 2, 4);
  // Recurring delay rate, h/mi (1/S_peak - 1/FFS).
  const double rdr = -1.0 / ffs + 1.0 / peak_speed;
  // Incident delay rate with X^12 formed as X4 * X4 * X4, X4 = (X*X)*(X*X).
  const double x4 = (x * x) * (x * x);
  const double x12 = x4 * x4 * x4;
  const double idr = (0.020 - 0.003 * static_cast<double>(n - 2)) * x12;

  PlanningReliability r;
  r.tti_mean = (idr + rdr) * ffs + 1.0;
  r.tti_95 = std::log(r.tti_mean) * 3.67 + 1.0;
  r.pt_45 = 1.0 - std::exp((r.tti_mean - 1.0) * -1.5115);
  return r;
}

double shoulder_lane_caf(double shoulder_capacity_veh_h_ln, double mixed_flow_capacity_veh_h_ln,
                         std::uint32_t mixed_flow_lanes) {
  if (!(mixed_flow_capacity_veh_h_ln > 0.0)) return 1.0;
  if (mixed_flow_lanes == 0) return 1.0;
  return 1.0 + shoulder_capacity_veh_h_ln /
                   (mixed_flow_capacity_veh_h_ln * static_cast<double>(mixed_flow_lanes));
}

double shoulder_lane_default_capacity_veh_h_ln(double mixed_flow_capacity_veh_h_ln) {
  return mixed_flow_capacity_veh_h_ln * 0.5;
}

double ramp_metered_merge_caf() { return 1.03; }

}  // namespace hcm::freeway_reliability
