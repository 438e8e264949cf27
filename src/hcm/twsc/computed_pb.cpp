// Step 5b from coordinated upstream signals: dispersed arrival profiles
// (HCM Chapter 30, Section 3) against each minor movement's critical-headway
// threshold give the proportions of time blocked (Equation 30-13).
#include "hcm/twsc/computed_pb.hpp"

#include <cstddef>
#include <string>

#include "hcm/twsc/twsc.hpp"
#include "hcm/utils/json/json.hpp"
#include "hcm/utils/numeric.hpp"

namespace hcm::twsc {
namespace {

using utils::clamp_keep_nan;
using utils::max_keep_first;

// mi/h to ft/s.
constexpr double kFeetPerSecondPerMph = 1.4666666666666666;

std::vector<double> arrival_profile(const UpstreamSignal& s, std::uint64_t steps, double time_step_s) {
  const double travel_time_s = s.distance_ft / max_keep_first(s.progression_speed_mph * kFeetPerSecondPerMph, 1e-9);
  return urban_segments::combined_arrival_profile(s.discharges, steps, s.uniform_volume_veh_h, time_step_s,
                                                  travel_time_s);
}

}  // namespace

Result<UpstreamSignals> UpstreamSignals::from_json(std::string_view text) {
  return utils::json::read<UpstreamSignals>(text);
}

std::uint64_t UpstreamSignals::step_count() const {
  // The count is cycle over time step, so 90 s at 1 s gives 90 steps and at 0.5 s gives 180.
  // Saturated rounding keeps a huge ratio from overflowing the integer.
  return utils::saturating_round<std::uint64_t>(cycle_s / max_keep_first(time_step_s, 1e-9));
}

// Only the size of the work is bounded here; the signs and ranges of the inputs are checked by
// check_inputs, after this call.
Result<void> UpstreamSignals::check_work() const {
  // No profile is built without a signal, whatever the step count.
  if (!eastbound && !westbound) return {};
  const std::uint64_t steps = step_count();
  // The step count is the cycle's and the time step's, the same for both
  // directions: refused once, naming those two inputs.
  if (auto ok = urban_segments::check_profile_steps("cycle_s", cycle_s, "time_step_s", time_step_s, steps); !ok) {
    return fail("upstream_signals: " + ok.error());
  }
  // Name and field are paired so that one loop serves both directions and its error can name the
  // direction.
  const std::pair<const char*, const std::optional<UpstreamSignal>*> directions[] = {{"eastbound", &eastbound},
                                                                                   {"westbound", &westbound}};
  for (const auto& [name, signal] : directions) {
    if (!*signal) continue;
    if (auto ok = urban_segments::check_arrival_profile_size((*signal)->discharges, steps, time_step_s); !ok) {
      return fail("upstream_signals " + std::string(name) + ": " + ok.error());
    }
  }
  return {};
}

// A missing direction leaves its profile empty (nullopt), and platoon_blockage counts no blocking
// from it.
UpstreamSignals::ArrivalProfiles UpstreamSignals::arrival_profiles() const {
  const std::uint64_t steps = step_count();
  ArrivalProfiles profiles;
  if (eastbound) profiles.eastbound = arrival_profile(*eastbound, steps, time_step_s);
  if (westbound) profiles.westbound = arrival_profile(*westbound, steps, time_step_s);
  return profiles;
}

PlatoonBlockage UpstreamSignals::compute_platoon_blockage(const Twsc& twsc) const {
  return platoon_blockage(arrival_profiles(), twsc);
}

PlatoonBlockage UpstreamSignals::platoon_blockage(const ArrivalProfiles& profiles, const Twsc& twsc) const {
  const double dt = time_step_s;
  const double c = cycle_s;
  const std::optional<std::vector<double>>& eb = profiles.eastbound;
  const std::optional<std::vector<double>>& wb = profiles.westbound;

  // Share of the cycle in which a blocking profile carries more vehicles
  // than the movement's critical headway lets pass.
  auto proportion = [&](Mv m, bool by_eb, bool by_wb) {
    // Each movement names the directions that block it; a direction that is asked for but has no
    // profile is skipped.
    const std::vector<double>* profiles[2] = {by_eb && eb ? &*eb : nullptr, by_wb && wb ? &*wb : nullptr};
    if (!profiles[0] && !profiles[1]) return 0.0;
    if (c <= 0.0) return 0.0;
    const double tc = twsc.critical_headway(m, false, 0);
    if (tc <= 0.0) return 0.0;
    // The threshold is vehicles per step, which reduces to dt / tc: at tc = 6.5 s and dt = 1 s, a
    // step with more than 0.154 vehicles blocks.
    const double threshold = (3600.0 / tc) * dt / 3600.0;
    // The scan runs to the longer profile; past the end of the shorter one, only the longer one
    // can block.
    std::size_t length = 0;
    for (const auto* p : profiles) {
      if (p && p->size() > length) length = p->size();
    }
    std::uint64_t blocked = 0;
    for (std::size_t i = 0; i < length; ++i) {
      bool over = false;
      for (const auto* p : profiles) {
        if (p && i < p->size() && (*p)[i] > threshold) over = true;
      }
      if (over) ++blocked;
    }
    // Blocked steps times dt over the cycle: 30 one-second steps in 90 s give 0.333. The clamp
    // keeps rounding of the step count within [0, 1] and lets NaN through.
    return clamp_keep_nan(static_cast<double>(blocked) * dt / c, 0.0, 1.0);
  };

  PlatoonBlockage pb;
  // M1 and M12 take only the westbound profile, M4 and M9 only the eastbound profile, and M7, M8,
  // M10 and M11 take both.
  pb.pb1 = proportion(Mv::M1, false, true);
  pb.pb4 = proportion(Mv::M4, true, false);
  pb.pb7 = proportion(Mv::M7, true, true);
  pb.pb8 = proportion(Mv::M8, true, true);
  pb.pb9 = proportion(Mv::M9, true, false);
  pb.pb10 = proportion(Mv::M10, true, true);
  pb.pb11 = proportion(Mv::M11, true, true);
  pb.pb12 = proportion(Mv::M12, false, true);
  // The flag marks the result as derived; the codec omits it from the JSON when it is false.
  pb.derived = true;
  return pb;
}

// The flag reads and writes as a plain bool.
bool DerivedBlockageCodec::read(utils::json::Reader& r, bool& v) { return utils::json::read_value(r, v); }

void DerivedBlockageCodec::write(utils::json::Writer& w, const bool& v) { utils::json::write_value(w, v); }

}  // namespace hcm::twsc
