// HCM Chapter 17 reporting period, demand ratios and incidents: the days of
// the reliability reporting period, the demand at any hour relative to the
// hour the facility was counted, and incidents drawn hour by hour at every
// segment and boundary intersection from crash frequencies converted to
// dry-weather rates and raised again by the weather of the hour.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "hcm/common/prng.hpp"
#include "hcm/urban_reliability/urban_reliability.hpp"
#include "hcm/utils/numeric.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::urban_reliability {

using common::Prng;
using utils::clamp_keep_nan;
using utils::min_ignore_nan;
namespace text = utils::text;

namespace {

bool holds(const std::vector<std::uint32_t>& list, std::uint32_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Crash-frequency adjustment factor of a weather condition.
double cfaf(const std::array<double, 4>& factors, WeatherCondition weather) {
  if (weather == WeatherCondition::Dry) return 1.0;
  return factors[static_cast<std::size_t>(weather) - 1];
}

std::array<double, 4> weather_factors(const IncidentConfig& incidents) {
  return incidents.cfaf_override.value_or(kDefaultCfaf);
}

// Share of a location's incidents that block the subject direction:
// directional split on a segment, a quarter of the legs' volume at an
// intersection.
double subject_share(const UrbanReliability& r, bool at_intersection, std::size_t index) {
  const std::vector<UrbanSegment>& segments = r.facility.segments;
  const IncidentConfig& ic = r.config.incidents;
  const std::size_t k = at_intersection ? std::min(index, segments.size() - 1) : index;
  const double v = segments[k].through_demand_veh_h;
  const double o = ic.opposing_demand_veh_h && k < ic.opposing_demand_veh_h->size() ? (*ic.opposing_demand_veh_h)[k]
                                                                                      : v;
  if (!at_intersection) return v + o > 0.0 ? v / (v + o) : 0.5;
  const double denominator = 2.0 * (v + o) + 2.0 * ic.minor_leg_volume_veh_h;
  return denominator > 0.0 ? (v + o) / denominator : 0.25;
}

}  // namespace

std::vector<ReportingDay> rrp_days(const UrbanReliabilityConfig& config) {
  // Membership read once from each list, however long.
  std::array<bool, 13> in_months{};
  for (std::uint32_t m : config.months) {
    if (m < in_months.size()) in_months[m] = true;
  }
  std::array<bool, 7> in_days{};
  for (std::uint32_t w : config.days_of_week) {
    if (w < in_days.size()) in_days[w] = true;
  }
  std::vector<ReportingDay> days;
  for (std::uint64_t d = 0; d < 365; ++d) {
    const auto month = static_cast<std::uint32_t>(month_index_of_day(d) + 1);
    if (!in_months[month]) continue;
    // An unsigned 32-bit sum: it wraps for a first weekday near 2^32.
    const std::uint32_t weekday = (config.jan1_day_of_week + static_cast<std::uint32_t>(d)) % 7u;
    if (!in_days[weekday]) continue;
    days.push_back({d, month, weekday});
  }
  return days;
}

double base_demand_ratio(const UrbanReliabilityConfig& c) {
  return hourly_demand_ratio(c.count_day_of_week, c.count_hour, c.functional_class) *
         day_of_week_demand_ratio(c.count_day_of_week) * monthly_demand_ratio(c.count_month, c.functional_class);
}

AdjustedCrashFrequencies adjusted_crash_frequencies(const UrbanReliabilityConfig& config,
                                                    std::span<const UrbanWeatherEvent> events) {
  double r1 = 0.0, r2 = 0.0, s1 = 0.0, s2 = 0.0;
  for (const UrbanWeatherEvent& e : events) {
    const double drying = utils::max_ignore_nan(e.wet_duration_h - e.duration_h, 0.0);
    if (e.is_snow) {
      s1 += e.duration_h;
      s2 += drying;
    } else {
      r1 += e.duration_h;
      r2 += drying;
    }
  }
  const std::array<double, 4> f = weather_factors(config.incidents);
  const double dry = 17520.0 - r1 - r2 - s1 - s2;
  const double weighted = dry + r1 * f[0] + r2 * f[1] + s1 * f[2] + s2 * f[3];
  auto adjust = [weighted](const std::vector<double>& in) {
    std::vector<double> out(in);
    if (weighted > 0.0) {
      for (double& x : out) x = x * 8760.0 * 2.0 / weighted;
    }
    return out;
  };
  return {adjust(config.incidents.segment_crash_frequencies), adjust(config.incidents.intersection_crash_frequencies)};
}

Result<std::vector<UrbanIncident>> generate_incidents(const UrbanReliability& r, std::span<const ReportingDay> days,
                                                      const AdjustedCrashFrequencies& frequencies,
                                                      std::span<const UrbanWeatherEvent> events,
                                                      std::uint64_t max_incidents) {
  std::vector<UrbanIncident> incidents;
  const UrbanReliabilityConfig& config = r.config;
  const std::array<double, 4> factors = weather_factors(config.incidents);
  const FunctionalClass fc = config.functional_class;
  const std::size_t n = r.facility.segments.size();
  Prng rng(config.incident_seed);
  // The run checks these counts first; a direct caller gets no incidents
  // rather than a read past the lists.
  if (n == 0 || frequencies.segments.size() != n || frequencies.intersections.size() != n + 1) return incidents;

  for (const ReportingDay& day : days) {
    double crash_multiplier = 1.0;
    for (const AtdmStrategy& s : r.atdm_strategies) {
      if ((s.months.empty() || holds(s.months, day.month)) &&
          (s.days_of_week.empty() || holds(s.days_of_week, day.weekday))) {
        crash_multiplier *= s.crash_frequency_adjustment;
      }
    }
    const double dow_ratio = day_of_week_demand_ratio(day.weekday);
    const double month_ratio = monthly_demand_ratio(day.month, fc);

    for (std::uint32_t h = 0; h < 24; ++h) {
      const WeatherCondition weather = weather_condition_at(events, day.day, h, 1.0).condition;
      const double hour_ratio = hourly_demand_ratio(day.weekday, h, fc);
      for (std::size_t loc = 0; loc < 2 * n + 1; ++loc) {
        const bool at_intersection = loc >= n;
        const std::size_t index = at_intersection ? loc - n : loc;
        const double f = at_intersection ? frequencies.intersections[index] : frequencies.segments[index];
        const double share = at_intersection ? kIntersectionCrashShare : kSegmentCrashShare;
        const double lambda = f * cfaf(factors, weather) * crash_multiplier / share / 8760.0 * hour_ratio * 24.0 *
                              dow_ratio * month_ratio;
        const std::array<double, 12>& probabilities =
            incident_probabilities(at_intersection, config.incidents.shoulder_present);

        for (std::size_t cat = 0; cat < kIncidentCategories.size(); ++cat) {
          const double p = probabilities[cat];
          if (!(p > 0.0)) continue;
          if (!(rng.next_f64() > std::exp(-lambda * p))) continue;

          const IncidentCategory category = kIncidentCategories[cat];
          const double mu = mean_incident_duration_h(weather, category.incident_type);
          const double u = clamp_keep_nan(rng.next_f64(), 1e-12, 0.999999999999);
          const double sample = gamma_quantile(mu, 0.8 * mu, u);
          const double duration = std::round(min_ignore_nan(sample, 24.0 - h) * 4.0) * 0.25;
          if (!(duration > 0.0)) continue;

          // The count is known only as the incidents are drawn: the drawing
          // stops at the first one past the limit.
          if (incidents.size() >= max_incidents) {
            return fail("incidents: more than " + text::display(max_incidents) +
                        " incidents (segment_crash_frequencies, intersection_crash_frequencies) exceed the limit of " +
                        text::display(max_incidents));
          }
          const bool subject = subject_share(r, at_intersection, index) >= rng.next_f64();
          incidents.push_back({day.day, index, duration, h, category.lane_location, category.incident_type, weather,
                               at_intersection, subject});
        }
      }
    }
  }
  return incidents;
}

}  // namespace hcm::urban_reliability
