// Urban street facilities: the HCM Chapter 16 UrbanFacility class, then the
// facility pedestrian, bicycle and transit LOS functions.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "hcm/urban_facilities/facility_modes.hpp"
#include "hcm/urban_facilities/urban_facilities.hpp"
#include "zivizodo/binding/module.hpp"
#include "zivizodo/chapters.hpp"

namespace zivizodo::urban_facilities {
namespace {

namespace b = binding;
namespace core = hcm::urban_facilities;

using core::UrbanFacility;
using hcm::common::LevelOfService;

// Parses the JSON configuration through core::from_json and returns its Result unchanged, so a
// parse or schema failure reaches the caller as that Result's error and no facility is built.
hcm::Result<UrbanFacility> make(std::string_view config_json) { return core::from_json(config_json); }

// Runs core::analyze on the facility in place. A failure is moved into a fresh hcm::fail so that
// it fits this function's void Result, and success returns an empty value. It is registered with
// b::Gil::release, so the whole core pipeline runs without the binding holding the Python lock.
hcm::Result<void> analyze(UrbanFacility& f) {
  if (auto r = core::analyze(f); !r) return hcm::fail(std::move(r.error()));
  return {};
}

// Uses the same error-repacking pattern as analyze, but calls core::aggregate, which works from
// the measures already stored on the segments. It is registered without b::Gil::release, unlike
// analyze.
hcm::Result<void> aggregate(UrbanFacility& f) {
  if (auto r = core::aggregate(f); !r) return hcm::fail(std::move(r.error()));
  return {};
}

// Counts the stored segments directly, so it gives a value before any analysis has run.
std::size_t num_segments(const UrbanFacility& f) { return f.segments.size(); }
double length_ft(const UrbanFacility& f) { return core::length_ft(f); }

// Each results getter returns nullopt while f.results is empty; the class doc expects analyze() or
// aggregate() to fill it. base_ffs_mph is wrapped in std::optional explicitly so that both
// branches of the conditional have the same type.
std::optional<double> base_ffs(const UrbanFacility& f) {
  return f.results ? std::optional<double>(f.results->base_ffs_mph) : std::nullopt;
}
std::optional<double> travel_speed(const UrbanFacility& f) {
  return f.results ? std::optional<double>(f.results->travel_speed_mph) : std::nullopt;
}
// spatial_stop_rate_stops_mi is already optional inside results, so this getter can still return
// None after results exist. The same holds for critical_vc_ratio, poorest_segment_los and
// perception_score.
std::optional<double> spatial_stop_rate(const UrbanFacility& f) {
  return f.results ? f.results->spatial_stop_rate_stops_mi : std::nullopt;
}
std::optional<double> critical_vc_ratio(const UrbanFacility& f) {
  return f.results ? f.results->critical_vc_ratio : std::nullopt;
}
// The facility LOS is wrapped like base_ffs, so it is None only when results is absent.
std::optional<LevelOfService> los(const UrbanFacility& f) {
  return f.results ? std::optional<LevelOfService>(f.results->los) : std::nullopt;
}
std::optional<LevelOfService> poorest_segment_los(const UrbanFacility& f) {
  return f.results ? f.results->poorest_segment_los : std::nullopt;
}
std::optional<double> perception_score(const UrbanFacility& f) {
  return f.results ? f.results->perception_score : std::nullopt;
}
// Reads the facility's own spillback_flags field rather than results, so whether it is None does
// not depend on analysis having run.
std::optional<std::vector<bool>> spillback_flags(const UrbanFacility& f) { return f.spillback_flags; }

// Builds one entry per segment in segment order, so the list length always equals num_segments. A
// segment whose travel_speed_mph is unset contributes None rather than being skipped, which keeps
// positions aligned with segments.
std::vector<std::optional<double>> segment_travel_speeds(const UrbanFacility& f) {
  std::vector<std::optional<double>> out;
  out.reserve(f.segments.size());
  for (const auto& s : f.segments) out.push_back(s.travel_speed_mph);
  return out;
}

// The indented writer has no failure for any record content (a non-finite
// number is written as null), so no error path exists here.
std::string to_json(const UrbanFacility& f) { return core::to_json(f); }

// Both str and repr come straight from core, so the Python text forms change only with core.
std::string str(const UrbanFacility& f) { return core::str(f); }
std::string repr(const UrbanFacility& f) { return core::repr(f); }

// Per-segment tuples of exactly three (length_ft, segment_travel_speed,
// segment_los_score) or two (length_ft, segment_transit_los_score) numbers.
hcm::Result<double> facility_pedestrian_or_bicycle_los_score(
    const std::vector<std::tuple<double, double, double>>& segments) {
  // Copies each (length, speed, score) tuple into a core::ModeSegmentScore in the same field order
  // and list order. check_inputs then runs on those core records, so validation sees exactly what
  // the score calculation receives. An empty list is passed through to the check unchanged.
  std::vector<core::ModeSegmentScore> scores;
  scores.reserve(segments.size());
  for (const auto& [length, speed, score] : segments) scores.push_back({length, speed, score});
  if (auto ok = core::check_inputs(scores); !ok) return hcm::fail(std::move(ok.error()));
  // Returns the core Result directly; the weighted combination of segment scores is computed in
  // core.
  return core::facility_pedestrian_or_bicycle_los_score(scores);
}
// The registered Python name keeps the _py suffix because the signature string below uses it. Each
// (length, score) pair becomes a core::TransitSegmentScore and is checked the same way as the
// pedestrian and bicycle path.
hcm::Result<double> facility_transit_los_score_py(const std::vector<std::tuple<double, double>>& segments) {
  std::vector<core::TransitSegmentScore> scores;
  scores.reserve(segments.size());
  for (const auto& [length, score] : segments) scores.push_back({length, score});
  if (auto ok = core::check_inputs(scores); !ok) return hcm::fail(std::move(ok.error()));
  return core::facility_transit_los_score(scores);
}
// Both the score and pedestrian_space go to check_score, so neither reaches the LOS lookup
// unchecked. The bicycle and transit variants below check only the score.
hcm::Result<LevelOfService> facility_pedestrian_los(double score, double pedestrian_space) {
  if (auto ok = core::check_score(score, pedestrian_space); !ok) return hcm::fail(std::move(ok.error()));
  return core::facility_pedestrian_los(score, pedestrian_space);
}
hcm::Result<LevelOfService> facility_bicycle_los(double score) {
  if (auto ok = core::check_score(score); !ok) return hcm::fail(std::move(ok.error()));
  return core::facility_bicycle_los(score);
}
hcm::Result<LevelOfService> facility_transit_los(double score) {
  if (auto ok = core::check_score(score); !ok) return hcm::fail(std::move(ok.error()));
  return core::facility_transit_los(score);
}

// Passed to cls.init as the class docstring for UrbanFacility.
constexpr const char* kClassDoc =
    "HCM Chapter 16 urban street facility analysis (motorized vehicle\n"
    "methodology, one direction of travel).\n"
    "\n"
    "Construct from a JSON configuration with a `segments` array of Chapter 18\n"
    "`UrbanSegment` objects (ordered upstream to downstream) plus optional\n"
    "`prop_left_turn_lanes` and `spillback_inputs`, then call analyze() (runs\n"
    "the Chapter 18 engine per segment, then aggregates) or aggregate()\n"
    "(aggregates already-supplied per-segment measures) before reading the\n"
    "results.";

// Chains init, methods, getters, str and repr on one b::Class builder, then hands it to
// b::add_class. Entries bound with getter appear as read-only attributes, while those bound with
// method must be called. That is why segment_travel_speeds needs parentheses but spillback_flags
// does not.
bool add_facility_class(PyObject* m) {
  b::Class<UrbanFacility> cls("UrbanFacility");
  cls.init<&make>("UrbanFacility(config_json)", kClassDoc)
      .method<&analyze, b::Gil::release>("analyze($self)",
                        "Run the full Chapter 16 pipeline: evaluate every segment with the\n"
                        "Chapter 18 engine, then aggregate (Equations 16-2 through 16-4,\n"
                        "Exhibit 16-3 LOS).")
      .method<&aggregate>("aggregate($self)",
                          "Aggregate the per-segment measures already present on the segments\n"
                          "(e.g., published Chapter 18 outputs) without re-running the\n"
                          "Chapter 18 engine.")
      .getter<&num_segments>("num_segments", "Number of segments on the facility.")
      .getter<&length_ft>("length_ft", "Facility length Σ L_i, ft.")
      .getter<&base_ffs>("base_free_flow_speed_mph",
                         "Facility base free-flow speed S_fo,F, mi/h (Equation 16-2).")
      .getter<&travel_speed>("travel_speed_mph", "Facility travel speed S_T,F, mi/h (Equation 16-3).")
      .getter<&spatial_stop_rate>("spatial_stop_rate", "Facility spatial stop rate H_F, stops/mi (Equation 16-4).")
      .getter<&critical_vc_ratio>("critical_vc_ratio",
                                  "Critical through-movement volume-to-capacity ratio (largest among\n"
                                  "the boundary intersections; Exhibit 16-3 footnote).")
      .getter<&los>("los", "Facility motorized vehicle LOS letter (Exhibit 16-3).")
      .getter<&poorest_segment_los>("poorest_segment_los",
                                    "LOS of the poorest-performing segment (Chapter 16 Step 4 context\n"
                                    "report).")
      .getter<&perception_score>("perception_score",
                                 "Facility automobile traveler perception score I_a (Chapter 16 Step\n"
                                 "3 with H_F and the facility P_LTL).")
      .getter<&spillback_flags>("spillback_flags",
                                "Per-segment spillback flags from the queue-storage check hook\n"
                                "(None when no spillback inputs were provided).")
      .method<&segment_travel_speeds>("segment_travel_speeds($self)",
                                      "Per-segment travel speeds, mi/h (after analyze()).")
      .method<&to_json>("to_json($self)", "Serialize the full analysis (inputs and results) to JSON.")
      .str<&str>()
      .repr<&repr>();
  // A false return here makes register_items stop before any module function is added.
  return b::add_class(m, cls);
}

}  // namespace

// The && chain short-circuits. The class is registered first, then the five functions in order,
// and the first failure returns false without adding the rest.
bool register_items(PyObject* m) {
  return add_facility_class(m) &&
         b::add_function(m, b::function<&facility_pedestrian_or_bicycle_los_score>(
                                "facility_pedestrian_or_bicycle_los_score(segments)",
                                "HCM Equations 16-7/16-8 (pedestrian) or 16-10/16-11 (bicycle): facility LOS\n"
                                "score as a travel-time-weighted generalized mean of the segment scores.\n"
                                "\n"
                                "Args:\n"
                                "    segments: list of (length_ft, segment_travel_speed, segment_los_score).\n"
                                "\n"
                                "Returns:\n"
                                "    The facility LOS score.")) &&
         b::add_function(m, b::function<&facility_transit_los_score_py>(
                                "facility_transit_los_score_py(segments)",
                                "HCM Equation 16-13: transit facility LOS score (length-weighted average of\n"
                                "the segment transit scores).\n"
                                "\n"
                                "Args:\n"
                                "    segments: list of (length_ft, segment_transit_los_score).")) &&
         b::add_function(m, b::function<&facility_pedestrian_los>(
                                "facility_pedestrian_los(score, pedestrian_space)",
                                "Facility pedestrian LOS letter - Exhibit 16-4 (worse of the score-based and\n"
                                "average-pedestrian-space LOS).")) &&
         b::add_function(m, b::function<&facility_bicycle_los>(
                                "facility_bicycle_los(score)",
                                "Facility bicycle LOS letter - Exhibit 16-5, from the bicycle LOS score.")) &&
         b::add_function(m, b::function<&facility_transit_los>(
                                "facility_transit_los(score)",
                                "Facility transit LOS letter - Exhibit 16-5, from the transit LOS score."));
}

}  // namespace zivizodo::urban_facilities
