#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hcm/signalized/lane_volumes.hpp"
#include "hcm/utils/bracketing.hpp"

namespace {

using namespace hcm::signalized;

// A shared left-through lane beside one through lane: permitted period
// 40 s of a 45-s through green, 100-s cycle, 2 sneakers, E_L1 2.
struct Case {
  std::string name;
  double v_L, v_T;     // the approach's left turns and through vehicles
  double S_EL;         // exclusive left lanes beside it (0: none)
  double S_o;          // the other lanes serving through vehicles (0: none)
  double g_u, g_p0;    // unsaturated green, permitted period before its start-up loss
  bool de_facto;       // expected
};

class SharedLeftSplitTable : public ::testing::TestWithParam<Case> {};

TEST_P(SharedLeftSplitTable, DecidesTheSplitAndTheDeFactoLane) {
  const Case& c = GetParam();
  ApproachWork w;
  w.s_Sb = 1800.0;
  w.g_p = 40.0;
  w.g_p0 = c.g_p0;
  w.l_p = 2.0;
  w.g_u = c.g_u;
  w.g_T = 45.0;
  w.opposed_blocking = true;
  SharedLeftLane lane;
  lane.w = &w;
  lane.G = 45.0;
  lane.E1 = 2.0;
  lane.E2 = 1.05;
  lane.n_s = 2.0;
  lane.C = 100.0;
  lane.lanes = Lanes{c.S_EL > 0.0 ? 1u : 0u, 1, 0, 1, 0};
  SharedLeftSide side;
  side.v_L = c.v_L;
  side.v_T = c.v_T;
  side.S_EL = c.S_EL;
  side.S_o = c.S_o;
  side.F_o = c.v_T;
  // The equal split: half the approach's flow in the shared lane, its left
  // turns all of the approach's where no exclusive left lane takes them.
  side.t_start = (c.v_L + c.v_T) / 2.0 - (c.S_EL > 0.0 ? 0.0 : c.v_L);
  const SharedLeftSplit s = split_shared_left_lane(lane, side);
  EXPECT_FALSE(s.limit_reached);
  EXPECT_EQ(s.de_facto, c.de_facto);
  EXPECT_GE(s.q_L, 0.0);
  EXPECT_LE(s.q_L, s.V_SL);
  const double t = s.V_SL - s.q_L;
  EXPECT_GE(t, 0.0);
  EXPECT_LE(t, c.v_T * (1 + 1e-12));
  if (c.S_o <= 0.0) {
    // No other lane serves through vehicles: the shared lane keeps them all.
    EXPECT_DOUBLE_EQ(t, c.v_T);
  } else if (!c.de_facto) {
    // Equal v/s with the lanes beside it.
    const double own = s.V_SL / lane.saturation_flow(s.q_L, s.V_SL);
    EXPECT_NEAR(own, (c.v_T - t) / c.S_o, 1e-9);
    EXPECT_NEAR(own, s.X, 1e-9);
  } else {
    EXPECT_EQ(t, 0.0);
    EXPECT_DOUBLE_EQ(s.X, c.v_T / c.S_o);
  }
  if (c.S_EL > 0.0 && s.q_L > 0.0 && s.q_L < c.v_L) {
    // Left turns shared with the exclusive left lanes at equal v/s.
    EXPECT_NEAR((c.v_L - s.q_L) / c.S_EL, s.V_SL / lane.saturation_flow(s.q_L, s.V_SL), 1e-9);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedLeftSplitTable,
    ::testing::Values(
        Case{"NoLeftTurnsEqualShare", 0.0, 800.0, 0.0, 1800.0, 20.0, 40.0, false},
        Case{"FewLeftTurnsTakeThroughVehicles", 20.0, 800.0, 0.0, 1800.0, 20.0, 40.0, false},
        Case{"LeftTurnsAloneFillTheLane", 400.0, 300.0, 0.0, 1800.0, 20.0, 40.0, true},
        Case{"NoThroughDischargeInThePermittedPeriod", 200.0, 900.0, 0.0, 1800.0, 0.0, 40.0, true},
        Case{"NoOtherLaneKeepsTheThroughVehicles", 200.0, 300.0, 0.0, 0.0, 0.0, 40.0, false},
        Case{"BesideLeftLanesOverflowTakesThroughToo", 300.0, 900.0, 300.0, 1800.0, 20.0, 40.0, false},
        Case{"BesideLeftLanesLeftsAloneShareAtEqualVs", 700.0, 200.0, 300.0, 1800.0, 20.0, 40.0, true},
        Case{"BesideLeftLanesNoOverflow", 50.0, 900.0, 1200.0, 1800.0, 20.0, 40.0, false}),
    [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

// A de facto lane beside exclusive left lanes carries q_L = v_L s1 / (S_EL + s1),
// s1 its saturation flow with left turns only.
TEST(SharedLeftSplit, DeFactoLaneSharesLeftTurnsByItsLeftsOnlySaturationFlow) {
  ApproachWork w;
  w.s_Sb = 1800.0;
  w.g_p = 40.0;
  w.g_p0 = 40.0;
  w.l_p = 2.0;
  w.g_u = 10.0;
  w.opposed_blocking = true;
  SharedLeftLane lane{&w, 45.0, 2.0, 1.05, 2.0, 100.0, false, Lanes{1, 1, 0, 1, 0}};
  SharedLeftSide side{700.0, 200.0, 300.0, 200.0, 1800.0, 450.0};
  const SharedLeftSplit s = split_shared_left_lane(lane, side);
  ASSERT_TRUE(s.de_facto);
  const double s1 = lane.saturation_flow(1.0, 1.0);
  EXPECT_DOUBLE_EQ(s.q_L, 700.0 - 300.0 * (700.0 / (300.0 + s1)));
  EXPECT_EQ(s.V_SL, s.q_L);
}

// Generated split cases: a shared left-through lane with its working values,
// with and without exclusive left-turn lanes, through lanes and a
// through-right lane beside it, 2 to 400 left turns.
struct SplitCase {
  ApproachWork w;
  SharedLeftLane lane;
  SharedLeftSide side;
};

SplitCase generated_split(std::uint64_t i) {
  std::mt19937_64 rng(0x5b117ULL * 1000003ULL + i);
  auto U = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  auto coin = [&](double p) { return U(0.0, 1.0) < p; };
  SplitCase c;
  ApproachWork& w = c.w;
  const double C = U(50.0, 180.0);
  const bool pp = coin(0.3);
  w.g_T = U(10.0, 0.7 * C);
  w.g_L = pp ? U(4.0, 25.0) : 0.0;
  w.g_p = U(0.3, 1.0) * w.g_T;
  w.l_p = U(2.0, 5.0);
  w.g_p0 = w.g_p + U(0.0, w.l_p);
  w.g_u = coin(0.3) ? 0.0 : U(0.0, w.g_p);
  w.s_Sb = U(1400.0, 1900.0);
  w.opposed_blocking = coin(0.6);
  const std::uint64_t EL = coin(0.5) ? (coin(0.8) ? 1 : 2) : 0;
  const std::uint64_t T = coin(0.15) ? 0 : (coin(0.6) ? 1 : 2);
  const std::uint64_t SR = coin(0.7) ? 1 : 0;
  c.lane.w = &c.w;
  c.lane.G = w.g_T;
  c.lane.E1 = U(1.05, 12.0);
  c.lane.E2 = U(1.05, 3.0);
  c.lane.n_s = coin(0.5) ? 2.0 : U(0.0, 3.0);
  c.lane.C = C;
  c.lane.protected_period = pp;
  c.lane.lanes = Lanes{EL, T, 0, 1, SR};
  SharedLeftSide& side = c.side;
  side.v_L = std::exp(U(std::log(2.0), std::log(400.0)));
  side.v_T = U(20.0, 700.0 * static_cast<double>(T + SR + 1));
  side.S_EL = static_cast<double>(EL) * U(100.0, 1800.0);
  side.S_o = static_cast<double>(T) * U(1300.0, 1800.0) + static_cast<double>(SR) * U(1200.0, 1750.0);
  const double v_R = SR ? U(0.0, 300.0) : 0.0;
  side.F_o = side.v_T + v_R;
  const double vbar = (side.v_L + side.v_T + v_R) / static_cast<double>(1 + T + SR);
  side.t_start = vbar - (EL > 0 ? 0.0 : side.v_L);
  return c;
}

// The first sign change of r(X) from the equal split by a dense scan of
// 100,000 evenly spaced samples (to X = 0 below; above, to the first doubling
// of the furthest load bound where r is no longer positive), refined inside
// the sampled bracket.
struct DenseSplit {
  bool found = false;
  double q = 0, t = 0;
};

DenseSplit dense_first_sign_change(const SplitCase& c) {
  const SharedLeftSide& s = c.side;
  auto lefts = [&](double X) {
    return s.S_EL <= 0.0 ? s.v_L : std::clamp(s.v_L - s.S_EL * X, 0.0, std::max(0.0, s.v_L));
  };
  auto through = [&](double X) {
    return std::clamp(s.S_o > 0.0 ? s.F_o - s.S_o * X : s.F_o, 0.0, std::max(0.0, s.v_T));
  };
  auto r = [&](double X) {
    const double q = lefts(X), V = q + through(X);
    return V - X * c.lane.saturation_flow(q, V);
  };
  const double t0 = std::clamp(s.t_start, 0.0, std::max(0.0, s.v_T));
  const double X0 = s.S_o > 0.0 ? std::max(0.0, (s.F_o - t0) / s.S_o) : 0.0;
  const double r0 = r(X0);
  DenseSplit out;
  double X = X0;
  if (r0 != 0.0) {
    double end = 0.0;
    if (r0 > 0.0) {
      end = std::max({X0, 1e-9, s.S_o > 0.0 ? s.F_o / s.S_o : 0.0, s.S_EL > 0.0 ? s.v_L / s.S_EL : 0.0}) * 2.0;
      for (int i = 0; i < 64 && r(end) > 0.0; ++i) end *= 2.0;
    }
    constexpr int kSamples = 100000;
    double prev = X0, rprev = r0;
    bool hit = false;
    for (int k = 1; k <= kSamples && !hit; ++k) {
      const double x = X0 + (end - X0) * k / kSamples;
      const double rx = r(x);
      if (r0 > 0.0 ? rx <= 0.0 : rx >= 0.0) {
        bool limit = false;
        X = hcm::utils::illinois(r, hcm::utils::Bracket{true, prev, x, rprev, rx}, limit);
        hit = true;
      }
      prev = x;
      rprev = rx;
    }
    if (!hit) return out;
  }
  out.found = true;
  out.q = lefts(X);
  out.t = through(X);
  return out;
}

// The law of the split: the point returned lies within 0.5 veh/h (lane
// flow) of the first sign change a dense scan finds from the equal split,
// and no lane is made lefts-only where that point leaves it through
// vehicles its green discharges.
TEST(SharedLeftSplitLaw, ReturnsTheFirstSignChangeFromTheEqualSplit) {
  constexpr std::uint64_t kCases = 52500;
  const unsigned n_threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<std::vector<std::string>> failures(n_threads);
  std::vector<std::uint64_t> kept(n_threads), lefts_only(n_threads);
  std::vector<std::thread> threads;
  for (unsigned th = 0; th < n_threads; ++th) {
    threads.emplace_back([&, th] {
      for (std::uint64_t i = th; i < kCases; i += n_threads) {
        const SplitCase c = generated_split(i);
        if (c.side.S_o <= 0.0) continue;  // no other lane: the shared lane keeps every through vehicle
        const SharedLeftSplit got = split_shared_left_lane(c.lane, c.side);
        const DenseSplit ref = dense_first_sign_change(c);
        const double V_ref = ref.q + ref.t;
        const bool ref_keeps = ref.found && ref.t > 0.0 && !(ref.q > 0.0 && c.lane.no_through_discharge(ref.q, V_ref));
        (ref_keeps ? kept : lefts_only)[th]++;
        const bool bad = ref_keeps ? (got.de_facto || std::fabs(got.V_SL - V_ref) > 0.5)
                                   : (!got.de_facto && std::fabs(got.V_SL - V_ref) > 0.5);
        if (bad || got.limit_reached) {
          char line[256];
          std::snprintf(line, sizeof line, "case %llu: got V_SL %.3f q_L %.3f%s, dense scan V_SL %.3f q_L %.3f%s",
                        static_cast<unsigned long long>(i), got.V_SL, got.q_L, got.de_facto ? " (lefts only)" : "",
                        V_ref, ref.q, ref_keeps ? "" : " (lefts only)");
          failures[th].push_back(line);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  std::uint64_t n_fail = 0, n_kept = 0, n_lefts = 0;
  for (unsigned th = 0; th < n_threads; ++th) {
    n_fail += failures[th].size();
    n_kept += kept[th];
    n_lefts += lefts_only[th];
    for (std::size_t k = 0; k < failures[th].size() && k < 5; ++k) ADD_FAILURE() << failures[th][k];
  }
  EXPECT_EQ(n_fail, 0u) << "of " << n_kept + n_lefts << " cases";
  EXPECT_GE(n_kept + n_lefts, 50000u);
  // Both outcomes are well represented.
  EXPECT_GT(n_kept, 10000u);
  EXPECT_GT(n_lefts, 1000u);
}

// Beside exclusive left-turn lanes the split leaves the shared lane no
// rounding residue of left turns: none, or at least 1e-9 veh/h.
TEST(SharedLeftSplitLaw, LeavesNoRoundingResidueOfLeftTurns) {
  constexpr std::uint64_t kCases = 52500;
  std::uint64_t beside = 0, none = 0;
  for (std::uint64_t i = 0; i < kCases; ++i) {
    const SplitCase c = generated_split(i);
    if (c.side.S_EL <= 0.0) continue;
    ++beside;
    const SharedLeftSplit got = split_shared_left_lane(c.lane, c.side);
    EXPECT_TRUE(got.q_L == 0.0 || got.q_L >= 1e-9) << "case " << i << ": q_L " << got.q_L;
    if (got.q_L == 0.0) ++none;
  }
  EXPECT_GT(beside, 20000u);
  EXPECT_GT(none, 1000u);  // the exclusive lanes take every left turn
}

// G_b for a small left-turn share tends to g_p - l_p (the first left turner
// arrives after about 1 / P_L vehicles), with no step where its formula's
// evaluation changes.
TEST(GreenBeforeFirstLeft, SmallSharesTendToTheWholePermittedGreen) {
  ApproachWork w;
  w.g_p = 22.8;
  w.l_p = 2.0;
  for (const double P : {1e-16, 4.7e-16, 1e-13, 1e-10}) {
    EXPECT_NEAR(green_before_first_left(w, P), w.g_p - w.l_p, 1e-6) << P;
  }
  const double below = green_before_first_left(w, std::nextafter(1e-6, 0.0));
  const double at = green_before_first_left(w, 1e-6);
  EXPECT_NEAR(below, at, 1e-9 * at);
  EXPECT_EQ(green_before_first_left(w, 0.0), w.g_p);
}

}  // namespace
