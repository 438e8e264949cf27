#pragma once
// Chapter 23 vocabulary shared by the interchange method: the fourteen
// origin-destination movements and the DDI external-approach lane
// configurations, with the lane-utilization models of the external through
// lane groups that depend on them.
#include <array>
#include <cstdint>

#include "hcm/utils/json/describe.hpp"

namespace hcm::ramp_terminals {

// O-D movements A to N of a ramp-terminal pair.
// The JSON and text forms are the bare letter.
enum class OdMovement : std::uint8_t { A, B, C, D, E, F, G, H, I, J, K, L, M, N };
HCM_ENUM(OdMovement, A, B, C, D, E, F, G, H, I, J, K, L, M, N)

inline constexpr std::size_t kOdMovementCount = 14;

// 'A' to 'N'.
constexpr char letter(OdMovement m) noexcept { return static_cast<char>('A' + static_cast<int>(m)); }

// Lane configuration of a DDI external approach: lanes and how the left
// turns share them.
enum class DdiLaneConfiguration : std::uint8_t {
  TwoLaneShared,
  ThreeLaneShared,
  ThreeLaneExclusive,
  ThreeLaneExclusiveMiddleShared,
  FourLaneExclusive,
};
HCM_ENUM(DdiLaneConfiguration, TwoLaneShared, ThreeLaneShared, ThreeLaneExclusive, ThreeLaneExclusiveMiddleShared,
         FourLaneExclusive)

// ---- lane-distribution models of external through lane groups ----------------

// Model families by interchange form and direction (D diamond, A2, G, H, R parclo).
enum class LaneModelFamily : std::uint8_t { D, A2, G, H, R };

// Shares of the first and second lane:
//   P1 = 1/n + a_L v_L/v + a_R v_R/v + a_D v_L L / 1,000,000
//   P2 = 1/n + b_L v_L/v + b_R v_R/v
// One row per family and lane count 2 to 4; two-lane rows have no P2 terms.
struct LaneShareCoefficients {
  double a_l, a_r, a_d, b_l, b_r;
};

// [family][n - 2]
inline constexpr std::array<std::array<LaneShareCoefficients, 3>, 5> kLaneShareModels{{
    // D
    {{{0.187, -0.154, -0.181, 0.0, 0.0}, {0.465, -0.245, 0.0, -0.326, 0.609}, {0.684, -0.328, 0.0, -0.233, 0.64}}},
    // A2
    {{{-0.527, 0.0, 0.0, 0.0, 0.0}, {-0.363, 0.0, 0.0, 0.605, 0.0}, {-0.257, 0.0, 0.0, 0.747, 0.0}}},
    // G
    {{{-0.484, -0.306, 0.0, 0.0, 0.0}, {-0.289, -0.333, 0.0, 0.428, 0.579}, {-0.237, -0.233, 0.0, 0.641, 0.703}}},
    // H
    {{{0.0, 0.468, 0.0, 0.0, 0.0}, {0.0, 0.735, 0.0, 0.0, -0.308}, {0.0, 0.768, 0.0, 0.0, -0.202}}},
    // R
    {{{-0.344, 0.387, 0.0, 0.0, 0.0}, {-0.218, 0.559, 0.0, 0.695, -0.429}, {-0.103, 0.643, 0.0, 0.794, -0.359}}},
}};

// ---- DDI external approach: largest lane share from the left-turn share ----

// P = c + m P_L on the piece whose upper bound holds P_L (the last piece is
// unbounded), then at least 1/k.
struct DdiShareSegment {
  double upper;  // P_L <= upper selects the piece
  double c;
  double m;
};

struct DdiShareModel {
  unsigned lanes;  // k
  std::array<DdiShareSegment, 3> pieces;
  unsigned count;
};

inline constexpr double kUnbounded = 1e308;

// By DdiLaneConfiguration, in declaration order.
inline constexpr std::array<DdiShareModel, 5> kDdiShareModels{{
    {2, {{{0.35, 0.525, 0.2129}, {kUnbounded, 0.411, 0.5386}, {}}}, 2},
    {3, {{{0.13, 0.3863, -0.1831}, {0.43, 0.3336, 0.2245}, {kUnbounded, 0.1523, 0.646}}}, 3},
    {3, {{{0.33, 0.5237, -0.5983}, {kUnbounded, 0.0096, 0.9695}, {}}}, 2},
    {3, {{{0.5, 0.5626, -0.2884}, {kUnbounded, 0.1761, 0.4903}, {}}}, 2},
    {4, {{{0.35, 0.5095, -0.5432}, {kUnbounded, -0.0071, 0.9286}, {}}}, 2},
}};

}  // namespace hcm::ramp_terminals
