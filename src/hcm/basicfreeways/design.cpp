// Chapter 12 design analysis: the number of lanes that serves the demand at
// a target LOS, from the maximum service flow rates of Exhibits 12-37
// (basic freeway) and 12-38 (multilane highway).
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "hcm/basicfreeways/basicfreeways.hpp"
#include "hcm/utils/numeric.hpp"
#include "hcm/utils/strings.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::basicfreeways {
namespace {

namespace text = utils::text;

struct MsfRow {
  std::int32_t ffs;            // free-flow speed rounded to a multiple of 5, mi/h
  std::array<double, 5> msf;   // pc/h/ln at LOS A to E
};

struct MsfExhibit {
  const char* label;             // "12-37"
  const char* segment;           // segment kind named in messages
  std::int32_t ffs_min, ffs_max;  // tabulated range, mi/h
  std::span<const MsfRow> rows;
};

constexpr MsfRow kBasicFreewayMsf[] = {
    {75, {820, 1330, 1780, 2130, 2400}},
    {70, {770, 1260, 1730, 2110, 2400}},
    {65, {710, 1170, 1660, 2060, 2350}},
    {60, {660, 1080, 1560, 2000, 2300}},
    {55, {600, 990, 1430, 1910, 2250}},
};

constexpr MsfRow kMultilaneMsf[] = {
    {60, {660, 1080, 1530, 1890, 2200}},
    {55, {600, 990, 1430, 1790, 2100}},
    {50, {550, 900, 1300, 1680, 2000}},
    {45, {490, 810, 1170, 1550, 1900}},
};

constexpr MsfExhibit kExhibit12_37{"12-37", "basic freeway", 55, 75, kBasicFreewayMsf};
constexpr MsfExhibit kExhibit12_38{"12-38", "multilane highway", 45, 60, kMultilaneMsf};

}  // namespace

Result<void> set_target_los(BasicFreeways& seg, std::string_view target) {
  std::string_view trimmed = utils::trim_unicode(target);
  if (trimmed.empty()) return fail("target LOS must be one of A-F");
  // Only the first character counts: "c" is C and "best" is B.
  char first = trimmed.front();
  if (first >= 'a' && first <= 'z') first = static_cast<char>(first - 'a' + 'A');
  auto los = common::level_from_letter(first);
  if (!los) return fail("target LOS must be one of A-F, got " + text::debug(target));
  seg.los = *los;
  return {};
}

Result<LaneEstimate> estimate_number_of_lanes(BasicFreeways& seg) {
  // Every refusal comes before anything is stored.
  auto hv = heavy_vehicle_factor(seg);
  if (!hv) return fail(std::move(hv.error()));

  // The stored free-flow speed is used as it stands; this step does not
  // recompute it.
  const std::int32_t ffs5 = utils::saturating_cast<std::int32_t>(std::round(seg.ffs_adj / 5.0) * 5.0);
  const MsfExhibit& exhibit = seg.highway_type == "basic" ? kExhibit12_37 : kExhibit12_38;
  if (seg.los == LevelOfService::F)
    return fail(std::string("LOS F has no maximum service flow rate in Exhibit ") + exhibit.label +
                "; demand exceeding capacity requires the Chapter 10 methodology");

  const MsfRow* row = nullptr;
  for (const MsfRow& r : exhibit.rows)
    if (r.ffs == ffs5) row = &r;
  if (!row)
    return fail("FFS " + text::display(ffs5) + " mi/h (rounded to the nearest 5) is outside the " +
                text::display(exhibit.ffs_min) + "-" + text::display(exhibit.ffs_max) +
                " mi/h range tabulated in Exhibit " + exhibit.label + " for " + exhibit.segment +
                " segments at LOS " + std::string(common::name(seg.los)));
  const double msf = row->msf[static_cast<std::size_t>(seg.los)];

  seg.e_t = hv->e_t;
  seg.f_hv = hv->f_hv;
  const double f_hv3 = std::round(seg.f_hv * 1000.0) / 1000.0;
  const double n = seg.demand_flow_i / (f_hv3 * seg.phf) / msf;
  const std::uint32_t lanes = utils::saturating_cast<std::uint32_t>(std::ceil(n));
  seg.lane_count = lanes;
  return LaneEstimate{lanes, n};
}

}  // namespace hcm::basicfreeways
