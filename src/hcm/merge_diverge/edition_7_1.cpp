// The Edition 7.1 merge and diverge model: a basic freeway section whose
// speed-flow curve is lowered by a ramp speed impedance. There is no
// five-lane reduction, lanes-1-and-2 split or left-side factor; the ramp
// side, the adjacent ramps and the second lane lengths are not read.
#include <cmath>
#include <limits>

#include "hcm/merge_diverge/exhibits.hpp"
#include "hcm/merge_diverge/merge_diverge.hpp"
#include "hcm/utils/json/json.hpp"
#include "hcm/utils/numeric.hpp"

namespace hcm::merge_diverge {
namespace {

using utils::max_keep_first;
using utils::min_keep_first;

// Density at capacity, pc/mi/ln: the per-lane capacity is the flow that
// reaches it.
constexpr double kDensityAtCapacity = 35.0;
// The impedance grows with the per-lane flow above this, pc/h/ln.
constexpr double kImpedanceOnsetFlow = 500.0;
// Impedance coefficients.
constexpr double kMergeImpedance = 0.00408;
constexpr double kDivergeImpedance = 0.00014;
// A diverge's ramp term divides by the deceleration length to this power.
constexpr double kDivergeLengthExponent = 0.536;

// Exhibit 14-2 (Edition 7.1) density bounds, pc/mi/ln; above the last (or
// infinite or NaN) is F.
constexpr std::pair<double, LevelOfService> kExhibit14_2[] = {{11.0, LevelOfService::A},
                                                              {18.0, LevelOfService::B},
                                                              {25.0, LevelOfService::C},
                                                              {30.0, LevelOfService::D},
                                                              {35.0, LevelOfService::E}};

LevelOfService grade_density(double density) {
  for (auto [bound, letter] : kExhibit14_2)
    if (density <= bound) return letter;
  return LevelOfService::F;
}

// A capacity speed c' / 45 above FFS' (a speed factor that lowers the FFS
// more than the capacity factor lowers capacity, or an FFS of about 46 to
// 48.6 mi/h) would bend the curve upward: it stays flat at FFS' instead.
bool flat_to_capacity(double ffs_adj, double capacity) { return capacity / 45.0 > ffs_adj; }

// Basic-freeway speed at v_p on the curve through BP' and c' (exponent 2).
double basic_speed(double v_p, double ffs_adj, double capacity, double breakpoint) {
  if (v_p <= breakpoint) return ffs_adj;
  if (v_p > capacity) return 0.0;
  if (flat_to_capacity(ffs_adj, capacity)) return ffs_adj;
  const double span = capacity - breakpoint;
  if (span > 0.0) {
    const double x = (v_p - breakpoint) / span;
    return ffs_adj - (ffs_adj - capacity / 45.0) * (x * x);
  }
  return capacity / 45.0;
}

}  // namespace

std::string to_json(const RampAnalysisV7_1& result) { return utils::json::write(result); }

LevelOfService RampSegment::run_analysis_v7_1(RampSegment& seg) {
  RampAnalysisV7_1 r;
  const bool merge = is_merge(seg.ramp_type);
  const double n = static_cast<double>(seg.freeway_lanes);

  // 1. Demand flows, pc/h.
  const double k = exhibits::terrain_multiplier(seg.terrain);
  const double p = seg.heavy_vehicle_pct;
  const double p_r = seg.ramp_heavy_vehicle_pct.value_or(p);
  double v_f = 0.0;
  double v_r = 0.0;
  if (seg.phf > 0.0) {
    const double f_hv = 1.0 / (1.0 + p * k);
    const double f_hv_r = 1.0 / (1.0 + p_r * k);
    if (f_hv > 0.0) v_f = seg.freeway_demand / (f_hv * seg.phf);
    if (f_hv_r > 0.0) v_r = seg.ramp_demand / (seg.phf * f_hv_r);
  }
  r.flow_freeway = v_f;
  r.flow_ramp = v_r;

  // 2. Flow through the junction and the basic-freeway curve parameters. A
  // freeway without lanes counts as one lane for the per-lane flow.
  r.flow_influence = merge ? v_f + v_r : v_f;
  const double v_p = r.flow_influence / (seg.freeway_lanes > 1 ? n : 1.0);
  r.flow_per_lane = v_p;
  const double ffs_adj = seg.freeway_ffs * seg.saf;
  r.ffs_adj = ffs_adj;
  const double c = min_keep_first(2200.0 + 10.0 * (seg.freeway_ffs - 50.0), 2400.0) * seg.caf;
  r.capacity_basic_adj = c;
  const double bp = seg.caf * seg.caf * (1000.0 + 40.0 * (75.0 - ffs_adj));
  r.breakpoint_adj = bp;

  // 3. Basic speed.
  r.speed_basic = basic_speed(v_p, ffs_adj, c, bp);

  // 4. Ramp speed impedance I = e x (v_p - 500) x r, never negative.
  // The lane length has no default here and a two-lane ramp no effective
  // length: without a positive length there is no impedance.
  const double e = merge ? kMergeImpedance : kDivergeImpedance;
  const double l = merge ? seg.accel_lane_length.value_or(0.0) : seg.decel_lane_length.value_or(0.0);
  double ramp_term = 0.0;
  double impedance = 0.0;
  if (l > 0.0) {
    ramp_term = merge ? v_r / l : v_r / std::pow(l, kDivergeLengthExponent);
    impedance = max_keep_first(0.0, e * (v_p - kImpedanceOnsetFlow) * ramp_term);
  }
  r.speed_impedance = impedance;

  // 5. Per-lane capacity x: v / (S(v) - I(v)) = 35 on the parabola of step 3
  // with the unclipped impedance e r (v - 500), a quadratic A x^2 + B x + C = 0.
  const double span = c - bp;
  const double q = span * span;
  const double a = kDensityAtCapacity * (ffs_adj - c / 45.0) / q;
  const double b = 1.0 + kDensityAtCapacity * e * ramp_term - 2.0 * a * bp;
  const double cc = a * (bp * bp) - kDensityAtCapacity * ffs_adj - kDensityAtCapacity * kImpedanceOnsetFlow * e * ramp_term;
  const double disc = b * b - 4.0 * a * cc;
  // Below the breakpoint the speed is flat at FFS': x / (FFS' - e r (x - 500))
  // = 35 there gives x = 35 (FFS' + 500 e r) / (1 + 35 e r), so that the
  // density at capacity is 35 on the model's own curve. It is the capacity
  // where the curved part's root lies below the breakpoint, and where that
  // part has no root at all: the density is then above 35 all along it, so
  // the flat part reaches 35 before the breakpoint.
  const auto flat_part_root = [&] {
    const double er = e * ramp_term;
    return kDensityAtCapacity * (ffs_adj + kImpedanceOnsetFlow * er) / (1.0 + kDensityAtCapacity * er);
  };
  if (flat_to_capacity(ffs_adj, c)) {
    // The curve is flat at FFS' all the way: the flat part's root, or c'
    // where the density is still below 35 there (beyond c' there is no
    // speed).
    r.capacity_per_lane = min_keep_first(flat_part_root(), c);
  } else if (q > 0.0 && a > 0.0 && disc < 0.0) {
    r.capacity_per_lane = flat_part_root();
  } else if (q > 0.0 && a > 0.0 && disc >= 0.0) {
    const double x = (std::sqrt(disc) - b) / (2.0 * a);
    r.capacity_per_lane = x < bp ? flat_part_root() : x;
  }

  // 6. Demand-to-capacity ratio.
  if (r.capacity_per_lane && *r.capacity_per_lane > 0.0) r.dc_ratio = v_p / *r.capacity_per_lane;

  // 7-8. Freeway (Exhibit 14-10, the raw lane count) and ramp roadway
  // (Exhibit 14-12, no adjustment factor) capacities.
  r.capacity_neighboring_freeway = seg.caf * n * exhibits::freeway_lane_capacity(seg.freeway_ffs);
  r.capacity_ramp_roadway = exhibits::ramp_roadway_capacity(seg.ramp_ffs, seg.two_lane_ramp);

  // 9. Speed and density.
  const double speed = r.speed_basic - impedance;
  if (speed > 0.0) {
    r.speed_avg = speed;
    r.density = v_p / speed;
  } else {
    r.density = std::numeric_limits<double>::infinity();
  }

  // 10. Capacity tests first, then the density scale.
  if ((r.dc_ratio && *r.dc_ratio > 1.0) || r.flow_influence > r.capacity_neighboring_freeway ||
      v_r > r.capacity_ramp_roadway) {
    r.demand_exceeds_capacity = true;
    r.los = LevelOfService::F;
  } else {
    r.demand_exceeds_capacity = false;
    r.los = grade_density(r.density);
  }

  // 11. The fields both editions share; the 7th-Edition-only results stay.
  seg.flow_freeway = r.flow_freeway;
  seg.flow_ramp = r.flow_ramp;
  seg.speed_ramp = r.speed_avg;
  seg.speed_avg = r.speed_avg;
  seg.density = r.density;
  seg.capacity_freeway = r.capacity_neighboring_freeway;
  seg.capacity_ramp = r.capacity_ramp_roadway;
  seg.vc_ratio = r.dc_ratio;
  seg.demand_exceeds_capacity = r.demand_exceeds_capacity;
  seg.los = r.los;
  const LevelOfService los = r.los;
  seg.result_v7_1 = std::move(r);
  return los;
}

}  // namespace hcm::merge_diverge
