#pragma once
// HCM editions: the 7th Edition throughout, and Edition 7.1 for the weaving,
// merge and diverge chapters (13, 14) and their service volumes (27, 28).
#include <cstdint>
#include <string_view>

#include "hcm/utils/result.hpp"

namespace hcm::common {

struct HcmVersion {
  enum Value : std::uint8_t { V7, V7_1 };
  Value value = V7;  // the 7th Edition is the default wherever one can be chosen

  constexpr HcmVersion() = default;
  constexpr HcmVersion(Value v) : value(v) {}  // NOLINT: implicit by design
  constexpr operator Value() const { return value; }

  // "7" or "7.1": the only text forms of an edition.
  constexpr std::string_view label() const { return value == V7 ? "7" : "7.1"; }

  // Parses an edition label leniently ("HCM 7.1", "v7", "7.0", ...).
  static Result<HcmVersion> from_str(std::string_view text);

  // Whether this edition changes the methodology of HCM chapter `chapter`
  // relative to the 7th Edition.
  constexpr bool changes_chapter(std::uint8_t chapter) const {
    return value == V7_1 && (chapter == 13 || chapter == 14 || chapter == 27 || chapter == 28);
  }
};

}  // namespace hcm::common
