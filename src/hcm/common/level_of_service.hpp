#pragma once
// Level of service A (best) to F (worst), one byte, ordered: where levels
// are combined, the worse one is the later letter. An optional level is a
// separate "no level" state, never a seventh letter.
#include <array>
#include <cstddef>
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

// The first level whose upper bound `x` does not exceed, given the bounds
// of A to E in ascending order: a value on a bound takes that bound's level;
// above them all, or NaN (which fails every comparison), it is F.
constexpr LevelOfService level_at_most(double x, const std::array<double, 5>& upper) noexcept {
  for (std::size_t k = 0; k < upper.size(); ++k) {
    if (x <= upper[k]) return static_cast<LevelOfService>(k);
  }
  return LevelOfService::F;
}

// Level of a control delay (s/veh) at a two-way STOP, all-way STOP or
// roundabout intersection, as a plain letter 'A' to 'F': Exhibits 20-2, 21-8
// and 22-8 share these bounds.
constexpr char32_t unsignalized_los_letter(double delay_s) noexcept {
  return U'A' + static_cast<char32_t>(level_at_most(delay_s, {10.0, 15.0, 25.0, 35.0, 50.0}));
}

// Level of a control delay at a signalized intersection, or of an
// experienced travel time at an alternative intersection (s/veh):
// Exhibits 19-8 and 23-13 share these bounds.
constexpr LevelOfService signalized_los(double delay_s) noexcept {
  return level_at_most(delay_s, {10.0, 20.0, 35.0, 55.0, 80.0});
}

// Text forms: C, and Some(C) or None.
std::string debug(LevelOfService los);
std::string debug(const std::optional<LevelOfService>& los);

}  // namespace hcm::common
