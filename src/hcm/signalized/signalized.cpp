// The signalized intersection document, its result queries, the
// right-turn-on-red estimate and the text forms. The analysis itself is in
// analysis.cpp.
#include "hcm/signalized/signalized.hpp"

#include "hcm/signalized/approach_index.hpp"

#include "hcm/utils/json/json.hpp"
#include "hcm/utils/numeric.hpp"
#include "hcm/utils/strings.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::signalized {

namespace json = utils::json;
namespace text = utils::text;

Result<SignalizedIntersection> SignalizedIntersection::from_json(std::string_view doc) {
  return json::read<SignalizedIntersection>(doc);
}

std::string to_json(const SignalizedIntersection& si) { return json::write(si); }

std::string lane_groups_json(const SignalizedIntersection& si) { return json::write(si.lane_groups); }

LevelOfService los_from_delay(double d) { return common::signalized_los(d); }

Result<const ApproachResult*> approach_result(const SignalizedIntersection& si, std::string_view direction) {
  const std::string upper = utils::ascii_upper(direction);
  for (const ApproachResult& r : si.approach_results) {
    if (common::intersection::name(r.direction) == upper) return &r;
  }
  return fail("no approach " + std::string(direction));
}

FirstApproaches first_approaches(const std::vector<SignalApproach>& approaches) {
  FirstApproaches first;
  for (std::size_t i = 0; i < approaches.size(); ++i) {
    std::optional<std::size_t>& slot = first[static_cast<std::size_t>(approaches[i].direction)];
    if (!slot) slot = i;
  }
  return first;
}

const SignalApproach* first_with(const SignalizedIntersection& si, Direction d) {
  for (const SignalApproach& a : si.approaches) {
    if (a.direction == d) return &a;
  }
  return nullptr;
}

namespace {

// The cross-street approach whose protected left turn runs while the
// subject approach may turn right on red.
constexpr Direction complementary(Direction d) {
  switch (d) {
    case Direction::NB: return Direction::WB;
    case Direction::SB: return Direction::EB;
    case Direction::EB: return Direction::NB;
    case Direction::WB: return Direction::SB;
  }
  return Direction::NB;
}

// The estimate for approach `a` from its own right-turn volume and the
// protected left turn of `b`, the first cross-street approach (or none).
double rtor_estimate(const SignalApproach& a, const SignalApproach* b) {
  if (a.exclusive_right_lanes == 0 || b == nullptr) return 0.0;
  if (b->left_turn_mode != LeftTurnMode::Protected && b->left_turn_mode != LeftTurnMode::ProtectedPermitted) {
    return 0.0;
  }
  const double left = b->volume_left / phf_of(*b);
  const double right = a.volume_right / phf_of(a);
  return utils::max_keep_first(0.0, utils::min_keep_first(left, right));
}

}  // namespace

double estimate_rtor_volume(const SignalizedIntersection& si, Direction d) {
  const SignalApproach* a = first_with(si, d);
  if (a == nullptr) return 0.0;
  return rtor_estimate(*a, first_with(si, complementary(d)));
}

Result<double> estimate_rtor_volume(const SignalizedIntersection& si, std::string_view direction) {
  const std::string upper = utils::ascii_upper(direction);
  for (Direction d : {Direction::NB, Direction::SB, Direction::EB, Direction::WB}) {
    if (common::intersection::name(d) == upper) return estimate_rtor_volume(si, d);
  }
  return fail("unknown direction " + upper);
}

void apply_rtor_estimates(SignalizedIntersection& si) {
  const FirstApproaches first = first_approaches(si.approaches);
  // Each approach without a supplied flow gets the estimate from its own
  // inputs; the estimate reads no `volume_rtor`, so the order of the writes
  // does not matter.
  for (SignalApproach& a : si.approaches) {
    if (!(a.volume_rtor <= 0.0)) continue;  // supplied (or not a number)
    const std::optional<std::size_t> b = first[static_cast<std::size_t>(complementary(a.direction))];
    a.volume_rtor = rtor_estimate(a, b ? &si.approaches[*b] : nullptr);
  }
}

std::string str(const SignalizedIntersection& si) {
  if (!si.intersection_delay_s || !si.intersection_los) return "Signalized intersection (not yet analyzed)";
  return "Signalized intersection: control delay " + text::fixed(*si.intersection_delay_s, 1) + " s/veh, LOS " +
         std::string(common::name(*si.intersection_los));
}

std::string repr(const SignalizedIntersection& si) {
  return "SignalizedIntersection(cycle=" + text::fixed(si.cycle_length_s, 1) +
         "s, approaches=" + std::to_string(si.approaches.size()) +
         ", delay=" + text::debug(si.intersection_delay_s) + ", los=" + common::debug(si.intersection_los) + ")";
}

}  // namespace hcm::signalized
