#pragma once
// The heavy-vehicle and grade factor f_HVg of the Chapter 19 saturation flow,
// which the signalized intersection and interchange ramp terminal methods
// share, and the refusal of a grade the factor cannot carry.
#include <string_view>

#include "hcm/utils/ranges.hpp"

namespace hcm::common {

// f_HVg = (100 - a P - b) / 100 for a heavy-vehicle percent P and a grade G
// in percent: a = 0.78 and b = 0.31 G^2 uphill (and on the level), a = 0.79
// and b = 2.07 G downhill.
double f_hvg(double pct_heavy_vehicles, double grade_pct);

// f_HVg reaches 0 on a steep upgrade with many heavy vehicles
// (0.78 P + 0.31 G^2 = 100: 17.96 % with none); beyond it the saturation
// flow and the capacity would turn negative. Refuses `grade_pct` in `c`
// where f_HVg of `share` (the heavy-vehicle percent named `share_key`) is 0
// or below, stating the steepest grade the share allows, rounded down. Does
// nothing once `c` holds a refusal.
void check_grade(utils::RangeCheck& c, double grade_pct, std::string_view share_key, double share);

}  // namespace hcm::common
