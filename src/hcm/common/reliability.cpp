#include "hcm/common/reliability.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "hcm/utils/numeric.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::common {
namespace {

using Observations = std::span<const TravelTimeObservation>;
// A private sorted list. It holds copies of the observations rather than
// pointers to them: the walks then read TTI and weight in order instead of
// jumping through the caller's list, and the caller's list stays untouched.
using Order = std::vector<TravelTimeObservation>;

// Slack below a percentile's target weight, so that a target falling exactly
// on a cumulative weight returns that observation, not the next one; also the
// point at which the misery budget counts as spent.
constexpr double kWeightSlack = 1e-12;
constexpr double kMiseryShare = 0.05;
constexpr double kRatingMaxTti = 1.33;  // inclusive
constexpr double kAboveTti = 2.0;       // exclusive

// W: every weight, in list order, from +0.0.
double total_weight(Observations obs) {
  double w = 0.0;
  for (const auto& o : obs) w += o.weight;
  return w;
}

// A zero weight contributes nothing, even against an infinite or NaN value,
// so it never turns a weighted sum into NaN. For finite values skipping the
// term changes no bit: the sum starts from +0.0 and adding a signed zero to it
// is exact.
void add_weighted(double& sum, double value, double weight) {
  if (weight != 0.0) sum += value * weight;
}

// Square root of a weighted mean square that rounding or a NaN may have pushed
// out of range: sqrt(max(q, 0)), with a NaN q giving 0.
double root_of_mean_square(double q) { return q > 0.0 ? std::sqrt(q) : 0.0; }

// Ascending order, stable: equal TTIs keep their list order, and NaN TTIs
// (which compare with nothing) come after every number, in list order.
Order ascending(Observations obs) {
  Order order(obs.begin(), obs.end());
  std::stable_sort(order.begin(), order.end(),
                   [](const TravelTimeObservation& a, const TravelTimeObservation& b) {
                     return utils::total_less(a.tti, b.tti);
                   });
  return order;
}

// Descending order, stable, built from the ascending one in linear time
// instead of a second sort: the runs of equal TTIs are taken from the largest
// down, each run kept in list order. NaN TTIs stay last, in list order, so
// the misery budget draws on them only after every number.
Order descending_from(const Order& asc) {
  const auto numbers_end = std::partition_point(
      asc.begin(), asc.end(), [](const TravelTimeObservation& o) { return !std::isnan(o.tti); });
  Order desc;
  desc.reserve(asc.size());
  auto run_end = numbers_end;
  while (run_end != asc.begin()) {
    auto run_begin = std::prev(run_end);
    while (run_begin != asc.begin() && std::prev(run_begin)->tti == run_begin->tti) --run_begin;
    desc.insert(desc.end(), run_begin, run_end);
    run_end = run_begin;
  }
  desc.insert(desc.end(), numbers_end, asc.end());
  return desc;
}

// Percentile walk over the ascending order: the TTI of the first observation
// whose running weight reaches the target, else the last one. With W = 0 the
// target is -1e-12 and the smallest TTI answers every percentile; a NaN p or
// W leaves the target NaN and the last observation answers.
double percentile_of(const Order& asc, double w, double p) {
  if (asc.empty()) return 0.0;
  const double target = utils::clamp_keep_nan(p / 100.0, 0.0, 1.0) * w - kWeightSlack;
  double running = 0.0;
  for (const auto& o : asc) {
    running += o.weight;
    if (target <= running) return o.tti;
  }
  return asc.back().tti;
}

// Weighted mean TTI of the worst `share` of the weight: observations are
// taken whole from the top of the descending order until the budget is nearly
// spent, the last one only in part.
double mean_of_worst(const Order& desc, double w, double share) {
  if (desc.empty()) return 0.0;
  const double budget = share * w;
  double remaining = budget;
  double sum = 0.0;
  for (const auto& o : desc) {  // at least the first, even with no budget
    const double take = utils::min_ignore_nan(o.weight, remaining);
    remaining = remaining - take;
    add_weighted(sum, o.tti, take);
    if (remaining <= kWeightSlack) break;
  }
  return budget > 0.0 ? sum / budget : 0.0;
}

}  // namespace

double TravelTimeDistribution::percentile(double p) const {
  if (observations_.empty()) return 0.0;
  return percentile_of(ascending(observations_), total_weight(observations_), p);
}

double TravelTimeDistribution::misery_index() const {
  if (observations_.empty()) return 0.0;
  return mean_of_worst(descending_from(ascending(observations_)), total_weight(observations_),
                       kMiseryShare);
}

ReliabilityMetrics TravelTimeDistribution::metrics() const {
  ReliabilityMetrics m;
  if (observations_.empty()) return m;

  // One ascending order serves the three percentiles and, turned round, the
  // misery index; the orders depend only on the list, so sharing them gives
  // the same results as sorting per measure.
  const Observations obs = observations_;
  const double w = total_weight(obs);
  // "No weight" is the plain comparison: a NaN W fails it and the formulas
  // then carry the NaN.
  const bool no_weight = w <= 0.0;

  double weighted_tti = 0.0;
  double tti_max = 0.0;
  double rating_weight = 0.0;
  double above_weight = 0.0;
  double semi_square = 0.0;
  for (const auto& o : obs) {
    add_weighted(weighted_tti, o.tti, o.weight);
    tti_max = utils::max_ignore_nan(tti_max, o.tti);
    if (o.tti <= kRatingMaxTti) rating_weight += o.weight;
    if (o.tti > kAboveTti) above_weight += o.weight;
    // Excess over free flow; a NaN TTI has none.
    const double excess = o.tti - 1.0;
    const double d = excess > 0.0 ? excess : 0.0;
    add_weighted(semi_square, d * d, o.weight);
  }
  const double mean = no_weight ? 0.0 : weighted_tti / w;

  double mean_square = 0.0;
  for (const auto& o : obs) {
    const double d = o.tti - mean;
    add_weighted(mean_square, d * d, o.weight);
  }

  const Order asc = ascending(obs);
  m.tti_mean = mean;
  m.tti_50 = percentile_of(asc, w, 50.0);
  m.tti_80 = percentile_of(asc, w, 80.0);
  m.tti_95 = percentile_of(asc, w, 95.0);
  m.tti_max = tti_max;
  m.misery_index = mean_of_worst(descending_from(asc), w, kMiseryShare);
  if (!no_weight) {
    m.reliability_rating = 100.0 * rating_weight / w;
    m.semi_std_dev = root_of_mean_square(semi_square / w);
    m.std_dev = root_of_mean_square(mean_square / w);
    m.pct_tti_above_2 = 100.0 * above_weight / w;
  }
  m.num_observations = obs.size();
  m.total_weight = w;
  return m;
}

std::string to_json(const ReliabilityMetrics& m) {
  using M = ReliabilityMetrics;
  // Every member but the integer count, in field order.
  static constexpr std::array<std::pair<std::string_view, double M::*>, 10> kLeading{{
      {"tti_mean", &M::tti_mean},
      {"tti_50", &M::tti_50},
      {"tti_80", &M::tti_80},
      {"tti_95", &M::tti_95},
      {"tti_max", &M::tti_max},
      {"misery_index", &M::misery_index},
      {"reliability_rating", &M::reliability_rating},
      {"semi_std_dev", &M::semi_std_dev},
      {"std_dev", &M::std_dev},
      {"pct_tti_above_2", &M::pct_tti_above_2},
  }};
  std::string out;
  out.reserve(320);
  out += '{';
  for (const auto& [key, field] : kLeading) {
    out += '"';
    out += key;
    out += "\":";
    utils::text::append_json_number(out, m.*field);
    out += ',';
  }
  out += "\"num_observations\":";
  out += std::to_string(m.num_observations);
  out += ",\"total_weight\":";
  utils::text::append_json_number(out, m.total_weight);
  out += '}';
  return out;
}

}  // namespace hcm::common
