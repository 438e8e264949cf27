// RCUT/MUT movements, DLT intersections and the DLT offset: junction model,
// aggregation, LOS thresholds, document reading and offset reduction.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "hcm/ramp_terminals/alternative.hpp"
#include "hcm/ramp_terminals/dlt.hpp"
#include "hcm/utils/strings.hpp"

namespace {

using namespace hcm::ramp_terminals;
using hcm::common::LevelOfService;

// Infinity and NaN feed the LOS tables, the DLT cells and the offset reduction, where each must
// come out as a specific grade or value rather than abort.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Storage defaults to absent, and absent storage never sets `rq_exceeds_one`; `queue_spacing_ft`
// keeps the Stop default, which reads back as 25 ft below.
Stop stop(double v, double vc, double tc, double tf, std::optional<double> storage = std::nullopt) {
  Stop s;
  s.flow_veh_h = v;
  s.conflicting_flow_veh_h = vc;
  s.critical_headway_s = tc;
  s.followup_headway_s = tf;
  s.storage_ft = storage;
  return s;
}

// `analysis_period_h` is not set here and keeps the AltMovement default, so tests that need
// another period assign it after construction.
AltMovement movement(std::string label, Approach a, double demand, std::vector<JunctionStep> steps,
                     double edtt = 0.0) {
  AltMovement m;
  m.label = std::move(label);
  m.approach = a;
  m.demand_veh_h = demand;
  m.junctions = std::move(steps);
  m.edtt_s = edtt;
  return m;
}

// A movement whose ETT is exactly `ett` (one provided junction).
AltMovement with_ett(Approach a, double demand, double ett) {
  // The journey total starts from -0.0, so one provided delay gives exactly `ett`, and with EDTT 0
  // the movement's ETT is `ett` unchanged, including negative, infinite and NaN values.
  return movement("m", a, demand, {Provided{ett, false, false}});
}

// When parsing unexpectedly succeeds, an empty string comes back instead of calling `error()` on a
// result that holds a value, so the caller's message comparison fails cleanly.
std::string read_error_ai(const std::string& text) {
  auto r = AlternativeIntersection::from_json(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error();
}

// Same contract as `read_error_ai`, for the DLT reader.
std::string read_error_dlt(const std::string& text) {
  auto r = DisplacedLeftTurn::from_json(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error();
}

// The message without its " at line L column C" tail.
std::string head(const std::string& message) { return message.substr(0, message.find(" at line ")); }

// ---- stop-controlled junction ---------------------------------------------------

TEST(RcutStopJunction, WorkedExampleAndStorageCheck) {
  // v = 200, v_c = 600, t_c = 6.4, t_f = 3.3, T = 0.25 (values worked by hand).
  const StopJunctionResult r = evaluate(stop(200, 600, 6.4, 3.3), 0.25);
  // Each tolerance is one unit in the last printed digit of its expected value.
  EXPECT_NEAR(r.capacity_veh_h, 488.1035, 1e-4);
  EXPECT_NEAR(r.control_delay_s, 17.40045, 1e-5);
  EXPECT_NEAR(r.queue_95_veh, 1.974345, 1e-6);
  // x = 200 / 488.1 ≈ 0.41, well under one.
  EXPECT_FALSE(r.vc_exceeds_one);
  EXPECT_FALSE(r.rq_exceeds_one);  // no storage given

  // The queue occupies about 49.36 ft at 25 ft per vehicle.
  EXPECT_TRUE(evaluate(stop(200, 600, 6.4, 3.3, 40.0), 0.25).rq_exceeds_one);
  EXPECT_FALSE(evaluate(stop(200, 600, 6.4, 3.3, 50.0), 0.25).rq_exceeds_one);
  // Spacing is read per Stop, so the same 50 ft of storage fails once each queued vehicle needs 26
  // ft: 1.974345 × 26 ≈ 51.3.
  Stop tight = stop(200, 600, 6.4, 3.3, 50.0);
  tight.queue_spacing_ft = 26.0;  // 51.3 ft
  EXPECT_TRUE(evaluate(tight, 0.25).rq_exceeds_one);
}

// With v_c = 0, capacity reduces to 3600 / t_f = 3600 / 3.3 ≈ 1090.9 veh/h.
TEST(RcutStopJunction, CapacityLimitsAndOversaturation) {
  // No conflicting flow: one vehicle per follow-up headway.
  EXPECT_DOUBLE_EQ(evaluate(stop(100, 0, 6.4, 3.3), 0.25).capacity_veh_h, 3600.0 / 3.3);

  // A negative follow-up headway with conflicting flow: negative capacity.
  const StopJunctionResult none = evaluate(stop(100, 600, 6.4, -3.3, 0.0), 0.25);
  // Without positive capacity the delay is reported as infinite and the 95th-percentile queue as
  // 0, while the v/c flag is still raised.
  EXPECT_LT(none.capacity_veh_h, 0.0);
  EXPECT_EQ(none.control_delay_s, kInf);
  EXPECT_EQ(none.queue_95_veh, 0.0);
  EXPECT_TRUE(none.vc_exceeds_one);
  EXPECT_FALSE(none.rq_exceeds_one);  // 0 ft of queue does not exceed 0 ft

  // Demand above capacity, and exactly at capacity (x = 1 is not above 1).
  EXPECT_TRUE(evaluate(stop(1201, 0, 6.4, 3.0), 0.25).vc_exceeds_one);
  EXPECT_FALSE(evaluate(stop(1200, 0, 6.4, 3.0), 0.25).vc_exceeds_one);
}

// T = 0 yields NaN rather than infinity; the flags test below shows that a NaN delay still forces
// LOS F.
TEST(RcutStopJunction, ZeroAnalysisPeriodGivesNaNDelay) {
  const StopJunctionResult r = evaluate(stop(200, 600, 6.4, 3.3), 0.0);
  EXPECT_TRUE(std::isnan(r.control_delay_s));
}

// ---- movements ------------------------------------------------------------------

TEST(RcutMovement, JourneySumsDelaysAndAddsEdtt) {
  // Three kinds of step: a provided delay taken as given, a merge adding nothing, and a stop
  // junction evaluated with the movement's own analysis period.
  const AltMovement m =
      movement("EBL", Approach::Eb, 300, {Provided{12.5, false, false}, Merge{}, stop(200, 600, 6.4, 3.3)}, 8.0);
  const AltMovementResult r = evaluate(m);
  EXPECT_EQ(r.label, "EBL");
  ASSERT_EQ(r.junction_delays.size(), 3u);
  EXPECT_EQ(r.junction_delays[0], 12.5);
  EXPECT_EQ(r.junction_delays[1], 0.0);
  EXPECT_NEAR(r.junction_delays[2], 17.40045, 1e-5);
  // Exact equality holds because the total is summed left to right from -0.0 in junction order;
  // 12.5 + 17.40045 ≈ 29.9, plus 8 s EDTT gives about 37.9 s.
  EXPECT_EQ(r.total_control_delay_s, (-0.0 + 12.5 + 0.0) + r.junction_delays[2]);
  EXPECT_EQ(r.edtt_s, 8.0);
  EXPECT_EQ(r.ett_s, r.total_control_delay_s + 8.0);
  EXPECT_EQ(r.los, LevelOfService::D);  // about 37.9 s
}

// An empty journey keeps the -0.0 start of the sum, which still compares equal to 0 and grades A.
TEST(RcutMovement, EmptyJourneyKeepsNegativeZero) {
  const AltMovementResult r = evaluate(movement("x", Approach::Nb, 10, {}));
  EXPECT_TRUE(r.junction_delays.empty());
  EXPECT_EQ(r.total_control_delay_s, 0.0);
  EXPECT_TRUE(std::signbit(r.total_control_delay_s));
  EXPECT_EQ(r.los, LevelOfService::A);
  // -0.0 + 4.5 = 4.5, so with no junctions the ETT is the EDTT alone.
  EXPECT_EQ(evaluate(movement("x", Approach::Nb, 10, {}, 4.5)).ett_s, 4.5);
}

// Every case below has an ETT that would grade A or B, so only a flag or a NaN delay can explain
// F.
TEST(RcutMovement, FlagsForceFAndStaySet) {
  struct Case {
    const char* name;
    std::vector<JunctionStep> steps;
    double analysis_period_h;
  };
  // The second case shows that a flag raised by an earlier junction is not cleared by a later
  // clean one.
  const std::vector<Case> cases = {
      {"provided v/c", {Provided{1.0, true, false}}, 0.25},
      {"provided queue, then a clean junction", {Provided{1.0, false, true}, Provided{1.0, false, false}}, 0.25},
      {"stop over storage", {stop(200, 600, 6.4, 3.3, 40.0)}, 0.25},
      {"stop without capacity", {stop(100, 600, 6.4, -3.3)}, 0.25},
      {"zero analysis period (NaN delay)", {stop(200, 600, 6.4, 3.3)}, 0.0},
  };
  for (const Case& c : cases) {
    AltMovement m = movement("m", Approach::Eb, 100, c.steps);
    m.analysis_period_h = c.analysis_period_h;
    EXPECT_EQ(evaluate(m).los, LevelOfService::F) << c.name;
  }
  // The same junctions without their flags grade by ETT.
  EXPECT_EQ(evaluate(movement("m", Approach::Eb, 100, {Provided{1.0, false, false}})).los, LevelOfService::A);
  // A stop queue of about 49.4 ft fits 50 ft, so the ETT of about 17.4 s grades B.
  EXPECT_EQ(evaluate(movement("m", Approach::Eb, 100, {stop(200, 600, 6.4, 3.3, 50.0)})).los, LevelOfService::B);
}

TEST(RcutMovement, LosThresholds) {
  struct Case {
    double ett;
    LevelOfService los;
  };
  // Each bound is inclusive on its upper side: A up to 10, B to 20, C to 35, D to 55, E to 80.
  // Negative values grade A; infinity and NaN grade F.
  const Case cases[] = {{-5.0, LevelOfService::A}, {10.0, LevelOfService::A},     {10.0001, LevelOfService::B},
                        {20.0, LevelOfService::B}, {35.0, LevelOfService::C},     {35.01, LevelOfService::D},
                        {55.0, LevelOfService::D}, {80.0, LevelOfService::E},     {80.0000001, LevelOfService::F},
                        {kInf, LevelOfService::F}, {kNaN, LevelOfService::F}};
  for (const Case& c : cases) {
    EXPECT_EQ(los_from_ett(c.ett), c.los) << c.ett;
    // Grading through `evaluate` as well shows that a movement's LOS uses the same thresholds as
    // `los_from_ett`.
    EXPECT_EQ(evaluate(with_ett(Approach::Eb, 1, c.ett)).los, c.los) << c.ett;
  }
}

// ---- aggregation ----------------------------------------------------------------

TEST(RcutAggregation, DemandWeightedByApproachAndIntersection) {
  // Eb: (1000 + 9000) / 400 = 25. The Sb movement has zero demand, so its 99 s carries no weight
  // in either mean.
  const std::vector<AltMovement> ms = {with_ett(Approach::Eb, 100, 10.0), with_ett(Approach::Eb, 300, 30.0),
                                       with_ett(Approach::Nb, 200, 40.0), with_ett(Approach::Sb, 0, 99.0)};
  EXPECT_EQ(approach_ett(ms, Approach::Eb), (10.0 * 100 + 30.0 * 300) / 400.0);  // 25
  EXPECT_EQ(approach_ett(ms, Approach::Nb), 40.0);
  EXPECT_EQ(approach_ett(ms, Approach::Wb), std::nullopt);  // no movement
  EXPECT_EQ(approach_ett(ms, Approach::Sb), std::nullopt);  // zero demand only
  // (1000 + 9000 + 8000 + 0) / 600 = 30.
  EXPECT_EQ(intersection_ett(ms), (1000.0 + 9000.0 + 8000.0 + 0.0) / 600.0);
  EXPECT_EQ(intersection_ett(std::vector<AltMovement>{}), std::nullopt);
  // The movements exist, but their demands sum to zero, so no mean is reported.
  const std::vector<AltMovement> cancelling = {with_ett(Approach::Eb, -5, 10.0), with_ett(Approach::Wb, 5, 10.0)};
  EXPECT_EQ(intersection_ett(cancelling), std::nullopt);
}

// The dead movement's stop junction has infinite delay, and 0 × ∞ would be NaN; a result of
// exactly 10 shows that zero-demand movements are skipped rather than multiplied in.
TEST(RcutAggregation, ZeroDemandMovementCarriesNoWeight) {
  const std::vector<AltMovement> ms = {with_ett(Approach::Eb, 100, 10.0),
                                       movement("dead", Approach::Eb, 0, {stop(100, 600, 6.4, -3.3)})};
  EXPECT_EQ(intersection_ett(ms), std::optional<double>(10.0));
  EXPECT_EQ(approach_ett(ms, Approach::Eb), std::optional<double>(10.0));
}

// Matching ignores letter case but nothing else. The message echoes the input in upper case, so
// "eb " fails because the trailing space is not trimmed.
TEST(RcutAggregation, ParseApproachAndRepr) {
  EXPECT_EQ(parse_approach("eb"), Approach::Eb);
  EXPECT_EQ(parse_approach("Wb"), Approach::Wb);
  EXPECT_EQ(parse_approach("NB"), Approach::Nb);
  EXPECT_EQ(parse_approach("sB"), Approach::Sb);
  for (const char* bad : {"north", "xb", "E B", "", "eb "}) {
    auto r = parse_approach(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error(), "approach must be EB/WB/NB/SB, got " + hcm::utils::ascii_upper(bad));
  }
  EXPECT_EQ(parse_approach("north").error(), "approach must be EB/WB/NB/SB, got NORTH");

  // A default intersection has form RcutFourLeg and no movements, so its ETT prints as None; once
  // a movement exists the value prints inside Some(...).
  AlternativeIntersection ai;
  EXPECT_EQ(repr(ai), "AlternativeIntersection(form=RcutFourLeg, ett=None)");
  ai.form = AltIntersectionForm::MutThreeLeg;
  ai.movements = {with_ett(Approach::Eb, 100, 42.5)};
  EXPECT_EQ(repr(ai), "AlternativeIntersection(form=MutThreeLeg, ett=Some(42.5))");
}

// ---- RCUT/MUT document ----------------------------------------------------------

TEST(RcutDocument, ObjectAndArrayFormsReadAlike) {
  // The object form takes keys in any order, with the `type` tag placed anywhere. It ignores
  // unknown keys such as "note" and "unknown", and reads a null storage as absent.
  const auto obj = AlternativeIntersection::from_json(R"({"form":"MutFourLeg","movements":[
      {"label":"A","approach":"Nb","demand_veh_h":150,"junctions":[
          {"control_delay_s":5,"type":"provided","rq_gt_1":true},
          {"type":"merge","note":1},
          {"flow_veh_h":200,"conflicting_flow_veh_h":600,"critical_headway_s":6.4,"followup_headway_s":3.3,
           "storage_ft":null,"type":"stop"}],
       "edtt_s":12,"analysis_period_h":0.5,"unknown":[1,2]}]})");
  // The array form gives fields by position. An enum is written either as a bare name or as a
  // one-key object with a null value, and a junction is an array whose first element is its tag.
  const auto arr = AlternativeIntersection::from_json(
      R"([{"MutFourLeg":null},[["A",{"Nb":null},150,)"
      R"([["provided",5,false,true],["merge"],["stop",200,600,6.4,3.3]],12,0.5]]])");
  ASSERT_TRUE(obj.has_value()) << obj.error();
  ASSERT_TRUE(arr.has_value()) << arr.error();
  // The same assertions run on both parses, so passing them means the two forms produce equal
  // records.
  for (const AlternativeIntersection* ai : {&*obj, &*arr}) {
    EXPECT_EQ(ai->form, AltIntersectionForm::MutFourLeg);
    ASSERT_EQ(ai->movements.size(), 1u);
    const AltMovement& m = ai->movements[0];
    EXPECT_EQ(m.label, "A");
    EXPECT_EQ(m.approach, Approach::Nb);
    EXPECT_EQ(m.demand_veh_h, 150.0);
    EXPECT_EQ(m.edtt_s, 12.0);
    EXPECT_EQ(m.analysis_period_h, 0.5);
    ASSERT_EQ(m.junctions.size(), 3u);
    // `get_if` returns null when another alternative is held; the ASSERT stops the test before
    // dereferencing it.
    const auto* p = std::get_if<Provided>(&m.junctions[0]);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->control_delay_s, 5.0);
    // The object form named only `rq_gt_1`, so `vc_gt_1` defaults to false, matching the explicit
    // false in the array form.
    EXPECT_FALSE(p->vc_gt_1);
    EXPECT_TRUE(p->rq_gt_1);
    EXPECT_TRUE(std::holds_alternative<Merge>(m.junctions[1]));
    const auto* s = std::get_if<Stop>(&m.junctions[2]);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->followup_headway_s, 3.3);
    EXPECT_FALSE(s->storage_ft.has_value());
    // Neither form named a spacing, so both take the 25 ft default.
    EXPECT_EQ(s->queue_spacing_ft, 25.0);
  }

  // Four values suffice for a movement; the two trailing members default.
  const auto short_form = AlternativeIntersection::from_json(R"(["RcutThreeLeg",[["B","Sb",1,[]]]])");
  ASSERT_TRUE(short_form.has_value()) << short_form.error();
  EXPECT_EQ(short_form->movements[0].edtt_s, 0.0);
  EXPECT_EQ(short_form->movements[0].analysis_period_h, 0.25);
}

// `doc` wraps one junction step in a complete, otherwise valid document, so each such case
// exercises only that step.
TEST(RcutDocument, ReaderMessages) {
  const std::string mv = R"({"label":"A","approach":"Eb","demand_veh_h":1,"junctions":[)";
  auto doc = [&](const std::string& step) { return R"({"form":"RcutFourLeg","movements":[)" + mv + step + "]}]}"; };
  struct Case {
    std::string text;
    std::string message;
  };
  // The positional cases show the counts required: three values for a provided step, four of the
  // six for a stop, none for a merge, and four of six for a movement. Values beyond the maximum
  // give "trailing characters" or a length error.
  const std::vector<Case> cases = {
      {R"({"movements":[]})", "missing field `form`"},
      {R"({"form":"RcutFourLeg"})", "missing field `movements`"},
      {R"({"form":"Rcut","movements":[]})",
       "unknown variant `Rcut`, expected one of `RcutFourLeg`, `RcutThreeLeg`, `MutFourLeg`, `MutThreeLeg`, "
       "`DltPartial`, `DltFull`"},
      {R"({"form":"RcutFourLeg","movements":[{"approach":"Eb"}]})", "missing field `label`"},
      {R"({"form":"RcutFourLeg","movements":[{"label":"A","junctions":[]}]})", "missing field `approach`"},
      {R"({"form":"RcutFourLeg","movements":[{"label":"A","approach":"Eb"}]})", "missing field `demand_veh_h`"},
      {R"({"form":"RcutFourLeg","movements":[{"label":"A","approach":"Eb","demand_veh_h":1}]})",
       "missing field `junctions`"},
      {R"({"form":"RcutFourLeg","movements":[{"label":"A","approach":"EB","demand_veh_h":1,"junctions":[]}]})",
       "unknown variant `EB`, expected one of `Eb`, `Wb`, `Nb`, `Sb`"},
      {R"({"form":"RcutFourLeg","movements":[{"label":"A","approach":"Eb","demand_veh_h":null,"junctions":[]}]})",
       "invalid type: null, expected f64"},
      {doc(R"({"control_delay_s":1})"), "missing field `type`"},
      {doc(R"({"type":"merge","type":"merge"})"), "duplicate field `type`"},
      {doc(R"({"type":"signal"})"), "unknown variant `signal`, expected one of `provided`, `stop`, `merge`"},
      {doc("3"), "invalid type: integer `3`, expected internally tagged enum JunctionStep"},
      {doc(R"({"type":"provided"})"), "missing field `control_delay_s`"},
      {doc(R"({"type":"provided","control_delay_s":1,"vc_gt_1":1})"), "invalid type: integer `1`, expected a boolean"},
      {doc(R"({"type":"stop","flow_veh_h":1,"conflicting_flow_veh_h":1,"critical_headway_s":1})"),
       "missing field `followup_headway_s`"},
      {doc(R"({"type":"stop","critical_headway_s":1})"), "missing field `flow_veh_h`"},
      {doc(R"(["provided"])"), "invalid length 0, expected struct variant JunctionStep::Provided with 3 elements"},
      {doc(R"(["stop",1,2,3])"), "invalid length 3, expected struct variant JunctionStep::Stop with 6 elements"},
      {doc(R"(["stop",1,2,3,4,null,25,7])"), "invalid length 7, expected 6 elements in sequence"},
      {doc(R"(["merge",1])"), "invalid length 1, expected 0 elements in sequence"},
      {doc(R"([])"), "missing field `type`"},
      {R"(["RcutFourLeg"])", "invalid length 1, expected struct AlternativeIntersection with 2 elements"},
      {R"(["RcutFourLeg",[["A","Eb",1]]])", "invalid length 3, expected struct AltMovement with 6 elements"},
      {R"(["RcutFourLeg",[["A","Eb",1,[],0,0.25,9]]])", "trailing characters"},
      {R"(["RcutFourLeg",[],1])", "trailing characters"},
      {R"({"form":"RcutFourLeg","movements":[]} x)", "trailing characters"},
  };
  // Only the message before its position tail is compared, and the second check requires that a
  // position tail exists.
  for (const Case& c : cases) {
    const std::string message = read_error_ai(c.text);
    EXPECT_EQ(head(message), c.message) << c.text;
    EXPECT_NE(message.find(" at line "), std::string::npos) << message;
  }
}

// ---- DLT ------------------------------------------------------------------------

DisplacedLeftTurn dlt(std::vector<DltDelayCell> cells, double total) {
  // The form is left at its default, which the ETT ignores.
  DisplacedLeftTurn d;
  d.cells = std::move(cells);
  d.total_od_demand_veh_h = total;
  return d;
}

// Cells are {flow, delay}: 100 × 30 + 50 × 12 = 3600, divided by the given total of 120 rather
// than the cell flows, gives 30 s, which grades C.
TEST(Dlt, EttDividesByTheGivenTotal) {
  const DisplacedLeftTurn d = dlt({{100, 30}, {50, 12}}, 120);
  EXPECT_EQ(intersection_ett(d), 30.0);  // 3600 / 120, not 3600 / 150
  EXPECT_EQ(intersection_los(d), LevelOfService::C);
  EXPECT_EQ(repr(d), "DisplacedLeftTurn(ett=30.0, los=C)");

  // A total that is zero or negative gives +0.0 and A, whatever the cells hold.
  for (double total : {0.0, -10.0}) {
    const DisplacedLeftTurn idle = dlt({{100, 500}}, total);
    EXPECT_EQ(intersection_ett(idle), 0.0);
    EXPECT_FALSE(std::signbit(intersection_ett(idle)));
    EXPECT_EQ(intersection_los(idle), LevelOfService::A);
  }

  // No cells: the empty sum -0.0 divided by 100 stays -0.0, and repr prints the sign.
  const DisplacedLeftTurn empty = dlt({}, 100);
  EXPECT_TRUE(std::signbit(intersection_ett(empty)));
  EXPECT_EQ(repr(empty), "DisplacedLeftTurn(ett=-0.0, los=A)");

  const DisplacedLeftTurn nan = dlt({{100, 30}}, kNaN);
  EXPECT_TRUE(std::isnan(intersection_ett(nan)));
  EXPECT_EQ(intersection_los(nan), LevelOfService::F);
}

// A cell without flow carries no weight, also with an infinite or NaN
// delay; with a finite one it adds its zero as before (the sign of an
// all-zero sum included).
TEST(Dlt, ZeroFlowCellCarriesNoWeight) {
  // With the zero-flow cell skipped, the result is (3000 + 600) / 120 = 30; multiplying it in
  // would have given NaN for every one of these delays.
  for (double delay : {kInf, -kInf, kNaN}) {
    const DisplacedLeftTurn d = dlt({{100, 30}, {0, delay}, {50, 12}}, 120);
    EXPECT_EQ(intersection_ett(d), 30.0) << delay;
    EXPECT_EQ(intersection_los(d), LevelOfService::C);
    const DisplacedLeftTurn idle = dlt({{0, delay}}, 100);
    EXPECT_EQ(intersection_ett(idle), 0.0) << delay;
    EXPECT_TRUE(std::signbit(intersection_ett(idle)));  // the empty sum
    EXPECT_EQ(repr(idle), "DisplacedLeftTurn(ett=-0.0, los=A)");
  }
  // 0 × 12 = +0.0, and -0.0 + 0.0 = +0.0, so this sum loses the sign that an empty sum keeps.
  const DisplacedLeftTurn finite = dlt({{0, 12}}, 100);
  EXPECT_FALSE(std::signbit(intersection_ett(finite)));
  // A cell with flow and an infinite delay still makes the ETT infinite.
  EXPECT_EQ(intersection_ett(dlt({{10, kInf}, {0, kNaN}}, 100)), kInf);
}

TEST(Dlt, LosThresholds) {
  struct Case {
    double ett;
    LevelOfService los;
  };
  const Case cases[] = {{10.0, LevelOfService::A}, {20.0, LevelOfService::B},  {35.0, LevelOfService::C},
                        {35.01, LevelOfService::D}, {55.0, LevelOfService::D}, {80.0, LevelOfService::E},
                        {80.5, LevelOfService::F}};
  // A single cell of flow 1 with total 1 makes the ETT equal to the cell's delay, so this table
  // tests the grading alone; it uses the same bounds as the RCUT table.
  for (const Case& c : cases) EXPECT_EQ(intersection_los(dlt({{1, c.ett}}, 1)), c.los) << c.ett;
}

// One cell is written as an object and one as a [flow, delay] pair in the same list, and `form` is
// read from the last key.
TEST(Dlt, DocumentReading) {
  const auto obj = DisplacedLeftTurn::from_json(
      R"({"total_od_demand_veh_h":120,"cells":[{"control_delay_s":30,"flow_veh_h":100},[50,12]],)"
      R"("form":"RcutFourLeg"})");
  ASSERT_TRUE(obj.has_value()) << obj.error();
  EXPECT_EQ(obj->form, AltIntersectionForm::RcutFourLeg);
  EXPECT_EQ(intersection_ett(*obj), 30.0);

  struct Case {
    std::string text;
    std::string message;
  };
  // The array form needs exactly three values for the record and two per cell; more values give
  // "trailing characters".
  const std::vector<Case> cases = {
      {R"({"cells":[],"total_od_demand_veh_h":1})", "missing field `form`"},
      {R"({"form":"DltFull","total_od_demand_veh_h":1})", "missing field `cells`"},
      {R"({"form":"DltFull","cells":[]})", "missing field `total_od_demand_veh_h`"},
      {R"({"form":"DltFull","cells":[{"control_delay_s":1}],"total_od_demand_veh_h":1})",
       "missing field `flow_veh_h`"},
      {R"({"form":"DltFull","cells":[{"flow_veh_h":1}],"total_od_demand_veh_h":1})",
       "missing field `control_delay_s`"},
      {R"(["DltFull",[]])", "invalid length 2, expected struct DisplacedLeftTurn with 3 elements"},
      {R"(["DltFull",[[1]],5])", "invalid length 1, expected struct DltDelayCell with 2 elements"},
      {R"(["DltFull",[[1,2,3]],5])", "trailing characters"},
      {R"(["DltFull",[],5,6])", "trailing characters"},
      {R"({"form":"DltFull","form":"DltFull","cells":[],"total_od_demand_veh_h":1})", "duplicate field `form`"},
  };
  // Same check as for the RCUT reader: compare the message head, and require that a position tail
  // exists.
  for (const Case& c : cases) {
    const std::string message = read_error_dlt(c.text);
    EXPECT_EQ(head(message), c.message) << c.text;
    EXPECT_NE(message.find(" at line "), std::string::npos) << message;
  }
}

// ---- DLT offset -----------------------------------------------------------------

// The reduction as the equations state it, for offsets a few cycles out.
double reduce_by_steps(double o, double cycle) {
  while (o >= cycle) o -= cycle;
  while (o < 0.0) o += cycle;
  // One cycle is removed or added per iteration, so the run time grows with |o| / cycle; callers
  // use it only within a bounded ratio.
  return o;
}

TEST(DltOffset, WorkedExampleAndSpecialCases) {
  // tt = 500 / (30 × 1.47) = 11.33787 s; the offset (20 − 30) + 5 − 11.33787 = −16.33787 is
  // negative, so one 100 s cycle lifts it to 83.66213.
  const DltOffset o = dlt_offset(500, 30, 10, 5, 20, 0, 100);
  EXPECT_NEAR(o.tt_dlt_s, 11.33787, 1e-5);  // 500 / 44.1
  EXPECT_EQ(o.st_dlt_s, 30.0);
  EXPECT_EQ(o.st_th_s, 5.0);
  EXPECT_NEAR(o.o_supp_s, 83.66213, 1e-5);  // -16.3379 raised by one cycle
  EXPECT_EQ(o.o_supp_s, (((20.0 - 30.0) + 5.0) - 500.0 / (30.0 * 1.47)) + 100.0);

  // A speed that is zero or negative yields a travel time of 0, not a division.
  EXPECT_EQ(dlt_offset(500, 0, 10, 5, 20, 0, 100).tt_dlt_s, 0.0);
  EXPECT_EQ(dlt_offset(500, -5, 10, 5, 20, 0, 100).tt_dlt_s, 0.0);
  // No positive cycle: unreduced, may be negative.
  EXPECT_EQ(dlt_offset(0, 0, 10, 5, 20, 0, 0).o_supp_s, -5.0);
  EXPECT_EQ(dlt_offset(0, 0, 10, 500, 20, 0, -100).o_supp_s, 490.0);
  // Already in range, exactly one cycle, several cycles either way.
  EXPECT_EQ(dlt_offset(0, 0, 0, 40, 0, 0, 100).o_supp_s, 40.0);
  EXPECT_EQ(dlt_offset(0, 0, 0, 100, 0, 0, 100).o_supp_s, 0.0);
  EXPECT_EQ(dlt_offset(0, 0, 0, 730, 0, 0, 100).o_supp_s, 30.0);
  EXPECT_EQ(dlt_offset(0, 0, 0, -730, 0, 0, 100).o_supp_s, 70.0);
}

TEST(DltOffset, ReductionMatchesRepeatedStepsAndStaysBounded) {
  // Offsets within a few hundred cycles: bit for bit the repeated steps.
  for (double base : {-333.7, -0.3, 0.0, 12.9, 99.99, 487.31, 1900.5, 25000.123}) {
    for (double cycle : {0.7, 60.0, 97.3, 150.0}) {
      // The expectation passes through the same (0 − 0) + base − 0 arithmetic as the offset, so
      // the bit-for-bit comparison sees identical inputs. Ratios above 1000 cycles, such as
      // 25000.123 / 0.7 ≈ 35700, are skipped.
      const double expect = reduce_by_steps(((0.0 - 0.0) + base) - 0.0, cycle);
      if (std::fabs(base) / cycle > 1000.0) continue;
      EXPECT_EQ(dlt_offset(0, 0, 0, base, 0, 0, cycle).o_supp_s, expect) << base << " / " << cycle;
    }
  }
  // Far out of range, where repeated steps could not finish: still in range.
  for (double base : {1e300, -1e300, 1e17, -4.5e15, 1.7976931348623157e308}) {
    // 1e300 / 90 would need about 1e298 single steps, so these bases check only that the result
    // lands in [0, 90).
    const double o = dlt_offset(0, 0, 0, base, 0, 0, 90).o_supp_s;
    EXPECT_GE(o, 0.0) << base;
    EXPECT_LT(o, 90.0) << base;
  }
  // Non-finite offsets come back unreduced.
  EXPECT_TRUE(std::isnan(dlt_offset(0, 0, 0, kNaN, 0, 0, 90).o_supp_s));
  EXPECT_EQ(dlt_offset(0, 0, 0, kInf, 0, 0, 90).o_supp_s, kInf);
  EXPECT_EQ(dlt_offset(0, 0, 0, -kInf, 0, 0, 90).o_supp_s, -kInf);
  // An infinite cycle lifts a negative offset to infinity in one step.
  EXPECT_EQ(dlt_offset(0, 0, 0, -5, 0, 0, kInf).o_supp_s, kInf);
  EXPECT_EQ(dlt_offset(0, 0, 0, 5, 0, 0, kInf).o_supp_s, 5.0);
}

}  // namespace
