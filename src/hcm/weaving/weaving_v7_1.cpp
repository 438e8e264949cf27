// The Edition 7.1 weaving model. The segment is evaluated as an equivalent
// basic freeway segment: the basic speed-flow curve gives the speed at the
// segment's flow per lane, a speed impedance caused by weaving comes off
// that speed, capacity is the flow per lane at which the density reaches
// 35 pc/mi/ln, and the LOS comes from one density table for every facility
// type.
#include <cmath>
#include <limits>
#include <optional>

#include "hcm/utils/json/json.hpp"
#include "hcm/utils/numeric.hpp"
#include "hcm/weaving/weaving.hpp"

namespace hcm::weaving {
namespace {

using utils::min_keep_first;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Density that defines capacity, pc/mi/ln.
constexpr double kCapacityDensity = 35.0;

// Weaving intensity coefficients: I = m x (v* / N^a)^b x (1 / L_S)^c.
struct IntensityCoefficients {
  double a, b, c, m;
};
constexpr IntensityCoefficients kSimpleOrTwoSided{3.217, 0.021, 0.181, 0.016};
constexpr IntensityCoefficients kComplex{3.85, 0.2, 1.02, 7.75};

// Upper density bounds for A to E, pc/mi/ln; above 35 (or NaN) is F.
constexpr double kDensityBounds[] = {11, 18, 25, 30, 35};

WeavingClass classify(const WeavingSegment& seg) {
  if (seg.weaving_type == WeavingType::TwoSided) return WeavingClass::TwoSided;
  const bool simple = seg.lc_rf == 1 && seg.lc_fr == 1 && seg.nw_rf == 1 && seg.nw_fr == 1;
  return simple ? WeavingClass::Simple : WeavingClass::Complex;
}

// A movement's flow weighted by the lane changes it needs: v x (LC + 1) / (NW + 1).
double weighted(double flow, std::uint32_t lc, std::uint32_t nw) {
  return flow * (static_cast<double>(lc) + 1.0) / (static_cast<double>(nw) + 1.0);
}

// The basic-segment speed at flow per lane q (Equation 12-1, exponent 2)
// falling from FFS' at the breakpoint to s_c at capacity; above capacity no
// speed exists and 0 is taken.
double basic_speed(double q, double ffs_adj, double c_b, double bp, double s_c) {
  if (q <= bp) return ffs_adj;
  if (q > c_b) return 0.0;
  const double x = (q - bp) / (c_b - bp);
  return ffs_adj - (ffs_adj - s_c) * (x * x);
}

LevelOfService grade(double density, bool demand_exceeds_capacity) {
  if (demand_exceeds_capacity) return LevelOfService::F;
  for (std::size_t i = 0; i < 5; ++i)
    if (density <= kDensityBounds[i]) return static_cast<LevelOfService>(i);
  return LevelOfService::F;
}

}  // namespace

std::string to_json(const WeavingAnalysisV7_1& analysis) { return utils::json::write(analysis); }

LevelOfService WeavingSegment::run_v7_1(WeavingSegment& seg) {
  WeavingAnalysisV7_1 r;
  r.weaving_class = classify(seg);
  const bool two_sided = r.weaving_class == WeavingClass::TwoSided;

  // Flows under equivalent ideal conditions; none without a positive
  // divisor.
  r.f_hv = heavy_vehicle_factor(seg.heavy_vehicle_pct, seg.terrain);
  if (seg.phf > 0.0 && r.f_hv > 0.0) {
    const double divisor = seg.phf * r.f_hv;
    r.flows = {seg.v_rf / divisor, seg.v_rr / divisor, seg.v_fr / divisor, seg.v_ff / divisor};
  }
  const WeavingFlows& f = r.flows;
  const double n = static_cast<double>(seg.num_lanes);
  r.flow_total = f.v_ff + f.v_fr + f.v_rf + f.v_rr;
  r.flow_per_lane = seg.num_lanes > 0 ? r.flow_total / n : 0.0;
  const double q = r.flow_per_lane;

  // Equivalent basic segment. c_B uses the unadjusted FFS.
  r.capacity_basic_adj = seg.caf * min_keep_first(2200.0 + 10.0 * (seg.ffs - 50.0), 2400.0);
  r.ffs_adj = seg.ffs * seg.saf;
  r.breakpoint_adj = seg.caf * seg.caf * (1000.0 + 40.0 * (75.0 - r.ffs_adj));
  const double c_b = r.capacity_basic_adj;
  const double bp = r.breakpoint_adj;
  const double ffs_adj = r.ffs_adj;
  // Speed at capacity, c_B / 45. Where that is above FFS' (a speed factor
  // that lowers the FFS more than the capacity factor lowers capacity, or
  // an FFS of about 46 to 48.6 mi/h) the curve would bend upward: it stays
  // flat at FFS' up to capacity instead.
  const bool flat = c_b / 45.0 > ffs_adj;
  const double s_c = flat ? ffs_adj : c_b / 45.0;
  r.speed_basic = basic_speed(q, ffs_adj, c_b, bp, s_c);

  // Weaving intensity from the lane-change-weighted weaving flow.
  const double v_star = two_sided ? weighted(f.v_rr, seg.lc_rr, seg.nw_rr)
                                  : weighted(f.v_rf, seg.lc_rf, seg.nw_rf) + weighted(f.v_fr, seg.lc_fr, seg.nw_fr);
  const IntensityCoefficients& k = r.weaving_class == WeavingClass::Complex ? kComplex : kSimpleOrTwoSided;
  r.weaving_intensity = 0.0;
  if (seg.num_lanes > 0 && seg.length_short > 0.0) {
    const double per_lane = v_star / std::pow(n, k.a);
    if (per_lane > 0.0) r.weaving_intensity = k.m * std::pow(per_lane, k.b) * std::pow(1.0 / seg.length_short, k.c);
  }
  const double intensity = r.weaving_intensity;

  // Weaving slows traffic only above 500 pc/h/ln (a NaN stays NaN). A zero
  // intensity below 500 gives 0 x (q - 500) = -0.0, which must not reach
  // the document as "-0.0": the floor is +0.
  const double raw_impedance = intensity * (q - 500.0);
  r.speed_impedance = raw_impedance > 0.0 || std::isnan(raw_impedance) ? raw_impedance : 0.0;
  const double s = r.speed_basic - r.speed_impedance;

  // Capacity: q / S(q) = 35 on the curved part of the speed-flow curve,
  // with the impedance, is the quadratic A q^2 + B q + C = 0. There is no
  // capacity where c_B / 45 is exactly FFS' or c_B is the breakpoint.
  const double span = (c_b - bp) * (c_b - bp);
  const double a = kCapacityDensity * (ffs_adj - s_c) / span;
  const double b = 1.0 + kCapacityDensity * intensity - 2.0 * a * bp;
  const double c = a * (bp * bp) - kCapacityDensity * ffs_adj - 17500.0 * intensity;
  const double discriminant = b * b - 4.0 * a * c;
  // Below the breakpoint the speed is flat at FFS': q / (FFS' - I (q - 500))
  // = 35 there gives q = 35 (FFS' + 500 I) / (1 + 35 I), so that the
  // density at capacity is 35 on the model's own curve.
  const double flat_part_root =
      kCapacityDensity * (ffs_adj + 500.0 * intensity) / (1.0 + kCapacityDensity * intensity);
  std::optional<double> capacity;
  if (flat) {
    // Flat at FFS' all the way: the flat part's root, or c_B where the
    // density is still below 35 there (beyond c_B there is no speed).
    capacity = min_keep_first(flat_part_root, c_b);
  } else if (!(span <= 0.0) && !(a <= 0.0)) {
    // The flat part's root is also the capacity where the curved part's
    // root lies below the breakpoint, and where that part has no root at
    // all (a negative discriminant): the density is then above 35 all along
    // it, so the flat part reaches 35 before the breakpoint.
    double c_w = flat_part_root;
    if (!(discriminant < 0.0)) {
      c_w = (std::sqrt(discriminant) - b) / (2.0 * a);
      if (c_w < bp) c_w = flat_part_root;
    }
    capacity = c_w;
  }
  if (capacity) {
    const double c_w = *capacity;
    r.capacity_per_lane = c_w;
    r.capacity_total = n * c_w;
    if (c_w > 0.0) {
      r.dc_ratio = q / c_w;
      r.demand_exceeds_capacity = *r.dc_ratio > 1.0;
    }
  }

  if (s > 0.0) r.speed_avg = s;
  r.density = s > 0.0 ? q / s : kInfinity;
  r.los = grade(r.density, r.demand_exceeds_capacity);

  // The shared results; the 7th-only results keep what they hold.
  seg.f_hv = r.f_hv;
  const double v_w = two_sided ? f.v_rr : f.v_rf + f.v_fr;
  seg.flow_weaving = v_w;
  seg.flow_nonweaving = two_sided ? f.v_ff + f.v_fr + f.v_rf : f.v_ff + f.v_rr;
  seg.flow_total = r.flow_total;
  seg.volume_ratio = r.flow_total > 0.0 ? v_w / r.flow_total : 0.0;
  seg.speed_avg = r.speed_avg;
  seg.density = r.density;
  seg.over_capacity = r.demand_exceeds_capacity;
  seg.los = r.los;
  seg.analysis_v7_1 = r;
  return r.los;
}

}  // namespace hcm::weaving
