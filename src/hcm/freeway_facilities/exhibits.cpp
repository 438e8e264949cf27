#include "hcm/freeway_facilities/exhibits.hpp"

#include "hcm/utils/numeric.hpp"

namespace hcm::freeway_facilities {
namespace {

using utils::min_keep_first;

// A work zone without lanes (refused by the facility's checks) still has an
// index: that of a two-to-one closure.
constexpr double kNoLanesSeverityIndex = 2.0;

double flag(bool b) { return b ? 1.0 : 0.0; }

}  // namespace

double lane_closure_severity_index(const WorkZone& wz) {
  if (wz.total_lanes == 0 || wz.open_lanes == 0) return kNoLanesSeverityIndex;
  const double open = static_cast<double>(wz.open_lanes);
  const double total = static_cast<double>(wz.total_lanes);
  // Not capped: 2, 3 and 4 for two, three and four lanes closed down to one.
  return 1.0 / ((open / total) * open);
}

// The work zone's queue discharge rate lifted to its pre-breakdown
// capacity; a work zone never raises the capacity. The minimum keeps
// c_wz when the comparison is undecided.
double work_zone_capacity_factor(const WorkZone& wz, double c_base) {
  if (c_base <= 0.0) return 1.0;
  const double lcsi = lane_closure_severity_index(wz);
  const double qdr = 2093.0 - 154.0 * lcsi - 194.0 * flag(wz.soft_barrier) - 179.0 * flag(wz.rural) +
                     9.0 * wz.lateral_distance_ft - 59.0 * flag(wz.night);
  const double c_wz = qdr / (1.0 - wz.queue_discharge_drop);
  return min_keep_first(min_keep_first(c_wz, c_base) / c_base, 1.0);
}

// The work zone's free-flow speed; the speed ratio counts from 1 to 1.2. A work zone never raises the speed.
double work_zone_speed_factor(const WorkZone& wz, double ffs) {
  if (ffs <= 0.0) return 1.0;
  const double lcsi = lane_closure_severity_index(wz);
  const double ratio = utils::clamp_keep_nan(wz.speed_ratio, 1.0, 1.2);
  const double ffs_wz = 9.95 + 33.49 * ratio + 0.53 * wz.speed_limit_mi_h - 5.6 * lcsi -
                        3.84 * flag(wz.soft_barrier) - 1.71 * flag(wz.night) - 8.7 * wz.total_ramp_density;
  return min_keep_first(min_keep_first(ffs_wz, ffs) / ffs, 1.0);
}

}  // namespace hcm::freeway_facilities
