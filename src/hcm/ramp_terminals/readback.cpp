// Reading an analysed interchange back. The document writes every
// non-finite result as null, and the reader takes a null result float as NaN
// and a null optional result as absent; a saved study must answer as the
// analysed object did, so each null is read here as what the rest of the
// document says it stood for.
//
// What the analysis can write as null, and what tells it apart:
// - O-D flow rates, lane-group flows and O-D demands are od / PHF (or a
//   finite override), at least 0: null only past the range of a double, +inf.
// - X = v / c is at least 0, +inf without capacity (with or without flow)
//   or past the range of a double: a null X beside a capacity is +inf.
// - d1 and d2 of a signalized group are at least 0 and never NaN: +inf for
//   a group with demand and no capacity, or past the range of a double. A
//   back of queue is null for such a group (not computed: it stays absent)
//   and +inf past the range of a double for any other.
// - d3, the control delays, R_Q, the O-D delays and ETTs and the interchange
//   ETT are recomputed from the figures they are made of, by the analysis's
//   own formulas: each is +inf where its parts are unbounded, and NaN only
//   where they give NaN (+inf less +inf in d3 with an unbounded flow and an
//   initial queue, say). A recomputed figure replaces a null only when it is
//   not finite: a finite one would mean that the results are not those of
//   the inputs beside them, and the null is left as read.
// - An O-D or interchange ETT that is not finite grades F: a null ETT is
//   restored only beside LOS F; the interchange's null ETT beside a null LOS
//   (no reported demand) stays absent.
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <variant>

#include "hcm/ramp_terminals/ramp_terminals.hpp"

namespace hcm::ramp_terminals {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A result float read from null (a document holds no NaN otherwise).
bool read_null(double x) { return std::isnan(x); }

void restore_if_unbounded(double& field, double recomputed) {
  if (!std::isfinite(recomputed)) field = recomputed;
}

void restore_if_unbounded(std::optional<double>& field, double recomputed) {
  if (!std::isfinite(recomputed)) field = recomputed;
}

void restore_lane_group(const Interchange& ic, const LaneGroupInput& lg, LaneGroupResult& r) {
  if (read_null(r.flow_rate)) r.flow_rate = kInf;
  // A free-flow group has X 0 and a control delay of 0; a group without a
  // capacity was never analysed.
  if (std::holds_alternative<FreeFlow>(lg.control) || !r.capacity) return;
  const double v = r.flow_rate;
  const double c = *r.capacity;
  if (!r.vc_ratio) r.vc_ratio = kInf;

  if (std::holds_alternative<YieldTurnInput>(lg.control)) {
    if (!r.control_delay_s) restore_if_unbounded(r.control_delay_s, yield_control_delay(ic, lg, v, c));
    return;
  }

  if (!r.uniform_delay_s) r.uniform_delay_s = kInf;
  if (!r.incremental_delay_s) r.incremental_delay_s = kInf;
  if (!r.initial_queue_delay_s) {
    restore_if_unbounded(r.initial_queue_delay_s,
                         initial_queue_delay(ic.analysis_period_h, lg.initial_queue_veh, v, c));
  }
  if (!r.control_delay_s && r.initial_queue_delay_s) {
    restore_if_unbounded(r.control_delay_s, *r.uniform_delay_s + *r.incremental_delay_s + *r.initial_queue_delay_s);
  }
  const bool unserved = v > 0.0 && !(c > 0.0);
  if (unserved) return;  // no back of queue, no storage ratio
  if (!r.back_of_queue_veh) r.back_of_queue_veh = kInf;
  if (!r.queue_storage_ratio) {
    if (const std::optional<double> ratio = queue_storage_ratio(lg, *r.back_of_queue_veh)) {
      restore_if_unbounded(r.queue_storage_ratio, *ratio);
    }
  }
}

void restore_od(const Interchange& ic, OdResult& od) {
  if (read_null(od.demand)) od.demand = kInf;
  if (od.los != LevelOfService::F) return;
  if (read_null(od.control_delay_s)) restore_if_unbounded(od.control_delay_s, path_control_delay(ic, od.movement));
  if (read_null(od.edtt_s)) {
    const auto k = static_cast<std::size_t>(od.movement) % kOdMovementCount;
    restore_if_unbounded(od.edtt_s, extra_distance_travel_time(ic.extra_distances[k], ic.extra_distance_speed_mph));
  }
  if (read_null(od.ett_s)) restore_if_unbounded(od.ett_s, od.control_delay_s + od.edtt_s);
}

}  // namespace

void restore_unbounded(Interchange& ic) {
  if (ic.od_adjusted) {
    for (std::size_t k = 0; k < kOdMovementCount; ++k) {
      double& rate = (*ic.od_adjusted)[static_cast<OdMovement>(k)];
      if (read_null(rate)) rate = kInf;
    }
  }
  // The analysis writes results[i] for lane_groups[i]; an entry that does
  // not pair with its lane group (a document edited by hand) is left as read.
  for (std::size_t i = 0; i < ic.results.size() && i < ic.lane_groups.size(); ++i) {
    if (ic.results[i].movement == ic.lane_groups[i].movement) restore_lane_group(ic, ic.lane_groups[i], ic.results[i]);
  }
  for (OdResult& od : ic.od_results) restore_od(ic, od);
  if (!ic.interchange_ett_s && ic.interchange_los == LevelOfService::F) {
    if (const std::optional<double> ett = demand_weighted_ett(ic.od_results)) {
      restore_if_unbounded(ic.interchange_ett_s, *ett);
    }
  }
}

}  // namespace hcm::ramp_terminals
