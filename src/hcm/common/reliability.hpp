#pragma once
// Travel-time reliability measures shared by the freeway (HCM Chapter 11) and
// urban street (Chapter 17) reliability methods: a distribution of weighted
// travel-time-index observations and the measures reported from it.
#include <cstdint>
#include <span>
#include <string>

namespace hcm::common {

struct TravelTimeObservation {
  double tti = 0.0;     // travel time / free-flow travel time
  double weight = 0.0;  // probability, vehicle-miles or 1; callers pass values >= 0
};

struct ReliabilityMetrics {
  double tti_mean = 0.0;
  double tti_50 = 0.0;
  double tti_80 = 0.0;
  double tti_95 = 0.0;             // planning time index
  double tti_max = 0.0;            // never below 0
  double misery_index = 0.0;       // mean TTI of the worst 5 % of the weight
  double reliability_rating = 0.0; // % of the weight with TTI <= 1.33
  double semi_std_dev = 0.0;       // about 1 (free flow)
  double std_dev = 0.0;            // about the weighted mean
  double pct_tti_above_2 = 0.0;    // % of the weight with TTI > 2
  std::uint64_t num_observations = 0;
  double total_weight = 0.0;
};

// A read-only view of the caller's observations, in the caller's order. It
// never changes or reorders them: each operation sorts its own private copy,
// so the result depends only on the list and nothing is cached.
//
// Where NaN TTIs go: they sort after every number in both orders, ascending
// (percentiles) and descending (misery index), keeping their list order. A
// NaN observation is thus the last one a percentile walk reaches and the last
// one the misery budget draws from, so it never displaces a real worst case.
class TravelTimeDistribution {
 public:
  explicit TravelTimeDistribution(std::span<const TravelTimeObservation> observations) noexcept
      : observations_(observations) {}

  std::span<const TravelTimeObservation> observations() const noexcept { return observations_; }

  // Weighted percentile of the TTIs, p on the 0..100 scale; 0 for no
  // observations.
  double percentile(double p) const;

  // Weighted mean TTI of the worst 5 % of the total weight; 0 for no
  // observations or no weight.
  double misery_index() const;

  ReliabilityMetrics metrics() const;

 private:
  std::span<const TravelTimeObservation> observations_;
};

// Compact JSON object with the twelve measures in field order.
std::string to_json(const ReliabilityMetrics& metrics);

}  // namespace hcm::common
