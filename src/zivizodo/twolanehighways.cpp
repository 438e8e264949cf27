// HCM Chapter 15 two-lane highways: SubSegment, Segment and the facility
// TwoLaneHighways with its step methods, each addressing a segment by index.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hcm/twolanehighways/twolanehighways.hpp"
#include "zivizodo/binding/module.hpp"
#include "zivizodo/chapters.hpp"

namespace zivizodo::twolanehighways {
namespace {

namespace b = binding;
namespace core = hcm::twolanehighways;
namespace eff = core::eff;

using core::Segment;
using core::SubSegment;
using core::TwoLaneHighways;

using OptF = std::optional<double>;
using OptI = std::optional<std::int32_t>;
using OptB = std::optional<bool>;

// ---- SubSegment -------------------------------------------------------------------

hcm::Result<SubSegment> make_subsegment(OptF length, OptF avg_speed, OptI hor_class, OptF design_rad,
                                        OptF central_angle, OptF sup_ele) {
  // The six arguments are placed into SubSegment by position, not by name. Reordering either the
  // parameters or SubSegment's members would therefore silently move values into the wrong fields.
  SubSegment s{length, avg_speed, hor_class, design_rad, central_angle, sup_ele};
  // Validation runs on the fully built object. On failure the error is moved out and returned, and
  // the SubSegment is discarded, so Python gets no instance.
  if (auto ok = core::check_inputs(s); !ok) return hcm::fail(std::move(ok.error()));
  return s;
}

// Each getter goes through an eff:: accessor that returns a plain double or int32 rather than an
// optional. A property read therefore yields a number even when that input was given as None.
double sub_length(const SubSegment& s) { return eff::length(s); }
double sub_avg_speed(const SubSegment& s) { return eff::avg_speed(s); }
std::int32_t sub_hor_class(const SubSegment& s) { return eff::hor_class(s); }
double sub_design_rad(const SubSegment& s) { return eff::design_rad(s); }
double sub_central_angle(const SubSegment& s) { return eff::central_angle(s); }
double sub_sup_ele(const SubSegment& s) { return eff::sup_ele(s); }
std::string sub_str(const SubSegment& s) { return core::str(s); }
std::string sub_repr(const SubSegment& s) { return core::repr(s); }

// ---- Segment ------------------------------------------------------------------------

hcm::Result<Segment> make_segment(std::uint64_t passing_type, double length, double grade, double spl, OptB is_hc, OptF volume,
                     OptF volume_op, OptF flow_rate, OptF flow_rate_o, OptI capacity, OptF ffs, OptF avg_speed,
                     OptI vertical_class, std::optional<std::vector<SubSegment>> subsegments, OptF phf, OptF phv,
                     OptF pf, OptF fd, OptF fd_mid, OptI hor_class) {
  // Unlike SubSegment, Segment is default-constructed and then filled field by field by name. A
  // Segment member not assigned here keeps whatever its default initialiser gives it.
  Segment s;
  // passing_type, length, grade and spl are the only required inputs and arrive as plain values.
  // Every other field is an optional that stays empty when Python passes None.
  s.passing_type = passing_type;
  s.length = length;
  s.grade = grade;
  s.spl = spl;
  s.is_hc = is_hc;
  s.volume = volume;
  s.volume_op = volume_op;
  s.flow_rate = flow_rate;
  s.flow_rate_o = flow_rate_o;
  s.capacity = capacity;
  s.ffs = ffs;
  s.avg_speed = avg_speed;
  s.vertical_class = vertical_class;
  // Always a list, empty when none was given.
  s.subsegments = subsegments ? std::move(*subsegments) : std::vector<SubSegment>{};
  s.phf = phf;
  s.phv = phv;
  s.pf = pf;
  s.fd = fd;
  s.fd_mid = fd_mid;
  s.hor_class = hor_class;
  // check_inputs sees the finished segment, including its subsegments list. If it fails, the error
  // is returned and no Segment is created.
  if (auto ok = core::check_inputs(s); !ok) return hcm::fail(std::move(ok.error()));
  return s;
}

// These four read the stored fields directly because they are never optional. Every later getter
// goes through eff:: instead.
std::uint64_t seg_passing_type(const Segment& s) { return s.passing_type; }
double seg_length(const Segment& s) { return s.length; }
double seg_grade(const Segment& s) { return s.grade; }
double seg_spl(const Segment& s) { return s.spl; }
bool seg_is_hc(const Segment& s) { return eff::is_hc(s); }
double seg_volume(const Segment& s) { return eff::volume(s); }
double seg_volume_op(const Segment& s) { return eff::volume_op(s); }
double seg_flow_rate(const Segment& s) { return eff::flow_rate(s); }
double seg_flow_rate_o(const Segment& s) { return eff::flow_rate_o(s); }
std::int32_t seg_capacity(const Segment& s) { return eff::capacity(s); }
double seg_ffs(const Segment& s) { return eff::ffs(s); }
double seg_avg_speed(const Segment& s) { return eff::avg_speed(s); }
std::int32_t seg_vertical_class(const Segment& s) { return eff::vertical_class(s); }
// Returns a reference into the Segment's own vector. The binding turns it into the Python list
// that the subsegments property returns.
const std::vector<SubSegment>& seg_subsegments(const Segment& s) { return eff::subsegments(s); }
double seg_phf(const Segment& s) { return eff::phf(s); }
double seg_phv(const Segment& s) { return eff::phv(s); }
// pf, fd and fd_mid are exposed in add_segment under the longer names percent_followers,
// followers_density and followers_density_mid. All the other getters keep the field's name.
double seg_pf(const Segment& s) { return eff::pf(s); }
double seg_fd(const Segment& s) { return eff::fd(s); }
double seg_fd_mid(const Segment& s) { return eff::fd_mid(s); }
std::int32_t seg_hor_class(const Segment& s) { return eff::hor_class(s); }
std::string seg_str(const Segment& s) { return core::str(s); }
std::string seg_repr(const Segment& s) { return core::repr(s); }

// ---- TwoLaneHighways ------------------------------------------------------------------

hcm::Result<TwoLaneHighways> make_facility(std::vector<Segment> segments, OptF lane_width, OptF shoulder_width,
                                           OptF apd, OptF pmhvfl, OptF l_de) {
  TwoLaneHighways f;
  f.lane_width = lane_width;
  f.shoulder_width = shoulder_width;
  f.apd = apd;
  f.pmhvfl = pmhvfl;
  f.l_de = l_de;
  // l_de_given gets its own copy of the same argument, held apart from l_de.
  f.l_de_given = l_de;
  // Segments are moved in last, so check_inputs examines the facility with its full segment list
  // and all five optional settings in place.
  f.segments = std::move(segments);
  if (auto ok = core::check_inputs(f); !ok) return hcm::fail(std::move(ok.error()));
  return f;
}

const std::vector<Segment>& segments(const TwoLaneHighways& f) { return f.segments; }
// The size is reported as uint64_t, the same type every step method takes for seg_num.
std::uint64_t num_segments(const TwoLaneHighways& f) { return f.segments.size(); }
// The total is computed by core::total_length on each read, not stored.
double total_length(const TwoLaneHighways& f) { return core::total_length(f); }
std::string facility_str(const TwoLaneHighways& f) { return core::str(f); }
std::string facility_repr(const TwoLaneHighways& f) { return core::repr(f); }
std::string summary(const TwoLaneHighways& f) { return core::summary(f); }

// List results are lists of floats.
using FloatList = hcm::Result<std::vector<double>>;

// identify_vertical_class stores nothing but, like the other steps, takes
// the facility exclusively.
hcm::Result<std::array<double, 2>> identify_vertical_class(TwoLaneHighways& f, std::uint64_t seg_num) {
  // Returns the core's two-element array unchanged. Like every step below, it passes seg_num
  // straight through, so the index is checked only inside the core call.
  return core::identify_vertical_class(f, seg_num);
}

hcm::Result<std::int32_t> determine_vertical_alignment(TwoLaneHighways& f, std::uint64_t seg_num) {
  return core::determine_vertical_alignment(f, seg_num);
}

FloatList determine_demand_flow(TwoLaneHighways& f, std::uint64_t seg_num) {
  auto r = core::determine_demand_flow(f, seg_num);
  if (!r) return hcm::fail(std::move(r.error()));
  // Packs the result as [vd, vo, capacity]. capacity is an integer in the core result and is
  // widened to double, so a capacity of 1700 comes back as 1700.0 in a list of floats.
  return std::vector<double>{r->vd, r->vo, static_cast<double>(r->capacity)};
}

hcm::Result<double> determine_free_flow_speed(TwoLaneHighways& f, std::uint64_t seg_num) {
  return core::determine_free_flow_speed(f, seg_num);
}

FloatList estimate_average_speed(TwoLaneHighways& f, std::uint64_t seg_num) {
  auto r = core::estimate_average_speed(f, seg_num);
  if (!r) return hcm::fail(std::move(r.error()));
  // The core returns a single speed, which is followed by a constant 0.0. This gives the list two
  // elements, the same length as estimate_average_speed_sf's [speed, hor_class].
  return std::vector<double>{*r, 0.0};
}

// Exclusive although it stores nothing, as the other speed step.
FloatList estimate_average_speed_sf(TwoLaneHighways& f, std::uint64_t seg_num, double length, double vd, double phv,
                                    double rad, double sup_ele) {
  auto r = core::estimate_average_speed_sf(f, seg_num, length, vd, phv, rad, sup_ele);
  if (!r) return hcm::fail(std::move(r.error()));
  // The second element is the integer horizontal class widened to double, so class 3 reads as 3.0.
  return std::vector<double>{r->speed, static_cast<double>(r->hor_class)};
}

hcm::Result<double> estimate_percent_followers(TwoLaneHighways& f, std::uint64_t seg_num) {
  return core::estimate_percent_followers(f, seg_num);
}

// Takes the facility as const, unlike estimate_percent_followers. Demand flow vd and heavy-vehicle
// share phv come from the caller rather than from the segment.
hcm::Result<double> estimate_percent_followers_sf(const TwoLaneHighways& f, std::uint64_t seg_num, double vd,
                                                  double phv) {
  return core::estimate_percent_followers_sf(f, seg_num, vd, phv);
}

hcm::Result<double> determine_follower_density_pc_pz(TwoLaneHighways& f, std::uint64_t seg_num) {
  return core::determine_follower_density_pc_pz(f, seg_num);
}

FloatList determine_follower_density_pl(TwoLaneHighways& f, std::uint64_t seg_num) {
  auto r = core::determine_follower_density_pl(f, seg_num);
  if (!r) return hcm::fail(std::move(r.error()));
  // Returns [fd, fd_mid] in that order, the same pair the Segment getters expose as
  // followers_density and followers_density_mid.
  return std::vector<double>{r->fd, r->fd_mid};
}

hcm::Result<double> determine_adjustment_to_follower_density(TwoLaneHighways& f, std::uint64_t seg_num) {
  return core::determine_adjustment_to_follower_density(f, seg_num);
}

// Takes a const facility, with the speed limit and capacity supplied by the caller. The result is
// a single LOS character.
hcm::Result<char> determine_segment_los(const TwoLaneHighways& f, std::uint64_t seg_num, double s_pl,
                                        std::int32_t cap) {
  return core::determine_segment_los(f, seg_num, s_pl, cap);
}

// The only step without seg_num: it covers the whole facility and takes it as mutable.
hcm::Result<double> determine_facility_follower_density(TwoLaneHighways& f) {
  return core::determine_facility_follower_density(f);
}

// Bound as a method, so it receives the facility as $self, but the letter is computed from fd and
// s_pl alone.
char determine_facility_los(const TwoLaneHighways&, double fd, double s_pl) {
  return core::determine_facility_los(fd, s_pl);
}

bool add_subsegment(PyObject* m) {
  b::Class<SubSegment> cls("SubSegment");
  // SubSegment is the only one of the three classes given equality, through core::same_subsegment.
  // Segment and TwoLaneHighways register str and repr but no eq.
  cls.init<&make_subsegment>(
         "SubSegment(length=None, avg_speed=None, hor_class=None, design_rad=None, central_angle=None, "
         "sup_ele=None)",
         "")
      .getter<&sub_length>("length", "Get the length of the sub-segment in feet.")
      .getter<&sub_avg_speed>("avg_speed", "Get the average speed in mph.")
      .getter<&sub_hor_class>("hor_class", "Get the horizontal alignment class (1-5).")
      .getter<&sub_design_rad>("design_rad", "Get the design radius in feet.")
      .getter<&sub_central_angle>("central_angle", "Get the central angle in degrees.")
      .getter<&sub_sup_ele>("sup_ele", "Get the superelevation in percent.")
      .eq<&core::same_subsegment>()
      .str<&sub_str>()
      .repr<&sub_repr>();
  // add_class's boolean result is passed up to register_items.
  return b::add_class(m, cls);
}

bool add_segment(PyObject* m) {
  b::Class<Segment> cls("Segment");
  // The constructor signature string lists the four required arguments first, in the same order as
  // make_segment's parameters.
  cls.init<&make_segment>(
         "Segment(passing_type, length, grade, spl, is_hc=None, volume=None, volume_op=None, flow_rate=None, "
         "flow_rate_o=None, capacity=None, ffs=None, avg_speed=None, vertical_class=None, subsegments=None, "
         "phf=None, phv=None, pf=None, fd=None, fd_mid=None, hor_class=None)",
         "")
      .getter<&seg_passing_type>("passing_type")
      .getter<&seg_length>("length")
      .getter<&seg_grade>("grade")
      .getter<&seg_spl>("spl")
      .getter<&seg_is_hc>("is_hc")
      .getter<&seg_volume>("volume")
      .getter<&seg_volume_op>("volume_op")
      .getter<&seg_flow_rate>("flow_rate")
      .getter<&seg_flow_rate_o>("flow_rate_o")
      .getter<&seg_capacity>("capacity")
      .getter<&seg_ffs>("ffs")
      .getter<&seg_avg_speed>("avg_speed")
      .getter<&seg_vertical_class>("vertical_class")
      .getter<&seg_subsegments>("subsegments", "Get all subsegments as a Python list")
      .getter<&seg_phf>("phf")
      .getter<&seg_phv>("phv")
      .getter<&seg_pf>("percent_followers")
      .getter<&seg_fd>("followers_density")
      .getter<&seg_fd_mid>("followers_density_mid")
      .getter<&seg_hor_class>("hor_class")
      .str<&seg_str>()
      .repr<&seg_repr>();
  return b::add_class(m, cls);
}

bool add_two_lane_highways(PyObject* m) {
  b::Class<TwoLaneHighways> cls("TwoLaneHighways");
  // Every step except determine_facility_follower_density takes the segment index seg_num. The
  // first three getters read the facility without running any step.
  cls.init<&make_facility>(
         "TwoLaneHighways(segments, lane_width=None, shoulder_width=None, apd=None, pmhvfl=None, l_de=None)", "")
      .getter<&segments>("segments", "Get all segments as a Python list.")
      .getter<&num_segments>("num_segments", "Get the number of segments in the facility.")
      .getter<&total_length>("total_length", "Get the total length of the facility.")
      .method<&summary>("summary($self)", "Get a summary of the facility characteristics.")
      .method<&identify_vertical_class>("identify_vertical_class($self, seg_num)", "")
      .method<&determine_vertical_alignment>("determine_vertical_alignment($self, seg_num)", "")
      .method<&determine_demand_flow>("determine_demand_flow($self, seg_num)", "")
      .method<&determine_free_flow_speed>("determine_free_flow_speed($self, seg_num)", "")
      .method<&estimate_average_speed>("estimate_average_speed($self, seg_num)", "")
      .method<&estimate_average_speed_sf>(
          "estimate_average_speed_sf($self, seg_num, length, vd, phv, rad, sup_ele)", "")
      .method<&estimate_percent_followers>("estimate_percent_followers($self, seg_num)", "")
      .method<&estimate_percent_followers_sf>("estimate_percent_followers_sf($self, seg_num, vd, phv)", "")
      .method<&determine_follower_density_pc_pz>("determine_follower_density_pc_pz($self, seg_num)", "")
      .method<&determine_follower_density_pl>("determine_follower_density_pl($self, seg_num)", "")
      .method<&determine_adjustment_to_follower_density>(
          "determine_adjustment_to_follower_density($self, seg_num)", "")
      .method<&determine_segment_los>(
          "determine_segment_los($self, seg_num, s_pl, cap)",
          "Segment LOS letter (Exhibit 15-6) of the segment's own follower density under the\n"
          "speed limit s_pl: its FD, or FD at its middle for a passing lane; F where its demand\n"
          "flow rate exceeds cap. The reduced density downstream of a passing lane\n"
          "(determine_adjustment_to_follower_density) enters the facility follower density\n"
          "alone: segment 3 of examples/two_lane_highway.py reads D at FD 8.99 followers/mi,\n"
          "where its adjusted 7.23 would read C under 55 mi/h.")
      .method<&determine_facility_follower_density>("determine_facility_follower_density($self)", "")
      .method<&determine_facility_los>("determine_facility_los($self, fd, s_pl)", "")
      .str<&facility_str>()
      .repr<&facility_repr>();
  // A false result here leaves TwoLaneHighways unregistered and makes register_items return false.
  return b::add_class(m, cls);
}

}  // namespace

// The classes are added as SubSegment, then Segment, then TwoLaneHighways, and && stops at the
// first failure, leaving the later classes unregistered.
bool register_items(PyObject* m) { return add_subsegment(m) && add_segment(m) && add_two_lane_highways(m); }

}  // namespace zivizodo::twolanehighways
