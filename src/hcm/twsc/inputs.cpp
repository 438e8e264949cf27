// The accepted range of every numeric input of the Chapter 20 documents,
// checked before any work.
#include <string>
#include <utility>

#include "hcm/twsc/pedestrian.hpp"
#include "hcm/twsc/twsc.hpp"
#include "hcm/urban_segments/platoon_dispersion.hpp"
#include "hcm/utils/ranges.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::twsc {

using utils::closed;
using utils::kFraction;
using utils::kNonNegative;
using utils::kPositive;
using utils::RangeCheck;

Result<void> check_heavy_vehicle_pct(double pct) {
  // The hint in the message shows that the value is a percent, not a share.
  return RangeCheck()("heavy_vehicle_pct", pct, utils::kPercent, "4.0 for 4 %").result();
}

Result<void> check_platoon_blockage(const PlatoonBlockage& p) {
  RangeCheck c("platoon_blockage: ");
  // Each of the eight proportions must be a fraction; the result covers the whole chain under the
  // "platoon_blockage: " prefix.
  c("pb1", p.pb1, kFraction)("pb4", p.pb4, kFraction)("pb7", p.pb7, kFraction)("pb8", p.pb8, kFraction)
   ("pb9", p.pb9, kFraction)("pb10", p.pb10, kFraction)("pb11", p.pb11, kFraction)("pb12", p.pb12, kFraction);
  return c.result();
}

namespace {

// Volumes that use the north leg, which a three-leg intersection does not
// have: the southbound approach (10, 11, 12) and the movements turning or
// crossing into it (1, 6, 8). A T whose stem is on the north is studied
// turned half a turn, its stem the northbound approach.
Result<void> check_three_leg(const TwscDemand& d) {
  // The first nonzero volume in this order is reported; a NaN also compares unequal to 0 and is
  // refused.
  const std::pair<const char*, double> onto_missing_leg[] = {{"v1", d.v1},   {"v6", d.v6},   {"v8", d.v8},
                                                             {"v10", d.v10}, {"v11", d.v11}, {"v12", d.v12}};
  for (const auto& [key, v] : onto_missing_leg) {
    if (v != 0.0) {
      return fail(std::string("demand: ") + key +
                  " must be 0 at a three-leg intersection (is_three_leg: no north leg; a T whose minor leg points "
                  "north is coded turned half a turn, as a northbound stem), got " +
                  utils::text::display(v));
    }
  }
  return {};
}

// The discharges run in the signals' common cycle.
void check_discharges(RangeCheck& c, const std::vector<urban_segments::MovementDischarge>& discharges,
                      double cycle_s) {
  for (const urban_segments::MovementDischarge& m : discharges) {
    // Every discharge is checked against the shared cycle, under the key "cycle_s".
    urban_segments::check_discharge(c, m, "cycle_s", cycle_s);
  }
}

}  // namespace

Result<void> check_inputs(const Twsc& t) {
  // The groups run in a fixed order, and the first one that fails is returned; later groups are
  // not checked.
  if (auto ok = check_phf(t.phf); !ok) return ok;
  if (auto ok = check_analysis_period(t.analysis_period_h); !ok) return ok;
  if (auto ok = check_heavy_vehicle_pct(t.heavy_vehicle_pct); !ok) return ok;
  const TwscDemand& d = t.demand;
  RangeCheck v("demand: ");
  v("v1", d.v1, kNonNegative)("v1u", d.v1u, kNonNegative)("v2", d.v2, kNonNegative)("v3", d.v3, kNonNegative)
   ("v4", d.v4, kNonNegative)("v4u", d.v4u, kNonNegative)("v5", d.v5, kNonNegative)("v6", d.v6, kNonNegative)
   ("v7", d.v7, kNonNegative)("v8", d.v8, kNonNegative)("v9", d.v9, kNonNegative)("v10", d.v10, kNonNegative)
   ("v11", d.v11, kNonNegative)("v12", d.v12, kNonNegative)("v13", d.v13, kNonNegative)
   ("v14", d.v14, kNonNegative)("v15", d.v15, kNonNegative)("v16", d.v16, kNonNegative);
  if (auto ok = v.result(); !ok) return ok;
  const TwscGeometry& g = t.geometry;
  RangeCheck geo("geometry: ");
  // At least one major lane, grades between -100 and 100 percent, and a positive lane width.
  geo("major_lanes_per_direction", g.major_lanes_per_direction, utils::at_least(1.0))
     ("grade_minor_nb_pct", g.grade_minor_nb_pct, closed(-100.0, 100.0))
     ("grade_minor_sb_pct", g.grade_minor_sb_pct, closed(-100.0, 100.0))("lane_width_ft", g.lane_width_ft, kPositive);
  if (auto ok = geo.result(); !ok) return ok;
  // The three-leg rule runs only after the demand signs and the geometry have passed.
  if (g.is_three_leg) {
    if (auto ok = check_three_leg(d); !ok) return ok;
  }
  for (std::size_t k = 0; k < t.conflicting_flow_overrides.size(); ++k) {
    // The prefix names the index, for example "conflicting_flow_overrides[2]: ".
    RangeCheck o("conflicting_flow_overrides[" + utils::text::display(k) + "]: ");
    if (auto ok = o("value", t.conflicting_flow_overrides[k].value, kNonNegative).result(); !ok) return ok;
  }
  if (t.platoon_blockage) {
    if (auto ok = check_platoon_blockage(*t.platoon_blockage); !ok) return ok;
  }
  if (t.upstream_signals) {
    const UpstreamSignals& s = *t.upstream_signals;
    // The work bound first: it names the step count a cycle and time step give.
    if (auto ok = s.check_work(); !ok) return ok;
    // The cycle and time step are read only with a signal.
    if (s.eastbound || s.westbound) {
      RangeCheck c("upstream_signals: ");
      // Both must be strictly positive, because the step count and the blocked proportion divide
      // by them.
      c("cycle_s", s.cycle_s, kPositive)("time_step_s", s.time_step_s, kPositive);
      if (auto ok = c.result(); !ok) return ok;
    }
    // An absent direction is skipped; each present one gets its own prefix, so that errors say
    // "eastbound" or "westbound".
    for (auto [name, signal] : {std::pair{"eastbound", &s.eastbound}, std::pair{"westbound", &s.westbound}}) {
      if (!*signal) continue;
      RangeCheck u(std::string("upstream_signals ") + name + ": ");
      u("distance_ft", (*signal)->distance_ft, kNonNegative)
       ("progression_speed_mph", (*signal)->progression_speed_mph, kPositive)
       ("uniform_volume_veh_h", (*signal)->uniform_volume_veh_h, kNonNegative);
      // The discharges report into the same check, so their errors carry the direction prefix.
      check_discharges(u, (*signal)->discharges, s.cycle_s);
      if (auto ok = u.result(); !ok) return ok;
    }
  }
  return {};
}

namespace pedestrian {

Result<void> check_inputs(const PedestrianCrossing& p) {
  RangeCheck c;
  c("walk_speed_fps", p.walk_speed_fps, kPositive)("startup_clearance_s", p.startup_clearance_s, kNonNegative)
   ("motorist_yield_rate", p.motorist_yield_rate, kFraction, "a share, 0.5 for 50 %")
   ("crosswalk_width_ft", p.crosswalk_width_ft, kNonNegative)("pedestrian_flow_p_h", p.pedestrian_flow_p_h, kNonNegative)
   ("peak_hour_volume_veh_h", p.peak_hour_volume_veh_h, kNonNegative)("k_factor", p.k_factor, kFraction)
   ("aadt_veh", p.aadt_veh, kNonNegative);
  if (auto ok = c.result(); !ok) return ok;
  // The loop stops at kMaxStages; analyze refuses a longer stage list before it calls this check.
  for (std::size_t k = 0; k < p.stages.size() && k < kMaxStages; ++k) {
    RangeCheck s("stages[" + utils::text::display(k) + "]: ");
    // Each stage's length and conflicting flow must be non-negative, with the stage index in the
    // prefix.
    s("crossing_length_ft", p.stages[k].crossing_length_ft, kNonNegative)
     ("conflicting_flow_veh_h", p.stages[k].conflicting_flow_veh_h, kNonNegative);
    if (auto ok = s.result(); !ok) return ok;
  }
  return {};
}

}  // namespace pedestrian

}  // namespace hcm::twsc
