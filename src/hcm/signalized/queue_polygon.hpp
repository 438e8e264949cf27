#pragma once
// Chapter 19 queue-accumulation polygon (Step 4) of a left-turn lane group
// with a permitted period, an exclusive left-turn group or a shared
// left-through lane: its intervals by lane kind, left-turn mode and phase
// sequence, the uniform delay d1 of its settled cycle, and the first-term
// back of queue Q1 that the back-of-queue procedure reads from it.
#include <vector>

#include "hcm/signalized/lane_volumes.hpp"
#include "hcm/signalized/signalized.hpp"

namespace hcm::signalized {

// One interval of the polygon's cycle.
struct PolygonInterval {
  double t;        // duration, s
  double s;        // discharge, veh/h per lane
  double removal;  // vehicles removed at its end (sneakers)
};

// The cycle of lane group g ("ExclusiveLeft", or "SharedLeftThrough" that
// may be a de facto left-turn lane) of approach a with working values w,
// cycle C, n_s sneakers per cycle.
std::vector<PolygonInterval> polygon_intervals(const LaneGroup& g, const SignalApproach& a, const ApproachWork& w,
                                               double C, double n_s);

// Uniform delay d1 from the polygon at arrival rate lambda (veh/s per lane),
// cycle C: the area of the settled cycle over lambda C.
double polygon_delay(const std::vector<PolygonInterval>& iv, double lambda, double C);

// First-term back of queue Q1 from the polygon (back-of-queue procedure,
// Step 2), acceleration-deceleration time t_a.
double polygon_q1(const std::vector<PolygonInterval>& iv, double lambda, double C, double t_a);

}  // namespace hcm::signalized
