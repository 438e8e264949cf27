// Steps 12-16 of the AWSC method: lane capacity search, service time,
// control delay, level of service, queues, and the flow-weighted approach
// and intersection delays.
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "hcm/awsc/awsc.hpp"
#include "hcm/common/level_of_service.hpp"

namespace hcm::awsc {
namespace {

// Move-up time m (s): longer where the approach's group has multilane
// conflicts.
constexpr double kMoveUpSingleLane = 2.0;
constexpr double kMoveUpMultilane = 2.3;

// Tolerance of the departure-headway iteration inside the capacity search
// (finer than the analysis's 0.1 s).
constexpr double kCapacityTolerance = 0.01;

// A flow-weighted mean; a zero-weight item is left out of the weighted sum
// so that a non-finite value without weight cannot turn the mean into NaN.
// Both sums run in list order.
struct WeightedMean {
  double weighted = 0.0;
  double weight = 0.0;
  void add(double value, double w) {
    if (w != 0.0) weighted += value * w;
    weight += w;
  }
};

}  // namespace

char32_t los_of_delay(double delay) { return common::unsignalized_los_letter(delay); }

void Awsc::step13_14_16_lane_results() {
  const double T = analysis_period_h;
  for (Approach d : kApproaches) {
    AwscApproach& a = approach(d);
    const bool multilane =
        a.geometry_group && (*a.geometry_group == GeometryGroup::G5 || *a.geometry_group == GeometryGroup::G6);
    const double move_up = multilane ? kMoveUpMultilane : kMoveUpSingleLane;
    for (AwscLane& lane : a.lanes) {
      if (!lane.departure_headway || !lane.degree_of_utilization) continue;
      const double h_d = *lane.departure_headway;
      const double x = *lane.degree_of_utilization;
      const double t_s = h_d - move_up;  // Equation 21-29
      const double xm1 = x - 1.0;
      // Equation 21-30
      const double d = t_s + 900.0 * T * (xm1 + std::sqrt(xm1 * xm1 + h_d * x / (450.0 * T))) + 5.0;
      lane.service_time = t_s;
      lane.control_delay = d;
      lane.los = x > 1.0 ? U'F' : los_of_delay(d);
      // Equation 21-33
      lane.queue_95 = h_d <= 0.0 ? 0.0 : 900.0 * T / h_d * (xm1 + std::sqrt(xm1 * xm1 + h_d * x / (150.0 * T)));
    }
  }
}

void Awsc::step15_aggregate_delay() {
  WeightedMean intersection;
  bool any = false;
  for (Approach d : kApproaches) {
    AwscApproach& a = approach(d);
    WeightedMean lanes;
    bool paired = false;
    for (const AwscLane& lane : a.lanes) {
      if (!lane.control_delay || !lane.flow_rate) continue;
      lanes.add(*lane.control_delay, *lane.flow_rate);  // Equation 21-31
      paired = true;
    }
    if (!paired) continue;  // keeps its stored delay and LOS
    const double delay = lanes.weight > 0.0 ? lanes.weighted / lanes.weight : 0.0;
    a.control_delay = delay;
    a.los = los_of_delay(delay);
    intersection.add(delay, lanes.weight);  // Equation 21-32
    any = true;
  }
  // No approach with lanes, or no positive total flow: zero delay, LOS A.
  // (A NaN total is not "<= 0" and so gives a NaN delay, graded F.)
  if (!any || intersection.weight <= 0.0) {
    intersection_delay = 0.0;
    intersection_los = U'A';
    return;
  }
  intersection_delay = intersection.weighted / intersection.weight;
  intersection_los = los_of_delay(*intersection_delay);
}

double Awsc::capacity_of_lane(Approach a, std::size_t index) const {
  // X(v): the lane's degree of utilization when its flow rate alone is v.
  auto degree = [&](double v) {
    Awsc trial = *this;
    trial.approach(a).lanes[index].flow_rate = v;
    trial.iterate_departure_headways(kCapacityTolerance);
    return trial.approach(a).lanes[index].degree_of_utilization.value_or(0.0);
  };
  // Step up by 200 veh/h from 400 until x reaches 1 (or 3600 veh/h)...
  double lo = 0.0;
  double hi = 400.0;
  while (hi < 3600.0 && degree(hi) < 1.0) {
    lo = hi;
    hi += 200.0;
  }
  // ...then bisect to within 1 veh/h. A NaN degree counts as not below 1.
  for (int i = 0; i < 30 && !(hi - lo < 1.0); ++i) {
    const double mid = (lo + hi) / 2.0;
    if (degree(mid) < 1.0) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return (lo + hi) / 2.0;
}

}  // namespace hcm::awsc
