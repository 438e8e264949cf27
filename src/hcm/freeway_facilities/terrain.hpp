#pragma once
// General terrain of a freeway facility: selects the heavy-vehicle
// equivalent of the facility-wide heavy-vehicle factor.
#include <cstdint>

#include "hcm/utils/json/describe.hpp"

namespace hcm::freeway_facilities {

enum class Terrain : std::uint8_t { Level, Rolling, Mountainous };
HCM_ENUM(Terrain, Level, Rolling, Mountainous)

}  // namespace hcm::freeway_facilities
