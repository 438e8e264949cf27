#include "hcm/urban_segments/urban_segments.hpp"

#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#include "hcm/utils/json/json.hpp"
#include "hcm/utils/numeric.hpp"
#include "hcm/utils/ranges.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::urban_segments {
namespace {

namespace json = utils::json;
namespace text = utils::text;
using utils::clamp_keep_nan;
using utils::max_keep_first;
using utils::min_keep_first;
using utils::saturating_cast;
using utils::saturating_round;

static_assert(json::record_info<UrbanSegment>.size == 64, "the UrbanSegment document has 64 members");

// N_th with 0 taken as one lane.
double lanes_of(std::uint32_t n) { return n == 0 ? 1.0 : static_cast<double>(n); }

// Time step of the arrival profile, kept positive.
double profile_time_step(const UrbanSegment& s) { return max_keep_first(s.flow_profile_time_step_s, 0.000001); }

// A boundary given no through capacity while through vehicles arrive: its
// v/c is unbounded and the movement is over capacity, whatever the control.
// No capacity and no demand leave v/c undefined (0/0).
bool unserved(const UrbanSegment& s) {
  return s.through_capacity_veh_h && *s.through_capacity_veh_h == 0.0 && s.through_demand_veh_h > 0.0;
}

// Whether Step 3 takes the platoon-dispersion path, and with how many steps
// per cycle (0: the platoon-ratio path).
std::uint64_t dispersion_steps(const UrbanSegment& s) {
  if (s.control != BoundaryControlType::Signalized || !s.effective_green_s || !s.cycle_length_s ||
      !(*s.cycle_length_s > 0.0) || !s.upstream_discharge_profiles) {
    return 0;
  }
  return saturating_round<std::uint64_t>(*s.cycle_length_s / profile_time_step(s));
}

// Step 2a: free-flow speed (Equations 18-3 to 18-5).
void free_flow_speed(UrbanSegment& s) {
  const double length = s.segment_length_ft;
  const double net_length = length - s.upstream_intersection_width_ft;
  const double p_rm =
      net_length <= 0.0 ? 0.0 : clamp_keep_nan(s.restrictive_median_length_ft / net_length, 0.0, 1.0);
  const double s_0 = 25.6 + 0.47 * s.speed_limit_mph;
  const double p_curb = s.proportion_with_curb;
  const double f_cs = 1.5 * p_rm - 0.47 * p_curb - 3.7 * p_curb * p_rm;
  // Both directions' access points count in full here; the share reachable
  // by a left turn only matters for the Exhibit 18-13 estimate.
  double f_a = 0.0;
  if (!(net_length <= 0.0)) {
    const double density = 5280.0 * (s.n_access_points_subject + s.n_access_points_opposing) / net_length;
    f_a = -0.078 * density / lanes_of(s.n_through_lanes);
  }
  const double f_pk = -3.0 * s.proportion_on_street_parking;
  const double s_fo = s.s_calib_mph + s_0 + f_cs + f_a + f_pk;
  const double spacing = s.signal_spacing_ft.value_or(length);
  const double f_l = min_keep_first(1.02 - 4.7 * (s_fo - 19.5) / max_keep_first(spacing, 400.0), 1.0);
  const double s_f = s.free_flow_speed_override_mph ? *s.free_flow_speed_override_mph
                                                    : max_keep_first(s_fo * f_l, s.speed_limit_mph);
  s.speed_constant_mph = s_0;
  s.f_cs_mph = f_cs;
  s.f_a_mph = f_a;
  s.f_pk_mph = f_pk;
  s.base_ffs_mph = s_fo;
  s.f_l = f_l;
  s.free_flow_speed_mph = s_f;
}

// Step 2b: proximity adjustment factor.
double proximity_factor(const UrbanSegment& s, double s_f) {
  const double v_m = s.midsegment_flow_veh_h.value_or(s.through_demand_veh_h);
  const double capacity_term = 52.8 * lanes_of(s.n_through_lanes) * s_f;
  if (!(capacity_term > 0.0)) return 1.0;
  const double x = clamp_keep_nan(v_m / capacity_term, 0.0, 0.999999);
  return 2.0 / (1.0 + std::pow(1.0 - x, 0.21));
}

// Step 2c, third path: the Exhibit 18-13 estimate.
double exhibit_18_13_delay(const UrbanSegment& s) {
  const double n_a = s.n_influential_access_points.value_or(
      s.n_access_points_subject + s.prop_opposing_left_accessible * s.n_access_points_opposing);
  const double lanes = lanes_of(s.n_through_lanes);
  const double flow_per_lane = s.midsegment_flow_veh_h.value_or(s.through_demand_veh_h) / lanes;
  const double x = (clamp_keep_nan(flow_per_lane, 200.0, 700.0) - 200.0) / 100.0;
  std::size_t k = saturating_cast<std::size_t>(std::floor(x));
  if (k > 4) k = 4;
  const std::size_t column = (s.n_through_lanes >= 3 ? 3 : (s.n_through_lanes == 2 ? 2 : 1)) - 1;
  const double e_k = EXHIBIT_18_13_DELAY_TABLE[k][column];
  const double e_next = EXHIBIT_18_13_DELAY_TABLE[k + 1][column];
  const double d_tab = e_k + (e_next - e_k) * (x - static_cast<double>(k));
  const double f_turn = max_keep_first((s.pct_left_turns_access + s.pct_right_turns_access) / 20.0, 0.0);
  const int adequate = (s.access_left_bay_adequate ? 1 : 0) + (s.access_right_bay_adequate ? 1 : 0);
  const double f_bay = adequate == 0 ? 1.0 : (adequate == 1 ? 0.5 : 0.0);
  return n_a * d_tab * f_turn * f_bay;
}

// Step 2c: delay due to access points, by the first path whose input is given.
double access_point_delay_total(UrbanSegment& s) {
  if (s.access_point_approaches) {
    AccessPointDelays computed =
        access_point_delays(*s.access_point_approaches, s.analysis_period_h,
                            s.access_point_turn_delay_speed_mph.value_or(s.speed_limit_mph));
    s.access_point_delays_computed = std::move(computed.delays);
    return computed.total_s;
  }
  if (s.access_point_delays_s) {
    double total = 0.0;
    for (double d : *s.access_point_delays_s) total += d;
    return total;
  }
  return exhibit_18_13_delay(s);
}

// Step 2d: running time (Equation 18-7).
double running_time(const UrbanSegment& s, double s_f, double f_v, double access_delay) {
  double startup_lost = 2.5;
  double f_x = 1.0;
  switch (s.control) {
    case BoundaryControlType::Signalized: startup_lost = 2.0; break;
    case BoundaryControlType::AllWayStop: break;
    case BoundaryControlType::YieldControlled:
    case BoundaryControlType::Roundabout:
      if (s.through_capacity_veh_h && *s.through_capacity_veh_h > 0.0) {
        f_x = min_keep_first(s.through_demand_veh_h / *s.through_capacity_veh_h, 1.0);
      }
      break;
    case BoundaryControlType::Uncontrolled: f_x = 0.0; break;
  }
  const double length = s.segment_length_ft;
  return (6.0 - startup_lost) / (0.0025 * length) * f_x + 3600.0 * length / (5280.0 * s_f) * f_v + access_delay +
         s.midsegment_other_delay_s;
}

// Step 3: proportion arriving during green, on a signalized boundary with
// g and C > 0 given (otherwise the held value stays).
void arrivals_on_green(UrbanSegment& s, double t_r) {
  if (s.control != BoundaryControlType::Signalized) {
    s.proportion_arriving_green.reset();
    return;
  }
  if (!s.effective_green_s || !s.cycle_length_s || !(*s.cycle_length_s > 0.0)) return;
  const double g = *s.effective_green_s;
  const double c = *s.cycle_length_s;
  const std::uint64_t n = dispersion_steps(s);
  if (n > 0) {
    const double dt = profile_time_step(s);
    const std::vector<double> profile = combined_arrival_profile(*s.upstream_discharge_profiles, n,
                                                                 s.arrival_uniform_volume_veh_h, dt, t_r);
    const std::int64_t start = saturating_round<std::int64_t>(s.downstream_green_start_s / dt);
    const std::uint64_t green_steps = saturating_round<std::uint64_t>(g / dt);
    s.proportion_arriving_green = proportion_arriving_green(profile, start, green_steps);
    return;
  }
  double r_p = 1.0;
  if (s.platoon_ratio) {
    r_p = *s.platoon_ratio;
  } else if (s.arrival_type && *s.arrival_type >= 1 && *s.arrival_type <= 6) {
    r_p = ARRIVAL_TYPE_PLATOON_RATIOS[*s.arrival_type - 1];
  }
  s.proportion_arriving_green = min_keep_first(r_p * g / c, 1.0);
}

// Degree of saturation X = min(1, v C / (s N g)) of the full stop rate at a
// signalized boundary, whose first term divides N_s by s g X / 3600, the
// through vehicles per lane a cycle serves; 0 where g, s, v or C is not
// above 0, which leaves the rate 0 and N_s unread.
double full_stop_saturation(std::uint32_t n_through_lanes, double g, double sat, double v, double c) {
  if (g <= 0.0 || sat <= 0.0 || v <= 0.0 || c <= 0.0) return 0.0;
  return min_keep_first(v * c / (sat * lanes_of(n_through_lanes) * g), 1.0);
}

// Equation 18-16: H_seg = 5280 (h + h_other) / L, stops/mi.
double spatial_stop_rate(double full_stop_rate, double stop_rate_other, double length_ft) {
  return 5280.0 * (full_stop_rate + stop_rate_other) / length_ft;
}

// Step 6: through stop rate.
void stop_rate(UrbanSegment& s) {
  if (s.full_stop_rate_override) {
    s.full_stop_rate = *s.full_stop_rate_override;
    return;
  }
  switch (s.control) {
    case BoundaryControlType::Signalized:
      if (s.stopped_vehicles_veh_ln && s.effective_green_s && s.sat_flow_veh_h_ln && s.cycle_length_s) {
        s.full_stop_rate = full_stop_rate_signalized(
            s.n_through_lanes, *s.stopped_vehicles_veh_ln, s.queue2_veh_ln.value_or(0.0) + s.queue3_veh_ln.value_or(0.0),
            *s.effective_green_s, *s.sat_flow_veh_h_ln, s.through_demand_veh_h, *s.cycle_length_s);
      }
      break;
    case BoundaryControlType::AllWayStop: s.full_stop_rate = 1.0; break;
    case BoundaryControlType::YieldControlled:
    case BoundaryControlType::Roundabout:
      if (s.through_capacity_veh_h && *s.through_capacity_veh_h > 0.0) {
        s.full_stop_rate = s.through_demand_veh_h / *s.through_capacity_veh_h;
      } else {
        s.full_stop_rate.reset();
      }
      break;
    case BoundaryControlType::Uncontrolled: s.full_stop_rate = 0.0; break;
  }
}

}  // namespace

Result<UrbanSegment> read_urban_segment(std::string_view text) { return json::read<UrbanSegment>(text); }

Result<UrbanSegment> from_json(std::string_view text) {
  auto segment = read_urban_segment(text);
  if (!segment) return fail("invalid UrbanSegment JSON: " + segment.error());
  restore_unbounded(*segment);
  return segment;
}

void restore_unbounded(UrbanSegment& s) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // The analysis writes demand_exceeds_capacity true only beside a v/c
  // above 1, so a null v/c beside it is the unbounded one (capacity 0 with
  // demand, or a quotient past the largest double). A null v/c without it
  // (no capacity given, no demand, no analysis) stays absent.
  if (!s.vc_ratio && s.demand_exceeds_capacity == true) s.vc_ratio = inf;
  // The stop rate of Step 6 where it is a written quotient past the largest
  // double: v_th / c_th itself at a yield or roundabout with a capacity
  // above 0 (capacity 0 leaves it absent), or the signalized rate, whose
  // inputs are all in the document, of an analysed segment (one with a
  // travel speed).
  if (!s.full_stop_rate && !s.full_stop_rate_override) {
    const bool yielding =
        s.control == BoundaryControlType::YieldControlled || s.control == BoundaryControlType::Roundabout;
    if (yielding && s.through_capacity_veh_h && *s.through_capacity_veh_h > 0.0 && s.vc_ratio == inf) {
      s.full_stop_rate = inf;
    } else if (s.control == BoundaryControlType::Signalized && s.travel_speed_mph && s.stopped_vehicles_veh_ln &&
               s.effective_green_s && s.sat_flow_veh_h_ln && s.cycle_length_s &&
               full_stop_rate_signalized(s.n_through_lanes, *s.stopped_vehicles_veh_ln,
                                         s.queue2_veh_ln.value_or(0.0) + s.queue3_veh_ln.value_or(0.0),
                                         *s.effective_green_s, *s.sat_flow_veh_h_ln, s.through_demand_veh_h,
                                         *s.cycle_length_s) == inf) {
      s.full_stop_rate = inf;
    }
  }
  // Step 8 writes the spatial stop rate from every stop rate it holds; null
  // beside one, it is that rate's H_seg past the largest double.
  if (!s.spatial_stop_rate_stops_mi && s.full_stop_rate &&
      spatial_stop_rate(*s.full_stop_rate, s.stop_rate_other, s.segment_length_ft) == inf) {
    s.spatial_stop_rate_stops_mi = inf;
  }
}

std::string to_json(const UrbanSegment& segment) { return json::write_pretty(segment); }

std::string repr(const UrbanSegment& s) {
  return "UrbanSegment(length_ft=" + text::display(s.segment_length_ft) +
         ", control=" + std::string(json::name(s.control)) +
         ", travel_speed_mph=" + text::debug(s.travel_speed_mph) + ", los=" + common::debug(s.los) + ")";
}

double perception_score(double p_ltl, double spatial_stop_rate_stops_mi) {
  const double x = 0.3434 * p_ltl - 0.253 * spatial_stop_rate_stops_mi;
  return 1.0 + 1.0 / (1.0 + std::exp(x - 1.1614)) + 1.0 / (1.0 + std::exp(x + 0.6234)) +
         1.0 / (1.0 + std::exp(x + 1.7389)) + 1.0 / (1.0 + std::exp(x + 2.7047)) +
         1.0 / (1.0 + std::exp(x + 3.8044));
}

double full_stop_rate_signalized(std::uint32_t n_through_lanes, double stopped_veh_ln, double queue_veh_ln,
                                 double effective_green_s, double sat_flow_veh_h_ln, double through_demand_veh_h,
                                 double cycle_length_s) {
  const double n = lanes_of(n_through_lanes);
  const double g = effective_green_s;
  const double sat = sat_flow_veh_h_ln;
  const double v = through_demand_veh_h;
  const double c = cycle_length_s;
  const double x = full_stop_saturation(n_through_lanes, g, sat, v, c);
  if (x <= 0.0) return 0.0;
  return 3600.0 * (stopped_veh_ln / (sat * g * x) + n * queue_veh_ln / (v * c));
}

Result<std::uint64_t> profile_movement_steps(const UrbanSegment& s) {
  const std::uint64_t n = dispersion_steps(s);
  if (n == 0) return 0;
  if (auto ok = check_profile_steps("cycle_length_s", *s.cycle_length_s, "flow_profile_time_step_s",
                                    s.flow_profile_time_step_s, n);
      !ok) {
    return fail(std::move(ok.error()));
  }
  const ProfileKeys keys{"upstream_discharge_profiles", "cycle_length_s", *s.cycle_length_s,
                         "flow_profile_time_step_s", s.flow_profile_time_step_s};
  if (auto ok = check_arrival_profile_size(*s.upstream_discharge_profiles, n, profile_time_step(s), &keys); !ok) {
    return fail(std::move(ok.error()));
  }
  // Within the bounds just checked: at most 10^7.
  return static_cast<std::uint64_t>(s.upstream_discharge_profiles->size()) * n;
}

Result<void> analyze(UrbanSegment& s) {
  // Bound the platoon-dispersion work before anything is written.
  if (auto work = profile_movement_steps(s); !work) return fail(std::move(work.error()));

  // Step 1: demand versus capacity.
  if (s.through_capacity_veh_h) {
    const double c_th = *s.through_capacity_veh_h;
    s.demand_exceeds_capacity = (c_th > 0.0 && s.through_demand_veh_h > c_th) || unserved(s);
  } else {
    s.demand_exceeds_capacity.reset();
  }

  // Step 2: running time.
  free_flow_speed(s);
  const double s_f = *s.free_flow_speed_mph;
  const double f_v = proximity_factor(s, s_f);
  s.f_v = f_v;
  const double access_delay = access_point_delay_total(s);
  s.access_point_delay_total_s = access_delay;
  const double t_r = running_time(s, s_f, f_v, access_delay);
  s.running_time_s = t_r;
  const double length = s.segment_length_ft;
  s.running_speed_mph = 3600.0 * length / (5280.0 * t_r);

  // Step 3: proportion arriving during green.
  arrivals_on_green(s, t_r);

  // Step 5: through delay.
  const double d_t = s.through_control_delay_s && s.control != BoundaryControlType::Uncontrolled
                         ? *s.through_control_delay_s
                         : 0.0;
  s.through_delay_s = d_t;

  // Step 6: through stop rate.
  stop_rate(s);

  // Step 7: travel speed (Equation 18-15).
  const double travel_speed = 3600.0 * length / (5280.0 * (t_r + d_t));
  s.travel_speed_mph = travel_speed;

  // Step 8: spatial stop rate (Equation 18-16), from the stop rate held now.
  if (s.full_stop_rate) {
    s.spatial_stop_rate_stops_mi = spatial_stop_rate(*s.full_stop_rate, s.stop_rate_other, length);
  }

  // Step 9: level of service (Exhibit 18-1) on the base free-flow speed.
  bool over_capacity = false;
  if (s.through_capacity_veh_h && *s.through_capacity_veh_h > 0.0) {
    const double vc = s.through_demand_veh_h / *s.through_capacity_veh_h;
    s.vc_ratio = vc;
    over_capacity = vc > 1.0;
  } else if (unserved(s)) {
    // Demand without capacity: v/c is unbounded and the segment F, however
    // fast the delay given (none can be copied for such a movement) lets
    // it run.
    s.vc_ratio = std::numeric_limits<double>::infinity();
    over_capacity = true;
  } else {
    s.vc_ratio.reset();
  }
  s.los = exhibit_18_1_los(over_capacity, travel_speed, *s.base_ffs_mph);

  // Step 10: perception score (Equation 18-17).
  if (s.spatial_stop_rate_stops_mi && s.prop_left_turn_lanes) {
    s.perception_score = perception_score(*s.prop_left_turn_lanes, *s.spatial_stop_rate_stops_mi);
  }
  return {};
}

Result<void> check_inputs(const UrbanSegment& s) {
  using utils::closed;
  using utils::kFraction;
  using utils::kNonNegative;
  using utils::kPercent;
  using utils::kPositive;
  utils::RangeCheck c;
  c("segment_length_ft", s.segment_length_ft, kPositive)
   ("upstream_intersection_width_ft", s.upstream_intersection_width_ft, kNonNegative)
   ("n_through_lanes", s.n_through_lanes, utils::at_least(1.0))("speed_limit_mph", s.speed_limit_mph, kPositive)
   ("restrictive_median_length_ft", s.restrictive_median_length_ft, kNonNegative)
   ("proportion_with_curb", s.proportion_with_curb, kFraction)
   ("proportion_on_street_parking", s.proportion_on_street_parking, kFraction)
   ("n_access_points_subject", s.n_access_points_subject, kNonNegative)
   ("n_access_points_opposing", s.n_access_points_opposing, kNonNegative)
   ("prop_opposing_left_accessible", s.prop_opposing_left_accessible, kFraction)
   ("signal_spacing_ft", s.signal_spacing_ft, kPositive)("s_calib_mph", s.s_calib_mph, utils::kAnyFinite)
   ("free_flow_speed_override_mph", s.free_flow_speed_override_mph, kPositive)
   ("through_demand_veh_h", s.through_demand_veh_h, kNonNegative)
   ("midsegment_flow_veh_h", s.midsegment_flow_veh_h, kNonNegative)
   ("through_capacity_veh_h", s.through_capacity_veh_h, kNonNegative)
   ("through_control_delay_s", s.through_control_delay_s, kNonNegative)
   ("cycle_length_s", s.cycle_length_s, kPositive)("effective_green_s", s.effective_green_s, kNonNegative);
  if (s.cycle_length_s && s.effective_green_s) {
    c.refuse_if(*s.effective_green_s > *s.cycle_length_s, "effective_green_s", *s.effective_green_s,
                "at most cycle_length_s " + text::display(*s.cycle_length_s));
  }
  c("arrival_type", s.arrival_type, closed(1.0, 6.0))("platoon_ratio", s.platoon_ratio, kNonNegative)
   ("stopped_vehicles_veh_ln", s.stopped_vehicles_veh_ln, kNonNegative)
   ("queue2_veh_ln", s.queue2_veh_ln, kNonNegative)("queue3_veh_ln", s.queue3_veh_ln, kNonNegative)
   ("sat_flow_veh_h_ln", s.sat_flow_veh_h_ln, kPositive)
   ("full_stop_rate_override", s.full_stop_rate_override, kNonNegative)
   ("stop_rate_other", s.stop_rate_other, kNonNegative)
   ("n_influential_access_points", s.n_influential_access_points, kNonNegative)
   ("pct_left_turns_access", s.pct_left_turns_access, kPercent)
   ("pct_right_turns_access", s.pct_right_turns_access, kPercent)
   ("midsegment_other_delay_s", s.midsegment_other_delay_s, kNonNegative)
   ("analysis_period_h", s.analysis_period_h, kPositive)
   ("access_point_turn_delay_speed_mph", s.access_point_turn_delay_speed_mph, kPositive)
   ("arrival_uniform_volume_veh_h", s.arrival_uniform_volume_veh_h, kNonNegative)
   ("downstream_green_start_s", s.downstream_green_start_s, utils::kAnyFinite)
   ("prop_left_turn_lanes", s.prop_left_turn_lanes, kFraction);
  if (s.upstream_discharge_profiles) {
    c("flow_profile_time_step_s", s.flow_profile_time_step_s, kPositive);
    // The profiles run in the cycle of the downstream signal, where one is given.
    for (const MovementDischarge& m : *s.upstream_discharge_profiles) {
      check_discharge(c, m, "cycle_length_s", s.cycle_length_s);
    }
  }
  if (s.access_point_delays_s) {
    for (double d : *s.access_point_delays_s) c("access_point_delays_s", d, kNonNegative);
  }
  if (s.access_point_approaches) {
    for (const AccessPointApproach& a : *s.access_point_approaches) {
      c("v_lt", a.v_lt, kNonNegative)("v_th", a.v_th, kNonNegative)("v_rt", a.v_rt, kNonNegative)
       ("opposing_flow_veh_h", a.opposing_flow_veh_h, kNonNegative)
       ("left_bay_storage_ft", a.left_bay_storage_ft, kNonNegative)("pct_heavy_veh", a.pct_heavy_veh, kPercent);
    }
  }
  // No more through vehicles per lane stop in a cycle than a cycle serves,
  // s g X / 3600 with the full stop rate's own X, checked where the rate
  // reads N_s: its first term, 3600 N_s / (s g X), is then at most 1 stop
  // per vehicle. Below saturation s g X / 3600 is the v C / (3600 N)
  // vehicles a cycle brings, taken in that form so that a value entered at
  // the bound is met exactly; one within a part in 10^12 of it (the
  // rounding between the two forms) runs.
  if (s.control == BoundaryControlType::Signalized && !s.full_stop_rate_override && s.stopped_vehicles_veh_ln &&
      s.effective_green_s && s.sat_flow_veh_h_ln && s.cycle_length_s) {
    const double g = *s.effective_green_s, sat = *s.sat_flow_veh_h_ln, v = s.through_demand_veh_h;
    const double cycle = *s.cycle_length_s;
    const double x = full_stop_saturation(s.n_through_lanes, g, sat, v, cycle);
    if (x > 0.0) {
      const double served = x < 1.0 ? v * cycle / (3600.0 * lanes_of(s.n_through_lanes)) : sat * g / 3600.0;
      c.refuse_if(*s.stopped_vehicles_veh_ln > served + served * 1e-12, "stopped_vehicles_veh_ln",
                  *s.stopped_vehicles_veh_ln,
                  "at most s g X / 3600 = " + text::display(served) +
                      ", the through vehicles per lane a cycle serves (X = min(1, v C / (s N g)) of "
                      "sat_flow_veh_h_ln, effective_green_s, through_demand_veh_h, cycle_length_s and "
                      "n_through_lanes)");
    }
  }
  if (auto ok = c.result(); !ok) return ok;
  // Equation 18-3 with these inputs must leave a speed to run at.
  UrbanSegment trial = s;
  free_flow_speed(trial);
  if (!(*trial.base_ffs_mph > 0.0)) {
    return fail("the base free-flow speed S_fo (Equation 18-3) of speed_limit_mph " +
                text::display(s.speed_limit_mph) + ", s_calib_mph, the cross-section, the access points (" +
                "n_access_points_subject, n_access_points_opposing) and parking must be above 0, got " +
                text::display(*trial.base_ffs_mph));
  }
  return {};
}

}  // namespace hcm::urban_segments
