#pragma once
// HCM Chapter 24: off-street pedestrian and bicycle facilities.
//
//   ExclusivePedestrianFacility  walkways, cross-flow areas and stairways
//                                (Equations 24-1 to 24-4, Exhibits 24-1 to 24-3)
//   SharedUsePathPedestrian      pedestrians passed and met by bicycles on a
//                                shared-use path (Equations 24-5 to 24-7, Exhibit 24-4)
//   OffStreetBicycleFacility     bicycle LOS on a shared-use or exclusive path in
//                                eight steps (Equations 24-8 to 24-35)
//
// Each record holds the inputs and the latest results of one facility. The
// steps are free functions over the record: each stores what it computes and
// returns its own result. A step that needs an earlier result reuses the
// stored one when present and otherwise computes (and stores) it; only the
// steps whose comment says "always" recompute unconditionally. Results stay
// absent until a step computes them and are never reset except where noted.
//
// The level of service is a plain letter 'A' to 'F'.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hcm/utils/result.hpp"

namespace hcm::offstreet_pedbike {

// ---- Exclusive pedestrian facilities ----------------------------------------------

enum class PedestrianFacilityType : std::uint8_t { Walkway, CrossFlow, Stairway };

struct ExclusivePedestrianFacility {
  std::optional<double> pedestrian_demand;   // hourly demand, p/h
  std::optional<double> peak_15min_volume;   // v_15 given directly, p
  std::optional<double> effective_width;     // result: W_E, ft
  std::optional<double> flow_rate_15min;     // result: v_15 used, p
  std::optional<double> unit_flow_rate;      // result: v_p, p/ft/min
  std::optional<double> pedestrian_space;    // result: A_p, ft2/p
  std::optional<double> vc_ratio;            // result
  double total_walkway_width = 0.0;          // W_T, ft
  double fixed_object_width = 0.0;           // W_O: fixed objects and shy distances, ft
  double phf = 0.85;
  double pedestrian_speed = 300.0;           // S_p, ft/min
  bool platooned = false;                    // platooned rather than random flow
  PedestrianFacilityType facility_type = PedestrianFacilityType::Walkway;
  std::optional<char> los;                   // result
};

// Constructor arguments; absent values take the defaults above. The texts are
// checked facility type first: the facility type after ASCII lower-casing and
// removing spaces, hyphens and underscores ("walkway", "crossflow",
// "stairway"), the flow type after lower-casing only ("random", "platooned",
// "platoon").
Result<ExclusivePedestrianFacility> make_exclusive_pedestrian_facility(
    double total_walkway_width, std::optional<double> fixed_object_width, std::optional<double> pedestrian_demand,
    std::optional<double> peak_15min_volume, std::optional<double> phf, std::optional<double> pedestrian_speed,
    std::string_view facility_type, std::string_view flow_type);

// Every input within its accepted range: a walkway left by its fixed objects
// (W_E = W_T - W_O above 0), flows of 0 or more, a PHF in [0.25, 1] where a
// demand is divided by it, a speed above 0. The binding runs it before every
// step; the steps themselves trust their record.
Result<void> check_inputs(const ExclusivePedestrianFacility& f);

// Step 1 (Equation 24-1), always: W_E = max(W_T - W_O, 0).
double determine_effective_walkway_width(ExclusivePedestrianFacility& f);

// Step 2 (Equations 24-2, 24-3), always: v_15 and v_p (0 without width).
double calculate_pedestrian_flow_rate(ExclusivePedestrianFacility& f);

// Step 3 (Equation 24-4): A_p = S_p / v_p. Without flow the stored space
// becomes absent and the result is +inf.
double calculate_average_pedestrian_space(ExclusivePedestrianFacility& f);

// Step 4 (Exhibits 24-1 to 24-3).
char determine_los(ExclusivePedestrianFacility& f);

// Step 5: v_p over the facility's capacity per unit width.
double calculate_volume_to_capacity_ratio(ExclusivePedestrianFacility& f);

// Steps 1 and 2 always, then 3, 4 and 5 on the fresh values.
char analyze(ExclusivePedestrianFacility& f);

// ExclusivePedestrianFacility(width=10.0 ft, space=Some(12.5) ft2/p, los=Some('C'))
std::string repr(const ExclusivePedestrianFacility& f);

// ---- Pedestrians on shared-use paths -----------------------------------------------

struct SharedUsePathPedestrian {
  std::optional<double> bicycle_demand_same_direction;     // bicycles/h
  std::optional<double> bicycle_demand_opposing;           // bicycles/h
  std::optional<double> bicycle_flow_rate_same_direction;  // q_sb given directly
  std::optional<double> bicycle_flow_rate_opposing;        // q_ob given directly
  std::optional<double> passing_events;                    // result: F_p, events/h
  std::optional<double> meeting_events;                    // result: F_m, events/h
  std::optional<double> total_events;                      // result: F, events/h
  double phf = 0.85;
  double pedestrian_speed = 3.4;                           // S_p, mi/h
  double bicycle_speed = 12.8;                             // S_b, mi/h
  bool is_one_way = false;
  std::optional<char> los;                                 // result
};

Result<SharedUsePathPedestrian> make_shared_use_path_pedestrian(
    std::optional<double> bicycle_demand_same_direction, std::optional<double> bicycle_demand_opposing,
    std::optional<double> phf, std::optional<double> pedestrian_speed, std::optional<double> bicycle_speed,
    std::optional<double> bicycle_flow_rate_same_direction, std::optional<double> bicycle_flow_rate_opposing,
    bool is_one_way);

struct BicycleEvents {
  double passing;  // F_p
  double meeting;  // F_m
  double total;    // F
};

// Equations 24-5 to 24-7, always: passing, meeting and weighted total events.
BicycleEvents calculate_bicycle_passing_and_meeting_events(SharedUsePathPedestrian& p);

// Exhibit 24-4 on the stored F (computing the events first when absent).
char determine_los(SharedUsePathPedestrian& p);

// Events and LOS, always.
char analyze(SharedUsePathPedestrian& p);

// SharedUsePathPedestrian(total_events=Some(45.5) events/h, los=Some('B'))
std::string repr(const SharedUsePathPedestrian& p);

// ---- Off-street bicycle facilities -------------------------------------------------

// Path users in mode order: bicycle, pedestrian, runner, inline skater, child
// bicyclist.
inline constexpr std::size_t kModes = 5;
using ModeValues = std::array<double, kModes>;

struct ModeParameters {
  double share;       // share of the path demand
  double mean_speed;  // S_i, mi/h
  double speed_sd;    // sigma_i, mi/h
};

inline constexpr std::array<ModeParameters, kModes> kDefaultModes{{
    {0.55, 12.8, 3.4},  // bicycle
    {0.20, 3.4, 0.6},   // pedestrian
    {0.10, 6.5, 1.2},   // runner
    {0.10, 10.1, 2.7},  // inline skater
    {0.05, 7.9, 1.9},   // child bicyclist
}};

// The longest segment the passing and meeting integrations accept: steps of
// 0.01 mi keep the work proportional to the length, and no real path segment
// comes near this.
inline constexpr double kMaxSegmentLengthMi = 10000.0;

struct OffStreetBicycleFacility {
  std::optional<double> two_way_demand;              // users/h, both directions
  std::optional<double> subject_demand;              // users/h
  std::optional<double> opposing_demand;             // users/h
  std::optional<ModeValues> subject_flow_rates;      // result: v_s,i, users/h
  std::optional<ModeValues> opposing_flow_rates;     // result: v_o,i, users/h
  std::optional<ModeValues> active_passings_by_mode; // result: A_i, per minute
  std::optional<double> active_passings_per_minute;  // result: A_T
  std::optional<double> meeting_motion_term;         // result: first term of M_T
  std::optional<ModeValues> meetings_by_mode;        // result: integral terms of M_T
  std::optional<double> meetings_per_minute;         // result: M_T
  std::optional<double> probability_delayed_passing; // result: P_Tds
  std::optional<double> delayed_passings_per_minute; // result: DP_m
  std::optional<double> weighted_events_per_minute;  // result: E
  std::optional<double> blos_score;                  // result
  double path_width = 0.0;                           // W, ft
  double segment_length = 0.0;                       // L, mi
  double directional_split = 0.5;                    // D, subject share of the two-way demand
  double phf = 0.85;
  std::array<ModeParameters, kModes> modes = kDefaultModes;
  std::optional<std::uint8_t> effective_lanes;       // result: 2, 3 or 4
  bool has_centerline = false;
  bool is_one_way = false;
  std::optional<char> los;                           // result
};

// Constructor arguments; each given mode list must hold exactly five values
// (checked in the order splits, speeds, standard deviations), and the segment
// may be at most kMaxSegmentLengthMi long.
Result<OffStreetBicycleFacility> make_off_street_bicycle_facility(
    double path_width, double segment_length, bool has_centerline, std::optional<double> two_way_demand,
    std::optional<double> directional_split, std::optional<double> phf, std::optional<double> subject_demand,
    std::optional<double> opposing_demand, bool is_one_way, const std::optional<std::vector<double>>& mode_splits,
    const std::optional<std::vector<double>>& mode_speeds, const std::optional<std::vector<double>>& mode_speed_sds);

// Step 1 (Equation 24-8), always: subject and opposing flow rates by mode.
std::pair<ModeValues, ModeValues> calculate_directional_flow_rates(OffStreetBicycleFacility& f);

// Step 2 (Equations 24-9 to 24-12): A_T.
double calculate_active_passings_per_minute(OffStreetBicycleFacility& f);

// Step 3 (Equations 24-13 to 24-16): M_T.
double calculate_meetings_per_minute(OffStreetBicycleFacility& f);

// Step 4 (Exhibit 24-14), always: 2, 3 or 4 effective lanes from the width.
std::uint8_t determine_number_of_effective_lanes(OffStreetBicycleFacility& f);

// Step 5 (Equations 24-17 to 24-33): P_Tds.
double calculate_probability_of_delayed_passing(OffStreetBicycleFacility& f);

// Step 6 (Equation 24-34): DP_m = A_T x P_Tds x PHF.
double calculate_delayed_passings_per_minute(OffStreetBicycleFacility& f);

// Step 7 (Equation 24-35): weighted events, BLOS score and its letter.
double determine_blos(OffStreetBicycleFacility& f);

// Step 8: low-volume paths grade A (E <= 5) or at worst B (E <= 10).
char adjust_los_for_low_volume_paths(OffStreetBicycleFacility& f);

// Steps 1 to 6 always, then 7 and 8 on the fresh values.
char analyze(OffStreetBicycleFacility& f);

// OffStreetBicycleFacility(width=10.0 ft, length=1.00 mi, blos=Some(3.2), los=Some('C'))
std::string repr(const OffStreetBicycleFacility& f);


}  // namespace hcm::offstreet_pedbike
