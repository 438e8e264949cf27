#include "hcm/freeway_reliability/scenario_generation.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "hcm/freeway_facilities/freeway_facilities.hpp"
#include "hcm/utils/json/json.hpp"
#include "hcm/utils/numeric.hpp"
#include "hcm/utils/ranges.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::freeway_reliability {
namespace {

// A month number, 1 = January.
constexpr utils::Interval kMonthNumber = utils::closed(1.0, 12.0);
// Expected incidents per study period of a month.
constexpr utils::Interval kMonthlyIncidentFrequency = utils::closed(0.0, kMaxMonthlyIncidentFrequency);

namespace text = utils::text;
using utils::saturating_cast;
using utils::saturating_round;

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) { return b != 0 && a > kU64Max / b ? kU64Max : a * b; }

// The end of a window that starts at `start` and lasts `length` periods,
// clipped at `periods`.
std::uint64_t clipped_end(std::uint64_t start, std::uint64_t length, std::uint64_t periods) {
  const std::uint64_t end = saturating_add(start, length);
  return end < periods ? end : periods;
}

// Cell [row][col] of a ragged table, `missing` where the table lacks it.
double cell(const std::vector<std::vector<double>>& table, std::size_t row, std::size_t col, double missing) {
  if (row >= table.size() || col >= table[row].size()) return missing;
  return table[row][col];
}

std::size_t weekday_index(Weekday d) { return static_cast<std::size_t>(d); }

// ---- counts_matching_distribution helpers --------------------------------------------

// round(n x s x w) per weight, each held to n: no apportionment gives one
// entry more than all units, and a weight that is not finite could
// otherwise ask for 2^64 corrections.
std::vector<std::uint64_t> scaled_counts(std::span<const double> w, std::uint64_t n, double s) {
  std::vector<std::uint64_t> c(w.size());
  const double ns = static_cast<double>(n) * s;
  for (std::size_t i = 0; i < w.size(); ++i) {
    const std::uint64_t k = saturating_round<std::uint64_t>(ns * w[i]);
    c[i] = k < n ? k : n;
  }
  return c;
}

std::uint64_t total(const std::vector<std::uint64_t>& c) {
  std::uint64_t sum = 0;
  for (std::uint64_t k : c) sum = saturating_add(sum, k);
  return sum;
}

// Index of the largest value, the later index on a tie; a NaN counts below
// every number. `eligible(i)` filters the candidates; npos when none is.
template <class Value, class Eligible>
std::size_t largest_later_on_tie(std::size_t size, Value&& value, Eligible&& eligible) {
  std::size_t best = std::numeric_limits<std::size_t>::max();
  double best_value = 0.0;
  for (std::size_t i = 0; i < size; ++i) {
    if (!eligible(i)) continue;
    const double v = value(i);
    const bool take = best == std::numeric_limits<std::size_t>::max() || std::isnan(best_value)
                          ? true
                          : (!std::isnan(v) && v >= best_value);
    if (take) {
      best = i;
      best_value = v;
    }
  }
  return best;
}

// ---- work zones and special events --------------------------------------------------------

// The segments and periods an event lists; an absent list stands for every
// segment or period of the facility.
struct EventLists {
  std::uint64_t segments = 0;
  std::uint64_t periods = 0;
  bool all_segments = false;
  bool all_periods = false;

  // Factor entries of one application.
  std::uint64_t entries() const { return saturating_mul(segments, periods); }
  // The work of one application: a listed period without segments still
  // applies its demand factor.
  std::uint64_t work() const { return saturating_mul(segments == 0 ? 1 : segments, periods); }
};

EventLists lists_of(const WorkZoneEvent& wz, const SeedStatistics& seed) {
  return {wz.segments.size(), wz.periods ? wz.periods->size() : seed.num_periods, false, !wz.periods};
}

EventLists lists_of(const SpecialEvent& ev, const SeedStatistics& seed) {
  return {ev.segments ? ev.segments->size() : seed.vmt.size(), ev.periods ? ev.periods->size() : seed.num_periods,
          !ev.segments, !ev.periods};
}

template <class Event>
Result<void> check_event_lists(const std::vector<Event>& events, std::string_view key, const SeedStatistics& seed) {
  for (std::size_t k = 0; k < events.size(); ++k) {
    const EventLists l = lists_of(events[k], seed);
    if (l.entries() <= kMaxEventEntries) continue;
    auto count = [](std::uint64_t n, bool all, std::string_view what) {
      return (all ? "all " : "") + text::display(n) + " " + std::string(what);
    };
    return fail(std::string(key) + "[" + text::display(k) + "]: " + count(l.segments, l.all_segments, "segments") +
                " x " + count(l.periods, l.all_periods, "periods") + " = " + text::display(l.entries()) +
                " entries exceed the limit of " + text::display(kMaxEventEntries));
  }
  return {};
}

// The shares, rates, durations and event places of the scenario inputs,
// checked before any scenario is generated: weather probabilities from 0 to
// 1 and durations of 0 min or more, incident frequencies, rates and
// durations of 0 or more and a severity distribution of fractions summing
// to 1 (at most one per severity), a day count of 0 or more, the seed month
// 1 to 12, and work zones and special events on segments and periods the
// facility has. Changes nothing. Run after the limits on the work, before any of it.
Result<void> check_scenario_inputs(const ScenarioGenerationConfig& cfg, const SeedStatistics& seed) {
  using freeway_facilities::check_demand_input;
  using freeway_facilities::check_range;
  const std::size_t segments = seed.vmt.size();
  const std::size_t periods = seed.num_periods;
  auto at = [](std::string_view list, std::size_t k) { return std::string(list) + '[' + text::display(k) + ']'; };
  if (auto ok = check_range("", "seed_month", cfg.seed_month, kMonthNumber); !ok) return ok;
  if (cfg.day_counts) {
    for (std::size_t k = 0; k < cfg.day_counts->size(); ++k) {
      if (auto ok = check_demand_input("", at("day_counts", k), (*cfg.day_counts)[k]); !ok) return ok;
    }
  }
  if (cfg.weather) {
    const WeatherInputs& w = *cfg.weather;
    for (std::size_t m = 0; m < w.probabilities_by_month.size(); ++m) {
      for (std::size_t k = 0; k < w.probabilities_by_month[m].size(); ++k) {
        const double p = w.probabilities_by_month[m][k];
        const auto key = [&] { return at(at("probabilities_by_month", m), k); };
        if (utils::kFraction.contains(p)) continue;
        return check_range("weather: ", key(), p, utils::kFraction, "a share of time");
      }
    }
    for (std::size_t k = 0; k < w.durations_min.size(); ++k) {
      if (auto ok = check_demand_input("weather: ", at("durations_min", k), w.durations_min[k]); !ok) return ok;
    }
  }
  if (cfg.incidents) {
    const IncidentInputs& in = *cfg.incidents;
    if (in.monthly_frequencies) {
      for (std::size_t k = 0; k < in.monthly_frequencies->size(); ++k) {
        // Negative, NaN and infinite entries here; a finite one above the
        // limit only where its month is run (it drives that month's work).
        const double v = (*in.monthly_frequencies)[k];
        if (!(v >= 0.0) || v == utils::kUnbounded) {
          return check_range("incidents: ", at("monthly_frequencies", k), v, kMonthlyIncidentFrequency);
        }
      }
    }
    if (in.crash_rate_per_100mvmt) {
      if (auto ok = check_demand_input("incidents: ", "crash_rate_per_100mvmt", *in.crash_rate_per_100mvmt); !ok) {
        return ok;
      }
    }
    if (auto ok = check_demand_input("incidents: ", "incident_to_crash_ratio", in.incident_to_crash_ratio); !ok) {
      return ok;
    }
    const auto& shares = in.severity_distribution;
    if (shares.size() > kIncidentSeverities) {
      return fail("incidents: severity_distribution has " + text::display(shares.size()) +
                  " entries but there are " + text::display(kIncidentSeverities) + " severities");
    }
    for (std::size_t k = 0; k < shares.size(); ++k) {
      if (utils::kFraction.contains(shares[k])) continue;
      return check_range("incidents: ", at("severity_distribution", k), shares[k], utils::kFraction);
    }
    double share_sum = 0.0;
    for (double v : shares) share_sum += v;
    if (shares.empty() || std::fabs(share_sum - 1.0) > 1e-6) {
      return fail("incident severity distribution must sum to 1.0");
    }
    for (std::size_t k = 0; k < in.duration_params.size(); ++k) {
      const IncidentDurationParams& d = in.duration_params[k];
      const std::string where = "incidents: " + at("duration_params", k) + ".";
      for (auto [key, v] : {std::pair{"mean", d.mean}, std::pair{"std_dev", d.std_dev}, std::pair{"min", d.min},
                            std::pair{"max", d.max}}) {
        if (auto ok = check_demand_input(where, key, v); !ok) return ok;
      }
    }
  }
  // An event on a segment or period the facility does not have would act
  // nowhere: a numbering slip (from 1, not 0) would pass unseen.
  auto check_places = [&](std::string_view list, std::size_t k, const std::vector<std::uint64_t>* segs,
                          const std::vector<std::uint64_t>* pers) -> Result<void> {
    for (std::size_t j = 0; segs && j < segs->size(); ++j) {
      if ((*segs)[j] < segments) continue;
      return fail(at(list, k) + ": segments[" + text::display(j) + "] " + text::display((*segs)[j]) +
                  " is not a segment of the facility (0 to " + text::display(segments - 1) + ")");
    }
    for (std::size_t j = 0; pers && j < pers->size(); ++j) {
      if ((*pers)[j] < periods) continue;
      return fail(at(list, k) + ": periods[" + text::display(j) + "] " + text::display((*pers)[j]) +
                  " is not a period of the facility (0 to " + text::display(periods - 1) + ")");
    }
    return {};
  };
  for (std::size_t k = 0; k < cfg.work_zones.size(); ++k) {
    const WorkZoneEvent& wz = cfg.work_zones[k];
    if (!utils::kFraction.contains(wz.active_day_ratio)) {
      return check_range(at("work_zones", k) + ": ", "active_day_ratio", wz.active_day_ratio, utils::kFraction);
    }
    if (auto ok = check_places("work_zones", k, &wz.segments, wz.periods ? &*wz.periods : nullptr); !ok) return ok;
  }
  for (std::size_t k = 0; k < cfg.special_events.size(); ++k) {
    const SpecialEvent& ev = cfg.special_events[k];
    if (auto ok = check_places("special_events", k, ev.segments ? &*ev.segments : nullptr,
                               ev.periods ? &*ev.periods : nullptr);
        !ok) {
      return ok;
    }
  }
  return {};
}

// ---- the reporting period ----------------------------------------------------------------

// Where each month number and weekday stands in the reporting period's
// lists. The scenario of the i-th entry of `months`, the j-th of `weekdays`
// and replication r is number (i x W + j) x R + r, so the scenarios an event
// matches are found from these positions without visiting the others.
struct ReportingPeriod {
  std::array<std::vector<std::size_t>, 13> month_positions;  // by month number; 0 stays empty
  std::array<std::vector<std::size_t>, 7> weekday_positions;  // by weekday index
  std::size_t weekdays = 0;
  std::uint32_t replications = 0;

  // `cfg` has passed validate: every month lies in 1..12.
  explicit ReportingPeriod(const ScenarioGenerationConfig& cfg)
      : weekdays(cfg.weekdays.size()), replications(cfg.replications) {
    for (std::size_t i = 0; i < cfg.months.size(); ++i) month_positions[cfg.months[i]].push_back(i);
    for (std::size_t j = 0; j < cfg.weekdays.size(); ++j) weekday_positions[weekday_index(cfg.weekdays[j])].push_back(j);
  }

  std::size_t scenario(std::size_t i, std::size_t j, std::uint64_t r) const {
    return (i * weekdays + j) * replications + static_cast<std::size_t>(r);
  }
  std::uint64_t scenarios_in_month(std::uint32_t m) const {
    return static_cast<std::uint64_t>(month_positions[m].size()) * weekdays * replications;
  }
};

// The positions whose value `listed` names, each listed value once (a value
// the table has no row for matches nothing); appended to `out` when given.
// Returns their number.
template <class Value, std::size_t N, class Row>
std::uint64_t matching_positions(const std::vector<Value>& listed, const std::array<std::vector<std::size_t>, N>& table,
                                 Row&& row, std::vector<std::size_t>* out) {
  std::array<bool, N> seen{};
  std::uint64_t count = 0;
  for (const Value& v : listed) {
    const std::size_t k = row(v);
    if (k >= N || seen[k]) continue;
    seen[k] = true;
    count += table[k].size();
    if (out) out->insert(out->end(), table[k].begin(), table[k].end());
  }
  return count;
}

std::size_t month_row(std::uint32_t m) { return m; }

// Replications a work zone is active in: active_day_ratio x R rounded half
// away from zero, at most R.
std::uint64_t active_replications(const WorkZoneEvent& wz, std::uint32_t reps) {
  const std::uint64_t active = saturating_round<std::uint64_t>(wz.active_day_ratio * static_cast<double>(reps));
  return active < reps ? active : reps;
}

// The scenarios an event is attached to, counted without attaching it.
std::uint64_t attachments(const WorkZoneEvent& wz, const ReportingPeriod& rp) {
  const std::uint64_t active = active_replications(wz, rp.replications);
  if (active == 0) return 0;
  const std::uint64_t months = matching_positions(wz.months, rp.month_positions, month_row, nullptr);
  const std::uint64_t days = matching_positions(wz.weekdays, rp.weekday_positions, weekday_index, nullptr);
  return months * days * active;
}

std::uint64_t attachments(const SpecialEvent& ev, const ReportingPeriod& rp) {
  if (ev.replication >= rp.replications || ev.month > 12) return 0;
  return static_cast<std::uint64_t>(rp.month_positions[ev.month].size()) *
         rp.weekday_positions[weekday_index(ev.weekday)].size();
}

// Every attached event's work, summed over the scenarios, counted before any
// event is attached: each attachment (stored with the scenario, visited by
// its factors and written with the set) and its entries.
Result<void> check_event_work(const ScenarioGenerationConfig& cfg, const ReportingPeriod& rp,
                              const SeedStatistics& seed) {
  std::uint64_t attached = 0;
  std::uint64_t entries = 0;
  auto add = [&](std::uint64_t count, const EventLists& lists) {
    attached = saturating_add(attached, count);
    entries = saturating_add(entries, saturating_mul(count, lists.work()));
  };
  for (const WorkZoneEvent& wz : cfg.work_zones) add(attachments(wz, rp), lists_of(wz, seed));
  for (const SpecialEvent& ev : cfg.special_events) add(attachments(ev, rp), lists_of(ev, seed));
  const std::uint64_t total = saturating_add(saturating_mul(attached, kEventAttachmentEntries), entries);
  if (total <= kMaxEventEntriesPerRun) return {};
  // Said in the document's terms: what attaches an event to a scenario, what
  // its entries are, and what one attachment weighs.
  return fail("work_zones and special_events: attached to scenarios " + text::display(attached) +
              " times (each to the scenarios of its months, weekdays and replications), with " +
              text::display(entries) + " entries (segments x periods) in them; each attachment counting as " +
              text::display(kEventAttachmentEntries) + " entries, " + text::display(total) +
              " in all exceed the limit of " + text::display(kMaxEventEntriesPerRun));
}

// Each work zone to the scenarios of its months and weekdays on its active
// replications, each special event to the scenarios of its month, weekday
// and replication; in event order, so every scenario's lists ascend.
void attach_events(const ScenarioGenerationConfig& cfg, const ReportingPeriod& rp,
                   std::vector<FreewayScenario>& scenarios) {
  std::vector<std::size_t> months;
  std::vector<std::size_t> days;
  for (std::size_t k = 0; k < cfg.work_zones.size(); ++k) {
    const WorkZoneEvent& wz = cfg.work_zones[k];
    if (attachments(wz, rp) == 0) continue;
    months.clear();
    days.clear();
    matching_positions(wz.months, rp.month_positions, month_row, &months);
    matching_positions(wz.weekdays, rp.weekday_positions, weekday_index, &days);
    const std::uint64_t active = active_replications(wz, rp.replications);
    for (std::size_t i : months) {
      for (std::size_t j : days) {
        for (std::uint64_t r = 0; r < active; ++r) scenarios[rp.scenario(i, j, r)].work_zones.push_back(k);
      }
    }
  }
  for (std::size_t k = 0; k < cfg.special_events.size(); ++k) {
    const SpecialEvent& ev = cfg.special_events[k];
    if (attachments(ev, rp) == 0) continue;
    for (std::size_t i : rp.month_positions[ev.month]) {
      for (std::size_t j : rp.weekday_positions[weekday_index(ev.weekday)]) {
        scenarios[rp.scenario(i, j, ev.replication)].special_events.push_back(k);
      }
    }
  }
}

// ---- validation --------------------------------------------------------------------------

// The seed day's cell; 1.0 where the table has none (a seed_month of 0 reads January).
double seed_multiplier(const ScenarioGenerationConfig& cfg) {
  const std::size_t row = cfg.seed_month == 0 ? 0 : cfg.seed_month - 1;
  return cell(cfg.demand_multipliers, row, weekday_index(cfg.seed_weekday), 1.0);
}

Result<std::uint64_t> validate(const ScenarioGenerationConfig& cfg, const SeedStatistics& seed) {
  if (cfg.months.empty()) return fail("RRP must include at least one month");
  if (cfg.weekdays.empty()) return fail("RRP must include at least one day of week");
  utils::RangeCheck c;
  c("replications", cfg.replications, utils::at_least(1.0));
  if (!c.ok()) return fail(std::move(c.result().error()));
  if (seed.num_periods == 0) return fail("seed dataset has no analysis periods");
  for (std::size_t k = 0; k < cfg.months.size(); ++k) {
    c("months[" + text::display(k) + "]", cfg.months[k], kMonthNumber);
  }
  if (!c.ok()) return fail(std::move(c.result().error()));
  // Each month and weekday once: a month's incidents and weather are its
  // expected events over its scenarios, and a second entry would place them
  // again.
  std::array<bool, 13> month_listed{};
  for (std::uint32_t m : cfg.months) {
    if (month_listed[m]) return fail("months: month " + text::display(m) + " is listed twice");
    month_listed[m] = true;
  }
  std::array<bool, 7> weekday_listed{};
  for (Weekday d : cfg.weekdays) {
    const std::size_t k = weekday_index(d);
    if (weekday_listed[k]) return fail("weekdays: " + std::string(utils::json::name(d)) + " is listed twice");
    weekday_listed[k] = true;
  }
  if (cfg.demand_multipliers.size() != 12) return fail("demand_multipliers must have 12 rows (Jan-Dec)");
  if (cfg.weather) {
    if (cfg.weather->probabilities_by_month.size() != 12) {
      return fail("weather probabilities_by_month must have 12 rows");
    }
    if (cfg.weather->durations_min.size() != kSevereWeatherTypes) {
      return fail("weather durations_min must have " + text::display(kSevereWeatherTypes) + " entries");
    }
  }
  const std::uint64_t combinations = static_cast<std::uint64_t>(cfg.months.size()) * cfg.weekdays.size();
  if (cfg.day_counts && cfg.day_counts->size() != combinations) {
    return fail("day_counts has " + text::display(cfg.day_counts->size()) + " entries but there are " +
                text::display(combinations) + " demand combinations");
  }
  if (!(seed_multiplier(cfg) > 0.0)) {
    // Every scenario's demand factor is its cell over this one.
    const std::size_t row = cfg.seed_month == 0 ? 0 : cfg.seed_month - 1;
    const std::string key =
        "demand_multipliers[" + text::display(row) + "][" + text::display(weekday_index(cfg.seed_weekday)) + "]";
    const std::string note = "the seed day's cell: seed_month " + text::display(cfg.seed_month) + ", seed_weekday " +
                             std::string(utils::json::name(cfg.seed_weekday));
    return fail(freeway_facilities::refuse_outside("", key, seed_multiplier(cfg), utils::kPositive, note).error());
  }
  // Bound on the work: every scenario is one full facility analysis.
  if (combinations > kMaxScenarios || combinations * cfg.replications > kMaxScenarios) {
    const double count = static_cast<double>(combinations) * static_cast<double>(cfg.replications);
    return fail("scenarios: " + text::display(cfg.months.size()) + " months x " + text::display(cfg.weekdays.size()) +
                " weekdays x " + text::display(cfg.replications) + " replications = " + text::display(count) +
                " scenarios exceed the limit of " + text::display(kMaxScenarios));
  }
  if (auto ok = check_event_lists(cfg.work_zones, "work_zones", seed); !ok) return fail(std::move(ok.error()));
  if (auto ok = check_event_lists(cfg.special_events, "special_events", seed); !ok) return fail(std::move(ok.error()));
  return combinations * cfg.replications;
}

// ---- weather -------------------------------------------------------------------------------

// Expected events of weather type w in month m, whose n scenarios span
// `periods` periods: round(p x (15 P / 60) x n / H), H the hours of the
// event's whole periods; 0 without a positive probability and duration.
std::uint32_t weather_event_count(const WeatherInputs& weather, std::uint32_t m, std::size_t w,
                                  std::uint64_t periods, std::uint64_t n) {
  const double p = cell(weather.probabilities_by_month, m - 1, w, 0.0);
  const double d = weather.durations_min[w];
  if (!(p > 0.0 && d > 0.0)) return 0;
  const double whole = utils::max_ignore_nan(std::round(d / 15.0), 1.0);
  const double hours = whole * 15.0 / 60.0;
  return saturating_round<std::uint32_t>(p * (15.0 * static_cast<double>(periods) / 60.0) * static_cast<double>(n) /
                                         hours);
}

// The limits on placing the weather events, checked before any is placed. An
// event takes at most kWeatherAttempts attempts, each a weighted pick over
// its month's scenarios, a start draw and an overlap test. The scan that may
// follow places the event, or finds no slot once per month and length.
Result<void> check_weather_work(const WeatherInputs& weather, const std::vector<std::uint32_t>& months,
                                const ReportingPeriod& rp, const SeedStatistics& seed) {
  std::uint64_t work = 0;
  for (std::uint32_t m : months) {
    const std::uint64_t n = rp.scenarios_in_month(m);
    for (std::size_t w = 0; w < kSevereWeatherTypes; ++w) {
      const std::uint32_t count = weather_event_count(weather, m, w, seed.num_periods, n);
      if (count == 0) continue;
      // The events of a type come from its probability in the month and its
      // duration, over the study period of every scenario of the month.
      const auto events = [&] {
        return text::display(count) + " expected events of " +
               std::string(utils::json::name(static_cast<WeatherType>(w))) + " in month " + text::display(m) +
               " (probabilities_by_month[" + text::display(m - 1) + "][" + text::display(w) + "] " +
               text::display(cell(weather.probabilities_by_month, m - 1, w, 0.0)) + " and durations_min[" +
               text::display(w) + "] " + text::display(weather.durations_min[w]) + " over " + text::display(n) +
               " scenarios (the month's entries in months x weekdays x replications) of " +
               text::display(seed.num_periods) + " periods (mainline_demand))";
      };
      if (count > kMaxWeatherEventsPerType) {
        return fail("weather: " + events() + " exceed the limit of " + text::display(kMaxWeatherEventsPerType));
      }
      work = saturating_add(work, saturating_mul(count, kWeatherAttempts * (n + kWeatherAttemptScenarios)));
      if (work > kMaxWeatherPlacementWork) {
        // The work grows with the events and the scenarios they are placed
        // among: the message names their inputs, not the work's weights.
        return fail("weather: the expected events (probabilities_by_month, durations_min) placed among the "
                    "scenarios of their months exceed the limit on weather placement at " +
                    events());
      }
    }
  }
  return {};
}

// The periods each scenario's weather events cover. An event is placed only
// where its window, clipped at the study period, meets no earlier event of
// its scenario, so the clipped windows never overlap. For every period the
// first covered period at or after it is kept, so the overlap test of one
// attempt reads one value, whatever the number and length of the events.
class WeatherOccupancy {
 public:
  WeatherOccupancy(std::size_t scenarios, std::uint64_t periods) : periods_(periods), next_(scenarios) {}

  // True when no period of [t, min(t + length, P)) is covered; t < P.
  bool free(std::size_t scenario, std::uint64_t t, std::uint64_t length) const {
    const std::vector<std::uint64_t>& next = next_[scenario];
    return next.empty() || next[t] >= clipped_end(t, length, periods_);
  }

  // The first t whose window is free (the first t of the scenario's scan);
  // kNoStart when there is none.
  std::uint64_t first_free(std::size_t scenario, std::uint64_t length) const {
    const std::vector<std::uint64_t>& next = next_[scenario];
    if (next.empty()) return 0;
    std::uint64_t t = 0;
    while (t < periods_) {
      const std::uint64_t covered = next[t];
      if (covered >= clipped_end(t, length, periods_)) return t;
      // Every window from t up to `covered` holds it; the next candidate
      // is the first free period after it.
      t = covered;
      while (t < periods_ && next[t] == t) ++t;
    }
    return kNoStart;
  }

  // Covers [t, min(t + length, P)), a free window.
  void take(std::size_t scenario, std::uint64_t t, std::uint64_t length) {
    std::vector<std::uint64_t>& next = next_[scenario];
    if (next.empty()) next.assign(static_cast<std::size_t>(periods_), periods_);
    const std::uint64_t end = clipped_end(t, length, periods_);
    for (std::uint64_t p = t; p < end; ++p) next[p] = p;
    // The free periods just before the window now meet it first.
    for (std::uint64_t p = t; p > 0 && next[p - 1] != p - 1; --p) next[p - 1] = t;
  }

  static constexpr std::uint64_t kNoStart = kU64Max;

 private:
  std::uint64_t periods_;
  // [scenario][period]: the first covered period at or after it, P when
  // none; empty until the scenario holds an event.
  std::vector<std::vector<std::uint64_t>> next_;
};

Result<void> generate_weather(const WeatherInputs& weather, const std::vector<std::uint32_t>& months,
                              std::vector<FreewayScenario>& scenarios, const SeedStatistics& seed, Prng& rng,
                              ScenarioSet& set) {
  const std::uint64_t periods = seed.num_periods;
  // Each month's scenarios with their probabilities, in scenario order,
  // gathered once however often the month is listed.
  std::array<std::vector<std::size_t>, 13> by_month;
  std::array<std::vector<double>, 13> probabilities_by_month;
  for (std::size_t k = 0; k < scenarios.size(); ++k) {
    by_month[scenarios[k].month].push_back(k);
    probabilities_by_month[scenarios[k].month].push_back(scenarios[k].probability);
  }
  WeatherOccupancy occupied(scenarios.size(), periods);
  // Per month, the shortest length whose scan found no free slot: periods
  // are only ever taken, so an event at least as long finds none either and
  // its scan is skipped.
  std::array<std::uint64_t, 13> no_slot_from;
  no_slot_from.fill(kU64Max);
  for (std::uint32_t m : months) {
    const std::vector<std::size_t>& in_month = by_month[m];
    const std::vector<double>& probabilities = probabilities_by_month[m];
    for (std::size_t w = 0; w < kSevereWeatherTypes; ++w) {
      // Within the limits: check_weather_work has passed.
      const std::uint32_t count = weather_event_count(weather, m, w, periods, in_month.size());
      set.expected_weather_events[m - 1][w] = count;
      if (count == 0) continue;
      const double d = weather.durations_min[w];
      std::uint64_t length = saturating_round<std::uint64_t>(d / 15.0);
      if (length < 1) length = 1;
      const double caf = weather.caf_override && w < weather.caf_override->size()
                             ? (*weather.caf_override)[w]
                             : weather_factor(kWeatherCafTable, w, seed.ffs);
      const double saf = weather.saf_override && w < weather.saf_override->size()
                             ? (*weather.saf_override)[w]
                             : weather_factor(kWeatherSafTable, w, seed.ffs);
      const WeatherEventAssignment event{static_cast<WeatherType>(w), 0, length, caf, saf};

      for (std::uint32_t e = 0; e < count; ++e) {
        auto place = [&](std::size_t scenario, std::uint64_t t) {
          WeatherEventAssignment placed = event;
          placed.start_period = t;
          scenarios[scenario].weather_events.push_back(placed);
          occupied.take(scenario, t, length);
          ++set.total_weather_events;
        };
        bool placed = false;
        for (std::uint64_t attempt = 0; attempt < kWeatherAttempts && !placed; ++attempt) {
          const std::size_t s = in_month[rng.pick_weighted(probabilities)];
          const std::uint64_t t = rng.index_below(periods);
          if (occupied.free(s, t, length)) {
            place(s, t);
            placed = true;
          }
        }
        // A deterministic scan for the first free slot; none: the event is dropped.
        if (placed || length >= no_slot_from[m]) continue;
        for (std::size_t s = 0; s < in_month.size() && !placed; ++s) {
          const std::uint64_t t = occupied.first_free(in_month[s], length);
          if (t != WeatherOccupancy::kNoStart) {
            place(in_month[s], t);
            placed = true;
          }
        }
        if (!placed) no_slot_from[m] = length;
      }
    }
  }
  return {};
}

// ---- incidents -------------------------------------------------------------------------------

// erf by Abramowitz and Stegun 7.1.26.
double erf_as(double z) {
  const double t = 1.0 / (1.0 + 0.3275911 * std::fabs(z));
  const double poly = 0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429)));
  const double y = 1.0 - t * poly * std::exp(-(z * z));
  return z < 0.0 ? -y : y;
}

// The lognormal with the given mean and standard deviation (minutes).
struct Lognormal {
  double mean, mu, sigma;
  explicit Lognormal(const IncidentDurationParams& p) : mean(p.mean) {
    const double ratio = p.std_dev / p.mean;
    const double sigma2 = std::log(1.0 + ratio * ratio);
    sigma = std::sqrt(sigma2);
    mu = std::log(p.mean) - sigma2 / 2.0;
  }
  double cdf(double x) const {
    if (!(mean > 0.0) || !(x > 0.0)) return 0.0;
    return 0.5 * (1.0 + erf_as(((std::log(x) - mu) / sigma) / std::sqrt(2.0)));
  }
};

// The largest severity not above `drawn` that a segment of `lanes` lanes can
// hold: Shoulder always, else one below the lane count with a table entry.
std::size_t capped_severity(std::size_t drawn, std::uint32_t lanes) {
  for (std::size_t s = drawn; s > 0; --s) {
    if (s < lanes && incident_caf(lanes, s)) return s;
  }
  return 0;
}

// ---- incident placement -------------------------------------------------------------------

constexpr std::uint64_t kNoPosition = kU64Max;

// The entries of a shuffled list of values (segments or start periods) not
// yet used, by value: each value's positions in list order, used from the
// front. Placement only ever takes the first remaining position of a value,
// so the remaining entries keep their list order without moving anything,
// and a minimum tree over the values finds the first remaining position
// among a range of values in logarithmic time.
class RemainingPositions {
 public:
  RemainingPositions(const std::vector<std::uint64_t>& list, std::size_t values)
      : positions_(values), used_(values, 0) {
    for (std::size_t i = 0; i < list.size(); ++i) positions_[list[i]].push_back(i);
    while (leaves_ < values) leaves_ *= 2;
    tree_.assign(2 * leaves_, kNoPosition);
    for (std::size_t v = 0; v < values; ++v) tree_[leaves_ + v] = front(v);
    for (std::size_t n = leaves_ - 1; n >= 1; --n) tree_[n] = std::min(tree_[2 * n], tree_[2 * n + 1]);
  }

  // The first remaining position of value v; kNoPosition when none remains.
  std::uint64_t front(std::size_t v) const {
    return used_[v] < positions_[v].size() ? positions_[v][used_[v]] : kNoPosition;
  }
  // The first remaining position of all.
  std::uint64_t first() const { return tree_[1]; }
  // The first remaining position among the values lo..hi.
  std::uint64_t first_in(std::size_t lo, std::size_t hi) const {
    std::uint64_t best = kNoPosition;
    for (std::size_t l = lo + leaves_, r = hi + leaves_ + 1; l < r; l /= 2, r /= 2) {
      if (l & 1) best = std::min(best, tree_[l++]);
      if (r & 1) best = std::min(best, tree_[--r]);
    }
    return best;
  }
  // The first remaining position of a value not in `excluded`.
  std::uint64_t first_excluding(const std::vector<std::size_t>& excluded) {
    for (std::size_t v : excluded) set(v, kNoPosition);
    const std::uint64_t best = first();
    for (std::size_t v : excluded) set(v, front(v));
    return best;
  }
  // Uses the first remaining position of value v.
  void pop(std::size_t v) {
    ++used_[v];
    set(v, front(v));
  }

 private:
  void set(std::size_t v, std::uint64_t position) {
    std::size_t n = leaves_ + v;
    tree_[n] = position;
    for (n /= 2; n >= 1; n /= 2) tree_[n] = std::min(tree_[2 * n], tree_[2 * n + 1]);
  }

  std::vector<std::vector<std::uint64_t>> positions_;
  std::vector<std::size_t> used_;
  std::size_t leaves_ = 1;
  std::vector<std::uint64_t> tree_;
};

// The periods one segment of one scenario is blocked in: the union of its
// incidents' windows, clipped at the study period, as disjoint intervals
// [start, end) that do not touch.
class Occupied {
 public:
  void add(std::uint64_t start, std::uint64_t end) {
    auto it = windows_.upper_bound(start);
    if (it != windows_.begin() && std::prev(it)->second >= start) {
      --it;
      start = it->first;
      end = std::max(end, it->second);
      it = windows_.erase(it);
    }
    while (it != windows_.end() && it->first <= end) {
      end = std::max(end, it->second);
      it = windows_.erase(it);
    }
    windows_.emplace(start, end);
  }

  // The first remaining position of a start p whose window
  // [p, min(p + length, periods)) avoids every blocked period: in a gap
  // [c, d) before a blocked interval p runs from c to d - length, in the
  // gap after the last one from c to the last period.
  std::uint64_t first_free_start(const RemainingPositions& starts, std::uint64_t length,
                                 std::uint64_t periods) const {
    std::uint64_t best = kNoPosition;
    std::uint64_t c = 0;
    for (const auto& [start, end] : windows_) {
      if (start >= c && start - c >= length) {
        best = std::min(best, starts.first_in(static_cast<std::size_t>(c), static_cast<std::size_t>(start - length)));
      }
      c = end;
    }
    if (c < periods) {
      best = std::min(best, starts.first_in(static_cast<std::size_t>(c), static_cast<std::size_t>(periods - 1)));
    }
    return best;
  }

 private:
  std::map<std::uint64_t, std::uint64_t> windows_;  // start -> end
};

Result<void> generate_incidents(const IncidentInputs& inputs, const std::vector<std::uint32_t>& months,
                                std::vector<FreewayScenario>& scenarios, const SeedStatistics& seed, Prng& rng,
                                ScenarioSet& set) {
  const auto& shares = inputs.severity_distribution;
  double share_sum = 0.0;
  for (double s : shares) share_sum += s;
  if (shares.empty() || std::fabs(share_sum - 1.0) > 1e-6) {
    return fail("incident severity distribution must sum to 1.0");
  }

  const double vmt_total = seed.total_vmt();
  std::vector<std::size_t> slots;  // Q: the scenario of each incident
  for (std::uint32_t m : months) {
    std::vector<std::size_t> in_month;
    double daf_sum = 0.0;
    for (std::size_t k = 0; k < scenarios.size(); ++k) {
      if (scenarios[k].month != m) continue;
      in_month.push_back(k);
      daf_sum += scenarios[k].daf;
    }
    double lambda = 0.0;
    if (inputs.monthly_frequencies) {
      lambda = m - 1 < inputs.monthly_frequencies->size() ? (*inputs.monthly_frequencies)[m - 1] : 0.0;
    } else if (inputs.crash_rate_per_100mvmt) {
      const double mean_daf = daf_sum / static_cast<double>(in_month.size());
      lambda = mean_daf * vmt_total * (*inputs.crash_rate_per_100mvmt * inputs.incident_to_crash_ratio) / 100000000.0;
    }
    set.monthly_incident_frequency[m - 1] = lambda;
    if (!(lambda > 0.0)) continue;
    if (lambda > kMaxMonthlyIncidentFrequency) {
      if (inputs.monthly_frequencies) {
        return fail(freeway_facilities::refuse_outside(
                        "incidents: ", "monthly_frequencies[" + text::display(m - 1) + "]", lambda,
                        kMonthlyIncidentFrequency,
                        "incidents per study period in month " + text::display(m))
                        .error());
      }
      return fail("incidents: crash_rate_per_100mvmt " + text::display(*inputs.crash_rate_per_100mvmt) +
                  " x incident_to_crash_ratio " + text::display(inputs.incident_to_crash_ratio) +
                  " over the seed day's vehicle-miles give " + text::display(lambda) +
                  " incidents per study period in month " + text::display(m) + ", above the limit of " +
                  text::display(kMaxMonthlyIncidentFrequency));
    }
    // Poisson table, not renormalised.
    const std::uint64_t kmax =
        std::max<std::uint64_t>(6, saturating_cast<std::uint64_t>(std::ceil(lambda + 6.0 * std::sqrt(lambda))));
    std::vector<double> poisson(kmax + 1);
    poisson[0] = std::exp(-lambda);
    for (std::uint64_t k = 1; k <= kmax; ++k) poisson[k] = poisson[k - 1] * (lambda / static_cast<double>(k));
    const std::vector<std::uint64_t> c = counts_matching_distribution(poisson, in_month.size());
    std::vector<std::uint64_t> per_scenario;
    per_scenario.reserve(in_month.size());
    for (std::uint64_t k = 0; k <= kmax; ++k) per_scenario.insert(per_scenario.end(), c[k], k);
    rng.shuffle(per_scenario);
    std::uint64_t month_total = 0;
    for (std::uint64_t k : per_scenario) month_total += k;
    if (month_total > kMaxIncidents - slots.size()) {
      const std::string source = inputs.monthly_frequencies
                                     ? std::string("monthly_frequencies")
                                     : std::string("crash_rate_per_100mvmt x incident_to_crash_ratio");
      return fail("incidents: " + text::display(slots.size() + month_total) + " incidents from " + source +
                  " (incidents per study period of each of the months, over its weekdays x replications "
                  "scenarios) exceed the limit of " +
                  text::display(kMaxIncidents) + ", reached in month " + text::display(m));
    }
    for (std::size_t b = 0; b < in_month.size(); ++b) slots.insert(slots.end(), per_scenario[b], in_month[b]);
  }
  const std::uint64_t count = slots.size();
  set.total_incidents = 0;
  if (count == 0) return {};

  if (seed.vmt.empty()) return fail("seed dataset has no segments");

  // Severities.
  if (shares.size() > kIncidentSeverities) {
    return fail("incident severity distribution has " + text::display(shares.size()) + " entries but there are " +
                text::display(kIncidentSeverities) + " severities");
  }
  const std::vector<std::uint64_t> sc = counts_matching_distribution(shares, count);
  std::vector<std::size_t> drawn;
  drawn.reserve(count);
  for (std::size_t s = 0; s < sc.size(); ++s) drawn.insert(drawn.end(), sc[s], s);
  rng.shuffle(drawn);

  // Lengths in periods.
  std::vector<std::uint64_t> lengths(count, 1);
  for (std::size_t s = 0; s < kIncidentSeverities; ++s) {
    std::vector<std::size_t> of_severity;
    for (std::size_t j = 0; j < count; ++j) {
      if (drawn[j] == s) of_severity.push_back(j);
    }
    if (of_severity.empty()) continue;
    const IncidentDurationParams& params =
        s < inputs.duration_params.size() ? inputs.duration_params[s] : kDefaultIncidentDurations[s];
    const std::uint64_t kmax = std::max<std::uint64_t>(saturating_cast<std::uint64_t>(std::ceil(params.max / 15.0)), 1);
    std::uint64_t kmin = saturating_cast<std::uint64_t>(std::floor(params.min / 15.0));
    if (kmin > kmax) continue;
    kmin = std::max<std::uint64_t>(kmin, 1);
    if (kmax - kmin >= kMaxIncidentDurationPeriods) {
      return fail("incidents duration_params: durations of " +
                  std::string(utils::json::name(static_cast<IncidentSeverity>(s))) + " span " +
                  text::display(kmax - kmin + 1) + " periods, exceeding the limit of " +
                  text::display(kMaxIncidentDurationPeriods));
    }
    const Lognormal dist(params);
    std::vector<double> w;
    w.reserve(kmax - kmin + 1);
    double w_total = 0.0;
    for (std::uint64_t k = kmin; k <= kmax; ++k) {
      const double minutes = 15.0 * static_cast<double>(k);
      w.push_back(utils::max_ignore_nan(dist.cdf(minutes + 7.5) - dist.cdf(minutes - 7.5), 0.0));
      w_total += w.back();
    }
    if (w_total > 0.0) {
      for (double& x : w) x /= w_total;
    } else {
      w.front() = 1.0;
    }
    const std::vector<std::uint64_t> lc = counts_matching_distribution(w, of_severity.size());
    std::vector<std::uint64_t> bins;
    bins.reserve(of_severity.size());
    for (std::size_t b = 0; b < lc.size(); ++b) bins.insert(bins.end(), lc[b], kmin + b);
    rng.shuffle(bins);
    for (std::size_t b = 0; b < of_severity.size(); ++b) lengths[of_severity[b]] = bins[b];
  }

  // Segments and start periods, from the seed VMT.
  const std::vector<std::uint64_t> cx = counts_matching_distribution(seed.location_distribution(), count);
  const std::vector<std::uint64_t> cy = counts_matching_distribution(seed.start_time_distribution(), count);
  std::vector<std::uint64_t> xs;
  std::vector<std::uint64_t> ys;
  xs.reserve(count);
  ys.reserve(count);
  for (std::size_t s = 0; s < cx.size(); ++s) xs.insert(xs.end(), cx[s], s);
  for (std::size_t p = 0; p < cy.size(); ++p) ys.insert(ys.end(), cy[p], p);
  rng.shuffle(xs);
  rng.shuffle(ys);

  // Placement: the first pair of remaining entries, X order then Y order,
  // that no incident of the target scenario on that segment overlaps.
  const std::uint64_t periods = seed.num_periods;
  RemainingPositions xr(xs, seed.vmt.size());
  RemainingPositions yr(ys, periods);
  std::vector<std::map<std::uint64_t, Occupied>> taken(scenarios.size());
  for (std::size_t k = 0; k < scenarios.size(); ++k) {
    for (const IncidentAssignment& e : scenarios[k].incidents) {
      if (e.start_period >= periods) continue;  // blocks no start
      taken[k][e.segment].add(e.start_period, clipped_end(e.start_period, e.duration_periods, periods));
    }
  }
  std::vector<std::size_t> occupied_segments;
  for (std::size_t j = 0; j < count; ++j) {
    FreewayScenario& target = scenarios[slots[j]];
    std::map<std::uint64_t, Occupied>& occupied = taken[slots[j]];
    const std::uint64_t length = lengths[j];
    // Without a free pair (or without incidents), the first of each list.
    std::uint64_t xi = xr.first();
    std::uint64_t yk = yr.first();
    if (!occupied.empty()) {
      // Every start is free on a segment the scenario has no incident on.
      occupied_segments.clear();
      for (const auto& entry : occupied) occupied_segments.push_back(static_cast<std::size_t>(entry.first));
      std::uint64_t best_x = xr.first_excluding(occupied_segments);
      std::uint64_t best_y = yr.first();
      for (const auto& [seg, windows] : occupied) {
        const std::uint64_t x = xr.front(static_cast<std::size_t>(seg));
        if (x >= best_x) continue;
        const std::uint64_t y = windows.first_free_start(yr, length, periods);
        if (y != kNoPosition) {
          best_x = x;
          best_y = y;
        }
      }
      if (best_x != kNoPosition) {
        xi = best_x;
        yk = best_y;
      }
    }
    const std::uint64_t segment = xs[xi];
    const std::uint64_t start = ys[yk];
    xr.pop(static_cast<std::size_t>(segment));
    yr.pop(static_cast<std::size_t>(start));
    occupied[segment].add(start, clipped_end(start, length, periods));
    const std::uint32_t lanes = segment < seed.lanes.size() ? seed.lanes[segment] : 0;
    const std::size_t severity = capped_severity(drawn[j], lanes);
    target.incidents.push_back({static_cast<IncidentSeverity>(severity), segment, start, length});
  }
  set.total_incidents = count;
  return {};
}

}  // namespace

std::vector<std::uint64_t> counts_matching_distribution(std::span<const double> weights, std::uint64_t n) {
  const std::size_t m = weights.size();
  if (m == 0 || n == 0) return std::vector<std::uint64_t>(m, 0);
  double hi = 1.0;
  while (total(scaled_counts(weights, n, hi)) < n && hi < 1000000.0) hi *= 2.0;
  double lo = 0.0;
  for (int i = 0; i < 200; ++i) {
    const double mid = (lo + hi) * 0.5;
    if (total(scaled_counts(weights, n, mid)) < n) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  std::vector<std::uint64_t> c = scaled_counts(weights, n, hi);
  std::vector<double> target(m);
  const double nh = static_cast<double>(n) * hi;
  for (std::size_t i = 0; i < m; ++i) target[i] = nh * weights[i];
  std::uint64_t sum = total(c);
  while (sum > n) {
    const std::size_t i = largest_later_on_tie(
        m, [&](std::size_t k) { return static_cast<double>(c[k]) - target[k]; },
        [&](std::size_t k) { return c[k] > 0; });
    --c[i];
    --sum;
  }
  while (sum < n) {
    const std::size_t i = largest_later_on_tie(
        m, [&](std::size_t k) { return target[k] - static_cast<double>(c[k]); }, [](std::size_t) { return true; });
    ++c[i];
    ++sum;
  }
  return c;
}

// ---- seed statistics -----------------------------------------------------------------------------

double SeedStatistics::total_vmt() const {
  double sum = 0.0;
  for (const auto& row : vmt) {
    for (double v : row) sum += v;
  }
  return sum;
}

std::vector<double> SeedStatistics::location_distribution() const {
  std::vector<double> shares(vmt.size(), 0.0);
  const double t = total_vmt();
  if (!(t > 0.0)) return shares;
  for (std::size_t s = 0; s < vmt.size(); ++s) {
    double sum = 0.0;
    for (double v : vmt[s]) sum += v;
    shares[s] = sum / t;
  }
  return shares;
}

std::vector<double> SeedStatistics::start_time_distribution() const {
  std::vector<double> shares(num_periods, 0.0);
  const double t = total_vmt();
  if (!(t > 0.0)) return shares;
  for (std::size_t p = 0; p < num_periods; ++p) {
    double sum = 0.0;
    for (const auto& row : vmt) sum += p < row.size() ? row[p] : 0.0;
    shares[p] = sum / t;
  }
  return shares;
}

// ---- the set -------------------------------------------------------------------------------------

std::vector<std::vector<double>> default_demand_multipliers() {
  return {
      {1.00, 1.00, 1.02, 1.05, 1.17, 1.01, 0.89}, {1.03, 1.03, 1.05, 1.08, 1.21, 1.04, 0.92},
      {1.12, 1.12, 1.14, 1.18, 1.31, 1.13, 0.99}, {1.19, 1.19, 1.21, 1.25, 1.39, 1.20, 1.05},
      {1.18, 1.18, 1.21, 1.24, 1.39, 1.20, 1.05}, {1.24, 1.24, 1.27, 1.31, 1.46, 1.26, 1.10},
      {1.38, 1.38, 1.41, 1.45, 1.62, 1.39, 1.22}, {1.26, 1.26, 1.28, 1.32, 1.47, 1.27, 1.12},
      {1.29, 1.29, 1.32, 1.36, 1.52, 1.31, 1.15}, {1.21, 1.21, 1.24, 1.27, 1.42, 1.22, 1.07},
      {1.21, 1.21, 1.24, 1.27, 1.42, 1.22, 1.07}, {1.19, 1.19, 1.21, 1.25, 1.40, 1.20, 1.06},
  };
}

std::string to_json(const ScenarioSet& set) { return utils::json::write(set); }

Result<ScenarioSet> generate_scenarios(const ScenarioGenerationConfig& cfg, const SeedStatistics& seed) {
  auto scenario_count = validate(cfg, seed);
  if (!scenario_count) return fail(std::move(scenario_count.error()));
  const double seed_mult = seed_multiplier(cfg);
  const std::uint32_t reps = cfg.replications;
  const std::size_t w_count = cfg.weekdays.size();

  // Day counts, month-major; D = (their sum) x R.
  std::vector<double> day_counts;
  if (cfg.day_counts) {
    day_counts = *cfg.day_counts;
  } else {
    day_counts.assign(cfg.months.size() * w_count, static_cast<double>(reps));
  }
  double day_sum = 0.0;
  for (double d : day_counts) day_sum += d;
  const double days = day_sum * static_cast<double>(reps);

  // The limits on attaching the events and placing the weather, before any of either.
  const ReportingPeriod period(cfg);
  if (auto ok = check_event_work(cfg, period, seed); !ok) return fail(std::move(ok.error()));
  if (cfg.weather) {
    if (auto ok = check_weather_work(*cfg.weather, cfg.months, period, seed); !ok) return fail(std::move(ok.error()));
  }
  if (auto ok = check_scenario_inputs(cfg, seed); !ok) return fail(std::move(ok.error()));

  ScenarioSet set;
  set.scenarios.reserve(*scenario_count);
  for (std::size_t i = 0; i < cfg.months.size(); ++i) {
    const std::uint32_t month = cfg.months[i];
    for (std::size_t j = 0; j < w_count; ++j) {
      const Weekday day = cfg.weekdays[j];
      const double multiplier = cell(cfg.demand_multipliers, month - 1, weekday_index(day), 1.0);
      const double probability = day_counts[i * w_count + j] / days;
      for (std::uint32_t r = 0; r < reps; ++r) {
        FreewayScenario sc;
        sc.id = set.scenarios.size();
        sc.month = month;
        sc.weekday = day;
        sc.replication = r;
        sc.probability = probability;
        sc.demand_multiplier = multiplier;
        sc.daf = multiplier / seed_mult;
        set.scenarios.push_back(std::move(sc));
      }
    }
  }

  attach_events(cfg, period, set.scenarios);

  // Draws: every weather draw, then every incident draw.
  Prng rng(cfg.rng_seed);
  if (cfg.weather) {
    if (auto ok = generate_weather(*cfg.weather, cfg.months, set.scenarios, seed, rng, set); !ok) {
      return fail(std::move(ok.error()));
    }
  }
  if (cfg.incidents) {
    if (auto ok = generate_incidents(*cfg.incidents, cfg.months, set.scenarios, seed, rng, set); !ok) {
      return fail(std::move(ok.error()));
    }
  }
  return set;
}

}  // namespace hcm::freeway_reliability
