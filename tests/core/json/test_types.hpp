#pragma once
// Records of every member kind the JSON engine supports, for the engine's tests.
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "hcm/common/city_type.hpp"
#include "hcm/common/level_of_service.hpp"
#include "hcm/utils/json/json.hpp"
#include "hcm/utils/text.hpp"

namespace jt {

namespace json = hcm::utils::json;
using hcm::common::CityType;
using hcm::common::LevelOfService;

// All fields optional with defaults (the usual input record).
struct Zone {
  std::uint32_t total_lanes = 3;
  std::uint32_t open_lanes = 2;
  bool soft_barrier = false;
  double lateral_ft = 6.0;
  std::optional<double> limit;
};
HCM_FIELDS(Zone, total_lanes, open_lanes, soft_barrier, lateral_ft, limit)

// Every field required (a result record).
struct Perf {
  double speed = 0.0;
  LevelOfService los = LevelOfService::A;
  double vhd = 0.0;
};
HCM_FIELDS(Perf, HCM_REQUIRED(speed), HCM_REQUIRED(los), HCM_REQUIRED(vhd))

// A required field after a defaulted one, an optional one required in the
// array form, a renamed key and result floats.
struct Mixed {
  bool three_leg = false;
  std::uint32_t lanes = 0;
  std::optional<double> capacity;
  double renamed = 1.0;
  double delay = 0.0;
  std::vector<std::vector<double>> ratio;
};
HCM_FIELDS(Mixed, three_leg, HCM_REQUIRED(lanes), HCM_REQUIRED(capacity),
           HCM_RENAMED(renamed, "other_key"), HCM_RESULT(delay), HCM_RESULT(ratio))

struct Empty {};
HCM_FIELDS(Empty)

// A field whose codec leaves it out at 1 (a key added to a document whose
// texts must not change), first in its record.
struct OneUnlessMore {
  static bool read(json::Reader& r, std::uint32_t& v) { return json::read_value(r, v); }
  static void write(json::Writer& w, const std::uint32_t& v) { json::write_value(w, v); }
  static bool omit(const std::uint32_t& v) { return v == 1; }
};
struct Ramp {
  std::uint32_t ramp_lanes = 1;
  double ffs = 40.0;
};
HCM_FIELDS(Ramp, HCM_FIELD(ramp_lanes, json::with<OneUnlessMore>), ffs)

enum class Color : std::uint8_t { Red, Green, Blue };
HCM_ENUM(Color, Red, Green, Blue)

// Externally tagged: two unit alternatives, a struct and a newtype one.
struct Exclusive {};
struct Shared {};
struct SharedShortPocket {
  std::uint32_t storage_veh = 0;
};
HCM_FIELDS(SharedShortPocket, HCM_REQUIRED(storage_veh))
using Config = std::variant<Exclusive, Shared, SharedShortPocket, Zone>;
HCM_VARIANT(Config, Exclusive, Shared, SharedShortPocket, HCM_NEWTYPE(Yield, Zone))

// Internally tagged by "type".
struct Provided {
  double control_delay_s = 0.0;
  bool vc_gt_1 = false;
  bool rq_gt_1 = false;
};
HCM_FIELDS(Provided, HCM_REQUIRED(control_delay_s), vc_gt_1, rq_gt_1)
struct Stop {
  double flow_veh_h = 0.0;
  double critical_headway_s = 0.0;
  std::optional<double> storage_ft;
  double queue_spacing_ft = 25.0;
};
HCM_FIELDS(Stop, HCM_REQUIRED(flow_veh_h), HCM_REQUIRED(critical_headway_s), storage_ft, queue_spacing_ft)
struct Merge {};
using Step = std::variant<Provided, Stop, Merge>;
HCM_TAGGED_VARIANT(Step, "type", HCM_ALT("provided", Provided), HCM_ALT("stop", Stop), HCM_ALT("merge", Merge))

// A field with a codec of its own: upper-case text in the document.
struct UpperCase {
  static bool read(json::Reader& r, std::string& s) {
    if (!json::read_value(r, s)) return false;
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return true;
  }
  static void write(json::Writer& w, const std::string& s) {
    std::string up = s;
    for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    w.string(up);
  }
};

// A type with a JSON form of its own: a grade written as "3.5%".
struct Grade {
  double pct = 0.0;
  bool operator==(const Grade&) const = default;  // json::equal compares such types with ==
};
inline std::string_view hcm_json_expecting(json::tag<Grade>) { return "a percentage such as \"3.5%\""; }
inline bool hcm_json_read(json::Reader& r, Grade& g) {
  std::string s;
  if (!json::read_value(r, s)) return false;
  const char* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, g.pct);
  if (ec == std::errc() && p + 1 == end && *p == '%') return true;
  r.invalid_value("string \"" + s + "\"", json::expecting<Grade>());
  r.fix_position();
  return false;
}
inline void hcm_json_write(json::Writer& w, const Grade& g) {
  w.string(hcm::utils::text::display(g.pct) + "%");
}

// Every member kind at once.
struct Everything {
  double f64 = 0.5;
  float f32 = 1.5f;
  std::uint8_t u8 = 1;
  std::uint16_t u16 = 2;
  std::uint32_t u32 = 3;
  std::uint64_t u64 = 4;
  std::int8_t i8 = -1;
  std::int16_t i16 = -2;
  std::int32_t i32 = -3;
  std::int64_t i64 = -4;
  bool flag = true;
  std::string text = "plain";
  char letter = 'C';
  char32_t glyph = U'\u00e9';
  std::optional<double> maybe;
  std::optional<Zone> zone;
  Perf perf;
  std::vector<double> list;
  std::vector<std::vector<double>> matrix;
  std::vector<std::vector<bool>> flags;
  std::vector<std::vector<std::optional<LevelOfService>>> los_matrix;
  std::array<double, 3> triple{};
  std::pair<std::int32_t, double> row{15, 50.0};
  std::tuple<std::string, bool> tuple{"t", false};
  Color color = Color::Green;
  CityType city = CityType::Urban;
  std::optional<LevelOfService> level;
  Config config;
  std::vector<Step> steps;
  Empty empty;
  std::string shout = "quiet";
  double result = 0.0;
  Grade grade{-2.5};
};
HCM_FIELDS(Everything, f64, f32, u8, u16, u32, u64, i8, i16, i32, i64, flag, text, letter, glyph,
           maybe, zone, perf, list, matrix, flags, los_matrix, triple, row, tuple, color, city,
           level, config, steps, empty, HCM_FIELD(shout, json::with<UpperCase>), HCM_RESULT(result), grade)

// "ok <compact rewrite>" or "error <message>".
template <class T>
std::string outcome(std::string_view text) {
  auto r = json::read<T>(text);
  if (!r) return "error " + r.error();
  return "ok " + json::write(*r);
}

}  // namespace jt
