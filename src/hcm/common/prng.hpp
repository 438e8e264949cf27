#pragma once
// The module's one seeded generator. Freeway scenario generation keeps one
// per run, seeded from its document; urban street reliability keeps one per
// seed of its own document (weather, incidents). The same seed and the same
// order of draws give bit-identical results on every platform.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace hcm::common {

// xorshift64*: state ^= state >> 12; state ^= state << 25; state ^= state >> 27;
// output = state * 0x2545F4914F6CDD1D (mod 2^64). Never zero after construction.
class Prng {
 public:
  static constexpr std::uint64_t kZeroSeedReplacement = 0x9E3779B97F4A7C15ULL;
  static constexpr std::uint64_t kMultiplier = 0x2545F4914F6CDD1DULL;

  explicit Prng(std::uint64_t seed) noexcept : state_(seed == 0 ? kZeroSeedReplacement : seed) {}

  std::uint64_t state() const noexcept { return state_; }

  std::uint64_t next_u64() noexcept {
    std::uint64_t x = state_;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    state_ = x;
    return x * kMultiplier;
  }

  // The top 53 bits times 2^-53: [0, 1 - 2^-53], never 1.
  double next_f64() noexcept { return static_cast<double>(next_u64() >> 11) * 0x1p-53; }

  // One uniform draw scaled to [0, n); n > 0. The modulo only matters when
  // the product rounds up to n itself (large n).
  std::uint64_t index_below(std::uint64_t n) noexcept;

  // Fisher-Yates from the last position down: n - 1 draws, none for n < 2.
  template <class T>
  void shuffle(std::vector<T>& list) noexcept {
    for (std::size_t i = list.size(); i >= 2; --i) {
      const std::size_t j = static_cast<std::size_t>(index_below(i));
      std::swap(list[i - 1], list[j]);
    }
  }

  // Roulette selection: 0 without a draw when the weights' total (in list
  // order) is not positive; otherwise one draw. `weights` must not be empty.
  std::size_t pick_weighted(std::span<const double> weights) noexcept;

 private:
  std::uint64_t state_;
};

}  // namespace hcm::common
