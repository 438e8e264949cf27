// Steps 12-16 of the AWSC method: lane capacity search, service time,
// control delay, level of service, queues, and the flow-weighted approach
// and intersection delays.
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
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

// Equation 21-30: control delay from the service time t_s, the departure
// headway h_d and the degree of utilization x over T hours.
double lane_delay(double t_s, double h_d, double x, double T) {
  const double xm1 = x - 1.0;
  return t_s + 900.0 * T * (xm1 + std::sqrt(xm1 * xm1 + h_d * x / (450.0 * T))) + 5.0;
}

// Equation 21-33: the 95th percentile queue.
double lane_queue_95(double h_d, double x, double T) {
  const double xm1 = x - 1.0;
  return h_d <= 0.0 ? 0.0 : 900.0 * T / h_d * (xm1 + std::sqrt(xm1 * xm1 + h_d * x / (150.0 * T)));
}

// An approach's delay and flow for Equation 21-32.
struct ApproachDelay {
  double delay;  // s/veh
  double flow;   // veh/h
};

// Equation 21-31 over the lanes that have both a delay and a flow rate;
// none where no lane has.
std::optional<ApproachDelay> approach_delay(const AwscApproach& a) {
  WeightedMean lanes;
  bool paired = false;
  for (const AwscLane& lane : a.lanes) {
    if (!lane.control_delay || !lane.flow_rate) continue;
    lanes.add(*lane.control_delay, *lane.flow_rate);
    paired = true;
  }
  if (!paired) return std::nullopt;
  return ApproachDelay{lanes.weight > 0.0 ? lanes.weighted / lanes.weight : 0.0, lanes.weight};
}

// Equation 21-32 over the approaches that have a delay; none where none has
// or their flows add up to 0 or less. (A NaN total is not "<= 0" and so
// gives a NaN delay.)
std::optional<double> intersection_delay_of(const Awsc& awsc) {
  WeightedMean intersection;
  bool any = false;
  for (Approach d : kApproaches) {
    const std::optional<ApproachDelay> a = approach_delay(awsc.approach(d));
    if (!a) continue;
    intersection.add(a->delay, a->flow);
    any = true;
  }
  if (!any || intersection.weight <= 0.0) return std::nullopt;
  return intersection.weighted / intersection.weight;
}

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
      const double d = lane_delay(t_s, h_d, x, T);
      lane.service_time = t_s;
      lane.control_delay = d;
      lane.los = x > 1.0 ? U'F' : los_of_delay(d);
      lane.queue_95 = lane_queue_95(h_d, x, T);
    }
  }
}

void Awsc::step15_aggregate_delay() {
  for (Approach d : kApproaches) {
    AwscApproach& a = approach(d);
    // An approach without a lane delay keeps its stored delay and LOS.
    if (const std::optional<ApproachDelay> delay = approach_delay(a)) {
      a.control_delay = delay->delay;
      a.los = los_of_delay(delay->delay);
    }
  }
  // No approach with lanes, or no positive total flow: zero delay, LOS A.
  if (const std::optional<double> delay = intersection_delay_of(*this)) {
    intersection_delay = *delay;
    intersection_los = los_of_delay(*delay);
  } else {
    intersection_delay = 0.0;
    intersection_los = U'A';
  }
}

void restore_unbounded(Awsc& a) {
  // Equations 21-30 and 21-33 have no upper bound, and each figure graded F
  // that has no finite number is what its equation gives over the
  // document's own figures: +inf where the delay and queue pass the largest
  // float (T near 0, x beyond about 1e154), NaN where 900 T itself does
  // (x at or below 1). A null whose figures give a finite number (results
  // of another period, a document edited by hand) is unbounded, as every
  // delay graded F that has no number.
  auto restore = [](std::optional<double>& figure, const std::optional<char32_t>& los,
                    std::optional<double> recomputed) {
    if (figure || los != U'F') return;
    figure = recomputed && !std::isfinite(*recomputed) ? *recomputed : std::numeric_limits<double>::infinity();
  };
  const double T = a.analysis_period_h;
  for (Approach d : kApproaches) {
    AwscApproach& ap = a.approach(d);
    for (AwscLane& lane : ap.lanes) {
      std::optional<double> delay, queue;
      if (lane.departure_headway && lane.degree_of_utilization) {
        queue = lane_queue_95(*lane.departure_headway, *lane.degree_of_utilization, T);
        if (lane.service_time) {
          delay = lane_delay(*lane.service_time, *lane.departure_headway, *lane.degree_of_utilization, T);
        }
      }
      restore(lane.control_delay, lane.los, delay);
      restore(lane.queue_95, lane.los, queue);
    }
    const std::optional<ApproachDelay> delay = approach_delay(ap);
    restore(ap.control_delay, ap.los, delay ? std::optional<double>(delay->delay) : std::nullopt);
  }
  restore(a.intersection_delay, a.intersection_los, intersection_delay_of(a));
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
