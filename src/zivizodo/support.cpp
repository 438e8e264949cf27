// Edition and constraint functions.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hcm/common/version.hpp"
#include "zivizodo/binding/module.hpp"
#include "zivizodo/chapters.hpp"

namespace zivizodo::support {
namespace {

using hcm::common::HcmVersion;
namespace b = binding;

std::vector<std::string> hcm_versions() {
  return {std::string(HcmVersion(HcmVersion::V7).label()), std::string(HcmVersion(HcmVersion::V7_1).label())};
}

std::string hcm_latest_version() { return std::string(HcmVersion(HcmVersion::V7_1).label()); }

hcm::Result<bool> hcm_version_changes_chapter(std::string_view version, std::uint8_t chapter) {
  auto parsed = HcmVersion::from_str(version);
  if (!parsed) return hcm::fail(parsed.error());
  return parsed->changes_chapter(chapter);
}

}  // namespace

bool register_items(PyObject* m) {
  return b::add_function(m, b::function<&hcm_versions>(
                                "hcm_versions()",
                                "HCM edition labels this module supports, oldest first, as the manual\n"
                                "itself labels them; meant for building a version picker.\n\n"
                                "Every calculation defaults to \"7\". Only Chapters 13, 14, 27 and 28\n"
                                "differ under \"7.1\"; selecting it elsewhere changes nothing.")) &&
         b::add_function(m, b::function<&hcm_latest_version>(
                                "hcm_latest_version()", "The newest HCM edition this module implements.")) &&
         b::add_function(m, b::function<&hcm_version_changes_chapter>(
                                "hcm_version_changes_chapter(version, chapter)",
                                "Whether the given HCM edition changed the methodology of the given\n"
                                "chapter relative to the 7th Edition. Returns false for every chapter\n"
                                "under version \"7\"."));
}

}  // namespace zivizodo::support
