/*
 * Implements the generator's bounded index draw and roulette-wheel selection on top of its uniform
 * draw.
 */
#include "hcm/common/prng.hpp"

#include "hcm/utils/numeric.hpp"

namespace hcm::common {

std::uint64_t Prng::index_below(std::uint64_t n) noexcept {
  const double u = next_f64();
  return utils::saturating_cast<std::uint64_t>(u * static_cast<double>(n)) % n;
}

std::size_t Prng::pick_weighted(std::span<const double> weights) noexcept {
  double total = 0.0;
  for (double w : weights) total += w;
  if (!(total > 0.0)) return 0;
  double r = total * next_f64();
  for (std::size_t i = 0; i < weights.size(); ++i) {
    r -= weights[i];
    if (r <= 0.0) return i;
  }
  // Rounding can leave r just above 0 after every subtraction; the last index then answers.
  return weights.size() - 1;
}

}  // namespace hcm::common
