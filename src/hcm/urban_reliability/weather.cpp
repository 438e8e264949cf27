// HCM Chapter 17 weather: a two-year synthetic record of precipitation
// events, at most one a day, from the twelve monthly statistics, and the
// gamma and normal quantile functions it samples with.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "hcm/common/prng.hpp"
#include "hcm/urban_reliability/urban_reliability.hpp"
#include "hcm/utils/numeric.hpp"

namespace hcm::urban_reliability {

using common::Prng;
using utils::clamp_keep_nan;
using utils::min_ignore_nan;

namespace {

// The clamp keeps each uniform draw off 0 and 1, so the normal tail's log stays finite and the
// gamma bracket search has a reachable target. A NaN draw passes through clamp_keep_nan unchanged.
constexpr double kQuantileLow = 1e-12;
constexpr double kQuantileHigh = 0.999999999999;

// Rounds to the nearest quarter hour. For example, 2.4 h becomes round(9.6) = 10 quarters, which
// is 2.5 h.
double round_quarter_hour(double h) { return std::round(h * 4.0) * 0.25; }

// Lanczos approximation of ln Γ(a), a > 0.
double log_gamma(double a) {
  const double s = 1.000000000190015 + 76.18009172947146 / (a + 1.0) - 86.50532032941678 / (a + 2.0) +
                   24.01409824083091 / (a + 3.0) - 1.231739572450155 / (a + 4.0) +
                   0.001208650973866179 / (a + 5.0) - 5.395239384953e-06 / (a + 6.0);
  return std::log(2.5066282746310007 * s / a) - (a + 5.5) + (a + 0.5) * std::log(a + 5.5);
}

// Acklam's coefficients.
constexpr double kA[6] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                          1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
constexpr double kB[5] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                          6.680131188771972e+01, -1.328068155288572e+01};
constexpr double kC[6] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                          -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
constexpr double kD[4] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                          3.754408661907416e+00};
constexpr double kLowBreak = 0.02425;
constexpr double kHighBreak = 0.97575;

// Serves q below kLowBreak directly. inverse_normal_cdf also negates it at 1 - q for the upper
// tail, so the two tails mirror each other about 0.5.
double lower_tail(double q) {
  const double r = std::sqrt(-2.0 * std::log(q));
  return (((((kC[0] * r + kC[1]) * r + kC[2]) * r + kC[3]) * r + kC[4]) * r + kC[5]) /
         ((((kD[0] * r + kD[1]) * r + kD[2]) * r + kD[3]) * r + 1.0);
}

}  // namespace

// Regularized lower incomplete gamma P(a, x), and 0 for any non-positive a or x. It sums the
// series when x < a + 1 and otherwise returns 1 - Q from the continued fraction. Each loop stops
// at a relative change of 1e-14 or after 500 iterations.
double gamma_p(double a, double x) {
  if (a <= 0.0 || x <= 0.0) return 0.0;
  const double gln = log_gamma(a);
  if (x < a + 1.0) {
    double term = 1.0 / a;
    double sum = term;
    double n = a;
    for (int i = 0; i < 500; ++i) {
      n += 1.0;
      term *= x / n;
      sum += term;
      if (std::fabs(term) < std::fabs(sum) * 1e-14) break;
    }
    // The prefactor x^a e^-x / Γ(a) is built in log space, so a large a or x does not overflow
    // before the product.
    return sum * std::exp(a * std::log(x) - x - gln);
  }
  // Modified Lentz continued fraction for Q(a, x).
  constexpr double kTiny = 1e-300;
  double b = x + 1.0 - a;
  // The large c stands in for 1/0 at the start of the fraction. The kTiny floors below keep d and
  // c from ever being divided as zero.
  double c = 1e300;
  double d = 1.0 / b;
  double h = d;
  for (int i = 1; i < 500; ++i) {
    const double an = -static_cast<double>(i) * (static_cast<double>(i) - a);
    b += 2.0;
    d = an * d + b;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = b + an / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1.0 / d;
    const double step = d * c;
    h *= step;
    if (std::fabs(step - 1.0) < 1e-14) break;
  }
  return 1.0 - std::exp(a * std::log(x) - x - gln) * h;
}

double gamma_quantile(double mean, double sd, double q) {
  const double a = (mean / sd) * (mean / sd);
  const double theta = sd * sd / mean;
  double hi = mean + 30.0 * sd;
  // Doubling stops once past 1e12; a bracket that cannot grow (zero or
  // negative) stops it too, so no input loops for ever.
  while (hi > 0.0 && gamma_p(a, hi / theta) < q) {
    hi *= 2.0;
    if (hi > 1e12) break;
  }
  // Bisection keeps P(lo) < q <= P(hi). It stops after 200 halvings or once the bracket is
  // narrower than about 1e-12 times hi + 1.
  double lo = 0.0;
  for (int i = 0; i < 200; ++i) {
    const double mid = (lo + hi) / 2.0;
    if (gamma_p(a, mid / theta) < q) {
      lo = mid;
    } else {
      hi = mid;
    }
    if ((hi + 1.0) * 1e-12 > hi - lo) break;
  }
  return (lo + hi) / 2.0;
}

double inverse_normal_cdf(double q) {
  if (q < kLowBreak) return lower_tail(q);
  if (q <= kHighBreak) {
    const double c = q - 0.5;
    const double r = c * c;
    return (((((kA[0] * r + kA[1]) * r + kA[2]) * r + kA[3]) * r + kA[4]) * r + kA[5]) * c /
           (((((kB[0] * r + kB[1]) * r + kB[2]) * r + kB[3]) * r + kB[4]) * r + 1.0);
  }
  return -lower_tail(1.0 - q);
}

std::vector<UrbanWeatherEvent> generate_weather(const UrbanReliabilityConfig& config) {
  std::vector<UrbanWeatherEvent> events;
  Prng rng(config.weather_seed);
  // Runs two 365-day years. The second year reuses the same monthly statistics but takes fresh
  // draws from the same generator.
  for (std::uint64_t d = 0; d < 730; ++d) {
    const std::size_t m = month_index_of_day(d < 365 ? d : d - 365);
    // A month without statistics is skipped before any draw, so it consumes no random numbers.
    if (m >= config.weather.size()) continue;
    const MonthlyWeather& w = config.weather[m];
    // Daily chance of precipitation. For example, 6 precipitation days in a 30-day month gives p =
    // 0.2.
    const double p = w.days_with_precip / static_cast<double>(kDaysInMonth[m]);

    const double u1 = rng.next_f64();
    // The negated test also skips the day when p is NaN.
    if (!(u1 < p && p > 0.0)) continue;
    const double z = inverse_normal_cdf(clamp_keep_nan(rng.next_f64(), kQuantileLow, kQuantileHigh));
    // z is drawn before this check, so a day dropped here has still consumed two draws.
    if (w.precip_rate_in_h <= 0.0 || w.total_precip_in <= 0.0) continue;

    // Event temperature is normal about the monthly mean with a standard deviation of 5 °F.
    const double temperature = w.mean_temp_f + 5.0 * z;
    const bool snow = temperature < 32.0;
    // Snow statistics are drawn around ten times the water equivalent.
    const double k = snow ? 10.0 : 1.0;
    // The rate and the amount share this one quantile, so a high-rate event is also a large-amount
    // event.
    const double q = clamp_keep_nan(rng.next_f64(), kQuantileLow, kQuantileHigh);

    const double mean_rate = w.precip_rate_in_h * k;
    // Passing the mean as the standard deviation gives shape 1.
    const double rate = gamma_quantile(mean_rate, mean_rate, q);
    const double mean_amount = w.total_precip_in / w.days_with_precip * k;
    const double amount_sd = min_ignore_nan(2.5 * mean_amount, 0.65 * k);
    const double amount = gamma_quantile(mean_amount, amount_sd, q);
    // Hours needed to deliver the amount at the rate, capped at one day.
    const double dur = min_ignore_nan(amount / rate, 24.0);

    // The start is uniform over the hours that leave room for the duration, and never later than
    // 23.75.
    const double start = min_ignore_nan(23.75, round_quarter_hour(rng.next_f64() * (24.0 - dur)));
    const double duration = min_ignore_nan(round_quarter_hour(dur), 24.0 - start);
    double drying = 0.888 * std::exp(-0.007 * temperature);
    if (!snow && (start < 6.0 || start >= 18.0)) drying += 0.19;  // night-time drying is slower
    const double extra = snow ? config.snow_runoff_h : 0.083;
    // Example for rain at 50 °F starting by day: drying = 0.888·e^-0.35 ≈ 0.626. With duration 1,
    // the sum is 1.709 h, which rounds to 1.75 h; it is then clipped at midnight.
    const double wet = min_ignore_nan(round_quarter_hour(extra + duration + drying), 24.0 - start);

    events.push_back({d, temperature, rate, amount, start, duration, wet, snow});
  }
  return events;
}

// Returns the first event on that day whose precipitation overlaps the window, else whose wet tail
// does. A window touching both reports precipitation. The returned pointer aims into events, so
// the span must outlive the result. Without a match the result is empty.
WeatherAt weather_condition_at(std::span<const UrbanWeatherEvent> events, std::uint64_t day, double t0,
                               double width) {
  for (const UrbanWeatherEvent& e : events) {
    if (e.day != day) continue;
    if (e.duration_h > 0.0 && t0 + width > e.start_h && t0 < e.start_h + e.duration_h) {
      return {e.is_snow ? WeatherCondition::Snow : WeatherCondition::Rain, &e};
    }
    if (t0 + width > e.start_h + e.duration_h && t0 < e.start_h + e.wet_duration_h) {
      return {e.is_snow ? WeatherCondition::WetAfterSnow : WeatherCondition::WetAfterRain, &e};
    }
  }
  return {};
}

}  // namespace hcm::urban_reliability
