#include "hcm/common/version.hpp"

#include <string>

#include "hcm/utils/strings.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::common {

Result<HcmVersion> HcmVersion::from_str(std::string_view text) {
  std::string s = utils::ascii_lower(utils::trim_unicode(text));
  // Drop every "hcm" (left to right, non-overlapping) before dropping spaces
  // and underscores, so "h c m 7" does not become an edition.
  std::string no_hcm;
  no_hcm.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s.compare(i, 3, "hcm") == 0) { i += 3; continue; }
    no_hcm += s[i++];
  }
  std::string compact;
  compact.reserve(no_hcm.size());
  for (char c : no_hcm)
    if (c != ' ' && c != '_') compact += c;
  std::string_view v = compact;
  while (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  if (v == "7" || v == "7.0") return HcmVersion(HcmVersion::V7);
  if (v == "7.1") return HcmVersion(HcmVersion::V7_1);
  return fail("unknown HCM version " + utils::text::debug(text) + "; expected one of \"7\" or \"7.1\"");
}

}  // namespace hcm::common
