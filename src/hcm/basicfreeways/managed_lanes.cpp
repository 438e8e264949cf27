#include "hcm/basicfreeways/managed_lanes.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "hcm/utils/json/json.hpp"
#include "hcm/utils/numeric.hpp"
#include "hcm/utils/ranges.hpp"
#include "hcm/utils/strings.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::basicfreeways {
namespace {

namespace text = utils::text;
using utils::min_keep_first;

// GP density above which friction slows a continuous-access or Buffer 1 lane.
constexpr double kFrictionThreshold = 35.0;

double breakpoint_at(const ManagedLaneSegment& seg) {
  const auto& p = seg.params;
  return seg.caf * seg.caf * (p.bp_base + p.bp_slope * (75.0 - seg.ffs_adj));
}

double capacity_at(const ManagedLaneSegment& seg) {
  const auto& p = seg.params;
  return seg.caf * (p.capacity_75 - p.capacity_slope * (75.0 - seg.ffs_adj));
}

// Density where the speed-flow curve meets capacity, pc/mi/ln: the curve
// ends at the speed c / K_c, lowered to c / K_f where GP friction applies.
double capacity_density(const ManagedLaneSegment& seg) {
  const auto& p = seg.params;
  return p.friction_applies && ManagedLaneSegment::is_friction_active(seg) ? p.friction_density
                                                                          : p.density_at_capacity;
}

// Equation 12-12 falls from the breakpoint speed F - slope x BP to c / K at
// capacity. Where c / K is above the breakpoint speed (at CAF and SAF 1 an
// FFS below 52.5 mi/h for continuous access, 50.5 for Buffer 1, 44.5 for
// Barrier 1, 38.6 for Barrier 2 and 31.4 for Buffer 2; or a speed factor
// that lowers the FFS more than the capacity factor lowers capacity) the
// curve term rises with the flow: the speed is then the lowest the curve
// has reached up to the flow, never rising with demand.
bool rising_curve(const ManagedLaneSegment& seg) {
  const auto& p = seg.params;
  return seg.capacity / p.density_at_capacity > seg.ffs_adj - p.speed_slope * seg.breakpoint;
}

double exponent_at(const ManagedLaneSegment& seg) {
  const auto& p = seg.params;
  return p.exponent_base + p.exponent_slope * (seg.ffs_adj - 55.0);
}

// On such a curve with GP friction, S = S_BP + |D1| x^a - D2 x^2 (D1 the
// curve's drop S_BP - c / K, below 0; D2 the friction drop c / K - c / K_f).
// With a above 2 it falls to its lowest point x* = (2 D2 / (a |D1|))^(1 /
// (a - 2)) and rises after it; with a at most 2 it rises first and falls
// once back under S_BP. Returns x*, infinite where there is none.
double lowest_point(const ManagedLaneSegment& seg, double a) {
  const auto& p = seg.params;
  if (!(a > 2.0)) return std::numeric_limits<double>::infinity();
  const double d1 = seg.ffs_adj - p.speed_slope * seg.breakpoint - seg.capacity / p.density_at_capacity;
  const double d2 = seg.capacity / p.density_at_capacity - seg.capacity / p.friction_density;
  return std::pow(2.0 * d2 / (a * -d1), 1.0 / (a - 2.0));
}

// Whether the curve ends at the speed c / K of the capacity density K: a
// falling curve, or a rising one whose friction still takes it down to
// c / K_f at capacity.
bool ends_at_capacity_density(const ManagedLaneSegment& seg) {
  const auto& p = seg.params;
  if (!rising_curve(seg)) return true;
  if (!(p.friction_applies && ManagedLaneSegment::is_friction_active(seg))) return false;
  return seg.capacity / p.friction_density < seg.ffs_adj - p.speed_slope * seg.breakpoint &&
         lowest_point(seg, exponent_at(seg)) >= 1.0;
}

// Speed zero means no flow moves: the density is taken at 50 pc/mi/ln. At
// capacity (on a curve that rises from its breakpoint and ends at c / K)
// the density is the capacity density itself: c over the computed speed
// c / K can round to just above K, and at K = 45 grade F a lane that is not
// over capacity.
double density_from_speed(const ManagedLaneSegment& seg) {
  if (!(seg.speed > 0.0)) return 50.0;
  if (seg.demand == seg.capacity && seg.capacity > 0.0 && seg.capacity - seg.breakpoint > 0.0 &&
      ends_at_capacity_density(seg)) {
    return capacity_density(seg);
  }
  return seg.demand / seg.speed;
}

// Exhibit 12-15 density bounds; a density on a bound takes that letter, and
// anything above 45 (or NaN) is F.
LevelOfService grade_density(double density) {
  static constexpr std::pair<double, LevelOfService> kBounds[] = {
      {11, LevelOfService::A}, {18, LevelOfService::B}, {26, LevelOfService::C},
      {35, LevelOfService::D}, {45, LevelOfService::E}};
  for (auto [bound, letter] : kBounds)
    if (density <= bound) return letter;
  return LevelOfService::F;
}

}  // namespace

std::string_view name(ManagedLaneType t) noexcept { return utils::json::name(t); }

Result<ManagedLaneType> parse_lane_type(std::string_view text_in) {
  std::string lower = utils::ascii_lower(text_in);
  if (lower == "continuous" || lower == "continuous_access") return ManagedLaneType::ContinuousAccess;
  if (lower == "buffer1") return ManagedLaneType::Buffer1;
  if (lower == "buffer2") return ManagedLaneType::Buffer2;
  if (lower == "barrier1") return ManagedLaneType::Barrier1;
  if (lower == "barrier2") return ManagedLaneType::Barrier2;
  return fail("unknown lane_type: " + lower);
}

ManagedLaneSegment ManagedLaneSegment::build(std::optional<ManagedLaneType> lane_type,
                                             std::optional<double> ffs, std::optional<double> demand,
                                             std::optional<double> gp_density, std::optional<double> caf,
                                             std::optional<double> saf) {
  ManagedLaneSegment seg;
  seg.lane_type = lane_type.value_or(ManagedLaneType::ContinuousAccess);
  seg.params = parameters(seg.lane_type);
  seg.ffs = ffs.value_or(65.0);
  seg.ffs_adj = seg.ffs;
  seg.saf = saf.value_or(1.0);
  seg.caf = caf.value_or(1.0);
  seg.demand = demand.value_or(0.0);
  seg.gp_density = gp_density.value_or(0.0);
  seg.speed = seg.ffs;
  return seg;
}

Result<void> ManagedLaneSegment::check_inputs(const ManagedLaneSegment& seg) {
  using utils::kNonNegative;
  using utils::kPositive;
  return utils::RangeCheck()("ffs", seg.ffs, kPositive)("caf", seg.caf, kPositive)("saf", seg.saf, kPositive)
      ("demand", seg.demand, kNonNegative)("gp_density", seg.gp_density, kNonNegative)
      .result();
}

bool ManagedLaneSegment::is_friction_active(const ManagedLaneSegment& seg) {
  return has_friction_effect(seg.lane_type) && seg.gp_density > kFrictionThreshold;
}

double ManagedLaneSegment::calculate_breakpoint(ManagedLaneSegment& seg) {
  seg.ffs_adj = seg.ffs * seg.saf;
  seg.breakpoint = breakpoint_at(seg);
  return seg.breakpoint;
}

double ManagedLaneSegment::calculate_capacity(ManagedLaneSegment& seg) {
  seg.ffs_adj = seg.ffs * seg.saf;
  seg.capacity = capacity_at(seg);
  return seg.capacity;
}

double ManagedLaneSegment::calculate_speed(ManagedLaneSegment& seg) {
  // Positive stored values are reused: run alone, this step sees the
  // breakpoint and capacity of the last step that computed them (or of the
  // unadjusted free-flow speed on a new segment).
  if (seg.breakpoint <= 0.0) seg.breakpoint = breakpoint_at(seg);
  if (seg.capacity <= 0.0) seg.capacity = capacity_at(seg);

  const auto& p = seg.params;
  const double f = seg.ffs_adj;
  const double bp = seg.breakpoint;
  const double c = seg.capacity;
  const double v = seg.demand;
  const bool friction = is_friction_active(seg);
  double s;
  if (v <= bp) {
    s = f - p.speed_slope * v;
  } else if (v <= c) {
    double curve = 0.0;
    double friction_term = 0.0;
    bool rising = false;
    if (c - bp > 0.0) {
      const double x = (v - bp) / (c - bp);
      const double a = exponent_at(seg);
      // Only the two friction types carry a positive friction density, so
      // these never divide by zero.
      rising = rising_curve(seg);
      // Past the lowest point of a rising curve with friction the speed
      // stays at that point's.
      const double xe = rising && p.friction_applies && friction ? min_keep_first(x, lowest_point(seg, a)) : x;
      curve = std::pow(xe, a) * (f - p.speed_slope * bp - c / p.density_at_capacity);
      if (p.friction_applies && friction)
        friction_term = (c / p.density_at_capacity - c / p.friction_density) * (xe * xe);
    }
    s = f - p.speed_slope * bp - curve - (friction ? 1.0 : 0.0) * friction_term;
    // Where the curve rises above the breakpoint speed it stays there until
    // the curve comes back below it.
    if (rising) s = min_keep_first(s, f - p.speed_slope * bp);
  } else {
    s = 0.0;  // demand above capacity, or no demand figure
  }
  seg.speed = s;
  return s;
}

double ManagedLaneSegment::calculate_density(ManagedLaneSegment& seg) {
  if (seg.speed <= 0.0) calculate_speed(seg);
  seg.density = density_from_speed(seg);
  return seg.density;
}

LevelOfService ManagedLaneSegment::determine_los(ManagedLaneSegment& seg) {
  LevelOfService los;
  if (seg.demand > seg.capacity) {
    los = LevelOfService::F;
  } else {
    if (seg.density <= 0.0) calculate_density(seg);
    los = grade_density(seg.density);
  }
  seg.los = los;
  return los;
}

LevelOfService ManagedLaneSegment::run_analysis(ManagedLaneSegment& seg) {
  seg.ffs_adj = seg.ffs * seg.saf;
  seg.breakpoint = breakpoint_at(seg);
  seg.capacity = capacity_at(seg);
  calculate_speed(seg);
  seg.density = density_from_speed(seg);
  LevelOfService los = seg.demand > seg.capacity ? LevelOfService::F : grade_density(seg.density);
  seg.los = los;
  return los;
}

std::string repr(const ManagedLaneSegment& seg) {
  return "ManagedLanes(type=" + std::string(name(seg.lane_type)) + ", ffs=" + text::fixed(seg.ffs, 0) +
         ", demand=" + text::fixed(seg.demand, 0) + ", gp_density=" + text::fixed(seg.gp_density, 1) + ")";
}

}  // namespace hcm::basicfreeways
