// HCM Chapter 20, Section 5: pedestrian delay at an uncontrolled crossing,
// with motorist yielding (Equations 20-76 to 20-99) and the satisfaction
// model behind the Exhibit 20-3 LOS.
#include "hcm/twsc/pedestrian.hpp"

#include <cmath>
#include <cstddef>

#include "hcm/utils/json/json.hpp"
#include "hcm/utils/numeric.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::twsc::pedestrian {
namespace {

using common::LevelOfService;
using utils::clamp_keep_nan;
using utils::max_ignore_nan;
namespace text = utils::text;

struct StageInputs {
  double walk_speed_fps;
  double startup_clearance_s;
  double yield_rate;  // M_y, within [0, 0.9999]
  bool platooning;
  double crosswalk_width_ft;
  double pedestrian_flow_p_h;
};

// Equations 20-76 to 20-84 of one stage, up to its number of yield events
// (returned, uncapped: `yield_events` holds it saturated); `prob_yield` and
// `delay` are left to stage_yielding.
Result<double> stage_gaps(const PedestrianCrossingStage& stage, const StageInputs& in, std::size_t position,
                          PedestrianStageResult& r) {
  const std::uint32_t lanes = stage.through_lanes == 0 ? 1 : stage.through_lanes;
  if (lanes > kMaxThroughLanes) {
    return fail("stage " + text::display(position) + ": through_lanes " + text::display(lanes) +
                " exceeds the limit of " + text::display(kMaxThroughLanes));
  }
  const double n_lanes = static_cast<double>(lanes);
  const double v = max_ignore_nan(stage.conflicting_flow_veh_h / 3600.0, 0.0001);  // veh/s

  // Equation 20-76: critical headway.
  const double sp = in.walk_speed_fps;
  const double tc = sp > 0.0 ? stage.crossing_length_ft / sp + in.startup_clearance_s : in.startup_clearance_s;
  r.critical_headway = tc;

  // Equations 20-77 and 20-78: pedestrians crossing in platoons spread over
  // the crosswalk width.
  if (in.platooning && in.crosswalk_width_ft > 0.0) {
    const double vp = in.pedestrian_flow_p_h / 3600.0;
    const double d = (vp + v) * std::exp((vp - v) * tc);
    r.platoon_size = d > 0.0 ? (v * std::exp(-v * tc) + vp * std::exp(vp * tc)) / d : 1.0;
    // N_p = int[8 (N_c - 1) / W_c] + 1: one pedestrian takes one row.
    r.spatial_distribution = std::trunc(8.0 * (r.platoon_size - 1.0) / in.crosswalk_width_ft) + 1.0;
  }
  const double tcg = tc + 2.0 * (r.spatial_distribution - 1.0);  // Equation 20-79
  r.group_critical_headway = tcg;

  // Equations 20-80 to 20-83: blocked lanes, delayed crossing, gap delay.
  const double pb = 1.0 - std::exp(-tcg * v / n_lanes);
  const double pd = 1.0 - std::pow(1.0 - pb, n_lanes);
  const double dg = (std::exp(v * tcg) - v * tcg - 1.0) / v;
  const double dgd = pd > 0.0 ? dg / pd : 0.0;
  r.prob_blocked_lane = pb;
  r.prob_delayed_crossing = pd;
  r.gap_delay = dg;
  r.gap_delay_when_delayed = dgd;

  // Equation 20-84: mean headway of the gaps shorter than t_c,G; the
  // number of such gaps a delayed pedestrian waits through.
  const double e = std::exp(-v * tcg);
  const double h = std::fabs(1.0 - e) > 2.220446049250313e-16 ? (1.0 / v - (1.0 / v + tcg) * e) / (1.0 - e) : 0.0;
  r.average_short_headway = h;
  const double events = h > 0.0 ? std::floor(dgd / h) : 0.0;
  r.yield_events = utils::saturating_cast<std::uint32_t>(events);
  return events;
}

// Equations 20-85 to 20-89 of a stage whose gaps stage_gaps has computed,
// with its n yield events; returns P(Y_1), 0 without yield events.
double stage_yielding(const PedestrianCrossingStage& stage, const StageInputs& in, double events,
                      PedestrianStageResult& r) {
  const std::uint32_t lanes = stage.through_lanes == 0 ? 1 : stage.through_lanes;
  const double n_lanes = static_cast<double>(lanes);
  const double pb = r.prob_blocked_lane;
  const double pd = r.prob_delayed_crossing;
  const double dgd = r.gap_delay_when_delayed;
  const double h = r.average_short_headway;

  // Equations 20-85 to 20-88: a motorist yields in each blocked lane.
  double p_yield = 0.0;
  double binomial = 1.0;
  for (std::uint32_t k = 1; k <= lanes; ++k) {
    binomial = binomial * static_cast<double>(lanes - k + 1) / static_cast<double>(k);
    const double kd = static_cast<double>(k);
    p_yield += binomial * std::pow(pb, kd) * std::pow(1.0 - pb, n_lanes - kd) * std::pow(in.yield_rate, kd);
  }
  const double q = pd > 0.0 ? p_yield / pd : 0.0;

  // Equation 20-89: delay, each yield event ending the wait (i - 0.5) gaps
  // in. P(Y_i) = P_d q (1 - q)^(i-1) falls geometrically: the events are
  // summed one by one while P(Y_i) is listed, the rest in closed form.
  r.prob_yield.push_back(0.0);
  double yielded = 0.0;
  double yield_delay = 0.0;
  std::uint32_t listed = 0;
  while (static_cast<double>(listed) < events) {
    const double p_i = (pd - yielded) * q;
    if (!(p_i >= kListedYieldProbability)) break;
    ++listed;
    r.prob_yield.push_back(p_i);
    yield_delay += (static_cast<double>(listed) - 0.5) * h * p_i;
    yielded += p_i;
  }
  // Events m + 1 to n, with m = `listed`, k = n - m, R = P_d - (P(Y_1) + ...
  // + P(Y_m)) and r = 1 - q: they yield R (1 - r^k) in all, after
  // h R [(m - 0.5)(1 - r^k) + (1 - r^k)/q - k r^k] of delay, and R r^k
  // never yields.
  double never_yielded = pd - yielded;
  const double rest = events - static_cast<double>(listed);
  if (rest > 0.0 && q > 0.0) {
    const double log_r = std::log1p(-q);
    const double share = -std::expm1(rest * log_r);  // 1 - r^k
    const double r_k = std::exp(rest * log_r);
    const double k_r_k = r_k > 0.0 ? rest * r_k : 0.0;  // 0 also for an infinite k
    yield_delay +=
        h * never_yielded * ((static_cast<double>(listed) - 0.5) * share + share / q - k_r_k);
    never_yielded *= r_k;
  }
  // No share left to wait is no delay, also beside an unbounded d_gd.
  r.delay = yield_delay + (never_yielded == 0.0 ? 0.0 : never_yielded * dgd);
  return events >= 1.0 ? pd * q : 0.0;
}

}  // namespace

std::string delay_interpretation(double d) {
  if (d <= 5.0) return "Usually no conflicting traffic";
  if (d <= 10.0) return "Occasionally some delay due to conflicting traffic";
  if (d <= 20.0) return "Delay noticeable to pedestrians, but not inconveniencing";
  if (d <= 30.0) return "Delay noticeable and irritating, increased likelihood of risk taking";
  if (d <= 45.0) return "Delay approaches tolerance level, risk-taking behavior likely";
  return "Delay exceeds tolerance level, high likelihood of pedestrian risk taking";
}

LevelOfService los_of_dissatisfied(double p) {
  if (p < 0.05) return LevelOfService::A;
  if (p < 0.15) return LevelOfService::B;
  if (p < 0.25) return LevelOfService::C;
  if (p < 0.33) return LevelOfService::D;
  if (p < 0.5) return LevelOfService::E;
  return LevelOfService::F;
}

Result<PedestrianCrossingAnalysis> analyze(const PedestrianCrossing& crossing) {
  const StageInputs in{crossing.walk_speed_fps,        crossing.startup_clearance_s,
                       clamp_keep_nan(crossing.motorist_yield_rate, 0.0, 0.9999),
                       crossing.pedestrian_platooning, crossing.crosswalk_width_ft,
                       crossing.pedestrian_flow_p_h};
  if (crossing.stages.size() > kMaxStages) {
    return fail("stages: " + text::display(crossing.stages.size()) + " entries exceed the limit of " +
                text::display(kMaxStages));
  }
  if (auto ok = check_inputs(crossing); !ok) return fail(ok.error());
  PedestrianCrossingAnalysis a;
  a.stages.resize(crossing.stages.size());
  double first_yield = 0.0;  // P(Y_1) of the first stage
  for (std::size_t i = 0; i < crossing.stages.size(); ++i) {
    auto events = stage_gaps(crossing.stages[i], in, i, a.stages[i]);
    if (!events) return fail(std::move(events.error()));
    const double p_y1 = stage_yielding(crossing.stages[i], in, *events, a.stages[i]);
    if (i == 0) first_yield = p_y1;
  }
  a.delay = 0.0;
  for (const PedestrianStageResult& s : a.stages) a.delay += s.delay;
  a.delay_interpretation = delay_interpretation(a.delay);

  double aadt = 0.0;
  if (crossing.aadt_veh) {
    aadt = *crossing.aadt_veh;
  } else if (crossing.k_factor > 0.0) {
    aadt = crossing.peak_hour_volume_veh_h / crossing.k_factor;
  }
  const double u = 0.9951 - 0.0438 * aadt / 1000.0 + 1.9572 * (crossing.has_rrfb ? 1.0 : 0.0) +
                   0.9843 * (crossing.has_marked_crosswalk ? 1.0 : 0.0) +
                   1.549 * (crossing.has_median_refuge ? 1.0 : 0.0);
  a.odds_satisfied_no_delay = std::exp(u);
  a.prob_satisfied_no_delay = a.odds_satisfied_no_delay / (1.0 + a.odds_satisfied_no_delay);
  a.prob_dissatisfied_no_delay = 1.0 - a.prob_satisfied_no_delay;
  a.odds_satisfied_delay = std::exp(u - 1.9043);
  a.prob_satisfied_delay = a.odds_satisfied_delay / (1.0 + a.odds_satisfied_delay);
  a.prob_dissatisfied_delay = 1.0 - a.prob_satisfied_delay;

  const double pd = a.stages.empty() ? 0.0 : a.stages.front().prob_delayed_crossing;
  a.prob_delayed_crossing = pd;
  a.prob_yield_first_event = first_yield;
  // P(Y_1) is already a share of all pedestrians (P_d q): delayed, then
  // crossing at the first yield.
  a.prob_non_delayed = (1.0 - pd) + first_yield;
  a.proportion_dissatisfied =
      (1.0 - a.prob_non_delayed) * a.prob_dissatisfied_delay + a.prob_non_delayed * a.prob_dissatisfied_no_delay;
  a.los = los_of_dissatisfied(a.proportion_dissatisfied);
  return a;
}

Result<std::string> analyze_json(std::string_view config_json) {
  auto crossing = utils::json::read<PedestrianCrossing>(config_json);
  if (!crossing) return fail("invalid pedestrian crossing config: " + crossing.error());
  auto result = analyze(*crossing);
  if (!result) return fail(std::move(result.error()));
  return utils::json::write(*result);
}

}  // namespace hcm::twsc::pedestrian
