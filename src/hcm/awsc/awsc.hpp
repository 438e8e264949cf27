#pragma once
// HCM Chapter 21: all-way stop-controlled (AWSC) intersections, lane by lane.
//
// One record holds the four approaches with their lanes (inputs and lane
// results side by side), the intersection inputs and the intersection
// results; its fields are in the key order of its JSON document. The steps
// of the method are member functions that overwrite their result fields in
// place:
//
//   Steps 1-2   step1_2_flow_rates          lane flow rates
//   Step 3      step3_geometry_groups       geometry group per approach
//   Step 4      step4_headway_adjustments   saturation-headway adjustments
//   Steps 5-11  iterate_departure_headways  departure headways (fixed point)
//   Step 12     capacity_of_lane            lane capacity search (on request)
//   Steps 13-16 step13_14_16_lane_results, step15_aggregate_delay
//
// A plain level-of-service letter is kept as one character (char32_t), so
// any single character a document gives reads back.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hcm/common/study_inputs.hpp"
#include "hcm/utils/json/describe.hpp"
#include "hcm/utils/result.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::awsc {

// The geometry groups; the order is the column order of the saturation
// headway tables.
enum class GeometryGroup : std::uint8_t { G1, G2, G3a, G3b, G4a, G4b, G5, G6 };
HCM_ENUM(GeometryGroup, G1, G2, G3a, G3b, G4a, G4b, G5, G6)

struct AwscLane {
  double volume_left = 0.0;     // veh/h
  double volume_through = 0.0;  // veh/h
  double volume_right = 0.0;    // veh/h
  std::optional<double> flow_rate;              // v, veh/h (Steps 1-2)
  std::optional<double> headway_adjustment;     // h_adj, s (Step 4)
  std::optional<double> departure_headway;      // h_d, s
  std::optional<double> degree_of_utilization;  // x = v h_d / 3600, not capped
  std::optional<double> service_time;           // t_s, s
  std::optional<double> capacity;               // veh/h: kept as read, never written
  std::optional<double> control_delay;          // s/veh
  std::optional<char32_t> los;
  std::optional<double> queue_95;  // veh
};
HCM_FIELDS(AwscLane, volume_left, volume_through, volume_right, HCM_RESULT(flow_rate), HCM_RESULT(headway_adjustment),
           HCM_RESULT(departure_headway), HCM_RESULT(degree_of_utilization), HCM_RESULT(service_time), capacity,
           HCM_RESULT(control_delay), los, HCM_RESULT(queue_95))

struct AwscApproach {
  std::vector<AwscLane> lanes;  // empty: the approach does not exist
  double heavy_vehicle_pct = 0.0;
  std::optional<GeometryGroup> geometry_group;  // overwritten by Step 3 when the approach has lanes
  std::optional<double> control_delay;          // s/veh
  std::optional<char32_t> los;
};
HCM_FIELDS(AwscApproach, HCM_REQUIRED(lanes), heavy_vehicle_pct, geometry_group, HCM_RESULT(control_delay), los)

enum class Approach : std::uint8_t { Eb, Wb, Nb, Sb };
inline constexpr Approach kApproaches[] = {Approach::Eb, Approach::Wb, Approach::Nb, Approach::Sb};

// Roles of the other approaches for eb, wb, nb, sb: opposing, conflicting
// from the left, conflicting from the right.
inline constexpr std::array<Approach, 3> kRoles[] = {
    {Approach::Wb, Approach::Sb, Approach::Nb},
    {Approach::Eb, Approach::Nb, Approach::Sb},
    {Approach::Sb, Approach::Eb, Approach::Wb},
    {Approach::Nb, Approach::Wb, Approach::Eb},
};

// A lane named by its approach and its index in the approach's list.
struct LaneId {
  Approach approach;
  std::size_t index;
};

// The analysis takes at most this many lanes per approach: every pass of the
// departure-headway iteration visits each lane with up to 512 conflict
// combinations, and the capacity search repeats the iteration up to 47
// times. Real approaches have one to three lanes.
inline constexpr std::size_t kMaxLanesPerApproach = 100;

struct Awsc {
  AwscApproach eb;
  AwscApproach wb;
  AwscApproach nb;
  AwscApproach sb;
  std::optional<double> phf;         // absent: the lane volumes are flow rates
  double analysis_period_h = 0.25;   // T
  std::optional<double> intersection_delay;  // s/veh
  std::optional<char32_t> intersection_los;
  std::optional<std::uint32_t> iterations;  // passes of the departure-headway iteration

  // Reads an Awsc document and its unbounded results (`restore_unbounded`);
  // a failure is "invalid AWSC JSON: " followed by the reader's message.
  static Result<Awsc> from_json(std::string_view text);

  AwscApproach& approach(Approach a);
  const AwscApproach& approach(Approach a) const;
  // All four approaches have at least one lane.
  bool four_leg() const;

  // Steps 1-2: flow_rate of every lane = lane volume / PHF (a PHF that is
  // absent, not positive or NaN counts as 1).
  void step1_2_flow_rates();
  // Step 3: the geometry group of every approach that has lanes.
  void step3_geometry_groups();
  // Step 4: headway_adjustment of every lane of every approach with a group.
  void step4_headway_adjustments();
  // Steps 5-11: departure headways from 3.2 s until no headway moves by more
  // than `tolerance` s, or 100 passes; writes departure_headway and
  // degree_of_utilization of every lane and `iterations`.
  void iterate_departure_headways(double tolerance);
  // Steps 13, 14 and 16: service time, control delay, LOS and 95th percentile
  // queue of every lane that has a departure headway and a degree of
  // utilization.
  void step13_14_16_lane_results();
  // Step 15 and Equation 21-32: flow-weighted approach and intersection
  // delays with their LOS.
  void step15_aggregate_delay();

  // Steps 1-16 except the Step 12 capacity search. Fails (changing nothing)
  // when an approach has more than kMaxLanesPerApproach lanes.
  Result<void> analyze();

  // Step 12: the flow rate at which the lane's degree of utilization reaches
  // 1, searched on copies of the record; the record is left as it is. The
  // lane must exist and Steps 1-4 must have run.
  double capacity_of_lane(Approach a, std::size_t index) const;

  // Resolves the lane, runs Steps 1-4 on the record, then the capacity
  // search. Fails, changing nothing, with the lookup messages of `find_lane`
  // or the lane-count limit.
  Result<double> compute_lane_capacity(std::string_view approach_text, std::size_t index);

  // A lane by approach text and index: "approach must be EB/WB/NB/SB, got
  // {}" or "no lane {} on {}" (the approach text as given).
  Result<LaneId> find_lane(std::string_view approach_text, std::size_t index) const;
  Result<const AwscLane*> lane(std::string_view approach_text, std::size_t index) const;
  const AwscLane& lane(LaneId id) const { return approach(id.approach).lanes[id.index]; }
  AwscLane& lane(LaneId id) { return approach(id.approach).lanes[id.index]; }
};
// Every numeric input within its accepted range; `analyze` runs it first.
struct Awsc;
Result<void> check_inputs(const Awsc& a);
// The two settable inputs, checked by their setters as by `check_inputs`.
using common::check_analysis_period;
using common::check_phf;

HCM_FIELDS(Awsc, HCM_REQUIRED(eb), HCM_REQUIRED(wb), HCM_REQUIRED(nb), HCM_REQUIRED(sb), phf, analysis_period_h,
           HCM_RESULT(intersection_delay), intersection_los, iterations)

// A document writes every result without a finite number as null, which
// the reader takes as absent. This puts back what such a null graded F
// stood for (a lane delay or queue, an approach or the intersection
// delay): what Equations 21-30 to 21-33 give over the document's own
// figures where that is not a finite number (+inf past the largest float,
// or NaN), and +inf where they give a number. A null beside another
// letter stays absent. `from_json` runs it, so a document read back
// answers as the object that wrote it.
void restore_unbounded(Awsc& a);

// "EB", "WB", "NB", "SB" after ASCII upper-casing; any other text fails with
// "approach must be EB/WB/NB/SB, got {}" (the text upper-cased).
Result<Approach> parse_dir(std::string_view text);

// The whole record as one compact document.
std::string to_json(const Awsc& awsc);

// Exhibit 21-8 by control delay, the bounds of
// common::unsignalized_los_letter (NaN is 'F').
char32_t los_of_delay(double delay);

// Text form of an optional plain LOS letter: Some('C') or None.
inline std::string debug_letter(const std::optional<char32_t>& los) { return utils::text::debug(los); }

// "Awsc(four_leg=true, intersection_delay=Some(12.5), los=Some('B'))".
std::string repr(const Awsc& awsc);

}  // namespace hcm::awsc
