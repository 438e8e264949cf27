#pragma once
// Chapter 31 lane volume distribution of the Chapter 19 method: the working
// values of an approach, the simple and the iterated assignment of its
// volumes to its lanes, the split of a shared left-through lane with its
// de facto left-turn lane decision, and the opposing queue service that a
// permitted left turn reads from the opposing approach's lanes.
#include <cstdint>

#include "hcm/signalized/signalized.hpp"
#include "hcm/utils/numeric.hpp"

namespace hcm::signalized {

inline double fmax0(double x) { return utils::max_ignore_nan(0.0, x); }

inline bool permitted_capable(LeftTurnMode m) {
  return m == LeftTurnMode::Permitted || m == LeftTurnMode::ProtectedPermitted;
}

// Working values of one approach, kept for one analysis only.
struct ApproachWork {
  double v_L = 0, v_T = 0, v_R = 0;
  double V_EL = 0, V_ET = 0, V_SL = 0, V_SR = 0, V_ER = 0;
  double q_L = 0, q_R = 0;
  double s_Tb = 0, s_Sb = 0, s_SRb = 0;  // base: through per lane, shared left-through, shared right-through
  double s_LP = 0, s_Lp = 0, s_T = 0, s_SL = 0, s_SR = 0, s_R = 0;
  double g_p = 0, g_p0 = 0, g_u = 0, g_f = 0, l_p = 0, s_p = 0;
  double E_L1 = 1.05, E_L2 = 1.05, f_Lpb = 1.0, f_Rpb = 1.0;
  double D_oL = 0;
  // The opposing queue leaves a permitted left turner no gap until it has
  // cleared (two opposing lanes or more, or one without left turns in it):
  // a left turner at the head of the shared lane holds it meanwhile.
  bool opposed_blocking = false;
  // Saturation flows of the shared left-through lane when it carries left
  // turns only (a de facto left-turn lane): protected and permitted, as
  // those of a one-lane exclusive left-turn group beside it.
  double s_LP1 = 0, s_Lp1 = 0;
  double g_T = 0, g_L = 0;
  double f_w = 1.0;  // lane-width factor
  // Parking factor f_p of the lane group beside the parking lane; every other group takes 1.
  LaneGroupKind parked = LaneGroupKind::ExclusiveThrough;
  double f_p = 1.0;
  double parking(LaneGroupKind k) const { return k == parked ? f_p : 1.0; }
};

struct Lanes {
  std::uint64_t EL, T, ER;
  std::uint64_t SL, SR;
  std::uint64_t n() const { return T + SL + SR; }
};

// Exclusive left-turn lanes without left turns (mode "NotPresent") form no
// lane group and carry nothing.
Lanes lanes_of(const SignalApproach& a);

// The simple lane assignment: through flow split evenly over the lanes that
// carry it, turns in their exclusive lanes or else in the shared lane.
void simple_assignment(ApproachWork& w, const Lanes& L);

// A shared left-through lane whose every vehicle turns left under a
// permitted or protected-permitted left turn is a de facto left-turn lane:
// it is analysed as a one-lane exclusive left-turn group.
bool de_facto_left_lane(const SignalApproach& a, const ApproachWork& w);

// Bound G_b of the green before the first left turner blocks the shared
// lane, for a left-turn proportion P_L in the lane.
double green_before_first_left(const ApproachWork& w, double P_L);

// Bound G_f of the same green from the left turns per cycle LTC = q_L C /
// 3600 in the shared lane: g_p0 e^(-0.882 LTC^0.717) - l_p beside through
// lanes, g_p0 e^(-0.860 LTC^0.629) - l_p without.
double first_left_bound(const ApproachWork& w, const Lanes& L, double q_L, double C);

// A permitted left turner at the head of the shared lane waiting for the
// opposing queue to clear blocks the lane (see ApproachWork::opposed_blocking).
bool blocked_by_opposing_queue(const ApproachWork& w, double P);

// Green-time equivalent of the shared lane's discharge while such a left
// turner waits (duration t, left-turn proportion P, weight P (E_L2 - 1)).
double blocked_discharge(const ApproachWork& w, double t, double P, double weight);

// The shared left-through lane in the balance of one approach: its
// saturation flow taken over the through green (so that it is loaded to the
// same degree of saturation as the through lanes) as a function of the left
// turns q_L it carries in a flow V, the green before its first left turner
// following both.
struct SharedLeftLane {
  const ApproachWork* w = nullptr;
  double G = 0;          // the green the balance takes saturation flows over, s
  double E1 = 1, E2 = 1; // through-car equivalents of a left turn, unsaturated and blocked periods
  double n_s = 0;        // sneakers per cycle
  double C = 0;          // cycle, s
  bool protected_period = false;  // a protected-permitted left turn with its left phase
  Lanes lanes{};

  double green_before_first(double q_L, double P) const;
  // At left-turn share P with the green before its first left turner g_f.
  double saturation_flow_at(double P, double g_f) const;
  double saturation_flow(double q_L, double V) const;
  // Its permitted period (and no protected period) gives through vehicles
  // no discharge at this load: no green before the first left turner, none
  // unsaturated, none while it waits behind the opposing queue.
  bool no_through_discharge_at(double P, double g_f) const;
  bool no_through_discharge(double q_L, double V) const;
};

// The lanes beside the shared left-through lane in one step of the balance.
struct SharedLeftSide {
  double v_L = 0;   // the approach's left turns, veh/h
  double v_T = 0;   // its through vehicles, veh/h
  double S_EL = 0;  // exclusive left-turn lanes' saturation flow (0 without them)
  double F_o = 0;   // flow the other lanes that serve through vehicles carry when the shared lane takes none
  double S_o = 0;   // their saturation flow
  double t_start = 0;  // through vehicles in the shared lane at the start (the equal split)
};

struct SharedLeftSplit {
  double q_L = 0;   // left turns in the shared lane
  double V_SL = 0;  // its flow
  double X = 0;     // degree of saturation of the other lanes that serve through vehicles
  bool de_facto = false;  // it carries left turns only
  bool limit_reached = false;  // the root search ended on its step bound (never expected)
};

// The split of a shared left-through lane: the equal-v/s point that the
// flow distribution iteration reaches from its start, the first sign change
// of the v/s difference met when scanning from the start in the direction
// it points (a narrow dip between two samples included), refined inside
// its bracket. The lane carries left turns only (a
// de facto left-turn lane) when that point gives it no through vehicle, or
// when its permitted period gives through vehicles no discharge there;
// where no other lane serves through vehicles it keeps them.
SharedLeftSplit split_shared_left_lane(const SharedLeftLane& lane, const SharedLeftSide& side);

// The split of an approach held for the opposing queue: the flow per lane
// of its through lanes and its shared right-through lane's flow, right
// turns and saturation flow.
struct HeldSplit {
  bool held = false;
  double V_ET = 0, V_SR = 0, q_R = 0, s_SR = 0;
};

struct DistributionTrace {
  bool limit_reached = false;  // the distribution's step bound, or a root search's
};

// Step E: the flow distribution between the shared and exclusive lanes of
// approach `a`, n_s sneakers per cycle, cycle C.
DistributionTrace shared_lane_distribution(const SignalApproach& a, ApproachWork& w, double n_s, double C);

// Timing of the opposing through phase for its queue service.
struct OpposingTiming {
  double C = 0, g_o = 0, r_o = 0, P_o = 0;
};

// Queue service time of an opposing lane with arrival rate q (veh/s) and
// saturation flow s (veh/h).
double queue_service_time(const OpposingTiming& t, double q, double s);

// Queue service time g_q of the opposing approach o (lanes OL, work ow)
// that a permitted left turn waits for; v_o is the opposing flow, and
// rights_oppose whether o's right turns count in it. Against a shared
// left-through lane the queue is read from the opposing demand per lane,
// and from the held split of the lanes that carry through vehicles where
// that queue is longer.
double opposing_queue_service(const Lanes& OL, const ApproachWork& ow, const OpposingTiming& t, double v_o,
                              bool rights_oppose, const HeldSplit& held);

}  // namespace hcm::signalized
