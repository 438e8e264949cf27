#pragma once
// The accepted range of a numeric input, and the check that refuses a value
// outside it before any work. A refusal names the place, the key and the
// range in the reference's notation ("approach EB: volume_left must be in
// [0, inf), got -300"); NaN lies outside every range.
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include "hcm/utils/result.hpp"

namespace hcm::utils {

struct Interval {
  double lo = -std::numeric_limits<double>::infinity();
  double hi = std::numeric_limits<double>::infinity();
  bool lo_closed = false;
  bool hi_closed = false;

  constexpr bool contains(double x) const {
    return (lo_closed ? x >= lo : x > lo) && (hi_closed ? x <= hi : x < hi);
  }
};

inline constexpr double kUnbounded = std::numeric_limits<double>::infinity();
// [lo, hi]
constexpr Interval closed(double lo, double hi) { return {lo, hi, true, true}; }
// [lo, inf)
constexpr Interval at_least(double lo) { return {lo, kUnbounded, true, false}; }
// (lo, inf)
constexpr Interval above(double lo) { return {lo, kUnbounded, false, false}; }
// (lo, hi]
constexpr Interval above_up_to(double lo, double hi) { return {lo, hi, false, true}; }
// [lo, hi)
constexpr Interval from_below(double lo, double hi) { return {lo, hi, true, false}; }
// Every finite number.
inline constexpr Interval kAnyFinite{-kUnbounded, kUnbounded, false, false};
// Every number, the infinities included: NaN alone lies outside.
inline constexpr Interval kAnyNumber{-kUnbounded, kUnbounded, true, true};
inline constexpr Interval kNonNegative = at_least(0.0);
inline constexpr Interval kPositive = above(0.0);
inline constexpr Interval kFraction = closed(0.0, 1.0);
inline constexpr Interval kPercent = closed(0.0, 100.0);
// PHF = V / (4 V_15) with V_15 <= V <= 4 V_15 (Equation 4-2).
inline constexpr Interval kPeakHourFactor = closed(0.25, 1.0);
inline constexpr std::string_view kPeakHourFactorNote = "PHF = V / (4 V15), Equation 4-2";

// "[0.25, 1]", "(0, inf)".
std::string range_text(Interval r);

// A run of checks that keeps the first refusal. `where` prefixes the
// message ("segment 2: "); a check after a refusal is skipped.
class RangeCheck {
 public:
  explicit RangeCheck(std::string where = {}) : where_(std::move(where)) {}

  RangeCheck& operator()(std::string_view key, double value, Interval r, std::string_view note = {});
  // An absent optional value is not checked.
  RangeCheck& operator()(std::string_view key, const std::optional<double>& value, Interval r,
                         std::string_view note = {}) {
    if (value) (*this)(key, *value, r, note);
    return *this;
  }
  template <std::integral I>
  RangeCheck& operator()(std::string_view key, I value, Interval r, std::string_view note = {}) {
    return (*this)(key, static_cast<double>(value), r, note);
  }
  template <std::integral I>
  RangeCheck& operator()(std::string_view key, const std::optional<I>& value, Interval r,
                         std::string_view note = {}) {
    if (value) (*this)(key, static_cast<double>(*value), r, note);
    return *this;
  }
  // A whole number from a list ("must be in {1, 2}").
  RangeCheck& one_of(std::string_view key, double value, std::initializer_list<double> values,
                     std::string_view note = {});
  // A refusal that is not a plain range (a bound set by another key).
  RangeCheck& refuse_if(bool refused, std::string_view key, double value, std::string_view rule);

  bool ok() const { return !failure_; }
  Result<void> result() const {
    if (failure_) return fail(*failure_);
    return {};
  }

 private:
  std::string where_;
  std::optional<std::string> failure_;
};

// Arguments a function takes as any finite number: NaN and the infinities
// are refused, the first by its key.
Result<void> check_finite(std::initializer_list<std::pair<std::string_view, double>> values);

// An argument whose infinities mean something (no bound): NaN alone is
// refused ("must be in [-inf, inf], got NaN").
Result<void> check_number(std::string_view key, double value);

}  // namespace hcm::utils
