#include "hcm/weaving/service_volumes.hpp"

#include <cmath>
#include <limits>

#include "hcm/utils/numeric.hpp"
#include "hcm/utils/ranges.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::weaving {
namespace {

// The segment analysed at total ideal flow `flow`, split by `split`.
WeavingSegment analysed_at(const WeavingSegment& segment, const DemandSplit& split, double flow) {
  WeavingSegment trial = segment;
  trial.v_ff = split[0] * flow;
  trial.v_rf = split[1] * flow;
  trial.v_fr = split[2] * flow;
  trial.v_rr = split[3] * flow;
  trial.phf = 1.0;
  trial.heavy_vehicle_pct = 0.0;
  trial.caf = 1.0;
  trial.saf = 1.0;
  WeavingSegment::run_analysis(trial);
  return trial;
}

bool within_capacity(const WeavingSegment& trial) { return !trial.over_capacity.value_or(false); }

// A flow serves the LOS while its density is below the target and it is
// within the weaving capacity: the search finds the lower of the two bounds.
bool serves(const WeavingSegment& segment, const DemandSplit& split, double flow, double target_density) {
  const WeavingSegment trial = analysed_at(segment, split, flow);
  return trial.density.value_or(0.0) < target_density && within_capacity(trial);
}

// The flow returned analyses at or better than the target: within the
// capacity and at most the target density (a NaN density is let through, as
// it always was).
bool meets(const WeavingSegment& segment, const DemandSplit& split, double flow, double target_density) {
  const WeavingSegment trial = analysed_at(segment, split, flow);
  return !(trial.density.value_or(0.0) > target_density) && within_capacity(trial);
}

constexpr double kFirstBracket = 1000.0;  // pc/h
constexpr int kMaxDoublings = 60;         // the bracket never exceeds 1000 x 2^60 pc/h
constexpr int kBisections = 40;

}  // namespace

Result<void> check_service_phf(double phf) {
  return utils::RangeCheck()("phf", phf, utils::kPeakHourFactor, utils::kPeakHourFactorNote).result();
}

std::tuple<double, double, double, double> service_volumes(double sfi, double f_hv, double phf, double k, double d) {
  const double sf = sfi * f_hv;
  const double sv = sf * phf;
  const double dsv = (k > 0.0 && d > 0.0) ? sv / (k * d) : std::numeric_limits<double>::infinity();
  return {sfi, sf, sv, dsv};
}

double service_flow_rate_ideal(const WeavingSegment& segment, const DemandSplit& split, double target_density) {
  // A NaN density compares as not below the target: it ends the bracketing
  // and moves the upper bound during bisection.
  double lo = 0.0;
  double hi = kFirstBracket;
  for (int doublings = 0; doublings < kMaxDoublings && serves(segment, split, hi, target_density);
       ++doublings) {
    lo = hi;
    hi = 2.0 * hi;
  }
  for (int round = 0; round < kBisections; ++round) {
    const double mid = (lo + hi) / 2.0;
    if (serves(segment, split, mid, target_density)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  // The midpoint may lie just past the bound, the capacity or the target
  // density (the bisection stops within rounding of it): the lower end of
  // the bracket serves the target.
  const double mid = (lo + hi) / 2.0;
  return meets(segment, split, mid, target_density) ? mid : lo;
}

Result<std::tuple<double, double, double>> cross_weave_gp_capacity(double cw, double l_cw_min, std::uint32_t n_gp,
                                                                   double c_gp) {
  // NaN is refused too: it is no positive flow and has no logarithm.
  if (auto ok = utils::RangeCheck()("cw", cw, utils::kPositive, "the cross-weave demand flow rate").result(); !ok)
    return fail(std::move(ok.error()));
  // Eq. 13-24; the regression turns negative for a light cross weave.
  const double crf = utils::clamp_keep_nan(
      0.0252 * std::log(cw) - 0.0897 - 0.00001453 * l_cw_min + 0.002967 * static_cast<double>(n_gp), 0.0, 1.0);
  const double caf = 1.0 - crf;                             // Eq. 13-25
  return std::tuple{crf, caf, c_gp * caf};
}

}  // namespace hcm::weaving
