// HCM Chapter 21: all-way stop-controlled intersections (Awsc).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "hcm/awsc/awsc.hpp"
#include "zivizodo/binding/module.hpp"
#include "zivizodo/chapters.hpp"

namespace zivizodo::awsc {
namespace {

namespace b = binding;
namespace core = hcm::awsc;

using core::Awsc;
using core::AwscApproach;
using core::AwscLane;

// Builds the object from a JSON configuration; when the document is refused, the Result carries
// the error and no Awsc is made.
hcm::Result<Awsc> make(std::string_view config_json) { return Awsc::from_json(config_json); }

// Forwards to Awsc::analyze; the lane and approach getters below only read what runs like this
// have stored in the object.
hcm::Result<void> analyze(Awsc& a) { return a.analyze(); }

// The setters refuse what `analyze` would refuse, leaving the object as it was.
hcm::Result<void> set_phf(Awsc& a, std::optional<double> phf) {
  // The value is stored only after the check passes, so a refused value never enters the object.
  // None goes through the same check, because the property accepts it.
  if (auto ok = core::check_phf(phf); !ok) return ok;
  a.phf = phf;
  return {};
}

hcm::Result<void> set_analysis_period(Awsc& a, double hours) {
  // The analysis period T, in hours, follows the same check-then-store order.
  if (auto ok = core::check_analysis_period(hours); !ok) return ok;
  a.analysis_period_h = hours;
  return {};
}

hcm::Result<std::size_t> lane_count(const Awsc& a, std::string_view approach) {
  // The approach name is parsed before any lookup, so an unknown name returns the parse error
  // instead of reaching Awsc::approach.
  auto dir = core::parse_dir(approach);
  if (!dir) return hcm::fail(std::move(dir.error()));
  return a.approach(*dir).lanes.size();
}

// One stored result of a lane; None while it is absent.
template <auto Member>
auto lane_value(const Awsc& a, std::string_view approach, std::size_t lane)
    -> hcm::Result<std::remove_cvref_t<decltype(std::declval<AwscLane>().*Member)>> {
  // There is one instantiation per AwscLane member bound below. The return type is that member's
  // type stripped of const and references, so an optional member stays optional and reaches Python
  // as None while empty. A bad approach or lane returns the error from Awsc::lane unchanged.
  auto l = a.lane(approach, lane);
  if (!l) return hcm::fail(std::move(l.error()));
  // The lookup result holds a pointer to the lane, and the member is read through that pointer.
  return (*l)->*Member;
}

template <auto Member>
auto approach_value(const Awsc& a, std::string_view approach)
    -> hcm::Result<std::remove_cvref_t<decltype(std::declval<AwscApproach>().*Member)>> {
  // The direction is parsed the same way as in lane_count, then the AwscApproach member is read.
  auto dir = core::parse_dir(approach);
  if (!dir) return hcm::fail(std::move(dir.error()));
  return a.approach(*dir).*Member;
}

hcm::Result<double> compute_lane_capacity(Awsc& a, std::string_view approach, std::size_t lane) {
  // This takes the Awsc non-const and runs apart from analyze, so the Step 12 search happens only
  // when Python asks for it.
  return a.compute_lane_capacity(approach, lane);
}

std::string to_json(const Awsc& a) { return core::to_json(a); }
std::string repr(const Awsc& a) { return core::repr(a); }

// The class docstring, passed to init together with the constructor signature.
constexpr std::string_view kClassDoc =
    "HCM Chapter 21 AWSC intersection analysis.\n"
    "\n"
    "Construct from a JSON configuration in the Awsc document format (per-approach lanes with\n"
    "assigned left/through/right volumes), call analyze(), then read the per-lane and aggregate\n"
    "results.";

}  // namespace

// Each chained call binds one function or member under its Python signature text, which the
// argument matcher parses for names and defaults. Properties pair a stored member with a setter
// that checks the value first.
bool register_items(PyObject* m) {
  b::Class<Awsc> cls("Awsc");
  // Each lane_value and approach_value instantiation becomes its own Python method, one per result
  // member.
  cls.init<&make>("Awsc(config_json)", kClassDoc)
      .method<&analyze>("analyze($self)",
                        "Run the HCM Chapter 21 procedure (Steps 1-16 except the Step 12\n"
                        "capacity search; see `compute_lane_capacity`).")
      .property<&Awsc::phf, &set_phf>("phf", "phf", "Peak hour factor (None if lane volumes are flow rates).")
      .property<&Awsc::analysis_period_h, &set_analysis_period>("analysis_period_h", "t", "Analysis period T, h.")
      .getter<&Awsc::iterations>("iterations", "Iterations used by the departure-headway convergence loop.")
      .method<&lane_count>("get_lane_count($self, approach)",
                           "Number of lanes on an approach (\"EB\"/\"WB\"/\"NB\"/\"SB\").")
      .method<&lane_value<&AwscLane::departure_headway>>(
          "get_departure_headway($self, approach, lane)",
          "Converged departure headway h_d of a lane, s (Equation 21-28).")
      .method<&lane_value<&AwscLane::degree_of_utilization>>(
          "get_degree_of_utilization($self, approach, lane)",
          "Degree of utilization x = v h_d / 3,600 (Equation 21-14).")
      .method<&lane_value<&AwscLane::service_time>>("get_service_time($self, approach, lane)",
                                                    "Service time t_s = h_d - m, s (Equation 21-29).")
      .method<&lane_value<&AwscLane::control_delay>>("get_lane_delay($self, approach, lane)",
                                                     "Lane control delay, s/veh (Equation 21-30).")
      .method<&lane_value<&AwscLane::los>>("get_lane_los($self, approach, lane)", "Lane LOS letter (Exhibit 21-8).")
      .method<&lane_value<&AwscLane::queue_95>>("get_lane_queue_95($self, approach, lane)",
                                                "Lane 95th percentile queue, veh (Equation 21-33).")
      .method<&compute_lane_capacity>("compute_lane_capacity($self, approach, lane)",
                                      "Step 12 capacity of a lane, veh/h (iterative search; expensive).")
      .method<&approach_value<&AwscApproach::control_delay>>("get_approach_delay($self, approach)",
                                                             "Approach control delay, s/veh (Equation 21-31).")
      .method<&approach_value<&AwscApproach::los>>("get_approach_los($self, approach)",
                                                   "Approach LOS letter (Exhibit 21-8).")
      .getter<&Awsc::intersection_delay>("intersection_delay", "Intersection control delay, s/veh (Equation 21-32).")
      .getter<&Awsc::intersection_los>("intersection_los", "Intersection LOS letter (Exhibit 21-8).")
      .method<&to_json>("to_json($self)", "Full analysis (inputs + results) as JSON.")
      .repr<&repr>();
  // Registration reports whatever adding the class to the module returns.
  return b::add_class(m, cls);
}

}  // namespace zivizodo::awsc
