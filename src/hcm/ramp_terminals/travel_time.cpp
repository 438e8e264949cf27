// Step 8 of the interchange analysis: control delay, extra distance travel
// time (EDTT), experienced travel time (ETT) and LOS of each O-D movement
// along its path of lane groups (Exhibit 23-10), and the demand-weighted
// interchange ETT (Equation 23-52).
#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "hcm/ramp_terminals/ramp_terminals.hpp"

namespace hcm::ramp_terminals {

namespace {

using M = InterchangeMovement;

// Up to two lane groups per path, in travel order.
struct Path {
  std::array<M, 2> steps{};
  std::size_t size = 0;
};

Path path_of(const Interchange& ic, OdMovement od) {
  const bool spui = ic.form == InterchangeForm::Spui;
  const bool ddi = ic.form == InterchangeForm::Ddi;
  switch (od) {
    case OdMovement::A: return spui ? Path{{M::NbRampLeft}, 1} : Path{{M::NbRampLeft, M::WbIntThrough}, 2};
    case OdMovement::B: return Path{{M::NbRampRight}, 1};
    case OdMovement::C: return Path{{M::SbRampRight}, 1};
    case OdMovement::D: return spui ? Path{{M::SbRampLeft}, 1} : Path{{M::SbRampLeft, M::EbIntThrough}, 2};
    case OdMovement::E:
      if (spui) return Path{{M::EbIntLeft}, 1};
      if (ddi) return Path{{M::EbExtThrough}, 1};
      return Path{{M::EbExtThrough, M::EbIntLeft}, 2};
    case OdMovement::F: return ic.eb_external_right_shared ? Path{{M::EbExtThrough}, 1} : Path{};
    case OdMovement::G: return ic.wb_external_right_shared ? Path{{M::WbExtThrough}, 1} : Path{};
    case OdMovement::H:
      if (spui) return Path{{M::WbIntLeft}, 1};
      if (ddi) return Path{{M::WbExtThrough}, 1};
      return Path{{M::WbExtThrough, M::WbIntLeft}, 2};
    case OdMovement::I: return spui ? Path{{M::EbExtThrough}, 1} : Path{{M::EbExtThrough, M::EbIntThrough}, 2};
    case OdMovement::J: return spui ? Path{{M::WbExtThrough}, 1} : Path{{M::WbExtThrough, M::WbIntThrough}, 2};
    case OdMovement::K:
    case OdMovement::L: return Path{};
    case OdMovement::M: return spui ? Path{} : Path{{M::NbRampLeft, M::WbIntLeft}, 2};
    case OdMovement::N: return spui ? Path{} : Path{{M::SbRampLeft, M::EbIntLeft}, 2};
  }
  return Path{};
}

// What an O-D path reads of its lane groups' results.
struct PathFigures {
  double delay = 0.0;     // sum of control delays
  bool vc_over = false;   // a lane group with X above 1
  bool rq_over = false;   // a lane group with R_Q above 1
  std::size_t found = 0;  // lane groups of the path that have a result
};

PathFigures trace_path(const Interchange& ic, OdMovement od) {
  const Path path = path_of(ic, od);
  PathFigures f;
  for (std::size_t s = 0; s < path.size; ++s) {
    const LaneGroupResult* r = lane_group_result(ic, path.steps[s]);
    if (r == nullptr) continue;
    ++f.found;
    f.delay += r->control_delay_s.value_or(0.0);
    if (r->vc_ratio && *r->vc_ratio > 1.0) f.vc_over = true;
    if (r->queue_storage_ratio && *r->queue_storage_ratio > 1.0) f.rq_over = true;
  }
  return f;
}

}  // namespace

double extra_distance_travel_time(const ExtraDistance& extra, double speed_mph) {
  if (!(speed_mph > 0.0)) return 0.0;
  // Both parts are at least 0: the analysis refuses a negative one.
  return extra.distance_ft / (1.47 * speed_mph) + extra.accel_decel_s;
}

double path_control_delay(const Interchange& ic, OdMovement od) { return trace_path(ic, od).delay; }

std::optional<double> demand_weighted_ett(const std::vector<OdResult>& od_results) {
  double sum_demand = 0.0;
  double sum_weighted = 0.0;
  for (const OdResult& r : od_results) {
    sum_demand += r.demand;
    sum_weighted += r.ett_s * r.demand;
  }
  // Without reported demand Equation 23-52 has no weights: no ETT.
  if (!(sum_demand > 0.0)) return std::nullopt;
  return sum_weighted / sum_demand;
}

void compute_travel_times(Interchange& ic) {
  std::vector<OdResult> reported;
  if (ic.od_adjusted) {
    for (std::size_t k = 0; k < kOdMovementCount; ++k) {
      const auto od = static_cast<OdMovement>(k);
      const double demand = (*ic.od_adjusted)[od];
      if (!(demand > 0.0)) continue;

      const PathFigures path = trace_path(ic, od);
      // F and G without a shared lane group are free right turns: reported
      // with no control delay. Any other letter needs a lane group.
      if (path.found == 0 && od != OdMovement::F && od != OdMovement::G) continue;

      const double edtt = extra_distance_travel_time(ic.extra_distances[k], ic.extra_distance_speed_mph);
      const double ett = path.delay + edtt;
      const LevelOfService los =
          path.vc_over || path.rq_over ? LevelOfService::F : interchange_los_from_ett(ett);
      reported.push_back(OdResult{od, demand, path.delay, edtt, ett, path.vc_over, path.rq_over, los});
    }
  }

  ic.od_results = std::move(reported);
  // Without reported demand both read as never analysed, never an earlier
  // run's figures.
  ic.interchange_ett_s = demand_weighted_ett(ic.od_results);
  ic.interchange_los.reset();
  if (ic.interchange_ett_s) ic.interchange_los = interchange_los_from_ett(*ic.interchange_ett_s);
}

}  // namespace hcm::ramp_terminals
