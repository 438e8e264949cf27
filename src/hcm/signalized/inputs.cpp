// The accepted range of every numeric input of the Chapter 19 documents,
// checked before any work, and the check that each left-turn sequence fits
// the phases given.
#include <array>
#include <cmath>
#include <span>
#include <string>

#include "hcm/common/heavy_vehicle_grade.hpp"
#include "hcm/signalized/approach_index.hpp"
#include "hcm/signalized/bicycle.hpp"
#include "hcm/signalized/pedestrian.hpp"
#include "hcm/signalized/permitted_period.hpp"
#include "hcm/signalized/signalized.hpp"
#include "hcm/utils/json/json.hpp"
#include "hcm/utils/numeric.hpp"
#include "hcm/utils/ranges.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::signalized {

using utils::closed;
using utils::kFraction;
using utils::kNonNegative;
using utils::kPercent;
using utils::kPositive;
using utils::RangeCheck;

namespace {

constexpr utils::Interval kTiming = closed(0.0, kMaxTimingS);

void check_phase(RangeCheck& c, const PhaseTiming& p) {
  c("duration_s", p.duration_s, kTiming)("yellow_s", p.yellow_s, kTiming)("red_clearance_s", p.red_clearance_s, kTiming)
   ("max_green_s", p.max_green_s, kTiming)("passage_time_s", p.passage_time_s, kTiming)("walk_s", p.walk_s, kTiming)
   ("ped_clear_s", p.ped_clear_s, kTiming)("min_green_s", p.min_green_s, kTiming)
   ("detector_length_ft", p.detector_length_ft, kNonNegative);
  // A controller times its minimum green within its maximum: the actuated
  // estimate would keep the maximum and drop the minimum unseen.
  if (p.min_green_s && p.max_green_s) {
    c.refuse_if(*p.min_green_s > *p.max_green_s, "min_green_s", *p.min_green_s,
                "at most max_green_s " + utils::text::display(*p.max_green_s));
  }
}

// The sequences of each treatment of a permitted left turn, in the
// reference's order: without a protected phase (mode Permitted) the first
// word is Perm; with one (mode ProtectedPermitted) Lead or Lag.
constexpr std::array kPermittedSequences{LeftTurnSequence::PermLead, LeftTurnSequence::PermLag,
                                         LeftTurnSequence::PermPerm};
constexpr std::array kProtectedPermittedSequences{LeftTurnSequence::LeadLead, LeftTurnSequence::LeadLag,
                                                  LeftTurnSequence::LagLead, LeftTurnSequence::LagLag};

// A duration in a message, to 0.01 s (52.7, not 52.699999999999996).
std::string seconds(double x) { return utils::text::display(std::round(x * 100.0) / 100.0 + 0.0); }

// A permitted left turn moves only while its own through signal is green:
// the permitted period P0 of the sequence entered may exceed the through
// green g'_T = D_T - (Y + R_c)_T only by the clearance its through phase
// has beyond the opposing one (the table's own allowance) and by what
// rounding explains. Durations entered to the second, each rounded half
// up, put a sum of phases up to 1 s from the sum of the field's durations,
// and sums of doubles add up to 0.01 s; no protected left phase is as short
// as 1 s, so a sequence that contradicts the phases is still refused. An
// accepted P0 is analysed as the table gives it.
Result<void> check_left_turn_sequence(const SignalApproach& a, const SignalApproach* opposing) {
  if (a.left_turn_mode != LeftTurnMode::Permitted && a.left_turn_mode != LeftTurnMode::ProtectedPermitted) return {};
  constexpr double kRoundingS = 1.01;
  const PermittedPeriodTimes t = permitted_period_times(a, opposing);
  const double green = t.D_T - t.YR_T;
  const double allowance = utils::max_ignore_nan(0.0, t.YR_T - t.YR_o);
  auto fits = [&](LeftTurnSequence s) { return permitted_period(s, t) <= green + allowance + kRoundingS; };
  if (fits(a.left_turn_sequence)) return {};
  // The message offers the sequences of the approach's own treatment. One
  // of them fits wherever the phase times are finite (PermLag and LagLag
  // give P0 = min(g'_o, g'_T)); only where none does are the names of the
  // other treatment offered, marked as such.
  const bool permitted = a.left_turn_mode == LeftTurnMode::Permitted;
  const std::span<const LeftTurnSequence> own =
      permitted ? std::span<const LeftTurnSequence>(kPermittedSequences) : kProtectedPermittedSequences;
  const std::span<const LeftTurnSequence> other =
      permitted ? std::span<const LeftTurnSequence>(kProtectedPermittedSequences) : kPermittedSequences;
  auto fitting_names = [&](std::span<const LeftTurnSequence> names) {
    std::string list;
    for (LeftTurnSequence s : names) {
      if (fits(s)) list += (list.empty() ? "" : ", ") + std::string(utils::json::name(s));
    }
    return list;
  };
  std::string fitting = fitting_names(own);
  if (fitting.empty()) {
    const std::string others = fitting_names(other);
    fitting = others.empty() ? "none"
                             : "none (" + others + " fit, but describe a " +
                                   (permitted ? "protected-permitted" : "permitted") + " left turn)";
  }
  // An opposing left turn coded with a protected period but given no phase
  // for it is more likely the fault than this approach's sequence.
  std::string opposing_fault;
  if (opposing && !opposing->left_phase &&
      (opposing->left_turn_mode == LeftTurnMode::Protected ||
       opposing->left_turn_mode == LeftTurnMode::ProtectedPermitted)) {
    opposing_fault = "the opposing approach " + std::string(common::intersection::name(opposing->direction)) +
                     " has left_turn_mode " + std::string(utils::json::name(opposing->left_turn_mode)) +
                     " but no left_phase, so its protected period counts 0 s; ";
  }
  const std::string over =
      allowance > 0.0
          ? " plus the " + seconds(allowance) + " s by which its clearance exceeds the opposing through phase's"
          : "";
  return fail("approach " + std::string(common::intersection::name(a.direction)) + ": " + opposing_fault +
              "left_turn_sequence " + std::string(utils::json::name(a.left_turn_sequence)) +
              " gives a permitted period P0 of " + seconds(permitted_period(a.left_turn_sequence, t)) +
              " s, more than 1 s longer than the through green g'_T = D_T - (Y + R_c)_T = " + seconds(green) + " s" +
              over + ": a permitted left turn moves only while its through signal is green; sequences for a " +
              (permitted ? "permitted" : "protected-permitted") + " left turn that fit these phases: " + fitting);
}

}  // namespace

Result<void> check_inputs(const SignalizedIntersection& si) {
  RangeCheck c;
  c("cycle_length_s", si.cycle_length_s, utils::above_up_to(0.0, kMaxTimingS))
   ("analysis_period_h", si.analysis_period_h, kNonNegative)("base_saturation_flow", si.base_saturation_flow, kPositive)
   ("sneakers_per_cycle", si.sneakers_per_cycle, kNonNegative);
  for (const SignalApproach& a : si.approaches) {
    if (!c.ok()) break;
    RangeCheck in("approach " + std::string(common::intersection::name(a.direction)) + ": ");
    // 0 stands for a PHF not given, read as 1.
    if (a.peak_hour_factor && *a.peak_hour_factor != 0.0) {
      in("peak_hour_factor", *a.peak_hour_factor, utils::kPeakHourFactor, "0: not given");
    }
    in("volume_left", a.volume_left, kNonNegative)("volume_through", a.volume_through, kNonNegative)
      ("volume_right", a.volume_right, kNonNegative)
      ("pct_heavy_vehicles_left", a.pct_heavy_vehicles_left, kPercent)
      ("pct_heavy_vehicles_through", a.pct_heavy_vehicles_through, kPercent)
      ("platoon_ratio_left", a.platoon_ratio_left, kNonNegative)
      ("platoon_ratio_through", a.platoon_ratio_through, kNonNegative)
      ("upstream_filtering_i", a.upstream_filtering_i, kFraction)
      ("initial_queue_through_veh", a.initial_queue_through_veh, kNonNegative)
      ("initial_queue_left_veh", a.initial_queue_left_veh, kNonNegative)
      ("ped_flow_ph", a.ped_flow_ph, kNonNegative)("bike_flow_ph", a.bike_flow_ph, kNonNegative)
      ("lane_width_ft", a.lane_width_ft, kPositive)("grade_pct", a.grade_pct, closed(-100.0, 100.0))
      ("parking_maneuvers_h", a.parking_maneuvers_h, kNonNegative)("bus_stops_h", a.bus_stops_h, kNonNegative)
      ("storage_left_ft", a.storage_left_ft, kNonNegative)("storage_through_ft", a.storage_through_ft, kNonNegative)
      ("speed_limit_mph", a.speed_limit_mph, kPositive);
    if (a.left_phase) {
      RangeCheck lp("approach " + std::string(common::intersection::name(a.direction)) + ", left_phase: ");
      check_phase(lp, *a.left_phase);
      if (auto ok = lp.result(); !ok) return ok;
    }
    RangeCheck tp("approach " + std::string(common::intersection::name(a.direction)) + ", through_phase: ");
    check_phase(tp, a.through_phase);
    if (auto ok = in.result(); !ok) return ok;
    if (auto ok = tp.result(); !ok) return ok;
  }
  if (auto ok = c.result(); !ok) return ok;
  // Rules across keys, once every value lies within its range.
  for (const SignalApproach& a : si.approaches) {
    RangeCheck g("approach " + std::string(common::intersection::name(a.direction)) + ": ");
    common::check_grade(g, a.grade_pct, "pct_heavy_vehicles_through", a.pct_heavy_vehicles_through);
    // The left share counts where left turns move: a left-turn volume, or
    // exclusive left-turn lanes (which carry none under NotPresent).
    if (a.volume_left > 0.0 || (a.exclusive_left_lanes > 0 && a.left_turn_mode != LeftTurnMode::NotPresent)) {
      common::check_grade(g, a.grade_pct, "pct_heavy_vehicles_left", a.pct_heavy_vehicles_left);
    }
    if (auto ok = g.result(); !ok) return ok;
  }
  return {};
}

Result<void> check_left_turn_sequences(const SignalizedIntersection& si) {
  const FirstApproaches first = first_approaches(si.approaches);
  for (const SignalApproach& a : si.approaches) {
    const std::optional<std::size_t> o = first[static_cast<std::size_t>(opposite(a.direction))];
    if (auto ok = check_left_turn_sequence(a, o ? &si.approaches[*o] : nullptr); !ok) return ok;
  }
  return {};
}

namespace pedestrian {

namespace {
// The effective walk, the setting plus 4 s, fits within a cycle given.
RangeCheck& check_walk(RangeCheck& c, std::string_view key, double walk, double cycle) {
  return c.refuse_if(cycle > 0.0 && walk + kEffectiveWalkExtensionS > cycle, key, walk,
                     "at most cycle_length_s - " + utils::text::display(kEffectiveWalkExtensionS) + " = " +
                         utils::text::display(cycle - kEffectiveWalkExtensionS) +
                         " s (the effective walk, 4 s longer, within the cycle)");
}
}  // namespace

Result<void> check_inputs(const PedestrianIntersection& p) {
  RangeCheck c;
  c("cycle_length_s", p.cycle_length_s, closed(0.0, kMaxTimingS))("walk_setting_s", p.walk_setting_s, kNonNegative);
  check_walk(c, "walk_setting_s", p.walk_setting_s, p.cycle_length_s);
  c("lanes_crossed", p.lanes_crossed, kNonNegative)("v_rtor", p.v_rtor, kNonNegative)
   ("v_lt_perm", p.v_lt_perm, kNonNegative)("num_rtci", p.num_rtci, kNonNegative)
   ("crossed_street_volume_sum", p.crossed_street_volume_sum, kNonNegative)
   ("crossed_street_lanes", p.crossed_street_lanes, kNonNegative)("speed_85_mph", p.speed_85_mph, kNonNegative);
  return c.result();
}

Result<void> check_inputs(const TwoStageCrossing& t) {
  RangeCheck c;
  // The effective walks, each at least 4 s, fit within the cycle.
  c("cycle_length_s", t.cycle_length_s, closed(kEffectiveWalkExtensionS, kMaxTimingS))
   ("walk_setting_x_s", t.walk_setting_x_s, kNonNegative)("walk_setting_y_s", t.walk_setting_y_s, kNonNegative);
  check_walk(c, "walk_setting_x_s", t.walk_setting_x_s, t.cycle_length_s);
  check_walk(c, "walk_setting_y_s", t.walk_setting_y_s, t.cycle_length_s);
  c("first_stage_distance_ft", t.first_stage_distance_ft, kNonNegative)("walk_speed_fps", t.walk_speed_fps, kPositive)
   ("walk_start_x_s", t.walk_start_x_s, utils::kAnyFinite)("walk_start_y_s", t.walk_start_y_s, utils::kAnyFinite);
  return c.result();
}

}  // namespace pedestrian

namespace bicycle {

Result<void> check_inputs(const BicycleIntersection& b) {
  RangeCheck c;
  c("saturation_flow", b.saturation_flow, kNonNegative)("cycle_length_s", b.cycle_length_s, closed(0.0, kMaxTimingS))
   ("effective_green_s", b.effective_green_s, closed(0.0, kMaxTimingS))
   .refuse_if(b.cycle_length_s > 0.0 && b.effective_green_s > b.cycle_length_s, "effective_green_s",
              b.effective_green_s, "at most cycle_length_s " + utils::text::display(b.cycle_length_s))
   ("bicycle_flow", b.bicycle_flow, kNonNegative)("cross_street_width_ft", b.cross_street_width_ft, kNonNegative)
   ("total_width_ft", b.total_width_ft, kNonNegative)("v_left", b.v_left, kNonNegative)
   ("v_through", b.v_through, kNonNegative)("v_right", b.v_right, kNonNegative)
   ("num_through_lanes", b.num_through_lanes, kPositive);
  return c.result();
}

}  // namespace bicycle

}  // namespace hcm::signalized
