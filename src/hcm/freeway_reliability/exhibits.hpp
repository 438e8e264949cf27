#pragma once
// HCM Chapter 11 tables of the freeway reliability method: weather types with
// their capacity and speed adjustment factors, incident severities with
// their duration distributions and the capacity adjustment of the lanes an
// incident leaves open.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "hcm/utils/json/describe.hpp"

namespace hcm::freeway_reliability {

// ---- weather ---------------------------------------------------------------------

// The ten severe weather types (indices 0..9) index the columns of the
// monthly probability table and the per-type duration and override lists;
// NonSevere (10) stands for no severe weather and is never placed.
enum class WeatherType : std::uint8_t {
  MediumRain,
  HeavyRain,
  LightSnow,
  LightMediumSnow,
  MediumHeavySnow,
  HeavySnow,
  SevereCold,
  LowVisibility,
  VeryLowVisibility,
  MinimalVisibility,
  NonSevere,
};
HCM_ENUM(WeatherType, MediumRain, HeavyRain, LightSnow, LightMediumSnow, MediumHeavySnow, HeavySnow, SevereCold,
         LowVisibility, VeryLowVisibility, MinimalVisibility, NonSevere)

inline constexpr std::size_t kSevereWeatherTypes = 10;

// Free-flow speeds (mi/h) of the columns of the two weather tables.
inline constexpr std::array<double, 5> kWeatherFfsColumns{55.0, 60.0, 65.0, 70.0, 75.0};

using WeatherTable = std::array<std::array<double, 5>, kSevereWeatherTypes>;

// Capacity adjustment factor by weather type and free-flow speed.
inline constexpr WeatherTable kWeatherCafTable{{
    {0.94, 0.93, 0.92, 0.91, 0.90},  // MediumRain
    {0.89, 0.88, 0.86, 0.84, 0.82},  // HeavyRain
    {0.97, 0.96, 0.96, 0.95, 0.95},  // LightSnow
    {0.95, 0.94, 0.92, 0.90, 0.88},  // LightMediumSnow
    {0.93, 0.91, 0.90, 0.88, 0.87},  // MediumHeavySnow
    {0.80, 0.78, 0.76, 0.74, 0.72},  // HeavySnow
    {0.93, 0.92, 0.92, 0.91, 0.90},  // SevereCold
    {0.90, 0.90, 0.90, 0.90, 0.90},  // LowVisibility
    {0.88, 0.88, 0.88, 0.88, 0.88},  // VeryLowVisibility
    {0.90, 0.90, 0.90, 0.90, 0.90},  // MinimalVisibility
}};

// Speed adjustment factor by weather type and free-flow speed.
inline constexpr WeatherTable kWeatherSafTable{{
    {0.96, 0.95, 0.94, 0.93, 0.93},  // MediumRain
    {0.94, 0.93, 0.93, 0.92, 0.91},  // HeavyRain
    {0.94, 0.92, 0.89, 0.87, 0.84},  // LightSnow
    {0.92, 0.90, 0.88, 0.86, 0.83},  // LightMediumSnow
    {0.90, 0.88, 0.86, 0.84, 0.82},  // MediumHeavySnow
    {0.88, 0.86, 0.85, 0.83, 0.81},  // HeavySnow
    {0.95, 0.95, 0.94, 0.93, 0.92},  // SevereCold
    {0.96, 0.95, 0.94, 0.94, 0.93},  // LowVisibility
    {0.95, 0.94, 0.93, 0.92, 0.91},  // VeryLowVisibility
    {0.95, 0.94, 0.93, 0.92, 0.91},  // MinimalVisibility
}};

// The table value of severe type `type` (0..9) at facility free-flow speed
// `ffs`, interpolated linearly between the two bracketing columns; speeds
// outside 55..75 mi/h take the end column, a NaN speed the 75 mi/h column.
double weather_factor(const WeatherTable& table, std::size_t type, double ffs);

// ---- incidents ---------------------------------------------------------------------

// Number of lanes an incident blocks; a shoulder incident blocks none.
enum class IncidentSeverity : std::uint8_t { Shoulder, OneLane, TwoLanes, ThreeLanes, FourPlusLanes };
HCM_ENUM(IncidentSeverity, Shoulder, OneLane, TwoLanes, ThreeLanes, FourPlusLanes)

inline constexpr std::size_t kIncidentSeverities = 5;

// Lognormal incident-duration distribution, minutes. Every key required.
struct IncidentDurationParams {
  double mean = 0.0;
  double std_dev = 0.0;
  double min = 0.0;
  double max = 0.0;
};
HCM_FIELDS(IncidentDurationParams, HCM_REQUIRED(mean), HCM_REQUIRED(std_dev), HCM_REQUIRED(min), HCM_REQUIRED(max))

// Durations by severity; ThreeLanes and FourPlusLanes share one row.
inline constexpr std::array<IncidentDurationParams, kIncidentSeverities> kDefaultIncidentDurations{{
    {34.0, 15.1, 8.7, 58.0},
    {34.6, 13.8, 16.0, 58.2},
    {53.6, 13.9, 30.5, 66.9},
    {67.9, 21.9, 36.0, 93.3},
    {67.9, 21.9, 36.0, 93.3},
}};

// Capacity adjustment of the lanes an incident leaves open, by the
// segment's lanes (rows 2..8) and severity; nullopt where the combination
// has no entry. Fewer than 2 lanes read the 2-lane row, more than 8 the
// 8-lane row.
std::optional<double> incident_caf(std::uint32_t lanes, std::size_t severity);

}  // namespace hcm::freeway_reliability
