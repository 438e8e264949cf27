/*
 * Checks analyze_transit against worked numbers for a default TransitSegment and for a filled-in
 * two-stop example. It then changes one input at a time to isolate each effect: the near-side g/C
 * scaling of stop delays, the running-speed limit from stop spacing, a zero frequency and the load
 * weighting a1. The last test drives analyze_transit_segment, which takes a JSON object or a
 * positional array, fills absent members with defaults and returns either the compact result
 * document or an error that starts with "invalid transit config".
 */
#include "hcm/urban_segments/transit.hpp"

#include "hcm/utils/json/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using namespace hcm::urban_segments;
using hcm::common::LevelOfService;

TEST(TransitSegment, EmptyDocumentDefaults) {
  // A default-constructed segment gives a single stop on 1320 ft at 30 mi/h (44 ft/s), so 30 s of
  // running before any stop delay is added.
  const TransitAnalysis a = analyze_transit(TransitSegment{});
  // The spacing limit 61 / (1 + e^(1185/1320 - 1)) = 32.06 mi/h does not bind.
  EXPECT_EQ(a.running_speed, 30.0);
  // 0.5 * 44 ft/s * (1/3.3 + 1/4) * 0.45 and 20 s * 0.45.
  EXPECT_NEAR(a.delay_accel_decel, 5.475, 1e-12);
  // delay_stop is the sum of the two stop delays: 5.475 + 9.0 = 14.475 s.
  EXPECT_NEAR(a.delay_passenger_service, 9.0, 1e-12);
  EXPECT_NEAR(a.delay_stop, 14.475, 1e-12);
  // 30 s to cover 1320 ft at 44 ft/s, plus one stop's 14.475 s of delay.
  EXPECT_NEAR(a.running_time, 44.475, 1e-12);
  // 1320 ft / 44.475 s = 29.68 ft/s, which is 20.236 mi/h; with no through delay by default,
  // travel speed follows from the running time alone.
  EXPECT_NEAR(a.travel_speed, 20.236087689713322, 1e-12);
  EXPECT_NEAR(a.headway_factor, 4 * std::exp(-1.434 / 4.001), 1e-12);
  // Load factor 0: every passenger seated, a1 = 1.
  EXPECT_NEAR(a.perceived_travel_time_rate, 60 / a.travel_speed, 1e-12);
  EXPECT_NEAR(a.travel_time_factor, 1.1263929171118912, 1e-12);
  EXPECT_NEAR(a.wait_ride_score, 3.1484314676582947, 1e-12);
  EXPECT_NEAR(a.segment_score, 1.2773527985125579, 1e-12);
  EXPECT_EQ(a.segment_los, LevelOfService::A);
}

// Two stops on 2000 ft, with a g/C of 0.5 replacing the default 0.45 in the near-side scaling.
TEST(TransitSegment, WorkedExample) {
  TransitSegment s;
  s.length_ft = 2000;
  s.num_transit_stops = 2;
  s.motor_running_speed = 35;
  s.dwell_time_s = 25;
  s.transit_frequency = 6;
  s.g_c_ratio = 0.5;
  s.reentry_delay_s = 3;
  s.through_delay_s = 12;
  s.passenger_load_factor = 1.2;
  s.prop_stops_shelter = 0.5;
  s.prop_stops_bench = 0.5;
  s.passenger_trip_length = 3;
  s.on_time_performance = 0.8;
  s.ped_los_score_link = 2.5;
  const TransitAnalysis a = analyze_transit(s);
  // Spacing limit 61 / (1 + e^(1.185 - 1)) = 27.69 mi/h binds below 35.
  EXPECT_NEAR(a.running_speed, 61 / (1 + std::exp(0.185)), 1e-12);
  EXPECT_NEAR(a.delay_accel_decel, 5.614261490897618, 1e-12);
  // A 25 s dwell scaled by the g/C of 0.5.
  EXPECT_NEAR(a.delay_passenger_service, 12.5, 1e-12);
  EXPECT_NEAR(a.delay_stop, 21.11426149089762, 1e-12);
  // 2 x 21.114 s of stop delay plus 2000 ft at 27.687 mi/h (40.61 ft/s, 49.25 s) gives 91.48 s.
  EXPECT_NEAR(a.running_time, 91.48079809642331, 1e-12);
  // 2000 ft over 91.48 s running time plus the 12 s through delay (103.48 s) is 19.33 ft/s, or
  // 13.18 mi/h; the 3 s reentry delay does not appear in this sum.
  EXPECT_NEAR(a.travel_speed, 13.177675363169584, 1e-12);
  EXPECT_NEAR(a.headway_factor, 3.149784972519895, 1e-12);
  // Standing load: a1 = 1 + (4 * 0.4 + 0.2 * (6.5 + 5 * 0.2)) / (4.2 * 1.2) = 1.6151;
  // excess wait 2 (5 * 0.2)^2 / 3; amenity (0.65 + 0.1) / 3.
  EXPECT_NEAR(a.perceived_travel_time_rate, (1 + 3.1 / 5.04) * 60 / a.travel_speed + 2.0 / 3 - 0.25, 1e-12);
  EXPECT_NEAR(a.travel_time_factor, 0.77284379878423171, 1e-12);
  EXPECT_NEAR(a.wait_ride_score, 2.4342917835157625, 1e-12);
  EXPECT_NEAR(a.segment_score, 2.7235623247263563, 1e-12);
  EXPECT_EQ(a.segment_los, LevelOfService::B);
}

// a1 stays 1 up to a load factor of 0.8 and then rises. The 1.0000001 case matching the 1.0 value
// shows there is no jump where the standing-load form takes over. Negative factors give 1, and NaN
// passes through.
TEST(TransitSegment, PassengerLoadWeighting) {
  struct Case { double load_factor, a1; };
  const Case cases[] = {
      {-1.0, 1.0}, {0.0, 1.0}, {0.8, 1.0}, {0.9, 1 + 0.4 / 4.2}, {1.0, 1 + 0.8 / 4.2},
      {1.0000001, 1 + 0.8 / 4.2}, {1.2, 1 + 3.1 / 5.04}, {2.0, 1 + 16.3 / 8.4},
  };
  for (const Case& c : cases) EXPECT_NEAR(passenger_load_weighting(c.load_factor), c.a1, 1e-6) << c.load_factor;
  EXPECT_TRUE(std::isnan(passenger_load_weighting(std::numeric_limits<double>::quiet_NaN())));
}

TEST(TransitSegment, StopAdjustmentOnlyForNearSideSignalizedStops) {
  TransitSegment s;
  s.near_side_signalized_stop = false;
  s.g_c_ratio = 0.1;  // no effect now
  // With a far-side stop the 0.45 factor drops out of both stop delays: the full 20 s dwell and
  // 5.475 / 0.45 = 12.17 s of acceleration and deceleration.
  const TransitAnalysis a = analyze_transit(s);
  EXPECT_NEAR(a.delay_passenger_service, 20.0, 1e-12);
  EXPECT_NEAR(a.delay_accel_decel, 5.475 / 0.45, 1e-12);
  EXPECT_NEAR(a.running_time, 30 + 20 + 5.475 / 0.45, 1e-12);
}

TEST(TransitSegment, RunningSpeedLimitedByStopSpacing) {
  TransitSegment s;
  s.num_transit_stops = 2;
  // Two stops on 1320 ft leave 660 ft between them, which caps the running speed at 18.97 mi/h,
  // below the 30 mi/h default.
  const TransitAnalysis a = analyze_transit(s);
  EXPECT_NEAR(a.running_speed, 18.970919134665408, 1e-12);
  EXPECT_NEAR(a.running_time, 2 * a.delay_stop + 3600 * 1320 / (5280 * a.running_speed), 1e-12);
  // No stops on a zero-length segment: the undefined limit leaves S_R.
  TransitSegment none;
  none.num_transit_stops = 0;
  none.length_ft = 0;
  // Zero stops on zero length leave the spacing limit undefined, so the running speed stays at its
  // input while the travel speed becomes 0 / 0.
  const TransitAnalysis b = analyze_transit(none);
  EXPECT_EQ(b.running_speed, 30.0);
  EXPECT_TRUE(std::isnan(b.travel_speed));  // 0 / 0
  EXPECT_EQ(b.segment_los, LevelOfService::F);
}

TEST(TransitSegment, FrequencyAndLoadFactor) {
  TransitSegment s;
  s.transit_frequency = 0;
  s.ped_los_score_link = 2;
  // With no service the headway factor and the wait-ride score are both 0, and the score of 6.3
  // falls to LOS F.
  const TransitAnalysis a = analyze_transit(s);
  EXPECT_EQ(a.headway_factor, 0.0);  // e^-1434 underflows
  EXPECT_EQ(a.wait_ride_score, 0.0);
  EXPECT_DOUBLE_EQ(a.segment_score, 6.3);
  EXPECT_EQ(a.segment_los, LevelOfService::F);

  TransitSegment loaded;
  loaded.passenger_load_factor = 0.8;  // a1 = 1
  const TransitAnalysis b = analyze_transit(loaded);
  EXPECT_NEAR(b.perceived_travel_time_rate, 60 / b.travel_speed, 1e-12);
  // F_tt = (-1.4 T_btt - 0.6 T_ptt) / (-1.4 T_ptt - 0.6 T_btt); equal rates give 1.
  TransitSegment base;
  base.passenger_load_factor = 0.8;
  base.base_travel_time_rate = b.perceived_travel_time_rate;
  EXPECT_NEAR(analyze_transit(base).travel_time_factor, 1.0, 1e-12);
}

TEST(TransitSegment, JsonDocument) {
  const auto defaults = analyze_transit_segment("{}");
  ASSERT_TRUE(defaults.has_value());
  // A one-element array gives the same output as "{}", so the array form defaults every element
  // after the last one supplied.
  EXPECT_EQ(analyze_transit_segment("[1320.0]").value(), *defaults);
  EXPECT_TRUE(defaults->starts_with(R"({"running_speed":30.0,"delay_accel_decel":5.475,)")) << *defaults;
  const auto far_side = analyze_transit_segment(R"({"near_side_signalized_stop": false})");
  ASSERT_TRUE(far_side.has_value());
  TransitSegment s;
  s.near_side_signalized_stop = false;
  EXPECT_EQ(*far_side, hcm::utils::json::write(analyze_transit(s)));

  const std::string full =
      "[1320, 1, 30, 20, 4, 0.45, true, 3.3, 4, 0, 0, 0, 0, 0, 3.7, 1, 5, 4, 0";
  EXPECT_EQ(analyze_transit_segment(full + "]").value(), *defaults);
  struct Bad { std::string doc, message; };
  const Bad bad[] = {
      {full + ", 0]", "invalid transit config: trailing characters"},
      {R"({"g_c_ratio": "0.45"})",
       "invalid transit config: invalid type: string \"0.45\", expected f64 at line 1 column 20"},
      {"null", "invalid transit config: invalid type: null, expected struct TransitSegment at line 1 column 4"},
      {"{", "invalid transit config: EOF while parsing an object at line 1 column 1"},
  };
  for (const Bad& b : bad) {
    const auto r = analyze_transit_segment(b.doc);
    ASSERT_FALSE(r.has_value()) << b.doc;
    // Only the prefix is compared, because the full message may carry more text after it.
    EXPECT_EQ(r.error().substr(0, b.message.size()), b.message) << r.error();
  }
}

}  // namespace
