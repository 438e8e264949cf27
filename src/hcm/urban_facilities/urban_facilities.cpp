/*
 * Reads, writes and analyzes an urban street facility built from its segments. `analyze` checks
 * the profile workload and every input, runs each segment's analysis on a copy, then `aggregate`
 * combines the segment results into facility speeds, stop rate, perception score, critical v/c,
 * LOS and optional spillback flags. The original is replaced only when every step succeeds.
 * `from_json` follows the read with `restore_unbounded`, which puts back the infinities that a
 * document wrote as null.
 */
#include "hcm/urban_facilities/urban_facilities.hpp"

#include <limits>
#include <string>
#include <utility>

#include "hcm/urban_segments/exhibits.hpp"
#include "hcm/utils/json/json.hpp"
#include "hcm/utils/numeric.hpp"
#include "hcm/utils/ranges.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::urban_facilities {
namespace {

namespace json = utils::json;
namespace text = utils::text;

// What the aggregation reads of one segment.
struct SegmentSummary {
  double length_ft;                     // L_i
  double base_ffs_mph;                  // S_fo,i
  double travel_speed_mph;              // S_T,i
  std::optional<double> stop_rate;      // H_i
  std::optional<double> vc_ratio;
  std::optional<LevelOfService> los;
};

// Builds messages such as "segment 2: length must be positive", using the loop's zero-based index.
std::string segment_message(std::size_t i, std::string_view what) {
  return "segment " + std::to_string(i) + ": " + std::string(what);
}

}  // namespace

Result<UrbanFacility> read_urban_facility(std::string_view text) { return json::read<UrbanFacility>(text); }

Result<UrbanFacility> from_json(std::string_view text) {
  auto facility = read_urban_facility(text);
  if (!facility) return fail("invalid UrbanFacility JSON: " + facility.error());
  restore_unbounded(*facility);
  return facility;
}

void restore_unbounded(UrbanFacility& facility) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // These are set when any segment, after its own restore, reads back an unbounded v/c or stop
  // rate.
  bool unbounded_vc = false;
  bool unbounded_stops = false;
  for (UrbanSegment& s : facility.segments) {
    urban_segments::restore_unbounded(s);
    unbounded_vc = unbounded_vc || s.vc_ratio == inf;
    unbounded_stops = unbounded_stops || s.spatial_stop_rate_stops_mi == inf;
  }
  // Without facility results, only the segments are restored.
  if (!facility.results) return;
  FacilityResults& r = *facility.results;
  // The critical v/c is the largest of the segments'; null beside a
  // segment whose v/c is unbounded, it is that one.
  if (!r.critical_vc_ratio && unbounded_vc) r.critical_vc_ratio = inf;
  // H_F, the length-weighted mean of every segment's H_i, is unbounded with
  // one of them; the perception score it gives is finite and written.
  if (!r.spatial_stop_rate_stops_mi && unbounded_stops) {
    // `aggregate` writes H_F only when every segment has an H_i, so a null is taken as +inf only
    // then. Otherwise it stands for absent.
    bool every = true;
    for (const UrbanSegment& s : facility.segments) every = every && s.spatial_stop_rate_stops_mi.has_value();
    if (every) r.spatial_stop_rate_stops_mi = inf;
  }
}

std::string to_json(const UrbanFacility& facility) { return json::write_pretty(facility); }

// Sum of the segment lengths; 0 for a facility with no segments.
double length_ft(const UrbanFacility& facility) {
  double total = 0.0;
  for (const UrbanSegment& s : facility.segments) total += s.segment_length_ft;
  return total;
}

std::string str(const UrbanFacility& facility) {
  return "Urban street facility with " + std::to_string(facility.segments.size()) + " segments";
}

std::string repr(const UrbanFacility& facility) {
  std::optional<LevelOfService> los;
  if (facility.results) los = facility.results->los;
  return "UrbanFacility(segments=" + std::to_string(facility.segments.size()) +
         ", length=" + text::display(length_ft(facility)) + " ft, los=" + common::debug(los) + ")";
}

// The first test keeps a storage of 0 from being a divisor. Example: 8 veh × 25 ft = 200 ft of
// queue spills back into 180 ft of storage (ratio 1.11), but not into 200 ft, where the ratio is
// exactly 1.
bool spills_back(const SpillbackCheckInput& input) {
  return input.available_storage_ft <= 0.0 ||
         input.back_of_queue_veh_ln * input.avg_vehicle_spacing_ft / input.available_storage_ft > 1.0;
}

Result<FacilityResults> aggregate(UrbanFacility& facility) {
  // Every segment's summary is taken before any value is tested.
  std::vector<SegmentSummary> summaries;
  summaries.reserve(facility.segments.size());
  for (std::size_t i = 0; i < facility.segments.size(); ++i) {
    const UrbanSegment& s = facility.segments[i];
    // Both speeds must already be computed for every segment, so this reads results that `analyze`
    // writes first.
    if (!s.base_ffs_mph) return fail(segment_message(i, "base free-flow speed not computed"));
    if (!s.travel_speed_mph) return fail(segment_message(i, "travel speed not computed"));
    summaries.push_back({s.segment_length_ft, *s.base_ffs_mph, *s.travel_speed_mph, s.spatial_stop_rate_stops_mi,
                         s.vc_ratio, s.los});
  }
  // An empty list passes the loop above and is refused here.
  if (summaries.empty()) return fail("facility must contain at least one segment");
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    const SegmentSummary& s = summaries[i];
    if (s.length_ft <= 0.0) return fail(segment_message(i, "length must be positive"));
    if (s.base_ffs_mph <= 0.0 || s.travel_speed_mph <= 0.0) {
      return fail(segment_message(i, "speeds must be positive"));
    }
  }

  // Summing L/S and dividing the length by the sum gives length-weighted harmonic means of the
  // speeds.
  double length = 0.0;
  double base_time = 0.0;     // Σ L_i / S_fo,i
  double travel_time = 0.0;   // Σ L_i / S_T,i
  double stops = 0.0;         // Σ L_i H_i
  bool every_stop_rate = true;
  std::optional<double> critical_vc;
  std::optional<LevelOfService> poorest;
  for (const SegmentSummary& s : summaries) {
    length += s.length_ft;
    base_time += s.length_ft / s.base_ffs_mph;
    travel_time += s.length_ft / s.travel_speed_mph;
    if (s.stop_rate) {
      stops += s.length_ft * *s.stop_rate;
    } else {
      every_stop_rate = false;
    }
    // The critical v/c is the largest among the segments that have one; it stays absent when none
    // has.
    if (s.vc_ratio) critical_vc = critical_vc ? utils::max_ignore_nan(*critical_vc, *s.vc_ratio) : *s.vc_ratio;
    // The poorest LOS is the worst letter among the segments that have one.
    if (s.los) poorest = poorest ? common::worse_of(*poorest, *s.los) : *s.los;
  }

  FacilityResults r;
  r.length_ft = length;
  r.base_ffs_mph = length / base_time;         // Equation 16-2
  // Example: 1000 ft at 30 mph plus 1000 ft at 20 mph gives 2000 / 83.33 = 24 mph, not the plain
  // mean of 25.
  r.travel_speed_mph = length / travel_time;   // Equation 16-3
  // One segment without H_i leaves H_F absent, and with it the perception score.
  if (every_stop_rate) r.spatial_stop_rate_stops_mi = stops / length;  // Equation 16-4
  if (r.spatial_stop_rate_stops_mi && facility.prop_left_turn_lanes) {
    r.perception_score =
        urban_segments::perception_score(*facility.prop_left_turn_lanes, *r.spatial_stop_rate_stops_mi);
  }
  r.critical_vc_ratio = critical_vc;
  r.poorest_segment_los = poorest;
  // Exhibit 16-3 grades the facility on the Exhibit 18-1 thresholds.
  r.los = urban_segments::exhibit_18_1_los(critical_vc && *critical_vc > 1.0, r.travel_speed_mph, r.base_ffs_mph);
  // The length in ft is converted to miles and divided by mph for hours, then multiplied by 3600.
  // Example: 2000 ft at 24 mph gives 3600 × 2000 / (5280 × 24) ≈ 56.8 s.
  r.travel_time_s = 3600.0 * length / (5280.0 * r.travel_speed_mph);
  r.base_free_flow_travel_time_s = 3600.0 * length / (5280.0 * r.base_ffs_mph);

  std::optional<std::vector<bool>> flags;
  if (facility.spillback_inputs) {
    const auto& inputs = *facility.spillback_inputs;
    // There must be exactly one spillback input per segment. A mismatch fails before anything is
    // written.
    if (inputs.size() != summaries.size()) {
      return fail("spillback_inputs has " + std::to_string(inputs.size()) + " entries for " +
                  std::to_string(summaries.size()) + " segments");
    }
    flags.emplace();
    flags->reserve(inputs.size());
    for (const SpillbackCheckInput& input : inputs) flags->push_back(spills_back(input));
  }

  // Commit only now: a failure above leaves the record as it was.
  facility.results = r;
  // Without spillback inputs, `spillback_flags` keeps whatever the record held.
  if (flags) facility.spillback_flags = std::move(flags);
  return r;
}

ProfileWork profile_work(const UrbanFacility& facility) {
  ProfileWork work;
  for (const UrbanSegment& s : facility.segments) {
    const auto steps = urban_segments::profile_movement_steps(s);
    // Counting stops at the first segment with no step count, so later segments are not counted.
    if (!steps) break;
    // At most 10^7 of each per segment: no overflow.
    work.movement_steps += *steps;
    // Only segments with at least one movement step count toward `segments`.
    if (*steps > 0) ++work.segments;
  }
  return work;
}

Result<void> check_profile_work(const UrbanFacility& facility) {
  const ProfileWork work = profile_work(facility);
  const std::string segments = "upstream_discharge_profiles: " + text::display(work.segments) + " segments with ";
  // The limit applies to the total over all counted segments, not per segment.
  if (work.movement_steps > kMaxProfileMovementSteps) {
    return fail(segments + text::display(work.movement_steps) +
                " movement steps in all (each segment's movements x its cycle_length_s / flow_profile_time_step_s "
                "time steps) exceed the limit of " +
                text::display(kMaxProfileMovementSteps));
  }
  return {};
}

Result<void> check_inputs(const UrbanFacility& facility) {
  for (std::size_t i = 0; i < facility.segments.size(); ++i) {
    // A segment's own refusal is returned at once, prefixed with its index. The facility-level
    // ranges below are not reached in that case.
    if (auto ok = urban_segments::check_inputs(facility.segments[i]); !ok) return fail(segment_message(i, ok.error()));
  }
  utils::RangeCheck c;
  c("prop_left_turn_lanes", facility.prop_left_turn_lanes, utils::kFraction);
  if (facility.spillback_inputs) {
    for (const SpillbackCheckInput& s : *facility.spillback_inputs) {
      // All spillback entries are checked in the same RangeCheck, whose result follows once every
      // entry is added.
      c("available_storage_ft", s.available_storage_ft, utils::kNonNegative)
       ("back_of_queue_veh_ln", s.back_of_queue_veh_ln, utils::kNonNegative)
       ("avg_vehicle_spacing_ft", s.avg_vehicle_spacing_ft, utils::kPositive);
    }
  }
  return c.result();
}

Result<FacilityResults> analyze(UrbanFacility& facility) {
  // The workload limit is tested before any input range, so an oversized profile is refused first.
  if (auto ok = check_profile_work(facility); !ok) return fail(std::move(ok.error()));
  // Every segment is checked before any is analysed, and the segments are
  // analysed aside: a refusal leaves the facility as it was.
  if (auto ok = check_inputs(facility); !ok) return fail(std::move(ok.error()));
  // Segment analysis writes into the segments, so it runs on this copy. A segment failure or an
  // aggregate failure returns with `facility` untouched.
  UrbanFacility work = facility;
  for (std::size_t i = 0; i < work.segments.size(); ++i) {
    if (auto ok = urban_segments::analyze(work.segments[i]); !ok) return fail(segment_message(i, ok.error()));
  }
  auto results = aggregate(work);
  if (!results) return results;
  // The analysed segments, the results and any spillback flags that `aggregate` wrote into `work`
  // replace the facility together.
  facility = std::move(work);
  return results;
}

}  // namespace hcm::urban_facilities
