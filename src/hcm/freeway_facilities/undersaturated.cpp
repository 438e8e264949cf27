// One analysis period evaluated segment by segment, upstream to downstream:
// each segment's speed from its Chapter 12, 13 or 14 model, limited by how
// far the speed can recover from a slow upstream segment, then density,
// v/c and LOS.
#include <array>
#include <cmath>

#include "hcm/freeway_facilities/freeway_facilities.hpp"
#include "hcm/utils/numeric.hpp"

namespace hcm::freeway_facilities {
namespace {

using merge_diverge::RampSegment;
using utils::max_keep_first;
using utils::min_keep_first;
using weaving::WeavingSegment;

// Speed at capacity is the capacity over the density at capacity, 45 pc/mi/ln.
constexpr double kCapacityDensityPc = 45.0;
// Speed recovery downstream of a slow segment, per foot between midpoints.
constexpr double kSpeedRecoveryPerFt = 0.00162;

// Upper density bounds (pc/mi/ln) of A to E; a density on a bound takes
// that bound's letter, anything above the last (or NaN) the `beyond` letter.
struct LosScale {
  std::array<double, 5> bounds;
  std::size_t letters;  // bounds in use
  LevelOfService beyond;
};
// Exhibit 14-3 without its demand-over-capacity rule: nothing worse than E.
constexpr LosScale kMergeDivergeLos{{10, 20, 28, 35, 0}, 4, LevelOfService::E};
// Exhibit 13-6, freeway weaving segments.
constexpr LosScale kWeavingLos{{10, 20, 28, 35, 43}, 5, LevelOfService::F};
// Exhibit 12-15, basic freeway segments.
constexpr LosScale kBasicLos{{11, 18, 26, 35, 45}, 5, LevelOfService::F};

// Densities are graded as whole numbers, rounded half away from zero.
LevelOfService grade(double density, const LosScale& scale) {
  const double d = std::round(density);
  for (std::size_t k = 0; k < scale.letters; ++k) {
    if (d <= scale.bounds[k]) return static_cast<LevelOfService>(k);
  }
  return scale.beyond;
}

// HCM Equation 12-1 with exponent 2, on the segment's adjusted FFS and
// capacity in period t. Above capacity the segment runs at the speed the
// curve gives at capacity.
double basic_speed(const FreewayFacility& f, const FacilitySegment& s, std::size_t t, double flow) {
  const double ffs = segment_ffs(f, s);
  const double caf = effective_caf(f, s, t);
  const double ffs_adj = ffs * effective_saf(f, s, t);
  const double c_adj = base_capacity(f, ffs) * caf;
  const double breakpoint = caf * caf * (1000.0 + 40.0 * (75.0 - ffs_adj));
  // The flow is already a rate (demand / phf).
  const double v_p = flow / (heavy_vehicle_factor(f) * static_cast<double>(s.lanes));
  // A capacity speed above the adjusted FFS (a speed factor that lowers the
  // FFS more than the capacity factor lowers capacity, or an FFS of about 46
  // to 48.6 mi/h) would bend the curve upward: the speed stays at the FFS
  // up to capacity, and so beyond it.
  if (c_adj / kCapacityDensityPc > ffs_adj) return ffs_adj;
  if (v_p > c_adj) return c_adj / kCapacityDensityPc;
  if (v_p <= breakpoint) return ffs_adj;
  if (c_adj - breakpoint > 0.0) {
    const double r = (v_p - breakpoint) / (c_adj - breakpoint);
    return ffs_adj - (ffs_adj - c_adj / kCapacityDensityPc) * (r * r);
  }
  return c_adj / kCapacityDensityPc;
}

}  // namespace

Terrain segment_terrain(const FreewayFacility& f) {
  return f.terrain == Terrain::Mountainous ? Terrain::Rolling : f.terrain;
}

double weaving_heavy_vehicle_factor(const FreewayFacility& f) {
  return weaving::heavy_vehicle_factor(f.heavy_vehicle_pct, segment_terrain(f));
}

RampSegment FreewayFacility::build_ramp(const FreewayFacility& f, std::size_t i, std::size_t t, double freeway_flow,
                                        double ramp_flow) {
  const FacilitySegment& s = f.segments[i];
  RampSegment r;
  r.ramp_type = s.seg_type == SegmentType::Merge ? merge_diverge::RampType::OnRamp : merge_diverge::RampType::OffRamp;
  r.ramp_side = merge_diverge::RampSide::Right;
  // A two-lane ramp without a second acceleration or deceleration lane
  // length: the effective length is the one given.
  r.two_lane_ramp = s.ramp_lanes == 2;
  r.freeway_lanes = s.lanes;
  r.freeway_ffs = segment_ffs(f, s);
  r.ramp_ffs = s.ramp_ffs;
  r.accel_lane_length = s.accel_lane_ft;
  r.accel_lane_length2.reset();
  r.decel_lane_length = s.decel_lane_ft;
  r.decel_lane_length2.reset();
  r.freeway_demand = freeway_flow;
  r.ramp_demand = ramp_flow;
  r.phf = 1.0;  // the flows are rates (demand / phf)
  r.heavy_vehicle_pct = f.heavy_vehicle_pct;
  r.ramp_heavy_vehicle_pct.reset();
  r.terrain = segment_terrain(f);
  r.adjacent_upstream = merge_diverge::AdjacentRamp::None;
  r.upstream_distance.reset();
  r.upstream_ramp_flow.reset();
  r.adjacent_downstream = merge_diverge::AdjacentRamp::None;
  r.downstream_distance.reset();
  r.downstream_ramp_flow.reset();
  r.caf = effective_caf(f, s, t);
  r.saf = effective_saf(f, s, t);
  r.version = common::HcmVersion::V7;
  return r;
}

WeavingSegment FreewayFacility::build_weave(const FreewayFacility& f, std::size_t i, std::size_t t, double flow) {
  const FacilitySegment& s = f.segments[i];
  // The ramp movements follow the segment's flow when it differs from its
  // demand (flows served in an oversaturated period).
  const double demand = i < f.demand.size() && t < f.demand[i].size() ? f.demand[i][t] : 0.0;
  const double g = demand > 0.0 ? flow / demand : 1.0;
  // Ramp demands as flow rates, like the segment's flow: over phf.
  const double v_rr = period_value(s.ramp_to_ramp_demand, t) * s.daf / f.phf * g;
  const double v_fr = max_keep_first(period_value(s.off_ramp_demand, t) * s.daf / f.phf * g - v_rr, 0.0);
  const double v_rf = max_keep_first(period_value(s.on_ramp_demand, t) * s.daf / f.phf * g - v_rr, 0.0);
  const double v_ff = max_keep_first(flow - v_rf - v_rr - v_fr, 0.0);

  const double ffs = segment_ffs(f, s);
  WeavingSegment w;
  w.weaving_type = weaving::WeavingType::OneSided;
  w.facility_type = weaving::FacilityType::Freeway;
  w.length_short = s.short_length_ft.value_or(s.length_ft);
  w.num_lanes = s.lanes;
  w.num_weaving_lanes = s.num_weaving_lanes;
  w.ffs = ffs;
  w.v_ff = v_ff;
  w.v_fr = v_fr;
  w.v_rf = v_rf;
  w.v_rr = v_rr;
  w.phf = 1.0;  // the flows are rates (demand / phf)
  w.heavy_vehicle_pct = f.heavy_vehicle_pct;
  w.terrain = segment_terrain(f);
  w.lc_rf = s.lc_rf;
  w.lc_fr = s.lc_fr;
  w.lc_rr = 0;
  w.interchange_density = f.interchange_density.value_or(f.total_ramp_density);
  w.basic_freeway_capacity = base_capacity(f, ffs);
  w.caf = effective_caf(f, s, t);
  w.saf = effective_saf(f, s, t);
  w.version = common::HcmVersion::V7;
  w.nw_rf = 1;
  w.nw_fr = 1;
  w.nw_rr = 0;
  return w;
}

SegmentSpeed FreewayFacility::engine_eval(const FreewayFacility& f, std::size_t i, std::size_t t, double flow,
                                          double on_ramp_flow, double off_ramp_flow) {
  const FacilitySegment& s = f.segments[i];
  switch (s.seg_type) {
    case SegmentType::Merge:
    case SegmentType::Diverge: {
      // The merge model takes the flow upstream of the on-ramp; the diverge
      // model the whole flow arriving at the off-ramp.
      RampSegment r = s.seg_type == SegmentType::Merge
                          ? build_ramp(f, i, t, max_keep_first(flow - on_ramp_flow, 0.0), on_ramp_flow)
                          : build_ramp(f, i, t, flow, off_ramp_flow);
      RampSegment::run_analysis(r);
      // The ramp model's speed never exceeds what a basic segment would carry
      // the same flow at.
      const double speed = min_keep_first(r.speed_avg.value_or(0.0), basic_speed(f, s, t, flow));
      return {speed, r.density};
    }
    case SegmentType::Weaving: {
      WeavingSegment w = build_weave(f, i, t, flow);
      WeavingSegment::run_analysis(w);
      // A short length at or beyond L_MAX makes the segment a basic one.
      if (w.is_weaving.value_or(false)) return {w.speed_avg.value_or(0.0), std::nullopt};
      return {basic_speed(f, s, t, flow), std::nullopt};
    }
    case SegmentType::Basic:
    case SegmentType::OverlappingRamp: break;
  }
  return {basic_speed(f, s, t, flow), std::nullopt};
}

void FreewayFacility::evaluate_period_chain(FreewayFacility& f, std::size_t t, const std::vector<double>& flows,
                                            const std::vector<double>& on_ramp_by_node,
                                            const std::vector<double>& off_ramp_by_node,
                                            const std::vector<std::optional<CellOverride>>& overrides) {
  const std::size_t n = f.segments.size();
  const double f_hv = heavy_vehicle_factor(f);
  double upstream_ft = 0.0;
  double prev_speed = 0.0;
  double prev_midpoint = 0.0;
  // Whether the previous segment runs at a speed that a queue sets: a
  // queued segment, the segment at a queue's front (it passes what the
  // queue discharges) and a segment whose speed the recovery from such a
  // speed bounds.
  bool prev_from_queue = false;
  bool prev_queued = false;
  for (std::size_t i = 0; i < n; ++i) {
    const FacilitySegment& s = f.segments[i];
    const double midpoint = upstream_ft + s.length_ft / 2.0;
    const double flow = flows[i];
    const bool overridden = !overrides.empty() && overrides[i].has_value();

    double speed;
    double density;
    std::optional<double> ramp_density;
    // At a queue's front, or bounded by the recovery from a queue's speed.
    bool from_queue = prev_queued;
    if (overridden) {
      speed = overrides[i]->speed;
      density = overrides[i]->density;
    } else {
      const SegmentSpeed eval = engine_eval(f, i, t, flow, on_ramp_by_node[i], off_ramp_by_node[i + 1]);
      speed = eval.speed;
      ramp_density = eval.ramp_density;
      if (i > 0) {
        // Downstream of a slower segment the speed recovers toward the
        // adjusted FFS exponentially with the distance between midpoints.
        const double ffs_adj = segment_ffs(f, s) * effective_saf(f, s, t);
        const double recovery =
            ffs_adj - std::exp(-kSpeedRecoveryPerFt * (midpoint - prev_midpoint)) * (ffs_adj - prev_speed);
        if (prev_from_queue && recovery < speed) from_queue = true;
        speed = min_keep_first(speed, recovery);
      }
      if (s.seg_type == SegmentType::OverlappingRamp) {
        // No faster than the segment before it, unless that one runs at a
        // queue's speed (queued, or recovering from a queue upstream): that
        // speed belongs to the queue, and the flow leaving its front
        // recovers as above.
        if (i > 0 && !prev_from_queue) speed = min_keep_first(speed, prev_speed);
        if (i + 1 < n && f.segments[i + 1].seg_type == SegmentType::Diverge) {
          const SegmentSpeed next =
              engine_eval(f, i + 1, t, flows[i + 1], on_ramp_by_node[i + 1], off_ramp_by_node[i + 2]);
          if (next.speed < speed) from_queue = false;
          speed = min_keep_first(speed, next.speed);
        }
      }
      density = speed > 0.0 ? flow / static_cast<double>(s.lanes) / speed : 0.0;
    }

    const double capacity = f.capacity[i][t];
    f.volume_served[i][t] = flow;
    f.vc_ratio[i][t] = capacity > 0.0 ? flow / capacity : 0.0;
    f.speed[i][t] = speed;
    f.density_veh[i][t] = density;
    const double density_pc = density / f_hv;
    f.density_pc[i][t] = density_pc;

    const bool ramp = s.seg_type == SegmentType::Merge || s.seg_type == SegmentType::Diverge;
    if (ramp && !overridden && ramp_density) {
      f.los[i][t] = grade(*ramp_density, kMergeDivergeLos);
    } else if (s.seg_type == SegmentType::Weaving) {
      f.los[i][t] = grade(density_pc, kWeavingLos);
    } else {
      f.los[i][t] = grade(density_pc, kBasicLos);
    }
    f.demand_based_los[i][t] =
        f.dc_ratio[i][t] > 1.0 ? std::optional<LevelOfService>(LevelOfService::F) : std::nullopt;

    prev_speed = speed;
    prev_from_queue = overridden || from_queue;
    prev_queued = overridden;
    prev_midpoint = midpoint;
    upstream_ft += s.length_ft;
  }
}

}  // namespace hcm::freeway_facilities
