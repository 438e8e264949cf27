#pragma once
// Published valid input ranges for the two-lane highway inputs (HCM Chapter
// 15 with AASHTO geometric-design sources). Advisory: the two-lane highway
// procedures do not consult it.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hcm/utils/json/describe.hpp"

namespace hcm::utils::constraints {

// A closed interval [min, max]; NaN is outside.
struct RangeConstraint {
  std::string name;
  double min = 0.0;
  double max = 0.0;
  std::string unit;
  std::string source;
  std::string description;

  // The violation message, or none when min <= value <= max.
  std::optional<std::string> validate(double value) const;
};
HCM_FIELDS(RangeConstraint, name, min, max, unit, source, description)

// A fixed set of integer codes with a label each.
struct EnumConstraint {
  std::string name;
  std::vector<std::int32_t> values;
  std::vector<std::string> labels;
  std::string source;
  std::string description;

  std::optional<std::string> validate(std::int32_t value) const;
};
HCM_FIELDS(EnumConstraint, name, values, labels, source, description)

// Rows (key, value) selected by the value of the constraint `depends_on`.
struct TableConstraint {
  std::string name;
  std::string depends_on;
  std::vector<std::pair<std::int32_t, double>> table;
  std::string unit;
  std::string source;
  std::string description;
};
HCM_FIELDS(TableConstraint, name, depends_on, table, unit, source, description)

struct TwoLaneHighwayConstraints {
  RangeConstraint lane_width;
  RangeConstraint shoulder_width;
  EnumConstraint passing_type;
  EnumConstraint horizontal_class;
  EnumConstraint vertical_class;
  RangeConstraint grade;
  RangeConstraint phf;
  RangeConstraint phv;
  RangeConstraint speed_limit;
  TableConstraint speed_radius;
  RangeConstraint access_point_density;
  RangeConstraint segment_length;
};
HCM_FIELDS(TwoLaneHighwayConstraints, lane_width, shoulder_width, passing_type, horizontal_class,
           vertical_class, grade, phf, phv, speed_limit, speed_radius, access_point_density,
           segment_length)

struct Constraints {
  std::string version;
  TwoLaneHighwayConstraints two_lane_highways;
};
HCM_FIELDS(Constraints, version, two_lane_highways)

// The process-wide table, built on first use (concurrent first uses build
// it once) and never changed: CONSTRAINTS->two_lane_highways.phf.
struct ConstraintsTable {
  const Constraints& operator*() const;
  const Constraints* operator->() const { return &**this; }
};
inline constexpr ConstraintsTable CONSTRAINTS{};

// The whole table as two-space indented JSON.
std::string constraints_json();

// Checks the given inputs, in this order, and returns one message per
// violation: lane_width, shoulder_width, passing_type, hor_class, grade,
// phf, phv, spl.
std::vector<std::string> validate_two_lane_highway(
    std::optional<double> lane_width, std::optional<double> shoulder_width,
    std::optional<std::int32_t> passing_type, std::optional<std::int32_t> hor_class,
    std::optional<double> grade, std::optional<double> phf, std::optional<double> phv,
    std::optional<double> spl);

}  // namespace hcm::utils::constraints
