// HCM Chapter 20: two-way stop-controlled intersections (Twsc) and the
// pedestrian crossing function.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "hcm/twsc/pedestrian.hpp"
#include "hcm/twsc/twsc.hpp"
#include "zivizodo/binding/module.hpp"
#include "zivizodo/chapters.hpp"

namespace zivizodo::twsc {
namespace {

namespace b = binding;
namespace core = hcm::twsc;

using core::Twsc;
using core::TwscMovementResult;

// The only way to construct a Twsc is from JSON. A Twsc::from_json error becomes the failure of
// the Python constructor.
hcm::Result<Twsc> make(std::string_view config_json) { return Twsc::from_json(config_json); }

// The per-movement and per-lane readers below only read fields already stored on the Twsc; none of
// them runs analyze() itself.
hcm::Result<void> analyze(Twsc& t) { return t.analyze(); }

hcm::Result<void> set_platoon_blockage(Twsc& t, double pb1, double pb4, double pb7, double pb8, double pb9,
                                       double pb10, double pb11, double pb12) {
  // The eight values are gathered in the order pb1, pb4, pb7, pb8, pb9, pb10, pb11, pb12 and
  // validated as one set.
  const core::PlatoonBlockage blockage{pb1, pb4, pb7, pb8, pb9, pb10, pb11, pb12};
  // The failed Result<void> is returned as is, before set_platoon_blockage is called, so nothing
  // is stored on invalid input.
  if (auto ok = core::check_platoon_blockage(blockage); !ok) return ok;
  // Stored through Twsc::set_platoon_blockage rather than by assigning the platoon_blockage field
  // directly.
  t.set_platoon_blockage(blockage);
  return {};
}

std::optional<double> phf(const Twsc& t) { return t.phf; }
// Check first, then assign: an invalid value leaves the previous phf in place. None is also passed
// through check_phf before being stored.
hcm::Result<void> set_phf(Twsc& t, std::optional<double> phf) {
  if (auto ok = core::check_phf(phf); !ok) return ok;
  t.phf = phf;
  return {};
}

double heavy_vehicle_pct(const Twsc& t) { return t.heavy_vehicle_pct; }
// Same check-then-assign order as set_phf, so a rejected percentage changes nothing.
hcm::Result<void> set_heavy_vehicle_pct(Twsc& t, double pct) {
  if (auto ok = core::check_heavy_vehicle_pct(pct); !ok) return ok;
  t.heavy_vehicle_pct = pct;
  return {};
}

double analysis_period_h(const Twsc& t) { return t.analysis_period_h; }
// The period is validated by check_analysis_period before analysis_period_h changes.
hcm::Result<void> set_analysis_period_h(Twsc& t, double hours) {
  if (auto ok = core::check_analysis_period(hours); !ok) return ok;
  t.analysis_period_h = hours;
  return {};
}

using Blockage = std::tuple<double, double, double, double, double, double, double, double>;
// Returns None when unset. Otherwise it returns an 8-tuple in the same order as
// set_platoon_blockage's arguments, so a value read here can be passed straight back to the
// setter.
std::optional<Blockage> platoon_blockage(const Twsc& t) {
  if (!t.platoon_blockage) return std::nullopt;
  const core::PlatoonBlockage& p = *t.platoon_blockage;
  return Blockage{p.pb1, p.pb4, p.pb7, p.pb8, p.pb9, p.pb10, p.pb11, p.pb12};
}

hcm::Result<void> set_upstream_signals(Twsc& t, std::string_view config_json) {
  auto signals = core::UpstreamSignals::from_json(config_json);
  // The parser's error is prefixed with "invalid upstream_signals JSON: ". On failure
  // set_upstream_signals is never called and the Twsc is left unchanged.
  if (!signals) return hcm::fail("invalid upstream_signals JSON: " + signals.error());
  t.set_upstream_signals(std::move(*signals));
  return {};
}

// Resets the optional directly rather than going through a setter, and touches no other field.
void clear_upstream_signals(Twsc& t) { t.upstream_signals.reset(); }

bool has_upstream_signals(const Twsc& t) { return t.upstream_signals.has_value(); }

hcm::Result<void> set_major_left_config(Twsc& t, std::string_view approach, std::string_view config,
                                        std::optional<std::uint32_t> storage_veh) {
  // The configuration is checked before the approach.
  auto parsed = core::parse_major_left_config(config, storage_veh);
  if (!parsed) return hcm::fail(std::move(parsed.error()));
  // When both arguments are invalid, only the config error is reported. When either one is
  // invalid, neither major_left_eb nor major_left_wb is written.
  auto which = core::parse_major_approach(approach);
  if (!which) return hcm::fail(std::move(which.error()));
  (*which == core::MajorApproach::Eb ? t.geometry.major_left_eb : t.geometry.major_left_wb) = *parsed;
  return {};
}

hcm::Result<std::tuple<std::string, std::optional<std::uint32_t>>> get_major_left_config(const Twsc& t,
                                                                                         std::string_view approach) {
  // Approach parsing and its error match set_major_left_config. describe_major_left then turns the
  // stored configuration into the (config, storage_veh) pair.
  auto which = core::parse_major_approach(approach);
  if (!which) return hcm::fail(std::move(which.error()));
  return core::describe_major_left(*which == core::MajorApproach::Eb ? t.geometry.major_left_eb
                                                                      : t.geometry.major_left_wb);
}

std::optional<std::tuple<double, double>> rank1_major_delay(const Twsc& t) {
  if (!t.rank1_major_delay) return std::nullopt;
  // Copies array entries 0 and 1 into a two-element tuple, in that order.
  return std::tuple<double, double>{(*t.rank1_major_delay)[0], (*t.rank1_major_delay)[1]};
}

// One member of a movement's results, by movement label.
template <auto Member>
auto movement_value(const Twsc& t, std::string_view movement)
    -> hcm::Result<std::remove_cvref_t<decltype(std::declval<TwscMovementResult>().*Member)>> {
  // The return type is the selected member's own type with const and reference removed, so one
  // template serves both double and optional members. An unknown label such as "13" fails with
  // "unknown TWSC movement label: 13".
  const std::optional<core::Mv> m = core::mv_from_label(movement);
  if (!m) return hcm::fail("unknown TWSC movement label: " + std::string(movement));
  // Reads the member through the pointer-to-member on the movement result that t.mv returns for
  // the parsed label.
  return t.mv(*m).*Member;
}

const std::vector<core::TwscLaneResult>& lanes_of(const Twsc& t, core::MinorApproach a) {
  // Any value other than Nb selects lanes_sb.
  return a == core::MinorApproach::Nb ? t.lanes_nb : t.lanes_sb;
}

hcm::Result<std::size_t> get_lane_count(const Twsc& t, std::string_view approach) {
  auto a = core::parse_minor_approach(approach);
  if (!a) return hcm::fail(std::move(a.error()));
  // The count is the size of the approach's stored lane vector. An unparsable approach fails with
  // parse_minor_approach's error.
  return lanes_of(t, *a).size();
}

using LaneTuple = std::tuple<double, std::optional<double>, char32_t, std::optional<double>>;
hcm::Result<LaneTuple> get_lane_result(const Twsc& t, std::string_view approach, std::uint64_t lane) {
  auto a = core::parse_minor_approach(approach);
  if (!a) return hcm::fail(std::move(a.error()));
  const auto& lanes = lanes_of(t, *a);
  // Lane indices run from 0 to size minus 1. With two lanes on "NB", lane 2 fails with "no lane 2
  // on NB", echoing the approach exactly as the caller wrote it.
  if (lane >= lanes.size()) {
    return hcm::fail("no lane " + std::to_string(lane) + " on " + std::string(approach));
  }
  // The check above guarantees lane is less than lanes.size(), so narrowing it to size_t keeps its
  // value.
  const core::TwscLaneResult& l = lanes[static_cast<std::size_t>(lane)];
  // The tuple order is capacity, control_delay, los, queue_95. los is carried as a char32_t, and
  // delay and queue are optionals.
  return LaneTuple{l.capacity, l.control_delay, l.los, l.queue_95};
}

std::string to_json(const Twsc& t) { return core::to_json(t); }
std::string repr(const Twsc& t) { return core::repr(t); }

// Independent of any Twsc instance: it takes a JSON document and returns a JSON result or an
// error.
hcm::Result<std::string> analyze_twsc_pedestrian(std::string_view config_json) {
  return core::pedestrian::analyze_json(config_json);
}

constexpr std::string_view kClassDoc =
    "HCM Chapter 20 TWSC intersection analysis.\n"
    "\n"
    "Construct from a JSON configuration (demand by HCM Exhibit 20-1 movement number, geometry,\n"
    "PHF, heavy-vehicle percentage), call analyze(), then read the per-movement and per-lane\n"
    "results.";

constexpr const char* kPedestrianDoc =
    "Evaluate the pedestrian mode at a TWSC or midblock crossing (HCM Chapter 20, Section 5,\n"
    "Steps 1-7, Equations 20-76 through 20-99).\n"
    "\n"
    "This is the pedestrian mode proper, not the Section 4 pedestrian-impedance adjustment that\n"
    "`Twsc` applies to vehicle capacities.\n"
    "\n"
    "Input `PedestrianCrossing` JSON: stages (list of {crossing_length_ft, conflicting_flow_veh_h,\n"
    "through_lanes}), walk_speed_fps, startup_clearance_s, motorist_yield_rate,\n"
    "pedestrian_platooning, crosswalk_width_ft, pedestrian_flow_p_h, peak_hour_volume_veh_h,\n"
    "k_factor, aadt_veh, has_rrfb, has_marked_crosswalk, has_median_refuge.\n"
    "\n"
    "Returns a JSON `PedestrianCrossingAnalysis`: the per-stage intermediates, the total\n"
    "pedestrian delay, the satisfaction probabilities, the average proportion dissatisfied and\n"
    "the Exhibit 20-3 LOS.\n"
    "\n"
    "A stage's `prob_yield` is 0 followed by P(Y_1), P(Y_2), ... while P(Y_i) is at least 1e-5:\n"
    "it stops before the first smaller one (P(Y_i) falls with i), after at most `yield_events`\n"
    "(n) entries and some 36,800 in any case. The stage delay counts all n yield events\n"
    "(`yield_events` shows a count above 4294967295 as 4294967295). At most 100 stages.";

}  // namespace

bool register_items(PyObject* m) {
  b::Class<Twsc> cls("Twsc");
  // Each property binds a getter and a setter, followed by the Python name and the name of the
  // setter's argument ("phf", "pct", "t").
  cls.init<&make>("Twsc(config_json)", kClassDoc)
      .method<&analyze>("analyze($self)", "Run the complete HCM Chapter 20 procedure (Steps 1-13).")
      .property<&phf, &set_phf>("phf", "phf", "Peak hour factor (None if demand values are flow rates).")
      .property<&heavy_vehicle_pct, &set_heavy_vehicle_pct>(
          "heavy_vehicle_pct", "pct", "Heavy-vehicle percentage applied to all movements (%).")
      .property<&analysis_period_h, &set_analysis_period_h>("analysis_period_h", "t", "Analysis period T, h.")
      .method<&set_platoon_blockage>(
          "set_platoon_blockage($self, pb1, pb4, pb7, pb8, pb9, pb10, pb11, pb12)",
          "Set the Step 5b proportions of time blocked by upstream-signal platoons (Equations\n"
          "20-19 to 20-21, Exhibit 20-19). 1U and 4U reuse pb1 and pb4; the two-stage movements 7, 8,\n"
          "10 and 11 draw their Stage I and II values from pb1 and pb4. All zeros, or never calling\n"
          "this, gives a no-platooning analysis.")
      .getter<&platoon_blockage>("platoon_blockage",
                                 "Proportions of time blocked (pb1, pb4, pb7, pb8, pb9, pb10, pb11, pb12), or None\n"
                                 "if unset; after analyze() with upstream signals and no given blockage, the\n"
                                 "computed values, which every later analyze() computes again from the inputs\n"
                                 "of that moment (clear_upstream_signals() leaves the last ones in place until\n"
                                 "the next analyze(), which drops them). to_json() marks them \"derived\".")
      .method<&set_upstream_signals>(
          "set_upstream_signals($self, config_json)",
          "Set the coordinated upstream-signal descriptors from an `UpstreamSignals` JSON object, so\n"
          "that analyze() derives the proportions of time blocked by the Chapter 30, Section 3\n"
          "procedure (Equation 30-13). An explicit platoon_blockage always takes precedence. A\n"
          "platoon_blockage that an analysis derived from the previous signals (also one read back\n"
          "from a document that marks it \"derived\") is dropped, so that the next analyze()\n"
          "derives it from these; one given by set_platoon_blockage() or the document stays.")
      .method<&clear_upstream_signals>("clear_upstream_signals($self)",
                                       "Clear any coordinated upstream-signal descriptors.")
      .getter<&has_upstream_signals>(
          "has_upstream_signals",
          "Whether coordinated upstream-signal descriptors are set (the computed Chapter 30,\n"
          "Section 3 path runs when no explicit platoon_blockage is supplied).")
      .method<&set_major_left_config>(
          "set_major_left_config($self, approach, config, storage_veh=None)",
          "Set the major-street left-turn lane configuration of \"EB\" (movements 1 and 1U) or \"WB\"\n"
          "(4 and 4U), HCM Step 7d: \"exclusive\" (the default), \"shared\" (shares the through lane,\n"
          "n_L = 0) or \"short_pocket\" (requires storage_veh = n_L). A shared lane or short pocket\n"
          "brings in the p*_0,j substitution of Equations 20-29 to 20-34 and the Step 11b Rank 1\n"
          "delay.")
      .method<&get_major_left_config>("get_major_left_config($self, approach)",
                                      "Major-street left-turn lane configuration of \"EB\" or \"WB\" as\n"
                                      "(config, storage_veh), config being \"exclusive\", \"shared\" or\n"
                                      "\"short_pocket\".")
      .getter<&rank1_major_delay>(
          "rank1_major_delay",
          "Step 11b Rank 1 delay (d_2+3, d_5+6) to major-street through vehicles sharing a lane with a\n"
          "blocked left turn, s/veh (Equations 20-62 and 20-63), or None when both major lefts have\n"
          "exclusive lanes.")
      .method<&movement_value<&TwscMovementResult::flow_rate>>(
          "get_flow_rate($self, movement)", "Demand flow rate of a movement (labels \"1\", \"1U\", ..., \"12\"), veh/h.")
      .method<&movement_value<&TwscMovementResult::conflicting_flow>>(
          "get_conflicting_flow($self, movement)", "Conflicting flow rate v_c,x of a movement, veh/h (Step 3).")
      .method<&movement_value<&TwscMovementResult::potential_capacity>>(
          "get_potential_capacity($self, movement)",
          "Potential capacity c_p,x of a movement, veh/h (Equation 20-18).")
      .method<&movement_value<&TwscMovementResult::movement_capacity>>(
          "get_movement_capacity($self, movement)", "Movement capacity c_m,x, veh/h (Steps 6-9).")
      .method<&movement_value<&TwscMovementResult::control_delay>>(
          "get_movement_delay($self, movement)",
          "Control delay of movement 1, 1U, 4 or 4U, s/veh (Equation 20-61); None for the others:\n"
          "the minor-street movements 7 to 12 have theirs per lane, also in a lane of their own\n"
          "(get_lane_result).")
      .method<&movement_value<&TwscMovementResult::los>>(
          "get_movement_los($self, movement)",
          "LOS letter of movement 1, 1U, 4 or 4U (Exhibit 20-2); None for the others (minor-street\n"
          "lanes: get_lane_result).")
      .method<&movement_value<&TwscMovementResult::queue_95>>(
          "get_movement_queue_95($self, movement)", "95th percentile queue of a movement, veh (Equation 20-66).")
      .method<&get_lane_count>("get_lane_count($self, approach)",
                               "Number of minor-street approach lanes of \"NB\" or \"SB\".")
      .method<&get_lane_result>("get_lane_result($self, approach, lane)",
                                "(capacity veh/h, delay s/veh, LOS, Q95 veh) of a minor approach lane.\n"
                                "A lane that carries flow without capacity is LOS F with delay and Q95 None.")
      .getter<&Twsc::approach_delays>("approach_delays",
                                      "Approach control delays [EB, WB, NB, SB], s/veh (Equation 20-64).\n"
                                      "None for an approach with a lane that carries flow without capacity.")
      .getter<&Twsc::intersection_delay>(
          "intersection_delay",
          "Intersection control delay, s/veh (Equation 20-65). LOS is not defined for a TWSC\n"
          "intersection as a whole. None while an approach delay is None.")
      .method<&to_json>("to_json($self)", "Full analysis (inputs + results) as JSON.")
      .repr<&repr>();
  // The class is added before the pedestrian function. If add_class fails, analyze_twsc_pedestrian
  // is not registered and the call returns false.
  return b::add_class(m, cls) &&
         b::add_function(m, b::function<&analyze_twsc_pedestrian>("analyze_twsc_pedestrian(config_json)",
                                                                  kPedestrianDoc));
}

}  // namespace zivizodo::twsc
