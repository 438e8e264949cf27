// HCM Chapter 24 bicycle path event models: active passings (Equations 24-9
// to 24-12), meetings (Equations 24-13 to 24-16) and the total probability of
// delayed passing (Equations 24-17 to 24-33).
//
// Passings and meetings integrate along the segment with the trapezoid rule
// in steps of about 0.01 mi: a user at distance x ahead (or coming towards
// the bicycle) is passed (or met) within the segment when its speed lies on
// the right side of the speed the bicycle needs to reach it there.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "hcm/offstreet_pedbike/offstreet_pedbike.hpp"
#include "hcm/utils/numeric.hpp"

namespace hcm::offstreet_pedbike {
namespace {

constexpr double kStepMi = 0.01;
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kFeetPerMile = 5280.0;

// Length of path each mode occupies (ft) and its blocking weight w_i.
constexpr ModeValues kModeLengthFt{100.0, 60.0, 70.0, 100.0, 70.0};
constexpr ModeValues kBlockingWeight{0.05, 0.36, 0.12, 0.08, 0.01};

// Abramowitz and Stegun 7.1.26 (absolute error below 1.5e-7).
double erf_approx(double z) {
  const double a = std::fabs(z);
  const double t = 1.0 / (1.0 + 0.3275911 * a);
  const double poly =
      t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429))));
  const double y = 1.0 - poly * std::exp(-z * z);
  return z < 0.0 ? -y : y;
}

// P(speed <= s) for a normally distributed mode speed; a mode without spread
// moves at its mean speed.
double speed_at_most(const ModeParameters& m, double s) {
  if (m.speed_sd > 0.0) {
    const double z = (s - m.mean_speed) / (m.speed_sd * kSqrt2);
    return 0.5 * (1.0 + erf_approx(z));
  }
  return m.mean_speed <= s ? 1.0 : 0.0;
}

struct Grid {
  bool runs = false;          // S_b > 0, L > 0 and T > 0
  std::int64_t steps = 1;     // n
  double dx = 0.0;            // L / n, mi
  double travel_time = 0.0;   // T, min
  double length = 0.0;        // L, mi
  double bicycle_speed = 0.0; // S_b, mi/h
};

Grid grid_of(const OffStreetBicycleFacility& f) {
  Grid g;
  g.length = f.segment_length;
  g.bicycle_speed = f.modes[0].mean_speed;
  g.travel_time = g.length / g.bicycle_speed * 60.0;
  g.runs = g.bicycle_speed > 0.0 && g.length > 0.0 && g.travel_time > 0.0;
  if (!g.runs) return g;
  // The constructor caps L, so the step count stays bounded.
  const std::int64_t n = utils::saturating_round<std::int64_t>(g.length / kStepMi);
  g.steps = n > 1 ? n : 1;
  g.dx = g.length / static_cast<double>(g.steps);
  return g;
}

// Sum over j = 1..n of 1/2 (share(x_{j-1}) + share(x_j)) k dx / T.
template <class Share>
double trapezoid(const Grid& g, double density, Share share) {
  double sum = 0.0;
  double previous = share(0.0);
  for (std::int64_t j = 1; j <= g.steps; ++j) {
    const double current = share(static_cast<double>(j) * g.dx);
    sum += 0.5 * (previous + current) * density * g.dx / g.travel_time;
    previous = current;
  }
  return sum;
}

// The flow rates the event models read: the stored lists when the subject
// list is stored (an absent opposing list counts as zeros), else Step 1.
std::pair<ModeValues, ModeValues> flow_rates(OffStreetBicycleFacility& f) {
  if (!f.subject_flow_rates) return calculate_directional_flow_rates(f);
  return {*f.subject_flow_rates, f.opposing_flow_rates.value_or(ModeValues{})};
}

}  // namespace

double calculate_active_passings_per_minute(OffStreetBicycleFacility& f) {
  const auto [v_s, v_o] = flow_rates(f);
  const Grid g = grid_of(f);
  ModeValues a{};
  if (g.runs) {
    for (std::size_t i = 0; i < kModes; ++i) {
      const ModeParameters& m = f.modes[i];
      if (!(v_s[i] > 0.0 && m.mean_speed > 0.0)) continue;
      // Users ahead at x are overtaken within the segment when slower than
      // S_b (1 - x / L).
      a[i] = trapezoid(g, v_s[i] / m.mean_speed,
                       [&](double x) { return speed_at_most(m, g.bicycle_speed * (1.0 - x / g.length)); });
    }
  }
  double a_t = 0.0;
  for (double a_i : a) a_t += a_i;
  f.active_passings_by_mode = a;
  f.active_passings_per_minute = a_t;
  return a_t;
}

double calculate_meetings_per_minute(OffStreetBicycleFacility& f) {
  const auto [v_s, v_o] = flow_rates(f);
  if (f.is_one_way) {
    f.meeting_motion_term = 0.0;
    f.meetings_by_mode = ModeValues{};
    f.meetings_per_minute = 0.0;
    return 0.0;
  }
  const double s_b = f.modes[0].mean_speed;
  // Users on the path when the bicycle enters it, met whatever their speed.
  double density_sum = 0.0;
  for (std::size_t i = 0; i < kModes; ++i)
    if (f.modes[i].mean_speed > 0.0) density_sum += v_o[i] / f.modes[i].mean_speed;
  const double motion = (s_b / 60.0) * density_sum;

  const Grid g = grid_of(f);
  ModeValues m_i{};
  if (g.runs) {
    for (std::size_t i = 0; i < kModes; ++i) {
      const ModeParameters& m = f.modes[i];
      if (!(v_o[i] > 0.0 && m.mean_speed > 0.0)) continue;
      // Users entering the far end later are met within the segment when
      // faster than S_b x / L.
      m_i[i] = trapezoid(g, v_o[i] / m.mean_speed,
                         [&](double x) { return 1.0 - speed_at_most(m, g.bicycle_speed * x / g.length); });
    }
  }
  double integral_sum = 0.0;
  for (double v : m_i) integral_sum += v;
  const double m_t = integral_sum + motion;
  f.meeting_motion_term = motion;
  f.meetings_by_mode = m_i;
  f.meetings_per_minute = m_t;
  return m_t;
}

double calculate_probability_of_delayed_passing(OffStreetBicycleFacility& f) {
  const auto [v_s, v_o] = flow_rates(f);
  ModeValues k_s{};
  ModeValues k_o{};
  ModeValues p{};
  ModeValues q{};
  for (std::size_t i = 0; i < kModes; ++i) {
    const double s_i = f.modes[i].mean_speed;
    if (!(s_i > 0.0)) continue;
    k_s[i] = v_s[i] / s_i;
    k_o[i] = v_o[i] / s_i;
    // Presence of a user within the mode's own length, same and opposing direction.
    p[i] = 1.0 - std::exp(-k_s[i] * kModeLengthFt[i] / kFeetPerMile);
    q[i] = 1.0 - std::exp(-k_o[i] * kModeLengthFt[i] / kFeetPerMile);
  }
  const std::uint8_t lanes = f.effective_lanes ? *f.effective_lanes : determine_number_of_effective_lanes(f);

  double p_tds = 0.0;
  if (lanes == 2) {
    // Passing mode i is delayed by an opposing user of mode j within the
    // passed user's length; not bounded to [0, 1]. The same-direction
    // presence is p_i for every j. A mode with no user ahead is never
    // passed, so its pairs are not delayed (their R_ij would otherwise be
    // 1 - q, the bare chance of an opposing user).
    double product = 1.0;
    for (std::size_t i = 0; i < kModes; ++i) {
      if (p[i] == 0.0) continue;
      for (std::size_t j = 0; j < kModes; ++j) {
        const double p_ij = p[i];
        const double q_ij = 1.0 - std::exp(-k_o[j] * kModeLengthFt[i] / kFeetPerMile);
        const double a_bar = 1.0 - p_ij;
        const double b_bar = 1.0 - q_ij;
        const double d = 1.0 - a_bar * b_bar * p_ij * q_ij;
        const double r = d > 0.0 ? 1.0 - q_ij * (p_ij + a_bar * a_bar) / d : 0.0;
        product *= r;
      }
    }
    p_tds = 1.0 - product;
  } else if (lanes == 3) {
    double a_s = 0.0, b_s = 0.0, a_o = 0.0, b_o = 0.0;
    for (std::size_t i = 0; i < kModes; ++i) {
      const double w = kBlockingWeight[i];
      a_s += p[i] - w * p[i];
      b_s += w * p[i];
      a_o += q[i] - w * q[i];
      b_o += w * q[i];
    }
    // The pooled expression divides by Z = 1 - A_s A_o, which falls through
    // 0 as demand rises: near that pole it runs out of [0, 1] (to +inf or
    // -inf, by the sign of B_s (1 - A_o) - B_o (1 - A_s)) and comes back
    // from the other side beyond it. The path is saturated with delayed
    // passings there: P_Tds is 1 wherever Z <= 0 or the expression leaves
    // [0, 1].
    const double z = 1.0 - a_s * a_o;
    if (z <= 0.0) {
      p_tds = 1.0;
    } else {
      const double x = 1.0 + (b_s - b_o + a_s * b_o - b_s * a_o) / z;
      const double prob = (b_s + a_s * (b_o + a_o * x)) / (1.0 + a_s * a_o);
      p_tds = prob < 0.0 || prob > 1.0 ? 1.0 : utils::min_ignore_nan(utils::max_ignore_nan(prob, 0.0), 1.0);
    }
  } else {
    // Four effective lanes: only same-direction users block.
    double prob = 0.0;
    for (std::size_t i = 0; i < kModes; ++i) prob += kBlockingWeight[i] * p[i];
    p_tds = utils::min_ignore_nan(utils::max_ignore_nan(prob, 0.0), 1.0);
  }
  f.probability_delayed_passing = p_tds;
  return p_tds;
}

}  // namespace hcm::offstreet_pedbike
