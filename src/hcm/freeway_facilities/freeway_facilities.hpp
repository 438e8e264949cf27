#pragma once
// HCM Chapter 10 core freeway facility method over 15-minute analysis
// periods, with the Chapter 25 oversaturated procedure.
//
// A facility is a chain of segments, upstream to downstream, with one
// mainline demand per period and ramp demands per segment. The analysis
// builds the [segment][period] demand and capacity matrices, finds the first
// period in which some segment's demand exceeds its capacity or some
// on-ramp's demand exceeds its roadway capacity or its metering rate, evaluates the
// periods before it segment by segment with the Chapter 12, 13 and 14
// segment models (undersaturated.cpp) and every period from it on with the
// time-step queue propagation of Chapter 25 (oversaturated.cpp), then sums
// the facility performance of each period.
//
// Indexing: segment i = 0..n-1, period t = 0..P-1 (P = mainline_demand
// length), node k = 0..n the boundary upstream of segment k (node n is the
// downstream end). An on-ramp of segment i enters at node i; an off-ramp of
// segment i leaves at node i+1. Node vectors therefore have n+1 entries.
//
// One record holds the inputs and the latest results; its fields are in the
// key order of its JSON document.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "hcm/common/city_type.hpp"
#include "hcm/common/level_of_service.hpp"
#include "hcm/common/terrain.hpp"
#include "hcm/freeway_facilities/exhibits.hpp"
#include "hcm/merge_diverge/merge_diverge.hpp"
#include "hcm/utils/json/describe.hpp"
#include "hcm/utils/ranges.hpp"
#include "hcm/utils/result.hpp"
#include "hcm/weaving/weaving.hpp"

namespace hcm::freeway_facilities {

using common::CityType;
using common::LevelOfService;
using common::Terrain;

struct AnalysisWorkspace;  // oversaturated.hpp

enum class SegmentType : std::uint8_t { Basic, Merge, Diverge, Weaving, OverlappingRamp };
HCM_ENUM(SegmentType, Basic, Merge, Diverge, Weaving, OverlappingRamp)

struct FacilitySegment {
  SegmentType seg_type = SegmentType::Basic;
  double length_ft = 1500.0;
  std::uint32_t lanes = 3;                    // mainline lanes
  std::optional<double> ffs;                  // mi/h; absent: the facility ffs
  double caf = 1.0;                           // for periods without a scheduled value
  double saf = 1.0;
  double daf = 1.0;                           // multiplies the segment's ramp demands
  std::optional<std::vector<double>> caf_schedule;  // per period; short or absent: caf
  std::optional<std::vector<double>> saf_schedule;  // per period; short or absent: saf
  std::optional<WorkZone> work_zone;
  // Ramp demands per period, veh/h; a list without an entry for a period
  // gives 0 there.
  std::vector<double> on_ramp_demand;         // Merge, Weaving
  std::vector<double> off_ramp_demand;        // Diverge, Weaving
  std::vector<double> ramp_to_ramp_demand;    // Weaving
  double ramp_ffs = 40.0;                     // mi/h
  double accel_lane_ft = 500.0;
  double decel_lane_ft = 500.0;
  std::optional<std::vector<double>> ramp_metering;  // veh/h per period; short or absent: unmetered
  std::optional<double> short_length_ft;      // weaving L_S; absent: length_ft
  std::uint32_t num_weaving_lanes = 2;
  std::uint32_t lc_rf = 1;                    // minimum lane changes ramp to freeway
  std::uint32_t lc_fr = 1;                    // minimum lane changes freeway to ramp
  // Lanes of the segment's on-ramp and off-ramp roadway, 1 or 2: a
  // two-lane ramp has twice the roadway capacity (Exhibit 14-12) and the
  // two-lane junction's fixed P_FM and P_FD.
  std::uint32_t ramp_lanes = 1;
};
// ramp_lanes is written only where it is not 1, so that a document of
// one-lane ramps is the text it always was.
struct RampLanesCodec {
  static bool read(utils::json::Reader& r, std::uint32_t& v);
  static void write(utils::json::Writer& w, const std::uint32_t& v);
  static bool omit(const std::uint32_t& v) { return v == 1; }
};
// Every key optional; an array may stop early.
HCM_FIELDS(FacilitySegment, seg_type, length_ft, lanes, ffs, caf, saf, daf, caf_schedule, saf_schedule, work_zone,
           on_ramp_demand, off_ramp_demand, ramp_to_ramp_demand, ramp_ffs, accel_lane_ft, decel_lane_ft,
           ramp_metering, short_length_ft, num_weaving_lanes, lc_rf, lc_fr,
           HCM_FIELD(ramp_lanes, ::hcm::utils::json::with<RampLanesCodec>))

// Facility performance of one period.
struct PeriodPerformance {
  double space_mean_speed = 0.0;  // mi/h (Equation 25-2)
  double avg_density_veh = 0.0;   // veh/mi/ln (Equation 10-1)
  double avg_density_pc = 0.0;    // pc/mi/ln
  LevelOfService los = LevelOfService::A;  // Exhibit 10-6
  double vmt_served = 0.0;        // veh-mi in the 15 minutes
  double vmt_demand = 0.0;        // veh-mi
  double vht = 0.0;               // veh-h
  double vhd = 0.0;               // veh-h of delay against free-flow travel
};
// Complete or absent: every key required. A non-finite value is written as
// null and reads back as NaN.
HCM_FIELDS(PeriodPerformance, HCM_REQUIRED_RESULT(space_mean_speed), HCM_REQUIRED_RESULT(avg_density_veh),
           HCM_REQUIRED_RESULT(avg_density_pc), HCM_REQUIRED(los), HCM_REQUIRED_RESULT(vmt_served),
           HCM_REQUIRED_RESULT(vmt_demand), HCM_REQUIRED_RESULT(vht), HCM_REQUIRED_RESULT(vhd))

// [segment][period]
using Matrix = std::vector<std::vector<double>>;

// The speed of one segment in one period from its model, and the influence
// area density (pc/mi/ln) of a merge or diverge when the model gives one.
struct SegmentSpeed {
  double speed = 0.0;
  std::optional<double> ramp_density;
};

// A segment whose speed and density (veh/mi/ln) come from the oversaturated
// procedure instead of its model.
struct CellOverride {
  double speed = 0.0;
  double density = 0.0;
};

// Limits on the work an input can ask for, far above real facilities (a few
// dozen segments over at most a day of periods): 500 segments over 500
// periods (125 hours).
inline constexpr std::size_t kMaxSegments = 500;
inline constexpr std::size_t kMaxPeriods = 500;
// The oversaturated procedure's time step: from 1 s (900 steps per period)
// to 1800 s (one step per period, run in sub-steps).
inline constexpr double kMinTimeStepS = 1.0;
inline constexpr double kMaxTimeStepS = 1800.0;
// The longest step the procedure runs: its node limits judge a segment's room
// by the last step, which a longer step outdates (a step of a whole period
// would read the previous period's queues, and a short segment's storage
// limit lets it gain about as many vehicles a step whatever the step's
// length, so that a longer step leaves vehicles above the background that
// the queue test reads as a queue). A longer requested step runs as equal
// sub-steps of at most this length, the HCM's 15 s.
inline constexpr double kMaxRunStepS = 15.0;
// Each limit alone still allows 500 x 500 x 900 segment-steps; their product
// is held to 17 times a 100-segment, 24-hour facility at 15 s steps
// (5.76 x 10^5).
inline constexpr std::uint64_t kMaxSegmentSteps = 10000000;

// How the oversaturated procedure divides a 15-minute period: S =
// round(900 / time_step_s) steps (half away from zero) of 900 / S seconds,
// so that every period moves exactly 15 minutes of vehicles; a step longer
// than kMaxRunStepS runs as `sub_steps` equal sub-steps. No step for a
// time step the work limits refuse (above 1800 s, not positive).
struct PeriodSteps {
  std::uint64_t steps = 0;      // S
  std::uint64_t sub_steps = 1;  // per step
  // Steps run per period, S x sub_steps.
  std::uint64_t run() const noexcept { return steps * sub_steps; }
};
PeriodSteps period_steps(double time_step_s);
// Steps run per hour, e: 3600 / time_step_s where the requested step divides
// the period and runs whole, else 4 x the steps run per period.
double steps_per_hour(double time_step_s);

struct FreewayFacility {
  // ---- inputs ----
  std::vector<FacilitySegment> segments;      // upstream to downstream
  std::vector<double> mainline_demand;        // veh/h entering segment 0, one per period
  double ffs = 60.0;                          // mi/h, for segments without their own
  double heavy_vehicle_pct = 0.05;            // fraction
  Terrain terrain = Terrain::Level;
  CityType city_type = CityType::Urban;
  // Peak-hour factor of the demands: the analysis runs on the flow rates
  // demand / phf (1: the demands are 15-minute flow rates).
  double phf = 1.0;
  double jam_density_pc = 190.0;              // pc/mi/ln
  double queue_discharge_drop = 0.07;         // fraction
  double total_ramp_density = 1.0;            // ramps/mi
  std::optional<double> interchange_density;  // weaving ID; absent: total_ramp_density
  std::optional<double> c_ifl_override;       // pc/h/ln; absent: min(2200 + 10 (FFS - 50), 2400)
  double time_step_s = 15.0;                  // oversaturated procedure

  // ---- results: [segment][period] unless noted. The record never checks
  // their shape against the inputs (a document may carry any shape). ----
  Matrix demand;                              // veh/h
  Matrix capacity;                            // veh/h
  Matrix dc_ratio;                            // +inf where the capacity is not positive
  Matrix volume_served;                       // veh/h
  Matrix vc_ratio;                            // 0 where the capacity is not positive
  Matrix speed;                               // mi/h
  Matrix density_veh;                         // veh/mi/ln
  Matrix density_pc;                          // pc/mi/ln
  std::vector<std::vector<LevelOfService>> los;
  std::vector<std::vector<std::optional<LevelOfService>>> demand_based_los;  // F where d/c > 1
  Matrix queue_length_ft;                     // at the end of the period
  std::vector<std::vector<bool>> had_queue;
  Matrix on_ramp_queue;                       // veh, at the end of the period
  std::vector<double> unserved_entry_veh;     // [period], veh waiting at the entry
  std::vector<PeriodPerformance> facility_performance;  // [period]
  bool oversaturated = false;                 // some cell has d/c > 1, or an on-ramp is over capacity or meter
  std::optional<std::uint64_t> first_oversat_period;  // the first such period

  // Reads a facility document; a failure is "invalid facility JSON: " and
  // the reader's message. The results it carries as null are restored
  // (restore_unbounded).
  static Result<FreewayFacility> from_json(std::string_view text);

  // The checks of the method: check_layout, then check_inputs. Changes
  // nothing.
  static Result<void> validate(const FreewayFacility& f);

  // In order: segments, periods, first and last segment Basic, then each
  // segment's length and lanes; then the limits on the work
  // (check_work_limits). Changes nothing.
  static Result<void> check_layout(const FreewayFacility& f);

  // The inputs the method cannot take, in order: jam_density_pc at or below
  // 45 pc/mi/ln; heavy_vehicle_pct outside 0 to 1; ffs not above 0; phf
  // outside 0.25 to 1; c_ifl_override below kMinLaneCapacity;
  // queue_discharge_drop outside 0 to below 1; total_ramp_density or
  // interchange_density negative or not finite; a mainline demand that is
  // negative or not finite; per segment ramp_lanes other than 1 or 2, its
  // ffs not above 0, its ramp_ffs not above 0, accel_lane_ft or
  // decel_lane_ft negative, short_length_ft not above 0, on a Weaving
  // segment num_weaving_lanes other than 2 or 3 or above its lanes, a daf
  // (where it has ramps) negative or not finite, a work zone whose open_lanes
  // differs from the segment's lanes or exceeds its total_lanes, a work
  // zone with fewer than 2 total_lanes, a negative lateral_distance_ft or
  // total_ramp_density, a speed_ratio or speed_limit_mi_h not above 0, a
  // queue_discharge_drop outside 0 to below 1, a work zone's capacity or
  // speed factor not above 0, then per period a CAF or SAF (caf, saf or their
  // schedules) not above 0, a ramp demand negative or not finite, a
  // non-zero ramp demand on a segment type that does not read it
  // (on-ramps: Merge and Weaving; off-ramps: Diverge and Weaving;
  // ramp-to-ramp: Weaving) and a ramp_metering rate negative or not
  // finite; last an off-ramp taking more than the flow on the segment it
  // leaves (exit_exceeds_flow). Only the periods of the analysis are read.
  // Changes nothing.
  static Result<void> check_inputs(const FreewayFacility& f);

  // The limits on the work alone: segment count, period count, time step,
  // and segments x periods x steps per period. Changes nothing.
  static Result<void> check_work_limits(const FreewayFacility& f);

  // Replaces `demand` with the n x P segment demand flow rates: per period,
  // the mainline demand plus every on-ramp up to and including the segment,
  // less every off-ramp upstream of it (running_demand), over phf. Touches
  // nothing else.
  static void compute_demands(FreewayFacility& f);

  // The whole method; on success every result field is rewritten. A
  // validation failure is returned before anything changes.
  static Result<void> run_analysis(FreewayFacility& f);
  // The same with the working storage `ws`, which keeps it for the next
  // analysis: analyses of facilities of one shape whose result matrices
  // already have that shape (the scenarios of a reliability run) allocate
  // nothing beyond the first.
  static Result<void> run_analysis(FreewayFacility& f, AnalysisWorkspace& ws);

  // Evaluates period t segment by segment and writes column t of
  // volume_served, vc_ratio, speed, density_veh, density_pc, los and
  // demand_based_los. `flows` has n entries, the node vectors n+1;
  // `overrides` is empty or has n entries. The result matrices must hold
  // column t (the driver sizes them).
  static void evaluate_period_chain(FreewayFacility& f, std::size_t t, const std::vector<double>& flows,
                                    const std::vector<double>& on_ramp_by_node,
                                    const std::vector<double>& off_ramp_by_node,
                                    const std::vector<std::optional<CellOverride>>& overrides);

  // Speed of segment i in period t at `flow` (veh/h), with the on-ramp flow
  // entering at node i and the off-ramp flow leaving at node i+1.
  static SegmentSpeed engine_eval(const FreewayFacility& f, std::size_t i, std::size_t t, double flow,
                                  double on_ramp_flow, double off_ramp_flow);

  // The 7th-Edition merge (Merge segment) or diverge (any other) record of
  // segment i in period t.
  static merge_diverge::RampSegment build_ramp(const FreewayFacility& f, std::size_t i, std::size_t t,
                                               double freeway_flow, double ramp_flow);

  // The 7th-Edition one-sided freeway weaving record of segment i in period
  // t, its ramp movements scaled by flow / demand[i][t].
  static weaving::WeavingSegment build_weave(const FreewayFacility& f, std::size_t i, std::size_t t, double flow);
};
// Every key optional; an array may stop early. Result floats written as null
// (non-finite) read back as NaN.
HCM_FIELDS(FreewayFacility, segments, mainline_demand, ffs, heavy_vehicle_pct, terrain, city_type, phf,
           jam_density_pc, queue_discharge_drop, total_ramp_density, interchange_density, c_ifl_override,
           time_step_s, HCM_RESULT(demand), HCM_RESULT(capacity), HCM_RESULT(dc_ratio), HCM_RESULT(volume_served),
           HCM_RESULT(vc_ratio), HCM_RESULT(speed), HCM_RESULT(density_veh), HCM_RESULT(density_pc), los,
           demand_based_los, HCM_RESULT(queue_length_ft), had_queue, HCM_RESULT(on_ramp_queue),
           HCM_RESULT(unserved_entry_veh), facility_performance, oversaturated, first_oversat_period)

// Segments x periods x steps run per period, the oversaturated procedure's work;
// below 2^28 once the facility is within kMaxSegments, kMaxPeriods and the
// time-step range (check_work_limits).
std::uint64_t segment_steps(const FreewayFacility& f);
// Its factors for the limit messages: "N segments x P periods
// (mainline_demand) x S steps per period (time_step_s X)", the time step
// followed by how it runs where that is not S steps of X seconds.
std::string segment_steps_factors(const FreewayFacility& f);
// "S steps per period (time_step_s X)", with ": S' steps of m sub-steps"
// after X where the steps run in sub-steps.
std::string period_steps_text(double time_step_s);

// ---- per-segment, per-period values ---------------------------------------------

// The segment's ffs, else the facility's.
double segment_ffs(const FreewayFacility& f, const FacilitySegment& s);
// c_base, pc/h/ln: c_ifl_override, else min(2200 + 10 (FFS - 50), 2400).
double base_capacity(const FreewayFacility& f, double ffs);
// fHV = 1 / (1 + P_T x ET1), ET1 = 1 on level terrain and 2 otherwise.
double heavy_vehicle_factor(const FreewayFacility& f);
// The terrain the facility's segment models take: the facility has one E_T
// per terrain (E_T 2 level, 3 otherwise), so its Mountainous terrain runs
// every segment type, merges, diverges and weaves included, as Rolling.
Terrain segment_terrain(const FreewayFacility& f);
// The weaving capacity's factor, that of segment_terrain (ET1 = 1 on level
// terrain, 2 otherwise).
double weaving_heavy_vehicle_factor(const FreewayFacility& f);
// Period CAF (schedule entry, else caf) times the work-zone capacity factor.
double effective_caf(const FreewayFacility& f, const FacilitySegment& s, std::size_t t);
// Period SAF (schedule entry, else saf) times the work-zone speed factor.
double effective_saf(const FreewayFacility& f, const FacilitySegment& s, std::size_t t);
// Entry t of a per-period list, 0 past its end.
double period_value(const std::vector<double>& list, std::size_t t);
// Facility LOS of an average density, pc/mi/ln, by the urban or rural
// thresholds of Exhibit 10-6.
LevelOfService facility_los(double density_pc, CityType city);

// The checks of an input value against its range, whose failure is
// `where` (a prefix such as "segment 1, period 2: "), the key and the range
// in the reference's notation ("must be in [0, inf), got -5"). A demand
// (veh/h) or demand factor is in [0, inf); a capacity or speed adjustment
// factor in (0, inf) (a closed lane is outside the freeway methods).
// `where` is the text or a callable that gives it, so that a check run for
// every cell builds no text unless it fails.
Result<void> refuse_outside(std::string where, std::string_view key, double value, utils::Interval range,
                            std::string_view note = {});
template <class Where>
std::string input_place(const Where& where) {
  if constexpr (std::is_invocable_v<const Where&>) {
    return std::string(where());
  } else {
    return std::string(where);
  }
}
// An off-ramp demand (veh/h) that exceeds the flow reaching its exit.
Result<void> refuse_exit(std::string where, double exit, double reaching);
template <class Where>
Result<void> check_range(const Where& where, std::string_view key, double value, utils::Interval range,
                         std::string_view note = {}) {
  if (range.contains(value)) return {};
  return refuse_outside(input_place(where), key, value, range, note);
}
template <class Where>
Result<void> check_demand_input(const Where& where, std::string_view key, double value) {
  return check_range(where, key, value, utils::kNonNegative);
}
template <class Where>
Result<void> check_adjustment_factor(const Where& where, std::string_view key, double value) {
  return check_range(where, key, value, utils::kPositive);
}
// The lowest basic lane capacity a facility takes (c_ifl_override), pc/h/ln:
// at it the weaving lane capacity of Equation 13-6 stays above 0 at any
// volume ratio and length (c_IFL - 438.2 x 2^1.6 + 119.8 x 2 > 0).
inline constexpr double kMinLaneCapacity = 1100.0;

// An exit that takes exactly the flow reaching it is accepted, whatever the
// last bit of a sum of demands (or of demands times a scenario's factor):
// an exit is refused only where it exceeds that flow by more than this
// share of it.
inline constexpr double kExitTolerance = 1e-9;
bool exit_exceeds_flow(double exit, double flow);
// A running demand past a node, flow + on-ramp - off-ramp (in that order);
// the rounding left by an exit within kExitTolerance of the flow reads as 0.
double running_demand(double flow, double on_ramp, double off_ramp);

// Node vectors of period t (n+1 entries), ramp demands times daf: on-ramps
// of Merge and Weaving segments at node i, off-ramps of Diverge and Weaving
// segments at node i+1.
std::vector<double> onrd_by_node(const std::vector<FacilitySegment>& segments, std::size_t t);
std::vector<double> offrd_by_node(const std::vector<FacilitySegment>& segments, std::size_t t);
// Share of the upstream segment's demand leaving at each node in period t:
// min(off[k] / demand[k-1][t], 1) where both are positive, else 0.
std::vector<double> diverge_percentages(const FreewayFacility& f, const std::vector<double>& off_ramp_by_node,
                                        std::size_t t);

// ---- whole-facility queries -------------------------------------------------------

// A result the document wrote as null reads back as NaN; each such result
// takes the value that is not finite (inf, or NaN where the analysis has
// no number) which an analysis of the record's inputs gives at its place
// (unbounded.hpp). Where the inputs fail the method's checks, or the
// analysis gives a finite value there, the NaN stays. It costs an
// analysis: from_json runs it only where the reader met a null result.
void restore_unbounded(FreewayFacility& f);

// The whole record as one compact document.
std::string to_json(const FreewayFacility& f);
// Sum of length_ft / 5280 in segment order.
double total_length_mi(const FreewayFacility& f);
// "FreewayFacility(segments=3, periods=4, length=1.14 mi, oversaturated=false)"
std::string repr(const FreewayFacility& f);
// "Freeway facility with 3 segments over 4 analysis periods (1.14 mi)"
std::string describe(const FreewayFacility& f);

// The stored performance of one period; a failure is the index message
// "period {} out of range ({} stored)", raised by the caller as IndexError.
Result<const PeriodPerformance*> period_performance(const FreewayFacility& f, std::size_t period);

// Equation 25-4 over every period and segment of the inputs: sum(L V) /
// sum(L V / S) over cells with S > 0, 0 when that sum is not positive.
// Equation 25-5: sum(N L K) / sum(N L), 0 when that sum is not positive.
// A result matrix smaller than the inputs is an index failure naming the
// first missing segment or period (raised as IndexError).
Result<double> overall_speed(const FreewayFacility& f);
Result<double> overall_density_veh(const FreewayFacility& f);

}  // namespace hcm::freeway_facilities
