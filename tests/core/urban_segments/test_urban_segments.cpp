/*
 * Tests the urban-segment record end to end: read_urban_segment parses a JSON object or positional
 * array into UrbanSegment, analyze fills its optional result members in place, to_json writes the
 * indented 64-member document back and repr gives a one-line summary. The helpers build documents
 * from the required members plus raw extra text, so each case spells out only what it changes.
 * read_ok and read_error record a failure but still return, so the remaining checks keep running.
 * The analysis tests pin worked numbers, the control-type branches, the access-point and
 * platoon-dispersion paths and the size limits that stop analyze before it writes anything.
 */
#include "hcm/urban_segments/urban_segments.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "hcm/utils/json/json.hpp"

namespace {

using namespace hcm::urban_segments;
using hcm::common::LevelOfService;
namespace json = hcm::utils::json;

// The five required members; `extra` adds more.
struct Required {
  // Defaults give a 1320 ft, two-lane signalized segment carrying 800 veh/h; designated
  // initializers in the tests override single fields.
  double length = 1320;
  unsigned lanes = 2;
  double demand = 800;
  const char* control = "Signalized";
};

// std::to_string writes doubles with six decimals (1320 becomes "1320.000000"), which the reader
// takes as ordinary numbers. extra is pasted in unchecked after a comma, so a test can repeat a
// key or add an unknown one.
std::string doc(const std::string& extra = "", Required r = {}) {
  std::string out = "{\"segment_length_ft\":" + std::to_string(r.length) +
                    ",\"n_through_lanes\":" + std::to_string(r.lanes) + ",\"speed_limit_mph\":35" +
                    ",\"through_demand_veh_h\":" + std::to_string(r.demand) + ",\"control\":\"" + r.control + "\"";
  if (!extra.empty()) out += "," + extra;
  return out + "}";
}

// On failure it records the error message and returns a default UrbanSegment, so the test goes on
// instead of stopping.
UrbanSegment read_ok(const std::string& text) {
  auto r = read_urban_segment(text);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  return r ? *r : UrbanSegment{};
}

// Returns an empty string when reading unexpectedly succeeds, so a comparison against the expected
// message then fails with a readable diff.
std::string read_error(const std::string& text) {
  auto r = read_urban_segment(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error();
}

// Message without its " at line L column C".
std::string bare(const std::string& message) { return message.substr(0, message.rfind(" at line ")); }

// analyze mutates the record in place; the record is returned with its results filled in.
UrbanSegment analyzed(const std::string& text) {
  UrbanSegment s = read_ok(text);
  EXPECT_TRUE(analyze(s).has_value());
  return s;
}

// ---- the document ----------------------------------------------------------------

TEST(UrbanSegmentDocument, RequiredOnlyWritesAll64KeysWithDefaults) {
  UrbanSegment s = read_ok(doc());
  const std::string out = to_json(s);
  EXPECT_EQ(out.front(), '{');
  // 31 characters cover the opening brace, the two-space indent and the first member, whose value
  // is written with a ".0" even though the input was integral.
  EXPECT_EQ(out.substr(0, 31), "{\n  \"segment_length_ft\": 1320.0");
  EXPECT_EQ(out.back(), '}');
  std::size_t lines = 0;
  for (char c : out) lines += c == '\n';
  // Counting newlines checks the one-member-per-line layout without pinning every line of the
  // text.
  EXPECT_EQ(lines, 65u);  // 64 members, one per line, and the closing brace
  for (const char* line : {"\"proportion_with_curb\": 1.0,", "\"prop_opposing_left_accessible\": 1.0,",
                           "\"pct_left_turns_access\": 10.0,", "\"pct_right_turns_access\": 10.0,",
                           "\"analysis_period_h\": 0.25,", "\"flow_profile_time_step_s\": 1.0,",
                           "\"access_left_bay_adequate\": false,", "\"upstream_intersection_width_ft\": 0.0,",
                           "\"n_through_lanes\": 2,", "\"control\": \"Signalized\",",
                           "\"access_point_approaches\": null,", "\"los\": null,", "\"perception_score\": null\n}"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line;
  }
}

TEST(UrbanSegmentDocument, ReadingErrors) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Positions are stripped before comparison, and the loop checks separately that every message
  // carries one. A repeated key is rejected even when one copy is null. Variant names are matched
  // by exact case. For short arrays the reported length matches the index of the first required
  // element not reached: "[]" gives 0, five elements give 13 (the demand) and sixteen give 16 (the
  // control).
  const std::vector<Case> cases = {
      {R"({"n_through_lanes":2,"through_demand_veh_h":1,"segment_length_ft":1})", "missing field `speed_limit_mph`"},
      {"{}", "missing field `segment_length_ft`"},
      {doc(R"("segment_length_ft":null)"), "duplicate field `segment_length_ft`"},
      {R"({"signal_spacing_ft":null,"signal_spacing_ft":null})", "duplicate field `signal_spacing_ft`"},
      {R"({"segment_length_ft":1,"n_through_lanes":2,"speed_limit_mph":35,"through_demand_veh_h":8,"control":"signalized"})",
       "unknown variant `signalized`, expected one of `Signalized`, `AllWayStop`, `YieldControlled`, `Roundabout`, "
       "`Uncontrolled`"},
      {R"({"segment_length_ft":1,"n_through_lanes":2,"speed_limit_mph":35,"through_demand_veh_h":8,"control":null})",
       "expected value"},
      {R"({"segment_length_ft":1,"n_through_lanes":2.0})", "invalid type: floating point `2.0`, expected u32"},
      {R"({"segment_length_ft":1,"n_through_lanes":-1})", "invalid value: integer `-1`, expected u32"},
      {doc(R"("arrival_type":256)"), "invalid value: integer `256`, expected u8"},
      {doc(R"("pct_left_turns_access":null)"), "invalid type: null, expected f64"},
      {doc(R"("access_left_bay_adequate":null)"), "invalid type: null, expected a boolean"},
      {doc(R"("access_point_delays_s":[1.0,null])"), "invalid type: null, expected f64"},
      {"[]", "invalid length 0, expected struct UrbanSegment with 64 elements"},
      {"[1320,0,2,35,0]", "invalid length 13, expected struct UrbanSegment with 64 elements"},
      {"[1320,0,2,35,0,1,0,0,0,1,null,0,null,800,null,null]",
       "invalid length 16, expected struct UrbanSegment with 64 elements"},
      {"5", "invalid type: integer `5`, expected struct UrbanSegment"},
      {doc() + " {}", "trailing characters"},
      // access-point records
      {doc(R"("access_point_approaches":{})"), "invalid type: map, expected a sequence"},
      {doc(R"("access_point_approaches":[{"v_th":1,"v_rt":1,"n_sl":1,"n_t":1,"n_sr":1,"opposing_flow_veh_h":1,)"
           R"("left_turn_bay":false,"right_turn_bay":false,"n_lt_lanes":0,"left_bay_storage_ft":0}])"),
       "missing field `v_lt`"},
      {doc(R"("access_point_approaches":[{"v_lt":1,"v_th":1,"v_rt":1,"n_sl":1,"n_t":1,"n_sr":1,"opposing_flow_veh_h":1,)"
           R"("left_turn_bay":false,"right_turn_bay":false,"n_lt_lanes":0,"left_bay_storage_ft":0}])"),
       "missing field `pct_heavy_veh`"},
      {doc(R"("access_point_approaches":[[1,1,1,1,1,1,1,false,false,0,0]])"),
       "invalid length 11, expected struct AccessPointApproach with 12 elements"},
      {doc(R"("access_point_approaches":[[1,1,1,1,1,1,1,false,false,0,0,0,0]])"), "trailing characters"},
      {doc(R"("access_point_approaches":[[1,1,1,1.5,1,1,1,false,false,0,0,0]])"),
       "invalid type: floating point `1.5`, expected u32"},
      {doc(R"("access_point_approaches":[[1,1,1,1,1,1,1,null,false,0,0,0]])"),
       "invalid type: null, expected a boolean"},
      {doc(R"("access_point_approaches":[7])"), "invalid type: integer `7`, expected struct AccessPointApproach"},
      {doc(R"("access_point_delays_computed":[[1,2,3]])"),
       "invalid length 3, expected struct AccessPointDelay with 4 elements"},
      // discharge profiles
      {doc(R"("upstream_discharge_profiles":[{"discharge_volume_veh_h":1,"saturation_flow_veh_h":1,"green_duration_s":1}])"),
       "missing field `green_start_s`"},
      {doc(R"("upstream_discharge_profiles":[[1,2,3,4]])"),
       "invalid length 4, expected struct MovementDischarge with 5 elements"},
      {doc(R"("upstream_discharge_profiles":[[1,2,3,null,5]])"), "invalid type: null, expected f64"},
      {doc(R"("upstream_discharge_profiles":[5])"), "invalid type: integer `5`, expected struct MovementDischarge"},
      {doc(R"("los":"G")"), "unknown variant `G`, expected one of `A`, `B`, `C`, `D`, `E`, `F`"},
  };
  for (const Case& c : cases) {
    const std::string message = read_error(c.text);
    EXPECT_EQ(bare(message), c.message) << c.text;
    EXPECT_NE(message.find(" at line 1 column "), std::string::npos) << message;
  }
}

TEST(UrbanSegmentDocument, AcceptedForms) {
  // A fractional count is accepted as a double, null empties an optional member, and keys are
  // matched by exact case, so "Segment_Length_Ft" is ignored as unknown along with the nested
  // unknown member.
  UrbanSegment s = read_ok(doc(R"("n_access_points_subject":2.5,"signal_spacing_ft":null,"Segment_Length_Ft":"x",)"
                               R"("unknown":{"nested":[1,2]})"));
  EXPECT_EQ(s.n_access_points_subject, 2.5);
  EXPECT_FALSE(s.signal_spacing_ft);
  EXPECT_EQ(s.segment_length_ft, 1320.0);

  // The control may also be given as an object holding a single variant key.
  UrbanSegment r = read_ok(R"({"segment_length_ft":1,"n_through_lanes":2,"speed_limit_mph":35,)"
                           R"("through_demand_veh_h":8,"control":{"Roundabout":null}})");
  EXPECT_EQ(r.control, BoundaryControlType::Roundabout);

  // 17 elements: the required ones reached, everything later defaulted.
  UrbanSegment a = read_ok(R"([1320,0,3,40,0,1,0,0,0,1,null,0,null,800,null,null,"Uncontrolled"])");
  EXPECT_EQ(a.n_through_lanes, 3u);
  EXPECT_EQ(a.control, BoundaryControlType::Uncontrolled);
  EXPECT_EQ(a.pct_left_turns_access, 10.0);
  EXPECT_EQ(a.analysis_period_h, 0.25);
  EXPECT_FALSE(a.los);

  // 64 elements read (results included); 65 do not.
  std::string full = "[1320,0,3,40,0,1,0,0,0,1,null,0,null,800,null,null,\"Uncontrolled\","
                     "null,null,null,null,null,null,null,null,null,null,0,null,null,10,10,false,false,0,null,"
                     "0.25,null,null,0,1,0,null";
  for (int i = 43; i < 62; ++i) full += ",null";
  full += ",\"B\"";
  UrbanSegment all = read_ok(full + ",null]");
  EXPECT_EQ(all.los, LevelOfService::B);
  // A 65th element is refused, as is a trailing comma after the 64th.
  EXPECT_EQ(bare(read_error(full + ",null,null]")), "trailing characters");
  EXPECT_EQ(bare(read_error(full + ",null,]")), "trailing comma");
}

TEST(UrbanSegmentDocument, ListsKeepEmptyApartFromNone) {
  // An empty list reads as present-but-empty and is written back as [], unlike a null, which stays
  // none and is written as null.
  UrbanSegment e = read_ok(doc(R"("access_point_delays_s":[],"access_point_approaches":[])"));
  ASSERT_TRUE(e.access_point_delays_s && e.access_point_approaches);
  EXPECT_TRUE(e.access_point_delays_s->empty());
  const std::string out = to_json(e);
  EXPECT_NE(out.find("\"access_point_delays_s\": [],"), std::string::npos);
  EXPECT_NE(out.find("\"access_point_approaches\": [],"), std::string::npos);
  UrbanSegment n = read_ok(doc(R"("access_point_delays_s":null)"));
  EXPECT_FALSE(n.access_point_delays_s);
  EXPECT_NE(to_json(n).find("\"access_point_delays_s\": null,"), std::string::npos);
}

TEST(UrbanSegmentDocument, NestedRecordsAreIndented) {
  UrbanSegment s = read_ok(doc(R"("access_point_delays_s":[0.5,1],)"
                               R"("upstream_discharge_profiles":[[900,1800,10,40,15]])"));
  const std::string out = to_json(s);
  // Nested values are indented two more spaces per level, and integral doubles such as 1 gain
  // ".0".
  EXPECT_NE(out.find("\"access_point_delays_s\": [\n    0.5,\n    1.0\n  ],"), std::string::npos);
  EXPECT_NE(out.find("\"upstream_discharge_profiles\": [\n    {\n      \"discharge_volume_veh_h\": 900.0,\n"
                     "      \"saturation_flow_veh_h\": 1800.0,\n      \"green_start_s\": 10.0,\n"
                     "      \"green_duration_s\": 40.0,\n      \"queue_service_time_s\": 15.0\n    }\n  ],"),
            std::string::npos);
  // json::write gives the compact form, without the newlines and spaces of to_json.
  EXPECT_EQ(json::write(MovementDischarge{900, 1800, 10, 40, 15}),
            R"({"discharge_volume_veh_h":900.0,"saturation_flow_veh_h":1800.0,"green_start_s":10.0,)"
            R"("green_duration_s":40.0,"queue_service_time_s":15.0})");
}

TEST(UrbanSegmentDocument, SuppliedResultsAreHeldAndRoundTrip) {
  // Result members supplied in the input are kept as read, and the los also accepts the single-key
  // object form.
  UrbanSegment s = read_ok(doc(R"("travel_speed_mph":27.5,"los":{"C":null},"demand_exceeds_capacity":true)"));
  EXPECT_EQ(s.travel_speed_mph, 27.5);
  EXPECT_EQ(s.los, LevelOfService::C);
  EXPECT_NE(to_json(s).find("\"travel_speed_mph\": 27.5,"), std::string::npos);
  // repr prints optionals as Some(...) and the length without a decimal part.
  EXPECT_EQ(repr(s), "UrbanSegment(length_ft=1320, control=Signalized, travel_speed_mph=Some(27.5), los=Some(C))");

  // A fully analysed record with every list present reads back equal.
  UrbanSegment a = analyzed(doc(
      R"("through_capacity_veh_h":1000,"cycle_length_s":90,"effective_green_s":40,"access_point_delays_s":[0.1],)"
      R"("access_point_approaches":[[60,700,80,1,0,1,600,false,false,0,0,3]],)"
      R"("upstream_discharge_profiles":[[900,1800,10,40,15]],"prop_left_turn_lanes":0.4,"full_stop_rate_override":0.7)"));
  // The analysed record with every list present must survive a write and a read with no member
  // changed.
  auto back = read_urban_segment(to_json(a));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_TRUE(json::equal(a, *back));
}

TEST(UrbanSegmentDocument, NonFiniteValuesWriteNull) {
  // A zero length makes the running time and speeds non-finite.
  UrbanSegment s = analyzed(doc("", {.length = 0}));
  ASSERT_TRUE(s.running_time_s);
  EXPECT_FALSE(std::isfinite(*s.running_time_s));
  auto back = read_urban_segment(to_json(s));
  ASSERT_TRUE(back.has_value());
  // The null reads back as an absent optional, not as the non-finite number.
  EXPECT_FALSE(back->running_time_s);  // an optional non-finite value comes back as none

  // A non-finite input number no longer reads.
  UrbanSegment inf = s;
  // Setting a required double to infinity writes a null, which an f64 input refuses, so the whole
  // document fails to read.
  inf.stop_rate_other = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(read_urban_segment(to_json(inf)).has_value());
  // A computed access-point delay is a result only: its null reads back as NaN.
  UrbanSegment nan_delay = s;
  // Both NaN and infinity are written as null, and both come back as NaN, so an infinite total
  // does not survive the round trip.
  nan_delay.access_point_delays_computed =
      std::vector<AccessPointDelay>{{std::nan(""), 0, std::numeric_limits<double>::infinity(), 0.5}};
  EXPECT_NE(to_json(nan_delay).find("\"delay_left_s\": null"), std::string::npos);
  auto nan_back = read_urban_segment(to_json(nan_delay));
  ASSERT_TRUE(nan_back.has_value()) << nan_back.error();
  ASSERT_EQ(nan_back->access_point_delays_computed->size(), 1u);
  const AccessPointDelay& d = nan_back->access_point_delays_computed->front();
  EXPECT_TRUE(std::isnan(d.delay_left_s));
  EXPECT_TRUE(std::isnan(d.delay_total_s));
  EXPECT_EQ(d.prob_inside_lane_blocked, 0.5);
  // Inputs keep refusing null, inside the access-point records too.
  EXPECT_FALSE(read_urban_segment(doc(R"("access_point_approaches":[[null,1,1,1,1,1,1,false,false,0,0,0]])")).has_value());
}

// ---- the analysis ----------------------------------------------------------------

// A signalized segment with every step active. Expected values worked from
// Equations 18-3 to 18-17: p_rm = 660/1280, D_a = 5280 x 6/1280 = 24.75,
// Exhibit 18-13 at 450 veh/h/ln on two lanes = 0.20 for 4 + 0.5 x 2 points,
// P = 1.33 x 45/100, X = 900 x 100/(1800 x 2 x 45), h = 3600 (5/(1800 x 45 X) +
// 2 x 1.5/(900 x 100)) = 0.52.
constexpr const char* kWorked =
    R"({"segment_length_ft":1320,"upstream_intersection_width_ft":40,"n_through_lanes":2,"speed_limit_mph":35,)"
    R"("restrictive_median_length_ft":660,"proportion_with_curb":0.8,"proportion_on_street_parking":0.2,)"
    R"("n_access_points_subject":4,"n_access_points_opposing":2,"prop_opposing_left_accessible":0.5,)"
    R"("through_demand_veh_h":900,"through_capacity_veh_h":1500,"control":"Signalized",)"
    R"("through_control_delay_s":20,"cycle_length_s":100,"effective_green_s":45,"arrival_type":4,)"
    R"("stopped_vehicles_veh_ln":5,"queue2_veh_ln":1,"queue3_veh_ln":0.5,"sat_flow_veh_h_ln":1800,)"
    R"("stop_rate_other":0.1,"midsegment_other_delay_s":2,"prop_left_turn_lanes":0.5})";

TEST(UrbanSegmentAnalysis, WorkedSignalizedSegment) {
  // Runs the signalized example whose hand calculation is given in the comment above kWorked.
  UrbanSegment s = analyzed(kWorked);
  EXPECT_EQ(s.demand_exceeds_capacity, false);
  EXPECT_DOUBLE_EQ(*s.speed_constant_mph, 42.05);
  EXPECT_DOUBLE_EQ(*s.f_cs_mph, -1.1288125);
  // The access-point density uses the length less the upstream intersection width: -0.078 x (5280
  // x 6 / 1280) / 2 = -0.96525.
  EXPECT_DOUBLE_EQ(*s.f_a_mph, -0.96525);
  EXPECT_DOUBLE_EQ(*s.f_pk_mph, -0.6);
  // 42.05 - 1.1288125 - 0.96525 - 0.6 = 39.3559375.
  EXPECT_DOUBLE_EQ(*s.base_ffs_mph, 39.3559375);
  EXPECT_DOUBLE_EQ(*s.f_l, 0.9493008285984849);
  // The base speed times f_l: 39.3559 x 0.9493 = 37.3606.
  EXPECT_DOUBLE_EQ(*s.free_flow_speed_mph, 37.36062407902018);
  EXPECT_DOUBLE_EQ(*s.f_v, 1.0271806315597747);
  // Exhibit 18-13 value 0.20 times the 4 + 0.5 x 2 = 5 points.
  EXPECT_DOUBLE_EQ(*s.access_point_delay_total_s, 1.0);
  EXPECT_DOUBLE_EQ(*s.running_time_s, 28.956423300022582);
  // 1320 ft / 28.956 s = 45.59 ft/s, or 31.08 mi/h.
  EXPECT_DOUBLE_EQ(*s.running_speed_mph, 31.081186743091237);
  // 1.33 x 45 / 100 with arrival type 4.
  EXPECT_DOUBLE_EQ(*s.proportion_arriving_green, 0.5985);
  EXPECT_EQ(s.through_delay_s, 20.0);
  EXPECT_DOUBLE_EQ(*s.full_stop_rate, 0.52);
  // 1320 ft over the 28.956 s running time plus the 20 s through delay is 26.96 ft/s, or 18.38
  // mi/h.
  EXPECT_DOUBLE_EQ(*s.travel_speed_mph, 18.38369593473927);
  // 5280 x (0.52 full stops + 0.1 other stops) / 1320 = 2.48 stops/mi.
  EXPECT_DOUBLE_EQ(*s.spatial_stop_rate_stops_mi, 2.48);
  // 900 / 1500.
  EXPECT_DOUBLE_EQ(*s.vc_ratio, 0.6);
  EXPECT_EQ(s.los, LevelOfService::D);
  EXPECT_DOUBLE_EQ(*s.perception_score, 2.6389743176309244);
  // The computed access-point list is written only when approaches are given.
  EXPECT_FALSE(s.access_point_delays_computed);

  // A second run on the unchanged record gives the same results.
  UrbanSegment again = s;
  ASSERT_TRUE(analyze(again).has_value());
  // Results already held on the record do not change a second analysis.
  EXPECT_TRUE(json::equal(s, again));
}

TEST(UrbanSegmentAnalysis, ProportionArrivingGreen) {
  struct Case {
    std::string extra;
    std::optional<double> p;
  };
  const std::string sig = R"("effective_green_s":20,"cycle_length_s":100)";
  // Arrival type 5 scales g/C by 1.67, and a supplied platoon ratio replaces that factor. Arrival
  // types 0 and 7 give g/C itself, and a ratio of 6 is capped at a proportion of 1. A 300 s step
  // on a 100 s cycle rounds to 0 steps, which falls back to 1.5 x 0.2. An empty discharge list
  // with no uniform volume has no arrivals and gives 0. Without a usable green and cycle, the
  // supplied proportion is left as it is.
  const std::vector<Case> cases = {
      {sig + R"(,"arrival_type":5)", 1.67 * 20 / 100},
      {sig + R"(,"arrival_type":5,"platoon_ratio":1.2)", 0.24},
      {sig + R"(,"arrival_type":0)", 0.2},
      {sig + R"(,"arrival_type":7)", 0.2},
      {sig + R"(,"platoon_ratio":6)", 1.0},
      // nearest(100 / 300) = 0 steps: the platoon-ratio path
      {sig + R"(,"platoon_ratio":1.5,"upstream_discharge_profiles":[[900,1800,0,20,5]],"flow_profile_time_step_s":300)",
       0.3},
      // an empty discharge list without uniform arrivals has no vehicles
      {sig + R"(,"upstream_discharge_profiles":[])", 0.0},
      // without a green the supplied value stays
      {R"("cycle_length_s":100,"proportion_arriving_green":0.42)", 0.42},
      {R"("effective_green_s":20,"cycle_length_s":0,"proportion_arriving_green":0.42)", 0.42},
  };
  for (const Case& c : cases) {
    UrbanSegment s = analyzed(doc(c.extra));
    EXPECT_EQ(s.proportion_arriving_green.has_value(), c.p.has_value()) << c.extra;
    if (s.proportion_arriving_green && c.p) {
      EXPECT_DOUBLE_EQ(*s.proportion_arriving_green, *c.p) << c.extra;
    }
  }

  // A roundabout after a signalized run has no proportion.
  UrbanSegment s = analyzed(doc(sig));
  ASSERT_TRUE(s.proportion_arriving_green);
  s.control = BoundaryControlType::Roundabout;
  ASSERT_TRUE(analyze(s).has_value());
  EXPECT_FALSE(s.proportion_arriving_green);
}

TEST(UrbanSegmentAnalysis, PlatoonDispersionPath) {
  // Worked with the Chapter 30 recursion step by step (t_R = 28.956 s as in
  // the worked segment, F = 1/(1 + 0.138 x 28.956 + 0.315), shift 23 steps).
  std::string text = kWorked;
  // Dropping the closing brace lets extra members be appended to kWorked.
  text.pop_back();
  UrbanSegment s = analyzed(text + R"(,"upstream_discharge_profiles":[[900,1800,10,40,15],[300,1700,60,20,30]],)"
                                   R"("arrival_uniform_volume_veh_h":100,"downstream_green_start_s":-20})");
  EXPECT_NEAR(*s.proportion_arriving_green, 0.31499961176859964, 1e-12);
  std::string cycle = text;
  // 20 is the length of "cycle_length_s":100 with its quotes, so only that member is replaced.
  cycle.replace(cycle.find(R"("cycle_length_s":100)"), 20, R"("cycle_length_s":90.3)");
  UrbanSegment h = analyzed(cycle + R"(,"upstream_discharge_profiles":[[900,1800,90,20,5]],)"
                                    R"("flow_profile_time_step_s":0.5,"downstream_green_start_s":37})");
  EXPECT_NEAR(*h.proportion_arriving_green, 0.66327470106635, 1e-12);
  EXPECT_NEAR(*h.full_stop_rate, 0.5758582502768549, 1e-12);
}

TEST(UrbanSegmentAnalysis, ControlTypes) {
  // Yield without a capacity: f_x = 1, no stop rate, no v/c, no capacity flag.
  UrbanSegment y = analyzed(doc(R"("through_control_delay_s":5)", {.control = "YieldControlled"}));
  EXPECT_FALSE(y.full_stop_rate);
  EXPECT_FALSE(y.vc_ratio);
  EXPECT_FALSE(y.demand_exceeds_capacity);
  EXPECT_FALSE(y.proportion_arriving_green);
  EXPECT_EQ(y.through_delay_s, 5.0);

  UrbanSegment sig = analyzed(doc());
  // Same segment as Signalized: the stop term differs only by l_1 (2.0 vs 2.5).
  EXPECT_NEAR(*y.running_time_s - *sig.running_time_s, (6.0 - 2.5) / (0.0025 * 1320) - 4.0 / (0.0025 * 1320), 1e-12);

  // The supplied control delay is ignored: the through delay is set to 0, and the stop term 4 /
  // (0.0025 x 1320) leaves the running time.
  UrbanSegment u = analyzed(doc(R"("through_control_delay_s":12)", {.control = "Uncontrolled"}));
  EXPECT_EQ(u.through_delay_s, 0.0);
  EXPECT_EQ(u.full_stop_rate, 0.0);
  EXPECT_DOUBLE_EQ(*u.running_time_s, *sig.running_time_s - 4.0 / (0.0025 * 1320));
  EXPECT_DOUBLE_EQ(*u.spatial_stop_rate_stops_mi, 0.0);

  // 800 / 1600 gives a full stop rate of 0.5, which also weights the yield-sized stop term in the
  // running time.
  UrbanSegment r = analyzed(doc(R"("through_capacity_veh_h":1600)", {.control = "Roundabout"}));
  EXPECT_DOUBLE_EQ(*r.full_stop_rate, 0.5);
  // f_x = v/c = 0.5 on the stop term
  EXPECT_DOUBLE_EQ(*r.running_time_s, *u.running_time_s + 3.5 / (0.0025 * 1320) * 0.5);

  UrbanSegment a = analyzed(doc(R"("full_stop_rate_override":0.8,"stop_rate_other":0.2)", {.control = "AllWayStop"}));
  EXPECT_EQ(a.full_stop_rate, 0.8);
  // 5280 x (0.8 + 0.2) / 1320 = 4 stops/mi, with the override taken as the full stop rate.
  EXPECT_DOUBLE_EQ(*a.spatial_stop_rate_stops_mi, 5280 * 1.0 / 1320);

  UrbanSegment over = analyzed(doc(R"("through_capacity_veh_h":1000)", {.demand = 1200}));
  // 1200 / 1000 flags demand over capacity and forces LOS F.
  EXPECT_EQ(over.demand_exceeds_capacity, true);
  EXPECT_DOUBLE_EQ(*over.vc_ratio, 1.2);
  EXPECT_EQ(over.los, LevelOfService::F);
}

TEST(UrbanSegmentAnalysis, StopRateLeftUnchangedFeedsLaterSteps) {
  // Signalized without stop inputs: nothing of Steps 6, 8 and 10 is written.
  UrbanSegment fresh = analyzed(doc(R"("prop_left_turn_lanes":0.5)"));
  EXPECT_FALSE(fresh.full_stop_rate);
  EXPECT_FALSE(fresh.spatial_stop_rate_stops_mi);
  EXPECT_FALSE(fresh.perception_score);

  // A supplied stop rate feeds the spatial stop rate and the perception score.
  UrbanSegment held = analyzed(doc(R"("prop_left_turn_lanes":0.5,"full_stop_rate":0.66)"));
  EXPECT_EQ(held.full_stop_rate, 0.66);
  EXPECT_DOUBLE_EQ(*held.spatial_stop_rate_stops_mi, 5280 * 0.66 / 1320);
  ASSERT_TRUE(held.perception_score);

  // A supplied spatial stop rate alone feeds the perception score.
  UrbanSegment spatial = analyzed(doc(R"("prop_left_turn_lanes":0.0,"spatial_stop_rate_stops_mi":0.0)"));
  // With a spatial stop rate of 0 and no left-turn lanes, the perception score is 1 plus five
  // logistic terms, each evaluated at x = 0.
  const double x = 0.0;
  const double expected = 1 + 1 / (1 + std::exp(x - 1.1614)) + 1 / (1 + std::exp(x + 0.6234)) +
                          1 / (1 + std::exp(x + 1.7389)) + 1 / (1 + std::exp(x + 2.7047)) +
                          1 / (1 + std::exp(x + 3.8044));
  EXPECT_DOUBLE_EQ(*spatial.perception_score, expected);
}

TEST(UrbanSegmentAnalysis, AccessPointPaths) {
  // Approaches win over the supplied delays; the computed list replaces any held one.
  UrbanSegment both = analyzed(doc(
      R"("access_point_delays_s":[5,5],"access_point_approaches":[[60,700,80,1,0,1,600,false,false,0,0,3],)"
      R"([0,0,0,1,0,1,0,false,false,0,0,0]],"access_point_delays_computed":[[9,9,9,9]])"));
  ASSERT_TRUE(both.access_point_delays_computed);
  ASSERT_EQ(both.access_point_delays_computed->size(), 2u);
  EXPECT_NEAR(*both.access_point_delay_total_s, 0.07221597913208154, 1e-15);
  EXPECT_EQ((*both.access_point_delays_computed)[1].delay_total_s, 0.0);

  // Supplied delays: their sum; a held computed list stays.
  UrbanSegment given = analyzed(doc(R"("access_point_delays_s":[0.5,1.25],"access_point_delays_computed":[[1,2,3,4]])"));
  EXPECT_EQ(given.access_point_delay_total_s, 1.75);
  ASSERT_TRUE(given.access_point_delays_computed);
  EXPECT_EQ((*given.access_point_delays_computed)[0].delay_total_s, 3.0);
  // An empty delay list gives a total of 0, even though 10 access points would otherwise feed the
  // Exhibit 18-13 estimate.
  UrbanSegment empty = analyzed(doc(R"("access_point_delays_s":[],"n_access_points_subject":10)"));
  EXPECT_EQ(empty.access_point_delay_total_s, 0.0);
  // An empty approach list writes an empty computed list and a total of 0.
  UrbanSegment none = analyzed(doc(R"("access_point_approaches":[])"));
  EXPECT_EQ(none.access_point_delay_total_s, 0.0);
  ASSERT_TRUE(none.access_point_delays_computed);
  EXPECT_TRUE(none.access_point_delays_computed->empty());
}

TEST(UrbanSegmentAnalysis, Exhibit18_13Estimate) {
  struct Case {
    unsigned lanes;
    double midsegment_flow;
    std::string extra;
    double total;
  };
  // 10 influential points, 10 % + 10 % turns.
  const std::vector<Case> cases = {
      {1, 150, "", 10 * 0.04},                 // below the first row
      {4, 4000, "", 10 * 0.15},                // 1000 veh/h/ln, three-lane column
      {2, 900, "", 10 * 0.2},                  // halfway 400..500 on two lanes
      {3, 1050, "", 10 * 0.12},                // 350 veh/h/ln between the first rows
      {3, 1650, "", 10 * 0.15},                // the three-lane column stays flat
      {0, 650, "", 10 * (0.27 + 0.12 * 0.5)},  // zero lanes act as one
      {2, 900, R"(,"access_left_bay_adequate":true)", 10 * 0.2 * 0.5},
      {2, 900, R"(,"access_left_bay_adequate":true,"access_right_bay_adequate":true)", 0.0},
      {2, 900, R"(,"pct_left_turns_access":20,"pct_right_turns_access":20)", 10 * 0.2 * 2},
      {2, 900, R"(,"pct_left_turns_access":-30)", 0.0},
  };
  for (const Case& c : cases) {
    UrbanSegment s = analyzed(doc(R"("n_influential_access_points":10,"midsegment_flow_veh_h":)" +
                                      std::to_string(c.midsegment_flow) + c.extra,
                                  {.lanes = c.lanes}));
    EXPECT_NEAR(*s.access_point_delay_total_s, c.total, 1e-12) << c.lanes << " " << c.midsegment_flow << c.extra;
  }
  // N_a defaults to N_ap,s + p_ap,lt x N_ap,o; f_A counts both in full.
  UrbanSegment d = analyzed(doc(R"("n_access_points_subject":3,"n_access_points_opposing":4,)"
                                R"("prop_opposing_left_accessible":0.25,"midsegment_flow_veh_h":400)"));
  EXPECT_NEAR(*d.access_point_delay_total_s, 4 * 0.04, 1e-12);
  EXPECT_DOUBLE_EQ(*d.f_a_mph, -0.078 * (5280.0 * 7 / 1320) / 2);
}

TEST(UrbanSegmentAnalysis, FreeFlowSpeedAdjustments) {
  // Signal spacing below 400 ft counts as 400; f_L at most 1; S_f at least S_pl.
  UrbanSegment a = analyzed(doc(R"("signal_spacing_ft":100)"));
  // The 100 ft spacing enters f_L as 400 ft.
  EXPECT_DOUBLE_EQ(*a.f_l, 1.02 - 4.7 * (*a.base_ffs_mph - 19.5) / 400);
  // A very long spacing caps f_L at 1, and the negative calibration pushes S_f below 35 mi/h, so
  // it is floored at the speed limit.
  UrbanSegment b = analyzed(doc(R"("signal_spacing_ft":100000,"s_calib_mph":-20)"));
  EXPECT_EQ(b.f_l, 1.0);
  EXPECT_EQ(b.free_flow_speed_mph, 35.0);
  // An override replaces S_f but the LOS is graded on S_fo.
  UrbanSegment o = analyzed(doc(R"("free_flow_speed_override_mph":20)"));
  UrbanSegment p = analyzed(doc());
  EXPECT_EQ(o.free_flow_speed_mph, 20.0);
  EXPECT_EQ(o.base_ffs_mph, p.base_ffs_mph);
  EXPECT_EQ(o.los, exhibit_18_1_los(false, *o.travel_speed_mph, *o.base_ffs_mph));
  // Zero lanes act as one lane in f_A and f_v.
  UrbanSegment z = analyzed(doc(R"("n_access_points_subject":4)", {.lanes = 0}));
  UrbanSegment one = analyzed(doc(R"("n_access_points_subject":4)", {.lanes = 1}));
  EXPECT_EQ(z.f_a_mph, one.f_a_mph);
  EXPECT_EQ(z.f_v, one.f_v);
  EXPECT_EQ(z.running_time_s, one.running_time_s);
}

TEST(UrbanSegmentAnalysis, FullStopRateSignalized) {
  // The same numbers as the worked segment's h, with the arguments in the function's own order.
  EXPECT_DOUBLE_EQ(full_stop_rate_signalized(2, 5, 1.5, 45, 1800, 900, 100), 0.52);
  // X capped at 1: 3600 (4/(1800 x 30) + 1 x 2/(1200 x 60))
  EXPECT_DOUBLE_EQ(full_stop_rate_signalized(0, 4, 2, 30, 1800, 1200, 60), 3600 * (4.0 / 54000 + 2.0 / 72000));
  // A zero green, saturation flow or volume, or a negative cycle, each give 0.
  for (auto args : {std::array<double, 4>{0, 1800, 900, 100}, std::array<double, 4>{45, 0, 900, 100},
                    std::array<double, 4>{45, 1800, 0, 100}, std::array<double, 4>{45, 1800, 900, -1}}) {
    EXPECT_EQ(full_stop_rate_signalized(2, 5, 1, args[0], args[1], args[2], args[3]), 0.0);
  }
}

TEST(UrbanSegmentAnalysis, Exhibit18_1Los) {
  struct Case {
    bool over;
    double speed;
    double base;
    LevelOfService los;
  };
  // Speeds equal to a threshold fall to the next level. Base speeds above 55 use the 55 mi/h
  // column, and those below 25 use the 25 mi/h column. Values in between are interpolated (42.5
  // gives an A threshold of 34 and a B threshold of 28.5), and a NaN base speed grades F.
  const std::vector<Case> cases = {
      {true, 80, 55, LevelOfService::F},
      {false, 44.01, 55, LevelOfService::A},
      {false, 44, 55, LevelOfService::B},     // equal to the threshold falls to the next level
      {false, 44.01, 60, LevelOfService::A},  // graded with the 55 mi/h column
      {false, 44, 60, LevelOfService::B},
      {false, 20.01, 20, LevelOfService::A},  // graded with the 25 mi/h column
      {false, 8, 25, LevelOfService::F},
      {false, 8.01, 25, LevelOfService::E},
      {false, 30, 42.5, LevelOfService::B},   // A threshold 34, B 28.5 between 45 and 40
      {false, 34, 42.5, LevelOfService::B},
      {false, 34.0001, 42.5, LevelOfService::A},
      {false, 28.5, 42.5, LevelOfService::C},
      {false, 50, std::nan(""), LevelOfService::F},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exhibit_18_1_los(c.over, c.speed, c.base), c.los) << c.speed << " " << c.base;
  }
}

TEST(UrbanSegmentAnalysis, ProfileMovementSteps) {
  // Two movements over a 100 s cycle in 0.5 s steps.
  const std::string profile =
      R"("upstream_discharge_profiles":[[900,1800,10,40,15],[300,1700,60,20,5]],"flow_profile_time_step_s":0.5)";
  // 2 movements x (100 s / 0.5 s = 200 steps) = 400.
  EXPECT_EQ(profile_movement_steps(read_ok(doc(R"("effective_green_s":45,"cycle_length_s":100,)" + profile))), 400u);
  // The platoon-ratio path: no green, no cycle, another control.
  EXPECT_EQ(profile_movement_steps(read_ok(doc(R"("cycle_length_s":100,)" + profile))), 0u);
  EXPECT_EQ(profile_movement_steps(read_ok(doc(R"("effective_green_s":45,)" + profile))), 0u);
  EXPECT_EQ(profile_movement_steps(read_ok(doc(R"("effective_green_s":45,"cycle_length_s":100,)" + profile,
                                               {.control = "AllWayStop"}))),
            0u);
  // At a segment's bound (100 movements over 100,000 steps) and past it,
  // with the message analyze() gives.
  std::string movements = "[900,1800,0,20,5]";
  for (int i = 1; i < 100; ++i) movements += ",[900,1800,0,20,5]";
  const std::string fine = R"("effective_green_s":20,"cycle_length_s":100,"flow_profile_time_step_s":0.001,)";
  // 100 movements x 100000 steps is exactly the limit of 10000000 and is accepted.
  EXPECT_EQ(profile_movement_steps(read_ok(doc(fine + R"("upstream_discharge_profiles":[)" + movements + "]"))),
            10000000u);
  // A movement with all-zero values still counts, taking the total to 101 movements and over the
  // limit.
  UrbanSegment big = read_ok(doc(fine + R"("upstream_discharge_profiles":[[0,0,0,0,0],)" + movements + "]"));
  const auto steps = profile_movement_steps(big);
  ASSERT_FALSE(steps.has_value());
  EXPECT_EQ(steps.error(),
            "upstream_discharge_profiles: 101 movements x 100000 time steps per cycle (cycle_length_s 100 / "
            "flow_profile_time_step_s 0.001) = 10100000 movement steps exceed the limit of 10000000");
  // analyze fails with exactly the message the step count gives.
  EXPECT_EQ(analyze(big).error(), steps.error());
}

TEST(UrbanSegmentAnalysis, ProfileBoundsFailBeforeWriting) {
  UrbanSegment s = read_ok(doc(R"("effective_green_s":20,"cycle_length_s":1000,"flow_profile_time_step_s":0.001,)"
                               R"("upstream_discharge_profiles":[[900,1800,0,20,5]],"travel_speed_mph":27.5)"));
  // 1000 s / 0.001 s is 1000000 steps per cycle, above the 100000 limit.
  auto r = analyze(s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(),
            "cycle_length_s 1000 / flow_profile_time_step_s 0.001 gives 1000000 time steps per cycle, above the limit "
            "of 100000");
  // The check fails before any result is written: the supplied travel speed stays and the base
  // free-flow speed stays unset.
  EXPECT_EQ(s.travel_speed_mph, 27.5);
  EXPECT_FALSE(s.base_ffs_mph);
}

}  // namespace
