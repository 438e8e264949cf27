#pragma once
// HCM Chapter 11 freeway reliability, scenario method: the reliability
// document (seed facility, scenario-generation settings, weighting switch)
// with the results of its last run, and the run itself.
//
// The run never changes the seed facility: it copies it once for the seed
// day's statistics and once for the scenarios, writes each scenario's
// demand, capacity and speed factors into the copy, runs the Chapter 10
// engine on it and turns the per-period travel times into weighted
// travel-time-index observations. A scenario whose factors are bitwise those
// of an earlier one takes that scenario's engine outputs instead of a second
// analysis. Results are built aside and replace the stored ones only when
// the whole run succeeds: a failed run leaves the record as it was.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hcm/common/reliability.hpp"
#include "hcm/freeway_facilities/freeway_facilities.hpp"
#include "hcm/freeway_reliability/scenario_generation.hpp"
#include "hcm/utils/json/describe.hpp"
#include "hcm/utils/result.hpp"

namespace hcm::freeway_reliability {

using common::ReliabilityMetrics;
using common::TravelTimeObservation;
using freeway_facilities::FreewayFacility;

struct ScenarioResult {
  std::vector<double> travel_time_min;  // per period
  std::vector<double> tti;              // per period, at least 1
  std::vector<double> vmt_served;       // per period, veh-mi
  std::uint64_t scenario_id = 0;
  double probability = 0.0;
  double vhd = 0.0;                     // summed over the periods
  bool oversaturated = false;
};

struct ReliabilityAnalysis {
  // ---- inputs (the document) ----
  FreewayFacility facility;
  ScenarioGenerationConfig scenario_generation;
  bool vmt_weighted = true;  // weight = probability x period VMT; false: probability alone

  // ---- results of the last successful run (never in the document) ----
  std::vector<ScenarioResult> scenario_results;
  std::vector<TravelTimeObservation> observations;
  std::optional<ReliabilityMetrics> metrics;
  std::optional<ScenarioSet> scenario_set;
  double free_flow_travel_time_min = 0.0;
  double expected_vhd = 0.0;  // probability-weighted, veh-h per study period

  // Reads a reliability document; a failure is "invalid reliability JSON: "
  // and the reader's message.
  static Result<ReliabilityAnalysis> from_json(std::string_view text);
};
// Only the three inputs are read; other keys are skipped.
HCM_FIELDS(ReliabilityAnalysis, facility, scenario_generation, vmt_weighted)

// Every scenario is one full facility analysis. Per segment and period it
// evaluates the segment models (capacity, then speed and density; in an
// oversaturated period also the background density) and runs the
// oversaturated procedure's steps (period_steps: at least 60 per period). The
// models cost about as much as kSegmentModelSteps steps (measured on weaving
// segments, the dearest, over 500 segments and periods), which the message
// of the limit states in those terms. Scenarios x segments x periods x
// (steps run per period + kSegmentModelSteps) is held to 2.8 times 240 scenarios of a
// 100-segment, 24-hour facility at 15 s steps (2.1 x 10^8).
inline constexpr std::uint64_t kSegmentModelSteps = 32;
inline constexpr std::uint64_t kMaxRunSegmentSteps = 600000000;

// Steps B-1 to B-13: validation, free-flow travel time, seed statistics,
// scenario generation and one facility analysis per scenario. On failure the
// message is returned and the record is unchanged.
Result<void> run(ReliabilityAnalysis& analysis);

// ---- queries over the stored observations (0 without observations or weight) ----

double tti_mean(const ReliabilityAnalysis& a);
// The weighted p-th percentile TTI; p from 0 to 100 (else, or NaN, a failure).
Result<double> tti_percentile(const ReliabilityAnalysis& a, double p);
double misery_index(const ReliabilityAnalysis& a);
double reliability_rating(const ReliabilityAnalysis& a);  // % of the weight with TTI <= 1.33
double semi_std_dev(const ReliabilityAnalysis& a);
// % of the weight whose TTI stands for a space mean speed below the target.
double failure_pct_below_speed(const ReliabilityAnalysis& a, double target_speed_mi_h);

std::vector<std::vector<double>> scenario_tti(const ReliabilityAnalysis& a);
std::vector<double> scenario_probabilities(const ReliabilityAnalysis& a);

// Compact JSON of the last run's metrics / scenario set; "run() must be
// called first" before one.
Result<std::string> metrics_json(const ReliabilityAnalysis& a);
Result<std::string> scenario_set_json(const ReliabilityAnalysis& a);

// "FreewayReliability(scenarios=240, observations=2880, fftt=4.55 min)"
std::string repr(const ReliabilityAnalysis& a);
// "Freeway reliability analysis with 240 scenarios"
std::string describe(const ReliabilityAnalysis& a);

}  // namespace hcm::freeway_reliability
