// Displaced left-turn intersections: Equation 23-69 and the supplemental
// offset of Equations 23-63 to 23-68.
#include "hcm/ramp_terminals/dlt.hpp"

#include <cmath>
#include <string>

#include "hcm/utils/json/json.hpp"
#include "hcm/utils/ranges.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::ramp_terminals {

Result<DisplacedLeftTurn> DisplacedLeftTurn::from_json(std::string_view text) {
  return utils::json::read<DisplacedLeftTurn>(text);
}

double intersection_ett(const DisplacedLeftTurn& dlt) {
  const double demand = dlt.total_od_demand_veh_h;
  if (demand <= 0.0) return 0.0;
  // From -0.0: no cells over a positive demand is -0.0, the empty sum.
  double weighted = -0.0;
  for (const DltDelayCell& cell : dlt.cells) {
    // A cell without flow carries no weight. With a finite delay its product
    // is a zero that leaves the sum as it is; with an infinite or NaN delay
    // the product would be NaN, so the cell is left out.
    if (cell.flow_veh_h == 0.0 && !std::isfinite(cell.control_delay_s)) continue;
    weighted += cell.flow_veh_h * cell.control_delay_s;
  }
  return weighted / demand;
}

LevelOfService intersection_los(const DisplacedLeftTurn& dlt) {
  if (dlt.total_od_demand_veh_h <= 0.0) return LevelOfService::A;
  // The Chapter 19 control-delay thresholds are those of Exhibit 23-13.
  return los_from_ett(intersection_ett(dlt));
}

std::string repr(const DisplacedLeftTurn& dlt) {
  return "DisplacedLeftTurn(ett=" + utils::text::fixed(intersection_ett(dlt), 1) +
         ", los=" + std::string(common::name(intersection_los(dlt))) + ")";
}

namespace {

// Brings an offset into [0, cycle) by whole cycles. Within a few cycles this
// is the plain repeated subtraction (and addition); far outside, the
// remainder is taken first so that the loops stay short. The loop bound is
// what makes the repeated steps safe: below 1024 cycles each step moves the
// value, since a cycle is then far above half an ulp of it.
double reduce_offset(double offset, double cycle) {
  constexpr double kDirectCycles = 1024.0;
  if (!(cycle > 0.0) || !std::isfinite(offset)) return offset;
  if (!(std::fabs(offset) < cycle * kDirectCycles)) offset = std::fmod(offset, cycle);
  while (offset >= cycle) offset -= cycle;
  while (offset < 0.0) offset += cycle;
  return offset;
}

}  // namespace

DltOffset dlt_offset(double td_dlt_ft, double sf_dlt_mph, double lag_dlt_s, double lag_th_s, double offset_supp_s,
                     double offset_main_s, double cycle_s) {
  DltOffset out;
  // Equation 23-63 uses 1.47 ft/s per mi/h.
  out.tt_dlt_s = sf_dlt_mph > 0.0 ? td_dlt_ft / (sf_dlt_mph * 1.47) : 0.0;
  out.st_dlt_s = lag_dlt_s + offset_supp_s;
  out.st_th_s = lag_th_s + offset_main_s;
  out.o_supp_s = reduce_offset(((offset_supp_s - out.st_dlt_s) + out.st_th_s) - out.tt_dlt_s, cycle_s);
  return out;
}

Result<void> check_inputs(const DisplacedLeftTurn& dlt) {
  utils::RangeCheck c;
  c("total_od_demand_veh_h", dlt.total_od_demand_veh_h, utils::kNonNegative);
  for (std::size_t i = 0; i < dlt.cells.size(); ++i) {
    utils::RangeCheck k("cells[" + utils::text::display(i) + "]: ");
    k("flow_veh_h", dlt.cells[i].flow_veh_h, utils::kNonNegative)
     ("control_delay_s", dlt.cells[i].control_delay_s, utils::kNonNegative);
    if (auto ok = k.result(); !ok) return ok;
  }
  return c.result();
}

Result<void> check_offset_inputs(double td_dlt_ft, double sf_dlt_mph, double lag_dlt_s, double lag_th_s,
                                 double offset_supp_s, double offset_main_s, double cycle_s) {
  utils::RangeCheck c;
  c("td_dlt_ft", td_dlt_ft, utils::kNonNegative)("sf_dlt_mph", sf_dlt_mph, utils::kAnyFinite)
   ("lag_dlt_s", lag_dlt_s, utils::kAnyFinite)("lag_th_s", lag_th_s, utils::kAnyFinite)
   ("offset_supp_s", offset_supp_s, utils::kAnyFinite)("offset_main_s", offset_main_s, utils::kAnyFinite)
   ("cycle_s", cycle_s, utils::kAnyFinite);
  return c.result();
}

}  // namespace hcm::ramp_terminals
