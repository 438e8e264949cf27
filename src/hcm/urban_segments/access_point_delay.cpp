#include "hcm/urban_segments/access_point_delay.hpp"

#include <cmath>
#include <cstddef>

#include "hcm/utils/numeric.hpp"

namespace hcm::urban_segments {
namespace {

using utils::max_keep_first;
using utils::min_ignore_nan;
using utils::min_keep_first;

constexpr double kBaseSatFlow = 1800.0;            // veh/h
constexpr double kFollowUpHeadway = 2.2;           // s, permitted left turn
constexpr double kCriticalHeadway = 4.1;           // s, permitted left turn
constexpr double kLaneChangeHeadway = 3.7;         // s
constexpr double kRightTurnEquivalentLess1 = 1.2000000000000002;  // E_R - 1 with E_R = 2.2
constexpr double kFtPerSecPerMph = 1.47;
constexpr double kDeceleration = 6.7;              // ft/s^2
constexpr double kDecelAccelTerm = 0.43496801705756927;  // 1/6.7 + 1/3.5, s^2/ft
constexpr double kMinHeadway = 1.5;                // s, following stream
constexpr double kRightTurnSpeed = 20.0;           // ft/s at the access point
constexpr double kReactionTime = 0.6;              // s
constexpr double kSmallestDelay = 0.1;             // s
constexpr std::size_t kMaxSeriesTerms = 51;
constexpr double kRightTurnDelayFactor = 0.67;

std::uint64_t lanes(const AccessPointApproach& a) {
  return std::uint64_t{a.n_sl} + std::uint64_t{a.n_t} + std::uint64_t{a.n_sr};
}

// Shares of left and right turns in the approach flow V (0 without flow).
struct Shares {
  double volume = 0.0;
  double left = 0.0;
  double right = 0.0;
};

Shares shares(const AccessPointApproach& a) {
  Shares s;
  s.volume = a.v_th + a.v_lt + a.v_rt;
  if (s.volume > 0.0) {
    s.left = a.v_lt / s.volume;
    s.right = a.v_rt / s.volume;
  }
  return s;
}

// Delay of a lane with flow v and capacity c over T' hours: the queueing
// term plus the service time beyond the 2 s base headway.
double lane_delay(double v, double c, double period_h) {
  const double x = v / c;
  return 900.0 * period_h * ((x - 1.0) + std::sqrt((x - 1.0) * (x - 1.0) + 8.0 * x / (c * period_h))) +
         3600.0 * (1.0 / c - 1.0 / kBaseSatFlow);
}

// Average vehicle length, ft, for H percent heavy vehicles.
double vehicle_length_ft(double pct_heavy) { return 25.0 * (1.0 - 0.01 * pct_heavy) + 0.45 * pct_heavy; }

// Delay to through vehicles following a right turn in the outside lane.
double right_turn_delay(const AccessPointApproach& a, const Shares& s, double p_t, double e_l, double turn_speed_mph) {
  const LaneSplit split = lane_split(a, e_l, 0.00001, 1.0);
  const double speed = kFtPerSecPerMph * turn_speed_mph;  // ft/s
  if (speed <= kRightTurnSpeed) return 0.0;
  if (split.v_outside <= 0.0) return 0.0;
  // Shifted exponential headways in the outside lane: 1.5 s minimum plus an
  // exponential part of mean a_q.
  const double a_q = 3600.0 / split.v_outside - kMinHeadway;
  if (a_q <= 0.0) return 0.0;
  const double lambda = 1.0 / a_q;
  auto tail = [&](double t) { return std::exp(-lambda * (t - kMinHeadway)); };
  // Mean of the headways shorter than t.
  auto mean_short_headway = [&](double t) {
    const double e = tail(t);
    return (kMinHeadway - t * e) / (1.0 - e) + a_q;
  };
  const double l_h = vehicle_length_ft(a.pct_heavy_veh);
  const double t_1 = max_keep_first(l_h / speed + (speed - kRightTurnSpeed) / kDeceleration + kReactionTime, kMinHeadway);
  const double s_2 = max_keep_first(speed - kDeceleration * (t_1 - mean_short_headway(t_1)), kRightTurnSpeed);
  // Delays w_k of the k-th follower and the times t_k at which each arrives.
  double times[kMaxSeriesTerms];
  double delays[kMaxSeriesTerms];
  times[0] = t_1;
  delays[0] = (speed - s_2) * (speed - s_2) / (2.0 * speed) * kDecelAccelTerm;
  std::size_t terms = 1;
  while (terms < kMaxSeriesTerms) {
    const double t_k = delays[terms - 1] + kMinHeadway;
    const double w_k = delays[terms - 1] - (mean_short_headway(t_k) - kMinHeadway);
    if (w_k < kSmallestDelay) break;
    times[terms] = t_k;
    delays[terms] = w_k;
    ++terms;
  }
  // Follower k is delayed when each of the k headways before it is short
  // and it is not in another lane.
  double sum = 0.0;
  double chain = 1.0;
  for (std::size_t k = 0; k < terms; ++k) {
    chain *= 1.0 - tail(times[k]);
    sum += delays[k] * chain * std::pow(1.0 - split.u, static_cast<double>(k + 1));
  }
  const double j = kRightTurnDelayFactor * sum;
  return s.right * j / p_t;
}

}  // namespace

LaneSplit lane_split(const AccessPointApproach& approach, double a, double b, double c) {
  const Shares s = shares(approach);
  const std::uint64_t n = lanes(approach);
  const double l = n >= 2 ? static_cast<double>(n) : 1.0;
  LaneSplit out;
  if (n < 2) {
    out.t = s.left;
    out.u = s.right;
  } else {
    const double p_l = approach.left_turn_bay ? 0.0 : s.left;
    const double p_r = approach.right_turn_bay ? 0.0 : s.right;
    const double a_l = (a - 1.0) * c + 1.0;
    const double a_r = approach.right_turn_bay ? 1.0 : kRightTurnEquivalentLess1 * c + 1.0;
    const double big_a = 1.0 + p_r * (a_r - 1.0);
    const double big_b = big_a - p_l * (b + (l - 1.0) * ((b + 1.0) * a_l - 1.0));
    const double root = std::sqrt(max_keep_first(big_b * big_b + 4.0 * b * big_a * p_l * l, 0.0));
    out.t = min_keep_first((root - big_b) / (2.0 * b * big_a), 1.0);
    const double y = 1800.0 * (1.0 + b * out.t) / (1.0 + (a_l - 1.0) * out.t + a_l * b * out.t) / 1800.0 + l;
    out.u = min_keep_first((y - 1.0) * p_r / (1.0 - (y - 2.0) * p_r * (a_r - 1.0)), 1.0);
  }
  out.v_inside = out.t > 0.0 ? approach.v_lt / out.t : 0.0;
  out.v_outside = out.u > 0.0 ? approach.v_rt / out.u
                              : (s.volume - out.v_inside) / max_keep_first(l - 1.0, 1.0);
  out.v_middle = n >= 3 ? (s.volume - out.v_inside - out.v_outside) / (l - 2.0) : out.v_outside;
  return out;
}

AccessPointDelay access_point_delay(const AccessPointApproach& a, double analysis_period_h, double turn_speed_mph) {
  const double period_h = max_keep_first(analysis_period_h, 0.000001);
  const Shares s = shares(a);
  const double p_t = 1.0 - s.left - s.right;
  const std::uint64_t n = lanes(a);

  // Permitted left-turn capacity against the opposing flow (gap acceptance
  // with the critical and follow-up headways).
  const double v_o = a.opposing_flow_veh_h;
  double c_l = kBaseSatFlow;
  if (v_o > 0.0) {
    const double e_f = std::exp(-kFollowUpHeadway * v_o / 3600.0);
    if (!(1.0 - e_f <= 0.0)) c_l = v_o * std::exp(-kCriticalHeadway * v_o / 3600.0) / (1.0 - e_f);
  }
  const double e_l = a.left_turn_bay ? 1.0 : kBaseSatFlow / c_l;

  // Flow-dependent weight of the turn equivalents.
  const double n_eff = n == 0 ? 1.0 : static_cast<double>(n);
  const double x = min_keep_first(s.volume / n_eff / 972.9729729729729, 1.0);
  const double c = max_keep_first(1.0 - (2.0 * x - 1.0) * (2.0 * x - 1.0), 0.0);
  const LaneSplit split = lane_split(a, e_l, 1.0, c);

  // Delay to an inside-lane through vehicle behind a waiting left turn: stay
  // in the shared lane, or (with another lane) change lanes, whichever is less.
  const double c_sh = (split.t + 1.0) * 1800.0 / (e_l * split.t + (e_l - 1.0) * split.t + 1.0);
  const double d_sh = c_sh > 0.0 ? lane_delay(split.v_inside, c_sh, period_h) : 0.0;
  double d_inside = d_sh;
  if (n >= 2) {
    double d_change = 0.0;
    if (split.v_middle > 0.0) {
      const double e_m = std::exp(-kLaneChangeHeadway * split.v_middle / 3600.0);
      const double c_m = split.v_middle * e_m / (1.0 - e_m);
      if (c_m > 0.0) d_change = lane_delay(max_keep_first(split.v_inside - a.v_lt, 0.0), c_m, period_h);
    }
    d_inside = min_ignore_nan(d_sh, d_change);
  }

  // Probability that left turns block the inside lane (with a bay: that
  // the bay overflows).
  double z = 1.0;
  if (a.left_turn_bay) {
    z = static_cast<double>(a.n_lt_lanes) * a.left_bay_storage_ft / vehicle_length_ft(a.pct_heavy_veh) + 1.0;
  }
  const double p_ov = c_l > 0.0 ? min_keep_first(std::pow(a.v_lt / c_l, z), 1.0) : 1.0;

  AccessPointDelay out;
  if (split.t > 0.0 && p_t > 0.0) {
    out.delay_left_s = s.left * (1.0 / split.t - 1.0) * d_inside * p_ov / p_t;
  }
  if (!a.right_turn_bay && p_t > 0.0) out.delay_right_s = right_turn_delay(a, s, p_t, e_l, turn_speed_mph);
  out.delay_total_s = out.delay_left_s + out.delay_right_s;
  out.prob_inside_lane_blocked = p_ov;
  return out;
}

AccessPointDelays access_point_delays(const std::vector<AccessPointApproach>& approaches, double analysis_period_h,
                                      double turn_speed_mph) {
  AccessPointDelays out;
  out.delays.reserve(approaches.size());
  for (const AccessPointApproach& a : approaches) {
    out.delays.push_back(access_point_delay(a, analysis_period_h, turn_speed_mph));
    out.total_s += out.delays.back().delay_total_s;
  }
  return out;
}

}  // namespace hcm::urban_segments
