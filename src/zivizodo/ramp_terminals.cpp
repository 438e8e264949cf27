// Interchange ramp terminals and alternative intersections: the HCM Chapter 23
// classes and functions.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "hcm/ramp_terminals/ramp_terminals.hpp"
#include "zivizodo/binding/module.hpp"
#include "zivizodo/chapters.hpp"

namespace zivizodo::ramp_terminals {
namespace {

namespace b = binding;
namespace core = hcm::ramp_terminals;

using core::Interchange;

// (demand veh/h, control delay s/veh, EDTT s/veh, ETT s/veh, LOS)
using OdTuple = std::tuple<double, double, double, double, hcm::common::LevelOfService>;
// (flow veh/h, saturation flow veh/h, effective green s, capacity veh/h, v/c, control delay s/veh)
using LaneGroupTuple = std::tuple<double, double, double, double, double, double>;

// Python constructor for Interchange. The parse Result from from_json is passed through unchanged,
// so an invalid document fails construction with the core's error.
hcm::Result<Interchange> make(std::string_view config_json) { return Interchange::from_json(config_json); }

// Passes core::analyze's Result through. The result accessors below read whatever this call leaves
// on the object.
hcm::Result<void> analyze(Interchange& ic) { return core::analyze(ic); }

// The setters refuse what `analyze` would refuse, leaving the object as it was.
double cycle_length(const Interchange& ic) { return ic.cycle_length_s; }
// check_cycle_length's error is returned as is, and cycle_length_s is written only after the check
// passes. Nothing is recomputed here: results from an earlier analyze stay as they were until
// analyze runs again.
hcm::Result<void> set_cycle_length(Interchange& ic, double c) {
  if (auto ok = core::check_cycle_length(c); !ok) return ok;
  ic.cycle_length_s = c;
  return {};
}

double peak_hour_factor(const Interchange& ic) { return ic.peak_hour_factor; }
// Same pattern as set_cycle_length, using check_peak_hour_factor. Results already on the object
// are not redone by the new factor until analyze runs again.
hcm::Result<void> set_peak_hour_factor(Interchange& ic, double phf) {
  if (auto ok = core::check_peak_hour_factor(phf); !ok) return ok;
  ic.peak_hour_factor = phf;
  return {};
}

// The core's optional is passed on unchanged, so Python sees None whenever interchange_ett_s is
// empty.
std::optional<double> interchange_ett(const Interchange& ic) { return ic.interchange_ett_s; }

std::optional<hcm::common::LevelOfService> interchange_los(const Interchange& ic) { return ic.interchange_los; }

// Returns one single-character string per entry of od_results, in that vector's order, made from
// core::letter of its movement. An empty od_results gives an empty list.
std::vector<std::string> od_movements(const Interchange& ic) {
  std::vector<std::string> letters;
  letters.reserve(ic.od_results.size());
  // emplace_back(1, ch) uses std::string's (count, char) constructor, so each element is exactly
  // one character long.
  for (const core::OdResult& r : ic.od_results) letters.emplace_back(1, core::letter(r.movement));
  return letters;
}

// core::od_result resolves the letter text. Its error, for example an unknown letter, is moved
// into this Result unchanged.
hcm::Result<OdTuple> od_result(const Interchange& ic, std::string_view letter_text) {
  auto r = core::od_result(ic, letter_text);
  if (!r) return std::unexpected(std::move(r.error()));
  // The first * opens the Result; the second dereferences the OdResult reference or pointer it
  // holds.
  const core::OdResult& od = **r;
  // Field order follows the OdTuple alias and the get_od_result docstring.
  return OdTuple{od.demand, od.control_delay_s, od.edtt_s, od.ett_s, od.los};
}

// Two distinct failures: a name that core::parse_movement rejects returns its error, while a valid
// movement with no lane group in this interchange fails with "no lane group <name>".
hcm::Result<LaneGroupTuple> lane_group_result(const Interchange& ic, std::string_view movement) {
  auto m = core::parse_movement(movement);
  if (!m) return std::unexpected(std::move(m.error()));
  const core::LaneGroupResult* r = core::lane_group_result(ic, *m);
  if (r == nullptr) return hcm::fail("no lane group " + std::string(movement));
  // Each optional figure that is missing on the lane group comes out as 0.0. A zero here can
  // therefore mean either an absent value or a computed zero; flow_rate is not optional and is
  // copied directly.
  return LaneGroupTuple{r->flow_rate,
                        r->sat_flow.value_or(0.0),
                        r->effective_green_s.value_or(0.0),
                        r->capacity.value_or(0.0),
                        r->vc_ratio.value_or(0.0),
                        r->control_delay_s.value_or(0.0)};
}

// Unlike lane_group_result, a valid movement with no lane group yields None here rather than an
// error. A name that fails parsing still raises.
hcm::Result<std::optional<double>> queue_storage_ratio(const Interchange& ic, std::string_view movement) {
  auto m = core::parse_movement(movement);
  if (!m) return std::unexpected(std::move(m.error()));
  const core::LaneGroupResult* r = core::lane_group_result(ic, *m);
  if (r == nullptr) return std::optional<double>();
  // The stored ratio is itself optional, so None also comes back for a lane group that exists but
  // has no ratio.
  return r->queue_storage_ratio;
}

std::string to_json(const Interchange& ic) { return core::to_json(ic); }
std::string repr(const Interchange& ic) { return core::repr(ic); }

constexpr const char* kInterchangeDoc =
    "HCM Chapter 23 signalized interchange ramp terminal analysis (diamond,\n"
    "parclo, SPUI and DDI forms).\n"
    "\n"
    "Construct from a JSON configuration in the Interchange document format\n"
    "(interchange form, cycle, O-D demands, per-lane-group geometry and signal\n"
    "timing), call analyze(), then read the per-O-D and interchange results.";

// Builds the Interchange class: a JSON constructor, analyze, two validated read-write properties,
// read-only result accessors, and to_json and repr. It then adds the class to the module.
bool add_interchange(PyObject* m) {
  b::Class<Interchange> cls("Interchange");
  cls.init<&make>("Interchange(config_json)", kInterchangeDoc)
      .method<&analyze>("analyze($self)",
                        "Run the complete HCM Chapter 23 Part B procedure (Steps 1-9 of\n"
                        "Exhibit 23-22).")
      .property<&cycle_length, &set_cycle_length>("cycle_length", "c", "Cycle length C, s.")
      .property<&peak_hour_factor, &set_peak_hour_factor>("peak_hour_factor", "phf",
                                                          "Peak hour factor applied to the O-D demands.")
      .getter<&interchange_ett>("interchange_ett",
                                "Demand-weighted interchange experienced travel time ETT, s/veh\n"
                                "(Equation 23-52).")
      .getter<&interchange_los>("interchange_los", "Interchange LOS letter (Exhibit 23-10).")
      .method<&od_movements>("get_od_movements($self)",
                             "O-D letters (subset of A..N) that carry demand and have results.")
      .method<&od_result>("get_od_result($self, letter)",
                          "(demand veh/h, control delay s/veh, EDTT s/veh, ETT s/veh, LOS)\n"
                          "for an O-D movement letter (Exhibit 23-10 basis).")
      .method<&lane_group_result>("get_lane_group_result($self, movement)",
                                  "(flow veh/h, saturation flow veh/h, effective green s, capacity\n"
                                  "veh/h, v/c, control delay s/veh) for a lane group movement name\n"
                                  "(e.g. \"EbExtThrough\", \"NbRampLeft\").")
      .method<&queue_storage_ratio>("get_queue_storage_ratio($self, movement)",
                                    "Queue storage ratio R_Q of a lane group (None when no storage\n"
                                    "length was supplied; inf for a queue in a storage length of 0).")
      .method<&to_json>("to_json($self)", "Full analysis (inputs + results) as JSON.")
      .repr<&repr>();
  // register_items chains on this result, so a false here stops the chapter before the
  // alternative-intersection items are added.
  return b::add_class(m, cls);
}

}  // namespace

// AlternativeIntersection, DisplacedLeftTurn and dlt_offset, in that order
// (ramp_terminals_alt.cpp).
bool add_alternative_intersections(PyObject* module);

// Interchange is registered first, then the Part C items. The && stops at the first failure, so if
// Interchange fails, none of the alternatives are added.
bool register_items(PyObject* m) { return add_interchange(m) && add_alternative_intersections(m); }

}  // namespace zivizodo::ramp_terminals
