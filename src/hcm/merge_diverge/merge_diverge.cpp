#include "hcm/merge_diverge/merge_diverge.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "hcm/merge_diverge/exhibits.hpp"
#include "hcm/utils/json/json.hpp"
#include "hcm/utils/numeric.hpp"
#include "hcm/utils/ranges.hpp"
#include "hcm/utils/strings.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::merge_diverge {
namespace {

using utils::clamp_keep_nan;
using utils::min_keep_first;

// Lane lengths the 7th Edition assumes when none is given, ft.
constexpr double kDefaultAccelLength = 800.0;
constexpr double kDefaultDecelLength = 400.0;
// A two-lane ramp's effective lane length is capped here, ft.
constexpr double kMaxEffectiveLength = 1500.0;

double accel_length(const RampSegment& seg) { return seg.accel_lane_length.value_or(kDefaultAccelLength); }
double decel_length(const RampSegment& seg) { return seg.decel_lane_length.value_or(kDefaultDecelLength); }

// Effective lane length of Equations 14-22 and 14-23: 2 L_1 + L_2 (capped)
// for a two-lane ramp with a second lane, else the first lane.
double effective_length(bool two_lane, double first, const std::optional<double>& second) {
  if (two_lane && second) return min_keep_first(2.0 * first + *second, kMaxEffectiveLength);
  return first;
}

double effective_accel_length(const RampSegment& seg) {
  return effective_length(seg.two_lane_ramp, accel_length(seg), seg.accel_lane_length2);
}

double effective_decel_length(const RampSegment& seg) {
  return effective_length(seg.two_lane_ramp, decel_length(seg), seg.decel_lane_length2);
}

double freeway_hv_factor(const RampSegment& seg) {
  return 1.0 / (1.0 + seg.heavy_vehicle_pct * exhibits::terrain_multiplier(seg.terrain));
}

// Equation 14-1 for the freeway.
double whole_freeway_flow(const RampSegment& seg) { return seg.freeway_demand / (freeway_hv_factor(seg) * seg.phf); }

// Flow in the outermost lane of a five-lane direction, which the
// lanes-1-and-2 equations do not model. Chosen by the unreduced v_F; a merge
// at 8500 pc/h or more loses a fixed 2500 pc/h.
struct OuterLaneRow {
  double min_flow;
  double share;        // of v_F
  double fixed = 0.0;  // pc/h, used when share is 0
};
constexpr OuterLaneRow kOuterLaneMerge[] = {
    {8500.0, 0.0, 2500.0}, {7500.0, 0.285}, {6500.0, 0.270}, {5500.0, 0.240}};
constexpr double kOuterLaneMergeBelow = 0.220;
constexpr OuterLaneRow kOuterLaneDiverge[] = {{7000.0, 0.200}, {5500.0, 0.150}, {4000.0, 0.100}};

double outer_lane_flow(RampType type, double v_f) {
  if (is_merge(type)) {
    for (const auto& row : kOuterLaneMerge)
      if (v_f >= row.min_flow) return row.share > 0.0 ? row.share * v_f : row.fixed;
    return kOuterLaneMergeBelow * v_f;
  }
  for (const auto& row : kOuterLaneDiverge)
    if (v_f >= row.min_flow) return row.share * v_f;
  return 0.0;
}

// The largest of the values offered; a NaN is passed over.
class Largest {
 public:
  void offer(double x) {
    if (std::isnan(x)) return;
    if (!best_ || x > *best_) best_ = x;
  }
  const std::optional<double>& value() const { return best_; }

 private:
  std::optional<double> best_;
};

struct Flows {
  double v_f;
  double v_r;
  double v_fhv;  // freeway heavy-vehicle factor, converts the adjacent-ramp flows
};

// P_FM for a one-lane on-ramp on a six-lane freeway (N4 = 3): an adjacent
// off-ramp closer than its equilibrium distance L_EQ raises the share of
// lanes 1 and 2; the largest such value wins.
double p_fm_three_lanes(const RampSegment& seg, const Flows& f, double l_a) {
  const double s_fr = seg.ramp_ffs;
  Largest p;
  if (seg.adjacent_upstream == AdjacentRamp::Off && seg.upstream_distance) {
    const double l_up = *seg.upstream_distance;
    const double l_eq = 0.214 * (f.v_f + f.v_r) + 0.444 * l_a + 52.32 * s_fr - 2403.0;
    if (l_up < l_eq) p.offer(0.7289 - 0.0000135 * (f.v_f + f.v_r) - 0.003296 * s_fr + 0.000063 * l_up);
  }
  if (seg.adjacent_downstream == AdjacentRamp::Off && seg.downstream_distance && seg.downstream_ramp_flow) {
    const double l_down = *seg.downstream_distance;
    const double v_d = *seg.downstream_ramp_flow / (seg.phf * f.v_fhv);
    const double l_eq = v_d / (0.1096 + 0.000107 * l_a);
    if (l_down < l_eq) p.offer(0.5487 + 0.2628 * v_d / l_down);
  }
  return p.value().value_or(0.5775 + 0.000028 * l_a);
}

// P_FM: fixed shares for two-lane on-ramps, else by lanes per direction.
double p_fm(const RampSegment& seg, const Flows& f) {
  const std::uint32_t n = seg.freeway_lanes;
  const std::uint32_t n4 = n < 4 ? n : 4;
  const double l_a = accel_length(seg);
  if (seg.two_lane_ramp) return n == 2 ? 1.000 : n == 3 ? 0.555 : 0.209;
  if (n4 == 2) return 1.0;
  double p;
  if (n4 == 3) {
    p = p_fm_three_lanes(seg, f, l_a);
  } else {
    // Eight-lane freeways (and degenerate lane counts). The acceleration-lane
    // term drops out for high freeway flow per unit ramp speed.
    p = 0.2178 - 0.000125 * f.v_r;
    if (f.v_f / seg.ramp_ffs <= 72.0) p += 0.01115 * l_a / seg.ramp_ffs;
  }
  return clamp_keep_nan(p, 0.0, 1.0);
}

// P_FD for a one-lane off-ramp on a six-lane freeway (N4 = 3): an adjacent
// upstream on-ramp or downstream off-ramp closer than its equilibrium
// distance raises the share; the largest such value wins.
double p_fd_three_lanes(const RampSegment& seg, const Flows& f) {
  Largest p;
  if (seg.adjacent_upstream == AdjacentRamp::On && seg.upstream_distance && seg.upstream_ramp_flow) {
    const double l_up = *seg.upstream_distance;
    const double v_u = *seg.upstream_ramp_flow / (seg.phf * f.v_fhv);
    if (v_u / l_up <= 0.2) {
      const double d = 0.071 + 0.000023 * f.v_f - 0.000076 * f.v_r;
      if (d > 0.0 && l_up < v_u / d) p.offer(0.717 - 0.000039 * f.v_f + 0.604 * v_u / l_up);
    }
  }
  if (seg.adjacent_downstream == AdjacentRamp::Off && seg.downstream_distance && seg.downstream_ramp_flow) {
    const double l_down = *seg.downstream_distance;
    const double v_d = *seg.downstream_ramp_flow / (seg.phf * f.v_fhv);
    const double d = 1.15 - 0.000032 * f.v_f - 0.000369 * f.v_r;
    if (d > 0.0 && l_down < v_d / d) p.offer(0.616 - 0.000021 * f.v_f + 0.124 * v_d / l_down);
  }
  return clamp_keep_nan(p.value().value_or(0.760 - 0.000025 * f.v_f - 0.000046 * f.v_r), 0.0, 1.0);
}

// P_FD: fixed shares for two-lane off-ramps, else by lanes per direction.
double p_fd(const RampSegment& seg, const Flows& f) {
  const std::uint32_t n = seg.freeway_lanes;
  const std::uint32_t n4 = n < 4 ? n : 4;
  if (seg.two_lane_ramp) return n == 2 ? 1.000 : n == 3 ? 0.450 : 0.260;
  if (n4 == 2) return 1.0;
  if (n4 == 3) return p_fd_three_lanes(seg, f);
  return 0.436;
}

// A left-side ramp loads lanes 1 and 2 (counted from the left) more heavily
// than the right-side equations predict.
double left_side_factor(RampType type, std::uint32_t n) {
  if (is_merge(type)) return n == 3 ? 1.12 : 1.20;
  return n == 3 ? 1.05 : 1.10;
}

// Exhibit 14-3 density bounds (pc/mi/ln); above the last (or NaN) is E:
// under the 7th Edition only a capacity failure gives F.
constexpr std::pair<double, LevelOfService> kExhibit14_3[] = {
    {10.0, LevelOfService::A}, {20.0, LevelOfService::B}, {28.0, LevelOfService::C}, {35.0, LevelOfService::D}};

LevelOfService grade_density(double density) {
  for (auto [bound, letter] : kExhibit14_3)
    if (density <= bound) return letter;
  return LevelOfService::E;
}

}  // namespace

// ---- construction ------------------------------------------------------------------------

Result<RampType> parse_ramp_type(std::string_view text) {
  const std::string s = utils::ascii_lower(text);
  if (s == "merge" || s == "onramp" || s == "on_ramp" || s == "on-ramp") return RampType::OnRamp;
  if (s == "diverge" || s == "offramp" || s == "off_ramp" || s == "off-ramp") return RampType::OffRamp;
  if (s == "major_merge") return RampType::MajorMerge;
  if (s == "major_diverge") return RampType::MajorDiverge;
  return fail("unknown ramp_type: " + s);
}

Result<RampSide> parse_ramp_side(std::string_view text) {
  const std::string s = utils::ascii_lower(text);
  if (s == "left") return RampSide::Left;
  if (s == "right") return RampSide::Right;
  return fail("unknown ramp_side: " + s);
}

Result<AdjacentRamp> parse_adjacent(std::string_view text) {
  const std::string s = utils::ascii_lower(text);
  if (s == "none") return AdjacentRamp::None;
  if (s == "on" || s == "onramp" || s == "on_ramp" || s == "on-ramp") return AdjacentRamp::On;
  if (s == "off" || s == "offramp" || s == "off_ramp" || s == "off-ramp") return AdjacentRamp::Off;
  return fail("unknown adjacent ramp type: " + s);
}

Result<RampSegment> RampSegment::from_args(const RampSegmentArgs& a) {
  RampSegment seg;
  if (a.ramp_type) {
    auto t = parse_ramp_type(*a.ramp_type);
    if (!t) return fail(std::move(t.error()));
    seg.ramp_type = *t;
  }
  if (a.ramp_side) {
    auto s = parse_ramp_side(*a.ramp_side);
    if (!s) return fail(std::move(s.error()));
    seg.ramp_side = *s;
  }
  const std::uint32_t ramp_lanes = a.ramp_lanes.value_or(1);
  if (auto ok = utils::RangeCheck().one_of("ramp_lanes", ramp_lanes, {1, 2}).result(); !ok)
    return fail(std::move(ok.error()));
  seg.two_lane_ramp = ramp_lanes == 2;
  if (a.terrain) {
    auto t = parse_terrain(*a.terrain);
    if (!t) return fail(std::move(t.error()));
    seg.terrain = *t;
  }
  if (a.adjacent_upstream) {
    auto u = parse_adjacent(*a.adjacent_upstream);
    if (!u) return fail(std::move(u.error()));
    seg.adjacent_upstream = *u;
  }
  if (a.adjacent_downstream) {
    auto d = parse_adjacent(*a.adjacent_downstream);
    if (!d) return fail(std::move(d.error()));
    seg.adjacent_downstream = *d;
  }
  if (a.version) {
    auto v = HcmVersion::from_str(*a.version);
    if (!v) return fail(std::move(v.error()));
    seg.version = *v;
  }
  seg.freeway_lanes = a.freeway_lanes.value_or(3);
  seg.freeway_ffs = a.freeway_ffs.value_or(70.0);
  seg.ramp_ffs = a.ramp_ffs.value_or(35.0);
  seg.accel_lane_length = a.accel_lane_length.value_or(kDefaultAccelLength);
  seg.accel_lane_length2 = a.accel_lane_length2;
  seg.decel_lane_length = a.decel_lane_length.value_or(kDefaultDecelLength);
  seg.decel_lane_length2 = a.decel_lane_length2;
  seg.freeway_demand = a.freeway_demand.value_or(4000.0);
  seg.ramp_demand = a.ramp_demand.value_or(500.0);
  seg.phf = a.phf.value_or(0.94);
  seg.heavy_vehicle_pct = a.heavy_vehicle_pct.value_or(0.05);
  seg.ramp_heavy_vehicle_pct = a.ramp_heavy_vehicle_pct;
  seg.upstream_distance = a.upstream_distance;
  seg.upstream_ramp_flow = a.upstream_ramp_flow;
  seg.downstream_distance = a.downstream_distance;
  seg.downstream_ramp_flow = a.downstream_ramp_flow;
  seg.caf = a.caf.value_or(1.0);
  seg.saf = a.saf.value_or(1.0);
  return seg;
}

Result<void> check_inputs(const RampSegment& seg) {
  utils::RangeCheck c;
  c("freeway_lanes", seg.freeway_lanes, utils::at_least(2.0), "Chapter 14 has no one-lane junction");
  const std::pair<const char*, double> above_zero[] = {
      {"freeway_ffs", seg.freeway_ffs}, {"ramp_ffs", seg.ramp_ffs}, {"caf", seg.caf}, {"saf", seg.saf}};
  for (const auto& [key, v] : above_zero) c(key, v, utils::kPositive);
  const std::pair<const char*, std::optional<double>> not_negative[] = {
      {"accel_lane_length", seg.accel_lane_length},   {"accel_lane_length2", seg.accel_lane_length2},
      {"decel_lane_length", seg.decel_lane_length},   {"decel_lane_length2", seg.decel_lane_length2},
      {"freeway_demand", seg.freeway_demand},         {"ramp_demand", seg.ramp_demand},
      {"upstream_distance", seg.upstream_distance},   {"downstream_distance", seg.downstream_distance},
      {"upstream_ramp_flow", seg.upstream_ramp_flow}, {"downstream_ramp_flow", seg.downstream_ramp_flow}};
  for (const auto& [key, v] : not_negative) c(key, v, utils::kNonNegative);
  c("phf", seg.phf, utils::kPeakHourFactor, utils::kPeakHourFactorNote);
  const std::pair<const char*, std::optional<double>> shares[] = {
      {"heavy_vehicle_pct", seg.heavy_vehicle_pct}, {"ramp_heavy_vehicle_pct", seg.ramp_heavy_vehicle_pct}};
  for (const auto& [key, v] : shares) c(key, v, utils::kFraction, "0.05 for 5 %");
  const char* why = seg.ramp_type == RampType::MajorDiverge ? " (a major diverge splits the freeway flow)"
                                                            : " (an off-ramp takes part of the freeway flow)";
  c.refuse_if(diverge_exceeds_freeway(seg), "ramp_demand", seg.ramp_demand,
              "at most the " + utils::text::display(seg.freeway_demand) + " veh/h freeway_demand reaching it" + why);
  return c.result();
}

bool diverge_exceeds_freeway(const RampSegment& seg) {
  return !is_merge(seg.ramp_type) && seg.ramp_demand > seg.freeway_demand;
}

Result<void> require_step_structure(const RampSegment& seg, std::string_view method) {
  if (seg.version != HcmVersion::V7_1) return {};
  return fail(std::string(method) +
              "() implements the 7th Edition step structure, but this segment is version \"7.1\". "
              "Use run_analysis() or analysis_v7_1() instead.");
}

std::string repr(const RampSegment& seg) {
  namespace text = utils::text;
  std::string s = "RampSegment(type=";
  s += utils::json::name(seg.ramp_type);
  s += ", side=";
  s += utils::json::name(seg.ramp_side);
  s += ", lanes=" + text::display(seg.freeway_lanes);
  s += ", ffs=" + text::fixed(seg.freeway_ffs, 0);
  s += ", ramp_ffs=" + text::fixed(seg.ramp_ffs, 0) + ")";
  return s;
}

// ---- 7th Edition steps --------------------------------------------------------------------

std::pair<double, double> RampSegment::determine_demand_flow(RampSegment& seg) {
  const double k = exhibits::terrain_multiplier(seg.terrain);
  // Equation 14-1 for the freeway, less the outermost lane of a five-lane
  // direction: the reduced v_F serves the lanes-1-and-2 estimate; the
  // capacity checks compare the whole freeway flow.
  double v_f = whole_freeway_flow(seg);
  if (seg.freeway_lanes >= 5) v_f = v_f - outer_lane_flow(seg.ramp_type, v_f);
  const double p_r = seg.ramp_heavy_vehicle_pct.value_or(seg.heavy_vehicle_pct);
  const double v_r = seg.ramp_demand / ((1.0 / (1.0 + p_r * k)) * seg.phf);
  seg.flow_freeway = v_f;
  seg.flow_ramp = v_r;
  return {v_f, v_r};
}

double RampSegment::estimate_v12(RampSegment& seg) {
  const Flows f{seg.flow_freeway.value_or(0.0), seg.flow_ramp.value_or(0.0), freeway_hv_factor(seg)};
  const std::uint32_t n = seg.freeway_lanes;
  const std::uint32_t n4 = n < 4 ? n : 4;
  const bool merge = is_merge(seg.ramp_type);

  double p;
  double v12;
  if (merge) {
    p = p_fm(seg, f);
    v12 = f.v_f * p;
  } else {
    p = p_fd(seg, f);
    v12 = f.v_r + (f.v_f - f.v_r) * p;
  }
  seg.p_f = p;
  if (seg.ramp_side == RampSide::Left && n >= 3) v12 *= left_side_factor(seg.ramp_type, n);

  // Reasonableness of the outer-lane flows:
  // lane 3 (or lanes 3 and 4 on average) may carry neither more than
  // 2700 pc/h/ln nor more than 1.5 times the average of lanes 1 and 2.
  Largest adjusted;
  if (n4 == 3) {
    const double v_3 = f.v_f - v12;
    if (v_3 > 2700.0) adjusted.offer(f.v_f - 2700.0);
    if (v_3 > 0.75 * v12) adjusted.offer(f.v_f / 1.75);
  } else if (n4 == 4) {
    const double v_av34 = (f.v_f - v12) / 2.0;
    if (v_av34 > 2700.0) adjusted.offer(f.v_f - 5400.0);
    if (v_av34 > 0.75 * v12) adjusted.offer(f.v_f / 2.5);
  }
  if (adjusted.value()) v12 = *adjusted.value();

  seg.v12 = v12;
  seg.vr12 = merge ? f.v_r + v12 : v12;
  seg.voa = n >= 3 ? (f.v_f - v12) / static_cast<double>(n4 - 2) : 0.0;
  return v12;
}

double RampSegment::determine_capacity(RampSegment& seg) {
  // A five-lane direction stores v_F less its outermost lane; the checks
  // compare the flow of all lanes with the capacity of all lanes.
  const double v_f = seg.freeway_lanes >= 5 && seg.flow_freeway ? whole_freeway_flow(seg)
                                                                : seg.flow_freeway.value_or(0.0);
  const double v_r = seg.flow_ramp.value_or(0.0);
  const double vr12 = seg.vr12.value_or(0.0);
  const bool merge = is_merge(seg.ramp_type);

  const double c_freeway =
      static_cast<double>(seg.freeway_lanes) * exhibits::freeway_lane_capacity(seg.freeway_ffs) * seg.caf;
  const double c_ramp = seg.caf * exhibits::ramp_roadway_capacity(seg.ramp_ffs, seg.two_lane_ramp);
  // The freeway flow checked is the one downstream of a merge, upstream of a diverge.
  const double v_c = merge ? v_f + v_r : v_f;
  seg.capacity_freeway = c_freeway;
  seg.capacity_ramp = c_ramp;
  seg.vc_ratio = c_freeway > 0.0 ? v_c / c_freeway : std::numeric_limits<double>::infinity();
  seg.demand_exceeds_capacity = v_r > c_ramp || v_c > c_freeway;
  // Maximum desirable flow entering the influence area (Exhibit 14-10);
  // reported only.
  seg.exceeds_max_desirable = merge ? vr12 > 4600.0 : vr12 > 4400.0;
  return c_freeway;
}

double RampSegment::determine_density(RampSegment& seg) {
  const double v12 = seg.v12.value_or(0.0);
  double density = 0.0;
  switch (seg.ramp_type) {
    case RampType::OnRamp: {
      // Equation 14-22; the ramp term needs a ramp flow.
      density = 5.475;
      if (seg.flow_ramp) density += 0.00734 * *seg.flow_ramp;
      density = density + 0.0078 * v12 - 0.00627 * effective_accel_length(seg);
      break;
    }
    case RampType::OffRamp:  // Equation 14-23
      density = 4.252 + 0.0086 * v12 - 0.009 * effective_decel_length(seg);
      break;
    case RampType::MajorMerge:  // no density model
      seg.density.reset();
      return 0.0;
    case RampType::MajorDiverge: {
      // Equation 14-28: the whole approaching flow over all approaching
      // lanes. A five-lane direction stores v_F less its outermost lane for
      // the lanes-1-and-2 estimate, which a major diverge does not make.
      const double v_f = seg.freeway_lanes >= 5 && seg.flow_freeway ? whole_freeway_flow(seg)
                                                                    : seg.flow_freeway.value_or(0.0);
      density = 0.0175 * v_f / static_cast<double>(seg.freeway_lanes);
      break;
    }
  }
  // Equations 14-22 and 14-23 fall linearly with the lane length and pass
  // below 0 in light traffic beside a long lane: no density is below 0
  // (a -0.0 or a NaN passes as computed).
  if (density < 0.0) density = 0.0;
  seg.density = density;
  return density;
}

std::optional<LevelOfService> RampSegment::determine_los(RampSegment& seg) {
  // A major merge within capacity gets no letter: Exhibit 14-3 grades no
  // major-merge density. Without a stored density the letter is E.
  std::optional<LevelOfService> los;
  if (seg.demand_exceeds_capacity.value_or(false)) {
    los = LevelOfService::F;
  } else if (seg.ramp_type != RampType::MajorMerge) {
    los = seg.density ? grade_density(*seg.density) : LevelOfService::E;
  }
  seg.los = los;
  return los;
}

std::tuple<double, std::optional<double>, double> RampSegment::estimate_speed(RampSegment& seg) {
  const double v_f = seg.flow_freeway.value_or(0.0);
  const double v_r = seg.flow_ramp.value_or(0.0);
  const double vr12 = seg.vr12.value_or(0.0);
  const double voa = seg.voa.value_or(0.0);
  const std::uint32_t n = seg.freeway_lanes;
  const std::uint32_t n4 = n < 4 ? n : 4;
  const bool merge = is_merge(seg.ramp_type);
  const double ffs = seg.freeway_ffs * seg.saf;
  const double s_fr = seg.ramp_ffs;

  double s_r;
  std::optional<double> s_o;
  if (merge) {
    // Merge influence area and outer lanes.
    const double l = effective_accel_length(seg);
    const double m_s = 0.321 + 0.0039 * std::exp(min_keep_first(vr12, 4600.0) / 1000.0) -
                       0.002 * (seg.saf * l * s_fr) / 1000.0;
    s_r = min_keep_first(ffs - (ffs - 42.0) * m_s, ffs);
    if (n >= 3) {
      if (voa < 500.0) {
        s_o = ffs;
      } else if (voa <= 2300.0) {
        s_o = ffs - 0.0036 * (voa - 500.0);
      } else {
        s_o = ffs - 6.53 - 0.006 * (voa - 2300.0);
      }
    }
  } else {
    // Diverge influence area and outer lanes.
    const double d_s = 0.883 + 0.00009 * v_r - 0.013 * (s_fr * seg.saf);
    s_r = ffs - (ffs - 42.0) * d_s;
    if (n >= 3) s_o = voa < 1000.0 ? 1.097 * ffs : 1.097 * ffs - 0.0039 * (voa - 1000.0);
  }

  // Flow-weighted harmonic mean over both lane groups.
  double s = s_r;
  if (s_o) {
    const double n_o = static_cast<double>(n4 - 2);
    const double total = vr12 + voa * n_o;
    if (total > 0.0 && s_r > 0.0 && *s_o > 0.0) s = min_keep_first(total / (vr12 / s_r + voa * n_o / *s_o), ffs);
  }

  seg.speed_ramp = s_r;
  seg.speed_outer = s_o;
  seg.speed_avg = s;
  if (s > 0.0) seg.density_avg = (merge ? v_f + v_r : v_f) / static_cast<double>(n) / s;
  return {s_r, s_o, s};
}

std::optional<LevelOfService> RampSegment::run_analysis(RampSegment& seg) {
  if (seg.version == HcmVersion::V7_1) return run_analysis_v7_1(seg);
  determine_demand_flow(seg);
  estimate_v12(seg);
  determine_capacity(seg);
  determine_density(seg);
  std::optional<LevelOfService> los = determine_los(seg);
  estimate_speed(seg);
  return los;
}

}  // namespace hcm::merge_diverge
