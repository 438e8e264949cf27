#pragma once
// Numeric helpers shared by every procedure. Doubles reach integers, minima
// and maxima only through these, so NaN and out-of-range values have one
// defined answer everywhere.
#include <cmath>
#include <concepts>
#include <limits>

namespace hcm::utils {

// Truncate toward zero and saturate: NaN gives 0, values beyond the type's
// range give its bound. A bare static_cast<int>(double) is undefined for
// those inputs.
template <std::integral T>
constexpr T saturating_cast(double x) noexcept {
  if (std::isnan(x)) return 0;
  if (x <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  // 2^N for an N-bit maximum: any double at or above it is out of range.
  constexpr double upper = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
  if (x >= upper) return std::numeric_limits<T>::max();
  return static_cast<T>(x);
}

// Round half away from zero, then saturate.
template <std::integral T>
constexpr T saturating_round(double x) noexcept { return saturating_cast<T>(std::round(x)); }

// Minimum and maximum that ignore a NaN operand (as fmin/fmax): the other
// operand is returned.
constexpr double min_ignore_nan(double a, double b) noexcept { return std::fmin(a, b); }
constexpr double max_ignore_nan(double a, double b) noexcept { return std::fmax(a, b); }

// Minimum and maximum that keep the first operand when the comparison is
// undecided (either operand NaN).
constexpr double min_keep_first(double a, double b) noexcept { return b < a ? b : a; }
constexpr double max_keep_first(double a, double b) noexcept { return b > a ? b : a; }

// Clamp into [lo, hi]; a NaN value stays NaN.
constexpr double clamp_keep_nan(double x, double lo, double hi) noexcept {
  if (x < lo) return lo;
  if (x > hi) return hi;
  return x;
}

// Total order on doubles for sorting: ascending, NaN after every number.
constexpr bool total_less(double a, double b) noexcept {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

}  // namespace hcm::utils
