// HCM Chapter 17 urban street reliability run: one scenario per 15-minute
// analysis period of every reporting day; each scenario evaluates copies of
// the facility's segments with the Chapter 18 engine after adjusting them
// for the scenario's demand, weather, incidents, ATDM strategies and the
// delay at the downstream boundary signal.
#include "hcm/urban_reliability/urban_reliability.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "hcm/utils/ranges.hpp"

#include "hcm/utils/json/json.hpp"
#include "hcm/utils/numeric.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::urban_reliability {

namespace json = utils::json;
namespace text = utils::text;
using utils::clamp_keep_nan;
using utils::max_ignore_nan;
using utils::min_ignore_nan;

namespace {

constexpr double kFtPerSecondPerMph = 1.4666666666666666;
constexpr double kFtPerMile = 5280.0;
constexpr double kPeriodH = 0.25;

template <class T>
bool holds_or_empty(const std::vector<T>& list, T value) {
  return list.empty() || std::find(list.begin(), list.end(), value) != list.end();
}

// The accepted range of every numeric input of the weather, the boundary
// signals and the ATDM strategies: a refusal names the month, the segment
// or the strategy and the key.
Result<void> check_ranges(const UrbanReliability& r) {
  using utils::kNonNegative;
  using utils::kPositive;
  const UrbanReliabilityConfig& c = r.config;
  {
    utils::RangeCheck k;
    k("jan1_day_of_week", c.jan1_day_of_week, utils::closed(0.0, 6.0))
     ("snow_runoff_h", c.snow_runoff_h, kNonNegative)("demand_change_rain", c.demand_change_rain, kNonNegative)
     ("demand_change_snow", c.demand_change_snow, kNonNegative)("count_month", c.count_month, utils::closed(1.0, 12.0))
     ("count_day_of_week", c.count_day_of_week, utils::closed(0.0, 6.0));
    const IncidentConfig& in = c.incidents;
    for (double f : in.segment_crash_frequencies) k("segment_crash_frequencies", f, kNonNegative);
    for (double f : in.intersection_crash_frequencies) k("intersection_crash_frequencies", f, kNonNegative);
    if (in.cfaf_override) {
      for (double f : *in.cfaf_override) k("cfaf_override", f, kNonNegative);
    }
    k("minor_leg_volume_veh_h", in.minor_leg_volume_veh_h, kNonNegative);
    if (in.opposing_demand_veh_h) {
      for (double v : *in.opposing_demand_veh_h) k("opposing_demand_veh_h", v, kNonNegative);
    }
    if (auto ok = k.result(); !ok) return ok;
  }
  for (std::size_t m = 0; m < c.weather.size(); ++m) {
    const MonthlyWeather& w = c.weather[m];
    utils::RangeCheck k("weather[" + text::display(m) + "]: ");
    k("total_precip_in", w.total_precip_in, kNonNegative)("total_snowfall_in", w.total_snowfall_in, kNonNegative)
     ("days_with_precip", w.days_with_precip, kNonNegative)("mean_temp_f", w.mean_temp_f, utils::kAnyFinite)
     ("precip_rate_in_h", w.precip_rate_in_h, kNonNegative);
    if (auto ok = k.result(); !ok) return ok;
  }
  for (std::size_t i = 0; i < c.boundary_signals.size(); ++i) {
    const BoundarySignal& b = c.boundary_signals[i];
    utils::RangeCheck k("boundary_signals[" + text::display(i) + "]: ");
    // The signal model steps the cycle in seconds: at least two of them.
    k("cycle_length_s", b.cycle_length_s, utils::at_least(2.0))("effective_green_s", b.effective_green_s, kNonNegative)
     .refuse_if(b.effective_green_s > b.cycle_length_s, "effective_green_s", b.effective_green_s,
                "at most cycle_length_s " + text::display(b.cycle_length_s))
     ("sat_flow_veh_h_ln", b.sat_flow_veh_h_ln, kPositive)("platoon_ratio", b.platoon_ratio, kNonNegative)
     ("k_factor", b.k_factor, kNonNegative)("i_factor", b.i_factor, utils::kFraction);
    if (auto ok = k.result(); !ok) return ok;
  }
  for (std::size_t j = 0; j < r.atdm_strategies.size(); ++j) {
    const AtdmStrategy& s = r.atdm_strategies[j];
    utils::RangeCheck k("atdm_strategies[" + text::display(j) + "] (" + s.name + "): ");
    for (std::uint32_t m : s.months) k("months", m, utils::closed(1.0, 12.0));
    for (std::uint32_t d : s.days_of_week) k("days_of_week", d, utils::closed(0.0, 6.0));
    k("demand_adjustment", s.demand_adjustment, kNonNegative)("sat_flow_adjustment", s.sat_flow_adjustment, kPositive)
     ("effective_green_adjustment_s", s.effective_green_adjustment_s, utils::kAnyFinite)
     ("ffs_adjustment", s.ffs_adjustment, kPositive)
     ("crash_frequency_adjustment", s.crash_frequency_adjustment, kNonNegative);
    if (auto ok = k.result(); !ok) return ok;
  }
  return urban_facilities::check_inputs(r.facility);
}

// `days` are the reporting days of r's configuration (rrp_days).
Result<void> validate(const UrbanReliability& r, std::span<const ReportingDay> days) {
  const UrbanReliabilityConfig& c = r.config;
  const std::size_t n = r.facility.segments.size();
  const auto count = [](std::size_t x) { return text::display(x); };
  if (n == 0) return fail("facility must contain at least one segment");
  if (c.boundary_signals.size() != n) {
    return fail("boundary_signals has " + count(c.boundary_signals.size()) + " entries for " + count(n) +
                " segments");
  }
  if (c.incidents.segment_crash_frequencies.size() != n) {
    return fail("segment_crash_frequencies has " + count(c.incidents.segment_crash_frequencies.size()) +
                " entries for " + count(n) + " segments");
  }
  if (c.incidents.intersection_crash_frequencies.size() != n + 1) {
    return fail("intersection_crash_frequencies needs " + count(n + 1) + " entries (segments + 1), got " +
                count(c.incidents.intersection_crash_frequencies.size()));
  }
  if (c.weather.size() != 12) return fail("weather needs 12 monthly entries (Jan-Dec)");
  if (c.analysis_periods_per_day == 0) return fail("analysis_periods_per_day must be positive");
  if (c.analysis_periods_per_day > kMaxAnalysisPeriodsPerDay) {
    return fail("analysis_periods_per_day " + count(c.analysis_periods_per_day) + " exceeds the limit of " +
                count(kMaxAnalysisPeriodsPerDay));
  }
  // A month or weekday number that matches no day (13, 7) is refused.
  utils::RangeCheck calendar;
  for (std::uint32_t m : c.months) calendar("months", m, utils::closed(1.0, 12.0));
  for (std::uint32_t d : c.days_of_week) calendar("days_of_week", d, utils::closed(0.0, 6.0));
  if (auto ok = calendar.result(); !ok) return ok;
  if (c.months.empty() || c.days_of_week.empty() || days.empty()) {
    return fail("reliability reporting period is empty");
  }
  if (!(base_demand_ratio(c) > 0.0)) return fail("base demand ratio is zero — check count month/day/hour");
  return {};
}

// The limits on the work of the run, after validate(): the facility's own
// first (the platoon-dispersion work of the base evaluation; the scenario
// copies build no arrival profile, see scenario_template), then the incident
// draws, the segment analyses and the ATDM tests of every scenario. The
// incident count is checked as the incidents are drawn. Changes nothing.
Result<void> check_run_work(const UrbanReliability& r, std::span<const ReportingDay> days) {
  if (auto ok = urban_facilities::check_profile_work(r.facility); !ok) return ok;
  const UrbanReliabilityConfig& c = r.config;
  const auto count = [](std::uint64_t x) { return text::display(x); };
  // At most 365 days x 1000 periods and lists that fit in memory: no product
  // below overflows.
  const std::uint64_t n = r.facility.segments.size();
  const std::uint64_t day_count = days.size();
  const std::uint64_t scenarios = day_count * c.analysis_periods_per_day;
  // The reporting days come from two keys: the days of the year whose month
  // is in `months` and whose day of the week is in `days_of_week`.
  const std::string reporting_days = count(day_count) + " reporting days (months, days_of_week)";
  const std::string scenario_factors = count(scenarios) + " scenarios (" + reporting_days + " x " +
                                       count(c.analysis_periods_per_day) + " analysis_periods_per_day)";

  const std::uint64_t draws = day_count * 24 * (2 * n + 1);
  if (draws > kMaxIncidentDraws) {
    return fail("incident draws: " + reporting_days + " x 24 hours x " + count(2 * n + 1) +
                " crash locations (" + count(n) + " segments and " + count(n + 1) +
                " boundary intersections) = " + count(draws) + " exceed the limit of " + count(kMaxIncidentDraws));
  }
  const std::uint64_t segment_periods = scenarios * n;
  if (segment_periods > kMaxSegmentPeriods) {
    return fail("segment-periods: " + scenario_factors + " x " + count(n) + " segments = " + count(segment_periods) +
                " exceed the limit of " + count(kMaxSegmentPeriods));
  }
  std::uint64_t entries = 0;
  for (const AtdmStrategy& a : r.atdm_strategies) {
    entries += 1 + a.months.size() + a.days_of_week.size() + a.periods.size();
  }
  const std::uint64_t strategy_tests = scenarios * entries;
  if (strategy_tests > kMaxStrategyEntryTests) {
    return fail("atdm_strategies: " + scenario_factors + " x " + count(entries) +
                " strategy entries (strategies and their months, days_of_week and periods) = " +
                count(strategy_tests) + " exceed the limit of " + count(kMaxStrategyEntryTests));
  }
  return {};
}

std::vector<UrbanScenario> build_scenarios(const UrbanReliabilityConfig& c, std::span<const ReportingDay> days,
                                           std::span<const UrbanWeatherEvent> events,
                                           std::span<const UrbanIncident> incidents) {
  std::vector<UrbanScenario> scenarios;
  scenarios.reserve(days.size() * c.analysis_periods_per_day);
  const double r0 = base_demand_ratio(c);
  for (const ReportingDay& day : days) {
    // The incidents are in day order: only this day's run of them can overlap.
    const auto by_day = [](const UrbanIncident& inc, std::uint64_t d) { return inc.day < d; };
    const std::size_t day_first = static_cast<std::size_t>(
        std::lower_bound(incidents.begin(), incidents.end(), day.day, by_day) - incidents.begin());
    std::size_t day_last = day_first;
    while (day_last < incidents.size() && incidents[day_last].day == day.day) ++day_last;
    for (std::uint64_t k = 0; k < c.analysis_periods_per_day; ++k) {
      const double t = static_cast<double>(c.study_period_start_hour) + 0.25 * static_cast<double>(k);
      const WeatherAt at = weather_condition_at(events, day.day, t, kPeriodH);
      double rate = 0.0;
      double demand_change = 1.0;
      if (at.condition == WeatherCondition::Rain) {
        rate = at.event->rate_in_h;
        demand_change = c.demand_change_rain;
      } else if (at.condition == WeatherCondition::Snow) {
        rate = at.event->rate_in_h / 10.0;  // back to the water equivalent
        demand_change = c.demand_change_snow;
      }
      const auto hour = utils::saturating_cast<std::uint32_t>(std::floor(t));
      const double ratio = hourly_demand_ratio(day.weekday, hour, c.functional_class) *
                           day_of_week_demand_ratio(day.weekday) * monthly_demand_ratio(day.month, c.functional_class);
      const double demand_factor = demand_change * ratio / r0;

      std::vector<std::size_t> overlapping;
      for (std::size_t i = day_first; i < day_last; ++i) {
        const UrbanIncident& inc = incidents[i];
        const double start = static_cast<double>(inc.start_hour);
        if (t + kPeriodH > start && start + inc.duration_h > t) overlapping.push_back(i);
      }
      scenarios.push_back({std::move(overlapping), day.day, k, rate, demand_factor, day.month, day.weekday,
                           at.condition});
    }
  }
  return scenarios;
}

// Speed and saturation-flow factors of a weather condition at precipitation
// rate r (in/h, water equivalent).
std::pair<double, double> weather_factors(WeatherCondition w, double rate) {
  const double r = max_ignore_nan(rate, 0.0);
  switch (w) {
    case WeatherCondition::Rain: {
      const double f = 1.0 / (1.0 + 0.48 * r);
      return {f, f};
    }
    case WeatherCondition::WetAfterRain: return {0.95, 0.95};
    case WeatherCondition::Snow: return {1.0 / (1.0 + 1.4 * r), 1.0 / (1.0 + 0.39 * r)};
    case WeatherCondition::WetAfterSnow: return {0.9, 0.9};
    case WeatherCondition::Dry: break;
  }
  return {1.0, 1.0};
}

struct AtdmEffect {
  double demand = 1.0;
  double sat_flow = 1.0;
  double green_s = 0.0;
  double ffs = 1.0;
};

AtdmEffect atdm_effect(std::span<const AtdmStrategy> strategies, const UrbanScenario& s) {
  AtdmEffect e;
  for (const AtdmStrategy& a : strategies) {
    if (!holds_or_empty(a.months, s.month) || !holds_or_empty(a.days_of_week, s.weekday) ||
        !holds_or_empty(a.periods, s.period)) {
      continue;
    }
    e.demand *= a.demand_adjustment;
    e.sat_flow *= a.sat_flow_adjustment;
    e.green_s += a.effective_green_adjustment_s;
    e.ffs *= a.ffs_adjustment;
  }
  return e;
}

// The incidents of a scenario that reach one segment or its downstream
// boundary intersection.
struct IncidentImpact {
  bool any = false;
  std::uint8_t lowest_type = 0;
  std::uint32_t blocked_lanes = 0;

  void add(const UrbanIncident& inc, std::uint32_t lanes) {
    const std::uint32_t most = lanes == 0 ? 0 : lanes - 1;
    const std::uint32_t blocked = std::min(most, kBlockedLanesByLocation[inc.lane_location % 3]);
    lowest_type = any ? std::min(lowest_type, inc.incident_type) : inc.incident_type;
    blocked_lanes = any ? std::max(blocked_lanes, blocked) : blocked;
    any = true;
  }
};

// The scenario incidents that reach one segment: on the segment, or at its
// downstream boundary intersection.
struct SegmentIncidents {
  IncidentImpact on_segment;
  IncidentImpact at_signal;
};

// What every scenario copy of a base segment starts from: the base segment,
// with the access-point delay that no scenario changes (it reads only the
// access-point inputs, the analysis period and the speed limit) as one
// supplied total in place of the lists that gave it, and without the
// discharge profiles. The copies' analyses give the same results, at a cost
// independent of the lists: a scenario reads a copy's running time and
// through delay, never its proportion arriving on green, the one result an
// arrival profile gives. A profile beyond its bounds stays, so that the
// first scenario reports it as the copy's analysis does.
UrbanSegment scenario_template(const UrbanSegment& base) {
  UrbanSegment t = base;
  if (t.access_point_approaches || t.access_point_delays_s) {
    // The total sums from +0.0, so it is never -0.0 and 0.0 + total is total.
    t.access_point_delays_s = std::vector<double>{base.access_point_delay_total_s.value_or(0.0)};
    t.access_point_approaches.reset();
    t.access_point_delays_computed.reset();
  }
  t.effective_green_s = t.effective_green_s.value_or(0.0);  // every copy is given one
  if (urban_segments::profile_movement_steps(t)) t.upstream_discharge_profiles.reset();
  return t;
}

// Carries the residual queues from one period to the next of the same day.
struct Evaluation {
  const UrbanReliability& r;
  const UrbanFacility& base;
  std::span<const UrbanSegment> templates;  // scenario_template of each base segment
  std::span<const UrbanIncident> incidents;
  double base_demand_sum = 0.0;
  std::vector<double> queues;
  std::optional<std::uint64_t> previous_day;
};

struct SignalOutcome {
  double control_delay_s = 0.0;
  double capacity_veh_h = 0.0;
  double green_s = 0.0;
  double sat_flow_veh_h_ln = 0.0;
  double residual_queue_veh = 0.0;
};

// Control delay of the through movement at the downstream boundary signal
// over one 0.25 h period: uniform delay with the platoon ratio, incremental
// delay and initial-queue delay, and the queue left behind.
SignalOutcome boundary_signal(const BoundarySignal& sig, std::uint32_t lanes, double v, double queue_in,
                              double incident_factor, double sat_factor, const AtdmEffect& atdm) {
  const double cycle = sig.cycle_length_s;
  const double lane_count = static_cast<double>(lanes);
  SignalOutcome out;
  out.green_s = clamp_keep_nan(sig.effective_green_s + atdm.green_s, 1.0, cycle - 1.0);
  out.sat_flow_veh_h_ln = incident_factor * (sig.sat_flow_veh_h_ln * sat_factor) * atdm.sat_flow;
  const double c = lane_count * out.sat_flow_veh_h_ln * out.green_s / cycle;
  out.capacity_veh_h = c;
  const double x = c > 0.0 ? v / c : std::numeric_limits<double>::infinity();

  const double lambda = out.green_s / cycle;
  const double p = min_ignore_nan(sig.platoon_ratio * lambda, 1.0);
  // Uniform delay with the platoon terms. With every arrival on green (P = 1)
  // no vehicle waits: the expression tends to 0 from every side, and at
  // X >= 1 it would be 0/0.
  double d1 = 0.0;
  if (!(lambda >= 1.0) && !(p >= 1.0)) {
    const double xc = min_ignore_nan(x, 1.0);
    const double y = xc * lambda;
    d1 = 0.5 * cycle * ((1.0 - lambda) * (1.0 - lambda)) * ((1.0 - p) / (1.0 - lambda)) *
         ((1.0 - y) / (1.0 - xc * p)) * (1.0 + y * (1.0 - p / lambda) / (1.0 - lambda)) / (1.0 - y);
  }
  // Without capacity (c <= 0, so X = +inf) a positive demand is never
  // served: the incremental and initial-queue delays take their limit +inf,
  // where the closed forms would give inf - inf or 0 * inf.
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const bool unserved = c <= 0.0 && v > 0.0;
  const double d2 =
      unserved ? kInf
               : 225.0 * ((x - 1.0) +
                          std::sqrt((x - 1.0) * (x - 1.0) + 8.0 * sig.k_factor * sig.i_factor * x / (0.25 * c)));

  const double qb = queue_in;
  double d3 = 0.0;
  if (qb > 0.0 && unserved) {
    d3 = kInf;
  } else if (qb > 0.0 && v > 0.0) {
    constexpr double kT = kPeriodH;
    double t = kT;
    double y = (v - c) * kT;
    if (!(v >= c)) {
      t = min_ignore_nan(qb / (c - v), kT);
      y = 0.0;
    }
    const double qe = qb + (v - c) * t;
    d3 = ((qe * qe - y * y) / (2.0 * c) + (qb + qe - y) * t / 2.0 - qb * qb / (2.0 * c)) * 3600.0 / (kT * v);
  }
  if (v > 0.0) {
    const double span_h = v < c ? min_ignore_nan(qb / (c - v), kPeriodH) : kPeriodH;
    out.residual_queue_veh = max_ignore_nan(0.0, qb + (v - c) * span_h);
  } else {
    out.residual_queue_veh = qb;
  }
  out.control_delay_s = d1 + d2 + d3;
  return out;
}

Result<UrbanScenarioResult> evaluate_scenario(Evaluation& ev, const UrbanScenario& s) {
  const std::size_t n = ev.base.segments.size();
  const std::vector<double> carried =
      ev.previous_day == s.day ? std::move(ev.queues) : std::vector<double>(n, 0.0);
  std::vector<double> residual(n, 0.0);

  const auto [speed_factor, sat_factor] = weather_factors(s.weather, s.rate_in_h);
  const AtdmEffect atdm = atdm_effect(ev.r.atdm_strategies, s);

  // Each subject-direction incident, in list order, to the segment it
  // reaches (intersection 0 reaches none).
  std::vector<SegmentIncidents> reach;
  if (!s.incident_indices.empty()) {
    reach.resize(n);
    for (std::size_t idx : s.incident_indices) {
      const UrbanIncident& inc = ev.incidents[idx];
      if (!inc.subject_direction) continue;
      if (!inc.at_intersection && inc.location_index < n) {
        const std::size_t i = inc.location_index;
        reach[i].on_segment.add(inc, ev.base.segments[i].n_through_lanes);
      }
      if (inc.at_intersection && inc.location_index >= 1 && inc.location_index - 1 < n) {
        const std::size_t i = inc.location_index - 1;
        reach[i].at_signal.add(inc, ev.base.segments[i].n_through_lanes);
      }
    }
  }
  const SegmentIncidents none;

  double tt = 0.0, vmt = 0.0, fftt = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const UrbanSegment& base = ev.base.segments[i];
    UrbanSegment seg = ev.templates[i];
    const std::uint32_t lanes = base.n_through_lanes;
    const double lanes_at_least_1 = static_cast<double>(std::max<std::uint32_t>(lanes, 1));
    const double ffs = base.base_ffs_mph.value_or(std::numeric_limits<double>::quiet_NaN());
    const double qb = max_ignore_nan(carried[i], 0.0);

    const double v = base.through_demand_veh_h * s.demand_factor * atdm.demand;
    seg.through_demand_veh_h = v;
    seg.midsegment_flow_veh_h = base.midsegment_flow_veh_h ? *base.midsegment_flow_veh_h * s.demand_factor * atdm.demand : v;

    const IncidentImpact& on_segment = reach.empty() ? none.on_segment : reach[i].on_segment;
    const IncidentImpact& at_signal = reach.empty() ? none.at_signal : reach[i].at_signal;

    if (on_segment.blocked_lanes > 0) {
      const std::uint32_t closed = std::min(on_segment.blocked_lanes, lanes - 1);
      seg.n_through_lanes = std::max<std::uint32_t>(lanes - closed, 1);
    }

    // Running-time penalty of the reduced speed (weather, incident, ATDM),
    // measured from the base free-flow speed so that an ATDM speed
    // adjustment counts as well as the weather and incident factors.
    const double ffs_adjusted = ffs * atdm.ffs;
    double penalty = 0.0;
    if (ffs_adjusted > 0.0) {
      const double bracket =
          on_segment.any ? 1.0 - kIncidentSpeedFactors[on_segment.lowest_type & 3u] / lanes_at_least_1 : 1.0;
      const double reduced = ffs_adjusted * speed_factor * bracket;
      if (reduced > 0.0) {
        penalty = base.segment_length_ft *
                  (1.0 / (kFtPerSecondPerMph * reduced) - 1.0 / (kFtPerSecondPerMph * ffs));
      }
    }
    seg.midsegment_other_delay_s = base.midsegment_other_delay_s + penalty;

    const BoundarySignal& sig = ev.r.config.boundary_signals[i];
    if (!(sig.cycle_length_s - 1.0 >= 1.0)) {
      return fail("boundary_signals[" + text::display(i) + "]: cycle_length_s must be at least 2 s, got " +
                  text::display(sig.cycle_length_s));
    }
    const std::uint32_t approach_lanes = sig.approach_lanes == 0 ? lanes : sig.approach_lanes;
    double incident_factor = 1.0;
    if (at_signal.any) {
      const double open_share =
          1.0 - static_cast<double>(std::min(at_signal.blocked_lanes, lanes)) / lanes_at_least_1;
      const double speed_share = 1.0 - kIncidentSpeedFactors[at_signal.lowest_type & 3u] /
                                           static_cast<double>(std::max<std::uint32_t>(approach_lanes, 1));
      incident_factor = max_ignore_nan(0.1, open_share * speed_share);
    }
    const SignalOutcome out = boundary_signal(sig, lanes, v, qb, incident_factor, sat_factor, atdm);
    residual[i] = out.residual_queue_veh;
    seg.through_control_delay_s = out.control_delay_s;
    seg.through_capacity_veh_h = out.capacity_veh_h;
    seg.effective_green_s = out.green_s;
    seg.sat_flow_veh_h_ln = out.sat_flow_veh_h_ln;

    if (auto ok = urban_segments::analyze(seg); !ok) {
      return fail("segment " + text::display(i) + ": " + ok.error());
    }
    tt += seg.running_time_s.value_or(0.0) + seg.through_delay_s.value_or(0.0);
    vmt += v * kPeriodH * base.segment_length_ft / kFtPerMile;
    fftt += base.segment_length_ft / kFtPerMile * 3600.0 / ffs;
  }
  ev.queues = std::move(residual);
  ev.previous_day = s.day;

  UrbanScenarioResult result;
  result.travel_time_s = tt;
  result.vmt = vmt;
  result.tti = fftt > 0.0 ? max_ignore_nan(tt / fftt, 0.0) : 0.0;
  const double vehicles = atdm.demand * (ev.base_demand_sum / static_cast<double>(n) * s.demand_factor) * kPeriodH;
  result.vhd = max_ignore_nan(tt - fftt, 0.0) * vehicles / 3600.0;
  return result;
}

double rating_of(std::span<const TravelTimeObservation> observations) {
  double reliable = 0.0, total = 0.0;
  for (const TravelTimeObservation& o : observations) {
    total += o.weight;
    if (o.tti <= 2.5) reliable += o.weight;
  }
  return !observations.empty() && total > 0.0 ? 100.0 * reliable / total : 0.0;
}

}  // namespace

Result<UrbanReliability> from_json(std::string_view text) {
  auto r = json::read<UrbanReliability>(text);
  if (!r) return fail("invalid UrbanReliability JSON: " + r.error());
  return r;
}

Result<UrbanReliabilityResults> run(UrbanReliability& r) {
  const UrbanReliabilityConfig& c = r.config;
  const std::vector<ReportingDay> days = rrp_days(c);
  if (auto ok = validate(r, days); !ok) return fail(std::move(ok.error()));
  if (auto ok = check_run_work(r, days); !ok) return fail(std::move(ok.error()));
  if (auto ok = check_ranges(r); !ok) return fail(std::move(ok.error()));

  // Everything below is built aside and stored only at the end.
  UrbanFacility base = r.facility;
  auto aggregated = urban_facilities::analyze(base);
  if (!aggregated) return fail(std::move(aggregated.error()));

  std::vector<UrbanWeatherEvent> weather = generate_weather(c);
  const AdjustedCrashFrequencies frequencies = adjusted_crash_frequencies(c, weather);
  auto generated = generate_incidents(r, days, frequencies, weather);
  if (!generated) return fail(std::move(generated.error()));
  std::vector<UrbanIncident> incidents = std::move(*generated);
  std::vector<UrbanScenario> scenarios = build_scenarios(c, days, weather, incidents);

  double base_demand_sum = 0.0;
  for (const UrbanSegment& s : base.segments) base_demand_sum += s.through_demand_veh_h;
  std::vector<UrbanSegment> templates;
  templates.reserve(base.segments.size());
  for (const UrbanSegment& s : base.segments) templates.push_back(scenario_template(s));
  Evaluation ev{r, base, templates, incidents, base_demand_sum, {}, std::nullopt};

  std::vector<UrbanScenarioResult> scenario_results;
  std::vector<TravelTimeObservation> observations;
  scenario_results.reserve(scenarios.size());
  double total_tt = 0.0, total_vhd = 0.0;
  std::uint64_t nondry = 0;
  for (const UrbanScenario& s : scenarios) {
    auto result = evaluate_scenario(ev, s);
    if (!result) return fail(std::move(result.error()));
    const double weight = c.vmt_weighted ? max_ignore_nan(result->vmt, 1e-9) : 1.0;
    // A scenario without a finite travel time (or index) has no place in the
    // distribution; its result and the totals still carry the value. A travel
    // time that is not a number has an index of 0, which must not count as
    // the best possible trip.
    if (weight > 0.0 && std::isfinite(result->tti) && std::isfinite(result->travel_time_s)) {
      observations.push_back({result->tti, weight});
    }
    if (s.weather != WeatherCondition::Dry) ++nondry;
    total_vhd += result->vhd;
    total_tt += result->travel_time_s;
    scenario_results.push_back(*result);
  }

  UrbanReliabilityResults out;
  const auto count = static_cast<double>(scenarios.size());
  out.metrics = common::TravelTimeDistribution(observations).metrics();
  out.num_scenarios = scenarios.size();
  out.base_free_flow_travel_time_s = aggregated->base_free_flow_travel_time_s;
  out.mean_travel_time_s = scenarios.empty() ? 0.0 : total_tt / count;
  out.reliability_rating_urban = rating_of(observations);
  out.total_vhd = total_vhd;
  out.num_weather_events = weather.size();
  out.num_incidents = incidents.size();
  out.pct_nondry_scenarios = scenarios.empty() ? 0.0 : static_cast<double>(nondry) * 100.0 / count;

  r.facility = std::move(base);
  r.weather_events = std::move(weather);
  r.incidents = std::move(incidents);
  r.scenarios = std::move(scenarios);
  r.scenario_results = std::move(scenario_results);
  r.observations = std::move(observations);
  r.results = out;
  return out;
}

double tti_mean(const UrbanReliability& r) {
  double weighted = 0.0, total = 0.0;
  for (const TravelTimeObservation& o : r.observations) {
    weighted += o.weight * o.tti;
    total += o.weight;
  }
  return !r.observations.empty() && total > 0.0 ? weighted / total : 0.0;
}

double tti_percentile(const UrbanReliability& r, double p) {
  return common::TravelTimeDistribution(r.observations).percentile(p);
}

double reliability_rating(const UrbanReliability& r) { return rating_of(r.observations); }

Result<std::string> results_json(const UrbanReliability& r) {
  if (!r.results) return fail("run() must be called first");
  const UrbanReliabilityResults& x = *r.results;
  std::string out = "{\"num_scenarios\":" + std::to_string(x.num_scenarios);
  const auto number = [&out](const char* key, double v) {
    out += ",\"";
    out += key;
    out += "\":";
    text::append_json_number(out, v);
  };
  number("base_free_flow_travel_time_s", x.base_free_flow_travel_time_s);
  number("mean_travel_time_s", x.mean_travel_time_s);
  out += ",\"metrics\":" + common::to_json(x.metrics);
  number("reliability_rating_urban", x.reliability_rating_urban);
  number("total_vhd", x.total_vhd);
  out += ",\"num_weather_events\":" + std::to_string(x.num_weather_events);
  out += ",\"num_incidents\":" + std::to_string(x.num_incidents);
  number("pct_nondry_scenarios", x.pct_nondry_scenarios);
  out += '}';
  return out;
}

std::string str(const UrbanReliability& r) {
  return "Urban street reliability analysis with " + text::display(r.scenario_results.size()) + " scenarios";
}

std::string repr(const UrbanReliability& r) {
  return "UrbanReliability(segments=" + text::display(r.facility.segments.size()) +
         ", scenarios=" + text::display(r.scenario_results.size()) +
         ", incidents=" + text::display(r.incidents.size()) + ")";
}

Result<void> check_target_delay_reduction(std::optional<double> target_delay_reduction_pct) {
  return utils::RangeCheck()("target_delay_reduction_pct", target_delay_reduction_pct, utils::kAnyFinite).result();
}

double adaptive_signal_sat_flow_adjustment(std::optional<double> target_delay_reduction_pct) {
  // Exhibit 37-9 reports delay reductions of 3 % to 24 %; 13.5 % is the middle.
  const double q = clamp_keep_nan(target_delay_reduction_pct.value_or(13.5), 3.0, 24.0);
  return 1.0 / (1.0 - q / 100.0);
}

}  // namespace hcm::urban_reliability
