#include "hcm/freeway_reliability/reliability.hpp"

#include <bit>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "hcm/freeway_facilities/oversaturated.hpp"
#include "hcm/utils/json/json.hpp"
#include "hcm/utils/numeric.hpp"
#include "hcm/utils/ranges.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::freeway_reliability {
namespace {

namespace text = utils::text;
using common::TravelTimeDistribution;
using freeway_facilities::FacilitySegment;

constexpr double kFeetPerMile = 5280.0;

// The end (exclusive) of an event window clipped at `periods`.
std::size_t window_end(std::uint64_t start, std::uint64_t duration, std::size_t periods) {
  if (start >= periods || duration >= periods - start) return periods;
  return static_cast<std::size_t>(start + duration);
}

// The factor arrays of one scenario: daf[p], caf[s][p], saf[s][p].
struct ScenarioFactors {
  std::vector<double> daf;
  std::vector<std::vector<double>> caf;
  std::vector<std::vector<double>> saf;
};

// Periods listed by an event (every period when absent), each visited as
// often as listed; those at or beyond the study period are skipped.
template <class Fn>
void for_each_period(const std::optional<std::vector<std::uint64_t>>& periods, std::size_t count, Fn&& fn) {
  if (!periods) {
    for (std::size_t p = 0; p < count; ++p) fn(p);
    return;
  }
  for (std::uint64_t p : *periods) {
    if (p < count) fn(static_cast<std::size_t>(p));
  }
}

// Fills `f` (reusing its storage) with the factors of scenario `sc` on the
// seed facility.
void scenario_factors(const ReliabilityAnalysis& a, const FreewayScenario& sc, ScenarioFactors& f) {
  const ScenarioGenerationConfig& cfg = a.scenario_generation;
  const FreewayFacility& seed = a.facility;
  const std::size_t segments = seed.segments.size();
  const std::size_t periods = seed.mainline_demand.size();
  f.daf.assign(periods, sc.daf);
  f.caf.resize(segments);
  f.saf.resize(segments);
  for (std::size_t s = 0; s < segments; ++s) {
    f.caf[s].assign(periods, 1.0);
    f.saf[s].assign(periods, 1.0);
  }

  const double weather_daf = cfg.weather ? cfg.weather->daf : 1.0;
  for (const WeatherEventAssignment& e : sc.weather_events) {
    const std::size_t end = window_end(e.start_period, e.duration_periods, periods);
    for (std::size_t p = static_cast<std::size_t>(e.start_period); p < end; ++p) {
      for (std::size_t s = 0; s < segments; ++s) {
        f.caf[s][p] *= e.caf;
        f.saf[s][p] *= e.saf;
      }
      f.daf[p] *= weather_daf;
    }
  }

  const double incident_daf = cfg.incidents ? cfg.incidents->daf : 1.0;
  for (const IncidentAssignment& inc : sc.incidents) {
    const std::size_t s = inc.segment < segments ? static_cast<std::size_t>(inc.segment) : segments - 1;
    const std::uint32_t lanes = seed.segments[s].lanes;
    const std::size_t k = static_cast<std::size_t>(inc.severity);
    // The open lanes' factor spread over every lane of the segment.
    double factor = 1.0;
    if (k < lanes) {
      if (auto table = incident_caf(lanes, k)) {
        factor = static_cast<double>(lanes - k) * *table / static_cast<double>(lanes);
      }
    }
    const std::size_t end = window_end(inc.start_period, inc.duration_periods, periods);
    for (std::size_t p = static_cast<std::size_t>(inc.start_period); p < end; ++p) {
      f.caf[s][p] *= factor;
      f.daf[p] *= incident_daf;
    }
  }

  for (std::uint64_t index : sc.work_zones) {
    const WorkZoneEvent& wz = cfg.work_zones[index];
    for_each_period(wz.periods, periods, [&](std::size_t p) {
      for (std::uint64_t s : wz.segments) {
        if (s >= segments) continue;
        f.caf[s][p] *= wz.caf;
        f.saf[s][p] *= wz.saf;
      }
      f.daf[p] *= wz.daf;
    });
  }

  for (std::uint64_t index : sc.special_events) {
    const SpecialEvent& ev = cfg.special_events[index];
    for_each_period(ev.periods, periods, [&](std::size_t p) {
      auto apply = [&](std::size_t s) {
        f.caf[s][p] *= ev.caf;
        f.saf[s][p] *= ev.saf;
      };
      if (ev.segments) {
        for (std::uint64_t s : *ev.segments) {
          if (s < segments) apply(static_cast<std::size_t>(s));
        }
      } else {
        for (std::size_t s = 0; s < segments; ++s) apply(s);
      }
      f.daf[p] *= ev.daf;
    });
  }
}

// A 64-bit hash of the factors' bit patterns. Two scenarios whose factors
// are bitwise equal give the engine bitwise equal inputs, so they share one
// analysis; the hash only finds the candidate, `same_factors` decides.
std::uint64_t factors_hash(const ScenarioFactors& f) {
  std::uint64_t h = 0x243F6A8885A308D3u;
  auto mix = [&h](const std::vector<double>& list) {
    for (double x : list) {
      h ^= std::bit_cast<std::uint64_t>(x);
      h *= 0x9E3779B97F4A7C15u;
      h ^= h >> 29;
    }
  };
  mix(f.daf);
  for (const std::vector<double>& row : f.caf) mix(row);
  for (const std::vector<double>& row : f.saf) mix(row);
  return h;
}

// Bitwise equality of two factor sets of the same facility (so +0.0 and
// -0.0 differ and a NaN equals only the same NaN).
bool same_factors(const ScenarioFactors& a, const ScenarioFactors& b) {
  auto same = [](const std::vector<double>& x, const std::vector<double>& y) {
    if (x.size() != y.size()) return false;
    for (std::size_t k = 0; k < x.size(); ++k) {
      if (std::bit_cast<std::uint64_t>(x[k]) != std::bit_cast<std::uint64_t>(y[k])) return false;
    }
    return true;
  };
  if (!same(a.daf, b.daf) || a.caf.size() != b.caf.size() || a.saf.size() != b.saf.size()) return false;
  for (std::size_t s = 0; s < a.caf.size(); ++s) {
    if (!same(a.caf[s], b.caf[s])) return false;
  }
  for (std::size_t s = 0; s < a.saf.size(); ++s) {
    if (!same(a.saf[s], b.saf[s])) return false;
  }
  return true;
}

// Writes the scenario's factors into its copy of the seed facility: demands
// scaled per period, full per-period capacity and speed schedules. Every
// value it changes is computed from the seed, so one copy serves scenario
// after scenario; the schedules keep their storage.
void apply_factors(FreewayFacility& copy, const FreewayFacility& seed, const ScenarioFactors& f) {
  const std::size_t periods = seed.mainline_demand.size();
  for (std::size_t p = 0; p < periods; ++p) copy.mainline_demand[p] = seed.mainline_demand[p] * f.daf[p];
  // Entries past the study period stay the seed's.
  auto scale = [&](std::vector<double>& list, const std::vector<double>& own) {
    for (std::size_t k = 0; k < own.size() && k < periods; ++k) list[k] = own[k] * f.daf[k];
  };
  auto schedule = [&](std::optional<std::vector<double>>& out, const std::optional<std::vector<double>>& own,
                      double base, const std::vector<double>& factor) {
    if (!out) out.emplace();
    out->resize(periods);
    for (std::size_t p = 0; p < periods; ++p) {
      const double b = own && p < own->size() ? (*own)[p] : base;
      (*out)[p] = b * factor[p];
    }
  };
  for (std::size_t s = 0; s < seed.segments.size(); ++s) {
    FacilitySegment& seg = copy.segments[s];
    const FacilitySegment& own = seed.segments[s];
    scale(seg.on_ramp_demand, own.on_ramp_demand);
    scale(seg.off_ramp_demand, own.off_ramp_demand);
    scale(seg.ramp_to_ramp_demand, own.ramp_to_ramp_demand);
    schedule(seg.caf_schedule, own.caf_schedule, own.caf, f.caf[s]);
    schedule(seg.saf_schedule, own.saf_schedule, own.saf, f.saf[s]);
  }
}

double total_weight(const std::vector<TravelTimeObservation>& obs) {
  double w = 0.0;
  for (const TravelTimeObservation& o : obs) w += o.weight;
  return w;
}

// 100 x (weight of the observations that `pick` selects) / W; 0 without
// observations or weight.
template <class Pick>
double weighted_share_pct(const std::vector<TravelTimeObservation>& obs, Pick&& pick) {
  const double w = total_weight(obs);
  if (obs.empty() || !(w > 0.0)) return 0.0;
  double sum = 0.0;
  for (const TravelTimeObservation& o : obs) {
    if (pick(o.tti)) sum += o.weight;
  }
  return 100.0 * sum / w;
}

// The limit on the whole run (kMaxRunSegmentSteps); a scenario count beyond
// the generation's limit is left to the generation's message. Called after
// FreewayFacility::validate, so the facility is within its own limits.
// Changes nothing.
Result<void> check_run_work(const ReliabilityAnalysis& a) {
  const ScenarioGenerationConfig& cfg = a.scenario_generation;
  const std::uint64_t combinations = static_cast<std::uint64_t>(cfg.months.size()) * cfg.weekdays.size();
  if (combinations > kMaxScenarios || combinations * cfg.replications > kMaxScenarios) return {};
  const std::uint64_t scenarios = combinations * cfg.replications;
  const FreewayFacility& f = a.facility;
  const std::uint64_t steps = freeway_facilities::period_steps(f.time_step_s).run();
  // At most 500 x 500 x (900 + 32) per scenario times 20000 scenarios: no overflow.
  const std::uint64_t work = scenarios * f.segments.size() * f.mainline_demand.size() * (steps + kSegmentModelSteps);
  if (work <= kMaxRunSegmentSteps) return {};
  return fail("segment-steps: " + text::display(scenarios) + " scenarios (" + text::display(cfg.months.size()) +
              " months x " + text::display(cfg.weekdays.size()) + " weekdays x " + text::display(cfg.replications) +
              " replications) x " + text::display(f.segments.size()) + " segments x " +
              text::display(f.mainline_demand.size()) + " periods (mainline_demand) x (" +
              freeway_facilities::period_steps_text(f.time_step_s) + " + " +
              text::display(kSegmentModelSteps) + " steps' worth of segment models per segment and period) = " +
              text::display(work) + " exceed the limit of " + text::display(kMaxRunSegmentSteps));
}

// The factors of the events: a capacity or speed factor above 0 (a closed
// lane is outside the freeway methods), a demand factor of 0 or more.
// Changes nothing.
Result<void> check_event_factors(const ScenarioGenerationConfig& cfg) {
  using freeway_facilities::check_adjustment_factor;
  using freeway_facilities::check_demand_input;
  auto at = [](std::string_view list, std::size_t k) { return std::string(list) + '[' + text::display(k) + ']'; };
  if (cfg.weather) {
    const WeatherInputs& w = *cfg.weather;
    for (std::size_t k = 0; w.caf_override && k < w.caf_override->size(); ++k) {
      if (auto ok = check_adjustment_factor("weather: ", at("caf_override", k), (*w.caf_override)[k]); !ok) return ok;
    }
    for (std::size_t k = 0; w.saf_override && k < w.saf_override->size(); ++k) {
      if (auto ok = check_adjustment_factor("weather: ", at("saf_override", k), (*w.saf_override)[k]); !ok) return ok;
    }
    if (auto ok = check_demand_input("weather: ", "daf", w.daf); !ok) return ok;
  }
  if (cfg.incidents) {
    if (auto ok = check_demand_input("incidents: ", "daf", cfg.incidents->daf); !ok) return ok;
  }
  // A work zone's or special event's own factors.
  auto check_events = [&](std::string_view list, const auto& events) -> Result<void> {
    for (std::size_t k = 0; k < events.size(); ++k) {
      const std::string where = at(list, k) + ": ";
      if (auto ok = check_adjustment_factor(where, "caf", events[k].caf); !ok) return ok;
      if (auto ok = check_adjustment_factor(where, "saf", events[k].saf); !ok) return ok;
      if (auto ok = check_demand_input(where, "daf", events[k].daf); !ok) return ok;
    }
    return {};
  };
  if (auto ok = check_events("work_zones", cfg.work_zones); !ok) return ok;
  return check_events("special_events", cfg.special_events);
}

// Every cell of the demand multiplier table, used or not, is a demand
// factor: a scenario's demands are the seed's times its cell over the seed
// day's. Changes nothing.
Result<void> check_demand_multipliers(const ScenarioGenerationConfig& cfg) {
  const auto& table = cfg.demand_multipliers;
  for (std::size_t m = 0; m < table.size(); ++m) {
    for (std::size_t d = 0; d < table[m].size(); ++d) {
      const double v = table[m][d];
      if (utils::kNonNegative.contains(v)) continue;
      const std::string key = "demand_multipliers[" + text::display(m) + "][" + text::display(d) + "]";
      return freeway_facilities::check_demand_input("", key, v);
    }
  }
  return {};
}

std::string in_scenario(const FreewayScenario& sc, const std::string& message) {
  return "scenario " + text::display(sc.id) + ": " + message;
}

}  // namespace

Result<ReliabilityAnalysis> ReliabilityAnalysis::from_json(std::string_view text) {
  auto read = utils::json::read<ReliabilityAnalysis>(text);
  if (!read) return fail("invalid reliability JSON: " + read.error());
  return read;
}

Result<void> run(ReliabilityAnalysis& a) {
  const FreewayFacility& facility = a.facility;
  if (auto ok = FreewayFacility::validate(facility); !ok) return ok;
  if (auto ok = check_run_work(a); !ok) return ok;
  const std::size_t segments = facility.segments.size();
  const std::size_t periods = facility.mainline_demand.size();
  // Every scenario input, before any scenario work.
  if (auto ok = check_demand_multipliers(a.scenario_generation); !ok) return ok;
  if (auto ok = check_event_factors(a.scenario_generation); !ok) return ok;

  std::vector<double> length_mi(segments);
  double fftt = 0.0;
  for (std::size_t s = 0; s < segments; ++s) {
    const FacilitySegment& seg = facility.segments[s];
    length_mi[s] = seg.length_ft / kFeetPerMile;
    fftt += length_mi[s] / freeway_facilities::segment_ffs(facility, seg) * 60.0;
  }
  if (fftt <= 0.0) return fail("free-flow travel time must be positive");

  SeedStatistics seed;
  {
    FreewayFacility seed_day = facility;
    FreewayFacility::compute_demands(seed_day);
    seed.vmt.assign(segments, std::vector<double>(periods));
    for (std::size_t s = 0; s < segments; ++s) {
      for (std::size_t p = 0; p < periods; ++p) seed.vmt[s][p] = seed_day.demand[s][p] * 0.25 * length_mi[s];
      seed.lanes.push_back(facility.segments[s].lanes);
    }
    seed.num_periods = periods;
    seed.ffs = facility.ffs;
  }

  auto generated = generate_scenarios(a.scenario_generation, seed);
  if (!generated) return fail(std::move(generated.error()));
  ScenarioSet& set = *generated;

  std::vector<TravelTimeObservation> observations;
  std::vector<ScenarioResult> results;
  results.reserve(set.scenarios.size());
  double expected_vhd = 0.0;
  // One copy of the facility serves every scenario: each scenario rewrites
  // the inputs it changes from the stored facility, and the analysis
  // rewrites every result in the storage the previous scenario left.
  FreewayFacility copy = facility;
  ScenarioFactors factors;
  // Many scenarios repeat an earlier one (a day without any event has only
  // its demand factor, which the replications of its month and weekday
  // share): the engine reads a scenario only through its factors, and its
  // results depend on its inputs alone (the shared copy relies on that too),
  // so equal factors give equal results.
  // Each distinct scenario is analysed once; `analysed` maps the hash of its
  // factors to its first scenario. A hit is re-checked bitwise against that
  // scenario's factors, recomputed into `candidate`, so the run keeps no
  // factors beyond the two working sets.
  std::unordered_multimap<std::uint64_t, std::size_t> analysed;
  ScenarioFactors candidate;
  auto repeat_of = [&](std::uint64_t key) -> const ScenarioResult* {
    auto [first, last] = analysed.equal_range(key);
    for (auto it = first; it != last; ++it) {
      scenario_factors(a, set.scenarios[it->second], candidate);
      if (same_factors(candidate, factors)) return &results[it->second];
    }
    return nullptr;
  };
  // A scenario whose multipliers leave a facility the method cannot take
  // (its analysis refuses it before any work) fails the run, named; the
  // record keeps the previous run's results.
  freeway_facilities::AnalysisWorkspace workspace;
  for (std::size_t k = 0; k < set.scenarios.size(); ++k) {
    const FreewayScenario& sc = set.scenarios[k];
    scenario_factors(a, sc, factors);
    const std::uint64_t key = factors_hash(factors);

    ScenarioResult r;
    if (const ScenarioResult* same = repeat_of(key)) {
      // Only the engine's outputs are shared; identity and probability stay
      // the scenario's own.
      r.travel_time_min = same->travel_time_min;
      r.tti = same->tti;
      r.vmt_served = same->vmt_served;
      r.vhd = same->vhd;
      r.oversaturated = same->oversaturated;
    } else {
      apply_factors(copy, facility, factors);
      if (auto ok = FreewayFacility::run_analysis(copy, workspace); !ok) return fail(in_scenario(sc, ok.error()));
      r.oversaturated = copy.oversaturated;
      r.travel_time_min.reserve(periods);
      r.tti.reserve(periods);
      r.vmt_served.reserve(periods);
      // A successful analysis leaves every segment's speed and every
      // period's performance.
      for (std::size_t p = 0; p < periods; ++p) {
        double tt = 0.0;
        for (std::size_t s = 0; s < segments; ++s) {
          const double v = copy.speed[s][p];
          tt += v > 0.0 ? length_mi[s] / v * 60.0 : length_mi[s] * 60.0;
        }
        r.vhd += copy.facility_performance[p].vhd;
        r.travel_time_min.push_back(tt);
        r.tti.push_back(utils::max_ignore_nan(tt / fftt, 1.0));
        r.vmt_served.push_back(copy.facility_performance[p].vmt_served);
      }
      analysed.emplace(key, k);
    }
    r.scenario_id = sc.id;
    r.probability = sc.probability;
    for (std::size_t p = 0; p < periods; ++p) {
      const double weight = a.vmt_weighted ? sc.probability * r.vmt_served[p] : sc.probability;
      if (weight > 0.0 && std::isfinite(r.tti[p])) observations.push_back({r.tti[p], weight});
    }
    expected_vhd += r.vhd * sc.probability;
    results.push_back(std::move(r));
  }

  // Without weight the distribution has no measures to report.
  if (observations.empty()) {
    return fail(std::string("every travel-time observation carries zero weight (scenario probability") +
                (a.vmt_weighted ? " x vehicle-miles served" : "") + "): no reliability measures");
  }

  // Commit: nothing above touched the record.
  a.metrics = TravelTimeDistribution(observations).metrics();
  a.free_flow_travel_time_min = fftt;
  a.expected_vhd = expected_vhd;
  a.observations = std::move(observations);
  a.scenario_results = std::move(results);
  a.scenario_set = std::move(set);
  return {};
}

// ---- queries ------------------------------------------------------------------------------

double tti_mean(const ReliabilityAnalysis& a) {
  const double w = total_weight(a.observations);
  if (a.observations.empty() || !(w > 0.0)) return 0.0;
  double sum = 0.0;
  for (const TravelTimeObservation& o : a.observations) sum += o.tti * o.weight;
  return sum / w;
}

Result<double> tti_percentile(const ReliabilityAnalysis& a, double p) {
  if (auto ok = utils::RangeCheck()("p", p, utils::kPercent, "a percentile").result(); !ok)
    return fail(std::move(ok.error()));
  return TravelTimeDistribution(a.observations).percentile(p);
}

double misery_index(const ReliabilityAnalysis& a) { return TravelTimeDistribution(a.observations).misery_index(); }

double reliability_rating(const ReliabilityAnalysis& a) {
  return weighted_share_pct(a.observations, [](double tti) { return tti <= 1.33; });
}

double semi_std_dev(const ReliabilityAnalysis& a) {
  const double w = total_weight(a.observations);
  if (a.observations.empty() || !(w > 0.0)) return 0.0;
  double sum = 0.0;
  for (const TravelTimeObservation& o : a.observations) {
    const double excess = utils::max_keep_first(o.tti - 1.0, 0.0);
    sum += o.weight * (excess * excess);
  }
  return std::sqrt(utils::max_keep_first(sum / w, 0.0));
}

double failure_pct_below_speed(const ReliabilityAnalysis& a, double target_speed_mi_h) {
  const double length = freeway_facilities::total_length_mi(a.facility);
  // A NaN target is not rejected here; it selects no observation below.
  if (target_speed_mi_h <= 0.0 || !(a.free_flow_travel_time_min > 0.0)) return 0.0;
  // The index at which the facility's space mean speed equals the target.
  const double threshold = length / (a.free_flow_travel_time_min / 60.0) / target_speed_mi_h;
  return weighted_share_pct(a.observations, [threshold](double tti) { return tti > threshold; });
}

std::vector<std::vector<double>> scenario_tti(const ReliabilityAnalysis& a) {
  std::vector<std::vector<double>> out;
  out.reserve(a.scenario_results.size());
  for (const ScenarioResult& r : a.scenario_results) out.push_back(r.tti);
  return out;
}

std::vector<double> scenario_probabilities(const ReliabilityAnalysis& a) {
  std::vector<double> out;
  out.reserve(a.scenario_results.size());
  for (const ScenarioResult& r : a.scenario_results) out.push_back(r.probability);
  return out;
}

Result<std::string> metrics_json(const ReliabilityAnalysis& a) {
  if (!a.metrics) return fail("run() must be called first");
  return common::to_json(*a.metrics);
}

Result<std::string> scenario_set_json(const ReliabilityAnalysis& a) {
  if (!a.scenario_set) return fail("run() must be called first");
  return to_json(*a.scenario_set);
}

std::string repr(const ReliabilityAnalysis& a) {
  return "FreewayReliability(scenarios=" + text::display(a.scenario_results.size()) +
         ", observations=" + text::display(a.observations.size()) +
         ", fftt=" + text::fixed(a.free_flow_travel_time_min, 2) + " min)";
}

std::string describe(const ReliabilityAnalysis& a) {
  return "Freeway reliability analysis with " + text::display(a.scenario_results.size()) + " scenarios";
}

}  // namespace hcm::freeway_reliability
