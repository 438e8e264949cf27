// HCM Chapter 14: merge and diverge segments (RampSegment) under the 7th
// Edition or Edition 7.1, and the Chapter 28 ramp service-volume functions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "hcm/utils/ranges.hpp"
#include "hcm/merge_diverge/merge_diverge.hpp"
#include "hcm/merge_diverge/service_volumes.hpp"
#include "hcm/weaving/service_volumes.hpp"
#include "zivizodo/binding/module.hpp"
#include "zivizodo/chapters.hpp"

namespace zivizodo::merge_diverge {
namespace {

namespace b = binding;
namespace core = hcm::merge_diverge;

using core::RampSegment;
using hcm::common::HcmVersion;
using hcm::common::LevelOfService;

using OptF = std::optional<double>;
using OptU = std::optional<std::uint32_t>;
using OptS = std::optional<std::string_view>;

// Builds a RampSegment for the Python constructor. Each of the 25 keywords arrives as an empty
// optional when omitted. All of them are copied unchanged into RampSegmentArgs, so defaults,
// parsing of the text fields and range checks happen only in RampSegment::from_args. Its Result is
// returned as is, so a failure there is a failed construction.
hcm::Result<RampSegment> make(OptS ramp_type, OptS ramp_side, OptU ramp_lanes, OptU freeway_lanes, OptF freeway_ffs,
                              OptF ramp_ffs, OptF accel_lane_length, OptF accel_lane_length2,
                              OptF decel_lane_length, OptF decel_lane_length2, OptF freeway_demand,
                              OptF ramp_demand, OptF phf, OptF heavy_vehicle_pct, OptF ramp_heavy_vehicle_pct,
                              OptS terrain, OptS adjacent_upstream, OptF upstream_distance,
                              OptF upstream_ramp_flow, OptS adjacent_downstream, OptF downstream_distance,
                              OptF downstream_ramp_flow, OptF caf, OptF saf, OptS version) {
  // The parameters follow the same order as the signature text given to cls.init in
  // add_ramp_segment, which lists the same 25 names. When adding or moving an argument, change
  // both places together.
  core::RampSegmentArgs a;
  a.ramp_type = ramp_type;
  a.ramp_side = ramp_side;
  a.ramp_lanes = ramp_lanes;
  a.freeway_lanes = freeway_lanes;
  a.freeway_ffs = freeway_ffs;
  a.ramp_ffs = ramp_ffs;
  a.accel_lane_length = accel_lane_length;
  a.accel_lane_length2 = accel_lane_length2;
  a.decel_lane_length = decel_lane_length;
  a.decel_lane_length2 = decel_lane_length2;
  a.freeway_demand = freeway_demand;
  a.ramp_demand = ramp_demand;
  a.phf = phf;
  a.heavy_vehicle_pct = heavy_vehicle_pct;
  a.ramp_heavy_vehicle_pct = ramp_heavy_vehicle_pct;
  a.terrain = terrain;
  a.adjacent_upstream = adjacent_upstream;
  a.upstream_distance = upstream_distance;
  a.upstream_ramp_flow = upstream_ramp_flow;
  a.adjacent_downstream = adjacent_downstream;
  a.downstream_distance = downstream_distance;
  a.downstream_ramp_flow = downstream_ramp_flow;
  a.caf = caf;
  a.saf = saf;
  a.version = version;
  return RampSegment::from_args(a);
}

// Runs the whole analysis only after check_inputs passes. A failing check returns its error and
// never reaches RampSegment::run_analysis. The optional letter is empty for a 7th Edition major
// merge within capacity.
hcm::Result<std::optional<LevelOfService>> run_analysis(RampSegment& s) {
  if (auto ok = core::check_inputs(s); !ok) return hcm::fail(ok.error());
  return RampSegment::run_analysis(s);
}

// Stays None while result_v7_1 is empty, which is the case for a segment not run under Edition
// 7.1. Otherwise the stored result is serialised with core::to_json.
std::optional<std::string> analysis_v7_1(const RampSegment& s) {
  if (!s.result_v7_1) return std::nullopt;
  return core::to_json(*s.result_v7_1);
}

// The 7th-Edition steps refuse an Edition 7.1 segment and then change nothing.
hcm::Result<std::pair<double, double>> determine_demand_flow(RampSegment& s) {
  // require_step_structure runs before check_inputs, so a 7.1 segment is refused for its edition
  // even when its inputs are also bad. The step name passed is the Python method name, which lets
  // the error name the call that was refused.
  if (auto ok = core::require_step_structure(s, "determine_demand_flow"); !ok) return hcm::fail(ok.error());
  if (auto ok = core::check_inputs(s); !ok) return hcm::fail(ok.error());
  return RampSegment::determine_demand_flow(s);
}

// Same guard order as determine_demand_flow. Only after both checks pass is v12 computed and
// returned.
hcm::Result<double> estimate_v12(RampSegment& s) {
  if (auto ok = core::require_step_structure(s, "estimate_v12"); !ok) return hcm::fail(ok.error());
  if (auto ok = core::check_inputs(s); !ok) return hcm::fail(ok.error());
  return RampSegment::estimate_v12(s);
}

// Guarded like the other 7th Edition steps. The double returned is the freeway capacity; the ramp
// capacity and the check flags are read afterwards through their getters.
hcm::Result<double> determine_capacity(RampSegment& s) {
  if (auto ok = core::require_step_structure(s, "determine_capacity"); !ok) return hcm::fail(ok.error());
  if (auto ok = core::check_inputs(s); !ok) return hcm::fail(ok.error());
  return RampSegment::determine_capacity(s);
}

// Same edition and input guards, then returns the influence-area density.
hcm::Result<double> determine_density(RampSegment& s) {
  if (auto ok = core::require_step_structure(s, "determine_density"); !ok) return hcm::fail(ok.error());
  if (auto ok = core::check_inputs(s); !ok) return hcm::fail(ok.error());
  return RampSegment::determine_density(s);
}

// Grades from the density and capacity checks the segment already stores, behind the same two
// guards. The optional can be empty for a major merge within capacity.
hcm::Result<std::optional<LevelOfService>> determine_los(RampSegment& s) {
  if (auto ok = core::require_step_structure(s, "determine_los"); !ok) return hcm::fail(ok.error());
  if (auto ok = core::check_inputs(s); !ok) return hcm::fail(ok.error());
  return RampSegment::determine_los(s);
}

// The tuple is (S_R, S_O, S). The middle element is an optional, so it can be None while the other
// two are always numbers.
hcm::Result<std::tuple<double, std::optional<double>, double>> estimate_speed(RampSegment& s) {
  if (auto ok = core::require_step_structure(s, "estimate_speed"); !ok) return hcm::fail(ok.error());
  if (auto ok = core::check_inputs(s); !ok) return hcm::fail(ok.error());
  return RampSegment::estimate_speed(s);
}

// Results read 0.0 while absent, except those the class reports as None.
template <std::optional<double> RampSegment::*Member>
double or_zero(const RampSegment& s) {
  // One instantiation per bound field, chosen through the pointer-to-member template argument. A
  // field not yet computed reads 0.0, so a fresh segment reports density 0.0 rather than None.
  // p_f, speed_outer and the two capacity flags are bound directly instead, so they keep their own
  // types.
  return (s.*Member).value_or(0.0);
}

// Passes the stored optional through, so Python sees None until a letter has been set.
std::optional<LevelOfService> los(const RampSegment& s) { return s.los; }

// The getter returns the edition's label text, which the docstring gives as "7" or "7.1".
std::string version(const RampSegment& s) { return std::string(s.version.label()); }

// Parses the text first and assigns only on success. An unknown label returns the parser's error
// and leaves the segment's version as it was.
hcm::Result<void> set_version(RampSegment& s, std::string_view text) {
  auto v = HcmVersion::from_str(text);
  if (!v) return hcm::fail(std::move(v.error()));
  s.version = *v;
  return {};
}

std::string ramp_repr(const RampSegment& s) { return core::repr(s); }

// Solves for the ideal service flow rate at a target density. The segment's inputs and the three
// numeric arguments are all checked before the core search runs.
hcm::Result<std::optional<double>> ramp_service_flow_rate_ideal(RampSegment segment, double target_density,
                                                                OptF ramp_fraction, OptF fixed_freeway_vf) {
  if (auto ok = core::check_inputs(segment); !ok) return hcm::fail(ok.error());
  if (auto ok = hcm::utils::check_number("target_density", target_density); !ok) return hcm::fail(ok.error());
  // An omitted option is checked as 0.0, which is finite, so only a supplied value can fail here.
  // The "exactly one of ramp_fraction or fixed_freeway_vf" rule is not checked in this function.
  if (auto ok = hcm::utils::check_finite({{"ramp_fraction", ramp_fraction.value_or(0.0)},
                                          {"fixed_freeway_vf", fixed_freeway_vf.value_or(0.0)}});
      !ok) {
    return hcm::fail(std::move(ok.error()));
  }
  // The optional is empty when the target LOS cannot be reached. Otherwise it holds v_F (Case 1)
  // or v_R (Case 2).
  return core::ramp_service_flow_rate_ideal(segment, target_density, ramp_fraction, fixed_freeway_vf);
}

// PHF is validated by the weaving chapter's check_service_phf, so both chapters accept the same
// PHF values. Worked example: sfi 1000, f_hv 0.95, f_p 1.0 and phf 0.9 give SF = 950 and SV = 855
// veh/h.
hcm::Result<std::pair<double, double>> ramp_service_volumes(double sfi, double f_hv, double f_p, double phf) {
  if (auto ok = hcm::weaving::check_service_phf(phf); !ok) return hcm::fail(std::move(ok.error()));
  if (auto ok = hcm::utils::check_finite({{"sfi", sfi}, {"f_hv", f_hv}, {"f_p", f_p}}); !ok) {
    return hcm::fail(std::move(ok.error()));
  }
  return core::ramp_service_volumes(sfi, f_hv, f_p, phf);
}

// Describes the Python RampSegment class in one chained expression: the constructor, the step
// methods, the version property, the result getters and repr. The constructor's docstring is
// empty.
bool add_ramp_segment(PyObject* m) {
  b::Class<RampSegment> cls("RampSegment");
  cls.init<&make>(
         "RampSegment(ramp_type=None, ramp_side=None, ramp_lanes=None, freeway_lanes=None, freeway_ffs=None, "
         "ramp_ffs=None, accel_lane_length=None, accel_lane_length2=None, decel_lane_length=None, "
         "decel_lane_length2=None, freeway_demand=None, ramp_demand=None, phf=None, heavy_vehicle_pct=None, "
         "ramp_heavy_vehicle_pct=None, terrain=None, adjacent_upstream=None, upstream_distance=None, "
         "upstream_ramp_flow=None, adjacent_downstream=None, downstream_distance=None, "
         "downstream_ramp_flow=None, caf=None, saf=None, version=None)",
         "")
      .method<&run_analysis>(
          "run_analysis($self)",
          "Run the full HCM Chapter 14 analysis for this junction's edition; returns the LOS letter.\n"
          "Under version \"7\" this runs the 7th Edition Steps 1-5 (None for a major merge within capacity);\n"
          "under \"7.1\" it runs the Edition 7.1 methodology, whose full result is available from\n"
          "analysis_v7_1().")
      .method<&analysis_v7_1>(
          "analysis_v7_1($self)",
          "The full Edition 7.1 result as a JSON string, or None if this junction was not analysed\n"
          "under Edition 7.1.")
      .method<&determine_demand_flow>(
          "determine_demand_flow($self)",
          "Step 1: freeway and ramp demand flow rates (v_F, v_R) in pc/h - Equation 14-1.\n"
          "7th Edition only; raises ValueError on a \"7.1\" segment.")
      .method<&estimate_v12>(
          "estimate_v12($self)",
          "Step 2: flow in lanes 1 and 2 upstream of the junction, v12 (pc/h) - Equations 14-2 to 14-19.\n"
          "7th Edition only; raises ValueError on a \"7.1\" segment.")
      .method<&determine_capacity>(
          "determine_capacity($self)",
          "Step 3: capacity checks; returns the freeway capacity (pc/h) - Exhibits 14-10 and 14-12,\n"
          "Equation 14-21. On five or more lanes the checks compare the whole freeway flow, lane 5\n"
          "included. 7th Edition only; raises ValueError on a \"7.1\" segment.")
      .method<&determine_density>(
          "determine_density($self)",
          "Step 4: density of the ramp influence area (pc/mi/ln) - Equations 14-22, 14-23 and 14-28.\n"
          "7th Edition only; raises ValueError on a \"7.1\" segment.")
      .method<&determine_los>(
          "determine_los($self)",
          "Level of service letter from the stored density and capacity checks - Exhibit 14-3\n"
          "(None for a major merge within capacity). 7th Edition only; raises ValueError on a \"7.1\" segment.")
      .method<&estimate_speed>(
          "estimate_speed($self)",
          "Step 5: speeds (S_R, S_O or None, S) in mi/h - Exhibits 14-13 to 14-15.\n"
          "7th Edition only; raises ValueError on a \"7.1\" segment.")
      .property<&version, &set_version>("version", "version",
                                        "The HCM edition this junction is analysed under, as \"7\" or \"7.1\".")
      .getter<&or_zero<&RampSegment::flow_freeway>>("flow_freeway")
      .getter<&or_zero<&RampSegment::flow_ramp>>("flow_ramp")
      .getter<&RampSegment::p_f>("p_f")
      .getter<&or_zero<&RampSegment::v12>>("v12")
      .getter<&or_zero<&RampSegment::vr12>>("vr12")
      .getter<&or_zero<&RampSegment::capacity_freeway>>("capacity_freeway")
      .getter<&or_zero<&RampSegment::capacity_ramp>>("capacity_ramp")
      .getter<&or_zero<&RampSegment::vc_ratio>>("vc_ratio")
      .getter<&RampSegment::demand_exceeds_capacity>("demand_exceeds_capacity")
      .getter<&RampSegment::exceeds_max_desirable>("exceeds_max_desirable")
      .getter<&or_zero<&RampSegment::density>>("density")
      .getter<&or_zero<&RampSegment::speed_ramp>>("speed_ramp")
      .getter<&RampSegment::speed_outer>("speed_outer")
      .getter<&or_zero<&RampSegment::speed_avg>>("speed_avg")
      .getter<&los>("los")
      .repr<&ramp_repr>();
  // The class is added to module m only here, after every member has been described, and the add's
  // success is passed back to register_items.
  return b::add_class(m, cls);
}

}  // namespace

// The && short-circuits. If RampSegment cannot be added, neither function is registered, and true
// comes back only when all three additions succeed.
bool register_items(PyObject* m) {
  return add_ramp_segment(m) &&
         b::add_function(
             m, b::function<&ramp_service_flow_rate_ideal>(
                    "ramp_service_flow_rate_ideal(segment, target_density, ramp_fraction=None, fixed_freeway_vf=None)",
                    "Service flow rate under ideal conditions (pc/h) at which the segment's influence-area density\n"
                    "reaches target_density (pc/mi/ln) - HCM Chapter 28, Example Problem 5.\n"
                    "target_density is the LOS threshold density: 10/20/28/35 for LOS A to D.\n"
                    "Give exactly one of ramp_fraction (Case 1: ramp demand as a fraction of the freeway\n"
                    "demand; returns the approaching freeway flow v_F) or fixed_freeway_vf (Case 2: a fixed\n"
                    "approaching freeway flow in pc/h; returns the ramp flow v_R).\n"
                    "The capacity checks bound the result: where the freeway or ramp capacity is reached first,\n"
                    "it is the largest flow that passes them (never a flow that grades F).\n"
                    "Returns the SFI in pc/h, or None if that LOS is unachievable because the minimum density\n"
                    "already exceeds the target.")) &&
         b::add_function(m, b::function<&ramp_service_volumes>(
                                "ramp_service_volumes(sfi, f_hv, f_p, phf)",
                                "Convert an ideal-conditions service flow rate SFI (pc/h) to the prevailing-condition\n"
                                "service flow rate and service volume - HCM Chapter 28, Example Problem 5.\n"
                                "Returns (sf, sv) in veh/h with SF = SFI x f_HV x f_p and SV = SF x PHF."));
}

}  // namespace zivizodo::merge_diverge
