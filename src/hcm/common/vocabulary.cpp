/*
 * Gives the shared vocabulary enums their text forms and parses terrain spellings. Level of
 * service, city type, direction and control type print as their enum names. The intersection names
 * are the ones the JSON layer gives those enums, so debug text matches the serialized form.
 */
#include "hcm/common/city_type.hpp"
#include "hcm/common/intersection.hpp"
#include "hcm/common/level_of_service.hpp"
#include "hcm/common/terrain.hpp"
#include "hcm/utils/json/json.hpp"
#include "hcm/utils/strings.hpp"

namespace hcm::common {

std::string debug(LevelOfService los) { return std::string(name(los)); }

std::string debug(const std::optional<LevelOfService>& los) {
  if (!los) return "None";
  // An absent level prints as None and a present one as Some(B) for B, wrapping the plain debug
  // form.
  return "Some(" + debug(*los) + ")";
}

std::string debug(CityType t) { return std::string(name(t)); }

Result<Terrain> parse_terrain(std::string_view text) {
  const std::string s = utils::ascii_lower(text);
  if (s == "level") return Terrain::Level;
  if (s == "rolling") return Terrain::Rolling;
  if (s == "mountainous") return Terrain::Mountainous;
  // The message carries the lower-cased text, so "Flat" reports "unknown terrain: flat".
  return fail("unknown terrain: " + s);
}

}  // namespace hcm::common

namespace hcm::common::intersection {

std::string_view name(Direction d) noexcept { return utils::json::name(d); }
std::string_view name(ControlType c) noexcept { return utils::json::name(c); }
std::string debug(Direction d) { return std::string(name(d)); }
std::string debug(ControlType c) { return std::string(name(c)); }

}  // namespace hcm::common::intersection
