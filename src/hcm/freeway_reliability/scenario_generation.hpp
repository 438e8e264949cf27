#pragma once
// HCM Chapter 11 scenario generation: from the reliability reporting period
// (months, days of the week, replications), the demand-variation table and
// the optional weather, incident, work-zone and special-event inputs, one
// scenario per month, weekday and replication with its probability, demand
// factor and placed events.
//
// The only randomness is `Prng`, seeded from the document; every random
// choice is a shuffle, a weighted pick or an index draw in a fixed order, so
// the same inputs give a bit-identical scenario set. Poisson incident counts
// and lognormal durations are never sampled: each distribution is turned into
// exact integer counts (`counts_matching_distribution`) whose lists are then
// shuffled.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "hcm/common/prng.hpp"
#include "hcm/freeway_reliability/exhibits.hpp"
#include "hcm/utils/json/describe.hpp"
#include "hcm/utils/result.hpp"

namespace hcm::freeway_reliability {

// The seeded generator, shared with urban street reliability.
using common::Prng;

// Apportions n units over `weights` so that the counts follow the weights as
// closely as whole numbers allow (scale found by bisection, then the largest
// over- or under-shoot corrected one unit at a time, ties to the later
// index); the counts sum to n. All zeros for no weights or n = 0.
std::vector<std::uint64_t> counts_matching_distribution(std::span<const double> weights, std::uint64_t n);

// ---- inputs ---------------------------------------------------------------------------

enum class Weekday : std::uint8_t { Monday, Tuesday, Wednesday, Thursday, Friday, Saturday, Sunday };
HCM_ENUM(Weekday, Monday, Tuesday, Wednesday, Thursday, Friday, Saturday, Sunday)

// Demand ratio by month (rows, January first) and weekday (columns, Monday first).
std::vector<std::vector<double>> default_demand_multipliers();

struct WeatherInputs {
  // [month - 1][weather type]: share of time with that weather, 0..1.
  std::vector<std::vector<double>> probabilities_by_month =
      std::vector<std::vector<double>>(12, std::vector<double>(kSevereWeatherTypes, 0.0));
  std::vector<double> durations_min = std::vector<double>(kSevereWeatherTypes, 0.0);  // per type
  std::optional<std::vector<double>> caf_override;  // per type; short: the table beyond
  std::optional<std::vector<double>> saf_override;
  double daf = 1.0;  // demand factor while an event lasts
};
HCM_FIELDS(WeatherInputs, probabilities_by_month, durations_min, caf_override, saf_override, daf)

struct IncidentInputs {
  std::optional<std::vector<double>> monthly_frequencies;  // incidents per study period, by month
  std::optional<double> crash_rate_per_100mvmt;            // used without monthly_frequencies
  double incident_to_crash_ratio = 4.9;
  std::vector<double> severity_distribution{0.754, 0.196, 0.031, 0.019, 0.0};
  std::vector<IncidentDurationParams> duration_params{kDefaultIncidentDurations.begin(),
                                                      kDefaultIncidentDurations.end()};
  double daf = 1.0;  // demand factor while an incident lasts
};
HCM_FIELDS(IncidentInputs, monthly_frequencies, crash_rate_per_100mvmt, incident_to_crash_ratio,
           severity_distribution, duration_params, daf)

inline std::vector<Weekday> weekdays_monday_to_friday() {
  return {Weekday::Monday, Weekday::Tuesday, Weekday::Wednesday, Weekday::Thursday, Weekday::Friday};
}

// A planned work zone, present in the matching months and weekdays on the
// first share of the replications.
struct WorkZoneEvent {
  std::vector<std::uint32_t> months;  // empty: in no scenario
  std::vector<Weekday> weekdays = weekdays_monday_to_friday();
  double active_day_ratio = 1.0;
  std::vector<std::uint64_t> segments;                // empty: demand effect only
  std::optional<std::vector<std::uint64_t>> periods;  // absent: every period
  double caf = 1.0;
  double saf = 1.0;
  double daf = 1.0;
  std::uint32_t lanes_closed = 0;  // kept with the record; the factors carry the effect
};
HCM_FIELDS(WorkZoneEvent, months, weekdays, active_day_ratio, segments, periods, caf, saf, daf, lanes_closed)

// A special event tied to one scenario (month, weekday, replication).
struct SpecialEvent {
  std::uint32_t month = 1;
  Weekday weekday = Weekday::Monday;
  std::uint32_t replication = 0;
  std::optional<std::vector<std::uint64_t>> segments;  // absent: every segment
  std::optional<std::vector<std::uint64_t>> periods;   // absent: every period
  double daf = 1.0;
  double caf = 1.0;
  double saf = 1.0;
};
HCM_FIELDS(SpecialEvent, month, weekday, replication, segments, periods, daf, caf, saf)

struct ScenarioGenerationConfig {
  std::vector<std::uint32_t> months{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::vector<Weekday> weekdays = weekdays_monday_to_friday();
  std::uint32_t replications = 4;
  std::optional<std::vector<double>> day_counts;  // month-major, one per combination
  std::uint32_t seed_month = 1;
  Weekday seed_weekday = Weekday::Monday;
  std::vector<std::vector<double>> demand_multipliers = default_demand_multipliers();
  std::optional<WeatherInputs> weather;
  std::optional<IncidentInputs> incidents;
  std::vector<WorkZoneEvent> work_zones;
  std::vector<SpecialEvent> special_events;
  std::uint64_t rng_seed = 1;
};
HCM_FIELDS(ScenarioGenerationConfig, months, weekdays, replications, day_counts, seed_month, seed_weekday,
           demand_multipliers, weather, incidents, work_zones, special_events, rng_seed)

// The seed day of the facility, as the generation needs it.
struct SeedStatistics {
  std::vector<std::vector<double>> vmt;  // [segment][period], veh-mi per 15 minutes
  std::vector<std::uint32_t> lanes;      // per segment
  std::size_t num_periods = 0;
  double ffs = 0.0;                      // facility free-flow speed, mi/h

  // Share of the total seed VMT on each segment / in each period; all zeros
  // when the total is not positive.
  std::vector<double> location_distribution() const;
  std::vector<double> start_time_distribution() const;
  // All values, segment by segment, period by period.
  double total_vmt() const;
};

// ---- the generated set ---------------------------------------------------------------

// An event covers periods start_period .. start_period + duration_periods - 1,
// clipped at the study period by every user.
struct WeatherEventAssignment {
  WeatherType weather = WeatherType::MediumRain;
  std::uint64_t start_period = 0;
  std::uint64_t duration_periods = 1;
  double caf = 1.0;
  double saf = 1.0;
};
HCM_FIELDS(WeatherEventAssignment, weather, start_period, duration_periods, caf, saf)

struct IncidentAssignment {
  IncidentSeverity severity = IncidentSeverity::Shoulder;
  std::uint64_t segment = 0;
  std::uint64_t start_period = 0;
  std::uint64_t duration_periods = 1;
};
HCM_FIELDS(IncidentAssignment, severity, segment, start_period, duration_periods)

struct FreewayScenario {
  std::uint64_t id = 0;
  std::uint32_t month = 1;
  Weekday weekday = Weekday::Monday;
  std::uint32_t replication = 0;
  double probability = 0.0;
  double demand_multiplier = 1.0;
  double daf = 1.0;  // demand_multiplier / the seed day's multiplier
  std::vector<WeatherEventAssignment> weather_events;
  std::vector<IncidentAssignment> incidents;
  std::vector<std::uint64_t> work_zones;      // indices into the document's list, ascending
  std::vector<std::uint64_t> special_events;  // likewise
};
HCM_FIELDS(FreewayScenario, id, month, weekday, replication, probability, demand_multiplier, daf, weather_events,
           incidents, work_zones, special_events)

struct ScenarioSet {
  std::vector<FreewayScenario> scenarios;
  std::array<std::array<std::uint32_t, kSevereWeatherTypes>, 12> expected_weather_events{};  // [month - 1][type]
  std::array<double, 12> monthly_incident_frequency{};  // incidents per study period
  std::uint64_t total_incidents = 0;
  std::uint64_t total_weather_events = 0;
};
HCM_FIELDS(ScenarioSet, scenarios, expected_weather_events, monthly_incident_frequency, total_incidents,
           total_weather_events)

// Compact JSON of the whole set.
std::string to_json(const ScenarioSet& set);

// Limits on the work a document can ask for, far above real analyses (a
// year of weekdays with four replications is 240 scenarios, a month a few
// dozen weather events and incidents).
inline constexpr std::uint64_t kMaxScenarios = 20000;
inline constexpr std::uint64_t kMaxWeatherEventsPerType = 100000;  // per month and weather type
// Placing a weather event takes up to kWeatherAttempts attempts, each a
// weighted pick over the scenarios of its month plus a start draw and an
// overlap test that cost about as much as kWeatherAttemptScenarios more
// scenarios. Expected events x attempts x (scenarios in the month +
// kWeatherAttemptScenarios), summed over the generation, bound that work (an
// event that finds no free slot takes every attempt): a month of 20
// scenarios may expect 300000 events.
inline constexpr std::uint64_t kWeatherAttempts = 1000;
inline constexpr std::uint64_t kWeatherAttemptScenarios = 20;
inline constexpr std::uint64_t kMaxWeatherPlacementWork = 12000000000;
inline constexpr double kMaxMonthlyIncidentFrequency = 1000.0;     // incidents per study period
inline constexpr std::uint64_t kMaxIncidents = 100000;
inline constexpr std::uint64_t kMaxIncidentDurationPeriods = 10000;  // lognormal bins of one severity
// A work zone or special event multiplies factors into every listed segment
// in every listed period (every one where a list is absent): at most the
// cells of the largest facility (500 segments x 500 periods), each listed
// once. A real event lists at most the facility's segments and periods.
inline constexpr std::uint64_t kMaxEventEntries = 250000;
// The same entries summed over every scenario each event is attached to (a
// listed period without listed segments counts one, for its demand factor),
// and each attachment as kEventAttachmentEntries entries: it is stored with
// the scenario, visited by the scenario's factors and written with the set,
// about the time of ten entries, and it holds memory where entries hold
// none; so at most 1.25 x 10^7 attachments are made. Ten events over a
// 100-segment, 24-hour facility in each of 240 scenarios are 2.3 x 10^7.
inline constexpr std::uint64_t kEventAttachmentEntries = 20;
inline constexpr std::uint64_t kMaxEventEntriesPerRun = 250000000;

// The whole generation; a failure is one message and nothing else. Every
// input is checked before any scenario work: the reporting period and the
// limits on the work first, then the weather shares (0 to 1) and durations,
// the incident frequencies, rates, durations and severity distribution, the
// day counts, the seed month (1 to 12), a work zone's share of days, and the
// segments and periods of the work zones and special events (the facility's
// own).
Result<ScenarioSet> generate_scenarios(const ScenarioGenerationConfig& config, const SeedStatistics& seed);

}  // namespace hcm::freeway_reliability
