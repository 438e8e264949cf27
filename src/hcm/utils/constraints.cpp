/*
 * Builds the two-lane highway input table once and answers checks against it. build fills a
 * Constraints record entry by entry through two small lambdas. ConstraintsTable's dereference
 * keeps the built result in a function-local static, so every use of CONSTRAINTS reads one shared
 * instance. Each RangeConstraint or EnumConstraint validate returns a message or nothing.
 * validate_two_lane_highway runs these checks over whichever inputs are present and gathers the
 * messages, and constraints_json serializes the whole table.
 */
#include "hcm/utils/constraints.hpp"

#include "hcm/utils/json/json.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::utils::constraints {
namespace {

Constraints build() {
  // Turns the literal arguments into a RangeConstraint in its field order, so each entry below
  // reads as name, bounds, unit, source, description.
  auto range = [](const char* name, double min, double max, const char* unit, const char* source,
                  const char* description) {
    return RangeConstraint{name, min, max, unit, source, description};
  };
  // The code and label vectors are taken by value and moved in; labels are written in the same
  // order as their codes.
  auto codes = [](const char* name, std::vector<std::int32_t> values, std::vector<std::string> labels,
                  const char* source, const char* description) {
    return EnumConstraint{name, std::move(values), std::move(labels), source, description};
  };

  Constraints c;
  c.version = "0.3.2";
  TwoLaneHighwayConstraints& t = c.two_lane_highways;
  t.lane_width = range("lane_width", 9.0, 12.0, "ft", "HCM 7th Edition, Exhibit 15-8",
                       "Lane width for two-lane highways");
  t.shoulder_width = range("shoulder_width", 0.0, 8.0, "ft", "HCM 7th Edition, Exhibit 15-8",
                           "Paved shoulder width");
  t.passing_type = codes("passing_type", {0, 1, 2},
                         {"Passing Constrained (PC)", "Passing Zone (PZ)", "Passing Lane (PL)"},
                         "HCM 7th Edition, Chapter 15.3", "Segment passing type classification");
  // The name here differs from the member horizontal_class: messages quote this name, which is
  // also the parameter name of validate_two_lane_highway.
  t.horizontal_class = codes("hor_class", {0, 1, 2, 3, 4, 5},
                             {"Tangent (no curve)", "Mild curve", "Moderate curve", "Sharp curve",
                              "Very sharp curve", "Severe curve"},
                             "HCM 7th Edition, Exhibit 15-22",
                             "Horizontal alignment class based on curve radius");
  t.vertical_class = codes("vertical_class", {1, 2, 3, 4, 5},
                           {"Level/gentle", "Mild grade", "Moderate grade", "Steep grade", "Severe grade"},
                           "HCM 7th Edition, Exhibit 15-11",
                           "Vertical alignment class based on grade and length");
  t.grade = range("grade", -10.0, 10.0, "%", "AASHTO Green Book, Chapter 3", "Segment grade percentage");
  t.phf = range("phf", 0.5, 1.0, "", "HCM 7th Edition, Chapter 15", "Peak hour factor");
  t.phv = range("phv", 0.0, 100.0, "%", "HCM 7th Edition, Chapter 15",
                "Percentage of heavy vehicles in traffic stream");
  // This name is the one speed_radius below names in depends_on, tying its rows to the speed
  // limit's value.
  t.speed_limit = range("spl", 15.0, 80.0, "mph", "AASHTO Green Book, Chapter 2", "Posted speed limit");
  // AASHTO Green Book Table 3-7: design speed (mi/h) -> minimum radius (ft).
  t.speed_radius = TableConstraint{"design_rad",
                                   "spl",
                                   {{15, 50.0},
                                    {20, 90.0},
                                    {25, 170.0},
                                    {30, 230.0},
                                    {35, 340.0},
                                    {40, 430.0},
                                    {45, 560.0},
                                    {50, 710.0},
                                    {55, 835.0},
                                    {60, 1000.0},
                                    {65, 1150.0},
                                    {70, 1310.0},
                                    {75, 1560.0},
                                    {80, 1810.0}},
                                   "ft",
                                   "AASHTO Green Book, Table 3-7",
                                   "Minimum curve radius for design speed"};
  t.access_point_density = range("apd", 0.0, 30.0, "points/mi", "HCM 7th Edition, Exhibit 15-6",
                                 "Access point density (driveways, intersections)");
  t.segment_length = range("length", 0.25, 3.0, "mi", "HCM 7th Edition, Exhibit 15-10",
                           "Analysis segment length");
  return c;
}

}  // namespace

const Constraints& ConstraintsTable::operator*() const {
  // Every function reaching the table goes through here, so the first one to do so runs build.
  static const Constraints table = build();  // initialised once, thread-safe
  return table;
}

std::optional<std::string> RangeConstraint::validate(double value) const {
  // Both bounds are inclusive: with grade's [-10, 10], a grade of 10 passes and 10.5 fails.
  if (min <= value && value <= max) return std::nullopt;  // NaN fails both
  return name + " = " + text::display(value) + " " + unit + " is outside valid range [" +
         text::display(min) + ", " + text::display(max) + "]. Source: " + source;
}

// A linear scan over the codes. For example, vertical_class lists codes from 1, so a value of 0
// fails there while it passes for hor_class.
std::optional<std::string> EnumConstraint::validate(std::int32_t value) const {
  for (std::int32_t v : values) {
    if (v == value) return std::nullopt;
  }
  // The list of allowed codes is built only on failure, comma-separated in table order.
  std::string list;
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (k) list += ", ";
    list += text::display(values[k]);
  }
  return name + " = " + text::display(value) + " is not a valid value. Must be one of [" + list +
         "]. Source: " + source;
}

// Dereferencing CONSTRAINTS builds the table first if no earlier use has.
std::string constraints_json() { return json::write_pretty(*CONSTRAINTS); }

std::vector<std::string> validate_two_lane_highway(
    std::optional<double> lane_width, std::optional<double> shoulder_width,
    std::optional<std::int32_t> passing_type, std::optional<std::int32_t> hor_class,
    std::optional<double> grade, std::optional<double> phf, std::optional<double> phv,
    std::optional<double> spl) {
  const TwoLaneHighwayConstraints& t = CONSTRAINTS->two_lane_highways;
  std::vector<std::string> errors;
  // A generic lambda serves both the double ranges and the integer code sets. An absent input is
  // skipped, so a call with every argument empty returns no messages.
  auto check = [&](const auto& constraint, const auto& value) {
    if (!value) return;
    if (auto message = constraint.validate(*value)) errors.push_back(std::move(*message));
  };
  // The messages come out in this call order, one per failing input.
  check(t.lane_width, lane_width);
  check(t.shoulder_width, shoulder_width);
  check(t.passing_type, passing_type);
  check(t.horizontal_class, hor_class);
  check(t.grade, grade);
  check(t.phf, phf);
  check(t.phv, phv);
  check(t.speed_limit, spl);
  return errors;
}

}  // namespace hcm::utils::constraints
