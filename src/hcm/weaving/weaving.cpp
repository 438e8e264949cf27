/*
 * Implements the 7th Edition weaving steps as static members that each read the record and write
 * back only their own results, along with the parsers, argument builder, input checks, edition
 * check and repr that surround them. `run_analysis` sends a 7.1 record to `run_v7_1` and otherwise
 * calls the steps in a fixed order, because each step reads what earlier ones stored. Demand flow
 * feeds `volume_ratio` and `flow_total` to the max-length and capacity steps. Configuration feeds
 * `lc_min` to lane changing and speed, lane changing feeds `lc_all` to speed, speed feeds
 * `speed_avg` to density, and capacity's `over_capacity` and the density decide the LOS.
 */
#include "hcm/weaving/weaving.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "hcm/utils/json/json.hpp"
#include "hcm/utils/numeric.hpp"
#include "hcm/utils/ranges.hpp"
#include "hcm/utils/strings.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::weaving {
namespace {

using utils::max_keep_first;
using utils::min_keep_first;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Numerator over denominator, where a zero numerator (no flow, no lane
// changes) gives zero whatever the denominator: 0/0 takes that limit
// instead of NaN.
double zero_limit_ratio(double numerator, double denominator) {
  // Only an exact zero numerator is short-cut; a nonzero numerator over zero still gives an
  // infinity. With default inputs, 500 veh/h over 0.94 x 0.95238 = 0.89524 gives 558.5 pc/h.
  return numerator == 0.0 ? 0.0 : numerator / denominator;
}

// Movement flows under equivalent ideal conditions (Equation 13-1 per
// movement), pc/h.
struct Movements {
  double ff, fr, rf, rr;
};

// A zero PHF or f_HV leaves zero volumes at zero, while nonzero volumes become infinite.
Movements movement_flows(const WeavingSegment& seg, double f_hv) {
  const double divisor = seg.phf * f_hv;
  return {zero_limit_ratio(seg.v_ff, divisor), zero_limit_ratio(seg.v_fr, divisor),
          zero_limit_ratio(seg.v_rf, divisor), zero_limit_ratio(seg.v_rr, divisor)};
}

// The stored f_HV, or the same factor computed afresh (not stored) when no
// demand step has run yet.
double stored_or_computed_f_hv(const WeavingSegment& seg) {
  // Steps 3 and 5 go through this, so they can run before Step 2 without writing f_hv themselves.
  return seg.f_hv ? *seg.f_hv : heavy_vehicle_factor(seg.heavy_vehicle_pct, seg.terrain);
}

bool one_sided(const WeavingSegment& seg) { return seg.weaving_type == WeavingType::OneSided; }

// (1 + VR)^1.6, shared by Equations 13-4 and 13-6.
double volume_ratio_term(double vr) { return std::pow(1.0 + vr, 1.6); }

// Exhibit 13-6 upper density bounds for A to E, pc/mi/ln; anything above E's
// bound (or NaN) is F.
constexpr double kExhibit13_6Freeway[] = {10, 20, 28, 35, 43};
constexpr double kExhibit13_6MultilaneCd[] = {12, 24, 32, 36, 40};

}  // namespace

std::string_view name(WeavingType t) noexcept { return utils::json::name(t); }

double heavy_vehicle_factor(double heavy_vehicle_pct, Terrain terrain) {
  // The factor is indexed by the terrain's enumerator value modulo 3. For example, 5 % trucks on
  // rolling terrain gives 1 / (1 + 0.05 x 2) = 0.909.
  constexpr double kExcessEquivalent[] = {1.0, 2.0, 4.0};  // E_T - 1 by terrain
  return 1.0 / (1.0 + heavy_vehicle_pct * kExcessEquivalent[static_cast<std::size_t>(terrain) % 3]);
}

Result<WeavingType> parse_weaving_type(std::string_view text) {
  // Lower-casing happens before both the match and the error text, so "One-Sided" parses and a
  // failure echoes the lower-cased form.
  std::string lower = utils::ascii_lower(text);
  if (lower == "onesided" || lower == "one_sided" || lower == "one-sided") return WeavingType::OneSided;
  if (lower == "twosided" || lower == "two_sided" || lower == "two-sided") return WeavingType::TwoSided;
  return fail("unknown weaving_type: " + lower);
}

Result<FacilityType> parse_facility_type(std::string_view text) {
  std::string lower = utils::ascii_lower(text);
  if (lower == "freeway") return FacilityType::Freeway;
  if (lower == "multilane" || lower == "cd" || lower == "multilane_or_cd") return FacilityType::MultilaneOrCd;
  return fail("unknown facility_type: " + lower);
}

// Only the four texts can fail here, and the first bad one is returned; numbers are copied as
// given and range-checked only by check_inputs.
Result<WeavingSegment> build(const WeavingSegmentArgs& a) {
  WeavingSegment seg;
  if (a.weaving_type) {
    auto t = parse_weaving_type(*a.weaving_type);
    if (!t) return fail(std::move(t.error()));
    seg.weaving_type = *t;
  }
  if (a.facility_type) {
    auto t = parse_facility_type(*a.facility_type);
    if (!t) return fail(std::move(t.error()));
    seg.facility_type = *t;
  }
  if (a.terrain) {
    auto t = parse_terrain(*a.terrain);
    if (!t) return fail(std::move(t.error()));
    seg.terrain = *t;
  }
  if (a.version) {
    auto v = HcmVersion::from_str(*a.version);
    if (!v) return fail(std::move(v.error()));
    seg.version = *v;
  }
  seg.length_short = a.length_short.value_or(seg.length_short);
  seg.num_lanes = a.num_lanes.value_or(seg.num_lanes);
  seg.num_weaving_lanes = a.num_weaving_lanes.value_or(seg.num_weaving_lanes);
  seg.ffs = a.ffs.value_or(seg.ffs);
  seg.v_ff = a.v_ff.value_or(seg.v_ff);
  seg.v_fr = a.v_fr.value_or(seg.v_fr);
  seg.v_rf = a.v_rf.value_or(seg.v_rf);
  seg.v_rr = a.v_rr.value_or(seg.v_rr);
  seg.phf = a.phf.value_or(seg.phf);
  seg.heavy_vehicle_pct = a.heavy_vehicle_pct.value_or(seg.heavy_vehicle_pct);
  seg.lc_rf = a.lc_rf.value_or(seg.lc_rf);
  seg.lc_fr = a.lc_fr.value_or(seg.lc_fr);
  seg.lc_rr = a.lc_rr.value_or(seg.lc_rr);
  seg.interchange_density = a.interchange_density.value_or(seg.interchange_density);
  seg.basic_freeway_capacity = a.basic_freeway_capacity.value_or(seg.basic_freeway_capacity);
  seg.caf = a.caf.value_or(seg.caf);
  seg.saf = a.saf.value_or(seg.saf);
  seg.nw_rf = a.nw_rf.value_or(seg.nw_rf);
  seg.nw_fr = a.nw_fr.value_or(seg.nw_fr);
  seg.nw_rr = a.nw_rr.value_or(seg.nw_rr);
  return seg;
}

Result<void> check_inputs(const WeavingSegment& seg) {
  namespace text = utils::text;
  // Each call below checks one key against its range; the header states that the first failure
  // names its key.
  utils::RangeCheck c;
  const std::pair<const char*, double> above_zero[] = {{"length_short", seg.length_short},
                                                       {"ffs", seg.ffs},
                                                       {"basic_freeway_capacity", seg.basic_freeway_capacity},
                                                       {"caf", seg.caf},
                                                       {"saf", seg.saf}};
  for (const auto& [key, v] : above_zero) c(key, v, utils::kPositive);
  const std::pair<const char*, double> not_negative[] = {{"v_ff", seg.v_ff}, {"v_fr", seg.v_fr}, {"v_rf", seg.v_rf},
                                                         {"v_rr", seg.v_rr}, {"interchange_density", seg.interchange_density}};
  for (const auto& [key, v] : not_negative) c(key, v, utils::kNonNegative);
  c("phf", seg.phf, utils::kPeakHourFactor, utils::kPeakHourFactorNote)
   ("heavy_vehicle_pct", seg.heavy_vehicle_pct, utils::kFraction, "0.05 for 5 %")
   ("num_lanes", seg.num_lanes, utils::at_least(1.0));
  // Equation 13-6 and the N_WL limits of Equation 13-7 know two and three
  // weaving lanes; a two-sided weave reads none.
  if (one_sided(seg)) {
    // N_WL is compared with N only on a one-sided weave, where Equations 13-6 and 13-8 read it.
    c.one_of("num_weaving_lanes", seg.num_weaving_lanes, {2, 3}, "a one-sided weave")
     .refuse_if(seg.num_weaving_lanes > seg.num_lanes, "num_weaving_lanes", seg.num_weaving_lanes,
                "at most num_lanes (" + text::display(seg.num_lanes) + ")");
  }
  return c.result();
}

Result<void> check_step_edition(const WeavingSegment& seg, std::string_view method) {
  // Only V7 passes, so any other edition gets the 7.1 refusal text.
  if (seg.version == HcmVersion::V7) return {};
  return fail(std::string(method) +
              "() implements the 7th Edition step structure, but this segment is version \"7.1\". "
              "Use run_analysis() or analysis_v7_1() instead.");
}

std::string repr(const WeavingSegment& seg) {
  namespace text = utils::text;
  // L_S and FFS are printed with no decimals, so 1500.4 ft shows as 1500.
  return "WeavingSegment(type=" + std::string(name(seg.weaving_type)) + ", L_S=" + text::fixed(seg.length_short, 0) +
         " ft, N=" + text::display(seg.num_lanes) + ", N_WL=" + text::display(seg.num_weaving_lanes) +
         ", ffs=" + text::fixed(seg.ffs, 0) + ")";
}

// ---- 7th Edition, Steps 2 to 8b ---------------------------------------------------

std::tuple<double, double, double> WeavingSegment::determine_demand_flow(WeavingSegment& seg) {
  // f_HV is always recomputed here and then stored, overwriting any earlier value. With the
  // defaults, the flows are ff 3351.1, fr 558.5, rf 558.5 and rr 111.7 pc/h; one-sided this gives
  // v_W = 1117.0, v_NW = 3462.8, v = 4579.8 and VR = 0.2439.
  const double f_hv = heavy_vehicle_factor(seg.heavy_vehicle_pct, seg.terrain);
  const Movements m = movement_flows(seg, f_hv);
  double v_w, v_nw;
  if (one_sided(seg)) {
    v_w = m.fr + m.rf;
    v_nw = m.ff + m.rr;
  } else {
    // Two-sided: only ramp-to-ramp vehicles weave; the ramp-to-freeway and
    // freeway-to-ramp movements merge or diverge without crossing.
    v_w = m.rr;
    v_nw = m.ff + m.fr + m.rf;
  }
  const double v = v_w + v_nw;
  seg.f_hv = f_hv;
  seg.flow_weaving = v_w;
  seg.flow_nonweaving = v_nw;
  seg.flow_total = v;
  // With no flow, VR is set to 0 rather than taking 0/0.
  seg.volume_ratio = v > 0.0 ? v_w / v : 0.0;
  return {v_w, v_nw, v};
}

double WeavingSegment::determine_configuration_characteristics(WeavingSegment& seg) {
  const Movements m = movement_flows(seg, stored_or_computed_f_hv(seg));
  double lc_min;
  if (one_sided(seg)) {
    // The counts are per vehicle, so with the defaults LC_MIN = 1 x 558.5 + 1 x 558.5 = 1117.0
    // lc/h.
    lc_min = static_cast<double>(seg.lc_rf) * m.rf + static_cast<double>(seg.lc_fr) * m.fr;  // Eq. 13-2
  } else {
    lc_min = static_cast<double>(seg.lc_rr) * m.rr;  // Eq. 13-3
  }
  seg.lc_min = lc_min;
  return lc_min;
}

double WeavingSegment::determine_max_weaving_length(WeavingSegment& seg) {
  // With VR = 0.2439 the term is 1.4179, so L_MAX = 5728 x 1.4179 - 1566 x 2 = 4989.8 ft. That
  // exceeds 1500 ft, so the segment counts as weaving; a two-sided weave skips the N_WL
  // subtraction.
  double l_max = 5728.0 * volume_ratio_term(seg.volume_ratio.value_or(0.0));
  if (one_sided(seg)) l_max -= 1566.0 * static_cast<double>(seg.num_weaving_lanes);
  seg.l_max = l_max;
  // Only informs the caller (the facility engine treats a segment at least
  // L_MAX long as basic); the analysis goes on either way.
  seg.is_weaving = l_max > seg.length_short;
  return l_max;
}

double WeavingSegment::determine_capacity(WeavingSegment& seg) {
  const double f_hv = stored_or_computed_f_hv(seg);
  const double vr = seg.volume_ratio.value_or(0.0);
  const double v = seg.flow_total.value_or(0.0);
  // N_WL describes one-sided geometry only.
  const std::uint32_t n_wl = one_sided(seg) ? seg.num_weaving_lanes : 0;
  // With the defaults: 2400 - 621.3 + 114.75 + 239.6 = 2133.0 pc/h/ln, then c_W1 = 2133.0 x 4 x
  // 0.95238 = 8125.8 veh/h.
  const double c_iwl = seg.basic_freeway_capacity - 438.2 * volume_ratio_term(vr) + 0.0765 * seg.length_short +
                       119.8 * static_cast<double>(n_wl);  // Eq. 13-6
  const double c_w1 = c_iwl * static_cast<double>(seg.num_lanes) * f_hv;  // Eq. 13-7
  std::optional<double> c_w2;                                             // Eq. 13-8
  // A two-sided weave has n_wl = 0, and a zero VR would divide by zero, so in both cases c_W2
  // stays absent and c_W1 stands alone.
  if (vr > 0.0 && n_wl == 2) c_w2 = 2400.0 / vr * f_hv;
  if (vr > 0.0 && n_wl == 3) c_w2 = 3500.0 / vr * f_hv;
  // With the defaults, c_W2 = 2400 / 0.2439 x 0.95238 = 9371.5 veh/h, so the lower c_W1 of 8125.8
  // is kept, then scaled by CAF.
  const double c_w = seg.caf * (c_w2 ? min_keep_first(c_w1, *c_w2) : c_w1);
  // v x f_HV turns pc/h back into veh/h to match c_W: 4361.7 / 8125.8 = 0.537. A non-positive
  // capacity yields an infinite ratio and so counts as over capacity.
  const double vc = c_w > 0.0 ? v * f_hv / c_w : kInfinity;
  seg.c_iwl = c_iwl;
  seg.c_w1 = c_w1;
  seg.c_w2 = c_w2;
  seg.capacity = c_w;
  seg.vc_ratio = vc;
  seg.over_capacity = vc > 1.0;
  return c_w;
}

double WeavingSegment::determine_lane_changing_rates(WeavingSegment& seg) {
  const double l_s = seg.length_short;
  const double n = static_cast<double>(seg.num_lanes);
  const double id = seg.interchange_density;
  const double v_nw = seg.flow_nonweaving.value_or(0.0);
  // Eq. 13-11: lane changes beyond the minimum need length past 300 ft.
  const double lc_w = seg.lc_min.value_or(0.0) +
                      0.39 * std::sqrt(max_keep_first(l_s - 300.0, 0.0)) * (n * n) * std::pow(1.0 + id, 0.8);
  const double i_nw = l_s * id * v_nw / 10000.0;                                    // Eq. 13-13
  const double lc_nw1 = max_keep_first(0.206 * v_nw + 0.542 * l_s - 192.6 * n, 0.0);  // Eq. 13-14
  const double lc_nw2 = 2135.0 + 0.223 * (v_nw - 2000.0);                             // Eq. 13-15
  double lc_nw;
  // Whenever LC_NW1 reaches LC_NW2, the lower LC_NW2 wins. Otherwise I_NW chooses: LC_NW1 up to
  // 1300, LC_NW2 from 1950, and a linear blend between them, for example halfway at I_NW = 1625.
  // The defaults give I_NW = 415.5, so LC_NW = LC_NW1 = 755.9.
  if (lc_nw1 >= lc_nw2) {
    lc_nw = lc_nw2;
  } else if (i_nw <= 1300.0) {
    lc_nw = lc_nw1;
  } else if (i_nw >= 1950.0) {
    lc_nw = lc_nw2;
  } else {
    lc_nw = lc_nw1 + (lc_nw2 - lc_nw1) * (i_nw - 1300.0) / 650.0;  // Eq. 13-16
  }
  const double lc_all = lc_w + lc_nw;  // Eq. 13-17
  seg.lc_w = lc_w;
  seg.lc_nw = lc_nw;
  seg.lc_all = lc_all;
  return lc_all;
}

std::tuple<double, double, double> WeavingSegment::estimate_speed(WeavingSegment& seg) {
  const double v_w = seg.flow_weaving.value_or(0.0);
  const double v_nw = seg.flow_nonweaving.value_or(0.0);
  // No lane changes gives W = 0 even when L_S is 0, which leaves S_W at the adjusted FFS.
  const double w = 0.226 * std::pow(zero_limit_ratio(seg.lc_all.value_or(0.0), seg.length_short), 0.789);  // 13-18
  const double ffs = seg.ffs * seg.saf;
  const double s_w = 15.0 + (ffs - 15.0) / (1.0 + w);  // Eq. 13-19
  const double s_nw = ffs - 0.0072 * seg.lc_min.value_or(0.0) -
                      zero_limit_ratio(0.0048 * (v_w + v_nw), static_cast<double>(seg.num_lanes));  // Eq. 13-20
  const double v = v_w + v_nw;
  // Flow-weighted harmonic mean of the two speeds; with zero flow, or a speed that is not
  // positive, it falls back to S_W.
  const double s = (v > 0.0 && s_w > 0.0 && s_nw > 0.0) ? v / (v_w / s_w + v_nw / s_nw) : s_w;  // Eq. 13-21
  seg.weaving_intensity_factor = w;
  seg.speed_weaving = s_w;
  seg.speed_nonweaving = s_nw;
  seg.speed_avg = s;
  return {s_w, s_nw, s};
}

double WeavingSegment::determine_density(WeavingSegment& seg) {
  const double per_lane = zero_limit_ratio(seg.flow_total.value_or(0.0), static_cast<double>(seg.num_lanes));
  // An absent or non-positive speed makes the density infinite, and Step 8b then reads that as F.
  const double d = (seg.speed_avg && *seg.speed_avg > 0.0) ? per_lane / *seg.speed_avg : kInfinity;  // 13-23
  seg.density = d;
  return d;
}

LevelOfService WeavingSegment::determine_los(WeavingSegment& seg) {
  LevelOfService los = LevelOfService::F;
  // Over capacity is F whatever the density, and a flag that was never computed counts as within
  // capacity.
  if (!seg.over_capacity.value_or(false)) {
    const double d = seg.density.value_or(kInfinity);
    const auto& bounds =
        seg.facility_type == FacilityType::Freeway ? kExhibit13_6Freeway : kExhibit13_6MultilaneCd;
    for (std::size_t i = 0; i < 5; ++i) {
      // The first bound the density does not exceed gives the level, for example 25 on a freeway
      // stops at index 2. A NaN fails every comparison and stays F.
      if (d <= bounds[i]) {
        los = static_cast<LevelOfService>(i);
        break;
      }
    }
  }
  seg.los = los;
  return los;
}

LevelOfService WeavingSegment::run_analysis(WeavingSegment& seg) {
  // Any version other than V7_1 runs the seven steps below; their order matters because each reads
  // results the previous ones stored.
  if (seg.version == HcmVersion::V7_1) return run_v7_1(seg);
  determine_demand_flow(seg);
  determine_configuration_characteristics(seg);
  determine_max_weaving_length(seg);
  determine_capacity(seg);
  determine_lane_changing_rates(seg);
  estimate_speed(seg);
  determine_density(seg);
  return determine_los(seg);
}

}  // namespace hcm::weaving
