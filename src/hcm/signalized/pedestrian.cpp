/*
 * Scores pedestrian level of service at a signalized crossing and computes the delay of a crossing
 * made in two stages. analyze turns cycle, walk setting, crossed-street volume, lane counts,
 * turning flows and speed into factors whose sum is graded A to F. The JSON entry points parse a
 * config and run check_inputs before analysing.
 */
#include "hcm/signalized/pedestrian.hpp"

#include <cmath>

#include "hcm/utils/json/json.hpp"

namespace hcm::signalized::pedestrian {

LevelOfService los_from_score(double score) {
  if (score <= 2.0) return LevelOfService::A;
  if (score <= 2.75) return LevelOfService::B;
  if (score <= 3.5) return LevelOfService::C;
  if (score <= 4.25) return LevelOfService::D;
  if (score <= 5.0) return LevelOfService::E;
  return LevelOfService::F;
}

PedestrianIntersectionAnalysis analyze(const PedestrianIntersection& p) {
  PedestrianIntersectionAnalysis r;
  const double C = p.cycle_length_s;
  r.effective_walk_s = p.walk_setting_s + kEffectiveWalkExtensionS;
  const double red = C - r.effective_walk_s;
  // Uniform wait over the red: with C = 90 s and an effective walk of 10 s, red = 80 and delay =
  // 6400 / 180 ≈ 35.6 s. A zero cycle gives 0 rather than dividing by zero.
  r.delay = C > 0.0 ? red * red / (2.0 * C) : 0.0;
  // A quarter of the hourly volume is a 15-minute count, spread over the crossed lanes; no lanes
  // gives 0.
  r.n15_per_lane = p.crossed_street_lanes > 0.0 ? 0.25 * p.crossed_street_volume_sum / p.crossed_street_lanes : 0.0;
  r.f_w = 0.681 * std::pow(p.lanes_crossed, 0.514);
  constexpr double k = -0.1946;
  r.f_v = 0.00569 * (p.v_lt_perm + p.v_rtor) * 0.25 - p.num_rtci * (0.0027 * r.n15_per_lane + k);
  r.f_s = 0.00013 * r.n15_per_lane * p.speed_85_mph;
  // Zero delay adds nothing instead of taking the logarithm of zero.
  r.f_delay = r.delay > 0.0 ? 0.0401 * std::log(r.delay) : 0.0;
  r.los_score = 0.5997 + r.f_w + r.f_v + r.f_s + r.f_delay;
  r.los = los_from_score(r.los_score);
  return r;
}

namespace {
// Remainder with the sign of the divisor's magnitude: 0 <= mod(a, C) < |C|.
double mod(double a, double C) {
  double m = std::fmod(a, C);
  if (m < 0.0) m += std::fabs(C);
  return m;
}
}  // namespace

double two_stage_delay(const TwoStageCrossing& t) {
  const double C = t.cycle_length_s;
  const double Gx = t.walk_setting_x_s + 4.0;
  const double Gy = t.walk_setting_y_s + 4.0;
  const double walk = t.walk_speed_fps > 0.0 ? t.first_stage_distance_ft / t.walk_speed_fps : 0.0;
  // Time from arriving at the second stage to its walk start, wrapped into [0, C).
  const double o = mod(mod(t.walk_start_y_s - t.walk_start_x_s, C) - walk, C);
  double d2;
  if (Gx > o) {
    if (Gx > Gy + o) {
      d2 = ((Gx - Gy - o) * (C - Gx) + 0.5 * (Gx - Gy) * (Gx - Gy)) / Gx;
    } else if (C >= Gy + o) {
      d2 = 0.5 * o * o / Gx;
    } else {
      d2 = 0.5 * (C - Gy) * (C - Gy) / Gx;
    }
  } else if (C > Gy + o) {
    d2 = o - 0.5 * Gx;
  } else if (Gx + C < Gy + o) {
    d2 = 0.0;
  } else {
    const double span = Gx - Gy - o + C;
    d2 = ((o - Gx) * span + 0.5 * span * span) / Gx;
  }
  const double r_x = C - Gx;
  const double w = o < C - Gy ? o : 0.0;
  // First-stage red delay, plus the second-stage wait w for those arriving in red, plus d2 for
  // those arriving during green.
  return r_x * r_x / (2.0 * C) + (r_x / C) * w + (1.0 - r_x / C) * d2;
}

Result<std::string> analyze_json(std::string_view config_json) {
  auto cfg = utils::json::read<PedestrianIntersection>(config_json);
  // A parse failure is prefixed, while a check_inputs failure passes on its own message.
  if (!cfg) return fail("invalid pedestrian config: " + cfg.error());
  if (auto ok = check_inputs(*cfg); !ok) return fail(ok.error());
  return utils::json::write(analyze(*cfg));
}

Result<double> two_stage_delay_json(std::string_view config_json) {
  auto cfg = utils::json::read<TwoStageCrossing>(config_json);
  if (!cfg) return fail("invalid two-stage config: " + cfg.error());
  if (auto ok = check_inputs(*cfg); !ok) return fail(ok.error());
  return two_stage_delay(*cfg);
}

}  // namespace hcm::signalized::pedestrian
