#pragma once
// HCM Chapter 23, Part C: displaced left-turn (DLT) intersections.
//
// The analyst supplies, per junction of the DLT intersection, the flow
// through it and its control delay (the per-junction cells of the Exhibit
// 34-145 worksheet) and the intersection's total O-D demand. The
// intersection ETT is the volume-weighted control delay (Equation 23-69),
// graded with the Chapter 19 control-delay thresholds. `dlt_offset` gives
// the offset of the supplemental intersection (Equations 23-63 to 23-68).
//
// The record holds inputs only: every query computes afresh.
#include <vector>

#include "hcm/common/level_of_service.hpp"
#include "hcm/ramp_terminals/alternative.hpp"
#include "hcm/utils/json/describe.hpp"
#include "hcm/utils/result.hpp"

namespace hcm::ramp_terminals {

struct DltDelayCell {
  double flow_veh_h = 0.0;
  double control_delay_s = 0.0;
};
HCM_FIELDS(DltDelayCell, HCM_REQUIRED(flow_veh_h), HCM_REQUIRED(control_delay_s))

struct DisplacedLeftTurn {
  AltIntersectionForm form = AltIntersectionForm::DltFull;  // held, never used
  std::vector<DltDelayCell> cells;
  double total_od_demand_veh_h = 0.0;

  // Reads the document; a failure is the reader's message (with line and
  // column), without prefix.
  static Result<DisplacedLeftTurn> from_json(std::string_view text);
};
HCM_FIELDS(DisplacedLeftTurn, HCM_REQUIRED(form), HCM_REQUIRED(cells), HCM_REQUIRED(total_od_demand_veh_h))

// Equation 23-69: sum of flow x delay over the cells, divided by the total
// O-D demand (not by the sum of the cell flows); 0 when that total is not
// positive. A cell with zero flow carries no weight, whatever its delay. A
// NaN total gives NaN.
double intersection_ett(const DisplacedLeftTurn& dlt);

// A when the total O-D demand is not positive, else the Chapter 19
// control-delay thresholds applied to the ETT (NaN gives F).
LevelOfService intersection_los(const DisplacedLeftTurn& dlt);

// "DisplacedLeftTurn(ett=30.0, los=C)".
std::string repr(const DisplacedLeftTurn& dlt);

// Flows, delays and the total demand 0 or more: the constructor runs it.
Result<void> check_inputs(const DisplacedLeftTurn& dlt);
// A distance 0 or more; a finite speed (0 or less: no travel time), cycle
// (0 or less: the offset unreduced), lags and offsets.
Result<void> check_offset_inputs(double td_dlt_ft, double sf_dlt_mph, double lag_dlt_s, double lag_th_s,
                                 double offset_supp_s, double offset_main_s, double cycle_s);

// Supplemental-intersection offset, all in seconds.
struct DltOffset {
  double tt_dlt_s = 0.0;  // DLT travel time between the intersections
  double st_dlt_s = 0.0;  // start of the DLT green
  double st_th_s = 0.0;   // start of the main through green
  double o_supp_s = 0.0;  // offset of the supplemental intersection
};

// Equations 23-63 to 23-68. With a positive cycle the offset is brought into
// [0, cycle) by whole cycles; a non-finite offset is returned unreduced.
DltOffset dlt_offset(double td_dlt_ft, double sf_dlt_mph, double lag_dlt_s, double lag_th_s, double offset_supp_s,
                     double offset_main_s, double cycle_s);

}  // namespace hcm::ramp_terminals
