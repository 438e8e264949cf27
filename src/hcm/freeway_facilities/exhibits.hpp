#pragma once
// HCM Chapter 10 work zones: the record of one segment's work zone and the
// capacity and free-flow speed adjustments it brings, both driven by the
// lane-closure severity index.
#include <cstdint>

#include "hcm/utils/json/describe.hpp"

namespace hcm::freeway_facilities {

struct WorkZone {
  std::uint32_t total_lanes = 3;      // lanes in the normal cross-section
  std::uint32_t open_lanes = 2;       // lanes open through the work zone
  bool soft_barrier = false;          // f_Br: soft (true) or hard barrier
  bool rural = false;                 // f_AT: rural (true) or urban area
  double lateral_distance_ft = 6.0;   // f_LAT
  bool night = false;                 // f_DN: night (true) or daylight
  double speed_ratio = 1.0;           // f_Sr of the work-zone FFS equation
  double speed_limit_mi_h = 55.0;
  double total_ramp_density = 1.0;    // ramps/mi, of the work-zone FFS equation
  double queue_discharge_drop = 0.134;  // capacity drop of queue discharge, fraction
};
// Every key optional; an array may stop early.
HCM_FIELDS(WorkZone, total_lanes, open_lanes, soft_barrier, rural, lateral_distance_ft, night, speed_ratio,
           speed_limit_mi_h, total_ramp_density, queue_discharge_drop)

// Lane-closure severity index: 1 / ((open / total) x open), not capped (a
// four-to-one closure gives 4); a work zone without lanes (total or open 0)
// takes 2.
double lane_closure_severity_index(const WorkZone& wz);

// Multiplies the CAF: min(c_wz, c_base) / c_base, at most 1, where c_wz is the
// queue discharge rate over (1 - queue discharge drop). 1 when c_base <= 0.
double work_zone_capacity_factor(const WorkZone& wz, double c_base);

// Multiplies the SAF: min(FFS_wz, FFS) / FFS, at most 1. 1 when FFS <= 0.
double work_zone_speed_factor(const WorkZone& wz, double ffs);

}  // namespace hcm::freeway_facilities
