// HCM Chapter 24 bicycle LOS on off-street paths: flow rates by mode,
// effective lanes, delayed passings, the BLOS score and the low-volume
// adjustment. The passing, meeting and delayed-passing models are in
// bicycle_events.cpp.
#include <array>
#include <cstddef>
#include <string>

#include "hcm/offstreet_pedbike/offstreet_pedbike.hpp"
#include "hcm/utils/numeric.hpp"
#include "hcm/utils/ranges.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::offstreet_pedbike {
namespace {

namespace text = utils::text;

// Equation 24-35 coefficients.
constexpr double kEventsCoefficient = -0.00809;
// The score starts from this constant and subtracts the width, centerline and delayed-passing
// terms from it after adding the events term.
constexpr double kScoreConstant = 5.446;
constexpr double kWidthCoefficient = 15.86;
constexpr double kCenterlineTerm = 0.287;
// The delayed-passing term is 0.5 DP_m capped here, so a DP_m above 3 per minute lowers the score
// no further.
constexpr double kMaxDelayedPassingTerm = 1.5;

// Lower bounds of the BLOS score for LOS A to E (strict: a score of exactly
// 4 is B).
constexpr std::array<double, 5> kBlosBounds{4.0, 3.5, 3.0, 2.5, 2.0};

// Bounds are tried from highest to lowest, and the first one the score exceeds gives 'A' + i. For
// example, 3.2 exceeds neither 4.0 nor 3.5 but does exceed 3.0 at i = 2, giving 'C'. A NaN score
// exceeds no bound and grades 'F'.
char grade_score(double score) {
  for (std::size_t i = 0; i < kBlosBounds.size(); ++i)
    if (score > kBlosBounds[i]) return static_cast<char>('A' + i);
  return 'F';
}

// Low-volume paths: weighted events per minute at or below which a path is
// A, and at or below which it is at worst B.
constexpr double kLowVolumeA = 5.0;
constexpr double kLowVolumeB = 10.0;

// An absent list passes; only a given list of the wrong length fails.
Result<void> check_mode_list(const std::optional<std::vector<double>>& values, std::string_view name) {
  if (values && values->size() != kModes)
    return fail(std::string(name) + " must contain exactly " + text::display(kModes) +
                " values (bicycle, pedestrian, runner, inline skater, child bicyclist)");
  return {};
}

}  // namespace

Result<OffStreetBicycleFacility> make_off_street_bicycle_facility(
    double path_width, double segment_length, bool has_centerline, std::optional<double> two_way_demand,
    std::optional<double> directional_split, std::optional<double> phf, std::optional<double> subject_demand,
    std::optional<double> opposing_demand, bool is_one_way, const std::optional<std::vector<double>>& mode_splits,
    const std::optional<std::vector<double>>& mode_speeds, const std::optional<std::vector<double>>& mode_speed_sds) {
  // The lengths are checked before any copy, so the copy loop below can index all five entries.
  if (auto r = check_mode_list(mode_splits, "mode_splits"); !r) return fail(r.error());
  if (auto r = check_mode_list(mode_speeds, "mode_speeds"); !r) return fail(r.error());
  if (auto r = check_mode_list(mode_speed_sds, "mode_speed_sds"); !r) return fail(r.error());
  // The integrations take one step per 0.01 mi; an infinite or absurd length
  // would never finish.
  if (segment_length > kMaxSegmentLengthMi)
    return fail("segment_length " + text::display(segment_length) + " mi exceeds the limit of " +
                text::display(kMaxSegmentLengthMi) + " mi");

  // The record is filled before the range checks, so the checks see the defaults (split 0.5, PHF
  // 0.85, default modes) as well as the given values.
  OffStreetBicycleFacility f;
  f.two_way_demand = two_way_demand;
  f.subject_demand = subject_demand;
  f.opposing_demand = opposing_demand;
  f.path_width = path_width;
  f.segment_length = segment_length;
  f.directional_split = directional_split.value_or(0.5);
  f.phf = phf.value_or(0.85);
  for (std::size_t i = 0; i < kModes; ++i) {
    if (mode_splits) f.modes[i].share = (*mode_splits)[i];
    if (mode_speeds) f.modes[i].mean_speed = (*mode_speeds)[i];
    if (mode_speed_sds) f.modes[i].speed_sd = (*mode_speed_sds)[i];
  }
  f.has_centerline = has_centerline;
  f.is_one_way = is_one_way;
  utils::RangeCheck c;
  c("path_width", f.path_width, utils::kPositive)("segment_length", f.segment_length, utils::kPositive)
   ("two_way_demand", f.two_way_demand, utils::kNonNegative)("directional_split", f.directional_split, utils::kFraction)
   ("phf", f.phf, utils::kPeakHourFactor)("subject_demand", f.subject_demand, utils::kNonNegative)
   ("opposing_demand", f.opposing_demand, utils::kNonNegative);
  for (const auto& m : f.modes) {
    c("mode_splits", m.share, utils::kFraction)("mode_speeds", m.mean_speed, utils::kNonNegative)
     ("mode_speed_sds", m.speed_sd, utils::kNonNegative);
  }
  if (auto ok = c.result(); !ok) return fail(ok.error());
  return f;
}

// A given subject or opposing demand overrides its share of the two-way demand. For example, q =
// 400, D = 0.5, PHF 0.85 and bicycle share 0.55 give 200 x 0.55 / 0.85, about 129.4 users/h. A
// one-way path keeps opposing flows at 0 even when opposing_demand is given. A PHF of 0 or less
// leaves every flow at 0.
std::pair<ModeValues, ModeValues> calculate_directional_flow_rates(OffStreetBicycleFacility& f) {
  const double q = f.two_way_demand.value_or(0.0);
  const double subject = f.subject_demand ? *f.subject_demand : q * f.directional_split;
  double opposing = 0.0;
  if (!f.is_one_way) opposing = f.opposing_demand ? *f.opposing_demand : q * (1.0 - f.directional_split);
  ModeValues v_s{};
  ModeValues v_o{};
  if (f.phf > 0.0) {
    for (std::size_t i = 0; i < kModes; ++i) {
      v_s[i] = subject * f.modes[i].share / f.phf;
      v_o[i] = opposing * f.modes[i].share / f.phf;
    }
  }
  // The stored lists become the flows read by the passing, meeting and delayed-passing models.
  f.subject_flow_rates = v_s;
  f.opposing_flow_rates = v_o;
  return {v_s, v_o};
}

std::uint8_t determine_number_of_effective_lanes(OffStreetBicycleFacility& f) {
  // A NaN width fails both comparisons and keeps 4. For example, 12 ft gives 3 lanes.
  std::uint8_t lanes = 4;  // also for a width that is not a number
  if (f.path_width < 11.0)
    lanes = 2;
  else if (f.path_width < 15.0)
    lanes = 3;
  f.effective_lanes = lanes;
  return lanes;
}

double calculate_delayed_passings_per_minute(OffStreetBicycleFacility& f) {
  // Stored A_T and P_Tds are reused as they are, even if the inputs changed after they were
  // computed.
  const double a_t = f.active_passings_per_minute ? *f.active_passings_per_minute
                                                  : calculate_active_passings_per_minute(f);
  const double p_tds = f.probability_delayed_passing ? *f.probability_delayed_passing
                                                     : calculate_probability_of_delayed_passing(f);
  const double dp_m = a_t * p_tds * f.phf;
  f.delayed_passings_per_minute = dp_m;
  return dp_m;
}

double determine_blos(OffStreetBicycleFacility& f) {
  const double a_t = f.active_passings_per_minute ? *f.active_passings_per_minute
                                                  : calculate_active_passings_per_minute(f);
  const double m_t = f.meetings_per_minute ? *f.meetings_per_minute : calculate_meetings_per_minute(f);
  const double dp_m = f.delayed_passings_per_minute ? *f.delayed_passings_per_minute
                                                    : calculate_delayed_passings_per_minute(f);
  // Each active passing weighs ten times a meeting.
  const double e = 10.0 * a_t + m_t;
  f.weighted_events_per_minute = e;
  // Example: W = 10 ft gives 1.586. A width of 0 or less drops this term.
  const double w = f.path_width > 0.0 ? (1.0 / f.path_width) * kWidthCoefficient : 0.0;
  const double c = f.has_centerline ? kCenterlineTerm : 0.0;
  // Example: E = 50, W = 10, no centerline and DP_m = 1 give 5.0415 - 1.586 - 0.5, which is
  // 2.9555, graded 'D'.
  const double score = ((kEventsCoefficient * e + kScoreConstant) - w) - c -
                       utils::min_ignore_nan(0.5 * dp_m, kMaxDelayedPassingTerm);
  f.blos_score = score;
  f.los = grade_score(score);
  return score;
}

char adjust_los_for_low_volume_paths(OffStreetBicycleFacility& f) {
  // determine_blos also stores E and the letter that are read just below.
  if (!f.blos_score) determine_blos(f);
  const double e = f.weighted_events_per_minute.value_or(0.0);
  char los = f.los ? *f.los : grade_score(*f.blos_score);
  // E <= 5 forces 'A' whatever the score. Otherwise E <= 10 lifts a worse letter to 'B', so E = 8
  // with a 'D' score becomes 'B', while an 'A' stays 'A'.
  if (e <= kLowVolumeA)
    los = 'A';
  else if (e <= kLowVolumeB && los != 'A')
    los = 'B';
  f.los = los;
  return los;
}

// The order matters: lanes are set before P_Tds so it uses the current width, and steps 6 to 8
// then reuse the values this run has just stored.
char analyze(OffStreetBicycleFacility& f) {
  calculate_directional_flow_rates(f);
  calculate_active_passings_per_minute(f);
  calculate_meetings_per_minute(f);
  determine_number_of_effective_lanes(f);
  calculate_probability_of_delayed_passing(f);
  calculate_delayed_passings_per_minute(f);
  determine_blos(f);
  return adjust_los_for_low_volume_paths(f);
}

// Width prints with one decimal and length with two; absent results print through text::debug.
std::string repr(const OffStreetBicycleFacility& f) {
  return "OffStreetBicycleFacility(width=" + text::fixed(f.path_width, 1) +
         " ft, length=" + text::fixed(f.segment_length, 2) + " mi, blos=" + text::debug(f.blos_score) +
         ", los=" + text::debug(f.los) + ")";
}

}  // namespace hcm::offstreet_pedbike
