// HCM Chapter 19 motorized-vehicle method, Steps 1 to 10 (Exhibit 19-18):
// movement flow rates and effective greens, the saturation-flow iteration
// with the permitted left-turn model and the shared-lane flow distribution,
// then lane groups, capacity, delay, LOS, back of queue and the critical
// intersection v/c ratio.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hcm/common/heavy_vehicle_grade.hpp"
#include "hcm/signalized/approach_index.hpp"
#include "hcm/signalized/group_results.hpp"
#include "hcm/signalized/lane_volumes.hpp"
#include "hcm/signalized/permitted_period.hpp"
#include "hcm/signalized/queue_polygon.hpp"
#include "hcm/signalized/signalized.hpp"
#include "hcm/utils/numeric.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::signalized {
namespace {

using common::f_hvg;
using utils::max_ignore_nan;
using utils::min_ignore_nan;

constexpr double kInf = std::numeric_limits<double>::infinity();

// A parking lane lies beside the approach's right-most lane group.
LaneGroupKind right_most_group(const Lanes& L) {
  if (L.ER > 0) return LaneGroupKind::ExclusiveRight;
  if (L.SR) return LaneGroupKind::SharedRightThrough;
  if (L.T > 0) return LaneGroupKind::ExclusiveThrough;
  if (L.SL) return LaneGroupKind::SharedLeftThrough;
  return LaneGroupKind::ExclusiveLeft;
}

// Lanes of the lane group of kind k (each shared lane is a group of its own).
std::uint64_t group_lanes(const Lanes& L, LaneGroupKind k) {
  switch (k) {
    case LaneGroupKind::ExclusiveLeft: return L.EL;
    case LaneGroupKind::SharedLeftThrough: return L.SL;
    case LaneGroupKind::ExclusiveThrough: return L.T;
    case LaneGroupKind::SharedRightThrough: return L.SR;
    case LaneGroupKind::ExclusiveRight: return L.ER;
  }
  return 0;
}

// The lane group buses stop in: the right-most group that serves through
// vehicles (an exclusive right-turn lane carries no buses). None when no
// lane serves through vehicles.
std::optional<LaneGroupKind> bus_group(const Lanes& L) {
  if (L.SR) return LaneGroupKind::SharedRightThrough;
  if (L.T > 0) return LaneGroupKind::ExclusiveThrough;
  if (L.SL) return LaneGroupKind::SharedLeftThrough;
  return std::nullopt;
}

// Bus-blockage factor f_bb = (N - 14.4 N_B / 3600) / N of a lane group of N
// lanes (N at least 1): the buses block one of its lanes.
double bus_blockage_factor(const SignalApproach& a, std::uint64_t lanes) {
  const double N = static_cast<double>(lanes > 0 ? lanes : 1);
  return max_ignore_nan(0.05, (N - 14.4 * min_ignore_nan(a.bus_stops_h, 250.0) / 3600.0) / N);
}

// Parking factor f_p = (N - 0.1 - 18 N_m / 3600) / N of the lane group of N
// lanes beside the parking lane (N at least 1).
double parking_factor(const SignalApproach& a, std::uint64_t lanes) {
  if (!a.parking_present) return 1.0;
  const double N = static_cast<double>(lanes > 0 ? lanes : 1);
  return max_ignore_nan(0.05, (N - 0.1 - 18.0 * min_ignore_nan(a.parking_maneuvers_h, 180.0) / 3600.0) / N);
}

// Effective green with start-up lost time 2 s and green extension 2 s.
double effective_green(const PhaseTiming& p) { return fmax0(p.duration_s - 2.0 - (yr(p) - 2.0)); }

// Maximum green of a phase: its setting, else its displayed green D - (Y + R_c).
double max_green(const PhaseTiming& p) { return fmax0(p.max_green_s ? *p.max_green_s : p.duration_s - yr(p)); }

constexpr std::size_t index_of(Direction d) { return static_cast<std::size_t>(d); }

}  // namespace

namespace {

double lane_width_factor(double w) {
  if (w < 10.0) return 0.96;
  if (w <= 12.9) return 1.0;
  return 1.04;
}

// Pedestrian occupancy of the crosswalk during the pedestrian green.
double occupancy_pg(double v_pg) { return v_pg <= 1000.0 ? v_pg / 2000.0 : min_ignore_nan(0.9, 0.4 + v_pg / 10000.0); }

class Analysis {
 public:
  explicit Analysis(SignalizedIntersection& si) : si_(si), C_(si.cycle_length_s), s0_(si.base_saturation_flow) {}

  AnalysisTrace run() {
    setup();
    iterate();
    // A permitted left turn opposite a shared left-through lane reads the
    // opposing queue first from the opposing demand per lane; then, with
    // each such opposing approach's settled split held, from the lanes that
    // carry its through vehicles where that queue is longer, and the
    // iteration settles once more.
    bool reads_split = false;
    for (std::size_t i = 0; i < W_.size(); ++i) {
      const std::optional<std::size_t> oi = first_index(opposite(A(i).direction));
      if (permitted_capable(A(i).left_turn_mode) && oi && A(*oi).shared_left_through_lane) reads_split = true;
    }
    if (reads_split) {
      held_.assign(W_.size(), HeldSplit{});
      for (std::size_t i = 0; i < W_.size(); ++i) {
        if (!A(i).shared_left_through_lane) continue;
        const ApproachWork& w = W_[i];
        held_[i] = HeldSplit{true, w.V_ET, w.V_SR, w.q_R, w.s_SR};
      }
      iterate();
    }
    build_lane_groups();
    lane_group_results();
    aggregate();
    critical_vc();
    return trace_;
  }

 private:
  SignalizedIntersection& si_;
  const double C_;
  const double s0_;
  double f_a_ = 1.0;
  std::vector<ApproachWork> W_;
  // Splits held for the opposing queue (empty until the split is read).
  std::vector<HeldSplit> held_;
  AnalysisTrace trace_;
  // The first approach of each direction, found once per analysis: every
  // lookup by direction (opposing approach, lane group to approach) reads it.
  FirstApproaches first_;

  const SignalApproach& A(std::size_t i) const { return si_.approaches[i]; }
  std::optional<std::size_t> first_index(Direction d) const { return first_[index_of(d)]; }

  // ---- setup ---------------------------------------------------------------------
  void setup() {
    f_a_ = si_.area_type_cbd ? 0.9 : 1.0;
    W_.assign(si_.approaches.size(), ApproachWork{});
    first_ = first_approaches(si_.approaches);
    for (std::size_t i = 0; i < W_.size(); ++i) {
      const SignalApproach& a = A(i);
      ApproachWork& w = W_[i];
      const double phf = phf_of(a);
      w.v_L = a.volume_left / phf;
      w.v_T = a.volume_through / phf;
      w.v_R = fmax0(a.volume_right / phf - a.volume_rtor);
      w.g_T = effective_green(a.through_phase);
      w.g_L = a.left_phase ? effective_green(*a.left_phase) : 0.0;
      simple_assignment(w, lanes_of(a));
    }
  }

  // ---- saturation-flow iteration -------------------------------------------------------
  void iterate() {
    for (int pass = 1; pass <= 25; ++pass) {
      const std::vector<ApproachWork> before = W_;
      for (std::size_t i = 0; i < W_.size(); ++i) base_saturation(i);
      for (std::size_t i = 0; i < W_.size(); ++i) {
        right_turn_ped_bike(i);
        permitted_left(i);
      }
      for (std::size_t i = 0; i < W_.size(); ++i) adjusted_saturation(i);
      for (std::size_t i = 0; i < W_.size(); ++i) {
        const DistributionTrace t = shared_lane_distribution(A(i), W_[i], si_.sneakers_per_cycle, C_);
        if (t.limit_reached) ++trace_.distribution_limits;
      }
      double change = 0.0;
      for (std::size_t i = 0; i < W_.size(); ++i) {
        const ApproachWork& o = before[i];
        const ApproachWork& n = W_[i];
        for (double d : {n.V_ET - o.V_ET, n.V_SL - o.V_SL, n.V_SR - o.V_SR, n.g_u - o.g_u, n.s_SL - o.s_SL,
                         n.s_SR - o.s_SR}) {
          change = max_ignore_nan(change, std::fabs(d));
        }
      }
      ++trace_.passes;
      if (change < 0.05) return;
    }
    ++trace_.pass_limits;
  }

  // Step A.
  void base_saturation(std::size_t i) {
    const SignalApproach& a = A(i);
    ApproachWork& w = W_[i];
    const Lanes L = lanes_of(a);
    w.f_w = lane_width_factor(a.lane_width_ft);
    w.parked = right_most_group(L);
    w.f_p = parking_factor(a, group_lanes(L, w.parked));
    const double f_lu = a.through_lanes <= 1 ? 1.0 : (a.through_lanes == 2 ? 0.952 : 0.908);
    const double s_adj = s0_ * w.f_w * f_hvg(a.pct_heavy_vehicles_through, a.grade_pct) * f_a_;
    // Bus-blockage factor of the group the buses stop in; the others take 1.
    const std::optional<LaneGroupKind> buses = bus_group(L);
    auto f_bb = [&](LaneGroupKind k) { return buses == k ? bus_blockage_factor(a, group_lanes(L, k)) : 1.0; };
    w.s_Tb = s_adj * f_bb(LaneGroupKind::ExclusiveThrough) * f_lu * w.parking(LaneGroupKind::ExclusiveThrough);
    w.s_Sb = s_adj * f_bb(LaneGroupKind::SharedLeftThrough) * w.parking(LaneGroupKind::SharedLeftThrough);
    w.s_SRb = s_adj * f_bb(LaneGroupKind::SharedRightThrough) * w.parking(LaneGroupKind::SharedRightThrough);
    // The through saturation flow is set here, ahead of the permitted
    // left-turn model, which reads the opposing approach's value.
    w.s_T = w.s_Tb;
    if (L.SL && permitted_capable(a.left_turn_mode)) w.s_T *= 0.91;
  }

  // Step B: right-turn pedestrian-bicycle adjustment (Chapter 31, Section 5).
  void right_turn_ped_bike(std::size_t i) {
    const SignalApproach& a = A(i);
    ApproachWork& w = W_[i];
    const double v_ped = a.ped_flow_ph, v_bic = a.bike_flow_ph;
    if (w.g_T <= 0.0 || (v_ped <= 0.0 && v_bic <= 0.0)) {
      w.f_Rpb = 1.0;
      return;
    }
    const PhaseTiming& tp = a.through_phase;
    double g_ped = (tp.walk_s && tp.ped_clear_s) ? min_ignore_nan(*tp.walk_s + *tp.ped_clear_s, w.g_T) : w.g_T;
    g_ped = fmax0(min_ignore_nan(g_ped, w.g_T));
    const double v_pg = min_ignore_nan(5000.0, C_ * v_ped / max_ignore_nan(g_ped, 1e-9));
    const double occ_pg = occupancy_pg(v_pg);
    double occ_r = (g_ped / w.g_T) * occ_pg;
    if (v_bic > 0.0) {
      const double occ_bg = min_ignore_nan(1900.0, v_bic * C_ / w.g_T) / 2700.0 + 0.02;
      occ_r = occ_bg + occ_r - occ_r * occ_bg;
    }
    const Lanes L = lanes_of(a);
    const std::uint64_t n_turn = (L.ER + L.SR) > 0 ? L.ER + L.SR : 1;
    w.f_Rpb = a.receiving_lanes > n_turn ? 1.0 - 0.6 * occ_r : 1.0 - occ_r;
  }

  // Step C: the permitted left-turn model.
  void permitted_left(std::size_t i) {
    const SignalApproach& a = A(i);
    ApproachWork& w = W_[i];
    w.opposed_blocking = false;
    if (!permitted_capable(a.left_turn_mode)) {
      w.f_Lpb = 1.0;
      w.g_p = w.g_u = w.g_f = 0.0;
      w.s_p = 0.0;
      w.E_L1 = w.E_L2 = 1.05;
      return;
    }
    const Lanes L = lanes_of(a);
    const std::optional<std::size_t> oi = first_index(opposite(a.direction));
    double P_LTo = 0.0, t_o = 0.0, v_o = 0.1;
    bool opp_single = false;
    w.D_oL = 0.0;
    if (oi) {
      const SignalApproach& o = A(*oi);
      const ApproachWork& ow = W_[*oi];
      const Lanes OL = lanes_of(o);
      const double g_o = ow.g_T;
      const double r_o = C_ - g_o;
      const OpposingTiming timing{C_, g_o, r_o, min_ignore_nan(1.0, o.platoon_ratio_through * g_o / C_)};
      const bool rights_oppose = OL.ER == 0 || a.opposing_right_turn_influences_gaps;
      v_o = ow.v_T;
      if (ow.v_R > 0.0 && rights_oppose) v_o += ow.v_R;
      const double g_q =
          opposing_queue_service(OL, ow, timing, v_o, rights_oppose, held_.empty() ? HeldSplit{} : held_[*oi]);
      const double sum = ow.v_L + ow.v_T + ow.v_R;
      P_LTo = sum > 0.0 ? ow.v_L / sum : 0.0;
      opp_single = OL.ER == 0 && OL.SL && OL.T + OL.SR + OL.SL == 1;
      // Only an opposing left turner in a one-lane opposing approach opens a
      // gap in its queue (E_L2); any other opposing queue holds the shared
      // lane's left turner until it has cleared.
      w.opposed_blocking = OL.n() >= 1 && !(opp_single && P_LTo > 0.0);
      t_o = g_q > 0.0 ? g_q + 2.0 : 0.0;
      w.D_oL = o.left_phase ? o.left_phase->duration_s : 0.0;
    }
    // The phase times and the permitted period P0 of the sequence table (as
    // the check before the analysis reads them), then its unsaturated part,
    // start-up loss and end extension.
    const PermittedPeriodTimes times = permitted_period_times(a, oi ? &A(*oi) : nullptr);
    const double D_L = times.D_L, YR_L = times.YR_L, D_o = times.D_o, YR_T = times.YR_T, D_oL = times.D_oL;
    const double gp_T = times.D_T - YR_T, gp_o = D_o - times.YR_o, Aop = D_o - YR_T;
    const double P0 = permitted_period(a.left_turn_sequence, times);
    double U = 0, l_p = 0, ext = 0;
    switch (a.left_turn_sequence) {
      case LeftTurnSequence::LeadLead: {
        const double B = D_L + D_o - D_oL - YR_T;
        U = fmax0(min_ignore_nan(B, Aop - t_o));
        l_p = D_oL > D_L - YR_L ? min_ignore_nan(2.0, D_oL - (D_L - YR_L)) : 0.0;
        ext = 2.0;
        break;
      }
      case LeftTurnSequence::LeadLag:
        U = fmax0(gp_T - D_L - t_o);
        l_p = 0.0;
        ext = 2.0;
        break;
      case LeftTurnSequence::LagLead:
      case LeftTurnSequence::PermLead:
        U = fmax0(gp_o - max_ignore_nan(D_oL, t_o));
        l_p = 2.0;
        ext = a.left_turn_sequence == LeftTurnSequence::LagLead ? 0.0 : 2.0;
        break;
      case LeftTurnSequence::LagLag:
      case LeftTurnSequence::PermLag:
        U = fmax0(P0 - t_o);
        l_p = 2.0;
        ext = a.left_turn_sequence == LeftTurnSequence::LagLag ? min_ignore_nan(2.0, fmax0(D_o - gp_T)) : 2.0;
        break;
      case LeftTurnSequence::PermPerm:
        U = fmax0(Aop - t_o);
        l_p = 2.0;
        ext = 2.0;
        break;
    }
    w.l_p = l_p;
    w.g_p0 = fmax0(P0);
    w.g_p = fmax0(w.g_p0 - l_p + ext);
    w.g_u = U > 0.0 ? min_ignore_nan(ext + U, w.g_p) : 0.0;
    // Gap acceptance: critical headway 4.5 s, follow-up headway 2.5 s.
    const double v = v_o > 0.0 ? v_o : 0.1;
    // A flow so small that 1 - e^(-2.5 v / 3600) rounds to 0 takes the
    // limit as v -> 0, 3600 / 2.5 veh/h, not 0/0.
    const double gaps = 1.0 - std::exp(-2.5 * v / 3600.0);
    w.s_p = gaps > 0.0 ? v * std::exp(-4.5 * v / 3600.0) / gaps : 3600.0 / 2.5;
    w.E_L1 = w.s_p > 0.0 ? s0_ / w.s_p : 1.05;
    // Green before the first left turn blocks the shared lane.
    w.g_f = 0.0;
    if (L.SL) {
      const double P_L = w.V_SL > 0.0 ? min_ignore_nan(1.0, w.q_L / w.V_SL) : 0.0;
      // Left turns per cycle in the shared lane (all of the approach's left
      // turns unless exclusive left-turn lanes take part of them).
      w.g_f = min_ignore_nan(green_before_first_left(w, P_L), first_left_bound(w, L, w.q_L, C_));
    }
    // Through-car equivalent while a single-lane opposing queue clears.
    if (opp_single && P_LTo > 0.0) {
      const double n_q = fmax0((w.g_p - w.g_u - w.g_f) * 0.278);
      w.E_L2 = max_ignore_nan(1.05, (1.0 - std::pow(1.0 - P_LTo, n_q)) / P_LTo);
    } else {
      w.E_L2 = 1.05;
    }
    // Left-turn pedestrian adjustment (Chapter 31, Section 5).
    const double v_ped = a.ped_flow_ph;
    if (v_ped <= 0.0 || w.g_p <= 0.0) {
      w.f_Lpb = 1.0;
    } else {
      const PhaseTiming& tp = a.through_phase;
      const double G_w =
          (tp.walk_s && tp.ped_clear_s) ? min_ignore_nan(*tp.walk_s + *tp.ped_clear_s, w.g_T) : w.g_T;
      const double g_ped = fmax0(min_ignore_nan(G_w, w.g_p));
      const double v_pg = min_ignore_nan(5000.0, v_ped * C_ / max_ignore_nan(g_ped, 1e-9));
      const double occ_pg = occupancy_pg(v_pg);
      const double g_q = fmax0(w.g_p - w.g_u);
      const double during = g_q < g_ped ? (1.0 - 0.5 * g_q / max_ignore_nan(g_ped, 1e-9)) * occ_pg : 0.0;
      const double occ_r =
          fmax0(g_ped - g_q) / max_ignore_nan(w.g_p - g_q, 1e-9) * during * std::exp(-5.0 * v_o / 3600.0);
      const std::uint64_t n_turn = (L.EL + L.SL) > 0 ? L.EL + L.SL : 1;
      w.f_Lpb = a.receiving_lanes > n_turn ? 1.0 - 0.6 * occ_r : 1.0 - occ_r;
    }
  }

  // Step D.
  void adjusted_saturation(std::size_t i) {
    const SignalApproach& a = A(i);
    ApproachWork& w = W_[i];
    const Lanes L = lanes_of(a);
    const double f_lul = L.EL >= 2 ? 0.971 : 1.0;
    const double f_lur = L.ER >= 2 ? 0.885 : 1.0;
    const double hv_left = f_hvg(a.pct_heavy_vehicles_left, a.grade_pct);
    const double hv_through = f_hvg(a.pct_heavy_vehicles_through, a.grade_pct);
    const double f_pL = w.parking(LaneGroupKind::ExclusiveLeft);
    w.s_LP = s0_ * w.f_w * hv_left * f_a_ * f_lul * 0.9523809523809523 * f_pL;
    w.s_Lp = w.s_p * w.f_w * hv_left * f_a_ * f_lul * w.f_Lpb * f_pL;
    const double f_pSL = w.parking(LaneGroupKind::SharedLeftThrough);
    w.s_LP1 = s0_ * w.f_w * hv_left * f_a_ * 1.0 * 0.9523809523809523 * f_pSL;
    w.s_Lp1 = w.s_p * w.f_w * hv_left * f_a_ * 1.0 * w.f_Lpb * f_pSL;
    w.s_SR = 0.0;
    if (L.SR) {
      const double P_R = w.V_SR > 0.0 ? min_ignore_nan(1.0, w.q_R / w.V_SR) : 0.0;
      w.s_SR = w.s_SRb / (1.0 + P_R * (1.18 / w.f_Rpb - 1.0));
    }
    w.s_SL = 0.0;
    if (L.SL) {
      const double P_L = w.V_SL > 0.0 ? min_ignore_nan(1.0, w.q_L / w.V_SL) : 0.0;
      if (w.g_p <= 0.0) {
        // No permitted period: the left turns go on a protected phase, E_L = 1.05.
        w.s_SL = w.s_Sb / (1.0 + (1.05 - 1.0) * P_L);
      } else {
        w.s_SL = (w.s_Sb / w.g_p) *
                 (min_ignore_nan(w.g_p - w.g_f, w.g_u) / (1.0 + P_L * (w.E_L1 / w.f_Lpb - 1.0)) +
                  blocked_discharge(w, fmax0(w.g_p - w.g_u - w.g_f), P_L, P_L * (w.E_L2 / w.f_Lpb - 1.0)) + w.g_f);
      }
    }
    w.s_R = s0_ * w.f_w * hv_through * f_a_ * f_lur * 0.8474576271186441 * w.f_Rpb *
            w.parking(LaneGroupKind::ExclusiveRight);
  }

  // ---- Step 1: lane groups -------------------------------------------------------------
  void build_lane_groups() {
    si_.lane_groups.clear();
    for (std::size_t i = 0; i < W_.size(); ++i) {
      const SignalApproach& a = A(i);
      const ApproachWork& w = W_[i];
      const Lanes L = lanes_of(a);
      const std::uint8_t through_no = a.through_phase.phase_no;
      auto add = [&](LaneGroupKind kind, std::uint8_t phase, std::uint32_t lanes, double flow) -> LaneGroup& {
        LaneGroup g;
        g.direction = a.direction;
        g.kind = kind;
        g.phase_no = phase;
        g.lanes = lanes;
        g.flow_rate = flow;
        return si_.lane_groups.emplace_back(std::move(g));
      };
      if (L.EL > 0 && a.left_turn_mode != LeftTurnMode::NotPresent) {
        const std::uint8_t phase =
            (a.left_turn_mode != LeftTurnMode::Permitted && a.left_phase) ? a.left_phase->phase_no : through_no;
        LaneGroup& g = add(LaneGroupKind::ExclusiveLeft, phase, a.exclusive_left_lanes, w.V_EL);
        switch (a.left_turn_mode) {
          case LeftTurnMode::Permitted:
            g.sat_flow = w.s_Lp;
            g.sat_flow_permitted = w.s_Lp;
            g.effective_green_s = w.g_p;
            break;
          case LeftTurnMode::ProtectedPermitted:
            g.sat_flow = w.s_LP;
            g.sat_flow_permitted = w.s_Lp;
            g.effective_green_s = w.g_L;
            break;
          default:
            g.sat_flow = w.s_LP;
            g.effective_green_s = w.g_L;
            break;
        }
        g.g_p = w.g_p;
        g.g_u = w.g_u;
      }
      if (L.SL) {
        LaneGroup& g = add(LaneGroupKind::SharedLeftThrough, through_no, 1, w.V_SL);
        if (de_facto_left_lane(a, w)) {
          const bool permitted = a.left_turn_mode == LeftTurnMode::Permitted;
          g.sat_flow = permitted ? w.s_Lp1 : w.s_LP1;
          g.sat_flow_permitted = w.s_Lp1;
          g.effective_green_s = permitted ? w.g_p : w.g_L;
        } else {
          g.sat_flow = w.s_SL;
          g.sat_flow_permitted = w.s_SL;
          g.effective_green_s = w.g_p > 0.0 ? w.g_p : w.g_T;
        }
        g.g_p = w.g_p;
        g.g_u = w.g_u;
        g.g_f = w.g_f;
        g.p_left_shared = w.V_SL > 0.0 ? min_ignore_nan(1.0, w.q_L / w.V_SL) : 0.0;
      }
      if (L.T > 0) {
        LaneGroup& g = add(LaneGroupKind::ExclusiveThrough, through_no, a.through_lanes, w.V_ET);
        g.sat_flow = w.s_T;
        g.effective_green_s = w.g_T;
      }
      if (L.SR) {
        LaneGroup& g = add(LaneGroupKind::SharedRightThrough, through_no, 1, w.V_SR);
        g.sat_flow = w.s_SR;
        g.effective_green_s = w.g_T;
        g.p_right_shared = w.V_SR > 0.0 ? min_ignore_nan(1.0, w.q_R / w.V_SR) : 0.0;
      }
      if (L.ER > 0) {
        LaneGroup& g = add(LaneGroupKind::ExclusiveRight, through_no, a.exclusive_right_lanes, w.V_ER);
        g.sat_flow = w.s_R;
        g.effective_green_s = w.g_T;
      }
    }
  }

  // ---- Steps 2 to 9 and the back of queue, per lane group -------------------------------------
  // Kept out of line: inlined into the analysis, this loop (with the 0.02-s
  // queue stepping it then held) ran a quarter slower (bench/signalized_bench.py).
  [[gnu::noinline]] void lane_group_results() {
    const double T = si_.analysis_period_h;
    const double n_s = si_.sneakers_per_cycle;
    for (LaneGroup& g : si_.lane_groups) {
      const std::size_t ai = *first_index(g.direction);
      const SignalApproach& a = A(ai);
      const ApproachWork& w = W_[ai];
      const Lanes L = lanes_of(a);
      const bool left_kind = g.kind == LaneGroupKind::ExclusiveLeft || g.kind == LaneGroupKind::SharedLeftThrough;
      const double N = static_cast<double>(g.lanes);
      const double v = g.flow_rate;
      const double s = g.sat_flow.value_or(0.0);
      const double gr = g.effective_green_s.value_or(0.0);
      const double G_maxT = max_green(a.through_phase);
      // Step 2.
      const double R_p = left_kind ? a.platoon_ratio_left : a.platoon_ratio_through;
      const double P = min_ignore_nan(1.0, gr * R_p / C_);
      g.proportion_on_green = P;
      // Step 3.
      const LeftTurnMode mode = a.left_turn_mode;
      // An exclusive left-turn group, or a shared lane that is a de facto one.
      const bool de_facto = g.kind == LaneGroupKind::SharedLeftThrough && de_facto_left_lane(a, w);
      const bool as_left = g.kind == LaneGroupKind::ExclusiveLeft || de_facto;
      const double s_LP = de_facto ? w.s_LP1 : w.s_LP, s_Lp = de_facto ? w.s_Lp1 : w.s_Lp;
      // The shared left-through lane's available capacity: its capacity plus
      // the permitted discharge of the through phase's maximum green beyond g_p.
      const auto shared_available = [&](double cap) {
        const double P_L = g.p_left_shared.value_or(0.0);
        return max_ignore_nan(
            cap, fmax0(G_maxT - w.g_p) * w.s_Sb / (1.0 + P_L * (w.E_L1 / w.f_Lpb - 1.0)) / C_ + cap);
      };
      // A de facto left-turn lane takes the exclusive lane's capacity but is
      // still the shared lane: its available capacity (and in step 5 its
      // deciding phase) is read the shared lane's way, at its P_L, so that k
      // runs on where one more left turn makes the lane de facto.
      double c, c_a;
      if (as_left && mode == LeftTurnMode::Permitted) {
        c = (w.g_u * s_Lp + 3600.0 * n_s) / C_ * N;
        c_a = de_facto ? shared_available(c) : fmax0(G_maxT - w.g_p) * s_Lp / C_ * N + c;
      } else if (as_left && mode == LeftTurnMode::ProtectedPermitted) {
        c = (w.g_L * s_LP + w.g_u * s_Lp + 3600.0 * n_s) / C_ * N;
        if (de_facto) {
          c_a = shared_available(c);
        } else if (a.left_phase && a.left_phase->max_green_s) {
          c_a = max_ignore_nan(c, (s_LP * *a.left_phase->max_green_s + w.g_u * s_Lp + 3600.0 * n_s) / C_ * N);
        } else {
          c_a = c;
        }
      } else if (g.kind == LaneGroupKind::SharedLeftThrough && permitted_capable(mode)) {
        const double P_L = g.p_left_shared.value_or(0.0);
        c = ((1.0 + P_L) * 3600.0 + w.s_SL * w.g_p) / C_;
        if (mode == LeftTurnMode::ProtectedPermitted) {
          c += w.s_Sb / (1.0 + 0.050000000000000044 * P_L) * w.g_L / C_;
        }
        c_a = shared_available(c);
      } else {
        // The maximum green of the phase that serves the group: a protected
        // left-turn group's own left phase, every other group's through phase.
        const bool own_left_phase = g.kind == LaneGroupKind::ExclusiveLeft && mode == LeftTurnMode::Protected &&
                                    a.left_phase.has_value();
        const double G_max = own_left_phase ? max_green(*a.left_phase) : G_maxT;
        c = gr * s * N / C_;
        c_a = max_ignore_nan(c, G_max * s * N / C_);
      }
      g.capacity = c;
      g.available_capacity = c_a;
      // Without capacity X is unbounded; the record keeps it for a group
      // with demand only (without demand v/c is 0/0, undefined), while the
      // LOS reads X either way.
      const double X = c > 0.0 ? v / c : kInf;
      if (c > 0.0 || v > 0.0) g.vc_ratio = X;
      // Acceleration-deceleration time of the approach (back-of-queue procedure, Step 1).
      const double S_a = 0.9 * (25.6 + 0.47 * a.speed_limit_mph);
      const double acc = 1.47 * (S_a - 5.0);
      const double t_a = acc * acc / (2.94 * S_a) * 0.5357142857142857;
      // Step 4.
      double d1, Q1;
      if (left_kind && permitted_capable(mode)) {
        double lambda = v / static_cast<double>(g.lanes > 0 ? g.lanes : 1) / 3600.0;
        if (X > 1.0) lambda /= X;
        const std::vector<PolygonInterval> iv = polygon_intervals(g, a, w, C_, n_s);
        d1 = polygon_delay(iv, lambda, C_);
        Q1 = polygon_q1(iv, lambda, C_, t_a);
      } else {
        const double x = min_ignore_nan(X, 1.0);
        const double r_g = gr / C_;
        const double m = min_ignore_nan(r_g, 0.999999);
        // x*m*(1 - P/m) is taken as x*(m - P): the same value wherever g > 0.
        // At g = 0 the group has no capacity: with demand its delays are
        // unbounded (below); without it, this finite form is weighted by no flow.
        const double PF = ((1.0 - P) / (1.0 - m)) * ((1.0 - x * m) / (1.0 - x * P)) *
                          (1.0 + x * (m - P) / (1.0 - m));
        const double red = 1.0 - r_g;
        // Every arrival on green (P = 1) queues no vehicle: d1 = 0, the limit of
        // (1 - P) / (1 - x*P) from every direction, also at x = 1 where it is 0/0.
        d1 = (r_g >= 1.0 || P >= 1.0) ? 0.0 : 0.5 * C_ * red * red * PF / (1.0 - x * r_g);
        Q1 = closed_form_q1(g, P, c, t_a);
      }
      // Step 5.
      double k = 0.5;
      if (si_.control != ControlType::PretimedSignal) {
        const PhaseTiming* ph = &a.through_phase;
        // The left phase decides for an exclusive left-turn lane only: a
        // shared left-through lane, de facto or not, reads its through phase.
        if (g.kind == LaneGroupKind::ExclusiveLeft &&
            (mode == LeftTurnMode::Protected || mode == LeftTurnMode::ProtectedPermitted) && a.left_phase) {
          ph = &*a.left_phase;
        }
        // A phase on maximum recall runs its maximum green every cycle and does
        // not adapt to the arrivals: it keeps the non-actuated k of 0.5.
        if (!ph->recall_max && ph->max_green_s && ph->passage_time_s) {
          const double PT = *ph->passage_time_s;
          const double k_min = max_ignore_nan(
              0.04, 0.00889 * std::pow(PT, 3.0) - 0.091 * std::pow(PT, 2.0) + 0.354 * PT - 0.375);
          const double X_a = v / max_ignore_nan(c_a, 1e-9);
          k = min_ignore_nan(0.5, max_ignore_nan(k_min, (X_a - 0.5) * (1.0 - 2.0 * k_min) + k_min));
        }
      }
      g.k_factor = k;
      // Step 6.
      const double I = a.upstream_filtering_i;
      // A group with demand and no capacity (no green, or a permitted left
      // turn without unsaturated green or sneakers) is never served: its
      // queue grows without bound, and so do d1 and d2 (as a TWSC lane with
      // flow and no capacity). A d2 of 0 without capacity holds only for a
      // group without demand.
      const bool unserved = v > 0.0 && !(c > 0.0);
      if (unserved) d1 = kInf;
      const double d2 = unserved ? kInf : incremental_delay(X, k, I, c, T);
      // Step 7.
      const double Q_b = initial_queue(g, a, w, L);
      double d3 = 0.0;
      const double cp = max_ignore_nan(c, 1e-9);
      if (!(T <= 0.0 || Q_b <= 0.0 || v <= 0.0)) {
        double t_A, Q_eo;
        if (cp <= v) {
          t_A = T;
          Q_eo = (v - cp) * T;
        } else {
          t_A = min_ignore_nan(Q_b / (cp - v), T);
          Q_eo = 0.0;
        }
        const double Q_e = Q_b + (v - cp) * t_A;
        // Never negative: a queue clears at capacity at worst (rounding can
        // leave the difference below zero when v is tiny against c).
        d3 = fmax0((3600.0 / (v * T)) *
                   ((Q_e * Q_e - Q_eo * Q_eo) / (2.0 * cp) + (Q_b + Q_e - Q_eo) * t_A / 2.0 - Q_b * Q_b / (2.0 * cp)));
      }
      // Steps 8 and 9.
      g.uniform_delay_s = d1;
      g.incremental_delay_s = d2;
      g.initial_queue_delay_s = d3;
      const double d = d1 + d2 + d3;
      g.control_delay_s = d;
      g.los = X > 1.0 ? LevelOfService::F : los_from_delay(d);
      // Back of queue (back-of-queue procedure, Steps 3 to 7). The
      // second-term queue is a per-lane quantity: the incremental-delay form
      // with the capacity of one lane, c / N', in place of the group's.
      const double Np = g.lanes > 0 ? N : 1.0;
      const double Q2 = second_term_queue(c, g.lanes, X, k, I, T);
      double Q3 = 0.0;
      if (!(T <= 0.0 || Q_b <= 0.0)) {
        if (c <= v) {
          Q3 = Q_b / Np;
        } else {
          const double t_A = min_ignore_nan(Q_b / (c - v), T);
          Q3 = (2.0 * Q_b + (v - c) * t_A) * t_A / (2.0 * Np * T);
        }
      }
      g.q3_veh = Q3;
      const std::optional<double> storage =
          g.kind == LaneGroupKind::ExclusiveLeft ? a.storage_left_ft : a.storage_through_ft;
      // Unserved: no first- or second-term queue, back of queue or 95th
      // percentile to give (as a TWSC lane's 95th-percentile queue), and a
      // queue that grows without bound fits no storage given; the initial
      // queue's term Q3 stays.
      if (unserved) {
        if (storage) g.queue_storage_ratio = g.queue_storage_ratio_95 = kInf;
        continue;
      }
      g.q1_veh = Q1;
      g.q2_veh = Q2;
      const double Q = Q1 + Q2 + Q3;
      g.back_of_queue_veh = Q;
      const double Q95 = percentile_95_queue(Q1, Q2, Q3, I, c, v, X, gr, C_);
      g.back_of_queue_95_veh = Q95;
      if (storage) {
        const double L_h = vehicle_spacing(left_kind ? a.pct_heavy_vehicles_left : a.pct_heavy_vehicles_through);
        g.queue_storage_ratio = queue_storage_ratio(Q, L_h, *storage);
        g.queue_storage_ratio_95 = queue_storage_ratio(Q95, L_h, *storage);
      }
    }
  }

  // Initial queue Q_b of a lane group: each movement's queue is shared out
  // over the lane groups that carry that movement in proportion to the flow
  // of the movement each carries, so the groups' queues add up to the queues
  // given and a group that carries little of a movement takes little of its
  // queue (none when it carries none). The through queue goes to the through
  // lanes and to the through vehicles of the shared lanes, the left-turn
  // queue to the exclusive left-turn lanes and the left turns of the shared
  // left-through lane; exclusive right-turn lanes take none. A queue whose
  // movement no lane carries falls back on the lanes that may carry it, by
  // lanes.
  static double initial_queue(const LaneGroup& g, const SignalApproach& a, const ApproachWork& w, const Lanes& L) {
    const double Q_T = a.initial_queue_through_veh, Q_L = a.initial_queue_left_veh;
    const double N = static_cast<double>(g.lanes);
    const bool left_group = L.EL > 0 && a.left_turn_mode != LeftTurnMode::NotPresent;
    // The flow of each movement in each group.
    const double T_ET = L.T > 0 ? fmax0(w.V_ET) : 0.0;
    const double T_SL = L.SL ? fmax0(w.V_SL - w.q_L) : 0.0;
    const double T_SR = L.SR ? fmax0(w.V_SR - w.q_R) : 0.0;
    const double L_EL = left_group ? fmax0(w.V_EL) : 0.0;
    const double L_SL = L.SL ? fmax0(min_ignore_nan(w.q_L, w.V_SL)) : 0.0;
    const double through_flow = T_ET + T_SL + T_SR, left_flow = L_EL + L_SL;
    // A share Q x / total that is Q itself where the group carries the whole movement.
    const auto share = [](double Q, double x, double total) { return x >= total ? Q : Q * (x / total); };
    double through_part = 0.0, left_part = 0.0;
    if (through_flow > 0.0) {
      switch (g.kind) {
        // The whole queue on the through lanes alone, N Q / N (the lanes
        // times the queue per lane) as it has always been computed: from
        // three lanes on, N Q / N is not Q to the last bit (3 x
        // 50.61630830811312 / 3 is not 50.61630830811312), so Q alone would
        // change results.
        case LaneGroupKind::ExclusiveThrough:
          through_part = T_ET >= through_flow ? N * Q_T / N : share(Q_T, T_ET, through_flow);
          break;
        case LaneGroupKind::SharedLeftThrough: through_part = share(Q_T, T_SL, through_flow); break;
        case LaneGroupKind::SharedRightThrough: through_part = share(Q_T, T_SR, through_flow); break;
        default: break;
      }
    } else {
      // No lane carries a through vehicle: the lanes without turns in them
      // take the queue, or every shared lane where no such lane exists.
      bool sl_through = L.SL && !(w.V_SL > 0.0), sr_through = L.SR && !(w.V_SR > 0.0);
      if (!sl_through && L.T == 0 && !sr_through) sl_through = L.SL, sr_through = L.SR;
      const std::uint64_t n_thr = L.T + (sl_through ? 1u : 0u) + (sr_through ? 1u : 0u);
      const double n = static_cast<double>(n_thr > 0 ? n_thr : 1);
      switch (g.kind) {
        case LaneGroupKind::ExclusiveThrough: through_part = N * Q_T / n; break;
        case LaneGroupKind::SharedLeftThrough: through_part = sl_through ? Q_T / n : 0.0; break;
        case LaneGroupKind::SharedRightThrough: through_part = sr_through ? N * Q_T / n : 0.0; break;
        default: break;
      }
    }
    if (left_flow > 0.0) {
      if (g.kind == LaneGroupKind::ExclusiveLeft) left_part = share(Q_L, L_EL, left_flow);
      if (g.kind == LaneGroupKind::SharedLeftThrough) left_part = share(Q_L, L_SL, left_flow);
    } else {
      // No left turn: the queue waits in the exclusive left-turn lanes, or
      // in the shared lane where there are none.
      if (g.kind == LaneGroupKind::ExclusiveLeft) left_part = Q_L;
      if (g.kind == LaneGroupKind::SharedLeftThrough && !left_group) left_part = Q_L;
    }
    return left_part + through_part;
  }

  // Closed-form first-term back of queue (back-of-queue procedure, Step 2).
  double closed_form_q1(const LaneGroup& g, double P, double c, double t_a) const {
    const double s = g.sat_flow.value_or(0.0);
    const double gr = g.effective_green_s.value_or(0.0);
    const double Np = g.lanes > 0 ? static_cast<double>(g.lanes) : 1.0;
    const double v = g.flow_rate;
    if (!(s > 0.0 && gr > 0.0 && v / Np > 0.0)) return 0.0;
    const double Xp = c > 0.0 ? (v / Np) / (c / Np) : 1.0;
    const double x = min_ignore_nan(Xp, 1.0);
    const double lam = min_ignore_nan(v / Np, c / Np) / 3600.0;
    const double sp = s / 3600.0;
    const double r = C_ - gr;
    const double q_r = lam * (1.0 - P) * C_ / max_ignore_nan(r, 1e-9);
    double Q1;
    if ((1.0 - P) * gr * Xp >= t_a) {
      const double g_s = C_ * lam * (1.0 - P - t_a * P / gr) / (sp * (1.0 - x * P));
      Q1 = C_ * P * lam / gr * (g_s - t_a) + r * q_r;
    } else {
      Q1 = q_r * ((r - t_a) + lam * C_ * (1.0 - P) * (r - t_a) / (sp * (r - x * (1.0 - P) * gr)));
    }
    return fmax0(Q1);
  }

  // ---- Steps 10 and 11 ---------------------------------------------------------------------
  void aggregate() {
    si_.approach_results.clear();
    // Sums over all lane groups and per direction, in lane-group order:
    // every approach of a direction reports all the lane groups of that
    // direction. A direction's flow starts from -0.0 (the flow of an
    // approach without lane groups); where it is positive it is the plain sum.
    const WeightedDelays sums = weighted_delays(si_.lane_groups);
    for (const SignalApproach& a : si_.approaches) {
      const double d = sums.approach_delay(a.direction);
      const double flow = sums.approach_flow(a.direction);
      si_.approach_results.push_back(ApproachResult{a.direction, flow, d, los_from_delay(d)});
    }
    const double d = sums.intersection_delay();
    si_.intersection_delay_s = d;
    si_.intersection_los = sums.flow <= 0.0 ? LevelOfService::A : los_from_delay(d);
  }

  // ---- critical v/c ratio (Equation 19-30) ----------------------------------------------------
  struct AxisApproach {
    double y_T = 0, y_PL = 0, y_pL = 0, l_T = 0, l_L = 0;
  };

  AxisApproach axis_values(std::size_t i) const {
    const SignalApproach& a = A(i);
    const ApproachWork& w = W_[i];
    AxisApproach r;
    for (const LaneGroup& g : si_.lane_groups) {
      if (g.direction != a.direction || g.kind == LaneGroupKind::ExclusiveLeft) continue;
      const double Ns = static_cast<double>(g.lanes) * g.sat_flow.value_or(0.0);
      const double y = Ns <= 0.0 ? 0.0 : g.flow_rate / Ns;
      r.y_T = max_ignore_nan(r.y_T, y);
    }
    const double N_L = a.exclusive_left_lanes > 0 ? static_cast<double>(a.exclusive_left_lanes) : 1.0;
    switch (a.left_turn_mode) {
      case LeftTurnMode::NotPresent:
        break;
      case LeftTurnMode::Permitted:
        r.y_pL = w.s_Lp > 0.0 ? w.V_EL / (N_L * w.s_Lp) : 0.0;
        break;
      case LeftTurnMode::Protected:
      case LeftTurnMode::ProtectedPermitted: {
        const double v_P = min_ignore_nan(w.V_EL, w.g_L * w.s_LP * N_L / C_);
        r.y_PL = w.s_LP > 0.0 ? v_P / (N_L * w.s_LP) : 0.0;
        r.y_pL = w.s_Lp > 0.0 ? fmax0(w.V_EL - v_P) / (N_L * w.s_Lp) : 0.0;
        break;
      }
    }
    r.l_T = yr(a.through_phase);
    r.l_L = a.left_phase ? yr(*a.left_phase) : 0.0;
    return r;
  }

  void critical_vc() {
    double Y_c = 0.0, L_c = 0.0;
    const Direction axes[2][2] = {{Direction::NB, Direction::SB}, {Direction::EB, Direction::WB}};
    for (const auto& axis : axes) {
      std::vector<std::size_t> members;
      for (std::size_t i = 0; i < si_.approaches.size(); ++i) {
        if (A(i).direction == axis[0] || A(i).direction == axis[1]) members.push_back(i);
      }
      if (members.empty()) continue;
      double y, L;
      if (members.size() == 2) {
        const AxisApproach ra = axis_values(members[0]);
        const AxisApproach rb = axis_values(members[1]);
        const double s1 = ra.y_PL + rb.y_T;
        const double s2 = ra.y_T + rb.y_PL;
        if (s1 >= s2) {
          y = s1;
          L = rb.l_T + (ra.y_PL > 0.0 ? ra.l_L : 0.0);
        } else {
          y = s2;
          L = ra.l_T + (rb.y_PL > 0.0 ? rb.l_L : 0.0);
        }
        if (ra.y_PL + ra.y_pL > y) {
          y = ra.y_PL + ra.y_pL;
          L = max_ignore_nan(ra.l_L, ra.l_T);
        }
        if (rb.y_PL + rb.y_pL > y) {
          y = rb.y_PL + rb.y_pL;
          L = max_ignore_nan(rb.l_L, rb.l_T);
        }
      } else {
        // One approach (a T intersection's stem, or the first of three): its
        // protected left and through phases in turn, unless its left-turn
        // group, protected and permitted together, weighs more.
        const AxisApproach r = axis_values(members[0]);
        y = r.y_T + r.y_PL;
        L = r.l_T + (r.y_PL > 0.0 ? r.l_L : 0.0);
        if (r.y_PL + r.y_pL > y) {
          y = r.y_PL + r.y_pL;
          L = max_ignore_nan(r.l_L, r.l_T);
        }
      }
      Y_c += y;
      L_c += L;
    }
    si_.critical_vc_ratio = C_ > L_c ? C_ / (C_ - L_c) * Y_c : kInf;
  }
};

// Cycle and phase times drive the 0.02 s queue stepping: refuse absurd ones.
Result<void> check_timing(const SignalizedIntersection& si) {
  auto too_long = [](double x) { return !(std::fabs(x) <= kMaxTimingS); };
  const std::string limit = utils::text::display(kMaxTimingS);
  if (too_long(si.cycle_length_s)) {
    return fail("cycle_length_s must be within " + limit + " s, got " + utils::text::display(si.cycle_length_s));
  }
  for (const SignalApproach& a : si.approaches) {
    for (const PhaseTiming* p : {&a.through_phase, a.left_phase ? &*a.left_phase : nullptr}) {
      if (p == nullptr) continue;
      for (auto [key, value] : {std::pair<const char*, double>{"duration_s", p->duration_s},
                                {"yellow_s", p->yellow_s},
                                {"red_clearance_s", p->red_clearance_s}}) {
        if (too_long(value)) {
          return fail("phase " + std::to_string(p->phase_no) + " " + key + " must be within " + limit +
                      " s, got " + utils::text::display(value));
        }
      }
    }
  }
  return {};
}

// A volume needs a lane that carries it: through-only lanes carry no turns
// and exclusive turn lanes no through vehicles, so a movement with no lane
// that serves it is refused rather than dropped from the demand.
Result<void> check_turn_lanes(const SignalizedIntersection& si) {
  for (const SignalApproach& a : si.approaches) {
    const double phf = phf_of(a);
    struct Movement {
      const char* name;
      const char* volume_key;
      double volume, flow;
      bool carried;
      const char* lanes;  // why no lane carries it
    };
    const bool left_lanes = a.exclusive_left_lanes > 0 && a.left_turn_mode != LeftTurnMode::NotPresent;
    const Movement movements[] = {
        {"left-turn", "volume_left", a.volume_left, a.volume_left / phf, a.shared_left_through_lane || left_lanes,
         a.exclusive_left_lanes > 0 ? "shared_left_through_lane is false and left_turn_mode is NotPresent"
                                    : "shared_left_through_lane is false and exclusive_left_lanes is 0"},
        {"through", "volume_through", a.volume_through, a.volume_through / phf,
         a.through_lanes > 0 || a.shared_left_through_lane || a.shared_right_through_lane,
         "through_lanes is 0, shared_left_through_lane and shared_right_through_lane are false"},
        {"right-turn", "volume_right", a.volume_right, a.volume_right / phf - a.volume_rtor,
         a.shared_right_through_lane || a.exclusive_right_lanes > 0,
         "shared_right_through_lane is false and exclusive_right_lanes is 0"},
    };
    for (const Movement& m : movements) {
      if (m.flow > 0.0 && !m.carried) {
        return fail("approach " + std::string(common::intersection::name(a.direction)) + ": the " + m.name +
                    " volume " + m.volume_key + " " + utils::text::display(m.volume) +
                    " veh/h has no lane to carry it (" + m.lanes + ")");
      }
    }
  }
  return {};
}

// A protected-only left turn moves in its own phase alone: exclusive left
// lanes in mode Protected without a left phase would get no green and no
// capacity, so they are refused as a turn without a lane is.
Result<void> check_protected_left_phase(const SignalizedIntersection& si) {
  for (const SignalApproach& a : si.approaches) {
    if (a.exclusive_left_lanes > 0 && a.left_turn_mode == LeftTurnMode::Protected && !a.left_phase) {
      return fail("approach " + std::string(common::intersection::name(a.direction)) +
                  ": the exclusive left-turn lanes (exclusive_left_lanes " + std::to_string(a.exclusive_left_lanes) +
                  ") have left_turn_mode Protected but no left_phase to serve them");
    }
  }
  return {};
}

// The phases of each ring of the dual-ring numbering (1 to 4, 5 to 8) run
// one after another within the cycle: the distinct phases the approaches use
// in a ring must fit into it, within half a second of rounding. A phase that
// several approaches give runs as long as the longest of them; the message
// names the approach that gives each duration. Phases numbered outside 1 to
// 8 are not checked.
Result<void> check_rings(const SignalizedIntersection& si) {
  constexpr double kRoundingS = 0.5;
  struct Given {
    double duration_s;
    Direction direction;
  };
  // Longest duration of each phase 1 to 8, with the first approach in
  // document order that gives it.
  std::array<std::optional<Given>, 9> longest{};
  for (const SignalApproach& a : si.approaches) {
    for (const PhaseTiming* p : {&a.through_phase, a.left_phase ? &*a.left_phase : nullptr}) {
      if (p == nullptr || p->phase_no < 1 || p->phase_no > 8) continue;
      std::optional<Given>& slot = longest[p->phase_no];
      if (!slot || p->duration_s > slot->duration_s) slot = Given{p->duration_s, a.direction};
    }
  }
  for (int ring = 1; ring <= 2; ++ring) {
    const int first = ring == 1 ? 1 : 5;
    double total = 0.0;
    int count = 0;
    std::string phases;
    std::string terms;   // "20 (WB) + 55 (EB)"
    std::string source;  // "(WB)", the approach of the last phase
    for (int k = first; k < first + 4; ++k) {
      if (!longest[k]) continue;
      total += longest[k]->duration_s;
      ++count;
      source = "(" + std::string(common::intersection::name(longest[k]->direction)) + ")";
      phases += (phases.empty() ? "" : ", ") + std::to_string(k);
      terms += (terms.empty() ? "" : " + ") + utils::text::display(longest[k]->duration_s) + " " + source;
    }
    if (total > si.cycle_length_s + kRoundingS) {
      const std::string sum = utils::text::display(total) + " s";
      return fail("ring " + std::to_string(ring) + (count == 1 ? " (phase " : " (phases ") + phases + ") takes " +
                  (count == 1 ? sum + " " + source : terms + " = " + sum) + ", more than cycle_length_s " +
                  utils::text::display(si.cycle_length_s));
    }
  }
  return {};
}

}  // namespace

Result<AnalysisTrace> analyze_traced(SignalizedIntersection& si) {
  // Each approach's own faults first: a sequence check reads the opposing
  // approach's phases.
  for (auto check : {check_timing, check_inputs, check_rings, check_turn_lanes, check_protected_left_phase,
                     check_left_turn_sequences}) {
    if (auto ok = check(si); !ok) return std::unexpected(std::move(ok.error()));
  }
  return Analysis(si).run();
}

Result<void> analyze(SignalizedIntersection& si) {
  if (auto traced = analyze_traced(si); !traced) return std::unexpected(std::move(traced.error()));
  return {};
}

}  // namespace hcm::signalized
