// Malformed, deep and truncated input: every text ends in a value or in a
// message with a position, never in a crash, a hang or a stray read.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>

#include "test_types.hpp"

namespace {

using namespace jt;

const std::regex kPositioned("[\\s\\S]+ at line [0-9]+ column [0-9]+");

TEST(JsonRobustness, NestingLimit) {
  // 128 levels read; the bracket that opens the 129th fails where it
  // stands, in skipped values as in read ones.
  auto nested = [](int levels, char open, char close) {
    return "{\"x\":" + std::string(static_cast<std::size_t>(levels - 1), open) +
           std::string(static_cast<std::size_t>(levels - 1), close) + "}";
  };
  EXPECT_TRUE(json::read<Zone>(nested(128, '[', ']')).has_value());
  EXPECT_EQ(json::read<Zone>(nested(129, '[', ']')).error(),
            "recursion limit exceeded at line 1 column 133");

  const std::string deep(100000, '[');
  EXPECT_EQ(json::read<Zone>("{\"x\":" + deep).error(), "recursion limit exceeded at line 1 column 133");
  EXPECT_EQ(json::read<std::vector<std::vector<double>>>(deep).error(),
            "invalid type: sequence, expected f64 at line 1 column 2");
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  EXPECT_EQ(json::read<Zone>(objects).error(), "recursion limit exceeded at line 1 column 641");
  // Levels count alike in variants, records and skipped members.
  std::string tags;
  for (int i = 0; i < 200; ++i) tags += "{\"Yield\":";
  EXPECT_EQ(json::read<Config>(tags).error(), "recursion limit exceeded at line 1 column 1153");
}

TEST(JsonRobustness, EveryTruncationFailsCleanly) {
  const std::string doc = json::write_pretty(Everything{});
  for (std::size_t n = 0; n < doc.size(); ++n) {
    auto r = json::read<Everything>(std::string_view(doc).substr(0, n));
    ASSERT_FALSE(r.has_value()) << n;
    EXPECT_TRUE(std::regex_match(r.error(), kPositioned)) << r.error();
  }
}

TEST(JsonRobustness, CorruptedDocumentsNeverCrash) {
  // Each byte of a document replaced in turn by bytes that matter to the
  // grammar; the result is a value or a positioned message.
  const std::string doc = json::write(Everything{});
  const char replacements[] = {'\0', '"', '\\', '[', ']', '{', '}', ',', ':', '-', '9', 'e', 'n', '\xff'};
  std::size_t failures = 0;
  for (std::size_t i = 0; i < doc.size(); ++i) {
    for (char c : replacements) {
      std::string bad = doc;
      bad[i] = c;
      auto r = json::read<Everything>(bad);
      if (!r) {
        ++failures;
        EXPECT_TRUE(std::regex_match(r.error(), kPositioned)) << r.error();
      }
    }
  }
  EXPECT_GT(failures, doc.size());
}

TEST(JsonRobustness, LargeValues) {
  // A megabyte of digits is one number, read in one pass.
  const std::string digits(1 << 20, '7');
  EXPECT_EQ(json::read<double>(digits).error(), "number out of range at line 1 column 1048576");
  EXPECT_EQ(json::read<std::uint32_t>(digits).error(), "number out of range at line 1 column 1048576");
  EXPECT_EQ(json::read<double>(digits + "e-1048576").value(), 0.7777777777777778);
  EXPECT_EQ(json::read<double>("0." + digits).value(), 0.7777777777777778);
  const std::string text(1 << 20, 'a');
  EXPECT_EQ(json::read<std::string>("\"" + text + "\"").value(), text);
  EXPECT_TRUE(json::read<Zone>("{\"" + text + "\":1}").has_value());
}

}  // namespace
