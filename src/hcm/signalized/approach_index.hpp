#pragma once
// Approach lookups shared by the analysis, the right-turn-on-red estimates
// and the actuated phase inputs. Of several approaches with one direction,
// the first speaks for that direction.
#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "hcm/signalized/signalized.hpp"

namespace hcm::signalized {

// The peak-hour factor in use: absent, zero or negative counts as 1.
inline double phf_of(const SignalApproach& a) {
  return a.peak_hour_factor && *a.peak_hour_factor > 0.0 ? *a.peak_hour_factor : 1.0;
}

// The opposing direction: NB and SB, EB and WB.
constexpr Direction opposite(Direction d) {
  switch (d) {
    case Direction::NB: return Direction::SB;
    case Direction::SB: return Direction::NB;
    case Direction::EB: return Direction::WB;
    case Direction::WB: return Direction::EB;
  }
  return Direction::NB;
}

// Index of the first approach of each direction, by Direction value.
using FirstApproaches = std::array<std::optional<std::size_t>, 4>;
FirstApproaches first_approaches(const std::vector<SignalApproach>& approaches);

// The first approach of direction `d`, or null.
const SignalApproach* first_with(const SignalizedIntersection& si, Direction d);

}  // namespace hcm::signalized
