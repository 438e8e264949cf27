#pragma once
// The permitted period of a left turn by its phase sequence (the P0 column
// of the permitted left-turn model's sequence table), for the check made
// before an analysis that a sequence fits the phases given.
#include "hcm/signalized/signalized.hpp"

namespace hcm::signalized {

// (Y + R_c) of a phase: its yellow and red clearance.
inline double yr(const PhaseTiming& p) { return p.yellow_s + p.red_clearance_s; }

// The phase times the permitted period reads: the approach's own through
// and left phases (D_L = (Y + R_c)_L = 0 without a left phase), the
// opposing through phase (the approach's own where none opposes it) and
// the opposing left phase's duration D_oL (0 without one).
struct PermittedPeriodTimes {
  double D_T = 0, YR_T = 0;
  double D_L = 0, YR_L = 0;
  double D_o = 0, YR_o = 0;
  double D_oL = 0;
};

// The times of approach `a` against its opposing approach `o` (the first of
// the opposite direction; null where there is none).
PermittedPeriodTimes permitted_period_times(const SignalApproach& a, const SignalApproach* o);

// P0 of `sequence` over `t`, not clamped: the same table, term for term, as
// the permitted left-turn model of the analysis uses.
double permitted_period(LeftTurnSequence sequence, const PermittedPeriodTimes& t);

}  // namespace hcm::signalized
