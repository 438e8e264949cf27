// Freeway reliability (HCM Chapter 11) and the Chapter 37 ATDM functions.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "hcm/utils/ranges.hpp"
#include "hcm/common/atdm.hpp"
#include "hcm/freeway_reliability/atdm_functions.hpp"
#include "hcm/freeway_reliability/reliability.hpp"
#include "zivizodo/binding/module.hpp"
#include "zivizodo/chapters.hpp"

namespace zivizodo::freeway_reliability {
namespace {

namespace b = binding;
namespace core = hcm::freeway_reliability;

// Validates only the three floats; lanes arrives as an unsigned 32-bit integer and is passed on
// unchecked. core::planning_reliability returns a plain struct, not a Result, so once validation
// passes there is no further error path, and its fields are repacked into a tuple in the order
// tti_mean, tti_95, pt_45.
hcm::Result<std::tuple<double, double, double>> planning_reliability(double ffs, double peak_speed, std::uint32_t lanes,
                                                                     double vc_ratio) {
  // The if-initializer keeps ok scoped to this check; each value is paired with its Python
  // argument name, and on failure the error is moved into hcm::fail so the wrapper returns it
  // instead of calling core.
  if (auto ok = hcm::utils::check_finite({{"ffs", ffs}, {"peak_speed", peak_speed}, {"vc_ratio", vc_ratio}}); !ok) {
    return hcm::fail(std::move(ok.error()));
  }
  // Reached only after check_finite accepted all three floats.
  auto r = core::planning_reliability(ffs, peak_speed, lanes, vc_ratio);
  return std::tuple{r.tti_mean, r.tti_95, r.pt_45};
}

// mixed_flow_lanes is not validated here, only the two capacities; core's result is returned
// unchanged.
hcm::Result<double> shoulder_lane_caf(double shoulder_capacity_veh_h_ln, double mixed_flow_capacity_veh_h_ln,
                                      std::uint32_t mixed_flow_lanes) {
  if (auto ok = hcm::utils::check_finite({{"shoulder_capacity_veh_h_ln", shoulder_capacity_veh_h_ln},
                                          {"mixed_flow_capacity_veh_h_ln", mixed_flow_capacity_veh_h_ln}});
      !ok) {
    return hcm::fail(std::move(ok.error()));
  }
  return core::shoulder_lane_caf(shoulder_capacity_veh_h_ln, mixed_flow_capacity_veh_h_ln, mixed_flow_lanes);
}

// Same guard as shoulder_lane_caf for its single argument, then a straight call into core.
hcm::Result<double> shoulder_lane_default_capacity_veh_h_ln(double mixed_flow_capacity_veh_h_ln) {
  if (auto ok = hcm::utils::check_finite({{"mixed_flow_capacity_veh_h_ln", mixed_flow_capacity_veh_h_ln}}); !ok) {
    return hcm::fail(std::move(ok.error()));
  }
  return core::shoulder_lane_default_capacity_veh_h_ln(mixed_flow_capacity_veh_h_ln);
}

// The arguments are reordered so metered_lanes comes first, as hcm::common::alinea_metering_rate
// takes it, and an empty optional minimum or maximum rate is replaced by a core default before the
// call.
hcm::Result<double> alinea_metering_rate(double downstream_capacity_veh_h, double upstream_volume_veh_h,
                                         double ramp_volume_veh_h, double ramp_queue_prev_veh,
                                         double ramp_queue_storage_veh, std::uint32_t metered_lanes,
                                         std::optional<double> min_rate_veh_h_ln,
                                         std::optional<double> max_rate_veh_h_ln) {
  // The fallbacks are core::kDefaultMinMeteringRateVehHLn and kDefaultMaxMeteringRateVehHLn; an
  // explicit value, even one equal to the default, is used as given.
  return hcm::common::alinea_metering_rate(
      metered_lanes, downstream_capacity_veh_h, upstream_volume_veh_h, ramp_volume_veh_h, ramp_queue_prev_veh,
      ramp_queue_storage_veh, min_rate_veh_h_ln.value_or(core::kDefaultMinMeteringRateVehHLn),
      max_rate_veh_h_ln.value_or(core::kDefaultMaxMeteringRateVehHLn));
}

// ---- FreewayReliability ----------------------------------------------------------

using core::ReliabilityAnalysis;

// No JSON gives a default-constructed ReliabilityAnalysis; JSON goes through from_json, whose
// Result, error included, is returned as is.
hcm::Result<ReliabilityAnalysis> make_reliability(std::optional<std::string_view> json) {
  if (!json) return ReliabilityAnalysis{};
  return ReliabilityAnalysis::from_json(*json);
}

// Named run in Python, not run_analysis as on the facility classes; registered with
// b::Gil::release and mutating a in place, so the measures below read what a holds afterwards.
hcm::Result<void> run(ReliabilityAnalysis& a) { return core::run(a); }

// The scenario count is the number of stored scenario results and the observation count the size
// of observations, both read straight off the analysis with no computation.
std::size_t num_scenarios(const ReliabilityAnalysis& a) { return a.scenario_results.size(); }
std::size_t num_observations(const ReliabilityAnalysis& a) { return a.observations.size(); }

// Both return Result<std::string>, so core may report an error while building the JSON, and that
// error is passed through.
hcm::Result<std::string> metrics(const ReliabilityAnalysis& a) { return core::metrics_json(a); }
hcm::Result<std::string> scenario_set_json(const ReliabilityAnalysis& a) { return core::scenario_set_json(a); }
// tti_mean and the measures from misery_index to failure_pct_below_speed return plain doubles, so
// core gives them no error path; tti_percentile is the only scalar measure here returning a
// Result, letting core reject an unusable p.
double tti_mean(const ReliabilityAnalysis& a) { return core::tti_mean(a); }
hcm::Result<double> tti_percentile(const ReliabilityAnalysis& a, double p) { return core::tti_percentile(a, p); }
double misery_index(const ReliabilityAnalysis& a) { return core::misery_index(a); }
double reliability_rating(const ReliabilityAnalysis& a) { return core::reliability_rating(a); }
double semi_std_dev(const ReliabilityAnalysis& a) { return core::semi_std_dev(a); }
double failure_pct_below_speed(const ReliabilityAnalysis& a, double target_speed_mi_h) {
  return core::failure_pct_below_speed(a, target_speed_mi_h);
}
// Both return vectors by value from core, so Python gets a snapshot rather than a view onto a.
std::vector<std::vector<double>> scenario_tti(const ReliabilityAnalysis& a) { return core::scenario_tti(a); }
std::vector<double> scenario_probabilities(const ReliabilityAnalysis& a) { return core::scenario_probabilities(a); }
// These back the .repr<> and .str<> registrations, which here come first in the chain.
std::string reliability_repr(const ReliabilityAnalysis& a) { return core::repr(a); }
std::string reliability_str(const ReliabilityAnalysis& a) { return core::describe(a); }

}  // namespace

// Besides wrapper functions, getter is given data member pointers directly:
// free_flow_travel_time_min and expected_vhd are read straight off the ReliabilityAnalysis fields
// with no wrapper. The constructor again has an empty docstring.
bool add_freeway_reliability(PyObject* m) {
  b::Class<ReliabilityAnalysis> cls("FreewayReliability");
  cls.init<&make_reliability>("FreewayReliability(json=None)", "")
      .repr<&reliability_repr>()
      .str<&reliability_str>()
      .method<&run, b::Gil::release>("run($self)", "Run the full reliability methodology (Steps B-1 through B-13).")
      .getter<&num_scenarios>("num_scenarios", "Number of generated scenarios.")
      .getter<&num_observations>("num_observations", "Number of observations in the travel time distribution.")
      .getter<&ReliabilityAnalysis::free_flow_travel_time_min>("free_flow_travel_time_min",
                                                               "Free-flow facility travel time, min.")
      .getter<&ReliabilityAnalysis::expected_vhd>(
          "expected_vhd", "Probability-weighted expected vehicle hours of delay per study\nperiod, veh-h.")
      .method<&metrics>("metrics($self)",
                        "Reliability performance measures (Step B-11) as a JSON object:\n"
                        "tti_mean, tti_50, tti_80, tti_95 (PTI), tti_max, misery_index,\n"
                        "reliability_rating, semi_std_dev, std_dev, pct_tti_above_2.")
      .method<&tti_mean>("tti_mean($self)", "Mean travel time index.")
      .method<&tti_percentile>("tti_percentile($self, p)", "Weighted percentile TTI (p in 0-100), e.g. 95 for the PTI.")
      .method<&misery_index>("misery_index($self)", "Misery index (mean of the worst 5% of TTIs).")
      .method<&reliability_rating>("reliability_rating($self)",
                                   "Reliability rating, % (weighted share with TTI < 1.33).")
      .method<&semi_std_dev>("semi_std_dev($self)", "Semi-standard deviation (one-sided about TTI = 1).")
      .method<&failure_pct_below_speed>("failure_pct_below_speed($self, target_speed_mi_h)",
                                        "Percentage of the weighted distribution below the target space mean\n"
                                        "speed (failure measure), %.")
      .method<&scenario_tti>("scenario_tti($self)", "Per-scenario TTI matrix [scenario][period].")
      .method<&scenario_probabilities>("scenario_probabilities($self)", "Scenario probabilities.")
      .method<&scenario_set_json>("scenario_set_json($self)",
                                  "Serialize the generated scenario set (scenarios, expected weather\n"
                                  "event counts, monthly incident frequencies) to JSON.");
  // Returns false with the Python error set if building or adding the class fails.
  return b::add_class(m, cls);
}

// The && chain short-circuits: registration stops at the first add_function that returns false,
// and functions added before it stay on the module, already listed in __all__.
// ramp_metered_merge_caf is bound straight from core, as it takes no arguments and so has nothing
// to validate.
bool add_functions(PyObject* m) {
  // Each b::function call pairs a wrapper with its Python signature text and docstring; the
  // parameter names in each signature follow the wrapper's own parameter order, so the reordering
  // for ALINEA happens in the wrapper, not here.
  return b::add_function(
             m, b::function<&planning_reliability>(
                    "planning_reliability(ffs, peak_speed, lanes, vc_ratio)",
                    "Chapter 11 planning-level reliability method (Equations 11-1 through\n"
                    "11-5): returns (TTI_mean, TTI_95, PT_45) for a facility with the given\n"
                    "free-flow speed (mi/h), peak-hour speed (mi/h), directional lanes, and\n"
                    "peak-hour volume-to-capacity ratio.")) &&
         b::add_function(
             m, b::function<&shoulder_lane_caf>(
                    "shoulder_lane_caf(shoulder_capacity_veh_h_ln, mixed_flow_capacity_veh_h_ln, mixed_flow_lanes)",
                    "HCM Chapter 37, Section 3 shoulder/median lane strategy: total-segment\n"
                    "capacity adjustment factor (CAF) for opening a shoulder/median lane\n"
                    "(Equation 37-1), for use in a `WorkZoneEvent`'s `caf` field (or a\n"
                    "`scenario_generation.work_zones[].caf` entry in the JSON config).\n\n"
                    "Args:\n"
                    "    shoulder_capacity_veh_h_ln: capacity of the shoulder/median lane\n"
                    "        itself, veh/h/ln (e.g., half a normal lane's capacity for a\n"
                    "        general-traffic auxiliary lane; see\n"
                    "        `shoulder_lane_default_capacity_veh_h_ln`).\n"
                    "    mixed_flow_capacity_veh_h_ln: capacity of a normal mixed-flow\n"
                    "        lane, veh/h/ln.\n"
                    "    mixed_flow_lanes: number of mixed-flow lanes in the section.\n\n"
                    "Returns:\n"
                    "    float: capacity adjustment factor (>= 1.0).")) &&
         b::add_function(
             m, b::function<&shoulder_lane_default_capacity_veh_h_ln>(
                    "shoulder_lane_default_capacity_veh_h_ln(mixed_flow_capacity_veh_h_ln)",
                    "Default capacity of an auxiliary shoulder/median lane open to all\n"
                    "traffic, veh/h/ln (half a normal mixed-flow lane's capacity; HCM\n"
                    "Chapter 37, Section 3).\n\n"
                    "Args:\n"
                    "    mixed_flow_capacity_veh_h_ln: capacity of a normal mixed-flow\n"
                    "        lane, veh/h/ln.\n\n"
                    "Returns:\n"
                    "    float: default shoulder/median lane capacity, veh/h/ln.")) &&
         b::add_function(
             m, b::function<&core::ramp_metered_merge_caf>(
                    "ramp_metered_merge_caf()",
                    "HCM Chapter 37, Section 4 ramp-metering strategy: capacity adjustment\n"
                    "factor recommended for freeway merge segments while ramp metering is\n"
                    "in operation (1.03).")) &&
         b::add_function(
             m, b::function<&alinea_metering_rate>(
                    "alinea_metering_rate(downstream_capacity_veh_h, upstream_volume_veh_h, ramp_volume_veh_h, "
                    "ramp_queue_prev_veh, ramp_queue_storage_veh, metered_lanes, min_rate_veh_h_ln=None, "
                    "max_rate_veh_h_ln=None)",
                    "HCM Equation 37-2 (ALINEA-derived locally dynamic ramp-metering rate).\n\n"
                    "Args:\n"
                    "    downstream_capacity_veh_h: capacity of the downstream section,\n"
                    "        veh/h (CM).\n"
                    "    upstream_volume_veh_h: volume on the upstream section for the\n"
                    "        analysis period, veh/h (VM(t)).\n"
                    "    ramp_volume_veh_h: volume on the ramp during the analysis period,\n"
                    "        veh/h (VR(t)).\n"
                    "    ramp_queue_prev_veh: queue on the ramp at the end of the previous\n"
                    "        analysis period, veh (QR(t-1)).\n"
                    "    ramp_queue_storage_veh: queue storage capacity of the ramp, veh\n"
                    "        (QRS).\n"
                    "    metered_lanes: number of metered lanes on the ramp (NR).\n"
                    "    min_rate_veh_h_ln: minimum metering rate, veh/h/ln (default 240 if\n"
                    "        omitted).\n"
                    "    max_rate_veh_h_ln: maximum metering rate, veh/h/ln (default 900 if\n"
                    "        omitted).\n\n"
                    "Returns:\n"
                    "    float: metering rate R(t), veh/h/ln."));
}

}  // namespace zivizodo::freeway_reliability
