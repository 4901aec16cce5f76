// New sinks from formation cells on one process: the capacity of the sink
// list, the density floor of the cell, and the rules for the seed mass.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "amr/physics_parameters.hpp"
#include "amr/units.hpp"
#include "clumps/clfind_commons.hpp"
#include "sinks/sink_commons.hpp"
#include "sinks/sink_from_clump.hpp"
#include "support/sink_mesh.hpp"

using namespace korvel;

namespace {

constexpr int L = 2;

// Marks the first n cells of the walk (child 1 of the grids first).
void mark(int n) {
  auto& a = amr_commons;
  for (int ind = 1; ind <= 8 && n > 0; ++ind)
    for (std::int32_t g = a.headl(a.myid, L); g != 0 && n > 0; g = a.next(g), --n) a.flag2(cell_index(ind, g)) = 1;
}

double msun() {
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  return 2e33 / (scale_l * scale_l * scale_l * scale_d);
}

}  // namespace

TEST(SinkFromClump, ListFilledUpToNsinkmaxGoesOn) {
  meshtest::sink_mesh(L, 1.0, 10);
  sink_commons.nsink = 6;
  mark(3);
  make_sink_from_clump(L);
  EXPECT_EQ(sink_commons.nsink, 9);
  EXPECT_EQ(sink_commons.new_born(9), 1);
}

TEST(SinkFromClumpDeathTest, ListOverflowStopsTheRun) {
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        meshtest::sink_mesh(L, 1.0, 10);
        sink_commons.nsink = 6;
        mark(5);
        make_sink_from_clump(L);
      },
      testing::ExitedWithCode(1), "too long(.|\n)*New sink particles +5(.|\n)*Increase nsinkmax");
}

TEST(SinkFromClump, DensityBelowFloorCountsAsFloor) {
  meshtest::sink_mesh(L, 1.0, 10);
  hydro_parameters.smallr = 1e-6;
  auto& u = hydro_commons.uold;
  const std::int32_t c = cell_index(1, amr_commons.headl(1, L));
  u(c, idens) = 1e-9;
  for (int d = 1; d <= 3; ++d) u(c, imom(d)) = 0.0;
  mark(1);
  make_sink_from_clump(L);
  const double dx3 = std::ldexp(1.0, -3 * L);
  EXPECT_DOUBLE_EQ(sink_commons.msink(1), 1e-10 * 1e-6 * dx3);
  EXPECT_DOUBLE_EQ(u(c, idens), (1 - 1e-10) * 1e-6);
}

TEST(SinkFromClump, SeedMassRules) {
  const double m4 = 7.0, rho = 3.0;
  struct Case {
    double mass_sink_seed;
    bool smbh, agn;
    double seed;  // expected, in code mass
  };
  const double tff = std::sqrt(3 * std::acos(-1.0) / 32 / rho);
  const Case cases[] = {
      {2e-34, true, false, 2e-34 * 2e33},  // a given seed wins, also with smbh
      {0.0, false, false, 0.0},
      {-1.0, false, false, 0.0},
      {-1.0, true, true, 0.5 * 1e7 / 1e12 * m4},
      {-1.0, true, false, std::min(1434266109862332.5 * 1e-5 * m4 / tff, 0.5 * m4)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.mass_sink_seed + 10 * k.smbh + 100 * k.agn);
    meshtest::sink_mesh(L, rho, 10);
    pm_parameters.mass_sink_seed = k.mass_sink_seed;
    physics_parameters.smbh = k.smbh;
    physics_parameters.agn = k.agn;
    clfind_commons.clump_mass4.resize(1);
    clfind_commons.clump_mass4(1) = m4;
    mark(1);
    make_sink_from_clump(L);
    ASSERT_EQ(sink_commons.nsink, 1);
    // Default units: 1 cm, 1 s, 1 g/cm^3.
    ASSERT_EQ(msun(), 2e33);
    EXPECT_NEAR(sink_commons.mseed(1), k.seed, 1e-14 * std::max(k.seed, 1.0));
  }
}
