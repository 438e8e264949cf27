#pragma once
// HCM Chapter 30, Section 3: the platoon-dispersion model.
//
// Each upstream movement discharges over one cycle (saturated while its
// queue clears, then at a steady rate); the discharge is shifted by the
// travel time and smoothed by the dispersion recursion into the cyclic
// arrival flow profile at a downstream point. The
// urban segment analysis measures the share of that profile inside the
// downstream green; the TWSC chapter derives platoon blockage from it.
//
// The JSON forms of MovementDischarge come from its field list: a list is
// read with json::read_value(reader, std::vector<MovementDischarge>&), one
// record is written compactly with json::write.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "hcm/utils/json/describe.hpp"
#include "hcm/utils/ranges.hpp"
#include "hcm/utils/result.hpp"

namespace hcm::urban_segments {

// One upstream movement's discharge over a cycle.
struct MovementDischarge {
  double discharge_volume_veh_h = 0.0;  // flow discharged over the cycle
  double saturation_flow_veh_h = 0.0;   // rate while the standing queue clears
  double green_start_s = 0.0;           // in the cycle of the profile
  double green_duration_s = 0.0;
  double queue_service_time_s = 0.0;    // from the start of green
};
HCM_FIELDS(MovementDischarge, HCM_REQUIRED(discharge_volume_veh_h), HCM_REQUIRED(saturation_flow_veh_h),
           HCM_REQUIRED(green_start_s), HCM_REQUIRED(green_duration_s), HCM_REQUIRED(queue_service_time_s))

// Bounds on the work an arrival profile may cost, far above any real cycle
// (a 300 s cycle in 0.1 s steps is 3,000 steps).
inline constexpr std::uint64_t kMaxProfileSteps = 100'000;            // steps per cycle, and per green
inline constexpr std::uint64_t kMaxProfileMovementSteps = 10'000'000;  // movements x steps per cycle
// The green steps of all movements together: each movement's discharge costs
// its green steps. A segment counts its cycle and greens in one time step,
// and its greens lie within the cycle, so they stay within the movement
// steps; a TWSC upstream signal counts its cycle at a step of at least
// 1e-9 s but its greens at the time step given, so below 1e-9 s a green
// within its cycle can span more steps than the cycle has (a 1e-5 s cycle
// in 1e-12 s steps: 10^4 steps, a green of 10^7). These bounds, and the one
// green's of kMaxProfileSteps, hold the discharge loops there.
inline constexpr std::uint64_t kMaxProfileGreenSteps = 10'000'000;

// Checks the step count of a profile against kMaxProfileSteps, before any
// per-movement check: `steps` is the caller's count for a cycle of `cycle_s`
// at `time_step_s`, and the message names both inputs by the caller's keys,
// as "cycle_s 90 / time_step_s 0 gives 90000000000 time steps per cycle,
// above the limit of 100000".
Result<void> check_profile_steps(std::string_view cycle_key, double cycle_s, std::string_view time_step_key,
                                 double time_step_s, std::uint64_t steps);

// The green steps of the movements together: each positive green_duration_s
// at `time_step_s`, rounded, summed (saturating).
std::uint64_t green_steps(const std::vector<MovementDischarge>& discharges, double time_step_s);

// The document keys of a profile's inputs, for the messages of
// check_arrival_profile_size: the movement list, and the cycle and time step
// with their values as given.
struct ProfileKeys {
  std::string_view discharges;
  std::string_view cycle;
  double cycle_s = 0.0;
  std::string_view time_step;
  double time_step_s = 0.0;
};

// Checks the bounds above for a profile of `steps` steps of `time_step_s`
// seconds: callers whose step count or green lengths come from input call
// it before combined_arrival_profile, which trusts its arguments. Without
// `keys` its messages name no input ("upstream discharges: ..."); its own
// step-count message never does, so callers that can name their inputs run
// check_profile_steps first.
Result<void> check_arrival_profile_size(const std::vector<MovementDischarge>& discharges, std::uint64_t steps,
                                        double time_step_s, const ProfileKeys* keys = nullptr);

// The accepted ranges of a movement's discharge, added to a run of checks.
// Read against a cycle (`cycle_s` under the caller's key `cycle_key`), its
// green and its queue service time lie within that cycle; without one
// they are only not negative.
void check_discharge(utils::RangeCheck& check, const MovementDischarge& m, std::string_view cycle_key,
                     std::optional<double> cycle_s);

// The dispersed arrival profile over one cycle of `steps` steps: vehicles
// arriving in each step, the uniform volume included. Empty when `steps` is
// 0. `travel_time_s` runs from the upstream stop line to the downstream point.
std::vector<double> combined_arrival_profile(const std::vector<MovementDischarge>& discharges, std::uint64_t steps,
                                             double uniform_volume_veh_h, double time_step_s, double travel_time_s);

// Share of the profile's vehicles in the green window of `green_steps` steps
// from step `start` (taken modulo the cycle, a negative step counting back
// from its end), the window wrapping past the end of the cycle; 0 for an
// empty profile or one without vehicles.
double proportion_arriving_green(const std::vector<double>& profile, std::int64_t start, std::uint64_t green_steps);

}  // namespace hcm::urban_segments
