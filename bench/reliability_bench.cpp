// Time of TravelTimeDistribution::metrics() per observation, for 10^4, 10^5
// and 10^6 observations with TTIs uniform in [1, 3) and random weights.
// Measures only; it asserts no time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "hcm/common/reliability.hpp"

namespace {

using hcm::common::TravelTimeDistribution;
using hcm::common::TravelTimeObservation;

std::vector<TravelTimeObservation> make_observations(std::size_t n, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> tti(1.0, 3.0);
  std::uniform_real_distribution<double> weight(0.0, 1.0);
  std::vector<TravelTimeObservation> obs(n);
  for (auto& o : obs) o = {tti(rng), weight(rng)};
  return obs;
}

}  // namespace

int main() {
  // One generator feeds all three sizes, so the data for each size depends on the draws made for
  // the smaller sizes before it.
  std::mt19937_64 rng(20240601);
  std::printf("%12s %8s %14s %16s\n", "observations", "runs", "best ms/run", "ns/observation");
  for (std::size_t n : {std::size_t{10'000}, std::size_t{100'000}, std::size_t{1'000'000}}) {
    const auto obs = make_observations(n, rng);
    // The distribution is built outside the timed region, so only metrics() is timed.
    const TravelTimeDistribution dist(obs);
    // The 10^6 case takes five runs instead of twenty, which keeps the total time down.
    const int runs = n >= 1'000'000 ? 5 : 20;
    double best_s = 1e300;
    volatile double sink = 0.0;  // keeps the result alive
    for (int r = 0; r < runs; ++r) {
      const auto t0 = std::chrono::steady_clock::now();
      const auto m = dist.metrics();
      const auto t1 = std::chrono::steady_clock::now();
      sink = sink + m.tti_95;
      best_s = std::min(best_s, std::chrono::duration<double>(t1 - t0).count());
    }
    // Example: a best time of 2 ms at 100,000 observations prints 2.000 ms/run and 20.0
    // ns/observation.
    std::printf("%12zu %8d %14.3f %16.1f\n", n, runs, best_s * 1e3,
                best_s * 1e9 / static_cast<double>(n));
  }
  return 0;
}
