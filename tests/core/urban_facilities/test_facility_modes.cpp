#include "hcm/urban_facilities/facility_modes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using namespace hcm::urban_facilities;
using hcm::common::LevelOfService;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(FacilityModeLos, ScoreLetters) {
  struct Case {
    double score;
    LevelOfService los;
  };
  // The segment-score bounds 2.0 / 2.75 / 3.5 / 4.25 / 5.0, not the link
  // bounds 1.5 / 2.5 / ...; each bound belongs to the better level.
  const std::vector<Case> cases = {
      {-1.0, LevelOfService::A}, {2.0, LevelOfService::A}, {std::nextafter(2.0, 3.0), LevelOfService::B},
      {2.5, LevelOfService::B},  {2.75, LevelOfService::B}, {3.5, LevelOfService::C},
      {4.25, LevelOfService::D}, {4.5, LevelOfService::E},  {5.0, LevelOfService::E},
      {5.01, LevelOfService::F}, {kInf, LevelOfService::F}, {kNaN, LevelOfService::F},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(facility_bicycle_los(c.score), c.los) << c.score;
    EXPECT_EQ(facility_transit_los(c.score), c.los) << c.score;
    // A generous space leaves the score in charge.
    EXPECT_EQ(facility_pedestrian_los(c.score, 1000.0), c.los) << c.score;
  }
}

TEST(FacilityModeLos, PedestrianWorseOfScoreAndSpace) {
  struct Case {
    double score, space;
    LevelOfService los;
  };
  const std::vector<Case> cases = {
      {1.0, 10.0, LevelOfService::E},   // space decides
      {4.5, 100.0, LevelOfService::E},  // score decides
      {1.0, 60.0, LevelOfService::B},   {1.0, 60.01, LevelOfService::A}, {1.0, 40.0, LevelOfService::C},
      {1.0, 24.0, LevelOfService::D},   {1.0, 15.0, LevelOfService::E},  {1.0, 8.0, LevelOfService::F},
      {1.0, kNaN, LevelOfService::F},   {3.0, 30.0, LevelOfService::C},  {3.6, 50.0, LevelOfService::D},
  };
  for (const Case& c : cases) EXPECT_EQ(facility_pedestrian_los(c.score, c.space), c.los) << c.score << " " << c.space;
}

TEST(FacilityModeScore, TransitLengthWeighted) {
  EXPECT_EQ(facility_transit_los_score(std::vector<TransitSegmentScore>{}), 0.0);
  EXPECT_EQ(facility_transit_los_score(std::vector<TransitSegmentScore>{{1000, 2.0}, {3000, 4.0}}), 3.5);
  EXPECT_EQ(facility_transit_los_score(std::vector<TransitSegmentScore>{{1000, 2.0}, {-1000, 4.0}}), 0.0);
  EXPECT_EQ(facility_transit_los_score(std::vector<TransitSegmentScore>{{-500, 2.0}, {1000, 4.0}}), 6.0);
  // A zero-length segment has no weight, whatever its score.
  EXPECT_EQ(facility_transit_los_score(std::vector<TransitSegmentScore>{{0, kInf}, {1000, 2.5}}), 2.5);
  EXPECT_TRUE(std::isinf(facility_transit_los_score(std::vector<TransitSegmentScore>{{1000, kInf}})));
}

TEST(FacilityModeScore, PedestrianOrBicycleTravelTimeWeighted) {
  using V = std::vector<ModeSegmentScore>;
  EXPECT_EQ(facility_pedestrian_or_bicycle_los_score(V{}), 0.0);
  EXPECT_NEAR(facility_pedestrian_or_bicycle_los_score(V{{1320, 4.4, 3.3}}), 3.3, 1e-14);
  // Equal scores give that score back.
  EXPECT_NEAR(facility_pedestrian_or_bicycle_los_score(V{{100, 3, 2.6}, {900, 7, 2.6}}), 2.6, 1e-14);
  // The zero-speed segment has no weight, even with a score that is not finite.
  EXPECT_NEAR(facility_pedestrian_or_bicycle_los_score(V{{1000, 0, 3.0}, {500, 5, 2.0}}), 2.0, 1e-14);
  EXPECT_NEAR(facility_pedestrian_or_bicycle_los_score(V{{1000, kNaN, kInf}, {500, -5, 9.0}, {500, 5, 2.0}}), 2.0,
              1e-14);
  // Travel times 300 and 600: 0.75 cbrt((u1³ + 2 u2³) / 3) + 0.125 with
  // u1 = 2.5, u2 = 5.1666...
  EXPECT_NEAR(facility_pedestrian_or_bicycle_los_score(V{{1320, 4.4, 2.0}, {1320, 2.2, 4.0}}), 3.572870427218672,
              1e-13);
  // Negative transformed scores keep their sign through the cube root:
  // u = -1 for a score of -0.625.
  EXPECT_NEAR(facility_pedestrian_or_bicycle_los_score(V{{10, 1, -0.625}}), -0.625, 1e-14);
  // No positive total travel time.
  EXPECT_EQ(facility_pedestrian_or_bicycle_los_score(V{{0, 5, 3.0}, {-100, 5, 3.0}}), 0.0);
  EXPECT_TRUE(std::isnan(facility_pedestrian_or_bicycle_los_score(V{{kNaN, 5, 3.0}})));
}

}  // namespace
