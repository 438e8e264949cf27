/*
 * Checks how per-segment urban street results combine into facility measures, how analyze runs
 * every segment before combining them, and how the facility document is read, written and shown as
 * text. Most tests build segments with a helper that sets only the measures aggregate reads. They
 * then compare aggregate's return value with the copy it stores in the facility's results, and
 * check the spillback flags it writes. Failure tests pin a fixed order of checks, and show that a
 * failed aggregate or analyze leaves the facility as it was. Document tests pin
 * read_urban_facility's error positions, its object and array forms, and an indented round trip
 * through to_json.
 */
#include "hcm/urban_facilities/urban_facilities.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "hcm/utils/json/json.hpp"

namespace {

using namespace hcm::urban_facilities;
using hcm::common::LevelOfService;

// A segment carrying published Chapter 18 results, as `aggregate` reads them.
UrbanSegment segment(double length, double base_ffs, double travel_speed, std::optional<double> stop_rate = {},
                     std::optional<double> vc = {}, std::optional<LevelOfService> los = {}) {
  // Only these six fields are set; every other segment field keeps its default, and optional
  // arguments left out stay none.
  UrbanSegment s;
  s.segment_length_ft = length;
  s.base_ffs_mph = base_ffs;
  s.travel_speed_mph = travel_speed;
  s.spatial_stop_rate_stops_mi = stop_rate;
  s.vc_ratio = vc;
  s.los = los;
  return s;
}

// 1000 ft at S_fo 40 / S_T 20 mi/h and 3000 ft at 50 / 40 mi/h:
// Σ L/S_T = 50 + 75 = 125, so S_T,F = 4000/125 = 32 mi/h (not the
// length-weighted mean 35); Σ L/S_fo = 25 + 60 = 85, S_fo,F = 4000/85;
// H_F = (1000 x 2 + 3000 x 1) / 4000 = 1.25 stops/mi.
UrbanFacility two_segments() {
  UrbanFacility f;
  f.segments = {segment(1000, 40, 20, 2.0, 0.6, LevelOfService::D),
                segment(3000, 50, 40, 1.0, 0.8, LevelOfService::B)};
  // The facility-level P_LTL is the value the perception score uses; OptionalMeasures shows that
  // without it the score is none.
  f.prop_left_turn_lanes = 0.5;
  return f;
}

TEST(UrbanFacilityAggregate, WorkedTwoSegments) {
  UrbanFacility f = two_segments();
  // aggregate both returns the measures and stores them in f.results, which is checked further
  // down.
  auto r = aggregate(f);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->length_ft, 4000.0);
  EXPECT_DOUBLE_EQ(r->travel_speed_mph, 32.0);
  EXPECT_DOUBLE_EQ(r->base_ffs_mph, 4000.0 / 85.0);
  // 4000 ft at 32 mi/h, and at 4000/85 mi/h.
  EXPECT_DOUBLE_EQ(r->travel_time_s, 85.22727272727273);
  EXPECT_DOUBLE_EQ(r->base_free_flow_travel_time_s, 57.95454545454545);
  ASSERT_TRUE(r->spatial_stop_rate_stops_mi);
  EXPECT_DOUBLE_EQ(*r->spatial_stop_rate_stops_mi, 1.25);
  // X = 0.3434 x 0.5 - 0.253 x 1.25 through the five logistic terms.
  ASSERT_TRUE(r->perception_score);
  EXPECT_NEAR(*r->perception_score, 2.43496931792446, 1e-13);
  // The critical v/c is the larger of 0.6 and 0.8.
  EXPECT_EQ(r->critical_vc_ratio, 0.8);
  // D is poorer than B, so the poorest segment LOS is D even though the facility is B.
  EXPECT_EQ(r->poorest_segment_los, LevelOfService::D);
  // Base speed 47.06 mi/h: the B threshold interpolates to 31.65 mi/h, A to 37.65.
  EXPECT_EQ(r->los, LevelOfService::B);
  ASSERT_TRUE(f.results);
  // The stored results equal the returned ones, and with no spillback inputs no flag list is
  // created.
  EXPECT_TRUE(hcm::utils::json::equal(*f.results, *r));
  EXPECT_FALSE(f.spillback_flags);
}

// Summaries of every segment are taken before any length or speed is tested;
// the tests then run segment by segment, length before speed.
TEST(UrbanFacilityAggregate, FailureOrder) {
  struct Case {
    const char* name;
    std::vector<UrbanSegment> segments;
    std::string message;
  };
  // Each of these segments lacks one or both computed speeds. `nothing` lacks both, and its error
  // shows that base free-flow speed is checked before travel speed.
  UrbanSegment no_speed = segment(1000, 40, 20);
  no_speed.travel_speed_mph.reset();
  UrbanSegment no_base = segment(1000, 40, 20);
  no_base.base_ffs_mph.reset();
  UrbanSegment nothing;
  // In "summaries before lengths", the zero length of segment 0 goes unreported because segment
  // 2's missing speed is found first. In "length before speed", the negative length wins over the
  // negative base speed.
  const std::vector<Case> cases = {
      {"empty", {}, "facility must contain at least one segment"},
      {"no results at all", {nothing}, "segment 0: base free-flow speed not computed"},
      {"speed before later base", {segment(1000, 40, 20), no_speed, no_base},
       "segment 1: travel speed not computed"},
      {"summaries before lengths", {segment(0, 40, 20), segment(1000, 40, 20), no_speed},
       "segment 2: travel speed not computed"},
      {"zero length", {segment(1000, 40, 20), segment(0, 40, 20)}, "segment 1: length must be positive"},
      {"length before speed", {segment(-5, -40, 20)}, "segment 0: length must be positive"},
      {"negative base speed", {segment(1000, -1, 20)}, "segment 0: speeds must be positive"},
      {"zero travel speed", {segment(1000, 40, 20), segment(1000, 40, 0)}, "segment 1: speeds must be positive"},
  };
  for (const Case& c : cases) {
    UrbanFacility f;
    f.segments = c.segments;
    // Seven inputs never match the segment count, so every case reporting its own message shows
    // that the count is checked only after the segment checks.
    f.spillback_inputs = std::vector<SpillbackCheckInput>(7);  // the count is tested last
    auto r = aggregate(f);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.message) << c.name;
  }
}

TEST(UrbanFacilityAggregate, OptionalMeasures) {
  // One segment without H_i: H_F and the perception score are none, the
  // rest is computed.
  UrbanFacility f = two_segments();
  // Without H_i on one segment there is no H_F. The perception score needs H_F, so it is none as
  // well.
  f.segments[1].spatial_stop_rate_stops_mi.reset();
  auto r = aggregate(f);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->spatial_stop_rate_stops_mi);
  EXPECT_FALSE(r->perception_score);
  EXPECT_DOUBLE_EQ(r->travel_speed_mph, 32.0);

  // The segments' own P_LTL plays no part.
  f = two_segments();
  f.prop_left_turn_lanes.reset();
  // With only the segments carrying P_LTL, H_F still exists but the score does not.
  for (auto& s : f.segments) s.prop_left_turn_lanes = 0.5;
  r = aggregate(f);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->spatial_stop_rate_stops_mi);
  EXPECT_FALSE(r->perception_score);

  // No v/c and no LOS on any segment: none, and no forced F.
  f = two_segments();
  for (auto& s : f.segments) {
    s.vc_ratio.reset();
    s.los.reset();
  }
  r = aggregate(f);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->critical_vc_ratio);
  EXPECT_FALSE(r->poorest_segment_los);
  // With no v/c and no segment LOS, the facility LOS comes from speeds alone, as in the worked
  // case.
  EXPECT_EQ(r->los, LevelOfService::B);
}

TEST(UrbanFacilityAggregate, CriticalVcForcesF) {
  UrbanFacility f = two_segments();
  // A segment without v/c is skipped when the maximum is taken.
  f.segments[0].vc_ratio.reset();
  f.segments[1].vc_ratio = 1.05;
  auto r = aggregate(f);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->critical_vc_ratio, 1.05);
  EXPECT_EQ(r->los, LevelOfService::F);
  // Exactly 1 is not over capacity.
  f.segments[1].vc_ratio = 1.0;
  EXPECT_EQ(aggregate(f)->los, LevelOfService::B);
  // A v/c that is not a number does not hide a larger one.
  f.segments[0].vc_ratio = std::numeric_limits<double>::quiet_NaN();
  f.segments[1].vc_ratio = 1.2;
  r = aggregate(f);
  EXPECT_EQ(r->critical_vc_ratio, 1.2);
  EXPECT_EQ(r->los, LevelOfService::F);
}

TEST(UrbanFacilityAggregate, SpillbackFlags) {
  struct Case {
    SpillbackCheckInput input;
    bool flag;
  };
  // 8 x 25 / 200 = 1 is not above 1; 9 x 25 / 200 = 1.125 is.
  const std::vector<Case> cases = {
      {{200, 8}, false}, {{200, 9}, true}, {{0, 0}, true}, {{-10, 0}, true}, {{200, 9, 20}, false},
      {{200, 8, 25.1}, true},
  };
  UrbanFacility f;
  f.spillback_inputs.emplace();
  for (const Case& c : cases) {
    // One identical segment per case keeps the input count equal to the segment count.
    f.segments.push_back(segment(1000, 40, 30));
    f.spillback_inputs->push_back(c.input);
  }
  ASSERT_TRUE(aggregate(f));
  ASSERT_TRUE(f.spillback_flags);
  ASSERT_EQ(f.spillback_flags->size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ((*f.spillback_flags)[i], cases[i].flag) << i;

  // Without spillback inputs a given flag list stays as it is.
  f.spillback_inputs.reset();
  f.spillback_flags = std::vector<bool>{true};
  ASSERT_TRUE(aggregate(f));
  EXPECT_EQ(f.spillback_flags, std::vector<bool>{true});
}

TEST(UrbanFacilityAggregate, FailureLeavesRecordUnchanged) {
  UrbanFacility f = two_segments();
  ASSERT_TRUE(aggregate(f));
  // Three flags for two segments would not be produced by aggregate, so seeing them survive shows
  // that nothing was written.
  f.spillback_flags = std::vector<bool>{false, true, false};
  const UrbanFacility before = f;
  // The measures differ now, but the count mismatch is found after them.
  f.segments[0].travel_speed_mph = 10.0;
  f.spillback_inputs = std::vector<SpillbackCheckInput>(2);
  f.segments.push_back(segment(500, 40, 30));
  UrbanFacility expected = f;
  auto r = aggregate(f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "spillback_inputs has 2 entries for 3 segments");
  EXPECT_TRUE(hcm::utils::json::equal(f, expected));
  // Results still hold the first aggregate's values, not those computed before the count check
  // failed.
  EXPECT_TRUE(hcm::utils::json::equal(*f.results, *before.results));
}

TEST(UrbanFacilityAnalyze, RunsEverySegmentThenAggregates) {
  UrbanSegment s;
  s.segment_length_ft = 1320;
  s.n_through_lanes = 2;
  s.speed_limit_mph = 35;
  s.through_demand_veh_h = 800;
  s.through_control_delay_s = 20;
  UrbanFacility f;
  f.segments = {s, s};
  f.segments[1].segment_length_ft = 2640;
  // Each copy is analyzed on its own so that analyze(f) can be compared segment by segment.
  UrbanSegment a = f.segments[0], b = f.segments[1];
  ASSERT_TRUE(hcm::urban_segments::analyze(a));
  ASSERT_TRUE(hcm::urban_segments::analyze(b));
  auto r = analyze(f);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(hcm::utils::json::equal(f.segments[0], a));
  EXPECT_TRUE(hcm::utils::json::equal(f.segments[1], b));
  // Total length 1320 + 2640 = 3960 ft over the sum of L/S_T, a harmonic mean rather than a
  // length-weighted mean.
  EXPECT_DOUBLE_EQ(r->travel_speed_mph, 3960.0 / (1320.0 / *a.travel_speed_mph + 2640.0 / *b.travel_speed_mph));

  // A segment whose analysis fails names itself; the facility keeps what it
  // held: the earlier segment's results too.
  UrbanFacility g;
  g.segments = {s, s};
  auto& bad = g.segments[1];
  bad.cycle_length_s = 1e9;
  bad.effective_green_s = 30;
  bad.flow_profile_time_step_s = 1.0;
  bad.upstream_discharge_profiles.emplace(1);
  r = analyze(g);
  ASSERT_FALSE(r);
  // 1e9 s per cycle at 1 s steps gives 1e9 steps, far above 100000. The message carries the
  // segment index.
  EXPECT_EQ(r.error(), "segment 1: cycle_length_s 1000000000 / flow_profile_time_step_s 1 gives 1000000000 time steps "
                      "per cycle, above the limit of 100000");
  // Segment 0 would have analyzed, yet it too is left without results: analyze stores nothing
  // unless every segment succeeds.
  EXPECT_FALSE(g.segments[0].travel_speed_mph);
  EXPECT_FALSE(g.segments[1].travel_speed_mph);
  EXPECT_FALSE(g.results);
}

// ---- the document ---------------------------------------------------------------

constexpr const char* kSegment =
    R"({"segment_length_ft":1000,"n_through_lanes":2,"speed_limit_mph":30,"through_demand_veh_h":500,)"
    R"("control":"Signalized","base_ffs_mph":40,"travel_speed_mph":20})";

// The extra text goes right after the closing bracket of the one-segment array and before the
// final brace.
std::string doc(const std::string& rest) { return std::string(R"({"segments":[)") + kSegment + "]" + rest + "}"; }

// The position of the k-th character (from 1) after the segments array of doc().
std::string at(std::size_t k) {
  // The +1 counts the `]`, so column segments_end + 1 is the first character of rest. In the
  // trailing case, "}" is at(1), the space at(2) and "x" at(3).
  const std::size_t segments_end = std::string(R"({"segments":[)").size() + std::string(kSegment).size() + 1;
  return " at line 1 column " + std::to_string(segments_end + k);
}

TEST(UrbanFacilityDocument, ReadErrors) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Nine elements where the array form of the results needs ten.
  const std::string results9 = R"(,"results":[1,2,3,4,5,null,null,"A",null])";
  const std::vector<Case> cases = {
      {"{}", "missing field `segments` at line 1 column 2"},
      {"[]", "invalid length 0, expected struct UrbanFacility with 5 elements at line 1 column 2"},
      {"5", "invalid type: integer `5`, expected struct UrbanFacility at line 1 column 1"},
      {R"({"segments":5})", "invalid type: integer `5`, expected a sequence at line 1 column 13"},
      {doc(R"(,"spillback_inputs":[[200]])"),
       "invalid length 1, expected struct SpillbackCheckInput with 3 elements" + at(26)},
      {doc(R"(,"spillback_inputs":{})"), "invalid type: map, expected a sequence" + at(20)},
      {doc(R"(,"spillback_inputs":[{"available_storage_ft":1}])"),
       "missing field `back_of_queue_veh_ln`" + at(47)},
      {doc(R"(,"results":{"length_ft":1,"base_ffs_mph":1,"travel_speed_mph":1,"travel_time_s":1,)"
           R"("base_free_flow_travel_time_s":1})"),
       "missing field `los`" + at(115)},
      {doc(results9), "invalid length 9, expected struct FacilityResults with 10 elements" + at(41)},
      {doc(R"(,"results":[1,2,3,4,5])"),
       "invalid length 5, expected struct FacilityResults with 10 elements" + at(22)},
      {doc(R"(,"results":"A")"), "invalid type: string \"A\", expected struct FacilityResults" + at(14)},
      {doc(R"(,"spillback_flags":[1])"), "invalid type: integer `1`, expected a boolean" + at(21)},
      {doc(R"(,"prop_left_turn_lanes":1,"prop_left_turn_lanes":2)"),
       "duplicate field `prop_left_turn_lanes`" + at(48)},
      {doc("") + " x", "trailing characters" + at(3)},
  };
  for (const Case& c : cases) {
    auto r = read_urban_facility(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.message) << c.text;
  }
  // from_json gives the same error as read_urban_facility with a fixed prefix.
  auto prefixed = from_json("{}");
  ASSERT_FALSE(prefixed);
  EXPECT_EQ(prefixed.error(), "invalid UrbanFacility JSON: missing field `segments` at line 1 column 2");
}

TEST(UrbanFacilityDocument, DefaultsAndArrayForms) {
  auto f = read_urban_facility(R"({"segments":[]})");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->segments.empty());
  EXPECT_FALSE(f->prop_left_turn_lanes || f->spillback_inputs || f->results || f->spillback_flags);
  // A document without segments reads, but aggregate refuses it.
  EXPECT_EQ(aggregate(*f).error(), "facility must contain at least one segment");

  // Arrays: a facility needs only its segments, a spillback input its first
  // two members; results without perception_score in an object read as none.
  f = read_urban_facility(std::string("[[") + kSegment + R"(], 0.25, [[200, 8]]])");
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->prop_left_turn_lanes, 0.25);
  ASSERT_TRUE(f->spillback_inputs);
  EXPECT_EQ((*f->spillback_inputs)[0].avg_vehicle_spacing_ft, 25.0);
  EXPECT_FALSE(f->results);

  // The LOS is given as an enum object, {"C": null}, rather than a string.
  f = read_urban_facility(doc(R"(,"results":{"length_ft":1,"base_ffs_mph":2,"travel_speed_mph":3,"travel_time_s":4,)"
                              R"("base_free_flow_travel_time_s":5,"los":{"C":null}})"));
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->results->los, LevelOfService::C);
  EXPECT_FALSE(f->results->perception_score);
  EXPECT_FALSE(f->results->poorest_segment_los);
}

TEST(UrbanFacilityDocument, IndentedRoundTrip) {
  // 2 x 30 / 100 = 0.6 is not above 1, hence the single false flag expected below.
  auto f = read_urban_facility(doc(R"(,"prop_left_turn_lanes":0.5,"spillback_inputs":[[100,2,30]])"));
  ASSERT_TRUE(f) << f.error();
  ASSERT_TRUE(aggregate(*f));
  const std::string text = to_json(*f);
  EXPECT_EQ(text.rfind("{\n  \"segments\": [\n    {\n      \"segment_length_ft\": 1000.0,\n", 0), 0u);
  EXPECT_NE(text.find("\n  \"results\": {\n    \"length_ft\": 1000.0,\n"), std::string::npos);
  // The one segment has no LOS of its own, so the poorest segment LOS is written as null. 40/20
  // mi/h gives D.
  EXPECT_NE(text.find("\n    \"los\": \"D\",\n    \"poorest_segment_los\": null,\n"), std::string::npos);
  EXPECT_NE(text.find("\n  \"spillback_flags\": [\n    false\n  ]\n}"), std::string::npos);
  auto back = read_urban_facility(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(hcm::utils::json::equal(*back, *f));
  // Writing the read-back facility reproduces the text byte for byte.
  EXPECT_EQ(to_json(*back), text);

  // Non-finite result measures are written as null and read back as NaN.
  f->segments[0].travel_speed_mph = std::numeric_limits<double>::quiet_NaN();
  // aggregate still succeeds with a NaN travel speed and carries the NaN into the facility speed.
  ASSERT_TRUE(aggregate(*f));
  EXPECT_TRUE(std::isnan(f->results->travel_speed_mph));
  const std::string nan_text = to_json(*f);
  EXPECT_NE(nan_text.find("\"travel_speed_mph\": null"), std::string::npos);
  back = read_urban_facility(nan_text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(hcm::utils::json::equal(*back->results, *f->results));
}

TEST(UrbanFacilityText, Forms) {
  UrbanFacility f = two_segments();
  EXPECT_EQ(str(f), "Urban street facility with 2 segments");
  // Before aggregate there are no results, so the LOS shows as None.
  EXPECT_EQ(repr(f), "UrbanFacility(segments=2, length=4000 ft, los=None)");
  ASSERT_TRUE(aggregate(f));
  EXPECT_EQ(repr(f), "UrbanFacility(segments=2, length=4000 ft, los=Some(B))");
  f.segments[0].segment_length_ft = 0.5;
  // length_ft sums the segment lengths, 0.5 + 3000, and repr uses the same sum.
  EXPECT_EQ(length_ft(f), 3000.5);
  EXPECT_EQ(repr(f), "UrbanFacility(segments=2, length=3000.5 ft, los=Some(B))");
}

}  // namespace
