// The parameter-constraint table: its JSON text and the two-lane checks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "hcm/utils/constraints.hpp"
#include "hcm/utils/json/json.hpp"

namespace {

namespace c = hcm::utils::constraints;
namespace json = hcm::utils::json;

// First in this file, and nothing else in the test program reads the table,
// so these threads race for its first use: a lazy build that is not guarded
// would build it more than once and hand out different tables.
TEST(Constraints, BuiltOnceForConcurrentFirstUse) {
  // Eight slots, one per thread; each thread writes only its own index, so no two threads touch
  // the same element, and join completes before any slot is read.
  std::vector<const c::Constraints*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Takes the address of the table that the accessor hands out, so comparing pointers shows
    // whether every thread got the same object.
    threads.emplace_back([&seen, i] { seen[i] = &*c::CONSTRAINTS; });
  }
  for (auto& th : threads) th.join();
  // Each address is compared against the first; a table built a second time would show up here as
  // a different address.
  for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(Constraints, JsonText) {
  const std::string text = c::constraints_json();
  // The head is matched byte for byte, so the two-space indent per level and the field order are
  // part of the checked format.
  const std::string head =
            "{\n"
            "  \"version\": \"0.3.2\",\n"
            "  \"two_lane_highways\": {\n"
            "    \"lane_width\": {\n"
            "      \"name\": \"lane_width\",\n"
            "      \"min\": 9.0,\n"
            "      \"max\": 12.0,\n"
            "      \"unit\": \"ft\",\n"
            "      \"source\": \"HCM 7th Edition, Exhibit 15-8\",\n"
            "      \"description\": \"Lane width for two-lane highways\"\n"
            "    },\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  // Integer lists are written without a decimal point, while doubles keep one, as the 50.0 paired
  // with 15 in the table check below shows.
  EXPECT_NE(text.find("\"values\": [\n        0,\n        1,\n        2\n      ],"), std::string::npos);
  EXPECT_NE(text.find("\"table\": [\n        [\n          15,\n          50.0\n        ],"), std::string::npos);
  EXPECT_NE(text.find("\"min\": -10.0,"), std::string::npos);
  EXPECT_NE(text.find("\"min\": 0.25,"), std::string::npos);
  // The last six characters are a newline, two spaces, a brace, a newline and a brace, so the text
  // ends with no trailing newline.
  EXPECT_EQ(text.substr(text.size() - 6), "\n  }\n}");

  // It reads back into the same table, member for member.
  auto back = json::read<c::Constraints>(text);
  // On a failed parse the reader's error text is printed with the failure.
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_TRUE(json::equal(*back, *c::CONSTRAINTS));
  const auto& t = back->two_lane_highways;
  EXPECT_EQ(t.speed_radius.table.size(), 14u);
  // The table has 14 rows, and its last row pairs 80 with 1810.0.
  EXPECT_EQ(t.speed_radius.table.back(), (std::pair<std::int32_t, double>{80, 1810.0}));
  // An empty unit leaves two spaces before "is" in the phf message expected below.
  EXPECT_EQ(t.phf.unit, "");
  EXPECT_EQ(t.horizontal_class.name, "hor_class");
  EXPECT_EQ(t.vertical_class.values, (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
}

TEST(Constraints, ValidateTwoLaneHighway) {
  // A NaN input fails the range check and is printed as "NaN".
  const double nan = std::nan("");
  struct Case {
    std::optional<double> lane_width, shoulder_width;
    std::optional<std::int32_t> passing_type, hor_class;
    std::optional<double> grade, phf, phv, spl;
    // An empty list means every given value is in range or absent.
    std::vector<std::string> expected;
  } cases[] = {
      {{}, {}, {}, {}, {}, {}, {}, {}, {}},
      {9.0, 0.0, 0, 5, -10.0, 1.0, 100.0, 80.0, {}},
      {8.0, {}, {}, {}, {}, {}, {}, {},
       {"lane_width = 8 ft is outside valid range [9, 12]. Source: HCM 7th Edition, Exhibit 15-8"}},
      {13.0, {}, {}, 6, {}, {}, {}, 85.0,
       {"lane_width = 13 ft is outside valid range [9, 12]. Source: HCM 7th Edition, Exhibit 15-8",
        "hor_class = 6 is not a valid value. Must be one of [0, 1, 2, 3, 4, 5]. Source: HCM 7th Edition, Exhibit 15-22",
        "spl = 85 mph is outside valid range [15, 80]. Source: AASHTO Green Book, Chapter 2"}},
      {{}, 8.5, -1, {}, -10.5, 0.45, nan, {},
       {"shoulder_width = 8.5 ft is outside valid range [0, 8]. Source: HCM 7th Edition, Exhibit 15-8",
        "passing_type = -1 is not a valid value. Must be one of [0, 1, 2]. Source: HCM 7th Edition, Chapter 15.3",
        "grade = -10.5 % is outside valid range [-10, 10]. Source: AASHTO Green Book, Chapter 3",
        "phf = 0.45  is outside valid range [0.5, 1]. Source: HCM 7th Edition, Chapter 15",
        "phv = NaN % is outside valid range [0, 100]. Source: HCM 7th Edition, Chapter 15"}},
  };
  // The vectors are compared in order, so messages must come in parameter order, one per failing
  // value.
  for (const Case& k : cases) {
    EXPECT_EQ(c::validate_two_lane_highway(k.lane_width, k.shoulder_width, k.passing_type, k.hor_class,
                                           k.grade, k.phf, k.phv, k.spl),
              k.expected);
  }
}

}  // namespace
