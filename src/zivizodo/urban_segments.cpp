// Urban street segments: the HCM Chapter 18 UrbanSegment class, then the
// pedestrian, bicycle and transit segment functions.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "hcm/urban_segments/urban_segments.hpp"
#include "zivizodo/binding/module.hpp"
#include "zivizodo/chapters.hpp"

namespace zivizodo::urban_segments {

// analyze_pedestrian_segment, analyze_bicycle_segment, analyze_transit_segment
bool add_mode_functions(PyObject* module);

namespace {

namespace b = binding;
namespace core = hcm::urban_segments;

using core::UrbanSegment;

// (d_ap,l, d_ap,r, d_ap, p_ov)
using DelayTuple = std::tuple<double, double, double, double>;

// Builds the segment from JSON through core::from_json; a parse or schema failure is the Result's
// error.
hcm::Result<UrbanSegment> make(std::string_view config_json) { return core::from_json(config_json); }

// Runs three stages in a fixed order. profile_movement_steps comes first, so it runs even when
// check_inputs then refuses the segment, and its error is repacked into this void Result.
// check_inputs already yields a Result of the same type, so it is returned as is. Only a segment
// that passes both reaches core::analyze, whose Result is returned directly.
hcm::Result<void> analyze(UrbanSegment& s) {
  if (auto work = core::profile_movement_steps(s); !work) return hcm::fail(std::move(work.error()));
  if (auto ok = core::check_inputs(s); !ok) return ok;
  return core::analyze(s);
}

// Both text forms come from core. Only repr is registered for the class, not str.
std::string to_json(const UrbanSegment& s) { return core::to_json(s); }
std::string repr(const UrbanSegment& s) { return core::repr(s); }

// These setters store the new value with no check and leave every computed result as it was. The
// results keep describing the old inputs until analyze() runs again, and check_inputs inside
// analyze is where the new values are judged.
void set_length(UrbanSegment& s, double l) { s.segment_length_ft = l; }
void set_speed_limit(UrbanSegment& s, double v) { s.speed_limit_mph = v; }
void set_demand(UrbanSegment& s, double v) { s.through_demand_veh_h = v; }

// Copies the segment's optional LOS, so the getter reads None whenever s.los is unset.
std::optional<hcm::common::LevelOfService> los(const UrbanSegment& s) { return s.los; }

// Returns None when access_point_delays_computed is unset. Otherwise it gives one 4-tuple per
// stored AccessPointDelay, in stored order. Each tuple maps left delay, right delay, total delay
// and inside-lane blockage probability onto the DelayTuple positions.
std::optional<std::vector<DelayTuple>> access_point_delays(const UrbanSegment& s) {
  if (!s.access_point_delays_computed) return std::nullopt;
  std::vector<DelayTuple> out;
  out.reserve(s.access_point_delays_computed->size());
  for (const core::AccessPointDelay& d : *s.access_point_delays_computed) {
    out.emplace_back(d.delay_left_s, d.delay_right_s, d.delay_total_s, d.prob_inside_lane_blocked);
  }
  return out;
}

// Passed to cls.init as the class docstring for UrbanSegment.
constexpr const char* kClassDoc =
    "HCM Chapter 18 urban street segment analysis (motorized vehicle\n"
    "methodology, one direction of travel).\n"
    "\n"
    "Construct from a JSON configuration in the UrbanSegment document format\n"
    "(segment geometry, demand flow rates, and downstream boundary intersection\n"
    "performance inputs), call analyze(), then read the results.";

}  // namespace

// Each property pairs a direct member pointer (the read side) with one of the set_* functions (the
// write side), plus a one-letter argument name. Most result getters bind UrbanSegment members
// directly. Only los and access_point_delays_computed go through wrapper functions.
bool register_items(PyObject* m) {
  b::Class<UrbanSegment> cls("UrbanSegment");
  cls.init<&make>("UrbanSegment(config_json)", kClassDoc)
      .method<&analyze>("analyze($self)", "Run the Chapter 18 motorized vehicle pipeline (Steps 1-3 and 5-10).")
      .method<&to_json>("to_json($self)", "Full analysis (inputs + results) as JSON.")
      .property<&UrbanSegment::segment_length_ft, &set_length>("segment_length_ft", "l", "Segment length L, ft.")
      .property<&UrbanSegment::speed_limit_mph, &set_speed_limit>("speed_limit_mph", "s",
                                                                  "Posted speed limit S_pl, mi/h.")
      .property<&UrbanSegment::through_demand_veh_h, &set_demand>(
          "through_demand_veh_h", "v",
          "Through-demand flow rate v_th at the downstream boundary\n"
          "intersection, veh/h.")
      .getter<&UrbanSegment::base_ffs_mph>("base_free_flow_speed_mph", "Base free-flow speed S_fo, mi/h (Equation 18-3).")
      .getter<&UrbanSegment::free_flow_speed_mph>("free_flow_speed_mph", "Free-flow speed S_f, mi/h (Equation 18-5).")
      .getter<&UrbanSegment::running_time_s>("running_time_s", "Segment running time t_R, s (Equation 18-7).")
      .getter<&UrbanSegment::running_speed_mph>("running_speed_mph", "Segment running speed, mi/h.")
      .getter<&UrbanSegment::proportion_arriving_green>(
          "proportion_arriving_green",
          "Proportion of vehicles arriving during green P (Step 3).\n"
          "Computed from the Chapter 30, Section 3 platoon-dispersion model when\n"
          "upstream discharge-flow profiles are supplied, otherwise the\n"
          "uniform / platoon-ratio assumption.")
      .getter<&UrbanSegment::access_point_delay_total_s>(
          "access_point_delay_total_s",
          "Total delay to through vehicles due to turns at access points\n"
          "Σ d_ap,i, s/veh (Equation 18-7 term). When access-point approaches\n"
          "are supplied it is the Chapter 30, Section 4 computed value; otherwise\n"
          "the analyst-supplied per-access-point hook or the Exhibit 18-13 estimate.")
      .getter<&access_point_delays>(
          "access_point_delays_computed",
          "Per-access-point Chapter 30, Section 4 through delay\n"
          "(d_ap,l, d_ap,r, d_ap, p_ov) tuples (s/veh; the last is the inside-lane\n"
          "blockage probability), one per active access-point approach; None\n"
          "unless access_point_approaches was supplied.")
      .getter<&UrbanSegment::through_delay_s>(
          "through_delay_s", "Through delay d_t at the downstream boundary intersection, s/veh (Step 5).")
      .getter<&UrbanSegment::full_stop_rate>("full_stop_rate", "Full stop rate h, stops/veh (Step 6).")
      .getter<&UrbanSegment::travel_speed_mph>("travel_speed_mph", "Travel speed S_T,seg, mi/h (Equation 18-15).")
      .getter<&UrbanSegment::spatial_stop_rate_stops_mi>("spatial_stop_rate",
                                                         "Spatial stop rate H_seg, stops/mi (Equation 18-16).")
      .getter<&UrbanSegment::vc_ratio>(
          "vc_ratio",
          "Volume-to-capacity ratio of the through movement at the downstream\n"
          "boundary intersection.")
      .getter<&los>("los", "Segment LOS letter (Exhibit 18-1).")
      .getter<&UrbanSegment::perception_score>(
          "perception_score", "Automobile traveler perception score I_a,seg (Equation 18-17).")
      .repr<&repr>();
  // The class is registered before the mode functions from urban_segments_modes.cpp. If add_class
  // fails, add_mode_functions is never called.
  return b::add_class(m, cls) && add_mode_functions(m);
}

}  // namespace zivizodo::urban_segments
