/*
 * Computes the heavy-vehicle and grade factor and refuses grades that would drive it to zero or
 * below.
 */
#include "hcm/common/heavy_vehicle_grade.hpp"

#include <cmath>
#include <string>

#include "hcm/utils/text.hpp"

namespace hcm::common {

double f_hvg(double pct_heavy_vehicles, double grade_pct) {
  double a, b;
  if (grade_pct < 0.0) {
    a = 0.79;
    b = 2.07 * grade_pct;
  } else {
    a = 0.78;
    b = 0.31 * grade_pct * grade_pct;
  }
  return (100.0 - pct_heavy_vehicles * a - b) / 100.0;
}

void check_grade(utils::RangeCheck& c, double grade_pct, std::string_view share_key, double share) {
  if (!c.ok() || f_hvg(share, grade_pct) > 0.0) return;
  // The steepest upgrade solves 0.78 P + 0.31 G^2 = 100; with P = 10, sqrt(92.2 / 0.31) gives
  // about 17.246, shown as 17.24.
  const double steepest = std::sqrt((100.0 - 0.78 * share) / 0.31);
  c.refuse_if(true, "grade_pct", grade_pct,
              "below " + utils::text::fixed(std::floor(steepest * 100.0) / 100.0, 2) + " with " +
                  std::string(share_key) + " " + utils::text::display(share) +
                  " (f_HVg = (100 - 0.78 P_HV - 0.31 G^2) / 100 above 0)");
}

}  // namespace hcm::common
