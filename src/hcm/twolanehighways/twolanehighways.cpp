#include "hcm/twolanehighways/twolanehighways.hpp"

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hcm/utils/numeric.hpp"
#include "hcm/utils/text.hpp"

namespace hcm::twolanehighways {
namespace {

using utils::max_ignore_nan;
using utils::min_ignore_nan;
using utils::max_keep_first;
using utils::min_keep_first;
using utils::text::display;
using utils::text::fixed;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kFeetPerMile = 5280.0;

// Vertical classes are 1 to 5; tables below are indexed by class - 1.
bool known_class(std::int32_t c) { return c >= 1 && c <= 5; }
std::size_t class_index(std::int32_t c) { return static_cast<std::size_t>(c - 1); }

// ---- Vertical alignment classification -------------------------------------------

// One length band: the largest |grade| of classes 1 to 4, then the class of
// any steeper grade. kNever marks a class the band never yields (no |grade|
// is at most -1).
constexpr double kNever = -1.0;
struct GradeBand {
  double max_length;  // mi, closed above
  std::array<double, 4> max_grade;
  std::int32_t steeper;
};

constexpr std::array<GradeBand, 9> kUpgradeBands{{
    {0.1, {7, kNever, kNever, kNever}, 2},
    {0.2, {4, 7, kNever, kNever}, 3},
    {0.3, {3, 5, 7, 9}, 5},
    {0.4, {2, 4, 6, 7}, 5},
    {0.5, {2, 4, 5, 6}, 5},
    {0.6, {2, 3, 5, 6}, 5},
    {0.7, {2, 3, 4, 6}, 5},
    {1.1, {2, 3, 4, 5}, 5},
    {kInf, {2, 3, kNever, 5}, 5},
}};

constexpr std::array<GradeBand, 10> kDowngradeBands{{
    {0.1, {8, kNever, kNever, kNever}, 2},
    {0.2, {5, 8, kNever, kNever}, 3},
    {0.3, {4, 6, 8, 9}, 5},
    {0.4, {3, 5, 6, 8}, 5},
    {0.5, {3, 4, 6, 7}, 5},
    {0.7, {3, 4, 5, 6}, 5},
    {0.8, {3, kNever, 4, 6}, 5},
    {0.9, {3, kNever, 4, 5}, 5},
    {1.1, {2, 3, 4, 5}, 5},
    {kInf, {2, 3, kNever, 5}, 5},
}};

template <std::size_t N>
std::int32_t classify(const std::array<GradeBand, N>& bands, double length, double abs_grade) {
  // A length that fits no band (NaN) takes the last, open-ended one.
  const GradeBand* band = &bands.back();
  for (const GradeBand& b : bands) {
    if (length <= b.max_length) {
      band = &b;
      break;
    }
  }
  for (std::size_t i = 0; i < band->max_grade.size(); ++i)
    if (abs_grade <= band->max_grade[i]) return static_cast<std::int32_t>(i + 1);
  return band->steeper;
}

// Segment length range, mi, by class (1-2, 3, 4-5) and passing type 0 / 1 / 2.
struct LengthRange {
  std::array<double, 3> min;
  std::array<double, 3> max;
};
constexpr LengthRange kLengthClass12{{0.25, 0.25, 0.5}, {3.0, 2.0, 3.0}};
constexpr LengthRange kLengthClass3{{0.25, 0.25, 0.5}, {1.1, 1.1, 1.1}};
constexpr LengthRange kLengthClass45{{0.5, 0.5, 0.5}, {3.0, 2.0, 3.0}};

// Passing-lane capacity, veh/h, by heavy-vehicle band (each from its lower
// bound) and class 1 to 5; class 5 also stands for any unknown class.
struct CapacityBand {
  double below_hv;  // percent; the last band is open-ended
  std::array<std::int32_t, 5> capacity;
};
constexpr std::array<CapacityBand, 6> kPassingLaneCapacity{{
    {5, {1500, 1500, 1500, 1500, 1500}},
    {10, {1500, 1500, 1500, 1500, 1400}},
    {15, {1400, 1400, 1400, 1300, 1300}},
    {20, {1300, 1300, 1300, 1300, 1200}},
    {25, {1300, 1300, 1300, 1200, 1100}},
    {kInf, {1100, 1100, 1100, 1100, 1100}},
}};

std::int32_t passing_lane_capacity(double hv, std::int32_t vertical_class) {
  const std::size_t col = known_class(vertical_class) ? class_index(vertical_class) : 4;
  for (const CapacityBand& band : kPassingLaneCapacity)
    if (hv < band.below_hv) return band.capacity[col];
  return kPassingLaneCapacity.back().capacity[col];  // HV not a number
}

// ---- Free-flow speed --------------------------------------------------------------

// a0 to a5 by class 1 to 5 (class 1 and unknown classes: all zero).
constexpr std::array<std::array<double, 6>, 5> kFfsCoefficients{{
    {0, 0, 0, 0, 0, 0},
    {-0.45036, 0.00814, 0.01543, 0.01358, 0, 0},
    {-0.29591, 0.00743, 0, 0.01246, 0, 0},
    {-0.40902, 0.00975, 0.00767, -0.18363, 0.00423, 0},
    {-0.3836, 0.01074, 0.01945, -0.69848, 0.01069, 0.127},
}};

// ---- Average speed ------------------------------------------------------------------

// Slope coefficients b0 to b5 of the speed-flow model; b3 and b4 depend on
// F (rounded free-flow speed), L and HV.
std::array<double, 6> slope_coefficients(std::uint64_t passing_type, std::int32_t c, double f, double l, double hv) {
  const double rl = std::sqrt(l);
  const double rhv = std::sqrt(hv);
  if (passing_type == kPassingConstrained || passing_type == kPassingZone) {
    switch (c) {
      case 1: return {0.0558, 0.0542, 0.3278, 0.1029, 0, 0};
      case 2: return {5.728, -0.0809, 0.7404, -13.8036 + 0.2446 * f, -1.7765 + 0.0392 * f, 3.1155};
      case 3: return {9.3079, -0.1706, 1.1292, -11.9703 + 0.2542 * f, -3.555 + 0.0826 * f, 3.1155};
      case 4:
        // The class-4 terms are carried to four places before the common
        // three-place rounding.
        return {9.0115, -0.1994, 1.8252, round_decimal(-12.5113 + 0.2656 * f, 4),
                round_decimal(-5.7775 + 0.1373 * f, 4), 3.2685};
      case 5:
        return {23.9144, -0.6925, 1.9473, -14.8961 + 0.437 * f,
                -18.291 + 2.3875 * rhv + 0.4494 * f - 0.052 * f * rhv, 3.5115};
      default: return {};
    }
  }
  if (passing_type == kPassingLane) {
    switch (c) {
      case 1: return {-1.1379, 0.0941, 0, 0.2667 * rl, 0.1252 * rhv, 0};
      case 2: return {-2.0688, 0.1053, 0, 0.4479 * rl, 0.1631 * rhv, 0};
      case 3: return {-0.5074, 0.0935, 0, 0, -0.2201 * rhv + 0.0072 * f * rhv, 0};
      case 4:
        return {8.0354, -0.086, 0, -27.1244 + 11.5196 * rl + 0.4681 * f - 0.1873 * f * rl,
                -0.7506 * rhv + 0.0193 * f * rhv, 4.19};
      case 5:
        return {7.2991, -0.3535, 0, -45.3391 + 17.3749 * rl + 1.0587 * f - 0.3729 * f * rl,
                3.8457 - 0.9112 * rhv + 0.017 * f * rhv, 4.87};
      default: return {};
    }
  }
  return {};
}

// Exponent coefficients f0 to f8 (f8 the lower bound), by class 1 to 5.
using ExponentRow = std::array<double, 9>;
constexpr std::array<ExponentRow, 5> kExponentZone{{
    {0.67576, 0, 0, 0.1206, -0.35919, 0, 0, 0, 0},
    {0.34524, 0.00591, 0.02031, 0.14911, -0.43784, -0.00296, 0.02956, 0, 0.41622},
    {0.17291, 0.00917, 0.05698, 0.27734, -0.61893, -0.00918, 0.09184, 0, 0.41622},
    {0.67689, 0.00534, -0.13037, 0.25699, -0.68465, -0.00709, 0.07087, 0, 0.3395},
    {1.13262, 0, -0.26367, 0.18811, -0.64304, -0.00867, 0.08675, 0, 0.3059},
}};
constexpr std::array<ExponentRow, 5> kExponentPassingLane{{
    {0.91793, -0.00557, 0.36862, 0, 0, 0.00611, 0, -0.00419, 0},
    {0.65105, 0, 0.34931, 0, 0, 0.00722, 0, -0.00391, 0},
    {0.40117, 0, 0.68633, 0, 0, 0.0235, 0, -0.02088, 0},
    {1.13282, -0.00798, 0.35425, 0, 0, 0.01521, 0, -0.00987, 0},
    {1.12077, -0.0055, 0.25431, 0, 0, 0.01269, 0, -0.01053, 0},
}};

ExponentRow exponent_coefficients(std::uint64_t passing_type, std::int32_t c) {
  if (!known_class(c)) return {};
  if (passing_type == kPassingConstrained || passing_type == kPassingZone) return kExponentZone[class_index(c)];
  if (passing_type == kPassingLane) return kExponentPassingLane[class_index(c)];
  return {};
}

// Horizontal class by radius band (lower bound inclusive): below the band's
// superelevation threshold the first class, otherwise the second.
struct CurveBand {
  double below_radius;  // ft
  double sup_ele;       // percent; +inf where the band has a single class
  std::int32_t flat_class;
  std::int32_t banked_class;
};
constexpr std::array<CurveBand, 16> kCurveBands{{
    {300, kInf, 5, 5},
    {450, kInf, 4, 4},
    {600, 1, 4, 3},
    {750, 6, 3, 2},
    {900, kInf, 2, 2},
    {1050, 8, 2, 1},
    {1200, 4, 2, 1},
    {1350, 2, 2, 1},
    {1500, kInf, 1, 1},
    {1750, 8, 1, 0},
    {1800, 6, 1, 0},
    {1950, 5, 1, 0},
    {2100, 4, 1, 0},
    {2250, 3, 1, 0},
    {2400, 2, 1, 0},
    {2550, 1, 1, 0},
}};

// ---- Percent followers ----------------------------------------------------------------

// Model terms: 1, L, sqrt(L), F, sqrt(F), HV, then F*vo/1000 and
// sqrt(vo/1000) for passing types 0 and 1, F*HV and sqrt(HV) for passing
// lanes. Rows are terms, columns classes 1 to 5.
using PfTable = std::array<std::array<double, 5>, 8>;

constexpr PfTable kPf25Zone{{
    {18.0178, 47.83887, 125.4, 103.13534, 89.0},
    {10.0, 12.8, 19.5, 14.68459, 19.02642},
    {-21.6, -28.2, -34.9, -23.72704, -34.5424},
    {-0.97853, -0.61758, 0.90672, 0.66444, 0.29792},
    {12.05214, 5.8, -16.1, -11.95763, -6.62528},
    {-0.0075, -0.0455, -0.11, -0.1, -0.16},
    {-0.067, -0.03344, -0.062, 0.00172, 0.0048},
    {11.60405, 11.35573, 14.71136, 14.70067, 17.56611},
}};
constexpr PfTable kPfCapZone{{
    {37.6808, 58.21104, 113.20439, 58.29978, 3.32968},
    {3.05089, 5.73387, 10.01778, -0.53611, -0.84377},
    {-7.90866, -13.66293, -18.9, 7.35076, 7.08952},
    {-0.94321, -0.66126, 0.46542, -0.27046, -1.32089},
    {13.64266, 9.08575, -6.75338, 4.4985, 19.98477},
    {-0.0005, -0.0095, -0.03, -0.011, -0.0125},
    {-0.055, -0.03602, -0.058, -0.02968, -0.0296},
    {7.13758, 7.14619, 10.03239, 8.8968, 9.99453},
}};
constexpr PfTable kPf25PassingLane{{
    {80.37105, 18.37886, 239.9893, 223.68435, 137.37633},
    {14.44997, 14.71856, 15.90683, 10.26908, 11.00106},
    {-46.41831, -47.78892, -46.87525, -35.6083, -38.89043},
    {-0.23367, -1.43373, 2.73582, 2.31877, 0.78501},
    {0.84914, 18.3204, -42.8813, -38.30034, -14.88672},
    {-0.56747, -0.13226, -0.53746, -0.60275, -0.72576},
    {0.00119, -0.00778, -0.00428, 0.00117, 0.00872},
    {0.89427, 0.77217, -0.76271, -0.67758, -2.49546},
}};
constexpr PfTable kPfCapPassingLane{{
    {61.73075, 12.30096, 206.07369, 263.13428, 126.95629},
    {6.73922, 9.57465, -4.29885, 5.38749, 5.95754},
    {-23.68853, -30.79427, 0, -19.04859, -19.22229},
    {-0.84126, -1.79448, 1.96483, 2.73018, 0.43238},
    {11.44533, 25.76436, -30.32556, -42.76919, -7.35636},
    {-1.05124, -0.6635, -0.75812, -1.31277, -1.03017},
    {0.00491, -0.00323, -0.00839, 0.01412, 0.01389},
    {1.5039, 1.26039, 1.06453, -0.32242, -2.66026},
}};

struct PfCurve {
  double a_cap, a_25, b_cap, b_25, c_cap, c_25, w;
};
constexpr PfCurve kPfCurveZone{-0.71917, -0.29764, 2.41146, -2.11289, -0.49524, 0.3792, 0.81165};
constexpr PfCurve kPfCurvePassingLane{-0.83732, -0.15808, 10.33057, -4.89119, -4.45823, 1.6496, -1.63246};

double apply_pf_model(const PfTable& table, std::size_t col, const std::array<double, 8>& terms) {
  double sum = 0.0;
  for (std::size_t i = 0; i < terms.size(); ++i) sum += table[i][col] * terms[i];
  return sum;
}

// ---- Level of service ------------------------------------------------------------------

// Upper follower-density bounds of A to D; E is anything above.
constexpr std::array<double, 4> kLosHighSpeed{2.0, 4.0, 8.0, 12.0};  // speed limit >= 50 mi/h
constexpr std::array<double, 4> kLosLowSpeed{2.5, 5.0, 10.0, 15.0};

char los_letter(double fd, double s_pl) {
  if (std::isnan(fd)) return 'F';
  const auto& bounds = s_pl >= 50.0 ? kLosHighSpeed : kLosLowSpeed;
  for (std::size_t i = 0; i < bounds.size(); ++i)
    if (fd <= bounds[i]) return static_cast<char>('A' + i);
  return 'E';
}

// ---- Segment access -------------------------------------------------------------------------

Result<std::size_t> checked(const TwoLaneHighways& f, std::uint64_t seg_num) {
  if (seg_num >= f.segments.size()) return fail("seg_num out of range");
  return static_cast<std::size_t>(seg_num);
}

// The exact power 10^k for k >= 0, as repeated products of ten.
double pow10(int k) {
  double p = 1.0;
  for (int i = 0; i < k; ++i) p *= 10.0;
  return p;
}

}  // namespace

// ---- Rounding ---------------------------------------------------------------------------------

double round_decimal(double x, int places) {
  const double scale = pow10(places);
  return std::round(x * scale) / scale;
}

double round_significant(double x, int digits) {
  if (x == 0.0 || !std::isfinite(x)) return x;
  // log10 of a finite non-zero double lies within about [-324, 309].
  const int magnitude = utils::saturating_cast<int>(std::floor(std::log10(std::fabs(x)))) + 1;
  const int k = digits - magnitude;
  const double scale = k >= 0 ? pow10(k) : 1.0 / pow10(-k);
  // Only a value far below any measured quantity (under about 1e-300) needs
  // a scale beyond the double range; it is already as precise as it can be.
  if (!std::isfinite(scale)) return x;
  return std::round(x * scale) / scale;
}

std::int32_t horizontal_class(double radius, double sup_ele) {
  if (!(radius > 0.0)) return 0;  // tangent, including a radius that is not a number
  for (const CurveBand& band : kCurveBands)
    if (radius < band.below_radius) return sup_ele < band.sup_ele ? band.flat_class : band.banked_class;
  return 0;
}

// ---- Records and text forms --------------------------------------------------------------

bool same_subsegment(const SubSegment& a, const SubSegment& b) {
  return std::fabs(eff::length(a) - eff::length(b)) < 1e-6 &&
         std::fabs(eff::avg_speed(a) - eff::avg_speed(b)) < 1e-6 && eff::hor_class(a) == eff::hor_class(b);
}

std::string str(const SubSegment& s) {
  return "SubSegment: " + fixed(eff::length(s), 2) + " ft, " + fixed(eff::avg_speed(s), 1) +
         " mph average speed, horizontal class " + display(eff::hor_class(s));
}

std::string repr(const SubSegment& s) {
  return "SubSegment(length=" + fixed(eff::length(s), 2) + ", avg_speed=" + fixed(eff::avg_speed(s), 1) +
         ", hor_class=" + display(eff::hor_class(s)) + ", design_rad=" + fixed(eff::design_rad(s), 0) +
         ", central_angle=" + fixed(eff::central_angle(s), 1) + ", sup_ele=" + fixed(eff::sup_ele(s), 3) + ")";
}

std::string str(const Segment& s) {
  return fixed(s.length, 2) + "-mile segment, " + fixed(s.grade, 1) + "% grade, " + fixed(s.spl, 0) +
         " mph speed limit";
}

std::string repr(const Segment& s) {
  return "Segment(passing_type=" + display(s.passing_type) + ", length=" + fixed(s.length, 2) +
         ", grade=" + fixed(s.grade, 1) + ", volume=" + fixed(eff::volume(s), 0) +
         ", capacity=" + display(eff::capacity(s)) + ")";
}

double total_length(const TwoLaneHighways& f) {
  double total = 0.0;
  for (const Segment& s : f.segments) total += s.length;
  return total;
}

std::string str(const TwoLaneHighways& f) {
  return "Two-lane highway facility with " + display(f.segments.size()) + " segments (" +
         fixed(total_length(f), 2) + " miles total)";
}

std::string repr(const TwoLaneHighways& f) {
  return "TwoLaneHighways(segments=" + display(f.segments.size()) + ", total_length=" + fixed(total_length(f), 2) +
         " miles)";
}

std::string summary(const TwoLaneHighways& f) {
  const double total = total_length(f);
  const std::size_t n = f.segments.size();
  const double average = n == 0 ? 0.0 : total / static_cast<double>(n);
  return "Highway Facility Summary:\n  Total Length: " + fixed(total, 2) + " miles\n  Number of Segments: " +
         display(n) + "\n  Average Segment Length: " + fixed(average, 2) + " miles";
}

// ---- Core models ---------------------------------------------------------------------------

namespace {

// The part of a segment its sub-segments leave undescribed: it is tangent,
// and runs as a tangent piece of its length after the listed ones.
// Sub-segments longer than the segment in all are refused; a difference
// within 1e-9 of the segment length (the rounding of the sum and of miles
// to feet) counts as none.
struct PieceLengths {
  double undescribed_mi = 0.0;
};

Result<PieceLengths> piece_lengths(const Segment& s, std::size_t k) {
  double described_ft = 0.0;
  for (const SubSegment& sub : eff::subsegments(s)) described_ft += eff::length(sub);
  const double segment_ft = s.length * kFeetPerMile;
  const double tolerance_ft = 1e-9 * std::fabs(segment_ft);
  if (!eff::subsegments(s).empty() && described_ft - segment_ft > tolerance_ft) {
    return fail("segment " + display(k) + ": its sub-segments total " + display(described_ft) +
                " ft, longer than the segment's " + display(segment_ft) + " ft (" + display(s.length) + " mi)");
  }
  PieceLengths out;
  if (segment_ft - described_ft > tolerance_ft) out.undescribed_mi = (segment_ft - described_ft) / kFeetPerMile;
  return out;
}

}  // namespace

SpeedResult calc_speed(const SpeedInputs& in) {
  const double f = round_decimal(in.ffs, 1);
  const double l = in.length;
  const double hv = in.hv;
  const double vo_k = in.vo / 1000.0;

  std::array<double, 6> b = slope_coefficients(in.passing_type, in.vertical_class, f, l, hv);
  b[3] = round_decimal(b[3], 3);
  b[4] = round_decimal(b[4], 3);
  const ExponentRow c = exponent_coefficients(in.passing_type, in.vertical_class);

  double m = max_ignore_nan(b[5], b[0] + b[1] * f + b[2] * std::sqrt(vo_k) + max_ignore_nan(0.0, b[3]) * std::sqrt(l) +
                                      max_ignore_nan(0.0, b[4]) * std::sqrt(hv));
  double p = max_ignore_nan(c[8], c[0] + c[1] * f + c[2] * l + c[3] * vo_k + c[4] * std::sqrt(vo_k) + c[5] * hv +
                                      c[6] * std::sqrt(hv) + c[7] * l * hv);
  m = round_decimal(m, 3);
  p = round_decimal(p, 3);

  const std::int32_t h = horizontal_class(in.radius, in.sup_ele);
  const double tangent = in.vd <= 100.0 ? f : f - m * std::pow(in.vd / 1000.0 - 0.1, p);
  // A class-0 curve (or a tangent piece) runs at the tangent speed: the
  // curve model of Equation 15-15 is fitted for classes 1 to 5 only.
  if (!in.horizontal_curve || h == 0) return {tangent, h};

  const double hd = static_cast<double>(h);
  const double ffs_hc = min_ignore_nan(in.bffs, 44.32 + 0.3728 * in.bffs - 6.868 * hd) - 0.0255 * hv;
  const double m_hc = round_significant(
      max_ignore_nan(0.277, -25.8993 - 0.7756 * ffs_hc + 10.6294 * std::sqrt(ffs_hc) + 2.4766 * hd -
                                9.8238 * std::sqrt(hd)),
      5);
  // At 100 veh/h or less the curve runs at its own free-flow speed, as the
  // tangent runs at its own.
  const double curve = in.vd <= 100.0 ? ffs_hc : ffs_hc - m_hc * std::sqrt(in.vd / 1000.0 - 0.1);
  return {round_significant(min_ignore_nan(tangent, curve), 3), h};
}

// The regressions of PF_25 and PF_cap run outside their data: a slower lane
// carrying every heavy vehicle of a passing lane on a grade takes PF_25 or
// PF_cap below 0, and a long steep zone segment PF_cap above 100. Each
// model value is held within [0, 100) before its logarithm (the largest
// double below 100 keeping 1 - PF/100 positive), and each square root's
// argument at 0 or more, so that the curve stays finite; a NaN stays NaN.
// Every value within these ranges passes unchanged.
namespace {
const double kPfBelow100 = std::nextafter(100.0, 0.0);
double held_pf(double pf) { return min_keep_first(max_keep_first(pf, 0.0), kPfBelow100); }
double root(double x) { return std::sqrt(max_keep_first(x, 0.0)); }
}  // namespace

double calc_percent_followers(const FollowerInputs& in) {
  const double f = round_decimal(in.ffs, 2);
  const double l = in.length;
  const double hv = in.hv;
  const double vo_k = in.vo / 1000.0;

  double pf_25 = 0.0;
  double pf_cap = 0.0;
  PfCurve curve{0, 0, 0, 0, 0, 0, 0};
  if (known_class(in.vertical_class)) {
    const std::size_t col = class_index(in.vertical_class);
    if (in.passing_type == kPassingConstrained || in.passing_type == kPassingZone) {
      const std::array<double, 8> terms{1.0, l, root(l), f, root(f), hv, f * vo_k, root(vo_k)};
      pf_25 = apply_pf_model(kPf25Zone, col, terms);
      pf_cap = apply_pf_model(kPfCapZone, col, terms);
    } else if (in.passing_type == kPassingLane) {
      const std::array<double, 8> terms{1.0, l, root(l), f, root(f), hv, f * hv, root(hv)};
      pf_25 = apply_pf_model(kPf25PassingLane, col, terms);
      pf_cap = apply_pf_model(kPfCapPassingLane, col, terms);
    }
  }
  // The curve coefficients depend on the passing type only.
  if (in.passing_type == kPassingConstrained || in.passing_type == kPassingZone)
    curve = kPfCurveZone;
  else if (in.passing_type == kPassingLane)
    curve = kPfCurvePassingLane;

  const double c = static_cast<double>(in.capacity);
  const double z_cap = -std::log(1.0 - held_pf(pf_cap) / 100.0) / (c / 1000.0);
  const double z_25 = -std::log(1.0 - held_pf(pf_25) / 100.0) / (0.25 * c / 1000.0);
  // A_cap and A_25 are negative, so m <= 0 and PF lies within [0, 100].
  const double m = curve.a_cap * z_cap + curve.a_25 * z_25;
  const double p = curve.w + curve.c_cap * z_cap + curve.c_25 * z_25 + curve.b_cap * root(z_cap) +
                   curve.b_25 * root(z_25);
  return 100.0 * (1.0 - std::exp(m * std::pow(in.vd / 1000.0, p)));
}

// ---- Step methods ---------------------------------------------------------------------------

Result<std::array<double, 2>> identify_vertical_class(const TwoLaneHighways& f, std::uint64_t seg_num) {
  auto k = checked(f, seg_num);
  if (!k) return fail(k.error());
  const Segment& s = f.segments[*k];
  const std::int32_t c = eff::vertical_class(s);
  if (s.passing_type > kPassingLane || !known_class(c)) return std::array<double, 2>{0.0, 0.0};
  const LengthRange& range = c <= 2 ? kLengthClass12 : c == 3 ? kLengthClass3 : kLengthClass45;
  const auto p = static_cast<std::size_t>(s.passing_type);
  return std::array<double, 2>{range.min[p], range.max[p]};
}

Result<std::int32_t> determine_vertical_alignment(TwoLaneHighways& f, std::uint64_t seg_num) {
  auto k = checked(f, seg_num);
  if (!k) return fail(k.error());
  Segment& s = f.segments[*k];
  const double g = s.grade;
  const std::int32_t c =
      g < 0.0 ? classify(kDowngradeBands, s.length, -g) : classify(kUpgradeBands, s.length, std::fabs(g));
  // An unset class reads 1 already.
  if (s.vertical_class || c != 1) s.vertical_class = c;
  return c;
}

Result<DemandFlow> determine_demand_flow(TwoLaneHighways& f, std::uint64_t seg_num) {
  auto k = checked(f, seg_num);
  if (!k) return fail(k.error());
  Segment& s = f.segments[*k];
  const double phf = eff::phf(s);
  DemandFlow out;
  out.vd = eff::volume(s) / phf;
  switch (s.passing_type) {
    case kPassingConstrained:
      // Opposing flow is fixed for a passing-constrained segment.
      out.vo = 1500.0;
      out.capacity = 1700;
      break;
    case kPassingZone: {
      const double vo = eff::volume_op(s);
      out.vo = vo == 0.0 ? 0.0 : vo / phf;
      out.capacity = 1700;
      break;
    }
    case kPassingLane:
      out.vo = 0.0;
      out.capacity = passing_lane_capacity(eff::phv(s), eff::vertical_class(s));
      break;
    default:
      out.vo = 0.0;
      out.capacity = 0;
      break;
  }
  s.flow_rate = out.vd;
  s.flow_rate_o = out.vo;
  s.capacity = out.capacity;
  return out;
}

Result<double> determine_free_flow_speed(TwoLaneHighways& f, std::uint64_t seg_num) {
  auto k = checked(f, seg_num);
  if (!k) return fail(k.error());
  Segment& s = f.segments[*k];
  const double bffs = 1.14 * s.spl;
  const std::int32_t c = eff::vertical_class(s);
  const std::array<double, 6> a = known_class(c) ? kFfsCoefficients[class_index(c)] : std::array<double, 6>{};
  const double l = s.length;
  const double opposing = max_ignore_nan(0.0, a[3] + a[4] * bffs + a[5] * l) * eff::flow_rate_o(s) / 1000.0;
  const double slope = max_ignore_nan(0.0333, a[0] + a[1] * bffs + a[2] * l + opposing);
  // Lanes of 12 ft and shoulders of 6 ft are the base conditions: wider
  // ones take no further adjustment (a clamp keeps NaN).
  double cross_section = 0.0;
  if (f.lane_width) cross_section += 0.6 * (12.0 - min_keep_first(*f.lane_width, 12.0));
  if (f.shoulder_width) cross_section += 0.7 * (6.0 - min_keep_first(*f.shoulder_width, 6.0));
  const double access = f.apd ? min_ignore_nan(0.25 * *f.apd, 10.0) : 1.25;
  const double ffs = bffs - slope * eff::phv(s) - cross_section - access;
  s.ffs = ffs;
  return ffs;
}

Result<double> estimate_average_speed(TwoLaneHighways& f, std::uint64_t seg_num) {
  auto k = checked(f, seg_num);
  if (!k) return fail(k.error());
  Segment& s = f.segments[*k];
  SpeedInputs in;
  in.passing_type = s.passing_type;
  in.vertical_class = eff::vertical_class(s);
  in.length = s.length;
  in.bffs = round_significant(1.14 * s.spl, 3);
  in.ffs = eff::ffs(s);
  in.vd = eff::flow_rate(s);
  in.vo = eff::flow_rate_o(s);
  in.hv = eff::phv(s);
  const double tangent = calc_speed(in).speed;

  double speed = tangent;
  if (eff::is_hc(s)) {
    auto lengths = piece_lengths(s, *k);
    if (!lengths) return fail(lengths.error());
    // Equation 15-16: the length-weighted mean of the pieces' speeds, the
    // tangent ones at the tangent speed rounded to 0.1 mi/h.
    const double rounded_tangent = round_decimal(tangent, 1);
    double weighted = 0.0;
    if (s.subsegments) {
      in.horizontal_curve = true;
      for (SubSegment& sub : *s.subsegments) {
        const double w = eff::length(sub) / kFeetPerMile;
        const double radius = eff::design_rad(sub);
        // A curve of horizontal class 0 runs as a tangent.
        const std::int32_t h = radius > 0.0 ? horizontal_class(radius, eff::sup_ele(sub)) : 0;
        if (h > 0) {
          in.radius = radius;
          in.sup_ele = eff::sup_ele(sub);
          const SpeedResult curve = calc_speed(in);
          sub.avg_speed = curve.speed;
          sub.hor_class = curve.hor_class;
          if (w != 0.0) weighted += w * curve.speed;  // a zero-length piece adds nothing, even NaN
        } else {
          sub.avg_speed = tangent;
          sub.hor_class = 0;
          if (w != 0.0) weighted += w * rounded_tangent;
        }
      }
    }
    if (lengths->undescribed_mi > 0.0) weighted += lengths->undescribed_mi * rounded_tangent;
    speed = weighted / s.length;
  }
  s.avg_speed = speed;
  return speed;
}

Result<SpeedResult> estimate_average_speed_sf(const TwoLaneHighways& f, std::uint64_t seg_num, double length,
                                              double vd, double phv, double rad, double sup_ele) {
  auto k = checked(f, seg_num);
  if (!k) return fail(k.error());
  const Segment& s = f.segments[*k];
  SpeedInputs in;
  in.passing_type = kPassingLane;
  in.vertical_class = eff::vertical_class(s);
  in.horizontal_curve = eff::is_hc(s);
  in.length = length;
  in.bffs = 1.14 * s.spl;
  in.ffs = eff::ffs(s);
  in.vd = vd;
  in.vo = eff::flow_rate_o(s);
  in.hv = phv;
  in.radius = rad;
  in.sup_ele = sup_ele;
  return calc_speed(in);
}

namespace {

FollowerInputs follower_inputs(const Segment& s, double vd, double hv) {
  FollowerInputs in;
  in.capacity = eff::capacity(s);
  in.passing_type = s.passing_type;
  in.vertical_class = eff::vertical_class(s);
  in.length = s.length;
  in.ffs = eff::ffs(s);
  in.vd = vd;
  in.vo = eff::flow_rate_o(s);
  in.hv = hv;
  return in;
}

double follower_density(const Segment& s) {
  return eff::pf(s) * eff::flow_rate(s) / (eff::avg_speed(s) * 100.0);
}

}  // namespace

Result<double> estimate_percent_followers(TwoLaneHighways& f, std::uint64_t seg_num) {
  auto k = checked(f, seg_num);
  if (!k) return fail(k.error());
  Segment& s = f.segments[*k];
  const double pf = calc_percent_followers(follower_inputs(s, eff::flow_rate(s), eff::phv(s)));
  s.pf = pf;
  return pf;
}

Result<double> estimate_percent_followers_sf(const TwoLaneHighways& f, std::uint64_t seg_num, double vd,
                                             double phv) {
  auto k = checked(f, seg_num);
  if (!k) return fail(k.error());
  return calc_percent_followers(follower_inputs(f.segments[*k], vd, phv));
}

Result<double> determine_follower_density_pc_pz(TwoLaneHighways& f, std::uint64_t seg_num) {
  auto k = checked(f, seg_num);
  if (!k) return fail(k.error());
  Segment& s = f.segments[*k];
  const double fd = follower_density(s);
  s.fd = fd;
  return fd;
}

Result<PassingLaneDensity> determine_follower_density_pl(TwoLaneHighways& f, std::uint64_t seg_num) {
  auto k = checked(f, seg_num);
  if (!k) return fail(k.error());
  Segment& s = f.segments[*k];
  const double vd = eff::flow_rate(s);
  const double hv = eff::phv(s);
  const double l = s.length;

  // Split of the flow over the faster and the slower lane. The share takes
  // ln vd; at no demand both lane flows are their limit, 0.
  const double heavy = std::round(vd * hv / 100.0);
  const double p_fl = 0.92183 - 0.05022 * std::log(vd) - 0.0003 * heavy;
  const double v_fl = vd == 0.0 ? 0.0 : std::round(vd * p_fl);
  const double v_sl = vd == 0.0 ? 0.0 : std::round((1.0 - p_fl) * vd);
  const double hv_fl = eff::pmhvfl(f) * hv;
  // The heavy vehicles not in the faster lane are in the slower one (a
  // slower lane without flow has no share: see lane_density below).
  const double hv_sl = round_decimal(std::ceil(heavy - hv_fl * v_fl / 100.0) / v_sl * 100.0, 1);

  SpeedInputs in;
  in.passing_type = kPassingLane;
  in.vertical_class = eff::vertical_class(s);
  in.horizontal_curve = eff::is_hc(s);
  in.bffs = 1.14 * s.spl;
  in.ffs = eff::ffs(s);
  in.vo = eff::flow_rate_o(s);
  const std::vector<SubSegment>& subs = eff::subsegments(s);
  auto lengths = piece_lengths(s, *k);
  if (!lengths) return fail(lengths.error());
  auto lane_speed = [&](double lane_vd, double lane_hv) {
    in.vd = lane_vd;
    in.hv = lane_hv;
    in.length = l;
    in.radius = 0.0;
    in.sup_ele = 0.0;
    if (subs.empty()) return calc_speed(in).speed;
    // The length-weighted mean over the pieces, every piece (the
    // undescribed tangent one last) running the speed model with the
    // segment's length, as the curve pieces of estimate_average_speed do.
    double weighted = 0.0;
    for (const SubSegment& sub : subs) {
      const double w = eff::length(sub) / kFeetPerMile;
      in.radius = eff::design_rad(sub);
      in.sup_ele = eff::sup_ele(sub);
      if (w != 0.0) weighted += w * calc_speed(in).speed;  // a zero-length piece adds nothing
    }
    if (lengths->undescribed_mi > 0.0) {
      in.radius = 0.0;
      in.sup_ele = 0.0;
      weighted += lengths->undescribed_mi * calc_speed(in).speed;
    }
    return weighted / l;
  };
  // Half the speed difference between the lanes.
  const double d = 0.5 * (2.75 + 0.00056 * vd + 3.8521 * hv / 100.0);
  // Followers of one lane per mile (times 100): the faster lane runs D above
  // the lane speed, the slower lane D below. A lane without flow has no
  // followers, whatever its heavy-vehicle share (0/0 at no flow).
  auto lane_density = [&](double lane_vd, double lane_hv, double speed_offset) {
    if (lane_vd == 0.0) return 0.0;
    const double speed = lane_speed(lane_vd, lane_hv);
    const double pf = calc_percent_followers(follower_inputs(s, lane_vd, lane_hv));
    return lane_vd * pf / (speed + speed_offset);
  };
  PassingLaneDensity out;
  out.fd_mid = (lane_density(v_fl, hv_fl, d) + lane_density(v_sl, hv_sl, -d)) / 200.0;
  s.fd_mid = out.fd_mid;
  out.fd = follower_density(s);
  s.fd = out.fd;
  return out;
}

namespace {

// The passing lane a segment takes its downstream effect from: the nearest
// one upstream of it (or the segment itself), consecutive passing-lane
// segments counting as one lane. `first` is its first segment, `length`
// L_PL the total of its segments.
struct PassingLane {
  std::size_t first = 0;
  double length = 0.0;  // mi
};

// The passing lane whose segments run from `first` on.
PassingLane passing_lane_from(const std::vector<Segment>& segs, std::size_t first) {
  PassingLane pl{first, 0.0};
  for (std::size_t i = first; i < segs.size() && segs[i].passing_type == kPassingLane; ++i)
    pl.length += segs[i].length;
  return pl;
}

// The passing lane at or upstream of segment k, if any.
std::optional<PassingLane> passing_lane_upstream(const std::vector<Segment>& segs, std::size_t k) {
  std::size_t i = k + 1;
  while (i > 0 && segs[i - 1].passing_type != kPassingLane) --i;
  if (i == 0) return std::nullopt;
  std::size_t first = i - 1;
  while (first > 0 && segs[first - 1].passing_type == kPassingLane) --first;
  return passing_lane_from(segs, first);
}

constexpr std::string_view kNoSegmentUpstream = "no segment upstream of the passing lane";

// The downstream-effect terms of passing lane pl (0 < pl.first): A and B, the
// improvements in percent followers and speed it starts from, and L_de,
// the effective length of its downstream effect (mi, to 0.1). Every
// segment of the lane and every segment downstream of it gets the same
// values, read from the lane and the segment entering it.
struct LaneEffect {
  double upstream_followers = 0.0;  // K = 0.1 max(0, PF_u - 30)
  double a = 0.0;
  double b = 0.0;
  double l_de = 0.0;
};

LaneEffect lane_effect(const std::vector<Segment>& segs, const PassingLane& pl) {
  const Segment& entering = segs[pl.first - 1];
  const double pf_u = eff::pf(entering);
  const double v_up = eff::flow_rate(entering);
  LaneEffect e;
  e.upstream_followers = 0.1 * max_ignore_nan(0.0, pf_u - 30.0);
  e.a = 27.0 + e.upstream_followers + 3.5 * std::log(max_ignore_nan(pl.length, 0.3)) - 0.01 * v_up;
  e.b = 3.0 + e.upstream_followers + 0.75 * pl.length - 0.005 * v_up;
  const double short_lane = max_ignore_nan(0.1, std::exp((max_ignore_nan(0.0, 32.0 - e.a) - 27.0) / -8.75));
  e.l_de = round_decimal(min_ignore_nan(std::exp(e.a / 8.75), short_lane), 1);
  return e;
}

// The adjustment of segment k on or downstream of passing lane pl (0 <
// pl.first <= k), x being the distance from the start of the passing lane
// to the end of segment k (the lane's own length included, as the HCM
// counts it). It reads the lane's own L_de, computed here, so the result
// does not depend on which segments were adjusted before.
double adjustment_downstream(TwoLaneHighways& f, std::size_t k, const PassingLane& pl, double x) {
  const std::vector<Segment>& segs = f.segments;
  const double pf_u = eff::pf(segs[pl.first - 1]);
  const double l_pl = pl.length;
  const double vd = eff::flow_rate(segs[k]);
  const double speed = eff::avg_speed(segs[k]);
  const double pf_k = eff::pf(segs[k]);
  const LaneEffect lane = lane_effect(segs, pl);
  const double upstream_followers = lane.upstream_followers;

  if (segs[k].passing_type == kPassingLane) {
    // The flow entering the passing lane.
    const double v_up = eff::flow_rate(segs[pl.first - 1]);
    f.l_de = lane.l_de;
    const double i_pf = max_ignore_nan(0.0, lane.a - 8.75 * std::log(max_ignore_nan(lane.l_de, 0.1)));
    const double i_s = max_ignore_nan(0.0, lane.b - 0.8 * lane.l_de);
    return (1.0 - i_pf / 100.0) * (pf_u / 100.0) * v_up / (speed * (1.0 + i_s / 100.0));
  }

  // Downstream of the passing lane, within its effective length: the one
  // the facility was given, otherwise the lane's own.
  if (!(f.l_de_given.value_or(lane.l_de) > x)) return 0.0;
  const double i_pf = round_decimal(
      max_ignore_nan(0.0, 27.0 - 8.75 * std::log(max_ignore_nan(x, 0.1)) + upstream_followers +
                              3.5 * std::log(max_ignore_nan(l_pl, 0.3)) - 0.01 * vd),
      1);
  const double i_s =
      round_decimal(max_ignore_nan(0.0, 3.0 - 0.8 * x + upstream_followers + 0.75 * l_pl - 0.005 * vd), 1);
  const double pf_r = round_decimal(pf_k, 1);
  const double vd_r = round_significant(vd, 3);
  const double speed_r = round_decimal(speed, 1);
  return (1.0 - i_pf / 100.0) * (pf_r / 100.0) * vd_r / (speed_r * (1.0 + i_s / 100.0));
}

}  // namespace

Result<double> determine_adjustment_to_follower_density(TwoLaneHighways& f, std::uint64_t seg_num) {
  auto checked_k = checked(f, seg_num);
  if (!checked_k) return fail(checked_k.error());
  const std::size_t k = *checked_k;
  if (k == 0) return 0.0;
  // A passing lane's effect runs downstream only, to the next passing lane:
  // a segment upstream of every passing lane keeps its own density (and
  // stores no l_de).
  const std::optional<PassingLane> pl = passing_lane_upstream(f.segments, k);
  if (!pl) return 0.0;
  if (pl->first == 0) return fail(std::string(kNoSegmentUpstream));
  // Distance from the start of the passing lane to the end of segment k.
  double x = 0.0;
  for (std::size_t i = pl->first; i <= k; ++i) x += f.segments[i].length;
  return adjustment_downstream(f, k, *pl, x);
}

// The adjustment of every segment in order, as determine_adjustment_to_
// follower_density gives it, with the passing lane found as the segments
// pass and the distance from its start carried from one segment to the
// next (the same sums in the same order): linear in the segment count.
Result<double> determine_facility_follower_density(TwoLaneHighways& f) {
  std::optional<PassingLane> pl;
  double x = 0.0;  // from the start of the passing lane to the end of segment i
  double weighted = 0.0;
  double total = 0.0;
  for (std::size_t i = 0; i < f.segments.size(); ++i) {
    const bool starts_lane = f.segments[i].passing_type == kPassingLane &&
                             (i == 0 || f.segments[i - 1].passing_type != kPassingLane);
    if (starts_lane) {
      pl = passing_lane_from(f.segments, i);
      x = 0.0;
    }
    // Each adjustment reads the passing lane found as the segments pass and
    // the distance carried in x. A passing-lane segment stores the lane's
    // effective length in l_de; the segments after it compute it from the
    // lane again and do not read it.
    double adjusted = 0.0;
    if (i > 0 && pl) {
      if (pl->first == 0) return fail(std::string(kNoSegmentUpstream));
      x += f.segments[i].length;
      adjusted = adjustment_downstream(f, i, *pl, x);
    }
    const Segment& s = f.segments[i];
    double value = 0.0;
    if (s.passing_type == kPassingLane)
      value = eff::fd_mid(s);
    else
      value = adjusted > 0.0 ? adjusted : eff::fd(s);
    // A zero-length segment carries no weight, even with a density that is
    // not finite.
    if (s.length != 0.0) weighted += value * s.length;
    total += s.length;
  }
  return total > 0.0 ? weighted / total : 0.0;
}

Result<char> determine_segment_los(const TwoLaneHighways& f, std::uint64_t seg_num, double s_pl, std::int32_t cap) {
  auto k = checked(f, seg_num);
  if (!k) return fail(k.error());
  const Segment& s = f.segments[*k];
  if (eff::flow_rate(s) > static_cast<double>(cap)) return 'F';
  return los_letter(s.passing_type == kPassingLane ? eff::fd_mid(s) : eff::fd(s), s_pl);
}

char determine_facility_los(double fd, double s_pl) { return los_letter(fd, s_pl); }

}  // namespace hcm::twolanehighways
