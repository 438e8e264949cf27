// The AWSC record: document reading and writing, Steps 1-4, lookups and
// text forms.
#include "hcm/awsc/awsc.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "hcm/utils/json/json.hpp"

namespace {

using namespace hcm::awsc;
namespace json = hcm::utils::json;

// Tests for the AWSC record: reading documents in object and array forms, the exact messages for
// refused documents, writing and reading back analysed results, Steps 1 to 4 run one at a time,
// the approach and lane lookups, and the text forms. Records come either from document text
// spliced by `doc4` or are built directly with `with_lanes`, whose lanes carry a through volume
// only. Each step test sets by hand what the step reads, such as a geometry group before Step 4,
// rather than running the earlier steps.
const std::string kEmpty = R"({"lanes":[]})";

// `extra` goes between the sb object and the closing brace, so it must start with a comma. The
// text has no whitespace, which the column numbers in `ReadingFailures` depend on.
std::string doc4(const std::string& eb, const std::string& wb, const std::string& nb, const std::string& sb,
                 const std::string& extra = "") {
  return R"({"eb":)" + eb + R"(,"wb":)" + wb + R"(,"nb":)" + nb + R"(,"sb":)" + sb + extra + "}";
}

// A refused document records a non-fatal failure with the reader's message and yields a default
// record, so the test goes on and its later checks fail against the defaults.
Awsc read(const std::string& text) {
  auto r = Awsc::from_json(text);
  EXPECT_TRUE(r.has_value()) << r.error();
  return r.value_or(Awsc{});
}

// Only the three volumes are set; every other lane field keeps its `AwscLane` default.
AwscLane lane(double left, double through, double right) {
  AwscLane l;
  l.volume_left = left;
  l.volume_through = through;
  l.volume_right = right;
  return l;
}

// An intersection with the given lane counts (through volume 100 each).
Awsc with_lanes(std::size_t eb, std::size_t wb, std::size_t nb, std::size_t sb) {
  Awsc a;
  // `assign` replaces the lanes with `eb` copies; a count of zero leaves the approach empty, which
  // the Step 3 cases use as a missing leg.
  a.eb.lanes.assign(eb, lane(0, 100, 0));
  a.wb.lanes.assign(wb, lane(0, 100, 0));
  a.nb.lanes.assign(nb, lane(0, 100, 0));
  a.sb.lanes.assign(sb, lane(0, 100, 0));
  return a;
}

// ---- reading -----------------------------------------------------------------------

TEST(AwscDocument, MinimalDocumentTakesTheDefaults) {
  // The expected text shows the writer emitting every field in declaration order, absent values as
  // null and whole numbers with a `.0`.
  const Awsc a = read(doc4(kEmpty, kEmpty, kEmpty, kEmpty));
  EXPECT_FALSE(a.phf);
  EXPECT_EQ(a.analysis_period_h, 0.25);
  EXPECT_FALSE(a.intersection_delay);
  EXPECT_FALSE(a.intersection_los);
  EXPECT_FALSE(a.iterations);
  EXPECT_EQ(to_json(a),
            R"({"eb":{"lanes":[],"heavy_vehicle_pct":0.0,"geometry_group":null,"control_delay":null,"los":null},)"
            R"("wb":{"lanes":[],"heavy_vehicle_pct":0.0,"geometry_group":null,"control_delay":null,"los":null},)"
            R"("nb":{"lanes":[],"heavy_vehicle_pct":0.0,"geometry_group":null,"control_delay":null,"los":null},)"
            R"("sb":{"lanes":[],"heavy_vehicle_pct":0.0,"geometry_group":null,"control_delay":null,"los":null},)"
            R"("phf":null,"analysis_period_h":0.25,)"
            R"("intersection_delay":null,"intersection_los":null,"iterations":null})");
}

TEST(AwscDocument, LaneDefaultsAndArrayForms) {
  // An empty lane object, an empty lane array and a short lane array.
  const Awsc a = read(doc4(R"({"lanes":[{},[],[1,2]]})", kEmpty, kEmpty, kEmpty));
  // The empty array reads like `{}`, and the two-element array fills the leading fields in order,
  // leaving the rest at their defaults.
  ASSERT_EQ(a.eb.lanes.size(), 3u);
  EXPECT_TRUE(json::equal(a.eb.lanes[0], AwscLane{}));
  EXPECT_TRUE(json::equal(a.eb.lanes[1], AwscLane{}));
  EXPECT_EQ(a.eb.lanes[2].volume_left, 1.0);
  EXPECT_EQ(a.eb.lanes[2].volume_through, 2.0);
  EXPECT_EQ(a.eb.lanes[2].volume_right, 0.0);

  // [eb, wb, nb, sb] without the five optional fields.
  const Awsc b = read("[" + kEmpty + "," + R"({"lanes":[{}],"heavy_vehicle_pct":3})" + "," + kEmpty + "," +
                      kEmpty + "]");
  EXPECT_EQ(b.wb.lanes.size(), 1u);
  EXPECT_EQ(b.wb.heavy_vehicle_pct, 3.0);
  // The array holds only the four approaches, yet the trailing fields still take their defaults,
  // so the array form may stop before them.
  EXPECT_EQ(b.analysis_period_h, 0.25);
  EXPECT_FALSE(b.phf);

  // Any single character is a LOS letter; the one-key object form of a group.
  const Awsc c = read(doc4(R"({"lanes":[{"los":"é"}],"geometry_group":{"G5":null},"los":"\n"})", kEmpty, kEmpty,
                           kEmpty, R"(,"phf":null,"intersection_los":"Z","iterations":4294967295)"));
  // `é` is one code point and is read as a single `char32_t`, not as its UTF-8 bytes.
  EXPECT_EQ(c.eb.lanes[0].los, std::optional<char32_t>(U'é'));
  EXPECT_EQ(c.eb.geometry_group, std::optional(GeometryGroup::G5));
  EXPECT_EQ(c.eb.los, std::optional<char32_t>(U'\n'));
  EXPECT_FALSE(c.phf);
  EXPECT_EQ(c.intersection_los, std::optional<char32_t>(U'Z'));
  // The largest u32 is accepted; one more is refused in `ReadingFailures`.
  EXPECT_EQ(c.iterations, std::optional<std::uint32_t>(4294967295u));
}

TEST(AwscDocument, ReadingFailures) {
  // Three zeros, nine nulls and then `1`: the failure lands on the thirteenth element (column 69),
  // so a lane array takes at most twelve elements.
  const std::string lanes13 = R"({"lanes":[[0,0,0,null,null,null,null,null,null,null,null,null,1]]})";
  struct Case {
    std::string text;
    std::string message;
  };
  // Each message ends with the line and column where reading stopped, counted in the exact text
  // that `doc4` builds.
  const Case cases[] = {
      {R"({"eb":{"lanes":[]},"nb":{"lanes":[]}})", "missing field `wb` at line 1 column 37"},
      {"[" + kEmpty + "," + kEmpty + "," + kEmpty + "]",
       "invalid length 3, expected struct Awsc with 9 elements at line 1 column 40"},
      {doc4("[]", kEmpty, kEmpty, kEmpty),
       "invalid length 0, expected struct AwscApproach with 5 elements at line 1 column 8"},
      {doc4("{}", kEmpty, kEmpty, kEmpty), "missing field `lanes` at line 1 column 8"},
      {doc4(R"({"lanes":{}})", kEmpty, kEmpty, kEmpty),
       "invalid type: map, expected a sequence at line 1 column 15"},
      {doc4(lanes13, kEmpty, kEmpty, kEmpty), "trailing characters at line 1 column 69"},
      {doc4(R"({"lanes":[5]})", kEmpty, kEmpty, kEmpty),
       "invalid type: integer `5`, expected struct AwscLane at line 1 column 17"},
      {"5", "invalid type: integer `5`, expected struct Awsc at line 1 column 1"},
      {doc4(R"({"lanes":[],"geometry_group":"G7"})", kEmpty, kEmpty, kEmpty),
       "unknown variant `G7`, expected one of `G1`, `G2`, `G3a`, `G3b`, `G4a`, `G4b`, `G5`, `G6` at line 1 column 39"},
      {doc4(R"({"lanes":[],"geometry_group":"g1"})", kEmpty, kEmpty, kEmpty),
       "unknown variant `g1`, expected one of `G1`, `G2`, `G3a`, `G3b`, `G4a`, `G4b`, `G5`, `G6` at line 1 column 39"},
      {doc4(kEmpty, kEmpty, kEmpty, kEmpty, R"(,"analysis_period_h":null)"),
       "invalid type: null, expected f64 at line 1 column 97"},
      {doc4(R"({"lanes":[{"volume_left":null}]})", kEmpty, kEmpty, kEmpty),
       "invalid type: null, expected f64 at line 1 column 35"},
      {doc4(R"({"lanes":[],"heavy_vehicle_pct":null})", kEmpty, kEmpty, kEmpty),
       "invalid type: null, expected f64 at line 1 column 42"},
      {doc4(kEmpty, kEmpty, kEmpty, kEmpty, R"(,"iterations":-1)"),
       "invalid value: integer `-1`, expected u32 at line 1 column 88"},
      {doc4(kEmpty, kEmpty, kEmpty, kEmpty, R"(,"iterations":4294967296)"),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 96"},
      {doc4(kEmpty, kEmpty, kEmpty, kEmpty, R"(,"phf":1,"phf":2)"), "duplicate field `phf` at line 1 column 86"},
      {doc4(kEmpty, kEmpty, kEmpty, kEmpty, R"(,"intersection_los":"AB")"),
       "invalid value: string \"AB\", expected a character at line 1 column 96"},
      {doc4(kEmpty, kEmpty, kEmpty, kEmpty) + " x", "trailing characters at line 1 column 75"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = Awsc::from_json(c.text);
    ASSERT_FALSE(r.has_value());
    // Every refusal carries the same prefix before the reader's own message.
    EXPECT_EQ(r.error(), "invalid AWSC JSON: " + c.message);
  }
}

TEST(AwscDocument, AnalysedDocumentReadsBackEqual) {
  // A negative zero and a capacity written as an integer both have to survive the round trip.
  Awsc a = read(doc4(R"({"lanes":[{"volume_left":100,"volume_through":200,"capacity":500},{"volume_right":-0.0}],)"
                     R"("heavy_vehicle_pct":5})",
                     R"({"lanes":[{"volume_through":300}]})", R"({"lanes":[{"volume_left":80}]})", kEmpty,
                     R"(,"phf":0.92)"));
  ASSERT_TRUE(a.analyze().has_value());
  const std::string text = to_json(a);
  EXPECT_NE(text.find(R"("volume_right":-0.0)"), std::string::npos);
  // The integer capacity comes back written as a float.
  EXPECT_NE(text.find(R"("capacity":500.0)"), std::string::npos);
  const Awsc b = read(text);
  EXPECT_TRUE(json::equal(a, b));
  // Writing the read-back record gives the same text again, so the writer is stable over a round
  // trip.
  EXPECT_EQ(to_json(b), text);
}

TEST(AwscDocument, NonFiniteResultsWriteNullAndReadBackAbsent) {
  Awsc a = with_lanes(1, 0, 0, 0);
  a.intersection_delay = std::numeric_limits<double>::infinity();
  a.eb.lanes[0].control_delay = std::numeric_limits<double>::quiet_NaN();
  const std::string text = to_json(a);
  // An infinite delay is written as null, and with no LOS letter beside it, it reads back absent.
  EXPECT_NE(text.find(R"("intersection_delay":null)"), std::string::npos);
  const Awsc b = read(text);
  EXPECT_FALSE(b.intersection_delay);
  EXPECT_FALSE(b.eb.lanes[0].control_delay);
}

// A delay (and queue) graded F reads back unbounded, or NaN where its
// equation over the document's figures gives NaN; a null beside another
// letter, or none, stays absent.
TEST(AwscDocument, AnalysedRecordReadsBackWithItsNonFiniteResults) {
  struct Case {
    double period_h;
    bool nan;  // the delays of lanes at x below 1 are NaN, not +inf
  };
  // The periods are the smallest positive subnormal and a very large value; the record says which
  // of the two gives NaN delays.
  for (const Case c : {Case{5e-324, false}, Case{1e306, true}}) {
    Awsc a = with_lanes(1, 2, 1, 0);
    a.wb.lanes[0] = lane(50, 900, 0);  // x above 1: +inf at either period
    a.analysis_period_h = c.period_h;
    ASSERT_TRUE(a.analyze().has_value());
    EXPECT_EQ(std::isnan(*a.eb.lanes[0].control_delay), c.nan) << c.period_h;
    EXPECT_TRUE(std::isinf(*a.wb.lanes[0].control_delay)) << c.period_h;
    EXPECT_FALSE(std::isfinite(*a.intersection_delay)) << c.period_h;
    const std::string text = to_json(a);
    const Awsc back = read(text);
    // The read-back record compares equal to the analysed one even though its delays hold
    // infinities and, in the second case, NaNs.
    EXPECT_TRUE(json::equal(back, a)) << text;
    EXPECT_EQ(to_json(back), text);
  }
  const Awsc edited = read(doc4(R"({"lanes":[{"control_delay":null,"los":"F","queue_95":null}],)"
                                R"("control_delay":null,"los":"F"})",
                                R"({"lanes":[{"control_delay":null,"los":"E"}],"control_delay":null})", kEmpty,
                                kEmpty, R"(,"intersection_delay":null,"intersection_los":"F")"));
  // The eb lane and approach carry the letter F, so their null delay and queue read back as +inf.
  EXPECT_TRUE(std::isinf(*edited.eb.lanes[0].control_delay));
  EXPECT_TRUE(std::isinf(*edited.eb.lanes[0].queue_95));
  EXPECT_TRUE(std::isinf(*edited.eb.control_delay));
  // The wb lane's letter is E and the wb approach has none, so their nulls stay absent.
  EXPECT_FALSE(edited.wb.lanes[0].control_delay);
  EXPECT_FALSE(edited.wb.control_delay);
  EXPECT_TRUE(std::isinf(*edited.intersection_delay));
}

// ---- Steps 1 and 2 -------------------------------------------------------------------

TEST(AwscSteps, FlowRatesUseAPositivePeakHourFactorOnly) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::optional<double> phfs[] = {std::nullopt, 0.0, -1.0, nan};
  // An absent, zero, negative or NaN factor is ignored, and the flow rate is the raw volume sum
  // 100 + 200 + 50 = 350.
  for (const auto& phf : phfs) {
    Awsc a = with_lanes(0, 0, 0, 0);
    a.eb.lanes = {lane(100, 200, 50)};
    a.phf = phf;
    a.step1_2_flow_rates();
    EXPECT_EQ(a.eb.lanes[0].flow_rate, std::optional(350.0));
  }
  Awsc a = with_lanes(0, 1, 0, 0);
  a.eb.lanes = {lane(100, 200, 50)};
  a.phf = 0.9;
  // A factor of 0.9 divides every lane on every approach: 350 / 0.9 for eb and 100 / 0.9 for wb's
  // single lane.
  a.step1_2_flow_rates();
  EXPECT_EQ(a.eb.lanes[0].flow_rate, std::optional(350.0 / 0.9));
  EXPECT_EQ(a.wb.lanes[0].flow_rate, std::optional(100.0 / 0.9));
}

// ---- Step 3 ------------------------------------------------------------------------------

TEST(AwscSteps, GeometryGroupsFromLaneCounts) {
  using G = GeometryGroup;
  constexpr auto none = std::nullopt;
  struct Case {
    std::size_t eb, wb, nb, sb;
    std::optional<G> expected[4];
  };
  // Each row names the table rows it reaches first (S, O, C of an approach).
  const Case cases[] = {
      {1, 1, 1, 1, {G::G1, G::G1, G::G1, G::G1}},
      {1, 2, 1, 1, {G::G4a, G::G5, G::G2, G::G2}},    // 1,2,<=1 four-leg; 2,<=2,<=2; 1,<=1,2
      {1, 2, 1, 0, {G::G3a, G::G5, G::G2, none}},     // three-leg; sb keeps what it had
      {1, 2, 2, 1, {G::G4b, G::G5, G::G5, G::G4b}},   // 1,2,2 four-leg
      {1, 2, 2, 0, {G::G3b, G::G5, G::G5, none}},     // 1,2,2 three-leg
      {1, 0, 1, 1, {G::G1, none, G::G1, G::G1}},      // no opposing lanes: the 0-or-1 rows
      {1, 1, 3, 1, {G::G5, G::G5, G::G5, G::G5}},     // 1,<=1,3; 3,<=1,any; 1,3,<=1
      {1, 2, 3, 1, {G::G6, G::G6, G::G5, G::G6}},     // 1,2,3; 2,<=2,3; 1,3,2
      {2, 2, 2, 2, {G::G5, G::G5, G::G5, G::G5}},
      {2, 3, 1, 1, {G::G6, G::G5, G::G5, G::G5}},     // 2,3,any; 3,2,<=1
      {3, 2, 2, 0, {G::G6, G::G6, G::G6, none}},      // 3,2,2
      {3, 1, 4, 1, {G::G5, G::G6, G::G5, G::G6}},     // 1,3,4; 4,<=1,any
  };
  // Each approach's group comes from its own lane count together with those of its opposing and
  // conflicting approaches; `none` marks an approach with no lanes, which keeps whatever group it
  // had.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.eb << c.wb << c.nb << c.sb);
    Awsc a = with_lanes(c.eb, c.wb, c.nb, c.sb);
    a.step3_geometry_groups();
    EXPECT_EQ(a.eb.geometry_group, c.expected[0]);
    EXPECT_EQ(a.wb.geometry_group, c.expected[1]);
    EXPECT_EQ(a.nb.geometry_group, c.expected[2]);
    EXPECT_EQ(a.sb.geometry_group, c.expected[3]);
  }
}

TEST(AwscSteps, GeometryGroupReadIsReplacedOnlyWhereLanesExist) {
  Awsc a = with_lanes(1, 1, 1, 0);
  a.eb.geometry_group = GeometryGroup::G6;
  a.sb.geometry_group = GeometryGroup::G4b;
  a.step3_geometry_groups();
  // The G6 read in is overwritten by the computed G1, while sb has no lanes and keeps its G4b.
  EXPECT_EQ(a.eb.geometry_group, std::optional(GeometryGroup::G1));
  EXPECT_EQ(a.sb.geometry_group, std::optional(GeometryGroup::G4b));
}

// ---- Step 4 ------------------------------------------------------------------------------

TEST(AwscSteps, HeadwayAdjustments) {
  struct Case {
    GeometryGroup group;
    double heavy_pct;
    AwscLane lane;
    double expected;
  };
  // Each expectation is the left and right volume shares times the group's factors, plus 1.7 × the
  // heavy-vehicle percentage / 100. For example, the G3a row has a total of 100, so shares of 0.25
  // each, and 20 % adds 0.34; through volume adds nothing.
  const Case cases[] = {
      {GeometryGroup::G5, 0.0, lane(100, 0, 100), 0.5 * 0.5 + 0.5 * -0.7},
      {GeometryGroup::G6, 0.0, lane(100, 100, 0), 0.25},
      {GeometryGroup::G1, 0.0, lane(100, 0, 100), 0.5 * -0.6 + 0.5 * 0.2},
      {GeometryGroup::G4b, 0.0, lane(0, 0, 50), -0.6},
      {GeometryGroup::G1, 10.0, lane(0, 0, 0), 0.17},   // no volume: the heavy-vehicle term alone
      {GeometryGroup::G1, 10.0, lane(50, -50, 0), 0.17},  // a zero total
      {GeometryGroup::G1, 0.0, lane(-100, 0, 0), 0.0},  // a negative total
      {GeometryGroup::G3a, 20.0, lane(25, 50, 25), 0.25 * -0.6 + 0.25 * 0.2 + 0.34},
  };
  for (const Case& c : cases) {
    Awsc a;
    a.nb.lanes = {c.lane};
    a.nb.heavy_vehicle_pct = c.heavy_pct;
    a.nb.geometry_group = c.group;
    // Only the nb approach has lanes, so it alone is checked.
    a.step4_headway_adjustments();
    ASSERT_TRUE(a.nb.lanes[0].headway_adjustment);
    EXPECT_NEAR(*a.nb.lanes[0].headway_adjustment, c.expected, 1e-15);
  }
}

TEST(AwscSteps, HeadwayAdjustmentsUseVolumesNotFlowRatesAndSkipApproachesWithoutGroup) {
  Awsc a = with_lanes(0, 0, 0, 0);
  a.eb.lanes = {lane(100, 300, 0)};
  a.eb.lanes[0].flow_rate = 1.0;  // not read
  a.eb.geometry_group = GeometryGroup::G1;
  a.wb.lanes = {lane(100, 0, 0)};  // no group
  a.step4_headway_adjustments();
  // Volumes give a left share of 100 / 400 = 0.25, and 0.25 × 0.2 = 0.05; a flow rate of 1.0 would
  // give a different result.
  EXPECT_NEAR(*a.eb.lanes[0].headway_adjustment, 0.05, 1e-15);
  // wb has lanes but no geometry group, so Step 4 leaves its adjustment absent.
  EXPECT_FALSE(a.wb.lanes[0].headway_adjustment);
}

// ---- lookups and text forms ---------------------------------------------------------------

TEST(AwscLookup, ApproachAndLaneMessages) {
  const Awsc a = with_lanes(1, 0, 0, 2);
  // The approach name is matched without regard to ASCII case, and a refusal echoes the input
  // upper-cased, leading space included.
  EXPECT_EQ(parse_dir("eB"), Approach::Eb);
  EXPECT_EQ(parse_dir("Sb"), Approach::Sb);
  EXPECT_EQ(parse_dir("north").error(), "approach must be EB/WB/NB/SB, got NORTH");
  EXPECT_EQ(parse_dir(" eb").error(), "approach must be EB/WB/NB/SB, got  EB");
  EXPECT_EQ(parse_dir("éb").error(), "approach must be EB/WB/NB/SB, got éB");  // ASCII letters only
  // Lane indices start at zero, so index 1 is sb's second lane.
  auto l = a.lane("SB", 1);
  ASSERT_TRUE(l.has_value());
  EXPECT_EQ(*l, &a.sb.lanes[1]);
  // A missing lane's message echoes the approach as it was given, not upper-cased, unlike a
  // refused approach name.
  EXPECT_EQ(a.lane("sb", 2).error(), "no lane 2 on sb");
  EXPECT_EQ(a.lane("wB", 0).error(), "no lane 0 on wB");
  EXPECT_EQ(a.lane("x", 0).error(), "approach must be EB/WB/NB/SB, got X");
}

TEST(AwscText, ReprAndLetters) {
  Awsc a = with_lanes(1, 1, 1, 1);
  // `four_leg` is true here because every approach has lanes; clearing sb makes it false.
  EXPECT_EQ(repr(a), "Awsc(four_leg=true, intersection_delay=None, los=None)");
  a.sb.lanes.clear();
  a.intersection_delay = 12.5;
  a.intersection_los = U'B';
  EXPECT_EQ(repr(a), "Awsc(four_leg=false, intersection_delay=Some(12.5), los=Some('B'))");
  a.intersection_delay = 30.0;
  // A whole-number delay is shown with `.0`, matching how 12.5 is shown.
  EXPECT_EQ(repr(a), "Awsc(four_leg=false, intersection_delay=Some(30.0), los=Some('B'))");

  EXPECT_EQ(debug_letter(std::nullopt), "None");
  EXPECT_EQ(debug_letter(U'\''), R"(Some('\''))");
  EXPECT_EQ(debug_letter(U'\\'), R"(Some('\\'))");
  EXPECT_EQ(debug_letter(U'"'), R"(Some('"'))");
  EXPECT_EQ(debug_letter(U'\n'), R"(Some('\n'))");
  EXPECT_EQ(debug_letter(U'\x01'), R"(Some('\u{1}'))");
  EXPECT_EQ(debug_letter(U'é'), "Some('é')");
  EXPECT_EQ(debug_letter(U'\U0001F600'), "Some('\U0001F600')");
}

}  // namespace
