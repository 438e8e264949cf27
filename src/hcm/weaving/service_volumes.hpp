#pragma once
// HCM Chapter 27 weaving service volumes (Example Problem 5) and the
// Chapter 13 cross-weave adjustment of general-purpose lane capacity near a
// managed-lane access point (Equations 13-24 and 13-25).
#include <array>
#include <cstdint>
#include <tuple>

#include "hcm/utils/result.hpp"
#include "hcm/weaving/weaving.hpp"

namespace hcm::weaving {

// (SFI, SF, SV, DSV): SF = SFI x f_HV, SV = SF x PHF, DSV = SV / (K x D)
// when K and D are positive, else +infinity.
std::tuple<double, double, double, double> service_volumes(double sfi, double f_hv, double phf, double k, double d);
// The PHF of a service volume, from 0.25 to 1 (PHF = V / (4 V15), Equation
// 4-2); the failure names `phf`.
Result<void> check_service_phf(double phf);

// Demand fractions of the total flow, in the order (ff, rf, fr, rr).
using DemandSplit = std::array<double, 4>;

// The largest total flow under ideal conditions (PHF 1, no heavy vehicles,
// CAF and SAF 1), split by `split`, that keeps the segment's density below
// `target_density` and its demand within its capacity (v/c at most 1),
// pc/h: doubling from 1000 pc/h (at most 60 times), then
// 40 bisection rounds. The flow returned analyses at or below the target
// density and within the capacity (the LOS it stands for). Each trial
// analyses a private copy of `segment` under its own edition; `segment` is
// not changed.
double service_flow_rate_ideal(const WeavingSegment& segment, const DemandSplit& split, double target_density);

// (CRF, CAF, c_GPA) for a cross-weave flow `cw` (pc/h) over the length
// `l_cw_min` (ft) with `n_gp` general-purpose lanes of capacity `c_gp`
// (veh/h). CRF is clamped to 0..1 (NaN stays NaN), as the managed-lane
// facility takes it: a light cross weave never raises the capacity. A `cw`
// that is not positive has no logarithm: "cw must be in (0, inf) (the
// cross-weave demand flow rate), got 0".
Result<std::tuple<double, double, double>> cross_weave_gp_capacity(double cw, double l_cw_min, std::uint32_t n_gp,
                                                                   double c_gp);

}  // namespace hcm::weaving
