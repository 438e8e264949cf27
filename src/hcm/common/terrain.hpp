#pragma once
// General terrain of a freeway facility or segment: selects the heavy-vehicle
// equivalent of the heavy-vehicle factor (the facility, merge and diverge,
// and weaving methods each give it their own equivalents).
#include <cstdint>
#include <string_view>

#include "hcm/utils/json/describe.hpp"
#include "hcm/utils/result.hpp"

namespace hcm::common {

enum class Terrain : std::uint8_t { Level, Rolling, Mountainous };
HCM_ENUM(Terrain, Level, Rolling, Mountainous)

// A caller's spelling, matched after ASCII lower-casing (no trimming):
// "level", "rolling", "mountainous". Else "unknown terrain: {text}".
Result<Terrain> parse_terrain(std::string_view text);

}  // namespace hcm::common
