#pragma once
// The two study-wide inputs the unsignalized intersection methods (TWSC,
// AWSC, roundabouts) share, each checked by `analyze` before any work and by
// the binding's setter before it stores a value.
#include <optional>

#include "hcm/utils/result.hpp"

namespace hcm::common {

// A PHF from 0.25 to 1; 0 or none stands for a PHF not given (the volumes
// are flow rates).
Result<void> check_phf(const std::optional<double>& phf);

// An analysis period T above 0 (the delay and queue equations divide by T).
Result<void> check_analysis_period(double analysis_period_h);

}  // namespace hcm::common
