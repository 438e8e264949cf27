// Reader cases: input -> the compact rewrite of what was read, or the
// message with its position.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "test_types.hpp"

namespace {

using namespace jt;

// One table row: the text handed to the reader and the string that outcome<T> must return for it,
// "ok " followed by the compact rewrite of the value read, or "error " followed by the message,
// which ends with its line and column.
struct Case {
  std::string_view input;
  std::string_view expected;  // "ok <compact text>" or "error <message>"
};

// Runs each row against type T. EXPECT_EQ does not stop the loop, so a table reports every
// mismatching row in one run, not only the first.
template <class T>
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Adds the input text to any failure reported in this iteration, so a failing row can be found
    // among many.
    SCOPED_TRACE(c.input);
    // outcome<T> reads and then writes back with json::write. An "ok" row therefore checks the
    // reader and the compact writer together: a value read right but written differently fails as
    // well.
    EXPECT_EQ(outcome<T>(c.input), c.expected);
  }
}

// The compact rewrite of a default Zone. Fields come in declaration order, lateral_ft keeps its
// ".0", and the absent optional limit shows as null. Any input that sets nothing, or only sets
// values equal to the defaults, must produce this.
constexpr std::string_view kZoneDefault =
    R"(ok {"total_lanes":3,"open_lanes":2,"soft_barrier":false,"lateral_ft":6.0,"limit":null})";

// A record reads from an object keyed by field name or from an array by position. Every Zone field
// has a default, so "{}", "[]" and "[4,1]" all read. With five fields, the sixth element of
// "[1,2,true,6.5,null,9]" is the trailing character at column 20. A duplicate is caught at the
// repeated key, just before its colon, so its value is never read. A null optional still counts as
// given. Type errors point at the end of the offending token, e.g. column 4 for "null".
TEST(JsonReader, RecordObjectAndArrayForms) {
  check<Zone>({
      {"{}", kZoneDefault},
      {"[]", kZoneDefault},
      {" \t\r\n{} \n", kZoneDefault},
      {"[4,1]", R"(ok {"total_lanes":4,"open_lanes":1,"soft_barrier":false,"lateral_ft":6.0,"limit":null})"},
      // Unknown keys are skipped with their value, whatever it holds.
      {R"( {"open_lanes" : 1 , "comment":{"a":[1,{"b":null}],"c":"\u00e9","d":1e400}} )",
       R"(ok {"total_lanes":3,"open_lanes":1,"soft_barrier":false,"lateral_ft":6.0,"limit":null})"},
      {R"({"lateral_ft":65,"limit":55.5})",
       R"(ok {"total_lanes":3,"open_lanes":2,"soft_barrier":false,"lateral_ft":65.0,"limit":55.5})"},
      {R"({"limit":null})", kZoneDefault},
      {R"({"open_lanes":1,"open_lanes":1})", "error duplicate field `open_lanes` at line 1 column 28"},
      {R"({"limit":null,"limit" :null})", "error duplicate field `limit` at line 1 column 22"},
      {"[1,2,true,6.5,null,9]", "error trailing characters at line 1 column 20"},
      {"[1,2,true,6.5,null,]", "error trailing comma at line 1 column 20"},
      {"5", "error invalid type: integer `5`, expected struct Zone at line 1 column 1"},
      {"null", "error invalid type: null, expected struct Zone at line 1 column 4"},
      {R"("x")", "error invalid type: string \"x\", expected struct Zone at line 1 column 3"},
      {"true", "error invalid type: boolean `true`, expected struct Zone at line 1 column 4"},
      {"[[]]", "error invalid type: sequence, expected u32 at line 1 column 1"},
  });
}

// A missing field is only known when the object closes, so the column is that of the closing
// brace, 21 or 24 depending on the spaces before it. In the array form the error falls on the
// closing bracket. In "[1,"A",2,3]" the fourth element, the 3 at column 10, is the trailing
// character. A null for los is refused as "expected value" at its first letter, column 18.
TEST(JsonReader, RequiredFields) {
  check<Perf>({
      {R"({"speed":1,"los":"A"})", "error missing field `vhd` at line 1 column 21"},
      {R"({"speed":1,"los":"A"   })", "error missing field `vhd` at line 1 column 24"},
      {R"([1,"A"])", "error invalid length 2, expected struct Perf with 3 elements at line 1 column 7"},
      {"[]", "error invalid length 0, expected struct Perf with 3 elements at line 1 column 2"},
      {R"([1,"A",2,3])", "error trailing characters at line 1 column 10"},
      {R"({"speed":1,"los":null,"vhd":1})", "error expected value at line 1 column 18"},
  });
  // The invalid length names the first required position not reached; an
  // optional field is never missing from an object but must be present in
  // the array form when required.
  check<Mixed>({
      {"{}", "error missing field `lanes` at line 1 column 2"},
      {R"({"lanes":2})",
       R"(ok {"three_leg":false,"lanes":2,"capacity":null,"other_key":1.0,"delay":0.0,"ratio":[]})"},
      {"[]", "error invalid length 1, expected struct Mixed with 6 elements at line 1 column 2"},
      {"[true]", "error invalid length 1, expected struct Mixed with 6 elements at line 1 column 6"},
      {"[true,2]", "error invalid length 2, expected struct Mixed with 6 elements at line 1 column 8"},
      {"[true,2,null]",
       R"(ok {"three_leg":true,"lanes":2,"capacity":null,"other_key":1.0,"delay":0.0,"ratio":[]})"},
      {R"({"lanes":2,"capacity":null,"capacity":1})", "error duplicate field `capacity` at line 1 column 37"},
  });
  // An empty record reads from any object, because each key is unknown and skipped, and from an
  // empty array. Having no positions, it takes any element as trailing characters, here the 1 at
  // column 2.
  check<Empty>({{R"({"a":1})", "ok {}"}, {"[]", "ok {}"}, {"[1]", "error trailing characters at line 1 column 2"}});
}

// other_key is written back as 1.0, its default, because "renamed" was skipped as an unknown key.
TEST(JsonReader, RenamedKeysAndResultFloats) {
  // The renamed member answers to its document key only; null is NaN in
  // result floats (written back as null) and an error elsewhere.
  check<Mixed>({
      {R"({"lanes":2,"other_key":3,"renamed":"ignored","delay":null,"ratio":[[null,1],[]]})",
       R"(ok {"three_leg":false,"lanes":2,"capacity":null,"other_key":3.0,"delay":null,"ratio":[[null,1.0],[]]})"},
      {R"({"lanes":2,"other_key":null})", "error invalid type: null, expected f64 at line 1 column 27"},
  });
  // json::read returns an object that has has_value(), -> and error(). NaN never equals itself, so
  // the null read into delay is checked with std::isnan instead of by comparison.
  auto m = json::read<Mixed>(R"({"lanes":2,"delay":null})");
  ASSERT_TRUE(m.has_value());
  EXPECT_TRUE(std::isnan(m->delay));
  // The reader tells whether a result was read from null; an optional's
  // null is an absent value, not such a result.
  bool null_result = true;
  // capacity's null is an absent optional and delay is a plain number, so no result was read from
  // null.
  ASSERT_TRUE(json::read<Mixed>(R"({"lanes":2,"capacity":null,"delay":1})", null_result).has_value());
  EXPECT_FALSE(null_result);
  // A null two levels down, inside the result matrix ratio, is enough to set the flag.
  ASSERT_TRUE(json::read<Mixed>(R"({"lanes":2,"ratio":[[1],[2,null]]})", null_result).has_value());
  EXPECT_TRUE(null_result);
}

// The message starts with the field's path and points at the token's first character. {"limit":
// -Infinity} fails at column 11, the minus sign after the space. The "expected" part follows the
// field's type: u32, a boolean, or "f64 or null" for an optional. In the array form the path is
// the position, as in "[3]".
TEST(JsonReader, NonFiniteNumbersNameTheirField) {
  // NaN, Infinity and -Infinity (as some writers emit them) are refused
  // naming the field's path, at the token; null is offered where it reads.
  check<Zone>({
      {R"({"lateral_ft":Infinity})",
       "error lateral_ft: Infinity is not JSON (a JSON number is finite), expected f64 at line 1 column 15"},
      {R"({"limit": -Infinity})",
       "error limit: -Infinity is not JSON (a JSON number is finite), expected f64 or null at line 1 column 11"},
      {R"({"total_lanes":NaN})",
       "error total_lanes: NaN is not JSON (a JSON number is finite), expected u32 at line 1 column 16"},
      {R"({"total_lanes":-Infinity})",
       "error total_lanes: -Infinity is not JSON (a JSON number is finite), expected u32 at line 1 column 16"},
      {R"({"soft_barrier":NaN})",
       "error soft_barrier: NaN is not JSON (a JSON number is finite), expected a boolean at line 1 column 17"},
      {R"([3,2,false,NaN])",
       "error [3]: NaN is not JSON (a JSON number is finite), expected f64 at line 1 column 12"},
      // A key that names no field: refused all the same, with its path.
      {R"({"comment":{"a":[1,{"b":"]\",c","d":-Infinity}]}})",
       "error comment.a[1].d: -Infinity is not JSON (a JSON number is finite) at line 1 column 37"},
      {R"({"comment":[NaN]})", "error comment[0]: NaN is not JSON (a JSON number is finite) at line 1 column 13"},
      // Only the whole word: anything else keeps the reader's own message.
      {R"({"lateral_ft":Inf})", "error expected value at line 1 column 15"},
      {R"({"lateral_ft":NaNx})", "error expected value at line 1 column 15"},
      {R"({"lateral_ft":-Inf})", "error invalid number at line 1 column 16"},
  });
  // delay reads null as NaN, yet a literal NaN is still refused there. The message offers null
  // instead. The path of a nested element carries one index per level, as in ratio[1][0].
  check<Mixed>({
      {R"({"lanes":2,"delay":NaN})",
       "error delay: NaN is not JSON (a JSON number is finite), expected f64 or null at line 1 column 20"},
      {R"({"lanes":2,"ratio":[[1,2],[Infinity]]})",
       "error ratio[1][0]: Infinity is not JSON (a JSON number is finite), expected f64 or null at line 1 column 28"},
  });
}

// An integer field takes no number written with a fraction or exponent, not even 2.0, 1e2 or -0.
// These are "invalid type: floating point" errors. A well-formed integer outside the range is an
// "invalid value" error. Overflowing doubles fail at the number's last digit. Malformed numbers
// fail at the first character that breaks the grammar, e.g. the 1 after the leading zero in "01".
// ".5" and "+1" never start a value.
TEST(JsonReader, Numbers) {
  check<Zone>({
      {R"({"lateral_ft":null})", "error invalid type: null, expected f64 at line 1 column 18"},
      {R"({"lateral_ft":"6"})", "error invalid type: string \"6\", expected f64 at line 1 column 17"},
      {R"({"total_lanes":2.0})", "error invalid type: floating point `2.0`, expected u32 at line 1 column 18"},
      {R"({"total_lanes":1e2})", "error invalid type: floating point `100.0`, expected u32 at line 1 column 18"},
      {R"({"total_lanes":-0})", "error invalid type: floating point `-0.0`, expected u32 at line 1 column 17"},
      {R"({"total_lanes":-1})", "error invalid value: integer `-1`, expected u32 at line 1 column 17"},
      {R"({"total_lanes":4294967296})", "error invalid value: integer `4294967296`, expected u32 at line 1 column 25"},
      {R"({"soft_barrier":1})", "error invalid type: integer `1`, expected a boolean at line 1 column 17"},
      {R"({"lateral_ft":1e400})", "error number out of range at line 1 column 19"},
      {R"({"lateral_ft":-1e400})", "error number out of range at line 1 column 20"},
      {R"({"lateral_ft":1e99999999999})", "error number out of range at line 1 column 26"},
      {R"({"lateral_ft":01})", "error invalid number at line 1 column 16"},
      {R"({"lateral_ft":1.})", "error invalid number at line 1 column 17"},
      {R"({"lateral_ft":1.e5})", "error invalid number at line 1 column 17"},
      {R"({"lateral_ft":-})", "error invalid number at line 1 column 16"},
      {R"({"lateral_ft":1e})", "error invalid number at line 1 column 17"},
      {R"({"lateral_ft":1e+})", "error invalid number at line 1 column 18"},
      {R"({"lateral_ft":.5})", "error expected value at line 1 column 15"},
      {R"({"lateral_ft":+1})", "error expected value at line 1 column 15"},
  });
  // "-0" keeps its sign. The output is the shortest text that reads back to the same double, so
  // the 17-digit input near the smallest normal comes back with 16 digits. 1.7976931348623159e308
  // rounds past the largest double and fails at its last digit, column 22.
  check<double>({
      {"1", "ok 1.0"},
      {"-0", "ok -0.0"},
      {"0.1", "ok 0.1"},
      {"1E-2", "ok 0.01"},
      {"123.456e-2", "ok 1.23456"},
      {"5e-324", "ok 5e-324"},
      {"2.2250738585072011e-308", "ok 2.225073858507201e-308"},
      {"1.7976931348623157e308", "ok 1.7976931348623157e308"},
      {"1.7976931348623159e308", "error number out of range at line 1 column 22"},
      {"123456789012345678901234567890", "ok 1.2345678901234568e29"},
      {"0.30000000000000004441", "ok 0.30000000000000004"},
      // Beyond the range of a double toward zero: zero, never an error.
      {"1e-400", "ok 0.0"},
      {"-1e-99999999999", "ok -0.0"},
      {"0e99999999999", "ok 0.0"},
      {"null", "error invalid type: null, expected f64 at line 1 column 4"},
  });
  // The limits of i8 are exact: -128 and 127 read, one beyond either end is an invalid value
  // reported at the last digit.
  check<std::int8_t>({
      {"127", "ok 127"},
      {"-128", "ok -128"},
      {"-129", "error invalid value: integer `-129`, expected i8 at line 1 column 4"},
      {"128", "error invalid value: integer `128`, expected i8 at line 1 column 3"},
  });
  check<std::uint8_t>({{"256", "error invalid value: integer `256`, expected u8 at line 1 column 3"}});
  // Paired with the i64 rows, these show a number is an integer while it fits in i64 or u64 and is
  // floating point beyond them. That is why 2^64 and one below the i64 minimum give "invalid type:
  // floating point", while 9223372036854775808 still fits u64 and gives "invalid value" for i64.
  check<std::uint64_t>({
      {"18446744073709551615", "ok 18446744073709551615"},
      {"18446744073709551616",
       "error invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
      {"-1", "error invalid value: integer `-1`, expected u64 at line 1 column 2"},
  });
  check<std::int64_t>({
      {"-9223372036854775808", "ok -9223372036854775808"},
      {"-9223372036854775809",
       "error invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 20"},
      {"9223372036854775808", "error invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
  });
}

TEST(JsonReader, Syntax) {
  check<Zone>({
      {"", "error EOF while parsing a value at line 1 column 0"},
      {"{", "error EOF while parsing an object at line 1 column 1"},
      {R"({"total_lanes")", "error EOF while parsing an object at line 1 column 14"},
      {R"({"total_lanes":)", "error EOF while parsing a value at line 1 column 15"},
      {R"({"total_lanes":3)", "error EOF while parsing an object at line 1 column 16"},
      {"[3", "error EOF while parsing a list at line 1 column 2"},
      {"[3,", "error EOF while parsing a value at line 1 column 3"},
      {R"({"a":"x)", "error EOF while parsing a string at line 1 column 7"},
      {R"({"a":tru)", "error EOF while parsing a value at line 1 column 8"},
      {R"({"a":nul})", "error expected ident at line 1 column 9"},
      {"[1,]", "error trailing comma at line 1 column 4"},
      {R"({"open_lanes":1,})", "error trailing comma at line 1 column 17"},
      {R"({"open_lanes" 1})", "error expected `:` at line 1 column 15"},
      {R"({"open_lanes":1 "total_lanes":2})", "error expected `,` or `}` at line 1 column 17"},
      {"{1:2}", "error key must be a string at line 1 column 2"},
      {"[1 2]", "error expected `,` or `]` at line 1 column 4"},
      {"{} x", "error trailing characters at line 1 column 4"},
      {"{\n  \"total_lanes\": x\n}", "error expected value at line 2 column 18"},
      {"{\n\"open_lanes\":1,\n\"open_lanes\":2}", "error duplicate field `open_lanes` at line 3 column 12"},
      // A skipped value is checked as strictly as a read one.
      {R"({"x":01})", "error invalid number at line 1 column 7"},
      {R"({"x":-})", "error invalid number at line 1 column 7"},
      {R"({"x":[1,]})", "error expected value at line 1 column 9"},
      {R"({"x":{"a":1,}})", "error key must be a string at line 1 column 13"},
      {R"({"x":[1 2]})", "error expected `,` or `]` at line 1 column 9"},
      {R"({"x":{"a" 1}})", "error expected `:` at line 1 column 11"},
      {R"({"x":"\q"})", "error invalid escape at line 1 column 8"},
      {"{\"x\":\"a\x01\"}", "error control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
  });
}

TEST(JsonReader, Strings) {
  check<std::string>({
      {R"("a\"b\\c\/d\b\f\n\r\t")", R"(ok "a\"b\\c/d\b\f\n\r\t")"},
      {R"("\u00e9\u00E9\u0000")", "ok \"\xc3\xa9\xc3\xa9\\u0000\""},
      {R"("\ud83d\ude00")", "ok \"\xf0\x9f\x98\x80\""},
      {"\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"", "ok \"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {R"("\ude00")", "error lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud83d")", "error unexpected end of hex escape at line 1 column 8"},
      {R"("\ud83dx")", "error unexpected end of hex escape at line 1 column 8"},
      {R"("\ud83d\u0041")", "error lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\x")", "error invalid escape at line 1 column 3"},
      {R"("\u12G4")", "error invalid escape at line 1 column 7"},
      {R"("\u12")", "error EOF while parsing a string at line 1 column 6"},
      {R"("\)", "error EOF while parsing a string at line 1 column 2"},
      {"\"a\x01b\"", "error control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      // Ill-formed UTF-8: a stray byte, an overlong form, an encoded
      // surrogate, a code point above U+10FFFF, a truncated sequence.
      {"\"\xff\"", "error invalid unicode code point at line 1 column 3"},
      {"\"\xc0\xaf\"", "error invalid unicode code point at line 1 column 4"},
      {"\"\xed\xa0\x80\"", "error invalid unicode code point at line 1 column 5"},
      {"\"\xf4\x90\x80\x80\"", "error invalid unicode code point at line 1 column 6"},
      {"\"\xe2\x82\"", "error invalid unicode code point at line 1 column 4"},
      {"\xff", "error expected value at line 1 column 1"},
      {"5", "error invalid type: integer `5`, expected a string at line 1 column 1"},
  });
  // A char holds one character of the text, and a two-byte UTF-8 sequence counts as one. Empty and
  // two-character strings are invalid values, reported at the closing quote.
  check<char>({
      {R"("C")", R"(ok "C")"},
      {"\"\xc3\xa9\"", "ok \"\xc3\xa9\""},
      {R"("AB")", "error invalid value: string \"AB\", expected a character at line 1 column 4"},
      {R"("")", "error invalid value: string \"\", expected a character at line 1 column 2"},
      {"5", "error invalid type: integer `5`, expected a character at line 1 column 1"},
  });
  // char32_t takes a four-byte sequence as its single character and writes it back unchanged.
  check<char32_t>({{"\"\xf0\x9f\x98\x80\"", "ok \"\xf0\x9f\x98\x80\""}});
}

// null fills only an optional. A vector and its double elements both refuse it. A fixed-size array
// wants its exact length: too few is an invalid length at the closing bracket, and the extra
// element is a trailing character (column 8). A pair reads from a two-element array.
TEST(JsonReader, Containers) {
  check<std::optional<double>>({{"null", "ok null"}, {"nul", "error EOF while parsing a value at line 1 column 3"}});
  check<std::vector<double>>({
      {"[1, 2 ,3 ]", "ok [1.0,2.0,3.0]"},
      {"[]", "ok []"},
      {"null", "error invalid type: null, expected a sequence at line 1 column 4"},
      {"[1,null]", "error invalid type: null, expected f64 at line 1 column 7"},
  });
  check<std::array<double, 3>>({
      {"[1,2,3]", "ok [1.0,2.0,3.0]"},
      {"[1,2]", "error invalid length 2, expected an array of length 3 at line 1 column 5"},
      {"[1,2,3,4]", "error trailing characters at line 1 column 8"},
  });
  check<std::pair<std::int32_t, double>>({
      {"[1,2.5]", "ok [1,2.5]"},
      {"[1]", "error invalid length 1, expected a tuple of size 2 at line 1 column 3"},
      {"[1.5,2]", "error invalid type: floating point `1.5`, expected i32 at line 1 column 4"},
  });
}

// hcm_json_read parses the number with from_chars and needs exactly one '%' right after it. For
// "3.5", from_chars stops at the end, so p + 1 == end fails, and the error comes from
// invalid_value with the expecting text, at the closing quote (column 5). A bare number fails
// earlier, inside read_value, as "expected a string".
TEST(JsonReader, TypesWithTheirOwnForm) {
  check<Grade>({
      {R"("3.5%")", R"(ok "3.5%")"},
      {R"("3.5")", "error invalid value: string \"3.5\", expected a percentage such as \"3.5%\" at line 1 column 5"},
      {"3.5", "error invalid type: floating point `3.5`, expected a string at line 1 column 3"},
  });
}

// A unit enumerator reads from its name or from a one-key object whose value is null. Both write
// back as the bare name, and a bare null is refused at its first letter.
TEST(JsonReader, Enumerations) {
  check<Color>({
      {R"("Blue")", R"(ok "Blue")"},
      {R"({"Red":null})", R"(ok "Red")"},
      {R"("Purple")", "error unknown variant `Purple`, expected one of `Red`, `Green`, `Blue` at line 1 column 8"},
      {"null", "error expected value at line 1 column 1"},
  });
}

// Unit alternatives read like enumerators. The struct alternative reads from an object or a
// positional array. Yield wraps a Zone and so gets Zone's defaults and messages. An external tag
// object holds one member: in {"Shared":null,"x":1} the error comes at column 14, the end of null,
// before the second key is read.
TEST(JsonReader, ExternallyTaggedVariants) {
  check<Config>({
      {R"("Exclusive")", R"(ok "Exclusive")"},
      {R"({"Shared":null})", R"(ok "Shared")"},
      {R"({"SharedShortPocket":{"storage_veh":2}})", R"(ok {"SharedShortPocket":{"storage_veh":2}})"},
      {R"({"SharedShortPocket":[2]})", R"(ok {"SharedShortPocket":{"storage_veh":2}})"},
      {R"({"Yield":{"open_lanes":1}})",
       R"(ok {"Yield":{"total_lanes":3,"open_lanes":1,"soft_barrier":false,"lateral_ft":6.0,"limit":null}})"},
      {R"("SharedShortPocket")", "error invalid type: unit variant, expected struct variant at line 1 column 19"},
      {R"("Yield")", "error invalid type: unit variant, expected newtype variant at line 1 column 7"},
      {R"({"SharedShortPocket":{}})", "error missing field `storage_veh` at line 1 column 23"},
      {R"({"SharedShortPocket":[]})",
       "error invalid length 0, expected struct variant Config::SharedShortPocket with 1 element at line 1 column 23"},
      {R"({"Yield":5})", "error invalid type: integer `5`, expected struct Zone at line 1 column 10"},
      {R"("Left")",
       "error unknown variant `Left`, expected one of `Exclusive`, `Shared`, `SharedShortPocket`, `Yield` at line 1 column 6"},
      {R"({"Shared":null,"x":1})", "error expected value at line 1 column 14"},
      {R"({"Shared":0})", "error invalid type: integer `0`, expected unit at line 1 column 11"},
      {"[1]", "error expected value at line 1 column 1"},
  });
}

// The array form is [tag, fields...]. A merge with one value fails against its zero fields, and a
// stop with six values fails against its four fields. An array without a tag, like an object
// without "type", is reported as missing field `type`. A tag that is not a string fails as
// "expected variant identifier".
TEST(JsonReader, InternallyTaggedVariants) {
  check<std::vector<Step>>({
      // The tag may stand anywhere; members of no field are skipped.
      {R"([{"type":"merge","note":1}])", R"(ok [{"type":"merge"}])"},
      {R"([{"note":[1],"control_delay_s":2,"type":"provided"}])",
       R"(ok [{"type":"provided","control_delay_s":2.0,"vc_gt_1":false,"rq_gt_1":false}])"},
      {R"([["provided",3],["merge"]])",
       R"(ok [{"type":"provided","control_delay_s":3.0,"vc_gt_1":false,"rq_gt_1":false},{"type":"merge"}])"},
      {R"([{"type":"stop","flow_veh_h":200}])", "error missing field `critical_headway_s` at line 1 column 33"},
      {R"([{"x":1}])", "error missing field `type` at line 1 column 8"},
      {"[[]]", "error missing field `type` at line 1 column 3"},
      {R"([{"type":"merge","type":"merge"}])", "error duplicate field `type` at line 1 column 23"},
      {R"([{"type":"yield"}])",
       "error unknown variant `yield`, expected one of `provided`, `stop`, `merge` at line 1 column 16"},
      {R"([{"type":5}])", "error invalid type: integer `5`, expected variant identifier at line 1 column 10"},
      {"[5]", "error invalid type: integer `5`, expected internally tagged enum Step at line 1 column 2"},
      {R"([["provided"]])",
       "error invalid length 0, expected struct variant Step::Provided with 3 elements at line 1 column 13"},
      {R"([["merge",1]])", "error invalid length 1, expected 0 elements in sequence at line 1 column 12"},
      {R"([["stop",1,2,null,25,7,8]])", "error invalid length 6, expected 4 elements in sequence at line 1 column 25"},
      {R"([{"type":"stop","flow_veh_h":2,"critical_headway_s":6.4,}])", "error trailing comma at line 1 column 57"},
  });
}

}  // namespace
