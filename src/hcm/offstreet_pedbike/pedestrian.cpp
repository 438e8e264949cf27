// HCM Chapter 24 pedestrian methods: exclusive pedestrian facilities
// (walkways, cross-flow areas, stairways) and pedestrians on shared-use paths.
#include <array>
#include <cstddef>
#include <limits>
#include <string>

#include "hcm/offstreet_pedbike/offstreet_pedbike.hpp"
#include "hcm/utils/numeric.hpp"
#include "hcm/utils/strings.hpp"
#include "hcm/utils/ranges.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::offstreet_pedbike {
namespace {

namespace text = utils::text;

// The space returned when there is no flow. grade_above compares it strictly above every bound, so
// it grades A.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Lower bounds of the average pedestrian space (ft2/p) for LOS A to E; a
// space at or below the last bound is F. Comparisons are strict, so a bound
// itself belongs to the worse level.
using SpaceBounds = std::array<double, 5>;
constexpr SpaceBounds kExhibit24_1_Random{60.0, 40.0, 24.0, 15.0, 8.0};      // walkway, random flow
constexpr SpaceBounds kExhibit24_1_Platooned{530.0, 90.0, 40.0, 23.0, 11.0}; // walkway, platooned flow
constexpr SpaceBounds kExhibit24_3_Stairway{20.0, 17.0, 12.0, 8.0, 5.0};
// Exhibit 24-2: a cross-flow area is F at or below this space, otherwise it
// grades as a walkway of its flow type.
constexpr double kCrossFlowMinSpace = 13.0;

// Capacity per unit width (p/ft/min).
constexpr double kCapacityWalkwayRandom = 23.0;
constexpr double kCapacityWalkwayPlatooned = 18.0;
constexpr double kCapacityCrossFlow = 17.0;
constexpr double kCapacityStairway = 15.0;

// First level whose bound the value exceeds; NaN exceeds none and grades F.
char grade_above(double value, const SpaceBounds& bounds) {
  // Scans from the largest bound to the smallest, so each table must be descending. For a random
  // walkway with 30 ft2/p: 30 > 60 and 30 > 40 fail, 30 > 24 holds at index 2, giving 'C'.
  for (std::size_t i = 0; i < bounds.size(); ++i)
    if (value > bounds[i]) return static_cast<char>('A' + i);
  // Reached for NaN and for any value at or below the last bound.
  return 'F';
}

// The same space can grade differently by flow type. 50 ft2/p is B on a random walkway (50 > 40 at
// index 1) but C when platooned (50 > 40 at index 2).
char grade_space(const ExclusivePedestrianFacility& f, double space) {
  const SpaceBounds& walkway = f.platooned ? kExhibit24_1_Platooned : kExhibit24_1_Random;
  switch (f.facility_type) {
    case PedestrianFacilityType::Walkway:
      return grade_above(space, walkway);
    case PedestrianFacilityType::CrossFlow:
      // A cross-flow space of exactly 13 is F. At 14 it falls through to the walkway table and
      // grades E in either flow type.
      if (space <= kCrossFlowMinSpace) return 'F';
      return grade_above(space, walkway);
    case PedestrianFacilityType::Stairway:
      return grade_above(space, kExhibit24_3_Stairway);
  }
  // Fallback for a facility_type value outside the three enumerators.
  return 'F';
}

double capacity_per_unit_width(const ExclusivePedestrianFacility& f) {
  switch (f.facility_type) {
    case PedestrianFacilityType::Walkway:
      // Only walkways depend on flow type; cross-flow and stairway capacities are the same for
      // random and platooned flow.
      return f.platooned ? kCapacityWalkwayPlatooned : kCapacityWalkwayRandom;
    case PedestrianFacilityType::CrossFlow:
      return kCapacityCrossFlow;
    case PedestrianFacilityType::Stairway:
      return kCapacityStairway;
  }
  // Fallback for a facility_type value outside the three enumerators.
  return kCapacityWalkwayRandom;
}

// "Cross-Flow", " cross flow " and "CROSS_FLOW" all read "crossflow".
std::string normalise_facility_type(std::string_view s) {
  std::string out;
  // Lower-cases first, then drops separators. So "Walk Way" is also accepted as a walkway.
  for (char c : utils::ascii_lower(s))
    if (c != ' ' && c != '-' && c != '_') out += c;
  return out;
}

// Reuses a unit flow rate stored by an earlier call. Otherwise it computes one, which also stores
// the effective width and the 15-minute flow on f.
double stored_or_computed_unit_flow_rate(ExclusivePedestrianFacility& f) {
  return f.unit_flow_rate ? *f.unit_flow_rate : calculate_pedestrian_flow_rate(f);
}

// Exhibit 24-4: upper bounds of the weighted events (events/h) for LOS A to
// E; each bound belongs to the better level.
constexpr std::array<double, 5> kExhibit24_4{38.0, 60.0, 103.0, 144.0, 180.0};

// Bounds are inclusive upper limits: 60 events is B, 60.5 is C and anything above 180 is F. NaN
// passes no bound and grades F.
char grade_events(double events) {
  for (std::size_t i = 0; i < kExhibit24_4.size(); ++i)
    if (events <= kExhibit24_4[i]) return static_cast<char>('A' + i);
  return 'F';
}

}  // namespace

// ---- Exclusive pedestrian facilities ----------------------------------------------

Result<ExclusivePedestrianFacility> make_exclusive_pedestrian_facility(
    double total_walkway_width, std::optional<double> fixed_object_width, std::optional<double> pedestrian_demand,
    std::optional<double> peak_15min_volume, std::optional<double> phf, std::optional<double> pedestrian_speed,
    std::string_view facility_type, std::string_view flow_type) {
  // Every computed result on f stays empty until an analysis step fills it.
  ExclusivePedestrianFacility f;
  // An unknown type is reported in its normalised form, not as the caller wrote it.
  const std::string type = normalise_facility_type(facility_type);
  if (type == "walkway")
    f.facility_type = PedestrianFacilityType::Walkway;
  else if (type == "crossflow")
    f.facility_type = PedestrianFacilityType::CrossFlow;
  else if (type == "stairway")
    f.facility_type = PedestrianFacilityType::Stairway;
  else
    return fail("unknown facility_type '" + type + "'; expected 'walkway', 'cross_flow', or 'stairway'");

  // Flow type is only lower-cased, not stripped of spaces or separators. "platoon" is accepted as
  // well as "platooned".
  const std::string flow = utils::ascii_lower(flow_type);
  if (flow == "random")
    f.platooned = false;
  else if (flow == "platooned" || flow == "platoon")
    f.platooned = true;
  else
    return fail("unknown flow_type '" + flow + "'; expected 'random' or 'platooned'");

  // No range checking happens here; check_inputs does it separately.
  f.total_walkway_width = total_walkway_width;
  f.fixed_object_width = fixed_object_width.value_or(0.0);
  f.pedestrian_demand = pedestrian_demand;
  f.peak_15min_volume = peak_15min_volume;
  f.phf = phf.value_or(0.85);
  // The default speed is 300. Space is speed over unit flow, so the speed is per minute in the
  // width's length unit.
  f.pedestrian_speed = pedestrian_speed.value_or(300.0);
  return f;
}

// Collects every out-of-range field into one result rather than stopping at the first.
Result<void> check_inputs(const ExclusivePedestrianFacility& f) {
  utils::RangeCheck c;
  c("total_walkway_width", f.total_walkway_width, utils::kPositive)
   ("fixed_object_width", f.fixed_object_width, utils::from_below(0.0, f.total_walkway_width),
    "below total_walkway_width: W_E = W_T - W_O must be above 0")
   ("pedestrian_demand", f.pedestrian_demand, utils::kNonNegative)
   ("peak_15min_volume", f.peak_15min_volume, utils::kNonNegative)
   ("pedestrian_speed", f.pedestrian_speed, utils::kPositive);
  // The PHF is read only where a demand gives the 15-minute volume.
  if (f.pedestrian_demand && !f.peak_15min_volume) c("phf", f.phf, utils::kPeakHourFactor);
  return c.result();
}

double determine_effective_walkway_width(ExclusivePedestrianFacility& f) {
  // A fixed-object width wider than the walkway clamps the effective width to 0.
  const double w_e = utils::max_ignore_nan(f.total_walkway_width - f.fixed_object_width, 0.0);
  f.effective_width = w_e;
  return w_e;
}

double calculate_pedestrian_flow_rate(ExclusivePedestrianFacility& f) {
  // A stored effective width is used as is, even if the widths changed after it was stored.
  const double w_e = f.effective_width ? *f.effective_width : determine_effective_walkway_width(f);
  double v_15 = 0.0;
  // A given 15-minute volume overrides demand. Otherwise, for 1200 p/h at PHF 0.85, v_15 = 1200 /
  // 3.4 ≈ 352.9. With a PHF of 0 or below and no volume, v_15 stays 0.
  if (f.peak_15min_volume)
    v_15 = *f.peak_15min_volume;
  else if (f.phf > 0.0)
    v_15 = f.pedestrian_demand.value_or(0.0) / (4.0 * f.phf);
  f.flow_rate_15min = v_15;
  // With W_E = 8.5 ft, v_p = 352.9 / 127.5 ≈ 2.77 p/ft/min. A zero effective width gives 0 flow,
  // which leads to infinite space and LOS A.
  const double v_p = w_e > 0.0 ? v_15 / (15.0 * w_e) : 0.0;
  f.unit_flow_rate = v_p;
  return v_p;
}

double calculate_average_pedestrian_space(ExclusivePedestrianFacility& f) {
  const double v_p = stored_or_computed_unit_flow_rate(f);
  if (v_p > 0.0) {
    // Continuing the example, 300 / 2.77 ≈ 108 ft2/p. That is A on a random walkway and B when
    // platooned.
    const double a_p = f.pedestrian_speed / v_p;
    f.pedestrian_space = a_p;
    return a_p;
  }
  // No flow: unbounded space, which has no stored value.
  f.pedestrian_space.reset();
  return kInfinity;
}

char determine_los(ExclusivePedestrianFacility& f) {
  // A stored space is graded without being recomputed.
  const double space = f.pedestrian_space ? *f.pedestrian_space : calculate_average_pedestrian_space(f);
  const char los = grade_space(f, space);
  f.los = los;
  return los;
}

double calculate_volume_to_capacity_ratio(ExclusivePedestrianFacility& f) {
  // Capacities are all positive constants, so there is no division by zero. For example, 2.77 / 23
  // ≈ 0.12.
  const double vc = stored_or_computed_unit_flow_rate(f) / capacity_per_unit_width(f);
  f.vc_ratio = vc;
  return vc;
}

// The order of steps matters: each one stores what the next reads. Running width and flow first
// overwrites any stale stored values before space and LOS are derived.
char analyze(ExclusivePedestrianFacility& f) {
  determine_effective_walkway_width(f);
  calculate_pedestrian_flow_rate(f);
  calculate_average_pedestrian_space(f);
  const char los = determine_los(f);
  calculate_volume_to_capacity_ratio(f);
  return los;
}

std::string repr(const ExclusivePedestrianFacility& f) {
  return "ExclusivePedestrianFacility(width=" + text::fixed(f.total_walkway_width, 1) +
         " ft, space=" + text::debug(f.pedestrian_space) + " ft2/p, los=" + text::debug(f.los) + ")";
}

// ---- Pedestrians on shared-use paths -----------------------------------------------

Result<SharedUsePathPedestrian> make_shared_use_path_pedestrian(
    std::optional<double> bicycle_demand_same_direction, std::optional<double> bicycle_demand_opposing,
    std::optional<double> phf, std::optional<double> pedestrian_speed, std::optional<double> bicycle_speed,
    std::optional<double> bicycle_flow_rate_same_direction, std::optional<double> bicycle_flow_rate_opposing,
    bool is_one_way) {
  SharedUsePathPedestrian p;
  p.bicycle_demand_same_direction = bicycle_demand_same_direction;
  p.bicycle_demand_opposing = bicycle_demand_opposing;
  p.bicycle_flow_rate_same_direction = bicycle_flow_rate_same_direction;
  p.bicycle_flow_rate_opposing = bicycle_flow_rate_opposing;
  // Unlike the exclusive facility, defaults are applied and ranges checked at construction. Any
  // failure returns the checker's message.
  p.phf = phf.value_or(0.85);
  p.pedestrian_speed = pedestrian_speed.value_or(3.4);
  // Only the ratio of the two speeds is used, so they must share a unit.
  p.bicycle_speed = bicycle_speed.value_or(12.8);
  p.is_one_way = is_one_way;
  utils::RangeCheck c;
  c("bicycle_demand_same_direction", p.bicycle_demand_same_direction, utils::kNonNegative)
   ("bicycle_demand_opposing", p.bicycle_demand_opposing, utils::kNonNegative)("phf", p.phf, utils::kPeakHourFactor)
   ("pedestrian_speed", p.pedestrian_speed, utils::kPositive)("bicycle_speed", p.bicycle_speed, utils::kPositive)
   ("bicycle_flow_rate_same_direction", p.bicycle_flow_rate_same_direction, utils::kNonNegative)
   ("bicycle_flow_rate_opposing", p.bicycle_flow_rate_opposing, utils::kNonNegative);
  if (auto ok = c.result(); !ok) return fail(ok.error());
  return p;
}

BicycleEvents calculate_bicycle_passing_and_meeting_events(SharedUsePathPedestrian& p) {
  // Peak flow rates: given directly, or the hourly demand over PHF.
  auto flow = [&p](const std::optional<double>& rate, const std::optional<double>& demand) {
    // A given rate overrides demand. For example, 100 bicycles/h at PHF 0.85 gives 117.6. A PHF of
    // 0 or below gives no bicycles.
    if (rate) return *rate;
    return p.phf > 0.0 ? demand.value_or(0.0) / p.phf : 0.0;
  };
  const double q_sb = flow(p.bicycle_flow_rate_same_direction, p.bicycle_demand_same_direction);
  // On a one-way path, opposing inputs are ignored.
  const double q_ob = p.is_one_way ? 0.0 : flow(p.bicycle_flow_rate_opposing, p.bicycle_demand_opposing);
  // With the defaults, r = 3.4 / 12.8 = 0.265625.
  const double r = p.bicycle_speed > 0.0 ? p.pedestrian_speed / p.bicycle_speed : 0.0;
  // Equations 24-5 to 24-7. A pedestrian faster than the bicycles gives
  // negative passing events; the method leaves them unbounded.
  BicycleEvents e;
  e.passing = (1.0 - r) * q_sb;
  e.meeting = (1.0 + r) * q_ob;
  // Meetings count half. With 117.6 each way: passing ≈ 86.4, meeting ≈ 148.9, total ≈ 160.8,
  // which grades E.
  e.total = 0.5 * e.meeting + e.passing;
  p.passing_events = e.passing;
  p.meeting_events = e.meeting;
  p.total_events = e.total;
  return e;
}

char determine_los(SharedUsePathPedestrian& p) {
  // A stored total is reused. analyze refreshes it first.
  const double events = p.total_events ? *p.total_events : calculate_bicycle_passing_and_meeting_events(p).total;
  const char los = grade_events(events);
  p.los = los;
  return los;
}

// Always recomputes the events, so changed inputs take effect.
char analyze(SharedUsePathPedestrian& p) {
  calculate_bicycle_passing_and_meeting_events(p);
  return determine_los(p);
}

std::string repr(const SharedUsePathPedestrian& p) {
  return "SharedUsePathPedestrian(total_events=" + text::debug(p.total_events) +
         " events/h, los=" + text::debug(p.los) + ")";
}

}  // namespace hcm::offstreet_pedbike
