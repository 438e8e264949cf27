#include "hcm/urban_segments/bicycle.hpp"

#include <cmath>

#include "hcm/urban_segments/pedestrian.hpp"
#include "hcm/utils/json/json.hpp"
#include "hcm/utils/numeric.hpp"

namespace hcm::urban_segments {

BicycleAnalysis analyze_bicycle(const BicycleSegment& seg) {
  using utils::max_ignore_nan;
  BicycleAnalysis out;

  // Step 1: running time over the segment.
  out.running_time_s = 3600.0 * seg.length_ft / (5280.0 * seg.bicycle_running_speed);

  // Steps 2 and 3: effective shoulder, total outside width (an occupied
  // parking lane is not ridden) and its volume adjustment.
  const double w_os = seg.curb_present ? max_ignore_nan(seg.width_outside_shoulder_ft - 1.5, 0.0)
                                       : seg.width_outside_shoulder_ft;
  const double w_t = seg.prop_parking_occupied > 0.0
                         ? seg.width_outside_lane_ft + seg.width_bike_lane_ft + w_os
                         : seg.width_outside_lane_ft + seg.width_bike_lane_ft + w_os + seg.width_parking_lane_ft;
  const double w_v =
      (seg.midseg_flow_rate > 160.0 || seg.median_divided) ? w_t : (2.0 - 0.005 * seg.midseg_flow_rate) * w_t;

  // Step 4: effective width. The outside sum keeps the parking lane even
  // when it is occupied: the occupancy term takes its share back.
  const double outside_sum = seg.width_bike_lane_ft + w_os + seg.width_parking_lane_ft;
  const double w_e = outside_sum < 4.0 ? w_v - 10.0 * seg.prop_parking_occupied
                                       : w_v + outside_sum - 20.0 * seg.prop_parking_occupied;
  out.effective_width = max_ignore_nan(w_e, 0.0);  // NaN counts as no width

  // Step 5: heavy-vehicle-adjusted flow, running speed held to 21 mi/h at
  // least, and the heavy-vehicle term (capped at its 50 percent value while
  // the adjusted flow is light).
  const double p_hv = seg.pct_heavy_vehicles;
  const double v_ma = seg.midseg_flow_rate * (1.0 - 0.01 * p_hv);
  const double s_ra = max_ignore_nan(seg.motor_running_speed, 21.0);
  const double hv_term = (p_hv > 50.0 && v_ma < 200.0) ? 6.19 : 1.0 + 0.1038 * p_hv;

  // Steps 6 and 7: cross-section, volume, speed and pavement factors.
  out.f_w = -0.005 * (out.effective_width * out.effective_width);
  const double lane_flow = 4.0 * seg.num_through_lanes;
  out.f_v = 0.507 * std::log(max_ignore_nan(seg.midseg_flow_rate, lane_flow) / lane_flow);
  out.f_s = 0.199 * (1.1199 * std::log(s_ra - 20.0) + 0.8103) * (hv_term * hv_term);
  out.f_p = 7.066 / (seg.pavement_condition * seg.pavement_condition);

  // Step 8: link score.
  out.link_score = 0.76 + out.f_w + out.f_v + out.f_s + out.f_p;

  // Step 9: access-point factor from the right-side access density per mile.
  out.f_c = 0.035 * (seg.num_access_points_right * 5280.0 / seg.length_ft - 20.0);

  // Step 10: segment score, a cubic mean of the intersection and link
  // scores (each raised by 1) weighted by the time spent at each.
  const double d_b = seg.bicycle_control_delay;
  const double t_r = out.running_time_s;
  const double at_int = seg.bicycle_los_score_intersection + 1.0;
  const double on_link = out.f_c + out.link_score + 1.0;
  out.segment_score =
      0.75 * std::cbrt((d_b * (at_int * at_int * at_int) + t_r * (on_link * on_link * on_link)) / (d_b + t_r)) +
      0.125;

  // Step 11: travel speed through the downstream intersection, mi/h.
  out.travel_speed = 3600.0 * seg.length_ft / ((d_b + t_r) * 5280.0);

  // Step 12: grades.
  out.link_los = los_from_score(out.link_score);
  out.segment_los = los_from_score(out.segment_score);
  return out;
}

Result<std::string> analyze_bicycle_segment(std::string_view config_json) {
  auto seg = utils::json::read<BicycleSegment>(config_json);
  if (!seg) return fail("invalid bicycle config: " + seg.error());
  if (auto ok = check_inputs(*seg); !ok) return fail(ok.error());
  return utils::json::write(analyze_bicycle(*seg));
}

}  // namespace hcm::urban_segments
