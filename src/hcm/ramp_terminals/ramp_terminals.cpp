// The interchange document: reading, writing, text form, lookups and the
// order of the analysis steps.
#include "hcm/ramp_terminals/ramp_terminals.hpp"

#include <cmath>

#include "hcm/common/gap_acceptance.hpp"
#include "hcm/common/heavy_vehicle_grade.hpp"
#include "hcm/utils/json/json.hpp"
#include "hcm/utils/strings.hpp"
#include "hcm/utils/ranges.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::ramp_terminals {

namespace {

// Pointer-to-member table in letter order, so the OdMovement with value k reaches the member of
// the k-th letter (value 2 reaches c); both subscript operators index it, and reordering it would
// silently swap O-D demands.
constexpr double OdDemands::*kLetterMembers[kOdMovementCount] = {
    &OdDemands::a, &OdDemands::b, &OdDemands::c, &OdDemands::d, &OdDemands::e, &OdDemands::f, &OdDemands::g,
    &OdDemands::h, &OdDemands::i, &OdDemands::j, &OdDemands::k, &OdDemands::l, &OdDemands::m, &OdDemands::n};

}  // namespace

double OdDemands::operator[](OdMovement mv) const noexcept {
  // The index is reduced modulo kOdMovementCount, so an out-of-range movement value wraps to the
  // start of the table instead of reading past its end.
  return this->*kLetterMembers[static_cast<std::size_t>(mv) % kOdMovementCount];
}

double& OdDemands::operator[](OdMovement mv) noexcept {
  // Writable overload over the same table; restore_unbounded uses it to put +inf back into each
  // rate of od_adjusted.
  return this->*kLetterMembers[static_cast<std::size_t>(mv) % kOdMovementCount];
}

// The flow-rate form of the O-D record: the same keys and record name, but
// every value a result that reads null as NaN (`restore_unbounded` then
// reads it as the +inf it stands for).
namespace rate_form {
// Mirrors OdDemands member for member and in the same order, so read can copy it field by field;
// only its field descriptions differ, with each value read as a result that accepts null.
struct OdDemands {
  double a = 0.0, b = 0.0, c = 0.0, d = 0.0, e = 0.0, f = 0.0, g = 0.0;
  double h = 0.0, i = 0.0, j = 0.0, k = 0.0, l = 0.0, m = 0.0, n = 0.0;
};
HCM_FIELDS(OdDemands, HCM_REQUIRED_RESULT(a), HCM_REQUIRED_RESULT(b), HCM_REQUIRED_RESULT(c),
           HCM_REQUIRED_RESULT(d), HCM_REQUIRED_RESULT(e), HCM_REQUIRED_RESULT(f), HCM_REQUIRED_RESULT(g),
           HCM_REQUIRED_RESULT(h), HCM_REQUIRED_RESULT(i), HCM_REQUIRED_RESULT(j), HCM_REQUIRED_RESULT(k),
           HCM_REQUIRED_RESULT(l), HCM_REQUIRED_RESULT(m), HCM_REQUIRED_RESULT(n))
}  // namespace rate_form

// A JSON null makes the record absent; anything else must be the full rate object.
bool OdRatesCodec::read(utils::json::Reader& r, std::optional<OdDemands>& v) {
  // skip_ws yields the next non-space character, and only a null literal can start with 'n' here,
  // so the 'n' is consumed and the remaining "ull" must follow; a mismatch fails after v has
  // already been reset.
  if (r.skip_ws() == 'n') {
    r.eat();
    v.reset();
    return r.literal("ull");
  }
  rate_form::OdDemands rates;
  // On a failed read v is left as it was and the reader's failure propagates.
  if (!utils::json::read_value(r, rates)) return false;
  v = OdDemands{rates.a, rates.b, rates.c, rates.d, rates.e, rates.f, rates.g,
                rates.h, rates.i, rates.j, rates.k, rates.l, rates.m, rates.n};
  return true;
}

void OdRatesCodec::write(utils::json::Writer& w, const std::optional<OdDemands>& v) {
  // Writing needs no rate form: the keys are the same, and the writer already emits a non-finite
  // value as null, which read above accepts.
  utils::json::write_value(w, v);
}

Result<Interchange> Interchange::from_json(std::string_view text) {
  auto read = utils::json::read<Interchange>(text);
  // The reader's message keeps its text behind a fixed prefix, so callers see one error form for
  // every parse failure.
  if (!read) return fail("invalid interchange JSON: " + read.error());
  // Runs on every successful read, so a saved study answers with the same +inf figures the
  // analysis produced rather than the NaN the reader gives for null.
  restore_unbounded(*read);
  return read;
}

std::string to_json(const Interchange& ic) { return utils::json::write(ic); }

std::string repr(const Interchange& ic) {
  // The ETT and LOS are optionals shown in their debug form, which prints whether they are
  // present.
  return "Interchange(form=" + std::string(utils::json::name(ic.form)) +
         ", ett=" + utils::text::debug(ic.interchange_ett_s) + ", los=" + common::debug(ic.interchange_los) + ")";
}

Result<void> check_cycle_length(double cycle_length_s) {
  return utils::RangeCheck()("cycle_length_s", cycle_length_s, utils::kPositive).result();
}

Result<void> check_peak_hour_factor(double peak_hour_factor) {
  // 0 stands for a PHF not given, read as 1.
  if (peak_hour_factor == 0.0) return {};
  return utils::RangeCheck()("peak_hour_factor", peak_hour_factor, utils::kPeakHourFactor, "0: not given").result();
}

Result<void> check_inputs(const Interchange& ic) {
  using utils::kNonNegative;
  using utils::kPositive;
  // The cycle is checked first because each green duration below is bounded by it; the groups that
  // follow stop at the first failing group, so one call reports only that group's messages.
  if (auto ok = check_cycle_length(ic.cycle_length_s); !ok) return ok;
  utils::RangeCheck c;
  c("analysis_period_h", ic.analysis_period_h, kPositive)("base_saturation_flow", ic.base_saturation_flow, kPositive);
  if (auto ok = c.result(); !ok) return ok;
  if (auto ok = check_peak_hour_factor(ic.peak_hour_factor); !ok) return ok;
  // The checker c is reused after its first result; this only runs when that result passed.
  c("distance_between_intersections_ft", ic.distance_between_intersections_ft, kNonNegative)
   ("queue_spacing_ft", ic.queue_spacing_ft, kPositive)
   ("extra_distance_speed_mph", ic.extra_distance_speed_mph, kNonNegative);
  if (auto ok = c.result(); !ok) return ok;
  const OdDemands& od = ic.od;
  utils::RangeCheck o("od: ");
  o("a", od.a, kNonNegative)("b", od.b, kNonNegative)("c", od.c, kNonNegative)("d", od.d, kNonNegative)
   ("e", od.e, kNonNegative)("f", od.f, kNonNegative)("g", od.g, kNonNegative)("h", od.h, kNonNegative)
   ("i", od.i, kNonNegative)("j", od.j, kNonNegative)("k", od.k, kNonNegative)("l", od.l, kNonNegative)
   ("m", od.m, kNonNegative)("n", od.n, kNonNegative);
  if (auto ok = o.result(); !ok) return ok;
  for (std::size_t i = 0; i < ic.extra_distances.size(); ++i) {
    // Each entry carries its index in the message prefix, e.g. "extra_distances[3]: ".
    utils::RangeCheck e("extra_distances[" + utils::text::display(i) + "]: ");
    e("distance_ft", ic.extra_distances[i].distance_ft, kNonNegative)
     ("accel_decel_s", ic.extra_distances[i].accel_decel_s, kNonNegative);
    if (auto ok = e.result(); !ok) return ok;
  }
  for (std::size_t i = 0; i < ic.lane_groups.size(); ++i) {
    const LaneGroupInput& lg = ic.lane_groups[i];
    // The prefix names both index and movement, e.g. "lane_groups[2] (EbIntLeft): ", so a message
    // points at one lane group even when movements repeat.
    utils::RangeCheck g("lane_groups[" + utils::text::display(i) + "] (" + std::string(utils::json::name(lg.movement)) +
                        "): ");
    // c = s g / C (Equation 19-16) holds for a green within the cycle.
    for (const GreenInterval& green : lg.greens) {
      // A start may be any finite value because it is placed modulo the cycle, while a duration
      // must lie from 0 up to the cycle length.
      g("greens.begin_s", green.begin_s, utils::kAnyFinite)
       ("greens.duration_s", green.duration_s, utils::closed(0.0, ic.cycle_length_s), "at most cycle_length_s");
    }
    g("yellow_all_red_s", lg.yellow_all_red_s, kNonNegative)("turn_radius_ft", lg.turn_radius_ft, kPositive)
     ("shared_right_turn_radius_ft", lg.shared_right_turn_radius_ft, kPositive)
     ("pct_heavy_vehicles", lg.pct_heavy_vehicles, utils::kPercent)("grade_pct", lg.grade_pct, utils::closed(-100.0, 100.0))
     ("lane_width_ft", lg.lane_width_ft, kPositive)("parking_maneuvers_h", lg.parking_maneuvers_h, kNonNegative)
     ("bus_stops_h", lg.bus_stops_h, kNonNegative)("storage_ft", lg.storage_ft, kNonNegative)
     ("lane_utilization_override", lg.lane_utilization_override, kPositive)
     ("downstream_queue_lost_time_s", lg.downstream_queue_lost_time_s, kNonNegative)
     ("overlap_lost_time_s", lg.overlap_lost_time_s, kNonNegative)
     ("start_up_lost_time_s", lg.start_up_lost_time_s, kNonNegative)
     ("extension_of_green_s", lg.extension_of_green_s, kNonNegative)
     ("upstream_filtering_override", lg.upstream_filtering_override, utils::kFraction)
     ("speed_limit_mph", lg.speed_limit_mph, kPositive)("initial_queue_veh", lg.initial_queue_veh, kNonNegative)
     ("demand_override_veh_h", lg.demand_override_veh_h, kNonNegative);
    common::check_grade(g, lg.grade_pct, "pct_heavy_vehicles", lg.pct_heavy_vehicles);
    // Headway, conflicting-stream and clearance inputs exist only for a yield-controlled group, so
    // only that alternative is checked.
    if (const auto* y = std::get_if<YieldTurnInput>(&lg.control)) {
      g("critical_headway_s", y->critical_headway_s, kPositive)("follow_up_headway_s", y->follow_up_headway_s, kPositive)
       ("conflicting_flow_veh_h", y->conflicting_flow_veh_h, kNonNegative)
       ("conflicting_flow_per_lane", y->conflicting_flow_per_lane, kNonNegative)
       ("conflicting_sat_flow_per_lane", y->conflicting_sat_flow_per_lane, kNonNegative)
       ("conflicting_green_s", y->conflicting_green_s, kNonNegative)
       ("clearance_distance_ft", y->clearance_distance_ft, kNonNegative)
       ("clearance_speed_mph", y->clearance_speed_mph, kPositive)
       ("proportion_on_green", y->proportion_on_green, utils::kFraction);
      common::check_critical_headway(g, "critical_headway_s", y->critical_headway_s, "follow_up_headway_s",
                                     y->follow_up_headway_s);
    }
    if (auto ok = g.result(); !ok) return ok;
  }
  return {};
}

Result<void> analyze(Interchange& ic) {
  // Checked before anything is written, so a refused record keeps its results.
  for (std::size_t i = 0; i < ic.lane_groups.size(); ++i) {
    const LaneGroupInput& lg = ic.lane_groups[i];
    // The green-count limit is tested over all groups before check_inputs and before any step
    // writes, so a refused record keeps the results it already had.
    if (lg.greens.size() > kMaxGreensPerLaneGroup) {
      return fail("lane_groups[" + utils::text::display(i) + "] (" + std::string(utils::json::name(lg.movement)) +
                  "): " + utils::text::display(lg.greens.size()) + " greens exceed the limit of " +
                  utils::text::display(kMaxGreensPerLaneGroup) + " intervals");
    }
  }
  if (auto ok = check_inputs(ic); !ok) return ok;
  // The steps must run in this order: each reads what the earlier ones wrote, e.g. lane
  // utilization uses od_adjusted from the flow-rate step, and capacity needs the saturation flow
  // and effective green.
  compute_flow_rates(ic);
  compute_saturation_flows(ic);
  compute_lost_times(ic);
  compute_capacities(ic);
  compute_upstream_filtering(ic);
  compute_delays(ic);
  compute_travel_times(ic);
  return {};
}

LevelOfService interchange_los_from_ett(double ett_s) {
  // Each bound is inclusive: 15.0 s grades A and 15.1 s grades B.
  if (ett_s <= 15.0) return LevelOfService::A;
  if (ett_s <= 30.0) return LevelOfService::B;
  if (ett_s <= 55.0) return LevelOfService::C;
  if (ett_s <= 85.0) return LevelOfService::D;
  if (ett_s <= 120.0) return LevelOfService::E;
  // NaN fails every comparison above and +inf exceeds every bound, so both land here.
  return LevelOfService::F;  // above 120 s, or NaN
}

Result<InterchangeMovement> parse_movement(std::string_view name) {
  // Linear scan over the enum's registered names; the comparison is exact, so "ebextthrough" is
  // rejected.
  for (const auto& e : utils::json::enum_info<InterchangeMovement>.entries) {
    if (e.name == name) return e.value;
  }
  return fail("unknown interchange movement " + std::string(name));
}

Result<const OdResult*> od_result(const Interchange& ic, std::string_view letter) {
  const std::string upper = utils::ascii_upper(letter);
  // The size test comes first, so an empty or multi-character input fails before upper[0] is read;
  // the message echoes the upper-cased text.
  if (upper.size() != 1 || upper[0] < 'A' || upper[0] > 'N') {
    return fail("O-D movement must be a letter A..N, got " + upper);
  }
  // "c" becomes 'C' - 'A' = 2, the same letter-to-value order the member table relies on.
  const auto wanted = static_cast<OdMovement>(upper[0] - 'A');
  for (const OdResult& r : ic.od_results) {
    // The pointer refers into ic.od_results and stays valid only while that vector is unchanged.
    if (r.movement == wanted) return &r;
  }
  return fail("no result for O-D " + std::string(letter));
}

const LaneGroupResult* lane_group_result(const Interchange& ic, InterchangeMovement m) {
  // Returns the first match in results, and null when none exists, e.g. before analyze has written
  // any results.
  for (const LaneGroupResult& r : ic.results) {
    if (r.movement == m) return &r;
  }
  return nullptr;
}

}  // namespace hcm::ramp_terminals
