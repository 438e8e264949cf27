#pragma once
// HCM Chapter 20: two-way stop-controlled (TWSC) intersections, movement by
// movement and lane by lane.
//
// The major street runs east-west (movements 1, 1U, 2, 3 eastbound and 4,
// 4U, 5, 6 westbound), the minor street north-south (7, 8, 9 northbound and
// 10, 11, 12 southbound); 13 to 16 are the pedestrian crossings (Exhibit
// 20-1). One record holds the inputs and the results side by side, in the
// key order of its JSON document; `analyze` fills the results in place:
//
//   Steps 1-3    flow rates, conflicting flows (with user overrides),
//                critical and follow-up headways            twsc.cpp
//   Steps 4-9    potential capacities with platoon blockage, pedestrian
//                impedance, movement capacities by rank, two-stage gap
//                acceptance                                  capacity.cpp
//   Steps 9-13   minor-street lanes (shared, flared), delay, LOS, queues,
//                Rank 1 delay, approach and intersection delay   lanes.cpp
//   Step 5b      blockage from upstream signals            computed_pb.cpp
//
// A plain level-of-service letter is kept as one character (char32_t), so
// any single character a document gives reads back.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "hcm/common/study_inputs.hpp"
#include "hcm/twsc/computed_pb.hpp"
#include "hcm/utils/json/describe.hpp"
#include "hcm/utils/result.hpp"

namespace hcm::twsc {

// The fourteen vehicle movements, in the order of the `movements` list.
enum class Mv : std::uint8_t { M1, M1U, M2, M3, M4, M4U, M5, M6, M7, M8, M9, M10, M11, M12 };
HCM_ENUM(Mv, M1, M1U, M2, M3, M4, M4U, M5, M6, M7, M8, M9, M10, M11, M12)

inline constexpr std::size_t kMovementCount = 14;

// The movements that have conflicting flows, headways and capacities, in
// the order the steps visit them.
inline constexpr Mv kAnalysed[] = {Mv::M1, Mv::M1U, Mv::M4, Mv::M4U, Mv::M7,
                                   Mv::M8, Mv::M9,  Mv::M10, Mv::M11, Mv::M12};

// The movements with a control delay, LOS and queue of their own (Step 10):
// the major-street left turns and U-turns. Movements 7 to 12 have theirs
// per lane.
inline constexpr Mv kDelayedMovements[] = {Mv::M1, Mv::M1U, Mv::M4, Mv::M4U};

constexpr std::size_t index(Mv m) noexcept { return static_cast<std::size_t>(m); }

// "1" to "12", "1U"/"1u", "4U"/"4u"; nothing for any other text.
std::optional<Mv> mv_from_label(std::string_view label);

enum class MajorRightTurnConfig : std::uint8_t { Shared, Exclusive, Channelized };
HCM_ENUM(MajorRightTurnConfig, Shared, Exclusive, Channelized)

enum class MinorLaneConfig : std::uint8_t {
  SingleShared,
  SharedLeftThroughExclusiveRight,
  ExclusiveLeftSharedThroughRight,
  Separate,
};
HCM_ENUM(MinorLaneConfig, SingleShared, SharedLeftThroughExclusiveRight, ExclusiveLeftSharedThroughRight, Separate)

enum class UTurnMedianWidth : std::uint8_t { Wide, Narrow };
HCM_ENUM(UTurnMedianWidth, Wide, Narrow)

// Major-street left-turn lane (Step 7d): an exclusive lane, the through lane
// itself (n_L = 0), or a short pocket storing n_L vehicles.
struct Exclusive {};
struct Shared {};
struct SharedShortPocket {
  std::uint32_t storage_veh = 0;
};
HCM_FIELDS(SharedShortPocket, HCM_REQUIRED(storage_veh))
using MajorLeftLaneConfig = std::variant<Exclusive, Shared, SharedShortPocket>;
HCM_VARIANT(MajorLeftLaneConfig, Exclusive, Shared, SharedShortPocket)

// Demand by movement, veh/h (hourly volumes with a PHF, flow rates
// without); v13 to v16 are pedestrians, p/h, never divided by the PHF.
struct TwscDemand {
  double v1 = 0.0, v1u = 0.0, v2 = 0.0, v3 = 0.0, v4 = 0.0, v4u = 0.0, v5 = 0.0, v6 = 0.0;
  double v7 = 0.0, v8 = 0.0, v9 = 0.0, v10 = 0.0, v11 = 0.0, v12 = 0.0;
  double v13 = 0.0, v14 = 0.0, v15 = 0.0, v16 = 0.0;
};
HCM_FIELDS(TwscDemand, v1, v1u, v2, v3, v4, v4u, v5, v6, v7, v8, v9, v10, v11, v12, v13, v14, v15, v16)

struct TwscGeometry {
  bool is_three_leg = false;  // no southbound approach
  std::uint32_t major_lanes_per_direction = 1;
  MajorRightTurnConfig major_right_turn_eb = MajorRightTurnConfig::Shared;
  MajorRightTurnConfig major_right_turn_wb = MajorRightTurnConfig::Shared;
  MajorLeftLaneConfig major_left_eb = Exclusive{};
  MajorLeftLaneConfig major_left_wb = Exclusive{};
  UTurnMedianWidth uturn_median_width = UTurnMedianWidth::Wide;
  double grade_minor_nb_pct = 0.0;
  double grade_minor_sb_pct = 0.0;
  MinorLaneConfig minor_lanes_nb = MinorLaneConfig::SingleShared;
  MinorLaneConfig minor_lanes_sb = MinorLaneConfig::SingleShared;
  std::optional<std::uint32_t> median_storage_nb;  // two-stage gap acceptance of 7 and 8 when > 0
  std::optional<std::uint32_t> median_storage_sb;  // the same for 10 and 11
  std::optional<std::uint32_t> flare_storage_nb;   // right-turn flare when > 0
  std::optional<std::uint32_t> flare_storage_sb;
  double lane_width_ft = 12.0;  // pedestrian impedance
};
HCM_FIELDS(TwscGeometry, is_three_leg, HCM_REQUIRED(major_lanes_per_direction), major_right_turn_eb,
           major_right_turn_wb, major_left_eb, major_left_wb, uturn_median_width, grade_minor_nb_pct,
           grade_minor_sb_pct, minor_lanes_nb, minor_lanes_sb, median_storage_nb, median_storage_sb,
           flare_storage_nb, flare_storage_sb, lane_width_ft)

// A user value replacing a computed conflicting flow: `stage` "stage1" or
// "stage2" names a stage of a two-stage crossing, any other text the total.
struct ConflictingFlowOverride {
  std::string movement;
  std::string stage;
  double value = 0.0;
};
HCM_FIELDS(ConflictingFlowOverride, HCM_REQUIRED(movement), HCM_REQUIRED(stage), HCM_REQUIRED(value))

// Results of one movement; veh/h, s, s/veh, veh. The optional members are
// required in the array form (null allowed).
struct TwscMovementResult {
  double flow_rate = 0.0;
  std::optional<double> conflicting_flow;
  std::optional<double> conflicting_flow_stage1;
  std::optional<double> conflicting_flow_stage2;
  std::optional<double> critical_headway;
  std::optional<double> critical_headway_stage1;
  std::optional<double> critical_headway_stage2;
  std::optional<double> followup_headway;
  std::optional<double> potential_capacity;
  std::optional<double> potential_capacity_stage1;
  std::optional<double> potential_capacity_stage2;
  std::optional<double> movement_capacity;
  std::optional<double> movement_capacity_stage1;
  std::optional<double> movement_capacity_stage2;
  std::optional<double> control_delay;
  std::optional<char32_t> los;
  std::optional<double> queue_95;
};
HCM_FIELDS(TwscMovementResult, HCM_REQUIRED_RESULT(flow_rate), HCM_REQUIRED(conflicting_flow),
           HCM_REQUIRED(conflicting_flow_stage1), HCM_REQUIRED(conflicting_flow_stage2),
           HCM_REQUIRED(critical_headway), HCM_REQUIRED(critical_headway_stage1),
           HCM_REQUIRED(critical_headway_stage2), HCM_REQUIRED(followup_headway),
           HCM_REQUIRED(potential_capacity), HCM_REQUIRED(potential_capacity_stage1),
           HCM_REQUIRED(potential_capacity_stage2), HCM_REQUIRED(movement_capacity),
           HCM_REQUIRED(movement_capacity_stage1), HCM_REQUIRED(movement_capacity_stage2),
           HCM_REQUIRED(control_delay), HCM_REQUIRED(los), HCM_REQUIRED(queue_95))

// One minor-street approach lane. A lane that carries flow without
// capacity is LOS F with no delay and no queue (absent, written null).
struct TwscLaneResult {
  std::vector<Mv> movements;  // left, through, right
  double flow_rate = 0.0;
  double capacity = 0.0;
  std::optional<double> control_delay = 0.0;
  char32_t los = U'A';
  std::optional<double> queue_95 = 0.0;
};
HCM_FIELDS(TwscLaneResult, HCM_REQUIRED(movements), HCM_REQUIRED_RESULT(flow_rate), HCM_REQUIRED_RESULT(capacity),
           HCM_REQUIRED_RESULT(control_delay), HCM_REQUIRED(los), HCM_REQUIRED_RESULT(queue_95))

// Approach codes of the lookups: the minor approaches of the lane lists and
// the major approaches of the left-turn configuration.
enum class MinorApproach : std::uint8_t { Sb = 0, Nb = 1 };
enum class MajorApproach : std::uint8_t { Wb = 0, Eb = 1 };

struct Twsc {
  TwscDemand demand;
  TwscGeometry geometry;
  std::optional<double> phf;  // absent: the demand values are flow rates
  double analysis_period_h = 0.25;
  double heavy_vehicle_pct = 0.0;
  std::vector<ConflictingFlowOverride> conflicting_flow_overrides;
  std::optional<PlatoonBlockage> platoon_blockage;
  std::optional<UpstreamSignals> upstream_signals;
  std::vector<TwscMovementResult> movements = std::vector<TwscMovementResult>(kMovementCount);
  std::vector<TwscLaneResult> lanes_nb;
  std::vector<TwscLaneResult> lanes_sb;
  // EB, WB, NB, SB (Equation 20-64); an approach with a lane that carries
  // flow without capacity has none, and then neither has the intersection.
  std::optional<std::array<std::optional<double>, 4>> approach_delays;
  std::optional<double> intersection_delay;  // Equation 20-65
  std::optional<std::array<double, 2>> rank1_major_delay;  // d_2+3, d_5+6 (Equations 20-62, 20-63)

  // The movement results the document brought in, as read (14 entries), kept
  // aside so that every run puts back the same values wherever it writes
  // nothing (except a delay, LOS and queue beside a capacity the run
  // computed: see `analyze`). Not part of the document: `to_json` writes
  // `movements`, which after a run holds them. A record built in code takes
  // what `movements` holds at its first analysis.
  std::vector<TwscMovementResult> carried_movements;

  // Reads a Twsc document, gives `movements` its 14 entries and puts back
  // the NaN results it wrote as null (`restore_unbounded`); the failure is
  // "invalid TWSC JSON: " followed by the reader's message.
  static Result<Twsc> from_json(std::string_view text);

  TwscMovementResult& mv(Mv m) { return movements[index(m)]; }
  const TwscMovementResult& mv(Mv m) const { return movements[index(m)]; }
  double v(Mv m) const { return movements[index(m)].flow_rate; }

  // Movements 7 and 8 (NB) or 10 and 11 (SB) with two-stage gap acceptance;
  // at a three-leg intersection movement 7 alone.
  bool two_stage(Mv m) const;

  // Critical headway t_c,x (Exhibit 20-11 with the heavy-vehicle, grade and
  // three-leg adjustments): one-stage, or Stage I (`stage` 1) or Stage II
  // (any other `stage`) of a two-stage crossing.
  double critical_headway(Mv m, bool two_stage, int stage) const;
  // Follow-up headway t_f,x (Exhibit 20-11 with the heavy-vehicle term).
  double followup_headway(Mv m) const;

  // Queue-free probability p_0 of a major-street left turn (1 or 4): with
  // its U-turn (1U or 4U) in one shared capacity where the U-turn has flow
  // and a movement capacity, else from the left turn alone.
  double p0_major_left(MajorApproach approach) const;

  // p*_0 of a major-street left turn sharing its lane (Step 7d,
  // Equations 20-29 to 20-34); nothing for an exclusive left-turn lane.
  std::optional<double> p0_star_major_left(MajorApproach approach, double p0) const;

  // The lanes of a minor approach from the current movement results.
  std::vector<TwscLaneResult> minor_lanes(MinorApproach approach) const;

  // Step 11b Rank 1 delay to major through vehicles of one approach;
  // nothing when its left turn has an exclusive lane.
  std::optional<double> compute_rank1_major_delay(MajorApproach approach) const;

  // Equations 20-64 and 20-65 over the record's figures as they stand: the
  // delays of 1, 1U, 4 and 4U, `rank1_major_delay`, the minor-street lanes
  // and the flow rates. An approach with a loaded member without a delay
  // has none, and then neither has the intersection.
  struct DelayMeans {
    std::array<std::optional<double>, 4> approaches;  // EB, WB, NB, SB
    std::optional<double> intersection;
  };
  DelayMeans delay_means() const;

  // A blockage the caller gives: it takes precedence over upstream signals.
  void set_platoon_blockage(const PlatoonBlockage& blockage);
  // New upstream signals; a blockage derived from the previous ones is
  // dropped (a given one stays).
  void set_upstream_signals(UpstreamSignals signals);

  // Steps 1-13. Each step reads the inputs and what earlier steps of the
  // same run wrote, never a result the record carried in; a movement result
  // the run does not write takes the value the document brought in
  // (`carried_movements`), never one an earlier run wrote. The exception:
  // the delay, LOS and queue of a movement whose delay the run computes
  // (kDelayedMovements) and whose capacity it computed are the run's own,
  // absent when that capacity is not positive. The blockage is derived
  // from the upstream signals when there is none or the one there is was
  // derived; a derived one without signals is dropped. Fails, changing nothing, only when the upstream-signal arrival
  // profiles it would build exceed the platoon-dispersion bounds.
  Result<void> analyze();

  // The analysis steps, in the order `analyze` runs them.
  void step_flow_rates();
  void step_conflicting_flows();
  void step_overrides();
  void step_headways();
  void step_potential_capacities();
  void step_movement_capacities();
  void step_minor_lanes();
  void step_major_delays();
  void step_lane_delays();
  void step_rank1_delays();
  void step_approach_delays();
};
HCM_FIELDS(Twsc, HCM_REQUIRED(demand), HCM_REQUIRED(geometry), phf, analysis_period_h, heavy_vehicle_pct,
           conflicting_flow_overrides, platoon_blockage, upstream_signals, movements, lanes_nb, lanes_sb,
           HCM_RESULT(approach_delays), HCM_RESULT(intersection_delay), HCM_RESULT(rank1_major_delay))

// Every numeric input within its accepted range (docs/reference.md), and no
// volume on the missing leg of a three-leg intersection: the first refusal,
// naming its key. `analyze` runs it before any work; the setters of the
// binding run the checks of their own inputs.
Result<void> check_inputs(const Twsc& twsc);
using common::check_analysis_period;
using common::check_phf;
Result<void> check_heavy_vehicle_pct(double pct);
Result<void> check_platoon_blockage(const PlatoonBlockage& blockage);

// A document writes every result without a finite number as null, which
// the reader takes as absent in an optional result. This puts back what
// each null stood for, from the figures beside it:
// - a movement capacity beside a potential capacity is NaN (every analysed
//   movement gets one from a run, but 8, 10 and 11 at a three-leg
//   intersection): a factor without a number, as p*_0 of a shared major
//   left turn beside a saturated through-and-right lane; the stage
//   capacities of a two-stage movement likewise;
// - a delay or queue graded F beside a capacity above 0, and a Rank 1
//   delay, is what Equations 20-61 to 20-66 give over the document's
//   figures where that is not a finite number (+inf past the largest
//   float, or NaN), and +inf where they give a number;
// - an approach or intersection delay is what Equations 20-64 and 20-65
//   give over the document's figures where that is NaN or +inf.
// The delay of a lane that carries flow without capacity is absent in the
// record itself, and so are the approach and intersection delays beside
// it: they read back absent. `from_json` runs it, so a document read back
// answers as the object that wrote it.
void restore_unbounded(Twsc& twsc);

// The whole record as one compact document.
std::string to_json(const Twsc& twsc);

// "Twsc(three_leg=false, major_lanes=2, intersection_delay=None)".
std::string repr(const Twsc& twsc);

// Queue-free probability of a flow v against a capacity: 1 without a
// capacity, 0 for a capacity not above 0, else 1 - v/c within [0, 1].
double queue_free(double v, std::optional<double> c);

// Capacity of two movements sharing one lane (Equation 20-41 form).
double shared_capacity2(double va, double ca, double vb, double cb);

// Potential capacity (Equation 20-18), reduced by a blockage proportion
// p_b > 0 (Equations 20-19 to 20-21) on a street with `lanes` through
// lanes per direction; 0 where p_b is 1 (no unblocked time).
double potential_capacity(double vc, double tc, double tf, double pb, std::uint32_t lanes);

// Two-stage total capacity from the one-stage capacity, the stage
// capacities, the major left-turn flow and the median storage; 0 where a
// stage capacity is 0, alpha c_m
// where c_II - v_L - c_m is 0 (the limit, whatever y) unless c_I is below
// c_m, and c_m itself where y = (c_I - c_m) / (c_II - v_L - c_m) is 0 or
// less (never below 0 for capacities of 0 or more).
double two_stage_capacity(double cm, double c1, double c2, double v_left, std::uint32_t storage);

// Exhibit 20-2 by control delay, the bounds of
// common::unsignalized_los_letter (NaN is 'F').
char32_t los_of_delay(double d);

// Control delay, LOS and 95th-percentile queue of a flow v against a
// capacity c > 0 over T hours (Equations 20-61, 20-66, Exhibit 20-2).
struct DelayResult {
  double delay;
  char32_t los;
  double queue_95;
};
DelayResult delay_los_queue(double v, double c, double t_h);

// Lookups of the Python class.
Result<MinorApproach> parse_minor_approach(std::string_view text);
Result<MajorApproach> parse_major_approach(std::string_view text);
// "exclusive", "shared", "short_pocket"/"sharedshortpocket" in any case.
Result<MajorLeftLaneConfig> parse_major_left_config(std::string_view config, std::optional<std::uint32_t> storage);
// ("exclusive", None), ("shared", None), ("short_pocket", n_L).
std::tuple<std::string, std::optional<std::uint32_t>> describe_major_left(const MajorLeftLaneConfig& config);

}  // namespace hcm::twsc
