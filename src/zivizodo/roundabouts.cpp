// Roundabouts: the HCM Chapter 22 roundabout class.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "hcm/roundabouts/roundabouts.hpp"
#include "hcm/utils/text.hpp"
#include "zivizodo/binding/module.hpp"
#include "zivizodo/chapters.hpp"

namespace zivizodo::roundabouts {
namespace {

namespace b = binding;
namespace core = hcm::roundabouts;

using core::RoundaboutApproach;
using core::RoundaboutLaneResult;
using core::Roundabouts;

// (flow veh/h, capacity veh/h, v/c, delay s/veh, LOS, Q95 veh); a lane
// without a LOS (a free-flowing bypass) has None for the four graded figures.
using Graded = std::optional<double>;
using LaneTuple = std::tuple<double, Graded, Graded, Graded, std::optional<char32_t>, double>;

// Only the presence of los selects the branch. When los is empty, whatever capacity, v/c or delay
// the lane holds is not read, while flow and Q95 are always reported.
LaneTuple lane_tuple(const RoundaboutLaneResult& l) {
  if (!l.los) return {l.flow_veh, std::nullopt, std::nullopt, std::nullopt, std::nullopt, l.queue_95};
  return {l.flow_veh, l.capacity_veh, l.v_c_ratio, l.control_delay, l.los, l.queue_95};
}

hcm::Result<Roundabouts> make(std::string_view config_json) { return Roundabouts::from_json(config_json); }

// Validation happens here in the wrapper: check_inputs runs first and its error is returned
// unchanged. core::analyze is reached only after the check passes, and this function then reports
// success.
hcm::Result<void> analyze(Roundabouts& r) {
  if (auto ok = core::check_inputs(r); !ok) return ok;
  core::analyze(r);
  return {};
}

// a and b are checked together by check_calibration and written as one pair only if the check
// passes, so a rejected call never leaves half a calibration. Results are not redone until analyze
// runs again.
hcm::Result<void> set_calibration(Roundabouts& r, double a, double b) {
  if (auto ok = core::check_calibration(a, b); !ok) return ok;
  r.calibration = {a, b};
  return {};
}

// The setters refuse what `analyze` would refuse, leaving the object as it was.
hcm::Result<void> set_phf(Roundabouts& r, std::optional<double> phf) {
  // A Python None arrives as an empty optional and goes through check_phf like any number; the
  // checker alone decides whether it is accepted.
  if (auto ok = core::check_phf(phf); !ok) return ok;
  r.phf = phf;
  return {};
}

// Only analysis_period_h changes. Results from an earlier analyze stay on the object until analyze
// runs again.
hcm::Result<void> set_analysis_period(Roundabouts& r, double t) {
  if (auto ok = core::check_analysis_period(t); !ok) return ok;
  r.analysis_period_h = t;
  return {};
}

// Every per-entry accessor starts with r.approach(entry), and an unknown entry name raises that
// lookup's error, moved out unchanged. The circulating flow is optional and passes through as None
// when unset.
hcm::Result<std::optional<double>> circulating_flow(const Roundabouts& r, std::string_view entry) {
  auto a = r.approach(entry);
  if (!a) return std::unexpected(std::move(a.error()));
  return (*a)->circulating_flow_pce;
}

// The count is the number of lanes stored on the approach, which is the valid index range 0 to
// count-1 for get_lane_result.
hcm::Result<std::size_t> lane_count(const Roundabouts& r, std::string_view entry) {
  auto a = r.approach(entry);
  if (!a) return std::unexpected(std::move(a.error()));
  return (*a)->lanes.size();
}

// The lane index is checked only after the entry lookup. Example: on an entry with 2 lanes, lanes
// 0 and 1 are returned, while lane 2 fails with "no lane 2 on" followed by the entry name.
hcm::Result<LaneTuple> lane_result(const Roundabouts& r, std::string_view entry, std::size_t lane) {
  auto a = r.approach(entry);
  if (!a) return std::unexpected(std::move(a.error()));
  const auto& lanes = (*a)->lanes;
  if (lane >= lanes.size()) {
    return hcm::fail("no lane " + hcm::utils::text::display(lane) + " on " + std::string(entry));
  }
  return lane_tuple(lanes[lane]);
}

// An entry without a bypass lane yields None rather than an error, but an unknown entry still
// raises.
hcm::Result<std::optional<LaneTuple>> bypass_result(const Roundabouts& r, std::string_view entry) {
  auto a = r.approach(entry);
  if (!a) return std::unexpected(std::move(a.error()));
  if (!(*a)->bypass_lane) return std::optional<LaneTuple>();
  // The bypass goes through the same lane_tuple, so a bypass without a LOS reports None for
  // capacity, v/c, delay and LOS.
  return std::optional<LaneTuple>(lane_tuple(*(*a)->bypass_lane));
}

// The approach delay and LOS are optionals stored on the approach and passed through, so Python
// sees None when they are unset.
hcm::Result<std::optional<double>> approach_delay(const Roundabouts& r, std::string_view entry) {
  auto a = r.approach(entry);
  if (!a) return std::unexpected(std::move(a.error()));
  return (*a)->control_delay;
}

hcm::Result<std::optional<char32_t>> approach_los(const Roundabouts& r, std::string_view entry) {
  auto a = r.approach(entry);
  if (!a) return std::unexpected(std::move(a.error()));
  return (*a)->los;
}

std::string to_json(const Roundabouts& r) { return core::to_json(r); }
std::string repr(const Roundabouts& r) { return core::repr(r); }

constexpr const char* kClassDoc =
    "HCM Chapter 22 roundabout analysis.\n"
    "\n"
    "Construct from a JSON configuration in the format of the Roundabouts document\n"
    "(per-entry movement volumes, lane configuration, bypass type, pedestrians),\n"
    "call analyze(), then read the per-lane and aggregate results.";

}  // namespace

// Builds and registers the single Roundabouts class. The phf and analysis_period_h properties read
// the members directly but write only through the validated setters above. intersection_delay and
// intersection_los are bound straight from members of Roundabouts.
bool register_items(PyObject* m) {
  b::Class<Roundabouts> cls("Roundabouts");
  cls.init<&make>("Roundabouts(config_json)", kClassDoc)
      .method<&analyze>("analyze($self)", "Run the complete HCM Chapter 22 procedure (Steps 1-12).")
      .property<&Roundabouts::phf, &set_phf>("phf", "phf", "Peak hour factor (None if volumes are flow rates).")
      .property<&Roundabouts::analysis_period_h, &set_analysis_period>("analysis_period_h", "t",
                                                                       "Analysis period T, h.")
      .method<&set_calibration>("set_calibration($self, a, b)",
                                "Set a local calibration (A, B) for the entry capacity model\n"
                                "(Equations 22-21 through 22-23; A = 3,600/t_f,\n"
                                "B = (t_c - t_f/2)/3,600).")
      .method<&circulating_flow>("get_circulating_flow_pce($self, entry)",
                                 "Conflicting circulating flow of an entry, pc/h (Equation 22-11).")
      .method<&lane_count>("get_lane_count($self, entry)", "Number of entry lanes with results for an entry.")
      .method<&lane_result>("get_lane_result($self, entry, lane)",
                            "(flow veh/h, capacity veh/h, v/c, delay s/veh, LOS, Q95 veh) of an\n"
                            "entry lane (0 = left/only lane).")
      .method<&bypass_result>("get_bypass_result($self, entry)",
                              "Bypass-lane result tuple, if the entry has a bypass lane.")
      .method<&approach_delay>("get_approach_delay($self, entry)",
                               "Approach control delay, s/veh (Equation 22-18, bypass included).")
      .method<&approach_los>("get_approach_los($self, entry)", "Approach LOS letter (Exhibit 22-8).")
      .getter<&Roundabouts::intersection_delay>("intersection_delay",
                                                "Intersection control delay, s/veh (Equation 22-19).")
      .getter<&Roundabouts::intersection_los>("intersection_los", "Intersection LOS letter (Exhibit 22-8).")
      .method<&to_json>("to_json($self)", "Full analysis (inputs + results) as JSON.")
      .repr<&repr>();
  // This result is the chapter's step in the module's registration chain.
  return b::add_class(m, cls);
}

}  // namespace zivizodo::roundabouts
