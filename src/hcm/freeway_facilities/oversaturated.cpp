#include "hcm/freeway_facilities/oversaturated.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "hcm/freeway_facilities/freeway_facilities.hpp"
#include "hcm/utils/numeric.hpp"

namespace hcm::freeway_facilities {
namespace {

using utils::max_keep_first;
using utils::min_keep_first;

// Vehicles below this count are no queue.
constexpr double kQueueEpsilon = 0.001;
// The queue density follows the segment's outflow smoothed over this many
// seconds.
constexpr double kOutflowSmoothingS = 15.0;
constexpr double kFeetPerMile = 5280.0;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Every minimum of a node limit keeps its first operand when the comparison
// is undecided, so an undefined (NaN) demand stays visible. Left to right.
template <class... Rest>
double min_of(double first, Rest... rest) {
  double m = first;
  ((m = min_keep_first(m, rest)), ...);
  return m;
}

}  // namespace

std::vector<double> expected_demand(const std::vector<double>& capacities, const std::vector<double>& on_by_node,
                                    const std::vector<double>& off_by_node, double mainline_demand) {
  std::vector<double> ed;
  expected_demand(capacities, on_by_node, off_by_node, mainline_demand, ed);
  return ed;
}

void expected_demand(const std::vector<double>& capacities, const std::vector<double>& on_by_node,
                     const std::vector<double>& off_by_node, double mainline_demand, std::vector<double>& out) {
  out.resize(capacities.size());
  double x = mainline_demand;
  for (std::size_t i = 0; i < capacities.size(); ++i) {
    x = min_keep_first(x + on_by_node[i] - off_by_node[i], capacities[i]);
    out[i] = x;
  }
}

void OversaturatedEngine::reset(const FreewayFacility& f) {
  n_ = f.segments.size();
  segments_.assign(n_, Segment{});
  nodes_.assign(n_ + 1, Node{});
  period_start_.assign(n_, PeriodStart{});
  f_hv_ = heavy_vehicle_factor(f);
  jam_density_ = f.jam_density_pc;
  for (std::size_t i = 0; i < n_; ++i) {
    Segment& seg = segments_[i];
    seg.length_ft = f.segments[i].length_ft;
    seg.length_mi = seg.length_ft / kFeetPerMile;
    seg.lanes = static_cast<double>(f.segments[i].lanes);
    seg.two_lanes = 2.0 * seg.lanes;
    seg.mainline_share = 1.0 - 1.0 / seg.two_lanes;
    seg.lane_miles = seg.lanes * seg.length_mi;
    seg.jam_vehicles = jam_density_ * f_hv_ * seg.lane_miles;
  }
  // Rows are written before they are read, so they need no initial value.
  const std::size_t history_size = kHistoryLimit * (n_ + 1);
  if (history_capacity_ < history_size) {
    history_ = std::make_unique_for_overwrite<HistoryEntry[]>(history_size);
    history_capacity_ = history_size;
  }
  recorded_ = 0;
  // A negative quotient gives no step; validate keeps the step in range.
  steps_per_period_ = period_steps(f.time_step_s).run();
  steps_per_hour_ = steps_per_hour(f.time_step_s);
  queue_discharge_drop_ = f.queue_discharge_drop;
  mainline_step_ = 0.0;
  entry_queue_ = 0.0;
  set_up_ = false;
}

// The histories are read `steps_back` steps before the newest entry's
// successor: position x = entries - steps_back counted from 1 (newest
// last), interpolated between its neighbours. No value exists before the
// first entry, nor after the newest (a negative lag, which a non-physical
// jam density or capacity can give). Every history holds the same steps,
// so one position serves them all.
OversaturatedEngine::LagPosition OversaturatedEngine::lag_position(double steps_back) const {
  const std::size_t entries = static_cast<std::size_t>(std::min<std::uint64_t>(recorded_, kHistoryLimit));
  if (entries == 0) return {};
  const double x = static_cast<double>(entries) - steps_back;
  if (!(x >= 1.0) || x > static_cast<double>(entries)) return {};
  const double lower = std::floor(x);
  const auto i = utils::saturating_cast<std::size_t>(lower);
  const std::size_t j = std::min(entries - 1, utils::saturating_cast<std::size_t>(std::ceil(x)) - 1);
  // Entry m (from 0, oldest first) is step (recorded - entries + m) of the run.
  const std::uint64_t oldest = recorded_ - entries;
  const std::size_t width = n_ + 1;
  return {&history_[((oldest + i - 1) % kHistoryLimit) * width], &history_[((oldest + j) % kHistoryLimit) * width],
          x - lower};
}

double OversaturatedEngine::lagged(const LagPosition& at, std::size_t k, double HistoryEntry::*field) {
  return (1.0 - at.frac) * (at.before[k].*field) + at.frac * (at.after[k].*field);
}

void OversaturatedEngine::start_period(const OversatPeriodInput& in) {
  const std::size_t n = n_;
  const double e = steps_per_hour_;

  // 1. The period starts from the background count plus the carried queue,
  // but never with more vehicles than the last step left: a background
  // that rises with the new period's demand or weather would otherwise
  // create vehicles on a queued segment (up to and above jam density).
  // A segment without a queue starts at its new background.
  for (std::size_t j = 0; j < n; ++j) {
    Node& node = nodes_[j];
    const Segment& seg = segments_[j];
    node.background = in.background_density[j] * seg.lanes * seg.length_mi;
    PeriodStart& start = period_start_[j];
    start.carried = node.vehicles;
    const double rebuilt = node.background + node.queue_vehicles;
    if (rebuilt > node.vehicles && rebuilt > node.background) {
      node.vehicles = max_keep_first(node.vehicles, node.background);
      node.queue_vehicles = node.vehicles - node.background;
    } else {
      node.vehicles = rebuilt;
    }
    start.vehicles = node.vehicles;
    start.inflow = node.cumulative_inflow;
  }

  // 2. The first oversaturated period starts from the flows its upstream
  // segments could pass (the expected demand ed).
  if (!set_up_) {
    double ed = in.mainline_demand;
    for (std::size_t j = 0; j < n; ++j) {
      ed = min_keep_first(ed + in.on_ramp_demand[j] - in.off_ramp_demand[j], in.capacity[j]);
      nodes_[j].segment_outflow = ed / e;
      nodes_[j].smoothed_outflow = ed / e;
      nodes_[j + 1].flow = ed * (1.0 - in.diverge_fraction[j + 1]) / e;
    }
    nodes_[0].flow = min_keep_first(in.mainline_demand, in.capacity[0]) / e;
    for (std::size_t k = 0; k <= n; ++k) nodes_[k].inflow = in.on_ramp_demand[k] / e;
    set_up_ = true;
  }

  // 3. Step capacities, and the backward-wave travel time W (in steps) of
  // each segment whose capacity recovers this period. The inputs in
  // per-step units, each divided once here as every step would.
  mainline_step_ = in.mainline_demand / e;
  smoothing_ = std::min(1.0, (3600.0 / e) / kOutflowSmoothingS);
  record_history_ = in.record_history;
  may_overfill_ = false;
  for (std::size_t k = 0; k <= n; ++k) {
    Node& node = nodes_[k];
    if (k < n) {
      const Segment& seg = segments_[k];
      node.capacity = in.capacity[k] / e;
      node.capacity_dropped = (1.0 - queue_discharge_drop_) * node.capacity;
      // Receiving flow per vehicle of room left below jam, on the triangular
      // diagram through capacity at 45 pc/mi/ln (none without such a line).
      const double wave_density = (jam_density_ - kCapacityDensityPc) * f_hv_ * seg.lane_miles;
      node.receiving_rate = wave_density > 0.0 ? node.capacity / wave_density : 0.0;
      // The node limits keep a segment at or below jam density unless its
      // storage runs out (below) or a step passes more than the room the
      // queue density leaves: the receiving rate above the weight of a
      // step's outflow in KQ (a short segment, a long step), no such line,
      // or a background above jam.
      if (!(node.receiving_rate > 0.0 && node.receiving_rate <= smoothing_) ||
          !(node.background <= seg.jam_vehicles)) {
        may_overfill_ = true;
      }
      node.recovering = in.capacity_recovery[k];
      if (node.recovering) {
        node.wave_steps =
            seg.length_mi * e * (jam_density_ - kCapacityDensityPc) * seg.lanes * f_hv_ / in.capacity[k];
      } else {
        node.wave_steps = 0.0;
        node.recovery_steps = 0;
      }
    }
    node.diverge_fraction = in.diverge_fraction[k];
    node.diverge_fraction_prev = in.diverge_fraction_prev[k];
    node.ramp_active = in.on_ramp_demand[k] > 0.0;
    node.ramp_demand = in.on_ramp_demand[k] / e;
    node.off_demand = in.off_ramp_demand[k] / e;
    node.ramp_limited = in.on_ramp_capacity[k] > 0.0;
    node.ramp_capacity = in.on_ramp_capacity[k] / e;
    node.metered = in.metering_rate[k].has_value();
    node.metering = node.metered ? *in.metering_rate[k] / e : 0.0;
    node.had_queue = false;
    node.queue_density = queue_density().jam;  // KQ until a step computes it
    node.sum_out = node.sum_vehicles = node.sum_in = node.sum_off = 0.0;
  }
}


// After a capacity increase segment k passes what the backward wave brings
// from downstream, W steps late, once W steps have passed (the Chapter 25
// backward-wave limit): what left the segment W steps ago, by the mainline
// and by the segment's own off-ramp at its far end (o), bounded by its
// capacity then. Each lagged bound on the mainline that left (the
// ramp-adjusted, storage and wave limits at node k + 1, the capacity of
// segment k + 1) counts o as room too. The caller takes the on-ramp flow
// entering at node k off it; an off-ramp flow at node k leaves the segment
// upstream and never enters this one, so it takes nothing off the limit.
std::optional<double> OversaturatedEngine::wave_room(std::size_t k) const {
  const Node& node = nodes_[k];
  if (!(static_cast<double>(node.recovery_steps) >= node.wave_steps)) return std::nullopt;
  const LagPosition at = lag_position(node.wave_steps);
  if (!at.before) return std::nullopt;
  const double m = lagged(at, k + 1, &HistoryEntry::ramp_adjusted_limit);
  const double s = lagged(at, k + 1, &HistoryEntry::storage_limit);
  const double wl = lagged(at, k + 1, &HistoryEntry::wave_limit);
  const double o = lagged(at, k + 1, &HistoryEntry::off);
  const double qk = lagged(at, k, &HistoryEntry::capacity);
  const double q1 = k + 1 < n_ ? lagged(at, k + 1, &HistoryEntry::capacity) : kNoLimit;
  return min_of(m + o, s + o, wl + o, qk, q1 + o);
}

// The on-ramp at node k gets what the mainline leaves of the room
// downstream, but never less than its share V / 2N, unless its own capacity
// or a metering rate holds it lower; the rest waits on the ramp. V is what
// left the segment in the last step, the off-ramp flow at its far end
// included (a weave's own exits leave room for its on-ramp as a merge's
// would), as the HCM takes it. The allowance is capped by the room R the
// segment has in this step (its storage at KQ, its capacity, the backward
// wave): the ramp takes at most what the mainline's wish leaves of R, or
// its share V / 2N where R leaves the mainline its own share R / 2N
// besides. Without the cap a room that had shrunk since the last step went
// to the ramp whole, and the mainline behind a merge passed nothing while
// its segment had vehicles and capacity.
inline double OversaturatedEngine::on_ramp_inflow(Node& node, const Segment& seg, const Node& next, double cs,
                                           double mainline_wish, double room) {
  const double last_inflow = node.inflow;
  const double available = min_of(cs, next.flow + last_inflow + next.off, last_inflow + node.wave_limit);
  const double share = available / seg.two_lanes;
  double ramp_limit = max_keep_first(available - mainline_wish, share);
  if (ramp_limit > room - mainline_wish) {
    const double cap = max_keep_first(room - mainline_wish, min_keep_first(share, room * seg.mainline_share));
    ramp_limit = min_keep_first(ramp_limit, cap);
  }
  if (node.ramp_limited) ramp_limit = min_keep_first(ramp_limit, node.ramp_capacity);
  if (node.metered) ramp_limit = min_keep_first(ramp_limit, node.metering);
  const double waiting = node.ramp_demand + node.on_ramp_queue;
  if (ramp_limit >= waiting) {
    node.on_ramp_queue = 0.0;
    return waiting;
  }
  const double inflow = max_keep_first(ramp_limit, 0.0);
  node.on_ramp_queue = waiting - inflow;
  return inflow;
}

// The off-ramp flow at node `at` out of the `entering` vehicles that entered
// segment `up` (just upstream) in this step: vehicles still owed from earlier
// periods leave with the previous period's split, the rest with this
// period's. Only for a node whose split this period is above 0.
inline double OversaturatedEngine::off_ramp_flow(const Node& at, const Node& up, double entering) {
  const double fraction = at.diverge_fraction;
  const double backlog = max_keep_first(up.cumulative_demand - up.cumulative_inflow, 0.0);
  const double previous = at.diverge_fraction_prev;
  if (backlog <= kQueueEpsilon) return entering * fraction;
  if (backlog >= entering) return entering * previous;
  return (entering - backlog) * fraction + backlog * previous;
}

// Node k passes only the room left in segment k below `most` vehicles:
// the on-ramp keeps what the mainline leaves of it, but never less than its
// share room / 2N, the rest of its vehicles going back to its queue. The
// off-ramp at the segment's far end (node k + 1) takes its split of what
// really entered, so the room counts only the through part of the entering
// flow, and that off-ramp flow follows the held flow.
[[gnu::noinline, gnu::cold]] void OversaturatedEngine::hold_to(Node& node, const Segment& seg, Node& down,
                                                              double most, double& entered, double& out,
                                                              double& vehicles) {
  // Through vehicles that may stay: the room left by the mainline outflow.
  const double through = max_keep_first(most - node.vehicles + down.flow, 0.0);
  double room = through;
  double owed = 0.0;  // the off-ramp demand not yet served, before this step's flow
  if (down.diverge_fraction > 0.0) {
    // Invert entering - off_ramp_flow(entering) = through, piecewise linear:
    // the backlog (if any) leaves at the previous split, the rest at this
    // period's. A split of 1 lets the whole backlog (or everything) go.
    const double fraction = down.diverge_fraction;
    const double previous = down.diverge_fraction_prev;
    const double backlog = max_keep_first(node.cumulative_demand - node.cumulative_inflow, 0.0);
    const double entering = node.flow + node.inflow;
    owed = down.off_owed + down.off;
    if (backlog <= kQueueEpsilon) {
      room = fraction < 1.0 ? through / (1.0 - fraction) : entering;
    } else if (through <= backlog * (1.0 - previous)) {
      room = previous < 1.0 ? through / (1.0 - previous) : backlog;
    } else {
      room = fraction < 1.0 ? backlog + (through - backlog * (1.0 - previous)) / (1.0 - fraction) : entering;
    }
    room = min_keep_first(room, entering);
    // Where that would serve the off-ramp beyond its demand so far, it
    // takes only what is owed, and the rest stays with the mainline.
    if (off_ramp_flow(down, node, room) > owed) room = min_keep_first(through + owed, entering);
  }
  const double ramp = min_keep_first(node.inflow, max_keep_first(room - node.flow, room / seg.two_lanes));
  node.on_ramp_queue += node.inflow - ramp;
  node.inflow = ramp;
  node.flow = max_keep_first(room - ramp, 0.0);
  entered = node.flow + node.inflow;
  if (down.diverge_fraction > 0.0) {
    down.off = min_keep_first(off_ramp_flow(down, node, entered), owed);
    down.off_owed = owed - down.off;
  }
  out = down.flow + down.off;
  vehicles = node.vehicles + (entered - out);
}

// 4.2 The HCM node loop, node by node, upstream to downstream: the flow
// wanting to cross node k (after the off-ramp there), the capacity of
// segment k (dropped behind a discharging queue), the on-ramp's share, and
// the mainline flow u, the least of what wants to cross and the node
// limits. A node's fields hold the last step's values until the node is
// reached: node k reads node k + 1's flows of the last step and node
// k - 1's of this one, which the loop also carries in `up_flow`,
// `up_inflow` and `up_capacity`. Then 4.3 to 4.6 (settle_segments).
template <bool Smoothing>
void OversaturatedEngine::step() {
  const std::size_t n = n_;
  Node* const nodes = nodes_.data();
  const Segment* const segments = segments_.data();
  const QueueDensity kq_line = queue_density();
  double up_flow = 0.0;
  double up_inflow = 0.0;
  double up_capacity = kNoLimit;
  ShortStorage short_storage{n, 0};
  for (std::size_t k = 0; k <= n; ++k) {
    Node& node = nodes[k];
    double wanting;
    double off = 0.0;
    if (k == 0) {
      wanting = entry_queue_ + mainline_step_;
    } else {
      const Node& up = nodes[k - 1];
      if (node.diverge_fraction > 0.0) {
        // The off-ramp serves at most its demand so far: the previous
        // period's split of the vehicles still owed to the segment upstream
        // can otherwise send off more than the off-ramp's demand of the
        // periods they came from, and through vehicles with them.
        const double owed = node.off_owed + node.off_demand;
        off = min_keep_first(off_ramp_flow(node, up, up_flow + up_inflow), owed);
        node.off_owed = owed - off;
      }
      wanting = up_flow + up_inflow - off + up.queue_vehicles;
    }
    node.off = off;
    // The segment upstream passes at most its capacity in all: what leaves
    // it by the off-ramp at this node counts against it too (without this a
    // queued diverge or weave would discharge its capacity plus the
    // off-ramp flow).
    up_capacity -= off;
    if (k == n) {
      node.flow = min_keep_first(wanting, up_capacity);
      break;
    }
    const Segment& seg = segments[k];

    // 4.1 A discharging queue upstream (the entry queue, or the last step's
    // queue on the segment before) lowers the capacity it discharges into.
    const bool discharging = k == 0 ? entry_queue_ > kQueueEpsilon : nodes[k - 1].queue_vehicles > kQueueEpsilon;
    node.step_capacity = discharging ? node.capacity_dropped : node.capacity;
    const double cs = node.step_capacity;

    // Storage at the queue density KQ, from the segment's outflow smoothed
    // over 15 s (the last step's outflow at 15 s and longer steps) so that
    // shorter steps do not make KQ swing step by step.
    const double kq = kq_line(node.capacity, Smoothing ? node.smoothed_outflow : node.segment_outflow);
    node.queue_density = kq;
    const double at_kq = kq * seg.lanes * seg.length_mi;
    // A segment holding more than KQ allows (its outflow has just jumped,
    // as when a queue clears from its front) still receives what the
    // triangular diagram through capacity (45 pc/mi/ln) and jam density
    // gives at its density, rather than nothing until it has emptied.
    const bool above_kq = node.vehicles > at_kq && node.receiving_rate > 0.0;
    std::optional<double> wave_room;
    if (node.recovering) [[unlikely]] wave_room = this->wave_room(k);

    double inflow = 0.0;
    if (node.ramp_active || node.on_ramp_queue > 0.0) {
      double room = at_kq + node.segment_outflow - node.vehicles;
      if (above_kq) room = max_keep_first(room, (seg.jam_vehicles - node.vehicles) * node.receiving_rate);
      room = min_of(max_keep_first(room, 0.0), cs, wave_room.value_or(kNoLimit));
      // The mainline takes at most what the segment upstream can pass; the
      // rest of its wish waits there, not on the ramp.
      inflow = on_ramp_inflow(node, seg, nodes[k + 1], cs, min_keep_first(wanting, up_capacity), room);
    }
    node.inflow = inflow;
    const double mf = inflow > 0.0 ? min_of(cs - inflow, node.storage_limit, node.wave_limit) : kNoLimit;
    const double wave = wave_room ? *wave_room - inflow : kNoLimit;
    double storage = at_kq + node.segment_outflow - inflow - node.vehicles;
    if (above_kq) [[unlikely]] {
      storage = max_keep_first(storage, (seg.jam_vehicles - node.vehicles) * node.receiving_rate - inflow);
    }
    if (storage < 0.0) [[unlikely]] {
      short_storage.first = std::min(short_storage.first, k);
      short_storage.last = k;
    }

    // The node passes min_of(wanting, mf, storage, wave, cs, cs upstream),
    // held at 0 or more. The chain is split so that only its last minimum
    // waits for `wanting`, the flow arriving from upstream this step:
    // min_of(a, b, ...) == min_keep_first(a, min_of(+inf, b, ...)) bit for
    // bit. Both keep a NaN `a`; otherwise both end on the earliest least
    // number among a and the later operands (NaN operands never replace a
    // running number), which is a unless a later one is strictly smaller.
    const double limit = min_of(kInfinity, mf, storage, wave, cs, up_capacity);
    node.flow = max_keep_first(min_keep_first(wanting, limit), 0.0);
    node.ramp_adjusted_limit = mf;
    node.storage_limit = storage;
    node.wave_limit = wave;
    up_flow = node.flow;
    up_inflow = inflow;
    up_capacity = cs;
  }
  settle_segments<Smoothing>(short_storage);
}

// Segment k's end count, period sums and history row, once its flows stand;
// with `OffFinal`, node k's off-ramp flow too (else the caller adds it once
// it stands).
template <bool Smoothing, bool OffFinal>
[[gnu::always_inline]] inline void OversaturatedEngine::settle(std::size_t k, Node& node, double out, double entered,
                                                               double vehicles, HistoryEntry* row) {
  node.cumulative_inflow += entered;
  node.vehicles = max_keep_first(vehicles, node.background);
  node.queue_vehicles = max_keep_first(node.vehicles - node.background, 0.0);
  if (node.queue_vehicles > kQueueEpsilon) node.had_queue = true;
  node.sum_out += out;
  node.sum_vehicles += node.vehicles;
  node.segment_outflow = out;
  if constexpr (Smoothing) node.smoothed_outflow += smoothing_ * (out - node.smoothed_outflow);
  if (node.recovering) ++node.recovery_steps;
  if (row) row[k] = {node.ramp_adjusted_limit, node.storage_limit, node.wave_limit, node.off, node.step_capacity};
  node.sum_in += node.inflow;
  if constexpr (OffFinal) node.sum_off += node.off;
}

// 4.4 Vehicle balance of every segment, 4.5 the period sums, 4.6 the step's
// row of the histories (counted always, written when a later step can read
// it), 4.3 the entry queue. The node limits keep queues near KQ; a segment
// they let past jam density (an on-ramp's share V / 2N pushed into a
// jammed merge) is held to jam, downstream to upstream: a held node passes
// only the room left (hold_to); the mainline vehicles held back stay in the
// segment upstream, which is held in turn, and at node 0 they wait at the
// entry. Only the segments between the first and the last negative storage
// limit are looked at (all of them when the period's figures allow an
// overfill elsewhere), and walked downstream to upstream only when one
// would end above jam.
template <bool Smoothing>
void OversaturatedEngine::settle_segments(ShortStorage short_storage) {
  const std::size_t n = n_;
  Node* const nodes = nodes_.data();
  const Segment* const segments = segments_.data();
  HistoryEntry* const row = record_history_ ? &history_[(recorded_ % kHistoryLimit) * (n + 1)] : nullptr;
  if (may_overfill_) short_storage = {0, n - 1};
  bool over_jam = false;
  for (std::size_t k = short_storage.first; k <= short_storage.last && k < n; ++k) {
    const Node& node = nodes[k];
    const Node& down = nodes[k + 1];
    over_jam |= node.vehicles + ((node.flow + node.inflow) - (down.flow + down.off)) > segments[k].jam_vehicles;
  }
  if (over_jam) [[unlikely]] {
    for (std::size_t k = n; k-- > 0;) {
      Node& node = nodes[k];
      Node& down = nodes[k + 1];
      const Segment& seg = segments[k];
      double out = down.flow + down.off;
      double entered = node.flow + node.inflow;
      double vehicles = node.vehicles + (entered - out);
      if (vehicles > seg.jam_vehicles) hold_to(node, seg, down, seg.jam_vehicles, entered, out, vehicles);
      settle<Smoothing, false>(k, node, out, entered, vehicles, row);
    }
    // The off-ramp at node k takes its split of what entered segment k - 1,
    // which a hold of that segment may have lowered after node k settled.
    for (std::size_t k = 0; k < n; ++k) {
      Node& node = nodes[k];
      if (row) row[k].off = node.off;
      node.sum_off += node.off;
    }
  } else {
    for (std::size_t k = 0; k < n; ++k) {
      Node& node = nodes[k];
      const Node& down = nodes[k + 1];
      const double out = down.flow + down.off;
      const double entered = node.flow + node.inflow;
      settle<Smoothing, true>(k, node, out, entered, node.vehicles + (entered - out), row);
    }
  }
  // The downstream end: no on-ramp, no limits, no segment.
  Node& end = nodes[n];
  end.inflow = 0.0;
  if (row) row[n] = {kNoLimit, kNoLimit, kNoLimit, end.off, 0.0};
  end.sum_in += end.inflow;
  end.sum_off += end.off;

  // 4.3 What could not enter waits at the entry.
  entry_queue_ = max_keep_first(entry_queue_ + mainline_step_ - nodes[0].flow, 0.0);
  ++recorded_;
}

std::vector<OversaturatedEngine::VehicleAccount> OversaturatedEngine::vehicle_accounts() const {
  std::vector<VehicleAccount> out(n_);
  for (std::size_t j = 0; j < n_; ++j) {
    const Node& node = nodes_[j];
    const PeriodStart& start = period_start_[j];
    const double entered = node.cumulative_inflow - start.inflow;
    // The background floor added what the flows leave unexplained.
    out[j] = {start.carried, start.vehicles, entered, node.sum_out,
              node.vehicles - (start.vehicles + entered - node.sum_out), node.vehicles, node.queue_vehicles};
  }
  return out;
}

OversatPeriodResult OversaturatedEngine::run_period(const OversatPeriodInput& in) {
  OversatPeriodResult r;
  run_period(in, r);
  return r;
}

void OversaturatedEngine::run_period(const OversatPeriodInput& in, OversatPeriodResult& r) {
  const std::size_t n = n_;
  const double e = steps_per_hour_;
  start_period(in);
  // 4. The time steps.
  if (smoothing_ < 1.0) {
    for (std::uint64_t s = 0; s < steps_per_period_; ++s) step<true>();
  } else {
    for (std::uint64_t s = 0; s < steps_per_period_; ++s) step<false>();
  }

  // 5. The demand of this period is now owed.
  const double steps = static_cast<double>(steps_per_period_);
  for (std::size_t j = 0; j < n; ++j) nodes_[j].cumulative_demand += (steps / e) * in.demand[j];

  // 6. Period results.
  r.served_flow.resize(n);
  r.avg_vehicles.resize(n);
  r.avg_density.resize(n);
  r.had_queue.resize(n);
  r.queue_vehicles.resize(n);
  r.queue_length_ft.resize(n);
  for (std::size_t j = 0; j < n; ++j) {
    const Node& node = nodes_[j];
    const Segment& seg = segments_[j];
    r.served_flow[j] = node.sum_out * e / steps;
    r.avg_vehicles[j] = node.sum_vehicles / steps;
    r.avg_density[j] = r.avg_vehicles[j] / (seg.length_mi * seg.lanes);
    r.had_queue[j] = node.had_queue;
    r.queue_vehicles[j] = node.queue_vehicles;
    if (node.queue_vehicles > kQueueEpsilon) {
      const double per_mile = max_keep_first(node.queue_density - in.background_density[j], 1.0) * seg.lanes;
      // Capped at the segment's own length in feet: the length in miles
      // times 5280 can exceed it in the last bit.
      r.queue_length_ft[j] = min_keep_first(node.queue_vehicles / per_mile * kFeetPerMile, seg.length_ft);
    } else {
      r.queue_length_ft[j] = 0.0;
    }
  }
  r.on_ramp_queue.resize(n + 1);
  r.on_ramp_flow.resize(n + 1);
  r.off_ramp_flow.resize(n + 1);
  for (std::size_t k = 0; k <= n; ++k) {
    const Node& node = nodes_[k];
    r.on_ramp_queue[k] = node.on_ramp_queue;
    r.on_ramp_flow[k] = node.sum_in * e / steps;
    r.off_ramp_flow[k] = node.sum_off * e / steps;
  }
  r.entry_queue.assign(1, entry_queue_);
}

}  // namespace hcm::freeway_facilities
