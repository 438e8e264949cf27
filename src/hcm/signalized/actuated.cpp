/*
 * Estimates the average green, duration and related measures of each phase of a dual-ring,
 * eight-phase actuated controller by fixed-point iteration on the cycle length. phase_inputs turns
 * the intersection's lane groups and approach phase timings into one input per phase number.
 * estimate_fully_actuated then runs first_sweep on every phase, using the previous pass's greens
 * and the current cycle. From those records it derives each phase's green extension, max-out
 * probability and call probability, and it balances the phases that end each barrier against the
 * longer ring. Both the greens and the cycle then move halfway toward the new values until the
 * largest green change falls below the tolerance or the pass limit is reached.
 */
#include "hcm/signalized/actuated.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>

#include "hcm/signalized/approach_index.hpp"
#include "hcm/utils/json/json.hpp"
#include "hcm/utils/numeric.hpp"

namespace hcm::signalized::actuated {
namespace {

using utils::max_ignore_nan;
using utils::min_ignore_nan;

constexpr double kStartUpLost = 2.0;   // l1, s
constexpr double kExtension = 2.0;     // e, s
constexpr double kTolerance = 0.05;    // s
// Upper bound on cycle passes; if the greens never settle within it, the last pass's results are
// returned without any flag.
constexpr int kMaxPasses = 80;
// MAH* of a phase with no arriving flow (total lambda 0), where the lambda-weighted mean would be
// 0/0.
constexpr double kFallbackMah = 3.0;   // s
constexpr double kPedCallCoefficient = 0.51;

// An exclusive left group counts as permitted only when the mode is exactly Permitted, so
// ProtectedPermitted classifies as ProtectedLeft.
ActuatedMovementClass movement_of(LaneGroupKind kind, const SignalApproach& a) {
  switch (kind) {
    case LaneGroupKind::ExclusiveThrough: return ActuatedMovementClass::Through;
    case LaneGroupKind::ExclusiveLeft:
      return a.left_turn_mode == LeftTurnMode::Permitted ? ActuatedMovementClass::PermittedLeft
                                                         : ActuatedMovementClass::ProtectedLeft;
    case LaneGroupKind::ExclusiveRight: return ActuatedMovementClass::ExclusiveRight;
    case LaneGroupKind::SharedLeftThrough: return ActuatedMovementClass::SharedLeftThrough;
    case LaneGroupKind::SharedRightThrough: return ActuatedMovementClass::SharedRightThrough;
  }
  // Reached only for a kind value outside the enumerators above.
  return ActuatedMovementClass::Through;
}

// phase_inputs copies s_p and g_u only for these two classes.
bool uses_permitted_service(ActuatedMovementClass m) {
  return m == ActuatedMovementClass::PermittedLeft || m == ActuatedMovementClass::SharedLeftThrough;
}

// The queue of a lane served in a permitted period clears in its
// unsaturated part g_u at s_p; every other lane, a shared one without a
// permitted period included, clears in the phase's green at s.
bool queue_in_permitted_period(const ActuatedLaneInput& ln) {
  return ln.movement == ActuatedMovementClass::PermittedLeft ||
         (ln.movement == ActuatedMovementClass::SharedLeftThrough && !ln.no_permitted_period);
}

// First-sweep values of one phase.
struct PassRecord {
  std::uint8_t phase_no = 0;
  double g_s = 0.0;      // queue service time
  double lambda = 0.0;   // total arrival parameter
  double phi = 0.0;      // combined proportion of free vehicles
  double delta = 0.0;    // combined bunched headway
  double Q = 0.0;        // total flow, veh/s
  double mah = 0.0;      // equivalent maximum allowable headway
};

// The phase's queue service time is that of its slowest lane, while the arrival terms add over
// lanes. The green starts from the previous green less start-up loss plus extension, floored at
// 0.1 s, so G_prev = 30 s gives g = 30 - 2 + 2 = 30 s.
PassRecord first_sweep(const ActuatedPhaseInput& ph, double G_prev, double C, double s0) {
  const double g = max_ignore_nan((G_prev - kStartUpLost) + kExtension, 0.1);
  PassRecord r;
  r.phase_no = ph.phase_no;
  double sum_lm = 0.0, sum_dl = 0.0, sum_bdq = 0.0;
  for (const ActuatedLaneInput& ln : ph.lanes) {
    const double v = ln.flow;
    // A lane count of 0 is read as one lane, so the per-lane arrivals stay finite.
    const double N = ln.lanes > 0 ? static_cast<double>(ln.lanes) : 1.0;
    // Arrivals per lane per cycle: 900 veh/h over 2 lanes at C = 100 s gives 900 / 2 / 3600 * 100
    // = 12.5 veh.
    const double arrivals = v / N / 3600.0 * C;
    // Queue service time (Equation 31-7 and its permitted-period form).
    const bool permitted = queue_in_permitted_period(ln);
    const double gq = permitted ? ln.g_u : g;
    const double sq = permitted ? ln.sat_flow_permitted : ln.sat_flow;
    double g_s = 0.0;
    if (gq > 0.0 && C > 0.0 && v > 0.0 && sq > 0.0) {
      // If a cycle's arrivals reach what the green can discharge (gq * sq / 3600 vehicles), the
      // queue takes the whole green.
      if (arrivals >= gq * sq / 3600.0) {
        g_s = gq;
      } else {
        // Otherwise the queue formed in red ((1 - g/C) of the cycle's arrivals) clears at s less
        // the arrival rate. For example, gq = 30, C = 100, 12.5 arrivals and sq = 1800 give d =
        // 0.5 - 0.125 = 0.375 and g_s = 0.7 * 12.5 / 0.375 = 23.3 s. A non-positive d never
        // clears, so g_s = gq.
        const double ratio = min_ignore_nan(gq / C, 1.0);
        const double d = sq / 3600.0 - ratio * arrivals / gq;
        g_s = d <= 0.0 ? gq : min_ignore_nan((1.0 - ratio) * arrivals / d, gq);
      }
    }
    // Maximum allowable headway (Equation 31-14) with the turning terms.
    const double P_HV = ln.pct_heavy_vehicles;
    // The length and detector term is divided by a speed term built from the speed limit, and the
    // passage time is added; the switch below then adds each movement's extra headway.
    double mah = (0.45 * P_HV + 25.0 * (1.0 - 0.01 * P_HV) - 8.0 + ln.detector_length_ft) /
                     (1.47 * 0.9 * (25.6 + 0.47 * ph.speed_limit_mph)) +
                 ph.passage_time_s;
    switch (ln.movement) {
      case ActuatedMovementClass::Through: break;
      case ActuatedMovementClass::ProtectedLeft: mah += (1.05 - 1.0) / (s0 / 3600.0); break;
      case ActuatedMovementClass::PermittedLeft:
      case ActuatedMovementClass::SharedLeftThrough: {
        // A zero s_p is floored at 0.1 veh/h, which keeps 3600 / s_p finite but adds 36000 s to
        // the MAH.
        const double s_p = ln.sat_flow_permitted > 0.0 ? ln.sat_flow_permitted : 0.1;
        mah += 3600.0 / s_p - 2.5;
        break;
      }
      case ActuatedMovementClass::ExclusiveRight: mah += (1.18 - 1.0) / (s0 / 3600.0); break;
      case ActuatedMovementClass::SharedRightThrough:
        // The turn factor is floored to avoid a zero divisor; phase_inputs always sets it to 1.
        mah += (1.18 / max_ignore_nan(ln.turn_factor, 0.000001) - 1.0) / (s0 / 3600.0);
        break;
    }
    // Bunched arrivals (Equations 31-3 to 31-5).
    const double q = v / 3600.0;
    // The lane count chooses b and delta, and a group of 0 lanes takes the one-lane values.
    const double b = ln.lanes <= 1 ? 0.6 : (ln.lanes == 2 ? 0.5 : 0.8);
    const double delta = ln.lanes < 2 ? 1.5 : 0.5;
    double lam = q * std::exp(-b * delta * q);
    // The divisor 1 - delta q is applied only while it is positive, that is, below 2400 veh/h for
    // delta = 1.5.
    if (1.0 - delta * q > 0.0) lam /= 1.0 - delta * q;
    r.g_s = max_ignore_nan(r.g_s, g_s);
    r.lambda += lam;
    sum_lm += lam * mah;
    sum_dl += delta * lam;
    sum_bdq += b * delta * q;
    r.Q += q;
  }
  // MAH* and delta are lambda-weighted means over lanes, and phi is the product of each lane's
  // exp(-b delta q).
  r.mah = r.lambda > 0.0 ? sum_lm / r.lambda : kFallbackMah;
  r.delta = r.lambda > 0.0 ? sum_dl / r.lambda : 0.0;
  r.phi = std::exp(-sum_bdq);
  return r;
}

// A barrier's length: the longer of its two rings, ring 1 running phases
// `first` and `first` + 1, ring 2 the same numbers plus 4 (0 where absent).
double barrier(const std::array<double, 9>& d, int first) {
  // Only slots 1 to 8 are read; slot 0 is unused, so first must be 1 or 3.
  return max_ignore_nan(d[first] + d[first + 1], d[first + 4] + d[first + 5]);
}

double barrier_sum(const std::array<double, 9>& d) { return barrier(d, 1) + barrier(d, 3); }

// The returned pointer points into the list and becomes invalid once the list is reassigned; it is
// null when the phase has no entry.
const double* find_green(const std::vector<std::pair<std::uint8_t, double>>& list, std::uint8_t phase) {
  for (const auto& [p, g] : list) {
    if (p == phase) return &g;
  }
  return nullptr;
}

}  // namespace

// Phase numbers come sorted and deduplicated. Each takes the first approach whose through phase or
// left phase carries it, and a number that no approach carries is skipped.
std::vector<ActuatedPhaseInput> phase_inputs(const SignalizedIntersection& si) {
  std::vector<std::uint8_t> numbers;
  for (const LaneGroup& g : si.lane_groups) numbers.push_back(g.phase_no);
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  std::vector<ActuatedPhaseInput> phases;
  for (std::uint8_t no : numbers) {
    const SignalApproach* approach = nullptr;
    const PhaseTiming* timing = nullptr;
    bool left = false;
    for (const SignalApproach& a : si.approaches) {
      if (a.through_phase.phase_no == no) {
        approach = &a;
        timing = &a.through_phase;
        break;
      }
      if (a.left_phase && a.left_phase->phase_no == no) {
        approach = &a;
        timing = &*a.left_phase;
        left = true;
        break;
      }
    }
    if (timing == nullptr) continue;
    ActuatedPhaseInput ph;
    // Pedestrian time is set only when both walk and clearance are given.
    if (timing->walk_s && timing->ped_clear_s) ph.pedestrian_time_s = *timing->walk_s + *timing->ped_clear_s;
    // Without a max-green setting, the displayed green D - (Y + Rc) is used.
    ph.max_green_s = timing->max_green_s ? *timing->max_green_s
                                         : timing->duration_s - (timing->yellow_s + timing->red_clearance_s);
    ph.min_green_s = timing->min_green_s.value_or(5.0);
    ph.passage_time_s = timing->passage_time_s.value_or(2.0);
    ph.yellow_s = timing->yellow_s;
    ph.red_clearance_s = timing->red_clearance_s;
    ph.ped_flow_ph = approach->ped_flow_ph;
    ph.speed_limit_mph = approach->speed_limit_mph;
    ph.recall_max = timing->recall_max;
    ph.left_phase = left;
    ph.phase_no = no;
    const double detector = timing->detector_length_ft.value_or(40.0);
    for (const LaneGroup& g : si.lane_groups) {
      if (g.phase_no != no) continue;
      // A lane group reads the left-turn mode and heavy-vehicle share of the first approach of its
      // own direction, or of the phase's approach when its direction has none.
      const SignalApproach* own = first_with(si, g.direction);
      const SignalApproach& la = own ? *own : *approach;
      ActuatedLaneInput ln;
      ln.flow = g.flow_rate;
      ln.sat_flow = g.sat_flow.value_or(0.0);
      const bool left_kind = g.kind == LaneGroupKind::ExclusiveLeft || g.kind == LaneGroupKind::SharedLeftThrough;
      ln.pct_heavy_vehicles = left_kind ? la.pct_heavy_vehicles_left : la.pct_heavy_vehicles_through;
      ln.detector_length_ft = detector;
      ln.movement = movement_of(g.kind, la);
      if (uses_permitted_service(ln.movement)) {
        ln.sat_flow_permitted = g.sat_flow_permitted.value_or(0.0);
        ln.g_u = g.g_u.value_or(0.0);
      }
      // With this flag, first_sweep clears the queue of such a shared lane in the phase green at s
      // rather than in g_u at s_p.
      ln.no_permitted_period = ln.movement == ActuatedMovementClass::SharedLeftThrough &&
                               (la.left_turn_mode == LeftTurnMode::Protected ||
                                la.left_turn_mode == LeftTurnMode::NotPresent);
      ln.turn_factor = 1.0;
      ln.lanes = g.lanes;
      ph.lanes.push_back(ln);
    }
    phases.push_back(std::move(ph));
  }
  return phases;
}

std::vector<ActuatedPhaseResult> estimate_fully_actuated(const std::vector<ActuatedPhaseInput>& phases,
                                                         double s0, bool simultaneous_gap_out) {
  // The cycle is the sum of the barriers, each as long as the longer of its
  // two rings: a barrier that only ring 2 serves still takes its time. The
  // starting cycle runs every phase to its maximum green.
  std::array<double, 9> at_max{};
  for (const ActuatedPhaseInput& ph : phases) {
    // Phase numbers outside 1 to 8 add nothing to the cycle, and their duration_s stays 0.
    if (ph.phase_no >= 1 && ph.phase_no <= 8) at_max[ph.phase_no] = ph.max_green_s + ph.yellow_s + ph.red_clearance_s;
  }
  // Floored at 1 s so the cycle is never zero, for example when no phase is numbered 1 to 8.
  double C = max_ignore_nan(barrier_sum(at_max), 1.0);
  std::vector<std::pair<std::uint8_t, double>> previous;
  for (const ActuatedPhaseInput& ph : phases) previous.emplace_back(ph.phase_no, ph.max_green_s);
  std::vector<ActuatedPhaseResult> results;

  for (int pass = 1; pass <= kMaxPasses; ++pass) {
    std::vector<PassRecord> records;
    for (const ActuatedPhaseInput& ph : phases) {
      const double* prev = find_green(previous, ph.phase_no);
      // All records are built before any is used, because simultaneous gap-out reads the partner's
      // record from the same pass.
      records.push_back(first_sweep(ph, prev ? *prev : ph.max_green_s, C, s0));
    }
    std::vector<double> durations(phases.size(), 0.0);
    results.assign(phases.size(), ActuatedPhaseResult{});
    for (std::size_t i = 0; i < phases.size(); ++i) {
      const ActuatedPhaseInput& ph = phases[i];
      PassRecord r = records[i];
      // Simultaneous gap-out: the through phases ending at a barrier act as one.
      const std::uint8_t no = ph.phase_no;
      if (simultaneous_gap_out && (no == 2 || no == 4 || no == 6 || no == 8)) {
        // Phase 2 pairs with 6 and phase 4 with 8; a missing partner leaves the phase's own
        // record.
        const std::uint8_t partner = no == 2 ? 6 : no == 6 ? 2 : no == 4 ? 8 : 4;
        for (const PassRecord& o : records) {
          if (o.phase_no != partner) continue;
          const PassRecord own = records[i];
          // Free proportions multiply, flows and lambdas add, and delta and MAH* become
          // lambda-weighted means. When the combined lambda is 0 they keep the phase's own values.
          r.phi = own.phi * o.phi;
          r.Q = own.Q + o.Q;
          r.lambda = own.lambda + o.lambda;
          if (r.lambda > 0.0) {
            r.delta = (o.lambda * o.delta + own.lambda * own.delta) / r.lambda;
            r.mah = (o.lambda * o.mah + own.lambda * own.mah) / r.lambda;
          }
          break;
        }
      }
      // p is the bunched-exponential probability that a headway exceeds MAH*, and q_e is its
      // complement.
      const double p = r.phi * std::exp(-r.lambda * (r.mah - r.delta));
      const double q_e = 1.0 - p;
      const double x = min_ignore_nan(max_ignore_nan(q_e, 0.0), 1.0);
      double g_e = 0.0;
      // A phase whose every headway is shorter than MAH* (x = 1) never gaps
      // out: it extends to its maximum green, the limit n / Q of the
      // green-extension formula as x -> 1, and maxes out every cycle.
      const bool never_gaps_out = x >= 1.0 && r.Q > 0.0;
      if (!(x <= 0.0 || r.Q <= 0.0)) {
        // n counts arrivals in the green left between queue service plus start-up loss and max
        // green, e.g. (40 - 17) * 0.5 veh/s = 11.5.
        const double n = max_ignore_nan((ph.max_green_s - (r.g_s + kStartUpLost)) * r.Q, 0.0);
        g_e = never_gaps_out ? n / r.Q : x * x * (1.0 - std::pow(x, n)) / (r.Q * (1.0 - x));
      }
      double p_max = 0.0;
      if (never_gaps_out) {
        p_max = 1.0;
      } else if (!(r.lambda <= 0.0 || x <= 0.0)) {
        // h is the mean of the headways shorter than MAH*, and a non-positive h is read as a
        // certain max-out.
        const double h = (r.delta + r.phi / r.lambda - (r.mah + 1.0 / r.lambda) * p) / q_e;
        if (h <= 0.0) {
          p_max = 1.0;
        } else {
          // m is how many such headways fit before max green; the phase maxes out when all m
          // extend, with probability x^m.
          const double m = max_ignore_nan((ph.max_green_s - r.mah - (r.g_s + kStartUpLost)) / h, 0.0);
          p_max = min_ignore_nan(max_ignore_nan(std::pow(x, m), 0.0), 1.0);
        }
      }
      double V = 0.0;
      for (const ActuatedLaneInput& ln : ph.lanes) V += ln.flow;
      double G, p_call;
      // On max recall the phase is always called and always times its max green.
      if (ph.recall_max) {
        p_call = 1.0;
        G = ph.max_green_s;
      } else {
        // Poisson chances of at least one vehicle, or one pedestrian, per cycle; left phases get
        // no pedestrian calls.
        const double p_v = 1.0 - std::exp(-V * C / 3600.0);
        const double p_ped = ph.left_phase ? 0.0 : 1.0 - std::exp(-kPedCallCoefficient * ph.ped_flow_ph * C / 3600.0);
        const double G_v = max_ignore_nan(kStartUpLost + r.g_s + g_e, ph.min_green_s);
        const double T = ph.pedestrian_time_s.value_or(0.0);
        // This equals p_v + p_ped - p_v p_ped: 0.9 and 0.5 give 0.95.
        p_call = p_v * p_ped + (1.0 - p_v) * p_ped + (1.0 - p_ped) * p_v;
        // The green of a called phase, as G_v is for a phase that only
        // vehicles call: the mean over the cycles with a vehicle call, a
        // pedestrian call or both, each timing at least the minimum green.
        // Without pedestrians (p_ped = 0) that is G_v itself.
        if (!ph.left_phase && T > 0.0 && p_ped > 0.0 && p_call > 0.0) {
          const double G_ped = max_ignore_nan(T, ph.min_green_s);
          // With p_v = 0.9, p_ped = 0.5, G_v = 20, T = 25 and min 5: (0.45 * 25 + 0.05 * 25 + 0.45
          // * 20) / 0.95 = 22.6 s.
          G = (p_v * p_ped * max_ignore_nan(G_v, T) + p_ped * (1.0 - p_v) * G_ped + (1.0 - p_ped) * p_v * G_v) /
              p_call;
        } else {
          G = G_v;
        }
        G = min_ignore_nan(G, ph.max_green_s);
      }
      durations[i] = G + ph.yellow_s + ph.red_clearance_s;
      ActuatedPhaseResult& out = results[i];
      out.phase_no = no;
      // Set by barrier balancing below.
      out.duration_s = 0.0;
      // Provisional: phases numbered 1 to 8 are overwritten with their balanced green.
      out.green_s = G;
      out.queue_service_s = r.g_s;
      out.green_extension_s = g_e;
      out.mah_star_s = r.mah;
      out.prob_max_out = p_max;
      out.prob_call = p_call;
    }
    // Barrier balancing: the phase ending at each barrier takes what its
    // ring's leading phase leaves of the longer ring.
    auto index_of = [&](std::uint8_t no) -> std::optional<std::size_t> {
      for (std::size_t i = 0; i < phases.size(); ++i) {
        if (phases[i].phase_no == no) return i;
      }
      return std::nullopt;
    };
    std::array<double, 9> D{};  // phases 1 to 8, 0 where absent
    for (std::size_t i = 0; i < phases.size(); ++i) {
      if (phases[i].phase_no >= 1 && phases[i].phase_no <= 8) D[phases[i].phase_no] = durations[i];
    }
    const double B1 = barrier(D, 1);
    const double B2 = barrier(D, 3);
    // Leading phases 1, 3, 5 and 7 keep their durations, and the phase ending each barrier takes
    // the rest. For example, D1 = 15, D2 = 40, D5 = 20 and D6 = 30 give B1 = 55, so phase 2 gets
    // 40 and phase 6 gets 35.
    const std::pair<std::uint8_t, double> balanced[] = {{1, D[1]}, {2, B1 - D[1]}, {5, D[5]}, {6, B1 - D[5]},
                                                         {3, D[3]}, {4, B2 - D[3]}, {7, D[7]}, {8, B2 - D[7]}};
    std::vector<std::pair<std::uint8_t, double>> fresh;
    for (const auto& [no, duration] : balanced) {
      auto i = index_of(no);
      if (!i) continue;
      results[*i].duration_s = duration;
      // The green is the balanced duration less yellow and red clearance, floored at 0.
      results[*i].green_s = max_ignore_nan(duration - phases[*i].yellow_s - phases[*i].red_clearance_s, 0.0);
      fresh.emplace_back(no, results[*i].green_s);
    }
    const double C_new = max_ignore_nan(B1 + B2, 1.0);
    double change = 0.0;
    for (const auto& [no, green] : fresh) {
      // The change compares the undamped balanced greens with the damped previous ones; a phase
      // without a previous green is not counted.
      if (const double* prev = find_green(previous, no)) change = max_ignore_nan(change, std::fabs(green - *prev));
    }
    const bool converged = change < kTolerance;
    std::vector<std::pair<std::uint8_t, double>> damped;
    for (const auto& [no, green] : fresh) {
      const double* prev = find_green(previous, no);
      // Each green moves halfway toward the new value, so 30 and 40 give 35.
      damped.emplace_back(no, prev ? 0.5 * green + 0.5 * *prev : green);
    }
    previous = std::move(damped);
    // On convergence the cycle is not updated, so the results match the C they were computed with.
    if (converged) break;
    C = 0.5 * C + 0.5 * C_new;
  }
  // The stable sort keeps input order among equal phase numbers.
  std::stable_sort(results.begin(), results.end(),
                   [](const ActuatedPhaseResult& a, const ActuatedPhaseResult& b) { return a.phase_no < b.phase_no; });
  return results;
}

std::string actuated_timings_json(const SignalizedIntersection& si, bool simultaneous_gap_out) {
  // The record's base saturation flow becomes s0, which first_sweep reads in the protected-left
  // and right-turn MAH terms.
  return utils::json::write(estimate_fully_actuated(phase_inputs(si), si.base_saturation_flow, simultaneous_gap_out));
}

}  // namespace hcm::signalized::actuated
