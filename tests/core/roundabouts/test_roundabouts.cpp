#include "hcm/roundabouts/roundabouts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hcm/utils/json/json.hpp"

namespace {

using namespace hcm::roundabouts;
namespace json = hcm::utils::json;

constexpr const char* kEmptyEntries = R"({"nb":{},"sb":{},"eb":{},"wb":{}})";

Roundabouts read_ok(const std::string& text) {
  auto r = Roundabouts::from_json(text);
  EXPECT_TRUE(r.has_value()) << r.error();
  return r ? *r : Roundabouts{};
}

std::string read_error(const std::string& text) {
  auto r = Roundabouts::from_json(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error();
}

// A lane result document with every number set to `x`.
std::string lane_json(const std::string& label = "entry") {
  return R"({"label":")" + label +
         R"(","flow_pce":1.0,"flow_veh":1.0,"capacity_pce":1.0,"capacity_veh":1.0,)"
         R"("v_c_ratio":1.0,"control_delay":1.0,"los":"B","queue_95":1.0})";
}

// One entry flow with its circulating flow: `v_t` through on NB, `v_c` as
// EB through (which circulates past the NB entry and only it).
Roundabouts one_lane(double v_t, double v_c) {
  Roundabouts r;
  r.nb.v_t = v_t;
  r.eb.v_t = v_c;
  return r;
}

// ---- document ------------------------------------------------------------------

TEST(RoundaboutDocument, EmptyEntriesTakeTheDefaultsAndWriteBack) {
  const Roundabouts r = read_ok(kEmptyEntries);
  for (const RoundaboutApproach* a : {&r.nb, &r.sb, &r.eb, &r.wb}) {
    EXPECT_EQ(a->v_u + a->v_l + a->v_t + a->v_r + a->heavy_vehicle_pct + a->n_ped, 0.0);
    EXPECT_EQ(a->entry_lanes, 1u);
    EXPECT_EQ(a->circulating_lanes, 1u);
    EXPECT_EQ(a->exiting_lanes, 1u);
    EXPECT_EQ(a->bypass, BypassType::None);
    EXPECT_EQ(a->lane_assignment, LaneAssignment::LeftThroughAndThroughRight);
    EXPECT_FALSE(a->pct_left_lane);
    EXPECT_FALSE(a->flows_pce || a->circulating_flow_pce || a->control_delay || a->los || a->bypass_lane);
    EXPECT_TRUE(a->lanes.empty());
  }
  EXPECT_FALSE(r.phf || r.calibration || r.intersection_delay || r.intersection_los);
  EXPECT_EQ(r.analysis_period_h, 0.25);

  const std::string entry =
      R"({"v_u":0.0,"v_l":0.0,"v_t":0.0,"v_r":0.0,"heavy_vehicle_pct":0.0,"entry_lanes":1,)"
      R"("circulating_lanes":1,"exiting_lanes":1,"bypass":"None","lane_assignment":"LeftThroughAndThroughRight",)"
      R"("pct_left_lane":null,"n_ped":0.0,"flows_pce":null,"circulating_flow_pce":null,)"
      R"("bypass_conflicting_flow_pce":null,"lanes":[],"bypass_lane":null,"control_delay":null,"los":null})";
  EXPECT_EQ(to_json(r), R"({"nb":)" + entry + R"(,"sb":)" + entry + R"(,"eb":)" + entry + R"(,"wb":)" + entry +
                            R"(,"phf":null,"analysis_period_h":0.25,"calibration":null,)"
                            R"("intersection_delay":null,"intersection_los":null})");
  // The array forms: [nb, sb, eb, wb] with the rest defaulted, entries as [].
  EXPECT_EQ(to_json(read_ok("[[],[],[],{}]")), to_json(r));
}

TEST(RoundaboutDocument, ReadingFailures) {
  struct Case {
    const char* text;
    const char* message;  // without the position
  };
  const Case cases[] = {
      {R"({"sb":{},"wb":{}})", "missing field `nb`"},
      {R"({"nb":{},"sb":{},"eb":{}})", "missing field `wb`"},
      {"[{},{},{}]", "invalid length 3, expected struct Roundabouts with 9 elements"},
      {"[{},{},{},{},null,0.25,null,null,null,1]", "trailing characters"},
      {"3", "invalid type: integer `3`, expected struct Roundabouts"},
      {R"({"nb":{},"nb":{},"sb":{},"eb":{},"wb":{}})", "duplicate field `nb`"},
      {R"({"nb":{"bypass":"yielding"},"sb":{},"eb":{},"wb":{}})",
       "unknown variant `yielding`, expected one of `None`, `Yielding`, `NonYielding`"},
      {R"({"nb":{"lane_assignment":"Left"},"sb":{},"eb":{},"wb":{}})",
       "unknown variant `Left`, expected one of `LeftAndThroughRight`, `LeftThroughAndRight`, "
       "`LeftThroughAndThroughRight`, `LeftAndAllMovements`, `AllMovementsAndRight`"},
      {R"({"nb":{"entry_lanes":-1},"sb":{},"eb":{},"wb":{}})", "invalid value: integer `-1`, expected u32"},
      {R"({"nb":{"entry_lanes":1.5},"sb":{},"eb":{},"wb":{}})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"nb":{"circulating_lanes":4294967296},"sb":{},"eb":{},"wb":{}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"nb":{"v_t":null},"sb":{},"eb":{},"wb":{}})", "invalid type: null, expected f64"},
      {R"({"nb":{"bypass":null},"sb":{},"eb":{},"wb":{}})", "expected value"},
      {R"({"nb":{"lanes":null},"sb":{},"eb":{},"wb":{}})", "invalid type: null, expected a sequence"},
      {R"({"nb":{},"sb":{},"eb":{},"wb":{},"analysis_period_h":null})", "invalid type: null, expected f64"},
      {R"({"nb":{},"sb":{},"eb":{},"wb":{},"calibration":[1200]})",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"nb":{"flows_pce":[1,2,3]},"sb":{},"eb":{},"wb":{}})",
       "invalid length 3, expected an array of length 4"},
      {R"({"nb":[0,0,0,0,0,1,1,1,"None","LeftAndThroughRight",null,0,null,null,null,[],null,null,null,1],)"
       R"("sb":{},"eb":{},"wb":{}})",
       "trailing characters"},
      {R"({"nb":"x","sb":{},"eb":{},"wb":{}})", "invalid type: string \"x\", expected struct RoundaboutApproach"},
      {R"({"nb":{"los":"AB"},"sb":{},"eb":{},"wb":{}})", "invalid value: string \"AB\", expected a character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string m = read_error(c.text);
    const std::string prefix = std::string("invalid roundabout JSON: ") + c.message + " at line 1 column ";
    EXPECT_EQ(m.substr(0, prefix.size()), prefix) << m;
  }
}

TEST(RoundaboutDocument, LaneResultsAreCompleteRecords) {
  const std::string missing_queue = R"({"label":"entry","flow_pce":1,"flow_veh":1,"capacity_pce":1,)"
                                    R"("capacity_veh":1,"v_c_ratio":1,"control_delay":1,"los":"B"})";
  std::string m = read_error(R"({"nb":{"lanes":[)" + missing_queue + R"(]},"sb":{},"eb":{},"wb":{}})");
  EXPECT_NE(m.find("missing field `queue_95` at line 1"), std::string::npos) << m;
  m = read_error(R"({"nb":{"bypass_lane":["bypass",1,1,1,1,1,1,"A"]},"sb":{},"eb":{},"wb":{}})");
  EXPECT_NE(m.find("invalid length 8, expected struct RoundaboutLaneResult with 9 elements"), std::string::npos)
      << m;
  m = read_error(R"({"nb":{"lanes":[5]},"sb":{},"eb":{},"wb":{}})");
  EXPECT_NE(m.find("expected struct RoundaboutLaneResult"), std::string::npos) << m;
  // A lane the method does not grade (a free-flowing bypass) has no LOS:
  // null, or the key left out, reads as none.
  for (const char* lane : {R"(["bypass",1,1,null,null,null,null,null,0])",
                           R"({"label":"bypass","flow_pce":1,"flow_veh":1,"capacity_pce":null,"capacity_veh":null,)"
                           R"("v_c_ratio":null,"control_delay":null,"queue_95":0})"}) {
    const Roundabouts back = read_ok(std::string(R"({"nb":{"bypass_lane":)") + lane + R"(},"sb":{},"eb":{},"wb":{}})");
    ASSERT_TRUE(back.nb.bypass_lane.has_value()) << lane;
    EXPECT_FALSE(back.nb.bypass_lane->los.has_value()) << lane;
    EXPECT_TRUE(std::isnan(back.nb.bypass_lane->control_delay)) << lane;
  }

  // The numbers are results: null reads as what it stands for, so a lane
  // without capacity written by to_json reads back, its delay unbounded.
  const Roundabouts r = read_ok(R"({"nb":{"lanes":[["left",1,1,0,0,0,null,"F",0],)" + lane_json("right") +
                                R"(]},"sb":{},"eb":{},"wb":{}})");
  ASSERT_EQ(r.nb.lanes.size(), 2u);
  EXPECT_EQ(r.nb.lanes[0].control_delay, std::numeric_limits<double>::infinity());
  EXPECT_EQ(r.nb.lanes[0].los, U'F');
  EXPECT_EQ(r.nb.lanes[1].label, "right");
  EXPECT_EQ(r.nb.lanes[1].los, U'B');
}

TEST(RoundaboutDocument, EnumerationsCalibrationAndOptionalInputs) {
  const Roundabouts r = read_ok(
      R"({"nb":{"bypass":{"NonYielding":null},"lane_assignment":"AllMovementsAndRight","pct_left_lane":0.4},)"
      R"("sb":{"bypass":"Yielding"},"eb":{"entry_lanes":4294967295},"wb":{},)"
      R"("phf":null,"calibration":[1200,0.001]})");
  EXPECT_EQ(r.nb.bypass, BypassType::NonYielding);
  EXPECT_EQ(r.nb.lane_assignment, LaneAssignment::AllMovementsAndRight);
  EXPECT_EQ(r.nb.pct_left_lane, 0.4);
  EXPECT_EQ(r.sb.bypass, BypassType::Yielding);
  EXPECT_EQ(r.eb.entry_lanes, 4294967295u);
  EXPECT_FALSE(r.phf);
  ASSERT_TRUE(r.calibration);
  EXPECT_EQ(r.calibration->first, 1200.0);
  EXPECT_EQ(r.calibration->second, 0.001);
  EXPECT_NE(to_json(r).find(R"("calibration":[1200.0,0.001])"), std::string::npos);
  EXPECT_FALSE(read_ok(R"({"nb":{},"sb":{},"eb":{},"wb":{},"calibration":null})").calibration);
}

TEST(RoundaboutDocument, AnySingleCharacterIsALevel) {
  const Roundabouts r = read_ok(R"({"nb":{"los":"é"},"sb":{"los":"\u00e9"},"eb":{"los":"😀"},"wb":{},)"
                                R"("intersection_los":"'"})");
  EXPECT_EQ(r.nb.los, U'é');
  EXPECT_EQ(r.sb.los, U'é');
  EXPECT_EQ(r.eb.los, U'😀');
  EXPECT_EQ(repr(r), "Roundabouts(intersection_delay=None, los=Some('\\''))");
  const Roundabouts back = read_ok(to_json(r));
  EXPECT_TRUE(json::equal(back, r));
}

TEST(RoundaboutDocument, Repr) {
  Roundabouts r;
  EXPECT_EQ(repr(r), "Roundabouts(intersection_delay=None, los=None)");
  r.intersection_delay = 12.5;
  r.intersection_los = U'B';
  EXPECT_EQ(repr(r), "Roundabouts(intersection_delay=Some(12.5), los=Some('B'))");
  r.intersection_delay = 30.0;
  EXPECT_EQ(repr(r), "Roundabouts(intersection_delay=Some(30.0), los=Some('B'))");
  r.intersection_delay = 1e-5;
  r.intersection_los = U'\n';
  EXPECT_EQ(repr(r), "Roundabouts(intersection_delay=Some(1e-5), los=Some('\\n'))");
}

TEST(RoundaboutDocument, EntryLookup) {
  const Roundabouts r;
  struct Case {
    const char* text;
    const RoundaboutApproach* entry;
  };
  const Case ok[] = {{"nb", &r.nb}, {"Nb", &r.nb}, {"NB", &r.nb}, {"sb", &r.sb}, {"eB", &r.eb}, {"WB", &r.wb}};
  for (const Case& c : ok) {
    auto a = r.approach(c.text);
    ASSERT_TRUE(a.has_value()) << c.text;
    EXPECT_EQ(*a, c.entry) << c.text;
  }
  struct Bad {
    const char* text;
    const char* shown;
  };
  const Bad bad[] = {{"north", "NORTH"}, {"", ""}, {" nb", " NB"}, {"nbx", "NBX"}, {"ñb", "ñB"}};
  for (const Bad& c : bad) {
    auto a = r.approach(c.text);
    ASSERT_FALSE(a.has_value()) << c.text;
    EXPECT_EQ(a.error(), std::string("entry must be NB/SB/EB/WB, got ") + c.shown);
  }
}

// ---- analysis --------------------------------------------------------------------

TEST(RoundaboutAnalysis, OneLaneEntryWorkedExamples) {
  struct Case {
    double v_c, capacity, v_c_ratio, delay, queue;
  };
  // 500 pc/h facing 0 and 300 pc/h, one circulating lane, T = 0.25 h.
  const Case cases[] = {{0.0, 1380.0, 0.362319, 5.8949, 1.6789}, {300.0, 1016.21, 0.492023, 9.3840, 2.7855}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v_c);
    Roundabouts r = one_lane(500.0, c.v_c);
    analyze(r);
    ASSERT_EQ(r.nb.lanes.size(), 1u);
    const RoundaboutLaneResult& l = r.nb.lanes[0];
    EXPECT_EQ(l.label, "entry");
    EXPECT_EQ(*r.nb.circulating_flow_pce, c.v_c);
    EXPECT_EQ(l.flow_pce, 500.0);
    EXPECT_EQ(l.flow_veh, 500.0);
    EXPECT_NEAR(l.capacity_pce, c.capacity, 5e-3);
    EXPECT_NEAR(l.capacity_veh, c.capacity, 5e-3);
    EXPECT_NEAR(l.v_c_ratio, c.v_c_ratio, 5e-7);
    EXPECT_NEAR(l.control_delay, c.delay, 5e-5);
    EXPECT_NEAR(l.queue_95, c.queue, 5e-5);
    EXPECT_EQ(l.los, U'A');
    EXPECT_EQ(r.nb.control_delay, l.control_delay);  // a single lane is the approach
  }
}

// Every movement of every entry gets its own power of two, so each sum
// shows exactly which movements it took (Equation 22-11 and the bypass
// merge flows).
TEST(RoundaboutAnalysis, ConflictingFlowsTakeTheRightMovements) {
  Roundabouts r;
  RoundaboutApproach* e[] = {&r.nb, &r.sb, &r.eb, &r.wb};
  double bit = 1.0;
  for (RoundaboutApproach* a : e) {
    a->bypass = BypassType::Yielding;
    for (double* v : {&a->v_u, &a->v_l, &a->v_t, &a->v_r}) {
      *v = bit;
      bit *= 2.0;
    }
  }
  // Bits: NB U1 L2 T4 R8, SB U16 L32 T64 R128, EB U256 L512 T1024 R2048,
  // WB U4096 L8192 T16384 R32768.
  analyze(r);
  EXPECT_EQ(*r.nb.circulating_flow_pce, 16 + 32 + 4096 + 1024 + 512 + 256);
  EXPECT_EQ(*r.sb.circulating_flow_pce, 1 + 2 + 256 + 16384 + 8192 + 4096);
  EXPECT_EQ(*r.eb.circulating_flow_pce, 4096 + 8192 + 1 + 64 + 32 + 16);
  EXPECT_EQ(*r.wb.circulating_flow_pce, 512 + 16 + 256 + 4 + 2 + 1);
  EXPECT_EQ(*r.nb.bypass_conflicting_flow_pce, 32 + 4096 + 1024);
  EXPECT_EQ(*r.sb.bypass_conflicting_flow_pce, 2 + 256 + 16384);
  EXPECT_EQ(*r.eb.bypass_conflicting_flow_pce, 8192 + 1 + 64);
  EXPECT_EQ(*r.wb.bypass_conflicting_flow_pce, 512 + 16 + 4);
  EXPECT_EQ(*r.nb.flows_pce, (std::array<double, 4>{1, 2, 4, 8}));
}

// A four-entry roundabout with every lane-count case, both bypass kinds,
// heavy vehicles, pedestrians and a PHF; the figures were worked out by
// hand from the chapter's equations.
TEST(RoundaboutAnalysis, FourEntryWorkedExample) {
  Roundabouts r = read_ok(
      R"({"phf":0.9,)"
      R"("nb":{"v_u":10,"v_l":100,"v_t":300,"v_r":200,"heavy_vehicle_pct":5,"entry_lanes":2,)"
      R"("circulating_lanes":2,"n_ped":50},)"
      R"("sb":{"v_l":150,"v_t":250,"v_r":100,"bypass":"Yielding","n_ped":150},)"
      R"("eb":{"v_l":80,"v_t":400,"v_r":120,"heavy_vehicle_pct":10,"circulating_lanes":2,"bypass":"NonYielding"},)"
      R"("wb":{"v_u":5,"v_l":60,"v_t":200,"v_r":90,"entry_lanes":2,"lane_assignment":"LeftAndThroughRight",)"
      R"("exiting_lanes":2,"n_ped":200}})");
  analyze(r);

  struct Lane {
    const char* label;
    double flow_pce, flow_veh, capacity_pce, capacity_veh, v_c, delay, queue;
    std::optional<char32_t> los;  // none: not graded, the four figures before the queue NaN
  };
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Entry {
    const RoundaboutApproach* a;
    double v_c;
    std::vector<Lane> lanes;
    std::optional<Lane> bypass;
    double delay;
    char32_t los;
  };
  const std::vector<Entry> expected = {
      {&r.nb, 758.888889,
       {{"left", 334.483333, 318.555556, 671.612874, 630.767744, 0.505028, 13.910992, 2.852465, U'B'},
        {"right", 377.183333, 359.222222, 744.979421, 699.672397, 0.513415, 13.012991, 2.959591, U'B'}},
       std::nullopt, 13.435051, U'B'},
      {&r.sb, 422.777778,
       {{"entry", 444.444444, 444.444444, 896.596067, 868.077077, 0.511987, 10.974922, 2.979713, U'B'}},
       Lane{"bypass", 111.111111, 111.111111, 1064.602315, 1064.602315, 0.104369, 4.297057, 0.348573, U'A'},
       9.639349, U'A'},
      {&r.eb, 528.333333,
       {{"entry", 586.666667, 533.333333, 906.262335, 823.874850, 0.647348, 15.258416, 4.857316, U'C'}},
       Lane{"bypass", 146.666667, 133.333333, kNaN, kNaN, kNaN, kNaN, 0.0, std::nullopt}, 12.206733, U'B'},
      {&r.wb, 576.111111,
       {{"left", 72.222222, 72.222222, 840.629520, 765.888980, 0.094299, 5.660718, 0.311233, U'A'},
        {"right", 322.222222, 322.222222, 840.629520, 765.888980, 0.420717, 10.174209, 2.099343, U'B'}},
       std::nullopt, 9.347795, U'A'},
  };
  auto check_lane = [](const RoundaboutLaneResult& got, const Lane& want) {
    SCOPED_TRACE(want.label);
    EXPECT_EQ(got.label, want.label);
    EXPECT_NEAR(got.flow_pce, want.flow_pce, 1e-6);
    EXPECT_NEAR(got.flow_veh, want.flow_veh, 1e-6);
    EXPECT_NEAR(got.queue_95, want.queue, 1e-6);
    EXPECT_EQ(got.los, want.los);
    const double graded[] = {got.capacity_pce, got.capacity_veh, got.v_c_ratio, got.control_delay};
    const double wanted[] = {want.capacity_pce, want.capacity_veh, want.v_c, want.delay};
    for (std::size_t i = 0; i < 4; ++i) {
      if (want.los) {
        EXPECT_NEAR(graded[i], wanted[i], 1e-6) << i;
      } else {
        EXPECT_TRUE(std::isnan(graded[i])) << i;
      }
    }
  };
  for (const Entry& e : expected) {
    SCOPED_TRACE(e.v_c);
    EXPECT_NEAR(*e.a->circulating_flow_pce, e.v_c, 1e-6);
    ASSERT_EQ(e.a->lanes.size(), e.lanes.size());
    for (std::size_t k = 0; k < e.lanes.size(); ++k) check_lane(e.a->lanes[k], e.lanes[k]);
    ASSERT_EQ(e.a->bypass_lane.has_value(), e.bypass.has_value());
    if (e.bypass) check_lane(*e.a->bypass_lane, *e.bypass);
    EXPECT_NEAR(*e.a->control_delay, e.delay, 1e-6);
    EXPECT_EQ(e.a->los, e.los);
  }
  EXPECT_FALSE(r.nb.bypass_conflicting_flow_pce);
  EXPECT_NEAR(*r.sb.bypass_conflicting_flow_pce, 338.888889, 1e-6);
  EXPECT_NEAR(*r.eb.bypass_conflicting_flow_pce, 356.111111, 1e-6);
  EXPECT_NEAR(*r.intersection_delay, 11.456447, 1e-6);
  EXPECT_EQ(r.intersection_los, U'B');

  // The written document reads back to the same record, results included.
  EXPECT_TRUE(json::equal(read_ok(to_json(r)), r));
  // A second run over its own results gives the same record.
  const Roundabouts once = r;
  analyze(r);
  EXPECT_TRUE(json::equal(once, r));
}

TEST(RoundaboutAnalysis, PeakHourFactorAndHeavyVehicles) {
  struct Case {
    std::optional<double> phf;
    double heavy_pct, flow_pce, flow_veh;
  };
  const Case cases[] = {
      {std::nullopt, 0.0, 450.0, 450.0}, {0.9, 0.0, 500.0, 500.0},     {0.0, 0.0, 450.0, 450.0},
      {-1.0, 0.0, 450.0, 450.0},         {std::nullopt, 10.0, 495.0, 450.0},
      {std::numeric_limits<double>::quiet_NaN(), 0.0, 450.0, 450.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heavy_pct);
    Roundabouts r = one_lane(450.0, 0.0);
    r.phf = c.phf;
    r.nb.heavy_vehicle_pct = c.heavy_pct;
    analyze(r);
    EXPECT_NEAR((*r.nb.flows_pce)[2], c.flow_pce, 1e-9);
    EXPECT_NEAR(r.nb.lanes[0].flow_pce, c.flow_pce, 1e-9);
    EXPECT_NEAR(r.nb.lanes[0].flow_veh, c.flow_veh, 1e-9);
    // The capacity in vehicles carries f_HV = 1/1.1 for 10 percent.
    EXPECT_NEAR(r.nb.lanes[0].capacity_veh, 1380.0 / (1.0 + c.heavy_pct / 100.0), 1e-9);
  }
}

TEST(RoundaboutAnalysis, TwoLaneEntryLaneUse) {
  struct Case {
    LaneAssignment rule;
    double u, l, t, r;
    std::optional<double> share;
    double left, right;
  };
  using LA = LaneAssignment;
  const Case cases[] = {
      {LA::LeftThroughAndThroughRight, 0, 100, 300, 200, std::nullopt, 282, 318},  // 0.47 split
      {LA::LeftThroughAndThroughRight, 0, 100, 300, 200, 0.5, 300, 300},
      {LA::LeftThroughAndThroughRight, 0, 600, 300, 200, std::nullopt, 600, 500},  // de facto left lane
      {LA::LeftThroughAndThroughRight, 0, 50, 50, 400, std::nullopt, 100, 400},    // de facto right lane
      {LA::LeftThroughAndThroughRight, 0, 250, 0, 250, std::nullopt, 235, 265},    // LU = TR: split
      {LA::LeftAndThroughRight, 20, 100, 300, 200, std::nullopt, 120, 500},
      {LA::LeftThroughAndRight, 20, 100, 300, 200, std::nullopt, 420, 200},
      {LA::LeftAndAllMovements, 0, 300, 100, 200, std::nullopt, 318, 282},         // LU = TR: 0.53
      {LA::LeftAndAllMovements, 0, 100, 300, 200, std::nullopt, 100, 500},
      {LA::LeftAndAllMovements, 0, 300, 100, 200, 1.5, 900, -300},                 // share unchecked
      {LA::AllMovementsAndRight, 0, 100, 300, 200, std::nullopt, 400, 200},
      {LA::AllMovementsAndRight, 0, 100, 100, 200, std::nullopt, 188, 212},        // LUT = R: 0.47
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(json::name(c.rule)) + " L=" + std::to_string(c.l));
    Roundabouts r;
    r.nb.entry_lanes = 2;
    r.nb.lane_assignment = c.rule;
    r.nb.v_u = c.u;
    r.nb.v_l = c.l;
    r.nb.v_t = c.t;
    r.nb.v_r = c.r;
    r.nb.pct_left_lane = c.share;
    analyze(r);
    ASSERT_EQ(r.nb.lanes.size(), 2u);
    EXPECT_EQ(r.nb.lanes[0].label, "left");
    EXPECT_EQ(r.nb.lanes[1].label, "right");
    EXPECT_NEAR(r.nb.lanes[0].flow_pce, c.left, 1e-9);
    EXPECT_NEAR(r.nb.lanes[1].flow_pce, c.right, 1e-9);
  }
}

TEST(RoundaboutAnalysis, PedestrianImpedance) {
  struct Case {
    std::uint32_t entry_lanes;
    double v_c, n_ped, f_ped;
  };
  const Case cases[] = {
      {1, 300, 50, 0.99315},  {1, 300, 200, 0.93994}, {1, 900, 200, 1.0},     {1, 881, 200, 0.993880},     {1, 300, 101, 1.0 - 0.000137 * 101},
      {1, 0, 0, 1.0},         {1, 300, -50, 1.0},     {1, 0, 100000, 0.0},     {0, 300, 200, 0.93994},
      {2, 300, 50, 0.95683},  {2, 300, 200, 0.88268}, {2, 300, 0, 1.0},        {2, 300, 1e6, 0.0},
      {5, 300, 50, 0.95683},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.entry_lanes) + " lanes, " + std::to_string(c.n_ped) + " p/h");
    Roundabouts r;
    r.nb.entry_lanes = c.entry_lanes;
    r.nb.n_ped = c.n_ped;
    r.eb.v_t = c.v_c;
    // A calibration with B = 0 fixes every capacity at 1000 pc/h, so the
    // vehicle capacity is 1000 f_ped.
    r.calibration = std::pair{1000.0, 0.0};
    analyze(r);
    for (const RoundaboutLaneResult& l : r.nb.lanes) {
      EXPECT_EQ(l.capacity_pce, 1000.0);
      EXPECT_NEAR(l.capacity_veh / 1000.0, c.f_ped, 5e-6);
    }
  }
}

TEST(RoundaboutAnalysis, EntryCapacityModels) {
  struct Case {
    std::uint32_t entry_lanes, circulating_lanes;
    double left, right;  // capacity at v_c = 1000 pc/h; `right` unused for one lane
  };
  const double a = 1380.0 * std::exp(-1.02), b = 1420.0 * std::exp(-0.85), c2 = 1420.0 * std::exp(-0.91),
               d = 1350.0 * std::exp(-0.92);
  const Case cases[] = {
      {1, 1, a, 0}, {1, 2, b, 0}, {1, 0, b, 0}, {2, 1, c2, c2}, {2, 2, d, b}, {2, 0, d, b}, {3, 1, d, b}, {0, 1, b, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.entry_lanes) + "/" + std::to_string(c.circulating_lanes));
    Roundabouts r;
    r.nb.entry_lanes = c.entry_lanes;
    r.nb.circulating_lanes = c.circulating_lanes;
    r.eb.v_t = 1000.0;
    analyze(r);
    const bool two = c.entry_lanes >= 2;
    ASSERT_EQ(r.nb.lanes.size(), two ? 2u : 1u);
    EXPECT_NEAR(r.nb.lanes[0].capacity_pce, c.left, 1e-9);
    if (two) {
      EXPECT_NEAR(r.nb.lanes[1].capacity_pce, c.right, 1e-9);
    }
  }

  // A calibration replaces every entry-lane model, bypass lanes excepted.
  Roundabouts r;
  r.eb.v_t = 1000.0;
  r.nb.entry_lanes = 2;
  r.nb.v_r = 100.0;
  r.nb.bypass = BypassType::Yielding;
  r.calibration = std::pair{1200.0, 0.001};
  analyze(r);
  for (const RoundaboutLaneResult& l : r.nb.lanes) EXPECT_NEAR(l.capacity_pce, 1200.0 * std::exp(-1.0), 1e-9);
  // NB right turns merge into the eastbound exit: v_ex = EB through = 1000.
  EXPECT_NEAR(r.nb.bypass_lane->capacity_pce, 1380.0 * std::exp(-1.02), 1e-9);
}

TEST(RoundaboutAnalysis, BypassLanes) {
  // Yielding on NB with two lanes at the eastbound exit.
  Roundabouts r;
  r.nb.v_t = 200.0;
  r.nb.v_r = 300.0;
  r.nb.bypass = BypassType::Yielding;
  r.nb.heavy_vehicle_pct = 10.0;
  r.eb.exiting_lanes = 2;
  r.eb.v_t = 400.0;
  r.sb.v_l = 100.0;
  analyze(r);
  // SB left turns and EB through traffic leave by the eastbound exit.
  EXPECT_EQ(*r.nb.bypass_conflicting_flow_pce, 500.0);
  ASSERT_TRUE(r.nb.bypass_lane);
  const RoundaboutLaneResult& by = *r.nb.bypass_lane;
  EXPECT_EQ(by.label, "bypass");
  EXPECT_NEAR(by.flow_pce, 330.0, 1e-9);
  EXPECT_NEAR(by.flow_veh, 300.0, 1e-9);
  EXPECT_NEAR(by.capacity_pce, 1420.0 * std::exp(-0.00085 * 500.0), 1e-9);
  EXPECT_NEAR(by.capacity_veh, by.capacity_pce / 1.1, 1e-9);
  // Right turns leave the entry lane: it carries the through flow only.
  EXPECT_NEAR(r.nb.lanes[0].flow_veh, 200.0, 1e-9);
  const double v = 500.0;
  const double d = (r.nb.lanes[0].control_delay * 200.0 + by.control_delay * 300.0) / v;
  EXPECT_NEAR(*r.nb.control_delay, d, 1e-9);
  // One lane at that exit: the one-lane model. NB's own exit lane count is
  // not the one that matters.
  r.eb.exiting_lanes = 1;
  r.nb.exiting_lanes = 2;
  analyze(r);
  EXPECT_NEAR(r.nb.bypass_lane->capacity_pce, 1380.0 * std::exp(-0.00102 * 500.0), 1e-9);

  // Non-yielding: free flow, not analysed (no capacity, v/c, delay or LOS),
  // its flow counted in the approach average without delay.
  Roundabouts n;
  n.nb.v_t = 300.0;
  n.nb.v_r = 300.0;
  n.nb.bypass = BypassType::NonYielding;
  analyze(n);
  const RoundaboutLaneResult& free = *n.nb.bypass_lane;
  EXPECT_EQ(free.flow_veh, 300.0);
  for (double x : {free.capacity_pce, free.capacity_veh, free.v_c_ratio, free.control_delay}) {
    EXPECT_TRUE(std::isnan(x)) << x;
  }
  EXPECT_EQ(free.queue_95, 0.0);
  EXPECT_FALSE(free.los.has_value());
  EXPECT_NEAR(*n.nb.control_delay, n.nb.lanes[0].control_delay / 2.0, 1e-12);
  EXPECT_EQ(n.nb.los, los_from_delay(*n.nb.control_delay));

  // Removing the bypass removes its results at the next run.
  n.nb.bypass = BypassType::None;
  analyze(n);
  EXPECT_FALSE(n.nb.bypass_lane);
  EXPECT_FALSE(n.nb.bypass_conflicting_flow_pce);
  EXPECT_EQ(n.nb.lanes[0].flow_pce, 600.0);
}

TEST(RoundaboutAnalysis, LevelOfServiceBoundaries) {
  struct Case {
    double d;
    char32_t los;
  };
  const Case cases[] = {{10.0, U'A'}, {10.0000001, U'B'}, {15.0, U'B'}, {25.0, U'C'}, {35.0, U'D'},
                        {50.0, U'E'}, {50.0000001, U'F'}, {-1.0, U'A'}, {std::nan(""), U'F'},
                        {std::numeric_limits<double>::infinity(), U'F'}};
  for (const Case& c : cases) EXPECT_EQ(los_from_delay(c.d), c.los) << c.d;

  // The v/c rule: exactly 1.0 grades by delay, just above it is F. With
  // calibration A = 1000, B = 0 the capacity is 1000 veh/h.
  for (double flow : {1000.0, 1000.0001}) {
    Roundabouts r;
    r.calibration = std::pair{1000.0, 0.0};
    r.analysis_period_h = 0.0001;  // keeps the delay at capacity small
    r.nb.v_t = flow;
    analyze(r);
    const RoundaboutLaneResult& l = r.nb.lanes[0];
    EXPECT_LT(l.control_delay, 10.0);
    EXPECT_EQ(l.los, flow == 1000.0 ? U'A' : U'F') << flow;
    EXPECT_EQ(r.nb.los, U'A');  // the approach grades by delay only
  }
}

TEST(RoundaboutAnalysis, EmptyAndUnservedLanes) {
  // No demand anywhere: lanes with zero flow, no approach results,
  // intersection delay 0 and LOS A.
  Roundabouts r = read_ok(kEmptyEntries);
  analyze(r);
  for (const RoundaboutApproach* a : {&r.nb, &r.sb, &r.eb, &r.wb}) {
    ASSERT_EQ(a->lanes.size(), 1u);
    EXPECT_EQ(a->lanes[0].flow_veh, 0.0);
    EXPECT_NEAR(a->lanes[0].control_delay, 3600.0 / 1380.0, 1e-12);
    EXPECT_EQ(a->lanes[0].queue_95, 0.0);
    EXPECT_EQ(a->lanes[0].los, U'A');
    EXPECT_FALSE(a->control_delay);
    EXPECT_FALSE(a->los);
  }
  EXPECT_EQ(r.intersection_delay, 0.0);
  EXPECT_EQ(r.intersection_los, U'A');

  // An entry without positive flow keeps what the document gave it and
  // stays out of the intersection average.
  Roundabouts k = read_ok(R"({"nb":{"v_t":400},"sb":{"control_delay":99.0,"los":"Z"},"eb":{},"wb":{}})");
  analyze(k);
  EXPECT_EQ(k.sb.control_delay, 99.0);
  EXPECT_EQ(k.sb.los, U'Z');
  EXPECT_DOUBLE_EQ(*k.intersection_delay, *k.nb.control_delay);

  // Pedestrians block a two-lane entry completely: zero capacity. The lane
  // with flow has an infinite delay, a stored v/c of 0, LOS F and no queue;
  // the empty lane's delay is not a number but must not spoil the approach.
  Roundabouts z;
  z.nb.entry_lanes = 2;
  z.nb.lane_assignment = LaneAssignment::LeftAndThroughRight;
  z.nb.v_l = 100.0;
  z.nb.n_ped = 1e6;
  analyze(z);
  const RoundaboutLaneResult& left = z.nb.lanes[0];
  EXPECT_EQ(left.capacity_veh, 0.0);
  EXPECT_TRUE(std::isinf(left.control_delay));
  EXPECT_EQ(left.v_c_ratio, 0.0);
  EXPECT_EQ(left.los, U'F');
  EXPECT_EQ(left.queue_95, 0.0);
  EXPECT_EQ(z.nb.lanes[1].flow_veh, 0.0);
  EXPECT_TRUE(std::isinf(*z.nb.control_delay));
  EXPECT_EQ(z.nb.los, U'F');
  EXPECT_TRUE(std::isinf(*z.intersection_delay));
  // Written as null, read back as the unbounded delay it stands for.
  const Roundabouts back = read_ok(to_json(z));
  EXPECT_TRUE(json::equal(back, z));
  EXPECT_TRUE(std::isinf(back.nb.lanes[0].control_delay));
  EXPECT_EQ(back.nb.lanes[0].los, U'F');
}

// A record analysed and written reads back equal, each figure without a
// finite number (null in the document) as it was: +inf or NaN.
TEST(RoundaboutDocument, AnalysedRecordReadsBackWithItsNonFiniteResults) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    Roundabouts r;
    double intersection;  // the analysed intersection delay: inf or NaN
  };
  auto with = [](auto edit) {
    Roundabouts r;
    r.nb.v_t = 300.0;
    r.nb.entry_lanes = 2;
    r.sb.v_l = 400.0;
    r.sb.v_r = 100.0;
    r.sb.bypass = BypassType::NonYielding;  // NaN figures, no LOS
    r.eb.v_t = 500.0;
    r.wb.v_r = 80.0;
    r.wb.bypass = BypassType::Yielding;
    edit(r);
    return r;
  };
  const Case cases[] = {
      {"pedestrians close NB", with([](Roundabouts& r) { r.nb.n_ped = 10000.0; }), kInf},
      // 2,760 pc/h circulating: the two-lane impedance is 0 x -inf, no number.
      {"NaN capacity", with([](Roundabouts& r) { r.eb.v_t = 2760.0 - 400.0; }), kNaN},
      {"T near 0", with([](Roundabouts& r) { r.analysis_period_h = 5e-324; }), kInf},
      {"900 T overflows", with([](Roundabouts& r) { r.analysis_period_h = 1e306; }), kNaN},
      // v/c past the largest float; c / 3,600 is 0, so the queue is NaN.
      {"capacity 5e-324", with([](Roundabouts& r) { r.calibration = std::pair{5e-324, 0.0}; }), kInf},
      {"capacity 1e-300", with([](Roundabouts& r) { r.calibration = std::pair{1e-300, 0.0}; }), kInf},
  };
  for (Case c : cases) {
    analyze(c.r);
    ASSERT_TRUE(c.r.intersection_delay) << c.what;
    EXPECT_EQ(std::isnan(*c.r.intersection_delay), std::isnan(c.intersection)) << c.what;
    EXPECT_FALSE(std::isfinite(*c.r.intersection_delay)) << c.what;
    const std::string text = to_json(c.r);
    const Roundabouts back = read_ok(text);
    EXPECT_TRUE(json::equal(back, c.r)) << c.what << "\n" << text;
    EXPECT_EQ(to_json(back), text) << c.what;
  }
}

// A null graded F reads as unbounded where the figures beside it give a
// number (a document edited by hand), and stays so through an analysis
// that leaves the entry alone; a null beside another letter, or beside no
// LOS, stays NaN or absent.
TEST(RoundaboutDocument, ANullGradedFIsUnbounded) {
  const Roundabouts r = read_ok(
      R"({"nb":{"v_t":400,"lanes":[["entry",400,400,1000,1000,0.4,null,"F",null]],"control_delay":null,"los":"F"},)"
      R"("sb":{"control_delay":null,"los":"F"},)"
      R"("eb":{"lanes":[["entry",0,0,1,1,0,null,"B",null]],"control_delay":null,"los":"A"},)"
      R"("wb":{"bypass_lane":["bypass",1,1,null,null,null,null,null,0]},"intersection_delay":null,"intersection_los":"F"})");
  EXPECT_TRUE(std::isinf(r.nb.lanes[0].control_delay));
  EXPECT_TRUE(std::isinf(r.nb.lanes[0].queue_95));
  EXPECT_TRUE(std::isnan(r.eb.lanes[0].control_delay));
  EXPECT_TRUE(std::isinf(*r.nb.control_delay));
  EXPECT_TRUE(std::isinf(*r.sb.control_delay));
  EXPECT_FALSE(r.eb.control_delay);
  EXPECT_TRUE(std::isnan(r.wb.bypass_lane->control_delay));
  EXPECT_TRUE(std::isinf(*r.intersection_delay));
  // SB carries no flow: an analysis keeps its delay, and the document it
  // writes reads back with it.
  Roundabouts analysed = r;
  analyze(analysed);
  EXPECT_TRUE(std::isinf(*analysed.sb.control_delay));
  EXPECT_TRUE(json::equal(read_ok(to_json(analysed)), analysed));
}

TEST(RoundaboutAnalysis, HugeLaneCountsDoNotDriveWork) {
  Roundabouts r;
  r.nb.entry_lanes = 4294967295u;
  r.nb.circulating_lanes = 4294967295u;
  r.nb.v_t = 100.0;
  analyze(r);
  EXPECT_EQ(r.nb.lanes.size(), 2u);
}

}  // namespace
