#pragma once
// Passenger-car equivalents E_T of heavy vehicles on specific upgrades of
// basic freeway and multilane highway segments (HCM Exhibits 12-26 to 12-28),
// one table per mix of single-unit trucks (SUT) and tractor-trailers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "hcm/utils/result.hpp"

namespace hcm::common {

struct PceTable {
  // Nine E_T values, one per percent-truck column.
  using EtRow = std::array<double, 9>;

  std::array<double, 9> truck_pcts;   // percent-truck breakpoints, ascending
  std::array<double, 8> grades_pct;   // grade of each row, percent, ascending
  // Length-of-grade breakpoints (mi) of each grade row, ascending: six for the
  // grades up to 3.5 %, five (ending at 1.0 mi) for the steeper ones.
  std::array<std::span<const double>, 8> lengths_mi;
  // E_T by grade row, then length breakpoint, then percent-truck column.
  std::array<std::span<const EtRow>, 8> et_values;
  std::uint32_t sut_pct;              // 30, 50 or 70

  // E_T on grade row `row` (an index into grades_pct; the caller keeps it
  // below 8) for a grade of `length_mi` miles and `pct` percent heavy
  // vehicles (0-100 scale): linear in percent trucks within the two
  // bracketing length rows, then linear in length. Both inputs are clamped
  // to the table, never extrapolated.
  Result<double> at_grade(std::size_t row, double length_mi, double pct) const;
};

extern const PceTable ET_TABLE_30SUT;  // Exhibit 12-26
extern const PceTable ET_TABLE_50SUT;  // Exhibit 12-27
extern const PceTable ET_TABLE_70SUT;  // Exhibit 12-28

}  // namespace hcm::common
