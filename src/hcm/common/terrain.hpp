#pragma once
// General terrain of a freeway facility or segment: selects the heavy-vehicle
// equivalent of the heavy-vehicle factor (the facility, merge and diverge,
// and weaving methods each give it their own equivalents).
#include <cstdint>

#include "hcm/utils/json/describe.hpp"

namespace hcm::common {

enum class Terrain : std::uint8_t { Level, Rolling, Mountainous };
HCM_ENUM(Terrain, Level, Rolling, Mountainous)

}  // namespace hcm::common
