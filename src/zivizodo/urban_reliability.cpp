// Urban street reliability (HCM Chapter 17): the UrbanReliability class,
// then the Chapter 37 adaptive signal control helper.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hcm/urban_reliability/urban_reliability.hpp"
#include "zivizodo/binding/module.hpp"
#include "zivizodo/chapters.hpp"

namespace zivizodo::urban_reliability {
namespace {

namespace b = binding;
namespace core = hcm::urban_reliability;

using core::UrbanReliability;

// Builds the reliability object from JSON through core::from_json; a parse or schema failure comes
// back as the Result's error.
hcm::Result<UrbanReliability> make(std::string_view config_json) { return core::from_json(config_json); }

// Runs core::run on r in place and repacks a failure into this function's void Result. It is
// registered with b::Gil::release, so the whole scenario evaluation runs without the binding
// holding the Python lock.
hcm::Result<void> run(UrbanReliability& r) {
  if (auto ok = core::run(r); !ok) return hcm::fail(std::move(ok.error()));
  return {};
}

// Returns 0 rather than None while results is empty. A zero count therefore reads the same before
// run() as for a run with no scenarios.
std::uint64_t num_scenarios(const UrbanReliability& r) { return r.results ? r.results->num_scenarios : 0; }
// Weather events and incidents are counted from the object's own lists, not from results, so these
// counts do not depend on results existing.
std::size_t num_weather_events(const UrbanReliability& r) { return r.weather_events.size(); }
std::size_t num_incidents(const UrbanReliability& r) { return r.incidents.size(); }

// These three getters share one pattern: nullopt while r.results is empty, otherwise the stored
// value wrapped so both branches of the conditional have one type.
std::optional<double> base_free_flow_travel_time_s(const UrbanReliability& r) {
  return r.results ? std::optional<double>(r.results->base_free_flow_travel_time_s) : std::nullopt;
}
std::optional<double> mean_travel_time_s(const UrbanReliability& r) {
  return r.results ? std::optional<double>(r.results->mean_travel_time_s) : std::nullopt;
}
std::optional<double> total_vhd(const UrbanReliability& r) {
  return r.results ? std::optional<double>(r.results->total_vhd) : std::nullopt;
}

// tti_mean, tti_percentile and reliability_rating return plain doubles from core with no Result,
// so this layer has no error path for them. The percentile p is passed to core::tti_percentile
// unchanged.
double tti_mean(const UrbanReliability& r) { return core::tti_mean(r); }
double tti_percentile(const UrbanReliability& r, double p) { return core::tti_percentile(r, p); }
double reliability_rating(const UrbanReliability& r) { return core::reliability_rating(r); }
// Unlike the numeric getters, serialization returns a Result, so a core failure to produce the
// JSON bundle reaches Python as an error.
hcm::Result<std::string> results(const UrbanReliability& r) { return core::results_json(r); }

// Both scenario lists read r.scenario_results in the same order. Index i of scenario_travel_times
// and index i of scenario_tti therefore describe the same scenario, and both lists have the same
// length.
std::vector<double> scenario_travel_times(const UrbanReliability& r) {
  std::vector<double> out;
  out.reserve(r.scenario_results.size());
  for (const auto& s : r.scenario_results) out.push_back(s.travel_time_s);
  return out;
}
std::vector<double> scenario_tti(const UrbanReliability& r) {
  std::vector<double> out;
  out.reserve(r.scenario_results.size());
  for (const auto& s : r.scenario_results) out.push_back(s.tti);
  return out;
}

std::string str(const UrbanReliability& r) { return core::str(r); }
std::string repr(const UrbanReliability& r) { return core::repr(r); }

// The optional target goes unchanged to both the check and the computation. A None is therefore
// judged and resolved inside core, not replaced here. A failed check is repacked so the double
// Result carries the error.
hcm::Result<double> adaptive_signal_sat_flow_adjustment(std::optional<double> target_delay_reduction_pct) {
  if (auto ok = core::check_target_delay_reduction(target_delay_reduction_pct); !ok) {
    return hcm::fail(std::move(ok.error()));
  }
  return core::adaptive_signal_sat_flow_adjustment(target_delay_reduction_pct);
}

// Passed to cls.init as the class docstring for UrbanReliability.
constexpr const char* kClassDoc =
    "HCM Chapter 17 urban street reliability analysis.\n"
    "\n"
    "Construct from a JSON configuration with a `facility` key (Chapter 16\n"
    "`UrbanFacility` schema, subject direction), a `config` key (reliability\n"
    "reporting period, weather statistics, incident inputs, boundary signal\n"
    "data, Monte Carlo seeds) and an optional `atdm_strategies` array of\n"
    "alternative-dataset hooks, then call run() and read the results.";

// Registered as the docstring of adaptive_signal_sat_flow_adjustment in register_items.
constexpr const char* kAdaptiveDoc =
    "HCM Chapter 37, Section 5 adaptive signal control strategy: approximate\n"
    "boundary-intersection saturation flow adjustment equivalent to a target\n"
    "delay reduction, for use in an `AtdmStrategy`'s `sat_flow_adjustment`\n"
    "field (or an `atdm_strategies[].sat_flow_adjustment` entry in the JSON\n"
    "config).\n"
    "\n"
    "This adjustment is a documented modelling simplification, not an\n"
    "HCM-derived equation: Chapter 37 publishes only an illustrative\n"
    "simulation-study range (Exhibit 37-9: delay reductions of 3%-24%), not a\n"
    "closed-form method.\n"
    "\n"
    "Args:\n"
    "    target_delay_reduction_pct: desired delay reduction, percent (None\n"
    "        defaults to the published range's midpoint, 13.5%; clamped to\n"
    "        [3, 24] regardless).\n"
    "\n"
    "Returns:\n"
    "    float: saturation flow adjustment factor (>= 1.0).";

// Builds the UrbanReliability binding with one b::Class chain. run is the only method registered
// with b::Gil::release. tti_mean, tti_percentile and reliability_rating are methods that must be
// called, while the counts and travel times are read-only attributes.
bool add_reliability_class(PyObject* m) {
  b::Class<UrbanReliability> cls("UrbanReliability");
  cls.init<&make>("UrbanReliability(config_json)", kClassDoc)
      .method<&run, b::Gil::release>("run($self)",
                    "Run the full Chapter 17 methodology: weather/demand/incident\n"
                    "generation, per-analysis-period scenario datasets, Chapter 16/18\n"
                    "facility evaluation of every scenario, and the performance\n"
                    "summary.")
      .getter<&num_scenarios>("num_scenarios", "Number of scenarios (analysis periods) evaluated.")
      .getter<&num_weather_events>("num_weather_events", "Number of generated weather events (2-year record).")
      .getter<&num_incidents>("num_incidents", "Number of generated incidents (reliability reporting period).")
      .getter<&base_free_flow_travel_time_s>("base_free_flow_travel_time_s",
                                             "Facility base free-flow travel time, s (the TTI baseline).")
      .getter<&mean_travel_time_s>("mean_travel_time_s", "Mean facility travel time across scenarios, s.")
      .method<&tti_mean>("tti_mean($self)", "Mean travel time index.")
      .method<&tti_percentile>("tti_percentile($self, p)", "Weighted percentile TTI (p in 0-100), e.g. 95 for the PTI.")
      .method<&reliability_rating>("reliability_rating($self)",
                                   "Urban street reliability rating, %: weighted share (VMT when\n"
                                   "VMT-weighted) with TTI below 2.5 (Chapter 17, Section 3).")
      .getter<&total_vhd>("total_vhd",
                          "Total through-movement vehicle hours of delay over the reliability\n"
                          "reporting period, veh-h.")
      .method<&results>("results($self)",
                        "Full performance-measure bundle as a JSON object\n"
                        "(`UrbanReliabilityResults` schema: num_scenarios, base/mean travel\n"
                        "times, TTI metrics, urban reliability rating, VHD, event counts).")
      .method<&scenario_travel_times>("scenario_travel_times($self)", "Per-scenario travel times, s.")
      .method<&scenario_tti>("scenario_tti($self)", "Per-scenario travel time indices.")
      .str<&str>()
      .repr<&repr>();
  // A false return makes register_items skip the adaptive signal function.
  return b::add_class(m, cls);
}

}  // namespace

// Adds the class, then the single module function. The && stops at the first failure and returns
// false.
bool register_items(PyObject* m) {
  return add_reliability_class(m) &&
         b::add_function(m, b::function<&adaptive_signal_sat_flow_adjustment>(
                                "adaptive_signal_sat_flow_adjustment(target_delay_reduction_pct=None)",
                                kAdaptiveDoc));
}

}  // namespace zivizodo::urban_reliability
