// Alternative intersections of HCM Chapter 23, Part C: the RCUT/MUT and DLT
// classes and the DLT offset function. Both classes are read-only: each
// query evaluates the stored inputs afresh.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "hcm/ramp_terminals/alternative.hpp"
#include "hcm/ramp_terminals/dlt.hpp"
#include "zivizodo/binding/module.hpp"

namespace zivizodo::ramp_terminals {

// Declared outside the anonymous namespace so it keeps external linkage. It matches the
// declaration in ramp_terminals.cpp, whose register_items calls the definition at the end of this
// file.
bool add_alternative_intersections(PyObject* module);

namespace {

namespace b = binding;
namespace core = hcm::ramp_terminals;

using core::AlternativeIntersection;
using core::DisplacedLeftTurn;

// ---- AlternativeIntersection ------------------------------------------------

// (total control delay s/veh, EDTT s/veh, ETT s/veh, LOS)
using MovementTuple = std::tuple<double, double, double, hcm::common::LevelOfService>;

// Runs two checks in order. Parse errors get the prefix "invalid RCUT/MUT JSON: ", while a
// document that parses but fails check_inputs reports the checker's message alone. The class
// exposes no setter or analyze, so every later query works on inputs that passed both checks.
hcm::Result<AlternativeIntersection> make_alternative(std::string_view config_json) {
  auto read = AlternativeIntersection::from_json(config_json);
  if (!read) return hcm::fail("invalid RCUT/MUT JSON: " + read.error());
  if (auto ok = core::check_inputs(*read); !ok) return hcm::fail(std::move(ok.error()));
  // Returns the parsed object itself; check_inputs only reads it.
  return read;
}

// Computed from the stored movements on every attribute read; nothing is cached on the object.
std::optional<double> alternative_ett(const AlternativeIntersection& ai) {
  return core::intersection_ett(ai.movements);
}

// The approach text must pass core::parse_approach, otherwise its error is raised. For a valid
// approach, core::approach_ett's optional is passed on, so an empty result reaches Python as None.
hcm::Result<std::optional<double>> approach_ett(const AlternativeIntersection& ai, std::string_view approach) {
  auto a = core::parse_approach(approach);
  if (!a) return std::unexpected(std::move(a.error()));
  return core::approach_ett(ai.movements, *a);
}

// Linear search by exact label. The first movement with a matching label is evaluated and
// returned, so for duplicate labels, for example two "EB-L" entries, only the first is ever
// reachable.
hcm::Result<MovementTuple> movement_result(const AlternativeIntersection& ai, std::string_view label) {
  for (const core::AltMovement& m : ai.movements) {
    if (m.label != label) continue;
    // evaluate runs on each call, and its result is not stored on ai.
    const core::AltMovementResult r = core::evaluate(m);
    return MovementTuple{r.total_control_delay_s, r.edtt_s, r.ett_s, r.los};
  }
  // Reached only when no label matched, which includes an empty movements list.
  return hcm::fail("no movement " + std::string(label));
}

// Copies the labels in configuration order, duplicates included. These are exactly the strings
// movement_result accepts.
std::vector<std::string> movements(const AlternativeIntersection& ai) {
  std::vector<std::string> labels;
  labels.reserve(ai.movements.size());
  for (const core::AltMovement& m : ai.movements) labels.push_back(m.label);
  return labels;
}

std::string alternative_repr(const AlternativeIntersection& ai) { return core::repr(ai); }

constexpr const char* kAlternativeDoc =
    "HCM Chapter 23, Part C: RCUT / MUT alternative-intersection analysis.\n"
    "\n"
    "Construct from a JSON configuration (the intersection form and, per\n"
    "movement, its journey through the junctions plus its EDTT), then read\n"
    "the per-movement experienced travel time and LOS and the approach and\n"
    "intersection aggregations (Equations 23-60 through 23-62, LOS from\n"
    "Exhibit 23-13).";

// Registers the RCUT/MUT class with only a constructor, read-only queries and repr, so every
// answer depends only on the JSON given at construction.
bool add_alternative_intersection(PyObject* m) {
  b::Class<AlternativeIntersection> cls("AlternativeIntersection");
  cls.init<&make_alternative>("AlternativeIntersection(config_json)", kAlternativeDoc)
      .getter<&alternative_ett>("intersection_ett", "Demand-weighted intersection ETT, s/veh (Equation 23-62).")
      .method<&approach_ett>("get_approach_ett($self, approach)",
                             "Demand-weighted approach ETT, s/veh (Equation 23-61); `approach` is\n"
                             "EB/WB/NB/SB. `None` when the approach carries no demand.")
      .method<&movement_result>("get_movement_result($self, label)",
                                "(total control delay s/veh, EDTT s/veh, ETT s/veh, LOS) for a\n"
                                "movement label (Equation 23-60, Exhibit 23-13).")
      .method<&movements>("get_movements($self)", "Movement labels in configuration order.")
      .repr<&alternative_repr>();
  return b::add_class(m, cls);
}

// ---- DisplacedLeftTurn ------------------------------------------------------

hcm::Result<DisplacedLeftTurn> make_dlt(std::string_view config_json) {
  // Same two-step construction as make_alternative. Parse errors get the prefix "invalid DLT JSON:
  // ", and check_inputs errors pass through unprefixed.
  auto read = DisplacedLeftTurn::from_json(config_json);
  if (!read) return hcm::fail("invalid DLT JSON: " + read.error());
  if (auto ok = core::check_inputs(*read); !ok) return hcm::fail(std::move(ok.error()));
  return read;
}

// The ETT and the LOS are each recomputed from the stored inputs on every read of their attribute.
double dlt_ett(const DisplacedLeftTurn& dlt) { return core::intersection_ett(dlt); }
hcm::common::LevelOfService dlt_los(const DisplacedLeftTurn& dlt) { return core::intersection_los(dlt); }
std::string dlt_repr(const DisplacedLeftTurn& dlt) { return core::repr(dlt); }

constexpr const char* kDltDoc =
    "HCM Chapter 23, Part C: displaced left-turn (DLT) intersection analysis.\n"
    "\n"
    "Construct from a JSON `dlt` block (form, the Exhibit 34-145 per-junction\n"
    "(flow, delay) cells, and the O-D demand total) and read the volume-\n"
    "weighted control delay (Equation 23-69) and LOS.";

// Like the RCUT/MUT class, this exposes only a constructor, two getters and repr.
bool add_displaced_left_turn(PyObject* m) {
  b::Class<DisplacedLeftTurn> cls("DisplacedLeftTurn");
  cls.init<&make_dlt>("DisplacedLeftTurn(config_json)", kDltDoc)
      .getter<&dlt_ett>("intersection_ett",
                        "Weighted-average intersection ETT (= control delay), s/veh\n"
                        "(Equation 23-69).")
      .getter<&dlt_los>("los", "Intersection LOS letter (Chapter 19 control-delay thresholds).")
      .repr<&dlt_repr>();
  return b::add_class(m, cls);
}

// ---- dlt_offset -------------------------------------------------------------

hcm::Result<std::tuple<double, double, double, double>> dlt_offset(double td_dlt_ft, double sf_dlt_mph,
                                                                   double lag_dlt_s, double lag_th_s,
                                                                   double offset_supp_s, double offset_main_s,
                                                                   double cycle_s) {
  // All seven inputs are validated before anything is computed. On failure, core::dlt_offset is
  // never called, and the checker's message becomes the raised error.
  if (auto ok = core::check_offset_inputs(td_dlt_ft, sf_dlt_mph, lag_dlt_s, lag_th_s, offset_supp_s, offset_main_s,
                                          cycle_s);
      !ok) {
    return hcm::fail(std::move(ok.error()));
  }
  // The DltOffset fields are copied into the tuple in the order the docstring lists: TT_DLT,
  // ST_DLT, ST_TH, O_SUPP.
  const core::DltOffset o =
      core::dlt_offset(td_dlt_ft, sf_dlt_mph, lag_dlt_s, lag_th_s, offset_supp_s, offset_main_s, cycle_s);
  return std::tuple{o.tt_dlt_s, o.st_dlt_s, o.st_th_s, o.o_supp_s};
}

}  // namespace

// AlternativeIntersection, DisplacedLeftTurn, dlt_offset, in that order; the
// chapter's register step calls this after Interchange.
bool add_alternative_intersections(PyObject* m) {
  // Each step returns at its first failure, so a failed class registration leaves the items after
  // it off the module.
  if (!add_alternative_intersection(m)) return false;
  if (!add_displaced_left_turn(m)) return false;
  // dlt_offset is added as a module-level function. Its docstring signature names the seven
  // parameters in the same order as the C++ parameters.
  return b::add_function(
      m, b::function<&dlt_offset>(
             "dlt_offset(td_dlt_ft, sf_dlt_mph, lag_dlt_s, lag_th_s, offset_supp_s, offset_main_s, cycle_s)",
             "HCM Equations 23-63 through 23-68: DLT supplemental-intersection offset.\n"
             "\n"
             "Returns `(TT_DLT s, ST_DLT s, ST_TH s, O_SUPP s)`."));
}

}  // namespace zivizodo::ramp_terminals
