// The closing steps of a lane group's results and the flow-weighted
// approach and intersection delays, shared by the analysis and the reading
// of a document's unbounded results.
#include "hcm/signalized/group_results.hpp"

#include <cmath>
#include <limits>

#include "hcm/signalized/lane_volumes.hpp"
#include "hcm/utils/numeric.hpp"

namespace hcm::signalized {

// The root form gives d2; for example, X = 1, k = 0.5, I = 1, cap = 1000 and T = 0.25 leave only
// sqrt(4 / 250) = 0.126, so d2 = 225 × 0.126 = 28.5 s.
double incremental_delay(double X, double k, double I, double cap, double T) {
  return cap > 0.0 ? 900.0 * T * ((X - 1.0) + std::sqrt((X - 1.0) * (X - 1.0) + 8.0 * k * I * X / (cap * T)))
                   : 0.0;
}

double second_term_queue(double c, std::uint32_t lanes, double X, double k, double I, double T) {
  // A lane count of 0 is read as one lane, so the per-lane capacity never divides by zero.
  const double Np = lanes > 0 ? static_cast<double>(lanes) : 1.0;
  const double c_lane = c / Np;
  return c_lane / 3600.0 * incremental_delay(X, k, I, c_lane, T);
}

double percentile_95_queue(double Q1, double Q2, double Q3, double I, double c, double v, double X, double g,
                           double C) {
  // With no Q1 or Q2 the multiplier's square root would divide by zero, so only Q3 is returned.
  if (Q1 + Q2 <= 0.0) return Q3;
  double f = 1.0 + 1.64 * std::sqrt(I / (Q1 + Q2));
  // The oversaturation term is added only where a capacity exists and the flow reaches it.
  if (c > 0.0 && c <= v) {
    f += (1.0 - std::exp(2.0 - 2.0 * X)) * 0.6756375430022228 * std::pow(fmax0(g / C), 0.33);
  }
  return utils::min_ignore_nan(f, 1.8) * (Q1 + Q2) + Q3;
}

double vehicle_spacing(double P_HV) { return 25.0 * (1.0 - 0.01 * P_HV) + 0.45 * P_HV; }

double queue_storage_ratio(double Q, double L_h, double L) {
  // Positive storage divides directly. Zero storage checks an infinite overflow first, then passes
  // a NaN queue through.
  if (L > 0.0) return Q * L_h / L;
  if (Q > 0.0) return std::numeric_limits<double>::infinity();
  return std::isnan(Q) ? Q : 0.0;
}

double WeightedDelays::approach_delay(Direction d) const {
  const Sums& s = by_direction[static_cast<std::size_t>(d)];
  return s.flow > 0.0 ? s.weighted / s.flow : 0.0;
}

double WeightedDelays::approach_flow(Direction d) const { return by_direction[static_cast<std::size_t>(d)].flow; }

double WeightedDelays::intersection_delay() const { return flow > 0.0 ? weighted / flow : 0.0; }

WeightedDelays weighted_delays(const std::vector<LaneGroup>& groups) {
  WeightedDelays w;
  for (const LaneGroup& g : groups) {
    // A group with no control delay adds its flow but no delay, which lowers both averages.
    const double dv = g.control_delay_s.value_or(0.0) * g.flow_rate;
    w.weighted += dv;
    w.flow += g.flow_rate;
    WeightedDelays::Sums& s = w.by_direction[static_cast<std::size_t>(g.direction)];
    s.flow += g.flow_rate;
    s.weighted += dv;
  }
  return w;
}

}  // namespace hcm::signalized
