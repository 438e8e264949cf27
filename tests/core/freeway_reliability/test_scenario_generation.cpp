/*
 * Checks scenario generation. A seeded xorshift* Prng supplies the draws, and
 * counts_matching_distribution apportions a whole count among weights. generate_scenarios expands
 * months x weekdays x replications into weighted scenarios with demand factors, attaches work
 * zones and special events, and places weather events and incidents by apportioned counts and
 * random positions. The cases pin exact draw streams, the order of validation messages, the work
 * limits, weather placement against a reference list scan, and the JSON layout. Weather inputs
 * that place nothing consume no draw, so adding them leaves the set unchanged.
 */
#include "hcm/freeway_reliability/scenario_generation.hpp"

#include "hcm/utils/numeric.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

namespace {

using namespace hcm::freeway_reliability;

constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- Prng ---------------------------------------------------------------------------------

TEST(Prng, FirstOutputsFollowTheXorshiftStar) {
  // Seed 1: x ^= x >> 12 keeps 1, x ^= x << 25 sets bit 25, x >> 27 adds
  // nothing, so the state is 2^25 + 1 and the output that times the
  // multiplier. The later values come from an independent implementation.
  Prng g(1);
  const std::uint64_t first = g.next_u64();
  EXPECT_EQ(g.state(), (std::uint64_t{1} << 25) + 1);
  EXPECT_EQ(first, ((std::uint64_t{1} << 25) + 1) * 0x2545F4914F6CDD1DULL);
  EXPECT_EQ(first, 0x47e4ce4b896cdd1dULL);
  EXPECT_EQ(g.next_u64(), 0xabcfa6a8e079651dULL);
  EXPECT_EQ(g.next_u64(), 0xb9d10d8feb731f57ULL);

  Prng h(42);
  EXPECT_EQ(h.next_f64(), 0.33908526400192196);
  EXPECT_EQ(h.next_f64(), 0.7822558479199243);
  EXPECT_EQ(h.next_f64(), 0.7901370452687786);
}

TEST(Prng, ZeroSeedIsReplaced) {
  // Under shifts and xors a zero state would stay zero, so seed 0 is swapped for this fixed
  // constant; both generators must give the same stream.
  Prng a(0), b(0x9E3779B97F4A7C15ULL);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.next_u64(), b.next_u64());
}

TEST(Prng, ShuffleIsFisherYatesFromTheLastPosition) {
  Prng g(7);
  std::vector<int> v{0, 1, 2, 3, 4, 5};
  // From the last index down to 1, one index_below(i + 1) draw picks the partner to swap; seed 7
  // fixes this permutation.
  g.shuffle(v);
  EXPECT_EQ(v, (std::vector<int>{1, 2, 3, 0, 5, 4}));

  // Lists shorter than 2 draw nothing; a pair draws once.
  Prng h(9);
  const std::uint64_t before = h.state();
  std::vector<int> empty, one{5};
  h.shuffle(empty);
  h.shuffle(one);
  // Lists of length 0 or 1 draw nothing, so the state is unchanged.
  EXPECT_EQ(h.state(), before);
  std::vector<int> pair{1, 2};
  Prng reference(9);
  // A pair draws index_below(2) once: 0 swaps the two, 1 leaves them.
  const bool swap = reference.index_below(2) == 0;
  h.shuffle(pair);
  EXPECT_EQ(h.state(), reference.state());
  EXPECT_EQ(pair, swap ? (std::vector<int>{2, 1}) : (std::vector<int>{1, 2}));
}

TEST(Prng, WeightedPick) {
  Prng g(3);
  const std::uint64_t before = g.state();
  const std::vector<double> zeros{0.0, 0.0}, nan_total{std::nan(""), 1.0};
  // A total of 0 or NaN gives index 0 without drawing, as the unchanged state shows.
  EXPECT_EQ(g.pick_weighted(zeros), 0u);
  EXPECT_EQ(g.pick_weighted(nan_total), 0u);
  EXPECT_EQ(g.state(), before);
  const std::vector<double> last{0.0, 0.0, 3.0};
  // Entries of weight 0 are never picked.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(g.pick_weighted(last), 2u);
  // r = T u, then subtract weights until r <= 0.
  Prng a(11), b(11);
  const std::vector<double> w{1.0, 2.0, 1.0};
  for (int i = 0; i < 50; ++i) {
    const double r = 4.0 * b.next_f64();
    // For weights 1, 2, 1, an r up to 1 picks 0, up to 3 picks 1, and above 3 picks 2; an r of
    // exactly 1 goes to index 0.
    const std::size_t expect = r - 1.0 <= 0.0 ? 0 : (r - 1.0 - 2.0 <= 0.0 ? 1 : 2);
    EXPECT_EQ(a.pick_weighted(w), expect);
  }
}

TEST(Prng, IndexBelowScalesOneDraw) {
  Prng a(5), b(5);
  for (std::uint64_t n : {1ULL, 2ULL, 7ULL, 1000ULL}) {
    const double u = b.next_f64();
    // index_below(n) is one next_f64 scaled by n and cast with saturation, so it consumes exactly
    // one draw per call.
    EXPECT_EQ(a.index_below(n), hcm::utils::saturating_cast<std::uint64_t>(u * static_cast<double>(n)));
  }
}

// ---- counts_matching_distribution -----------------------------------------------------------

TEST(CountsMatchingDistribution, Apportions) {
  struct Case {
    std::vector<double> w;
    std::uint64_t n;
    std::vector<std::uint64_t> expect;
  };
  // 7 x {0.2, 0.3, 0.5} scales to 1.4, 2.1 and 3.5 and ends as 1, 2, 4. 10 x the five weights
  // scales to 7.54, 1.96, 0.31, 0.19 and 0 and ends as 8, 2, 0, 0, 0. n = 0 gives all zeros, and
  // no weights give an empty list.
  const Case cases[] = {
      {{1.0 / 3, 1.0 / 3, 1.0 / 3}, 4, {2, 1, 1}},
      {{0.2, 0.3, 0.5}, 7, {1, 2, 4}},
      {{0.0, 0.0, 0.0}, 4, {1, 1, 2}},  // from the last index backwards
      {{0.754, 0.196, 0.031, 0.019, 0.0}, 10, {8, 2, 0, 0, 0}},
      {{0.5, 0.5}, 0, {0, 0}},
      {{}, 5, {}},
      {{-1.0, 1.0}, 3, {0, 3}},  // a negative weight never receives a unit by scale
  };
  for (const Case& c : cases) EXPECT_EQ(counts_matching_distribution(c.w, c.n), c.expect);
}

TEST(CountsMatchingDistribution, PoissonCountsOfAMonth) {
  // lambda = 0.5 over 20 scenarios: 12 without incident, 6 with one, 2 with two.
  const double lambda = 0.5;
  // p_k = e^-lambda lambda^k / k! for k = 0 to 6, built by recurrence. 20 x p is about 12.13,
  // 6.07, 1.52 and 0.25, giving the counts 12, 6, 2, 0.
  std::vector<double> p{std::exp(-lambda)};
  for (int k = 1; k <= 6; ++k) p.push_back(p.back() * (lambda / k));
  EXPECT_EQ(counts_matching_distribution(p, 20), (std::vector<std::uint64_t>{12, 6, 2, 0, 0, 0, 0}));
}

TEST(CountsMatchingDistribution, NonFiniteWeightsStillSumToN) {
  for (const std::vector<double>& w : {std::vector<double>{kInf, -kInf}, std::vector<double>{kInf, kInf, 1.0},
                                       std::vector<double>{std::nan(""), 1.0}}) {
    const auto c = counts_matching_distribution(w, 9);
    // However infinite or NaN weights distribute, the counts must add up to n.
    EXPECT_EQ(std::accumulate(c.begin(), c.end(), std::uint64_t{0}), 9u);
  }
}

// ---- generation -----------------------------------------------------------------------------

SeedStatistics seed_stats(std::size_t segments, std::size_t periods, std::uint32_t lanes = 3, double ffs = 60.0) {
  SeedStatistics s;
  // Every segment and period carries 100 VMT, so placement weighted by VMT prefers none.
  s.vmt.assign(segments, std::vector<double>(periods, 100.0));
  s.lanes.assign(segments, lanes);
  s.num_periods = periods;
  s.ffs = ffs;
  return s;
}

// One month, Monday to Friday, four replications: 20 scenarios.
ScenarioGenerationConfig january() {
  ScenarioGenerationConfig c;
  c.months = {1};
  return c;
}

TEST(GenerateScenarios, DefaultSetEnumeratesTheYear) {
  auto set = generate_scenarios(ScenarioGenerationConfig{}, seed_stats(3, 4));
  ASSERT_TRUE(set) << set.error();
  ASSERT_EQ(set->scenarios.size(), 240u);
  double sum = 0.0;
  const auto table = default_demand_multipliers();
  for (std::size_t k = 0; k < 240; ++k) {
    const FreewayScenario& sc = set->scenarios[k];
    EXPECT_EQ(sc.id, k);
    EXPECT_EQ(sc.month, k / 20 + 1);
    EXPECT_EQ(static_cast<std::size_t>(sc.weekday), k / 4 % 5);
    EXPECT_EQ(sc.replication, k % 4);
    // 4/960 is 1/240, so the 240 probabilities sum to 1.
    EXPECT_EQ(sc.probability, 4.0 / 960.0);
    // The demand multiplier is the table cell for the scenario's month and weekday.
    EXPECT_EQ(sc.demand_multiplier, table[sc.month - 1][static_cast<std::size_t>(sc.weekday)]);
    EXPECT_EQ(sc.daf, sc.demand_multiplier);  // the default seed cell is 1.00
    EXPECT_TRUE(sc.weather_events.empty() && sc.incidents.empty() && sc.work_zones.empty());
    sum += sc.probability;
  }
  EXPECT_NEAR(sum, 1.0, 1e-12);
  EXPECT_EQ(set->total_incidents + set->total_weather_events, 0u);
  for (const auto& row : set->expected_weather_events) {
    for (std::uint32_t n : row) EXPECT_EQ(n, 0u);
  }
  for (double f : set->monthly_incident_frequency) EXPECT_EQ(f, 0.0);
}

TEST(GenerateScenarios, ValidationMessagesInOrder) {
  struct Case {
    void (*edit)(ScenarioGenerationConfig&);
    std::size_t periods;
    std::string message;
  };
  // Each case breaks something and expects the first message in validation order. Months come
  // before weekdays and replications before the seed's periods, and only the first bad month index
  // is reported. 12 x 5 x 400 = 24000 scenarios pass the 20000 limit.
  const Case cases[] = {
      {[](ScenarioGenerationConfig& c) { c.months.clear(), c.weekdays.clear(); }, 4,
       "RRP must include at least one month"},
      {[](ScenarioGenerationConfig& c) { c.weekdays.clear(); }, 4, "RRP must include at least one day of week"},
      {[](ScenarioGenerationConfig& c) { c.replications = 0; }, 0, "replications must be in [1, inf), got 0"},
      {[](ScenarioGenerationConfig&) {}, 0, "seed dataset has no analysis periods"},
      {[](ScenarioGenerationConfig& c) { c.months = {0}; }, 4, "months[0] must be in [1, 12], got 0"},
      {[](ScenarioGenerationConfig& c) { c.months = {3, 13, 14}; }, 4, "months[1] must be in [1, 12], got 13"},
      {[](ScenarioGenerationConfig& c) { c.demand_multipliers.resize(1); }, 4,
       "demand_multipliers must have 12 rows (Jan-Dec)"},
      {[](ScenarioGenerationConfig& c) {
         c.weather.emplace().probabilities_by_month.resize(11);
         // A day_counts list of the wrong length as well, which must lose to the weather row
         // check.
         c.day_counts.emplace(3, 1.0);
       },
       4, "weather probabilities_by_month must have 12 rows"},
      {[](ScenarioGenerationConfig& c) { c.weather.emplace().durations_min.resize(9); }, 4,
       "weather durations_min must have 10 entries"},
      {[](ScenarioGenerationConfig& c) { c.day_counts.emplace(59, 1.0); }, 4,
       "day_counts has 59 entries but there are 60 demand combinations"},
      {[](ScenarioGenerationConfig& c) { c.demand_multipliers[0][0] = 0.0; }, 4,
       "demand_multipliers[0][0] must be in (0, inf) (the seed day's cell: seed_month 1, seed_weekday Monday), got 0"},
      {[](ScenarioGenerationConfig& c) { c.demand_multipliers[0][0] = -1.0; }, 4,
       "demand_multipliers[0][0] must be in (0, inf) (the seed day's cell: seed_month 1, seed_weekday Monday), got -1"},
      {[](ScenarioGenerationConfig& c) { c.replications = 400; }, 4,
       "scenarios: 12 months x 5 weekdays x 400 replications = 24000 scenarios exceed the limit of 20000"},
      {[](ScenarioGenerationConfig& c) { c.incidents.emplace().severity_distribution = {0.5, 0.49}; }, 4,
       "incident severity distribution must sum to 1.0"},
      {[](ScenarioGenerationConfig& c) { c.incidents.emplace().severity_distribution.clear(); }, 4,
       "incident severity distribution must sum to 1.0"},
  };
  for (const Case& c : cases) {
    ScenarioGenerationConfig cfg;
    c.edit(cfg);
    auto set = generate_scenarios(cfg, seed_stats(2, c.periods));
    ASSERT_FALSE(set) << c.message;
    EXPECT_EQ(set.error(), c.message);
  }
}

TEST(GenerateScenarios, WorkZoneAndSpecialEventLimits) {
  // Each case at its limit, then one entry past it; the seed facility has 2 segments and 4 periods.
  struct Case {
    std::uint32_t replications;
    std::size_t segments;                  // listed; SIZE_MAX: the list is absent (special event)
    std::size_t periods;                   // listed; SIZE_MAX: absent
    bool special_event;
    std::string message;                   // empty: generated
  };
  // SIZE_MAX marks an absent list, which counts every segment or period of the seed: 2 segments, 4
  // periods.
  constexpr std::size_t kAll = SIZE_MAX;
  const std::string attached = "work_zones and special_events: attached to scenarios ";
  const std::string how = " times (each to the scenarios of its months, weekdays and replications), with ";
  const std::string weight = " entries (segments x periods) in them; each attachment counting as 20 entries, ";
  const std::string per_run = " in all exceed the limit of 250000000";
  // Per event, 500 x 500 and 62500 x all 4 are exactly 250000, as is all 2 x 125000 for a special
  // event. In the summed cases the zone rides in 5 x 200 = 1000 January scenarios, each attachment
  // weighing 249980 + 20 = 250000, up to the 250000000 limit. With no segments, 12480 listed
  // periods count 12480 + 20 = 12500 in 5 x 4000 = 20000 scenarios, again 250000000.
  const Case cases[] = {
      {1, 500, 500, false, ""},
      {1, 501, 500, false, "work_zones[0]: 501 segments x 500 periods = 250500 entries exceed the limit of 250000"},
      {1, 62500, kAll, false, ""},
      {1, 62501, kAll, false, "work_zones[0]: 62501 segments x all 4 periods = 250004 entries exceed the limit of 250000"},
      {1, kAll, 125000, true, ""},
      {1, kAll, 125001, true,
       "special_events[0]: all 2 segments x 125001 periods = 250002 entries exceed the limit of 250000"},
      // Summed over the scenarios, each attachment counting 20: 5 weekdays x 200 replications hold the
      // work zone, 1000 x (249980 + 20) entries.
      {200, 249980, 1, false, ""},
      {200, 249981, 1, false,
       attached + "1000" + how + "249981000" + weight + "250001000" + per_run},
      // A listed period without segments counts one, for its demand factor: 20000 scenarios.
      {4000, 0, 12480, false, ""},
      {4000, 0, 12481, false,
       attached + "20000" + how + "249620000" + weight + "250020000" + per_run},
  };
  for (const Case& c : cases) {
    ScenarioGenerationConfig cfg = january();
    cfg.replications = c.replications;
    if (c.special_event) {
      SpecialEvent ev;
      // segments and periods are optional lists; emplace makes a list of that many zeros.
      if (c.segments != kAll) ev.segments.emplace(c.segments, 0);
      if (c.periods != kAll) ev.periods.emplace(c.periods, 0);
      cfg.special_events = {ev};
    } else {
      WorkZoneEvent wz;
      wz.months = {1};
      // Every entry names segment 1; the entry count, not the distinct segments, drives the limit.
      wz.segments.assign(c.segments, 1);
      if (c.periods != kAll) wz.periods.emplace(c.periods, 3);
      cfg.work_zones = {wz};
    }
    auto set = generate_scenarios(cfg, seed_stats(2, 4));
    if (c.message.empty()) {
      EXPECT_TRUE(set) << c.segments << " x " << c.periods << ": " << set.error();
    } else {
      ASSERT_FALSE(set) << c.message;
      EXPECT_EQ(set.error(), c.message);
    }
  }
}

TEST(GenerateScenarios, SeedMultiplierAndDayCounts) {
  ScenarioGenerationConfig c = january();
  c.demand_multipliers[0][1] = 2.0;
  // A seed month outside 1-12 has no row of its own: refused before any work.
  for (std::uint32_t month : {0u, 13u}) {
    c.seed_month = month;
    auto refused = generate_scenarios(c, seed_stats(1, 1));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "seed_month must be in [1, 12], got " + std::to_string(month));
  }
  c.seed_month = 1;
  c.demand_multipliers[0][0] = 0.5;  // the January Monday over the seed day's 1.0
  // daf is the scenario's cell over the seed day's cell.
  auto set = generate_scenarios(c, seed_stats(1, 1));
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(set->scenarios[4].daf, 4.0);  // the Tuesday: 2.0 / 0.5
  c.demand_multipliers[0][0] = 1.0;

  // With Tuesday as the seed day, its 2.0 becomes the divisor, so Monday's 1.0 gives 0.5.
  c.seed_weekday = Weekday::Tuesday;
  // Day counts weight the five weekdays; scenario 16 is Friday replication 0.
  c.day_counts = std::vector<double>{1, 1, 1, 1, 6};
  set = generate_scenarios(c, seed_stats(1, 1));
  ASSERT_TRUE(set);
  EXPECT_EQ(set->scenarios[0].daf, 0.5);
  // D = 10 x 4: a Friday replication stands for 6/40 of the period.
  EXPECT_EQ(set->scenarios[16].probability, 6.0 / 40.0);
  EXPECT_EQ(set->scenarios[0].probability, 1.0 / 40.0);
}

TEST(GenerateScenarios, WorkZonesAndSpecialEventsAttach) {
  ScenarioGenerationConfig c;
  c.months = {1, 7};
  WorkZoneEvent half;
  half.months = {7};
  // 0.5 of 4 replications: July scenarios with replication 0 or 1.
  half.active_day_ratio = 0.5;
  WorkZoneEvent eighth = half;
  eighth.active_day_ratio = 0.125;  // 0.5 replications round up to 1
  WorkZoneEvent all = half;
  all.active_day_ratio = 1.0;
  // Ratio 1 but only Fridays: all four July Friday replications.
  all.weekdays = {Weekday::Friday};
  // The lists hold indices into work_zones. The default zone 0 attaches to no scenario here.
  c.work_zones = {WorkZoneEvent{}, half, eighth, all};
  SpecialEvent ev;
  ev.month = 7;
  ev.weekday = Weekday::Wednesday;
  ev.replication = 2;
  SpecialEvent beyond = ev;
  beyond.replication = 4;
  // A default SpecialEvent lands on January Monday replication 0. Replication 4 lies past the four
  // replications and attaches nowhere, without being refused.
  c.special_events = {SpecialEvent{}, beyond, ev};
  auto set = generate_scenarios(c, seed_stats(1, 1));
  ASSERT_TRUE(set);
  for (const FreewayScenario& sc : set->scenarios) {
    std::vector<std::uint64_t> wz;
    if (sc.month == 7 && sc.replication < 2) wz.push_back(1);
    if (sc.month == 7 && sc.replication < 1) wz.push_back(2);
    if (sc.month == 7 && sc.weekday == Weekday::Friday) wz.push_back(3);
    EXPECT_EQ(sc.work_zones, wz) << sc.id;
    std::vector<std::uint64_t> se;
    if (sc.month == 1 && sc.weekday == Weekday::Monday && sc.replication == 0) se.push_back(0);
    if (sc.month == 7 && sc.weekday == Weekday::Wednesday && sc.replication == 2) se.push_back(2);
    EXPECT_EQ(sc.special_events, se) << sc.id;
  }
}

TEST(GenerateScenarios, WeatherEventsPerMonthAndType) {
  // p = 0.1, d = 60 min, P = 12, n = 20: k = 4, H = 1 h, N = round(0.1 x 3 x 20) = 6.
  ScenarioGenerationConfig c = january();
  c.weather.emplace();
  c.weather->probabilities_by_month[0][1] = 0.1;
  c.weather->durations_min[1] = 60.0;
  // Twelve periods and ffs 62.5, halfway between two factor columns.
  auto set = generate_scenarios(c, seed_stats(2, 12, 3, 62.5));
  ASSERT_TRUE(set);
  EXPECT_EQ(set->expected_weather_events[0][1], 6u);
  EXPECT_EQ(set->total_weather_events, 6u);
  std::size_t placed = 0;
  for (const FreewayScenario& sc : set->scenarios) {
    for (std::size_t i = 0; i < sc.weather_events.size(); ++i) {
      const WeatherEventAssignment& e = sc.weather_events[i];
      EXPECT_EQ(e.weather, WeatherType::HeavyRain);
      EXPECT_EQ(e.duration_periods, 4u);
      EXPECT_LT(e.start_period, 12u);
      EXPECT_NEAR(e.caf, 0.87, 1e-12);  // halfway between the 60 and 65 columns
      EXPECT_NEAR(e.saf, 0.93, 1e-12);
      for (std::size_t j = 0; j < i; ++j) {  // placed events never overlap
        const WeatherEventAssignment& f = sc.weather_events[j];
        // Each span is clipped at period 12, and the two spans must not meet.
        EXPECT_TRUE(e.start_period >= std::min<std::uint64_t>(f.start_period + 4, 12) ||
                    f.start_period >= std::min<std::uint64_t>(e.start_period + 4, 12));
      }
    }
    placed += sc.weather_events.size();
  }
  EXPECT_EQ(placed, 6u);
}

TEST(GenerateScenarios, WeatherLengthsOverridesAndSurplus) {
  // One period: at most one event per scenario; 20 scenarios, 40 expected.
  ScenarioGenerationConfig c = january();
  c.weather.emplace();
  c.weather->probabilities_by_month[0][0] = 1.0;
  c.weather->durations_min[0] = 7.5;      // rounds to 1 period
  c.weather->probabilities_by_month[0][2] = 0.5;
  c.weather->durations_min[2] = 5.0;      // rounds to 0, raised to 1
  // A one-entry override list sets the first type's capacity factor to 0.5.
  c.weather->caf_override = std::vector<double>{0.5};
  auto set = generate_scenarios(c, seed_stats(1, 1));
  ASSERT_TRUE(set);
  EXPECT_EQ(set->expected_weather_events[0][0], 20u);
  EXPECT_EQ(set->expected_weather_events[0][2], 10u);
  EXPECT_EQ(set->total_weather_events, 20u);  // the LightSnow events find no free slot
  for (const FreewayScenario& sc : set->scenarios) {
    // A one-period scenario holds exactly one event.
    ASSERT_EQ(sc.weather_events.size(), 1u);
    EXPECT_EQ(sc.weather_events[0].weather, WeatherType::MediumRain);
    EXPECT_EQ(sc.weather_events[0].caf, 0.5);
    EXPECT_NEAR(sc.weather_events[0].saf, 0.95, 1e-15);
  }
}

// Weather placement as the method states it, over the scenarios' event
// lists: up to 1000 attempts, each testing every event of the picked
// scenario, then a scan of every start of every scenario of the month. The
// expected counts are the generated set's.
std::vector<std::vector<WeatherEventAssignment>> listed_weather(const ScenarioGenerationConfig& c,
                                                                const ScenarioSet& set, std::uint64_t periods,
                                                                std::uint64_t& scanned) {
  std::vector<std::vector<WeatherEventAssignment>> lists(set.scenarios.size());
  // An event fits when its span, clipped at the last period, meets no existing span in that
  // scenario.
  auto free = [&](std::size_t s, std::uint64_t t, std::uint64_t length) {
    for (const WeatherEventAssignment& e : lists[s]) {
      if (e.start_period < std::min(t + length, periods) && t < e.start_period + e.duration_periods) return false;
    }
    return true;
  };
  Prng rng(c.rng_seed);
  for (std::uint32_t m : c.months) {
    std::vector<std::size_t> in_month;
    std::vector<double> probabilities;
    for (const FreewayScenario& sc : set.scenarios) {
      if (sc.month != m) continue;
      in_month.push_back(sc.id);
      probabilities.push_back(sc.probability);
    }
    for (std::size_t w = 0; w < kSevereWeatherTypes; ++w) {
      // The length is the duration in 15-minute periods, rounded and at least 1.
      const std::uint64_t length = std::max<std::uint64_t>(
          hcm::utils::saturating_round<std::uint64_t>(c.weather->durations_min[w] / 15.0), 1);
      for (std::uint32_t e = 0; e < set.expected_weather_events[m - 1][w]; ++e) {
        bool placed = false;
        for (int attempt = 0; attempt < 1000 && !placed; ++attempt) {
          // The draw order, scenario then start, must match the generator's for the lists to
          // agree.
          const std::size_t s = in_month[rng.pick_weighted(probabilities)];
          const std::uint64_t t = rng.index_below(periods);
          if (free(s, t, length)) {
            lists[s].push_back({static_cast<WeatherType>(w), t, length});
            placed = true;
          }
        }
        // The scan runs after the attempts either way; the !placed test stops it at once when they
        // placed the event.
        for (std::size_t s : in_month) {
          for (std::uint64_t t = 0; t < periods && !placed; ++t) {
            if (free(s, t, length)) {
              lists[s].push_back({static_cast<WeatherType>(w), t, length});
              placed = true;
              ++scanned;
            }
          }
        }
      }
    }
  }
  return lists;
}

TEST(GenerateScenarios, WeatherPlacementMatchesTheListScan) {
  // Study periods on both sides of 64 and 128, events longer than the study period, months full enough
  // that events fall back to the scan or are dropped, and probabilities of 0/0
  // (every day count 0: no scenario draw).
  struct Case {
    std::size_t periods;
    std::vector<std::uint32_t> months;
    std::uint32_t replications;
    std::array<double, 3> probabilities;  // of MediumRain, MediumHeavySnow, MinimalVisibility
    std::array<double, 3> durations_min;
    bool no_days;
  };
  const Case cases[] = {
      {1, {1}, 5, {1.0, 1.0, 1.0}, {15.0, 5.0, 30.0}, false},
      {63, {1, 2}, 3, {0.8, 0.4, 0.26}, {15.0, 120.0, 1.0e5}, false},
      {64, {2}, 4, {0.6, 0.3, 0.2}, {30.0, 60.0, 960.0}, false},
      {65, {1}, 2, {0.8, 0.4, 0.27}, {15.0, 975.0, 45.0}, false},
      {130, {3}, 3, {0.8, 0.4, 0.26}, {15.0, 60.0, 1935.0}, false},
      {129, {4}, 2, {0.8, 0.4, 0.27}, {15.0, 45.0, 600.0}, true},
      // Three-period events fill the month until one finds no slot; two- and one-period events then
      // take the gaps left, the last ones by the scan, although a longer event's scan found none.
      {130, {5}, 10, {1.0, 0.5, 0.1}, {45.0, 30.0, 15.0}, false},
  };
  std::uint64_t scanned = 0;  // events placed by the scan
  for (const Case& k : cases) {
    ScenarioGenerationConfig c;
    c.months = k.months;
    // Two weekdays per month keep the months small enough to fill up.
    c.weekdays = {Weekday::Monday, Weekday::Thursday};
    c.replications = k.replications;
    // A different seed per case, so the cases draw different streams.
    c.rng_seed = 1000 + k.periods;
    // All-zero day counts, one per month-weekday combination, make every probability 0/0, and
    // pick_weighted then draws nothing.
    if (k.no_days) c.day_counts.emplace(k.months.size() * 2, 0.0);
    c.weather.emplace();
    for (auto& row : c.weather->probabilities_by_month) {
      // Columns 0, 4 and 9 are the three types named in the Case comment.
      row[0] = k.probabilities[0];
      row[4] = k.probabilities[1];
      row[9] = k.probabilities[2];
    }
    c.weather->durations_min[0] = k.durations_min[0];
    c.weather->durations_min[4] = k.durations_min[1];
    c.weather->durations_min[9] = k.durations_min[2];
    auto set = generate_scenarios(c, seed_stats(2, k.periods));
    ASSERT_TRUE(set) << set.error();
    // scanned accumulates over all cases; the final check needs the scan to have placed at least
    // one event somewhere.
    const auto lists = listed_weather(c, *set, k.periods, scanned);
    std::uint64_t expected = 0, placed = 0;
    for (std::uint32_t m : k.months) {
      const auto& row = set->expected_weather_events[m - 1];
      expected += std::accumulate(row.begin(), row.end(), std::uint64_t{0});
    }
    for (std::size_t s = 0; s < lists.size(); ++s) {
      const auto& got = set->scenarios[s].weather_events;
      ASSERT_EQ(got.size(), lists[s].size()) << k.periods << " periods, scenario " << s;
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].weather, lists[s][i].weather);
        EXPECT_EQ(got[i].start_period, lists[s][i].start_period);
        EXPECT_EQ(got[i].duration_periods, lists[s][i].duration_periods);
      }
      placed += got.size();
    }
    EXPECT_EQ(set->total_weather_events, placed);
    EXPECT_LT(placed, expected) << k.periods << " periods: every case drops some events";
  }
  EXPECT_GT(scanned, 0u);
}

TEST(WeatherFactor, BracketsAndEnds) {
  // 62.5 lies halfway between two columns and interpolates linearly.
  EXPECT_NEAR(weather_factor(kWeatherCafTable, 1, 62.5), 0.87, 1e-15);
  // Speeds below the first column take its value and above the last take the last; a NaN speed
  // falls to the last column too.
  EXPECT_EQ(weather_factor(kWeatherCafTable, 1, 40.0), 0.89);
  EXPECT_EQ(weather_factor(kWeatherCafTable, 1, 55.0), 0.89);
  EXPECT_EQ(weather_factor(kWeatherCafTable, 1, 80.0), 0.82);
  EXPECT_EQ(weather_factor(kWeatherCafTable, 1, std::nan("")), 0.82);
  EXPECT_EQ(weather_factor(kWeatherSafTable, 2, 70.0), 0.87);
}

std::array<std::size_t, 5> severity_counts(const ScenarioSet& set) {
  // Incidents tallied by the severity enum's value.
  std::array<std::size_t, 5> n{};
  for (const FreewayScenario& sc : set.scenarios) {
    for (const IncidentAssignment& i : sc.incidents) ++n[static_cast<std::size_t>(i.severity)];
  }
  return n;
}

TEST(GenerateScenarios, IncidentCountsSeveritiesAndPositions) {
  ScenarioGenerationConfig c = january();
  c.incidents.emplace().monthly_frequencies = std::vector<double>{0.5};
  auto set = generate_scenarios(c, seed_stats(4, 8));
  ASSERT_TRUE(set);
  EXPECT_EQ(set->monthly_incident_frequency[0], 0.5);
  // 0.5 a month over 20 scenarios apportions as 12, 6 and 2 scenarios with 0, 1 and 2 incidents: 6
  // + 4 = 10.
  EXPECT_EQ(set->total_incidents, 10u);
  EXPECT_EQ(severity_counts(*set), (std::array<std::size_t, 5>{8, 2, 0, 0, 0}));
  std::array<std::size_t, 3> per_scenario{};
  std::vector<std::size_t> by_segment(4), by_period(8);
  for (const FreewayScenario& sc : set->scenarios) {
    ++per_scenario[sc.incidents.size()];
    for (const IncidentAssignment& i : sc.incidents) {
      ++by_segment[i.segment];
      ++by_period[i.start_period];
      EXPECT_GE(i.duration_periods, 1u);
      EXPECT_LE(i.duration_periods, 4u);  // Shoulder and OneLane end by 58.2 min
    }
  }
  EXPECT_EQ(per_scenario, (std::array<std::size_t, 3>{12, 6, 2}));
  // Equal VMT everywhere: every count overshoots together and the surplus
  // comes off the later indices first.
  EXPECT_EQ(by_segment, (std::vector<std::size_t>{3, 3, 2, 2}));
  // 10 incidents over 8 equal periods is 1.25 each. Rounding up to 2 each gives 16, and the
  // surplus 6 comes off periods 7 down to 2.
  EXPECT_EQ(by_period, (std::vector<std::size_t>{2, 2, 1, 1, 1, 1, 1, 1}));
}

TEST(GenerateScenarios, IncidentSeverityCappedByLanes) {
  // Every incident is requested at the last severity and cut to one fewer lanes than the segment
  // has. 2 lanes give OneLane, 4 give ThreeLanes, 1 gives Shoulder, and 5 keep FourPlusLanes.
  for (auto [lanes, expect] : {std::pair{2u, IncidentSeverity::OneLane}, std::pair{1u, IncidentSeverity::Shoulder},
                               std::pair{5u, IncidentSeverity::FourPlusLanes},
                               std::pair{4u, IncidentSeverity::ThreeLanes}}) {
    ScenarioGenerationConfig c = january();
    c.incidents.emplace().monthly_frequencies = std::vector<double>{0.3};
    c.incidents->severity_distribution = {0.0, 0.0, 0.0, 0.0, 1.0};
    auto set = generate_scenarios(c, seed_stats(2, 4, lanes));
    ASSERT_TRUE(set);
    ASSERT_GT(set->total_incidents, 0u);
    for (const FreewayScenario& sc : set->scenarios) {
      for (const IncidentAssignment& i : sc.incidents) EXPECT_EQ(i.severity, expect) << lanes;
    }
  }
}

TEST(GenerateScenarios, IncidentDurations) {
  struct Case {
    IncidentDurationParams params;
    std::uint64_t length;
  };
  const Case cases[] = {
      {{30.0, 10.0, 100.0, 20.0}, 1},  // kmin 6 above kmax 2: 1 period
      {{0.0, 10.0, 31.0, 90.0}, 2},    // mean not positive: kmin periods
      {{60.0, 0.001, 0.0, 120.0}, 4},  // all the weight in the 60-minute bin
  };
  for (const Case& k : cases) {
    ScenarioGenerationConfig c = january();
    c.incidents.emplace().monthly_frequencies = std::vector<double>{1.0};
    // A single severity of weight 1 puts every incident at severity 0, whose duration parameters
    // are the one entry given.
    c.incidents->severity_distribution = {1.0};
    c.incidents->duration_params = {k.params};
    auto set = generate_scenarios(c, seed_stats(2, 12));
    ASSERT_TRUE(set);
    ASSERT_GT(set->total_incidents, 0u);
    for (const FreewayScenario& sc : set->scenarios) {
      for (const IncidentAssignment& i : sc.incidents) EXPECT_EQ(i.duration_periods, k.length);
    }
  }
}

TEST(GenerateScenarios, SecondIncidentAvoidsOverlapOnOneSegment) {
  ScenarioGenerationConfig c = january();
  c.replications = 1;
  c.weekdays = {Weekday::Monday};
  c.incidents.emplace().monthly_frequencies = std::vector<double>{2.5};  // the mode is 2 incidents
  c.incidents->severity_distribution = {1.0};
  c.incidents->duration_params = {{15.0, 0.001, 15.0, 15.0}};  // one period each
  // One segment forces both incidents onto it. With six periods and one-period incidents, they
  // must take different starts.
  auto set = generate_scenarios(c, seed_stats(1, 6));
  ASSERT_TRUE(set);
  const auto& inc = set->scenarios[0].incidents;
  ASSERT_EQ(set->total_incidents, 2u);
  ASSERT_EQ(inc.size(), 2u);
  for (std::size_t i = 0; i < inc.size(); ++i) {
    EXPECT_EQ(inc[i].segment, 0u);
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(inc[i].start_period, inc[j].start_period);
  }
}

TEST(GenerateScenarios, IncidentInputsThatProduceNothing) {
  // No frequency source: every frequency 0, no draw (the set equals the one
  // without incidents), but the severity check still runs.
  ScenarioGenerationConfig c = january();
  c.incidents.emplace();
  auto with = generate_scenarios(c, seed_stats(2, 4));
  ASSERT_TRUE(with);
  EXPECT_EQ(with->total_incidents, 0u);
  // An empty list, like a missing one, gives every month a frequency of 0.
  c.incidents->monthly_frequencies = std::vector<double>{};
  c.months = {1, 4};
  auto short_list = generate_scenarios(c, seed_stats(2, 4));
  ASSERT_TRUE(short_list);
  EXPECT_EQ(short_list->total_incidents, 0u);
  // Six severities fail before any work, whether an incident is drawn or not.
  c.incidents->severity_distribution = {0.5, 0.5, 0.0, 0.0, 0.0, 0.0};
  auto six = generate_scenarios(c, seed_stats(2, 4));
  ASSERT_FALSE(six);
  EXPECT_EQ(six.error(), "incidents: severity_distribution has 6 entries but there are 5 severities");
  // Within 1e-6 of 1 passes.
  c.incidents->severity_distribution = {0.5, 0.5000005};
  EXPECT_TRUE(generate_scenarios(c, seed_stats(2, 4)));
}

TEST(GenerateScenarios, CrashRateFrequency) {
  // lambda = mean daf x V x (rate x ratio) / 1e8 with V = 2 x 4 x 100.
  ScenarioGenerationConfig c = january();
  c.incidents.emplace().crash_rate_per_100mvmt = 1.0e6;
  auto set = generate_scenarios(c, seed_stats(2, 4));
  ASSERT_TRUE(set);
  double daf = 0.0;
  for (const FreewayScenario& sc : set->scenarios) daf += sc.daf;
  // V = 2 segments x 4 periods x 100 = 800 VMT, scaled by the mean daf over the 20 scenarios; the
  // huge rate makes incidents certain.
  EXPECT_EQ(set->monthly_incident_frequency[0], daf / 20.0 * 800.0 * (1.0e6 * 4.9) / 1.0e8);
  EXPECT_GT(set->total_incidents, 0u);
}

TEST(GenerateScenarios, DrawOrderAndReproducibility) {
  ScenarioGenerationConfig c;
  c.incidents.emplace().monthly_frequencies = std::vector<double>(12, 0.8);
  c.rng_seed = 77;
  // Weather inputs that place nothing consume no draw.
  ScenarioGenerationConfig quiet_weather = c;
  // Default weather inputs place nothing, so the set and the draw stream match a run without
  // weather.
  quiet_weather.weather.emplace();
  const auto a = generate_scenarios(c, seed_stats(3, 8));
  const auto b = generate_scenarios(quiet_weather, seed_stats(3, 8));
  const auto again = generate_scenarios(c, seed_stats(3, 8));
  ASSERT_TRUE(a && b && again);
  EXPECT_EQ(to_json(*a), to_json(*b));
  EXPECT_EQ(to_json(*a), to_json(*again));
  c.rng_seed = 78;
  EXPECT_NE(to_json(*generate_scenarios(c, seed_stats(3, 8))), to_json(*a));
}

TEST(GenerateScenarios, BoundsOnInputDrivenWork) {
  ScenarioGenerationConfig w = january();
  w.weather.emplace();
  w.weather->probabilities_by_month[0][0] = 1.0e9;
  w.weather->durations_min[0] = 15.0;
  auto set = generate_scenarios(w, seed_stats(1, 4));
  ASSERT_FALSE(set);
  // The expected count saturates at the largest uint32 and is refused against the 100000 limit;
  // the message names the inputs behind it.
  EXPECT_EQ(set.error(),
            "weather: 4294967295 expected events of MediumRain in month 1 (probabilities_by_month[0][0] 1000000000 and "
            "durations_min[0] 15 over 20 scenarios (the month's entries in months x weekdays x replications) of 4 "
            "periods (mainline_demand)) exceed the limit of 100000");

  // Within the per-type limit, but the placements over all types add up.
  for (std::size_t t = 0; t < 10; ++t) {
    w.weather->probabilities_by_month[0][t] = 1000.0;
    w.weather->durations_min[t] = 15.0;
  }
  set = generate_scenarios(w, seed_stats(1, 4));
  ASSERT_FALSE(set);
  EXPECT_TRUE(set.error().starts_with("weather: the expected events (probabilities_by_month, durations_min) placed "
                                      "among the scenarios of their months exceed the limit on weather placement at "))
      << set.error();
  // No internal weight of the placement work in the message.
  EXPECT_EQ(set.error().find("attempts"), std::string::npos) << set.error();
  EXPECT_EQ(set.error().find("+ 20"), std::string::npos) << set.error();

  ScenarioGenerationConfig i = january();
  // An infinite frequency gets the plain range message; 1001 adds what the value means.
  i.incidents.emplace().monthly_frequencies = std::vector<double>{kInf};
  set = generate_scenarios(i, seed_stats(1, 4));
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "incidents: monthly_frequencies[0] must be in [0, 1000], got inf");
  i.incidents->monthly_frequencies = std::vector<double>{1001.0};
  set = generate_scenarios(i, seed_stats(1, 4));
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(),
            "incidents: monthly_frequencies[0] must be in [0, 1000] (incidents per study period in month 1), got 1001");

  i.incidents->monthly_frequencies = std::vector<double>{1.0};
  i.incidents->severity_distribution = {1.0};
  // A maximum of 1e300 min makes the duration span unbounded; only the message prefix is pinned.
  i.incidents->duration_params = {{60.0, 10.0, 0.0, 1.0e300}};
  set = generate_scenarios(i, seed_stats(1, 4));
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().rfind("incidents duration_params: durations of Shoulder span ", 0), 0u) << set.error();
}

TEST(ScenarioSet, JsonKeyOrder) {
  ScenarioGenerationConfig c = january();
  c.weekdays = {Weekday::Sunday};
  c.replications = 1;
  // One month, Sunday, one replication: a single scenario of probability 1.
  auto set = generate_scenarios(c, seed_stats(1, 1));
  ASSERT_TRUE(set);
  const std::string zeros10 = "[0,0,0,0,0,0,0,0,0,0]";
  std::string rows, freq;
  for (int m = 0; m < 12; ++m) {
    rows += (m ? "," : "") + zeros10;
    freq += m ? ",0.0" : "0.0";
  }
  // Keys appear in declaration order. Whole-number doubles keep ".0" while ids and counts are bare
  // integers, and the 12 x 10 weather rows and 12 frequencies are all zero.
  EXPECT_EQ(to_json(*set),
            "{\"scenarios\":[{\"id\":0,\"month\":1,\"weekday\":\"Sunday\",\"replication\":0,\"probability\":1.0,"
            "\"demand_multiplier\":0.89,\"daf\":0.89,\"weather_events\":[],\"incidents\":[],\"work_zones\":[],"
            "\"special_events\":[]}],\"expected_weather_events\":[" +
                rows + "],\"monthly_incident_frequency\":[" + freq +
                "],\"total_incidents\":0,\"total_weather_events\":0}");
}

}  // namespace
