// HCM Chapter 13 weaving segments (WeavingSegment, 7th Edition steps and the
// Edition 7.1 model) with the Chapter 27 weaving service volumes and the
// Chapter 13 cross-weave adjustment.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "hcm/utils/ranges.hpp"
#include "hcm/weaving/service_volumes.hpp"
#include "hcm/weaving/weaving.hpp"
#include "zivizodo/binding/module.hpp"
#include "zivizodo/chapters.hpp"

namespace zivizodo::weaving {
namespace {

namespace b = binding;
namespace core = hcm::weaving;
using core::WeavingSegment;
using hcm::common::LevelOfService;

using OptF = std::optional<double>;
using OptU = std::optional<std::uint32_t>;
using OptS = std::optional<std::string_view>;
using Triple = std::tuple<double, double, double>;

// Every argument converts before any text is read; the texts are then
// checked in the order weaving_type, facility_type, terrain, version.
hcm::Result<WeavingSegment> make(OptS weaving_type, OptS facility_type, OptF length_short, OptU num_lanes,
                                 OptU num_weaving_lanes, OptF ffs, OptF v_ff, OptF v_fr, OptF v_rf, OptF v_rr,
                                 OptF phf, OptF heavy_vehicle_pct, OptS terrain, OptU lc_rf, OptU lc_fr, OptU lc_rr,
                                 OptF interchange_density, OptF basic_freeway_capacity, OptF caf, OptF saf,
                                 OptS version, OptU nw_rf, OptU nw_fr, OptU nw_rr) {
  // All 24 arguments are optional and are packed into one braced initializer for core::build. That
  // initializer is positional, so its order must follow the field order of the core input record.
  // Reordering parameters here without matching it would silently send values to the wrong fields.
  return core::build({weaving_type, facility_type, length_short, num_lanes, num_weaving_lanes, ffs, v_ff, v_fr, v_rf,
                      v_rr, phf, heavy_vehicle_pct, terrain, lc_rf, lc_fr, lc_rr, interchange_density,
                      basic_freeway_capacity, caf, saf, version, nw_rf, nw_fr, nw_rr});
}

// A 7th-Edition step as a method: refused on a 7.1 segment, with nothing
// changed.
template <auto Step>
auto step(WeavingSegment& s, std::string_view method) -> hcm::Result<decltype(Step(s))> {
  // The edition check runs before check_inputs, so a 7.1 segment is refused for the method
  // regardless of its inputs. The step itself runs only after both checks pass. Step is invoked as
  // Step(s), so each bound step takes the segment as its argument, and the Result type wraps
  // whatever that step returns.
  if (auto ok = core::check_step_edition(s, method); !ok) return hcm::fail(std::move(ok.error()));
  if (auto ok = core::check_inputs(s); !ok) return hcm::fail(std::move(ok.error()));
  return Step(s);
}

// Each wrapper passes its own Python method name to check_step_edition alongside the segment.
// determine_demand_flow and estimate_speed yield a Triple, determine_los yields a LevelOfService,
// and the rest yield a double.
hcm::Result<Triple> determine_demand_flow(WeavingSegment& s) {
  return step<&WeavingSegment::determine_demand_flow>(s, "determine_demand_flow");
}
hcm::Result<double> determine_configuration_characteristics(WeavingSegment& s) {
  return step<&WeavingSegment::determine_configuration_characteristics>(s, "determine_configuration_characteristics");
}
hcm::Result<double> determine_max_weaving_length(WeavingSegment& s) {
  return step<&WeavingSegment::determine_max_weaving_length>(s, "determine_max_weaving_length");
}
hcm::Result<double> determine_capacity(WeavingSegment& s) {
  return step<&WeavingSegment::determine_capacity>(s, "determine_capacity");
}
hcm::Result<double> determine_lane_changing_rates(WeavingSegment& s) {
  return step<&WeavingSegment::determine_lane_changing_rates>(s, "determine_lane_changing_rates");
}
hcm::Result<Triple> estimate_speed(WeavingSegment& s) {
  return step<&WeavingSegment::estimate_speed>(s, "estimate_speed");
}
hcm::Result<double> determine_density(WeavingSegment& s) {
  return step<&WeavingSegment::determine_density>(s, "determine_density");
}
hcm::Result<LevelOfService> determine_los(WeavingSegment& s) {
  return step<&WeavingSegment::determine_los>(s, "determine_los");
}

// This path skips check_step_edition because the full analysis serves both editions. check_inputs
// is the only gate before WeavingSegment::run_analysis.
hcm::Result<LevelOfService> run_analysis(WeavingSegment& s) {
  if (auto ok = core::check_inputs(s); !ok) return hcm::fail(std::move(ok.error()));
  return WeavingSegment::run_analysis(s);
}

// Returns None while analysis_v7_1 is unset; otherwise the stored result is serialized through
// core::to_json on each call.
std::optional<std::string> analysis_v7_1(const WeavingSegment& s) {
  if (!s.analysis_v7_1) return std::nullopt;
  return core::to_json(*s.analysis_v7_1);
}

// Returns the label of the stored edition, which the property exposes as "7" or "7.1".
std::string_view version(const WeavingSegment& s) { return s.version.label(); }

// An unrecognised label leaves the edition as it was; results stay.
hcm::Result<void> set_version(WeavingSegment& s, std::string_view text) {
  // HcmVersion::from_str decides which labels are accepted. Assignment touches only s.version and
  // no computed field.
  auto v = hcm::common::HcmVersion::from_str(text);
  if (!v) return hcm::fail(std::move(v.error()));
  s.version = *v;
  return {};
}

// Results read 0.0 (flags false, LOS None) until a step computes them.
template <std::optional<double> WeavingSegment::*Member>
double number(const WeavingSegment& s) {
  // One instantiation exists per bound optional field, selected by the member-pointer template
  // argument. A step that computed exactly 0.0 reads the same as one that never ran. For example,
  // density reads 0.0 both before determine_density and when density is stored as 0.
  return (s.*Member).value_or(0.0);
}
// An unset is_weaving reads False, so a segment not yet classified looks non-weaving.
bool is_weaving(const WeavingSegment& s) { return s.is_weaving.value_or(false); }
std::optional<LevelOfService> los(const WeavingSegment& s) { return s.los; }

std::string repr(const WeavingSegment& s) { return core::repr(s); }

hcm::Result<std::tuple<double, double, double, double>> service_volumes(double sfi, double f_hv, double phf, double k,
                                                                        double d) {
  // phf has its own check. The other four inputs go through check_finite with their names, so an
  // error names the offending argument, and only then does core compute the four returned values.
  if (auto ok = core::check_service_phf(phf); !ok) return hcm::fail(std::move(ok.error()));
  if (auto ok = hcm::utils::check_finite({{"sfi", sfi}, {"f_hv", f_hv}, {"k", k}, {"d", d}}); !ok) {
    return hcm::fail(std::move(ok.error()));
  }
  return core::service_volumes(sfi, f_hv, phf, k, d);
}

// The demand split (ff, rf, fr, rr): exactly a 4-tuple of numbers.
using Split = std::tuple<double, double, double, double>;

hcm::Result<double> service_flow_rate_ideal(const WeavingSegment& segment, Split split, double target_density) {
  // The segment is only read, since it is a const reference, and its inputs are checked first.
  // target_density then goes through check_number. The four split fractions are checked as
  // split[0] to split[3], so an error points at a tuple position. DemandSplit is built in the same
  // ff, rf, fr, rr order.
  if (auto ok = core::check_inputs(segment); !ok) return hcm::fail(std::move(ok.error()));
  if (auto ok = hcm::utils::check_number("target_density", target_density); !ok) return hcm::fail(std::move(ok.error()));
  const auto [ff, rf, fr, rr] = split;
  if (auto ok = hcm::utils::check_finite({{"split[0]", ff}, {"split[1]", rf}, {"split[2]", fr}, {"split[3]", rr}}); !ok) {
    return hcm::fail(std::move(ok.error()));
  }
  return core::service_flow_rate_ideal(segment, core::DemandSplit{ff, rf, fr, rr}, target_density);
}

hcm::Result<Triple> cross_weave_gp_capacity(double cw, double l_cw_min, std::uint32_t n_gp, double c_gp) {
  // The comparison !(cw > 0.0) is also true for NaN. Zero, negative and NaN values of cw therefore
  // go straight to core unchecked, and core refuses them under its own error key rather than the
  // finite check's. n_gp is left out of check_finite because it is an unsigned integer.
  if (!(cw > 0.0)) return core::cross_weave_gp_capacity(cw, l_cw_min, n_gp, c_gp);  // refused by its key
  if (auto ok = hcm::utils::check_finite({{"cw", cw}, {"l_cw_min", l_cw_min}, {"c_gp", c_gp}}); !ok) {
    return hcm::fail(std::move(ok.error()));
  }
  return core::cross_weave_gp_capacity(cw, l_cw_min, n_gp, c_gp);
}

// Appended to the docstrings of the seven step methods after determine_demand_flow, which states
// the same restriction inline.
constexpr const char* kStepOnly = "7th Edition only; raises on a \"7.1\" segment.";

}  // namespace

// The constructor's signature string lists the same 24 None-default parameters, in the same order,
// as make. Its docstring is empty. Result getters are number<> instantiations with no docstrings,
// and only repr is registered, not str.
bool add_weaving_segment(PyObject* m) {
  b::Class<WeavingSegment> cls("WeavingSegment");
  cls.init<&make>(
         "WeavingSegment(weaving_type=None, facility_type=None, length_short=None, num_lanes=None, "
         "num_weaving_lanes=None, ffs=None, v_ff=None, v_fr=None, v_rf=None, v_rr=None, phf=None, "
         "heavy_vehicle_pct=None, terrain=None, lc_rf=None, lc_fr=None, lc_rr=None, interchange_density=None, "
         "basic_freeway_capacity=None, caf=None, saf=None, version=None, nw_rf=None, nw_fr=None, nw_rr=None)",
         "")
      .method<&determine_demand_flow>(
          "determine_demand_flow($self)",
          "Step 2: demand flows under equivalent ideal conditions (Eq. 13-1).\n"
          "Returns (v_W, v_NW, v) in pc/h. 7th Edition only; raises on a \"7.1\" segment.")
      .method<&determine_configuration_characteristics>(
          "determine_configuration_characteristics($self)",
          std::string("Step 3: minimum lane-changing rate LC_MIN (lc/h) - Eqs. 13-2/13-3.\n") + kStepOnly)
      .method<&determine_max_weaving_length>(
          "determine_max_weaving_length($self)",
          std::string("Step 4: maximum weaving length L_MAX (ft) - Eq. 13-4.\n") + kStepOnly)
      .method<&determine_capacity>(
          "determine_capacity($self)",
          std::string("Step 5: weaving segment capacity (veh/h) - Eqs. 13-5..13-10.\n") + kStepOnly)
      .method<&determine_lane_changing_rates>(
          "determine_lane_changing_rates($self)",
          std::string("Step 6: total lane-changing rate LC_ALL (lc/h) - Eqs. 13-11..13-17.\n") + kStepOnly)
      .method<&estimate_speed>("estimate_speed($self)",
                               std::string("Step 7: speeds (S_W, S_NW, S) in mi/h - Eqs. 13-18..13-22.\n") + kStepOnly)
      .method<&determine_density>("determine_density($self)",
                                  std::string("Step 8a: density (pc/mi/ln) - Eq. 13-23.\n") + kStepOnly)
      .method<&determine_los>("determine_los($self)",
                              std::string("Step 8b: level of service letter - Exhibit 13-6.\n") + kStepOnly)
      .method<&run_analysis>(
          "run_analysis($self)",
          "Run the full HCM Chapter 13 analysis for the segment's selected HCM edition and return the LOS letter.\n"
          "Under version \"7\" this runs the 7th Edition Steps 2-8; under \"7.1\" it runs the Edition 7.1\n"
          "methodology, whose full result is available from analysis_v7_1().")
      .method<&analysis_v7_1>(
          "analysis_v7_1($self)",
          "The full Edition 7.1 result as a JSON string, or None if the segment was not analyzed under\n"
          "Edition 7.1. It carries the equivalent basic segment, the speed impedance and the per-lane\n"
          "capacity C_W in pc/h/ln.")
      .property<&version, &set_version>("version", "version",
                                        "The HCM edition this segment is analyzed under, as \"7\" or \"7.1\".")
      .getter<&number<&WeavingSegment::flow_weaving>>("flow_weaving")
      .getter<&number<&WeavingSegment::flow_nonweaving>>("flow_nonweaving")
      .getter<&number<&WeavingSegment::flow_total>>("flow_total")
      .getter<&number<&WeavingSegment::volume_ratio>>("volume_ratio")
      .getter<&number<&WeavingSegment::lc_min>>("lc_min")
      .getter<&number<&WeavingSegment::l_max>>("l_max")
      .getter<&is_weaving>("is_weaving")
      .getter<&number<&WeavingSegment::capacity>>("capacity")
      .getter<&number<&WeavingSegment::vc_ratio>>("vc_ratio")
      .getter<&number<&WeavingSegment::lc_all>>("lc_all")
      .getter<&number<&WeavingSegment::speed_weaving>>("speed_weaving")
      .getter<&number<&WeavingSegment::speed_nonweaving>>("speed_nonweaving")
      .getter<&number<&WeavingSegment::speed_avg>>("speed_avg")
      .getter<&number<&WeavingSegment::density>>("density")
      .getter<&los>("los")
      .repr<&repr>();
  // Returns add_class's result, so a failure leaves the class unregistered.
  return b::add_class(m, cls);
}

bool add_functions(PyObject* m) {
  // Registers cross_weave_gp_capacity, service_flow_rate_ideal and service_volumes in that order.
  // The && chain stops at the first failed registration and returns false.
  return b::add_function(
             m, b::function<&cross_weave_gp_capacity>(
                    "cross_weave_gp_capacity(cw, l_cw_min, n_gp, c_gp)",
                    "Cross-weave capacity effect on the general purpose lanes next to a managed-lane access\n"
                    "segment (HCM Chapter 13, Equations 13-24 and 13-25).\n"
                    "\n"
                    "cw: cross-weave demand flow rate, pc/h, in (0, inf): 0 or less is refused (no logarithm).\n"
                    "l_cw_min: cross-weave length L_cw-min, ft.\n"
                    "n_gp: number of general purpose lanes.\n"
                    "c_gp: unadjusted general purpose lane capacity from Chapter 12, veh/h.\n"
                    "\n"
                    "Returns (crf, caf, c_gpa): the capacity reduction factor\n"
                    "crf = 0.0252 ln(cw) - 0.0897 - 0.00001453 l_cw_min + 0.002967 n_gp, clamped to 0..1 as\n"
                    "the managed-lane facility does (a light cross weave never raises the capacity), the\n"
                    "capacity adjustment factor caf = 1 - crf and the adjusted capacity c_gpa = c_gp x caf.\n"
                    "Raises ValueError when cw is not positive, since the model takes its natural logarithm.")) &&
         b::add_function(
             m, b::function<&service_flow_rate_ideal>(
                    "service_flow_rate_ideal(segment, split, target_density)",
                    "Service flow rate under ideal conditions for a weaving segment (HCM Chapter 27,\n"
                    "Example Problem 5).\n"
                    "\n"
                    "segment: a WeavingSegment holding the fixed geometry (it is not changed).\n"
                    "split: (ff, rf, fr, rr) demand fractions of the total flow, summing to 1.\n"
                    "target_density: the LOS threshold density in pc/mi/ln (10/20/28/35 for A-D).\n"
                    "\n"
                    "Returns the largest ideal total flow rate SFI (pc/h) that holds the segment to that\n"
                    "density; the weaving capacity bounds it (the result is never over capacity, v/c <= 1).")) &&
         b::add_function(
             m, b::function<&service_volumes>(
                    "service_volumes(sfi, f_hv, phf, k, d)",
                    "Convert a service flow rate under ideal conditions into the prevailing service flow rate,\n"
                    "the service volume and the daily service volume (HCM Chapter 27, Example Problem 5).\n"
                    "\n"
                    "Returns (sfi, sf, sv, dsv) with\n"
                    "sf = sfi x f_hv,\n"
                    "sv = sf x phf,\n"
                    "dsv = sv / (k x d) (infinite unless k and d are positive)."));
}

}  // namespace zivizodo::weaving
