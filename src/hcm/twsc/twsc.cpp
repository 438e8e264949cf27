// The TWSC record: document reading and writing, lookups, text forms, the
// analysis driver and its first steps (flow rates, conflicting flows and
// headways, HCM Chapter 20 Steps 1-3).
#include "hcm/twsc/twsc.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "hcm/utils/json/json.hpp"
#include "hcm/utils/strings.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::twsc {
namespace {

namespace text = utils::text;

static_assert(utils::json::record_info<TwscMovementResult>.size == 17,
              "keep_carried lists every optional member of TwscMovementResult");

bool delay_of_its_own(Mv m) {
  for (Mv d : kDelayedMovements) {
    if (d == m) return true;
  }
  return false;
}

// Fills each result member that this run left absent with the value the
// record carried in. A movement whose delay this run computes from a
// capacity it also computed shows no other delay, LOS or queue beside that
// capacity: where the capacity is not positive they stay absent.
void keep_carried(Mv m, TwscMovementResult& run, const TwscMovementResult& carried) {
  auto keep = [](auto& now, const auto& before) {
    if (!now) now = before;
  };
  keep(run.conflicting_flow, carried.conflicting_flow);
  keep(run.conflicting_flow_stage1, carried.conflicting_flow_stage1);
  keep(run.conflicting_flow_stage2, carried.conflicting_flow_stage2);
  keep(run.critical_headway, carried.critical_headway);
  keep(run.critical_headway_stage1, carried.critical_headway_stage1);
  keep(run.critical_headway_stage2, carried.critical_headway_stage2);
  keep(run.followup_headway, carried.followup_headway);
  keep(run.potential_capacity, carried.potential_capacity);
  keep(run.potential_capacity_stage1, carried.potential_capacity_stage1);
  keep(run.potential_capacity_stage2, carried.potential_capacity_stage2);
  const bool delay_from_run = delay_of_its_own(m) && run.movement_capacity.has_value();
  keep(run.movement_capacity, carried.movement_capacity);
  keep(run.movement_capacity_stage1, carried.movement_capacity_stage1);
  keep(run.movement_capacity_stage2, carried.movement_capacity_stage2);
  if (delay_from_run) return;
  keep(run.control_delay, carried.control_delay);
  keep(run.los, carried.los);
  keep(run.queue_95, carried.queue_95);
}

}  // namespace

Result<Twsc> Twsc::from_json(std::string_view text) {
  auto read = utils::json::read<Twsc>(text);
  if (!read) return fail("invalid TWSC JSON: " + read.error());
  if (read->movements.size() != kMovementCount) read->movements.assign(kMovementCount, TwscMovementResult{});
  restore_unbounded(*read);
  read->carried_movements = read->movements;
  return read;
}

void restore_unbounded(Twsc& twsc) {
  static constexpr double kUndefined = std::numeric_limits<double>::quiet_NaN();
  static constexpr double kUnbounded = std::numeric_limits<double>::infinity();
  // A run gives every analysed movement that has a potential capacity a
  // movement capacity (Steps 6 to 9), except 8, 10 and 11 at a T, which keep
  // what the document brought, and every two-stage movement its stage
  // capacities beside its stage potential capacities. Beside a potential
  // capacity a null one is NaN: a factor without a number, as p*_0 of a
  // shared major left turn beside a through-and-right lane at or over
  // saturation.
  auto restore_capacity = [](const std::optional<double>& potential, std::optional<double>& capacity) {
    if (potential && !capacity) capacity = kUndefined;
  };
  for (Mv m : kAnalysed) {
    const bool kept = twsc.geometry.is_three_leg && (m == Mv::M8 || m == Mv::M10 || m == Mv::M11);
    TwscMovementResult& r = twsc.mv(m);
    if (!kept) restore_capacity(r.potential_capacity, r.movement_capacity);
    if (twsc.two_stage(m)) {
      restore_capacity(r.potential_capacity_stage1, r.movement_capacity_stage1);
      restore_capacity(r.potential_capacity_stage2, r.movement_capacity_stage2);
    }
  }
  // A delay or queue graded F beside a capacity above 0 is what Equations
  // 20-61 and 20-66 give over the document's figures where that is not a
  // finite number: +inf where it passes the largest float (T near 0), NaN
  // where 900 T itself does; a null they give as a number (results of
  // another period, a document edited by hand) is unbounded. A movement
  // without capacity has no LOS, and a lane that carries flow without
  // capacity no delay (absent in the record too): those stay absent.
  auto restore = [](std::optional<double>& figure, std::optional<char32_t> los, double v, double c, double t_h,
                    double DelayResult::*member) {
    if (figure || los != U'F') return;
    const double recomputed = c > 0.0 ? delay_los_queue(v, c, t_h).*member : 0.0;
    figure = std::isfinite(recomputed) ? kUnbounded : recomputed;
  };
  const double t_h = twsc.analysis_period_h;
  for (TwscMovementResult& r : twsc.movements) {
    const double c = r.movement_capacity.value_or(0.0);
    restore(r.control_delay, r.los, r.flow_rate, c, t_h, &DelayResult::delay);
    restore(r.queue_95, r.los, r.flow_rate, c, t_h, &DelayResult::queue_95);
  }
  for (std::vector<TwscLaneResult>* lanes : {&twsc.lanes_nb, &twsc.lanes_sb}) {
    for (TwscLaneResult& lane : *lanes) {
      if (!(lane.capacity > 0.0)) continue;
      restore(lane.control_delay, lane.los, lane.flow_rate, lane.capacity, t_h, &DelayResult::delay);
      restore(lane.queue_95, lane.los, lane.flow_rate, lane.capacity, t_h, &DelayResult::queue_95);
    }
  }
  // A Rank 1 delay reads back NaN; Equations 20-62 and 20-63 over the
  // document's figures tell where it was unbounded (the left turn's delay).
  if (twsc.rank1_major_delay) {
    for (MajorApproach a : {MajorApproach::Eb, MajorApproach::Wb}) {
      double& stored = (*twsc.rank1_major_delay)[a == MajorApproach::Eb ? 0 : 1];
      const std::optional<double> recomputed = twsc.compute_rank1_major_delay(a);
      if (std::isnan(stored) && recomputed && std::isinf(*recomputed)) stored = *recomputed;
    }
  }
  // A run writes the approach and intersection delays from the figures the
  // document holds: a null is what those figures give where they give no
  // finite number (NaN, or +inf from the delays above). Where they give
  // none (a loaded lane or major left turn without capacity: an unbounded
  // delay) it stays absent.
  if (!twsc.approach_delays) return;
  const Twsc::DelayMeans means = twsc.delay_means();
  auto restore_mean = [](std::optional<double>& stored, const std::optional<double>& recomputed) {
    if (!stored && recomputed && !std::isfinite(*recomputed)) stored = recomputed;
  };
  for (std::size_t i = 0; i < 4; ++i) restore_mean((*twsc.approach_delays)[i], means.approaches[i]);
  restore_mean(twsc.intersection_delay, means.intersection);
}

void Twsc::set_platoon_blockage(const PlatoonBlockage& blockage) {
  platoon_blockage = blockage;
  platoon_blockage->derived = false;
}

void Twsc::set_upstream_signals(UpstreamSignals signals) {
  if (platoon_blockage && platoon_blockage->derived) platoon_blockage.reset();
  upstream_signals = std::move(signals);
}

std::string to_json(const Twsc& twsc) { return utils::json::write(twsc); }

std::string repr(const Twsc& twsc) {
  return "Twsc(three_leg=" + text::display(twsc.geometry.is_three_leg) +
         ", major_lanes=" + text::display(twsc.geometry.major_lanes_per_direction) +
         ", intersection_delay=" + text::debug(twsc.intersection_delay) + ")";
}

std::optional<Mv> mv_from_label(std::string_view label) {
  struct Label {
    std::string_view text;
    Mv mv;
  };
  static constexpr Label kLabels[] = {
      {"1", Mv::M1},   {"1U", Mv::M1U}, {"1u", Mv::M1U}, {"2", Mv::M2},   {"3", Mv::M3},   {"4", Mv::M4},
      {"4U", Mv::M4U}, {"4u", Mv::M4U}, {"5", Mv::M5},   {"6", Mv::M6},   {"7", Mv::M7},   {"8", Mv::M8},
      {"9", Mv::M9},   {"10", Mv::M10}, {"11", Mv::M11}, {"12", Mv::M12},
  };
  for (const Label& l : kLabels) {
    if (l.text == label) return l.mv;
  }
  return std::nullopt;
}

Result<MinorApproach> parse_minor_approach(std::string_view text) {
  const std::string upper = utils::ascii_upper(text);
  if (upper == "NB") return MinorApproach::Nb;
  if (upper == "SB") return MinorApproach::Sb;
  return fail("TWSC minor approach must be NB or SB, got " + upper);
}

Result<MajorApproach> parse_major_approach(std::string_view text) {
  const std::string upper = utils::ascii_upper(text);
  if (upper == "EB") return MajorApproach::Eb;
  if (upper == "WB") return MajorApproach::Wb;
  return fail("unknown major approach: " + upper + " (expected EB or WB)");
}

Result<MajorLeftLaneConfig> parse_major_left_config(std::string_view config, std::optional<std::uint32_t> storage) {
  const std::string lower = utils::ascii_lower(config);
  if (lower == "exclusive") return MajorLeftLaneConfig{Exclusive{}};
  if (lower == "shared") return MajorLeftLaneConfig{Shared{}};
  if (lower == "short_pocket" || lower == "sharedshortpocket") {
    if (!storage) return fail("short_pocket major-left config requires storage_veh");
    return MajorLeftLaneConfig{SharedShortPocket{*storage}};
  }
  return fail("unknown major-left lane config: " + lower + " (expected exclusive|shared|short_pocket)");
}

std::tuple<std::string, std::optional<std::uint32_t>> describe_major_left(const MajorLeftLaneConfig& config) {
  if (const auto* pocket = std::get_if<SharedShortPocket>(&config)) {
    return {"short_pocket", pocket->storage_veh};
  }
  if (std::holds_alternative<Shared>(config)) return {"shared", std::nullopt};
  return {"exclusive", std::nullopt};
}

bool Twsc::two_stage(Mv m) const {
  // At a T the stem's left turn alone crosses the median: movement 8 has no
  // leg to go to, and the southbound approach does not exist.
  if (geometry.is_three_leg && m != Mv::M7) return false;
  const auto& storage = (m == Mv::M7 || m == Mv::M8)     ? geometry.median_storage_nb
                        : (m == Mv::M10 || m == Mv::M11) ? geometry.median_storage_sb
                                                         : std::optional<std::uint32_t>{};
  return storage && *storage != 0;
}

// ---- Step 2 (of the procedure's Step 3): headways, Exhibit 20-11 -------------------------

double Twsc::critical_headway(Mv m, bool two_stage_crossing, int stage) const {
  const std::uint32_t n = geometry.major_lanes_per_direction;
  const bool narrow = geometry.uturn_median_width == UTurnMedianWidth::Narrow;
  // Columns: N = 1, N = 2, any other N.
  auto by_lanes = [n](double one, double two, double other) { return n == 1 ? one : n == 2 ? two : other; };
  double base = 0.0;
  double grade = 0.0;
  double tc_g = 0.0;
  double t3_lt = 0.0;
  switch (m) {
    case Mv::M1:
    case Mv::M4: base = by_lanes(4.1, 4.1, 5.3); break;
    case Mv::M1U:
    case Mv::M4U: base = by_lanes(6.4, narrow ? 6.9 : 6.4, n == 3 ? 5.6 : 6.4); break;
    case Mv::M7:
    case Mv::M10:
      if (!two_stage_crossing) {
        base = by_lanes(7.1, 7.5, 6.4);
      } else if (stage == 1) {
        base = by_lanes(6.1, 6.5, 7.3);
      } else {
        base = by_lanes(6.1, 6.5, 6.7);
      }
      tc_g = 0.2;
      t3_lt = geometry.is_three_leg ? 0.7 : 0.0;
      break;
    case Mv::M8:
    case Mv::M11:
      base = two_stage_crossing ? 5.5 : 6.5;
      tc_g = 0.2;
      break;
    case Mv::M9:
    case Mv::M12:
      base = by_lanes(6.2, 6.9, 7.1);
      tc_g = 0.1;
      break;
    case Mv::M2:
    case Mv::M3:
    case Mv::M5:
    case Mv::M6: break;
  }
  switch (m) {
    case Mv::M7:
    case Mv::M8:
    case Mv::M9: grade = geometry.grade_minor_nb_pct; break;
    case Mv::M10:
    case Mv::M11:
    case Mv::M12: grade = geometry.grade_minor_sb_pct; break;
    default: break;
  }
  const double tc_hv = n == 1 ? 1.0 : 2.0;
  const double p_hv = heavy_vehicle_pct / 100.0;
  return base + tc_hv * p_hv + tc_g * grade - t3_lt;
}

double Twsc::followup_headway(Mv m) const {
  const std::uint32_t n = geometry.major_lanes_per_direction;
  const bool narrow = geometry.uturn_median_width == UTurnMedianWidth::Narrow;
  const bool one_or_two = n == 1 || n == 2;
  double base = 0.0;
  switch (m) {
    case Mv::M1:
    case Mv::M4: base = one_or_two ? 2.2 : 3.1; break;
    case Mv::M1U:
    case Mv::M4U: base = n == 1 ? 2.5 : n == 2 ? (narrow ? 3.1 : 2.5) : n == 3 ? 2.3 : 2.5; break;
    case Mv::M7:
    case Mv::M10: base = one_or_two ? 3.5 : 3.8; break;
    case Mv::M8:
    case Mv::M11: base = 4.0; break;
    case Mv::M9:
    case Mv::M12: base = one_or_two ? 3.3 : 3.9; break;
    case Mv::M2:
    case Mv::M3:
    case Mv::M5:
    case Mv::M6: break;
  }
  const double tf_hv = n == 1 ? 0.9 : 1.0;
  return base + tf_hv * (heavy_vehicle_pct / 100.0);
}

// ---- the procedure ---------------------------------------------------------------------------

void Twsc::step_flow_rates() {
  const double phf_used = phf && *phf > 0.0 ? *phf : 1.0;
  const double demands[kMovementCount] = {demand.v1, demand.v1u, demand.v2, demand.v3,  demand.v4,
                                          demand.v4u, demand.v5, demand.v6, demand.v7,  demand.v8,
                                          demand.v9, demand.v10, demand.v11, demand.v12};
  for (std::size_t i = 0; i < kMovementCount; ++i) movements[i].flow_rate = demands[i] / phf_used;
}

// HCM Chapter 20 Step 3: conflicting flows (Exhibits 20-12 to 20-16).
void Twsc::step_conflicting_flows() {
  const std::uint32_t n = geometry.major_lanes_per_direction;
  const double a = n < 3 ? 1.0 : 0.73;
  const double h = n == 1 ? 1.0 : 0.5;
  const double f = n == 1 ? 1.0 : n == 2 ? 0.5 : 0.4;
  const MajorRightTurnConfig rt_eb = geometry.major_right_turn_eb;
  const MajorRightTurnConfig rt_wb = geometry.major_right_turn_wb;
  // A channelized right turn does not conflict; only a shared one counts half.
  const double v3_star = rt_eb == MajorRightTurnConfig::Channelized ? 0.0 : v(Mv::M3);
  const double v6_star = rt_wb == MajorRightTurnConfig::Channelized ? 0.0 : v(Mv::M6);
  const double s3 = rt_eb == MajorRightTurnConfig::Shared ? 1.0 : 0.0;
  const double s6 = rt_wb == MajorRightTurnConfig::Shared ? 1.0 : 0.0;
  const double v1 = v(Mv::M1), v1u = v(Mv::M1U), v2 = v(Mv::M2), v3 = v(Mv::M3);
  const double v4 = v(Mv::M4), v4u = v(Mv::M4U), v5 = v(Mv::M5), v6 = v(Mv::M6);
  const double v8 = v(Mv::M8), v11 = v(Mv::M11);
  const double v13 = demand.v13, v14 = demand.v14, v15 = demand.v15, v16 = demand.v16;

  mv(Mv::M1).conflicting_flow = v5 + v6_star + v16;
  mv(Mv::M1U).conflicting_flow = a * v5 + s6 * a * v6;
  mv(Mv::M4).conflicting_flow = v2 + v3_star + v15;
  mv(Mv::M4U).conflicting_flow = a * v2 + s3 * a * v3;
  mv(Mv::M9).conflicting_flow = h * v2 + 0.5 * s3 * v3 + v14 + v15;
  mv(Mv::M12).conflicting_flow = h * v5 + 0.5 * s6 * v6 + v13 + v16;

  auto two_stage_flows = [this](Mv m, double stage1, double stage2) {
    TwscMovementResult& r = mv(m);
    r.conflicting_flow_stage1 = stage1;
    r.conflicting_flow_stage2 = stage2;
    r.conflicting_flow = stage1 + stage2;
  };
  const double eb_stage = 2.0 * (v1 + v1u) + v2 + 0.5 * s3 * v3 + v15;
  const double wb_stage = 2.0 * (v4 + v4u) + v5 + 0.5 * s6 * v6 + v16;
  two_stage_flows(Mv::M7, eb_stage, 2.0 * (v4 + v4u) + f * v5 + 0.5 * v11 + v13);
  two_stage_flows(Mv::M8, eb_stage, 2.0 * (v4 + v4u) + v5 + v6_star + v16);
  two_stage_flows(Mv::M10, wb_stage, 2.0 * (v1 + v1u) + f * v2 + 0.5 * v8 + v14);
  two_stage_flows(Mv::M11, wb_stage, 2.0 * (v1 + v1u) + v2 + v3_star + v15);
}

void Twsc::step_overrides() {
  for (const ConflictingFlowOverride& o : conflicting_flow_overrides) {
    const std::optional<Mv> m = mv_from_label(o.movement);
    if (!m) continue;
    TwscMovementResult& r = mv(*m);
    if (o.stage == "stage1") {
      r.conflicting_flow_stage1 = o.value;
    } else if (o.stage == "stage2") {
      r.conflicting_flow_stage2 = o.value;
    } else {
      r.conflicting_flow = o.value;
    }
    // Only "total" keeps a given total on a movement with both stages.
    if (r.conflicting_flow_stage1 && r.conflicting_flow_stage2 && o.stage != "total") {
      r.conflicting_flow = *r.conflicting_flow_stage1 + *r.conflicting_flow_stage2;
    }
  }
}

void Twsc::step_headways() {
  for (Mv m : kAnalysed) {
    TwscMovementResult& r = mv(m);
    r.critical_headway = critical_headway(m, false, 0);
    r.followup_headway = followup_headway(m);
    if (two_stage(m)) {
      r.critical_headway_stage1 = critical_headway(m, true, 1);
      r.critical_headway_stage2 = critical_headway(m, true, 2);
    }
  }
}

Result<void> Twsc::analyze() {
  if (auto ok = check_inputs(*this); !ok) return ok;
  // A derived blockage follows the inputs of this run (the heavy vehicles
  // set the critical headways its thresholds come from); a given one stays.
  const bool derived = platoon_blockage && platoon_blockage->derived;
  const bool derive_blockage = upstream_signals && (!platoon_blockage || derived);
  // Bound the arrival-profile work before anything is written.
  if (derive_blockage) {
    if (auto ok = upstream_signals->check_work(); !ok) return ok;
  }
  // Without signals a derived blockage has nothing to be derived from.
  if (derived && !upstream_signals) platoon_blockage.reset();
  // A record built in code rather than read carries in what it holds at
  // its first analysis.
  if (carried_movements.size() != kMovementCount) {
    carried_movements = movements.size() == kMovementCount ? movements
                                                           : std::vector<TwscMovementResult>(kMovementCount);
  }
  // The run works on fresh movement results, so that results a document
  // carried in (a capacity of a movement that does not exist here, a stage
  // capacity of a one-stage movement, the delay of a movement that now has
  // no capacity) never feed it. They go back afterwards wherever this run
  // writes nothing, also when an allocation fails part way; a delay, LOS or
  // queue never goes back beside a capacity this run computed. What goes
  // back is always what the document brought, never an earlier run's
  // results: those were computed from inputs that a setter may have changed
  // since.
  struct PutBack {
    std::vector<TwscMovementResult>& record;
    const std::vector<TwscMovementResult>& carried;
    ~PutBack() {
      for (std::size_t i = 0; i < kMovementCount; ++i) keep_carried(static_cast<Mv>(i), record[i], carried[i]);
    }
  };
  std::vector<TwscMovementResult> fresh(kMovementCount);
  movements.swap(fresh);
  PutBack put_back{movements, carried_movements};
  if (derive_blockage) {
    platoon_blockage = upstream_signals->compute_platoon_blockage(*this);
  }
  step_flow_rates();
  step_conflicting_flows();
  step_overrides();
  step_headways();
  step_potential_capacities();
  step_movement_capacities();
  step_minor_lanes();
  step_major_delays();
  step_lane_delays();
  step_rank1_delays();
  step_approach_delays();
  return {};
}

}  // namespace hcm::twsc
