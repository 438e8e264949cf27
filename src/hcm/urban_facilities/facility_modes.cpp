/*
 * Combines per-segment mode scores into one facility score and grade. Pedestrian and bicycle
 * scores are averaged as a travel-time-weighted cubic mean, and transit scores as a
 * length-weighted mean. Each letter grade comes from the segment-level score table, and the
 * pedestrian grade can be made worse by the pedestrian space grade. The check functions test the
 * segment list and a score before these run.
 */
#include "hcm/urban_facilities/facility_modes.hpp"

#include <cmath>

#include "hcm/urban_segments/pedestrian.hpp"
#include "hcm/utils/ranges.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::urban_facilities {

using common::LevelOfService;

double facility_pedestrian_or_bicycle_los_score(std::span<const ModeSegmentScore> segments) {
  double total_time = 0.0;  // T
  double weighted = 0.0;    // Σ t_i u_i³
  for (const ModeSegmentScore& s : segments) {
    // A speed of 0 or less gives a travel time of 0, which drops the segment below.
    const double t = s.travel_speed > 0.0 ? s.length / s.travel_speed : 0.0;
    // A segment without travel time carries no weight, even with a score
    // that is not finite.
    if (t == 0.0) continue;
    // Example: two segments of equal time with scores 3.125 (u = 4) and 0.125 (u = 0) give a mean
    // cube of 32 and a result of 0.75 × 3.17 + 0.125 ≈ 2.51. A plain mean of u would give 1.625,
    // so the poorer segment pulls harder.
    const double u = (s.los_score - 0.125) / 0.75;
    total_time += t;
    weighted += t * (u * u * u);
  }
  if (total_time <= 0.0) return 0.0;  // a NaN total stays NaN
  return 0.75 * std::cbrt(weighted / total_time) + 0.125;
}

double facility_transit_los_score(std::span<const TransitSegmentScore> segments) {
  double total_length = 0.0;
  double weighted = 0.0;
  for (const TransitSegmentScore& s : segments) {
    if (s.length_ft == 0.0) continue;  // no weight
    total_length += s.length_ft;
    weighted += s.length_ft * s.los_score;
  }
  // Without a positive total length the result is 0 rather than a division by zero.
  if (total_length <= 0.0) return 0.0;
  return weighted / total_length;
}

LevelOfService facility_pedestrian_los(double score, double pedestrian_space_ft2_p) {
  return common::worse_of(urban_segments::los_from_score(score),
                          urban_segments::pedestrian_space_los(pedestrian_space_ft2_p));
}

LevelOfService facility_bicycle_los(double score) { return urban_segments::los_from_score(score); }

LevelOfService facility_transit_los(double score) { return urban_segments::los_from_score(score); }

Result<void> check_inputs(std::span<const ModeSegmentScore> segments) {
  for (std::size_t i = 0; i < segments.size(); ++i) {
    // Each refusal names its segment by zero-based index, and the loop returns at the first
    // failing segment.
    utils::RangeCheck c("segments[" + utils::text::display(i) + "]: ");
    c("length", segments[i].length, utils::kNonNegative)
     ("travel_speed", segments[i].travel_speed, utils::kAnyFinite)("score", segments[i].los_score, utils::kAnyFinite);
    if (auto ok = c.result(); !ok) return ok;
  }
  return {};
}

Result<void> check_inputs(std::span<const TransitSegmentScore> segments) {
  for (std::size_t i = 0; i < segments.size(); ++i) {
    utils::RangeCheck c("segments[" + utils::text::display(i) + "]: ");
    c("length_ft", segments[i].length_ft, utils::kNonNegative)("score", segments[i].los_score, utils::kAnyFinite);
    if (auto ok = c.result(); !ok) return ok;
  }
  return {};
}

Result<void> check_score(double score, std::optional<double> pedestrian_space) {
  utils::RangeCheck c;
  c("score", score, utils::kAnyFinite)("pedestrian_space", pedestrian_space, utils::kNonNegative);
  return c.result();
}

}  // namespace hcm::urban_facilities
