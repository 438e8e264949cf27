#include "hcm/common/atdm.hpp"

#include <cmath>
#include <string>
#include <utility>

#include "hcm/utils/numeric.hpp"
#include "hcm/utils/ranges.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::common {

Result<double> alinea_metering_rate(std::uint32_t metered_lanes, double downstream_capacity_veh_h,
                                    double upstream_volume_veh_h, double ramp_volume_veh_h,
                                    double ramp_queue_prev_veh, double ramp_queue_storage_veh,
                                    double min_rate_veh_h_ln, double max_rate_veh_h_ln) {
  // Rates, flows, queues and capacities are 0 or more: a negative bound
  // would meter at a negative rate.
  const std::pair<const char*, double> not_negative[] = {
      {"downstream_capacity_veh_h", downstream_capacity_veh_h}, {"upstream_volume_veh_h", upstream_volume_veh_h},
      {"ramp_volume_veh_h", ramp_volume_veh_h},                 {"ramp_queue_prev_veh", ramp_queue_prev_veh},
      {"ramp_queue_storage_veh", ramp_queue_storage_veh},       {"min_rate_veh_h_ln", min_rate_veh_h_ln},
      {"max_rate_veh_h_ln", max_rate_veh_h_ln}};
  utils::RangeCheck c;
  for (const auto& [key, v] : not_negative) c(key, v, utils::kNonNegative);
  if (!c.ok()) return fail(std::move(c.result().error()));
  if (metered_lanes == 0) return max_rate_veh_h_ln;
  c.refuse_if(min_rate_veh_h_ln > max_rate_veh_h_ln, "min_rate_veh_h_ln", min_rate_veh_h_ln,
              "at most max_rate_veh_h_ln (" + utils::text::display(max_rate_veh_h_ln) + ")");
  if (!c.ok()) return fail(std::move(c.result().error()));
  const double lanes = metered_lanes;
  const double spare_capacity = (downstream_capacity_veh_h - upstream_volume_veh_h) / lanes;
  const double queue_limited =
      (ramp_volume_veh_h + ramp_queue_prev_veh - ramp_queue_storage_veh) / lanes;
  // A full ramp queue overrides a congested mainline; a NaN term yields to the
  // other, and only two NaN terms leave the rate NaN (the clamp keeps it).
  const double rate = utils::max_ignore_nan(spare_capacity, queue_limited);
  return utils::clamp_keep_nan(rate, min_rate_veh_h_ln, max_rate_veh_h_ln);
}

}  // namespace hcm::common
