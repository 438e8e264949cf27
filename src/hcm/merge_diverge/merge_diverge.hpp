#pragma once
// HCM Chapter 14 merge and diverge segments: one freeway junction with one
// on-ramp or off-ramp (or a major merge or diverge), under either edition.
//
// 7th Edition: the step procedure. Step 1 demand flows (Equation 14-1),
// Step 2 flow in lanes 1 and 2 (Equations 14-2 to 14-19), Step 3 capacity
// checks (Exhibits 14-10 and 14-12, Equation 14-21), Step 4 influence-area
// density (Equations 14-22, 14-23 and 14-28), LOS (Exhibit 14-3) and Step 5
// speeds (Exhibits 14-13 to 14-15).
//
// Edition 7.1: no step structure. The junction is a basic freeway section
// whose speed-flow curve is lowered by a ramp speed impedance; the per-lane
// capacity is the flow at which the density reaches 35 pc/mi/ln, and the
// density is graded on the Edition 7.1 scale (Exhibit 14-2).
//
// One record holds the inputs and the results of both editions side by side:
// a run under one edition overwrites only what that edition computes, so the
// Edition 7.1 result survives a later 7th-Edition run.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "hcm/common/level_of_service.hpp"
#include "hcm/common/terrain.hpp"
#include "hcm/common/version.hpp"
#include "hcm/utils/json/describe.hpp"
#include "hcm/utils/result.hpp"

namespace hcm::merge_diverge {

using common::HcmVersion;
using common::LevelOfService;
// The facility engine builds ramp records for its merge and diverge
// segments; sharing its terrain type lets it pass its own value through.
using common::Terrain;

// OnRamp and MajorMerge are the merge types, OffRamp and MajorDiverge the
// diverge types.
enum class RampType : std::uint8_t { OnRamp, OffRamp, MajorMerge, MajorDiverge };
HCM_ENUM(RampType, OnRamp, OffRamp, MajorMerge, MajorDiverge)

constexpr bool is_merge(RampType t) noexcept { return t == RampType::OnRamp || t == RampType::MajorMerge; }

enum class RampSide : std::uint8_t { Right, Left };
HCM_ENUM(RampSide, Right, Left)

// Kind of the nearest ramp upstream or downstream of the junction.
enum class AdjacentRamp : std::uint8_t { None, On, Off };
HCM_ENUM(AdjacentRamp, None, On, Off)

// The full Edition 7.1 result; its JSON form is the analysis_v7_1() text.
// Flows pc/h, speeds mi/h, densities pc/mi/ln.
struct RampAnalysisV7_1 {
  double flow_freeway = 0.0;                // v_F
  double flow_ramp = 0.0;                   // v_R
  double flow_influence = 0.0;              // through the junction: v_F + v_R (merge), v_F (diverge)
  double flow_per_lane = 0.0;               // v_p = flow_influence / max(N, 1)
  double ffs_adj = 0.0;                     // FFS x saf
  double capacity_basic_adj = 0.0;          // c', pc/h/ln
  double breakpoint_adj = 0.0;              // BP', pc/h/ln
  double speed_basic = 0.0;                 // S_b, basic-freeway speed at v_p
  double speed_impedance = 0.0;             // I, speed lost to the ramp
  std::optional<double> speed_avg;          // S_b - I when positive
  std::optional<double> capacity_per_lane;  // flow at which the density reaches 35; none without a real root
  std::optional<double> dc_ratio;           // v_p / capacity_per_lane, when that is positive
  double capacity_neighboring_freeway = 0.0;  // pc/h
  double capacity_ramp_roadway = 0.0;         // pc/h
  bool demand_exceeds_capacity = false;
  double density = 0.0;                     // v_p / speed_avg; +inf without a speed
  LevelOfService los = LevelOfService::A;
};
HCM_FIELDS(RampAnalysisV7_1, HCM_RESULT(flow_freeway), HCM_RESULT(flow_ramp), HCM_RESULT(flow_influence),
           HCM_RESULT(flow_per_lane), HCM_RESULT(ffs_adj), HCM_RESULT(capacity_basic_adj),
           HCM_RESULT(breakpoint_adj), HCM_RESULT(speed_basic), HCM_RESULT(speed_impedance), speed_avg,
           capacity_per_lane, dc_ratio, HCM_RESULT(capacity_neighboring_freeway),
           HCM_RESULT(capacity_ramp_roadway), demand_exceeds_capacity, HCM_RESULT(density), los)

// Compact JSON text of an Edition 7.1 result (null for absent and
// non-finite values).
std::string to_json(const RampAnalysisV7_1& result);

// Caller-facing constructor arguments; an absent value takes its default.
struct RampSegmentArgs {
  std::optional<std::string_view> ramp_type;
  std::optional<std::string_view> ramp_side;
  std::optional<std::uint32_t> ramp_lanes;
  std::optional<std::uint32_t> freeway_lanes;
  std::optional<double> freeway_ffs;
  std::optional<double> ramp_ffs;
  std::optional<double> accel_lane_length;
  std::optional<double> accel_lane_length2;
  std::optional<double> decel_lane_length;
  std::optional<double> decel_lane_length2;
  std::optional<double> freeway_demand;
  std::optional<double> ramp_demand;
  std::optional<double> phf;
  std::optional<double> heavy_vehicle_pct;
  std::optional<double> ramp_heavy_vehicle_pct;
  std::optional<std::string_view> terrain;
  std::optional<std::string_view> adjacent_upstream;
  std::optional<double> upstream_distance;
  std::optional<double> upstream_ramp_flow;
  std::optional<std::string_view> adjacent_downstream;
  std::optional<double> downstream_distance;
  std::optional<double> downstream_ramp_flow;
  std::optional<double> caf;
  std::optional<double> saf;
  std::optional<std::string_view> version;
};

struct RampSegment {
  // Inputs, defaulting as a caller's omitted arguments do. Flows are hourly
  // volumes (veh/h), lengths ft, speeds mi/h. Where a step reads an absent
  // lane length, the 7th Edition takes L_A = 800 and L_D = 400, Edition 7.1
  // takes 0.
  RampType ramp_type = RampType::OnRamp;
  RampSide ramp_side = RampSide::Right;
  bool two_lane_ramp = false;
  std::uint32_t freeway_lanes = 3;            // N, lanes in the analysis direction
  double freeway_ffs = 70.0;                  // FFS
  double ramp_ffs = 35.0;                     // S_FR
  std::optional<double> accel_lane_length = 800.0;  // L_A (L_A1 of a two-lane on-ramp)
  std::optional<double> accel_lane_length2;   // L_A2 of a two-lane on-ramp
  std::optional<double> decel_lane_length = 400.0;  // L_D (first lane of a two-lane off-ramp)
  std::optional<double> decel_lane_length2;   // second deceleration lane of a two-lane off-ramp
  double freeway_demand = 4000.0;             // V_F, upstream of the junction
  double ramp_demand = 500.0;                 // V_R
  double phf = 0.94;
  double heavy_vehicle_pct = 0.05;            // a fraction: 0.05 is 5 percent
  std::optional<double> ramp_heavy_vehicle_pct;  // absent: heavy_vehicle_pct
  Terrain terrain = Terrain::Level;
  AdjacentRamp adjacent_upstream = AdjacentRamp::None;
  std::optional<double> upstream_distance;    // L_UP
  std::optional<double> upstream_ramp_flow;   // V_U
  AdjacentRamp adjacent_downstream = AdjacentRamp::None;
  std::optional<double> downstream_distance;  // L_DOWN
  std::optional<double> downstream_ramp_flow; // V_D
  double caf = 1.0;
  double saf = 1.0;
  HcmVersion version = HcmVersion::V7;

  // Results, absent until computed. Flows pc/h, densities pc/mi/ln.
  std::optional<double> flow_freeway;         // v_F (after the five-lane reduction)
  std::optional<double> flow_ramp;            // v_R
  std::optional<double> p_f;                  // P_FM or P_FD
  std::optional<double> v12;
  std::optional<double> vr12;                 // merge: v_R + v12; diverge: v12
  std::optional<double> voa;                  // per outer lane beyond lane 2, pc/h/ln
  std::optional<double> capacity_freeway;
  std::optional<double> capacity_ramp;
  std::optional<double> vc_ratio;
  std::optional<double> density;              // ramp influence area
  std::optional<double> speed_ramp;           // S_R
  std::optional<double> speed_outer;          // S_O (N >= 3 only)
  std::optional<double> speed_avg;            // S
  std::optional<double> density_avg;          // all lanes
  std::optional<bool> demand_exceeds_capacity;
  std::optional<bool> exceeds_max_desirable;
  std::optional<LevelOfService> los;
  std::optional<RampAnalysisV7_1> result_v7_1;

  // A segment from caller arguments; the checks run in argument order
  // (ramp_type, ramp_side, ramp_lanes, terrain, adjacent ramps, version) and
  // the first failure is returned. Every result starts absent.
  static Result<RampSegment> from_args(const RampSegmentArgs& args);

  // Full analysis for the record's edition. 7th Edition: Steps 1 to 3, the
  // density, the LOS, then Step 5; returns the letter (none for a major
  // merge within capacity) and leaves result_v7_1 as it was. Edition 7.1:
  // the Edition 7.1 model; always a letter.
  static std::optional<LevelOfService> run_analysis(RampSegment& seg);

  // 7th-Edition steps. Each reads the stored results it needs (an absent
  // value counts as 0) and writes only its own.
  // Step 1: writes flow_freeway, flow_ramp; returns (v_F, v_R).
  static std::pair<double, double> determine_demand_flow(RampSegment& seg);
  // Step 2: writes p_f, v12, vr12, voa; returns v12.
  static double estimate_v12(RampSegment& seg);
  // Step 3: writes capacity_freeway, capacity_ramp, vc_ratio and both flags;
  // returns capacity_freeway. On five or more lanes the freeway flow
  // compared is the whole one of Equation 14-1, not the stored v_F.
  static double determine_capacity(RampSegment& seg);
  // Step 4 on the stored v12 and flows: writes density and returns it; a
  // major merge has none (density made absent, 0 returned).
  static double determine_density(RampSegment& seg);
  // LOS from the stored capacity flag and density: writes los and returns it.
  static std::optional<LevelOfService> determine_los(RampSegment& seg);
  // Step 5: writes speed_ramp, speed_outer, speed_avg and, when S > 0,
  // density_avg; returns (S_R, S_O or none, S).
  static std::tuple<double, std::optional<double>, double> estimate_speed(RampSegment& seg);

  // The Edition 7.1 model: writes result_v7_1 and the fields it shares with
  // the 7th Edition; returns the letter.
  static LevelOfService run_analysis_v7_1(RampSegment& seg);
};
HCM_FIELDS(RampSegment, ramp_type, ramp_side, two_lane_ramp, freeway_lanes, freeway_ffs, ramp_ffs,
           accel_lane_length, accel_lane_length2, decel_lane_length, decel_lane_length2, freeway_demand,
           ramp_demand, phf, heavy_vehicle_pct, ramp_heavy_vehicle_pct, terrain, adjacent_upstream,
           upstream_distance, upstream_ramp_flow, adjacent_downstream, downstream_distance,
           downstream_ramp_flow, caf, saf, version, flow_freeway, flow_ramp, p_f, v12, vr12, voa,
           capacity_freeway, capacity_ramp, vc_ratio, density, speed_ramp, speed_outer, speed_avg, density_avg,
           demand_exceeds_capacity, exceeds_max_desirable, los, result_v7_1)

// Caller spellings, matched after ASCII lower-casing (no trimming).
// "merge", "onramp", "on_ramp", "on-ramp"; "diverge", "offramp", "off_ramp",
// "off-ramp"; "major_merge"; "major_diverge". Else "unknown ramp_type: {text}".
Result<RampType> parse_ramp_type(std::string_view text);
// "left", "right". Else "unknown ramp_side: {text}".
Result<RampSide> parse_ramp_side(std::string_view text);
// "level", "rolling", "mountainous". Else "unknown terrain: {text}".
using common::parse_terrain;
// "none"; "on", "onramp", "on_ramp", "on-ramp"; "off", "offramp", "off_ramp",
// "off-ramp". Else "unknown adjacent ramp type: {text}".
Result<AdjacentRamp> parse_adjacent(std::string_view text);

// The 7th-Edition step methods refuse an Edition 7.1 segment: a failure
// naming `method` when the segment's version is 7.1.
// The numbers a junction can have, checked before any analysis of a segment
// built from arguments (the facility's own segments come from its checked
// inputs): 2 freeway lanes or more (Chapter 14 has no equations for a
// one-lane freeway), speeds and capacity and speed factors above 0, lengths,
// distances and flows of 0 or more, a PHF from 0.25 to 1 (Equation 4-2) and
// heavy-vehicle shares that are fractions, and an off-ramp or major diverge
// demand of at most the freeway demand reaching it. The first failure names
// its key.
Result<void> check_inputs(const RampSegment& seg);
// An off-ramp or a major diverge taking more than the freeway demand reaching
// it (veh/h): no such flow exists. Equal demands are possible (every vehicle
// leaves by the ramp, or by the diverge's leg).
bool diverge_exceeds_freeway(const RampSegment& seg);
Result<void> require_step_structure(const RampSegment& seg, std::string_view method);

// RampSegment(type=OnRamp, side=Right, lanes=3, ffs=70, ramp_ffs=35)
std::string repr(const RampSegment& seg);

}  // namespace hcm::merge_diverge
