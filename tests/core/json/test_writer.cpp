// Writer cases (value -> exact text, compact and indented) and round trips.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_types.hpp"

namespace {

using namespace jt;

// Every non-finite double, of either sign, is written as null.
constexpr double kInf = std::numeric_limits<double>::infinity();

// The compact form has no spaces. The indented form adds two spaces per level and one member per
// line, but keeps an empty object or array on one line as "{}" or "[]". The Infinity in ratio
// becomes null, and the renamed member is written under other_key.
TEST(JsonWriter, CompactAndIndentedForms) {
  EXPECT_EQ(json::write(Zone{}),
            R"({"total_lanes":3,"open_lanes":2,"soft_barrier":false,"lateral_ft":6.0,"limit":null})");
  EXPECT_EQ(json::write(Empty{}), "{}");
  EXPECT_EQ(json::write_pretty(Empty{}), "{}");
  EXPECT_EQ(json::write_pretty(std::vector<double>{}), "[]");

  Mixed m;
  m.capacity = 1700.0;
  m.ratio = {{0.5, kInf}, {}};
  EXPECT_EQ(json::write_pretty(m),
            "{\n"
            "  \"three_leg\": false,\n"
            "  \"lanes\": 0,\n"
            "  \"capacity\": 1700.0,\n"
            "  \"other_key\": 1.0,\n"
            "  \"delay\": 0.0,\n"
            "  \"ratio\": [\n"
            "    [\n"
            "      0.5,\n"
            "      null\n"
            "    ],\n"
            "    []\n"
            "  ]\n"
            "}");
  EXPECT_EQ(json::write(m),
            R"({"three_leg":false,"lanes":0,"capacity":1700.0,"other_key":1.0,"delay":0.0,"ratio":[[0.5,null],[]]})");
}

// omit returns true only at 1, so a default Ramp leaves the key out. Ramp{0, 40.0} shows that 0 is
// still written. Reading an omitted key yields the default 1, which is the value that was left
// out, so each of the three cases reads back equal.
TEST(JsonWriter, ACodecMayLeaveItsFieldOut) {
  EXPECT_EQ(json::write(Ramp{}), R"({"ffs":40.0})");
  EXPECT_EQ(json::write(Ramp{2, 40.0}), R"({"ramp_lanes":2,"ffs":40.0})");
  EXPECT_EQ(json::write_pretty(Ramp{}), "{\n  \"ffs\": 40.0\n}");
  // Left out, it reads back as its default; given, as written.
  for (const Ramp& r : {Ramp{}, Ramp{2, 55.0}, Ramp{0, 40.0}}) {
    auto back = json::read<Ramp>(json::write(r));
    // ASSERT ends the iteration on failure, so back is never dereferenced when the read failed.
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->ramp_lanes, r.ramp_lanes);
    EXPECT_EQ(back->ffs, r.ffs);
  }
}

// A double always shows a fraction or an exponent, as in 60.0 and 1e16. From these rows, 1e-5 and
// 9999999999999998 are written plainly, while 9.9e-6 and 1e16 switch to exponent form, without a
// '+' or leading zeros.
TEST(JsonWriter, Scalars) {
  struct Case {
    double x;
    const char* text;
  } numbers[] = {
      {0.0, "0.0"},           {-0.0, "-0.0"},  {60.0, "60.0"},        {0.05, "0.05"},
      {1e-5, "0.00001"},      {9.9e-6, "9.9e-6"}, {1e16, "1e16"},     {9999999999999998.0, "9999999999999998.0"},
      {5e-324, "5e-324"},     {-2.5e20, "-2.5e20"}, {kInf, "null"},   {-kInf, "null"},
      {std::nan(""), "null"},
  };
  for (const Case& c : numbers) EXPECT_EQ(json::write(c.x), c.text) << c.text;

  EXPECT_EQ(json::write(std::uint64_t{18446744073709551615u}), "18446744073709551615");
  EXPECT_EQ(json::write(std::int64_t{std::numeric_limits<std::int64_t>::min()}), "-9223372036854775808");
  EXPECT_EQ(json::write(std::uint8_t{255}), "255");
  EXPECT_EQ(json::write(std::optional<double>{}), "null");
  EXPECT_EQ(json::write('C'), R"("C")");
  EXPECT_EQ(json::write(std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\xc3\xa9")),
            "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa9\"");
}

// The internal tag is written first, then every field in order, including a null optional.
TEST(JsonWriter, Variants) {
  EXPECT_EQ(json::write(Config{Exclusive{}}), R"("Exclusive")");
  EXPECT_EQ(json::write(Config{SharedShortPocket{2}}), R"({"SharedShortPocket":{"storage_veh":2}})");
  EXPECT_EQ(json::write(std::vector<Step>{Stop{200.0, 6.4, std::nullopt, 25.0}, Merge{}}),
            R"([{"type":"stop","flow_veh_h":200.0,"critical_headway_s":6.4,"storage_ft":null,"queue_spacing_ft":25.0},{"type":"merge"}])");
  EXPECT_EQ(json::write_pretty(Step{Merge{}}), "{\n  \"type\": \"merge\"\n}");
  EXPECT_EQ(json::write(Color::Blue), R"("Blue")");
}

// Sets every member away from its default, most at the limits of their types. 0.1 + 0.2 is not
// exactly 0.3, so the double needs its full shortest form to survive the round trip.
Everything full() {
  Everything e;
  e.f64 = 0.1 + 0.2;
  e.f32 = -3.25f;
  e.u8 = 255;
  e.u16 = 65535;
  e.u32 = 4294967295u;
  e.u64 = 18446744073709551615u;
  e.i8 = -128;
  e.i16 = -32768;
  e.i32 = -2147483647 - 1;
  e.i64 = std::numeric_limits<std::int64_t>::min();
  e.flag = false;
  e.text = "tab\there \"quoted\" \\ \x01 \xc3\xa9 \xf0\x9f\x98\x80";
  e.letter = '\xe9';  // any byte value is a character of its own
  e.glyph = U'\U0001F600';
  e.maybe = -0.0;
  e.zone = Zone{4, 1, true, 2.5, 45.0};
  e.perf = Perf{55.5, LevelOfService::D, 1e-7};
  e.list = {5e-324, 1.7976931348623157e308, 1e16, 1e-5, 123456.789};
  e.matrix = {{1.0, 2.0}, {}, {3.5}};
  e.flags = {{true, false}, {}};
  e.los_matrix = {{LevelOfService::A, std::nullopt}, {}, {LevelOfService::F}};
  e.triple = {1.0, -1.0, 0.0};
  e.row = {80, 1810.0};
  e.tuple = {"", true};
  e.color = Color::Blue;
  e.city = CityType::Rural;
  e.level = LevelOfService::C;
  e.config = SharedShortPocket{3};
  e.steps = {Provided{2.0, true, false}, Stop{1.0, 2.0, 40.0, 25.0}, Merge{}};
  e.shout = "loud";
  e.result = std::nan("");  // a result written as null reads back as NaN
  return e;
}

TEST(JsonWriter, RoundTripEveryMemberKind) {
  for (const Everything& e : {Everything{}, full()}) {
    for (bool pretty : {false, true}) {
      const std::string text = pretty ? json::write_pretty(e) : json::write(e);
      SCOPED_TRACE(text);
      auto back = json::read<Everything>(text);
      ASSERT_TRUE(back.has_value()) << back.error();
      EXPECT_TRUE(json::equal(e, *back));
      // Writing what was read reproduces the text byte for byte, for both forms.
      EXPECT_EQ(pretty ? json::write_pretty(*back) : json::write(*back), text);
    }
  }
  // The codec of `shout` and the result member show in the text.
  const std::string text = json::write(full());
  // shout holds "loud" and its UpperCase codec writes it in upper case. The grade keeps its
  // default -2.5, written with a '%'.
  EXPECT_NE(text.find(R"("shout":"LOUD")"), std::string::npos);
  EXPECT_NE(text.find(R"("result":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("grade":"-2.5%")"), std::string::npos);
}

// json::equal reaches nested members: an enum inside an optional inside a matrix, an optional
// field inside a variant alternative, and a bool inside a nested vector.
TEST(JsonWriter, EqualityFollowsTheFields) {
  Everything a = full(), b = full();
  EXPECT_TRUE(json::equal(a, b));
  b.los_matrix[2][0] = LevelOfService::E;
  EXPECT_FALSE(json::equal(a, b));
  b = full();
  b.steps[1] = Stop{1.0, 2.0, std::nullopt, 25.0};
  EXPECT_FALSE(json::equal(a, b));
  b = full();
  b.flags[0][1] = true;
  EXPECT_FALSE(json::equal(a, b));
}

}  // namespace
