#include "hcm/basicfreeways/basicfreeways.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

#include "hcm/common/pce_table.hpp"
#include "hcm/utils/ranges.hpp"
#include "hcm/utils/numeric.hpp"
#include "hcm/utils/strings.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::basicfreeways {
namespace {

using utils::max_ignore_nan;
using utils::min_ignore_nan;
namespace text = utils::text;

// Density of a segment above capacity (or without a speed), pc/mi/ln: the
// jam side of the speed-flow curve, where speed is 0.
constexpr double kOverCapacityDensity = 46.0;

// Ramps and access points per mile (TRD, APD).
constexpr utils::Interval kRatePerMile = utils::kNonNegative;

bool is_basic(const BasicFreeways& seg) { return seg.highway_type == "basic"; }

// One column of a clearance table: (clearance, adjustment) rows from the
// largest clearance down.
template <std::size_t N>
using ClearanceColumn = std::array<std::pair<double, double>, N>;

// Linear interpolation between the first pair of rows that brackets c,
// scanning from the largest clearance, so a clearance on a row boundary
// takes the upper pair. The caller keeps c within the column.
template <std::size_t N>
double interpolate(const ClearanceColumn<N>& rows, double c) {
  for (std::size_t i = 0; i + 1 < N; ++i) {
    auto [x0, y0] = rows[i];
    auto [x1, y1] = rows[i + 1];
    if (x0 >= c && c >= x1) return y0 + (c - x0) * (y1 - y0) / (x1 - x0);
  }
  return 0.0;
}

// Right-side lateral clearance adjustment of a basic freeway (Exhibit 12-21),
// by lanes in one direction: 2, 3, 4, and every other count.
constexpr std::array<ClearanceColumn<7>, 4> kExhibit12_21{{
    {{{6, 0.0}, {5, 0.6}, {4, 1.2}, {3, 1.8}, {2, 2.4}, {1, 3.0}, {0, 3.6}}},
    {{{6, 0.0}, {5, 0.4}, {4, 0.8}, {3, 1.2}, {2, 1.6}, {1, 2.0}, {0, 2.4}}},
    {{{6, 0.0}, {5, 0.2}, {4, 0.4}, {3, 0.6}, {2, 0.8}, {1, 1.0}, {0, 1.2}}},
    {{{6, 0.0}, {5, 0.1}, {4, 0.2}, {3, 0.3}, {2, 0.4}, {1, 0.5}, {0, 0.6}}},
}};

// Total lateral clearance adjustment of a multilane highway (Exhibit 12-22),
// for fewer than three lanes and for three or more.
constexpr std::array<ClearanceColumn<7>, 2> kExhibit12_22{{
    {{{12, 0.0}, {10, 0.4}, {8, 0.9}, {6, 1.3}, {4, 1.8}, {2, 3.6}, {0, 5.4}}},
    {{{12, 0.0}, {10, 0.4}, {8, 0.9}, {6, 1.3}, {4, 1.7}, {2, 2.8}, {0, 3.9}}},
}};

// Lane-width adjustment (Exhibit 12-20). Widths below 10 ft, absent or NaN
// are outside the exhibit and get no adjustment rather than an error.
double lane_width_adjustment(const std::optional<double>& width) {
  if (!width) return 0.0;
  double w = *width;
  if (w >= 12.0) return 0.0;
  if (w >= 11.0) return 1.9;
  if (w >= 10.0) return 6.6;
  return 0.0;
}

double right_clearance_adjustment(const BasicFreeways& seg) {
  // Not a clearance (NaN, infinite or negative): no adjustment. -0.0 is 0 ft.
  if (!std::isfinite(seg.lc_r) || seg.lc_r < 0.0) return 0.0;
  std::size_t column = seg.lane_count == 2 ? 0 : seg.lane_count == 3 ? 1 : seg.lane_count == 4 ? 2 : 3;
  return interpolate(kExhibit12_21[column], min_ignore_nan(seg.lc_r, 6.0));
}

double total_clearance_adjustment(const BasicFreeways& seg) {
  // A NaN clearance counts as the full 6 ft.
  double tlc = min_ignore_nan(seg.lc_r, 6.0) + min_ignore_nan(seg.lc_l, 6.0);
  const auto& column = kExhibit12_22[seg.lane_count < 3 ? 0 : 1];
  if (tlc >= 12.0) return 0.0;
  if (tlc < 0.0) return column.back().second;
  return interpolate(column, tlc);
}

double breakpoint_for(const BasicFreeways& seg) {
  if (!is_basic(seg)) return 1400.0;
  return seg.caf * seg.caf * (1000.0 + 40.0 * (75.0 - seg.ffs_adj));
}

double round3(double x) { return std::round(x * 1000.0) / 1000.0; }

// The PCE table of a specific upgrade's SUT mix (Exhibits 12-26 to 12-28);
// none for general terrain (0) or an untabulated mix.
const common::PceTable* upgrade_table(std::uint32_t sut_percentage) {
  switch (sut_percentage) {
    case 30: return &common::ET_TABLE_30SUT;
    case 50: return &common::ET_TABLE_50SUT;
    case 70: return &common::ET_TABLE_70SUT;
    default: return nullptr;
  }
}

// E_T for a specific upgrade (Exhibits 12-26 to 12-28) of a segment whose
// inputs passed check_inputs: a tabulated mix, a grade up to the table's
// largest, a length above 0 and a share of 0 to 1.
Result<double> specific_upgrade_et(const BasicFreeways& seg, const common::PceTable& table, double p_t) {
  const auto& grades = table.grades_pct;
  // Downgrades take the lowest tabulated grade; every value here is finite.
  double g = max_ignore_nan(seg.grade, grades.front());
  double pct = min_ignore_nan(100.0 * p_t, table.truck_pcts.back());
  std::size_t row = grades.size() - 1;
  double fraction = 0.0;
  for (std::size_t i = 0; i + 1 < grades.size(); ++i) {
    if (grades[i + 1] > g) {
      row = i;
      if (g > grades[i]) fraction = (g - grades[i]) / (grades[i + 1] - grades[i]);
      break;
    }
  }
  auto et = table.at_grade(row, seg.length, pct);
  if (!et) return et;
  double e = *et;
  if (fraction != 0.0) {
    auto upper = table.at_grade(row + 1, seg.length, pct);
    if (!upper) return upper;
    e = e + fraction * (*upper - e);
  }
  return e;
}

// E_T for general terrain (Exhibit 12-25): level and rolling only.
// Mountainous terrain needs the specific-grade analysis (sut_percentage
// above 0), so it is refused here like any other unknown terrain.
Result<double> general_terrain_et(const BasicFreeways& seg) {
  if (!seg.terrain_type) return 2.0;
  std::string terrain = utils::ascii_lower(*seg.terrain_type);
  if (terrain == "level") return 2.0;
  if (terrain == "rolling") return 3.0;
  return fail("unknown terrain type " + text::debug(std::string_view(terrain)) +
              "; HCM Exhibit 12-25 defines level and rolling (mountainous requires the Chapter "
              "25/26 mixed-flow model)");
}

double demand_flow_rate(const BasicFreeways& seg) {
  return seg.demand_flow_i / (round3(seg.f_hv) * (static_cast<double>(seg.lane_count) * seg.phf));
}

}  // namespace

Result<BasicFreeways> from_args(BasicFreewaysArgs args) {
  // Ramps and access points per mile are rates: fractional values are
  // ordinary, negative ones (and NaN) meaningless. An infinite rate is
  // refused by the steps that read it (check_inputs).
  utils::RangeCheck rates;
  for (auto [name, value] : {std::pair{"trd", args.trd}, std::pair{"apd", args.apd}})
    if (value && *value != utils::kUnbounded) rates(name, *value, kRatePerMile);
  if (!rates.ok()) return fail(std::move(rates.result().error()));
  if (args.highway_type) {
    // Either kind in any letter case; any other text would run as neither.
    std::string kind = utils::ascii_lower(*args.highway_type);
    if (kind != "basic" && kind != "multilane")
      return fail("highway_type must be \"basic\" or \"multilane\" (any letter case), got " +
                  text::debug(std::string_view(*args.highway_type)));
    args.highway_type = std::move(kind);
  }
  BasicFreeways seg;
  seg.bffs = args.bffs.value_or(65.0);
  seg.lane_width = args.lane_width.value_or(12.0);
  seg.lane_count = args.lane_count.value_or(2);
  seg.lc_r = args.lc_r.value_or(6.0);
  seg.lc_l = args.lc_l.value_or(6.0);
  seg.trd = args.trd.value_or(0.0);
  seg.apd = args.apd.value_or(0.0);
  seg.grade = args.grade.value_or(0.0);
  seg.terrain_type = std::move(args.terrain_type);
  seg.speed_limit = args.speed_limit.value_or(65);
  seg.phf = args.phf.value_or(1.0);
  seg.p_t = args.p_t;
  seg.demand_flow_i = args.demand_flow_i.value_or(0.0);
  seg.length = args.length.value_or(0.0);
  if (args.highway_type) seg.highway_type = std::move(*args.highway_type);
  seg.is_rural = args.city_type && utils::ascii_lower(*args.city_type) == "rural";
  seg.sut_percentage = args.sut_percentage.value_or(0);
  return seg;
}

Result<void> check_inputs(const BasicFreeways& seg) {
  using utils::kAnyFinite;
  utils::RangeCheck c;
  c("bffs", seg.bffs, kAnyFinite)("lane_width", seg.lane_width, kAnyFinite)("lc_r", seg.lc_r, kAnyFinite)
   ("lc_l", seg.lc_l, kAnyFinite)
   ("phf", seg.phf, utils::kPeakHourFactor, utils::kPeakHourFactorNote)
   ("p_t", seg.p_t, utils::kFraction, "0.10 for 10 %")
   ("demand_flow_i", seg.demand_flow_i, utils::kNonNegative)
   ("apd", seg.apd, kRatePerMile);
  // Only a basic freeway segment reads TRD (Equation 12-2).
  if (is_basic(seg)) c("trd", seg.trd, kRatePerMile);
  if (c.ok() && is_basic(seg)) {
    // Equation 12-2 falls with TRD without a floor (at a BFFS of 70 mi/h it
    // goes below 0 from about 39 ramps/mi): a TRD that leaves no free-flow
    // speed above 0 where the segment without ramps has one is refused.
    BasicFreeways probe = seg;
    determine_free_flow_speed(probe);
    BasicFreeways no_ramps = seg;
    no_ramps.trd = 0.0;
    determine_free_flow_speed(no_ramps);
    c.refuse_if(!(probe.ffs > 0.0) && no_ramps.ffs > 0.0, "trd", seg.trd,
                "low enough to leave a free-flow speed above 0 (Equation 12-2 gives " + text::display(probe.ffs) +
                    " mi/h)");
  }
  c.one_of("sut_percentage", seg.sut_percentage, {0, 30, 50, 70},
           "0: general terrain; 30, 50, 70: the SUT mixes of Exhibits 12-26 to 12-28");
  if (const common::PceTable* table = upgrade_table(seg.sut_percentage)) {
    // Steeper single grades require the Chapter 25/26 mixed-flow model.
    c("grade", seg.grade, {-utils::kUnbounded, table->grades_pct.back(), false, true},
      "the largest grade of Exhibits 12-26 to 12-28")
     ("length", seg.length, utils::kPositive, "the length of the upgrade, mi");
  }
  if (!c.ok()) return c.result();
  if (seg.sut_percentage == 0) {
    if (auto et = general_terrain_et(seg); !et) return fail(std::move(et.error()));
  }
  return {};
}

Result<HeavyVehicleFactor> heavy_vehicle_factor(const BasicFreeways& seg) {
  if (auto ok = check_inputs(seg); !ok) return fail(std::move(ok.error()));
  const double p_t = seg.p_t.value_or(0.0);
  const common::PceTable* table = upgrade_table(seg.sut_percentage);
  auto et = table ? specific_upgrade_et(seg, *table, p_t) : general_terrain_et(seg);
  if (!et) return fail(std::move(et.error()));
  return HeavyVehicleFactor{*et, 1.0 / (1.0 + p_t * (*et - 1.0))};
}

double determine_free_flow_speed(BasicFreeways& seg) {
  double f_lw = lane_width_adjustment(seg.lane_width);
  double ffs;
  if (is_basic(seg)) {
    double f_rlc = right_clearance_adjustment(seg);
    ffs = seg.bffs - f_lw - f_rlc - 3.22 * std::pow(seg.trd, 0.84);
  } else {
    double f_tlc = total_clearance_adjustment(seg);
    double f_m = seg.median_type == "undivided" ? 1.6 : 0.0;
    double f_a = min_ignore_nan(0.25 * seg.apd, 10.0);
    ffs = seg.bffs - f_lw - f_tlc - f_m - f_a;
  }
  seg.ffs = ffs;
  seg.ffs_adj = ffs * seg.saf;
  seg.breakpoint = breakpoint_for(seg);
  return seg.ffs_adj;
}

double estimate_capacity(BasicFreeways& seg) {
  double c;
  if (seg.highway_type == "basic")
    c = min_ignore_nan(2200.0 + 10.0 * (seg.ffs - 50.0), 2400.0);
  else if (seg.highway_type == "multilane")
    c = min_ignore_nan(1900.0 + 20.0 * (seg.ffs - 45.0), 2300.0);
  else
    c = 2000.0;
  seg.capacity = c;
  seg.adjusted_capacity = c * seg.caf;
  return static_cast<double>(utils::saturating_cast<std::uint32_t>(c));
}

namespace {

void store(BasicFreeways& seg, const HeavyVehicleFactor& hv) {
  seg.e_t = hv.e_t;
  seg.f_hv = hv.f_hv;
}

}  // namespace

Result<double> adjustment_heavy_vehicle_factor(BasicFreeways& seg) {
  auto hv = heavy_vehicle_factor(seg);
  if (!hv) return fail(std::move(hv.error()));
  store(seg, *hv);
  return round3(seg.f_hv);
}

Result<double> estimate_demand_volume(BasicFreeways& seg) {
  if (auto f = adjustment_heavy_vehicle_factor(seg); !f) return f;
  seg.v_p = demand_flow_rate(seg);
  return seg.v_p;
}

double calculate_speed(BasicFreeways& seg) {
  if (seg.breakpoint <= 0.0) seg.breakpoint = breakpoint_for(seg);
  if (seg.adjusted_capacity <= 0.0) seg.adjusted_capacity = seg.capacity * seg.caf;
  const double a = is_basic(seg) ? 2.0 : 1.31;
  const double bp = seg.breakpoint;
  const double c = seg.adjusted_capacity;
  const double v = seg.v_p;
  double s;
  if (v <= bp) {
    s = seg.ffs_adj;
  } else if (v <= c) {
    if (c / 45.0 > seg.ffs_adj)
      // A capacity speed above the free-flow speed (a multilane FFS below
      // 40 mi/h, a freeway FFS of about 46 to 48.6, or a speed factor that
      // lowers the FFS more than the capacity factor lowers capacity) would
      // bend Equation 12-1 upward: the speed stays at the FFS to capacity.
      s = seg.ffs_adj;
    else if (c - bp > 0.0)
      s = seg.ffs_adj - (seg.ffs_adj - c / 45.0) * std::pow((v - bp) / (c - bp), a);
    else
      s = c / 45.0;
  } else {
    s = 0.0;  // above capacity, or no demand figure at all
  }
  seg.speed = s;
  return s;
}

double calculate_vc_ratio(BasicFreeways& seg) {
  seg.vc_ratio = seg.adjusted_capacity > 0.0 ? seg.v_p / seg.adjusted_capacity : 0.0;
  return seg.vc_ratio;
}

double estimate_density(BasicFreeways& seg) {
  if (seg.speed <= 0.0) calculate_speed(seg);
  seg.vc_ratio = seg.v_p / seg.adjusted_capacity;
  // Beyond capacity (or with no speed) the segment is at jam-side density.
  seg.density = (seg.vc_ratio > 1.0 || !(seg.speed > 0.0)) ? kOverCapacityDensity : seg.v_p / seg.speed;
  return seg.density;
}

LevelOfService determine_segment_los(BasicFreeways& seg) {
  if (seg.adjusted_capacity > 0.0) {
    seg.vc_ratio = seg.v_p / seg.adjusted_capacity;
    if (seg.vc_ratio > 1.0) return seg.los = LevelOfService::F;
  } else {
    seg.vc_ratio = 0.0;
  }
  // Exhibit 12-15: largest density of each letter A to E; NaN falls through to F.
  static constexpr std::array<double, 5> kUrban{11, 18, 26, 35, 45};
  static constexpr std::array<double, 5> kRural{6, 14, 22, 29, 39};
  static constexpr std::array<LevelOfService, 5> kLetters{LevelOfService::A, LevelOfService::B,
                                                         LevelOfService::C, LevelOfService::D,
                                                         LevelOfService::E};
  const auto& bounds = seg.is_rural ? kRural : kUrban;
  LevelOfService los = LevelOfService::F;
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    if (seg.density <= bounds[i]) {
      los = kLetters[i];
      break;
    }
  }
  return seg.los = los;
}

Result<LevelOfService> run_operational_analysis(BasicFreeways& seg) {
  // The heavy-vehicle factor reads inputs only: found (or refused) before
  // any step writes, so a refused analysis leaves the segment as it was.
  auto hv = heavy_vehicle_factor(seg);
  if (!hv) return fail(std::move(hv.error()));
  determine_free_flow_speed(seg);
  estimate_capacity(seg);
  store(seg, *hv);
  seg.v_p = demand_flow_rate(seg);
  if (seg.adjusted_capacity > 0.0) {
    seg.vc_ratio = seg.v_p / seg.adjusted_capacity;
    // Demand above capacity: LOS F at once, with the speed and density the
    // steps give for that state, so no figure of an earlier state remains.
    if (seg.vc_ratio > 1.0) {
      seg.speed = 0.0;
      seg.density = kOverCapacityDensity;
      return seg.los = LevelOfService::F;
    }
  } else {
    seg.vc_ratio = 0.0;
  }
  calculate_speed(seg);
  estimate_density(seg);
  return determine_segment_los(seg);
}

std::string repr(const BasicFreeways& seg) {
  return "BasicFreeways(lanes=" + text::display(seg.lane_count) + ", lw=" + text::debug(seg.lane_width) +
         ", bffs=" + text::fixed(seg.bffs, 0) + ", demand=" + text::fixed(seg.demand_flow_i, 0) + ")";
}

}  // namespace hcm::basicfreeways
