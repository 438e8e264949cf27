// Freeway facilities: the Chapter 10 facility, the managed-lane facility and
// the Chapter 25 Section 6 planning-level facility.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "hcm/freeway_facilities/planning.hpp"
#include "zivizodo/binding/module.hpp"
#include "zivizodo/chapters.hpp"

namespace zivizodo::freeway_facilities {
namespace {

namespace b = binding;
namespace core = hcm::freeway_facilities;

// ---- PlanningFacility ----------------------------------------------------------

using core::PlanningFacility;
using core::PlanningFacilityResult;
using core::PlanningSectionResult;

hcm::Result<PlanningFacility> make_planning(std::optional<std::string_view> json) {
  if (!json) return PlanningFacility{};
  return PlanningFacility::from_json(*json);
}

hcm::Result<void> run_planning(PlanningFacility& f) { return core::run_analysis(f); }

// One float of section_results[section][period]; an index outside the
// stored results is an IndexError.
template <double PlanningSectionResult::*Member>
b::PyResult<double> section_value(const PlanningFacility& f, std::size_t section, std::size_t period) {
  auto r = core::section_result(f, section, period);
  if (!r) return b::raise(b::Exc::Index, std::move(r.error()));
  return (*r)->*Member;
}

template <double PlanningFacilityResult::*Member>
b::PyResult<double> facility_value(const PlanningFacility& f, std::size_t period) {
  auto r = core::facility_result(f, period);
  if (!r) return b::raise(b::Exc::Index, std::move(r.error()));
  return (*r)->*Member;
}

b::PyResult<char> facility_los(const PlanningFacility& f, std::size_t period) {
  auto r = core::facility_result(f, period);
  if (!r) return b::raise(b::Exc::Index, std::move(r.error()));
  return hcm::common::name((*r)->los).front();
}

std::size_t num_sections(const PlanningFacility& f) { return f.sections.size(); }
double total_length_mi(const PlanningFacility& f) { return core::total_length_mi(f); }
std::string planning_to_json(const PlanningFacility& f) { return core::to_json(f); }
std::string planning_repr(const PlanningFacility& f) { return core::repr(f); }

}  // namespace

// The facility classes are added here as they are built.
bool add_freeway_facility(PyObject*) { return true; }
bool add_managed_lane_facility(PyObject*) { return true; }

bool add_planning_facility(PyObject* m) {
  b::Class<PlanningFacility> cls("PlanningFacility");
  cls.init<&make_planning>("PlanningFacility(json=None)",
                           "HCM Chapter 25, Section 6 planning-level freeway facility method.")
      .method<&run_planning>("run_analysis($self)", "Run the planning-level analysis (Steps 1-5).")
      .method<&section_value<&PlanningSectionResult::dc_ratio>>(
          "dc_ratio($self, section, period)", "Demand-to-capacity ratio for a section and period.")
      .method<&section_value<&PlanningSectionResult::speed>>(
          "section_speed($self, section, period)", "Section space mean speed for a section and period, mi/h.")
      .method<&section_value<&PlanningSectionResult::density>>(
          "section_density($self, section, period)", "Section density for a section and period, pc/mi/ln.")
      .method<&facility_value<&PlanningFacilityResult::space_mean_speed>>(
          "facility_speed($self, period)", "Facility space mean speed for one period, mi/h.")
      .method<&facility_value<&PlanningFacilityResult::avg_density>>(
          "facility_density($self, period)", "Facility average density for one period, pc/mi/ln.")
      .method<&facility_los>("facility_los($self, period)", "Facility LOS letter for one period (Exhibit 25-17).")
      .method<&planning_to_json>("to_json($self)", "Serialize the facility (inputs and computed results) to JSON.")
      .getter<&num_sections>("num_sections")
      .getter<&total_length_mi>("total_length_mi")
      .repr<&planning_repr>();
  return b::add_class(m, cls);
}

}  // namespace zivizodo::freeway_facilities
