// Signalized intersections: the class SignalizedIntersection (HCM Chapter 19
// with the Chapter 31 actuated phase durations) and the pedestrian, bicycle
// and two-stage crossing functions.
#include <optional>
#include <string>
#include <string_view>

#include "hcm/signalized/actuated.hpp"
#include "hcm/signalized/bicycle.hpp"
#include "hcm/signalized/pedestrian.hpp"
#include "hcm/signalized/signalized.hpp"
#include "zivizodo/binding/module.hpp"
#include "zivizodo/chapters.hpp"

namespace zivizodo::signalized {
namespace {

namespace b = binding;
namespace core = hcm::signalized;
using core::SignalizedIntersection;

// Backs SignalizedIntersection(json). from_json below calls the same core function, so both routes
// accept and reject exactly the same documents.
hcm::Result<SignalizedIntersection> make(std::string_view json) { return SignalizedIntersection::from_json(json); }
// The same constructor as a function of its own (the static method).
hcm::Result<SignalizedIntersection> from_json(std::string_view json) {
  // Registered as a static method, so it can be called on the class without an instance.
  return SignalizedIntersection::from_json(json);
}

// core::analyze's Result passes through, including the errors listed in the method's docstring.
// The approach, intersection and lane-group accessors read what it leaves on si.
hcm::Result<void> analyze(SignalizedIntersection& si) { return core::analyze(si); }
std::string to_json(const SignalizedIntersection& si) { return core::to_json(si); }
std::string lane_groups_json(const SignalizedIntersection& si) { return core::lane_groups_json(si); }
// The flag is forwarded unchanged, and the JSON text built by core::actuated is returned to Python
// without being parsed here.
std::string actuated_timings_json(const SignalizedIntersection& si, bool simultaneous_gap_out) {
  return core::actuated::actuated_timings_json(si, simultaneous_gap_out);
}

// core::approach_result resolves the direction text. Its error message is moved into a new failure
// through hcm::fail, and on success the stored control_delay_s is read.
hcm::Result<double> approach_delay_s(const SignalizedIntersection& si, std::string_view direction) {
  auto r = core::approach_result(si, direction);
  if (!r) return hcm::fail(std::move(r.error()));
  return (*r)->control_delay_s;
}

// Same lookup as approach_delay_s, returning the approach's stored LOS instead of its delay.
hcm::Result<hcm::common::LevelOfService> approach_los(const SignalizedIntersection& si, std::string_view direction) {
  auto r = core::approach_result(si, direction);
  if (!r) return hcm::fail(std::move(r.error()));
  return (*r)->los;
}

// Passes the core's Result straight through, so the core decides how an unknown direction is
// reported.
hcm::Result<double> estimate_rtor_volume(const SignalizedIntersection& si, std::string_view direction) {
  return core::estimate_rtor_volume(si, direction);
}
// Changes the inputs on si in place and returns nothing, so this call has no failure that can
// reach Python.
void apply_rtor_estimates(SignalizedIntersection& si) { core::apply_rtor_estimates(si); }

// cycle_length_s and analysis_period_h are plain doubles that are always present. The delay, LOS
// and critical v/c below are optionals that read as None while unset.
double cycle_length_s(const SignalizedIntersection& si) { return si.cycle_length_s; }
double analysis_period_h(const SignalizedIntersection& si) { return si.analysis_period_h; }
std::optional<double> intersection_delay_s(const SignalizedIntersection& si) { return si.intersection_delay_s; }
std::optional<hcm::common::LevelOfService> intersection_los(const SignalizedIntersection& si) {
  return si.intersection_los;
}
std::optional<double> critical_vc_ratio(const SignalizedIntersection& si) { return si.critical_vc_ratio; }
// Counts the lane groups as they are stored on si at the moment of the call.
std::size_t num_lane_groups(const SignalizedIntersection& si) { return si.lane_groups.size(); }
std::string str(const SignalizedIntersection& si) { return core::str(si); }
std::string repr(const SignalizedIntersection& si) { return core::repr(si); }

// This and the next two functions stand apart from SignalizedIntersection: each takes its own JSON
// text and returns JSON text or a number from the core, keeping no state between calls.
hcm::Result<std::string> analyze_signalized_bicycle(std::string_view config_json) {
  return core::bicycle::analyze_json(config_json);
}
hcm::Result<std::string> analyze_signalized_pedestrian(std::string_view config_json) {
  return core::pedestrian::analyze_json(config_json);
}
hcm::Result<double> signalized_two_stage_crossing_delay(std::string_view config_json) {
  return core::pedestrian::two_stage_delay_json(config_json);
}

// The constructor gets an empty docstring, so all of the class's help text lives on the static
// alias, the methods and the getters.
bool add_signalized_intersection(PyObject* m) {
  b::Class<SignalizedIntersection> cls("SignalizedIntersection");
  cls.init<&make>("SignalizedIntersection(json)", "")
      .static_method<&from_json>(
          "from_json(json)",
          "Alias constructor mirroring `SignalizedIntersection(json)`: reads a signalized intersection JSON "
          "document.")
      .method<&analyze>("analyze($self)",
                        "Run the full HCM Chapter 19 motorized vehicle methodology\n"
                        "(Steps 1-10 of Exhibit 19-18) for pretimed / coordinated timing.\n"
                        "Raises ValueError when the phases the approaches use in one ring (1-4 or 5-8)\n"
                        "take more than cycle_length_s (half a second allowed for rounding), and when\n"
                        "a left- or right-turn volume has no shared or exclusive lane on its side,\n"
                        "and when exclusive left lanes in mode Protected have no left_phase.")
      .method<&to_json>("to_json($self)", "Serialize the facility (inputs and computed results) to JSON.")
      .method<&lane_groups_json>(
          "lane_groups_json($self)",
          "Lane-group results as a JSON array (direction, kind, flow rate, saturation flow, capacity, v/c ratio,\n"
          "d1/d2/d3, control delay, LOS, back of queue and queue storage ratio per lane group).")
      .method<&actuated_timings_json>(
          "actuated_timings_json($self, simultaneous_gap_out)",
          "Estimate the average actuated phase durations from the controller settings\n"
          "(HCM Chapter 31, Section 2, Equations 31-1 through 31-45).\n\n"
          "Returns a JSON array of per-phase results: phase number, duration, green interval,\n"
          "queue service time, green extension time, equivalent maximum allowable headway,\n"
          "and max-out / call probabilities. Requires `analyze()` to have been called first.\n"
          "`simultaneous_gap_out` tells whether the through phases terminating at each barrier\n"
          "are set for simultaneous gap-out.")
      .method<&approach_delay_s>("approach_delay_s($self, direction)",
                                 "Approach control delay for a direction (\"NB\", \"SB\", \"EB\", \"WB\"), s/veh "
                                 "(HCM Equation 19-28).")
      .method<&approach_los>("approach_los($self, direction)",
                             "Approach LOS letter for a direction (HCM Exhibit 19-8).")
      .method<&estimate_rtor_volume>(
          "estimate_rtor_volume($self, direction)",
          "Right-turn-on-red estimate for an approach from the HCM Chapter 31, Section 8 exclusive right-turn\n"
          "lane rule (the complementary cross-street protected left-turn demand, capped at the right-turn\n"
          "demand); 0.0 for shared right-turn lanes or when no complementary protected left phase exists.")
      .method<&apply_rtor_estimates>(
          "apply_rtor_estimates($self)",
          "Populate each approach's RTOR flow rate with the Chapter 31 estimate where none was supplied.\n"
          "Call before `analyze()`.")
      .getter<&cycle_length_s>("cycle_length_s", "Cycle length C, s.")
      .getter<&analysis_period_h>("analysis_period_h", "Analysis period duration T, h.")
      .getter<&intersection_delay_s>("intersection_delay_s",
                                     "Intersection control delay d_I, s/veh (HCM Equation 19-29); None before "
                                     "`analyze()`.")
      .getter<&intersection_los>("intersection_los", "Intersection LOS letter (HCM Exhibit 19-8), e.g. \"D\".")
      .getter<&critical_vc_ratio>("critical_vc_ratio", "Critical intersection v/c ratio X_c (HCM Equation 19-30).")
      .getter<&num_lane_groups>("num_lane_groups", "Number of lane groups established by Step 1.")
      .str<&str>()
      .repr<&repr>();
  // A false here makes register_items skip the three module-level functions.
  return b::add_class(m, cls);
}

}  // namespace

// The class is added first, then the bicycle, pedestrian and two-stage crossing functions in that
// order. The && stops at the first failure, leaving the rest unregistered.
bool register_items(PyObject* m) {
  return add_signalized_intersection(m) &&
         b::add_function(m, b::function<&analyze_signalized_bicycle>(
                                "analyze_signalized_bicycle(config_json)",
                                "Evaluate the bicycle LOS at a signalized intersection (HCM Chapter 19, Section 6).\n\n"
                                "Takes a JSON `BicycleIntersection` config and returns a JSON\n"
                                "`BicycleIntersectionAnalysis` (capacity, delay, LOS score, LOS).")) &&
         b::add_function(m, b::function<&analyze_signalized_pedestrian>(
                                "analyze_signalized_pedestrian(config_json)",
                                "Evaluate the pedestrian LOS at a signalized intersection (HCM Chapter 19, Section 5,\n"
                                "Steps 1-3).\n\nTakes a JSON `PedestrianIntersection` config and returns a JSON\n"
                                "`PedestrianIntersectionAnalysis` (delay, LOS score, LOS).")) &&
         b::add_function(m, b::function<&signalized_two_stage_crossing_delay>(
                                "signalized_two_stage_crossing_delay(config_json)",
                                "Pedestrian delay for a two-stage crossing of one intersection leg (s/pedestrian),\n"
                                "HCM Chapter 19, Equations 19-78 through 19-88.\n\nTakes a JSON `TwoStageCrossing` "
                                "config."));
}

}  // namespace zivizodo::signalized
