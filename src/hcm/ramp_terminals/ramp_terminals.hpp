#pragma once
// HCM Chapter 23, Part B: signalized interchange ramp terminals.
//
// One record holds a diamond, parclo or DDI interchange (two ramp-terminal
// intersections joined by an internal link) or a SPUI: the fourteen O-D
// demands, the extra distances of the O-D paths and one entry per lane group
// with its geometry, signal timing and control. `analyze` follows Exhibit
// 23-22: flow rates, saturation flows with the interchange lane-utilization
// models, lost times caused by the internal link, capacity, delay and queues
// per lane group, then control delay, experienced travel time and LOS per O-D
// movement and for the interchange. Every result is written into the record,
// whose fields are in the key order of its JSON document.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hcm/common/level_of_service.hpp"
#include "hcm/ramp_terminals/exhibits.hpp"
#include "hcm/utils/json/describe.hpp"
#include "hcm/utils/result.hpp"

namespace hcm::utils::json {
class Reader;
class Writer;
}  // namespace hcm::utils::json

namespace hcm::ramp_terminals {

using common::LevelOfService;

enum class InterchangeForm : std::uint8_t {
  Diamond,
  Ddi,
  ParcloA2Q,
  ParcloA4Q,
  ParcloAB2Q,
  ParcloAB4Q,
  ParcloB2Q,
  ParcloB4Q,
  Spui,
};
HCM_ENUM(InterchangeForm, Diamond, Ddi, ParcloA2Q, ParcloA4Q, ParcloAB2Q, ParcloAB4Q, ParcloB2Q, ParcloB4Q, Spui)

// Lane groups. "Ext" is the arterial's external approach to the first
// intersection of its direction; the "Int" groups of that direction sit at
// the second intersection, fed by the internal link. SB ramp lefts join the
// eastbound internal link, NB ramp lefts the westbound one.
enum class InterchangeMovement : std::uint8_t {
  EbExtThrough,
  EbIntThrough,
  EbIntLeft,
  WbExtThrough,
  WbIntThrough,
  WbIntLeft,
  NbRampLeft,
  NbRampRight,
  SbRampLeft,
  SbRampRight,
};
HCM_ENUM(InterchangeMovement, EbExtThrough, EbIntThrough, EbIntLeft, WbExtThrough, WbIntThrough, WbIntLeft,
         NbRampLeft, NbRampRight, SbRampLeft, SbRampRight)

// O-D volumes (veh/h) or flow rates, one per letter.
struct OdDemands {
  double a = 0.0, b = 0.0, c = 0.0, d = 0.0, e = 0.0, f = 0.0, g = 0.0;
  double h = 0.0, i = 0.0, j = 0.0, k = 0.0, l = 0.0, m = 0.0, n = 0.0;

  double operator[](OdMovement m) const noexcept;
  double& operator[](OdMovement m) noexcept;
};
HCM_FIELDS(OdDemands, HCM_REQUIRED(a), HCM_REQUIRED(b), HCM_REQUIRED(c), HCM_REQUIRED(d), HCM_REQUIRED(e),
           HCM_REQUIRED(f), HCM_REQUIRED(g), HCM_REQUIRED(h), HCM_REQUIRED(i), HCM_REQUIRED(j), HCM_REQUIRED(k),
           HCM_REQUIRED(l), HCM_REQUIRED(m), HCM_REQUIRED(n))

// Extra distance of an O-D path beyond the reference path (negative when
// shorter) and the acceleration-deceleration time that goes with it.
struct ExtraDistance {
  double distance_ft = 0.0;
  double accel_decel_s = 0.0;
};
HCM_FIELDS(ExtraDistance, HCM_REQUIRED(distance_ft), HCM_REQUIRED(accel_decel_s))

// A displayed green within the cycle; `begin_s` is taken modulo the cycle.
struct GreenInterval {
  double begin_s = 0.0;
  double duration_s = 0.0;
};
HCM_FIELDS(GreenInterval, HCM_REQUIRED(begin_s), HCM_REQUIRED(duration_s))

// Inputs of a yield-controlled turn facing a signalized conflicting stream.
struct YieldTurnInput {
  double critical_headway_s = 0.0;           // t_c
  double follow_up_headway_s = 0.0;          // t_f
  double conflicting_flow_veh_h = 0.0;       // v_c
  double conflicting_flow_per_lane = 0.0;    // veh/h/ln
  double conflicting_sat_flow_per_lane = 0.0;
  double conflicting_green_s = 0.0;          // g_c
  double clearance_distance_ft = 0.0;
  double clearance_speed_mph = 0.0;
  std::optional<double> proportion_on_green; // none: uniform arrivals
};
HCM_FIELDS(YieldTurnInput, HCM_REQUIRED(critical_headway_s), HCM_REQUIRED(follow_up_headway_s),
           HCM_REQUIRED(conflicting_flow_veh_h), HCM_REQUIRED(conflicting_flow_per_lane),
           HCM_REQUIRED(conflicting_sat_flow_per_lane), HCM_REQUIRED(conflicting_green_s),
           HCM_REQUIRED(clearance_distance_ft), HCM_REQUIRED(clearance_speed_mph),
           HCM_REQUIRED(proportion_on_green))

struct Signalized {};
struct FreeFlow {};
// "Signalized", {"YieldControlled":{...}} or "FreeFlow".
using LaneGroupControl = std::variant<Signalized, YieldTurnInput, FreeFlow>;
HCM_VARIANT(LaneGroupControl, Signalized, HCM_NEWTYPE(YieldControlled, YieldTurnInput), FreeFlow)

// One lane group of either intersection. Optional members that are absent
// mean "not given"; in the array form every element must be present.
struct LaneGroupInput {
  InterchangeMovement movement = InterchangeMovement::EbExtThrough;
  std::uint32_t lanes = 1;                   // 0 counts as 1 wherever lanes divide or multiply
  std::vector<GreenInterval> greens;
  double yellow_all_red_s = 0.0;             // Y
  LaneGroupControl control = Signalized{};
  std::optional<double> turn_radius_ft;
  std::optional<double> shared_right_turn_radius_ft;
  double pct_heavy_vehicles = 0.0;
  double grade_pct = 0.0;
  double lane_width_ft = 12.0;
  std::optional<double> parking_maneuvers_h;  // none: no adjacent parking
  double bus_stops_h = 0.0;
  std::uint8_t arrival_type = 3;             // 1 to 6; any other value: random arrivals
  std::optional<double> storage_ft;
  std::optional<double> lane_utilization_override;
  std::optional<double> downstream_queue_lost_time_s;
  double overlap_lost_time_s = 0.0;
  double start_up_lost_time_s = 0.0;         // l1
  double extension_of_green_s = 0.0;         // e
  std::optional<double> upstream_filtering_override;
  double speed_limit_mph = 0.0;
  double initial_queue_veh = 0.0;            // Q_b
  std::optional<double> demand_override_veh_h;
};
HCM_FIELDS(LaneGroupInput, HCM_REQUIRED(movement), HCM_REQUIRED(lanes), HCM_REQUIRED(greens),
           HCM_REQUIRED(yellow_all_red_s), HCM_REQUIRED(control), HCM_REQUIRED(turn_radius_ft),
           HCM_REQUIRED(shared_right_turn_radius_ft), HCM_REQUIRED(pct_heavy_vehicles), HCM_REQUIRED(grade_pct),
           HCM_REQUIRED(lane_width_ft), HCM_REQUIRED(parking_maneuvers_h), HCM_REQUIRED(bus_stops_h),
           HCM_REQUIRED(arrival_type), HCM_REQUIRED(storage_ft), HCM_REQUIRED(lane_utilization_override),
           HCM_REQUIRED(downstream_queue_lost_time_s), HCM_REQUIRED(overlap_lost_time_s),
           HCM_REQUIRED(start_up_lost_time_s), HCM_REQUIRED(extension_of_green_s),
           HCM_REQUIRED(upstream_filtering_override), HCM_REQUIRED(speed_limit_mph),
           HCM_REQUIRED(initial_queue_veh), HCM_REQUIRED(demand_override_veh_h))

// Results of one lane group; absent until the analysis computes them.
struct LaneGroupResult {
  InterchangeMovement movement = InterchangeMovement::EbExtThrough;
  double flow_rate = 0.0;                                // v, veh/h
  std::optional<double> lane_utilization;                // f_LU
  std::optional<double> traffic_pressure;                // f_v
  std::optional<double> sat_flow;                        // s, veh/h for the lane group
  std::optional<double> downstream_queue_lost_time_s;    // l_DQ
  std::optional<double> demand_starvation_lost_time_s;   // l_DS
  std::optional<double> adjusted_lost_time_s;            // t_L
  std::optional<double> effective_green_s;               // g
  std::optional<double> capacity;                        // c, veh/h
  std::optional<double> vc_ratio;                        // X
  std::optional<double> upstream_filtering;              // I
  std::optional<double> back_of_queue_veh;               // veh/ln
  std::optional<double> queue_storage_ratio;             // R_Q
  std::optional<double> uniform_delay_s;                 // d1
  std::optional<double> incremental_delay_s;             // d2
  std::optional<double> initial_queue_delay_s;           // d3
  std::optional<double> control_delay_s;                 // d
};
HCM_FIELDS(LaneGroupResult, HCM_REQUIRED(movement), HCM_REQUIRED_RESULT(flow_rate), HCM_REQUIRED(lane_utilization),
           HCM_REQUIRED(traffic_pressure), HCM_REQUIRED(sat_flow), HCM_REQUIRED(downstream_queue_lost_time_s),
           HCM_REQUIRED(demand_starvation_lost_time_s), HCM_REQUIRED(adjusted_lost_time_s),
           HCM_REQUIRED(effective_green_s), HCM_REQUIRED(capacity), HCM_REQUIRED(vc_ratio),
           HCM_REQUIRED(upstream_filtering), HCM_REQUIRED(back_of_queue_veh), HCM_REQUIRED(queue_storage_ratio),
           HCM_REQUIRED(uniform_delay_s), HCM_REQUIRED(incremental_delay_s), HCM_REQUIRED(initial_queue_delay_s),
           HCM_REQUIRED(control_delay_s))

// Results of one O-D movement.
struct OdResult {
  OdMovement movement = OdMovement::A;
  double demand = 0.0;           // veh/h
  double control_delay_s = 0.0;  // along the path
  double edtt_s = 0.0;           // extra distance travel time
  double ett_s = 0.0;            // experienced travel time
  bool vc_exceeds_one = false;
  bool rq_exceeds_one = false;
  LevelOfService los = LevelOfService::A;
};
HCM_FIELDS(OdResult, HCM_REQUIRED(movement), HCM_REQUIRED_RESULT(demand), HCM_REQUIRED_RESULT(control_delay_s),
           HCM_REQUIRED_RESULT(edtt_s), HCM_REQUIRED_RESULT(ett_s), HCM_REQUIRED(vc_exceeds_one),
           HCM_REQUIRED(rq_exceeds_one), HCM_REQUIRED(los))

// The O-D flow rates are a result: a non-finite rate is written as null and
// read as NaN (which `restore_unbounded` turns back into the +inf it stood
// for), while the demand volumes of `od` keep rejecting null.
struct OdRatesCodec {
  static bool read(utils::json::Reader& r, std::optional<OdDemands>& v);
  static void write(utils::json::Writer& w, const std::optional<OdDemands>& v);
};

struct Interchange {
  // Inputs.
  InterchangeForm form = InterchangeForm::Diamond;
  double cycle_length_s = 0.0;                     // C
  double analysis_period_h = 0.25;                 // T
  double base_saturation_flow = 1900.0;            // s0, pc/h/ln
  bool area_type_cbd = false;
  double peak_hour_factor = 1.0;                   // not above 0 acts as 1
  double distance_between_intersections_ft = 0.0;  // D
  double queue_spacing_ft = 25.0;                  // L_q
  OdDemands od;
  bool eb_external_right_shared = false;           // O-D F uses the EB external through group
  bool wb_external_right_shared = false;           // O-D G uses the WB external through group
  std::optional<DdiLaneConfiguration> ddi_eb_lane_config;
  std::optional<DdiLaneConfiguration> ddi_wb_lane_config;
  std::array<ExtraDistance, kOdMovementCount> extra_distances{};  // A to N
  double extra_distance_speed_mph = 0.0;           // S
  std::vector<LaneGroupInput> lane_groups;

  // Results.
  std::optional<OdDemands> od_adjusted;            // demand flow rates, veh/h
  std::vector<LaneGroupResult> results;            // in the order of lane_groups
  std::vector<OdResult> od_results;                // reported letters, in letter order
  std::optional<double> interchange_ett_s;
  std::optional<LevelOfService> interchange_los;

  // Reads an interchange document; a failure is "invalid interchange JSON: "
  // and the reader's message. The results read back as the analysis left
  // them, unbounded figures included (`restore_unbounded`).
  static Result<Interchange> from_json(std::string_view text);
};
HCM_FIELDS(Interchange, HCM_REQUIRED(form), HCM_REQUIRED(cycle_length_s), HCM_REQUIRED(analysis_period_h),
           HCM_REQUIRED(base_saturation_flow), HCM_REQUIRED(area_type_cbd), HCM_REQUIRED(peak_hour_factor),
           HCM_REQUIRED(distance_between_intersections_ft), HCM_REQUIRED(queue_spacing_ft), HCM_REQUIRED(od),
           HCM_REQUIRED(eb_external_right_shared), HCM_REQUIRED(wb_external_right_shared),
           HCM_REQUIRED(ddi_eb_lane_config), HCM_REQUIRED(ddi_wb_lane_config), HCM_REQUIRED(extra_distances),
           HCM_REQUIRED(extra_distance_speed_mph), HCM_REQUIRED(lane_groups),
           HCM_FIELD(od_adjusted, ::hcm::utils::json::with<OdRatesCodec>), results, od_results,
           interchange_ett_s, interchange_los)

// The whole record as one compact document.
std::string to_json(const Interchange& ic);

// "Interchange(form=Diamond, ett=Some(45.7), los=Some(C))".
std::string repr(const Interchange& ic);

// Green intervals per lane group beyond this fail the analysis: the common
// green of two lane groups compares every pair of their intervals.
inline constexpr std::size_t kMaxGreensPerLaneGroup = 1000;

// Runs the whole Part B procedure (Exhibit 23-22, Steps 1 to 9) and writes
// every result. The only failure is a lane group with more green intervals
// than kMaxGreensPerLaneGroup, which leaves the record unchanged.
Result<void> analyze(Interchange& ic);
// Every numeric input within its accepted range, each green within the
// cycle, each grade with a heavy-vehicle and grade factor above 0:
// `analyze` runs it before any work.
Result<void> check_inputs(const Interchange& ic);
// The two settable inputs, checked by their setters as by `check_inputs`: a
// cycle above 0 and a PHF from 0.25 to 1 (0: not given, read as 1).
Result<void> check_cycle_length(double cycle_length_s);
Result<void> check_peak_hour_factor(double peak_hour_factor);

// The steps of `analyze`, in order, each over the whole record.
void compute_flow_rates(Interchange& ic);         // O-D rates, lane-group flows
void compute_saturation_flows(Interchange& ic);   // lane utilization, s
void compute_lost_times(Interchange& ic);         // l_DQ, l_DS, t_L, g
void compute_capacities(Interchange& ic);         // c, X
void compute_upstream_filtering(Interchange& ic); // I
void compute_delays(Interchange& ic);             // d1, d2, d3, d, queues
void compute_travel_times(Interchange& ic);       // O-D and interchange ETT and LOS

// Formulas the analysis shares with the reading of its document, so that a
// figure restored from a document is the one the analysis gave.

// Initial-queue delay d3 (s/veh) of a flow v (veh/h) at capacity c (veh/h)
// over T h with an initial queue Q_b: c enters as c' = max(c, 1e-9).
double initial_queue_delay(double t, double q_b, double v, double capacity);
// Control delay of a yield-controlled lane group with flow v and capacity c
// (the group's): +inf without a capacity above 0.
double yield_control_delay(const Interchange& ic, const LaneGroupInput& lg, double flow, double capacity);
// Queue storage ratio R_Q of a back of queue (veh/ln) in the lane group's
// `storage_ft`: absent without a storage; with a storage of 0, +inf for a
// queue above 0 (no storage holds it) and 0 without a queue.
std::optional<double> queue_storage_ratio(const LaneGroupInput& lg, double back_of_queue_veh);
// Control delay along the path of an O-D letter: the sum of the control
// delays of its lane groups' results (an absent delay counts 0).
double path_control_delay(const Interchange& ic, OdMovement od);
// Extra distance travel time of an O-D path at S mi/h (0 for S not above 0).
double extra_distance_travel_time(const ExtraDistance& extra, double speed_mph);
// Demand-weighted ETT of the reported O-D paths (Equation 23-52); absent
// without reported demand.
std::optional<double> demand_weighted_ett(const std::vector<OdResult>& od_results);

// The writer writes a non-finite result as null; reading takes a null result
// float as NaN and a null optional result as absent. For every such null
// whose meaning the rest of the document settles, this puts back what the
// analysis wrote: +inf for an unbounded figure (demand without capacity, a
// queue without storage, a flow or delay past the range of a double), NaN
// only where the analysis gave NaN; a null that stood for "not computed"
// stays absent. `from_json` runs it on every document it reads.
void restore_unbounded(Interchange& ic);

// Lane utilization factor f_LU of one lane group (the lane group's own
// override first), from the O-D flow rates of `od_adjusted`.
double lane_utilization_factor(const Interchange& ic, const LaneGroupInput& lg);

// Time (s) two lane groups are green together: the largest overlap of one
// interval of `a` with one of `b`, intervals placed modulo `cycle_s` and
// wrapping past its end. 0 for a cycle not above 0 or an empty list.
double common_green_time(const std::vector<GreenInterval>& a, const std::vector<GreenInterval>& b,
                         double cycle_s);

// LOS of an experienced travel time by the Exhibit 23-10 thresholds; NaN gives F.
LevelOfService interchange_los_from_ett(double ett_s);

// Exact, case-sensitive movement name; "unknown interchange movement {}" otherwise.
Result<InterchangeMovement> parse_movement(std::string_view name);

// The stored result of an O-D letter ("a" and "A" alike): "O-D movement must
// be a letter A..N, got {}" or "no result for O-D {}".
Result<const OdResult*> od_result(const Interchange& ic, std::string_view letter);

// First lane-group result of a movement, or null.
const LaneGroupResult* lane_group_result(const Interchange& ic, InterchangeMovement m);

}  // namespace hcm::ramp_terminals
