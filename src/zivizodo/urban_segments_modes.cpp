// Urban street segments: the pedestrian, bicycle and transit segment methods
// (HCM Chapter 18, Sections 4 to 6) as JSON functions, added after the
// UrbanSegment class.
#include <string>
#include <string_view>

#include "hcm/urban_segments/bicycle.hpp"
#include "hcm/urban_segments/pedestrian.hpp"
#include "hcm/urban_segments/transit.hpp"
#include "zivizodo/binding/module.hpp"
#include "zivizodo/chapters.hpp"

namespace zivizodo::urban_segments {
namespace {

namespace b = binding;
namespace core = hcm::urban_segments;

// Each of the three wrappers passes the JSON text straight to its core analyzer and returns the
// resulting JSON text or error untouched. Nothing is kept between calls, unlike the UrbanSegment
// class, so every call is independent.
hcm::Result<std::string> analyze_pedestrian_segment(std::string_view config_json) {
  return core::analyze_pedestrian_segment(config_json);
}
hcm::Result<std::string> analyze_bicycle_segment(std::string_view config_json) {
  return core::analyze_bicycle_segment(config_json);
}
hcm::Result<std::string> analyze_transit_segment(std::string_view config_json) {
  return core::analyze_transit_segment(config_json);
}

}  // namespace

// Declared in urban_segments.cpp and called by its register_items after the UrbanSegment class is
// added. Registers the pedestrian, bicycle and transit functions in that order; the && chain
// returns false at the first failed registration and leaves the later ones unregistered.
bool add_mode_functions(PyObject* m) {
  return b::add_function(m, b::function<&analyze_pedestrian_segment>(
                                "analyze_pedestrian_segment(config_json)",
                                "Evaluate the pedestrian LOS of an urban street segment - HCM Chapter 18,\n"
                                "Section 4. Takes a JSON `PedestrianSegment` config; returns a JSON\n"
                                "`PedestrianAnalysis` (effective width, pedestrian space, walking/travel\n"
                                "speed, link/segment LOS score and LOS).")) &&
         b::add_function(m, b::function<&analyze_bicycle_segment>(
                                "analyze_bicycle_segment(config_json)",
                                "Evaluate the bicycle LOS of an urban street segment - HCM Chapter 18,\n"
                                "Section 5. Takes a JSON `BicycleSegment` config; returns a JSON\n"
                                "`BicycleAnalysis` (travel speed, effective width, link/segment LOS score\n"
                                "and LOS).")) &&
         b::add_function(m, b::function<&analyze_transit_segment>(
                                "analyze_transit_segment(config_json)",
                                "Evaluate the transit LOS of an urban street segment - HCM Chapter 18,\n"
                                "Section 6. Takes a JSON `TransitSegment` config; returns a JSON\n"
                                "`TransitAnalysis` (running/travel speed, wait-ride score, segment LOS score\n"
                                "and LOS)."));
}

}  // namespace zivizodo::urban_segments
