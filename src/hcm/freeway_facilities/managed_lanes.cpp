#include "hcm/freeway_facilities/managed_lanes.hpp"

#include <cmath>
#include <tuple>
#include <utility>

#include "hcm/freeway_facilities/unbounded.hpp"
#include "hcm/utils/json/json.hpp"
#include "hcm/utils/numeric.hpp"
#include "hcm/utils/text.hpp"
#include "hcm/weaving/service_volumes.hpp"

namespace hcm::freeway_facilities {
namespace {

namespace text = utils::text;
using basicfreeways::ManagedLaneSegment;
using utils::max_keep_first;

constexpr double kFeetPerMile = 5280.0;
// A 15-minute period in hours: vehicle-miles and -hours are always counted
// over 15 minutes, whatever time step the GP engine ran with.
constexpr double kPeriodHours = 0.25;

// Lanes of a managed lane as the analysis counts them: at least one.
double ml_lanes(const MlSegmentInput& m) { return m.lanes == 0 ? 1.0 : static_cast<double>(m.lanes); }

double ml_free_flow_speed(const ManagedLaneFacility& f, const MlSegmentInput& m) { return m.ffs.value_or(f.ml_ffs); }

// One segment of one lane group in one period.
struct Term {
  double length_ft;
  double lanes;
  double flow;     // veh/h
  double speed;    // mi/h
  double density;  // veh/mi/ln
};

// Running sums of the space mean speed (Equation 25-2) and the average
// density (Equation 10-1) over a list of terms, in list order.
struct GroupSums {
  double flow_length = 0.0;
  double flow_time = 0.0;  // terms with a positive speed only
  double density_lane_length = 0.0;
  double lane_length = 0.0;

  void add(const Term& t) {
    flow_length += t.flow * t.length_ft;
    if (t.speed > 0.0) flow_time += t.flow * t.length_ft / t.speed;
    density_lane_length += t.density * t.length_ft * t.lanes;
    lane_length += t.length_ft * t.lanes;
  }
  double space_mean_speed() const { return flow_time > 0.0 ? flow_length / flow_time : 0.0; }
  double avg_density_veh() const { return lane_length > 0.0 ? density_lane_length / lane_length : 0.0; }
};

LaneGroupPerformance group_performance(const GroupSums& sums, bool over_capacity, double f_hv, CityType city) {
  LaneGroupPerformance p;
  p.space_mean_speed = sums.space_mean_speed();
  p.avg_density_veh = sums.avg_density_veh();
  p.avg_density_pc = p.avg_density_veh / f_hv;
  p.los = over_capacity ? LevelOfService::F : facility_los(p.avg_density_pc, city);
  return p;
}

// Vehicle-miles and -hours of one term in the 15-minute period; the delay is
// against travel at `ffs`.
void add_travel(PeriodPerformance& p, double flow_served, double flow_demand, double length_ft, double speed,
                double ffs) {
  const double l_mi = length_ft / kFeetPerMile;
  p.vmt_served += kPeriodHours * flow_served * l_mi;
  p.vmt_demand += kPeriodHours * flow_demand * l_mi;
  if (speed > 0.0) {
    p.vht += kPeriodHours * flow_served * l_mi / speed;
    p.vhd += kPeriodHours * flow_served * max_keep_first(l_mi / speed - l_mi / ffs, 0.0);
  }
}

// Step 3: each segment with a cross-weave entry runs with a CAF schedule of
// one value per period, its capacity factor in force there (the schedule's
// entry, else caf) times 1 - CRF of the period's cross weave. The schedules
// the document gave are swapped out into `given` and swapped back by
// restore_schedules once the GP engine ran, so the record keeps them and
// a second analysis reads the same ones.
void apply_cross_weave(ManagedLaneFacility& f, std::vector<std::optional<std::vector<double>>>& given) {
  const std::size_t periods = f.gp.mainline_demand.size();
  given.assign(f.gp.segments.size(), std::nullopt);
  for (std::size_t k = 0; k < f.gp.segments.size(); ++k) {
    if (k >= f.cross_weave.size() || !f.cross_weave[k]) continue;
    FacilitySegment& s = f.gp.segments[k];
    const CrossWeave& cw = *f.cross_weave[k];
    std::vector<double> schedule(periods);
    for (std::size_t j = 0; j < periods; ++j) {
      const double caf = s.caf_schedule && j < s.caf_schedule->size() ? (*s.caf_schedule)[j] : s.caf;
      schedule[j] = caf * (1.0 - cross_weave_reduction(period_value(cw.cw_demand_pc, j), cw.l_cw_min_ft, s.lanes));
    }
    given[k] = std::exchange(s.caf_schedule, std::move(schedule));
  }
}

void restore_schedules(ManagedLaneFacility& f, std::vector<std::optional<std::vector<double>>>& given) {
  for (std::size_t k = 0; k < given.size(); ++k) {
    if (k < f.cross_weave.size() && f.cross_weave[k]) f.gp.segments[k].caf_schedule = std::move(given[k]);
  }
}

// The managed-lane inputs the method cannot take: a free-flow speed or a
// factor of a managed lane at or below 0, an entry, ramp or cross-weave flow
// that is negative or not finite, a negative cross-weave length, an exit
// taking more than the managed lanes carry to it, managed-lane flow reaching
// a segment without a managed lane. Only the periods of the analysis are
// read; the counts are checked before.
Result<void> check_ml_inputs(const ManagedLaneFacility& f) {
  const std::size_t n = f.gp.segments.size();
  const std::size_t periods = f.gp.mainline_demand.size();
  auto at = [](std::string_view list, std::size_t k) { return std::string(list) + '[' + text::display(k) + ']'; };
  auto at_period = [](std::size_t t) { return "period " + text::display(t) + ": "; };
  for (std::size_t j = 0; j < periods; ++j) {
    const double entry = period_value(f.ml_entry_demand, j);
    if (auto ok = check_demand_input([&] { return at_period(j); }, "ml_entry_demand", entry); !ok) return ok;
  }
  if (auto ok = check_adjustment_factor("", "ml_ffs", f.ml_ffs); !ok) return ok;
  for (std::size_t k = 0; k < n; ++k) {
    if (const auto& m = f.ml[k]) {
      if (m->ffs) {
        if (auto ok = check_adjustment_factor(at("ml", k) + ": ", "ffs", *m->ffs); !ok) return ok;
      }
      if (auto ok = check_adjustment_factor(at("ml", k) + ": ", "caf", m->caf); !ok) return ok;
      if (auto ok = check_adjustment_factor(at("ml", k) + ": ", "saf", m->saf); !ok) return ok;
      for (std::size_t j = 0; j < periods; ++j) {
        const auto where = [&] { return at("ml", k) + ", " + at_period(j); };
        if (auto ok = check_demand_input(where, "on_ramp_demand", period_value(m->on_ramp_demand, j)); !ok) return ok;
        if (auto ok = check_demand_input(where, "off_ramp_demand", period_value(m->off_ramp_demand, j)); !ok) {
          return ok;
        }
      }
    }
    if (k < f.cross_weave.size() && f.cross_weave[k]) {
      const double l_cw = f.cross_weave[k]->l_cw_min_ft;
      if (auto ok = check_demand_input(at("cross_weave", k) + ": ", "l_cw_min_ft", l_cw); !ok) return ok;
      for (std::size_t j = 0; j < periods; ++j) {
        const double cw = period_value(f.cross_weave[k]->cw_demand_pc, j);
        const auto where = [&] { return at("cross_weave", k) + ", " + at_period(j); };
        if (auto ok = check_demand_input(where, "cw_demand_pc", cw); !ok) return ok;
      }
    }
  }
  // The running managed-lane demand of step 5 stays at 0 or more, and
  // reaches no segment without a managed lane: there it would leave the
  // facility unseen (it must leave by a managed-lane off-ramp first).
  for (std::size_t j = 0; j < periods; ++j) {
    double h = period_value(f.ml_entry_demand, j);
    for (std::size_t k = 0; k < n; ++k) {
      const auto& m = f.ml[k];
      if (!m) {
        if (h > 0.0) {
          return fail("segment " + text::display(k) + ", " + at_period(j) + text::display(h) +
                      " veh/h of managed-lane flow reach it, but ml[" + text::display(k) +
                      "] is null (no managed lane): let the flow leave by a managed-lane off_ramp_demand "
                      "upstream, or give the segment a managed lane");
        }
        continue;
      }
      const double reaching = h + period_value(m->on_ramp_demand, j);
      const double off = period_value(m->off_ramp_demand, j);
      if (exit_exceeds_flow(off, reaching)) return refuse_exit(at("ml", k) + ", " + at_period(j), off, reaching);
      h = running_demand(h, period_value(m->on_ramp_demand, j), off);
    }
  }
  return {};
}

}  // namespace

double cross_weave_reduction(double cw_demand_pc, double l_cw_min_ft, std::uint32_t lanes) {
  // Equation 13-25 has no value without a cross-weave flow (no logarithm).
  if (!(cw_demand_pc > 0.0)) return 0.0;
  auto r = weaving::cross_weave_gp_capacity(cw_demand_pc, l_cw_min_ft, lanes, 0.0);
  if (!r) return 0.0;
  return utils::clamp_keep_nan(std::get<0>(*r), 0.0, 1.0);
}

Result<ManagedLaneFacility> ManagedLaneFacility::from_json(std::string_view text) {
  bool null_result = false;
  auto read = utils::json::read<ManagedLaneFacility>(text, null_result);
  if (!read) return fail("invalid ML facility JSON: " + read.error());
  if (null_result) restore_unbounded(*read);  // a document without a null result has nothing to restore
  return read;
}

void restore_unbounded(ManagedLaneFacility& f) {
  ManagedLaneFacility again = f;
  if (!ManagedLaneFacility::run_analysis(again)) return;
  unbounded::take_unbounded(f, again);
}

Result<void> ManagedLaneFacility::run_analysis(ManagedLaneFacility& f) {
  const std::size_t n = f.gp.segments.size();
  const std::size_t periods = f.gp.mainline_demand.size();

  // Steps 1 and 2: the per-segment lists must match the GP segments.
  if (f.ml.size() != n) {
    return fail("ml has " + text::display(f.ml.size()) + " entries but the facility has " + text::display(n) +
                " segments");
  }
  if (!f.cross_weave.empty() && f.cross_weave.size() != n) {
    return fail("cross_weave has " + text::display(f.cross_weave.size()) + " entries but the facility has " +
                text::display(n) + " segments");
  }
  // The inputs of both lane groups, before anything changes. A GP facility
  // refused for its layout or its work limits fails in its own analysis
  // (step 4).
  if (FreewayFacility::check_layout(f.gp)) {
    if (auto ok = FreewayFacility::check_inputs(f.gp); !ok) return ok;
  }
  if (auto ok = check_ml_inputs(f); !ok) return ok;

  // Step 3 builds segments x periods schedule values before the GP engine
  // checks its limits on that work; beyond them the engine fails anyway, so
  // the schedules are not built for a record that cannot be analysed.
  std::vector<std::optional<std::vector<double>>> given;
  if (FreewayFacility::check_work_limits(f.gp)) apply_cross_weave(f, given);

  // Step 4: the GP facility, which fails before changing anything (the
  // document's schedules are back in place either way).
  auto gp_run = FreewayFacility::run_analysis(f.gp);
  restore_schedules(f, given);
  if (!gp_run) return gp_run;
  if (f.cross_weave.empty()) f.cross_weave.assign(n, std::nullopt);
  const FreewayFacility& gp = f.gp;
  const double f_hv = heavy_vehicle_factor(gp);

  // Step 5: ML demand, a running total from the entry downstream.
  Matrix demand(n, std::vector<double>(periods));
  for (std::size_t j = 0; j < periods; ++j) {
    double h = period_value(f.ml_entry_demand, j);
    for (std::size_t k = 0; k < n; ++k) {
      if (const auto& m = f.ml[k]) {
        h = running_demand(h, period_value(m->on_ramp_demand, j), period_value(m->off_ramp_demand, j));
      }
      demand[k][j] = h / f.gp.phf;  // a flow rate, as the GP demands
    }
  }

  // Steps 6 to 8: capacity, d/c and the Chapter 12 managed-lane model per
  // cell; rows without a managed lane keep zeros, A and false.
  const std::vector<double> zeros(periods, 0.0);
  Matrix capacity(n, zeros), dc(n, zeros), speed(n, zeros), density_veh(n, zeros), density_pc(n, zeros);
  // Flow each cell passes, veh/h: its demand, at most its capacity.
  Matrix served = demand;
  std::vector<std::vector<LevelOfService>> los(n, std::vector<LevelOfService>(periods, LevelOfService::A));
  std::vector<std::vector<bool>> friction(n, std::vector<bool>(periods, false));
  for (std::size_t k = 0; k < n; ++k) {
    if (!f.ml[k]) continue;
    const MlSegmentInput& m = *f.ml[k];
    const double ffs = ml_free_flow_speed(f, m);
    const double lanes = ml_lanes(m);
    const auto& params = basicfreeways::parameters(m.lane_type);
    const double c = (params.capacity_75 - params.capacity_slope * (75.0 - ffs * m.saf)) * m.caf * lanes * f_hv;
    for (std::size_t j = 0; j < periods; ++j) {
      capacity[k][j] = c;
      dc[k][j] = c > 0.0 ? demand[k][j] / c : 0.0;
      const double v_p = demand[k][j] / (lanes * f_hv);
      ManagedLaneSegment seg = ManagedLaneSegment::build(m.lane_type, ffs, v_p, gp.density_pc[k][j], m.caf, m.saf);
      los[k][j] = ManagedLaneSegment::run_analysis(seg);
      friction[k][j] = ManagedLaneSegment::is_friction_active(seg);
      if (seg.demand > seg.capacity && seg.capacity > 0.0) {
        // A flow rate over capacity has no speed in the segment model (0):
        // the lane runs at the speed and density the model gives at
        // capacity, with the same GP friction, still graded F.
        ManagedLaneSegment at = ManagedLaneSegment::build(m.lane_type, ffs, seg.capacity, seg.gp_density, m.caf, m.saf);
        ManagedLaneSegment::run_analysis(at);
        seg.speed = at.speed;
        seg.density = at.density;
      }
      // What the lane cannot carry stays in its demand (vmt_demand), out of
      // the flow served.
      if (demand[k][j] > c && c > 0.0) served[k][j] = c;
      speed[k][j] = seg.speed;
      density_pc[k][j] = seg.density;
      density_veh[k][j] = seg.density * f_hv;
    }
  }

  // Step 9: per-period performance of each lane group and of both together.
  std::vector<LaneGroupPerformance> gp_group(periods), ml_group(periods);
  std::vector<PeriodPerformance> combined(periods);
  bool any_ml = false;
  for (const auto& m : f.ml) any_ml = any_ml || m.has_value();
  for (std::size_t j = 0; j < periods; ++j) {
    GroupSums ml_sums, all_sums;
    PeriodPerformance& p = combined[j];
    bool gp_over = false, ml_over = false;
    for (std::size_t k = 0; k < n; ++k) {
      const FacilitySegment& s = gp.segments[k];
      const Term t{s.length_ft, static_cast<double>(s.lanes), gp.volume_served[k][j], gp.speed[k][j],
                   gp.density_veh[k][j]};
      all_sums.add(t);
      gp_over = gp_over || gp.dc_ratio[k][j] > 1.0;
    }
    for (std::size_t k = 0; k < n; ++k) {
      if (!f.ml[k]) continue;
      const Term t{gp.segments[k].length_ft, ml_lanes(*f.ml[k]), served[k][j], speed[k][j], density_veh[k][j]};
      ml_sums.add(t);
      all_sums.add(t);
      ml_over = ml_over || dc[k][j] > 1.0;
    }
    // The GP group is the GP facility, whose analysis graded each period from
    // the same sums.
    const PeriodPerformance& g = gp.facility_performance[j];
    gp_group[j] = {g.space_mean_speed, g.avg_density_veh, g.avg_density_pc, g.los};
    // Without managed lanes the group is empty: nothing to grade, whatever fHV is.
    ml_group[j] = any_ml ? group_performance(ml_sums, ml_over, f_hv, gp.city_type) : LaneGroupPerformance{};

    const LaneGroupPerformance both = group_performance(all_sums, gp_over || ml_over, f_hv, gp.city_type);
    p.space_mean_speed = both.space_mean_speed;
    p.avg_density_veh = both.avg_density_veh;
    p.avg_density_pc = both.avg_density_pc;
    p.los = both.los;
    for (std::size_t k = 0; k < n; ++k) {
      const FacilitySegment& s = gp.segments[k];
      add_travel(p, gp.volume_served[k][j], gp.demand[k][j], s.length_ft, gp.speed[k][j], segment_ffs(gp, s));
      if (const auto& m = f.ml[k]) {
        add_travel(p, served[k][j], demand[k][j], s.length_ft, speed[k][j], ml_free_flow_speed(f, *m));
      }
    }
  }

  f.ml_demand = std::move(demand);
  f.ml_capacity = std::move(capacity);
  f.ml_dc_ratio = std::move(dc);
  f.ml_speed = std::move(speed);
  f.ml_density_veh = std::move(density_veh);
  f.ml_density_pc = std::move(density_pc);
  f.ml_los = std::move(los);
  f.ml_friction_active = std::move(friction);
  f.gp_group_performance = std::move(gp_group);
  f.ml_group_performance = std::move(ml_group);
  f.facility_performance = std::move(combined);
  return {};
}

std::string to_json(const ManagedLaneFacility& f) { return utils::json::write(f); }

std::string repr(const ManagedLaneFacility& f) {
  return "ManagedLaneFacility(segments=" + text::display(f.gp.segments.size()) +
         ", periods=" + text::display(f.gp.mainline_demand.size()) + ")";
}

Result<const PeriodPerformance*> period_performance(const ManagedLaneFacility& f, std::size_t period) {
  const auto& rows = f.facility_performance;
  if (period >= rows.size()) {
    return fail("period " + text::display(period) + " out of range (" + text::display(rows.size()) + " stored)");
  }
  return &rows[period];
}

}  // namespace hcm::freeway_facilities
