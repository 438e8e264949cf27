#include "hcm/freeway_facilities/freeway_facilities.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "hcm/freeway_facilities/oversaturated.hpp"
#include "hcm/freeway_facilities/unbounded.hpp"
#include "hcm/merge_diverge/exhibits.hpp"
#include "hcm/utils/json/json.hpp"
#include "hcm/utils/numeric.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::freeway_facilities {
namespace {

namespace text = utils::text;
using merge_diverge::exhibits::freeway_lane_capacity;
using merge_diverge::exhibits::ramp_roadway_capacity;
using utils::max_keep_first;
using utils::min_keep_first;

constexpr double kFeetPerMile = 5280.0;

std::string out_of_range(std::string_view name, std::size_t value, std::size_t count) {
  return std::string(name) + ' ' + text::display(value) + " out of range (" + text::display(count) + " stored)";
}

// Column t of a [segment][period] matrix, into `out`.
void column(const Matrix& m, std::size_t t, std::vector<double>& out) {
  out.resize(m.size());
  for (std::size_t i = 0; i < m.size(); ++i) out[i] = m[i][t];
}

// `m` becomes n rows of `periods` copies of `value`, in the storage it has.
template <class T, class V>
void reset_matrix(std::vector<std::vector<T>>& m, std::size_t n, std::size_t periods, const V& value) {
  m.resize(n);
  for (std::vector<T>& row : m) row.assign(periods, value);
}

// n rows of `periods` entries, each to be overwritten.
void shape_matrix(Matrix& m, std::size_t n, std::size_t periods) {
  m.resize(n);
  for (std::vector<double>& row : m) row.resize(periods);
}

// Ramp demand of period t at node k (times daf): the on-ramp of segment k
// when it is a Merge or Weaving segment, the off-ramp of segment k - 1 when
// that is a Diverge or Weaving segment.
double on_ramp_at_node(const std::vector<FacilitySegment>& segments, std::size_t k, std::size_t t) {
  if (k >= segments.size()) return 0.0;
  const FacilitySegment& s = segments[k];
  if (s.seg_type != SegmentType::Merge && s.seg_type != SegmentType::Weaving) return 0.0;
  return period_value(s.on_ramp_demand, t) * s.daf;
}

double off_ramp_at_node(const std::vector<FacilitySegment>& segments, std::size_t k, std::size_t t) {
  if (k == 0) return 0.0;
  const FacilitySegment& s = segments[k - 1];
  if (s.seg_type != SegmentType::Diverge && s.seg_type != SegmentType::Weaving) return 0.0;
  return period_value(s.off_ramp_demand, t) * s.daf;
}

// The node vectors the analysis runs on: flow rates, the ramp demands
// (times daf) over the facility's PHF.
void onrd_by_node(const FreewayFacility& f, std::size_t t, std::vector<double>& out) {
  out.resize(f.segments.size() + 1);
  for (std::size_t k = 0; k <= f.segments.size(); ++k) out[k] = on_ramp_at_node(f.segments, k, t) / f.phf;
}

void offrd_by_node(const FreewayFacility& f, std::size_t t, std::vector<double>& out) {
  out.resize(f.segments.size() + 1);
  for (std::size_t k = 0; k <= f.segments.size(); ++k) out[k] = off_ramp_at_node(f.segments, k, t) / f.phf;
}

void diverge_percentages(const FreewayFacility& f, const std::vector<double>& off_ramp_by_node, std::size_t t,
                         std::vector<double>& out) {
  out.assign(off_ramp_by_node.size(), 0.0);
  for (std::size_t k = 1; k < off_ramp_by_node.size(); ++k) {
    const double off = off_ramp_by_node[k];
    // A demand matrix without the cell (before compute_demands) counts as no demand.
    const double upstream = k - 1 < f.demand.size() && t < f.demand[k - 1].size() ? f.demand[k - 1][t] : 0.0;
    if (off > 0.0 && upstream > 0.0) out[k] = min_keep_first(off / upstream, 1.0);
  }
}

// Capacity of segment i in period t, veh/h.
double segment_capacity(const FreewayFacility& f, std::size_t i, std::size_t t, double f_hv) {
  const FacilitySegment& s = f.segments[i];
  const double ffs = segment_ffs(f, s);
  const double caf = effective_caf(f, s, t);
  const double c_base = base_capacity(f, ffs);
  const double lanes = static_cast<double>(s.lanes);
  switch (s.seg_type) {
    case SegmentType::Merge:
    case SegmentType::Diverge:
      // The lane capacity of the ramp junction (Exhibit 14-10): c_ifl_override does not apply.
      return caf * freeway_lane_capacity(ffs) * lanes * f_hv;
    case SegmentType::Weaving: {
      // Chapter 13 weaving capacity, limited by L_MAX, from the segment's
      // own demand and with the weaving heavy-vehicle factor.
      const weaving::WeavingSegment w = FreewayFacility::build_weave(f, i, t, f.demand[i][t]);
      const double f_hvw = weaving_heavy_vehicle_factor(f);
      const double v_w = (w.v_fr + w.v_rf) / f_hvw;
      const double v_nw = (w.v_ff + w.v_rr) / f_hvw;
      const double total = v_w + v_nw;
      const double vr = total > 0.0 ? v_w / total : 0.0;
      const double growth = std::pow(1.0 + vr, 1.6);
      const double n_wl = static_cast<double>(s.num_weaving_lanes);
      const double l_max = 5728.0 * growth - 1566.0 * n_wl;
      const double l_s = s.short_length_ft.value_or(s.length_ft);
      if (l_s < l_max) {
        const double c_iwl = c_base - 438.2 * growth + 0.0765 * l_s + 119.8 * n_wl;
        double c = c_iwl * lanes * f_hvw;
        if (vr > 0.0 && (s.num_weaving_lanes == 2 || s.num_weaving_lanes == 3)) {
          const double limit = s.num_weaving_lanes == 2 ? 2400.0 : 3500.0;
          c = min_keep_first(c, limit / vr * f_hvw);
        }
        return c * w.caf;
      }
      // At or beyond L_MAX (or undefined) the segment is a basic one.
      break;
    }
    case SegmentType::Basic:
    case SegmentType::OverlappingRamp: break;
  }
  return caf * c_base * lanes * f_hv;
}

// On-ramp roadway capacity (Exhibit 14-12, doubled for two lanes), veh/h.
double on_ramp_capacity(const FacilitySegment& s, double f_hv) {
  return ramp_roadway_capacity(s.ramp_ffs, s.ramp_lanes == 2) * f_hv;
}

// Whether some on-ramp's demand in period t exceeds its roadway capacity or
// its metering rate: only the oversaturated procedure holds the excess in an
// on-ramp queue. `onr` is the period's on-ramp node vector.
bool on_ramp_over_capacity(const FreewayFacility& f, std::size_t t, const std::vector<double>& onr, double f_hv) {
  for (std::size_t i = 0; i < f.segments.size(); ++i) {
    if (!(onr[i] > 0.0)) continue;
    const FacilitySegment& s = f.segments[i];
    if (onr[i] > on_ramp_capacity(s, f_hv)) return true;
    if (s.ramp_metering && t < s.ramp_metering->size() && onr[i] > (*s.ramp_metering)[t]) return true;
  }
  return false;
}

void analyse_oversaturated_periods(FreewayFacility& f, std::size_t first, AnalysisWorkspace& ws) {
  const std::size_t n = f.segments.size();
  const std::size_t periods = f.mainline_demand.size();
  const double f_hv = heavy_vehicle_factor(f);
  OversaturatedEngine& engine = ws.engine;
  engine.reset(f);
  OversatPeriodInput& in = ws.input;

  // A segment recovers capacity when it rises after a period over
  // capacity, net of on-ramp flow, and now exceeds its demand. Flags of
  // every period first: they decide which periods' histories a later step
  // can read.
  std::vector<std::uint8_t>& recovers = ws.recovery;  // [period][segment]
  std::vector<std::uint8_t>& any_recovers = ws.period_recovery;  // [period]
  recovers.assign(periods * n, 0);
  any_recovers.assign(periods, 0);
  for (std::size_t t = first > 0 ? first : 1; t < periods; ++t) {
    onrd_by_node(f, t, ws.on_ramp);
    onrd_by_node(f, t - 1, ws.on_ramp_prev);
    const std::vector<double>& onr = ws.on_ramp;
    const std::vector<double>& onr_prev = ws.on_ramp_prev;
    for (std::size_t i = 0; i < n; ++i) {
      const double c_now = f.capacity[i][t];
      const double c_before = f.capacity[i][t - 1];
      const bool flag = c_now > c_before && f.dc_ratio[i][t - 1] > 1.0 && c_now - onr[i] > c_before - onr_prev[i] &&
                        c_now - onr[i] > f.demand[i][t];
      recovers[t * n + i] = flag;
      any_recovers[t] |= flag;
    }
  }
  const std::uint64_t steps = engine.steps_per_period();
  // The first period from t on with a recovery, `periods` if none: it only
  // moves forward, so one scan serves every period.
  std::size_t next = first;

  for (std::size_t t = first; t < periods; ++t) {
    column(f.capacity, t, in.capacity);
    column(f.demand, t, in.demand);
    onrd_by_node(f, t, in.on_ramp_demand);
    offrd_by_node(f, t, in.off_ramp_demand);
    in.mainline_demand = f.mainline_demand[t] / f.phf;
    diverge_percentages(f, in.off_ramp_demand, t, in.diverge_fraction);
    const std::size_t prev = t == 0 ? 0 : t - 1;
    offrd_by_node(f, prev, ws.off_ramp_prev);
    diverge_percentages(f, ws.off_ramp_prev, prev, in.diverge_fraction_prev);
    const std::vector<double>& onr = in.on_ramp_demand;
    const std::vector<double>& offr = in.off_ramp_demand;

    // Background density: each segment at the flow its upstream segments
    // can pass, as the segment models see it.
    const std::vector<double>& ed = ws.expected;
    expected_demand(in.capacity, onr, offr, in.mainline_demand, ws.expected);
    in.background_density.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double lanes = static_cast<double>(f.segments[i].lanes);
      const double speed =
          FreewayFacility::engine_eval(f, i, t, ed[i], min_keep_first(onr[i], ed[i]), offr[i + 1]).speed;
      // At most the density at capacity: a weaving speed near capacity can
      // imply more, and a background above it leaves a bottleneck too
      // little storage to discharge its capacity.
      in.background_density[i] =
          min_keep_first(speed > 0.0 ? ed[i] / lanes / speed : ed[i] / lanes, kCapacityDensityPc * f_hv);
    }

    in.capacity_recovery.resize(n);
    for (std::size_t i = 0; i < n; ++i) in.capacity_recovery[i] = recovers[t * n + i] != 0;
    // A step's histories are read only by the backward-wave limit of a
    // recovering segment, within the kHistoryLimit steps after it: this
    // period's are needed when the next period with a recovery (this one
    // included) starts fewer than kHistoryLimit steps after its last step.
    if (next < t) next = t;
    while (next < periods && !any_recovers[next]) ++next;
    in.record_history = next < periods && (next - t) * steps < OversaturatedEngine::kHistoryLimit + steps;

    in.on_ramp_capacity.assign(n + 1, 0.0);
    in.metering_rate.assign(n + 1, std::nullopt);
    for (std::size_t i = 0; i < n; ++i) {
      const FacilitySegment& s = f.segments[i];
      if (onr[i] > 0.0) in.on_ramp_capacity[i] = on_ramp_capacity(s, f_hv);
      if (s.ramp_metering && t < s.ramp_metering->size()) in.metering_rate[i] = (*s.ramp_metering)[t];
    }

    OversatPeriodResult& r = ws.result;
    engine.run_period(in, r);
    if (ws.on_period) ws.on_period(t, r);
    std::vector<std::optional<CellOverride>>& overrides = ws.overrides;
    overrides.assign(n, std::nullopt);
    for (std::size_t i = 0; i < n; ++i) {
      f.had_queue[i][t] = r.had_queue[i];
      f.queue_length_ft[i][t] = r.queue_length_ft[i];
      f.on_ramp_queue[i][t] = r.on_ramp_queue[i];
      if (r.had_queue[i]) {
        // A queued segment runs at the speed its served flow and queue
        // density imply, never faster than its free-flow speed (x SAF; a
        // speed factor of 0 leaves the speed the flow gives).
        const double lanes = static_cast<double>(f.segments[i].lanes);
        double density = r.avg_density[i];
        const double ffs = segment_ffs(f, f.segments[i]);
        double speed = density > 0.0 ? r.served_flow[i] / lanes / density : ffs;
        const double ffs_adj = ffs * effective_saf(f, f.segments[i], t);
        if (speed > ffs_adj && ffs_adj > 0.0) {
          speed = ffs_adj;
          density = r.served_flow[i] / lanes / speed;
        }
        overrides[i] = CellOverride{speed, density};
      }
    }
    f.unserved_entry_veh[t] = r.entry_queue.front();
    FreewayFacility::evaluate_period_chain(f, t, r.served_flow, r.on_ramp_flow, r.off_ramp_flow, overrides);
  }
}

void period_performances(FreewayFacility& f) {
  const std::size_t n = f.segments.size();
  const std::size_t periods = f.mainline_demand.size();
  const double f_hv = heavy_vehicle_factor(f);
  std::vector<PeriodPerformance>& out = f.facility_performance;
  out.assign(periods, PeriodPerformance{});
  for (std::size_t t = 0; t < periods; ++t) {
    double flow_length = 0.0, flow_time = 0.0;
    double density_lane_length = 0.0, lane_length = 0.0;
    double vmt_served = 0.0, vmt_demand = 0.0, vht = 0.0, vhd = 0.0;
    bool over_capacity = false;
    for (std::size_t i = 0; i < n; ++i) {
      const FacilitySegment& s = f.segments[i];
      const double l = s.length_ft;
      const double lanes = static_cast<double>(s.lanes);
      const double v = f.volume_served[i][t];
      const double speed = f.speed[i][t];
      flow_length += v * l;
      if (speed > 0.0) flow_time += v * l / speed;
      density_lane_length += f.density_veh[i][t] * l * lanes;
      lane_length += l * lanes;
      // Vehicle-miles and -hours of the 15-minute period.
      const double l_mi = l / kFeetPerMile;
      vmt_served += v / 4.0 * l_mi;
      vmt_demand += f.demand[i][t] / 4.0 * l_mi;
      if (speed > 0.0) {
        vht += v / 4.0 * l_mi / speed;
        vhd += v / 4.0 * max_keep_first(l_mi / speed - l_mi / segment_ffs(f, s), 0.0);
      }
      over_capacity = over_capacity || f.dc_ratio[i][t] > 1.0;
    }
    PeriodPerformance& p = out[t];
    p.space_mean_speed = flow_time > 0.0 ? flow_length / flow_time : 0.0;
    p.avg_density_veh = lane_length > 0.0 ? density_lane_length / lane_length : 0.0;
    p.avg_density_pc = p.avg_density_veh / f_hv;
    p.los = over_capacity ? LevelOfService::F : facility_los(p.avg_density_pc, f.city_type);
    p.vmt_served = vmt_served;
    p.vmt_demand = vmt_demand;
    p.vht = vht;
    p.vhd = vhd;
  }
}

// The stored matrix covers every segment and period of the inputs; else the
// first missing index.
template <class Row>
Result<void> check_shape(const std::vector<Row>& m, std::size_t n, std::size_t periods) {
  if (m.size() < n) return fail(out_of_range("segment", m.size(), m.size()));
  for (std::size_t i = 0; i < n; ++i) {
    if (m[i].size() < periods) return fail(out_of_range("period", m[i].size(), m[i].size()));
  }
  return {};
}

// ---- inputs the method cannot take ------------------------------------------------------

// A queue-discharge drop (of the facility or a work zone): at 1 a
// discharging queue passes nothing.
constexpr utils::Interval kQueueDischargeDrop = utils::from_below(0.0, 1.0);
constexpr std::string_view kQueueDischargeDropNote = "at 1 a discharging queue passes nothing";

// "segment 1, period 2: " and the like: where a refused value sits.
std::string at_segment(std::size_t i) { return "segment " + text::display(i) + ": "; }
std::string at_period(std::size_t t) { return "period " + text::display(t) + ": "; }
std::string at_cell(std::size_t i, std::size_t t) {
  return "segment " + text::display(i) + ", period " + text::display(t) + ": ";
}

// The value of a per-period list that period t reads, with its key: the
// schedule entry, else the scalar.
std::pair<double, std::string_view> scheduled(const std::optional<std::vector<double>>& schedule, double scalar,
                                              std::string_view schedule_key, std::string_view scalar_key,
                                              std::size_t t) {
  if (schedule && t < schedule->size()) return {(*schedule)[t], schedule_key};
  return {scalar, scalar_key};
}

// The segment types that read each ramp demand: an on-ramp joins a Merge or
// Weaving segment, an off-ramp leaves a Diverge or Weaving segment, and only
// a Weaving segment carries ramp-to-ramp flow. An overlap segment's ramps
// belong to the merge before it and the diverge after it.
bool reads_on_ramp(SegmentType t) { return t == SegmentType::Merge || t == SegmentType::Weaving; }
bool reads_off_ramp(SegmentType t) { return t == SegmentType::Diverge || t == SegmentType::Weaving; }

// A ramp demand typed on a segment whose type never reads it would be
// dropped without effect.
Result<void> refuse_unread_ramp(std::size_t i, std::size_t t, std::string_view key, double value, SegmentType type) {
  return utils::RangeCheck(at_cell(i, t))
      .refuse_if(true, key, value,
                 "0 on seg_type " + std::string(utils::json::name(type)) +
                     ", which reads none (on-ramps: Merge and Weaving; off-ramps: " +
                     (key == "ramp_to_ramp_demand" ? "Diverge and Weaving; ramp-to-ramp: Weaving)"
                                                   : "Diverge and Weaving)"))
      .result();
}

// Two lanes at least; a work zone on a basic or overlapping-ramp segment may
// leave one open (a two-to-one closure), the per-lane models holding for
// it. The merge, diverge and weaving models need two lanes beside the ramp
// or the weave, work zone or not.
Result<void> check_lane_count(std::size_t i, const FacilitySegment& s) {
  const bool one_lane_allowed =
      s.work_zone && (s.seg_type == SegmentType::Basic || s.seg_type == SegmentType::OverlappingRamp);
  const double minimum = one_lane_allowed ? 1.0 : 2.0;
  const bool work_zone_allows_one =
      !one_lane_allowed && (s.seg_type == SegmentType::Basic || s.seg_type == SegmentType::OverlappingRamp);
  const auto where = [&] {
    return "segment " + text::display(i) + " (" + std::string(utils::json::name(s.seg_type)) + "): ";
  };
  return check_range(where, "lanes", s.lanes, utils::at_least(minimum), work_zone_allows_one ? "1 in a work zone" : "");
}

// A work zone's lanes are the segment's lanes: its capacity is that of the
// lanes open through it.
Result<void> check_work_zone_lanes(std::size_t i, const FacilitySegment& s) {
  const WorkZone& wz = *s.work_zone;
  return utils::RangeCheck(at_segment(i))
      .refuse_if(wz.open_lanes != s.lanes, "work_zone.open_lanes", wz.open_lanes,
                 "lanes (" + text::display(s.lanes) + "): give a work-zone segment the lanes open through it")
      .refuse_if(wz.open_lanes > wz.total_lanes, "work_zone.open_lanes", wz.open_lanes,
                 "at most work_zone.total_lanes (" + text::display(wz.total_lanes) + ")")
      .result();
}

// A work zone's own inputs: a lateral distance and a ramp density of 0 or
// more, a speed limit above 0, and a queue-discharge drop from 0 to below 1
// (at 1 the zone would discharge nothing). Its two factors are checked from
// these (the queue-discharge rate and the work-zone speed may still fall to
// 0 where the inputs combine so).
Result<void> check_work_zone_inputs(std::size_t i, const WorkZone& wz) {
  const auto where = [&] { return at_segment(i); };
  if (auto ok = check_range(where, "work_zone.total_lanes", wz.total_lanes, utils::at_least(2.0)); !ok) return ok;
  if (auto ok = check_demand_input(where, "work_zone.lateral_distance_ft", wz.lateral_distance_ft); !ok) return ok;
  if (auto ok = check_adjustment_factor(where, "work_zone.speed_ratio", wz.speed_ratio); !ok) return ok;
  if (auto ok = check_adjustment_factor(where, "work_zone.speed_limit_mi_h", wz.speed_limit_mi_h); !ok) return ok;
  if (auto ok = check_demand_input(where, "work_zone.total_ramp_density", wz.total_ramp_density); !ok) return ok;
  return check_range(where, "work_zone.queue_discharge_drop", wz.queue_discharge_drop, kQueueDischargeDrop,
                     kQueueDischargeDropNote);
}

// A segment's ramp and weaving geometry: a ramp free-flow speed above 0,
// acceleration and deceleration lanes of 0 ft or more, a weaving short
// length above 0, and on a Weaving segment (one-sided) 2 or 3 weaving lanes,
// no more than the segment's lanes (Equation 13-6 and the N_WL limits of
// Equation 13-7 know 2 and 3 only).
Result<void> check_segment_geometry(std::size_t i, const FacilitySegment& s) {
  const auto where = [&] { return at_segment(i); };
  if (auto ok = check_adjustment_factor(where, "ramp_ffs", s.ramp_ffs); !ok) return ok;
  if (auto ok = check_demand_input(where, "accel_lane_ft", s.accel_lane_ft); !ok) return ok;
  if (auto ok = check_demand_input(where, "decel_lane_ft", s.decel_lane_ft); !ok) return ok;
  if (s.short_length_ft) {
    if (auto ok = check_adjustment_factor(where, "short_length_ft", *s.short_length_ft); !ok) return ok;
  }
  if (s.seg_type == SegmentType::Weaving &&
      (s.num_weaving_lanes < 2 || s.num_weaving_lanes > 3 || s.num_weaving_lanes > s.lanes)) {
    return utils::RangeCheck(at_segment(i))
        .one_of("num_weaving_lanes", s.num_weaving_lanes, {2, 3})
        .refuse_if(s.num_weaving_lanes > s.lanes, "num_weaving_lanes", s.num_weaving_lanes,
                   "at most lanes (" + text::display(s.lanes) + ")")
        .result();
  }
  return {};
}

// Every input the analysis reads must describe a freeway that can run: the
// jam density above the density at capacity, a heavy-vehicle share and a
// capacity drop that are fractions, speeds and lane capacities above 0,
// demands that are flows (and off-ramps that take no more than reaches
// them), each on a segment type that reads it, capacity and speed factors
// above 0, work zones whose open lanes are the segment's. Only the periods
// of the analysis are read.
Result<void> inputs_the_method_can_take(const FreewayFacility& f) {
  const std::size_t n = f.segments.size();
  const std::size_t periods = f.mainline_demand.size();
  // The backward wave and the queue density run on (jam density - 45).
  if (auto ok = check_range("", "jam_density_pc", f.jam_density_pc, utils::above(kCapacityDensityPc),
                             "the density at capacity, pc/mi/ln");
      !ok) {
    return ok;
  }
  if (auto ok = check_range("", "heavy_vehicle_pct", f.heavy_vehicle_pct, utils::kFraction, "0.05 for 5 %"); !ok) {
    return ok;
  }
  if (auto ok = check_adjustment_factor("", "ffs", f.ffs); !ok) return ok;
  if (auto ok = check_range("", "phf", f.phf, utils::kPeakHourFactor, utils::kPeakHourFactorNote); !ok) return ok;
  if (f.c_ifl_override) {
    if (auto ok = check_range("", "c_ifl_override", *f.c_ifl_override, utils::at_least(kMinLaneCapacity),
                              "pc/h/ln; below it the weaving lane capacity of Equation 13-6 can reach 0");
        !ok) {
      return ok;
    }
  }
  if (auto ok = check_range("", "queue_discharge_drop", f.queue_discharge_drop, kQueueDischargeDrop,
                            kQueueDischargeDropNote);
      !ok) {
    return ok;
  }
  // Ramps and interchanges per mile are rates: 0 or more.
  if (auto ok = check_demand_input("", "total_ramp_density", f.total_ramp_density); !ok) return ok;
  if (f.interchange_density) {
    if (auto ok = check_demand_input("", "interchange_density", *f.interchange_density); !ok) return ok;
  }
  for (std::size_t t = 0; t < periods; ++t) {
    if (auto ok = check_demand_input([&] { return at_period(t); }, "mainline_demand", f.mainline_demand[t]); !ok) return ok;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const FacilitySegment& s = f.segments[i];
    if (s.ramp_lanes != 1 && s.ramp_lanes != 2) {
      return utils::RangeCheck(at_segment(i)).one_of("ramp_lanes", s.ramp_lanes, {1, 2}).result();
    }
    const bool on = reads_on_ramp(s.seg_type);
    const bool off = reads_off_ramp(s.seg_type);
    if (s.ffs) {
      if (auto ok = check_adjustment_factor([&] { return at_segment(i); }, "ffs", *s.ffs); !ok) return ok;
    }
    if (auto ok = check_segment_geometry(i, s); !ok) return ok;
    if (on || off) {
      if (auto ok = check_demand_input([&] { return at_segment(i); }, "daf", s.daf); !ok) return ok;
    }
    if (s.work_zone) {
      if (auto ok = check_work_zone_lanes(i, s); !ok) return ok;
      if (auto ok = check_work_zone_inputs(i, *s.work_zone); !ok) return ok;
      const double ffs = segment_ffs(f, s);
      const double cf = work_zone_capacity_factor(*s.work_zone, base_capacity(f, ffs));
      if (auto ok = check_adjustment_factor(at_segment(i), "work_zone capacity factor", cf); !ok) return ok;
      const double sf = work_zone_speed_factor(*s.work_zone, ffs);
      if (auto ok = check_adjustment_factor(at_segment(i), "work_zone speed factor", sf); !ok) return ok;
    }
    for (std::size_t t = 0; t < periods; ++t) {
      const auto where = [&] { return at_cell(i, t); };
      const auto [caf, caf_key] = scheduled(s.caf_schedule, s.caf, "caf_schedule", "caf", t);
      if (auto ok = check_adjustment_factor(where, caf_key, caf); !ok) return ok;
      const auto [saf, saf_key] = scheduled(s.saf_schedule, s.saf, "saf_schedule", "saf", t);
      if (auto ok = check_adjustment_factor(where, saf_key, saf); !ok) return ok;
      const double on_demand = period_value(s.on_ramp_demand, t);
      if (on) {
        if (auto ok = check_demand_input(where, "on_ramp_demand", on_demand); !ok) return ok;
      } else if (on_demand != 0.0) {
        return refuse_unread_ramp(i, t, "on_ramp_demand", on_demand, s.seg_type);
      }
      const double off_demand = period_value(s.off_ramp_demand, t);
      if (off) {
        if (auto ok = check_demand_input(where, "off_ramp_demand", off_demand); !ok) return ok;
      } else if (off_demand != 0.0) {
        return refuse_unread_ramp(i, t, "off_ramp_demand", off_demand, s.seg_type);
      }
      const double rr = period_value(s.ramp_to_ramp_demand, t);
      if (s.seg_type == SegmentType::Weaving) {
        if (auto ok = check_demand_input(where, "ramp_to_ramp_demand", rr); !ok) return ok;
      } else if (rr != 0.0) {
        return refuse_unread_ramp(i, t, "ramp_to_ramp_demand", rr, s.seg_type);
      }
      if (s.ramp_metering && t < s.ramp_metering->size()) {
        if (auto ok = check_demand_input(where, "ramp_metering", (*s.ramp_metering)[t]); !ok) return ok;
      }
    }
  }
  // Every segment demand at least 0: an off-ramp takes at most the flow on
  // the segment it leaves (compute_demands' running sum), an on-ramp at the
  // same node joining downstream of it.
  for (std::size_t t = 0; t < periods; ++t) {
    double x = f.mainline_demand[t];
    for (std::size_t i = 0; i < n; ++i) {
      const double off = off_ramp_at_node(f.segments, i, t);
      if (exit_exceeds_flow(off, x)) return refuse_exit(at_cell(i - 1, t), off, x);
      x = running_demand(x, on_ramp_at_node(f.segments, i, t), off);
    }
  }
  return {};
}

}  // namespace

// ---- per-segment values -------------------------------------------------------------

// A density on a bound takes that bound's letter, anything above E's (or
// NaN) is F.
LevelOfService facility_los(double density_pc, CityType city) {
  constexpr std::array<double, 5> kUrban{11, 18, 26, 35, 45};
  constexpr std::array<double, 5> kRural{6, 14, 22, 29, 39};
  const auto& bounds = city == CityType::Rural ? kRural : kUrban;
  for (std::size_t k = 0; k < bounds.size(); ++k) {
    if (density_pc <= bounds[k]) return static_cast<LevelOfService>(k);
  }
  return LevelOfService::F;
}

double segment_ffs(const FreewayFacility& f, const FacilitySegment& s) { return s.ffs.value_or(f.ffs); }

// As the Chapter 12 freeway capacity: 2400 pc/h/ln at 70 mi/h and above.
double base_capacity(const FreewayFacility& f, double ffs) {
  if (f.c_ifl_override) return *f.c_ifl_override;
  return utils::min_ignore_nan(2200.0 + 10.0 * (ffs - 50.0), 2400.0);
}

double heavy_vehicle_factor(const FreewayFacility& f) {
  const double et1 = f.terrain == Terrain::Level ? 1.0 : 2.0;
  return 1.0 / (1.0 + f.heavy_vehicle_pct * et1);
}

double period_value(const std::vector<double>& list, std::size_t t) { return t < list.size() ? list[t] : 0.0; }

double effective_caf(const FreewayFacility& f, const FacilitySegment& s, std::size_t t) {
  const double caf = s.caf_schedule && t < s.caf_schedule->size() ? (*s.caf_schedule)[t] : s.caf;
  if (!s.work_zone) return caf;
  return caf * work_zone_capacity_factor(*s.work_zone, base_capacity(f, segment_ffs(f, s)));
}

double effective_saf(const FreewayFacility& f, const FacilitySegment& s, std::size_t t) {
  const double saf = s.saf_schedule && t < s.saf_schedule->size() ? (*s.saf_schedule)[t] : s.saf;
  if (!s.work_zone) return saf;
  return saf * work_zone_speed_factor(*s.work_zone, segment_ffs(f, s));
}

std::vector<double> onrd_by_node(const std::vector<FacilitySegment>& segments, std::size_t t) {
  std::vector<double> v(segments.size() + 1);
  for (std::size_t k = 0; k <= segments.size(); ++k) v[k] = on_ramp_at_node(segments, k, t);
  return v;
}

std::vector<double> offrd_by_node(const std::vector<FacilitySegment>& segments, std::size_t t) {
  std::vector<double> v(segments.size() + 1);
  for (std::size_t k = 0; k <= segments.size(); ++k) v[k] = off_ramp_at_node(segments, k, t);
  return v;
}

std::vector<double> diverge_percentages(const FreewayFacility& f, const std::vector<double>& off_ramp_by_node,
                                        std::size_t t) {
  std::vector<double> v;
  diverge_percentages(f, off_ramp_by_node, t, v);
  return v;
}

bool exit_exceeds_flow(double exit, double flow) { return exit - flow > kExitTolerance * flow; }

double running_demand(double flow, double on_ramp, double off_ramp) {
  const double x = flow + on_ramp - off_ramp;
  return x < 0.0 ? 0.0 : x;
}

Result<void> refuse_exit(std::string where, double exit, double reaching) {
  return utils::RangeCheck(std::move(where))
      .refuse_if(true, "off_ramp_demand", exit, "at most the " + text::display(reaching) + " veh/h reaching it")
      .result();
}

Result<void> refuse_outside(std::string where, std::string_view key, double value, utils::Interval range,
                            std::string_view note) {
  return utils::RangeCheck(std::move(where))(key, value, range, note).result();
}

bool RampLanesCodec::read(utils::json::Reader& r, std::uint32_t& v) { return utils::json::read_value(r, v); }

void RampLanesCodec::write(utils::json::Writer& w, const std::uint32_t& v) { utils::json::write_value(w, v); }

// ---- the method -----------------------------------------------------------------------

Result<FreewayFacility> FreewayFacility::from_json(std::string_view text) {
  bool null_result = false;
  auto read = utils::json::read<FreewayFacility>(text, null_result);
  if (!read) return fail("invalid facility JSON: " + read.error());
  if (null_result) restore_unbounded(*read);  // a document without a null result has nothing to restore
  return read;
}

Result<void> FreewayFacility::validate(const FreewayFacility& f) {
  if (auto ok = check_layout(f); !ok) return ok;
  return check_inputs(f);
}

Result<void> FreewayFacility::check_layout(const FreewayFacility& f) {
  if (f.segments.empty()) return fail("facility has no segments");
  if (f.mainline_demand.empty()) return fail("no analysis periods (mainline_demand is empty)");
  if (f.segments.front().seg_type != SegmentType::Basic || f.segments.back().seg_type != SegmentType::Basic) {
    return fail("first and last segments must be basic freeway segments (Chapter 10)");
  }
  for (std::size_t i = 0; i < f.segments.size(); ++i) {
    const FacilitySegment& s = f.segments[i];
    // A NaN length passes here (a document cannot carry one): only a length
    // known not to be positive fails.
    if (s.length_ft <= 0.0) return refuse_outside(at_segment(i), "length_ft", s.length_ft, utils::kPositive);
    if (auto ok = check_lane_count(i, s); !ok) return ok;
  }
  return check_work_limits(f);
}

PeriodSteps period_steps(double time_step_s) {
  PeriodSteps p;
  p.steps = utils::saturating_round<std::uint64_t>(900.0 / time_step_s);
  // A step of 900 / S seconds above kMaxRunStepS (15 s: S below 60) runs as
  // ceil(60 / S) sub-steps.
  constexpr std::uint64_t kMinRunSteps = 60;
  static_assert(900.0 / kMaxRunStepS == static_cast<double>(kMinRunSteps));
  if (p.steps > 0 && p.steps < kMinRunSteps) p.sub_steps = (kMinRunSteps + p.steps - 1) / p.steps;
  return p;
}

double steps_per_hour(double time_step_s) {
  const PeriodSteps p = period_steps(time_step_s);
  // 3600 / time_step_s where S steps of it make the period, as the
  // procedure has always computed e there; else the steps actually run.
  if (p.sub_steps == 1 && static_cast<double>(p.steps) * time_step_s == 900.0) return 3600.0 / time_step_s;
  return 4.0 * static_cast<double>(p.run());
}

std::uint64_t segment_steps(const FreewayFacility& f) {
  return f.segments.size() * f.mainline_demand.size() * period_steps(f.time_step_s).run();
}

std::string period_steps_text(double time_step_s) {
  const PeriodSteps p = period_steps(time_step_s);
  std::string text = text::display(p.run()) + " steps per period (time_step_s " + text::display(time_step_s);
  if (p.sub_steps > 1) {
    text += ": " + text::display(p.steps) + (p.steps == 1 ? " step of " : " steps of ") + text::display(p.sub_steps) +
            " sub-steps";
  }
  return text + ")";
}

std::string segment_steps_factors(const FreewayFacility& f) {
  return text::display(f.segments.size()) + " segments x " + text::display(f.mainline_demand.size()) +
         " periods (mainline_demand) x " + period_steps_text(f.time_step_s);
}

Result<void> FreewayFacility::check_inputs(const FreewayFacility& f) { return inputs_the_method_can_take(f); }

Result<void> FreewayFacility::check_work_limits(const FreewayFacility& f) {
  // Bounds on the work: the matrices hold segments x periods cells and the
  // oversaturated procedure runs period_steps(time_step_s).run() steps per
  // period.
  if (f.segments.size() > kMaxSegments) {
    return fail("segments: " + text::display(f.segments.size()) + " segments exceed the limit of " +
                text::display(kMaxSegments));
  }
  if (f.mainline_demand.size() > kMaxPeriods) {
    return fail("mainline_demand: " + text::display(f.mainline_demand.size()) +
                " analysis periods exceed the limit of " + text::display(kMaxPeriods));
  }
  if (auto ok = check_range("", "time_step_s", f.time_step_s, utils::closed(kMinTimeStepS, kMaxTimeStepS));
      !ok) {
    return ok;
  }
  // Within the limits above the product is below 2^28: no overflow.
  const std::uint64_t work = segment_steps(f);
  if (work > kMaxSegmentSteps) {
    return fail("segment-steps: " + segment_steps_factors(f) + " = " + text::display(work) +
                " exceed the limit of " + text::display(kMaxSegmentSteps));
  }
  return {};
}

void FreewayFacility::compute_demands(FreewayFacility& f) {
  const std::size_t n = f.segments.size();
  const std::size_t periods = f.mainline_demand.size();
  // Nothing below reads the demand matrix, so it is written in place.
  shape_matrix(f.demand, n, periods);
  for (std::size_t t = 0; t < periods; ++t) {
    double x = f.mainline_demand[t];
    for (std::size_t i = 0; i < n; ++i) {
      x = running_demand(x, on_ramp_at_node(f.segments, i, t), off_ramp_at_node(f.segments, i, t));
      f.demand[i][t] = x / f.phf;
    }
  }
}

Result<void> FreewayFacility::run_analysis(FreewayFacility& f) {
  AnalysisWorkspace ws;
  return run_analysis(f, ws);
}

Result<void> FreewayFacility::run_analysis(FreewayFacility& f, AnalysisWorkspace& ws) {
  if (auto ok = validate(f); !ok) return ok;
  compute_demands(f);
  const std::size_t n = f.segments.size();
  const std::size_t periods = f.mainline_demand.size();
  const double f_hv = heavy_vehicle_factor(f);

  // Written in place: a segment's capacity reads the demands, never the
  // capacities.
  shape_matrix(f.capacity, n, periods);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t t = 0; t < periods; ++t) f.capacity[i][t] = segment_capacity(f, i, t, f_hv);
  }

  // d/c, and the first period in which any segment is over capacity.
  shape_matrix(f.dc_ratio, n, periods);
  f.first_oversat_period.reset();
  for (std::size_t t = 0; t < periods; ++t) {
    for (std::size_t i = 0; i < n; ++i) {
      const double c = f.capacity[i][t];
      f.dc_ratio[i][t] = c > 0.0 ? f.demand[i][t] / c : std::numeric_limits<double>::infinity();
      if (f.dc_ratio[i][t] > 1.0 && !f.first_oversat_period) f.first_oversat_period = t;
    }
  }
  // A period before that one also breaks down where an on-ramp is loaded
  // beyond its capacity or its meter.
  const std::size_t dc_first = f.first_oversat_period ? static_cast<std::size_t>(*f.first_oversat_period) : periods;
  for (std::size_t t = 0; t < dc_first; ++t) {
    onrd_by_node(f, t, ws.on_ramp);
    if (on_ramp_over_capacity(f, t, ws.on_ramp, f_hv)) {
      f.first_oversat_period = t;
      break;
    }
  }
  f.oversaturated = f.first_oversat_period.has_value();

  reset_matrix(f.volume_served, n, periods, 0.0);
  reset_matrix(f.vc_ratio, n, periods, 0.0);
  reset_matrix(f.speed, n, periods, 0.0);
  reset_matrix(f.density_veh, n, periods, 0.0);
  reset_matrix(f.density_pc, n, periods, 0.0);
  reset_matrix(f.queue_length_ft, n, periods, 0.0);
  reset_matrix(f.on_ramp_queue, n, periods, 0.0);
  reset_matrix(f.los, n, periods, LevelOfService::A);
  reset_matrix(f.demand_based_los, n, periods, std::optional<LevelOfService>());
  reset_matrix(f.had_queue, n, periods, false);
  f.unserved_entry_veh.assign(periods, 0.0);

  // Periods before the first breakdown, segment by segment at their demands.
  const std::size_t first = f.first_oversat_period ? static_cast<std::size_t>(*f.first_oversat_period) : periods;
  for (std::size_t t = 0; t < first; ++t) {
    column(f.demand, t, ws.flows);
    onrd_by_node(f, t, ws.on_ramp);
    offrd_by_node(f, t, ws.off_ramp);
    ws.overrides.clear();
    evaluate_period_chain(f, t, ws.flows, ws.on_ramp, ws.off_ramp, ws.overrides);
  }
  // From it on, the queues of the oversaturated procedure.
  if (f.oversaturated) analyse_oversaturated_periods(f, first, ws);

  period_performances(f);
  return {};
}

// ---- queries ----------------------------------------------------------------------------

void restore_unbounded(FreewayFacility& f) {
  FreewayFacility again = f;
  if (!FreewayFacility::run_analysis(again)) return;
  unbounded::take_unbounded(f, again);
}

std::string to_json(const FreewayFacility& f) { return utils::json::write(f); }

double total_length_mi(const FreewayFacility& f) {
  double sum = 0.0;
  for (const FacilitySegment& s : f.segments) sum += s.length_ft / kFeetPerMile;
  return sum;
}

std::string repr(const FreewayFacility& f) {
  return "FreewayFacility(segments=" + text::display(f.segments.size()) +
         ", periods=" + text::display(f.mainline_demand.size()) + ", length=" + text::fixed(total_length_mi(f), 2) +
         " mi, oversaturated=" + text::display(f.oversaturated) + ")";
}

std::string describe(const FreewayFacility& f) {
  return "Freeway facility with " + text::display(f.segments.size()) + " segments over " +
         text::display(f.mainline_demand.size()) + " analysis periods (" + text::fixed(total_length_mi(f), 2) +
         " mi)";
}

Result<const PeriodPerformance*> period_performance(const FreewayFacility& f, std::size_t period) {
  const auto& rows = f.facility_performance;
  if (period >= rows.size()) return fail(out_of_range("period", period, rows.size()));
  return &rows[period];
}

Result<double> overall_speed(const FreewayFacility& f) {
  const std::size_t n = f.segments.size();
  const std::size_t periods = f.mainline_demand.size();
  if (n == 0 || periods == 0) return 0.0;
  if (auto ok = check_shape(f.volume_served, n, periods); !ok) return fail(std::move(ok.error()));
  if (auto ok = check_shape(f.speed, n, periods); !ok) return fail(std::move(ok.error()));
  double distance = 0.0;
  double time = 0.0;
  for (std::size_t t = 0; t < periods; ++t) {
    for (std::size_t i = 0; i < n; ++i) {
      const double speed = f.speed[i][t];
      if (!(speed > 0.0)) continue;
      const double length_flow = f.segments[i].length_ft * f.volume_served[i][t];
      distance += length_flow;
      time += length_flow / speed;
    }
  }
  return time > 0.0 ? distance / time : 0.0;
}

Result<double> overall_density_veh(const FreewayFacility& f) {
  const std::size_t n = f.segments.size();
  const std::size_t periods = f.mainline_demand.size();
  if (n == 0 || periods == 0) return 0.0;
  if (auto ok = check_shape(f.density_veh, n, periods); !ok) return fail(std::move(ok.error()));
  double weighted = 0.0;
  double lane_length = 0.0;
  for (std::size_t t = 0; t < periods; ++t) {
    for (std::size_t i = 0; i < n; ++i) {
      const double ll = static_cast<double>(f.segments[i].lanes) * f.segments[i].length_ft;
      weighted += ll * f.density_veh[i][t];
      lane_length += ll;
    }
  }
  return lane_length > 0.0 ? weighted / lane_length : 0.0;
}

}  // namespace hcm::freeway_facilities
