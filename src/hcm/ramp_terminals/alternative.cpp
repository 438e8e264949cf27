// RCUT and MUT movements: junction delays, ETT and LOS (HCM Chapter 23,
// Part C, Equations 23-60 to 23-62, Exhibit 23-13).
#include "hcm/ramp_terminals/alternative.hpp"

#include <cmath>
#include <limits>
#include <type_traits>

#include "hcm/common/gap_acceptance.hpp"
#include "hcm/utils/json/json.hpp"
#include "hcm/utils/strings.hpp"
#include "hcm/utils/ranges.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::ramp_terminals {

Result<AlternativeIntersection> AlternativeIntersection::from_json(std::string_view text) {
  return utils::json::read<AlternativeIntersection>(text);
}

StopJunctionResult evaluate(const Stop& stop, double analysis_period_h) {
  const double v = stop.flow_veh_h;
  const double vc = stop.conflicting_flow_veh_h;
  const double tc = stop.critical_headway_s;
  const double tf = stop.followup_headway_s;
  const double T = analysis_period_h;

  StopJunctionResult out;
  // Potential capacity (Equation 20-39); with no conflicting flow the limit
  // is one vehicle per follow-up headway. With x = v_c t_f / 3600 the
  // difference 1 - e^(-x) cancels as x falls (its relative error is about
  // 2^-53 / x, and x underflows to 0 for a subnormal v_c, which made c
  // infinite), so the capacity rose and fell at random below a fraction of a
  // vehicle per hour. Below x = 1e-3 it is taken in the same equation's other
  // form, (3600 / t_f) e^(-v_c t_c / 3600) x / (1 - e^(-x)), whose last
  // factor (1 - e^(-x) from expm1) has the limit 1 at x = 0.
  constexpr double kCancellingX = 1e-3;
  double c = 0.0;
  const double x_f = vc * tf / 3600.0;
  if (vc > 0.0 && x_f >= kCancellingX) {
    c = vc * std::exp(-vc * tc / 3600.0) / (1.0 - std::exp(-vc * tf / 3600.0));
  } else if (vc > 0.0) {
    const double gaps = x_f > 0.0 ? x_f / -std::expm1(-x_f) : 1.0;
    c = 3600.0 / tf * std::exp(-vc * tc / 3600.0) * gaps;
  } else {
    c = 3600.0 / tf;
  }
  out.capacity_veh_h = c;

  if (c <= 0.0) {
    // No capacity at all: the movement never clears.
    out.control_delay_s = std::numeric_limits<double>::infinity();
    out.queue_95_veh = 0.0;
    out.vc_exceeds_one = true;
  } else if (v == 0.0) {
    // No flow: Equation 20-64's queueing term and the queue are 0, also
    // where a capacity just above 0 makes 3600 / c infinite (inf x 0).
    out.control_delay_s = 3600.0 / c + 5.0;
    out.queue_95_veh = 0.0;
  } else {
    // Control delay (Equation 20-64) and 95th-percentile queue (Equation 20-68).
    const double x = v / c;
    const double xm1 = x - 1.0;
    const double service = 3600.0 / c;
    out.control_delay_s = service + 900.0 * T * (xm1 + std::sqrt(xm1 * xm1 + service * x / (450.0 * T))) + 5.0;
    out.queue_95_veh = 900.0 * T * (xm1 + std::sqrt(xm1 * xm1 + service * x / (150.0 * T))) * (c / 3600.0);
    out.vc_exceeds_one = x > 1.0;
  }
  if (stop.storage_ft && out.queue_95_veh * stop.queue_spacing_ft > *stop.storage_ft) out.rq_exceeds_one = true;
  return out;
}

LevelOfService los_from_ett(double ett_s) { return common::signalized_los(ett_s); }

AltMovementResult evaluate(const AltMovement& movement) {
  AltMovementResult out;
  out.label = movement.label;
  out.junction_delays.reserve(movement.junctions.size());
  for (const JunctionStep& step : movement.junctions) {
    double d = 0.0;
    std::visit(
        [&](const auto& s) {
          using S = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<S, Provided>) {
            d = s.control_delay_s;
            if (s.vc_gt_1) out.vc_exceeds_one = true;
            if (s.rq_gt_1) out.rq_exceeds_one = true;
          } else if constexpr (std::is_same_v<S, Stop>) {
            const StopJunctionResult r = evaluate(s, movement.analysis_period_h);
            d = r.control_delay_s;
            if (r.vc_exceeds_one) out.vc_exceeds_one = true;
            if (r.rq_exceeds_one) out.rq_exceeds_one = true;
          } else {
            d = 0.0;  // free merge
          }
        },
        step);
    out.junction_delays.push_back(d);
  }
  // From -0.0 so that an empty journey keeps the sign of an empty sum.
  double total = -0.0;
  for (double d : out.junction_delays) total += d;
  out.total_control_delay_s = total;
  out.edtt_s = movement.edtt_s;
  out.ett_s = total + movement.edtt_s;
  // A junction over capacity or over its storage fails the movement
  // whatever its travel time.
  out.los = (out.vc_exceeds_one || out.rq_exceeds_one) ? LevelOfService::F : los_from_ett(out.ett_s);
  return out;
}

namespace {

// Sum of ETT x demand over sum of demand for the movements `pick` accepts.
// A zero-demand movement carries no weight and is left out of both sums, so
// an idle movement with an infinite or undefined ETT (a stop junction
// without capacity) does not turn the average into NaN.
template <class Pick>
std::optional<double> weighted_ett(const std::vector<AltMovement>& movements, Pick pick) {
  double weighted = 0.0;
  double demand = 0.0;
  for (const AltMovement& m : movements) {
    if (!pick(m) || m.demand_veh_h == 0.0) continue;
    weighted += evaluate(m).ett_s * m.demand_veh_h;
    demand += m.demand_veh_h;
  }
  if (!(demand > 0.0)) return std::nullopt;
  return weighted / demand;
}

}  // namespace

std::optional<double> approach_ett(const std::vector<AltMovement>& movements, Approach approach) {
  return weighted_ett(movements, [approach](const AltMovement& m) { return m.approach == approach; });
}

std::optional<double> intersection_ett(const std::vector<AltMovement>& movements) {
  return weighted_ett(movements, [](const AltMovement&) { return true; });
}

Result<Approach> parse_approach(std::string_view text) {
  const std::string upper = utils::ascii_upper(text);
  if (upper == "EB") return Approach::Eb;
  if (upper == "WB") return Approach::Wb;
  if (upper == "NB") return Approach::Nb;
  if (upper == "SB") return Approach::Sb;
  return fail("approach must be EB/WB/NB/SB, got " + upper);
}

std::string repr(const AlternativeIntersection& ai) {
  return "AlternativeIntersection(form=" + std::string(utils::json::name(ai.form)) +
         ", ett=" + utils::text::debug(intersection_ett(ai.movements)) + ")";
}

}  // namespace hcm::ramp_terminals

namespace hcm::ramp_terminals {

Result<void> check_inputs(const AlternativeIntersection& ai) {
  using utils::kNonNegative;
  using utils::kPositive;
  for (const AltMovement& m : ai.movements) {
    utils::RangeCheck c("movement " + utils::text::debug(m.label) + ": ");
    c("demand_veh_h", m.demand_veh_h, kNonNegative)("edtt_s", m.edtt_s, kNonNegative)
     ("analysis_period_h", m.analysis_period_h, kPositive);
    for (const JunctionStep& step : m.junctions) {
      if (const auto* p = std::get_if<Provided>(&step)) {
        c("control_delay_s", p->control_delay_s, kNonNegative);
      } else if (const auto* s = std::get_if<Stop>(&step)) {
        c("flow_veh_h", s->flow_veh_h, kNonNegative)("conflicting_flow_veh_h", s->conflicting_flow_veh_h, kNonNegative)
         ("critical_headway_s", s->critical_headway_s, kPositive)("followup_headway_s", s->followup_headway_s, kPositive)
         ("storage_ft", s->storage_ft, kNonNegative)("queue_spacing_ft", s->queue_spacing_ft, kPositive);
        common::check_critical_headway(c, "critical_headway_s", s->critical_headway_s, "followup_headway_s",
                                       s->followup_headway_s);
      }
    }
    if (auto ok = c.result(); !ok) return ok;
  }
  return {};
}

}  // namespace hcm::ramp_terminals
