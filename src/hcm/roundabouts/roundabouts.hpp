#pragma once
// HCM Chapter 22: four-leg roundabouts, analysed entry by entry and lane by
// lane to control delay, level of service and 95th percentile queue.
//
// One record holds the inputs and the latest results; its fields are in the
// key order of its JSON document, which each HCM_FIELDS line declares once.
// Levels of service are plain letters (char32_t): any single character a
// document gives is kept and written back.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hcm/common/study_inputs.hpp"
#include "hcm/utils/json/describe.hpp"
#include "hcm/utils/result.hpp"

namespace hcm::roundabouts {

// Right-turn bypass lane of an entry.
enum class BypassType : std::uint8_t {
  None,         // right turns use the entry lanes
  Yielding,     // the bypass yields to exiting traffic where it merges
  NonYielding,  // the bypass keeps its own lane at the merge
};
HCM_ENUM(BypassType, None, Yielding, NonYielding)

// Lane use of a two-lane entry: the left lane's movements, "And", the right
// lane's movements.
enum class LaneAssignment : std::uint8_t {
  LeftAndThroughRight,
  LeftThroughAndRight,
  LeftThroughAndThroughRight,
  LeftAndAllMovements,
  AllMovementsAndRight,
};
HCM_ENUM(LaneAssignment, LeftAndThroughRight, LeftThroughAndRight, LeftThroughAndThroughRight,
         LeftAndAllMovements, AllMovementsAndRight)

// The result of one entry lane or bypass lane. A non-yielding bypass is
// free-flowing and not analysed by the method: its capacities, v/c ratio
// and delay are NaN (written as null) and its LOS absent.
struct RoundaboutLaneResult {
  std::string label;           // "entry", "left", "right" or "bypass"
  double flow_pce = 0.0;       // pc/h
  double flow_veh = 0.0;       // veh/h
  double capacity_pce = 0.0;   // pc/h, before the pedestrian impedance
  double capacity_veh = 0.0;   // veh/h, pedestrian impedance and f_HV applied
  double v_c_ratio = 0.0;      // 0 where the capacity is not positive
  double control_delay = 0.0;  // s/veh; infinite for a loaded lane without capacity, 0 for an idle one
  std::optional<char32_t> los;  // absent: a lane the method does not grade
  double queue_95 = 0.0;       // veh
};
// Complete or absent: every key required. The numbers are results, so a
// non-finite one is written as null and reads back as NaN.
HCM_FIELDS(RoundaboutLaneResult, HCM_REQUIRED(label), HCM_REQUIRED_RESULT(flow_pce), HCM_REQUIRED_RESULT(flow_veh),
           HCM_REQUIRED_RESULT(capacity_pce), HCM_REQUIRED_RESULT(capacity_veh), HCM_REQUIRED_RESULT(v_c_ratio),
           HCM_REQUIRED_RESULT(control_delay), HCM_REQUIRED(los), HCM_REQUIRED_RESULT(queue_95))

// One entry: demand and geometry inputs, then its results.
struct RoundaboutApproach {
  double v_u = 0.0;                 // U-turn demand, veh/h
  double v_l = 0.0;                 // left-turn demand, veh/h
  double v_t = 0.0;                 // through demand, veh/h
  double v_r = 0.0;                 // right-turn demand, veh/h
  double heavy_vehicle_pct = 0.0;   // percent of the entry's traffic
  std::uint32_t entry_lanes = 1;    // 2 or more: a two-lane entry
  std::uint32_t circulating_lanes = 1;
  // Lanes of the exit that traffic travelling in this entry's direction
  // leaves by; read only for the yielding bypass that merges into it.
  std::uint32_t exiting_lanes = 1;
  BypassType bypass = BypassType::None;
  LaneAssignment lane_assignment = LaneAssignment::LeftThroughAndThroughRight;
  std::optional<double> pct_left_lane;  // fraction; absent: the lane-use rule's default share

  double n_ped = 0.0;  // conflicting pedestrians, p/h

  // Results.
  std::optional<std::array<double, 4>> flows_pce;     // pc/h: U-turn, left, through, right
  std::optional<double> circulating_flow_pce;         // pc/h (Equation 22-11)
  std::optional<double> bypass_conflicting_flow_pce;  // pc/h, entries with a bypass only
  std::vector<RoundaboutLaneResult> lanes;            // left lane first
  std::optional<RoundaboutLaneResult> bypass_lane;
  std::optional<double> control_delay;                // s/veh, bypass lane included
  std::optional<char32_t> los;
};
// Every key optional; an array may stop early (the empty array included).
HCM_FIELDS(RoundaboutApproach, v_u, v_l, v_t, v_r, heavy_vehicle_pct, entry_lanes, circulating_lanes, exiting_lanes,
           bypass, lane_assignment, pct_left_lane, n_ped, HCM_RESULT(flows_pce), HCM_RESULT(circulating_flow_pce),
           HCM_RESULT(bypass_conflicting_flow_pce), lanes, bypass_lane, HCM_RESULT(control_delay), los)

struct Roundabouts {
  RoundaboutApproach nb;  // northbound entry, on the south leg
  RoundaboutApproach sb;  // southbound entry, on the north leg
  RoundaboutApproach eb;  // eastbound entry, on the west leg
  RoundaboutApproach wb;  // westbound entry, on the east leg
  std::optional<double> phf;       // absent: the volumes already are flow rates
  double analysis_period_h = 0.25;  // T
  // Local calibration (A pc/h, B h/pc) of the entry capacity model
  // c = A e^(-B v_c); bypass lanes keep their fixed models.
  std::optional<std::pair<double, double>> calibration;

  // Results.
  std::optional<double> intersection_delay;  // s/veh (Equation 22-19)
  std::optional<char32_t> intersection_los;

  // Reads a roundabout document and its unbounded results
  // (`restore_unbounded`); a failure is "invalid roundabout JSON: " and the
  // reader's message.
  static Result<Roundabouts> from_json(std::string_view text);

  // The entry named by `entry`, matched after ASCII upper-casing ("nb", "Nb"
  // and "NB" name `nb`); any other text fails with
  // "entry must be NB/SB/EB/WB, got {upper-cased text}".
  Result<const RoundaboutApproach*> approach(std::string_view entry) const;
};
HCM_FIELDS(Roundabouts, HCM_REQUIRED(nb), HCM_REQUIRED(sb), HCM_REQUIRED(eb), HCM_REQUIRED(wb), phf,
           analysis_period_h, calibration, HCM_RESULT(intersection_delay), intersection_los)

// The whole record as one compact document.
std::string to_json(const Roundabouts& r);

// "Roundabouts(intersection_delay=Some(12.5), los=Some('B'))" or with None.
std::string repr(const Roundabouts& r);

// The HCM Chapter 22 procedure (Steps 1 to 12 of the chapter): fills every
// result field of the record from its inputs. Accepts any input; cannot fail.
void analyze(Roundabouts& r);
// Every numeric input within its accepted range; callers run it before
// `analyze`.
Result<void> check_inputs(const Roundabouts& r);
// The two settable inputs, checked by their setters as by `check_inputs`.
using common::check_analysis_period;
using common::check_phf;
// A local calibration (A, B) of the entry capacity model: A above 0 and B
// of 0 or more, both finite; a failure names `calibration`.
Result<void> check_calibration(double a, double b);

// A document writes every result without a finite number as null, which
// the reader takes as NaN in a lane result and as absent in an optional
// delay. This puts back what each such null graded F stood for: what
// Equations 22-17 to 22-19 give over the document's own figures where that
// is not a finite number (+inf for a loaded lane without capacity and the
// entry and intersection beside it, NaN beside a capacity without a
// number), and +inf where they give a number. A null beside another
// letter, or none (a free-flowing bypass), stays NaN or absent. `from_json`
// runs it, so a document read back answers as the object that wrote it.
void restore_unbounded(Roundabouts& r);

// Level of service of a control delay (Exhibit 22-8); a NaN delay is 'F'.
char32_t los_from_delay(double delay_s) noexcept;

}  // namespace hcm::roundabouts
