#include "hcm/signalized/queue_polygon.hpp"

#include <cmath>
#include <cstdint>

#include "hcm/utils/numeric.hpp"

namespace hcm::signalized {

using utils::max_ignore_nan;
using utils::min_ignore_nan;

namespace {

// The idle interval G_x = max(0, l_p + D* - (g_L + 2)) of a leading
// protected-permitted left turn between its protected and its permitted
// period: D* is its own left phase's duration (0 without one) and, under
// "LeadLead", at least the opposing left phase's D_oL, after which its
// through phase starts.
double lead_idle_interval(const SignalApproach& a, const ApproachWork& w) {
  double D_star = a.left_phase ? a.left_phase->duration_s : 0.0;
  if (a.left_turn_sequence == LeftTurnSequence::LeadLead) D_star = max_ignore_nan(D_star, w.D_oL);
  return fmax0(w.l_p + D_star - (w.g_L + 2.0));
}

bool leads(LeftTurnSequence s) { return s == LeftTurnSequence::LeadLead || s == LeftTurnSequence::LeadLag; }

}  // namespace

// The rows by lane kind, mode and sequence. An exclusive left-turn group (or
// a shared lane that is a de facto one) waits through the red and the
// opposing queue g_q, then discharges at s_Lp in the unsaturated green g*_u
// (the sneakers leave at its end); its protected period g_L at s_LP comes
// first under "LeadLead" and "LeadLag", followed by the idle interval G_x,
// and last, after the permitted period, under every other sequence. A
// shared left-through lane discharges through vehicles at s_Sb until its
// first left turner arrives (g*_f), then at its blocked and unsaturated
// rates (1 + P_L vehicles leave at the end); under "ProtectedPermitted" its
// protected interval, at s_Sb / (1 + 0.05 P_L), takes the place the
// exclusive rows give g_L in the same sequence.
std::vector<PolygonInterval> polygon_intervals(const LaneGroup& g, const SignalApproach& a, const ApproachWork& w,
                                               double C, double n_s) {
  const double g_p = w.g_p;
  const double g_u_star = min_ignore_nan(w.g_u, g_p);
  const double g_q = g_p - g_u_star;
  const bool de_facto = g.kind == LaneGroupKind::SharedLeftThrough && de_facto_left_lane(a, w);
  if (g.kind == LaneGroupKind::ExclusiveLeft || de_facto) {
    const double s_LP = de_facto ? w.s_LP1 : w.s_LP, s_Lp = de_facto ? w.s_Lp1 : w.s_Lp;
    if (a.left_turn_mode == LeftTurnMode::Permitted) {
      return {{fmax0(C - g_p), 0.0, 0.0}, {fmax0(g_q), 0.0, 0.0}, {g_u_star, s_Lp, n_s}};
    }
    if (leads(a.left_turn_sequence)) {
      const double G_x = lead_idle_interval(a, w);
      return {{w.g_L, s_LP, 0.0},
              {G_x, 0.0, 0.0},
              {fmax0(g_q), 0.0, 0.0},
              {g_u_star, s_Lp, n_s},
              {fmax0(C - (g_p + w.g_L + G_x)), 0.0, 0.0}};
    }
    return {{fmax0(g_q), 0.0, 0.0}, {g_u_star, s_Lp, n_s}, {w.g_L, s_LP, 0.0}, {fmax0(C - (g_p + w.g_L)), 0.0, 0.0}};
  }
  // Shared left-through lane.
  const double P_L = g.p_left_shared.value_or(0.0);
  const double g_f_star = min_ignore_nan(w.g_f, g_p);
  const double blocked = fmax0(g_q - g_f_star);
  const PolygonInterval before_first{g_f_star, w.s_Sb, 0.0};
  const PolygonInterval while_blocked{
      blocked, blocked_by_opposing_queue(w, P_L) ? 0.0 : w.s_Sb / (1.0 + P_L * (w.E_L2 / w.f_Lpb - 1.0)), 0.0};
  const PolygonInterval unsaturated{fmax0(g_p - g_f_star - blocked),
                                    w.s_Sb / (1.0 + P_L * (w.E_L1 / w.f_Lpb - 1.0)), 1.0 + P_L};
  const bool pp = a.left_turn_mode == LeftTurnMode::ProtectedPermitted;
  if (!(pp && w.g_L > 0.0)) return {before_first, while_blocked, unsaturated, {fmax0(C - g_p), 0.0, 0.0}};
  const PolygonInterval protected_period{w.g_L, w.s_Sb / (1.0 + 0.050000000000000044 * P_L), 0.0};
  if (leads(a.left_turn_sequence)) {
    const double G_x = lead_idle_interval(a, w);
    return {protected_period, {G_x, 0.0, 0.0}, before_first, while_blocked, unsaturated,
            {fmax0(C - (g_p + w.g_L + G_x)), 0.0, 0.0}};
  }
  return {before_first, while_blocked, unsaturated, protected_period, {fmax0(C - (g_p + w.g_L)), 0.0, 0.0}};
}

double polygon_delay(const std::vector<PolygonInterval>& iv, double lambda, double C) {
  double Q = 0.0, area = 0.0;
  for (int cycle = 1; cycle <= 60; ++cycle) {
    const double start = Q;
    area = 0.0;
    for (const PolygonInterval& k : iv) {
      if (k.t > 0.0) {
        const double r = lambda - k.s / 3600.0;
        const double t_c = Q <= 0.0 ? 0.0 : Q / (-r);
        if (r < 0.0 && t_c < k.t) {
          area += 0.5 * Q * t_c;
          Q = 0.0;
        } else {
          double Qn = Q + r * k.t;
          if (r < 0.0) Qn = fmax0(Qn);
          area += 0.5 * (Q + Qn) * k.t;
          Q = Qn;
        }
      }
      if (k.removal > 0.0) Q = fmax0(Q - k.removal);
    }
    if (std::fabs(Q - start) < 1e-9 || Q > 1e6) break;
  }
  return lambda > 0.0 ? area / (lambda * C) : 0.0;
}

double polygon_q1(const std::vector<PolygonInterval>& iv, double lambda, double C, double t_a) {
  if (C <= 0.0 || lambda <= 0.0) return 0.0;
  double Q = 0.0;
  for (int replay = 1; replay <= 80; ++replay) {
    const double start = Q;
    for (const PolygonInterval& k : iv) {
      if (k.t > 0.0) Q = fmax0(Q + k.t * (lambda - k.s / 3600.0));
      if (k.removal > 0.0) Q = fmax0(Q - k.removal);
    }
    if (std::fabs(Q - start) < 1e-7 || Q > 1e6) break;
  }
  double run = 0.0, T_q = 0.0;
  for (int cycle = 0; cycle < 2; ++cycle) {
    for (const PolygonInterval& k : iv) {
      if (k.t > 0.0) {
        // Interval times are bounded by kMaxTimingS (checked before the analysis).
        const auto n = utils::saturating_cast<std::int64_t>(std::ceil(k.t / 0.02));
        const double h = k.t / static_cast<double>(n);
        const double rate = lambda - k.s / 3600.0;
        for (std::int64_t step = 0; step < n; ++step) {
          Q = fmax0(Q + rate * h);
          if (Q > 1e-4) {
            run += h;
            T_q = max_ignore_nan(T_q, run);
          } else {
            run = 0.0;
          }
        }
      }
      if (k.removal > 0.0) {
        Q = fmax0(Q - k.removal);
        if (Q <= 1e-4) run = 0.0;
      }
    }
  }
  return fmax0(lambda * T_q - 0.5 * lambda * t_a);
}

}  // namespace hcm::signalized
