// The signalized intersection document, its result queries, the
// right-turn-on-red estimate and the text forms. The analysis itself is in
// analysis.cpp.
#include "hcm/signalized/signalized.hpp"

#include <cmath>
#include <limits>
#include <optional>

#include "hcm/signalized/approach_index.hpp"
#include "hcm/signalized/group_results.hpp"

#include "hcm/utils/json/json.hpp"
#include "hcm/utils/numeric.hpp"
#include "hcm/utils/strings.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::signalized {

namespace json = utils::json;
namespace text = utils::text;

Result<SignalizedIntersection> SignalizedIntersection::from_json(std::string_view doc) {
  Result<SignalizedIntersection> si = json::read<SignalizedIntersection>(doc);
  if (si) restore_unbounded(*si);
  return si;
}

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Reads an absent result as `value` where that is not a finite number.
void unbounded(std::optional<double>& field, double value) {
  if (!field && !std::isfinite(value)) field = value;
}

// The results of one analysed group (one with a capacity) that its
// document wrote as null.
void restore_group(LaneGroup& g, const SignalApproach& a, double T, double C) {
  const double v = g.flow_rate, c = *g.capacity;
  if (!g.vc_ratio && v > 0.0) g.vc_ratio = kInf;
  const double X = g.vc_ratio.value_or(kInf);
  const double k = g.k_factor.value_or(0.5), I = a.upstream_filtering_i;
  const std::optional<double> storage =
      g.kind == LaneGroupKind::ExclusiveLeft ? a.storage_left_ft : a.storage_through_ft;
  if (v > 0.0 && !(c > 0.0)) {
    // Never served: its queue grows without bound (and has no Q1, Q2, back
    // of queue or 95th percentile to give).
    unbounded(g.uniform_delay_s, kInf);
    unbounded(g.incremental_delay_s, kInf);
    if (storage) {
      unbounded(g.queue_storage_ratio, kInf);
      unbounded(g.queue_storage_ratio_95, kInf);
    }
  } else {
    unbounded(g.incremental_delay_s, incremental_delay(X, k, I, c, T));
    unbounded(g.q2_veh, second_term_queue(c, g.lanes, X, k, I, T));
    if (g.q1_veh && g.q2_veh && g.q3_veh) {
      const double Q1 = *g.q1_veh, Q2 = *g.q2_veh, Q3 = *g.q3_veh;
      unbounded(g.back_of_queue_veh, Q1 + Q2 + Q3);
      unbounded(g.back_of_queue_95_veh,
                percentile_95_queue(Q1, Q2, Q3, I, c, v, X, g.effective_green_s.value_or(0.0), C));
    }
    if (storage) {
      const bool left_kind = g.kind == LaneGroupKind::ExclusiveLeft || g.kind == LaneGroupKind::SharedLeftThrough;
      const double L_h = vehicle_spacing(left_kind ? a.pct_heavy_vehicles_left : a.pct_heavy_vehicles_through);
      if (g.back_of_queue_veh) {
        unbounded(g.queue_storage_ratio, queue_storage_ratio(*g.back_of_queue_veh, L_h, *storage));
      }
      if (g.back_of_queue_95_veh) {
        unbounded(g.queue_storage_ratio_95, queue_storage_ratio(*g.back_of_queue_95_veh, L_h, *storage));
      }
    }
  }
  // d3 is clamped at 0, so never NaN.
  unbounded(g.initial_queue_delay_s, kInf);
  if (g.uniform_delay_s && g.incremental_delay_s && g.initial_queue_delay_s) {
    unbounded(g.control_delay_s, *g.uniform_delay_s + *g.incremental_delay_s + *g.initial_queue_delay_s);
  }
}

}  // namespace

void restore_unbounded(SignalizedIntersection& si) {
  for (LaneGroup& g : si.lane_groups) {
    const SignalApproach* a = first_with(si, g.direction);
    if (g.capacity && a != nullptr) restore_group(g, *a, si.analysis_period_h, si.cycle_length_s);
  }
  const WeightedDelays sums = weighted_delays(si.lane_groups);
  for (ApproachResult& r : si.approach_results) {
    const double d = sums.approach_delay(r.direction);
    if (std::isnan(r.control_delay_s) && !std::isfinite(d)) r.control_delay_s = d;
  }
  // The analysis sets all three intersection results.
  if (si.intersection_los) {
    unbounded(si.intersection_delay_s, sums.intersection_delay());
    unbounded(si.critical_vc_ratio, kInf);
  }
}

std::string to_json(const SignalizedIntersection& si) { return json::write(si); }

std::string lane_groups_json(const SignalizedIntersection& si) { return json::write(si.lane_groups); }

LevelOfService los_from_delay(double d) { return common::signalized_los(d); }

Result<const ApproachResult*> approach_result(const SignalizedIntersection& si, std::string_view direction) {
  const std::string upper = utils::ascii_upper(direction);
  for (const ApproachResult& r : si.approach_results) {
    if (common::intersection::name(r.direction) == upper) return &r;
  }
  return fail("no approach " + std::string(direction));
}

FirstApproaches first_approaches(const std::vector<SignalApproach>& approaches) {
  FirstApproaches first;
  for (std::size_t i = 0; i < approaches.size(); ++i) {
    std::optional<std::size_t>& slot = first[static_cast<std::size_t>(approaches[i].direction)];
    if (!slot) slot = i;
  }
  return first;
}

const SignalApproach* first_with(const SignalizedIntersection& si, Direction d) {
  for (const SignalApproach& a : si.approaches) {
    if (a.direction == d) return &a;
  }
  return nullptr;
}

namespace {

// The cross-street approach whose protected left turn runs while the
// subject approach may turn right on red.
constexpr Direction complementary(Direction d) {
  switch (d) {
    case Direction::NB: return Direction::WB;
    case Direction::SB: return Direction::EB;
    case Direction::EB: return Direction::NB;
    case Direction::WB: return Direction::SB;
  }
  return Direction::NB;
}

// The estimate for approach `a` from its own right-turn volume and the
// protected left turn of `b`, the first cross-street approach (or none).
double rtor_estimate(const SignalApproach& a, const SignalApproach* b) {
  if (a.exclusive_right_lanes == 0 || b == nullptr) return 0.0;
  if (b->left_turn_mode != LeftTurnMode::Protected && b->left_turn_mode != LeftTurnMode::ProtectedPermitted) {
    return 0.0;
  }
  const double left = b->volume_left / phf_of(*b);
  const double right = a.volume_right / phf_of(a);
  return utils::max_keep_first(0.0, utils::min_keep_first(left, right));
}

}  // namespace

double estimate_rtor_volume(const SignalizedIntersection& si, Direction d) {
  const SignalApproach* a = first_with(si, d);
  if (a == nullptr) return 0.0;
  return rtor_estimate(*a, first_with(si, complementary(d)));
}

Result<double> estimate_rtor_volume(const SignalizedIntersection& si, std::string_view direction) {
  const std::string upper = utils::ascii_upper(direction);
  for (Direction d : {Direction::NB, Direction::SB, Direction::EB, Direction::WB}) {
    if (common::intersection::name(d) == upper) return estimate_rtor_volume(si, d);
  }
  return fail("unknown direction " + upper);
}

void apply_rtor_estimates(SignalizedIntersection& si) {
  const FirstApproaches first = first_approaches(si.approaches);
  // Each approach without a supplied flow gets the estimate from its own
  // inputs; the estimate reads no `volume_rtor`, so the order of the writes
  // does not matter.
  for (SignalApproach& a : si.approaches) {
    if (!(a.volume_rtor <= 0.0)) continue;  // supplied (or not a number)
    const std::optional<std::size_t> b = first[static_cast<std::size_t>(complementary(a.direction))];
    a.volume_rtor = rtor_estimate(a, b ? &si.approaches[*b] : nullptr);
  }
}

std::string str(const SignalizedIntersection& si) {
  if (!si.intersection_delay_s || !si.intersection_los) return "Signalized intersection (not yet analyzed)";
  return "Signalized intersection: control delay " + text::fixed(*si.intersection_delay_s, 1) + " s/veh, LOS " +
         std::string(common::name(*si.intersection_los));
}

std::string repr(const SignalizedIntersection& si) {
  return "SignalizedIntersection(cycle=" + text::fixed(si.cycle_length_s, 1) +
         "s, approaches=" + std::to_string(si.approaches.size()) +
         ", delay=" + text::debug(si.intersection_delay_s) + ", los=" + common::debug(si.intersection_los) + ")";
}

}  // namespace hcm::signalized
