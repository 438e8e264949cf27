// HCM Chapter 20 Steps 9-13: minor-street lanes (shared and flared
// approaches), control delay, LOS and queues, the Rank 1 delay to major
// through vehicles behind a shared-lane left turn, and the flow-weighted
// approach and intersection delays.
#include <cmath>
#include <limits>
#include <optional>

#include "hcm/common/level_of_service.hpp"
#include "hcm/twsc/twsc.hpp"
#include "hcm/utils/numeric.hpp"

namespace hcm::twsc {
namespace {

using utils::max_keep_first;
using utils::min_keep_first;

// A movement in a lane group: its flow and its movement capacity (0 when
// absent).
struct Member {
  Mv mv;
  double v;
  double c;
};

// c_SH = Σv / Σ(v/c_m) over the active movements of a lane (Equation 20-41).
double shared_lane_capacity(const std::vector<Member>& group) {
  if (group.empty()) return std::numeric_limits<double>::infinity();
  double total = 0.0;
  for (const Member& m : group) total += m.v;
  if (!(total > 0.0)) {
    double smallest = group.front().c;
    for (const Member& m : group) smallest = min_keep_first(smallest, m.c);
    return smallest;
  }
  double load = 0.0;
  for (const Member& m : group) {
    if (m.v > 0.0) load += m.v / m.c;
  }
  return total / load;
}

TwscLaneResult make_lane(const std::vector<Member>& group, double capacity) {
  TwscLaneResult lane;
  lane.flow_rate = 0.0;
  for (const Member& m : group) {
    lane.movements.push_back(m.mv);
    lane.flow_rate += m.v;
  }
  lane.capacity = capacity;
  return lane;
}

// Σ(d·v)/Σv, 0 when Σv is not positive; an item without weight adds
// nothing, so an undefined delay at zero flow cannot spoil the mean. An
// item with weight and no delay leaves the mean without one.
struct WeightedMean {
  double weighted = 0.0;
  double weight = 0.0;
  bool complete = true;
  void add(std::optional<double> d, double v) {
    if (v == 0.0) return;
    if (d) {
      weighted += *d * v;
    } else {
      complete = false;
    }
    weight += v;
  }
  std::optional<double> mean() const {
    if (!complete) return std::nullopt;
    return weight > 0.0 ? weighted / weight : 0.0;
  }
};

}  // namespace

char32_t los_of_delay(double d) { return common::unsignalized_los_letter(d); }

DelayResult delay_los_queue(double v, double c, double t_h) {
  const double x = v / c;
  const double service = 3600.0 / c;
  const double d = service + 900.0 * t_h * ((x - 1.0) + std::sqrt((x - 1.0) * (x - 1.0) + service * x / (450.0 * t_h))) +
                   5.0;
  const char32_t los = v > c ? U'F' : los_of_delay(d);
  const double q =
      900.0 * t_h * ((x - 1.0) + std::sqrt((x - 1.0) * (x - 1.0) + service * x / (150.0 * t_h))) * c / 3600.0;
  return {d, los, q};
}

std::vector<TwscLaneResult> Twsc::minor_lanes(MinorApproach approach) const {
  const bool nb = approach == MinorApproach::Nb;
  const Mv left = nb ? Mv::M7 : Mv::M10;
  const Mv through = nb ? Mv::M8 : Mv::M11;
  const Mv right = nb ? Mv::M9 : Mv::M12;
  const MinorLaneConfig config = nb ? geometry.minor_lanes_nb : geometry.minor_lanes_sb;
  const std::uint32_t flare = (nb ? geometry.flare_storage_nb : geometry.flare_storage_sb).value_or(0);

  // Active: demand, or a movement capacity (every minor movement of a
  // four-leg intersection has one).
  auto active = [this](Mv m) { return v(m) > 0.0 || mv(m).movement_capacity.has_value(); };
  auto member = [this](Mv m) { return Member{m, v(m), mv(m).movement_capacity.value_or(0.0)}; };
  auto group_of = [&](std::initializer_list<Mv> ms) {
    std::vector<Member> g;
    for (Mv m : ms) {
      if (active(m)) g.push_back(member(m));
    }
    return g;
  };

  const std::vector<Member> all = group_of({left, through, right});
  std::vector<TwscLaneResult> lanes;
  if (all.empty()) return lanes;
  auto exclusive = [&](Mv m) {
    const Member one = member(m);
    lanes.push_back(make_lane({one}, one.c));
  };
  auto shared = [&](const std::vector<Member>& g) { lanes.push_back(make_lane(g, shared_lane_capacity(g))); };

  switch (config) {
    case MinorLaneConfig::SingleShared:
      if (flare == 0) {
        shared(all);
      } else {
        // Flared approach (Equation 20-46 form): the right turn bypasses the
        // left-through queue while the flare has room.
        const std::vector<Member> lt = group_of({left, through});
        const double c_lt = shared_lane_capacity(lt);
        double v_lt = 0.0;
        for (const Member& m : lt) v_lt += m.v;
        const double v_r = v(right);
        const double c_r = mv(right).movement_capacity.value_or(0.0);
        const double e = static_cast<double>(flare) + 1.0;
        const double big_m = std::pow(v_lt / c_lt, e) + std::pow(v_r / c_r, e);
        const double capacity = big_m > 0.0 ? (v_lt + v_r) / std::pow(big_m, 1.0 / e) : max_keep_first(c_lt, c_r);
        lanes.push_back(make_lane(all, capacity));
      }
      break;
    case MinorLaneConfig::SharedLeftThroughExclusiveRight:
      shared(group_of({left, through}));
      if (active(right)) exclusive(right);
      break;
    case MinorLaneConfig::ExclusiveLeftSharedThroughRight:
      if (active(left)) exclusive(left);
      shared(group_of({through, right}));
      break;
    case MinorLaneConfig::Separate:
      for (const Member& m : all) exclusive(m.mv);
      break;
  }
  return lanes;
}

void Twsc::step_minor_lanes() {
  lanes_nb = minor_lanes(MinorApproach::Nb);
  if (geometry.is_three_leg) {
    lanes_sb.clear();
  } else {
    lanes_sb = minor_lanes(MinorApproach::Sb);
  }
}

void Twsc::step_major_delays() {
  for (Mv m : kDelayedMovements) {
    TwscMovementResult& r = mv(m);
    if (!r.movement_capacity || !(*r.movement_capacity > 0.0)) continue;
    const DelayResult d = delay_los_queue(r.flow_rate, *r.movement_capacity, analysis_period_h);
    r.control_delay = d.delay;
    r.los = d.los;
    r.queue_95 = d.queue_95;
  }
}

void Twsc::step_lane_delays() {
  for (std::vector<TwscLaneResult>* lanes : {&lanes_nb, &lanes_sb}) {
    for (TwscLaneResult& lane : *lanes) {
      if (!(lane.capacity > 0.0)) {
        // Flow without capacity: v/c above 1, no delay or queue to give.
        if (lane.flow_rate > 0.0) {
          lane.control_delay.reset();
          lane.los = U'F';
          lane.queue_95.reset();
        }
        continue;
      }
      const DelayResult d = delay_los_queue(lane.flow_rate, lane.capacity, analysis_period_h);
      lane.control_delay = d.delay;
      lane.los = d.los;
      lane.queue_95 = d.queue_95;
    }
  }
}

std::optional<double> Twsc::compute_rank1_major_delay(MajorApproach approach) const {
  const bool eb = approach == MajorApproach::Eb;
  const Mv left = eb ? Mv::M1 : Mv::M4;
  const Mv uturn = eb ? Mv::M1U : Mv::M4U;
  const TwscMovementResult& l = mv(left);
  const double p0 = l.movement_capacity ? p0_major_left(approach) : 1.0;
  const std::optional<double> p_star = p0_star_major_left(approach, p0);
  if (!p_star) return std::nullopt;
  const double d_left = l.control_delay.value_or(0.0);
  const std::uint32_t lanes = geometry.major_lanes_per_direction;
  if (lanes <= 1) return (1.0 - *p_star) * d_left;  // Equation 20-62
  // Equation 20-63: the blocked share spread over the through lanes.
  const double g = lanes == 2 ? 0.5 : 0.33;
  const double a = g * (v(eb ? Mv::M2 : Mv::M5) + v(eb ? Mv::M3 : Mv::M6));
  const double b = v(left) + v(uturn) + a;
  if (!(b > 0.0)) return 0.0;
  return d_left * (1.0 - *p_star) * a / b;
}

void Twsc::step_rank1_delays() {
  const std::optional<double> eb = compute_rank1_major_delay(MajorApproach::Eb);
  const std::optional<double> wb = compute_rank1_major_delay(MajorApproach::Wb);
  if (eb || wb) {
    rank1_major_delay = std::array<double, 2>{eb.value_or(0.0), wb.value_or(0.0)};
  } else {
    rank1_major_delay.reset();
  }
}

Twsc::DelayMeans Twsc::delay_means() const {
  const double d23 = rank1_major_delay ? (*rank1_major_delay)[0] : 0.0;
  const double d56 = rank1_major_delay ? (*rank1_major_delay)[1] : 0.0;
  auto major = [this](Mv left, Mv uturn, Mv through, Mv right, double d_rank1) {
    WeightedMean m;
    // A left or U-turn with flow and no capacity has no delay, and its
    // approach has none either.
    m.add(mv(left).control_delay, v(left));
    m.add(mv(uturn).control_delay, v(uturn));
    m.add(d_rank1, v(through));
    m.add(d_rank1, v(right));
    return m;
  };
  auto minor = [](const std::vector<TwscLaneResult>& lanes) {
    WeightedMean m;
    for (const TwscLaneResult& lane : lanes) m.add(lane.control_delay, lane.flow_rate);
    return m;
  };
  const WeightedMean approaches[4] = {major(Mv::M1, Mv::M1U, Mv::M2, Mv::M3, d23),
                                      major(Mv::M4, Mv::M4U, Mv::M5, Mv::M6, d56), minor(lanes_nb), minor(lanes_sb)};
  WeightedMean intersection;
  DelayMeans means;
  for (std::size_t i = 0; i < 4; ++i) {
    means.approaches[i] = approaches[i].mean();
    intersection.add(means.approaches[i], approaches[i].weight);
  }
  means.intersection = intersection.mean();
  return means;
}

void Twsc::step_approach_delays() {
  const DelayMeans means = delay_means();
  approach_delays = means.approaches;
  intersection_delay = means.intersection;
}

}  // namespace hcm::twsc
