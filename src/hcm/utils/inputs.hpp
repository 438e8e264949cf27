#pragma once
// The check of arguments a function takes as any finite number: NaN and the
// infinities are refused, the first by its key.
#include <cmath>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "hcm/utils/result.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::utils {

inline Result<void> check_finite(std::initializer_list<std::pair<std::string_view, double>> values) {
  for (const auto& [key, v] : values) {
    if (!std::isfinite(v)) return fail(std::string(key) + " must be a finite number, got " + text::display(v));
  }
  return {};
}

// The same for an argument whose infinities mean something (no bound): NaN
// alone is refused.
inline Result<void> check_number(std::string_view key, double value) {
  if (!std::isnan(value)) return {};
  return fail(std::string(key) + " must be a number, got NaN");
}

}  // namespace hcm::utils
