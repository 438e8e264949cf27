/*
 * Holds the Chapter 17 lookup tables and the small index functions that map a calendar day, hour,
 * functional class, location or weather to a row and column of them. The demand-ratio tables are
 * exported for direct reads, while the incident tables stay private and are reached only through
 * incident_probabilities and mean_incident_duration_h. Day-of-week, hour, month and incident-type
 * arguments are folded or clamped into their table's range; enum arguments index directly.
 */
#include "hcm/urban_reliability/exhibits.hpp"

namespace hcm::urban_reliability {

namespace {

// Cumulative days at the end of January through November of a 365-day year; December needs no
// entry because any day past the last end falls into index 11.
constexpr std::array<std::uint32_t, 11> kMonthEnds = {31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// The enumerator's value is the column: Expressway 0, UrbanPrincipalArterial 1, UrbanMinorArterial
// 2.
constexpr std::size_t column(FunctionalClass fc) noexcept { return static_cast<std::size_t>(fc); }

// Segment, shoulder present / absent; intersection, present / absent.
constexpr std::array<std::array<double, 12>, 4> kIncidentProbabilities = {{
    {0.036, 0.083, 0.028, 0.030, 0.020, 0.160, 0.456, 0.089, 0.059, 0.017, 0.014, 0.007},
    {0.091, 0.209, 0.028, 0.030, 0.0, 0.0, 0.473, 0.093, 0.059, 0.017, 0.0, 0.0},
    {0.037, 0.061, 0.018, 0.026, 0.018, 0.150, 0.486, 0.086, 0.084, 0.013, 0.018, 0.003},
    {0.100, 0.165, 0.018, 0.026, 0.0, 0.0, 0.503, 0.089, 0.084, 0.013, 0.0, 0.0},
}};

// Mean duration in minutes by weather (Dry, Rain, WetAfterRain, Snow,
// WetAfterSnow) and incident type.
constexpr std::array<std::array<double, 4>, 5> kIncidentDurationsMin = {{
    {56.4, 39.5, 10.8, 6.7},
    {42.1, 28.6, 5.6, 2.4},
    {43.5, 29.7, 5.7, 2.8},
    {76.7, 53.7, 14.7, 9.1},
    {76.7, 53.7, 14.7, 9.1},
}};
// Response time added to every duration, minutes.
constexpr std::array<double, 5> kResponseMin = {17.0, 17.0, 17.0, 22.4, 22.4};

}  // namespace

std::size_t month_index_of_day(std::uint64_t day_of_year) noexcept {
  // Counts the month ends already reached: day 59 passes 31 and 59 but not 90, so m = 2 (March);
  // day 364 passes all eleven ends, giving 11.
  std::size_t m = 0;
  while (m < kMonthEnds.size() && day_of_year >= kMonthEnds[m]) ++m;
  return m;
}

const std::array<std::array<double, 6>, 24> kHourlyDemandRatios = {{
    {0.010, 0.010, 0.010, 0.023, 0.023, 0.028}, {0.006, 0.006, 0.006, 0.015, 0.014, 0.023},
    {0.004, 0.005, 0.004, 0.008, 0.010, 0.021}, {0.004, 0.005, 0.002, 0.005, 0.006, 0.008},
    {0.007, 0.009, 0.002, 0.005, 0.006, 0.005}, {0.025, 0.030, 0.007, 0.009, 0.010, 0.005},
    {0.058, 0.054, 0.023, 0.016, 0.017, 0.011}, {0.077, 0.071, 0.067, 0.023, 0.024, 0.018},
    {0.053, 0.058, 0.066, 0.036, 0.035, 0.030}, {0.037, 0.047, 0.054, 0.045, 0.046, 0.048},
    {0.037, 0.046, 0.051, 0.057, 0.056, 0.054}, {0.042, 0.050, 0.056, 0.066, 0.054, 0.057},
    {0.045, 0.053, 0.071, 0.076, 0.071, 0.074}, {0.045, 0.054, 0.066, 0.073, 0.071, 0.071},
    {0.057, 0.063, 0.060, 0.074, 0.072, 0.069}, {0.073, 0.069, 0.062, 0.075, 0.073, 0.067},
    {0.087, 0.072, 0.063, 0.075, 0.073, 0.071}, {0.090, 0.077, 0.075, 0.071, 0.073, 0.068},
    {0.068, 0.062, 0.070, 0.063, 0.063, 0.067}, {0.049, 0.044, 0.053, 0.051, 0.052, 0.056},
    {0.040, 0.035, 0.044, 0.043, 0.044, 0.049}, {0.037, 0.033, 0.035, 0.037, 0.038, 0.040},
    {0.029, 0.026, 0.033, 0.032, 0.033, 0.035}, {0.019, 0.021, 0.019, 0.023, 0.026, 0.024},
}};

const std::array<double, 7> kDayOfWeekDemandRatios = {0.87, 0.98, 0.98, 1.0, 1.03, 1.15, 0.99};

const std::array<std::array<double, 3>, 12> kMonthlyDemandRatios = {{
    {0.802, 0.831, 0.881}, {0.874, 1.021, 0.944}, {0.936, 1.03, 1.016}, {0.958, 0.987, 0.844},
    {1.026, 1.012, 1.025}, {1.068, 1.05, 1.06}, {1.107, 0.991, 1.15}, {1.142, 1.054, 1.11},
    {1.088, 1.091, 1.081}, {1.069, 0.952, 1.036}, {0.962, 0.992, 0.989}, {0.933, 0.938, 0.903},
}};

double hourly_demand_ratio(std::uint32_t day_of_week, std::uint32_t hour, FunctionalClass fc) noexcept {
  const bool weekend = day_of_week == 0 || day_of_week == 6;
  // Weekend columns start at 3, so a Saturday (6) hour 25 on a minor arterial reads row 1, column
  // 5.
  return kHourlyDemandRatios[hour % 24][(weekend ? 3 : 0) + column(fc)];
}

double day_of_week_demand_ratio(std::uint32_t day_of_week) noexcept { return kDayOfWeekDemandRatios[day_of_week % 7]; }

double monthly_demand_ratio(std::uint32_t month, FunctionalClass fc) noexcept {
  // Month 0 reads January's row and 13 or more reads December's, so any month value stays inside
  // the twelve rows.
  const std::uint32_t row = month == 0 ? 0 : (month > 12 ? 11 : month - 1);
  return kMonthlyDemandRatios[row][column(fc)];
}

const std::array<double, 12>& incident_probabilities(bool at_intersection, bool shoulder_present) noexcept {
  // Row order is segment then intersection, each with the shoulder-present row first, so an
  // intersection without a shoulder reads row 3.
  return kIncidentProbabilities[(at_intersection ? 2 : 0) + (shoulder_present ? 0 : 1)];
}

double mean_incident_duration_h(WeatherCondition weather, std::uint8_t incident_type) noexcept {
  const auto w = static_cast<std::size_t>(weather);
  // The mask keeps the type column inside 0..3; Dry type 0 gives (56.4 + 17.0) / 60 = 1.2233 h.
  return (kIncidentDurationsMin[w][incident_type & 3u] + kResponseMin[w]) / 60.0;
}

}  // namespace hcm::urban_reliability
