/*
 * Tests the text, numeric and string helpers by calling each on literal inputs and comparing exact
 * outputs: the three number forms (display, debug, JSON), fixed-point and debug forms of
 * optionals, characters and strings, saturating casts and rounding, NaN-aware min and max, and
 * Unicode trimming.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "hcm/utils/numeric.hpp"
#include "hcm/utils/strings.hpp"
#include "hcm/utils/text.hpp"

namespace text = hcm::utils::text;

// Display never uses an exponent; debug keeps ".0" on integral values and switches to an exponent
// for 1e-5 and below or 1e16 and above; JSON keeps 1e-5 plain, uses an exponent from 1.5e-7 down,
// and writes null for NaN and infinities.
TEST(Text, NumberForms) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  struct Case {
    double x;
    std::string display;
    std::string debug;
    std::string json;
  } cases[] = {
      {30.0, "30", "30.0", "30.0"},
      {0.25, "0.25", "0.25", "0.25"},
      {-10.0, "-10", "-10.0", "-10.0"},
      {0.0, "0", "0.0", "0.0"},
      {1e-4, "0.0001", "0.0001", "0.0001"},
      {1e-5, "0.00001", "1e-5", "0.00001"},
      {1.5e-7, "0.00000015", "1.5e-7", "1.5e-7"},
      {1e16, "10000000000000000", "1e16", "1e16"},
      {9999999999999998.0, "9999999999999998", "9999999999999998.0", "9999999999999998.0"},
      {-2.5e20, "-250000000000000000000", "-2.5e20", "-2.5e20"},
      {1e300, "1" + std::string(300, '0'), "1e300", "1e300"},
      {123.456, "123.456", "123.456", "123.456"},
      {-0.0, "-0", "-0.0", "-0.0"},
      {5e-324, "0." + std::string(323, '0') + "5", "5e-324", "5e-324"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004", "0.30000000000000004"},
      {nan, "NaN", "NaN", "null"},
      {inf, "inf", "inf", "null"},
      {-inf, "-inf", "-inf", "null"},
  };
  for (const auto& c : cases) {
    // The debug form labels the failing case, since it is distinct for each row.
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(text::display(c.x), c.display);
    EXPECT_EQ(text::debug(c.x), c.debug);
    // A fresh empty string per case, because append_json_number appends to what is already there.
    std::string json;
    text::append_json_number(json, c.x);
    EXPECT_EQ(json, c.json);
  }
}

TEST(Text, FixedAndOptional) {
  EXPECT_EQ(text::fixed(2.0, 2), "2.00");
  EXPECT_EQ(text::fixed(2.675, 1), "2.7");
  // Rounding to zero places keeps the sign of -0.5, giving "-0".
  EXPECT_EQ(text::fixed(-0.5, 0), "-0");
  EXPECT_EQ(text::debug(std::optional<double>(30.0)), "Some(30.0)");
  EXPECT_EQ(text::debug(std::optional<double>()), "None");
  EXPECT_EQ(text::debug(std::optional<char>('C')), "Some('C')");
  EXPECT_EQ(text::debug('\''), "'\\''");
  // A non-ASCII code point prints as its UTF-8 bytes inside quotes, while a control character such
  // as '\n' is escaped.
  EXPECT_EQ(text::debug(U'\u20ac'), "'\xe2\x82\xac'");
  EXPECT_EQ(text::debug(std::optional<char32_t>(U'\n')), "Some('\\n')");
}

TEST(Text, StringDebugForm) {
  EXPECT_EQ(text::debug(std::string_view("8")), "\"8\"");
  EXPECT_EQ(text::debug(std::string_view(" a\"b\\c\t\n\r")), "\" a\\\"b\\\\c\\t\\n\\r\"");
  EXPECT_EQ(text::debug(std::string_view("\x01\x7f", 2)), "\"\\u{1}\\u{7f}\"");
  // The two-byte sequence for code point 0x85 is escaped like a control, while the next two-byte
  // letter passes through.
  EXPECT_EQ(text::debug(std::string_view("\xc2\x85\xc3\xa9")), "\"\\u{85}\xc3\xa9\"");
}

TEST(Numeric, SaturatingCast) {
  using hcm::utils::saturating_cast;
  EXPECT_EQ(saturating_cast<int>(std::nan("")), 0);
  // Casts truncate toward zero, NaN maps to 0, and out-of-range values clamp to the target type's
  // limits.
  EXPECT_EQ(saturating_cast<int>(-2.9), -2);
  EXPECT_EQ(saturating_cast<unsigned>(-5.0), 0u);
  EXPECT_EQ(saturating_cast<unsigned>(1e20), 4294967295u);
  EXPECT_EQ(saturating_cast<std::int64_t>(9.3e18), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(saturating_cast<std::uint8_t>(255.9), 255);
  // Halves round away from zero.
  EXPECT_EQ(hcm::utils::saturating_round<int>(2.5), 3);
  EXPECT_EQ(hcm::utils::saturating_round<int>(-2.5), -3);
}

TEST(Numeric, NanAwareMinMax) {
  using namespace hcm::utils;
  const double nan = std::nan("");
  EXPECT_EQ(min_ignore_nan(nan, 2.0), 2.0);
  EXPECT_EQ(max_ignore_nan(3.0, nan), 3.0);
  // min_keep_first returns its first argument whenever either one is NaN.
  EXPECT_TRUE(std::isnan(min_keep_first(nan, 2.0)));
  EXPECT_EQ(min_keep_first(2.0, nan), 2.0);
  EXPECT_TRUE(std::isnan(clamp_keep_nan(nan, 0.0, 1.0)));
  EXPECT_EQ(clamp_keep_nan(5.0, 0.0, 1.0), 1.0);
  // total_less places NaN after every number.
  EXPECT_TRUE(total_less(1.0, nan));
  EXPECT_FALSE(total_less(nan, 1.0));
}

TEST(Strings, TrimUnicode) {
  using hcm::utils::trim_unicode;
  EXPECT_EQ(trim_unicode(" \t7.1\n"), "7.1");
  EXPECT_EQ(trim_unicode("\xe3\x80\x80" "7\xc2\xa0"), "7");  // ideographic space, no-break space
  EXPECT_EQ(trim_unicode("\xc2\xa9"), "\xc2\xa9");            // copyright sign is not white space
  EXPECT_EQ(trim_unicode("   "), "");
  // Only ASCII letters are lowered; the multibyte letter stays as it is.
  EXPECT_EQ(hcm::utils::ascii_lower("HCM_7\xc3\x89"), "hcm_7\xc3\x89");
}
