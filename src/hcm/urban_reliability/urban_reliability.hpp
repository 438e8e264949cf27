#pragma once
// HCM Chapter 17 urban street reliability: the reliability document (the
// subject direction of the facility, the reporting period, demand count,
// weather statistics, incident inputs, boundary signals and generator
// seeds, and the ATDM strategies), the synthetic weather and incident
// histories drawn from two independent seeded streams, and the run that
// evaluates the facility once per 15-minute analysis period of every
// reporting day and summarises the travel-time indices.
//
// Calendar: 365-day years without a leap day; days of the year 0 (1 January)
// to 364; months 1 to 12; days of the week 0 (Sunday) to 6 (Saturday).
//
// A run builds every result aside (weather record, incidents, scenarios,
// base evaluation, scenario results) and stores them only when the whole run
// succeeds: a failed run leaves the record as it was.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hcm/common/reliability.hpp"
#include "hcm/urban_facilities/urban_facilities.hpp"
#include "hcm/urban_reliability/exhibits.hpp"
#include "hcm/utils/json/describe.hpp"
#include "hcm/utils/result.hpp"

namespace hcm::urban_reliability {

using common::ReliabilityMetrics;
using common::TravelTimeObservation;
using urban_facilities::UrbanFacility;
using urban_segments::UrbanSegment;

// ---- the document --------------------------------------------------------------------

struct MonthlyWeather {
  double total_precip_in = 0.0;    // water equivalent
  double total_snowfall_in = 0.0;  // kept with the statistics; snow derives from total_precip_in
  double days_with_precip = 0.0;
  double mean_temp_f = 0.0;
  double precip_rate_in_h = 0.0;
};
HCM_FIELDS(MonthlyWeather, total_precip_in, total_snowfall_in, days_with_precip, mean_temp_f, precip_rate_in_h)

// Signal of the boundary intersection at the downstream end of one segment.
struct BoundarySignal {
  double cycle_length_s = 100.0;     // C
  double effective_green_s = 45.0;   // g
  double sat_flow_veh_h_ln = 1900.0; // s
  double platoon_ratio = 1.0;        // R_p
  double k_factor = 0.5;             // incremental-delay factor k
  double i_factor = 1.0;             // upstream filtering factor I
  std::uint32_t approach_lanes = 0;  // 0: the segment's own through lanes
};
HCM_FIELDS(BoundarySignal, cycle_length_s, effective_green_s, sat_flow_veh_h_ln, platoon_ratio, k_factor, i_factor,
           approach_lanes)

struct IncidentConfig {
  std::vector<double> segment_crash_frequencies;       // crashes/yr, one per segment
  std::vector<double> intersection_crash_frequencies;  // crashes/yr, one per boundary intersection (n + 1)
  bool shoulder_present = true;
  std::optional<std::array<double, 4>> cfaf_override;  // rain, wet after rain, snow, wet after snow
  double minor_leg_volume_veh_h = 0.0;
  std::optional<std::vector<double>> opposing_demand_veh_h;  // per segment; own demand where missing
};
HCM_FIELDS(IncidentConfig, segment_crash_frequencies, intersection_crash_frequencies, shoulder_present,
           cfaf_override, minor_leg_volume_veh_h, opposing_demand_veh_h)

struct UrbanReliabilityConfig {
  FunctionalClass functional_class = FunctionalClass::UrbanPrincipalArterial;
  std::vector<std::uint32_t> months = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::vector<std::uint32_t> days_of_week = {1, 2, 3, 4, 5};
  std::uint32_t jan1_day_of_week = 0;
  std::uint32_t study_period_start_hour = 7;
  std::uint64_t analysis_periods_per_day = 12;
  std::vector<MonthlyWeather> weather = std::vector<MonthlyWeather>(12);  // January first
  double snow_runoff_h = 0.5;
  double demand_change_rain = 1.0;
  double demand_change_snow = 0.8;
  std::uint32_t count_month = 1;
  std::uint32_t count_day_of_week = 2;
  std::uint32_t count_hour = 7;
  IncidentConfig incidents;
  std::vector<BoundarySignal> boundary_signals;  // one per segment
  std::uint64_t weather_seed = 82;
  std::uint64_t demand_seed = 11;  // kept with the document; the run draws no demand
  std::uint64_t incident_seed = 63;
  bool vmt_weighted = true;

  // The configuration of an empty document: every member at its default.
  static UrbanReliabilityConfig defaults() { return {}; }
};
HCM_FIELDS(UrbanReliabilityConfig, functional_class, months, days_of_week, jan1_day_of_week,
           study_period_start_hour, analysis_periods_per_day, weather, snow_runoff_h, demand_change_rain,
           demand_change_snow, count_month, count_day_of_week, count_hour, incidents, boundary_signals,
           weather_seed, demand_seed, incident_seed, vmt_weighted)

// An ATDM strategy applies where each of its lists is empty or holds the
// scenario's month, day of week and analysis period.
struct AtdmStrategy {
  std::string name;
  std::vector<std::uint32_t> months;
  std::vector<std::uint32_t> days_of_week;
  std::vector<std::uint64_t> periods;
  double demand_adjustment = 1.0;
  double sat_flow_adjustment = 1.0;
  double effective_green_adjustment_s = 0.0;
  double ffs_adjustment = 1.0;
  double crash_frequency_adjustment = 1.0;
};
HCM_FIELDS(AtdmStrategy, name, months, days_of_week, periods, demand_adjustment, sat_flow_adjustment,
           effective_green_adjustment_s, ffs_adjustment, crash_frequency_adjustment)

// ---- generated histories and scenarios -------------------------------------------

// One precipitation event of the two-year weather record.
struct UrbanWeatherEvent {
  std::uint64_t day = 0;        // 0..729; 365 is 1 January of the second year
  double temperature_f = 0.0;
  double rate_in_h = 0.0;       // for snow: around ten times the water-equivalent rate
  double amount_in = 0.0;
  double start_h = 0.0;         // quarter hours, at most 23.75
  double duration_h = 0.0;      // quarter hours, never past midnight
  double wet_duration_h = 0.0;  // from start_h until the pavement is clear
  bool is_snow = false;
};

struct ReportingDay {
  std::uint64_t day = 0;       // day of the year
  std::uint32_t month = 0;     // 1..12
  std::uint32_t weekday = 0;   // 0..6
};

struct UrbanIncident {
  std::uint64_t day = 0;
  std::uint64_t location_index = 0;  // segment 0..n-1, or boundary intersection 0..n
  double duration_h = 0.0;           // quarter hours, never past midnight
  std::uint32_t start_hour = 0;      // starts on the hour
  std::uint8_t lane_location = 0;    // 0 one lane, 1 two lanes, 2 shoulder
  std::uint8_t incident_type = 0;    // 0..3
  WeatherCondition weather = WeatherCondition::Dry;  // of the starting hour
  bool at_intersection = false;
  bool subject_direction = false;
};

// One analysis period of one reporting day.
struct UrbanScenario {
  std::vector<std::size_t> incident_indices;  // positions in the incident list
  std::uint64_t day = 0;
  std::uint64_t period = 0;
  double rate_in_h = 0.0;       // precipitation rate behind the weather factors
  double demand_factor = 0.0;   // demand relative to the count time
  std::uint32_t month = 0;
  std::uint32_t weekday = 0;
  WeatherCondition weather = WeatherCondition::Dry;
};

struct UrbanScenarioResult {
  double travel_time_s = 0.0;
  double tti = 0.0;
  double vmt = 0.0;  // veh-mi in the period
  double vhd = 0.0;  // veh-h of delay in the period
};

struct UrbanReliabilityResults {
  ReliabilityMetrics metrics;
  std::uint64_t num_scenarios = 0;
  double base_free_flow_travel_time_s = 0.0;
  double mean_travel_time_s = 0.0;
  double reliability_rating_urban = 0.0;  // % of the weight with TTI <= 2.5
  double total_vhd = 0.0;
  std::uint64_t num_weather_events = 0;
  std::uint64_t num_incidents = 0;
  double pct_nondry_scenarios = 0.0;
};

// ---- the record ----------------------------------------------------------------------

struct UrbanReliability {
  // ---- the document ----
  UrbanFacility facility;
  UrbanReliabilityConfig config;
  std::vector<AtdmStrategy> atdm_strategies;

  // ---- state of the last successful run (never in the document) ----
  std::vector<UrbanWeatherEvent> weather_events;
  std::vector<UrbanIncident> incidents;
  std::vector<UrbanScenario> scenarios;
  std::vector<UrbanScenarioResult> scenario_results;
  std::vector<TravelTimeObservation> observations;
  std::optional<UrbanReliabilityResults> results;
};
// Only the three document members are read.
HCM_FIELDS(UrbanReliability, HCM_REQUIRED(facility), HCM_REQUIRED(config), atdm_strategies)

// Reads one reliability document (object or array form; only white space may
// follow); a failure reads "invalid UrbanReliability JSON: " + the reader's
// message and position.
Result<UrbanReliability> from_json(std::string_view text);

// ---- weather ---------------------------------------------------------------------------

// The two-year weather record of the configuration's monthly statistics,
// drawn from a generator seeded with weather_seed.
std::vector<UrbanWeatherEvent> generate_weather(const UrbanReliabilityConfig& config);

// Regularized lower incomplete gamma function P(a, x).
double gamma_p(double a, double x);
// The q-quantile of the gamma distribution with the given mean and standard
// deviation, by bracketing and bisection.
double gamma_quantile(double mean, double sd, double q);
// Standard normal quantile (Acklam's approximation), 0 < q < 1.
double inverse_normal_cdf(double q);

struct WeatherAt {
  WeatherCondition condition = WeatherCondition::Dry;
  const UrbanWeatherEvent* event = nullptr;  // the matching event, none when dry
};
// Weather of the window [t0, t0 + width) h of a day: the first event of that
// day that is precipitating or drying out in the window.
WeatherAt weather_condition_at(std::span<const UrbanWeatherEvent> events, std::uint64_t day, double t0,
                               double width);

// ---- limits on the work of a run --------------------------------------------------------

// Upper bound on analysis_periods_per_day (96 cover a whole day).
inline constexpr std::uint64_t kMaxAnalysisPeriodsPerDay = 1000;

// The limits below are far above real analyses: a year of 24-hour days
// (35,040 scenarios) on a 20-segment street is 7 x 10^5 segment-periods and
// 3.6 x 10^5 incident draws, and its crash frequencies give a few thousand
// incidents. None admits more than about 8 s, and a run at every limit at
// once takes about 15 s.
//
// Incident draws: reporting days x 24 hours x crash locations (the segments
// and their n + 1 boundary intersections), each hour of each location
// drawing every incident category (about 70 ns).
inline constexpr std::uint64_t kMaxIncidentDraws = 20'000'000;
// Incidents the crash frequencies may give over the reporting period (about
// 4 us each to draw).
inline constexpr std::uint64_t kMaxIncidents = 100'000;
// Scenarios x segments: one segment analysis each (about 130 ns).
inline constexpr std::uint64_t kMaxSegmentPeriods = 30'000'000;
// The platoon-dispersion work of a run is the base evaluation's, bounded by
// urban_facilities::kMaxProfileMovementSteps: the scenario copies build no
// arrival profile (their proportion arriving on green is never read).

// Scenarios x ATDM strategy entries (each strategy and each of its listed
// months, days of the week and periods), which every scenario tests (about
// 5 ns each).
inline constexpr std::uint64_t kMaxStrategyEntryTests = 200'000'000;

// ---- reporting period, demand and incidents --------------------------------------------

// The days of the year in the reporting period's months and days of the week,
// ascending.
std::vector<ReportingDay> rrp_days(const UrbanReliabilityConfig& config);

// Hourly x day-of-week x monthly ratio at the count month, day and hour.
double base_demand_ratio(const UrbanReliabilityConfig& config);

struct AdjustedCrashFrequencies {
  std::vector<double> segments;
  std::vector<double> intersections;
};
// The crash frequencies converted to dry-weather rates with the weather
// record's wet hours and the crash-frequency adjustment factors.
AdjustedCrashFrequencies adjusted_crash_frequencies(const UrbanReliabilityConfig& config,
                                                    std::span<const UrbanWeatherEvent> events);

// Incidents drawn hour by hour for every reporting day and crash location
// from a generator seeded with incident_seed. Needs at least one segment and
// n and n + 1 adjusted frequencies (the run checks them); otherwise empty.
// The list is in generation order, so ascending by day. The count is known
// only as the incidents are drawn: the drawing fails at the first incident
// beyond max_incidents.
Result<std::vector<UrbanIncident>> generate_incidents(const UrbanReliability& reliability,
                                                      std::span<const ReportingDay> days,
                                                      const AdjustedCrashFrequencies& frequencies,
                                                      std::span<const UrbanWeatherEvent> events,
                                                      std::uint64_t max_incidents = kMaxIncidents);

// ---- the run ---------------------------------------------------------------------------

// Validates, checks the facility's and the run's limits on work, evaluates
// the base facility, generates weather, incidents and scenarios, evaluates
// every scenario and summarises. On success every run member is replaced; on
// failure the record is unchanged.
Result<UrbanReliabilityResults> run(UrbanReliability& reliability);

// ---- queries over the stored run -------------------------------------------------------

// Weighted mean TTI; 0 without observations or weight.
double tti_mean(const UrbanReliability& r);
double tti_percentile(const UrbanReliability& r, double p);
// % of the observation weight with TTI <= 2.5; 0 without observations or weight.
double reliability_rating(const UrbanReliability& r);

// Compact results JSON; "run() must be called first" before a successful run.
Result<std::string> results_json(const UrbanReliability& r);

// "Urban street reliability analysis with 3120 scenarios"
std::string str(const UrbanReliability& r);
// UrbanReliability(segments=3, scenarios=3120, incidents=12)
std::string repr(const UrbanReliability& r);

// Chapter 37 adaptive signal control: the saturation-flow factor equivalent
// to a target delay reduction (percent, default 13.5, clamped to [3, 24]).
// A finite target (any value: it is held to 3 to 24).
Result<void> check_target_delay_reduction(std::optional<double> target_delay_reduction_pct);
double adaptive_signal_sat_flow_adjustment(std::optional<double> target_delay_reduction_pct);

}  // namespace hcm::urban_reliability
