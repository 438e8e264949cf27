#pragma once
// HCM Chapter 15 two-lane highways: directional segments (passing-constrained,
// passing-zone and passing-lane), horizontal-curve sub-segments and the
// facility, with the chapter's procedure offered step by step: vertical
// alignment class, demand flow and capacity, free-flow speed, average speed
// (with the horizontal-curve procedure), percent followers, follower density,
// the passing-lane adjustment, the facility follower density and LOS.
//
// There is no "run everything" step: the caller applies the steps to one
// segment at a time, in the order their inputs require (each step reads the
// fields its comment names and writes only the results it names).
//
// Every optional field of a segment or sub-segment is either set or unset;
// whatever reads it uses its effective value (namespace `eff`): the stored
// value when set, otherwise the chapter's default. A step stores what it
// computes as set and never unsets a field.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hcm/utils/result.hpp"

namespace hcm::twolanehighways {

// Passing types.
inline constexpr std::uint64_t kPassingConstrained = 0;
inline constexpr std::uint64_t kPassingZone = 1;
inline constexpr std::uint64_t kPassingLane = 2;

// One part of a segment with horizontal curves: a tangent (no positive
// radius) or a curve.
struct SubSegment {
  std::optional<double> length;         // ft
  std::optional<double> avg_speed;      // mi/h (written by estimate_average_speed)
  std::optional<std::int32_t> hor_class;  // 0 to 5 (written by estimate_average_speed)
  std::optional<double> design_rad;     // ft; 0 or less marks a tangent
  std::optional<double> central_angle;  // degrees; carried and shown only
  std::optional<double> sup_ele;        // superelevation, percent
};

// One directional segment: inputs and the results the facility's steps write.
struct Segment {
  std::uint64_t passing_type = kPassingConstrained;  // other values: fallback branches
  double length = 0.0;                    // mi
  double grade = 0.0;                     // percent, positive uphill
  double spl = 0.0;                       // posted speed limit, mi/h
  std::optional<bool> is_hc;              // described by `subsegments`
  std::optional<double> volume;           // directional demand volume V, veh/h
  std::optional<double> volume_op;        // opposing demand volume, veh/h
  std::optional<double> flow_rate;        // demand flow rate vd, veh/h (result)
  std::optional<double> flow_rate_o;      // opposing demand flow rate vo, veh/h (result)
  std::optional<std::int32_t> capacity;   // veh/h (result)
  std::optional<double> ffs;              // free-flow speed, mi/h (result)
  std::optional<double> avg_speed;        // average speed, mi/h (result)
  std::optional<std::int32_t> vertical_class;  // 1 to 5 (result)
  std::optional<std::vector<SubSegment>> subsegments;  // in order along the segment
  std::optional<double> phf;              // peak hour factor
  std::optional<double> phv;              // heavy vehicles, percent
  std::optional<double> pf;               // percent followers (result)
  std::optional<double> fd;               // follower density, followers/mi (result)
  std::optional<double> fd_mid;           // follower density mid passing lane (result)
  std::optional<std::int32_t> hor_class;  // carried and shown only
};

// The facility: segments in the direction of travel (index 0 most upstream)
// and the facility-wide inputs. It owns its segment records.
struct TwoLaneHighways {
  std::optional<double> lane_width;      // ft; unset: no lane-width adjustment
  std::optional<double> shoulder_width;  // ft; unset: no shoulder-width adjustment
  std::optional<double> apd;             // access points per mile
  std::optional<double> pmhvfl;          // faster-lane share multiplier of HV; unset reads 0
  std::optional<double> l_de;            // L_de of the last passing-lane segment adjusted, mi (result)
  // Downstream effective length given by the analyst, mi: when set, every
  // segment downstream of a passing lane uses it in place of its lane's L_de.
  std::optional<double> l_de_given;
  std::vector<Segment> segments;
};

// ---- Effective values -----------------------------------------------------------

namespace eff {
inline double length(const SubSegment& s) { return s.length.value_or(0.0); }
inline double avg_speed(const SubSegment& s) { return s.avg_speed.value_or(0.0); }
inline std::int32_t hor_class(const SubSegment& s) { return s.hor_class.value_or(0); }
inline double design_rad(const SubSegment& s) { return s.design_rad.value_or(0.0); }
inline double central_angle(const SubSegment& s) { return s.central_angle.value_or(0.0); }
inline double sup_ele(const SubSegment& s) { return s.sup_ele.value_or(0.0); }

inline bool is_hc(const Segment& s) { return s.is_hc.value_or(false); }
inline double volume(const Segment& s) { return s.volume.value_or(1000.0); }
inline double volume_op(const Segment& s) { return s.volume_op.value_or(1500.0); }
inline double flow_rate(const Segment& s) { return s.flow_rate.value_or(0.0); }
inline double flow_rate_o(const Segment& s) { return s.flow_rate_o.value_or(0.0); }
inline std::int32_t capacity(const Segment& s) { return s.capacity.value_or(1700); }
inline double ffs(const Segment& s) { return s.ffs.value_or(0.0); }
inline double avg_speed(const Segment& s) { return s.avg_speed.value_or(0.0); }
inline std::int32_t vertical_class(const Segment& s) { return s.vertical_class.value_or(1); }
inline const std::vector<SubSegment>& subsegments(const Segment& s) {
  static const std::vector<SubSegment> none;
  return s.subsegments ? *s.subsegments : none;
}
inline double phf(const Segment& s) { return s.phf.value_or(0.95); }
inline double phv(const Segment& s) { return s.phv.value_or(5.0); }
inline double pf(const Segment& s) { return s.pf.value_or(0.0); }
inline double fd(const Segment& s) { return s.fd.value_or(0.0); }
inline double fd_mid(const Segment& s) { return s.fd_mid.value_or(0.0); }
inline std::int32_t hor_class(const Segment& s) { return s.hor_class.value_or(0); }
inline double pmhvfl(const TwoLaneHighways& f) { return f.pmhvfl.value_or(0.0); }
}  // namespace eff

// ---- Records and text forms ------------------------------------------------------

// Sub-segments compare by effective length and average speed (within 1e-6)
// and horizontal class; radius, angle and superelevation take no part. Not
// an equivalence (NaN never matches), hence not operator==.
bool same_subsegment(const SubSegment& a, const SubSegment& b);

std::string str(const SubSegment& s);
std::string repr(const SubSegment& s);
std::string str(const Segment& s);
std::string repr(const Segment& s);

double total_length(const TwoLaneHighways& f);  // 0 without segments
std::string str(const TwoLaneHighways& f);
std::string repr(const TwoLaneHighways& f);
std::string summary(const TwoLaneHighways& f);

// ---- Rounding of this chapter ------------------------------------------------------

// nearest(x * 10^d) / 10^d, halves away from zero.
double round_decimal(double x, int places);
// n significant digits, halves away from zero; 0 stays 0.
double round_significant(double x, int digits);
// Horizontal class of a curve (radius ft, superelevation percent); 0 for a tangent.
std::int32_t horizontal_class(double radius, double sup_ele);

// ---- Core models ---------------------------------------------------------------------

struct SpeedInputs {
  std::uint64_t passing_type = kPassingConstrained;
  std::int32_t vertical_class = 1;
  bool horizontal_curve = false;
  double length = 0.0;     // mi
  double bffs = 0.0;       // base free-flow speed, mi/h
  double ffs = 0.0;        // free-flow speed, mi/h
  double vd = 0.0;         // demand flow rate, veh/h
  double vo = 0.0;         // opposing demand flow rate, veh/h
  double hv = 0.0;         // heavy vehicles, percent
  double radius = 0.0;     // ft
  double sup_ele = 0.0;    // percent
};

struct SpeedResult {
  double speed = 0.0;            // mi/h
  std::int32_t hor_class = 0;
};

// Average speed from the speed-flow model of a tangent or, with the curve
// flag, the lower of that and the speed on a horizontal curve (a curve of
// horizontal class 0 runs as a tangent).
SpeedResult calc_speed(const SpeedInputs& in);

struct FollowerInputs {
  std::int32_t capacity = 1700;  // veh/h
  std::uint64_t passing_type = kPassingConstrained;
  std::int32_t vertical_class = 1;
  double length = 0.0;  // mi
  double ffs = 0.0;     // mi/h
  double vd = 0.0;      // veh/h
  double vo = 0.0;      // veh/h
  double hv = 0.0;      // percent
};

// Percent followers from the models at capacity and at 25 percent of capacity.
double calc_percent_followers(const FollowerInputs& in);

// ---- Step methods -------------------------------------------------------------------
// Every step that takes `seg_num` fails with "seg_num out of range" (and
// changes nothing) for an index at or beyond the number of segments.

// [minimum, maximum] segment length, mi, for the segment's class and passing type.
Result<std::array<double, 2>> identify_vertical_class(const TwoLaneHighways& f, std::uint64_t seg_num);
// Vertical alignment class 1 to 5; stores `vertical_class`.
Result<std::int32_t> determine_vertical_alignment(TwoLaneHighways& f, std::uint64_t seg_num);

struct DemandFlow {
  double vd = 0.0;
  double vo = 0.0;
  std::int32_t capacity = 0;
};
// Stores `flow_rate`, `flow_rate_o` and `capacity`.
Result<DemandFlow> determine_demand_flow(TwoLaneHighways& f, std::uint64_t seg_num);
// Stores `ffs`.
Result<double> determine_free_flow_speed(TwoLaneHighways& f, std::uint64_t seg_num);
// Stores `avg_speed` (and each sub-segment's `avg_speed` and `hor_class`
// when the segment has horizontal curves, the segment speed then being the
// length-weighted mean of the pieces' speeds, Equation 15-16, the length
// the pieces leave undescribed running at the tangent speed); returns the
// segment speed. With horizontal curves, sub-segments longer than the
// segment fail, naming the segment and both lengths, and change nothing.
Result<double> estimate_average_speed(TwoLaneHighways& f, std::uint64_t seg_num);
// The passing-lane speed model for the given values; stores nothing.
Result<SpeedResult> estimate_average_speed_sf(const TwoLaneHighways& f, std::uint64_t seg_num, double length,
                                              double vd, double phv, double rad, double sup_ele);
// Stores `pf`.
Result<double> estimate_percent_followers(TwoLaneHighways& f, std::uint64_t seg_num);
// The percent-followers model with the given vd and HV; stores nothing.
Result<double> estimate_percent_followers_sf(const TwoLaneHighways& f, std::uint64_t seg_num, double vd,
                                             double phv);
// Stores `fd`.
Result<double> determine_follower_density_pc_pz(TwoLaneHighways& f, std::uint64_t seg_num);

struct PassingLaneDensity {
  double fd = 0.0;
  double fd_mid = 0.0;
};
// Stores `fd_mid` and `fd`. Any sub-segments are evaluated piece by piece
// (the undescribed length as a tangent piece); sub-segments longer than the
// segment fail as in estimate_average_speed.
Result<PassingLaneDensity> determine_follower_density_pl(TwoLaneHighways& f, std::uint64_t seg_num);
// Follower density adjusted for the nearest passing lane upstream of the
// segment (consecutive passing-lane segments being one lane), 0 where no
// adjustment applies (every segment upstream of the first passing lane, and
// a segment beyond the lane's effective length); stores the facility's
// `l_de` when the segment is a passing lane. The result depends on the
// records only, not on which segments were adjusted before: a downstream
// segment computes its lane's L_de itself (or takes `l_de_given`). Fails
// where that passing lane starts at segment 0.
Result<double> determine_adjustment_to_follower_density(TwoLaneHighways& f, std::uint64_t seg_num);
// Length-weighted follower density; runs the adjustment for every segment.
Result<double> determine_facility_follower_density(TwoLaneHighways& f);
// LOS letters from follower density and the posted speed limit.
Result<char> determine_segment_los(const TwoLaneHighways& f, std::uint64_t seg_num, double s_pl, std::int32_t cap);
char determine_facility_los(double fd, double s_pl);

// Every input of a record within its accepted range (docs/reference.md):
// the constructors of the binding run them; the steps trust their records.
Result<void> check_inputs(const SubSegment& s);
Result<void> check_inputs(const Segment& s);
Result<void> check_inputs(const TwoLaneHighways& f);

}  // namespace hcm::twolanehighways
