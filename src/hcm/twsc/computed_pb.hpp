#pragma once
// Coordinated upstream signals of a TWSC intersection and the platoon
// blockage derived from them (HCM Chapter 20 Step 5b with the Chapter 30,
// Section 3 platoon-dispersion model, Equation 30-13).
//
// Each major-street direction may have one upstream signal; its movements'
// discharge is dispersed into an arrival profile over one common cycle, and
// a time step blocks a minor movement when more vehicles arrive in it than
// the movement's critical headway lets pass.
#include <optional>
#include <vector>

#include "hcm/urban_segments/platoon_dispersion.hpp"
#include "hcm/utils/json/describe.hpp"
#include "hcm/utils/result.hpp"

namespace hcm::twsc {

struct Twsc;

// Proportions of time p_b,x that movement x is blocked by upstream platoons
// (Equations 20-19 to 20-21, Exhibit 20-19). 1U and 4U use pb1 and pb4; the
// stages of two-stage movements draw on pb1 and pb4 as well.
struct PlatoonBlockage {
  double pb1 = 0.0;
  double pb4 = 0.0;
  double pb7 = 0.0;
  double pb8 = 0.0;
  double pb9 = 0.0;
  double pb10 = 0.0;
  double pb11 = 0.0;
  double pb12 = 0.0;
  // Derived by an analysis from the upstream signals: every analysis
  // derives it again from the inputs of that moment (none once the signals
  // are gone), and new signals drop it. A blockage the caller or a document
  // gives (`derived` false) stays. Written only where it is true, so that a
  // given blockage keeps its text.
  bool derived = false;

  bool operator==(const PlatoonBlockage&) const = default;
};
struct DerivedBlockageCodec {
  static bool read(utils::json::Reader& r, bool& v);
  static void write(utils::json::Writer& w, const bool& v);
  static bool omit(const bool& v) { return !v; }
};
HCM_FIELDS(PlatoonBlockage, pb1, pb4, pb7, pb8, pb9, pb10, pb11, pb12,
           HCM_FIELD(derived, ::hcm::utils::json::with<DerivedBlockageCodec>))

// One upstream signal whose platoons travel toward the intersection.
struct UpstreamSignal {
  double distance_ft = 0.0;
  double progression_speed_mph = 0.0;
  std::vector<urban_segments::MovementDischarge> discharges;
  double uniform_volume_veh_h = 0.0;  // arrives evenly, outside the platoons
};
HCM_FIELDS(UpstreamSignal, HCM_REQUIRED(distance_ft), HCM_REQUIRED(progression_speed_mph), HCM_REQUIRED(discharges),
           uniform_volume_veh_h)

struct UpstreamSignals {
  double cycle_s = 0.0;  // common cycle C
  std::optional<UpstreamSignal> eastbound;
  std::optional<UpstreamSignal> westbound;
  double time_step_s = 1.0;  // Δt of the arrival profiles

  // Reads an UpstreamSignals document; the failure is the reader's message.
  static Result<UpstreamSignals> from_json(std::string_view text);

  // Time steps K in one cycle: C / max(Δt, 1e-9), rounded, saturated.
  std::uint64_t step_count() const;

  // The arrival profiles the blockage needs must stay within the
  // platoon-dispersion bounds; checked before any profile is built.
  Result<void> check_work() const;

  // The dispersed arrival profiles of the present directions: the costly
  // part of the blockage, which depends on the signals alone. Call
  // check_work first.
  struct ArrivalProfiles {
    std::optional<std::vector<double>> eastbound;
    std::optional<std::vector<double>> westbound;
  };
  ArrivalProfiles arrival_profiles() const;

  // The eight proportions the profiles give `twsc`, whose critical
  // headways set the blocking thresholds.
  PlatoonBlockage platoon_blockage(const ArrivalProfiles& profiles, const Twsc& twsc) const;

  // Both at once. Call check_work first.
  PlatoonBlockage compute_platoon_blockage(const Twsc& twsc) const;
};
HCM_FIELDS(UpstreamSignals, HCM_REQUIRED(cycle_s), eastbound, westbound, time_step_s)

}  // namespace hcm::twsc
