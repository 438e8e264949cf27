#pragma once
// The headways of a gap-acceptance capacity, which the RCUT and MUT stop
// junctions (Equation 20-39) and the interchange's yielding turns share, and
// the refusal of a pair no driver has.
#include <string_view>

#include "hcm/utils/ranges.hpp"

namespace hcm::common {

// c = v_c e^(-v_c t_c / 3600) / (1 - e^(-v_c t_f / 3600)) never rises with
// the conflicting flow v_c if and only if t_c >= t_f / 2: with
// x = v_c t_f / 3600 and r = t_c / t_f,
// d ln c / d v_c = [1 - (x / 2) coth(x / 2) - (r - 1/2) x] / v_c, and
// (x / 2) coth(x / 2) >= 1. The yield form's exp(-(t_c - t_f / 2) v_c / 3600)
// has the same bound (as the roundabout's B = (t_c - t_f / 2) / 3600).
// Refuses `critical_headway` (named `critical_key`) below half the
// follow-up headway (named `followup_key`, already checked above 0), with
// the bound in the range ("[1.65, inf) (at least followup_headway_s / 2)").
// Does nothing once `c` holds a refusal.
void check_critical_headway(utils::RangeCheck& c, std::string_view critical_key, double critical_headway,
                            std::string_view followup_key, double followup_headway);

}  // namespace hcm::common
