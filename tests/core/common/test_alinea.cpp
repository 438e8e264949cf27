#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "hcm/common/atdm.hpp"

namespace {

using hcm::common::alinea_metering_rate;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Case {
  std::uint32_t lanes;
  double capacity, upstream, ramp, queue_prev, storage, min_rate, max_rate;
  double expected;  // NaN: the rate is NaN
};

TEST(Alinea, MeteringRate) {
  const Case cases[] = {
      // a = 500, b = 580
      {1, 4000, 3500, 600, 0, 20, 240, 900, 580},
      // a = 100, b = 580: a full ramp queue overrides a congested mainline
      {1, 4000, 3900, 600, 0, 20, 240, 900, 580},
      // a = 100, b = -100: held up to the minimum
      {1, 4000, 3900, 100, 0, 200, 240, 900, 240},
      // two lanes halve both terms before the clamp: a = 1000, b = 0
      {2, 4000, 2000, 0, 0, 0, 240, 900, 900},
      // a = 500, b = 570; per lane 250 and 285; no lane gives the maximum
      {1, 4000, 3500, 600, 20, 50, 240, 900, 570},
      {2, 4000, 3500, 600, 20, 50, 240, 900, 285},
      {0, 4000, 3500, 600, 20, 50, 240, 900, 900},
      // a = 10, b = 50: held up to 240
      {1, 4000, 3990, 100, 0, 50, 240, 900, 240},
      // no lane: bounds are not tested, even out of order or NaN
      {0, 4000, 3500, 600, 0, 20, 900, 240, 240},
      {0, 4000, 3500, 600, 0, 20, 500, 400, 400},
      // equal bounds are in order
      {1, 4000, 3500, 600, 0, 20, 300, 300, 300},
  };
  for (const Case& c : cases) {
    const auto rate = alinea_metering_rate(c.lanes, c.capacity, c.upstream, c.ramp, c.queue_prev,
                                           c.storage, c.min_rate, c.max_rate);
    ASSERT_TRUE(rate.has_value()) << rate.error();
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(*rate)) << c.lanes << " lanes, capacity " << c.capacity;
    } else {
      EXPECT_EQ(*rate, c.expected) << c.lanes << " lanes, capacity " << c.capacity
                                   << ", upstream " << c.upstream << ", ramp " << c.ramp;
    }
  }
}

TEST(Alinea, BoundsOutOfOrderOrNaNFail) {
  struct Bad { double min_rate, max_rate; std::string message; };
  const Bad cases[] = {
      {900, 240, "min_rate_veh_h_ln must be at most max_rate_veh_h_ln (240), got 900"},
      {500, 400, "min_rate_veh_h_ln must be at most max_rate_veh_h_ln (400), got 500"},
      {kNaN, 900, "min_rate_veh_h_ln must be in [0, inf), got NaN"},
      {240, kNaN, "max_rate_veh_h_ln must be in [0, inf), got NaN"},
  };
  for (const Bad& c : cases) {
    const auto rate = alinea_metering_rate(1, 4000, 3500, 600, 0, 20, c.min_rate, c.max_rate);
    ASSERT_FALSE(rate.has_value()) << c.message;
    EXPECT_EQ(rate.error(), c.message);
  }
}

// A negative or NaN input is refused by its name, with no lane as well:
// a negative minimum would meter at a negative rate.
TEST(Alinea, NegativeOrNaNInputsFail) {
  struct Bad { std::uint32_t lanes; double capacity, upstream, min_rate; std::string message; };
  const Bad cases[] = {
      {1, 4000, 3500, -50, "min_rate_veh_h_ln must be in [0, inf), got -50"},
      {0, 4000, 3500, -50, "min_rate_veh_h_ln must be in [0, inf), got -50"},
      {1, kNaN, 3500, 240, "downstream_capacity_veh_h must be in [0, inf), got NaN"},
      {1, 4000, -1, 240, "upstream_volume_veh_h must be in [0, inf), got -1"},
  };
  for (const Bad& c : cases) {
    const auto rate = alinea_metering_rate(c.lanes, c.capacity, c.upstream, 600, 0, 20, c.min_rate, 900);
    ASSERT_FALSE(rate.has_value()) << c.message;
    EXPECT_EQ(rate.error(), c.message);
  }
}

}  // namespace
