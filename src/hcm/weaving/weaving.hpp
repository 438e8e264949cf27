#pragma once
// HCM Chapter 13 freeway weaving segments: the 7th Edition method (Steps 2
// to 8b) and the Edition 7.1 model, over one record that holds the inputs
// and the results of both editions side by side.
//
// Every 7th-Edition step is a static member that reads the record as it
// stands and writes back only its own results. A result not yet computed is
// absent; a step reading it takes 0 for a number and false for a flag,
// except where its comment says otherwise. An analysis under one edition
// overwrites only the results that edition computes, so 7th-only results
// (capacity, lane-changing rates, ...) survive a 7.1 run and the 7.1 result
// document survives a 7th-Edition run.
//
// The freeway facility engine builds one record per weaving segment and
// period (7th Edition, one-sided, freeway) and reads `is_weaving` and
// `speed_avg` after `WeavingSegment::run_analysis`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "hcm/common/level_of_service.hpp"
#include "hcm/common/terrain.hpp"
#include "hcm/common/version.hpp"
#include "hcm/utils/json/describe.hpp"
#include "hcm/utils/result.hpp"

namespace hcm::weaving {

using common::HcmVersion;
using common::LevelOfService;
// General terrain, shared with the facility record: E_T is 2, 3 and 5.
using common::Terrain;

enum class WeavingType : std::uint8_t { OneSided, TwoSided };
HCM_ENUM(WeavingType, OneSided, TwoSided)

// Selects the LOS table of Exhibit 13-6 (7th Edition only).
enum class FacilityType : std::uint8_t { Freeway, MultilaneOrCd };
HCM_ENUM(FacilityType, Freeway, MultilaneOrCd)

// Edition 7.1 weaving class.
enum class WeavingClass : std::uint8_t { Simple, Complex, TwoSided };
HCM_ENUM(WeavingClass, Simple, Complex, TwoSided)

// "OneSided" / "TwoSided".
std::string_view name(WeavingType t) noexcept;

// f_HV = 1 / (1 + P_T x e), e = 1, 2, 4 on level, rolling, mountainous
// terrain (E_T = 2, 3, 5); the same in both editions.
double heavy_vehicle_factor(double heavy_vehicle_pct, Terrain terrain);

// Caller spellings, matched after ASCII lower-casing (no trimming):
//   weaving_type  "onesided" "one_sided" "one-sided" / "twosided" "two_sided" "two-sided"
//   facility_type "freeway" / "multilane" "cd" "multilane_or_cd"
//   terrain       "level" "rolling" "mountainous"
// Each fails with "unknown {argument}: {lower-cased text}".
Result<WeavingType> parse_weaving_type(std::string_view text);
Result<FacilityType> parse_facility_type(std::string_view text);
using common::parse_terrain;

// Movement flows under equivalent ideal conditions, pc/h (document order).
struct WeavingFlows {
  double v_rf = 0.0;
  double v_rr = 0.0;
  double v_fr = 0.0;
  double v_ff = 0.0;
};
HCM_FIELDS(WeavingFlows, v_rf, v_rr, v_fr, v_ff)

// The Edition 7.1 result, in the key order of its (write-only) document.
struct WeavingAnalysisV7_1 {
  WeavingClass weaving_class = WeavingClass::Simple;
  double f_hv = 1.0;
  WeavingFlows flows;
  double flow_total = 0.0;                  // v, pc/h
  double flow_per_lane = 0.0;               // q = v / N, pc/h/ln
  double ffs_adj = 0.0;                     // FFS x SAF, mi/h
  double capacity_basic_adj = 0.0;          // c_B, pc/h/ln
  double breakpoint_adj = 0.0;              // BP, pc/h/ln
  double speed_basic = 0.0;                 // basic-segment speed at q, mi/h
  double weaving_intensity = 0.0;           // I, mi/h per pc/h/ln
  double speed_impedance = 0.0;             // mi/h
  std::optional<double> speed_avg;          // absent unless positive
  std::optional<double> capacity_per_lane;  // C_W, absent when no root exists
  std::optional<double> capacity_total;     // N x C_W, pc/h
  std::optional<double> dc_ratio;           // q / C_W, absent unless C_W > 0
  bool demand_exceeds_capacity = false;
  double density = 0.0;                     // pc/mi/ln; infinite when the speed is not positive
  LevelOfService los = LevelOfService::A;
};
HCM_FIELDS(WeavingAnalysisV7_1, HCM_RENAMED(weaving_class, "class"), f_hv, flows, flow_total, flow_per_lane, ffs_adj,
           capacity_basic_adj, breakpoint_adj, speed_basic, weaving_intensity, speed_impedance, speed_avg,
           capacity_per_lane, capacity_total, dc_ratio, demand_exceeds_capacity, HCM_RESULT(density), los)

// The compact document of a 7.1 result; a non-finite number is written null.
std::string to_json(const WeavingAnalysisV7_1& analysis);

struct WeavingSegment {
  // Inputs (no analysis changes them). Defaults are those of a segment built
  // without arguments.
  WeavingType weaving_type = WeavingType::OneSided;
  FacilityType facility_type = FacilityType::Freeway;
  double length_short = 1500.0;           // L_S, ft
  std::uint32_t num_lanes = 4;            // N
  std::uint32_t num_weaving_lanes = 2;    // N_WL
  double ffs = 70.0;                      // mi/h
  double v_ff = 3000.0;                   // demand volumes, veh/h
  double v_fr = 500.0;
  double v_rf = 500.0;
  double v_rr = 100.0;
  double phf = 0.94;
  double heavy_vehicle_pct = 0.05;        // P_T, decimal fraction
  Terrain terrain = Terrain::Level;
  std::uint32_t lc_rf = 1;                // lane changes per vehicle of each movement
  std::uint32_t lc_fr = 1;
  std::uint32_t lc_rr = 0;
  double interchange_density = 0.8;       // ID, interchanges/mi
  double basic_freeway_capacity = 2400.0; // c_IFL, pc/h/ln
  double caf = 1.0;
  double saf = 1.0;
  HcmVersion version;
  std::uint32_t nw_rf = 1;                // read by the 7.1 model only
  std::uint32_t nw_fr = 1;
  std::uint32_t nw_rr = 0;

  // Results, absent until computed.
  std::optional<double> f_hv;
  std::optional<double> flow_weaving;     // v_W, pc/h
  std::optional<double> flow_nonweaving;  // v_NW, pc/h
  std::optional<double> flow_total;       // v, pc/h
  std::optional<double> volume_ratio;     // VR
  std::optional<double> lc_min;           // lc/h
  std::optional<double> l_max;            // ft
  std::optional<bool> is_weaving;
  std::optional<double> c_iwl;            // pc/h/ln
  std::optional<double> c_w1;             // veh/h
  std::optional<double> c_w2;             // veh/h; absent where it does not apply
  std::optional<double> capacity;         // c_W, veh/h
  std::optional<double> vc_ratio;
  std::optional<bool> over_capacity;
  std::optional<double> lc_w;             // lc/h
  std::optional<double> lc_nw;
  std::optional<double> lc_all;
  std::optional<double> weaving_intensity_factor;  // W
  std::optional<double> speed_weaving;    // S_W, mi/h
  std::optional<double> speed_nonweaving; // S_NW, mi/h
  std::optional<double> speed_avg;        // S, mi/h
  std::optional<double> density;          // pc/mi/ln
  std::optional<LevelOfService> los;
  std::optional<WeavingAnalysisV7_1> analysis_v7_1;

  // The whole method of the record's edition: Steps 2 to 8b in order under
  // the 7th Edition, the Edition 7.1 model under 7.1. Returns the LOS.
  static LevelOfService run_analysis(WeavingSegment& seg);

  // Step 2 (Equation 13-1): writes f_hv, the three flows and volume_ratio;
  // returns (v_W, v_NW, v).
  static std::tuple<double, double, double> determine_demand_flow(WeavingSegment& seg);
  // Step 3 (Equations 13-2, 13-3): writes lc_min. The movement flows are
  // recomputed from the volumes with the stored f_hv (computed, not stored,
  // when absent).
  static double determine_configuration_characteristics(WeavingSegment& seg);
  // Step 4 (Equation 13-4): writes l_max and is_weaving (L_MAX > L_S).
  static double determine_max_weaving_length(WeavingSegment& seg);
  // Step 5 (Equations 13-5 to 13-10): writes c_iwl, c_w1, c_w2, capacity,
  // vc_ratio and over_capacity; returns c_W.
  static double determine_capacity(WeavingSegment& seg);
  // Step 6 (Equations 13-11 to 13-17): writes lc_w, lc_nw, lc_all.
  static double determine_lane_changing_rates(WeavingSegment& seg);
  // Step 7 (Equations 13-18 to 13-22): writes W and the three speeds;
  // returns (S_W, S_NW, S).
  static std::tuple<double, double, double> estimate_speed(WeavingSegment& seg);
  // Step 8a (Equation 13-23): writes density; an absent or non-positive
  // average speed gives an infinite density.
  static double determine_density(WeavingSegment& seg);
  // Step 8b (Exhibit 13-6): writes los; an absent density counts as infinite.
  static LevelOfService determine_los(WeavingSegment& seg);

  // The Edition 7.1 model, whatever the record's edition: writes
  // analysis_v7_1 and the shared results it defines; returns the LOS.
  static LevelOfService run_v7_1(WeavingSegment& seg);
};

// Constructor arguments as a caller gives them; an absent value takes the
// record's default.
struct WeavingSegmentArgs {
  std::optional<std::string_view> weaving_type;
  std::optional<std::string_view> facility_type;
  std::optional<double> length_short;
  std::optional<std::uint32_t> num_lanes;
  std::optional<std::uint32_t> num_weaving_lanes;
  std::optional<double> ffs;
  std::optional<double> v_ff;
  std::optional<double> v_fr;
  std::optional<double> v_rf;
  std::optional<double> v_rr;
  std::optional<double> phf;
  std::optional<double> heavy_vehicle_pct;
  std::optional<std::string_view> terrain;
  std::optional<std::uint32_t> lc_rf;
  std::optional<std::uint32_t> lc_fr;
  std::optional<std::uint32_t> lc_rr;
  std::optional<double> interchange_density;
  std::optional<double> basic_freeway_capacity;
  std::optional<double> caf;
  std::optional<double> saf;
  std::optional<std::string_view> version;
  std::optional<std::uint32_t> nw_rf;
  std::optional<std::uint32_t> nw_fr;
  std::optional<std::uint32_t> nw_rr;
};

// A record with every result absent. The texts are checked in the order
// weaving_type, facility_type, terrain, version; the first failure is
// returned.
Result<WeavingSegment> build(const WeavingSegmentArgs& args);

// The refusal of a 7th-Edition step method on a 7.1 segment, naming the
// method; success on a 7th-Edition segment.
// The numbers a weaving segment can have, checked before any analysis of a
// segment built from arguments (the facility's weaves come from its checked
// inputs): a short length, a free-flow speed, a basic lane capacity and
// capacity and speed factors above 0; flows and an interchange density of 0
// or more; a PHF from 0.25 to 1 (Equation 4-2); a heavy-vehicle share that is
// a fraction; at least one lane; and on a one-sided segment 2 or 3 weaving
// lanes, at most its lanes (the N_WL of Equations 13-6 and 13-7; a two-sided
// segment does not read it). The first failure names its key.
Result<void> check_inputs(const WeavingSegment& seg);
Result<void> check_step_edition(const WeavingSegment& seg, std::string_view method);

// WeavingSegment(type=OneSided, L_S=1500 ft, N=4, N_WL=2, ffs=70)
std::string repr(const WeavingSegment& seg);

}  // namespace hcm::weaving
