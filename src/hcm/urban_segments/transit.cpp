#include "hcm/urban_segments/transit.hpp"

#include <cmath>

#include "hcm/urban_segments/pedestrian.hpp"
#include "hcm/utils/json/json.hpp"
#include "hcm/utils/numeric.hpp"

namespace hcm::urban_segments {

namespace {

constexpr double kFtPerSecPerMph = 1.4666666666666666;  // 5280 / 3600
constexpr double kRidershipElasticity = -0.40;          // e

}  // namespace

double passenger_load_weighting(double load_factor) {
  const double lf = load_factor;
  if (lf <= 0.8) return 1.0;  // every passenger seated
  if (lf <= 1.0) return 1.0 + 4.0 * (lf - 0.8) / 4.2;
  // Standing passengers; NaN lands here and stays NaN.
  return 1.0 + (4.0 * (lf - 0.8) + (lf - 1.0) * (6.5 + 5.0 * (lf - 1.0))) / (4.2 * lf);
}

TransitAnalysis analyze_transit(const TransitSegment& seg) {
  TransitAnalysis out;
  const double length = seg.length_ft;
  const double stops = seg.num_transit_stops;

  // Step 1: running speed, limited by the stop spacing; an undefined spacing
  // limit (0 stops on a 0 ft segment) leaves the motorized running speed.
  const double spacing_limit = 61.0 / (1.0 + std::exp(1185.0 * stops / length - 1.0));
  out.running_speed = utils::min_keep_first(seg.motor_running_speed, spacing_limit);
  const double s_rt = out.running_speed;

  // Steps 2 and 3: at a near-side stop of a signal, only the share g/C of
  // the stop delays adds to the delay the signal imposes anyway.
  const double f = seg.near_side_signalized_stop ? seg.g_c_ratio : 1.0;
  out.delay_accel_decel = 0.5 * (kFtPerSecPerMph * s_rt) * (1.0 / seg.accel_rate + 1.0 / seg.decel_rate) * f;
  out.delay_passenger_service = seg.dwell_time_s * f;

  // Steps 4 and 5: delay per stop and segment running time.
  out.delay_stop = seg.reentry_delay_s + out.delay_passenger_service + out.delay_accel_decel;
  out.running_time = stops * out.delay_stop + 3600.0 * length / (5280.0 * s_rt);

  // Step 6: travel speed through the downstream intersection.
  out.travel_speed = 3600.0 * length / ((seg.through_delay_s + out.running_time) * 5280.0);

  // Step 7: headway factor.
  out.headway_factor = 4.0 * std::exp(-1.434 / (seg.transit_frequency + 0.001));

  // Step 8: perceived travel time rate: in-vehicle time weighted by crowding,
  // plus excess wait for late vehicles, less the value of shelters and
  // benches, per mile of passenger trip.
  const double load_weight = passenger_load_weighting(seg.passenger_load_factor);
  const double late_wait = seg.late_threshold_min * (1.0 - seg.on_time_performance);
  const double excess_wait = 2.0 * (late_wait * late_wait) / seg.passenger_trip_length;
  const double amenity = (1.3 * seg.prop_stops_shelter + 0.2 * seg.prop_stops_bench) / seg.passenger_trip_length;
  out.perceived_travel_time_rate = load_weight * 60.0 / out.travel_speed + excess_wait - amenity;

  // Step 9: perceived travel time factor with the ridership elasticity.
  constexpr double e = kRidershipElasticity;
  const double t_btt = seg.base_travel_time_rate;
  const double t_ptt = out.perceived_travel_time_rate;
  out.travel_time_factor = ((e - 1.0) * t_btt - (e + 1.0) * t_ptt) / ((e - 1.0) * t_ptt - (e + 1.0) * t_btt);

  // Steps 10 to 12: wait-ride score, segment score and grade.
  out.wait_ride_score = out.headway_factor * out.travel_time_factor;
  out.segment_score = 6.0 - 1.5 * out.wait_ride_score + 0.15 * seg.ped_los_score_link;
  out.segment_los = los_from_score(out.segment_score);
  return out;
}

Result<std::string> analyze_transit_segment(std::string_view config_json) {
  auto seg = utils::json::read<TransitSegment>(config_json);
  if (!seg) return fail("invalid transit config: " + seg.error());
  if (auto ok = check_inputs(*seg); !ok) return fail(ok.error());
  return utils::json::write(analyze_transit(*seg));
}

}  // namespace hcm::urban_segments
