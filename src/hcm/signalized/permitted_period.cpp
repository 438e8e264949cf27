/*
 * Gathers an approach's phase times against its opposing approach, then gives the unclamped
 * permitted period P0 for a left-turn sequence from those times.
 */
#include "hcm/signalized/permitted_period.hpp"

#include "hcm/utils/numeric.hpp"

namespace hcm::signalized {

PermittedPeriodTimes permitted_period_times(const SignalApproach& a, const SignalApproach* o) {
  PermittedPeriodTimes t;
  t.D_T = a.through_phase.duration_s;
  t.YR_T = yr(a.through_phase);
  if (a.left_phase) {
    t.D_L = a.left_phase->duration_s;
    t.YR_L = yr(*a.left_phase);
  }
  // Without an opposing approach, the approach's own through phase stands in, so D_o and YR_o come
  // from it.
  const PhaseTiming& opp_through = o ? o->through_phase : a.through_phase;
  if (o && o->left_phase) t.D_oL = o->left_phase->duration_s;
  t.D_o = opp_through.duration_s;
  t.YR_o = yr(opp_through);
  return t;
}

double permitted_period(LeftTurnSequence sequence, const PermittedPeriodTimes& t) {
  using utils::max_ignore_nan;
  using utils::min_ignore_nan;
  // A = D_o - YR_T is the PermPerm period and the LeadLead upper bound; D_o = 40, YR_T = 4 gives
  // 36.
  const double gp_T = t.D_T - t.YR_T, gp_o = t.D_o - t.YR_o, A = t.D_o - t.YR_T;
  switch (sequence) {
    case LeftTurnSequence::LeadLead: return min_ignore_nan(t.D_L + t.D_o - t.D_oL - t.YR_T, A);
    case LeftTurnSequence::LeadLag: return gp_T - t.D_L;
    case LeftTurnSequence::LagLead:
    // A negative D_oL counts as 0 here.
    case LeftTurnSequence::PermLead: return gp_o - max_ignore_nan(0.0, t.D_oL);
    case LeftTurnSequence::LagLag:
    case LeftTurnSequence::PermLag: return min_ignore_nan(gp_o, gp_T);
    case LeftTurnSequence::PermPerm: return A;
  }
  // Reached only for a value outside the listed enumerators.
  return A;
}

}  // namespace hcm::signalized
