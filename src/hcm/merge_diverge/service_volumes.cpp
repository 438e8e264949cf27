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
  // The trial at flow t: a fresh copy of the ideal-conditions segment.
  auto trial_at = [&](double t) {
    RampSegment trial = ideal;
    if (ramp_fraction) {
      trial.freeway_demand = t;
      trial.ramp_demand = *ramp_fraction * t;
    } else {
      trial.freeway_demand = *fixed_freeway_vf;
      trial.ramp_demand = t;
    }
    return trial;
  };
  auto analysed_at = [&](double t) {
    RampSegment trial = trial_at(t);
    RampSegment::run_analysis(trial);
    return trial;
  };
  // An off-ramp or a major diverge takes at most the freeway flow reaching
  // it: no trial flow beyond that exists. The largest it allows is v_R = v_F
  // in Case 2, and 0 in Case 1 with a ramp share above 1.
  auto possible = [&](double t) { return !diverge_exceeds_freeway(trial_at(t)); };
  std::optional<double> largest_possible;
  if (!is_merge(seg.ramp_type)) {
    if (fixed_freeway_vf) {
      largest_possible = *fixed_freeway_vf;
    } else if (*ramp_fraction > 1.0) {
      largest_possible = 0.0;
    }
  }
  auto within_capacity = [](const RampSegment& trial) { return !trial.demand_exceeds_capacity.value_or(false); };
  // A flow serves the LOS while it exists, its density is below the target
  // and it passes the capacity checks: the search finds the lowest bound.
  auto serves = [&](double t) {
    if (!possible(t)) return false;
    const RampSegment trial = analysed_at(t);
    return trial.density.value_or(0.0) < target_density && within_capacity(trial);
  };

  if (!possible(0.0) || analysed_at(0.0).density.value_or(0.0) > target_density) return std::optional<double>();

  double lo = 0.0;
  double t = kFirstTrialFlow;
  int doublings = 0;
  while (serves(t) && doublings < kMaxDoublings) {
    lo = t;
    t = 2.0 * t;
    ++doublings;
  }
  double hi = t;
  for (int i = 0; i < kBisections; ++i) {
    const double mid = (lo + hi) * 0.5;
    if (serves(mid)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  // Where the diverge's own bound ends the search, it stops there exactly.
  if (largest_possible && lo <= *largest_possible && *largest_possible <= hi && serves(*largest_possible)) {
    return std::optional<double>(*largest_possible);
  }
  // Where the capacity is the bound, the midpoint may lie just past it: the
  // lower end of the bracket passes the checks.
  const double mid = (lo + hi) * 0.5;
  return std::optional<double>(possible(mid) && within_capacity(analysed_at(mid)) ? mid : lo);
}

}  // namespace hcm::merge_diverge
