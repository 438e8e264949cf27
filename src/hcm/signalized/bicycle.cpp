#include "hcm/signalized/bicycle.hpp"

#include <limits>

#include "hcm/signalized/pedestrian.hpp"
#include "hcm/utils/json/json.hpp"
#include "hcm/utils/numeric.hpp"

namespace hcm::signalized::bicycle {

BicycleIntersectionAnalysis analyze(const BicycleIntersection& b) {
  BicycleIntersectionAnalysis r;
  const double C = b.cycle_length_s;
  const double p = C > 0.0 ? b.effective_green_s / C : 0.0;
  r.capacity = b.saturation_flow * p;
  const double x = r.capacity > 0.0 ? utils::min_keep_first(b.bicycle_flow / r.capacity, 1.0) * p : p;
  const double red = 1.0 - p;
  // A movement that never sees red has no delay: the limit of the delay as g
  // reaches C, also where the flow saturates it (1 - x then shrinks with red).
  if (red == 0.0) {
    r.delay = 0.0;
  } else {
    r.delay = 1.0 - x > 0.0 ? 0.5 * C * red * red / (1.0 - x) : std::numeric_limits<double>::infinity();
  }
  constexpr double k = -0.2144;
  r.f_w = 0.0153 * b.cross_street_width_ft + k * b.total_width_ft;
  r.f_v = 0.0066 * (b.v_left + b.v_through + b.v_right) / (4.0 * b.num_through_lanes);
  r.los_score = 4.1324 + r.f_w + r.f_v;
  r.los = pedestrian::los_from_score(r.los_score);
  return r;
}

Result<std::string> analyze_json(std::string_view config_json) {
  auto cfg = utils::json::read<BicycleIntersection>(config_json);
  if (!cfg) return fail("invalid bicycle config: " + cfg.error());
  if (auto ok = check_inputs(*cfg); !ok) return fail(ok.error());
  return utils::json::write(analyze(*cfg));
}

}  // namespace hcm::signalized::bicycle
