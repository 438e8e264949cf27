/*
 * Builders for small freeway facilities: seg makes one segment of a given type, length and lane
 * count with all other fields at their defaults, and facility pairs a segment list with one
 * mainline demand per analysis period.
 */
#pragma once
// Small facilities for the Chapter 10 tests.
#include <cstdint>
#include <utility>
#include <vector>

#include "hcm/freeway_facilities/freeway_facilities.hpp"

namespace facility_fixtures {

using hcm::freeway_facilities::FacilitySegment;
using hcm::freeway_facilities::FreewayFacility;
using hcm::freeway_facilities::SegmentType;

constexpr double kFhv = 1.0 / 1.05;  // 5 % heavy vehicles on level terrain

inline FacilitySegment seg(SegmentType type = SegmentType::Basic, double length_ft = 1500.0,
                           std::uint32_t lanes = 3) {
  FacilitySegment s;
  s.seg_type = type;
  s.length_ft = length_ft;
  s.lanes = lanes;
  return s;
}

// Both lists are moved in, so the caller's temporaries are not copied again.
inline FreewayFacility facility(std::vector<FacilitySegment> segments, std::vector<double> demand) {
  FreewayFacility f;
  f.segments = std::move(segments);
  f.mainline_demand = std::move(demand);
  return f;
}

}  // namespace facility_fixtures
