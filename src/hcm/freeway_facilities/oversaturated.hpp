#pragma once
// HCM Chapter 25 oversaturated procedure: from the first period in which a
// segment's demand exceeds its capacity, vehicles move through the facility
// in short time steps, node by node. Each node passes the least of what
// wants to cross it, the capacities, what the on-ramp leaves room for, the
// storage left in the downstream segment and, after a capacity increase,
// what a backward wave from downstream lets through. Queues on the
// mainline, on the on-ramps and at the facility entry carry over from step
// to step and from period to period. No segment ends a step above jam
// density. Every period moves 15 minutes of vehicles, in steps of at most
// 15 s (period_steps).
//
// Units: veh/h at the interface; vehicles per time step inside a period;
// lengths in miles; densities in veh/mi/ln. Nodes as in freeway_facilities.hpp.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "hcm/freeway_facilities/freeway_facilities.hpp"

namespace hcm::freeway_facilities {

// Density at capacity, pc/mi/ln: the foot of the queue-density line.
inline constexpr double kCapacityDensityPc = 45.0;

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
  // Whether a later step can read this period's histories (only the
  // backward-wave limit of a recovering segment does, within
  // kHistoryLimit steps); when not, the engine counts its steps without
  // writing them.
  bool record_history = true;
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
// The same into `out` (resized to the segments).
void expected_demand(const std::vector<double>& capacities, const std::vector<double>& on_by_node,
                     const std::vector<double>& off_by_node, double mainline_demand, std::vector<double>& out);

// The engine keeps every per-node value of one run in flat arrays sized when
// the run starts; a time step allocates nothing. An engine reused for
// another run (reset) keeps its storage, so the scenarios of a reliability
// run allocate it once.
class OversaturatedEngine {
 public:
  // Every history keeps the newest this many steps (one hour at 15 s).
  static constexpr std::size_t kHistoryLimit = 240;
  // "No limit" for the node limits; large enough never to bind, finite so
  // that sums with it stay ordinary numbers.
  static constexpr double kNoLimit = 1e12;

  OversaturatedEngine() = default;
  // Lengths and lanes from the facility; the time step must give at least
  // one step per period (FreewayFacility::validate sees to that).
  explicit OversaturatedEngine(const FreewayFacility& f) { reset(f); }

  // Starts a new run over `f`: empty queues, no history, nothing set up.
  void reset(const FreewayFacility& f);

  // Runs one period and carries its queues on to the next.
  OversatPeriodResult run_period(const OversatPeriodInput& in);
  // The same, writing into `out` (its lists keep their storage).
  void run_period(const OversatPeriodInput& in, OversatPeriodResult& out);

  std::uint64_t steps_per_period() const noexcept { return steps_per_period_; }

  // The vehicle balance of each segment over the last period run: start =
  // carried, or less where the period start would have raised a queued
  // segment's count (more only up to the new background); start + entered -
  // left + floor = end, the floor being what the background count added
  // (never negative: no vehicle is lost).
  struct VehicleAccount {
    double carried = 0.0;   // vehicles the previous period's last step left (0 in the first)
    double start = 0.0;     // vehicles the period started with
    double entered = 0.0;   // mainline and on-ramp vehicles that entered
    double left = 0.0;      // vehicles that left, by the mainline and the off-ramp
    double floor = 0.0;     // vehicles added to keep the count at its background (end - the rest)
    double end = 0.0;       // vehicles at the period's end
    double queue = 0.0;     // of them, queued above the background
  };
  std::vector<VehicleAccount> vehicle_accounts() const;

 private:
  // Segment k as the run fixes it.
  struct Segment {
    double length_mi = 0.0;
    double length_ft = 0.0;               // caps the queue length exactly
    double lanes = 0.0;
    double two_lanes = 0.0;               // 2 x lanes, the on-ramp share's divisor
    double mainline_share = 0.0;          // 1 - 1 / 2N, the mainline's share of a merge's room
    double lane_miles = 0.0;              // lanes x length
    double jam_vehicles = 0.0;            // vehicles at jam density
  };
  // Node k and segment k downstream of it (node n has no segment): the
  // period's inputs in per-step units, the state carried from step to step
  // and the period sums. One step walks this array once, upstream to
  // downstream.
  struct Node {
    // This period, per step.
    double capacity = 0.0;                // c = capacity / e
    double capacity_dropped = 0.0;        // (1 - queue discharge drop) x c
    double receiving_rate = 0.0;          // c / ((jam - 45) fHV x lanes x length), 0 when jam <= 45
    double background = 0.0;              // background vehicles
    double wave_steps = 0.0;              // W, steps
    double diverge_fraction = 0.0;
    double diverge_fraction_prev = 0.0;
    double ramp_demand = 0.0;             // on-ramp demand / e
    double ramp_capacity = 0.0;           // on-ramp capacity / e
    double metering = 0.0;                // metering rate / e
    double off_demand = 0.0;              // off-ramp demand / e
    bool ramp_active = false;             // on-ramp demand > 0
    bool ramp_limited = false;            // on-ramp capacity > 0
    bool metered = false;
    bool recovering = false;              // capacity-recovery flag
    bool had_queue = false;
    std::uint64_t recovery_steps = 0;     // steps since a capacity recovery
    // The last step (the step being computed overwrites them in turn).
    double step_capacity = 0.0;           // cs
    double off = 0.0;                     // off-ramp flow leaving at the node
    double inflow = 0.0;                  // on-ramp flow entering at the node
    double flow = 0.0;                    // mainline flow u crossing the node
    double ramp_adjusted_limit = kNoLimit;  // MF
    double storage_limit = kNoLimit;      // S
    double wave_limit = kNoLimit;         // WL
    double queue_density = 0.0;           // KQ
    double segment_outflow = 0.0;
    double smoothed_outflow = 0.0;        // outflow smoothed over 15 s, for KQ (steps under 15 s)
    double vehicles = 0.0;
    double queue_vehicles = 0.0;
    double on_ramp_queue = 0.0;
    double cumulative_demand = 0.0;       // finished periods
    double cumulative_inflow = 0.0;
    double off_owed = 0.0;                // off-ramp demand so far less the off-ramp flow
    // Period sums.
    double sum_out = 0.0;
    double sum_vehicles = 0.0;
    double sum_in = 0.0;
    double sum_off = 0.0;
  };
  // What one step records at one node; the capacity is segment k's.
  struct HistoryEntry {
    double ramp_adjusted_limit;
    double storage_limit;
    double wave_limit;
    double off;
    double capacity;
  };
  // Where a lag falls among the recorded steps: the rows on either side and
  // the weight of the later one; no rows when no value exists there.
  struct LagPosition {
    const HistoryEntry* before = nullptr;
    const HistoryEntry* after = nullptr;
    double frac = 0.0;
  };
  // The first and last node of a step whose storage limit fell below 0 (the
  // on-ramp alone may overfill its segment there); none when first > last.
  struct ShortStorage {
    std::size_t first;
    std::size_t last;
  };
  void start_period(const OversatPeriodInput& in);
  // One time step: the HCM node loop, then the segments' vehicle balances.
  // With `Smoothing` (steps under 15 s) the queue density follows the
  // smoothed outflow, else the last step's.
  template <bool Smoothing>
  void step();
  // The queue density KQ (Chapter 25), veh/mi/ln: jam density less
  // (jam - 45) x fHV in proportion to a segment's outflow against its
  // capacity (both per step); jam density where it has no capacity.
  struct QueueDensity {
    double jam;         // jam density x fHV
    double jam_excess;  // jam density - 45, pc/mi/ln
    double f_hv;
    double operator()(double capacity, double outflow) const noexcept {
      return capacity <= 0.0 ? jam : jam - (outflow / capacity) * jam_excess * f_hv;
    }
  };
  QueueDensity queue_density() const noexcept {
    return {jam_density_ * f_hv_, jam_density_ - kCapacityDensityPc, f_hv_};
  }
  // The backward-wave room of segment k, recovering, this step (before its
  // on-ramp's share), or nothing while no limit applies yet.
  std::optional<double> wave_room(std::size_t k) const;
  // The on-ramp flow entering at node k this step.
  static double on_ramp_inflow(Node& node, const Segment& seg, const Node& next, double cs, double mainline_wish,
                               double room);
  static double off_ramp_flow(const Node& at, const Node& up, double entering);
  // Vehicle balance, period sums and history row of every segment once the
  // node loop has set the step's flows, holding a segment the flows would
  // leave above jam density.
  template <bool Smoothing>
  void settle_segments(ShortStorage short_storage);
  template <bool Smoothing, bool OffFinal>
  void settle(std::size_t k, Node& node, double out, double entered, double vehicles, HistoryEntry* row);
  static void hold_to(Node& node, const Segment& seg, Node& down, double most, double& entered, double& out,
                      double& vehicles);
  LagPosition lag_position(double steps_back) const;
  // The value of `field` at node k at that position.
  static double lagged(const LagPosition& at, std::size_t k, double HistoryEntry::*field);

  std::size_t n_ = 0;
  std::vector<Segment> segments_;            // n
  std::vector<Node> nodes_;                  // n + 1
  // Per segment, how the period started: the count the last step left, the
  // count the period starts with, the cumulative inflow then.
  struct PeriodStart {
    double carried = 0.0;
    double vehicles = 0.0;
    double inflow = 0.0;
  };
  std::vector<PeriodStart> period_start_;    // n
  // The newest kHistoryLimit steps, one row of n + 1 entries per step, in a
  // ring: step s (counted from the run's start) in row s mod kHistoryLimit.
  // A row is written only in periods whose input asks for it.
  std::unique_ptr<HistoryEntry[]> history_;
  std::size_t history_capacity_ = 0;
  std::uint64_t recorded_ = 0;               // steps of this run so far (rows written or not)
  std::uint64_t steps_per_period_ = 0;
  double steps_per_hour_ = 0.0;
  double f_hv_ = 0.0;
  double jam_density_ = 0.0;
  double queue_discharge_drop_ = 0.0;
  double mainline_step_ = 0.0;               // mainline demand / e, this period
  double entry_queue_ = 0.0;
  double smoothing_ = 1.0;                   // weight of a step's outflow in the smoothed outflow
  bool set_up_ = false;
  bool may_overfill_ = false;                // this period, a step can leave a segment above jam
  bool record_history_ = true;               // this period
};

// The working storage of FreewayFacility::run_analysis: the engine, one
// period's input and result, node vectors and per-segment lists. Kept by a
// caller that runs many analyses (a reliability run's scenarios) so that
// each reuses what the first allocated; its contents between runs mean
// nothing.
struct AnalysisWorkspace {
  OversaturatedEngine engine;
  OversatPeriodInput input;
  OversatPeriodResult result;
  std::vector<double> flows;                       // [segment]
  std::vector<double> on_ramp;                     // [node]
  std::vector<double> off_ramp;                    // [node]
  std::vector<double> on_ramp_prev;                // [node], the previous period
  std::vector<double> off_ramp_prev;               // [node], the previous period
  std::vector<double> expected;                    // [segment], expected demand
  std::vector<std::uint8_t> recovery;              // [period][segment] capacity-recovery flags
  std::vector<std::uint8_t> period_recovery;       // [period], any segment recovers
  std::vector<std::optional<CellOverride>> overrides;  // [segment]
  // When set, called with each oversaturated period's result as the engine
  // leaves it (its ramp flows and queues are not all kept in the facility).
  std::function<void(std::size_t period, const OversatPeriodResult&)> on_period;
};

}  // namespace hcm::freeway_facilities
