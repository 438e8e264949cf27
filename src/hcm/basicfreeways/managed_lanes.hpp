#pragma once
// HCM Chapter 12 basic managed-lane segments: one managed lane (or lane
// group) beside general-purpose (GP) lanes, separated in one of five ways.
// Breakpoint, capacity, speed (with the GP-lane friction of the continuous
// access and Buffer 1 types), density and LOS.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hcm/common/level_of_service.hpp"
#include "hcm/utils/json/describe.hpp"
#include "hcm/utils/result.hpp"

namespace hcm::basicfreeways {

using common::LevelOfService;

// Separation between the managed lane and the GP lanes. In documents a
// value is its exact name ("Buffer1", or {"Buffer1":null}).
enum class ManagedLaneType : std::uint8_t { ContinuousAccess, Buffer1, Buffer2, Barrier1, Barrier2 };
HCM_ENUM(ManagedLaneType, ContinuousAccess, Buffer1, Buffer2, Barrier1, Barrier2)

// The name: "ContinuousAccess", "Buffer1", ...
std::string_view name(ManagedLaneType t) noexcept;

// Caller spellings, matched after ASCII lower-casing without trimming:
// "continuous", "continuous_access", "buffer1", "buffer2", "barrier1",
// "barrier2". Fails with "unknown lane_type: {lower-cased text}".
Result<ManagedLaneType> parse_lane_type(std::string_view text);

// Whether adjacent GP-lane density can slow the managed lane (the continuous
// access and Buffer 1 types).
constexpr bool has_friction_effect(ManagedLaneType t) {
  return t == ManagedLaneType::ContinuousAccess || t == ManagedLaneType::Buffer1;
}

// Speed-flow parameters of one separation type.
struct ManagedLaneParameters {
  bool friction_applies;
  double friction_density;     // pc/mi/ln of the friction term; 0 where no friction
  double bp_base;              // breakpoint at 75 mi/h, pc/h/ln
  double bp_slope;             // breakpoint rise per mi/h below 75
  double capacity_75;          // capacity at 75 mi/h, pc/h/ln
  double exponent_base;        // speed-flow exponent at 55 mi/h
  double exponent_slope;       // exponent change per mi/h above 55
  double speed_slope;          // speed drop per pc/h/ln below the breakpoint, mi/h
  double density_at_capacity;  // pc/mi/ln
  double capacity_slope = 10.0;  // capacity lost per mi/h below 75, the same for every type
};

// Indexed by ManagedLaneType.
inline constexpr std::array<ManagedLaneParameters, 5> MANAGED_LANE_PARAMETERS{{
    {true, 45, 500, 0, 1800, 2.5, 0, 0, 30},        // ContinuousAccess
    {true, 42, 600, 0, 1700, 1.4, 0, 0.0033, 30},   // Buffer1
    {false, 0, 500, 10, 1850, 1.5, 0.02, 0, 45},    // Buffer2
    {false, 0, 800, 0, 1750, 1.4, 0, 0.004, 35},    // Barrier1
    {false, 0, 700, 20, 2100, 1.3, 0.02, 0, 45},    // Barrier2
}};

constexpr const ManagedLaneParameters& parameters(ManagedLaneType t) {
  return MANAGED_LANE_PARAMETERS[static_cast<std::size_t>(t)];
}

struct ManagedLaneSegment {
  ManagedLaneParameters params = MANAGED_LANE_PARAMETERS[0];  // the row of lane_type
  double ffs = 65.0;         // free-flow speed, mi/h
  double ffs_adj = 65.0;     // ffs x saf, mi/h
  double saf = 1.0;
  double caf = 1.0;
  double demand = 0.0;       // demand flow rate v_p, pc/h/ln
  double gp_density = 0.0;   // density of the adjacent GP lanes, pc/mi/ln
  double breakpoint = 0.0;   // pc/h/ln
  double capacity = 0.0;     // adjusted capacity, pc/h/ln
  double speed = 65.0;       // space mean speed, mi/h
  double density = 0.0;      // pc/mi/ln
  ManagedLaneType lane_type = ManagedLaneType::ContinuousAccess;
  std::optional<LevelOfService> los;

  // A segment of the given type (parameters copied from its row) with the
  // given inputs; an absent input takes its default. The speed starts at the
  // free-flow speed; saf is applied by the first breakpoint, capacity or full
  // analysis step.
  static ManagedLaneSegment build(std::optional<ManagedLaneType> lane_type, std::optional<double> ffs,
                                  std::optional<double> demand, std::optional<double> gp_density,
                                  std::optional<double> caf, std::optional<double> saf);

  // The numbers a managed lane can have: a free-flow speed and capacity
  // and speed factors above 0, a demand and a general-purpose density of 0
  // or more, all finite. The first failure names its key. Changes nothing.
  static Result<void> check_inputs(const ManagedLaneSegment& seg);

  // Full analysis: breakpoint and capacity recomputed from the current
  // inputs, then speed, density and LOS. Never fails.
  static LevelOfService run_analysis(ManagedLaneSegment& seg);

  // Breakpoint (Equation 12-13): writes ffs_adj and breakpoint.
  static double calculate_breakpoint(ManagedLaneSegment& seg);
  // Adjusted capacity (Equation 12-14): writes ffs_adj and capacity.
  static double calculate_capacity(ManagedLaneSegment& seg);
  // Space mean speed (Equation 12-12): writes speed, and a non-positive
  // breakpoint or capacity recomputed from the stored ffs_adj first.
  static double calculate_speed(ManagedLaneSegment& seg);
  // Density: writes density (and speed, when it is not positive yet).
  static double calculate_density(ManagedLaneSegment& seg);
  // LOS (Exhibit 12-15): writes los (and density, when it is not positive yet).
  static LevelOfService determine_los(ManagedLaneSegment& seg);

  // GP-lane friction is in effect: a friction type beside GP lanes above
  // 35 pc/mi/ln.
  static bool is_friction_active(const ManagedLaneSegment& seg);
};

// ManagedLanes(type=ContinuousAccess, ffs=65, demand=0, gp_density=0.0)
std::string repr(const ManagedLaneSegment& seg);

}  // namespace hcm::basicfreeways
