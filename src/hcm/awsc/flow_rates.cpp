// Steps 1-4 of the AWSC method: lane flow rates, geometry groups and
// saturation-headway adjustments.
#include <algorithm>
#include <array>
#include <cstddef>

#include "hcm/awsc/awsc.hpp"

namespace hcm::awsc {
namespace {

// Turn adjustments of the saturation headway (s): groups 1 to 4b share one row, groups 5
// and 6 (multilane conflicts) the other.
struct TurnAdjustment {
  double left;
  double right;
};
constexpr TurnAdjustment kTurnAdjustmentSingleLane{0.2, -0.6};
constexpr TurnAdjustment kTurnAdjustmentMultilane{0.5, -0.7};
constexpr double kHeavyVehicleAdjustment = 1.7;  // s per heavy vehicle share

// The geometry group of an approach with `s` lanes facing `o` opposing lanes
// and at most `c` lanes on either conflicting approach. An absent opposing
// approach counts as one lane (the 0-or-1 rows).
GeometryGroup geometry_group(std::size_t s, std::size_t o, std::size_t c, bool four_leg) {
  if (s == 1) {
    if (o <= 1) {
      if (c <= 1) return GeometryGroup::G1;
      return c == 2 ? GeometryGroup::G2 : GeometryGroup::G5;
    }
    if (o == 2) {
      if (c <= 1) return four_leg ? GeometryGroup::G4a : GeometryGroup::G3a;
      if (c == 2) return four_leg ? GeometryGroup::G4b : GeometryGroup::G3b;
      return GeometryGroup::G6;
    }
    return c <= 1 ? GeometryGroup::G5 : GeometryGroup::G6;
  }
  if (s == 2) return (o <= 2 && c <= 2) ? GeometryGroup::G5 : GeometryGroup::G6;
  if (o <= 1 || c <= 1) return GeometryGroup::G5;
  return GeometryGroup::G6;
}

}  // namespace

void Awsc::step1_2_flow_rates() {
  const double f = (phf && *phf > 0.0) ? *phf : 1.0;
  for (Approach d : kApproaches) {
    for (AwscLane& lane : approach(d).lanes) {
      lane.flow_rate = (lane.volume_left + lane.volume_through + lane.volume_right) / f;
    }
  }
}

void Awsc::step3_geometry_groups() {
  const bool four = four_leg();
  for (Approach d : kApproaches) {
    AwscApproach& subject = approach(d);
    const std::size_t s = subject.lanes.size();
    if (s == 0) continue;  // keeps the group read from the document
    const std::array<Approach, 3>& roles = kRoles[static_cast<std::size_t>(d)];
    const std::size_t o = approach(roles[0]).lanes.size();
    const std::size_t c = std::max(approach(roles[1]).lanes.size(), approach(roles[2]).lanes.size());
    subject.geometry_group = geometry_group(s, o, c, four);
  }
}

void Awsc::step4_headway_adjustments() {
  for (Approach d : kApproaches) {
    AwscApproach& a = approach(d);
    if (!a.geometry_group || a.lanes.empty()) continue;
    const bool multilane = *a.geometry_group == GeometryGroup::G5 || *a.geometry_group == GeometryGroup::G6;
    const TurnAdjustment& turn = multilane ? kTurnAdjustmentMultilane : kTurnAdjustmentSingleLane;
    const double h_hv = a.heavy_vehicle_pct / 100.0 * kHeavyVehicleAdjustment;
    for (AwscLane& lane : a.lanes) {
      // Proportions from the volumes, not the flow rates; a total that is
      // zero, negative or NaN gives no turning share.
      const double total = lane.volume_through + lane.volume_left + lane.volume_right;
      double p_lt = 0.0;
      double p_rt = 0.0;
      if (total > 0.0) {
        p_lt = lane.volume_left / total;
        p_rt = lane.volume_right / total;
      }
      lane.headway_adjustment = p_rt * turn.right + p_lt * turn.left + h_hv;
    }
  }
}

}  // namespace hcm::awsc
