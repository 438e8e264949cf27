#pragma once
// Lookups shared by both editions of the merge and diverge model.
#include "hcm/common/terrain.hpp"

namespace hcm::merge_diverge::exhibits {

// Heavy-vehicle multiplier k of fHV = 1 / (1 + P x k) for a heavy-vehicle
// fraction P: passenger-car equivalents 2, 3 and 5 by general terrain.
constexpr double terrain_multiplier(common::Terrain t) noexcept {
  switch (t) {
    case common::Terrain::Level: return 1.0;
    case common::Terrain::Rolling: return 2.0;
    case common::Terrain::Mountainous: return 4.0;
  }
  return 1.0;
}

// Exhibit 14-10: freeway capacity per lane by free-flow speed, pc/h/ln.
// A NaN speed falls through to the lowest row.
constexpr double freeway_lane_capacity(double ffs) noexcept {
  if (ffs >= 70.0) return 2400.0;
  if (ffs >= 65.0) return 2350.0;
  if (ffs >= 60.0) return 2300.0;
  return 2250.0;
}

// Exhibit 14-12: ramp roadway capacity by ramp free-flow speed, pc/h; a
// two-lane ramp carries twice as much.
constexpr double ramp_roadway_capacity(double ramp_ffs, bool two_lane_ramp) noexcept {
  double c = 1800.0;
  if (ramp_ffs > 50.0) {
    c = 2200.0;
  } else if (ramp_ffs > 40.0) {
    c = 2100.0;
  } else if (ramp_ffs > 30.0) {
    c = 2000.0;
  } else if (ramp_ffs >= 20.0) {
    c = 1900.0;
  }
  return two_lane_ramp ? 2.0 * c : c;
}

}  // namespace hcm::merge_diverge::exhibits
