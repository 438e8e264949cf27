#pragma once
// Active traffic and demand management (HCM Chapter 37) helpers shared by the
// chapters that meter ramps per analysis period.
#include <cstdint>

#include "hcm/utils/result.hpp"

namespace hcm::common {

// Locally dynamic ramp-metering rate derived from ALINEA (Equation 37-2),
// veh/h/ln: the larger of the mainline spare capacity per metered lane,
// (C_M - V_M(t)) / N_R, and the rate that keeps the ramp queue within its
// storage, (V_R(t) + Q_R(t-1) - Q_RS) / N_R, held to [min, max]. With no
// metered lane the maximum is returned and nothing else is examined. Fails
// when min > max or either bound is NaN.
Result<double> alinea_metering_rate(std::uint32_t metered_lanes, double downstream_capacity_veh_h,
                                    double upstream_volume_veh_h, double ramp_volume_veh_h,
                                    double ramp_queue_prev_veh, double ramp_queue_storage_veh,
                                    double min_rate_veh_h_ln, double max_rate_veh_h_ln);

}  // namespace hcm::common
