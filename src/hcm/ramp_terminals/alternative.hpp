#pragma once
// HCM Chapter 23, Part C: restricted crossing U-turn (RCUT) and median U-turn
// (MUT) intersections.
//
// Each origin-destination movement is described as the journey through the
// junctions it passes (main signal, U-turn crossover, merge, ...). At each
// junction the control delay is either supplied or computed with the
// stop-controlled capacity and delay model; the delays add up to the
// movement's control delay, which plus its extra distance travel time gives
// its experienced travel time (ETT, Equation 23-60) and its LOS (Exhibit
// 23-13). ETT is averaged over an approach (Equation 23-61) and over the
// intersection (Equation 23-62), weighted by demand.
//
// The record holds inputs only: every query evaluates the movements afresh.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hcm/common/level_of_service.hpp"
#include "hcm/utils/json/describe.hpp"
#include "hcm/utils/result.hpp"

namespace hcm::ramp_terminals {

using common::LevelOfService;

// Only reported in text forms; no computation depends on it.
enum class AltIntersectionForm : std::uint8_t {
  RcutFourLeg,
  RcutThreeLeg,
  MutFourLeg,
  MutThreeLeg,
  DltPartial,
  DltFull,
};
HCM_ENUM(AltIntersectionForm, RcutFourLeg, RcutThreeLeg, MutFourLeg, MutThreeLeg, DltPartial, DltFull)

// The approach on which a movement enters (Python spells them EB, WB, NB, SB).
enum class Approach : std::uint8_t { Eb, Wb, Nb, Sb };
HCM_ENUM(Approach, Eb, Wb, Nb, Sb)

// A junction whose result the analyst supplies (a signal analysed elsewhere).
struct Provided {
  double control_delay_s = 0.0;
  bool vc_gt_1 = false;  // v/c above 1 at this junction
  bool rq_gt_1 = false;  // queue longer than its storage at this junction
};
HCM_FIELDS(Provided, HCM_REQUIRED(control_delay_s), vc_gt_1, rq_gt_1)

// A stop-controlled (or yielding) movement, evaluated with the Chapter 20
// capacity and delay model.
struct Stop {
  double flow_veh_h = 0.0;              // v, through this junction
  double conflicting_flow_veh_h = 0.0;  // v_c
  double critical_headway_s = 0.0;      // t_c
  double followup_headway_s = 0.0;      // t_f
  std::optional<double> storage_ft;     // none: the queue is not checked
  double queue_spacing_ft = 25.0;       // storage per queued vehicle
};
HCM_FIELDS(Stop, HCM_REQUIRED(flow_veh_h), HCM_REQUIRED(conflicting_flow_veh_h), HCM_REQUIRED(critical_headway_s),
           HCM_REQUIRED(followup_headway_s), storage_ft, queue_spacing_ft)

// A free merge: no delay. Any member besides the tag is ignored.
struct Merge {};

// {"type":"provided"|"stop"|"merge", members...} or ["stop", members...].
using JunctionStep = std::variant<Provided, Stop, Merge>;
HCM_TAGGED_VARIANT(JunctionStep, "type", HCM_ALT("provided", Provided), HCM_ALT("stop", Stop),
                   HCM_ALT("merge", Merge))

struct AltMovement {
  std::string label;                   // looked up by exact match
  Approach approach = Approach::Eb;
  double demand_veh_h = 0.0;           // weight in the ETT averages only
  std::vector<JunctionStep> junctions; // in travel order
  double edtt_s = 0.0;                 // extra distance travel time, s/veh
  double analysis_period_h = 0.25;     // T of every stop-controlled junction
};
HCM_FIELDS(AltMovement, HCM_REQUIRED(label), HCM_REQUIRED(approach), HCM_REQUIRED(demand_veh_h),
           HCM_REQUIRED(junctions), edtt_s, analysis_period_h)

struct AlternativeIntersection {
  AltIntersectionForm form = AltIntersectionForm::RcutFourLeg;
  std::vector<AltMovement> movements;  // configuration order = order of every result

  // Reads the document; a failure is the reader's message (with line and
  // column), without prefix.
  static Result<AlternativeIntersection> from_json(std::string_view text);
};
HCM_FIELDS(AlternativeIntersection, HCM_REQUIRED(form), HCM_REQUIRED(movements))

// One evaluated movement; built per query, never stored.
struct AltMovementResult {
  std::string label;
  std::vector<double> junction_delays;  // s/veh, travel order
  double total_control_delay_s = -0.0;
  double edtt_s = 0.0;
  double ett_s = 0.0;                   // Equation 23-60
  bool vc_exceeds_one = false;
  bool rq_exceeds_one = false;
  LevelOfService los = LevelOfService::A;
};

// Result of one stop-controlled junction.
struct StopJunctionResult {
  double capacity_veh_h = 0.0;
  double control_delay_s = 0.0;
  double queue_95_veh = 0.0;
  bool vc_exceeds_one = false;
  bool rq_exceeds_one = false;
};
StopJunctionResult evaluate(const Stop& stop, double analysis_period_h);

// Delays, ETT and LOS of one movement. Never fails: non-finite values
// propagate (a non-positive capacity gives an infinite delay and F).
AltMovementResult evaluate(const AltMovement& movement);

// Exhibit 23-13 by ETT (NaN and infinity give F).
LevelOfService los_from_ett(double ett_s);

// Demand-weighted ETT of one approach (Equation 23-61); none when that
// approach's demands do not sum to a positive value.
std::optional<double> approach_ett(const std::vector<AltMovement>& movements, Approach approach);

// Demand-weighted ETT of all movements (Equation 23-62); none when the
// demands do not sum to a positive value.
std::optional<double> intersection_ett(const std::vector<AltMovement>& movements);
// Every numeric input of every movement and junction within its accepted
// range; the constructor runs it.
Result<void> check_inputs(const AlternativeIntersection& ai);

// "EB", "eb", ... name an approach; anything else fails with
// "approach must be EB/WB/NB/SB, got {}" and the text upper-cased.
Result<Approach> parse_approach(std::string_view text);

// "AlternativeIntersection(form=RcutFourLeg, ett=Some(42.5))".
std::string repr(const AlternativeIntersection& ai);

}  // namespace hcm::ramp_terminals
