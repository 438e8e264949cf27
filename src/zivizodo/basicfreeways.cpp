// HCM Chapter 12: basic freeway and multilane highway segments
// (BasicFreeways, operational and design analysis) and basic managed-lane
// segments (ManagedLanes).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "hcm/basicfreeways/basicfreeways.hpp"
#include "hcm/basicfreeways/managed_lanes.hpp"
#include "zivizodo/binding/module.hpp"
#include "zivizodo/chapters.hpp"

namespace zivizodo::basicfreeways {
namespace {

namespace b = binding;
namespace core = hcm::basicfreeways;

using core::BasicFreeways;
using core::LevelOfService;
using core::ManagedLaneSegment;

// ---- BasicFreeways -------------------------------------------------------------

using OptF = std::optional<double>;
using OptU = std::optional<std::uint32_t>;
using OptS = std::optional<std::string>;

// Every parameter is optional, so Python may pass any subset by position or by keyword. The values
// are copied into BasicFreewaysArgs unchanged, and core::from_args alone decides defaults and
// refuses bad input, returning its error through the Result.
hcm::Result<BasicFreeways> make_basic(OptF bffs, OptF lane_width, OptU lane_count, OptF lc_r, OptF lc_l, OptF trd,
                                      OptF apd, OptF grade, OptS terrain_type, OptU speed_limit, OptF phf, OptF p_t,
                                      OptF demand_flow_i, OptF length, OptS highway_type, OptS city_type,
                                      OptU sut_percentage) {
  core::BasicFreewaysArgs args;
  args.bffs = bffs;
  args.lane_width = lane_width;
  args.lane_count = lane_count;
  args.lc_r = lc_r;
  args.lc_l = lc_l;
  args.trd = trd;
  args.apd = apd;
  args.grade = grade;
  args.terrain_type = std::move(terrain_type);
  args.speed_limit = speed_limit;
  args.phf = phf;
  args.p_t = p_t;
  args.demand_flow_i = demand_flow_i;
  args.length = length;
  args.highway_type = std::move(highway_type);
  args.city_type = std::move(city_type);
  args.sut_percentage = sut_percentage;
  return core::from_args(std::move(args));
}

// A failing step comes back as the Result's error instead of a grade.
hcm::Result<LevelOfService> run_operational_analysis(BasicFreeways& s) { return core::run_operational_analysis(s); }

// The LOS text is passed on as given; parsing and refusing it are left to core::set_target_los.
hcm::Result<void> set_target_los(BasicFreeways& s, std::string_view los) { return core::set_target_los(s, los); }

// The stored optional is returned as is, so Python sees None until some step has set E_T.
std::optional<double> e_t(const BasicFreeways& s) { return s.e_t; }
// The plain accessors read stored fields without computing anything. Each value is whatever the
// last step that wrote it left there.
double f_hv(const BasicFreeways& s) { return s.f_hv; }
// The non-const wrappers call a core step that takes the segment by reference, so the fields read
// by the accessors can change after these calls.
double determine_free_flow_speed(BasicFreeways& s) { return core::determine_free_flow_speed(s); }
double ffs(const BasicFreeways& s) { return s.ffs; }
double capacity(const BasicFreeways& s) { return s.capacity; }
double adjusted_capacity(const BasicFreeways& s) { return s.adjusted_capacity; }
double speed(const BasicFreeways& s) { return s.speed; }
double density(const BasicFreeways& s) { return s.density; }
double vc_ratio(const BasicFreeways& s) { return s.vc_ratio; }
std::uint32_t lane_count(const BasicFreeways& s) { return s.lane_count; }
double estimate_capacity(BasicFreeways& s) { return core::estimate_capacity(s); }
hcm::Result<double> estimate_demand_volume(BasicFreeways& s) { return core::estimate_demand_volume(s); }

// The core estimate is unpacked into a pair, which the pair converter returns as the tuple (lanes,
// n): the rounded-up count first, then the unrounded value.
hcm::Result<std::pair<std::uint32_t, double>> estimate_number_of_lanes(BasicFreeways& s) {
  auto est = core::estimate_number_of_lanes(s);
  if (!est) return hcm::fail(std::move(est.error()));
  return std::pair{est->lanes, est->n};
}

double calculate_speed(BasicFreeways& s) { return core::calculate_speed(s); }
double estimate_density(BasicFreeways& s) { return core::estimate_density(s); }
double calculate_vc_ratio(BasicFreeways& s) { return core::calculate_vc_ratio(s); }
LevelOfService determine_segment_los(BasicFreeways& s) { return core::determine_segment_los(s); }
std::string basic_repr(const BasicFreeways& s) { return core::repr(s); }

// ---- ManagedLanes --------------------------------------------------------------

// Every argument converts first (a TypeError of a later argument wins over an
// unknown lane type); only then is the lane type text read.
hcm::Result<ManagedLaneSegment> make_managed(std::optional<std::string_view> lane_type, OptF ffs, OptF demand,
                                             OptF gp_density, OptF caf, OptF saf) {
  // The text is parsed only when it is given; an absent lane type leaves `type` empty for build to
  // handle.
  std::optional<core::ManagedLaneType> type;
  if (lane_type) {
    auto parsed = core::parse_lane_type(*lane_type);
    // An unknown lane name fails before any segment is built.
    if (!parsed) return hcm::fail(std::move(parsed.error()));
    type = *parsed;
  }
  ManagedLaneSegment seg = ManagedLaneSegment::build(type, ffs, demand, gp_density, caf, saf);
  // The constructor either fails or yields a segment whose inputs passed check_inputs.
  if (auto ok = ManagedLaneSegment::check_inputs(seg); !ok) return hcm::fail(std::move(ok.error()));
  return seg;
}

// los is optional, so the Python getter returns None until a level of service is stored.
std::optional<LevelOfService> ml_los(const ManagedLaneSegment& s) { return s.los; }

// Each of these forwards to a static member that takes the segment non-const, so the fields read
// by the getters can change.
double ml_breakpoint(ManagedLaneSegment& s) { return ManagedLaneSegment::calculate_breakpoint(s); }
double ml_capacity(ManagedLaneSegment& s) { return ManagedLaneSegment::calculate_capacity(s); }
double ml_speed(ManagedLaneSegment& s) { return ManagedLaneSegment::calculate_speed(s); }
double ml_density(ManagedLaneSegment& s) { return ManagedLaneSegment::calculate_density(s); }
LevelOfService ml_determine_los(ManagedLaneSegment& s) { return ManagedLaneSegment::determine_los(s); }
LevelOfService ml_run_analysis(ManagedLaneSegment& s) { return ManagedLaneSegment::run_analysis(s); }
// A refused value leaves the segment as it was.
template <double ManagedLaneSegment::*Member>
hcm::Result<void> set_checked(ManagedLaneSegment& s, double value) {
  // The new value is tried and checked on a copy, and s is written only when the copy passes. For
  // example, if check_inputs refuses a demand, s.demand keeps its old value and the error goes to
  // Python. Each call copies the whole segment.
  ManagedLaneSegment next = s;
  next.*Member = value;
  if (auto ok = ManagedLaneSegment::check_inputs(next); !ok) return hcm::fail(std::move(ok.error()));
  s.*Member = value;
  return {};
}
hcm::Result<void> set_demand(ManagedLaneSegment& s, double v_p) {
  // Demand v_p and GP density K_GP use the checked setter, so they follow the same rules as
  // construction.
  return set_checked<&ManagedLaneSegment::demand>(s, v_p);
}
hcm::Result<void> set_gp_density(ManagedLaneSegment& s, double k_gp) {
  return set_checked<&ManagedLaneSegment::gp_density>(s, k_gp);
}
// This depends only on the lane type, unlike is_friction_active, which is given the whole segment.
bool has_friction_effect(const ManagedLaneSegment& s) { return core::has_friction_effect(s.lane_type); }
bool is_friction_active(const ManagedLaneSegment& s) { return ManagedLaneSegment::is_friction_active(s); }
std::string managed_repr(const ManagedLaneSegment& s) { return core::repr(s); }

}  // namespace

// Registers BasicFreeways in module m and returns the result of adding the class.
bool add_basic_freeways(PyObject* m) {
  b::Class<BasicFreeways> cls("BasicFreeways");
  // Every parameter here has a None default, so the matcher marks each one optional and counts an
  // explicit None as omitted.
  cls.init<&make_basic>(
         "BasicFreeways(bffs=None, lane_width=None, lane_count=None, lc_r=None, lc_l=None, trd=None, "
         "apd=None, grade=None, terrain_type=None, speed_limit=None, phf=None, p_t=None, "
         "demand_flow_i=None, length=None, highway_type=None, city_type=None, sut_percentage=None)",
         "")
      .method<&run_operational_analysis>(
          "run_operational_analysis($self)",
          "Run the full HCM Ch.12 operational analysis; returns the LOS letter.\n"
          "Populates ffs, capacity, speed, density, and v/c ratio.")
      .method<&set_target_los>("set_target_los($self, los)",
                               "Set the target LOS used by design analysis (Exhibit 12-37/12-38 lookup).")
      .method<&e_t>("e_t($self)",
                    "The passenger-car equivalent E_T selected for the current inputs, once demand has been\n"
                    "adjusted (Exhibit 12-25 for general terrain, 12-26/27/28 for a specific upgrade).")
      .method<&f_hv>("f_hv($self)", "The heavy-vehicle adjustment factor f_HV (Equation 12-10).")
      .method<&determine_free_flow_speed>("determine_free_flow_speed($self)", "")
      .method<&ffs>("ffs($self)", "")
      .method<&capacity>("capacity($self)", "")
      .method<&adjusted_capacity>("adjusted_capacity($self)", "")
      .method<&speed>("speed($self)", "")
      .method<&density>("density($self)", "")
      .method<&vc_ratio>("vc_ratio($self)", "")
      .method<&lane_count>("lane_count($self)", "")
      .method<&estimate_capacity>(
          "estimate_capacity($self)",
          "Step 3: base + adjusted capacity (pc/h/ln). Errors if lane width is infeasible.")
      .method<&estimate_demand_volume>(
          "estimate_demand_volume($self)",
          "Step 4: convert demand to per-lane flow rate v_p (pc/h/ln).\n"
          "Errors when the heavy-vehicle inputs fall outside the Exhibit 12-25/12-26/12-27/12-28 domain.")
      .method<&estimate_number_of_lanes>(
          "estimate_number_of_lanes($self)",
          "Design analysis: lanes required for the target LOS (Equations 12-21 through 12-23).\n"
          "Returns the rounded-up lane count and the unrounded value it came from.")
      .method<&calculate_speed>("calculate_speed($self)",
                                "Step 5a: space mean speed via the speed-flow curve (mi/h).")
      .method<&estimate_density>("estimate_density($self)", "Step 5b: density D = v_p / S (pc/mi/ln).")
      .method<&calculate_vc_ratio>("calculate_vc_ratio($self)", "Volume-to-capacity ratio.")
      .method<&determine_segment_los>("determine_segment_los($self)",
                                      "Step 6: segment level of service (A-F) from density / v-c ratio.")
      .repr<&basic_repr>();
  return b::add_class(m, cls);
}

// The getters expose the stored breakpoint, capacity, speed, density and LOS without computing
// them, while the calculate_ and run methods compute them. set_demand and set_gp_density are the
// only checked writes bound here.
bool add_managed_lanes(PyObject* m) {
  b::Class<ManagedLaneSegment> cls("ManagedLanes");
  // As in BasicFreeways, each constructor parameter defaults to None, so an omitted argument and a
  // None argument are treated alike.
  cls.init<&make_managed>("ManagedLanes(lane_type=None, ffs=None, demand=None, gp_density=None, caf=None, saf=None)",
                          "")
      .getter<&ManagedLaneSegment::breakpoint>("breakpoint")
      .getter<&ManagedLaneSegment::capacity>("capacity")
      .getter<&ManagedLaneSegment::speed>("speed")
      .getter<&ManagedLaneSegment::density>("density")
      .getter<&ml_los>("los")
      .method<&ml_breakpoint>("calculate_breakpoint($self)", "Breakpoint BP (pc/h/ln) - Equation 12-13.")
      .method<&ml_capacity>("calculate_capacity($self)", "Adjusted capacity c_adj (pc/h/ln) - Equation 12-14.")
      .method<&ml_speed>("calculate_speed($self)", "Space mean speed S_ML (mi/h) - Equation 12-12.")
      .method<&ml_density>("calculate_density($self)", "Density (pc/mi/ln).")
      .method<&ml_determine_los>("determine_los($self)", "Level of service letter (Exhibit 12-15 criteria).")
      .method<&ml_run_analysis>("run_analysis($self)", "Run the full managed lane analysis; returns the LOS letter.")
      .method<&set_demand>("set_demand($self, v_p)", "")
      .method<&set_gp_density>("set_gp_density($self, k_gp)", "")
      .method<&has_friction_effect>("has_friction_effect($self)",
                                    "Whether the segment type is subject to GP-lane friction\n"
                                    "(continuous access and Buffer 1 types).")
      .method<&is_friction_active>("is_friction_active($self)",
                                   "Whether friction is active (K_GP > 35 pc/mi/ln on a friction type).")
      .repr<&managed_repr>();
  return b::add_class(m, cls);
}

}  // namespace zivizodo::basicfreeways
