// The accepted range of every input of a two-lane highway, checked when its
// records are built.
#include <string>

#include "hcm/twolanehighways/twolanehighways.hpp"
#include "hcm/utils/ranges.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::twolanehighways {

// Each call on c names a field, its value and its accepted range; the calls chain on the one
// checker, and c.result() gives the outcome of them all.
Result<void> check_inputs(const SubSegment& s) {
  utils::RangeCheck c;
  // design_rad may be zero or negative: horizontal_class reads any radius not above 0 as a
  // tangent.
  c("length", s.length, utils::kNonNegative)("design_rad", s.design_rad, utils::kAnyFinite)
   ("central_angle", s.central_angle, utils::kAnyFinite)("sup_ele", s.sup_ele, utils::closed(-100.0, 100.0));
  return c.result();
}

Result<void> check_inputs(const Segment& s) {
  utils::RangeCheck c;
  // passing_type is held to 0, 1 and 2, the three passing types by which the length ranges and
  // model tables are indexed.
  c("passing_type", s.passing_type, utils::closed(0.0, 2.0))("length", s.length, utils::kNonNegative)
   ("grade", s.grade, utils::closed(-100.0, 100.0))("spl", s.spl, utils::kPositive)
   ("volume", s.volume, utils::kNonNegative)("volume_op", s.volume_op, utils::kNonNegative)
   ("phf", s.phf, utils::kPeakHourFactor)("phv", s.phv, utils::kPercent);
  return c.result();
}

Result<void> check_inputs(const TwoLaneHighways& f) {
  utils::RangeCheck c;
  // l_de_given is reported under the name l_de.
  c("lane_width", f.lane_width, utils::kPositive)("shoulder_width", f.shoulder_width, utils::kNonNegative)
   ("apd", f.apd, utils::kNonNegative)("pmhvfl", f.pmhvfl, utils::kNonNegative)("l_de", f.l_de_given, utils::kNonNegative);
  return c.result();
}

}  // namespace hcm::twolanehighways
