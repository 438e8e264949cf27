#pragma once
// HCM Chapter 12 basic freeway and multilane highway segments: the operational
// procedure (free-flow speed, capacity, heavy-vehicle adjustment, demand flow
// rate, speed-flow curve, v/c ratio, density, LOS) and the design analysis
// (lanes needed for a target LOS, Exhibits 12-37 and 12-38).
//
// One record holds the inputs and the latest results of one direction of one
// segment. Every step is a free function that reads the record as it stands
// and writes back only the fields it names; a step never runs another step
// unless its comment says so.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hcm/common/level_of_service.hpp"
#include "hcm/utils/result.hpp"

namespace hcm::basicfreeways {

using common::LevelOfService;

struct BasicFreeways {
  // Inputs.
  double bffs = 65.0;                     // base free-flow speed, mi/h
  std::optional<double> lane_width = 12.0;  // average lane width, ft
  std::uint32_t lane_count = 2;           // lanes in the analysis direction
  double lc_r = 6.0;                      // right-side lateral clearance, ft
  double lc_l = 6.0;                      // left-side lateral clearance, ft (multilane)
  double trd = 0.0;                       // total ramp density, ramps/mi (freeway), >= 0
  double apd = 0.0;                       // access-point density, points/mi (multilane), >= 0
  double grade = 0.0;                     // specific upgrade, percent
  double length = 0.0;                    // length of the upgrade, mi
  std::optional<std::string> terrain_type;  // general terrain name, as given
  std::uint32_t speed_limit = 65;         // posted speed limit, mi/h (kept, not used)
  double phf = 1.0;                       // peak-hour factor
  std::optional<double> p_t;              // heavy-vehicle proportion; absent counts as 0
  double demand_flow_i = 0.0;             // hourly demand volume V, veh/h
  std::string highway_type = "basic";     // "basic" (exactly) or a multilane kind
  bool is_rural = false;                  // rural LOS thresholds
  std::uint32_t sut_percentage = 0;       // 0: general terrain; else % SUT of a specific upgrade
  std::string median_type = "divided";
  double caf = 1.0;                       // capacity adjustment factor
  double saf = 1.0;                       // speed adjustment factor

  // Results (the initial values are what a new segment reports).
  double ffs = 65.0;                      // free-flow speed before saf, mi/h
  double ffs_adj = 65.0;                  // ffs x saf, mi/h
  double breakpoint = 1000.0;             // speed-flow breakpoint, pc/h/ln
  double capacity = 2000.0;               // base capacity, pc/h/ln
  double adjusted_capacity = 2000.0;      // capacity x caf, pc/h/ln
  std::optional<double> e_t;              // E_T of the last successful heavy-vehicle step
  double f_hv = 1.0;                      // heavy-vehicle adjustment factor, unrounded
  double v_p = 1000.0;                    // demand flow rate, pc/h/ln
  double speed = 65.0;                    // space mean speed, mi/h
  double density = 0.0;                   // pc/mi/ln
  double vc_ratio = 0.0;
  // The target LOS of the design analysis and the letter of the last
  // grading step share this field: each overwrites the other.
  LevelOfService los = LevelOfService::F;
};

// Constructor arguments as a caller supplies them; an absent value takes the
// documented default.
struct BasicFreewaysArgs {
  std::optional<double> bffs;
  std::optional<double> lane_width;
  std::optional<std::uint32_t> lane_count;
  std::optional<double> lc_r;
  std::optional<double> lc_l;
  std::optional<double> trd;
  std::optional<double> apd;
  std::optional<double> grade;
  std::optional<std::string> terrain_type;
  std::optional<std::uint32_t> speed_limit;
  std::optional<double> phf;
  std::optional<double> p_t;
  std::optional<double> demand_flow_i;
  std::optional<double> length;
  std::optional<std::string> highway_type;
  std::optional<std::string> city_type;  // "rural" in any ASCII letter case selects rural
  std::optional<std::uint32_t> sut_percentage;
};

// Builds a record from constructor arguments. The densities per mile `trd`
// and `apd` take any number of 0 or more; a negative one (or NaN) fails
// with "{name} must be in [0, inf), got {value}" (an infinite one is left to
// check_inputs). `highway_type` is "basic" or "multilane" in any letter
// case, stored lower-case; other text fails. The other texts are stored
// unchecked and read by the steps that use them.
Result<BasicFreeways> from_args(BasicFreewaysArgs args);

// Everything that can refuse a segment, checked before the heavy-vehicle
// step, the operational analysis and the design analysis write anything
// (the other steps compute with what they are given): a finite BFFS, lane
// width and clearances, a PHF in [0.25, 1] (Equation 4-2), a heavy-vehicle
// share that is a fraction, a demand, TRD and APD of 0 or more, on a basic
// freeway segment a TRD that does not take the Equation 12-2 free-flow
// speed to 0 or below, an SUT share of 0, 30, 50 or 70; on a specific
// upgrade a grade up to the largest tabulated and a length above 0, on
// general terrain a terrain Exhibit 12-25 knows. The first failure names
// its key and range. Changes nothing.
Result<void> check_inputs(const BasicFreeways& seg);

// The heavy-vehicle step's figures for the current inputs.
struct HeavyVehicleFactor {
  double e_t;   // E_T (Exhibit 12-25, or 12-26 to 12-28 for a specific upgrade)
  double f_hv;  // Equation 12-10, unrounded
};

// check_inputs, then E_T and f_HV; writes nothing.
Result<HeavyVehicleFactor> heavy_vehicle_factor(const BasicFreeways& seg);

// Steps 1 and 2, free-flow speed: writes ffs, ffs_adj and
// breakpoint; returns ffs_adj.
double determine_free_flow_speed(BasicFreeways& seg);

// Step 3, capacity: writes capacity and adjusted_capacity;
// returns the base capacity truncated to a whole number (0 .. 4294967295).
double estimate_capacity(BasicFreeways& seg);

// Heavy-vehicle factor (Exhibits 12-25 to 12-28, Equation 12-10): writes e_t
// and f_hv and returns f_HV rounded to three decimals. On failure nothing is
// written.
Result<double> adjustment_heavy_vehicle_factor(BasicFreeways& seg);

// Step 4, demand flow rate: runs the heavy-vehicle step, then writes v_p.
Result<double> estimate_demand_volume(BasicFreeways& seg);

// Step 5a: speed from the speed-flow curve; writes speed (and a non-positive
// breakpoint or adjusted capacity, recomputed first).
double calculate_speed(BasicFreeways& seg);

// v/c ratio (0 when the adjusted capacity is not positive); writes vc_ratio.
double calculate_vc_ratio(BasicFreeways& seg);

// Step 5b, density: writes vc_ratio and density.
double estimate_density(BasicFreeways& seg);

// Step 6, level of service (Exhibit 12-15): writes vc_ratio and los.
LevelOfService determine_segment_los(BasicFreeways& seg);

// Steps 1 to 6 in order. Every refusal (check_inputs) comes before the
// first step writes, so a refused analysis leaves the segment as it was.
Result<LevelOfService> run_operational_analysis(BasicFreeways& seg);

// Design analysis: stores the target LOS from its text ("  d " is D; the
// first character after trimming decides).
Result<void> set_target_los(BasicFreeways& seg, std::string_view text);

struct LaneEstimate {
  std::uint32_t lanes;  // ceil(n), saturated to 0 .. 4294967295
  double n;             // unrounded lanes required
};

// Design analysis (Equations 12-21 to 12-23): lanes required for the target
// LOS in `los`; writes e_t, f_hv and lane_count, and nothing when it refuses
// (check_inputs, a target of F, a free-flow speed outside the exhibit).
Result<LaneEstimate> estimate_number_of_lanes(BasicFreeways& seg);

// BasicFreeways(lanes=2, lw=Some(12.0), bffs=65, demand=0)
std::string repr(const BasicFreeways& seg);

}  // namespace hcm::basicfreeways
