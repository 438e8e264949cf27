// The roundabout document: reading, writing, entry lookup and text form.
#include "hcm/roundabouts/roundabouts.hpp"

#include "hcm/utils/json/json.hpp"
#include "hcm/utils/strings.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::roundabouts {

Result<Roundabouts> Roundabouts::from_json(std::string_view text) {
  auto read = utils::json::read<Roundabouts>(text);
  if (!read) return fail("invalid roundabout JSON: " + read.error());
  return read;
}

Result<const RoundaboutApproach*> Roundabouts::approach(std::string_view entry) const {
  const std::string upper = utils::ascii_upper(entry);
  if (upper == "NB") return &nb;
  if (upper == "SB") return &sb;
  if (upper == "EB") return &eb;
  if (upper == "WB") return &wb;
  return fail("entry must be NB/SB/EB/WB, got " + upper);
}

std::string to_json(const Roundabouts& r) { return utils::json::write(r); }

std::string repr(const Roundabouts& r) {
  return "Roundabouts(intersection_delay=" + utils::text::debug(r.intersection_delay) +
         ", los=" + utils::text::debug(r.intersection_los) + ")";
}

}  // namespace hcm::roundabouts
