// The AWSC record: document reading and writing, approach and lane lookup,
// text forms, and the analysis driver.
#include "hcm/awsc/awsc.hpp"

#include <cstdio>
#include <string>

#include "hcm/utils/json/json.hpp"
#include "hcm/utils/strings.hpp"
#include "hcm/utils/ranges.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::awsc {
namespace {

namespace text = utils::text;

// The analysis visits every lane with the full conflict enumeration, so the
// lane lists bound its work (see kMaxLanesPerApproach).
Result<void> check_lane_counts(const Awsc& a) {
  // kNames is indexed by the enum value, so its order must match Eb, Wb, Nb, Sb.
  constexpr std::string_view kNames[] = {"eb", "wb", "nb", "sb"};
  for (Approach d : kApproaches) {
    const std::size_t n = a.approach(d).lanes.size();
    // The first approach over the limit, in eb, wb, nb, sb order, is reported, for example "too
    // many lanes on nb: 101 (limit 100)".
    if (n > kMaxLanesPerApproach) {
      return fail("too many lanes on " + std::string(kNames[static_cast<std::size_t>(d)]) + ": " +
                  text::display(n) + " (limit " + text::display(kMaxLanesPerApproach) + ")");
    }
  }
  return {};
}

}  // namespace

Result<void> check_inputs(const Awsc& a) {
  // PHF is checked first, then the analysis period, then each approach, and the first failure is
  // returned.
  if (auto ok = check_phf(a.phf); !ok) return ok;
  if (auto ok = check_analysis_period(a.analysis_period_h); !ok) return ok;
  const std::pair<const char*, const AwscApproach*> approaches[] = {{"eb", &a.eb}, {"wb", &a.wb}, {"nb", &a.nb},
                                                                    {"sb", &a.sb}};
  for (const auto& [name, ap] : approaches) {
    // The checker carries the approach prefix. Its calls chain, and its result is read only after
    // every lane of that approach has been checked.
    utils::RangeCheck k(std::string(name) + ": ");
    k("heavy_vehicle_pct", ap->heavy_vehicle_pct, utils::kPercent);
    for (const AwscLane& l : ap->lanes) {
      k("volume_left", l.volume_left, utils::kNonNegative)("volume_through", l.volume_through, utils::kNonNegative)
       ("volume_right", l.volume_right, utils::kNonNegative);
    }
    if (auto ok = k.result(); !ok) return ok;
  }
  return {};
}

Result<Awsc> Awsc::from_json(std::string_view text) {
  auto read = utils::json::read<Awsc>(text);
  if (!read) return fail("invalid AWSC JSON: " + read.error());
  // After reading, restore_unbounded turns nulls that stood beside an F into their unbounded
  // figures.
  restore_unbounded(*read);
  return read;
}

std::string to_json(const Awsc& awsc) { return utils::json::write(awsc); }

AwscApproach& Awsc::approach(Approach a) {
  switch (a) {
    case Approach::Eb: return eb;
    case Approach::Wb: return wb;
    case Approach::Nb: return nb;
    // Sb breaks out to the return after the switch, so every enum value returns a reference
    // without needing a default label.
    case Approach::Sb: break;
  }
  return sb;
}

// The const overload reuses the non-const lookup, which only selects a member and writes nothing.
const AwscApproach& Awsc::approach(Approach a) const { return const_cast<Awsc&>(*this).approach(a); }

bool Awsc::four_leg() const { return !eb.lanes.empty() && !wb.lanes.empty() && !nb.lanes.empty() && !sb.lanes.empty(); }

Result<Approach> parse_dir(std::string_view text) {
  const std::string upper = utils::ascii_upper(text);
  if (upper == "EB") return Approach::Eb;
  if (upper == "WB") return Approach::Wb;
  if (upper == "NB") return Approach::Nb;
  if (upper == "SB") return Approach::Sb;
  // The message shows the upper-cased text, unlike find_lane's "no lane" message, which keeps the
  // text as given.
  return fail("approach must be EB/WB/NB/SB, got " + upper);
}

Result<LaneId> Awsc::find_lane(std::string_view approach_text, std::size_t index) const {
  auto dir = parse_dir(approach_text);
  if (!dir) return fail(std::move(dir.error()));
  if (index >= approach(*dir).lanes.size()) {
    return fail("no lane " + text::display(index) + " on " + std::string(approach_text));
  }
  return LaneId{*dir, index};
}

// The pointer refers into the approach's lane vector and stays valid only until that vector
// changes.
Result<const AwscLane*> Awsc::lane(std::string_view approach_text, std::size_t index) const {
  auto id = find_lane(approach_text, index);
  if (!id) return fail(std::move(id.error()));
  return &lane(*id);
}

Result<void> Awsc::analyze() {
  // The lane-count limit and the input checks run before any step, so a failure leaves every
  // result field as it was.
  if (auto ok = check_lane_counts(*this); !ok) return ok;
  if (auto ok = check_inputs(*this); !ok) return ok;
  // The order matters because each step reads fields written by the steps before it.
  step1_2_flow_rates();
  step3_geometry_groups();
  step4_headway_adjustments();
  iterate_departure_headways(0.1);
  step13_14_16_lane_results();
  step15_aggregate_delay();
  return {};
}

Result<double> Awsc::compute_lane_capacity(std::string_view approach_text, std::size_t index) {
  auto id = find_lane(approach_text, index);
  if (!id) return fail(std::move(id.error()));
  // Only the lane-count limit is checked here, not check_inputs. Steps 1-4 then overwrite their
  // fields on this record before the search runs on copies.
  if (auto ok = check_lane_counts(*this); !ok) return fail(std::move(ok.error()));
  step1_2_flow_rates();
  step3_geometry_groups();
  step4_headway_adjustments();
  return capacity_of_lane(id->approach, id->index);
}


std::string repr(const Awsc& awsc) {
  return "Awsc(four_leg=" + text::display(awsc.four_leg()) + ", intersection_delay=" +
         text::debug(awsc.intersection_delay) + ", los=" + text::debug(awsc.intersection_los) + ")";
}

}  // namespace hcm::awsc
