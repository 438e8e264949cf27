#include "hcm/merge_diverge/service_volumes.hpp"

namespace hcm::merge_diverge {
namespace {

// Growth doublings from the first trial flow, and bisection rounds: at most
// 1 + 61 + 50 analyses per search, the largest trial 1000 x 2^60 pc/h.
constexpr int kMaxDoublings = 60;
constexpr int kBisections = 50;
constexpr double kFirstTrialFlow = 1000.0;

}  // namespace

Result<std::optional<double>> ramp_service_flow_rate_ideal(const RampSegment& seg, double target_density,
                                                           std::optional<double> ramp_fraction,
                                                           std::optional<double> fixed_freeway_vf) {
  if (ramp_fraction.has_value() == fixed_freeway_vf.has_value())
    return fail("provide exactly one of ramp_fraction (Case 1) or fixed_freeway_vf (Case 2)");

  RampSegment ideal = seg;
  ideal.phf = 1.0;
  ideal.heavy_vehicle_pct = 0.0;
  ideal.ramp_heavy_vehicle_pct = 0.0;
  ideal.caf = 1.0;
  ideal.saf = 1.0;
  // Density at trial flow t on a fresh copy of the ideal-conditions segment.
  auto density_at = [&](double t) {
    RampSegment trial = ideal;
    if (ramp_fraction) {
      trial.freeway_demand = t;
      trial.ramp_demand = *ramp_fraction * t;
    } else {
      trial.freeway_demand = *fixed_freeway_vf;
      trial.ramp_demand = t;
    }
    RampSegment::run_analysis(trial);
    return trial.density.value_or(0.0);
  };

  if (density_at(0.0) > target_density) return std::optional<double>();

  double lo = 0.0;
  double t = kFirstTrialFlow;
  int doublings = 0;
  while (density_at(t) < target_density && doublings < kMaxDoublings) {
    lo = t;
    t = 2.0 * t;
    ++doublings;
  }
  double hi = t;
  for (int i = 0; i < kBisections; ++i) {
    const double mid = (lo + hi) * 0.5;
    if (density_at(mid) < target_density) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return std::optional<double>((lo + hi) * 0.5);
}

}  // namespace hcm::merge_diverge
