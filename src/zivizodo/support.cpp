// Edition and constraint functions.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hcm/common/version.hpp"
#include "hcm/utils/constraints.hpp"
#include "zivizodo/binding/module.hpp"
#include "zivizodo/chapters.hpp"

namespace zivizodo::support {
namespace {

using hcm::common::HcmVersion;
namespace b = binding;

// Builds the list from two separate HcmVersion constructions, V7 first and V7_1 second, which
// gives the oldest-first order the docstring promises. hcm_latest_version names V7_1 on its own
// line, so adding an edition means changing both functions.
std::vector<std::string> hcm_versions() {
  return {std::string(HcmVersion(HcmVersion::V7).label()), std::string(HcmVersion(HcmVersion::V7_1).label())};
}

std::string hcm_latest_version() { return std::string(HcmVersion(HcmVersion::V7_1).label()); }

// The label is parsed before anything else. A label that HcmVersion::from_str rejects comes back
// as a failed Result carrying the parser's own error, not as false. Only a parsed edition reaches
// changes_chapter.
hcm::Result<bool> hcm_version_changes_chapter(std::string_view version, std::uint8_t chapter) {
  auto parsed = HcmVersion::from_str(version);
  if (!parsed) return hcm::fail(parsed.error());
  // The answer comes entirely from the parsed edition's changes_chapter. The chapter arrives as a
  // uint8_t and is passed on as is.
  return parsed->changes_chapter(chapter);
}

}  // namespace

// The calls are chained with &&, so the first add_function that returns false stops the chain and
// the whole call returns false. For example, if hcm_version_changes_chapter fails to register,
// get_constraints and validate_input are never added.
bool register_items(PyObject* m) {
  // constraints_json and validate_two_lane_highway are bound directly from
  // hcm::utils::constraints, with no wrapper here. Their parameters and results therefore reach
  // Python exactly as the binding layer converts those functions' own signatures.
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
                                "under version \"7\".")) &&
         b::add_function(m, b::function<&hcm::utils::constraints::constraints_json>(
                                "get_constraints()",
                                "Get all parameter constraints as a JSON string.\n\n"
                                "The constraints define valid ranges for the input parameters, based on\n"
                                "HCM and AASHTO standards.\n\n"
                                "Returns:\n"
                                "    str: the constraints as two-space indented JSON.\n\n"
                                "Example:\n"
                                "    >>> import wendacor, json\n"
                                "    >>> constraints = json.loads(wendacor.get_constraints())\n"
                                "    >>> print(constraints[\"two_lane_highways\"][\"lane_width\"])")) &&
         b::add_function(m, b::function<&hcm::utils::constraints::validate_two_lane_highway>(
                                "validate_input(lane_width=None, shoulder_width=None, passing_type=None, "
                                "hor_class=None, grade=None, phf=None, phv=None, spl=None)",
                                "Validate two-lane highway input parameters against HCM/AASHTO constraints.\n\n"
                                "Args:\n"
                                "    lane_width: lane width in feet (optional)\n"
                                "    shoulder_width: shoulder width in feet (optional)\n"
                                "    passing_type: passing type 0, 1 or 2 (optional)\n"
                                "    hor_class: horizontal class 0-5 (optional)\n"
                                "    grade: grade percentage (optional)\n"
                                "    phf: peak hour factor (optional)\n"
                                "    phv: percent heavy vehicles (optional)\n"
                                "    spl: speed limit in mph (optional)\n\n"
                                "Returns:\n"
                                "    list of str: validation error messages, empty if valid.\n\n"
                                "Example:\n"
                                "    >>> validate_input(lane_width=8.0)\n"
                                "    ['lane_width = 8 ft is outside valid range [9, 12]. Source: HCM 7th Edition, "
                                "Exhibit 15-8']"));
}

}  // namespace zivizodo::support
