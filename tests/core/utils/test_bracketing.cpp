#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "hcm/utils/bracketing.hpp"

namespace {

using hcm::utils::Bracket;
using hcm::utils::PieceValue;

// A function with its piece labels, the first root from the scan's start
// known in closed form, and the cuts the scan is given.
struct ScanCase {
  std::string name;
  double (*f)(double);
  int (*piece)(double);
  double x0, x1;
  std::vector<double> cuts;
  double first_root;  // NaN: no sign change on the way
};

constexpr double dip_c = 0.537, dip_w = 0.001;

// Two roots 1e-4 apart between two samples, then a far one.
double close_roots(double x) { return (x - 0.3) * (x - 0.3001) * (0.95 - x); }
// A smooth dip 0.02 wide below zero in the interval before the one where
// the samples first change sign (the samples either side of it fall
// steadily), then the far root.
double dip_before_crossing(double x) {
  const double z = (x - 0.9) / 0.012;
  return (0.97 - x) * (1.0 - 2.0 * std::exp(-z * z));
}
// A straight line falling toward its root at 1.2, with a triangular dip at
// dip_c (formula pieces: before, falling, rising, after) between samples
// that fall steadily: no sampled local minimum shows it.
double kinked_dip(double x) {
  const double d = std::fabs(x - dip_c);
  return (1.2 - x) - (d < dip_w ? 1.5 * (1.0 - d / dip_w) : 0.0);
}
int kinked_piece(double x) { return x < dip_c - dip_w ? 0 : (x < dip_c ? 1 : (x < dip_c + dip_w ? 2 : 3)); }
// A V below zero at a kink (0.94) inside the interval whose far sample
// already shows the later sign change (the root at 0.955).
double v_before_root(double x) {
  if (x < 0.94) return 10.0 * (0.94 - x) - 0.005;
  if (x < 0.95) return 2.0 * (x - 0.94) - 0.005;
  return 0.015 - 3.0 * (x - 0.95);
}
int v_piece(double x) { return x < 0.94 ? 0 : (x < 0.95 ? 1 : 2); }
// One smooth piece.
int one_piece(double) { return 0; }
// A dip touching zero from above nowhere: only the far root counts.
double shallow_dip(double x) {
  const double z = (x - dip_c) / dip_w;
  return (0.95 - x) * (1.0 - 0.9 * std::exp(-z * z));
}
// Negative where the scan starts (x = 1), scanned downward to its root at 0.2.
double downward(double x) { return 0.2 - x; }

const double kNaN = std::nan("");

class FirstSignChange : public ::testing::TestWithParam<ScanCase> {};

TEST_P(FirstSignChange, FindsTheFirstRootFromTheStart) {
  const ScanCase& c = GetParam();
  int evaluations = 0;
  auto eval = [&](double x) {
    ++evaluations;
    return PieceValue{c.f(x), c.piece(x)};
  };
  auto piece = [&](double x) {
    ++evaluations;
    return c.piece(x);
  };
  const Bracket br =
      hcm::utils::first_sign_change(eval, piece, c.x0, eval(c.x0), c.x1, std::span<const double>(c.cuts));
  if (std::isnan(c.first_root)) {
    EXPECT_FALSE(br.found);
    return;
  }
  ASSERT_TRUE(br.found);
  EXPECT_TRUE((br.fa > 0.0) != (br.fb > 0.0) || br.fa == 0.0 || br.fb == 0.0);
  EXPECT_EQ(br.fa, c.f(br.a));
  EXPECT_EQ(br.fb, c.f(br.b));
  bool limit = false;
  const double x = hcm::utils::first_root(c.f, br, limit);
  EXPECT_FALSE(limit);
  EXPECT_NEAR(x, c.first_root, 1e-9);
  EXPECT_LT(evaluations, 400);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstSignChange,
    ::testing::Values(
        ScanCase{"CloseRoots", close_roots, one_piece, 0.0, 1.0, {}, 0.3},
        ScanCase{"CloseRootsScannedDownward", close_roots, one_piece, 0.6, 0.0, {}, 0.3001},
        ScanCase{"DipBeforeTheCrossingInterval", dip_before_crossing, one_piece, 0.0, 1.0, {},
                 0.9 - 0.012 * std::sqrt(std::log(2.0))},
        ScanCase{"NarrowKinkedDip", kinked_dip, kinked_piece, 0.0, 2.0, {}, 0.537 - 0.837 / 1501.0},
        ScanCase{"KinkedDipInTheCrossingInterval", v_before_root, v_piece, 0.0, 1.0, {}, 0.9395},
        ScanCase{"ShallowDipThenFarRoot", shallow_dip, one_piece, 0.0, 1.0, {}, 0.95},
        ScanCase{"DownwardFromANegativeStart", downward, one_piece, 1.0, 0.0, {0.5, 0.7}, 0.2},
        ScanCase{"NoSignChange", shallow_dip, one_piece, 0.0, 0.9, {}, kNaN}),
    [](const ::testing::TestParamInfo<ScanCase>& i) { return i.param.name; });

TEST(Illinois, ConvergesOnAStiffRootAndKeepsExactZeros) {
  auto f = [](double x) { return std::pow(x - 0.25, 9.0) + 1e-12 * (x - 0.25); };
  bool limit = false;
  EXPECT_NEAR(hcm::utils::illinois(f, Bracket{true, 0.0, 1.0, f(0.0), f(1.0)}, limit), 0.25, 1e-6);
  EXPECT_FALSE(limit);
  EXPECT_EQ(hcm::utils::illinois(f, Bracket{true, 0.25, 1.0, 0.0, f(1.0)}, limit), 0.25);
  auto g = [](double x) { return x * x - 2.0; };
  EXPECT_NEAR(hcm::utils::illinois(g, Bracket{true, 2.0, 0.0, g(2.0), g(0.0)}, limit), std::sqrt(2.0), 1e-12);
  EXPECT_FALSE(limit);
}

}  // namespace
