#include "hcm/freeway_facilities/oversaturated.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "hcm/freeway_facilities/freeway_facilities.hpp"
#include "hcm/utils/numeric.hpp"

namespace hcm::freeway_facilities {
namespace {

using utils::max_keep_first;
using utils::min_keep_first;

// "No limit" for the node limits; large enough never to bind, finite so
// that sums with it stay ordinary numbers.
constexpr double kUnlimited = 1e12;
// Vehicles below this count are no queue.
constexpr double kQueueEpsilon = 0.001;
// Density at capacity, pc/mi/ln: the foot of the queue-density line.
constexpr double kCapacityDensityPc = 45.0;
constexpr double kFeetPerMile = 5280.0;

// Every minimum of a node limit keeps its first operand when the comparison
// is undecided, so an undefined (NaN) demand stays visible.
double min_of(std::initializer_list<double> values) {
  auto it = values.begin();
  double m = *it;
  for (++it; it != values.end(); ++it) m = min_keep_first(m, *it);
  return m;
}

}  // namespace

std::vector<double> expected_demand(const std::vector<double>& capacities, const std::vector<double>& on_by_node,
                                    const std::vector<double>& off_by_node, double mainline_demand) {
  std::vector<double> ed(capacities.size());
  double x = mainline_demand;
  for (std::size_t i = 0; i < capacities.size(); ++i) {
    x = min_keep_first(x + on_by_node[i] - off_by_node[i], capacities[i]);
    ed[i] = x;
  }
  return ed;
}

OversaturatedEngine::OversaturatedEngine(const FreewayFacility& f)
    : n_(f.segments.size()),
      length_mi_(n_),
      length_ft_(n_),
      lanes_(n_),
      vehicles_(n_, 0.0),
      queue_vehicles_(n_, 0.0),
      segment_outflow_(n_, 0.0),
      node_flow_(n_ + 1, 0.0),
      on_ramp_flow_(n_ + 1, 0.0),
      storage_limit_(n_ + 1, kUnlimited),
      wave_limit_(n_ + 1, kUnlimited),
      on_ramp_queue_(n_ + 1, 0.0),
      cumulative_demand_(n_, 0.0),
      cumulative_inflow_(n_, 0.0),
      mf_history_(n_ + 1),
      storage_history_(n_ + 1),
      wave_history_(n_ + 1),
      off_history_(n_ + 1),
      capacity_history_(n_),
      recovery_steps_(n_, 0),
      // A negative quotient gives no step; validate keeps the step in range.
      steps_per_period_(utils::saturating_round<std::uint64_t>(900.0 / f.time_step_s)),
      steps_per_hour_(3600.0 / f.time_step_s),
      f_hv_(heavy_vehicle_factor(f)),
      jam_density_(f.jam_density_pc),
      queue_discharge_drop_(f.queue_discharge_drop) {
  for (std::size_t i = 0; i < n_; ++i) {
    length_ft_[i] = f.segments[i].length_ft;
    length_mi_[i] = length_ft_[i] / kFeetPerMile;
    lanes_[i] = static_cast<double>(f.segments[i].lanes);
  }
}

void OversaturatedEngine::record(History& h, double v) {
  if (h.size() >= kHistoryLimit) h.pop_front();
  h.push_back(v);
}

// The value `steps_back` steps before the newest entry's successor: position
// x = entries - steps_back counted from 1 (newest last), interpolated
// between its neighbours. No value exists before the first entry, nor
// after the newest (a negative lag, which a non-physical jam density or
// capacity can give).
OversaturatedEngine::Lagged OversaturatedEngine::lagged(const History& h, double steps_back) {
  const std::size_t entries = h.size();
  if (entries == 0) return {};
  const double x = static_cast<double>(entries) - steps_back;
  if (!(x >= 1.0) || x > static_cast<double>(entries)) return {};
  const double lower = std::floor(x);
  const auto i = utils::saturating_cast<std::size_t>(lower);
  const std::size_t j = std::min(entries - 1, utils::saturating_cast<std::size_t>(std::ceil(x)) - 1);
  const double frac = x - lower;
  return {(1.0 - frac) * h[i - 1] + frac * h[j], true};
}

OversatPeriodResult OversaturatedEngine::run_period(const OversatPeriodInput& in) {
  const std::size_t n = n_;
  const double e = steps_per_hour_;

  // 1. The period starts from the background count plus the carried queue.
  std::vector<double> background(n);
  for (std::size_t j = 0; j < n; ++j) {
    background[j] = in.background_density[j] * lanes_[j] * length_mi_[j];
    vehicles_[j] = background[j] + queue_vehicles_[j];
  }

  // 2. The first oversaturated period starts from the flows its upstream
  // segments could pass.
  if (!set_up_) {
    const std::vector<double> ed =
        expected_demand(in.capacity, in.on_ramp_demand, in.off_ramp_demand, in.mainline_demand);
    for (std::size_t j = 0; j < n; ++j) segment_outflow_[j] = ed[j] / e;
    node_flow_[0] = min_keep_first(in.mainline_demand, in.capacity[0]) / e;
    for (std::size_t k = 1; k <= n; ++k) node_flow_[k] = ed[k - 1] * (1.0 - in.diverge_fraction[k]) / e;
    for (std::size_t k = 0; k <= n; ++k) on_ramp_flow_[k] = in.on_ramp_demand[k] / e;
    set_up_ = true;
  }

  // 3. Step capacities, and the backward-wave travel time W (in steps) of
  // each segment whose capacity recovers this period.
  std::vector<double> c(n);
  std::vector<double> wave_steps(n, 0.0);
  for (std::size_t j = 0; j < n; ++j) {
    c[j] = in.capacity[j] / e;
    if (in.capacity_recovery[j]) {
      wave_steps[j] = length_mi_[j] * e * (jam_density_ - kCapacityDensityPc) * lanes_[j] * f_hv_ / in.capacity[j];
    } else {
      recovery_steps_[j] = 0;
    }
  }

  std::vector<double> sum_out(n, 0.0), sum_vehicles(n, 0.0), sum_in(n + 1, 0.0), sum_off(n + 1, 0.0);
  std::vector<bool> had_queue(n, false);
  std::vector<double> queue_density(n, jam_density_ * f_hv_);  // KQ of the last step

  std::vector<double> cs(n), off(n + 1), inflow(n + 1), u(n + 1), mf(n + 1), storage(n + 1), wave(n + 1), out(n);
  for (std::uint64_t step = 0; step < steps_per_period_; ++step) {
    // 4.1 A discharging queue lowers the capacity of the segment it leaves into.
    cs = c;
    if (entry_queue_ > kQueueEpsilon) cs[0] = (1.0 - queue_discharge_drop_) * cs[0];
    for (std::size_t p = 0; p + 1 < n; ++p) {
      if (queue_vehicles_[p] > kQueueEpsilon) cs[p + 1] = (1.0 - queue_discharge_drop_) * cs[p + 1];
    }

    // 4.2 Node by node, upstream to downstream.
    std::fill(off.begin(), off.end(), 0.0);
    std::fill(inflow.begin(), inflow.end(), 0.0);
    std::fill(u.begin(), u.end(), 0.0);
    std::fill(mf.begin(), mf.end(), kUnlimited);
    std::fill(storage.begin(), storage.end(), kUnlimited);
    std::fill(wave.begin(), wave.end(), kUnlimited);
    for (std::size_t k = 0; k <= n; ++k) {
      double wanting;
      if (k == 0) {
        wanting = entry_queue_ + in.mainline_demand / e;
      } else {
        // Vehicles still owed from earlier periods leave with the previous
        // period's split, the rest with this period's.
        const double fraction = in.diverge_fraction[k];
        if (fraction > 0.0) {
          const double upstream = u[k - 1] + inflow[k - 1];
          const double backlog = max_keep_first(cumulative_demand_[k - 1] - cumulative_inflow_[k - 1], 0.0);
          const double previous = in.diverge_fraction_prev[k];
          if (backlog <= kQueueEpsilon) {
            off[k] = upstream * fraction;
          } else if (backlog >= upstream) {
            off[k] = upstream * previous;
          } else {
            off[k] = (upstream - backlog) * fraction + backlog * previous;
          }
        }
        wanting = u[k - 1] + inflow[k - 1] - off[k] + queue_vehicles_[k - 1];
      }
      if (k == n) {
        u[n] = min_keep_first(wanting, cs[n - 1]);
        break;
      }

      // On-ramp: it gets what the mainline leaves of the room downstream,
      // but never less than its share V / 2N, unless its own capacity or a
      // metering rate holds it lower; the rest waits on the ramp.
      if (in.on_ramp_demand[k] > 0.0 || on_ramp_queue_[k] > 0.0) {
        const double available =
            min_of({cs[k], node_flow_[k + 1] + on_ramp_flow_[k], on_ramp_flow_[k] + wave_limit_[k]});
        double ramp_limit = max_keep_first(available - wanting, available / (2.0 * lanes_[k]));
        if (in.on_ramp_capacity[k] > 0.0) ramp_limit = min_keep_first(ramp_limit, in.on_ramp_capacity[k] / e);
        if (in.metering_rate[k]) ramp_limit = min_keep_first(ramp_limit, *in.metering_rate[k] / e);
        const double waiting = in.on_ramp_demand[k] / e + on_ramp_queue_[k];
        if (ramp_limit >= waiting) {
          inflow[k] = waiting;
          on_ramp_queue_[k] = 0.0;
        } else {
          inflow[k] = max_keep_first(ramp_limit, 0.0);
          on_ramp_queue_[k] = waiting - inflow[k];
        }
      }
      if (inflow[k] > 0.0) mf[k] = min_of({cs[k] - inflow[k], storage_limit_[k], wave_limit_[k]});

      // After a capacity increase the segment passes what the backward wave
      // brings from downstream, W steps late, once W steps have passed.
      if (in.capacity_recovery[k] && static_cast<double>(recovery_steps_[k]) >= wave_steps[k]) {
        const double w = wave_steps[k];
        const Lagged m = lagged(mf_history_[k + 1], w);
        const Lagged s = lagged(storage_history_[k + 1], w);
        const Lagged wl = lagged(wave_history_[k + 1], w);
        const Lagged o = lagged(off_history_[k + 1], w);
        const Lagged qk = lagged(capacity_history_[k], w);
        const Lagged q1 = k + 1 < n ? lagged(capacity_history_[k + 1], w) : Lagged{kUnlimited, true};
        if (m.ok && s.ok && wl.ok && o.ok && qk.ok && q1.ok) {
          wave[k] = min_of({m.value, s.value + o.value, wl.value + o.value, qk.value, q1.value + o.value}) - off[k];
        }
      }

      // Storage left in the segment at its queue density.
      const double kq = c[k] <= 0.0 ? jam_density_ * f_hv_
                                    : jam_density_ * f_hv_ - (segment_outflow_[k] / c[k]) *
                                                                 (jam_density_ - kCapacityDensityPc) * f_hv_;
      queue_density[k] = kq;
      storage[k] = kq * lanes_[k] * length_mi_[k] + segment_outflow_[k] - inflow[k] - vehicles_[k];

      u[k] = max_keep_first(
          min_of({wanting, mf[k], storage[k], wave[k], cs[k], k == 0 ? kUnlimited : cs[k - 1]}), 0.0);
    }

    // 4.3 What could not enter waits at the entry.
    entry_queue_ = max_keep_first(entry_queue_ + in.mainline_demand / e - u[0], 0.0);

    // 4.4 Vehicle balance of every segment.
    for (std::size_t j = 0; j < n; ++j) {
      out[j] = u[j + 1] + off[j + 1];
      vehicles_[j] += u[j] + inflow[j] - out[j];
      cumulative_inflow_[j] += u[j] + inflow[j];
      vehicles_[j] = max_keep_first(vehicles_[j], background[j]);
      queue_vehicles_[j] = max_keep_first(vehicles_[j] - background[j], 0.0);
      if (queue_vehicles_[j] > kQueueEpsilon) had_queue[j] = true;
      sum_out[j] += out[j];
      sum_vehicles[j] += vehicles_[j];
    }
    // 4.5
    for (std::size_t k = 0; k <= n; ++k) {
      sum_in[k] += inflow[k];
      sum_off[k] += off[k];
    }
    // 4.6 State for the next step.
    segment_outflow_ = out;
    node_flow_ = u;
    on_ramp_flow_ = inflow;
    storage_limit_ = storage;
    wave_limit_ = wave;
    for (std::size_t k = 0; k <= n; ++k) {
      record(mf_history_[k], mf[k]);
      record(storage_history_[k], storage[k]);
      record(wave_history_[k], wave[k]);
      record(off_history_[k], off[k]);
    }
    for (std::size_t j = 0; j < n; ++j) {
      record(capacity_history_[j], cs[j]);
      if (in.capacity_recovery[j]) ++recovery_steps_[j];
    }
  }

  // 5. The demand of this period is now owed.
  const double steps = static_cast<double>(steps_per_period_);
  for (std::size_t j = 0; j < n; ++j) cumulative_demand_[j] += (steps / e) * in.demand[j];

  // 6. Period results.
  OversatPeriodResult r;
  r.served_flow.resize(n);
  r.avg_vehicles.resize(n);
  r.avg_density.resize(n);
  r.queue_length_ft.resize(n);
  for (std::size_t j = 0; j < n; ++j) {
    r.served_flow[j] = sum_out[j] * e / steps;
    r.avg_vehicles[j] = sum_vehicles[j] / steps;
    r.avg_density[j] = r.avg_vehicles[j] / (length_mi_[j] * lanes_[j]);
    if (queue_vehicles_[j] > kQueueEpsilon) {
      const double per_mile = max_keep_first(queue_density[j] - in.background_density[j], 1.0) * lanes_[j];
      // Capped at the segment's own length in feet: the length in miles
      // times 5280 can exceed it in the last bit.
      r.queue_length_ft[j] = min_keep_first(queue_vehicles_[j] / per_mile * kFeetPerMile, length_ft_[j]);
    } else {
      r.queue_length_ft[j] = 0.0;
    }
  }
  r.had_queue = std::move(had_queue);
  r.queue_vehicles = queue_vehicles_;
  r.on_ramp_queue = on_ramp_queue_;
  r.on_ramp_flow.resize(n + 1);
  r.off_ramp_flow.resize(n + 1);
  for (std::size_t k = 0; k <= n; ++k) {
    r.on_ramp_flow[k] = sum_in[k] * e / steps;
    r.off_ramp_flow[k] = sum_off[k] * e / steps;
  }
  r.entry_queue = {entry_queue_};
  return r;
}

}  // namespace hcm::freeway_facilities
