#pragma once
// Exhibit tables of the urban street segment method shared with other
// chapters.
#include <array>

namespace hcm::urban_segments {

// Platoon ratio R_p by arrival type AT 1 to 6 (index AT - 1).
inline constexpr std::array<double, 6> ARRIVAL_TYPE_PLATOON_RATIOS{0.33, 0.67, 1.0, 1.33, 1.67, 2.0};

}  // namespace hcm::urban_segments
