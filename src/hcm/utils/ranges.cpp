/*
 * Builds the refusal messages of range checks. Each RangeCheck check does nothing once a failure
 * is stored, so a chain keeps only its first refusal. check_finite and check_number run a one-off
 * RangeCheck and turn it into a Result.
 */
#include "hcm/utils/ranges.hpp"

#include <cmath>

#include "hcm/utils/text.hpp"

namespace hcm::utils {

std::string range_text(Interval r) {
  return std::string(r.lo_closed ? "[" : "(") + text::display(r.lo) + ", " + text::display(r.hi) +
         (r.hi_closed ? "]" : ")");
}

namespace {

std::string noted(std::string_view note) { return note.empty() ? "" : " (" + std::string(note) + ")"; }

}  // namespace

RangeCheck& RangeCheck::operator()(std::string_view key, double value, Interval r, std::string_view note) {
  if (failure_ || r.contains(value)) return *this;
  // Both bounds infinite and open is kAnyFinite, so a value outside it is NaN or infinite; the
  // message then says finite number instead of printing (-inf, inf).
  const bool unbounded = r.lo == -kUnbounded && r.hi == kUnbounded && !r.lo_closed && !r.hi_closed;
  failure_ = where_ + std::string(key) + (unbounded ? " must be a finite number" : " must be in " + range_text(r)) +
             noted(note) + ", got " + text::display(value);
  return *this;
}

RangeCheck& RangeCheck::one_of(std::string_view key, double value, std::initializer_list<double> values,
                               std::string_view note) {
  if (failure_) return *this;
  // The comparison is exact: 2 matches only 2.0. NaN equals nothing, so it is always refused.
  for (double v : values)
    if (value == v) return *this;
  std::string listed;
  for (double v : values) listed += (listed.empty() ? "" : ", ") + text::display(v);
  failure_ = where_ + std::string(key) + " must be in {" + listed + "}" + noted(note) + ", got " + text::display(value);
  return *this;
}

RangeCheck& RangeCheck::refuse_if(bool refused, std::string_view key, double value, std::string_view rule) {
  if (failure_ || !refused) return *this;
  failure_ = where_ + std::string(key) + " must be " + std::string(rule) + ", got " + text::display(value);
  return *this;
}

Result<void> check_finite(std::initializer_list<std::pair<std::string_view, double>> values) {
  RangeCheck c;
  for (const auto& [key, v] : values) c(key, v, kAnyFinite);
  return c.result();
}

Result<void> check_number(std::string_view key, double value) {
  return RangeCheck()(key, value, kAnyNumber).result();
}

}  // namespace hcm::utils
