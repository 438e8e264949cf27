#pragma once
// Level of service A (best) to F (worst), one byte, ordered: where levels
// are combined, the worse one is the later letter. An optional level is a
// separate "no level" state, never a seventh letter.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hcm/utils/json/describe.hpp"

namespace hcm::common {

enum class LevelOfService : std::uint8_t { A, B, C, D, E, F };
HCM_ENUM(LevelOfService, A, B, C, D, E, F)

// The worse (later) of two levels.
constexpr LevelOfService worse_of(LevelOfService a, LevelOfService b) noexcept { return a < b ? b : a; }

// "A" to "F".
constexpr std::string_view name(LevelOfService los) noexcept {
  constexpr std::string_view kNames[] = {"A", "B", "C", "D", "E", "F"};
  return kNames[static_cast<std::uint8_t>(los) % 6];
}

// The level of a capital letter 'A' to 'F'; none for any other character.
constexpr std::optional<LevelOfService> level_from_letter(char c) noexcept {
  if (c < 'A' || c > 'F') return std::nullopt;
  return static_cast<LevelOfService>(c - 'A');
}

// Text forms: C, and Some(C) or None.
std::string debug(LevelOfService los);
std::string debug(const std::optional<LevelOfService>& los);

}  // namespace hcm::common
