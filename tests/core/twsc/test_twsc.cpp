// The TWSC documents: reading, writing, normalisation of the movement list,
// movement labels and the upstream-signals document.
#include "hcm/twsc/twsc.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "hcm/utils/json/json.hpp"

namespace {

using namespace hcm::twsc;
namespace json = hcm::utils::json;

// The smallest document that reads: only `demand` and `major_lanes_per_direction` are required.
// Every other field takes its default, as the first test checks. The reading-errors test appends "
// x" to it to provoke trailing characters.
const std::string kMinimal = R"({"demand":{},"geometry":{"major_lanes_per_direction":1}})";

// A parse failure is reported as a test failure with the reader's message. The default-constructed
// Twsc is then returned so the caller's own expectations run and fail, instead of dereferencing an
// empty result.
Twsc read(const std::string& text) {
  auto r = Twsc::from_json(text);
  EXPECT_TRUE(r.has_value()) << r.error();
  return r.value_or(Twsc{});
}

// `members` is spliced in right after `"major_lanes_per_direction":2`, so it must start with a
// comma. An empty string gives a valid two-lane geometry.
std::string geometry_doc(const std::string& members) {
  return R"({"demand":{},"geometry":{"major_lanes_per_direction":2)" + members + "}}";
}

// Reading fills every absent optional with nothing and builds exactly kMovementCount default
// movement results. Writing emits every field, absent ones as null, in a fixed order, so the
// expected text below is matched character for character.
TEST(TwscDocument, MinimalDocumentTakesTheDefaults) {
  const Twsc t = read(kMinimal);
  EXPECT_FALSE(t.phf);
  EXPECT_EQ(t.analysis_period_h, 0.25);
  EXPECT_EQ(t.heavy_vehicle_pct, 0.0);
  EXPECT_TRUE(t.conflicting_flow_overrides.empty());
  EXPECT_FALSE(t.platoon_blockage);
  EXPECT_FALSE(t.upstream_signals);
  ASSERT_EQ(t.movements.size(), kMovementCount);
  for (const auto& m : t.movements) EXPECT_TRUE(json::equal(m, TwscMovementResult{}));
  EXPECT_TRUE(t.lanes_nb.empty());
  EXPECT_TRUE(t.lanes_sb.empty());
  EXPECT_FALSE(t.approach_delays);
  EXPECT_FALSE(t.intersection_delay);
  EXPECT_FALSE(t.rank1_major_delay);
  EXPECT_TRUE(std::holds_alternative<Exclusive>(t.geometry.major_left_eb));
  EXPECT_EQ(t.geometry.lane_width_ft, 12.0);

  // Floats are written with a fractional part (0.0, 12.0), unsigned counts without one, and unit
  // enumeration variants as bare strings.
  const std::string text = to_json(t);
  const std::string empty_movement =
      R"({"flow_rate":0.0,"conflicting_flow":null,"conflicting_flow_stage1":null,"conflicting_flow_stage2":null,)"
      R"("critical_headway":null,"critical_headway_stage1":null,"critical_headway_stage2":null,)"
      R"("followup_headway":null,"potential_capacity":null,"potential_capacity_stage1":null,)"
      R"("potential_capacity_stage2":null,"movement_capacity":null,"movement_capacity_stage1":null,)"
      R"("movement_capacity_stage2":null,"control_delay":null,"los":null,"queue_95":null})";
  // Builds the array of kMovementCount identical entries, with a comma before every entry but the
  // first.
  std::string movements = "[";
  for (std::size_t i = 0; i < kMovementCount; ++i) movements += (i ? "," : "") + empty_movement;
  movements += "]";
  EXPECT_EQ(text,
            R"({"demand":{"v1":0.0,"v1u":0.0,"v2":0.0,"v3":0.0,"v4":0.0,"v4u":0.0,"v5":0.0,"v6":0.0,"v7":0.0,)"
            R"("v8":0.0,"v9":0.0,"v10":0.0,"v11":0.0,"v12":0.0,"v13":0.0,"v14":0.0,"v15":0.0,"v16":0.0},)"
            R"("geometry":{"is_three_leg":false,"major_lanes_per_direction":1,"major_right_turn_eb":"Shared",)"
            R"("major_right_turn_wb":"Shared","major_left_eb":"Exclusive","major_left_wb":"Exclusive",)"
            R"("uturn_median_width":"Wide","grade_minor_nb_pct":0.0,"grade_minor_sb_pct":0.0,)"
            R"("minor_lanes_nb":"SingleShared","minor_lanes_sb":"SingleShared","median_storage_nb":null,)"
            R"("median_storage_sb":null,"flare_storage_nb":null,"flare_storage_sb":null,"lane_width_ft":12.0},)"
            R"("phf":null,"analysis_period_h":0.25,"heavy_vehicle_pct":0.0,"conflicting_flow_overrides":[],)"
            R"("platoon_blockage":null,"upstream_signals":null,"movements":)" +
                movements +
                R"(,"lanes_nb":[],"lanes_sb":[],"approach_delays":null,"intersection_delay":null,)"
                R"("rank1_major_delay":null})");
}

// Each failure must begin with the shared prefix and then the case's message. It must also contain
// a " at line " position, which the prefix match leaves free to follow the message.
TEST(TwscDocument, ReadingErrorsCarryPrefixMessageAndPosition) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The array forms are positional and checked against a fixed field count: 14 for Twsc, 16 for
  // TwscGeometry, 17 for TwscMovementResult. Duplicate keys are refused even when both values are
  // valid.
  const Case cases[] = {
      {R"({"demand":{}})", "missing field `geometry`"},
      {R"({"geometry":{"major_lanes_per_direction":1}})", "missing field `demand`"},
      {R"({"demand":{},"geometry":{}})", "missing field `major_lanes_per_direction`"},
      {R"({"demand":{},"phf":0.9,"phf":0.8,"geometry":{"major_lanes_per_direction":1}})", "duplicate field `phf`"},
      {"[]", "invalid length 0, expected struct Twsc with 14 elements"},
      {"[{}]", "invalid length 1, expected struct Twsc with 14 elements"},
      {R"({"demand":{},"geometry":[]})", "invalid length 1, expected struct TwscGeometry with 16 elements"},
      {R"({"demand":{},"geometry":[false]})", "invalid length 1, expected struct TwscGeometry with 16 elements"},
      {R"({"demand":5,"geometry":{"major_lanes_per_direction":1}})",
       "invalid type: integer `5`, expected struct TwscDemand"},
      {geometry_doc(R"(,"major_right_turn_eb":"Left")"),
       "unknown variant `Left`, expected one of `Shared`, `Exclusive`, `Channelized`"},
      {geometry_doc(R"(,"uturn_median_width":"Medium")"), "unknown variant `Medium`, expected `Wide` or `Narrow`"},
      {geometry_doc(R"(,"major_left_eb":"SharedShortPocket")"), "invalid type: unit variant, expected struct variant"},
      {geometry_doc(R"(,"major_left_eb":{"SharedShortPocket":{}})"), "missing field `storage_veh`"},
      {R"({"demand":{},"geometry":{"major_lanes_per_direction":2.0}})", "invalid type"},
      {R"({"demand":{},"geometry":{"major_lanes_per_direction":-1}})", "invalid value"},
      {R"({"demand":{},"geometry":{"major_lanes_per_direction":1},"movements":[{"los":"C"}]})",
       "missing field `flow_rate`"},
      {R"({"demand":{},"geometry":{"major_lanes_per_direction":1},"movements":[[0.0]]})",
       "invalid length 1, expected struct TwscMovementResult with 17 elements"},
      {R"({"demand":{},"geometry":{"major_lanes_per_direction":1},"conflicting_flow_overrides":[{"movement":"7"}]})",
       "missing field `stage`"},
      {R"({"demand":{},"geometry":{"major_lanes_per_direction":1},"lanes_nb":[{"movements":[]}]})",
       "missing field `flow_rate`"},
      {R"({"demand":{},"geometry":{"major_lanes_per_direction":1},"platoon_blockage":[1,2,3,4,5,6,7,8,9]})",
       "invalid type: integer `9`, expected a boolean"},  // the ninth member says whether it is derived
      {R"({"demand":{},"geometry":{"major_lanes_per_direction":1},"platoon_blockage":[1,2,3,4,5,6,7,8,true,9]})",
       "trailing characters"},
      {kMinimal + " x", "trailing characters"},
  };
  for (const Case& c : cases) {
    auto r = Twsc::from_json(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    // `rfind(x, 0) == 0` is a starts-with test, so "invalid type" and "invalid value" only pin the
    // beginning of longer messages.
    EXPECT_EQ(r.error().rfind("invalid TWSC JSON: " + c.message, 0), 0u) << c.text << " -> " << r.error();
    EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
  }
}

TEST(TwscDocument, AlternativeFormsAndMovementListNormalisation) {
  // Array forms of the root and of the geometry; enumeration object forms.
  Twsc t = read(R"([{},{"major_lanes_per_direction":2}])");
  EXPECT_EQ(t.geometry.major_lanes_per_direction, 2u);
  EXPECT_EQ(t.movements.size(), kMovementCount);
  // An enumeration can also be written as an object keyed by its variant. A unit variant takes
  // null, and a struct variant takes either an array or an object of its fields.
  t = read(geometry_doc(R"(,"major_left_eb":{"Shared":null},"major_left_wb":{"SharedShortPocket":[3]})"));
  EXPECT_TRUE(std::holds_alternative<Shared>(t.geometry.major_left_eb));
  ASSERT_TRUE(std::holds_alternative<SharedShortPocket>(t.geometry.major_left_wb));
  EXPECT_EQ(std::get<SharedShortPocket>(t.geometry.major_left_wb).storage_veh, 3u);
  // Positional demand starts v1, v1u, v2, so the second value lands in v1u. Positional geometry
  // starts is_three_leg, major_lanes_per_direction. A one-element platoon_blockage sets pb1 and
  // leaves the rest at 0.
  t = read(R"({"demand":[1,2,3],"geometry":[true,3],"platoon_blockage":[0.5]})");
  EXPECT_EQ(t.demand.v1u, 2.0);
  EXPECT_TRUE(t.geometry.is_three_leg);
  EXPECT_EQ(t.platoon_blockage->pb1, 0.5);
  EXPECT_EQ(t.platoon_blockage->pb4, 0.0);

  // Three entries are replaced by 14 defaults.
  t = read(R"({"demand":{},"geometry":{"major_lanes_per_direction":1},)"
           R"("movements":[{"flow_rate":1},{"flow_rate":2},{"flow_rate":3}]})");
  // A movement list of any length other than kMovementCount is replaced wholesale, so the first
  // given flow of 1 is lost.
  ASSERT_EQ(t.movements.size(), kMovementCount);
  EXPECT_EQ(t.movements[0].flow_rate, 0.0);

  // Fourteen entries stay; entry 1 is movement 1U.
  std::string list = "[";
  // Entry i carries flow_rate i, so each later check reads back the list position that the
  // movement label maps to.
  for (int i = 0; i < 14; ++i) list += (i ? "," : "") + std::string(R"({"flow_rate":)") + std::to_string(i) + "}";
  list += "]";
  t = read(R"({"demand":{},"geometry":{"major_lanes_per_direction":1},"movements":)" + list + "}");
  // Index 1 holds 1U and index 13 holds 12, so the list interleaves the U-turn movements with the
  // numbered ones.
  EXPECT_EQ(t.mv(Mv::M1U).flow_rate, 1.0);
  EXPECT_EQ(t.mv(Mv::M12).flow_rate, 13.0);
  // Fields missing from an entry stay absent; only flow_rate is required.
  EXPECT_FALSE(t.mv(Mv::M1U).conflicting_flow);
}

TEST(TwscDocument, WrittenDocumentReadsBackIncludingNonFiniteResults) {
  // A document with a struct-variant left turn and a median storage is analysed first. The lane
  // pushed afterwards therefore never passes through analyze.
  Twsc t = read(geometry_doc(R"(,"major_left_wb":{"SharedShortPocket":{"storage_veh":2}},"median_storage_nb":4)"));
  t.phf = 0.9;
  t.upstream_signals = UpstreamSignals{};
  t.upstream_signals->cycle_s = 90.0;
  t.upstream_signals->eastbound = UpstreamSignal{1000.0, 30.0, {{500.0, 1800.0, 10.0, 40.0, 12.0}}, 50.0};
  // An override is a movement label, a stage name and a flow, in that order.
  t.conflicting_flow_overrides.push_back({"8", "stage1", 500.0});
  t.demand.v2 = 900.0;
  t.demand.v7 = 80.0;
  // analyze must succeed on this input; the round trip below then covers the results it filled in.
  ASSERT_TRUE(t.analyze().has_value());
  // A lane at an unbounded capacity and NaN results are written as null.
  t.lanes_nb.push_back(TwscLaneResult{{Mv::M8}, std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity(), 1.0, U'\u00e9', 2.0});
  t.intersection_delay = std::numeric_limits<double>::quiet_NaN();
  const std::string text = to_json(t);
  // The pocket is written in object form with its named field, whatever form it was read from.
  EXPECT_NE(text.find(R"({"SharedShortPocket":{"storage_veh":2}})"), std::string::npos);
  const Twsc back = read(text);
  // Writing the re-read document must reproduce the same text, so null and non-finite handling is
  // stable over a second pass.
  EXPECT_EQ(to_json(back), text);
  // null reads as NaN in a result float, as absent in an optional result.
  EXPECT_TRUE(std::isnan(back.lanes_nb.back().flow_rate));
  EXPECT_TRUE(std::isnan(back.lanes_nb.back().capacity));
  // A non-ASCII level-of-service character survives writing and reading.
  EXPECT_EQ(back.lanes_nb.back().los, U'\u00e9');
  // The same null, read into an optional result, becomes absent rather than NaN.
  EXPECT_FALSE(back.intersection_delay);
}

// An analysed record written and read back is equal, each result without a
// finite number as it was: an unbounded delay absent (a lane that carries
// flow without capacity, its approach and the intersection), NaN where a
// factor has no number, +inf or NaN where the delay equations pass the
// largest float.
TEST(TwscDocument, AnalysedRecordReadsBackWithItsNonFiniteResults) {
  struct Case {
    const char* what;
    const char* text;
  };
  const Case cases[] = {
      // p*_0 of EB's left turn has no number (x above 1 beside a pocket):
      // the capacities of 8 and 11 and EB's delay are NaN.
      {"pocket over saturation",
       R"({"demand":{"v1":20,"v2":1700,"v3":100,"v7":40,"v8":30,"v9":20,"v10":10,"v11":10,"v12":20},)"
       R"("geometry":{"major_lanes_per_direction":1,"major_left_eb":{"SharedShortPocket":{"storage_veh":1}}}})"},
      // Pedestrians leave NB no capacity: its lane has no delay, nor has the
      // intersection.
      {"lane without capacity",
       R"({"demand":{"v2":300,"v5":300,"v7":50,"v8":40,"v15":3000},"geometry":{"major_lanes_per_direction":2}})"},
      {"T near 0",
       R"({"demand":{"v1":100,"v2":600,"v4":80,"v5":700,"v7":60,"v9":50},"analysis_period_h":5e-324,)"
       R"("geometry":{"major_lanes_per_direction":1,"major_left_eb":"Shared"}})"},
      {"900 T overflows",
       R"({"demand":{"v1":100,"v2":600,"v4":80,"v5":700,"v7":60,"v9":50},"analysis_period_h":1e306,)"
       R"("geometry":{"major_lanes_per_direction":1,"major_left_wb":"Shared"}})"},
      {"T with pocket over saturation",
       R"({"demand":{"v4":20,"v5":1900,"v7":40,"v9":20},)"
       R"("geometry":{"is_three_leg":true,"major_lanes_per_direction":1,)"
       R"("major_left_wb":{"SharedShortPocket":{"storage_veh":2}},"median_storage_nb":1}})"},
  };
  // Each case must analyse successfully and leave the intersection delay absent or non-finite. Its
  // written text must read back json::equal to the analysed record and be rewritten identically.
  for (const Case& c : cases) {
    Twsc t = read(c.text);
    ASSERT_TRUE(t.analyze().has_value()) << c.what;
    EXPECT_FALSE(t.intersection_delay && std::isfinite(*t.intersection_delay)) << c.what;
    const std::string text = to_json(t);
    const Twsc back = read(text);
    EXPECT_TRUE(json::equal(back, t)) << c.what << "\n" << text;
    EXPECT_EQ(to_json(back), text) << c.what;
  }
  // The figures of the first case.
  Twsc pocket = read(cases[0].text);
  ASSERT_TRUE(pocket.analyze().has_value());
  // Approach index 0 is the approach the first case's comment calls EB.
  EXPECT_TRUE(std::isnan(*(*pocket.approach_delays)[0]));
  EXPECT_TRUE(std::isnan(*pocket.mv(Mv::M8).movement_capacity));
  // The NaN capacity of movement 8 is still NaN after a write and a read.
  EXPECT_TRUE(std::isnan(*read(to_json(pocket)).mv(Mv::M8).movement_capacity));
}

TEST(TwscDocument, MovementLabels) {
  // Labels are the bare numbers 1 to 12. A U suffix, in either case, is accepted only on 1 and 4.
  // Leading spaces, prefixes, the empty string and out-of-range numbers give nothing.
  const std::pair<const char*, std::optional<Mv>> cases[] = {
      {"1", Mv::M1},  {"1U", Mv::M1U}, {"1u", Mv::M1U},    {"4u", Mv::M4U},     {"4U", Mv::M4U},
      {"9", Mv::M9},  {"12", Mv::M12}, {"0", std::nullopt}, {"13", std::nullopt}, {"U1", std::nullopt},
      {"M1", std::nullopt}, {" 1", std::nullopt}, {"", std::nullopt}, {"2U", std::nullopt},
  };
  for (const auto& [label, expected] : cases) EXPECT_EQ(mv_from_label(label), expected) << label;
}

TEST(UpstreamSignalsDocument, ReadsAndFails) {
  // Only cycle_s is required: time_step_s defaults to 1.0 and both directions are optional.
  auto s = UpstreamSignals::from_json(R"({"cycle_s":90})");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->time_step_s, 1.0);
  EXPECT_FALSE(s->eastbound);
  EXPECT_FALSE(s->westbound);
  // Inside a direction, discharges is required but uniform_volume_veh_h may be omitted and reads
  // 0.
  s = UpstreamSignals::from_json(
      R"({"cycle_s":90,"eastbound":{"distance_ft":1000,"progression_speed_mph":30,"discharges":[]}})");
  ASSERT_TRUE(s.has_value());
  ASSERT_TRUE(s->eastbound);
  EXPECT_EQ(s->eastbound->uniform_volume_veh_h, 0.0);
  EXPECT_FALSE(s->westbound);
  s = UpstreamSignals::from_json("[90]");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->cycle_s, 90.0);

  // This reader's errors are matched from the first character, so they carry no "invalid TWSC
  // JSON: " prefix. The positional forms count 4 fields for UpstreamSignals and UpstreamSignal and
  // 5 for MovementDischarge.
  const std::pair<const char*, const char*> errors[] = {
      {R"({"eastbound":null})", "missing field `cycle_s`"},
      {"[]", "invalid length 0, expected struct UpstreamSignals with 4 elements"},
      {R"({"cycle_s":90,"eastbound":{"distance_ft":1000,"progression_speed_mph":30}})", "missing field `discharges`"},
      {R"({"cycle_s":90,"eastbound":[1000,30]})", "invalid length 2, expected struct UpstreamSignal with 4 elements"},
      {R"({"cycle_s":90,"westbound":true})", "invalid type: boolean `true`, expected struct UpstreamSignal"},
      {R"({"cycle_s":90,"eastbound":null,"eastbound":null})", "duplicate field `eastbound`"},
      {R"({"cycle_s":90,"eastbound":[1,2,[[1,2,3,4]]]})",
       "invalid length 4, expected struct MovementDischarge with 5 elements"},
      {"7", "invalid type: integer `7`, expected struct UpstreamSignals"},
  };
  for (const auto& [text, message] : errors) {
    auto r = UpstreamSignals::from_json(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().rfind(message, 0), 0u) << text << " -> " << r.error();
  }
}

}  // namespace
