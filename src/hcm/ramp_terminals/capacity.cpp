// Steps 4 to 7 of the interchange analysis: lost times caused by the internal
// link, effective green, capacity under signal, yield or free-flow control,
// upstream filtering, delays, back of queue and queue storage ratio.
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

#include "hcm/ramp_terminals/ramp_terminals.hpp"
#include "hcm/urban_segments/exhibits.hpp"
#include "hcm/utils/numeric.hpp"

namespace hcm::ramp_terminals {

namespace {

using utils::max_keep_first;
using utils::min_keep_first;
using M = InterchangeMovement;

constexpr double kInf = std::numeric_limits<double>::infinity();

double lanes_of(const LaneGroupInput& lg) { return lg.lanes == 0 ? 1.0 : static_cast<double>(lg.lanes); }

double total_green(const std::vector<GreenInterval>& greens) {
  double g = 0.0;
  for (const GreenInterval& gi : greens) g += gi.duration_s;
  return g;
}

// Index of the first lane group with movement m, or -1.
std::ptrdiff_t first_group(const Interchange& ic, M m) {
  for (std::size_t i = 0; i < ic.lane_groups.size(); ++i) {
    if (ic.lane_groups[i].movement == m) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

// One internal link: the lane groups that feed it and the one it feeds.
struct Link {
  M down;  // internal through at the downstream intersection
  M up1;   // external through entering the link
  M up2;   // ramp left turn entering the link
  M x;     // opposing internal left, green while `down` may starve
};
constexpr std::array<Link, 2> kLinks{{
    {M::EbIntThrough, M::EbExtThrough, M::SbRampLeft, M::WbIntLeft},
    {M::WbIntThrough, M::WbExtThrough, M::NbRampLeft, M::EbIntLeft},
}};

// What the link formulas read of the first lane group of a movement.
struct GroupView {
  const LaneGroupInput* input = nullptr;
  const LaneGroupResult* result = nullptr;
  std::ptrdiff_t index = -1;

  double green() const { return input ? total_green(input->greens) : 0.0; }        // G_X
  double lanes() const { return input ? lanes_of(*input) : 1.0; }                   // N_X
  const std::vector<GreenInterval>& greens() const { return input ? input->greens : kNoGreens; }

  static const std::vector<GreenInterval> kNoGreens;
};
const std::vector<GreenInterval> GroupView::kNoGreens;

GroupView view(const Interchange& ic, M m) {
  GroupView v;
  v.index = first_group(ic, m);
  if (v.index >= 0) v.input = &ic.lane_groups[static_cast<std::size_t>(v.index)];
  v.result = lane_group_result(ic, m);
  return v;
}

// v_X: flow of the first result of the movement, 0 without one.
double flow_of(const GroupView& g) { return g.result ? g.result->flow_rate : 0.0; }

double inflow(const Interchange& ic, const Link& link) {
  const OdDemands& v = *ic.od_adjusted;
  return link.down == M::EbIntThrough ? v.i + v.e : v.j + v.h;
}

// Lost time of an upstream lane group when the queue on the link leaves
// S ft or less of the link: l_DQ = max(G_self - 0.106 S - 5.39 G_c / C, 0).
double downstream_queue_lost_time(const Interchange& ic, const LaneGroupInput& self, double queue_ft,
                                  double g_c) {
  const double cycle = ic.cycle_length_s;
  if (!(cycle > 0.0)) return 0.0;
  const double d = ic.distance_between_intersections_ft;
  const double s = d < queue_ft ? 0.0 : max_keep_first(d - queue_ft, 0.0);
  if (s > 200.0) return 0.0;
  return max_keep_first(total_green(self.greens) - 0.106 * s - 5.39 * g_c / cycle, 0.0);
}

// Queue service time g_s of the conflicting movement of a yielding turn.
// A conflicting queue that never clears in its green (arrivals at or above
// its saturation flow) takes the whole green, with or without the share of
// arrivals on green: the yielding turn then has the red alone.
double queue_service_time(const YieldTurnInput& y, double cycle, double red) {
  const double g_c = y.conflicting_green_s;
  const double v_cl = y.conflicting_flow_per_lane;
  const double s_cl = y.conflicting_sat_flow_per_lane;
  if (y.proportion_on_green) {
    const double p = *y.proportion_on_green;
    if (!(g_c > 0.0) || !(v_cl > 0.0)) return 0.0;
    const double k = s_cl / v_cl - cycle * p / g_c;
    if (!(k > 0.0)) return g_c;
    return max_keep_first((1.0 - p) * cycle / k, 0.0);
  }
  if (v_cl >= s_cl) return g_c;
  return max_keep_first(red * v_cl / (s_cl - v_cl), 0.0);
}

// Capacity of a turn yielding to a signalized conflicting stream: the whole
// red of that stream plus the part of its green left after its queue clears.
double yield_capacity(const YieldTurnInput& y, double cycle) {
  const double red = max_keep_first(cycle - y.conflicting_green_s, 0.0);
  const double g_s = queue_service_time(y, cycle, red);
  const double t_cl =
      y.clearance_speed_mph > 0.0 ? y.clearance_distance_ft / (1.47 * y.clearance_speed_mph) : 0.0;
  const double t_f = y.follow_up_headway_s;
  const double usable_green = max_keep_first(y.conflicting_green_s - g_s - t_cl, 0.0);
  const double gap_factor =
      std::exp(-(y.critical_headway_s - 0.5 * t_f) * y.conflicting_flow_veh_h / 3600.0);
  return (red * 3600.0 / t_f + usable_green * gap_factor * 3600.0 / t_f) / cycle;
}

// Average back of queue per lane, first term Q1 (vehicles arriving in red
// and during the start of green, with the acceleration time t_a of the
// approach speed). A lane group green for the whole cycle (no red time) has
// no vehicle waiting for green: Q1 is 0, where the closed form would give
// 0 x NaN for P = 1.
double first_term_queue(double cycle, double g, double p, double v_l, double s_l, double c_l,
                        double speed_limit_mph) {
  if (!(g > 0.0) || !(v_l > 0.0) || !(s_l > 0.0)) return 0.0;
  if (cycle - g <= 0.0) return 0.0;
  const double speed = 0.9 * (0.47 * speed_limit_mph + 25.6);
  const double accel = 1.47 * (speed - 5.0);
  const double t_a = accel * accel / (2.94 * speed) * 0.5357142857142857;
  const double x_l = c_l > 0.0 ? v_l / c_l : 1.0;
  const double q = min_keep_first(v_l, c_l) / 3600.0;
  const double s = s_l / 3600.0;
  const double r = cycle - g;
  const double q_r = (1.0 - p) * q * cycle / max_keep_first(r, 1e-9);
  const double x_cap = min_keep_first(x_l, 1.0);
  double q1;
  if (g * (1.0 - p) * x_l >= t_a) {
    q1 = (cycle * q * p / g) * (q * cycle * ((1.0 - p) - p * t_a / g) / (s * (1.0 - x_cap * p)) - t_a) + r * q_r;
  } else {
    q1 = q_r * ((r - t_a) + q * cycle * (1.0 - p) * (r - t_a) / (s * (r - g * x_cap * (1.0 - p))));
  }
  return max_keep_first(q1, 0.0);
}

void signalized_delays(const Interchange& ic, const LaneGroupInput& lg, LaneGroupResult& r) {
  const double cycle = ic.cycle_length_s;
  const double t = ic.analysis_period_h;
  const double g = r.effective_green_s.value_or(0.0);
  const double c = r.capacity.value_or(0.0);
  const double s = r.sat_flow.value_or(0.0);
  const double v = r.flow_rate;
  const double x = r.vc_ratio.value_or(0.0);
  const double n = lanes_of(lg);

  // Proportion arriving on green.
  const double g_ratio = min_keep_first(g / cycle, 1.0);
  double p = g_ratio;
  if (lg.arrival_type >= 1 && lg.arrival_type <= 6) {
    p = min_keep_first(urban_segments::ARRIVAL_TYPE_PLATOON_RATIOS[lg.arrival_type - 1u] * g_ratio, 1.0);
  }

  // Progression factor. X' g_C (1 - P/g_C) is computed as X' (g_C - P): the
  // same value, without the 0/0 of a lane group that has no green.
  const double x1 = min_keep_first(x, 1.0);
  double prog = 1.0;
  if (g_ratio < 1.0) {
    prog = ((1.0 - x1 * g_ratio) / (1.0 - x1 * p)) * ((1.0 - p) / (1.0 - g_ratio)) *
           (1.0 + x1 * (g_ratio - p) / (1.0 - g_ratio));
  }

  // With every arrival on green (P = 1) the closed form is 0/0 at X >= 1;
  // its limit, and its value wherever it is defined, is 0.
  const double gc = g / cycle;
  const double d1 =
      gc >= 1.0 || p >= 1.0 ? 0.0 : 0.5 * cycle * (1.0 - gc) * (1.0 - gc) * prog / (1.0 - x1 * gc);
  const double filtering = r.upstream_filtering.value_or(1.0);
  double d2 = 0.0;
  if (c > 0.0) {
    d2 = 900.0 * t * ((x - 1.0) + std::sqrt((x - 1.0) * (x - 1.0) + 4.0 * filtering * x / (c * t)));
  }
  const double d3 = initial_queue_delay(t, lg.initial_queue_veh, v, c);
  // Demand without capacity (no effective green) is never served: its
  // delays are unbounded, as a yielding turn's without capacity, and it has
  // no back of queue or storage ratio to give.
  const bool unserved = v > 0.0 && !(c > 0.0);

  r.uniform_delay_s = unserved ? kInf : d1;
  r.incremental_delay_s = unserved ? kInf : d2;
  r.initial_queue_delay_s = d3;
  r.control_delay_s = *r.uniform_delay_s + *r.incremental_delay_s + d3;
  if (unserved) return;

  // Both queue terms are per lane: the second is the incremental-delay
  // form with the capacity of one lane, c / N, in place of the group's.
  const double c_l = c / n;
  const double q1 = first_term_queue(cycle, g, p, v / n, s / n, c_l, lg.speed_limit_mph);
  double d2_l = 0.0;
  if (c_l > 0.0) {
    d2_l = 900.0 * t * ((x - 1.0) + std::sqrt((x - 1.0) * (x - 1.0) + 4.0 * filtering * x / (c_l * t)));
  }
  const double back = q1 + c_l / 3600.0 * d2_l;
  r.back_of_queue_veh = back;

  r.queue_storage_ratio = queue_storage_ratio(lg, back);
}

void yield_delay(const Interchange& ic, const LaneGroupInput& lg, LaneGroupResult& r) {
  r.control_delay_s = yield_control_delay(ic, lg, r.flow_rate, r.capacity.value_or(0.0));
}

}  // namespace

// Initial-queue delay d3. The capacity enters as c' = max(c, 1e-9), so a
// lane group without capacity (no green) never divides by zero; a NaN
// capacity is kept and shows in the result.
double initial_queue_delay(double t, double q_b, double v, double capacity) {
  if (!(t > 0.0) || !(q_b > 0.0) || !(v > 0.0)) return 0.0;
  const double c = max_keep_first(capacity, 1e-9);
  double dur, q_e, u;
  if (v >= c) {
    dur = t;
    q_e = q_b + (v - c) * t;
    u = (v - c) * t;
  } else {
    dur = min_keep_first(q_b / (c - v), t);
    q_e = q_b + (v - c) * dur;
    u = 0.0;
  }
  return 3600.0 / (v * t) *
         ((q_e * q_e - u * u) / (2.0 * c) + 0.5 * (q_b + q_e - u) * dur - q_b * q_b / (2.0 * c));
}

// Each lane of a yielding group is a queue of its own: the service time
// 3600 / c and the queue term are those of one lane's capacity c / N, at the
// group's degree of saturation.
double yield_control_delay(const Interchange& ic, const LaneGroupInput& lg, double flow, double capacity) {
  if (!(capacity > 0.0)) return kInf;
  const double t = ic.analysis_period_h;
  const double x = flow / capacity;
  const double c = capacity / lanes_of(lg);
  return 3600.0 / c + 900.0 * t * ((x - 1.0) + std::sqrt((x - 1.0) * (x - 1.0) + (3600.0 / c) * x / (450.0 * t))) +
         5.0 * min_keep_first(x, 1.0);
}

// R_Q = Q L_h / L with L_h = 0.45 P_HV + 25 (1 - 0.01 P_HV) ft per vehicle.
// Without storage (L = 0) a queue has no finite ratio: it overflows the
// storage however short it is, so R_Q is unbounded, and 0 with no queue.
std::optional<double> queue_storage_ratio(const LaneGroupInput& lg, double back_of_queue_veh) {
  if (!lg.storage_ft) return std::nullopt;
  const double storage = *lg.storage_ft;
  const double p_hv = lg.pct_heavy_vehicles;
  if (storage > 0.0) return back_of_queue_veh * (0.45 * p_hv + 25.0 * (1.0 - 0.01 * p_hv)) / storage;
  return back_of_queue_veh > 0.0 ? kInf : 0.0;
}

double common_green_time(const std::vector<GreenInterval>& a, const std::vector<GreenInterval>& b,
                         double cycle_s) {
  if (!(cycle_s > 0.0) || a.empty() || b.empty()) return 0.0;

  // An interval placed in the cycle: one segment, or two when it wraps.
  struct Placed {
    double s1, e1, s2, e2;
    bool wraps;
  };
  auto place = [cycle_s](const GreenInterval& gi) {
    double start = std::fmod(gi.begin_s, cycle_s);  // sign of begin_s
    if (start < 0.0) start += cycle_s;
    const double end = start + min_keep_first(gi.duration_s, cycle_s);
    if (end <= cycle_s) return Placed{start, end, 0.0, 0.0, false};
    return Placed{start, cycle_s, 0.0, end - cycle_s, true};
  };
  auto seg = [](double s1, double e1, double s2, double e2) {
    return max_keep_first(min_keep_first(e1, e2) - max_keep_first(s1, s2), 0.0);
  };

  double best = 0.0;
  for (const GreenInterval& ga : a) {
    if (!(ga.duration_s > 0.0)) continue;
    const Placed pa = place(ga);
    for (const GreenInterval& gb : b) {
      if (!(gb.duration_s > 0.0)) continue;
      const Placed pb = place(gb);
      double overlap = seg(pa.s1, pa.e1, pb.s1, pb.e1);
      if (pb.wraps) overlap += seg(pa.s1, pa.e1, pb.s2, pb.e2);
      if (pa.wraps) {
        overlap += seg(pa.s2, pa.e2, pb.s1, pb.e1);
        if (pb.wraps) overlap += seg(pa.s2, pa.e2, pb.s2, pb.e2);
      }
      best = max_keep_first(best, overlap);
    }
  }
  return best;
}

void compute_lost_times(Interchange& ic) {
  const double cycle = ic.cycle_length_s;
  const std::size_t count = ic.results.size() < ic.lane_groups.size() ? ic.results.size() : ic.lane_groups.size();

  std::vector<double> l_dq(count, 0.0);
  for (std::size_t i = 0; i < count; ++i) {
    if (ic.lane_groups[i].downstream_queue_lost_time_s) l_dq[i] = *ic.lane_groups[i].downstream_queue_lost_time_s;
  }

  if (ic.form != InterchangeForm::Spui) {
    const double spacing = ic.queue_spacing_ft;
    for (const Link& link : kLinks) {
      const GroupView down = view(ic, link.down);
      const GroupView up1 = view(ic, link.up1);
      const GroupView up2 = view(ic, link.up2);
      const double v_in = inflow(ic, link);
      // Queue on the link (ft) met by `self` when it starts: what the other
      // feeding movement left there, less what the downstream through cleared.
      auto link_queue = [&](const GroupView& other, double other_flow, double g_c) {
        const double per_lane = 7.96 * other.green() / cycle + 0.0107 * other_flow / other.lanes() -
                                0.082 * g_c - 7.96 * down.green() / cycle;
        return max_keep_first(per_lane * spacing, 0.0);
      };
      auto apply = [&](const GroupView& self, const GroupView& other, double other_flow) {
        if (self.index < 0 || static_cast<std::size_t>(self.index) >= count) return;
        if (ic.form == InterchangeForm::Ddi || self.input->downstream_queue_lost_time_s) return;
        const double g_c = common_green_time(self.input->greens, down.greens(), cycle);
        const double queue = cycle > 0.0 ? link_queue(other, other_flow, g_c) : 0.0;
        l_dq[static_cast<std::size_t>(self.index)] = downstream_queue_lost_time(ic, *self.input, queue, g_c);
      };
      // The external through queues behind ramp lefts and vice versa; the
      // ramp left's competitor arrives at the rate v_in over up1's lanes.
      apply(up1, up2, flow_of(up2));
      apply(up2, up1, v_in);
    }
  }

  for (std::size_t i = 0; i < count; ++i) {
    const LaneGroupInput& lg = ic.lane_groups[i];
    if (lg.movement == M::EbIntThrough || lg.movement == M::WbIntThrough) continue;
    LaneGroupResult& r = ic.results[i];
    const double y = lg.yellow_all_red_s;
    const double t_l =
        max_keep_first(lg.overlap_lost_time_s + l_dq[i] + lg.start_up_lost_time_s + y - lg.extension_of_green_s, 0.0);
    r.downstream_queue_lost_time_s = l_dq[i];
    r.adjusted_lost_time_s = t_l;
    r.effective_green_s = max_keep_first(y + total_green(lg.greens) - t_l, 0.0);
  }

  // Demand starvation of the internal throughs: green they cannot use
  // because the link holds no queue while the opposing left is green.
  for (const Link& link : kLinks) {
    const GroupView down = view(ic, link.down);
    if (down.index < 0 || static_cast<std::size_t>(down.index) >= count) continue;
    const LaneGroupInput& lg = *down.input;
    LaneGroupResult& r = ic.results[static_cast<std::size_t>(down.index)];
    const double y = lg.yellow_all_red_s;
    double l_ds = 0.0;
    if (ic.form != InterchangeForm::Spui && ic.form != InterchangeForm::Ddi) {
      const GroupView x = view(ic, link.x);
      const double g_x = common_green_time(lg.greens, x.greens(), cycle);
      const double s_l = r.sat_flow.value_or(0.0) / lanes_of(lg);
      if (g_x > 0.0 && s_l > 0.0) {
        const double h = 3600.0 / s_l;
        const GroupView up1 = view(ic, link.up1);
        const GroupView up2 = view(ic, link.up2);
        const double g_1 = up1.input ? common_green_time(up1.input->greens, lg.greens, cycle) : 0.0;
        const double g_2 = up2.input ? common_green_time(up2.input->greens, lg.greens, cycle) : 0.0;
        const double t_start = max_keep_first(lg.start_up_lost_time_s + y - lg.extension_of_green_s, 0.0);
        const double h_safe = max_keep_first(h, 1e-9);
        const double n_1 = inflow(ic, link) * cycle / (3600.0 * up1.lanes()) -
                           (max_keep_first(g_1, t_start) - t_start) / h_safe;
        const double n_2 = flow_of(up2) * cycle / (3600.0 * up2.lanes()) -
                           (max_keep_first(g_2, t_start) - t_start) / h_safe;
        l_ds = max_keep_first(g_x - max_keep_first(n_1 + n_2, 0.0) * h, 0.0);
      }
    }
    const double t_l =
        max_keep_first(lg.overlap_lost_time_s + l_ds + lg.start_up_lost_time_s + y - lg.extension_of_green_s, 0.0);
    r.demand_starvation_lost_time_s = l_ds;
    r.adjusted_lost_time_s = t_l;
    r.effective_green_s = max_keep_first(y + total_green(lg.greens) - t_l, 0.0);
  }
}

void compute_capacities(Interchange& ic) {
  const double cycle = ic.cycle_length_s;
  for (std::size_t i = 0; i < ic.lane_groups.size() && i < ic.results.size(); ++i) {
    const LaneGroupInput& lg = ic.lane_groups[i];
    LaneGroupResult& r = ic.results[i];
    if (std::holds_alternative<FreeFlow>(lg.control)) {
      r.vc_ratio = 0.0;
      continue;
    }
    double c = 0.0;
    if (const auto* y = std::get_if<YieldTurnInput>(&lg.control)) {
      // The gap-acceptance capacity is that of one lane (its conflicting
      // flows are per lane): the group has it in each of its lanes.
      c = cycle > 0.0 ? yield_capacity(*y, cycle) * lanes_of(lg) : 0.0;
    } else {
      c = r.sat_flow.value_or(0.0) * r.effective_green_s.value_or(0.0) / cycle;
    }
    r.capacity = c;
    r.vc_ratio = c > 0.0 ? r.flow_rate / c : kInf;
  }
}

void compute_upstream_filtering(Interchange& ic) {
  auto filtering = [&](M external) {
    const LaneGroupResult* r = lane_group_result(ic, external);
    if (!r || !r->vc_ratio) return 1.0;
    const double m = utils::clamp_keep_nan(*r->vc_ratio, 0.0, 1.0);
    return max_keep_first(1.0 - 0.91 * std::pow(m, 2.68), 0.09);
  };
  const double i_eb = filtering(M::EbExtThrough);
  const double i_wb = filtering(M::WbExtThrough);
  for (std::size_t i = 0; i < ic.lane_groups.size() && i < ic.results.size(); ++i) {
    const LaneGroupInput& lg = ic.lane_groups[i];
    double f = 1.0;
    if (lg.upstream_filtering_override) {
      f = *lg.upstream_filtering_override;
    } else if (lg.movement == M::EbIntThrough || lg.movement == M::EbIntLeft) {
      f = i_eb;
    } else if (lg.movement == M::WbIntThrough || lg.movement == M::WbIntLeft) {
      f = i_wb;
    }
    ic.results[i].upstream_filtering = f;
  }
}

void compute_delays(Interchange& ic) {
  for (std::size_t i = 0; i < ic.lane_groups.size() && i < ic.results.size(); ++i) {
    const LaneGroupInput& lg = ic.lane_groups[i];
    LaneGroupResult& r = ic.results[i];
    if (std::holds_alternative<Signalized>(lg.control)) {
      signalized_delays(ic, lg, r);
    } else if (std::holds_alternative<YieldTurnInput>(lg.control)) {
      yield_delay(ic, lg, r);
    } else {
      r.control_delay_s = 0.0;
    }
  }
}

}  // namespace hcm::ramp_terminals
