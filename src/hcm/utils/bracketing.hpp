#pragma once
// Root bracketing for piecewise-smooth functions of one variable: the first
// sign change met when scanning from a start point toward an end point, and
// its refinement by the Illinois variant of regula falsi.
//
// The scan samples each stretch between given cut points (where the
// function's formula changes, e.g. where a clamped quantity reaches its
// bound). A dip that crosses zero between two samples without showing in
// their signs is looked for where the samples give evidence of one: at each
// sampled local minimum of |f|, and at each switch of the function's smooth
// piece (found by bisection and looked at as one more sample: a kink may
// hide a narrow V between two samples), the minimum of |f| nearby is
// searched by golden section; and before the first sign change between two
// samples is taken, the interval before it is probed evenly (a dip there
// rises again to the sample after it).
#include <cmath>
#include <limits>
#include <span>
#include <utility>

namespace hcm::utils {

// A sign change of f between a and b (fa, fb of opposite signs, or one of
// them exactly zero).
struct Bracket {
  bool found = false;
  double a = 0, b = 0, fa = 0, fb = 0;
  // A point between a and b where f already has b's sign (NaN: none
  // known): the first sign change lies in [a, c].
  double c = std::numeric_limits<double>::quiet_NaN(), fc = 0;
};

// One evaluation of a piecewise-smooth function: its value and a label of
// the smooth piece the point lies in (any integer; only changes matter).
struct PieceValue {
  double f = 0;
  int piece = 0;
};

namespace bracketing_detail {

// Even probes of an interval where a dip may hide.
constexpr int kProbes = 3;

// f crossed from the sign of `from` (nonzero) to zero or the other sign.
inline bool crossed(double from, double f) { return from > 0.0 ? f <= 0.0 : (from < 0.0 ? f >= 0.0 : true); }

// Golden-section search of the minimum of s f on [a, b] (s = +1 or -1 the
// sign f has at a and b), ending as soon as f reaches zero or the other
// sign. Returns a bracket [a, x] of the first such point found.
template <class Eval>
Bracket search_dip(const Eval& eval, double a, double fa, double b, double sign, double tol) {
  constexpr double kInvPhi = 0.6180339887498949;
  double lo = a, hi = b;
  double x1 = hi - kInvPhi * (hi - lo), x2 = lo + kInvPhi * (hi - lo);
  double f1 = eval(x1).f, f2 = eval(x2).f;
  for (int it = 0; it < 200; ++it) {
    if (crossed(sign, f1)) return {true, a, x1, fa, f1};
    if (crossed(sign, f2)) return {true, a, x2, fa, f2};
    if (std::fabs(hi - lo) <= tol) break;
    if (sign * f1 < sign * f2) {
      hi = x2;
      x2 = x1;
      f2 = f1;
      x1 = hi - kInvPhi * (hi - lo);
      f1 = eval(x1).f;
    } else {
      lo = x1;
      x1 = x2;
      f1 = f2;
      x2 = lo + kInvPhi * (hi - lo);
      f2 = eval(x2).f;
    }
  }
  return {};
}

// The first point after `from` (whose piece is `piece_from`) found in
// another piece on the way to `to`, by bisection until the interval is at
// most `width` wide or the doubles allow no midpoint: the end of that
// interval. `to` itself where no switch is nearer.
template <class Piece>
double first_piece_switch(const Piece& piece, double from, double to, int piece_from, double width) {
  double u = from, w = to;
  while (std::fabs(w - u) > width) {
    const double m = 0.5 * (u + w);
    if (m == u || m == w) break;
    if (piece(m) == piece_from) {
      u = m;
    } else {
      w = m;
    }
  }
  return w;
}

}  // namespace bracketing_detail

// The first sign change of f from x0 (where f and its piece are v0, f
// nonzero) toward x1 (x0 itself excluded), scanning each stretch between
// the cuts inside (x0, x1) with `samples` points, Chebyshev-spaced (densest
// near the ends of a stretch, where the formula changes). `eval(x)` returns
// f and its piece, `piece(x)` the piece alone (the switches between two
// samples are found by it). Not found: f keeps its sign at every point
// looked at.
template <class Eval, class Piece>
Bracket first_sign_change(const Eval& eval, const Piece& piece, double x0, PieceValue v0, double x1,
                          std::span<const double> cuts, int samples = 12) {
  using bracketing_detail::crossed;
  using bracketing_detail::kProbes;
  const bool up = x1 > x0;
  const double f0 = v0.f;
  const double sign = f0 > 0.0 ? 1.0 : -1.0;
  // Golden-section and piece-switch searches end at this width.
  const double tol = 1e-7 * std::fmax(std::fabs(x1 - x0), 1e-300);
  double stops[8];  // the cuts inside the scan (at most seven), then x1
  int n = 0;
  for (double c : cuts) {
    if (n < 7 && (up ? (c > x0 && c < x1) : (c < x0 && c > x1))) stops[n++] = c;
  }
  for (int i = 1; i < n; ++i) {  // in scan order (a few: an insertion sort)
    for (int j = i; j > 0 && (up ? stops[j] < stops[j - 1] : stops[j] > stops[j - 1]); --j) {
      std::swap(stops[j], stops[j - 1]);
    }
  }
  stops[n++] = x1;
  // The last two points looked at, pp and p, before the one pushed.
  double xpp = x0, fpp = f0, xp = x0, fp = f0;
  int piece_p = v0.piece;
  Bracket found;
  // Take the next point x in scan order: a sign change since p, or a dip
  // at p where |f| there is a local minimum of the points looked at.
  auto push = [&](double x, const PieceValue& v) {
    if (crossed(fp, v.f)) {
      found = {true, xp, x, fp, v.f};
      return true;
    }
    if (sign * fp <= sign * fpp && sign * fp <= sign * v.f) {
      found = bracketing_detail::search_dip(eval, xpp, fpp, x, sign, tol);
      if (found.found) return true;
    }
    xpp = xp;
    fpp = fp;
    xp = x;
    fp = v.f;
    piece_p = v.piece;
    return false;
  };
  double from = x0;
  for (int s = 0; s < n; ++s) {
    const double to = stops[s];
    for (int k = 1; k <= samples; ++k) {
      const double t = k == samples ? 1.0 : 0.5 * (1.0 - std::cos(3.141592653589793 * k / samples));
      const double x = k == samples ? to : from + (to - from) * t;
      const PieceValue v = eval(x);
      if (crossed(fp, v.f)) {
        // Before taking it, the interval before p is probed evenly: a dip
        // there rises again to p and then falls to x, which no sampled
        // minimum shows. A probe below its neighbours (pp and p at the
        // ends) is a minimum searched as a sampled one is.
        if (xpp != xp) {
          double xs[kProbes + 1], fs[kProbes + 1];
          xs[0] = xpp;
          fs[0] = fpp;
          xs[kProbes] = xp;
          fs[kProbes] = fp;
          for (int j = 1; j < kProbes; ++j) {
            xs[j] = xpp + (xp - xpp) * j / kProbes;
            fs[j] = eval(xs[j]).f;
            if (crossed(fs[j - 1], fs[j])) return {true, xs[j - 1], xs[j], fs[j - 1], fs[j]};
          }
          for (int j = 1; j < kProbes; ++j) {
            if (sign * fs[j] <= sign * fs[j - 1] && sign * fs[j] <= sign * fs[j + 1]) {
              const Bracket d = bracketing_detail::search_dip(eval, xs[j - 1], fs[j - 1], xs[j + 1], sign, tol);
              if (d.found) return d;
            }
          }
        }
        // A kink between p and x may hold a V below zero before the sign
        // change sampled at x: the first switch of piece, found to 1/1024
        // of the interval, is looked at.
        if (v.piece != piece_p) {
          const double w = bracketing_detail::first_piece_switch(piece, xp, x, piece_p, std::fabs(x - xp) / 1024.0);
          if (w != x) {
            const double fw = eval(w).f;
            if (crossed(fp, fw)) return {true, xp, x, fp, v.f, w, fw};
          }
        }
        return {true, xp, x, fp, v.f};
      }
      // Each switch of the smooth piece between p and x, found by
      // bisection to 1/16 of the interval, is looked at before x (the
      // first point looked at in the new piece; at most 16 between two
      // samples): a V at the kink then shows as a local minimum.
      for (int sw = 0; sw < 16 && v.piece != piece_p; ++sw) {
        const double w = bracketing_detail::first_piece_switch(piece, xp, x, piece_p, std::fabs(x - xp) / 16.0);
        if (w == x) break;
        const PieceValue vw = eval(w);
        if (push(w, vw)) return found;
      }
      if (push(x, v)) return found;
    }
    from = to;
  }
  return {};
}

// The width at which the refinement below ends a bracket with an end near
// x: its root lies within this distance of the sign change it brackets.
inline double root_resolution(double x) { return 1e-12 * std::fmax(1e-6, std::fabs(x)); }

// The root inside a bracket by the Illinois variant of regula falsi, which
// always keeps a sign change inside and ends once the bracket is as narrow
// as the doubles allow or a side is an exact zero. `limit_reached` is set
// where the step bound ends it instead (never expected).
template <class F>
double illinois(const F& f, Bracket br, bool& limit_reached) {
  double a = br.a, b = br.b, fa = br.fa, fb = br.fb;
  if (fa == 0.0) return a;
  if (fb == 0.0) return b;
  int side = 0;
  for (int it = 0; it < 200; ++it) {
    if (std::fabs(b - a) <= root_resolution(b)) return 0.5 * (a + b);
    double c = (a * fb - b * fa) / (fb - fa);
    // Fall back on the midpoint where the secant leaves the bracket or stalls.
    const double lo = std::fmin(a, b), hi = std::fmax(a, b);
    if (!(c > lo && c < hi)) c = 0.5 * (a + b);
    const double fc = f(c);
    if (fc == 0.0) return c;
    if ((fc > 0.0) == (fb > 0.0)) {
      b = c;
      fb = fc;
      if (side == -1) fa *= 0.5;
      side = -1;
    } else {
      a = c;
      fa = fc;
      if (side == 1) fb *= 0.5;
      side = 1;
    }
  }
  limit_reached = true;
  return 0.5 * (a + b);
}

// The first root in a bracket: its Illinois root, or, where that lies past
// the point c the bracket knows an earlier sign change by, the root in
// [a, c].
template <class F>
double first_root(const F& f, const Bracket& br, bool& limit_reached) {
  const double x = illinois(f, br, limit_reached);
  if (std::isnan(br.c) || (br.b > br.a ? x <= br.c : x >= br.c)) return x;
  return illinois(f, Bracket{true, br.a, br.c, br.fa, br.fc}, limit_reached);
}

}  // namespace hcm::utils
