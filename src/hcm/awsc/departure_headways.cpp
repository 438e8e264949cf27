// Steps 5-11 of the AWSC method: the departure headway of every lane by
// fixed-point iteration over the degree-of-conflict probabilities.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "hcm/awsc/awsc.hpp"
#include "hcm/utils/numeric.hpp"

namespace hcm::awsc {
namespace {

using utils::clamp_keep_nan;
using utils::max_ignore_nan;
using utils::min_keep_first;

constexpr double kStartHeadway = 3.2;  // s, Step 5
constexpr std::uint32_t kMaxPasses = 100;
constexpr double kAlpha = 0.01;  // probability adjustment factor, Step 8

// Saturation headways (s) of groups 1 to 4b by degree-of-conflict case 1-5.
constexpr double kSaturationHeadwaySingleLane[5][6] = {
    // G1   G2   G3a   G3b   G4a   G4b
    {3.9, 3.9, 4.0, 4.3, 4.0, 4.5},
    {4.7, 4.7, 4.8, 5.1, 4.8, 5.3},
    {5.8, 5.8, 5.9, 6.2, 5.9, 6.4},
    {7.0, 7.0, 7.1, 7.4, 7.1, 7.6},
    {9.6, 9.6, 9.7, 10.0, 9.7, 10.2},
};

// Saturation headways (s) of groups 5 and 6 by case and k, the number of
// occupied lanes on the other approaches. Row r of a case holds k = k_min + r;
// its last row also serves every larger k.
struct MultilaneCase {
  std::size_t k_min;
  std::size_t rows;
  double g5[4];
  double g6[4];
};
constexpr MultilaneCase kSaturationHeadwayMultilane[5] = {
    {0, 1, {4.5}, {4.5}},
    {1, 3, {5.0, 6.2, 6.2}, {6.0, 6.8, 7.4}},
    {1, 3, {6.4, 7.2, 7.2}, {6.6, 7.3, 7.8}},
    {2, 4, {7.6, 7.8, 9.0, 9.0}, {8.1, 8.7, 9.6, 12.3}},
    {3, 4, {9.7, 9.7, 10.0, 11.5}, {10.0, 11.1, 11.4, 13.3}},
};

// `case_index` 0-4 stands for cases 1-5.
double saturation_headway(GeometryGroup g, std::size_t case_index, std::size_t k) {
  if (g == GeometryGroup::G5 || g == GeometryGroup::G6) {
    const MultilaneCase& row = kSaturationHeadwayMultilane[case_index];
    // Every combination of a case occupies at least k_min lanes.
    std::size_t r = k - row.k_min;
    if (r >= row.rows) r = row.rows - 1;
    return g == GeometryGroup::G5 ? row.g5[r] : row.g6[r];
  }
  return kSaturationHeadwaySingleLane[case_index][static_cast<std::size_t>(g)];
}

// Degree-of-conflict case (0-4 for cases 1-5) from the occupied lane counts
// on the opposing, left and right approaches.
std::size_t conflict_case(std::size_t o, std::size_t l, std::size_t r) {
  const std::size_t sides = (o > 0) + (l > 0) + (r > 0);
  switch (sides) {
    case 0: return 0;
    case 1: return o > 0 ? 1 : 2;
    case 2: return 3;
    default: return 4;
  }
}

// One combination of occupied lanes: its saturation headway and its
// adjusted probability.
struct Term {
  double h_sat;
  double weight;
};

}  // namespace

void Awsc::iterate_departure_headways(double tolerance) {
  std::size_t widest = 0;
  for (Approach d : kApproaches) {
    if (approach(d).lanes.size() > widest) widest = approach(d).lanes.size();
  }
  // Lanes per approach taking part in the conflicts, and K = 2^n - 1.
  const std::size_t n = widest >= 3 ? 3 : 2;
  const double K = n == 3 ? 7.0 : 3.0;
  const std::size_t lanes_in_play = 3 * n;
  const std::size_t combinations = std::size_t{1} << lanes_in_play;

  std::array<std::vector<double>, 4> flow, headway, next;
  for (Approach d : kApproaches) {
    const auto i = static_cast<std::size_t>(d);
    for (const AwscLane& lane : approach(d).lanes) flow[i].push_back(lane.flow_rate.value_or(0.0));
    headway[i].assign(flow[i].size(), kStartHeadway);
    next[i].assign(flow[i].size(), 0.0);
  }

  struct Combination {
    double p;
    std::size_t case_index;
    std::size_t k;
  };
  std::vector<Combination> list(combinations);
  std::vector<Term> terms;
  terms.reserve(combinations);

  std::uint32_t passes = 0;
  for (;;) {
    // Occupancy of the first n lanes of every approach, from the previous
    // pass; a lane that does not exist is never occupied.
    std::array<std::array<double, 3>, 4> occupancy{};
    for (std::size_t a = 0; a < 4; ++a) {
      for (std::size_t i = 0; i < n && i < flow[a].size(); ++i) {
        const double x = min_keep_first(flow[a][i] * headway[a][i] / 3600.0, 1.0);
        occupancy[a][i] = clamp_keep_nan(x, 0.0, 1.0);
      }
    }

    double largest = 0.0;
    for (Approach d : kApproaches) {
      const auto a = static_cast<std::size_t>(d);
      const AwscApproach& subject = approach(d);
      if (subject.lanes.empty()) continue;

      // The probabilities depend only on the other approaches, so one
      // enumeration serves every lane of the subject approach.
      std::array<double, 9> x{};
      for (std::size_t role = 0; role < 3; ++role) {
        const auto other = static_cast<std::size_t>(kRoles[a][role]);
        for (std::size_t i = 0; i < n; ++i) x[role * n + i] = occupancy[other][i];
      }
      std::array<double, 5> case_sum{};
      for (std::size_t m = 0; m < combinations; ++m) {
        double p = 1.0;
        std::array<std::size_t, 3> occupied{};
        for (std::size_t j = 0; j < lanes_in_play; ++j) {
          if ((m >> j) & 1U) {
            p *= x[j];
            ++occupied[j / n];
          } else {
            p *= 1.0 - x[j];
          }
        }
        const std::size_t c = conflict_case(occupied[0], occupied[1], occupied[2]);
        list[m] = Combination{p, c, occupied[0] + occupied[1] + occupied[2]};
        case_sum[c] += p;
      }

      // Step 8: the adjustments of all combinations add up to zero (the
      // divisors count the combinations of cases 2 to 5).
      const double p2 = case_sum[1], p3 = case_sum[2], p4 = case_sum[3], p5 = case_sum[4];
      const std::array<double, 5> adjustment{
          kAlpha * (p2 + 2.0 * p3 + 3.0 * p4 + 4.0 * p5),
          kAlpha * (p3 + 2.0 * p4 + 3.0 * p5 - p2) / K,
          kAlpha * (p4 + 2.0 * p5 - 3.0 * p3) / (2.0 * K),
          kAlpha * (p5 - 6.0 * p4) / (3.0 * K * K),
          -kAlpha * (10.0 * p5) / (K * K * K),
      };

      // Step 9: every combination of a case takes the case's adjustment, also
      // one that cannot occur (P = 0: a lane that does not exist, carries no
      // flow or is always occupied), so that the adjusted probabilities add
      // up to 1. On single-lane approaches this gives the case totals
      // P(i) + AdjP(i) of the single-lane method. A NaN probability (no
      // number to weigh) contributes nothing.
      const GeometryGroup group = subject.geometry_group.value_or(GeometryGroup::G1);
      terms.clear();
      for (const Combination& c : list) {
        if (!std::isnan(c.p)) {
          terms.push_back(Term{saturation_headway(group, c.case_index, c.k), c.p + adjustment[c.case_index]});
        }
      }

      // Step 10 (Equation 21-28), lane by lane.
      for (std::size_t i = 0; i < subject.lanes.size(); ++i) {
        const double h_adj = subject.lanes[i].headway_adjustment.value_or(0.0);
        double h = 0.0;
        for (const Term& t : terms) h += (t.h_sat + h_adj) * t.weight;
        next[a][i] = h;
        largest = max_ignore_nan(largest, std::fabs(h - headway[a][i]));
      }
    }

    // Step 11: every lane moves to its new headway at once.
    headway.swap(next);
    ++passes;
    if (largest <= tolerance || passes == kMaxPasses) break;
  }

  iterations = passes;
  for (Approach d : kApproaches) {
    const auto a = static_cast<std::size_t>(d);
    std::vector<AwscLane>& lanes = approach(d).lanes;
    for (std::size_t i = 0; i < lanes.size(); ++i) {
      lanes[i].departure_headway = headway[a][i];
      lanes[i].degree_of_utilization = flow[a][i] * headway[a][i] / 3600.0;  // Equation 21-14, not capped
    }
  }
}

}  // namespace hcm::awsc
