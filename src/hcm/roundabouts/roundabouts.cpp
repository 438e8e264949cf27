// The roundabout document: reading, writing, entry lookup and text form.
#include "hcm/roundabouts/roundabouts.hpp"

#include "hcm/utils/json/json.hpp"
#include "hcm/utils/ranges.hpp"
#include "hcm/utils/strings.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::roundabouts {

Result<Roundabouts> Roundabouts::from_json(std::string_view text) {
  auto read = utils::json::read<Roundabouts>(text);
  if (!read) return fail("invalid roundabout JSON: " + read.error());
  // Runs before returning so that nulls a writer produced for unbounded figures graded F read back
  // as the infinite or NaN values the object held, rather than as plain NaN or absent.
  restore_unbounded(*read);
  return read;
}

Result<const RoundaboutApproach*> Roundabouts::approach(std::string_view entry) const {
  // Upper-casing first makes the match case-blind, and the failure message quotes the upper-cased
  // text, not the caller's spelling.
  const std::string upper = utils::ascii_upper(entry);
  if (upper == "NB") return &nb;
  if (upper == "SB") return &sb;
  if (upper == "EB") return &eb;
  if (upper == "WB") return &wb;
  return fail("entry must be NB/SB/EB/WB, got " + upper);
}

std::string to_json(const Roundabouts& r) { return utils::json::write(r); }

std::string repr(const Roundabouts& r) {
  return "Roundabouts(intersection_delay=" + utils::text::debug(r.intersection_delay) +
         ", los=" + utils::text::debug(r.intersection_los) + ")";
}

}  // namespace hcm::roundabouts

namespace hcm::roundabouts {

Result<void> check_calibration(double a, double b) {
  // c = A e^(-B v_c) with A = 3,600 / t_f and B = (t_c - t_f / 2) / 3,600
  // (Equations 22-21 to 22-23): a capacity above 0 that falls as the
  // circulating flow rises.
  utils::RangeCheck c("calibration: ");
  // The checks are chained on one RangeCheck, so each message carries the "calibration: " prefix;
  // A must be above 0 and B may be 0, which gives a flat capacity.
  c("A", a, utils::kPositive, "pc/h, 3,600 / t_f")("B", b, utils::kNonNegative, "h/pc");
  return c.result();
}

Result<void> check_inputs(const Roundabouts& r) {
  // Checks run in a fixed order (PHF, period, calibration, then NB, SB, EB, WB), and the first
  // failure is returned without running the rest.
  if (auto ok = check_phf(r.phf); !ok) return ok;
  if (auto ok = check_analysis_period(r.analysis_period_h); !ok) return ok;
  if (r.calibration) {
    if (auto ok = check_calibration(r.calibration->first, r.calibration->second); !ok) return ok;
  }
  const std::pair<const char*, const RoundaboutApproach*> entries[] = {{"nb", &r.nb}, {"sb", &r.sb}, {"eb", &r.eb},
                                                                       {"wb", &r.wb}};
  for (const auto& [name, e] : entries) {
    utils::RangeCheck k(std::string(name) + ": ");
    k("v_u", e->v_u, utils::kNonNegative)("v_l", e->v_l, utils::kNonNegative)("v_t", e->v_t, utils::kNonNegative)
     ("v_r", e->v_r, utils::kNonNegative)("heavy_vehicle_pct", e->heavy_vehicle_pct, utils::kPercent)
     ("pct_left_lane", e->pct_left_lane, utils::kFraction)("n_ped", e->n_ped, utils::kNonNegative);
    // Stops at the first entry with any out-of-range field.
    if (auto ok = k.result(); !ok) return ok;
  }
  // An empty result means every check passed.
  return {};
}

}  // namespace hcm::roundabouts
