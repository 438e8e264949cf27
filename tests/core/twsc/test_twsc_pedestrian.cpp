// The TWSC pedestrian crossing: stage equations, yielding, satisfaction
// model, LOS, document reading and the work bounds.
#include "hcm/twsc/pedestrian.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "hcm/utils/json/json.hpp"
#include "hcm/utils/text.hpp"

namespace {

using namespace hcm::twsc::pedestrian;
using hcm::common::LevelOfService;
namespace json = hcm::utils::json;

// Runs analyze and expects success. gtest evaluates the streamed r.error() only when the check
// fails, so it never reads the error of a successful result. On failure the test goes on with a
// default-constructed analysis instead of stopping.
PedestrianCrossingAnalysis run(const PedestrianCrossing& c) {
  auto r = analyze(c);
  EXPECT_TRUE(r.has_value()) << r.error();
  return r.value_or(PedestrianCrossingAnalysis{});
}

// Builds a crossing with one stage, given as length, flow, lanes in aggregate order; every other
// crossing field keeps its default.
PedestrianCrossing one_stage(double length, double flow, std::uint32_t lanes) {
  PedestrianCrossing c;
  c.stages.push_back({length, flow, lanes});
  return c;
}

// With no stages the delay parts are zero and the crossing is never delayed. The satisfaction odds
// therefore come from the constant terms alone, and 0.270 dissatisfied lands in the D band of
// [0.25, 0.33).
TEST(TwscPedestrian, NoStages) {
  const PedestrianCrossingAnalysis a = run(PedestrianCrossing{});
  EXPECT_EQ(a.delay, 0.0);
  EXPECT_EQ(a.delay_interpretation, "Usually no conflicting traffic");
  EXPECT_EQ(a.prob_delayed_crossing, 0.0);
  EXPECT_EQ(a.prob_yield_first_event, 0.0);
  EXPECT_EQ(a.prob_non_delayed, 1.0);
  EXPECT_DOUBLE_EQ(a.prob_dissatisfied_no_delay, 1.0 / (1.0 + std::exp(0.9951)));
  EXPECT_NEAR(a.proportion_dissatisfied, 0.270, 5e-4);
  EXPECT_EQ(a.los, LevelOfService::D);
  EXPECT_DOUBLE_EQ(a.odds_satisfied_delay, std::exp(0.9951 - 1.9043));
}

TEST(TwscPedestrian, StageEquations) {
  // 24 ft at 3.5 ft/s plus 3 s; no traffic counts as 0.0001 veh/s.
  PedestrianCrossingAnalysis a = run(one_stage(24, 0, 2));
  const PedestrianStageResult& s = a.stages[0];
  // 24 / 3.5 + 3 = 9.857 s.
  const double tc = 24.0 / 3.5 + 3.0;
  EXPECT_DOUBLE_EQ(s.critical_headway, tc);
  EXPECT_EQ(s.platoon_size, 1.0);
  EXPECT_EQ(s.spatial_distribution, 1.0);
  EXPECT_DOUBLE_EQ(s.group_critical_headway, tc);
  // A flow of 0 is replaced by 0.0001 veh/s, and the exponent is shared across the 2 lanes.
  EXPECT_DOUBLE_EQ(s.prob_blocked_lane, 1.0 - std::exp(-tc * 0.0001 / 2.0));

  // One lane without yielding: no yield events count, the delay is the gap
  // delay d_g = (e^(v t_c) - v t_c - 1)/v.
  a = run(one_stage(48, 720, 1));
  // 720 veh/h is 0.2 veh/s and t_c = 48 / 3.5 + 3 = 16.714 s, so v t_c is about 3.343.
  const double v = 0.2, t = 48.0 / 3.5 + 3.0;
  EXPECT_NEAR(a.stages[0].gap_delay, (std::exp(v * t) - v * t - 1.0) / v, 1e-9);
  EXPECT_NEAR(a.delay, a.stages[0].gap_delay, 1e-9);
  EXPECT_DOUBLE_EQ(a.stages[0].prob_delayed_crossing, a.stages[0].prob_blocked_lane);
  // Yield events are still counted without yielding. prob_yield keeps only its index-0 slot, so
  // P(Y_1) sits at index 1.
  EXPECT_GT(a.stages[0].yield_events, 0u);
  EXPECT_EQ(a.stages[0].prob_yield, std::vector<double>{0.0});  // every P(Y_i) is 0

  // One lane with yielding: P(Y_i) = P_d (1 - M_y)^(i-1) M_y.
  PedestrianCrossing c = one_stage(48, 720, 1);
  c.motorist_yield_rate = 0.4;
  a = run(c);
  const PedestrianStageResult& y = a.stages[0];
  ASSERT_GE(y.prob_yield.size(), 4u);
  // Geometric in the event number: with M_y = 0.4, P(Y_2) = 0.6 * 0.4 * P_d = 0.24 P_d.
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_NEAR(y.prob_yield[i], y.prob_delayed_crossing * std::pow(0.6, double(i - 1)) * 0.4, 1e-12);
  }
  EXPECT_DOUBLE_EQ(a.prob_yield_first_event, y.prob_yield[1]);
  // A crossing is non-delayed if the lane is clear or the first motorist yields.
  EXPECT_DOUBLE_EQ(a.prob_non_delayed, (1.0 - y.prob_delayed_crossing) + y.prob_yield[1]);
  // Every one of the n events, listed or not: P(Y_i) = P_d 0.6^(i-1) 0.4.
  double expected = 0.0, yielded = 0.0;
  // Rebuilds the stage delay over all n events. Event i adds (i - 0.5) average short headways
  // weighted by P(Y_i). The delayed probability left after all yields then waits the gap delay for
  // a delayed crossing.
  for (std::uint32_t i = 1; i <= y.yield_events; ++i) {
    const double p_i = y.prob_delayed_crossing * std::pow(0.6, double(i - 1)) * 0.4;
    if (i < y.prob_yield.size()) EXPECT_NEAR(y.prob_yield[i], p_i, 1e-15);
    expected += (double(i) - 0.5) * y.average_short_headway * p_i;
    yielded += p_i;
  }
  // The listing stops early: the next entry, 0.6 times the last, would fall below
  // kListedYieldProbability.
  EXPECT_LT(y.prob_yield.size(), y.yield_events + 1u);  // the last ones are below 1e-5
  EXPECT_LT(y.prob_yield.back() * 0.6, kListedYieldProbability);
  expected += (y.prob_delayed_crossing - yielded) * y.gap_delay_when_delayed;
  EXPECT_NEAR(y.delay, expected, 1e-9);
  // The same stage without yielding is slower.
  EXPECT_LT(y.delay, run(one_stage(48, 720, 1)).delay);
}

TEST(TwscPedestrian, InputsTreatedAsTheMethodStates) {
  // through_lanes 0 is one lane.
  EXPECT_TRUE(json::equal(run(one_stage(36, 500, 0)), run(one_stage(36, 500, 1))));
  // Walk speed 0: no crossing; refused.
  PedestrianCrossing c = one_stage(36, 500, 2);
  c.walk_speed_fps = 0;
  // A zero walk speed is refused with an error instead of producing a critical headway.
  EXPECT_EQ(analyze(c).error(), "walk_speed_fps must be in (0, inf), got 0");
  // Platooning needs a crosswalk width.
  c = one_stage(36, 500, 2);
  c.pedestrian_platooning = true;
  c.pedestrian_flow_p_h = 360;
  // Without a crosswalk width, platooning leaves the spatial distribution at 1.
  EXPECT_EQ(run(c).stages[0].spatial_distribution, 1.0);
  c.crosswalk_width_ft = 4;
  const PedestrianStageResult s = run(c).stages[0];
  // 360 ped/h is vp = 0.1 ped/s.
  const double tc = 36.0 / 3.5 + 3.0, v = 500.0 / 3600.0, vp = 0.1;
  const double nc = (v * std::exp(-v * tc) + vp * std::exp(vp * tc)) / ((vp + v) * std::exp((vp - v) * tc));
  EXPECT_NEAR(s.platoon_size, nc, 1e-12);
  // With a 4 ft width this is floor(2 (nc - 1)) + 1, so 2 rows means nc lies in [1.5, 2).
  EXPECT_EQ(s.spatial_distribution, std::floor(8.0 * (nc - 1.0) / 4.0) + 1.0);  // 2 rows
  // Each row past the first adds 2 s to the group critical headway.
  EXPECT_NEAR(s.group_critical_headway, tc + 2.0 * (s.spatial_distribution - 1.0), 1e-12);
  // A yield rate of 1 runs as 0.9999; one outside [0, 1] (a percent typed)
  // is refused.
  PedestrianCrossing hi = one_stage(36, 500, 2), top = hi, lo = hi;
  hi.motorist_yield_rate = 1.0;
  top.motorist_yield_rate = 0.9999;
  // A rate of exactly 1 is run as 0.9999, so both inputs give identical analyses.
  EXPECT_TRUE(json::equal(run(hi), run(top)));
  for (double rate : {1.5, -0.2, 50.0}) {
    lo.motorist_yield_rate = rate;
    // The message formats the rejected rate through text::display.
    EXPECT_EQ(analyze(lo).error(), "motorist_yield_rate must be in [0, 1] (a share, 0.5 for 50 %), got " +
                                       hcm::utils::text::display(rate));
  }
  // AADT: given, else peak hour volume / K, else 0.
  PedestrianCrossing aadt;
  aadt.peak_hour_volume_veh_h = 1000;
  aadt.k_factor = 0.1;
  // With no AADT given, 1000 / 0.1 = 10000 veh enters the term per thousand vehicles.
  EXPECT_DOUBLE_EQ(run(aadt).odds_satisfied_no_delay, std::exp(0.9951 - 0.0438 * 10000.0 / 1000.0));
  aadt.aadt_veh = 5000;
  // A given AADT overrides the peak-hour volume over K.
  EXPECT_DOUBLE_EQ(run(aadt).odds_satisfied_no_delay, std::exp(0.9951 - 0.0438 * 5000.0 / 1000.0));
  aadt.aadt_veh.reset();
  aadt.k_factor = 0;
  // K = 0 with no AADT leaves the AADT term at 0, not a division by zero.
  EXPECT_DOUBLE_EQ(run(aadt).odds_satisfied_no_delay, std::exp(0.9951));
  // Treatments.
  PedestrianCrossing treated;
  treated.has_rrfb = treated.has_marked_crosswalk = treated.has_median_refuge = true;
  // Each treatment adds its own term to the no-delay exponent, which gives LOS A.
  EXPECT_DOUBLE_EQ(run(treated).odds_satisfied_no_delay, std::exp(0.9951 + 1.9572 + 0.9843 + 1.549));
  EXPECT_EQ(run(treated).los, LevelOfService::A);
}

TEST(TwscPedestrian, Thresholds) {
  const std::pair<double, LevelOfService> levels[] = {
      {0.0499, LevelOfService::A}, {0.05, LevelOfService::B}, {0.15, LevelOfService::C},
      {0.25, LevelOfService::D},   {0.33, LevelOfService::E}, {0.4999, LevelOfService::E},
      {0.5, LevelOfService::F},    {std::numeric_limits<double>::quiet_NaN(), LevelOfService::F}};
  // Each bound belongs to the worse level (0.05 is B, 0.5 is F), and NaN counts as F.
  for (const auto& [p, los] : levels) EXPECT_EQ(los_of_dissatisfied(p), los) << p;
  const std::pair<double, const char*> texts[] = {
      {5.0, "Usually no conflicting traffic"},
      {5.01, "Occasionally some delay due to conflicting traffic"},
      {20.0, "Delay noticeable to pedestrians, but not inconveniencing"},
      {30.0, "Delay noticeable and irritating, increased likelihood of risk taking"},
      {45.0, "Delay approaches tolerance level, risk-taking behavior likely"},
      {45.01, "Delay exceeds tolerance level, high likelihood of pedestrian risk taking"},
      {std::numeric_limits<double>::quiet_NaN(), "Delay exceeds tolerance level, high likelihood of pedestrian risk taking"},
  };
  // Each delay bound belongs to the milder text (5.0 versus 5.01), and NaN gets the last text.
  for (const auto& [d, text] : texts) EXPECT_EQ(delay_interpretation(d), text) << d;
}

TEST(TwscPedestrian, Documents) {
  // A positional array is read in field order: the stage list, then the walk speed 4.0, which
  // gives t_c = 24 / 4 + 3.
  auto r = analyze_json(R"([[{"crossing_length_ft":24}],4.0])");
  ASSERT_TRUE(r.has_value()) << r.error();
  auto back = json::read<PedestrianCrossingAnalysis>(*r);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_DOUBLE_EQ(back->stages[0].critical_headway, 24.0 / 4.0 + 3.0);
  // The written document ends with the LOS field.
  EXPECT_EQ(r->substr(r->size() - 10), R"("los":"D"})");

  const std::pair<const char*, const char*> errors[] = {
      {R"({"walk_speed_fps":3,"walk_speed_fps":4})", "duplicate field `walk_speed_fps`"},
      {"5", "invalid type: integer `5`, expected struct PedestrianCrossing"},
      {R"({"stages":[true]})", "invalid type: boolean `true`, expected struct PedestrianCrossingStage"},
      {R"({"stages":[{"through_lanes":-1}]})", "invalid value: integer `-1`, expected u32"},
      {R"({"stages":[{"through_lanes":1.5}]})", "invalid type"},
      {R"({"aadt_veh":null} x)", "trailing characters"},
      {"[[],1,2,3,false,1,2,3,4,null,false,false,false,1]", "trailing characters"},
  };
  for (const auto& [text, message] : errors) {
    auto e = analyze_json(text);
    ASSERT_FALSE(e.has_value()) << text;
    // rfind at position 0 checks the prefix; every message also carries a line and column.
    EXPECT_EQ(e.error().rfind(std::string("invalid pedestrian crossing config: ") + message, 0), 0u)
        << text << " -> " << e.error();
    EXPECT_NE(e.error().find(" at line 1 column "), std::string::npos) << e.error();
  }
}

TEST(TwscPedestrian, WorkIsBounded) {
  // The lane limit is inclusive: 100 passes and 101 fails.
  auto r = analyze(one_stage(36, 500, 101));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "stage 0: through_lanes 101 exceeds the limit of 100");
  EXPECT_TRUE(analyze(one_stage(36, 500, 100)).has_value());

  // Heavy traffic across a long crossing: billions of short gaps, all
  // counted in the delay, few listed.
  PedestrianCrossing c = one_stage(12, 100, 1);
  // At 4000 veh/h over 80 ft the event count saturates at the uint32 maximum. The listing stays
  // short and the delay stays finite.
  c.stages.push_back({80.0, 4000.0, 2});
  c.motorist_yield_rate = 0.5;
  r = analyze(c);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->stages[1].yield_events, 4294967295u);
  EXPECT_LT(r->stages[1].prob_yield.size(), 100u);
  EXPECT_TRUE(std::isfinite(r->stages[1].delay));

  // At most 100 stages.
  PedestrianCrossing many;
  // kMaxStages stages are accepted, and one more is refused.
  many.stages.assign(kMaxStages, PedestrianCrossingStage{24.0, 600.0, 2});
  EXPECT_TRUE(analyze(many).has_value());
  many.stages.push_back(many.stages.front());
  r = analyze(many);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "stages: 101 entries exceed the limit of 100");
}

}  // namespace
