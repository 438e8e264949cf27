#pragma once
// HCM Chapter 17 tables of the urban street reliability method: the
// default demand-variation ratios by hour of day, day of week and month,
// the weather crash-frequency adjustment
// factors, the incident categories with their shares and mean durations,
// and the 365-day calendar the method runs on.
#include <array>
#include <cstddef>
#include <cstdint>

#include "hcm/utils/json/describe.hpp"

namespace hcm::urban_reliability {

// Functional class of the street; its index is the column of the
// demand-ratio tables.
enum class FunctionalClass : std::uint8_t { Expressway, UrbanPrincipalArterial, UrbanMinorArterial };
HCM_ENUM(FunctionalClass, Expressway, UrbanPrincipalArterial, UrbanMinorArterial)

// Weather state of an hour or an analysis period; the codes index the
// crash-frequency factors, the incident durations and the scenario factors.
enum class WeatherCondition : std::uint8_t { Dry = 0, Rain = 1, WetAfterRain = 2, Snow = 3, WetAfterSnow = 4 };

// ---- calendar: 365-day years, no leap day ---------------------------------------

inline constexpr std::array<std::uint32_t, 12> kDaysInMonth = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// 0-based month (0 = January) of a day of the year 0..364; later days are
// December.
std::size_t month_index_of_day(std::uint64_t day_of_year) noexcept;

// ---- demand variation --------------------------------------------------------------

// Share of daily demand by clock hour: [hour][weekday 0-2 | weekend 3-5].
extern const std::array<std::array<double, 6>, 24> kHourlyDemandRatios;
// Sunday (0) to Saturday (6).
extern const std::array<double, 7> kDayOfWeekDemandRatios;
// January to December by functional class.
extern const std::array<std::array<double, 3>, 12> kMonthlyDemandRatios;

// The weekend table for day-of-week 0 or 6, else the weekday one; row
// hour modulo 24.
double hourly_demand_ratio(std::uint32_t day_of_week, std::uint32_t hour, FunctionalClass fc) noexcept;
// At day-of-week modulo 7.
double day_of_week_demand_ratio(std::uint32_t day_of_week) noexcept;
// January for month 0, December above 12.
double monthly_demand_ratio(std::uint32_t month, FunctionalClass fc) noexcept;

// ---- crashes and incidents -------------------------------------------------------

// Rain, wet after rain, snow, wet after snow.
inline constexpr std::array<double, 4> kDefaultCfaf = {2.0, 3.0, 1.5, 2.75};

// Crash-to-incident divisors.
inline constexpr double kSegmentCrashShare = 0.358;
inline constexpr double kIntersectionCrashShare = 0.31;

struct IncidentCategory {
  std::uint8_t lane_location;  // 0 one lane, 1 two lanes, 2 shoulder
  std::uint8_t incident_type;  // 0..3
};
// In draw order.
inline constexpr std::array<IncidentCategory, 12> kIncidentCategories = {{
    {0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 2}, {2, 3},
}};

// Share of incidents per category (order of kIncidentCategories).
const std::array<double, 12>& incident_probabilities(bool at_intersection, bool shoulder_present) noexcept;

// Mean incident duration, h: the duration for the weather of the starting
// hour and the incident type, plus the response time of that weather.
double mean_incident_duration_h(WeatherCondition weather, std::uint8_t incident_type) noexcept;

// Lanes blocked by a lane location: one, two, none (shoulder).
inline constexpr std::array<std::uint32_t, 3> kBlockedLanesByLocation = {1, 2, 0};

// Share of the free-flow speed lost to an incident, by incident type.
inline constexpr std::array<double, 4> kIncidentSpeedFactors = {0.58, 0.42, 0.17, 0.17};

}  // namespace hcm::urban_reliability
