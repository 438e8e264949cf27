#include "hcm/common/reliability.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using hcm::common::ReliabilityMetrics;
using hcm::common::to_json;
using hcm::common::TravelTimeDistribution;
using hcm::common::TravelTimeObservation;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The floating members in field order, for whole-record checks.
std::vector<double> floats(const ReliabilityMetrics& m) {
  return {m.tti_mean,           m.tti_50,       m.tti_80,  m.tti_95,
          m.tti_max,            m.misery_index, m.reliability_rating,
          m.semi_std_dev,       m.std_dev,      m.pct_tti_above_2,
          m.total_weight};
}

TEST(Reliability, EmptyListGivesZeroEverywhere) {
  const std::vector<TravelTimeObservation> none;
  const TravelTimeDistribution dist(none);
  for (double p : {0.0, 50.0, 100.0, kNaN}) EXPECT_EQ(dist.percentile(p), 0.0) << p;
  EXPECT_EQ(dist.misery_index(), 0.0);

  const ReliabilityMetrics m = dist.metrics();
  for (double v : floats(m)) {
    EXPECT_EQ(v, 0.0);
    EXPECT_FALSE(std::signbit(v));
  }
  EXPECT_EQ(m.num_observations, 0u);
  EXPECT_EQ(to_json(m),
            "{\"tti_mean\":0.0,\"tti_50\":0.0,\"tti_80\":0.0,\"tti_95\":0.0,\"tti_max\":0.0,"
            "\"misery_index\":0.0,\"reliability_rating\":0.0,\"semi_std_dev\":0.0,"
            "\"std_dev\":0.0,\"pct_tti_above_2\":0.0,\"num_observations\":0,"
            "\"total_weight\":0.0}");
}

// Observations (1.0, 0.5), (2.0, 0.5).
const std::vector<TravelTimeObservation> kTwo{{1.0, 0.5}, {2.0, 0.5}};

TEST(Reliability, PercentileOfTwoObservations) {
  const TravelTimeDistribution dist(kTwo);
  struct Case { double p; double tti; };
  const Case cases[] = {
      {50.0, 1.0},      // target 0.5 - 1e-12 is reached by the first cumulative weight
      {50.0001, 2.0},   // just past it
      {0.0, 1.0},
      {-10.0, 1.0},     // held up to 0
      {100.0, 2.0},
      {150.0, 2.0},     // held down to 100
      {kNaN, 2.0},      // NaN target is never reached: the last observation
  };
  for (const Case& c : cases) EXPECT_EQ(dist.percentile(c.p), c.tti) << "p = " << c.p;
}

TEST(Reliability, MetricsOfTwoObservations) {
  const ReliabilityMetrics m = TravelTimeDistribution(kTwo).metrics();
  EXPECT_EQ(m.tti_mean, 1.5);
  EXPECT_EQ(m.tti_50, 1.0);
  EXPECT_EQ(m.tti_80, 2.0);
  EXPECT_EQ(m.tti_95, 2.0);
  EXPECT_EQ(m.tti_max, 2.0);
  EXPECT_EQ(m.misery_index, 2.0);  // budget 0.05, all from the TTI-2 observation
  EXPECT_EQ(m.reliability_rating, 50.0);
  EXPECT_EQ(m.semi_std_dev, std::sqrt(0.5));
  EXPECT_EQ(m.std_dev, 0.5);
  EXPECT_EQ(m.pct_tti_above_2, 0.0);  // 2 is not above 2
  EXPECT_EQ(m.num_observations, 2u);
  EXPECT_EQ(m.total_weight, 1.0);
  EXPECT_EQ(TravelTimeDistribution(kTwo).misery_index(), 2.0);
  EXPECT_EQ(to_json(m),
            "{\"tti_mean\":1.5,\"tti_50\":1.0,\"tti_80\":2.0,\"tti_95\":2.0,\"tti_max\":2.0,"
            "\"misery_index\":2.0,\"reliability_rating\":50.0,"
            "\"semi_std_dev\":0.7071067811865476,\"std_dev\":0.5,\"pct_tti_above_2\":0.0,"
            "\"num_observations\":2,\"total_weight\":1.0}");
}

TEST(Reliability, ThresholdsAreInclusiveAtRatingAndExclusiveAtTwo) {
  const std::vector<TravelTimeObservation> obs{{1.33, 1.0}, {1.34, 1.0}, {2.0, 1.0}, {2.01, 1.0}};
  const ReliabilityMetrics m = TravelTimeDistribution(obs).metrics();
  EXPECT_EQ(m.reliability_rating, 25.0);
  EXPECT_EQ(m.pct_tti_above_2, 25.0);
}

TEST(Reliability, MiseryIndexTakesWholeThenPartialObservations) {
  // TTIs 1..100 with weight 1: the worst 5 % are exactly 96..100.
  std::vector<TravelTimeObservation> hundred;
  for (int i = 1; i <= 100; ++i) hundred.push_back({static_cast<double>(i), 1.0});
  EXPECT_EQ(TravelTimeDistribution(hundred).misery_index(), 98.0);

  // Budget 0.05: all 0.02 of TTI 4 and 0.03 of TTI 3, listed out of order.
  const std::vector<TravelTimeObservation> partial{{3.0, 0.5}, {1.0, 0.48}, {4.0, 0.02}};
  EXPECT_NEAR(TravelTimeDistribution(partial).misery_index(), 3.4, 1e-12);
}

// Equal TTIs are drawn from in list order. With a partial take the order
// changes the rounding of the sum, so these values (from the stated walk) pin
// it down.
TEST(Reliability, MiseryIndexDrawsOnTiesInListOrder) {
  struct Case { double tti, first_weight, second_weight, misery; };
  const Case cases[] = {
      {2.209, 0.036, 0.044, 2.209},
      {2.209, 0.044, 0.036, 2.2089999999999996},
      {2.571, 0.046, 0.02, 2.571},
      {2.571, 0.02, 0.046, 2.5710000000000006},
  };
  for (const Case& c : cases) {
    const std::vector<TravelTimeObservation> obs{
        {c.tti, c.first_weight}, {1.0, 1.0}, {c.tti, c.second_weight}};
    const TravelTimeDistribution dist(obs);
    EXPECT_EQ(dist.misery_index(), c.misery) << c.tti << " " << c.first_weight;
    EXPECT_EQ(dist.metrics().misery_index, c.misery);
  }
}

TEST(Reliability, AllWeightsZero) {
  const std::vector<TravelTimeObservation> obs{{2.0, 0.0}, {1.5, 0.0}, {3.0, 0.0}};
  const TravelTimeDistribution dist(obs);
  for (double p : {0.0, 50.0, 95.0, 100.0}) EXPECT_EQ(dist.percentile(p), 1.5) << p;

  const ReliabilityMetrics m = dist.metrics();
  EXPECT_EQ(m.tti_mean, 0.0);
  EXPECT_EQ(m.tti_50, 1.5);
  EXPECT_EQ(m.tti_95, 1.5);
  EXPECT_EQ(m.tti_max, 3.0);
  EXPECT_EQ(m.misery_index, 0.0);
  EXPECT_EQ(m.reliability_rating, 0.0);
  EXPECT_EQ(m.semi_std_dev, 0.0);
  EXPECT_EQ(m.std_dev, 0.0);
  EXPECT_EQ(m.pct_tti_above_2, 0.0);
  EXPECT_EQ(m.num_observations, 3u);
  EXPECT_EQ(m.total_weight, 0.0);
}

TEST(Reliability, TtiMaxStartsFromZero) {
  const std::vector<TravelTimeObservation> negative{{-1.0, 1.0}, {-0.5, 1.0}};
  EXPECT_EQ(TravelTimeDistribution(negative).metrics().tti_max, 0.0);
}

// Equal TTIs keep their list order. +0.0 and -0.0 compare equal, so the sign
// of the TTI a percentile returns shows which tied observation reached the
// target; the interleaved larger TTIs force the sort to move every element,
// which an unstable sort would scramble.
TEST(Reliability, TiesKeepListOrder) {
  std::vector<TravelTimeObservation> obs;
  std::vector<bool> zero_is_negative;  // the zeros in list order
  for (int i = 0; i < 90; ++i) {
    if (i % 3 == 0) {
      obs.push_back({1.0 + i, 1.0});
    } else {
      const bool negative = (i * 7) % 5 < 2;
      obs.push_back({negative ? -0.0 : 0.0, 1.0});
      zero_is_negative.push_back(negative);
    }
  }
  const std::vector<TravelTimeObservation> before = obs;
  const TravelTimeDistribution dist(obs);
  for (size_t k = 1; k <= zero_is_negative.size(); ++k) {
    const double p = 100.0 * static_cast<double>(k) / static_cast<double>(obs.size());
    const double tti = dist.percentile(p);
    EXPECT_EQ(tti, 0.0) << k;
    EXPECT_EQ(std::signbit(tti), zero_is_negative[k - 1]) << k;
  }
  (void)dist.metrics();
  // The view sorts references, never the caller's list.
  for (size_t i = 0; i < obs.size(); ++i) {
    EXPECT_EQ(obs[i].tti, before[i].tti);
    EXPECT_EQ(std::signbit(obs[i].tti), std::signbit(before[i].tti));
  }
}

// NaN TTIs sort after every number in both orders: the last a percentile walk
// reaches and the last the misery budget draws from.
TEST(Reliability, NanTtiSortsLastInBothOrders) {
  // Weights summing to 20 make the misery budget exactly 1.
  const std::vector<TravelTimeObservation> obs{{kNaN, 10.0}, {3.0, 5.0}, {1.0, 5.0}};
  const TravelTimeDistribution dist(obs);
  EXPECT_EQ(dist.percentile(25.0), 1.0);
  EXPECT_EQ(dist.percentile(50.0), 3.0);
  EXPECT_TRUE(std::isnan(dist.percentile(60.0)));
  EXPECT_TRUE(std::isnan(dist.percentile(100.0)));
  EXPECT_EQ(dist.misery_index(), 3.0);

  const ReliabilityMetrics m = dist.metrics();
  EXPECT_TRUE(std::isnan(m.tti_mean));  // a weighted NaN reaches the mean
  EXPECT_EQ(m.tti_50, 3.0);
  EXPECT_TRUE(std::isnan(m.tti_80));
  EXPECT_EQ(m.tti_max, 3.0);
  EXPECT_EQ(m.misery_index, 3.0);
  EXPECT_EQ(m.reliability_rating, 25.0);
  EXPECT_EQ(m.pct_tti_above_2, 25.0);
  EXPECT_EQ(m.semi_std_dev, 1.0);  // NaN has no excess over free flow: sqrt(5 * 4 / 20)
  EXPECT_EQ(m.std_dev, 0.0);       // NaN quotient about a NaN mean
  EXPECT_EQ(m.total_weight, 20.0);
  EXPECT_EQ(to_json(m),
            "{\"tti_mean\":null,\"tti_50\":3.0,\"tti_80\":null,\"tti_95\":null,\"tti_max\":3.0,"
            "\"misery_index\":3.0,\"reliability_rating\":25.0,\"semi_std_dev\":1.0,"
            "\"std_dev\":0.0,\"pct_tti_above_2\":25.0,\"num_observations\":3,"
            "\"total_weight\":20.0}");
}

// An observation without weight takes no part in a weighted measure, even
// when its TTI is NaN or infinite.
TEST(Reliability, ZeroWeightNeverMakesAMeasureNaN) {
  const std::vector<TravelTimeObservation> obs{{kInf, 0.0}, {kNaN, 0.0}, {1.5, 1.0}, {1.0, 1.0}};
  const ReliabilityMetrics m = TravelTimeDistribution(obs).metrics();
  EXPECT_EQ(m.tti_mean, 1.25);
  EXPECT_EQ(m.tti_50, 1.0);
  EXPECT_EQ(m.tti_95, 1.5);
  EXPECT_EQ(m.tti_max, kInf);
  EXPECT_DOUBLE_EQ(m.misery_index, 1.5);  // the infinite TTI comes first but gives no weight
  EXPECT_EQ(m.semi_std_dev, std::sqrt(0.125));
  EXPECT_EQ(m.std_dev, 0.25);
}

TEST(Reliability, NanWeightPropagates) {
  const std::vector<TravelTimeObservation> obs{{1.0, 1.0}, {2.0, kNaN}};
  const TravelTimeDistribution dist(obs);
  EXPECT_EQ(dist.percentile(0.0), 2.0);  // NaN target: the last observation
  const ReliabilityMetrics m = dist.metrics();
  EXPECT_TRUE(std::isnan(m.total_weight));
  EXPECT_TRUE(std::isnan(m.tti_mean));
  EXPECT_TRUE(std::isnan(m.reliability_rating));
  EXPECT_EQ(m.std_dev, 0.0);
  EXPECT_EQ(m.tti_max, 2.0);
}

}  // namespace
