// The shared vocabulary types: JSON forms both ways and text forms.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hcm/common/city_type.hpp"
#include "hcm/common/intersection.hpp"
#include "hcm/common/level_of_service.hpp"
#include "hcm/utils/json/json.hpp"
#include "hcm/utils/text.hpp"

namespace {

namespace json = hcm::utils::json;
using hcm::common::CityType;
using hcm::common::ControlType;
using hcm::common::Direction;
using hcm::common::LevelOfService;

// Reads a T from text and turns the result into one string: "ok " plus the value written back, or
// "error " plus the reader's message. A single comparison then checks both that an input is
// accepted and its canonical form; for example, {"F":null} gives ok "F".
template <class T>
std::string outcome(std::string_view text) {
  auto r = json::read<T>(text);
  return r ? "ok " + json::write(*r) : "error " + r.error();
}

// string_view fields are safe here because every case is built from string literals, which live
// for the whole program.
struct Case {
  std::string_view input, expected;
};

TEST(Vocabulary, Reading) {
  // A level reads from a bare string or from a one-key object whose value is null. Names are
  // case-sensitive. Error columns point at the last character read: in "AB" that is the closing
  // quote at column 4, and in "" it is column 2.
  const Case los[] = {
      {R"("F")", R"(ok "F")"},
      {R"({"F":null})", R"(ok "F")"},
      {R"( { "C" : null } )", R"(ok "C")"},
      {R"("f")", "error unknown variant `f`, expected one of `A`, `B`, `C`, `D`, `E`, `F` at line 1 column 3"},
      {R"("AB")", "error unknown variant `AB`, expected one of `A`, `B`, `C`, `D`, `E`, `F` at line 1 column 4"},
      {R"("")", "error unknown variant ``, expected one of `A`, `B`, `C`, `D`, `E`, `F` at line 1 column 2"},
      {"5", "error expected value at line 1 column 1"},
      {"null", "error expected value at line 1 column 1"},
      {"[]", "error expected value at line 1 column 1"},
      {"{}", "error expected value at line 1 column 2"},
      {"{5:null}", "error key must be a string at line 1 column 2"},
      {R"({"A" null})", "error expected `:` at line 1 column 6"},
      {R"({"A":"x"})", "error invalid type: string \"x\", expected unit at line 1 column 8"},
      {"", "error EOF while parsing a value at line 1 column 0"},
      {"{", "error EOF while parsing a value at line 1 column 1"},
      {R"({"A":null)", "error EOF while parsing an object at line 1 column 9"},
  };
  for (const Case& c : los) EXPECT_EQ(outcome<LevelOfService>(c.input), c.expected) << c.input;

  // With two variants the message says "expected `Urban` or `Rural`" rather than "one of". A
  // second key fails at column 13, the last letter of the first null.
  const Case others[] = {
      {R"("Rural")", R"(ok "Rural")"},
      {R"("urban")", "error unknown variant `urban`, expected `Urban` or `Rural` at line 1 column 7"},
      {R"({"Urban":null,"Rural":null})", "error expected value at line 1 column 13"},
  };
  for (const Case& c : others) EXPECT_EQ(outcome<CityType>(c.input), c.expected) << c.input;

  // Whitespace inside the object is accepted, but the value must be null; an integer 0 is a type
  // error.
  EXPECT_EQ(outcome<Direction>(R"({"NB": null })"), R"(ok "NB")");
  EXPECT_EQ(outcome<Direction>(R"({"NB":0})"), "error invalid type: integer `0`, expected unit at line 1 column 7");
  EXPECT_EQ(outcome<Direction>(R"("N")"),
            "error unknown variant `N`, expected one of `NB`, `SB`, `EB`, `WB` at line 1 column 3");
  EXPECT_EQ(outcome<ControlType>(R"("Signal")"),
            "error unknown variant `Signal`, expected one of `PretimedSignal`, `ActuatedSignal`, "
            "`SemiActuatedSignal`, `TwoWayStop`, `AllWayStop`, `Roundabout`, `YieldControl` at line 1 column 8");

  // An optional reads null as empty and writes it back as null.
  EXPECT_EQ(outcome<std::optional<LevelOfService>>("null"), "ok null");
  EXPECT_EQ(outcome<std::optional<LevelOfService>>(R"("B")"), R"(ok "B")");
}

// Each value must write as its own name from json::name in quotes and read back to the same value.
// This keeps the name table and the reader in step for every variant listed.
template <class E>
void round_trip_all(std::initializer_list<E> values) {
  for (E v : values) {
    const std::string text = json::write(v);
    EXPECT_EQ(text, "\"" + std::string(json::name(v)) + "\"");
    EXPECT_EQ(json::read<E>(text).value(), v);
  }
}

TEST(Vocabulary, WritingRoundTrips) {
  using L = LevelOfService;
  round_trip_all({L::A, L::B, L::C, L::D, L::E, L::F});
  round_trip_all({CityType::Urban, CityType::Rural});
  round_trip_all({Direction::NB, Direction::SB, Direction::EB, Direction::WB});
  round_trip_all({ControlType::PretimedSignal, ControlType::ActuatedSignal, ControlType::SemiActuatedSignal,
                  ControlType::TwoWayStop, ControlType::AllWayStop, ControlType::Roundabout,
                  ControlType::YieldControl});

  // A [segment][period] matrix, with an empty row and absent letters.
  const std::vector<std::vector<std::optional<L>>> matrix{{L::A, std::nullopt}, {}, {L::F}};
  // Absent letters are written as null and an empty row as [], so the row lengths survive the
  // round trip.
  const std::string text = json::write(matrix);
  EXPECT_EQ(text, R"([["A",null],[],["F"]])");
  // The matrix is const, so remove_const_t gives read a type it can build.
  EXPECT_EQ(json::read<std::remove_const_t<decltype(matrix)>>(text).value(), matrix);
  EXPECT_EQ(json::write(std::vector<std::vector<L>>{{L::A, L::B}, {L::C}}), R"([["A","B"],["C"]])");
}

TEST(Vocabulary, OrderAndTextForms) {
  using L = LevelOfService;
  // Each enum must stay one byte wide.
  static_assert(sizeof(L) == 1 && sizeof(CityType) == 1 && sizeof(Direction) == 1 && sizeof(ControlType) == 1);
  // worse_of gives the later letter whichever argument holds it.
  EXPECT_EQ(hcm::common::worse_of(L::C, L::E), L::E);
  EXPECT_EQ(hcm::common::worse_of(L::F, L::A), L::F);
  // Only the uppercase letters A to F map to a level.
  EXPECT_EQ(hcm::common::level_from_letter('D'), L::D);
  EXPECT_EQ(hcm::common::level_from_letter('G'), std::nullopt);
  EXPECT_EQ(hcm::common::level_from_letter('a'), std::nullopt);

  // Optionals print as Some(x) or None; the text utility gives the same form.
  EXPECT_EQ(hcm::common::debug(L::C), "C");
  EXPECT_EQ(hcm::common::debug(std::optional<L>(L::C)), "Some(C)");
  EXPECT_EQ(hcm::common::debug(std::optional<L>()), "None");
  EXPECT_EQ(hcm::utils::text::debug(std::optional<L>(L::B)), "Some(B)");
  EXPECT_EQ(hcm::common::debug(CityType::Rural), "Rural");
  EXPECT_EQ(hcm::common::intersection::debug(Direction::WB), "WB");
  EXPECT_EQ(hcm::common::intersection::name(ControlType::SemiActuatedSignal), "SemiActuatedSignal");
}

// Grading by the upper bounds of A to E: a value on a bound takes that
// bound's level, the next value up the next level; NaN passes no bound.
TEST(Vocabulary, LevelsByUpperBounds) {
  using L = LevelOfService;
  // Upper bounds for A to E in order; any value above the last one gets F.
  constexpr std::array<double, 5> kBounds{1.0, 2.0, 3.0, 4.0, 5.0};
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<double, L> cases[] = {
      {-inf, L::A}, {-0.0, L::A}, {1.0, L::A}, {std::nextafter(1.0, 2.0), L::B}, {2.0, L::B}, {3.0, L::C},
      {4.0, L::D},  {5.0, L::E},  {std::nextafter(5.0, 6.0), L::F}, {inf, L::F},
      {std::numeric_limits<double>::quiet_NaN(), L::F}};
  // Negative values, including -inf and -0.0, fall under the first bound and grade A.
  for (const auto& [x, level] : cases) EXPECT_EQ(hcm::common::level_at_most(x, kBounds), level) << x;
  // The unsignalized grading names the same levels by their letters.
  static_assert(hcm::common::unsignalized_los_letter(10.0) == U'A');
  static_assert(hcm::common::unsignalized_los_letter(25.0) == U'C');
  static_assert(hcm::common::unsignalized_los_letter(50.5) == U'F');
}

}  // namespace
