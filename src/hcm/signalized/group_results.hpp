#pragma once
// The closing steps of a lane group's results and their flow-weighted sums:
// the incremental delay, the second-term and 95th-percentile back of queue,
// the queue storage ratio, and the approach and intersection delays. The
// analysis forms them, and a document read back recomputes from its own
// figures the ones it wrote as null (restore_unbounded), so both read one
// formula.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "hcm/signalized/signalized.hpp"

namespace hcm::signalized {

// Incremental delay d2 of a group at v/c X, factor k,
// upstream filtering I, analysis period T, at capacity `cap`: 0 without
// capacity (the caller gives an unserved group its unbounded d2).
double incremental_delay(double X, double k, double I, double cap, double T);

// Second-term back of queue Q2 per lane: the incremental-delay form at one
// lane's capacity c / N (N at least 1) and the group's X.
double second_term_queue(double c, std::uint32_t lanes, double X, double k, double I, double T);

// 95th-percentile back of queue from the terms Q1, Q2 and Q3, with the
// group's capacity c, flow v, v/c X and effective green g on cycle C.
double percentile_95_queue(double Q1, double Q2, double Q3, double I, double c, double v, double X, double g,
                           double C);

// Average vehicle spacing L_h, ft, at P_HV % heavy vehicles (25 ft per car,
// 45 ft per heavy vehicle).
double vehicle_spacing(double pct_heavy_vehicles);

// Queue storage ratio Q L_h / L of a queue Q (veh/ln) in a storage of
// `storage_ft`. A storage of 0 holds no vehicle: a queue above 0 does not
// fit at all (+inf) and no queue fits (0).
double queue_storage_ratio(double queue_veh, double spacing_ft, double storage_ft);

// Flow-weighted control delays of the lane groups (Equations 19-28 and
// 19-29), summed in lane-group order: over all groups and per direction.
struct WeightedDelays {
  struct Sums {
    double flow = -0.0;   // -0.0: a direction without lane groups
    double weighted = 0.0;
  };
  double flow = 0.0;
  double weighted = 0.0;
  std::array<Sums, 4> by_direction{};

  // Delay of the approaches of direction d: 0 without flow.
  double approach_delay(Direction d) const;
  double approach_flow(Direction d) const;
  // Intersection delay: 0 without flow.
  double intersection_delay() const;
};
WeightedDelays weighted_delays(const std::vector<LaneGroup>& groups);

}  // namespace hcm::signalized
