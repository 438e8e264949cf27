#pragma once
// HCM Chapter 25 oversaturated procedure: from the first period in which a
// segment's demand exceeds its capacity, vehicles move through the facility
// in short time steps, node by node. Each node passes the least of what
// wants to cross it, the capacities, what the on-ramp leaves room for, the
// storage left in the downstream segment and, after a capacity increase,
// what a backward wave from downstream lets through. Queues on the
// mainline, on the on-ramps and at the facility entry carry over from step
// to step and from period to period.
//
// Units: veh/h at the interface; vehicles per time step inside a period;
// lengths in miles; densities in veh/mi/ln. Nodes as in freeway_facilities.hpp.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace hcm::freeway_facilities {

struct FreewayFacility;

// One oversaturated period, as the driver prepares it.
struct OversatPeriodInput {
  std::vector<double> capacity;              // [segment], veh/h
  std::vector<double> demand;                // [segment], veh/h
  std::vector<double> on_ramp_demand;        // [node], veh/h
  std::vector<double> off_ramp_demand;       // [node], veh/h
  std::vector<double> on_ramp_capacity;      // [node], veh/h; 0 where no on-ramp flows
  std::vector<std::optional<double>> metering_rate;  // [node], veh/h
  std::vector<double> background_density;    // [segment], veh/mi/ln
  std::vector<double> diverge_fraction;      // [node], this period
  std::vector<double> diverge_fraction_prev; // [node], the previous period
  std::vector<bool> capacity_recovery;       // [segment]
  double mainline_demand = 0.0;              // veh/h
};

struct OversatPeriodResult {
  std::vector<double> served_flow;           // [segment], veh/h
  std::vector<double> avg_vehicles;          // [segment]
  std::vector<double> avg_density;           // [segment], veh/mi/ln
  std::vector<bool> had_queue;               // [segment]
  std::vector<double> queue_vehicles;        // [segment], at the end
  std::vector<double> queue_length_ft;       // [segment], at the end
  std::vector<double> on_ramp_queue;         // [node], veh at the end
  std::vector<double> on_ramp_flow;          // [node], veh/h
  std::vector<double> off_ramp_flow;         // [node], veh/h
  std::vector<double> entry_queue;           // one value: veh waiting at the entry
};

// Flow each segment receives when every upstream segment passes at most its
// capacity: x = mainline; x = min(x + on[i] - off[i], capacity[i]) (the
// uncapped value when the comparison is undecided).
std::vector<double> expected_demand(const std::vector<double>& capacities, const std::vector<double>& on_by_node,
                                    const std::vector<double>& off_by_node, double mainline_demand);

class OversaturatedEngine {
 public:
  // Every history keeps the newest this many steps (one hour at 15 s).
  static constexpr std::size_t kHistoryLimit = 240;

  // Lengths and lanes from the facility; the time step must give at least
  // one step per period (FreewayFacility::validate sees to that).
  explicit OversaturatedEngine(const FreewayFacility& f);

  // Runs one period and carries its queues on to the next.
  OversatPeriodResult run_period(const OversatPeriodInput& in);

  std::uint64_t steps_per_period() const noexcept { return steps_per_period_; }

 private:
  using History = std::deque<double>;
  struct Lagged {
    double value = 0.0;
    bool ok = false;
  };
  static void record(History& h, double v);
  static Lagged lagged(const History& h, double steps_back);

  std::size_t n_;
  std::vector<double> length_mi_;
  std::vector<double> length_ft_;            // caps the queue length exactly
  std::vector<double> lanes_;
  std::vector<double> vehicles_;
  std::vector<double> queue_vehicles_;
  std::vector<double> segment_outflow_;
  std::vector<double> node_flow_;            // mainline crossing each node, last step
  std::vector<double> on_ramp_flow_;         // last step
  std::vector<double> storage_limit_;        // last step
  std::vector<double> wave_limit_;           // last step
  std::vector<double> on_ramp_queue_;
  std::vector<double> cumulative_demand_;    // finished periods
  std::vector<double> cumulative_inflow_;
  std::vector<History> mf_history_;          // [node] ramp-adjusted mainline limit
  std::vector<History> storage_history_;     // [node]
  std::vector<History> wave_history_;        // [node]
  std::vector<History> off_history_;         // [node] off-ramp flow
  std::vector<History> capacity_history_;    // [segment] step capacity
  std::vector<std::uint64_t> recovery_steps_;  // steps since a capacity recovery
  std::uint64_t steps_per_period_;
  double steps_per_hour_;
  double f_hv_;
  double jam_density_;
  double queue_discharge_drop_;
  double entry_queue_ = 0.0;
  bool set_up_ = false;
};

}  // namespace hcm::freeway_facilities
