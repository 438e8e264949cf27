// HCM Chapter 24: off-street pedestrian and bicycle facilities
// (ExclusivePedestrianFacility, SharedUsePathPedestrian,
// OffStreetBicycleFacility), built from keyword arguments.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "hcm/offstreet_pedbike/offstreet_pedbike.hpp"
#include "zivizodo/binding/module.hpp"
#include "zivizodo/chapters.hpp"

namespace zivizodo::offstreet_pedbike {
namespace {

namespace b = binding;
namespace core = hcm::offstreet_pedbike;

using core::ExclusivePedestrianFacility;
using core::ModeValues;
using core::OffStreetBicycleFacility;
using core::SharedUsePathPedestrian;

using OptF = std::optional<double>;
using OptList = std::optional<std::vector<double>>;

// ---- ExclusivePedestrianFacility -----------------------------------------------

hcm::Result<ExclusivePedestrianFacility> make_exclusive(double total_walkway_width, OptF fixed_object_width,
                                                        OptF pedestrian_demand, OptF peak_15min_volume, OptF phf,
                                                        OptF pedestrian_speed,
                                                        std::optional<std::string_view> facility_type,
                                                        std::optional<std::string_view> flow_type) {
  // total_walkway_width is the one required argument. Omitted facility_type and flow_type become
  // "walkway" and "random", matching the signature text. Every other omitted value reaches core as
  // an empty optional.
  return core::make_exclusive_pedestrian_facility(total_walkway_width, fixed_object_width, pedestrian_demand,
                                                  peak_15min_volume, phf, pedestrian_speed,
                                                  facility_type.value_or("walkway"), flow_type.value_or("random"));
}

// Each step refuses inputs outside their ranges before it works.
template <auto Step>
auto checked(ExclusivePedestrianFacility& f) -> hcm::Result<decltype(Step(f))> {
  if (auto ok = core::check_inputs(f); !ok) return hcm::fail(std::move(ok.error()));
  return Step(f);
}
// core::determine_los and core::analyze also have SharedUsePathPedestrian overloads. These
// wrappers give each step a single plain function type, so its address can be used as a template
// argument.
char los_step(ExclusivePedestrianFacility& f) { return core::determine_los(f); }
char analyze_step(ExclusivePedestrianFacility& f) { return core::analyze(f); }
double width_step(ExclusivePedestrianFacility& f) { return core::determine_effective_walkway_width(f); }
double flow_step(ExclusivePedestrianFacility& f) { return core::calculate_pedestrian_flow_rate(f); }
double space_step(ExclusivePedestrianFacility& f) { return core::calculate_average_pedestrian_space(f); }
// The return type is deduced from the core call and carries through checked unchanged.
auto vc_step(ExclusivePedestrianFacility& f) { return core::calculate_volume_to_capacity_ratio(f); }
std::string exclusive_repr(const ExclusivePedestrianFacility& f) { return core::repr(f); }

// ---- SharedUsePathPedestrian ---------------------------------------------------

hcm::Result<SharedUsePathPedestrian> make_shared(OptF bicycle_demand_same_direction, OptF bicycle_demand_opposing, OptF phf,
                                    OptF pedestrian_speed, OptF bicycle_speed, OptF bicycle_flow_rate_same_direction,
                                    OptF bicycle_flow_rate_opposing, std::optional<bool> is_one_way) {
  // Takes bicycle flows and speeds only, with no pedestrian-count argument. An omitted is_one_way
  // becomes false, and every other value passes through as an optional.
  return core::make_shared_use_path_pedestrian(bicycle_demand_same_direction, bicycle_demand_opposing, phf,
                                               pedestrian_speed, bicycle_speed, bicycle_flow_rate_same_direction,
                                               bicycle_flow_rate_opposing, is_one_way.value_or(false));
}

// Unpacks the core events struct into a tuple ordered passing, meeting, total. This matches the
// (F_p, F_m, F) order the docstring promises.
std::tuple<double, double, double> shared_events(SharedUsePathPedestrian& p) {
  const auto e = core::calculate_bicycle_passing_and_meeting_events(p);
  return {e.passing, e.meeting, e.total};
}

// Unlike the exclusive-facility steps, these run without a check_inputs call first.
char shared_los(SharedUsePathPedestrian& p) { return core::determine_los(p); }
char shared_analyze(SharedUsePathPedestrian& p) { return core::analyze(p); }
std::string shared_repr(const SharedUsePathPedestrian& p) { return core::repr(p); }

// ---- OffStreetBicycleFacility --------------------------------------------------

hcm::Result<OffStreetBicycleFacility> make_bicycle(double path_width, double segment_length,
                                                   std::optional<bool> has_centerline, OptF two_way_demand,
                                                   OptF directional_split, OptF phf, OptF subject_demand,
                                                   OptF opposing_demand, std::optional<bool> is_one_way,
                                                   OptList mode_splits, OptList mode_speeds, OptList mode_speed_sds) {
  // path_width and segment_length are required. has_centerline and is_one_way default to false.
  // The three per-mode lists pass through as optional vectors, empty when omitted.
  return core::make_off_street_bicycle_facility(path_width, segment_length, has_centerline.value_or(false),
                                                two_way_demand, directional_split, phf, subject_demand,
                                                opposing_demand, is_one_way.value_or(false), mode_splits,
                                                mode_speeds, mode_speed_sds);
}

// The first element of the pair holds the subject-direction flows and the second the
// opposing-direction flows. The bound method returns them in that order.
std::pair<ModeValues, ModeValues> flow_rates(OffStreetBicycleFacility& f) {
  return core::calculate_directional_flow_rates(f);
}

// The lane count comes back as a uint8_t.
std::uint8_t effective_lanes(OffStreetBicycleFacility& f) { return core::determine_number_of_effective_lanes(f); }
char bicycle_analyze(OffStreetBicycleFacility& f) { return core::analyze(f); }
std::string bicycle_repr(const OffStreetBicycleFacility& f) { return core::repr(f); }


// Every method here is bound through checked, so each Python call validates the facility's inputs
// before its step runs. The getters read stored fields, so they return nothing until the step that
// fills them has run.
bool add_exclusive(PyObject* m) {
  b::Class<ExclusivePedestrianFacility> cls("ExclusivePedestrianFacility");
  cls.init<&make_exclusive>(
         "ExclusivePedestrianFacility(total_walkway_width, fixed_object_width=0.0, pedestrian_demand=None, "
         "peak_15min_volume=None, phf=None, pedestrian_speed=None, facility_type=\"walkway\", "
         "flow_type=\"random\")",
         "Exclusive off-street pedestrian facility analysis (HCM Chapter 24).")
      .method<&checked<&width_step>>(
          "determine_effective_walkway_width($self)",
          "Step 1: Determine effective walkway width W_E (ft). HCM Equation 24-1.")
      .method<&checked<&flow_step>>(
          "calculate_pedestrian_flow_rate($self)",
          "Step 2: Calculate the pedestrian unit flow rate v_p (p/ft/min).\nHCM Equations 24-2 and 24-3.")
      .method<&checked<&space_step>>(
          "calculate_average_pedestrian_space($self)",
          "Step 3: Calculate average pedestrian space A_p (ft²/p). HCM Equation 24-4.")
      .method<&checked<&los_step>>(
          "determine_los($self)",
          "Step 4: Determine LOS (Exhibits 24-1, 24-2, or 24-3). Returns \"A\"-\"F\".\n"
          "The letter grades the space A_p = S_p / v_p alone, at the walking speed given, and\n"
          "reads no capacity, so a walkway past capacity can read E: a 10-ft random-flow\n"
          "walkway at the default 300 ft/min reads E at v/c 1.02 (12,000 p/h, 12.75 ft²/p)\n"
          "and F only from v/c 1.63 (8 ft²/p); at 264 ft/min it reads E up to v/c 1.43.\n"
          "Read vc_ratio beside it.")
      .method<&checked<&vc_step>>("calculate_volume_to_capacity_ratio($self)",
                                                         "Step 5: Calculate the volume-to-capacity ratio.")
      .method<&checked<&analyze_step>>("analyze($self)",
                                  "Run the complete methodology (Steps 1-5) and return the LOS letter.")
      .getter<&ExclusivePedestrianFacility::effective_width>("effective_width",
                                                             "Effective walkway width W_E (ft), if computed.")
      .getter<&ExclusivePedestrianFacility::flow_rate_15min>(
          "flow_rate_15min", "Pedestrian volume during the peak 15 min (p), if computed.")
      .getter<&ExclusivePedestrianFacility::unit_flow_rate>(
          "unit_flow_rate", "Pedestrian flow per unit width v_p (p/ft/min), if computed.")
      .getter<&ExclusivePedestrianFacility::pedestrian_space>("pedestrian_space",
                                                              "Average pedestrian space A_p (ft²/p), if computed.")
      .getter<&ExclusivePedestrianFacility::vc_ratio>(
          "vc_ratio",
          "Volume-to-capacity ratio, if computed.\n"
          "The LOS letter does not read it (it grades the space alone): a 10-ft random-flow\n"
          "walkway past capacity reads E up to v/c 1.63 at the default 300 ft/min, and up to\n"
          "1.43 at 264 ft/min.")
      .getter<&ExclusivePedestrianFacility::los>("los", "Level of service letter (\"A\"-\"F\"), if computed.")
      .repr<&exclusive_repr>();
  // The class is registered only now, after all members are attached, and the add's success is
  // passed back to register_items.
  return b::add_class(m, cls);
}

// The methods are bound without checked, so calling a step directly runs no separate input check
// in this layer.
bool add_shared(PyObject* m) {
  b::Class<SharedUsePathPedestrian> cls("SharedUsePathPedestrian");
  cls.init<&make_shared>(
         "SharedUsePathPedestrian(bicycle_demand_same_direction=None, bicycle_demand_opposing=None, phf=None, "
         "pedestrian_speed=None, bicycle_speed=None, bicycle_flow_rate_same_direction=None, "
         "bicycle_flow_rate_opposing=None, is_one_way=False)",
         "Pedestrian LOS analysis on a shared-use path (HCM Chapter 24).")
      .method<&shared_events>("calculate_bicycle_passing_and_meeting_events($self)",
                              "Step 2: Calculate bicycle passing and meeting events.\n"
                              "HCM Equations 24-5 to 24-7. Returns (F_p, F_m, F) in events/h.")
      .method<&shared_los>("determine_los($self)", "Step 3: Determine LOS (Exhibit 24-4). Returns \"A\"-\"F\".")
      .method<&shared_analyze>("analyze($self)",
                               "Run the complete methodology (Steps 1-3) and return the LOS letter.")
      .getter<&SharedUsePathPedestrian::passing_events>("passing_events",
                                                        "Number of passing events F_p (events/h), if computed.")
      .getter<&SharedUsePathPedestrian::meeting_events>("meeting_events",
                                                        "Number of meeting events F_m (events/h), if computed.")
      .getter<&SharedUsePathPedestrian::total_events>("total_events",
                                                      "Total weighted events F (events/h), if computed.")
      .getter<&SharedUsePathPedestrian::los>("los", "Level of service letter (\"A\"-\"F\"), if computed.")
      .repr<&shared_repr>();
  // Adds SharedUsePathPedestrian to the module and returns whether that succeeded.
  return b::add_class(m, cls);
}

// Steps 2, 3 and 5 to 8 are bound straight to core functions by address. Steps 1 and 4, analyze
// and repr go through the wrappers above. The getter for probability_delayed_passing is exposed
// under the Python name total_probability_delayed_passing, so the two names differ.
bool add_bicycle(PyObject* m) {
  b::Class<OffStreetBicycleFacility> cls("OffStreetBicycleFacility");
  cls.init<&make_bicycle>(
         "OffStreetBicycleFacility(path_width, segment_length, has_centerline=False, two_way_demand=None, "
         "directional_split=None, phf=None, subject_demand=None, opposing_demand=None, is_one_way=False, "
         "mode_splits=None, mode_speeds=None, mode_speed_sds=None)",
         "Bicycle LOS (BLOS) analysis on a shared-use or exclusive off-street bicycle\n"
         "facility (HCM Chapter 24).")
      .method<&flow_rates>("calculate_directional_flow_rates($self)",
                           "Step 1: Calculate hourly directional flow rates by mode (HCM Equation\n"
                           "24-8). Returns (subject_flow_rates, opposing_flow_rates).")
      .method<&core::calculate_active_passings_per_minute>(
          "calculate_active_passings_per_minute($self)",
          "Step 2: Calculate active passings per minute A_T (HCM Equations 24-9 to 24-12).")
      .method<&core::calculate_meetings_per_minute>(
          "calculate_meetings_per_minute($self)",
          "Step 3: Calculate meetings per minute M_T (HCM Equations 24-13 to 24-16).")
      .method<&effective_lanes>("determine_number_of_effective_lanes($self)",
                                "Step 4: Determine the number of effective lanes (Exhibit 24-14).")
      .method<&core::calculate_probability_of_delayed_passing>(
          "calculate_probability_of_delayed_passing($self)",
          "Step 5: Calculate the total probability of delayed passing P_Tds\n(HCM Equations 24-17 to 24-33).")
      .method<&core::calculate_delayed_passings_per_minute>(
          "calculate_delayed_passings_per_minute($self)",
          "Step 6: Calculate delayed passings per minute DP_m (HCM Equation 24-34).")
      .method<&core::determine_blos>("determine_blos($self)",
                                     "Step 7: Determine the BLOS score (HCM Equation 24-35).")
      .method<&core::adjust_los_for_low_volume_paths>(
          "adjust_los_for_low_volume_paths($self)",
          "Step 8: Adjust LOS for low-volume paths. Returns \"A\"-\"F\".")
      .method<&bicycle_analyze>("analyze($self)",
                                "Run the complete methodology (Steps 1-8) and return the LOS letter.")
      .getter<&OffStreetBicycleFacility::subject_flow_rates>(
          "subject_flow_rates", "Subject-direction hourly flow rates by mode (modal users/h), if computed.")
      .getter<&OffStreetBicycleFacility::opposing_flow_rates>(
          "opposing_flow_rates", "Opposing-direction hourly flow rates by mode (modal users/h), if computed.")
      .getter<&OffStreetBicycleFacility::active_passings_by_mode>("active_passings_by_mode",
                                                                  "Active passings per minute by mode, if computed.")
      .getter<&OffStreetBicycleFacility::active_passings_per_minute>(
          "active_passings_per_minute", "Total active passings per minute A_T, if computed.")
      .getter<&OffStreetBicycleFacility::meetings_per_minute>("meetings_per_minute",
                                                              "Total meetings per minute M_T, if computed.")
      .getter<&OffStreetBicycleFacility::effective_lanes>("effective_lanes", "Number of effective lanes, if computed.")
      .getter<&OffStreetBicycleFacility::probability_delayed_passing>(
          "total_probability_delayed_passing", "Total probability of delayed passing P_Tds, if computed.")
      .getter<&OffStreetBicycleFacility::delayed_passings_per_minute>(
          "delayed_passings_per_minute", "Delayed passings per minute DP_m, if computed.")
      .getter<&OffStreetBicycleFacility::weighted_events_per_minute>(
          "weighted_events_per_minute", "Weighted events per minute E = M_T + 10 × A_T, if computed.")
      .getter<&OffStreetBicycleFacility::blos_score>("blos_score", "BLOS score (HCM Equation 24-35), if computed.")
      .getter<&OffStreetBicycleFacility::los>("los", "Bicycle level of service letter (\"A\"-\"F\"), if computed.")
      .repr<&bicycle_repr>();
  // The class is registered only now, after all members are attached, and the add's success is
  // passed back to register_items.
  return b::add_class(m, cls);
}

}  // namespace

// Registers the classes in order: exclusive, then shared, then bicycle. The && stops at the first
// failure, so later classes are not added once one fails.
bool register_items(PyObject* m) { return add_exclusive(m) && add_shared(m) && add_bicycle(m); }

}  // namespace zivizodo::offstreet_pedbike
