#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "hcm/signalized/queue_polygon.hpp"

namespace {

using namespace hcm::signalized;
using Mode = LeftTurnMode;
using Seq = LeftTurnSequence;

constexpr double C = 100.0, n_s = 2.0;
// Shared lane at P_L 0.5: protected s_Sb / (1 + 0.05 P_L), before the first
// left turner s_Sb, blocked s_Sb / (1 + P_L (E_L2 - 1)), unsaturated
// s_Sb / (1 + P_L (E_L1 - 1)).
constexpr double kProt = 1800.0 / 1.025, kFree = 1800.0, kBlocked = 1440.0, kUnsat = 1200.0;

struct Row {
  double t, s, removal;
};

struct Case {
  std::string name;
  LaneGroupKind kind;
  Mode mode;
  Seq sequence;
  bool left_phase;  // own left phase of 14 s (g_L 10 s); without it g_L is 0
  bool de_facto;    // the shared lane carries left turns only
  std::vector<Row> rows;
};

// Permitted period g_p 40 s: opposing queue g_q 15 s, unsaturated g_u 25 s,
// green before the first left turner g_f 6 s; l_p 2 s; the opposing left
// phase 20 s, so that G_x is l_p + 20 - (g_L + 2) = 10 s under "LeadLead"
// and l_p + 14 - (g_L + 2) = 4 s under "LeadLag".
std::vector<PolygonInterval> rows_of(const Case& c) {
  SignalApproach a;
  a.left_turn_mode = c.mode;
  a.left_turn_sequence = c.sequence;
  a.shared_left_through_lane = c.kind == LaneGroupKind::SharedLeftThrough;
  a.exclusive_left_lanes = c.kind == LaneGroupKind::ExclusiveLeft ? 1 : 0;
  if (c.left_phase) {
    PhaseTiming left;
    left.phase_no = 3;
    left.duration_s = 14.0;
    a.left_phase = left;
  }
  ApproachWork w;
  w.g_p = 40.0;
  w.g_u = 25.0;
  w.g_f = 6.0;
  w.l_p = 2.0;
  w.D_oL = 20.0;
  w.g_L = c.left_phase ? 10.0 : 0.0;
  w.s_LP = 1700.0;
  w.s_Lp = 600.0;
  w.s_LP1 = 1750.0;
  w.s_Lp1 = 620.0;
  w.s_Sb = 1800.0;
  w.E_L1 = 2.0;
  w.E_L2 = 1.5;
  w.V_SL = 300.0;
  w.q_L = c.de_facto ? 300.0 : 150.0;
  LaneGroup g;
  g.kind = c.kind;
  g.p_left_shared = w.q_L / w.V_SL;
  return polygon_intervals(g, a, w, C, n_s);
}

class QueuePolygonRows : public ::testing::TestWithParam<Case> {};

TEST_P(QueuePolygonRows, ByKindModeAndSequence) {
  const Case& c = GetParam();
  const std::vector<PolygonInterval> iv = rows_of(c);
  // Zero-length rows take no time and remove nothing: compare the others.
  std::vector<Row> got;
  double cycle = 0.0;
  for (const PolygonInterval& k : iv) {
    cycle += k.t;
    if (k.t > 0.0 || k.removal > 0.0) got.push_back({k.t, k.s, k.removal});
  }
  EXPECT_NEAR(cycle, C, 1e-9) << "the rows fill the cycle";
  ASSERT_EQ(got.size(), c.rows.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].t, c.rows[i].t, 1e-9) << "row " << i;
    EXPECT_NEAR(got[i].s, c.rows[i].s, 1e-9) << "row " << i;
    EXPECT_NEAR(got[i].removal, c.rows[i].removal, 1e-12) << "row " << i;
  }
}

constexpr auto EL = LaneGroupKind::ExclusiveLeft;
constexpr auto SL = LaneGroupKind::SharedLeftThrough;

std::vector<Case> cases() {
  std::vector<Case> out = {
      {"ExclusivePermitted", EL, Mode::Permitted, Seq::PermPerm, false, false,
       {{60, 0, 0}, {15, 0, 0}, {25, 600, 2}}},
      {"ExclusiveLeadLead", EL, Mode::ProtectedPermitted, Seq::LeadLead, true, false,
       {{10, 1700, 0}, {10, 0, 0}, {15, 0, 0}, {25, 600, 2}, {40, 0, 0}}},
      {"ExclusiveLeadLag", EL, Mode::ProtectedPermitted, Seq::LeadLag, true, false,
       {{10, 1700, 0}, {4, 0, 0}, {15, 0, 0}, {25, 600, 2}, {46, 0, 0}}},
      {"SharedPermitted", SL, Mode::Permitted, Seq::PermPerm, false, false,
       {{6, kFree, 0}, {9, kBlocked, 0}, {25, kUnsat, 1.5}, {60, 0, 0}}},
      {"SharedLeadLead", SL, Mode::ProtectedPermitted, Seq::LeadLead, true, false,
       {{10, kProt, 0}, {10, 0, 0}, {6, kFree, 0}, {9, kBlocked, 0}, {25, kUnsat, 1.5}, {40, 0, 0}}},
      {"SharedLeadLag", SL, Mode::ProtectedPermitted, Seq::LeadLag, true, false,
       {{10, kProt, 0}, {4, 0, 0}, {6, kFree, 0}, {9, kBlocked, 0}, {25, kUnsat, 1.5}, {46, 0, 0}}},
      // Without a left phase there is no protected interval to place.
      {"SharedLeadLeadWithoutLeftPhase", SL, Mode::ProtectedPermitted, Seq::LeadLead, false, false,
       {{6, kFree, 0}, {9, kBlocked, 0}, {25, kUnsat, 1.5}, {60, 0, 0}}},
      // A de facto left-turn lane takes the exclusive rows at its own saturation flows.
      {"DeFactoLeadLag", SL, Mode::ProtectedPermitted, Seq::LeadLag, true, true,
       {{10, 1750, 0}, {4, 0, 0}, {15, 0, 0}, {25, 620, 2}, {46, 0, 0}}},
      {"DeFactoPermitted", SL, Mode::Permitted, Seq::LagLag, false, true, {{60, 0, 0}, {15, 0, 0}, {25, 620, 2}}},
  };
  // Every other sequence: the protected period last, after the permitted period.
  for (auto [name, s] : {std::pair{"LagLead", Seq::LagLead}, {"LagLag", Seq::LagLag}, {"PermLead", Seq::PermLead},
                         {"PermLag", Seq::PermLag}, {"PermPerm", Seq::PermPerm}}) {
    out.push_back({std::string("Exclusive") + name, EL, Mode::ProtectedPermitted, s, true, false,
                   {{15, 0, 0}, {25, 600, 2}, {10, 1700, 0}, {50, 0, 0}}});
    out.push_back({std::string("Shared") + name, SL, Mode::ProtectedPermitted, s, true, false,
                   {{6, kFree, 0}, {9, kBlocked, 0}, {25, kUnsat, 1.5}, {10, kProt, 0}, {50, 0, 0}}});
    out.push_back({std::string("DeFacto") + name, SL, Mode::ProtectedPermitted, s, true, true,
                   {{15, 0, 0}, {25, 620, 2}, {10, 1750, 0}, {50, 0, 0}}});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Rows, QueuePolygonRows, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

TEST(QueuePolygon, DelayOfRedThenGreenIsTheUniformDelay) {
  // Red R then green G at s with uniform arrivals below capacity: d1 = 0.5 C
  // (1 - g/C)^2 / (1 - v/s).
  for (double v : {200.0, 600.0, 790.0}) {  // below the capacity of 810 veh/h
    const double R = 55.0, G = 45.0, s = 1800.0;
    const std::vector<PolygonInterval> iv = {{R, 0.0, 0.0}, {G, s, 0.0}};
    const double expected = 0.5 * C * (R / C) * (R / C) / (1.0 - v / s);
    EXPECT_NEAR(polygon_delay(iv, v / 3600.0, C), expected, 1e-9) << v;
  }
}

}  // namespace
