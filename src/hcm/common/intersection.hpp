#pragma once
// Intersection vocabulary: the approach direction (signalized intersections)
// and the intersection control type.
#include <cstdint>
#include <string>
#include <string_view>

#include "hcm/utils/json/describe.hpp"

namespace hcm::common::intersection {

enum class Direction : std::uint8_t { NB, SB, EB, WB };
HCM_ENUM(Direction, NB, SB, EB, WB)

enum class ControlType : std::uint8_t {
  PretimedSignal,
  ActuatedSignal,
  SemiActuatedSignal,
  TwoWayStop,
  AllWayStop,
  Roundabout,
  YieldControl,
};
HCM_ENUM(ControlType, PretimedSignal, ActuatedSignal, SemiActuatedSignal, TwoWayStop, AllWayStop,
         Roundabout, YieldControl)

// The value's name: "NB", "PretimedSignal".
std::string_view name(Direction d) noexcept;
std::string_view name(ControlType c) noexcept;
std::string debug(Direction d);
std::string debug(ControlType c);

}  // namespace hcm::common::intersection

namespace hcm::common {
using intersection::ControlType;
using intersection::Direction;
}  // namespace hcm::common
