/*
 * Refuses a critical headway below half its follow-up headway through a shared range check.
 */
#include "hcm/common/gap_acceptance.hpp"

#include <string>

namespace hcm::common {

void check_critical_headway(utils::RangeCheck& c, std::string_view critical_key, double critical_headway,
                            std::string_view followup_key, double followup_headway) {
  if (!c.ok()) return;
  const std::string note = "at least " + std::string(followup_key) + " / 2";
  // Example: a follow-up headway of 3.3 s sets the floor at 1.65 s.
  c(critical_key, critical_headway, utils::at_least(followup_headway / 2.0), note);
}

}  // namespace hcm::common
