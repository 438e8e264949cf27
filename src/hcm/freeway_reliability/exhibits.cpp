/*
 * Reads the Chapter 11 factor tables: weather_factor interpolates one weather row by free-flow
 * speed, and incident_caf picks the open-lane factor by lanes and severity, a zero cell meaning no
 * entry.
 */
#include "hcm/freeway_reliability/exhibits.hpp"

#include <cmath>

namespace hcm::freeway_reliability {
namespace {

// 0 marks a combination without an entry: no open-lane factor is zero.
constexpr std::array<std::array<double, kIncidentSeverities>, 7> kIncidentCafTable{{
    {0.81, 0.70, 0.0, 0.0, 0.0},    // 2 lanes
    {0.83, 0.74, 0.51, 0.0, 0.0},   // 3
    {0.85, 0.77, 0.50, 0.52, 0.0},  // 4
    {0.87, 0.81, 0.67, 0.50, 0.50}, // 5
    {0.89, 0.85, 0.75, 0.52, 0.52}, // 6
    {0.91, 0.88, 0.80, 0.63, 0.63}, // 7
    {0.93, 0.89, 0.84, 0.66, 0.66}, // 8
}};

}  // namespace

double weather_factor(const WeatherTable& table, std::size_t type, double ffs) {
  const auto& row = table[type];
  // Needed because a NaN fails both comparisons below, so it would reach the formula and return
  // NaN.
  if (std::isnan(ffs)) return row[4];
  const double c = ffs < 55.0 ? 55.0 : (ffs > 75.0 ? 75.0 : ffs);
  std::size_t lo = 3;  // above 70: 70 and 75
  if (c <= 60.0) {
    lo = 0;
  } else if (c <= 65.0) {
    lo = 1;
  } else if (c <= 70.0) {
    lo = 2;
  }
  const std::size_t hi = lo + 1;
  // For example, ffs 67 gives lo 2, so the MediumRain capacity factor is 0.92 + (0.91 - 0.92) x
  // 2/5 = 0.916.
  return row[lo] + (row[hi] - row[lo]) * (c - kWeatherFfsColumns[lo]) /
                       (kWeatherFfsColumns[hi] - kWeatherFfsColumns[lo]);
}

std::optional<double> incident_caf(std::uint32_t lanes, std::size_t severity) {
  if (severity >= kIncidentSeverities) return std::nullopt;
  // Clamping to 2..8 keeps row - 2 within the seven table rows.
  const std::uint32_t row = lanes < 2 ? 2 : (lanes > 8 ? 8 : lanes);
  const double f = kIncidentCafTable[row - 2][severity];
  if (f == 0.0) return std::nullopt;
  return f;
}

}  // namespace hcm::freeway_reliability
