// Steps 1 to 3 of the interchange analysis: O-D demand flow rates, lane-group
// flow rates and adjusted saturation flow rates with the interchange
// lane-utilization models.
#include <cstddef>

#include "hcm/common/heavy_vehicle_grade.hpp"
#include "hcm/ramp_terminals/ramp_terminals.hpp"
#include "hcm/utils/numeric.hpp"

namespace hcm::ramp_terminals {

namespace {

using utils::max_keep_first;
using utils::min_keep_first;
using M = InterchangeMovement;

// Lanes as a multiplier or divisor: 0 counts as one lane.
double lanes_of(const LaneGroupInput& lg) { return lg.lanes == 0 ? 1.0 : static_cast<double>(lg.lanes); }

bool is_left_turn(M m) { return m == M::EbIntLeft || m == M::WbIntLeft || m == M::NbRampLeft || m == M::SbRampLeft; }

// Lane-group flow rate: the O-D flow rates that use the lane group.
double od_flow(const Interchange& ic, M m) {
  const OdDemands& v = *ic.od_adjusted;
  const bool spui = ic.form == InterchangeForm::Spui;
  switch (m) {
    case M::EbExtThrough: {
      // A SPUI's eastbound left turns (E) have a lane group of their own.
      double f = spui ? v.i : v.i + v.e;
      if (ic.eb_external_right_shared) f += v.f;
      return f;
    }
    case M::EbIntThrough: return v.i + v.d;
    case M::EbIntLeft: return v.e + v.n;
    case M::WbExtThrough: {
      double f = spui ? v.j : v.j + v.h;
      if (ic.wb_external_right_shared) f += v.g;
      return f;
    }
    case M::WbIntThrough: return v.j + v.a;
    case M::WbIntLeft: return v.h + v.m;
    case M::NbRampLeft: return v.a + v.m;
    case M::NbRampRight: return v.b;
    case M::SbRampLeft: return v.d + v.n;
    case M::SbRampRight: return v.c;
  }
  return 0.0;
}

// Proportion of right turns P_R in a non-left-turn lane group.
double right_turn_proportion(const Interchange& ic, M m) {
  const OdDemands& v = *ic.od_adjusted;
  const bool spui = ic.form == InterchangeForm::Spui;
  switch (m) {
    case M::EbExtThrough:
      if (!ic.eb_external_right_shared) return 0.0;
      return v.f / max_keep_first(spui ? v.i + v.f : v.i + v.e + v.f, 1e-9);
    case M::WbExtThrough:
      if (!ic.wb_external_right_shared) return 0.0;
      return v.g / max_keep_first(spui ? v.j + v.g : v.j + v.h + v.g, 1e-9);
    case M::NbRampRight:
    case M::SbRampRight: return 1.0;
    default: return 0.0;
  }
}

double turn_radius_factor(double radius_ft) { return 1.0 / (1.0 + 5.61 / radius_ft); }

// Right-turn adjustment f_RT of a lane group with right-turn proportion P_R:
// a shared lane takes the proportion once, f_RT = 1 / (1 + P_R (E_R - 1))
// with E_R = 1 / f_R; an exclusive right-turn group (P_R = 1) takes f_R.
double right_turn_factor(const LaneGroupInput& lg, double p_r) {
  const std::optional<double>& radius =
      lg.shared_right_turn_radius_ft ? lg.shared_right_turn_radius_ft : lg.turn_radius_ft;
  if (!radius || !(p_r > 0.0)) return 1.0;
  const double f_r = *radius > 0.0 ? turn_radius_factor(*radius) : 1.0;
  const double f = 1.0 - p_r + p_r * f_r;
  if (!(f > 0.0)) return 1.0;
  if (p_r >= 1.0) return f;
  return 1.0 / (1.0 + p_r * (1.0 / f_r - 1.0));
}

// f_LU from the largest lane share: 1 when the share is not positive.
double from_largest_share(double p_max, double n) {
  if (!(p_max > 0.0)) return 1.0;
  return min_keep_first(1.0 / (n * p_max), 1.0);
}

struct ExternalVolumes {
  double left, right, through;
};

// Left, shared right and through O-D flow rates of an external through group.
ExternalVolumes external_volumes(const Interchange& ic, M m) {
  const OdDemands& v = *ic.od_adjusted;
  if (m == M::EbExtThrough) return {v.e, ic.eb_external_right_shared ? v.f : 0.0, v.i};
  return {v.h, ic.wb_external_right_shared ? v.g : 0.0, v.j};
}

LaneModelFamily family_of(InterchangeForm form, M m) {
  const bool eb = m == M::EbExtThrough;
  switch (form) {
    case InterchangeForm::ParcloA2Q: return LaneModelFamily::A2;
    case InterchangeForm::ParcloA4Q: return LaneModelFamily::G;
    case InterchangeForm::ParcloAB2Q: return eb ? LaneModelFamily::G : LaneModelFamily::H;
    case InterchangeForm::ParcloAB4Q: return eb ? LaneModelFamily::G : LaneModelFamily::R;
    case InterchangeForm::ParcloB2Q:
    case InterchangeForm::ParcloB4Q: return LaneModelFamily::R;
    default: return LaneModelFamily::D;
  }
}

// Lane-distribution model of an external through lane group with 2 or more lanes.
double lane_distribution_factor(const Interchange& ic, const LaneGroupInput& lg) {
  const double n = static_cast<double>(lg.lanes);
  if (lg.lanes >= 5) return from_largest_share(1.0 / n, n);
  const ExternalVolumes vol = external_volumes(ic, lg.movement);
  const double v = vol.left + vol.right + vol.through;
  const double link_ft = min_keep_first(ic.distance_between_intersections_ft, 800.0);
  const LaneShareCoefficients& k =
      kLaneShareModels[static_cast<std::size_t>(family_of(ic.form, lg.movement))][lg.lanes - 2];
  double p1 = 1.0 / n;
  double p2 = 1.0 / n;
  if (v > 0.0) {
    p1 = 1.0 / n + k.a_l * vol.left / v + k.a_r * vol.right / v + k.a_d * vol.left * link_ft / 1000000.0;
    p2 = 1.0 / n + k.b_l * vol.left / v + k.b_r * vol.right / v;
  }
  double p_max;
  if (lg.lanes == 2) {
    p_max = max_keep_first(p1, 1.0 - p1);
  } else {
    p_max = max_keep_first(max_keep_first(p1, p2), max_keep_first((1.0 - p1 - p2) / (n - 2.0), 0.0));
  }
  return from_largest_share(p_max, n);
}

// DDI external approach: largest lane share from the left-turn share.
double ddi_lane_factor(const Interchange& ic, const LaneGroupInput& lg) {
  const auto& config = lg.movement == M::EbExtThrough ? ic.ddi_eb_lane_config : ic.ddi_wb_lane_config;
  if (!config) return 1.0;
  const ExternalVolumes vol = external_volumes(ic, lg.movement);  // right turns do not count
  const double total = vol.left + vol.through;
  if (!(total > 0.0)) return 1.0;
  const double p_l = vol.left / total;
  const DdiShareModel& model = kDdiShareModels[static_cast<std::size_t>(*config)];
  const DdiShareSegment* piece = &model.pieces[model.count - 1];
  for (unsigned i = 0; i + 1 < model.count; ++i) {
    if (p_l <= model.pieces[i].upper) {
      piece = &model.pieces[i];
      break;
    }
  }
  double p = piece->c + piece->m * p_l;
  p = max_keep_first(p, 1.0 / static_cast<double>(model.lanes));
  return from_largest_share(p, static_cast<double>(lg.lanes));
}

}  // namespace

void compute_flow_rates(Interchange& ic) {
  const double phf = ic.peak_hour_factor > 0.0 ? ic.peak_hour_factor : 1.0;
  OdDemands rates;
  for (std::size_t i = 0; i < kOdMovementCount; ++i) {
    const auto letter = static_cast<OdMovement>(i);
    rates[letter] = ic.od[letter] / phf;
  }
  ic.od_adjusted = rates;

  ic.results.clear();
  ic.results.reserve(ic.lane_groups.size());
  for (const LaneGroupInput& lg : ic.lane_groups) {
    LaneGroupResult& r = ic.results.emplace_back();
    r.movement = lg.movement;
    r.flow_rate = lg.demand_override_veh_h ? *lg.demand_override_veh_h : od_flow(ic, lg.movement);
  }
}

double lane_utilization_factor(const Interchange& ic, const LaneGroupInput& lg) {
  if (lg.lane_utilization_override) return *lg.lane_utilization_override;
  if (lg.lanes < 2) return 1.0;
  switch (lg.movement) {
    case M::EbIntThrough:
    case M::WbIntThrough: return lg.lanes == 2 ? 0.952 : 0.908;
    case M::EbIntLeft:
    case M::WbIntLeft:
    case M::NbRampLeft:
    case M::SbRampLeft: return 0.971;
    case M::NbRampRight:
    case M::SbRampRight: return 0.885;
    case M::EbExtThrough:
    case M::WbExtThrough: break;
  }
  if (!ic.od_adjusted) return 1.0;  // only before the O-D flow rates exist
  switch (ic.form) {
    case InterchangeForm::Spui: return lg.lanes == 2 ? 0.952 : 0.908;
    case InterchangeForm::Ddi: return ddi_lane_factor(ic, lg);
    default: return lane_distribution_factor(ic, lg);
  }
}

void compute_saturation_flows(Interchange& ic) {
  const double cycle = ic.cycle_length_s;
  for (std::size_t idx = 0; idx < ic.lane_groups.size() && idx < ic.results.size(); ++idx) {
    const LaneGroupInput& lg = ic.lane_groups[idx];
    LaneGroupResult& r = ic.results[idx];
    const double n = lanes_of(lg);

    const double w = lg.lane_width_ft;
    const double f_w = w < 10.0 ? 0.96 : (w > 12.9 ? 1.04 : 1.0);

    const double f_hvg = common::f_hvg(lg.pct_heavy_vehicles, lg.grade_pct);

    double f_p = 1.0;
    if (lg.parking_maneuvers_h) {
      f_p = max_keep_first((n - 0.1 - 18.0 * min_keep_first(*lg.parking_maneuvers_h, 180.0) / 3600.0) / n, 0.05);
    }
    const double f_bb = max_keep_first((n - 14.4 * min_keep_first(lg.bus_stops_h, 250.0) / 3600.0) / n, 0.05);
    const double f_a = ic.area_type_cbd ? 0.9 : 1.0;

    double f_lt = 1.0;
    double f_rt = 1.0;
    double k_v = 0.00486;
    if (is_left_turn(lg.movement)) {
      if (lg.turn_radius_ft && *lg.turn_radius_ft > 0.0) f_lt = turn_radius_factor(*lg.turn_radius_ft);
      k_v = 0.00672;
    } else {
      f_rt = right_turn_factor(lg, right_turn_proportion(ic, lg.movement));
    }

    // Traffic pressure: vehicles per cycle per lane, capped at 30, then raised to 0.
    const double q = max_keep_first(min_keep_first(r.flow_rate * cycle / 3600.0 / n, 30.0), 0.0);
    const double f_v = 1.0 / (1.07 - k_v * q);

    const bool ddi_through = ic.form == InterchangeForm::Ddi &&
                             (lg.movement == M::EbExtThrough || lg.movement == M::EbIntThrough ||
                              lg.movement == M::WbExtThrough || lg.movement == M::WbIntThrough);
    const double f_ddi = ddi_through ? 0.913 : 1.0;

    const double f_lu = lane_utilization_factor(ic, lg);

    r.lane_utilization = f_lu;
    r.traffic_pressure = f_v;
    r.sat_flow = n * ic.base_saturation_flow * f_w * f_hvg * f_p * f_bb * f_a * f_lt * f_rt * f_v * f_lu * f_ddi;
  }
}

}  // namespace hcm::ramp_terminals
