// Chapter 31 lane volume distribution (the shared-lane flow distribution of
// the Chapter 19 saturation-flow iteration) and the opposing queue service
// a permitted left turn reads from the opposing lanes.
#include "hcm/signalized/lane_volumes.hpp"

#include "hcm/utils/bracketing.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>

namespace hcm::signalized {

using utils::max_ignore_nan;
using utils::min_ignore_nan;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Fewer left turns an hour than this in a shared lane beside exclusive
// left-turn lanes are rounding left over from the split, not left turners.
constexpr double kLeftTurnResidue = 1e-9;

// A left-turn share below which 1 - (1 - P)^n is computed without forming
// 1 - P (the error of that form passes a part in 1e10 there).
constexpr double kSmallShare = 1e-6;

// What the choice of the lanes in the balance reads: the flow F_t and
// saturation flow S_t of the lanes that serve through vehicles, the shared
// lanes' saturation flows and turns, and the exclusive turn lanes'.
struct BalanceInputs {
  bool left_part = false, right_part = false;  // exclusive turn lanes beside a shared lane of their side
  bool SL = false, SR = false;
  double F_t = 0, S_t = 0;
  double s_SL = 0, s_SR = 0, S_EL = 0, S_ER = 0;
  double q_L = 0, q_R = 0, v_L = 0, v_R = 0;
  double S_through = 0;  // N_T s_T
  // The shared left-through lane takes part at the flow and saturation flow
  // given and is never set aside (its split is settled on its own).
  bool keep_shared_left = false;
};

// The lanes in the balance and the degree of saturation X = F / S they share.
struct Balance {
  bool left_in = false, right_in = false;                // exclusive turn lanes in the balance
  bool left_turn_lane = false, right_turn_lane = false;  // shared lanes set aside as de facto turn lanes
  double F = 0, S = 0, X = 0;
  bool settled = false;  // the choice held before its round bound
};

// Which lanes share the balance. An exclusive turn lane joins it only
// while its turns overflow into the shared lane: one that carries all of
// its turns below the common degree of saturation carries only those, and
// its unused saturation flow lends the through vehicles nothing. A shared
// lane whose turns would load it past the balance is a de facto turn lane:
// it carries them and no through vehicle, and it leaves the balance with
// the exclusive lanes of its side, which share the turn with it at equal
// v/s. Setting one lane aside changes the others' degree of saturation, so
// the choice is made again until it holds: a turn lane returns to the
// balance once its side's turns no longer load it past the others.
Balance choose_balance_lanes(const BalanceInputs& in) {
  Balance b;
  b.left_in = in.left_part;
  b.right_in = in.right_part;
  for (int round = 0; round < 16; ++round) {
    b.F = in.F_t;
    if (b.left_turn_lane) b.F -= in.q_L;
    if (b.right_turn_lane) b.F -= in.q_R;
    // An exclusive turn lane out of the balance carries all of its side's
    // turns: the turns the shared lane held before leave it.
    if (in.left_part && !b.left_in && !b.left_turn_lane) b.F -= in.q_L;
    if (in.right_part && !b.right_in && !b.right_turn_lane) b.F -= in.q_R;
    if (b.left_in && !b.left_turn_lane) b.F += fmax0(in.v_L - in.q_L);
    if (b.right_in && !b.right_turn_lane) b.F += fmax0(in.v_R - in.q_R);
    b.S = in.S_t;
    if (b.left_turn_lane) b.S -= in.s_SL;
    if (b.right_turn_lane) b.S -= in.s_SR;
    if (b.left_in && !b.left_turn_lane) b.S += in.S_EL;
    if (b.right_in && !b.right_turn_lane) b.S += in.S_ER;
    if (b.S <= 0.0) {
      b.settled = true;
      break;
    }
    b.X = b.F / b.S;
    const bool left_still_fills = (in.left_part ? in.v_L : in.q_L) > (in.s_SL + in.S_EL) * b.X;
    if (b.left_turn_lane && !left_still_fills) {
      b.left_turn_lane = false;
      b.left_in = in.left_part;
      continue;
    }
    if (b.right_turn_lane && !((in.right_part ? in.v_R : in.q_R) > (in.s_SR + in.S_ER) * b.X)) {
      b.right_turn_lane = false;
      b.right_in = in.right_part;
      continue;
    }
    // Through vehicles need a lane: the last lane that serves them is
    // never set aside.
    const double through_S = in.S_through + (in.SL && !b.left_turn_lane ? in.s_SL : 0.0) +
                             (in.SR && !b.right_turn_lane ? in.s_SR : 0.0);
    if (!b.left_turn_lane && in.SL && !in.keep_shared_left && through_S - in.s_SL > 0.0) {
      // The left turns the shared lane would carry at this balance.
      const double want = in.left_part ? (b.left_in ? in.v_L - in.S_EL * b.X : 0.0) : in.q_L;
      if (want > in.s_SL * b.X) {
        b.left_turn_lane = true;
        continue;
      }
    }
    if (!b.right_turn_lane && in.SR && through_S - in.s_SR > 0.0) {
      const double want = in.right_part ? (b.right_in ? in.v_R - in.S_ER * b.X : 0.0) : in.q_R;
      if (want > in.s_SR * b.X) {
        b.right_turn_lane = true;
        continue;
      }
    }
    const bool now_left_in = in.left_part && !b.left_turn_lane && in.v_L - in.S_EL * b.X > 0.0;
    const bool now_right_in = in.right_part && !b.right_turn_lane && in.v_R - in.S_ER * b.X > 0.0;
    if ((in.left_part && !b.left_turn_lane && now_left_in != b.left_in) ||
        (in.right_part && !b.right_turn_lane && now_right_in != b.right_in)) {
      b.left_in = in.left_part && !b.left_turn_lane ? now_left_in : b.left_in;
      b.right_in = in.right_part && !b.right_turn_lane ? now_right_in : b.right_in;
      continue;
    }
    b.settled = true;
    break;
  }
  return b;
}

// The v/s difference of the shared left-through lane against the lanes
// beside it, as a function of the degree of saturation X of the lanes
// beside it: they carry S_o X, the exclusive left-turn lanes up to S_EL X of
// the left turns, and the shared lane what is left, q_L(X) left turns and
// t(X) through vehicles. r(X) = q_L + t - X s(q_L, q_L + t) is positive
// where the shared lane would be loaded past X.
struct SplitFunction {
  SplitFunction(const SharedLeftLane& l, const SharedLeftSide& s, bool through = true, bool exact = false)
      : lane(l), side(s), through_allowed(through), exact_cut(exact) {
    // Without exclusive left-turn lanes the shared lane carries every left
    // turn at every X: G_f, which reads only them, is one value.
    if (side.S_EL <= 0.0) G_f_fixed = first_left_bound(*lane.w, lane.lanes, side.v_L, lane.C);
  }
  const SharedLeftLane& lane;
  const SharedLeftSide& side;
  bool through_allowed = true;
  // Where the exclusive lanes take every left turn, none is left, even
  // where v_L - S_EL X rounds to a few ulps above 0 (the green before the
  // first left turner at such a share is all rounding). The scan reads r
  // so; the refinement reads it as computed, which differs only there.
  bool exact_cut = false;
  // The sign r has where the scan starts: which kinks can hide a dip.
  double scan_sign = 0.0;
  double G_f_fixed = std::numeric_limits<double>::quiet_NaN();

  bool rounds_at(double X) const {
    return side.S_EL > 0.0 && X >= fmax0(side.v_L) / side.S_EL && side.v_L - side.S_EL * X > 0.0;
  }
  double lefts(double X) const {
    if (side.S_EL <= 0.0) return side.v_L;
    if (exact_cut && X >= fmax0(side.v_L) / side.S_EL) return 0.0;
    return utils::clamp_keep_nan(side.v_L - side.S_EL * X, 0.0, fmax0(side.v_L));
  }
  double through(double X) const {
    if (!through_allowed) return 0.0;
    const double t = side.S_o > 0.0 ? side.F_o - side.S_o * X : side.F_o;
    return utils::clamp_keep_nan(t, 0.0, fmax0(side.v_T));
  }

  // The shared lane at X: its flow V, left-turn share P and the two bounds
  // of the green before its first left turner.
  struct Point {
    double V, P, G_b, G_f;
    double g_f() const { return min_ignore_nan(G_b, G_f); }
  };
  Point at(double X) const {
    const double q = lefts(X);
    const double V = q + through(X);
    const double P = V > 0.0 ? min_ignore_nan(1.0, q / V) : 0.0;
    return {V, P, green_before_first_left(*lane.w, P),
            side.S_EL <= 0.0 ? G_f_fixed : first_left_bound(*lane.w, lane.lanes, q, lane.C)};
  }
  double operator()(double X) const {
    const Point p = at(X);
    return p.V - X * lane.saturation_flow_at(p.P, p.g_f());
  }
  // r(X) with the smooth piece of the saturation flow it lies in, told by
  // the kinks of s that can hide a dip of r toward zero from the scan's
  // side. s grows with g_f (each second of it discharges at least as much
  // as the permitted green after it), so where g_f = min(G_b, G_f) changes
  // bound s has a concave kink and r = V - X s a convex one: a minimum of
  // r, which matters where r starts positive. Where G_b or G_f reaches 0
  // (a bound of 0 on it) s has a convex kink, r a maximum, which matters
  // where r starts negative. Where the green after g_f outlasts the
  // unsaturated green (a blocked period begins) the kink goes either way.
  // The sneakers' formula changing at a share of 0.999 is a step of a few
  // thousandths of a sneaker, no kink.
  int piece_of(const Point& p) const {
    const ApproachWork& a = *lane.w;
    const int kinks = (p.G_b <= p.G_f ? 1 : 0) | (p.G_b > 0.0 ? 2 : 0) | (p.G_f > 0.0 ? 4 : 0) |
                      (a.g_p - a.g_u - p.g_f() > 0.0 ? 8 : 0);
    return kinks & (scan_sign > 0.0 ? (1 | 8) : (2 | 4 | 8));
  }
  int piece(double X) const { return piece_of(at(X)); }
  utils::PieceValue sample(double X) const {
    const Point p = at(X);
    return {p.V - X * lane.saturation_flow_at(p.P, p.g_f()), piece_of(p)};
  }
};

}  // namespace

Lanes lanes_of(const SignalApproach& a) {
  return Lanes{a.left_turn_mode == LeftTurnMode::NotPresent ? 0u : a.exclusive_left_lanes, a.through_lanes,
               a.exclusive_right_lanes,
               a.shared_left_through_lane ? 1u : 0u, a.shared_right_through_lane ? 1u : 0u};
}

void simple_assignment(ApproachWork& w, const Lanes& L) {
  const double vbar = w.v_T / static_cast<double>(L.n() > 0 ? L.n() : 1);
  w.V_EL = L.EL > 0 ? w.v_L : 0.0;
  w.q_L = (L.EL == 0 && L.SL) ? w.v_L : 0.0;
  w.V_ER = L.ER > 0 ? w.v_R : 0.0;
  w.q_R = (L.ER == 0 && L.SR) ? w.v_R : 0.0;
  w.V_SL = L.SL ? vbar + w.q_L : 0.0;
  w.V_SR = L.SR ? vbar + w.q_R : 0.0;
  w.V_ET = fmax0(w.v_T - (w.V_SL - w.q_L) - (w.V_SR - w.q_R));
}

bool de_facto_left_lane(const SignalApproach& a, const ApproachWork& w) {
  return a.shared_left_through_lane && permitted_capable(a.left_turn_mode) && w.V_SL > 0.0 && w.q_L >= w.V_SL;
}

double green_before_first_left(const ApproachWork& w, double P_L) {
  if (P_L > 0.0 && P_L < 1.0) {
    // The chance 1 - (1 - P_L)^n that one of the lane's first n vehicles
    // turns left keeps only the digits of P_L that 1 - P_L keeps: a relative
    // error of about 1e-16 / P_L (5 % at a share of 1e-15). Below
    // kSmallShare it is computed as -expm1(n log1p(-P_L)), which tends to
    // n P_L, so that G_b tends to g_p - l_p.
    const double n = 0.5 * w.g_p;
    const double any_left = P_L < kSmallShare ? -std::expm1(n * std::log1p(-P_L)) : 1.0 - std::pow(1.0 - P_L, n);
    return fmax0(any_left * (1.0 - P_L) / (0.5 * P_L) - w.l_p);
  }
  return P_L >= 1.0 ? 0.0 : w.g_p;
}

double first_left_bound(const ApproachWork& w, const Lanes& L, double q_L, double C) {
  // Left turns per cycle in the shared lane.
  const double LTC = fmax0(q_L * C / 3600.0);
  return (L.T + L.SR > 0) ? fmax0(w.g_p0 * std::exp(-0.882 * std::pow(LTC, 0.717)) - w.l_p)
                          : fmax0(w.g_p0 * std::exp(-0.860 * std::pow(LTC, 0.629)) - w.l_p);
}

// Against one opposing lane with left turns in it, a left turner finds
// gaps while the opposing queue clears (E_L2); against any other opposing
// queue it finds none. A lane without left turns is never blocked.
bool blocked_by_opposing_queue(const ApproachWork& w, double P) { return w.opposed_blocking && P > 0.0; }

double blocked_discharge(const ApproachWork& w, double t, double P, double weight) {
  return blocked_by_opposing_queue(w, P) ? 0.0 : t / (1.0 + weight);
}

double SharedLeftLane::green_before_first(double q_L, double P) const {
  return min_ignore_nan(green_before_first_left(*w, P), first_left_bound(*w, lanes, q_L, C));
}

double SharedLeftLane::saturation_flow(double q_L, double V) const {
  const double P = V > 0.0 ? min_ignore_nan(1.0, q_L / V) : 0.0;
  return saturation_flow_at(P, green_before_first(q_L, P));
}

double SharedLeftLane::saturation_flow_at(double P, double g_f) const {
  const ApproachWork& a = *w;
  const double sneak = P < 0.999 ? (1.0 - std::pow(P, n_s)) * P / (1.0 - P) : P * n_s;
  const double t_s = 3600.0 * sneak / a.s_Sb;
  return (a.s_Sb / G) * (t_s + g_f + min_ignore_nan(a.g_p - g_f, a.g_u) / (1.0 + P * (E1 - 1.0)) +
                         blocked_discharge(a, fmax0(a.g_p - a.g_u - g_f), P, P * (E2 - 1.0)) +
                         (protected_period ? a.g_L / (1.0 + (1.05 - 1.0) * P) : 0.0));
}

bool SharedLeftLane::no_through_discharge(double q_L, double V) const {
  const double P = V > 0.0 ? min_ignore_nan(1.0, q_L / V) : 0.0;
  return no_through_discharge_at(P, green_before_first(q_L, P));
}

bool SharedLeftLane::no_through_discharge_at(double P, double g_f) const {
  const ApproachWork& a = *w;
  const bool blocked_empty = blocked_by_opposing_queue(a, P) || fmax0(a.g_p - a.g_u - g_f) <= 0.0;
  return g_f <= 0.0 && a.g_u <= 0.0 && blocked_empty && !protected_period;
}

SharedLeftSplit split_shared_left_lane(const SharedLeftLane& lane, const SharedLeftSide& side) {
  SharedLeftSplit out;
  const SplitFunction r(lane, side);
  SplitFunction r_scan = r;
  r_scan.exact_cut = true;
  auto sample = [&r_scan](double X) { return r_scan.sample(X); };
  auto piece = [&r_scan](double X) { return r_scan.piece(X); };
  // The bracket the scan found, its ends read as the refinement reads r
  // where they still hold the sign change (they differ at most where the
  // exclusive lanes take every left turn).
  auto refined = [&r, &out](utils::Bracket br) {
    utils::Bracket own = br;
    if (r.rounds_at(br.a)) own.fa = r(br.a);
    if (r.rounds_at(br.b)) own.fb = r(br.b);
    const bool holds = own.fa == 0.0 || own.fb == 0.0 || ((own.fa > 0.0) != (own.fb > 0.0));
    return utils::first_root(r, holds ? own : br, out.limit_reached);
  };
  // The points where a lane's load reaches a bound: no through vehicle in
  // the shared lane, all of them in it, no left turn in it.
  double cuts[3];
  int n_cuts = 0;
  if (side.S_o > 0.0) {
    cuts[n_cuts++] = side.F_o / side.S_o;
    cuts[n_cuts++] = (side.F_o - fmax0(side.v_T)) / side.S_o;
  }
  if (side.S_EL > 0.0) cuts[n_cuts++] = fmax0(side.v_L) / side.S_EL;
  // The start: the equal split, as the others' degree of saturation.
  const double t0 = utils::clamp_keep_nan(side.t_start, 0.0, fmax0(side.v_T));
  double X0 = side.S_o > 0.0 ? fmax0((side.F_o - t0) / side.S_o) : 0.0;
  double r0 = r(X0);
  r_scan.scan_sign = r0 > 0.0 ? 1.0 : -1.0;
  double X = X0;
  bool found = r0 == 0.0;
  if (!found && r0 > 0.0) {
    // Loaded past the others: toward a higher X, bounded where the shared
    // lane carries little enough to fall below it (doubling from the
    // furthest bound point).
    double hi = max_ignore_nan(X0, 1e-9);
    for (int i = 0; i < n_cuts; ++i) hi = max_ignore_nan(hi, cuts[i]);
    hi *= 2.0;
    int doublings = 0;
    while (r(hi) > 0.0 && doublings < 64) {
      hi *= 2.0;
      ++doublings;
    }
    const utils::Bracket br =
        utils::first_sign_change(sample, piece, X0, {r0, r_scan.piece(X0)}, hi, std::span(cuts, n_cuts));
    if (br.found) {
      X = refined(br);
      found = true;
    }
  } else if (!found) {
    // Spare saturation flow: toward a lower X; at X = 0 the shared lane
    // would carry everything, r(0) >= 0.
    const utils::Bracket br =
        utils::first_sign_change(sample, piece, X0, {r0, r_scan.piece(X0)}, 0.0, std::span(cuts, n_cuts));
    if (br.found) {
      X = refined(br);
      found = true;
    }
  }
  double q = r.lefts(X), t = found ? r.through(X) : 0.0;
  // A root on the cut where the exclusive lanes take every left turn, within
  // the refinement's resolution, leaves the shared lane only the rounding of
  // v_L - S_EL X (a few ulps of v_L), and so do fewer left turns than
  // kLeftTurnResidue: the lane carries none (the exclusive lanes take them
  // all) and is analysed at P_L = 0. Read as left turners, such a residue
  // ends the green before the first left turner and blocks the lane behind
  // the opposing queue as a real left turn would.
  if (side.S_EL > 0.0 && q > 0.0) {
    const double cut = fmax0(side.v_L) / side.S_EL;
    if (q < kLeftTurnResidue || (found && std::fabs(X - cut) <= utils::root_resolution(cut))) q = 0.0;
  }
  // A sign change at the jump of r where the exclusive lanes take every left
  // turn is refined to a rounding residue of left turns short of it, where
  // the green before the first left turner is all rounding: that point
  // carries no left turn where the residue alone would stop its through
  // vehicles.
  if (found && side.S_EL > 0.0 && q > 0.0 && q <= 1e-9 * side.v_L && t > 0.0 && lane.no_through_discharge(q, q + t) &&
      !lane.no_through_discharge(0.0, t)) {
    q = 0.0;
  }
  // No through vehicle at the point reached, none reached, or none that its
  // permitted period discharges: the lane carries left turns only, shared
  // with the exclusive left-turn lanes at equal v/s. Where no other lane
  // serves through vehicles they stay in the shared lane.
  const bool others_serve_through = side.S_o > 0.0;
  if (others_serve_through && (!found || t <= 0.0 || (q > 0.0 && lane.no_through_discharge(q, q + t)))) {
    const SplitFunction lefts_only(lane, side, false);
    if (side.S_EL > 0.0) {
      // r(X) = q_L(X) - X s(q_L, q_L) falls from v_L at X = 0 (s at P = 1 is
      // one value whatever q_L): one root, v_L / (S_EL + s).
      const double s1 = lane.saturation_flow(1.0, 1.0);
      const double S = side.S_EL + s1;
      X = S > 0.0 ? fmax0(side.v_L) / S : 0.0;
      q = lefts_only.lefts(X);
      // Where s is all but 0, v_L - S_EL X rounds to a residue.
      if (q < kLeftTurnResidue) q = 0.0;
    } else {
      q = fmax0(side.v_L);
    }
    t = 0.0;
    out.de_facto = true;
  }
  out.q_L = q;
  out.V_SL = q + t;
  out.X = side.S_o > 0.0 ? (side.F_o - t) / side.S_o : X;
  return out;
}

namespace {

// The flow per lane, 3600 / 3.7 veh/h (one vehicle per 3.7 s), at which the
// weight b = 1 - (2 vbar / (3600 / 3.7) - 1)^2 of the turns' through-car
// equivalents in the shared lanes falls back to 0 (it is 1 at half of it).
constexpr double kEquivalentsPeakFlow = 3600.0 / 3.7;

// Passes of the distribution before it ends unsettled.
constexpr int kDistributionPasses = 60;

// One approach's flow distribution: what both of its algorithms read, and
// the shared lanes' flows and turns they move from pass to pass.
struct Distribution {
  explicit Distribution(ApproachWork& work) : w(work) {}
  ApproachWork& w;
  Lanes L{};
  bool left_part = false, right_part = false;  // exclusive turn lanes beside a shared lane of their side
  double R1 = 0;    // the weight of a right turn in the shared right-through lane, less 1
  double S_EL = 0;  // the exclusive left-turn lanes' saturation flow
  SharedLeftLane lane;
  double lane_start_through = 0;  // through vehicles in the shared left-through lane at the equal split
  double V_SL = 0, V_SR = 0, q_L = 0, q_R = 0;
  DistributionTrace trace;
};

// The shared right-through lane's saturation flow at the current split.
double shared_right_saturation(const Distribution& d) {
  if (!d.L.SR) return 0.0;
  const double P = d.V_SR > 0.0 ? min_ignore_nan(1.0, d.q_R / d.V_SR) : 0.0;
  return d.w.s_SRb / (1.0 + P * d.R1);
}

// The balance's right side: the shared right-through lane and the
// exclusive right-turn lanes beside it, and the through lanes.
BalanceInputs right_side_inputs(const Distribution& d, double s_SR) {
  BalanceInputs in;
  in.right_part = d.right_part;
  in.SR = d.L.SR;
  in.S_ER = d.right_part ? static_cast<double>(d.L.ER) * d.w.s_R : 0.0;
  in.q_R = d.q_R;
  in.v_R = d.w.v_R;
  in.s_SR = s_SR;
  in.S_through = static_cast<double>(d.L.T) * d.w.s_T;
  return in;
}

// The end of a pass: the right side at the others' degree of saturation X,
// the shared left-through lane's new flow and left turns, and whether the
// shared lanes' flows settled (within 0.1 veh/h) in pass `it`.
bool end_pass(Distribution& d, const Balance& bal, const BalanceInputs& in, double s_SR, double X, double nV_SL,
              double tq_L, int it) {
  double tq_R = d.q_R, nV_SR = s_SR * X;
  if (bal.right_turn_lane) {
    tq_R = d.right_part ? d.w.v_R * (s_SR / (s_SR + in.S_ER)) : d.q_R;
    nV_SR = tq_R;
  } else if (d.right_part) {
    tq_R = bal.right_in ? fmax0(d.w.v_R - in.S_ER * X) : 0.0;
  }
  const bool settled = max_ignore_nan(std::fabs(nV_SL - d.V_SL), std::fabs(nV_SR - d.V_SR)) < 0.1;
  d.V_SL = nV_SL;
  d.V_SR = nV_SR;
  d.q_L = tq_L;
  d.q_R = tq_R;
  if (!settled && it == kDistributionPasses) d.trace.limit_reached = true;
  return settled;
}

// A shared left-through lane with a permitted period: split at its
// equal-v/s point with the green before its first left turner following its
// own load; the other lanes are balanced around it.
void distribute_with_shared_left_split(Distribution& d) {
  ApproachWork& w = d.w;
  for (int it = 1; it <= kDistributionPasses; ++it) {
    const double s_SL = d.lane.saturation_flow(d.q_L, d.V_SL);
    const double s_SR = shared_right_saturation(d);
    BalanceInputs in = right_side_inputs(d, s_SR);
    // Which of the other lanes share the through vehicles with it, decided
    // at the degree of saturation they share with it while it serves
    // through vehicles, then its split against them.
    const double t_now = fmax0(d.V_SL - d.q_L);
    const bool with_shared = t_now > 0.0;
    in.SL = with_shared;
    in.keep_shared_left = true;
    in.F_t = fmax0(w.v_T - t_now) + d.q_R;
    if (with_shared) in.F_t += d.V_SL;
    in.S_t = static_cast<double>(d.L.T) * w.s_T;
    in.S_t += s_SR;
    if (with_shared) in.S_t += s_SL;
    in.s_SL = s_SL;
    in.q_L = d.q_L;
    Balance bal = choose_balance_lanes(in);
    d.trace.limit_reached = d.trace.limit_reached || !bal.settled;
    if (with_shared) {
      bal.S -= s_SL;
      bal.F -= d.V_SL;
    }
    SharedLeftSide side;
    side.v_L = w.v_L;
    side.v_T = w.v_T;
    side.S_EL = d.S_EL;
    side.S_o = bal.S > 0.0 ? bal.S : 0.0;
    side.F_o = w.v_T + (bal.F - fmax0(w.v_T - t_now));
    side.t_start = d.lane_start_through;
    const SharedLeftSplit split = split_shared_left_lane(d.lane, side);
    d.trace.limit_reached = d.trace.limit_reached || split.limit_reached;
    if (end_pass(d, bal, in, s_SR, split.X, split.V_SL, split.q_L, it)) return;
  }
}

// Every other approach: the lanes that serve through vehicles balanced at
// one degree of saturation, turn lanes joining or leaving the balance (a
// shared left-through lane here has no permitted period: it carries
// protected left turns).
void distribute_by_balance(Distribution& d) {
  ApproachWork& w = d.w;
  const Lanes& L = d.L;
  for (int it = 1; it <= kDistributionPasses; ++it) {
    double s_SL = 0.0;
    if (L.SL) {
      const double P = d.V_SL > 0.0 ? min_ignore_nan(1.0, d.q_L / d.V_SL) : 0.0;
      s_SL = w.s_Sb / (1.0 + (1.05 - 1.0) * P);  // protected left turns only
    }
    const double s_SR = shared_right_saturation(d);
    BalanceInputs in = right_side_inputs(d, s_SR);
    in.left_part = d.left_part;
    in.SL = L.SL;
    // Flow and saturation flow of the lanes that serve through vehicles:
    // the through movement and the turns in the shared lanes. Without a
    // through-only lane the shared lanes carry all of it.
    // (The shared lanes' guesses may hold more through vehicles than
    // there are: the through lanes then carry none, and the flow is the
    // through flow plus the shared lanes' turns, never more.)
    const double N_T = static_cast<double>(L.T);
    const double through_rest = w.v_T - (d.V_SL - d.q_L) - (d.V_SR - d.q_R);
    if (L.T > 0 && through_rest >= 0.0) {
      in.F_t = fmax0(through_rest / N_T) * N_T;
      in.F_t += d.V_SL;
      in.F_t += d.V_SR;
    } else {
      in.F_t = w.v_T + d.q_L + d.q_R;
    }
    in.S_t = N_T * w.s_T;
    in.S_t += s_SL;
    in.S_t += s_SR;
    in.s_SL = s_SL;
    in.S_EL = d.S_EL;
    in.q_L = d.q_L;
    in.v_L = w.v_L;
    const Balance bal = choose_balance_lanes(in);
    d.trace.limit_reached = d.trace.limit_reached || !bal.settled;
    if (bal.S <= 0.0) return;
    const double X = bal.X;
    double nV_SL = s_SL * X;
    double tq_L = d.q_L;
    if (bal.left_turn_lane) {
      tq_L = d.left_part ? w.v_L * (s_SL / (s_SL + in.S_EL)) : d.q_L;
      nV_SL = tq_L;
    } else if (d.left_part) {
      tq_L = bal.left_in ? fmax0(w.v_L - in.S_EL * X) : 0.0;
    }
    if (end_pass(d, bal, in, s_SR, X, nV_SL, tq_L, it)) return;
  }
}

}  // namespace

DistributionTrace shared_lane_distribution(const SignalApproach& a, ApproachWork& w, double n_s, double C) {
  const Lanes L = lanes_of(a);
  const std::uint64_t n = L.n();
  const bool iterates = (L.SL && n >= 2) || (!L.SL && L.SR && n >= 2);
  if (!iterates) {
    simple_assignment(w, L);
    return {};
  }
  Distribution d(w);
  d.L = L;
  d.left_part = L.SL && L.EL > 0;
  d.right_part = L.SR && L.ER > 0;
  const double N_EL = static_cast<double>(L.EL);
  const double vbar = (w.v_L + w.v_T + w.v_R) / static_cast<double>(n);
  d.V_SL = L.SL ? vbar : 0.0;
  d.V_SR = L.SR ? vbar : 0.0;
  const double dev = 2.0 * vbar / kEquivalentsPeakFlow - 1.0;
  const double b = fmax0(1.0 - dev * dev);
  const double E1 = 1.0 + b * (w.E_L1 / w.f_Lpb - 1.0);
  const double E2 = 1.0 + b * (w.E_L2 / w.f_Lpb - 1.0);
  d.R1 = b * (1.18 / w.f_Rpb - 1.0);
  d.q_L = (L.SL && L.EL == 0) ? w.v_L : 0.0;
  d.q_R = (L.SR && L.ER == 0) ? w.v_R : 0.0;
  const bool pp = a.left_turn_mode == LeftTurnMode::ProtectedPermitted;
  // Every lane's saturation flow in the balance is taken over the through
  // green g_T (its discharge per cycle over g_T), so that lanes served in
  // other periods (the permitted period g_p, a protected left-turn phase)
  // are loaded to the same degree of saturation as the through lanes.
  const double G = w.g_T > 0.0 ? w.g_T : w.g_p;
  // An exclusive left-turn lane discharges in its protected phase g_L, its
  // unsaturated permitted green and its sneakers.
  double s_EL = w.s_LP;
  if (d.left_part && permitted_capable(a.left_turn_mode) && w.g_p > 0.0) {
    s_EL = (w.s_LP / G) * (3600.0 * n_s / w.s_LP + w.g_u / E1 + (pp ? w.g_L : 0.0));
  } else if (d.left_part && G > 0.0) {
    s_EL = (w.s_LP / G) * (permitted_capable(a.left_turn_mode) ? 3600.0 * n_s / w.s_LP : 0.0) +
           w.s_LP * (a.left_turn_mode == LeftTurnMode::Permitted ? 0.0 : w.g_L / G);
  }
  d.S_EL = d.left_part ? N_EL * s_EL : 0.0;
  d.lane.w = &w;
  d.lane.G = G;
  d.lane.E1 = E1;
  d.lane.E2 = E2;
  d.lane.n_s = n_s;
  d.lane.C = C;
  d.lane.protected_period = pp && w.g_L > 0.0;
  d.lane.lanes = L;
  // The equal split the distribution starts from.
  d.lane_start_through = vbar - d.q_L;
  // A shared left-through lane with a permitted period (the base saturation
  // flow is positive in every accepted document, and so is the green G
  // wherever g_p is) is split on its own.
  if (L.SL && w.g_p > 0.0) {
    distribute_with_shared_left_split(d);
  } else {
    distribute_by_balance(d);
  }
  w.q_L = d.q_L;
  w.q_R = d.q_R;
  w.V_EL = (L.EL > 0 && w.v_L - d.q_L > 0.0) ? w.v_L - d.q_L : 0.0;
  w.V_ER = (L.ER > 0 && w.v_R - d.q_R > 0.0) ? w.v_R - d.q_R : 0.0;
  w.V_SL = d.V_SL;
  w.V_SR = d.V_SR;
  // Through-only lanes carry through vehicles only: what rounding leaves
  // over beyond the through flow is no demand.
  w.V_ET = min_ignore_nan(fmax0(w.v_L + w.v_T + w.v_R - w.V_EL - w.V_ER - w.V_SL - w.V_SR), fmax0(w.v_T));
  return d.trace;
}

double queue_service_time(const OpposingTiming& t, double q, double s) {
  if (t.g_o <= 0.0 || t.r_o <= 0.0 || q <= 0.0) return 0.0;
  const double q_r = (1.0 - t.P_o) * q * t.C / t.r_o;
  const double den = s / 3600.0 - t.P_o * q * t.C / t.g_o;
  const double g = den <= 0.0 ? t.g_o : min_ignore_nan(q_r * t.r_o / den, t.g_o);
  return fmax0(g);
}

double opposing_queue_service(const Lanes& OL, const ApproachWork& ow, const OpposingTiming& t, double v_o,
                              bool rights_oppose, const HeldSplit& held) {
  double g_q = 0.0;
  if (OL.SL) {
    // Against a shared left-through lane the opposing queue is read first
    // from the opposing demand, as the opposing flow per lane v_olc =
    // v_o C / (3600 N_o f_LUo) of the permitted-left procedure reads it:
    // the opposing flow spread over every lane that may carry through
    // vehicles, served at the through base saturation flow (which holds
    // f_LU already). Timing the queue by the shared lane's own split and
    // left-turn-reduced saturation flow gave two self-consistent states.
    const double N_o = static_cast<double>(OL.n());
    g_q = queue_service_time(t, v_o / N_o / 3600.0, ow.s_Tb);
    if (held.held) {
      // Then from the lanes that carry through vehicles, at the opposing
      // approach's settled split, held so that it does not feed back: the
      // through lanes' flow per lane and the shared right-through lane's
      // own flow and saturation flow. A shared left-through lane of left
      // turns only is no lane of the queue, one with few through vehicles
      // leaves more in the others. The longer of the two queues holds.
      double g_h = 0.0;
      if (OL.T > 0 && held.V_ET > 0.0) {
        g_h = queue_service_time(t, held.V_ET / static_cast<double>(OL.T) / 3600.0, ow.s_Tb);
      }
      if (OL.SR && held.V_SR > 0.0 && (rights_oppose || held.q_R < held.V_SR)) {
        g_h = max_ignore_nan(g_h, queue_service_time(t, held.V_SR / 3600.0, held.s_SR));
      }
      g_q = max_ignore_nan(g_q, g_h);
    }
  } else {
    if (OL.T > 0 && ow.V_ET > 0.0) g_q = queue_service_time(t, ow.V_ET / static_cast<double>(OL.T) / 3600.0, ow.s_T);
    // The opposing shared right-through lane's queue, unless it carries
    // only right turns that do not count in the opposing flow.
    if (OL.SR && ow.V_SR > 0.0 && (rights_oppose || ow.q_R < ow.V_SR)) {
      g_q = max_ignore_nan(g_q, queue_service_time(t, ow.V_SR / 3600.0, ow.s_SR));
    }
  }
  return g_q;
}

}  // namespace hcm::signalized
