// Weather generation, the gamma and normal quantiles, the reporting-period
// calendar, demand ratios, crash-frequency conversion and incident draws.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "hcm/common/prng.hpp"
#include "hcm/urban_reliability/urban_reliability.hpp"

namespace {

using namespace hcm::urban_reliability;
using hcm::common::Prng;

std::vector<double> draws(std::uint64_t seed, int n) {
  Prng rng(seed);
  std::vector<double> out;
  for (int i = 0; i < n; ++i) out.push_back(rng.next_f64());
  return out;
}

double clamp_q(double u) { return u < 1e-12 ? 1e-12 : (u > 0.999999999999 ? 0.999999999999 : u); }

TEST(UrbanGamma, MatchesClosedFormsAndInvertsItself) {
  // P(1, x) = 1 - e^-x (series below x = 2, continued fraction above).
  for (double x : {0.1, 1.0, 1.9, 2.5, 10.0}) EXPECT_NEAR(gamma_p(1.0, x), 1.0 - std::exp(-x), 1e-12) << x;
  // P(2, x) = 1 - (1 + x) e^-x
  for (double x : {0.5, 3.0, 8.0}) EXPECT_NEAR(gamma_p(2.0, x), 1.0 - (1.0 + x) * std::exp(-x), 1e-12) << x;
  EXPECT_EQ(gamma_p(0.0, 1.0), 0.0);
  EXPECT_EQ(gamma_p(1.0, 0.0), 0.0);
  EXPECT_EQ(gamma_p(-1.0, 1.0), 0.0);

  for (double q : {0.05, 0.5, 0.95}) {
    const double mean = 0.7, sd = 0.56;  // shape 1.5625
    const double a = (mean / sd) * (mean / sd), theta = sd * sd / mean;
    EXPECT_NEAR(gamma_p(a, gamma_quantile(mean, sd, q) / theta), q, 1e-9) << q;
  }
  const double tiny = gamma_quantile(1.0, 0.8, 1e-12);
  EXPECT_GT(tiny, 0.0);
  EXPECT_LT(tiny, 1e-3);
  // The bracket grows until P reaches q (shape 1: the exponential quantile).
  // (1 - P is only good to about 1e-16 there, hence the loose tolerance.)
  EXPECT_NEAR(gamma_quantile(1.0, 1.0, 0.999999999999), -std::log(1e-12), 1e-3);
}

TEST(UrbanGamma, InverseNormalAcrossItsThreeBranches) {
  EXPECT_EQ(inverse_normal_cdf(0.5), 0.0);
  EXPECT_NEAR(inverse_normal_cdf(0.975), 1.959963984540054, 2e-9);  // central
  EXPECT_NEAR(inverse_normal_cdf(0.01), -2.326347874040841, 5e-9);  // lower tail
  EXPECT_NEAR(inverse_normal_cdf(0.99), 2.326347874040841, 5e-9);   // upper tail
  EXPECT_EQ(inverse_normal_cdf(0.99), -inverse_normal_cdf(1.0 - 0.99));
  EXPECT_LT(inverse_normal_cdf(1e-12), -7.0);
}

UrbanReliabilityConfig wet_config(double days_with_precip, double temp_f) {
  UrbanReliabilityConfig c;
  for (std::size_t m = 0; m < 12; ++m) {
    c.weather[m] = {2.0, 0.0, days_with_precip, temp_f, 0.1};
  }
  return c;
}

TEST(UrbanWeather, DefaultStatisticsGiveNoEvents) {
  EXPECT_TRUE(generate_weather(UrbanReliabilityConfig{}).empty());
}

TEST(UrbanWeather, EveryDayWetGivesWellFormedEvents) {
  for (double temp : {70.0, 10.0}) {
    const UrbanReliabilityConfig c = wet_config(31.0, temp);  // at or above every month's days
    const auto events = generate_weather(c);
    ASSERT_EQ(events.size(), 730u);
    for (std::size_t i = 0; i < events.size(); ++i) {
      const UrbanWeatherEvent& e = events[i];
      EXPECT_EQ(e.day, i);
      EXPECT_EQ(e.is_snow, e.temperature_f < 32.0);
      EXPECT_LE(e.start_h, 23.75);
      for (double h : {e.start_h, e.duration_h, e.wet_duration_h}) EXPECT_EQ(std::fmod(h * 4.0, 1.0), 0.0);
      EXPECT_LE(e.start_h + e.duration_h, 24.0);
      EXPECT_LE(e.start_h + e.wet_duration_h, 24.0);
      EXPECT_GE(e.wet_duration_h, e.duration_h);
      EXPECT_GT(e.rate_in_h, 0.0);
    }
  }
  // Snow statistics are drawn around ten times the water equivalent.
  double rain = 0.0, snow = 0.0;
  for (const auto& e : generate_weather(wet_config(31.0, 70.0))) rain += e.amount_in;
  for (const auto& e : generate_weather(wet_config(31.0, -50.0))) snow += e.amount_in;
  EXPECT_GT(snow, 5.0 * rain);
}

// The draw order: one draw per dry day, two per wet day without rate or
// total, four per event (wet test, temperature, shared quantile, start).
TEST(UrbanWeather, ConsumesDrawsInTheStatedOrder) {
  const std::uint64_t seed = 1234;
  UrbanReliabilityConfig c;
  c.weather_seed = seed;
  c.weather[0] = {0.0, 0.0, 31.0, 50.0, 0.1};  // January: wet every day, no total: 2 draws a day
  c.weather[1] = {2.0, 0.0, 28.0, 50.0, 0.1};  // February: an event every day
  const auto events = generate_weather(c);
  ASSERT_FALSE(events.empty());
  const std::vector<double> u = draws(seed, 62 + 8);
  const UrbanWeatherEvent& first = events[0];
  EXPECT_EQ(first.day, 31u);
  EXPECT_EQ(first.temperature_f, 50.0 + 5.0 * inverse_normal_cdf(clamp_q(u[63])));
  EXPECT_EQ(events[1].day, 32u);
  EXPECT_EQ(events[1].temperature_f, 50.0 + 5.0 * inverse_normal_cdf(clamp_q(u[67])));

  // March to December dry: 1 draw a day. The second year's January again
  // takes two draws a day, so its February events start 365 days later.
  std::size_t second_year = 0;
  for (const auto& e : events) second_year += e.day >= 365;
  EXPECT_EQ(second_year, 28u);
  EXPECT_EQ(events[28].day, 365u + 31u);

  // Seed 0 is replaced by the generator's constant.
  UrbanReliabilityConfig zero = wet_config(10.0, 40.0), constant = zero;
  zero.weather_seed = 0;
  constant.weather_seed = Prng::kZeroSeedReplacement;
  const auto a = generate_weather(zero), b = generate_weather(constant);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].start_h, b[i].start_h);
}

TEST(UrbanWeather, ConditionOfAWindow) {
  const std::vector<UrbanWeatherEvent> events = {
      {3, 50.0, 0.1, 0.5, 8.0, 1.0, 2.5, false},   // rain 8-9, wet until 10.5
      {3, 20.0, 1.0, 5.0, 8.0, 2.0, 3.0, true},    // same day, never reached while the first matches
      {4, 20.0, 1.0, 5.0, 23.75, 0.25, 0.25, true},
  };
  struct Case {
    std::uint64_t day;
    double t0, width;
    WeatherCondition expected;
    const UrbanWeatherEvent* event;
  };
  const Case cases[] = {
      {3, 7.75, 0.25, WeatherCondition::Dry, nullptr},            // ends where the rain starts
      {3, 7.9, 0.25, WeatherCondition::Rain, &events[0]},
      {3, 8.75, 0.25, WeatherCondition::Rain, &events[0]},
      {3, 9.0, 0.25, WeatherCondition::WetAfterRain, &events[0]},
      {3, 10.25, 0.25, WeatherCondition::WetAfterRain, &events[0]},
      {3, 10.5, 0.25, WeatherCondition::WetAfterSnow, &events[1]},  // the first event no longer matches
      {3, 11.0, 1.0, WeatherCondition::Dry, nullptr},
      {4, 23.0, 1.0, WeatherCondition::Snow, &events[2]},
      {5, 8.0, 1.0, WeatherCondition::Dry, nullptr},
  };
  for (const Case& k : cases) {
    const WeatherAt at = weather_condition_at(events, k.day, k.t0, k.width);
    EXPECT_EQ(at.condition, k.expected) << k.day << " " << k.t0;
    EXPECT_EQ(at.event, k.event) << k.day << " " << k.t0;
  }
}

TEST(UrbanCalendar, ReportingDays) {
  EXPECT_EQ(month_index_of_day(0), 0u);
  EXPECT_EQ(month_index_of_day(30), 0u);
  EXPECT_EQ(month_index_of_day(31), 1u);
  EXPECT_EQ(month_index_of_day(364), 11u);

  UrbanReliabilityConfig c;
  EXPECT_EQ(rrp_days(c).size(), 260u);  // 52 weeks and one Sunday
  EXPECT_EQ(rrp_days(c).front().day, 1u);  // 1 January is a Sunday

  c.jan1_day_of_week = 6;
  c.days_of_week = {0, 6};
  const auto weekend = rrp_days(c);
  ASSERT_GE(weekend.size(), 2u);
  EXPECT_EQ(weekend[0].day, 0u);
  EXPECT_EQ(weekend[0].weekday, 6u);
  EXPECT_EQ(weekend[1].day, 1u);
  EXPECT_EQ(weekend[1].weekday, 0u);

  c.months = {2};
  c.days_of_week = {0, 1, 2, 3, 4, 5, 6};
  const auto february = rrp_days(c);
  ASSERT_EQ(february.size(), 28u);
  EXPECT_EQ(february.front().day, 31u);
  EXPECT_EQ(february.back().month, 2u);

  c.months = {13};
  EXPECT_TRUE(rrp_days(c).empty());
  c.months = {1};
  c.days_of_week = {7};
  EXPECT_TRUE(rrp_days(c).empty());

  // The weekday sum wraps as an unsigned 32-bit value: day 0 is
  // (2^32 - 1) mod 7 = 3, day 1 wraps to 0 (unwrapped it would be 4).
  c.days_of_week = {0};
  c.jan1_day_of_week = 4294967295u;
  EXPECT_EQ(rrp_days(c).front().day, 1u);
}

TEST(UrbanDemand, RatiosAndTheirLookups) {
  UrbanReliabilityConfig c;  // January, Tuesday, 7:00, principal arterial
  EXPECT_EQ(base_demand_ratio(c), 0.071 * 0.98 * 0.831);
  c.count_hour = 31;  // row 31 mod 24
  EXPECT_EQ(base_demand_ratio(c), 0.071 * 0.98 * 0.831);
  c.count_day_of_week = 6;  // weekend table
  EXPECT_EQ(base_demand_ratio(c), 0.024 * 0.99 * 0.831);
  EXPECT_EQ(monthly_demand_ratio(0, FunctionalClass::Expressway), 0.802);
  EXPECT_EQ(monthly_demand_ratio(13, FunctionalClass::UrbanMinorArterial), 0.903);
  EXPECT_EQ(day_of_week_demand_ratio(9), 0.98);
  EXPECT_EQ(hourly_demand_ratio(7, 17, FunctionalClass::Expressway), 0.090);  // 7 is not a weekend day
}

TEST(UrbanIncidents, CrashFrequenciesTakeTheWetHoursOut) {
  UrbanReliabilityConfig c;
  c.incidents.segment_crash_frequencies = {10.0, 0.0};
  c.incidents.intersection_crash_frequencies = {5.0, 6.0, 7.0};
  const auto none = adjusted_crash_frequencies(c, {});
  EXPECT_EQ(none.segments, (std::vector<double>{10.0 * 8760.0 * 2.0 / 17520.0, 0.0}));
  EXPECT_EQ(none.intersections.size(), 3u);

  // Rain 1 h wet 1 h more; snow 2 h wet 0.5 h more: W = 17520 - 4.5 + 2 + 3 + 3 + 1.375
  const std::vector<UrbanWeatherEvent> events = {{0, 50, 0.1, 0.1, 8, 1, 2, false}, {1, 20, 1, 2, 8, 2, 2.5, true}};
  const double w = 17520.0 - 1.0 - 1.0 - 2.0 - 0.5 + 1.0 * 2.0 + 1.0 * 3.0 + 2.0 * 1.5 + 0.5 * 2.75;
  EXPECT_EQ(adjusted_crash_frequencies(c, events).segments[0], 10.0 * 8760.0 * 2.0 / w);
  c.incidents.cfaf_override = std::array<double, 4>{1.0, 1.0, 1.0, 1.0};
  EXPECT_EQ(adjusted_crash_frequencies(c, events).segments[0], 10.0);
}

UrbanReliability incident_record(double segment_crashes, bool shoulder) {
  UrbanReliability r;
  UrbanSegment s;
  s.segment_length_ft = 1320;
  s.n_through_lanes = 2;
  s.through_demand_veh_h = 800;
  r.facility.segments = {s, s};
  r.config.incidents.segment_crash_frequencies = {segment_crashes, segment_crashes};
  r.config.incidents.intersection_crash_frequencies = {segment_crashes, segment_crashes, segment_crashes};
  r.config.incidents.shoulder_present = shoulder;
  return r;
}

std::vector<UrbanIncident> incidents_of(const UrbanReliability& r) {
  const auto days = rrp_days(r.config);
  return generate_incidents(r, days, adjusted_crash_frequencies(r.config, {}), {}).value();
}

TEST(UrbanIncidents, ZeroFrequencyGivesNone) {
  EXPECT_TRUE(incidents_of(incident_record(0.0, true)).empty());
  UrbanReliability one = incident_record(0.0, true);
  one.config.incidents.segment_crash_frequencies = {0.0, 400.0};
  const auto incidents = incidents_of(one);
  ASSERT_FALSE(incidents.empty());
  for (const auto& i : incidents) {
    EXPECT_FALSE(i.at_intersection);
    EXPECT_EQ(i.location_index, 1u);
  }
}

TEST(UrbanIncidents, WellFormedAndReproducible) {
  for (bool shoulder : {true, false}) {
    const UrbanReliability r = incident_record(300.0, shoulder);
    const auto a = incidents_of(r);
    ASSERT_GT(a.size(), 50u);
    bool on_shoulder = false;
    for (const UrbanIncident& i : a) {
      EXPECT_GT(i.duration_h, 0.0);
      EXPECT_EQ(std::fmod(i.duration_h * 4.0, 1.0), 0.0);
      EXPECT_LE(static_cast<double>(i.start_hour) + i.duration_h, 24.0);
      EXPECT_LE(i.lane_location, 2u);
      EXPECT_LE(i.incident_type, 3u);
      EXPECT_LT(i.location_index, i.at_intersection ? 3u : 2u);
      on_shoulder = on_shoulder || i.lane_location == 2;
    }
    EXPECT_EQ(on_shoulder, shoulder);
    const auto b = incidents_of(r);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k) {
      EXPECT_EQ(a[k].day, b[k].day);
      EXPECT_EQ(a[k].duration_h, b[k].duration_h);
      EXPECT_EQ(a[k].subject_direction, b[k].subject_direction);
    }
  }
}

TEST(UrbanIncidents, CountLimit) {
  // The limit admits exactly its count; the drawing stops at the first
  // incident beyond it.
  const UrbanReliability r = incident_record(300.0, true);
  const auto days = rrp_days(r.config);
  const auto frequencies = adjusted_crash_frequencies(r.config, {});
  const std::vector<UrbanIncident> all = incidents_of(r);
  ASSERT_GT(all.size(), 1000u);
  const auto at = generate_incidents(r, days, frequencies, {}, all.size());
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(at->size(), all.size());
  const auto past = generate_incidents(r, days, frequencies, {}, all.size() - 1);
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error(), "incidents: more than " + std::to_string(all.size() - 1) +
                              " incidents (segment_crash_frequencies, intersection_crash_frequencies) exceed the "
                              "limit of " + std::to_string(all.size() - 1));
}

TEST(UrbanIncidents, StrategiesScaleTheCrashRate) {
  UrbanReliability r = incident_record(300.0, true);
  const std::size_t base = incidents_of(r).size();
  r.atdm_strategies.push_back({});
  r.atdm_strategies.back().crash_frequency_adjustment = 0.0;  // every day: no incident can occur
  EXPECT_TRUE(incidents_of(r).empty());
  r.atdm_strategies.back().months = {13};  // applies on no day
  EXPECT_EQ(incidents_of(r).size(), base);
  // A facility without segments or with short frequency lists gives none.
  UrbanReliability empty;
  EXPECT_TRUE(incidents_of(empty).empty());
}

}  // namespace

namespace {

TEST(UrbanIncidents, SubjectDirectionShare) {
  UrbanReliability r = incident_record(300.0, true);
  r.config.incidents.opposing_demand_veh_h = std::vector<double>{0.0};  // segment 1 falls back to its own demand
  bool segment1_other_direction = false;
  for (const auto& i : incidents_of(r)) {
    if (!i.at_intersection && i.location_index == 0) {
      EXPECT_TRUE(i.subject_direction);  // share 1
    }
    if (!i.at_intersection && i.location_index == 1) segment1_other_direction |= !i.subject_direction;
  }
  EXPECT_TRUE(segment1_other_direction);  // share 0.5
  r.config.incidents.minor_leg_volume_veh_h = 1e12;  // intersection share near 0
  for (const auto& i : incidents_of(r)) {
    if (i.at_intersection) {
      EXPECT_FALSE(i.subject_direction);
    }
  }
}

}  // namespace
