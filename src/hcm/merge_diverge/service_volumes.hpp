#pragma once
// HCM Chapter 28 (Example Problem 5) service volumes of merge and diverge
// segments: the ideal-conditions service flow rate at which a segment's
// influence-area density reaches a LOS threshold, and its conversion to
// prevailing conditions.
#include <optional>
#include <utility>

#include "hcm/merge_diverge/merge_diverge.hpp"
#include "hcm/utils/result.hpp"

namespace hcm::merge_diverge {

// The service flow rate under ideal conditions (PHF 1, no heavy vehicles,
// CAF and SAF 1) at which the density of `seg` reaches `target_density`
// (pc/mi/ln), or the largest flow that passes the segment's capacity checks
// when that is lower, by doubling from 1000 pc/h (at most 60 times) and then
// 50 bisections; each trial runs `RampSegment::run_analysis` for the
// segment's edition on a fresh copy, so `seg` itself is never changed.
//   Case 1, `ramp_fraction`: the ramp demand is that fraction of the freeway
//     demand; the result is the approaching freeway flow v_F.
//   Case 2, `fixed_freeway_vf`: the freeway flow is fixed (pc/h); the result
//     is the ramp flow v_R.
// Exactly one of the two must be given. An off-ramp takes at most the
// freeway flow reaching it: a Case 2 search stops at v_R = v_F, and a Case 1
// share above 1 leaves 0 (no flow but 0 exists). None when even zero flow is
// denser than the target, or (a negative fixed v_F at an off-ramp) no flow
// exists. A trial without a density (a 7th-Edition major merge)
// counts as 0, so only its capacity bounds it; a NaN density counts as not
// below the target.
Result<std::optional<double>> ramp_service_flow_rate_ideal(const RampSegment& seg, double target_density,
                                                           std::optional<double> ramp_fraction,
                                                           std::optional<double> fixed_freeway_vf);

// SF = SFI x f_HV x f_p and SV = SF x PHF, veh/h.
constexpr std::pair<double, double> ramp_service_volumes(double sfi, double f_hv, double f_p, double phf) noexcept {
  const double sf = sfi * f_hv * f_p;
  return {sf, sf * phf};
}

}  // namespace hcm::merge_diverge
