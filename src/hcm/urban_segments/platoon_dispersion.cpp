/*
 * Builds the cyclic arrival profile at a downstream point from the discharges of upstream
 * movements, and measures how much of that profile falls inside a green window. Callers first
 * bound the work with check_profile_steps, check_arrival_profile_size and green_steps, because
 * combined_arrival_profile runs on its arguments unchecked. For each movement,
 * combined_arrival_profile fills a discharge profile, with saturated steps followed by steady
 * ones. It then runs the dispersion recursion around the cycle until it settles, and sums the
 * results. proportion_arriving_green sums a wrapped window of that profile. check_discharge adds a
 * movement's field ranges to a caller's RangeCheck.
 */
#include "hcm/urban_segments/platoon_dispersion.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "hcm/utils/numeric.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::urban_segments {
namespace {

using utils::clamp_keep_nan;
using utils::max_keep_first;
using utils::saturating_round;
namespace text = utils::text;

// A signed step reduced into [0, n), a negative remainder raised by n.
std::uint64_t wrap(std::int64_t k, std::uint64_t n) {
  // Trace with n = 10 and k = −12: −(k + 1) = 11, and 11 % 10 = 1, so the result is 10 − 1 − 1 =
  // 8, which is −12 mod 10. With k = −1 it gives 9.
  if (k >= 0) return static_cast<std::uint64_t>(k) % n;
  // -(k + 1) cannot overflow, unlike -k for the most negative k.
  const std::uint64_t below = static_cast<std::uint64_t>(-(k + 1)) % n;
  return n - 1 - below;
}

// Steps of `duration_s` at `time_step_s` each, rounded; negative or
// undefined counts are 0.
std::uint64_t step_count(double duration_s, double time_step_s) {
  return saturating_round<std::uint64_t>(duration_s / time_step_s);
}

// The discharge of one movement over the cycle of `n` steps, before
// dispersion, into `profile` (of n steps).
void discharge_profile(const MovementDischarge& d, std::uint64_t n, double dt, std::vector<double>& profile) {
  // The caller reuses one buffer for every movement, so the steps of the previous movement must be
  // cleared.
  std::fill(profile.begin(), profile.end(), 0.0);
  const double green = d.green_duration_s;
  // The test is written negated so that a NaN green also leaves the profile empty.
  if (!(green > 0.0)) return;
  // The cycle lasts n × dt seconds. For example, 900 veh/h over 900 steps of 0.1 s (a 90 s cycle)
  // gives 22.5 vehicles.
  const double vehicles_per_cycle = d.discharge_volume_veh_h * static_cast<double>(n) * dt / 3600.0;
  // For example, 1800 veh/h at 0.1 s steps gives 0.05 vehicles a step while the queue clears.
  const double saturated_rate = d.saturation_flow_veh_h * dt / 3600.0;
  const double queue_service = clamp_keep_nan(d.queue_service_time_s, 0.0, green);
  const std::int64_t start = saturating_round<std::int64_t>(d.green_start_s / dt);
  const std::uint64_t m = step_count(green, dt);
  if (m == 0) return;
  std::uint64_t m_s = step_count(queue_service, dt);
  // With this cap, the steady phase m − m_s can never be negative.
  if (m_s > m) m_s = m;
  double steady_rate = 0.0;
  if (m_s < m) {
    // The vehicles left after the saturated steps are spread over the rest of the green, never
    // below zero. For example, 22.5 − 100 × 0.05 = 17.5 vehicles over 200 steps gives 0.0875 a
    // step.
    steady_rate = max_keep_first(vehicles_per_cycle - static_cast<double>(m_s) * saturated_rate, 0.0) /
                  static_cast<double>(m - m_s);
  }
  const std::uint64_t first = wrap(start, n);
  for (std::uint64_t i = 0; i < m; ++i) {
    // Indices wrap past the end of the cycle. A green spanning more than n steps adds to the same
    // steps again.
    profile[(first + i % n) % n] += i < m_s ? saturated_rate : steady_rate;
  }
}

}  // namespace

Result<void> check_profile_steps(std::string_view cycle_key, double cycle_s, std::string_view time_step_key,
                                 double time_step_s, std::uint64_t steps) {
  if (steps <= kMaxProfileSteps) return {};
  return fail(std::string(cycle_key) + " " + text::display(cycle_s) + " / " + std::string(time_step_key) + " " +
              text::display(time_step_s) + " gives " + text::display(steps) +
              " time steps per cycle, above the limit of " + text::display(kMaxProfileSteps));
}

// Feeds the total-green bound in check_arrival_profile_size.
std::uint64_t green_steps(const std::vector<MovementDischarge>& discharges, double time_step_s) {
  std::uint64_t total = 0;
  for (const MovementDischarge& d : discharges) {
    // Zero, negative and NaN greens discharge nothing, so they cost no steps.
    if (!(d.green_duration_s > 0.0)) continue;
    const std::uint64_t m = step_count(d.green_duration_s, time_step_s);
    // The test m > UINT64_MAX − total detects an overflowing sum before adding, and pins the total
    // at the maximum instead.
    total = m > UINT64_MAX - total ? UINT64_MAX : total + m;
  }
  return total;
}

Result<void> check_arrival_profile_size(const std::vector<MovementDischarge>& discharges, std::uint64_t steps,
                                        double time_step_s, const ProfileKeys* keys) {
  if (steps > kMaxProfileSteps) {
    return fail("arrival profile of " + text::display(steps) + " time steps per cycle exceeds the limit of " +
                text::display(kMaxProfileSteps));
  }
  // "cycle_length_s 100 / flow_profile_time_step_s 0.001" and the like.
  const auto time_step = [keys] {
    return std::string(keys->time_step) + " " + text::display(keys->time_step_s);
  };
  // Reports the first movement whose single green exceeds kMaxProfileSteps.
  for (std::size_t i = 0; i < discharges.size(); ++i) {
    const double green = discharges[i].green_duration_s;
    if (!(green > 0.0)) continue;
    const std::uint64_t m = step_count(green, time_step_s);
    if (m <= kMaxProfileSteps) continue;
    if (!keys) {
      return fail("upstream discharge " + text::display(i) + ": green_duration_s spans " + text::display(m) +
                  " time steps, above the limit of " + text::display(kMaxProfileSteps));
    }
    return fail(std::string(keys->discharges) + "[" + text::display(i) + "]: green_duration_s " +
                text::display(green) + " / " + time_step() + " gives " + text::display(m) +
                " time steps, above the limit of " + text::display(kMaxProfileSteps));
  }
  // Comparing against the quotient avoids forming size × steps before it is known to fit. For
  // example, 3,000 steps allow at most 3,333 movements. The steps > 0 guard prevents a division by
  // zero.
  if (steps > 0 && discharges.size() > kMaxProfileMovementSteps / steps) {
    if (!keys) {
      return fail("upstream discharges: " + text::display(discharges.size()) + " movements over " +
                  text::display(steps) + " time steps exceed the limit of " +
                  text::display(kMaxProfileMovementSteps) + " movement steps");
    }
    // Both factors within memory and 10^5: no overflow.
    const std::uint64_t product = static_cast<std::uint64_t>(discharges.size()) * steps;
    return fail(std::string(keys->discharges) + ": " + text::display(discharges.size()) + " movements x " +
                text::display(steps) + " time steps per cycle (" + std::string(keys->cycle) + " " +
                text::display(keys->cycle_s) + " / " + time_step() + ") = " + text::display(product) +
                " movement steps exceed the limit of " + text::display(kMaxProfileMovementSteps));
  }
  // Within the bounds above: at most 10^5 green steps a movement.
  if (const std::uint64_t greens = green_steps(discharges, time_step_s); greens > kMaxProfileGreenSteps) {
    const std::string list = keys ? std::string(keys->discharges) : std::string("upstream discharges");
    const std::string of = keys ? " of " + time_step() : std::string();
    return fail(list + ": green_duration_s of " + text::display(discharges.size()) + " movements spans " +
                text::display(greens) + " time steps" + of + " in all, above the limit of " +
                text::display(kMaxProfileGreenSteps));
  }
  return {};
}

std::vector<double> combined_arrival_profile(const std::vector<MovementDischarge>& discharges, std::uint64_t steps,
                                             double uniform_volume_veh_h, double time_step_s, double travel_time_s) {
  const std::uint64_t n = steps;
  std::vector<double> arrivals(n, 0.0);
  if (n == 0) return arrivals;
  const double dt = time_step_s;
  if (!discharges.empty()) {
    // Smoothing factor and platoon shift, with the travel time in steps.
    const double w = max_keep_first(dt, 0.000000001);
    const double t_s = travel_time_s / w;
    // For example, dt = 1 s and a 20 s travel time give t_s = 20 and f = 1 / (1 + 2.76 + 0.315) ≈
    // 0.245.
    const double f = 1.0 / (1.0 + 0.138 * t_s + 0.315 / w);
    // Continuing that example, round(20 − 4.075 + 1.25) = 17 steps, reduced into [0, n).
    const std::uint64_t shift = wrap(saturating_round<std::int64_t>(t_s - 1.0 / f + 1.25), n);
    // The same buffers serve every pass of every movement: a pass costs its
    // steps and nothing more, however short the cycle.
    std::vector<double> discharge(n), previous(n), current(n);
    for (const MovementDischarge& d : discharges) {
      discharge_profile(d, n, dt, discharge);
      std::fill(previous.begin(), previous.end(), 0.0);
      // Each pass runs around the cycle once, seeded with the last step of the previous pass, so
      // the cyclic profile converges. There are at most 100 passes.
      for (int pass = 0; pass < 100; ++pass) {
        double carried = previous[n - 1];
        double change = 0.0;
        std::uint64_t source = n - shift;  // step j draws on step j - shift of the discharge
        // A shift of 0 makes source equal n, so it restarts at step 0. For example, with n = 100
        // and a shift of 17, step 0 reads discharge step 83.
        if (source == n) source = 0;
        for (std::uint64_t j = 0; j < n; ++j) {
          current[j] = f * discharge[source] + (1.0 - f) * carried;
          carried = current[j];
          change += std::fabs(current[j] - previous[j]);
          if (++source == n) source = 0;
        }
        // After the swap, previous holds the latest pass, whether the loop stops here or runs
        // again.
        previous.swap(current);
        if (change < 0.000000000001) break;
      }
      // The converged profile is added, or the 100th pass if it never converges.
      for (std::uint64_t j = 0; j < n; ++j) arrivals[j] += previous[j];
    }
  }
  if (uniform_volume_veh_h > 0.0) {
    // For example, 360 veh/h at 1 s steps adds 0.1 vehicles to every step.
    const double per_step = uniform_volume_veh_h * dt / 3600.0;
    for (double& a : arrivals) a += per_step;
  }
  return arrivals;
}

double proportion_arriving_green(const std::vector<double>& profile, std::int64_t start, std::uint64_t green_steps) {
  const std::uint64_t n = profile.size();
  if (n == 0) return 0.0;
  double total = 0.0;
  for (double a : profile) total += a;
  // This guard prevents dividing by a zero total.
  if (total <= 0.0) return 0.0;
  // The window is capped at the cycle so that no step is counted twice.
  const std::uint64_t m = green_steps < n ? green_steps : n;
  const std::uint64_t first = wrap(start, n);
  double green = 0.0;
  for (std::uint64_t i = 0; i < m; ++i) green += profile[(first + i) % n];
  return clamp_keep_nan(green / total, 0.0, 1.0);
}

}  // namespace hcm::urban_segments

namespace hcm::urban_segments {

void check_discharge(utils::RangeCheck& check, const MovementDischarge& m, std::string_view cycle_key,
                     std::optional<double> cycle_s) {
  // A green (or a queue that clears) longer than its cycle cannot run.
  const utils::Interval within = cycle_s ? utils::closed(0.0, *cycle_s) : utils::kNonNegative;
  const std::string note = cycle_s ? "at most " + std::string(cycle_key) : std::string();
  // green_start_s accepts any finite value because discharge_profile reduces the start modulo the
  // cycle.
  check("discharge_volume_veh_h", m.discharge_volume_veh_h, utils::kNonNegative)
       ("saturation_flow_veh_h", m.saturation_flow_veh_h, utils::kNonNegative)
       ("green_start_s", m.green_start_s, utils::kAnyFinite)
       ("green_duration_s", m.green_duration_s, within, note)
       ("queue_service_time_s", m.queue_service_time_s, within, note);
}

}  // namespace hcm::urban_segments
