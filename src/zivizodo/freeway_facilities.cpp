// Freeway facilities: the Chapter 10 facility, the managed-lane facility and
// the Chapter 25 Section 6 planning-level facility.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hcm/freeway_facilities/freeway_facilities.hpp"
#include "hcm/freeway_facilities/managed_lanes.hpp"
#include "hcm/freeway_facilities/planning.hpp"
#include "zivizodo/binding/module.hpp"
#include "zivizodo/chapters.hpp"

namespace zivizodo::freeway_facilities {
namespace {

namespace b = binding;
namespace core = hcm::freeway_facilities;
using hcm::common::LevelOfService;

// ---- FreewayFacility ----------------------------------------------------------

using core::FreewayFacility;
using core::Matrix;
using core::PeriodPerformance;

// No JSON yields a default-constructed facility; otherwise from_json's Result is returned as is,
// so a parse error reaches the caller unchanged. The same shape is used by make_ml_facility and
// make_planning below.
hcm::Result<FreewayFacility> make_facility(std::optional<std::string_view> json) {
  if (!json) return FreewayFacility{};
  return FreewayFacility::from_json(*json);
}

// Runs the static FreewayFacility::run_analysis, mutating f in place; the methods below read
// whatever fields f holds, so their results depend on whether this has run. It is registered with
// b::Gil::release, unlike run_planning.
hcm::Result<void> run_facility(FreewayFacility& f) { return FreewayFacility::run_analysis(f); }

// The segment count is the length of segments, while the period count is taken from the length of
// mainline_demand; the two are read independently, so neither is checked against the other.
std::size_t num_segments(const FreewayFacility& f) { return f.segments.size(); }
std::size_t num_periods(const FreewayFacility& f) { return f.mainline_demand.size(); }
double facility_length_mi(const FreewayFacility& f) { return core::total_length_mi(f); }
// Reads the stored flag directly, without recomputing it from dc_ratio.
bool is_oversaturated(const FreewayFacility& f) { return f.oversaturated; }

// A copy of a stored [segment][period] matrix, as stored.
template <Matrix FreewayFacility::*Member>
Matrix matrix(const FreewayFacility& f) {
  // One instantiation per member pointer: matrix<&FreewayFacility::speed> returns f.speed, so each
  // Python method registered from it reads a different field through this single body and returns
  // the whole copy, not a view.
  return f.*Member;
}

// Separate from matrix because los holds LevelOfService cells, and that template only accepts
// Matrix members.
std::vector<std::vector<LevelOfService>> los_matrix(const FreewayFacility& f) { return f.los; }

template <double PeriodPerformance::*Member>
b::PyResult<double> performance_value(const FreewayFacility& f, std::size_t period) {
  // Whatever error period_performance reports, whatever its cause, is raised as IndexError with
  // its message moved in; on success the result is dereferenced with ->, so facility_speed(p)
  // reads space_mean_speed of period p.
  auto r = core::period_performance(f, period);
  if (!r) return b::raise(b::Exc::Index, std::move(r.error()));
  return (*r)->*Member;
}

// Same lookup as performance_value, kept apart because los is a LevelOfService, not a double.
b::PyResult<LevelOfService> performance_los(const FreewayFacility& f, std::size_t period) {
  auto r = core::period_performance(f, period);
  if (!r) return b::raise(b::Exc::Index, std::move(r.error()));
  return (*r)->los;
}

// The whole-analysis averages read every stored cell of the inputs' shape; a
// smaller stored matrix is an IndexError.
template <hcm::Result<double> (*F)(const FreewayFacility&)>
b::PyResult<double> whole_analysis(const FreewayFacility& f) {
  // Instantiated only for core::overall_speed and core::overall_density_veh in the registration
  // below; F's error becomes IndexError the same way as the per-period lookups.
  auto r = F(f);
  if (!r) return b::raise(b::Exc::Index, std::move(r.error()));
  return *r;
}

// Thin forwards to core: to_json serialises, while repr and describe are registered through
// .repr<> and .str<> below.
std::string facility_to_json(const FreewayFacility& f) { return core::to_json(f); }
std::string facility_repr(const FreewayFacility& f) { return core::repr(f); }
std::string facility_str(const FreewayFacility& f) { return core::describe(f); }

// ---- ManagedLaneFacility --------------------------------------------------------

using core::ManagedLaneFacility;

// Same pattern as make_facility: no JSON gives a default ManagedLaneFacility, otherwise the parse
// Result is passed through.
hcm::Result<ManagedLaneFacility> make_ml_facility(std::optional<std::string_view> json) {
  if (!json) return ManagedLaneFacility{};
  return ManagedLaneFacility::from_json(*json);
}

// Forwards to ManagedLaneFacility's own static run_analysis, which is distinct from
// FreewayFacility::run_analysis even though the gp lane group is used as a FreewayFacility.
hcm::Result<void> run_ml_facility(ManagedLaneFacility& f) { return ManagedLaneFacility::run_analysis(f); }

// Both counts come from the general-purpose lane group gp, not from the managed-lane matrices, so
// they report the gp sizes whatever shape the ML matrices have.
std::size_t ml_num_segments(const ManagedLaneFacility& f) { return f.gp.segments.size(); }
std::size_t ml_num_periods(const ManagedLaneFacility& f) { return f.gp.mainline_demand.size(); }

// Copies of stored [segment][period] matrices, as stored.
template <Matrix FreewayFacility::*Member>
Matrix gp_matrix(const ManagedLaneFacility& f) {
  // Reuses FreewayFacility member pointers by applying them to f.gp, so gp_speed reads f.gp.speed.
  return f.gp.*Member;
}

// M is spelled out so the same template serves both Matrix members and the bool matrix
// ml_friction_active.
template <class M, M ManagedLaneFacility::*Member>
M ml_matrix(const ManagedLaneFacility& f) {
  return f.*Member;
}

template <double PeriodPerformance::*Member>
b::PyResult<double> ml_performance_value(const ManagedLaneFacility& f, std::size_t period) {
  // The ManagedLaneFacility overload of period_performance is picked by f's type; its errors
  // become IndexError as for the general facility.
  auto r = core::period_performance(f, period);
  if (!r) return b::raise(b::Exc::Index, std::move(r.error()));
  return (*r)->*Member;
}

b::PyResult<LevelOfService> ml_performance_los(const ManagedLaneFacility& f, std::size_t period) {
  auto r = core::period_performance(f, period);
  if (!r) return b::raise(b::Exc::Index, std::move(r.error()));
  return (*r)->los;
}

// ml_repr is the only string form registered besides to_json; unlike FreewayFacility, no
// describe-based str is bound.
std::string ml_to_json(const ManagedLaneFacility& f) { return core::to_json(f); }
std::string ml_repr(const ManagedLaneFacility& f) { return core::repr(f); }

// ---- PlanningFacility ----------------------------------------------------------

using core::PlanningFacility;
using core::PlanningFacilityResult;
using core::PlanningSectionResult;

// Parses with PlanningFacility::from_json; no JSON keeps the defaults.
hcm::Result<PlanningFacility> make_planning(std::optional<std::string_view> json) {
  if (!json) return PlanningFacility{};
  return PlanningFacility::from_json(*json);
}

// Uses the free core::run_analysis rather than a static member, and is registered without
// b::Gil::release, unlike the other two facilities' run methods.
hcm::Result<void> run_planning(PlanningFacility& f) { return core::run_analysis(f); }

// One float of section_results[section][period]; an index outside the
// stored results is an IndexError.
template <double PlanningSectionResult::*Member>
b::PyResult<double> section_value(const PlanningFacility& f, std::size_t section, std::size_t period) {
  // Both indexes are checked by core::section_result, not here; e.g. section_speed(2, 0) reads
  // PlanningSectionResult::speed for section 2, period 0.
  auto r = core::section_result(f, section, period);
  if (!r) return b::raise(b::Exc::Index, std::move(r.error()));
  return (*r)->*Member;
}

template <double PlanningFacilityResult::*Member>
b::PyResult<double> facility_value(const PlanningFacility& f, std::size_t period) {
  // Per-period facility figures come from core::facility_result, with its error raised as
  // IndexError; facility_los below repeats this for the non-double los field.
  auto r = core::facility_result(f, period);
  if (!r) return b::raise(b::Exc::Index, std::move(r.error()));
  return (*r)->*Member;
}

b::PyResult<LevelOfService> facility_los(const PlanningFacility& f, std::size_t period) {
  auto r = core::facility_result(f, period);
  if (!r) return b::raise(b::Exc::Index, std::move(r.error()));
  return (*r)->los;
}

// num_sections counts the sections vector directly; total_length_mi delegates to core.
std::size_t num_sections(const PlanningFacility& f) { return f.sections.size(); }
double total_length_mi(const PlanningFacility& f) { return core::total_length_mi(f); }
std::string planning_to_json(const PlanningFacility& f) { return core::to_json(f); }
std::string planning_repr(const PlanningFacility& f) { return core::repr(f); }

}  // namespace

// Builds the Python class in one chained expression, registering constructor, methods, getters and
// string forms, then adds it with b::add_class; the constructor is given an empty docstring.
bool add_freeway_facility(PyObject* m) {
  b::Class<FreewayFacility> cls("FreewayFacility");
  cls.init<&make_facility>("FreewayFacility(json=None)", "")
      .method<&run_facility, b::Gil::release>("run_analysis($self)",
                                              "Run the full core methodology (Steps A-1 through A-17).")
      .getter<&num_segments>("num_segments", "Number of segments on the facility.")
      .getter<&num_periods>("num_periods", "Number of 15-min analysis periods.")
      .getter<&facility_length_mi>("total_length_mi", "Total facility length, mi.")
      .getter<&is_oversaturated>("oversaturated", "Whether any cell of the time-space domain has vd/c > 1.0.")
      .method<&matrix<&FreewayFacility::demand>>("demand($self)", "Segment demand matrix [segment][period], veh/h.")
      .method<&matrix<&FreewayFacility::capacity>>("capacity($self)",
                                                   "Segment capacity matrix [segment][period], veh/h.")
      .method<&matrix<&FreewayFacility::dc_ratio>>("dc_ratio($self)",
                                                   "Demand-to-capacity ratio matrix [segment][period].")
      .method<&matrix<&FreewayFacility::volume_served>>("volume_served($self)",
                                                        "Volume served matrix [segment][period], veh/h.")
      .method<&matrix<&FreewayFacility::speed>>("speed($self)",
                                                "Segment space mean speed matrix [segment][period], mi/h.")
      .method<&matrix<&FreewayFacility::density_veh>>("density_veh($self)",
                                                      "Segment density matrix [segment][period], veh/mi/ln.")
      .method<&matrix<&FreewayFacility::density_pc>>("density_pc($self)",
                                                     "Segment density matrix [segment][period], pc/mi/ln.")
      .method<&los_matrix>("los($self)", "Density-based segment LOS matrix [segment][period], letters A-F.")
      .method<&matrix<&FreewayFacility::queue_length_ft>>(
          "queue_length_ft($self)", "Mainline queue length at the end of each period [segment][period], ft.")
      .method<&performance_value<&PeriodPerformance::space_mean_speed>>(
          "facility_speed($self, period)", "Facility space mean speed for one period, mi/h (Equation 25-2).")
      .method<&performance_value<&PeriodPerformance::avg_density_veh>>(
          "facility_density_veh($self, period)",
          "Facility average density for one period, veh/mi/ln (Equation 10-1).")
      .method<&performance_los>("facility_los($self, period)", "Facility LOS letter for one period (Exhibit 10-6).")
      .method<&whole_analysis<&core::overall_speed>>(
          "overall_speed($self)", "Overall space mean speed across all periods, mi/h (Equation 25-4).")
      .method<&whole_analysis<&core::overall_density_veh>>(
          "overall_density_veh($self)", "Overall average density across all periods, veh/mi/ln (Equation 25-5).")
      .method<&facility_to_json>("to_json($self)", "Serialize the facility (inputs and computed results) to JSON.")
      .repr<&facility_repr>()
      .str<&facility_str>();
  // Returns false with the Python error set when building or adding the class fails, which stops
  // the caller's registration sequence.
  return b::add_class(m, cls);
}

bool add_managed_lane_facility(PyObject* m) {
  using BoolMatrix = std::vector<std::vector<bool>>;
  b::Class<ManagedLaneFacility> cls("ManagedLaneFacility");
  // Unlike FreewayFacility, the constructor here has a docstring and the count getters have none.
  cls.init<&make_ml_facility>("ManagedLaneFacility(json=None)",
                              "HCM Chapter 10 managed-lane freeway facility (Steps A-9/A-13/A-14/A-17):\n"
                              "a general-purpose lane group with a parallel managed-lane lane group.")
      .method<&run_ml_facility, b::Gil::release>("run_analysis($self)", "Run the full managed-lane facility analysis.")
      .getter<&ml_num_segments>("num_segments")
      .getter<&ml_num_periods>("num_periods")
      .method<&gp_matrix<&FreewayFacility::capacity>>("gp_capacity($self)",
                                                      "GP segment capacity matrix [segment][period], veh/h.")
      .method<&gp_matrix<&FreewayFacility::speed>>("gp_speed($self)",
                                                   "GP segment speed matrix [segment][period], mi/h.")
      .method<&gp_matrix<&FreewayFacility::density_veh>>("gp_density_veh($self)",
                                                         "GP segment density matrix [segment][period], veh/mi/ln.")
      .method<&ml_matrix<Matrix, &ManagedLaneFacility::ml_capacity>>(
          "ml_capacity($self)", "ML segment capacity matrix [segment][period], veh/h.")
      .method<&ml_matrix<Matrix, &ManagedLaneFacility::ml_dc_ratio>>(
          "ml_dc_ratio($self)", "ML demand-to-capacity ratio matrix [segment][period].")
      .method<&ml_matrix<Matrix, &ManagedLaneFacility::ml_speed>>("ml_speed($self)",
                                                                   "ML segment speed matrix [segment][period], mi/h.")
      .method<&ml_matrix<Matrix, &ManagedLaneFacility::ml_density_veh>>(
          "ml_density_veh($self)", "ML segment density matrix [segment][period], veh/mi/ln.")
      .method<&ml_matrix<BoolMatrix, &ManagedLaneFacility::ml_friction_active>>(
          "ml_friction_active($self)", "Whether the Step A-13 adjacent friction was active [segment][period].")
      .method<&ml_performance_value<&PeriodPerformance::space_mean_speed>>(
          "facility_speed($self, period)", "Combined facility space mean speed for one period, mi/h.")
      .method<&ml_performance_value<&PeriodPerformance::avg_density_veh>>(
          "facility_density_veh($self, period)", "Combined facility average density for one period, veh/mi/ln.")
      .method<&ml_performance_los>("facility_los($self, period)",
                                   "Combined facility LOS letter for one period (Exhibit 10-6).")
      .method<&ml_to_json>("to_json($self)", "Serialize the facility (inputs and computed results) to JSON.")
      .repr<&ml_repr>();
  return b::add_class(m, cls);
}

// Registered like the other two, but run_analysis is bound without b::Gil::release and the getters
// carry no docstrings.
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
