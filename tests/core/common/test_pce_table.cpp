/*
 * Checks the compiled passenger-car-equivalent tables for 30, 50 and 70 % single-unit-truck mixes
 * against a CSV transcription and against selected exhibit rows, then exercises at_grade's
 * interpolation and clamping. The helpers pick a table by SUT share, find a grade's row by exact
 * match, and call at_grade with that row index, a length and a truck percentage. Each table has
 * eight grade rows, each with its own list of length breakpoints, and nine truck-percentage
 * columns. at_grade refuses a row index past the end.
 */
#include "hcm/common/pce_table.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "tests/core/test_data.hpp"

namespace {

using hcm::common::ET_TABLE_30SUT;
using hcm::common::ET_TABLE_50SUT;
using hcm::common::ET_TABLE_70SUT;
using hcm::common::PceTable;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Any share other than 30 or 50 falls to the 70 % table, so a CSV row with another share is caught
// by the sut_pct check.
const PceTable& table_for(int sut) {
  return sut == 30 ? ET_TABLE_30SUT : sut == 50 ? ET_TABLE_50SUT : ET_TABLE_70SUT;
}

// Returns size() when no grade matches exactly, which the CSV check asserts against and at_grade
// refuses.
std::size_t grade_row(const PceTable& t, double grade) {
  for (std::size_t i = 0; i < t.grades_pct.size(); ++i)
    if (t.grades_pct[i] == grade) return i;
  return t.grades_pct.size();
}

// A failed lookup records a test failure and yields NaN. NaN never compares equal, so the caller's
// check fails as well.
double lookup(int sut, double grade, double length, double pct) {
  const PceTable& t = table_for(sut);
  auto r = t.at_grade(grade_row(t, grade), length, pct);
  EXPECT_TRUE(r.has_value());
  return r.value_or(kNaN);
}

// Every value of the compiled tables against the exhibit transcription in
// tests/data, and every compiled breakpoint is covered by a CSV row.
TEST(PceTable, MatchesExhibitData) {
  std::ifstream in(std::string(WENDACOR_TEST_DATA_DIR) + "/pce_upgrade_exhibits.csv");
  ASSERT_TRUE(in) << "cannot open pce_upgrade_exhibits.csv";
  std::string line;
  std::getline(in, line);
  // The exact header fixes the column order: three keys, then the nine truck percentages from 2 to
  // 25.
  ASSERT_EQ(line, "sut_pct,grade_pct,length_mi,t2,t4,t5,t6,t8,t10,t15,t20,t25");

  std::size_t rows = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<double> f;
    std::stringstream ss(line);
    // Cells are parsed with strtod, which reads a malformed cell as 0.
    for (std::string cell; std::getline(ss, cell, ',');) f.push_back(std::strtod(cell.c_str(), nullptr));
    ASSERT_EQ(f.size(), 12u) << line;
    const PceTable& t = table_for(static_cast<int>(f[0]));
    ASSERT_EQ(t.sut_pct, static_cast<unsigned>(f[0])) << line;
    std::size_t g = grade_row(t, f[1]);
    ASSERT_LT(g, t.grades_pct.size()) << line;
    // The length breakpoint is also found by exact equality, so a CSV length must match the
    // compiled value bit for bit.
    std::size_t l = 0;
    while (l < t.lengths_mi[g].size() && t.lengths_mi[g][l] != f[2]) ++l;
    ASSERT_LT(l, t.lengths_mi[g].size()) << line;
    // Cells 3 to 11 are the nine percentage columns in table order.
    for (std::size_t c = 0; c < 9; ++c) EXPECT_EQ(t.et_values[g][l][c], f[3 + c]) << line << " column " << c;
    ++rows;
  }
  EXPECT_EQ(rows, 135u);

  for (const PceTable* t : {&ET_TABLE_30SUT, &ET_TABLE_50SUT, &ET_TABLE_70SUT}) {
    EXPECT_EQ(t->truck_pcts, (std::array<double, 9>{2, 4, 5, 6, 8, 10, 15, 20, 25}));
    EXPECT_EQ(t->grades_pct, (std::array<double, 8>{-2, 0, 2, 2.5, 3.5, 4.5, 5.5, 6}));
    std::size_t cells = 0;
    for (std::size_t g = 0; g < 8; ++g) {
      ASSERT_EQ(t->lengths_mi[g].size(), t->et_values[g].size());
      // The first five grade rows have six length breakpoints ending at 1.5 mi, and the two
      // steepest have five ending at 1.0 mi: 5×6 + 3×5 = 45 per table.
      EXPECT_EQ(t->lengths_mi[g].size(), g < 5 ? 6u : 5u);
      EXPECT_EQ(t->lengths_mi[g].back(), g < 5 ? 1.5 : 1.0);
      cells += t->lengths_mi[g].size();
    }
    EXPECT_EQ(cells, 45u);  // with the 135 matched CSV rows: one CSV row per cell
  }
}

// The rows the HCM exhibits are most often checked against, read back through
// the lookup at every breakpoint (a length of 0 marks "every length").
struct TellingRow {
  int sut;
  double grade;
  double length;
  std::array<double, 9> et;
};

// For the downgrade and level rows the values repeat at every length, so they are checked at all
// of that row's breakpoints.
constexpr TellingRow kTellingRows[] = {
    {30, -2, 0, {2.62, 2.37, 2.3, 2.24, 2.17, 2.12, 2.04, 1.99, 1.97}},
    {30, 0, 0, {2.62, 2.37, 2.3, 2.24, 2.17, 2.12, 2.04, 1.99, 1.97}},
    {30, 2, 0.125, {2.62, 2.37, 2.3, 2.24, 2.17, 2.12, 2.04, 1.99, 1.97}},
    {30, 3.5, 0.375, {4.88, 3.54, 3.25, 3.05, 2.8, 2.63, 2.41, 2.29, 2.22}},
    {30, 3.5, 0.625, {6.34, 4.3, 3.87, 3.58, 3.2, 2.97, 2.64, 2.48, 2.38}},
    {30, 6, 1, {13.02, 7.78, 6.71, 5.99, 5.07, 4.51, 3.75, 3.37, 3.14}},
    {50, -2, 0, {2.67, 2.38, 2.31, 2.25, 2.16, 2.11, 2.02, 1.97, 1.93}},
    {50, 0, 0, {2.67, 2.38, 2.31, 2.25, 2.16, 2.11, 2.02, 1.97, 1.93}},
    {50, 2, 0.125, {2.67, 2.38, 2.31, 2.25, 2.16, 2.11, 2.02, 1.97, 1.93}},
    {50, 3.5, 0.375, {4.89, 3.54, 3.25, 3.05, 2.79, 2.62, 2.39, 2.26, 2.19}},
    {50, 3.5, 0.625, {6.05, 4.15, 3.75, 3.47, 3.11, 2.89, 2.58, 2.42, 2.32}},
    {50, 6, 1, {12.15, 7.35, 6.36, 5.69, 4.85, 4.33, 3.62, 3.27, 3.05}},
    {70, -2, 0, {2.39, 2.18, 2.12, 2.07, 2.01, 1.96, 1.89, 1.85, 1.83}},
    {70, 0, 0, {2.39, 2.18, 2.12, 2.07, 2.01, 1.96, 1.89, 1.85, 1.83}},
    {70, 2, 0.125, {2.67, 2.32, 2.23, 2.17, 2.08, 2.03, 1.94, 1.89, 1.86}},
    {70, 3.5, 0.375, {4.86, 3.46, 3.16, 2.96, 2.69, 2.53, 2.3, 2.18, 2.1}},
    {70, 3.5, 0.625, {5.88, 3.99, 3.59, 3.32, 2.98, 2.76, 2.46, 2.31, 2.22}},
    {70, 6, 1, {11.81, 7.08, 6.11, 5.46, 4.64, 4.13, 3.45, 3.11, 2.9}},
};

TEST(PceTable, TellingRowsAtBreakpoints) {
  constexpr std::array<double, 9> pcts{2, 4, 5, 6, 8, 10, 15, 20, 25};
  for (const TellingRow& row : kTellingRows) {
    const PceTable& t = table_for(row.sut);
    std::vector<double> lengths{row.length};
    if (row.length == 0) {
      std::span<const double> all = t.lengths_mi[grade_row(t, row.grade)];
      lengths.assign(all.begin(), all.end());
    }
    for (double len : lengths)
      for (std::size_t c = 0; c < 9; ++c)
        EXPECT_EQ(lookup(row.sut, row.grade, len, pcts[c]), row.et[c])
            << row.sut << "% SUT, grade " << row.grade << ", " << len << " mi, " << pcts[c] << "%";
  }
}

// Expected values are exact table entries because clamped inputs land on a breakpoint row and
// column, with no interpolation.
TEST(PceTable, InterpolationAndClamping) {
  struct Case {
    double grade, length, pct, expected;
    const char* what;
  };
  // 30 % SUT throughout.
  const Case cases[] = {
      {3.5, 0.625, 10, 2.97, "breakpoint exact"},
      {3.5, 2.0, 10, 3.24, "long grade to 3.5 % uses the 1.5-mi row"},
      {6, 2.0, 10, 4.51, "long steep grade uses the 1.0-mi row"},
      {6, 1.2, 2, 13.02, "between 1.0 mi and 1.5 mi on a steep grade: clamped to 1.0"},
      {3.5, 0.0, 10, 2.12, "short grade uses the 0.125-mi row"},
      {3.5, -1.0, 10, 2.12, "negative length clamps to the first row"},
      {3.5, kNaN, 10, 3.24, "NaN length takes the last row"},
      {3.5, 0.625, 1, 6.34, "1 % trucks uses the 2 % column"},
      {3.5, 0.625, 0, 6.34, "0 % trucks uses the 2 % column"},
      {3.5, 0.625, 30, 2.38, "30 % trucks uses the 25 % column"},
      {3.5, 0.625, 100, 2.38, "100 % trucks uses the 25 % column"},
      {3.5, 0.625, kNaN, 2.38, "NaN percent uses the 25 % column"},
      {3.5, 0.625, 25, 2.38, "25 % trucks exactly"},
  };
  for (const Case& c : cases) EXPECT_EQ(lookup(30, c.grade, c.length, c.pct), c.expected) << c.what;

  // Halfway between the 0.375 and 0.625 rows, each 40 % of the way from the
  // 10 % to the 15 % column: 2.542 and 2.838, giving 2.69.
  EXPECT_NEAR(lookup(30, 3.5, 0.5, 12), 2.69, 1e-12);
  EXPECT_NEAR(lookup(30, 3.5, 0.375, 12), 2.542, 1e-12);
  EXPECT_NEAR(lookup(30, 3.5, 0.625, 12), 2.838, 1e-12);
  // Between columns only, and between lengths only.
  EXPECT_NEAR(lookup(50, 6, 1.0, 3), (12.15 + 7.35) / 2, 1e-12);
  // 1.0 mi lies a third of the way from the 0.875 row to the 1.25 row, so the result is 4.37 +
  // 0.16 / 3 ≈ 4.4233.
  EXPECT_NEAR(lookup(70, 2, 1.0, 2), 4.37 + (1.0 - 0.875) / (1.25 - 0.875) * (4.53 - 4.37), 1e-12);
}

// Index 8 is one past the last of the eight grade rows; at_grade returns an error naming the row
// count.
TEST(PceTable, RowOutsideTheTableFailsInsteadOfReadingPastIt) {
  auto r = ET_TABLE_30SUT.at_grade(8, 1.0, 10);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "grade row 8 out of range (8 rows)");
}

}  // namespace
