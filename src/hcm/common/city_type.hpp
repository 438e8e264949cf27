#pragma once
// Area type of a freeway facility: selects urban or rural LOS thresholds.
#include <cstdint>
#include <string>
#include <string_view>

#include "hcm/utils/json/describe.hpp"

namespace hcm::common {

enum class CityType : std::uint8_t { Urban, Rural };
HCM_ENUM(CityType, Urban, Rural)

// "Urban" or "Rural".
constexpr std::string_view name(CityType t) noexcept { return t == CityType::Rural ? "Rural" : "Urban"; }

std::string debug(CityType t);

}  // namespace hcm::common
