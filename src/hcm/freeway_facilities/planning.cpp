#include "hcm/freeway_facilities/planning.hpp"

#include <array>
#include <cstdint>
#include <utility>

#include "hcm/freeway_facilities/freeway_facilities.hpp"
#include "hcm/freeway_facilities/unbounded.hpp"
#include "hcm/utils/json/json.hpp"
#include "hcm/utils/numeric.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::freeway_facilities {
namespace {

namespace text = utils::text;
using utils::max_keep_first;
using utils::min_keep_first;

// Delay rate (s/mi) against the demand-to-capacity ratio X, one curve per
// free-flow-speed class: 0 below X0, from X0 up c0 + c1 X + c2 X^2 + c3 X^3.
struct DelayRateCurve {
  double x0, c0, c1, c2, c3;
};
constexpr DelayRateCurve kDelayRate60{0.72, -9.33, 83.21, -184.84, 121.35};
constexpr DelayRateCurve kDelayRate65{0.62, -8.0, 56.34, -127.33, 92.45};
constexpr DelayRateCurve kDelayRate70{0.52, -5.44, 35.58, -85.48, 71.24};
constexpr DelayRateCurve kDelayRate75{0.44, -5.82, 34.04, -77.97, 68.99};
// Every other class (55 and below, 80 and up, a speed that is not a number)
// takes this curve, not the one of the nearest listed class.
constexpr DelayRateCurve kDelayRateOther{0.82, -0.12, 99.2, -248.99, 156.43};

// Length of one analysis period, h: the excess rate (pc/h) held over it is
// the number of queued vehicles.
constexpr double kPeriodHours = 0.25;
// A section's density never exceeds the jam density, pc/mi/ln (the default
// of the operational facility method).
constexpr double kPlanningJamDensity = 190.0;

// The free-flow-speed class is the nearest multiple of 5, halfway going away
// from zero (62.5 -> 65). ffs / 5 is exact at every halfway point.
const DelayRateCurve& delay_rate_curve(double ffs) {
  switch (utils::saturating_round<std::int64_t>(ffs / 5.0)) {
    case 12: return kDelayRate60;
    case 13: return kDelayRate65;
    case 14: return kDelayRate70;
    case 15: return kDelayRate75;
    default: return kDelayRateOther;
  }
}

// A NaN ratio is not below X0 and so takes the cubic, which keeps it NaN.
// Just above X0 the cubics dip slightly below 0: no delay there, so no
// section runs faster than its free-flow speed.
double delay_rate(const DelayRateCurve& c, double x) {
  if (x < c.x0) return 0.0;
  const double x2 = x * x;
  const double x3 = x * x2;
  return max_keep_first(c.c0 + (c.c1 * x + (c.c2 * x2 + c.c3 * x3)), 0.0);
}

double capacity_adjustment(const PlanningSection& s) {
  if (s.caf_override) return *s.caf_override;
  switch (s.sec_type) {
    case PlanningSectionType::Basic: return 1.0;
    case PlanningSectionType::Ramp: return 0.9;
    case PlanningSectionType::Weave: break;
  }
  // Capped at 1, unlimited below; the length enters in feet.
  return min_keep_first((s.length_mi * 5280.0) * 2.43e-5 + (0.884 - 0.0752 * s.weave_vr), 1.0);
}

std::string out_of_range(std::string_view name, std::size_t value, std::size_t count) {
  std::string msg(name);
  msg += ' ';
  msg += text::display(value);
  msg += " out of range (";
  msg += text::display(count);
  msg += " stored)";
  return msg;
}

}  // namespace

namespace {

// Every input the method reads, before any work: a PHF from 0.5 to 1 (the
// fourth period's factor 2 - 1/PHF is negative below 0.5), a free-flow speed
// above 0, a K factor above 0 and at most 1, a growth factor of 0 or more,
// truck shares that are fractions, and per section a length of 0 or more, a lane
// at least, AADTs of 0 or more, a volume ratio from 0 to 1 and a capacity
// factor above 0.
Result<void> check_planning_inputs(const PlanningFacility& facility) {
  if (auto ok = check_range("", "phf", facility.phf, utils::closed(0.5, 1.0),
                            "the fourth period carries 2 - 1/PHF of the hourly demand");
      !ok) {
    return ok;
  }
  if (auto ok = check_adjustment_factor("", "ffs", facility.ffs); !ok) return ok;
  if (auto ok = check_range("", "k_factor", facility.k_factor, utils::above_up_to(0.0, 1.0)); !ok) return ok;
  if (auto ok = check_demand_input("", "growth_factor", facility.growth_factor); !ok) return ok;
  // The truck shares, each and together.
  const double p_t = facility.pct_sut + facility.pct_tt;
  for (auto [key, share] : {std::pair{"pct_sut", facility.pct_sut}, std::pair{"pct_tt", facility.pct_tt},
                            std::pair{"pct_sut + pct_tt", p_t}}) {
    if (auto ok = check_range("", key, share, utils::kFraction, "0.05 for 5 %"); !ok) return ok;
  }
  for (std::size_t i = 0; i < facility.sections.size(); ++i) {
    const PlanningSection& s = facility.sections[i];
    const std::string where = "section " + text::display(i) + ": ";
    if (auto ok = check_demand_input(where, "length_mi", s.length_mi); !ok) return ok;
    if (auto ok = check_range(where, "lanes", s.lanes, utils::at_least(1.0)); !ok) return ok;
    if (auto ok = check_demand_input(where, "inflow_aadt", s.inflow_aadt); !ok) return ok;
    if (auto ok = check_demand_input(where, "outflow_aadt", s.outflow_aadt); !ok) return ok;
    if (auto ok = check_range(where, "weave_vr", s.weave_vr, utils::kFraction, "a volume ratio"); !ok) return ok;
    if (s.caf_override) {
      if (auto ok = check_adjustment_factor(where, "caf_override", *s.caf_override); !ok) return ok;
    }
  }
  // An outflow leaves at its section's downstream end, so it takes at most
  // the AADT reaching that end: every inflow up to and including the section
  // less every outflow before it. The demand is the AADTs', never the flow a
  // bottleneck upstream passes on (a study may hold that below an exit's
  // demand); an exit taking exactly the AADT reaching it runs.
  double reaching = 0.0;
  for (std::size_t i = 0; i < facility.sections.size(); ++i) {
    const PlanningSection& s = facility.sections[i];
    reaching += s.inflow_aadt;
    if (exit_exceeds_flow(s.outflow_aadt, reaching)) {
      return fail("section " + text::display(i) + ": outflow_aadt must be at most the " + text::display(reaching) +
                  " AADT reaching it (the inflows up to it less the outflows before it), got " +
                  text::display(s.outflow_aadt));
    }
    reaching = running_demand(reaching, 0.0, s.outflow_aadt);
  }
  return {};
}

}  // namespace

// The minima and maxima below keep a NaN operand so that an undefined
// result stays visible.
Result<void> run_analysis(PlanningFacility& facility) {
  const auto& sections = facility.sections;
  if (sections.empty()) return fail("planning facility has no sections");
  const std::size_t n = sections.size();
  if (auto ok = check_planning_inputs(facility); !ok) return ok;
  const double p_t = facility.pct_sut + facility.pct_tt;

  // Period demand factors: they average 1, the second period carries the peak.
  const double inv_phf = 1.0 / facility.phf;
  const std::array<double, kPlanningPeriods> period_factor{1.0, inv_phf, 1.0, 2.0 - inv_phf};

  // Demand per unit of AADT, pc/h: K x growth over the heavy-vehicle factor.
  const double e_t = facility.terrain == Terrain::Level ? 1.0 : 2.0;
  const double f_hv = 1.0 / (1.0 + p_t * e_t);
  const double per_aadt = (facility.k_factor * facility.growth_factor) / f_hv;

  // Base capacity: 2200 pc/h/ln at 50 mi/h plus 10 per mi/h, up to 2400 at
  // 70 mi/h; no lower limit.
  const double base_capacity = (min_keep_first(facility.ffs, 70.0) - 50.0) * 10.0 + 2200.0;

  // A section's inflow joins at its upstream end and travels through it; its
  // outflow leaves at its downstream end, so it too travels the whole
  // section (a weave's demand is all its entering flows, a diverge's the
  // flow reaching it) and only the sections after it carry the demand less it.
  std::vector<double> inflow(n);
  std::vector<double> outflow(n);
  std::vector<double> capacity(n);
  for (std::size_t i = 0; i < n; ++i) {
    const PlanningSection& s = sections[i];
    inflow[i] = s.inflow_aadt * per_aadt;
    outflow[i] = s.outflow_aadt * per_aadt;
    capacity[i] = static_cast<double>(s.lanes) * (base_capacity * capacity_adjustment(s));
  }

  facility.section_results.assign(n, std::vector<PlanningSectionResult>(kPlanningPeriods));
  // Excess demand carried from the previous period, pc/h.
  std::vector<double> queued(n, 0.0);
  std::vector<double> next_queued(n, 0.0);

  const double free_flow_rate = 3600.0 / facility.ffs;  // s/mi
  const DelayRateCurve& curve = delay_rate_curve(facility.ffs);

  for (std::size_t j = 0; j < kPlanningPeriods; ++j) {
    // The running demand accumulates the upstream inflows less the upstream
    // outflows; a section adds its own inflow and queued excess and passes
    // on at most its capacity, less its outflow, so a bottleneck's excess
    // stays in its own queue. The vehicles leaving are served first: the
    // queue holds through vehicles, and every outflow leaves in its period.
    double demand = 0.0;
    double passed_on = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const PlanningSection& s = sections[i];
      demand = max_keep_first(passed_on + inflow[i] * period_factor[j], 0.0) + queued[i];
      const double c = capacity[i];
      const double x = c > 0.0 ? demand / c : 0.0;
      next_queued[i] = max_keep_first(demand - c, 0.0);
      passed_on = max_keep_first(min_keep_first(demand, c), 0.0);
      // Without an outflow nothing is subtracted, not even 0 x an infinite
      // period factor.
      if (s.outflow_aadt != 0.0) passed_on = max_keep_first(passed_on - outflow[i] * period_factor[j], 0.0);

      const double dr = delay_rate(curve, x);
      const double tr = free_flow_rate + dr;
      const double speed = tr > 0.0 ? 3600.0 / tr : facility.ffs;
      const double lanes = s.lanes == 0 ? 1.0 : static_cast<double>(s.lanes);
      double density = 0.0;
      if (speed > 0.0) density = min_keep_first(demand / (speed * lanes), kPlanningJamDensity);
      // The queue holds the period's excess vehicles at the jam density, so
      // it lengthens with every vehicle it gains.
      double queue = 0.0;
      if (next_queued[i] > 0.0) queue = next_queued[i] * kPeriodHours / (lanes * kPlanningJamDensity);

      PlanningSectionResult& r = facility.section_results[i][j];
      r.demand_pc = demand;
      r.dc_ratio = x;
      r.delay_rate = dr;
      r.travel_rate = tr;
      r.travel_time_s = s.length_mi * tr;
      r.speed = speed;
      r.density = density;
      r.queue_length_mi = queue;
    }
    queued = next_queued;
  }

  const double length = total_length_mi(facility);
  // The facility density weights each section by its lane-miles,
  // sum(K L N) / sum(L N), with N as the section densities count it. The
  // lanes enter relative to the first section's, which leaves the ratio as
  // it is and a facility of one lane count with its length-weighted sums
  // exactly.
  auto density_lanes = [](const PlanningSection& s) { return s.lanes == 0 ? 1.0 : static_cast<double>(s.lanes); };
  const double reference_lanes = density_lanes(sections.front());
  double lane_length = 0.0;
  for (const PlanningSection& s : sections) lane_length += s.length_mi * (density_lanes(s) / reference_lanes);
  facility.facility_results.assign(kPlanningPeriods, PlanningFacilityResult{});
  for (std::size_t j = 0; j < kPlanningPeriods; ++j) {
    double travel_time_s = 0.0;
    double density_lane_length = 0.0;
    double queue = 0.0;
    bool oversaturated = false;
    for (std::size_t i = 0; i < n; ++i) {
      const PlanningSectionResult& r = facility.section_results[i][j];
      travel_time_s += r.travel_time_s;
      density_lane_length += r.density * (sections[i].length_mi * (density_lanes(sections[i]) / reference_lanes));
      queue += r.queue_length_mi;
      oversaturated = oversaturated || r.dc_ratio > 1.0;
    }
    PlanningFacilityResult& p = facility.facility_results[j];
    p.oversaturated = oversaturated;
    p.travel_time_min = travel_time_s / 60.0;
    p.space_mean_speed = travel_time_s > 0.0 ? length / (travel_time_s / 3600.0) : facility.ffs;
    p.avg_density = lane_length > 0.0 ? density_lane_length / lane_length : 0.0;
    p.total_queue_mi = queue;
    p.los = oversaturated ? LevelOfService::F : facility_los(p.avg_density, facility.city_type);
  }
  return {};
}

Result<PlanningFacility> PlanningFacility::from_json(std::string_view text) {
  bool null_result = false;
  auto read = utils::json::read<PlanningFacility>(text, null_result);
  if (!read) return fail("invalid planning facility JSON: " + read.error());
  if (null_result) restore_unbounded(*read);  // a document without a null result has nothing to restore
  return read;
}

void restore_unbounded(PlanningFacility& facility) {
  PlanningFacility again = facility;
  if (!run_analysis(again)) return;
  unbounded::take_unbounded(facility, again);
}

std::string to_json(const PlanningFacility& facility) { return utils::json::write(facility); }

double total_length_mi(const PlanningFacility& facility) {
  double sum = 0.0;
  for (const PlanningSection& s : facility.sections) sum += s.length_mi;
  return sum;
}

std::string repr(const PlanningFacility& facility) {
  return "PlanningFacility(sections=" + text::display(facility.sections.size()) +
         ", length=" + text::fixed(total_length_mi(facility), 2) + " mi)";
}

Result<const PlanningSectionResult*> section_result(const PlanningFacility& facility, std::size_t section,
                                                    std::size_t period) {
  const auto& rows = facility.section_results;
  if (section >= rows.size()) return fail(out_of_range("section", section, rows.size()));
  const auto& row = rows[section];
  if (period >= row.size()) return fail(out_of_range("period", period, row.size()));
  return &row[period];
}

Result<const PlanningFacilityResult*> facility_result(const PlanningFacility& facility, std::size_t period) {
  const auto& rows = facility.facility_results;
  if (period >= rows.size()) return fail(out_of_range("period", period, rows.size()));
  return &rows[period];
}

}  // namespace hcm::freeway_facilities
