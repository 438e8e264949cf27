// HCM Chapter 20 Steps 4-9: potential capacities with upstream-signal
// platoon blockage, pedestrian impedance, movement capacities of ranks 2 to
// 4 with the shared-lane adjustment of the major-street left turns, and
// two-stage gap acceptance.
#include <cmath>

#include "hcm/twsc/twsc.hpp"
#include "hcm/utils/numeric.hpp"

namespace hcm::twsc {
namespace {

using utils::clamp_keep_nan;
using utils::min_keep_first;

// 1,500 veh/h per through lane: the major-street saturation flow of the
// blocked-period adjustment.
constexpr double kMajorSaturationFlowPerLane = 1500.0;

// Equation 20-18 without blockage.
double unblocked_capacity(double vc, double tc, double tf) {
  if (!(vc > 0.0)) return 3600.0 / tf;
  return vc * std::exp(-vc * tc / 3600.0) / (1.0 - std::exp(-vc * tf / 3600.0));
}

// The blockage proportion of a movement: present and above 0, else none.
double blockage(const std::optional<PlatoonBlockage>& pb, double PlatoonBlockage::*member) {
  if (!pb) return 0.0;
  const double p = (*pb).*member;
  return p > 0.0 ? p : 0.0;
}

}  // namespace

double queue_free(double v, std::optional<double> c) {
  if (!c) return 1.0;
  if (*c <= 0.0) return 0.0;
  return clamp_keep_nan(1.0 - v / *c, 0.0, 1.0);
}

double shared_capacity2(double va, double ca, double vb, double cb) {
  const double total = va + vb;
  if (!(total > 0.0)) return min_keep_first(ca, cb);
  double load = 0.0;
  if (va > 0.0) load += va / ca;
  if (vb > 0.0) load += vb / cb;
  return total / load;
}

double potential_capacity(double vc, double tc, double tf, double pb, std::uint32_t lanes) {
  if (!(pb > 0.0)) return unblocked_capacity(vc, tc, tf);
  // Blocked all the time: an unblocked share of 0 leaves no gap, whatever
  // the conflicting flow (Equation 20-19 would divide by 1 - p_b = 0).
  if (!(pb < 1.0)) return 0.0;
  // Equations 20-19 to 20-21: the conflicting flow of the unblocked period.
  const double blocked_flow = kMajorSaturationFlowPerLane * static_cast<double>(lanes) * pb;
  const double vc_u = vc > blocked_flow ? (vc - blocked_flow) / (1.0 - pb) : 0.0;
  return (1.0 - pb) * unblocked_capacity(vc_u, tc, tf);
}

double two_stage_capacity(double cm, double c1, double c2, double v_left, std::uint32_t storage) {
  // A stage nobody can cross leaves no two-stage crossing: the total
  // formula would still give about c_I or c_m through it.
  if (c1 == 0.0 || c2 == 0.0) return 0.0;
  const double n = static_cast<double>(storage);
  const double alpha = 1.0 - 0.32 * std::exp(-1.3 * std::sqrt(n));
  const double denominator = c2 - v_left - cm;
  const double numerator = c1 - cm;
  // y <= 0: of c_I and c_II - v_L one lies above the one-stage capacity
  // c_m and the other below it (or c_I is c_m). The total formula gives
  // alpha c_m at y = 0 and falls with y to below 0 (a refuge serving worse
  // than none): the movement takes alpha c_m, the value at y = 0. That is
  // also the total where c_II - v_L = c_m and y is undefined (x/0, or 0/0
  // when c_I = c_m too): the formula gives alpha c_m there for every y, and
  // as y runs to +inf it tends to alpha (c_II - v_L), which reaches alpha c_m
  // as the denominator reaches 0. So the capacity never steps up as a
  // conflicting flow moves y across 0 or across the pole.
  if (denominator == 0.0) return alpha * cm;
  const double y = numerator / denominator;
  if (y <= 0.0) return alpha * cm;
  if (std::fabs(y - 1.0) < 1e-9) return alpha / (n + 1.0) * (n * (c2 - v_left) + cm);
  return alpha / (std::pow(y, n + 1.0) - 1.0) * (y * (std::pow(y, n) - 1.0) * (c2 - v_left) + (y - 1.0) * cm);
}

double Twsc::p0_major_left(MajorApproach approach) const {
  const bool eb = approach == MajorApproach::Eb;
  const Mv left = eb ? Mv::M1 : Mv::M4;
  const Mv uturn = eb ? Mv::M1U : Mv::M4U;
  const TwscMovementResult& l = mv(left);
  const TwscMovementResult& u = mv(uturn);
  if (v(uturn) > 0.0 && u.movement_capacity) {
    const double c = shared_capacity2(v(left), l.movement_capacity.value_or(0.0), v(uturn), *u.movement_capacity);
    return queue_free(v(left) + v(uturn), c);
  }
  return queue_free(v(left), l.movement_capacity);
}

std::optional<double> Twsc::p0_star_major_left(MajorApproach approach, double p0) const {
  const bool eb = approach == MajorApproach::Eb;
  const MajorLeftLaneConfig& config = eb ? geometry.major_left_eb : geometry.major_left_wb;
  double n = 0.0;
  if (std::holds_alternative<Exclusive>(config)) return std::nullopt;
  if (const auto* pocket = std::get_if<SharedShortPocket>(&config)) {
    n = static_cast<double>(pocket->storage_veh) + 1.0;
  } else {
    n = 1.0;
  }
  const std::uint32_t lanes = geometry.major_lanes_per_direction;
  const double g = lanes == 1 ? 1.0 : lanes == 2 ? 0.5 : 0.33;
  const double v_through = v(eb ? Mv::M2 : Mv::M5);
  const double v_right = v(eb ? Mv::M3 : Mv::M6);
  // Degree of saturation of the shared through-and-right lane.
  const double x = (v_through / 1800.0 + v_right / 1500.0) * g;
  const double p = 1.0 - (1.0 - p0) * std::pow(std::pow(x, n) / (1.0 - x) + 1.0, 1.0 / n);
  return clamp_keep_nan(p, 0.0, 1.0);
}

void Twsc::step_potential_capacities() {
  const std::uint32_t lanes = geometry.major_lanes_per_direction;
  const std::optional<PlatoonBlockage>& pb = platoon_blockage;
  auto pb_of = [&](Mv m) -> double PlatoonBlockage::* {
    switch (m) {
      case Mv::M1:
      case Mv::M1U: return &PlatoonBlockage::pb1;
      case Mv::M4:
      case Mv::M4U: return &PlatoonBlockage::pb4;
      case Mv::M7: return &PlatoonBlockage::pb7;
      case Mv::M8: return &PlatoonBlockage::pb8;
      case Mv::M9: return &PlatoonBlockage::pb9;
      case Mv::M10: return &PlatoonBlockage::pb10;
      case Mv::M11: return &PlatoonBlockage::pb11;
      default: return &PlatoonBlockage::pb12;
    }
  };
  for (Mv m : kAnalysed) {
    TwscMovementResult& r = mv(m);
    const double tc = r.critical_headway.value_or(0.0);
    const double tf = r.followup_headway.value_or(0.0);
    r.potential_capacity = potential_capacity(r.conflicting_flow.value_or(0.0), tc, tf, blockage(pb, pb_of(m)), lanes);
    if (two_stage(m)) {
      // Stage I of the NB movements crosses the WB platoons, Stage II the EB
      // ones; the SB movements the other way round.
      const bool nb = m == Mv::M7 || m == Mv::M8;
      const double pb1 = blockage(pb, &PlatoonBlockage::pb1);
      const double pb4 = blockage(pb, &PlatoonBlockage::pb4);
      r.potential_capacity_stage1 = potential_capacity(r.conflicting_flow_stage1.value_or(0.0),
                                                       r.critical_headway_stage1.value_or(tc), tf, nb ? pb4 : pb1,
                                                       lanes);
      r.potential_capacity_stage2 = potential_capacity(r.conflicting_flow_stage2.value_or(0.0),
                                                       r.critical_headway_stage2.value_or(tc), tf, nb ? pb1 : pb4,
                                                       lanes);
    }
  }
}

void Twsc::step_movement_capacities() {
  // Step 6: pedestrian impedance of crossings 13 to 16 at 3.5 ft/s.
  const double w = geometry.lane_width_ft;
  auto impedance = [w](double v_ped) { return clamp_keep_nan(1.0 - v_ped * w / (3.5 * 3600.0), 0.0, 1.0); };
  const double pp13 = impedance(demand.v13);
  const double pp14 = impedance(demand.v14);
  const double pp15 = impedance(demand.v15);
  const double pp16 = impedance(demand.v16);

  // Rank 2.
  auto set_cm = [this](Mv m, double factor) {
    TwscMovementResult& r = mv(m);
    if (r.potential_capacity) r.movement_capacity = *r.potential_capacity * factor;
  };
  auto cp = [this](Mv m) { return mv(m).potential_capacity; };
  if (cp(Mv::M1)) mv(Mv::M1).movement_capacity = *cp(Mv::M1) * pp16;
  if (cp(Mv::M4)) mv(Mv::M4).movement_capacity = *cp(Mv::M4) * pp15;
  if (cp(Mv::M9)) mv(Mv::M9).movement_capacity = *cp(Mv::M9) * pp14 * pp15;
  if (cp(Mv::M12)) mv(Mv::M12).movement_capacity = *cp(Mv::M12) * pp13 * pp16;
  const double p0_12 = queue_free(v(Mv::M12), mv(Mv::M12).movement_capacity);
  const double p0_9 = queue_free(v(Mv::M9), mv(Mv::M9).movement_capacity);
  set_cm(Mv::M1U, p0_12);
  set_cm(Mv::M4U, p0_9);

  const double p0_1 = p0_major_left(MajorApproach::Eb);
  const double p0_4 = p0_major_left(MajorApproach::Wb);
  const double ps1 = p0_star_major_left(MajorApproach::Eb, p0_1).value_or(p0_1);
  const double ps4 = p0_star_major_left(MajorApproach::Wb, p0_4).value_or(p0_4);

  const std::uint32_t n_nb = geometry.median_storage_nb.value_or(0);
  const std::uint32_t n_sb = geometry.median_storage_sb.value_or(0);
  const double v_left_eb = v(Mv::M1) + v(Mv::M1U);
  const double v_left_wb = v(Mv::M4) + v(Mv::M4U);
  // Stage potential capacities, the one-stage value where a stage has none.
  auto cp_stage1 = [this](Mv m) {
    const TwscMovementResult& r = mv(m);
    return r.potential_capacity_stage1.value_or(r.potential_capacity.value_or(0.0));
  };
  auto cp_stage2 = [this](Mv m) {
    const TwscMovementResult& r = mv(m);
    return r.potential_capacity_stage2.value_or(r.potential_capacity.value_or(0.0));
  };
  // Stage capacities and the two-stage total of one movement.
  auto two_stage_total = [this](Mv m, double c1, double c2, double v_left, std::uint32_t storage) {
    TwscMovementResult& r = mv(m);
    r.movement_capacity_stage1 = c1;
    r.movement_capacity_stage2 = c2;
    r.movement_capacity = two_stage_capacity(r.movement_capacity.value_or(0.0), c1, c2, v_left, storage);
  };

  if (geometry.is_three_leg) {
    // The stem's left turn is rank 3 at a T, impeded by the WB left turn
    // alone. Crossing in two stages, Stage I meets no major left turn (the
    // EB left turn has no leg to go to) and Stage II the WB one.
    if (cp(Mv::M7)) mv(Mv::M7).movement_capacity = *cp(Mv::M7) * ps4 * pp15 * pp13;
    if (two_stage(Mv::M7)) two_stage_total(Mv::M7, cp_stage1(Mv::M7), cp_stage2(Mv::M7) * ps4, v_left_eb, n_nb);
    return;
  }

  // Rank 3.
  const double f3 = pp15 * ps1 * ps4 * pp16;
  if (cp(Mv::M8)) mv(Mv::M8).movement_capacity = *cp(Mv::M8) * f3;
  if (two_stage(Mv::M8)) {
    two_stage_total(Mv::M8, cp_stage1(Mv::M8) * ps1, cp_stage2(Mv::M8) * ps4, v_left_eb, n_nb);
  };
  if (cp(Mv::M11)) mv(Mv::M11).movement_capacity = *cp(Mv::M11) * f3;
  if (two_stage(Mv::M11)) {
    two_stage_total(Mv::M11, cp_stage1(Mv::M11) * ps4, cp_stage2(Mv::M11) * ps1, v_left_wb, n_sb);
  };
  const double p0_8 = queue_free(v(Mv::M8), mv(Mv::M8).movement_capacity);
  const double p0_11 = queue_free(v(Mv::M11), mv(Mv::M11).movement_capacity);

  // Rank 4: the major lefts and the opposing rank-3 through movement.
  const double p_major = ps1 * ps4;
  auto rank4 = [p_major](double p0_other) {
    if (!(p_major > 0.0) || !(p0_other > 0.0)) return 0.0;
    return 1.0 / (1.0 / p_major + 1.0 / p0_other - 1.0);
  };
  const double p7 = rank4(p0_11);
  const double p10 = rank4(p0_8);
  if (cp(Mv::M7)) mv(Mv::M7).movement_capacity = *cp(Mv::M7) * p7 * p0_12 * pp15 * pp13;
  if (two_stage(Mv::M7)) {
    const double p0_11_stage1 = queue_free(v(Mv::M11), mv(Mv::M11).movement_capacity_stage1);
    two_stage_total(Mv::M7, cp_stage1(Mv::M7) * ps1, cp_stage2(Mv::M7) * ps4 * p0_12 * p0_11_stage1, v_left_eb,
                    n_nb);
  }
  if (cp(Mv::M10)) mv(Mv::M10).movement_capacity = *cp(Mv::M10) * p10 * p0_9 * pp16 * pp14;
  if (two_stage(Mv::M10)) {
    const double p0_8_stage1 = queue_free(v(Mv::M8), mv(Mv::M8).movement_capacity_stage1);
    two_stage_total(Mv::M10, cp_stage1(Mv::M10) * ps4, cp_stage2(Mv::M10) * p0_9 * ps1 * p0_8_stage1, v_left_wb,
                    n_sb);
  }
}

}  // namespace hcm::twsc
