#include "hcm/urban_segments/pedestrian.hpp"

#include <cmath>
#include <cstddef>
#include <limits>

#include "hcm/utils/json/json.hpp"
#include "hcm/utils/numeric.hpp"

namespace hcm::urban_segments {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The first level whose bound the value does not exceed; NaN passes no
// bound and lands on F.
LevelOfService grade_at_most(double score, const std::array<double, 5>& bounds) {
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    if (score <= bounds[i]) return static_cast<LevelOfService>(i);
  }
  return LevelOfService::F;
}

}  // namespace

LevelOfService los_from_score(double score) { return grade_at_most(score, {2.0, 2.75, 3.5, 4.25, 5.0}); }

LevelOfService pedestrian_space_los(double space_ft2_p) {
  constexpr std::array<double, 5> kAbove{60.0, 40.0, 24.0, 15.0, 8.0};
  for (std::size_t i = 0; i < kAbove.size(); ++i) {
    if (space_ft2_p > kAbove[i]) return static_cast<LevelOfService>(i);
  }
  return LevelOfService::F;
}

double crossing_delay_score(double delay_s) {
  const auto& curve = CROSSING_DELAY_SCORE_CURVE;
  if (!(delay_s < curve.back().first)) return curve.back().second;  // 70 s or more, or NaN
  // The first point at or beyond the delay closes the segment used; a delay
  // at or below 0 uses the first segment (extrapolating below 0).
  std::size_t hi = 1;
  while (curve[hi].first < delay_s) ++hi;
  const auto [d0, s0] = curve[hi - 1];
  const auto [d1, s1] = curve[hi];
  return s0 + (s1 - s0) * (delay_s - d0) / (d1 - d0);
}

PedestrianAnalysis analyze_pedestrian(const PedestrianSegment& seg) {
  using utils::clamp_keep_nan;
  using utils::max_ignore_nan;
  PedestrianAnalysis out;

  // Step 1: effective walkway width, the fixed objects and both shy
  // distances taken off (the street-side one at least 1.5 ft).
  const double shy_inside = max_ignore_nan(seg.width_buffer_ft, 1.5);
  const double shy_outside = 3.0 * seg.prop_window + 2.0 * seg.prop_building + 1.5 * seg.prop_fence;
  const double w_e = seg.width_sidewalk_ft - seg.fixed_object_width_inside_ft - seg.fixed_object_width_outside_ft -
                     shy_inside - shy_outside;
  out.effective_sidewalk_width = max_ignore_nan(w_e, 0.0);  // NaN counts as no width

  // Step 2: flow per unit width; a walkway with no effective width is
  // saturated whatever the flow.
  const double width = out.effective_sidewalk_width;
  out.flow_per_width = width > 0.0 ? seg.ped_flow_rate / (60.0 * width) : kInf;

  // Step 3: walking speed, never below half the free-flow speed.
  const double v_p = out.flow_per_width;
  out.walking_speed =
      max_ignore_nan((1.0 - 0.00078 * (v_p * v_p)) * seg.free_flow_walk_speed, 0.5 * seg.free_flow_walk_speed);
  const double s_p = out.walking_speed;

  // Step 4: pedestrian space; no flow means unlimited space.
  out.pedestrian_space = v_p > 0.0 ? 60.0 * s_p / v_p : kInf;

  // Step 5: cross-section widths outside the through lane.
  const double w_os = seg.curb_present ? max_ignore_nan(seg.width_outside_shoulder_ft - 1.5, 0.0)
                                       : seg.width_outside_shoulder_ft;
  const double outside_sum = w_os + seg.width_bike_lane_ft + seg.width_parking_lane_ft;
  const double w_t = seg.width_outside_lane_ft + seg.width_bike_lane_ft + w_os + seg.width_parking_lane_ft;

  // Step 6: cross-section factor F_w. Light traffic on an undivided street
  // widens the outside width; a shoulder, bicycle lane or parking lane does
  // not cancel that.
  const double w_v =
      (seg.midseg_flow_rate > 160.0 || seg.median_divided) ? w_t : (2.0 - 0.005 * seg.midseg_flow_rate) * w_t;
  const double half_outside =
      outside_sum < 10.0 ? 0.5 * outside_sum : (seg.prop_parking_occupied > 0.25 ? 0.5 * outside_sum : 5.0);
  const double w_aa = clamp_keep_nan(seg.width_sidewalk_ft - seg.width_buffer_ft, 0.0, 10.0);
  const double f_sw = 6.0 - 0.3 * w_aa;
  const double f_b = seg.continuous_barrier ? 5.37 : 1.0;
  out.f_w = -1.2276 * std::log(w_aa * f_sw + seg.width_buffer_ft * f_b + 50.0 * seg.prop_parking_occupied + w_v +
                               half_outside);

  // Step 7: motorized volume and speed factors.
  out.f_v = 0.0091 * seg.midseg_flow_rate / (4.0 * seg.num_through_lanes);
  const double speed_ratio = seg.motor_running_speed / 100.0;
  out.f_s = 4.0 * (speed_ratio * speed_ratio);

  // Step 8: link score.
  out.link_score = 6.0468 + out.f_w + out.f_v + out.f_s;

  // Steps 9 and 10: walking time, total time through the downstream
  // intersection, and the travel speed in ft/s.
  const double t_w = seg.length_ft / s_p;
  const double total_time = seg.ped_delay_parallel + t_w;
  out.travel_speed = seg.length_ft / total_time;

  // Step 11: crossing score, the easier of diverting to the signalized
  // crossing and crossing where one stands.
  const double diversion = seg.dist_nearest_crossing_ft > 0.0 ? seg.dist_nearest_crossing_ft : seg.length_ft / 3.0;
  const double d_pd = seg.ped_delay_crossing_signal + 2.0 * 0.084 * diversion / s_p;
  const double score_diverted = crossing_delay_score(d_pd);
  const double score_waiting = crossing_delay_score(seg.ped_delay_crossing_uncontrolled);
  out.crossing_score = utils::min_keep_first(utils::min_keep_first(score_diverted, score_waiting), 6.0);

  // Step 12: segment score, a travel-time-weighted cubic mean of the
  // intersection score and the link score blended with the crossing score.
  const double p_mx = seg.prop_midblock_crossing;
  const double i_mix = p_mx * out.crossing_score + (1.0 - p_mx) * out.link_score;
  const double i_int = seg.ped_los_score_intersection;
  out.segment_score =
      std::cbrt((seg.ped_delay_parallel * (i_int * i_int * i_int) + t_w * (i_mix * i_mix * i_mix)) / total_time);

  // Step 13: grades (Exhibit 18-2); link and segment each take the worse of
  // their score grade and the space grade.
  const LevelOfService space_los = pedestrian_space_los(out.pedestrian_space);
  out.link_los = common::worse_of(los_from_score(out.link_score), space_los);
  out.segment_los = common::worse_of(los_from_score(out.segment_score), space_los);
  return out;
}

Result<std::string> analyze_pedestrian_segment(std::string_view config_json) {
  auto seg = utils::json::read<PedestrianSegment>(config_json);
  if (!seg) return fail("invalid pedestrian config: " + seg.error());
  if (auto ok = check_inputs(*seg); !ok) return fail(ok.error());
  return utils::json::write(analyze_pedestrian(*seg));
}

}  // namespace hcm::urban_segments
