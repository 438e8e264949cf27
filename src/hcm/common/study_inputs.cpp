/*
 * Implements the shared study-input checks; each returns an empty result for an acceptable value,
 * else the range check's failure naming the key.
 */
#include "hcm/common/study_inputs.hpp"

#include "hcm/utils/ranges.hpp"

namespace hcm::common {

Result<void> check_phf(const std::optional<double>& phf) {
  // A missing PHF, or 0, means none was given, so the 0.25 to 1 range is not applied.
  if (!phf || *phf == 0.0) return {};
  return utils::RangeCheck()("phf", *phf, utils::kPeakHourFactor, "0: not given").result();
}

Result<void> check_analysis_period(double analysis_period_h) {
  return utils::RangeCheck()("analysis_period_h", analysis_period_h, utils::kPositive).result();
}

}  // namespace hcm::common
