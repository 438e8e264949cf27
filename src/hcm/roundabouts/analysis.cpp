// HCM Chapter 22 roundabout procedure: passenger-car flows, conflicting
// flows, lane flows, pedestrian impedance, entry and bypass capacities, lane
// performance and the approach and intersection aggregates.
//
// Steps 1 to 3 run for all four entries first (each entry's conflicting
// flows need the others' flows); Steps 4 to 9 then run entry by entry in the
// order NB, SB, EB, WB, and Step 10 last. No step iterates or searches.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "hcm/common/level_of_service.hpp"
#include "hcm/roundabouts/roundabouts.hpp"
#include "hcm/utils/numeric.hpp"

namespace hcm::roundabouts {
namespace {

using utils::clamp_keep_nan;
using utils::min_keep_first;

enum Entry : std::size_t { NB, SB, EB, WB };

// Passenger-car flow rates of one entry's movements (Step 1), pc/h.
struct Flows {
  double u = 0.0, l = 0.0, t = 0.0, r = 0.0;
};

// The entries whose movements pass in front of an entry, for Equation 22-11
// and the bypass merge. Circulation is counterclockwise: in front of the NB
// entry (south leg) pass the SB left turns and U-turns, the WB U-turns and
// the EB through, left and U-turn movements. `exit` is also the entry whose
// through traffic leaves by the exit this entry's right turns take (NB right
// turns travel eastbound).
struct Conflicts {
  Entry opposing;  // its left turns and U-turns circulate past the entry
  Entry next;      // its U-turns circulate past the entry
  Entry exit;      // its through, left and U-turn movements circulate past the entry
};
constexpr std::array<Conflicts, 4> kConflicts = {{
    {SB, WB, EB},  // NB
    {NB, EB, WB},  // SB
    {WB, NB, SB},  // EB
    {EB, SB, NB},  // WB
}};

// Step 2 (Equation 22-11), the additions grouped as the method states them.
double circulating_flow(const std::array<Flows, 4>& f, Entry e) {
  const Conflicts& k = kConflicts[e];
  const Flows& o = f[k.opposing];
  const Flows& n = f[k.next];
  const Flows& x = f[k.exit];
  return ((((o.l + n.u) + o.u) + x.t) + x.l) + x.u;
}

// Step 3: the flow leaving by the exit the entry's right turns take, their
// own right turns counted and then taken out again (bypassed vehicles do not
// conflict with themselves).
double bypass_conflicting_flow(const std::array<Flows, 4>& f, Entry e) {
  const Conflicts& k = kConflicts[e];
  const double exiting = ((f[k.opposing].l + f[k.next].u) + f[k.exit].t) + f[e].r;
  return exiting - f[e].r;
}

// Lane flows of an entry (Step 4), pc/h; `right` is unused for one lane.
struct LaneFlows {
  bool two_lanes = false;
  double left = 0.0, right = 0.0;
};

LaneFlows lane_flows(const RoundaboutApproach& a, const Flows& f) {
  const double r = a.bypass == BypassType::None ? f.r : 0.0;  // right turns on the entry lanes
  const double lu = f.l + f.u;
  const double lut = f.t + lu;
  const double tr = f.t + r;
  const double v_e = lut + r;
  if (a.entry_lanes <= 1) return {false, v_e, 0.0};

  // Where the rule finds no de facto single-movement lane, the entry flow
  // is split by a share; every comparison is strict.
  auto split = [&](double default_share) {
    const double s = a.pct_left_lane.value_or(default_share);
    return LaneFlows{true, s * v_e, (1.0 - s) * v_e};
  };
  switch (a.lane_assignment) {
    case LaneAssignment::LeftAndThroughRight:
      return {true, lu, tr};
    case LaneAssignment::LeftThroughAndRight:
      return {true, lut, r};
    case LaneAssignment::LeftThroughAndThroughRight:
      if (lu > tr) return {true, lu, tr};   // de facto left-turn lane
      if (r > lut) return {true, lut, r};   // de facto right-turn lane
      return split(0.47);
    case LaneAssignment::LeftAndAllMovements:
      if (tr > lu) return {true, lu, tr};
      return split(0.53);
    case LaneAssignment::AllMovementsAndRight:
      if (lut > r) return {true, lut, r};
      return split(0.47);
  }
  return split(0.47);
}

// Step 5: pedestrian impedance of the entry lanes (Exhibits 22-16 and 22-17
// as equations); both lanes of a two-lane entry share it.
double pedestrian_impedance(const RoundaboutApproach& a, double v_c) {
  const double n = a.n_ped;
  if (a.entry_lanes >= 2) {
    double f;
    if (n < 100.0) {
      f = 1.0 - (n / 100.0) * (1.0 - ((1260.6 - 0.329 * v_c) - 38.1) / (1380.0 - 0.5 * v_c));
    } else {
      f = ((1260.6 - 0.329 * v_c) - 0.381 * n) / (1380.0 - 0.5 * v_c);
    }
    return clamp_keep_nan(f, 0.0, 1.0);
  }
  if (v_c > 881.0) return 1.0;
  if (n <= 101.0) return min_keep_first(1.0 - 0.000137 * n, 1.0);
  const double f = (((1119.5 - 0.715 * v_c) - 0.644 * n) + (0.00073 * v_c) * n) / (1068.6 - 0.654 * v_c);
  return clamp_keep_nan(f, 0.0, 1.0);
}

// Step 6: entry-lane capacities in pc/h (Equations 22-21 to 22-23, or the
// local calibration A e^(-B v_c)). `lane` is 0 for the left or only lane.
double entry_capacity_pce(const Roundabouts& rb, const RoundaboutApproach& a, double v_c, std::size_t lane) {
  if (rb.calibration) return rb.calibration->first * std::exp(-rb.calibration->second * v_c);
  if (a.entry_lanes == 1) {
    return a.circulating_lanes == 1 ? 1380.0 * std::exp(-0.00102 * v_c) : 1420.0 * std::exp(-0.00085 * v_c);
  }
  if (a.entry_lanes == 2 && a.circulating_lanes == 1) return 1420.0 * std::exp(-0.00091 * v_c);
  // Two entry lanes facing two circulating lanes, and the counts the model
  // has no equation for (three or more entry lanes, or none).
  const bool left_of_two = lane == 0 && a.entry_lanes != 0;
  return left_of_two ? 1350.0 * std::exp(-0.00092 * v_c) : 1420.0 * std::exp(-0.00085 * v_c);
}

// Step 7 items 3 to 6: v/c ratio, control delay (Equation 22-17), LOS and
// 95th percentile queue (Equation 22-20) from the lane's flow and capacity
// in veh/h.
void grade_lane(RoundaboutLaneResult& lane, double period_h) {
  const double c = lane.capacity_veh;
  if (lane.flow_veh == 0.0 && c <= 0.0) {
    // An idle lane without capacity (closed by pedestrians, a zero
    // calibration, an underflowing bypass model) queues nobody: x = 0/0 has
    // the limit of zero flow, no delay.
    lane.v_c_ratio = 0.0;
    lane.control_delay = 0.0;
    lane.los = U'A';
    lane.queue_95 = 0.0;
    return;
  }
  const double x = lane.flow_veh / c;
  lane.v_c_ratio = c > 0.0 ? x : 0.0;

  const double t900 = period_h * 900.0;
  const double t450 = period_h * 450.0;
  const double h = 3600.0 / c;  // s/veh at capacity
  const double xm1 = x - 1.0;
  lane.control_delay = 5.0 * min_keep_first(x, 1.0) + (((std::sqrt(x * h / t450 + xm1 * xm1) + xm1) * t900) + h);

  lane.los = lane.v_c_ratio > 1.0 ? U'F' : los_from_delay(lane.control_delay);

  if (c <= 0.0) {
    lane.queue_95 = 0.0;
  } else {
    const double xs = lane.v_c_ratio;
    const double one_minus = 1.0 - xs;
    lane.queue_95 = (c / 3600.0) * ((std::sqrt(h * xs / (period_h * 150.0) + one_minus * one_minus) + (xs - 1.0)) * t900);
  }
}

// Step 8: the right-turn bypass lane, or none.
std::optional<RoundaboutLaneResult> bypass_lane(const Roundabouts& rb, const RoundaboutApproach& a,
                                                const Flows& f, double f_hv, double v_ex, std::uint32_t exit_lanes) {
  if (a.bypass == BypassType::None) return std::nullopt;
  RoundaboutLaneResult lane;
  lane.label = "bypass";
  lane.flow_pce = f.r;
  lane.flow_veh = f_hv * f.r;
  if (a.bypass == BypassType::NonYielding) {
    // Free-flowing: the method has no capacity model for it, so there is no
    // capacity, v/c, delay or LOS to report; it holds no queue.
    constexpr double kNotAnalysed = std::numeric_limits<double>::quiet_NaN();
    lane.capacity_pce = kNotAnalysed;
    lane.capacity_veh = kNotAnalysed;
    lane.v_c_ratio = kNotAnalysed;
    lane.control_delay = kNotAnalysed;
    lane.los.reset();
    return lane;
  }
  // Yielding: Equation 22-21 against the exiting flow, on one or two exit
  // lanes; the local calibration is for entry lanes only.
  lane.capacity_pce = exit_lanes <= 1 ? 1380.0 * std::exp(-0.00102 * v_ex) : 1420.0 * std::exp(-0.00085 * v_ex);
  lane.capacity_veh = f_hv * lane.capacity_pce;
  grade_lane(lane, rb.analysis_period_h);
  return lane;
}

// Adds delay x weight to a weighted sum. A zero weight adds nothing, so a
// lane without flow whose delay is not finite (no capacity) cannot turn the
// mean into NaN.
void accumulate(double& weighted, double delay, double weight) {
  if (weight != 0.0) weighted += delay * weight;
}

// An entry's delay and flow for Equation 22-19.
struct EntryDelay {
  double delay;  // s/veh
  double flow;   // veh/h
};

// Step 9 (Equation 22-18): the flow-weighted delay over the entry lanes and
// the bypass lane; none for an entry without positive flow.
std::optional<EntryDelay> entry_delay(const RoundaboutApproach& a) {
  bool loaded = false;
  double v = 0.0;
  double weighted = 0.0;
  auto add = [&](const RoundaboutLaneResult& lane) {
    loaded = loaded || lane.flow_veh > 0.0;
    v += lane.flow_veh;
    // A free-flowing bypass (no LOS) carries its flow without control delay.
    accumulate(weighted, lane.los ? lane.control_delay : 0.0, lane.flow_veh);
  };
  for (const RoundaboutLaneResult& lane : a.lanes) add(lane);
  if (a.bypass_lane) add(*a.bypass_lane);
  if (!loaded) return std::nullopt;
  return EntryDelay{v > 0.0 ? weighted / v : 0.0, v};
}

// Step 10 (Equation 22-19) over the entries that carry flow; none where no
// entry does or their flows add up to 0 or less.
std::optional<double> intersection_delay(const Roundabouts& rb) {
  double total_flow = 0.0;
  double weighted_delay = 0.0;
  bool any_listed = false;
  for (const RoundaboutApproach* a : {&rb.nb, &rb.sb, &rb.eb, &rb.wb}) {
    const std::optional<EntryDelay> d = entry_delay(*a);
    if (!d) continue;
    any_listed = true;
    total_flow += d->flow;
    accumulate(weighted_delay, d->delay, d->flow);
  }
  if (!any_listed || total_flow <= 0.0) return std::nullopt;
  return weighted_delay / total_flow;
}

}  // namespace

char32_t los_from_delay(double d) noexcept { return common::unsignalized_los_letter(d); }

void restore_unbounded(Roundabouts& rb) {
  static constexpr double kUnbounded = std::numeric_limits<double>::infinity();
  // Each figure graded F that has no number is what its equation gives over
  // the document's own figures where that is not a finite number: +inf for
  // the delay of a loaded lane without capacity (Equation 22-17 at c = 0),
  // for delay, v/c and queue where T is near 0 or the capacity so small that
  // v/c passes the largest float; NaN beside a NaN capacity, or where 900 T
  // itself passes it. Where the figures give a finite number (results of
  // another period, a document edited by hand) a null graded F is
  // unbounded. A free-flowing bypass (no LOS) keeps its NaN figures.
  auto restore = [](double& figure, std::optional<char32_t> los, double recomputed) {
    if (std::isnan(figure) && los == U'F') figure = std::isfinite(recomputed) ? kUnbounded : recomputed;
  };
  auto restore_lane = [&](RoundaboutLaneResult& lane) {
    RoundaboutLaneResult graded = lane;
    grade_lane(graded, rb.analysis_period_h);
    restore(lane.v_c_ratio, lane.los, graded.v_c_ratio);
    restore(lane.control_delay, lane.los, graded.control_delay);
    restore(lane.queue_95, lane.los, graded.queue_95);
  };
  // Equations 22-18 and 22-19 over the lanes and entries likewise. An entry
  // without flow keeps its delay through an analysis: its null graded F is
  // unbounded.
  auto restore_delay = [](std::optional<double>& delay, std::optional<char32_t> los,
                          std::optional<double> recomputed) {
    if (delay || los != U'F') return;
    delay = recomputed && !std::isfinite(*recomputed) ? *recomputed : kUnbounded;
  };
  for (RoundaboutApproach* a : {&rb.nb, &rb.sb, &rb.eb, &rb.wb}) {
    for (RoundaboutLaneResult& lane : a->lanes) restore_lane(lane);
    if (a->bypass_lane) restore_lane(*a->bypass_lane);
    const std::optional<EntryDelay> d = entry_delay(*a);
    restore_delay(a->control_delay, a->los, d ? std::optional<double>(d->delay) : std::nullopt);
  }
  restore_delay(rb.intersection_delay, rb.intersection_los, intersection_delay(rb));
}

void analyze(Roundabouts& rb) {
  std::array<RoundaboutApproach*, 4> entries = {&rb.nb, &rb.sb, &rb.eb, &rb.wb};

  // Step 1: passenger-car flow rates (E_T = 2 for heavy vehicles).
  const double phf = rb.phf && *rb.phf > 0.0 ? *rb.phf : 1.0;
  std::array<double, 4> f_hv{};
  std::array<Flows, 4> flows{};
  for (std::size_t i = 0; i < 4; ++i) {
    const RoundaboutApproach& a = *entries[i];
    f_hv[i] = 1.0 / (a.heavy_vehicle_pct / 100.0 + 1.0);
    auto pce = [&](double v) { return (v / phf) / f_hv[i]; };
    flows[i] = Flows{pce(a.v_u), pce(a.v_l), pce(a.v_t), pce(a.v_r)};
  }

  // Steps 2 and 3: conflicting flows.
  std::array<double, 4> v_c{};
  std::array<double, 4> v_ex{};
  for (std::size_t i = 0; i < 4; ++i) {
    const Entry e = static_cast<Entry>(i);
    RoundaboutApproach& a = *entries[i];
    v_c[i] = circulating_flow(flows, e);
    v_ex[i] = bypass_conflicting_flow(flows, e);
    a.flows_pce = std::array<double, 4>{flows[i].u, flows[i].l, flows[i].t, flows[i].r};
    a.circulating_flow_pce = v_c[i];
    if (a.bypass == BypassType::None) {
      a.bypass_conflicting_flow_pce.reset();
    } else {
      a.bypass_conflicting_flow_pce = v_ex[i];
    }
  }

  // Steps 4 to 9, entry by entry.
  for (std::size_t i = 0; i < 4; ++i) {
    RoundaboutApproach& a = *entries[i];
    const LaneFlows split = lane_flows(a, flows[i]);
    const double f_ped = pedestrian_impedance(a, v_c[i]);

    std::vector<RoundaboutLaneResult> lanes;
    const std::size_t count = split.two_lanes ? 2 : 1;
    for (std::size_t k = 0; k < count; ++k) {
      RoundaboutLaneResult lane;
      lane.label = !split.two_lanes ? "entry" : k == 0 ? "left" : "right";
      lane.flow_pce = k == 0 ? split.left : split.right;
      lane.flow_veh = f_hv[i] * lane.flow_pce;
      lane.capacity_pce = entry_capacity_pce(rb, a, v_c[i], k);
      lane.capacity_veh = (f_hv[i] * lane.capacity_pce) * f_ped;
      grade_lane(lane, rb.analysis_period_h);
      lanes.push_back(std::move(lane));
    }
    a.lanes = std::move(lanes);
    const Entry exit = kConflicts[i].exit;
    a.bypass_lane = bypass_lane(rb, a, flows[i], f_hv[i], v_ex[i], entries[exit]->exiting_lanes);

    // Step 9. An entry without positive flow keeps its earlier delay and
    // LOS and stays out of the intersection average.
    if (const std::optional<EntryDelay> d = entry_delay(a)) {
      a.control_delay = d->delay;
      a.los = los_from_delay(d->delay);
    }
  }

  // Step 10.
  if (const std::optional<double> d = intersection_delay(rb)) {
    rb.intersection_delay = *d;
    rb.intersection_los = los_from_delay(*d);
  } else {
    rb.intersection_delay = 0.0;
    rb.intersection_los = U'A';
  }
}

}  // namespace hcm::roundabouts
