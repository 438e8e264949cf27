#pragma once
// Exhibit tables of the urban street segment method, and the Exhibit 18-1
// level of service, which the facility method reuses for Exhibit 16-3.
#include <array>
#include <cstddef>

#include "hcm/common/level_of_service.hpp"
#include "hcm/utils/numeric.hpp"

namespace hcm::urban_segments {

// Platoon ratio R_p by arrival type AT 1 to 6 (index AT - 1).
inline constexpr std::array<double, 6> ARRIVAL_TYPE_PLATOON_RATIOS{0.33, 0.67, 1.0, 1.33, 1.67, 2.0};

// Exhibit 18-13: through-vehicle delay per access point, s/veh, by
// midsegment flow per lane (rows 200, 300, ..., 700 veh/h/ln) and through
// lanes (columns 1, 2, 3). The three-lane column levels off at 0.15 from
// 400 veh/h/ln, as published.
inline constexpr std::array<std::array<double, 3>, 6> EXHIBIT_18_13_DELAY_TABLE{{
    {0.04, 0.04, 0.05},
    {0.08, 0.08, 0.09},
    {0.12, 0.15, 0.15},
    {0.18, 0.25, 0.15},
    {0.27, 0.41, 0.15},
    {0.39, 0.72, 0.15},
}};

// Exhibit 18-1: the travel speed (mi/h) a segment must exceed for LOS A to E
// (rows), by base free-flow speed 55, 50, 45, 40, 35, 30, 25 mi/h (columns).
inline constexpr std::array<double, 7> EXHIBIT_18_1_BASE_SPEEDS{55, 50, 45, 40, 35, 30, 25};
inline constexpr std::array<std::array<double, 7>, 5> EXHIBIT_18_1_SPEED_THRESHOLDS{{
    {44, 40, 36, 32, 28, 24, 20},
    {37, 34, 30, 27, 23, 20, 17},
    {28, 25, 23, 20, 18, 15, 13},
    {22, 20, 18, 16, 14, 12, 10},
    {17, 15, 14, 12, 11, 9, 8},
}};

// Exhibit 18-1 level of service: F when the demand exceeds capacity;
// otherwise the first level whose threshold the travel speed exceeds
// strictly, thresholds interpolated between the two columns that bracket the
// base free-flow speed (held to 25..55 mi/h). A speed that exceeds none, or
// a base speed that is not a number, gives F.
constexpr common::LevelOfService exhibit_18_1_los(bool vc_exceeds_one, double travel_speed_mph,
                                                  double base_ffs_mph) noexcept {
  using common::LevelOfService;
  if (vc_exceeds_one) return LevelOfService::F;
  const double s = utils::clamp_keep_nan(base_ffs_mph, 25.0, 55.0);
  std::size_t i = 5;
  if (s >= 50.0) {
    i = 0;
  } else if (s >= 45.0) {
    i = 1;
  } else if (s >= 40.0) {
    i = 2;
  } else if (s >= 35.0) {
    i = 3;
  } else if (s >= 30.0) {
    i = 4;
  }
  const double upper = EXHIBIT_18_1_BASE_SPEEDS[i];
  const double lower = EXHIBIT_18_1_BASE_SPEEDS[i + 1];
  const double w = (s - lower) / (upper - lower);
  constexpr LevelOfService kLevels[] = {LevelOfService::A, LevelOfService::B, LevelOfService::C,
                                        LevelOfService::D, LevelOfService::E};
  for (std::size_t level = 0; level < 5; ++level) {
    const auto& row = EXHIBIT_18_1_SPEED_THRESHOLDS[level];
    const double threshold = row[i + 1] + (row[i] - row[i + 1]) * w;
    if (travel_speed_mph > threshold) return kLevels[level];
  }
  return LevelOfService::F;
}

}  // namespace hcm::urban_segments
