#pragma once
// HCM Chapter 16 facility scores and levels of service of the pedestrian,
// bicycle and transit modes, from per-segment values (typically the results
// of the Chapter 18 segment methods for each segment of the facility).
#include <optional>
#include <span>

#include "hcm/utils/result.hpp"

#include "hcm/common/level_of_service.hpp"

namespace hcm::urban_facilities {

// One segment of a pedestrian or bicycle facility. Length and speed may be
// in any units used alike for every segment: only the ratios of the travel
// times matter.
struct ModeSegmentScore {
  double length = 0.0;
  double travel_speed = 0.0;
  double los_score = 0.0;
};

// One segment of a transit facility.
struct TransitSegmentScore {
  double length_ft = 0.0;
  double los_score = 0.0;
};

// Equations 16-7/16-8 (pedestrian) and 16-10/16-11 (bicycle): the
// travel-time-weighted cubic mean of the transformed segment scores
// u = (I - 0.125) / 0.75, transformed back. A segment without a positive
// speed has no weight; no weight at all gives 0.
double facility_pedestrian_or_bicycle_los_score(std::span<const ModeSegmentScore> segments);

// Equation 16-13: the length-weighted mean of the segment transit scores; 0
// when the lengths do not sum to a positive value.
double facility_transit_los_score(std::span<const TransitSegmentScore> segments);

// Exhibit 16-4: the worse of the score grade and the average pedestrian
// space grade (ft²/p).
common::LevelOfService facility_pedestrian_los(double score, double pedestrian_space_ft2_p);

// Exhibit 16-5, from the bicycle or the transit LOS score.
common::LevelOfService facility_bicycle_los(double score);
common::LevelOfService facility_transit_los(double score);

// The accepted ranges of the functions' arguments: lengths 0 or more, finite
// speeds (0 or less: no weight) and scores, a pedestrian space 0 or more. The
// binding runs them before the functions.
Result<void> check_inputs(std::span<const ModeSegmentScore> segments);
Result<void> check_inputs(std::span<const TransitSegmentScore> segments);
Result<void> check_score(double score, std::optional<double> pedestrian_space = std::nullopt);

}  // namespace hcm::urban_facilities
