// Analytic gravity, the prolongation of the potential, the initial guesses
// and the cloud-in-cell stencil on a one-process mesh: level 1 covers the
// box and level 2 refines one level-1 cell, so the level-2 cells have
// neighbours that do not exist.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/cell_fields.hpp"
#include "amr/init_amr.hpp"
#include "control/connect_subsystems.hpp"
#include "control/records.hpp"
#include "hydro/hydro_parameters.hpp"
#include "particles/cic_amr.hpp"
#include "particles/cic_stencil.hpp"
#include "particles/particle_lists.hpp"
#include "particles/pm_commons.hpp"
#include "particles/pm_parameters.hpp"
#include "particles/synchro_fine.hpp"
#include "poisson/force_fine.hpp"
#include "poisson/gr_commons.hpp"
#include "poisson/gr_potentials.hpp"
#include "poisson/init_poisson.hpp"
#include "poisson/interpol_phi.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "support/mesh_build.hpp"
#include "util/log.hpp"

using namespace korvel;
using namespace meshtest;

namespace {

TEST(AnalyticGravity, FieldAndHaloValues) {
  poisson_parameters = {};
  auto& g = poisson_parameters;
  VecPos x{}, f{};
  VecDbl d{};
  x(1, 1) = 2.0;
  x(2, 1) = x(2, 2) = x(2, 3) = 0.0;
  g.gravity_type = 1;
  g.gravity_params(1) = 0.5;
  g.gravity_params(3) = -1.0;
  gravana(x, f, 0.1, 2);
  EXPECT_EQ(f(2, 1), 0.5);
  EXPECT_EQ(f(2, 2), 0.0);
  EXPECT_EQ(f(2, 3), -1.0);
  // Point mass 1 at the origin: -r/|r|^3, and nothing at the centre.
  g = {};
  g.gravity_type = 2;
  g.gravity_params(1) = 1.0;
  gravana(x, f, 0.1, 2);
  EXPECT_EQ(f(1, 1), -0.25);
  EXPECT_EQ(f(1, 2), 0.0);
  EXPECT_EQ(f(2, 1), 0.0);
  g.gravity_params(2) = 0.1;  // softened
  gravana(x, f, 0.1, 2);
  EXPECT_EQ(f(2, 1), 0.0);
  EXPECT_DOUBLE_EQ(f(1, 1), -2.0 / std::pow(4.01, 1.5));
  // Cored halo: the core value up to rc, 1/(r(1+r)^2) beyond.
  g = {};
  g.gravity_type = -1;
  g.gravity_params(1) = 0.1;
  x(1, 1) = 1.0;
  x(3, 1) = 0.05;
  gravana(x, f, 0.1, 1);  // writes nothing for self-gravity
  rho_ana(x, d, 0.1, 3);
  EXPECT_DOUBLE_EQ(d(1), 0.25);
  EXPECT_DOUBLE_EQ(d(2), 1.0 / (0.1 * 1.21));
  EXPECT_DOUBLE_EQ(d(3), 1.0 / (0.1 * 1.21));
  // phi_ana: -M / r.
  poisson_commons = {};
  poisson_commons.multipole(1) = 3.0;
  VecDbl rr{}, pp{};
  rr(1) = 2.0;
  phi_ana(rr, pp, 1);
  EXPECT_EQ(pp(1), -1.5);
}

class GravityMesh : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_records();
    set_log_process(true);
    auto& p = amr_parameters;
    p.levelmin = 1;
    p.nlevelmax = 3;
    p.ngridmax = 50;
    p.poisson = true;
    p.pic = true;
    p.gr = true;
    pm_parameters.npartmax = 10;
    init_amr();
    allocate_particle_lists(amr_parameters.ngridmax);
    connect_particles();
    create_gravity_arrays();
    connect_gravity();
    allocate_particles();
    build_free_list();
    refine_uniform(1);
    // Refine the level-1 cell at (0.25, 0.75, 0.25).
    set_flags(1, [](const Centre& x) { return x[0] < 0.5 && x[1] > 0.5 && x[2] < 0.5; });
    refine_level(1);
    grid2 = amr_commons.headl(1, 2);
  }
  std::int32_t grid2 = 0;
};

// Value of field phi = 1 + 2x - 3y + 0.5z at level-2 cells; cells of the
// level-2 grid exist, the others do not.
double linear(const Centre& x) { return 1.0 + 2.0 * x[0] - 3.0 * x[1] + 0.5 * x[2]; }

TEST_F(GravityMesh, ProlongationWithMissingNeighboursAndTimeExtrapolation) {
  auto& a = amr_commons;
  auto& pc = poisson_commons;
  ASSERT_NE(grid2, 0);
  for (int ind = 1; ind <= 8; ++ind) {
    const std::int32_t c = cell_index(ind, grid2);
    pc.phi(c, 1) = linear(child_centre(grid2, ind, 2));
    pc.phi_old(c, 1) = pc.phi(c, 1) - 1.0;  // the potential rose by 1
  }
  VecInt fathers{};
  for (int ind = 1; ind <= 8; ++ind) fathers(ind) = cell_index(ind, grid2);
  // Independent evaluation: per axis 3/4 on the father's row and 1/4 on the
  // neighbour row toward the child, the father standing in for a cell
  // outside the level-2 grid.
  auto expect = [&](int i, int ind) {
    const Centre xf = child_centre(grid2, i, 2);
    const int bf[3] = {bit(i, 0), bit(i, 1), bit(i, 2)};
    double s = 0;
    for (int k = 0; k < 8; ++k) {
      double w = 1;
      int bn[3];
      bool exists = true;
      for (int d = 0; d < 3; ++d) {
        const int step = (k >> d) & 1;
        const int dir = bit(ind, d) == 1 ? 1 : -1;
        w *= step ? 0.25 : 0.75;
        bn[d] = bf[d] + step * dir;
        exists = exists && bn[d] >= 0 && bn[d] <= 1;
      }
      Centre xn = xf;
      if (exists)
        for (int d = 0; d < 3; ++d) xn[d] = xf[d] + (bn[d] - bf[d]) * 0.25;
      s += w * linear(xn);
    }
    return s;
  };
  VecChild v;
  a.dtnew(3) = 0.5;
  a.dtold(2) = 1.0;
  for (int icount = 1; icount <= 2; ++icount) {
    interpol_phi(fathers, v, 8, 3, icount);
    for (int i = 1; i <= 8; ++i)
      for (int ind = 1; ind <= 8; ++ind)
        EXPECT_NEAR(v(i, ind), expect(i, ind) + (icount == 2 ? 0.5 : 0.0), 1e-14) << i << " " << ind;
  }
  // The relativistic potentials: extrapolated the same way once the coarser
  // level has saved them from a solve, not before.
  auto& g = gr_commons;
  for (int ind = 1; ind <= 8; ++ind) {
    const std::int32_t c = cell_index(ind, grid2);
    g.gr_pot(c, 6) = linear(child_centre(grid2, ind, 2)) - 1.0;
  }
  save_gr_pot_old(2);
  EXPECT_EQ(g.gr_pot_old_set(2), 1);
  for (int ind = 1; ind <= 8; ++ind) g.gr_pot(cell_index(ind, grid2), 6) += 1.0;
  for (int icount = 1; icount <= 2; ++icount) {
    interpol_gr_pot(fathers, v, 8, 3, icount, 6);
    for (int i = 1; i <= 8; ++i)
      for (int ind = 1; ind <= 8; ++ind)
        EXPECT_NEAR(v(i, ind), expect(i, ind) + (icount == 2 ? 0.5 : 0.0), 1e-14) << i << " " << ind;
  }
  g.gr_pot_old_set(2) = 0;
  interpol_gr_pot(fathers, v, 8, 3, 2, 6);
  EXPECT_NEAR(v(1, 1), expect(1, 1), 1e-14);
  // The sources are never extrapolated.
  for (int ind = 1; ind <= 8; ++ind) g.gr_mat(cell_index(ind, grid2), 2) = linear(child_centre(grid2, ind, 2));
  g.gr_pot_old_set(2) = 1;
  interpol_gr_mat(fathers, v, 8, 3, 2, 2);
  EXPECT_NEAR(v(1, 1), expect(1, 1), 1e-14);

  // No previous coarse step: no extrapolation.
  a.dtold(2) = 0.0;
  interpol_phi(fathers, v, 8, 3, 2);
  EXPECT_NEAR(v(1, 1), expect(1, 1), 1e-14);
  interpol_gr_pot(fathers, v, 8, 3, 2, 6);
  EXPECT_NEAR(v(1, 1), expect(1, 1), 1e-14);
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        interpol_phi(fathers, v, 8, 3, 3);
      },
      testing::ExitedWithCode(1), "icount has bad value");
}

// Over a complete cube a linear potential is reproduced at the children
// (level-1 cells, periodic, with a potential linear in y over the cube used).
TEST_F(GravityMesh, InitialGuessesFromTheCoarserLevel) {
  auto& pc = poisson_commons;
  auto& gp = gr_commons.gr_pot;
  const std::int32_t g1 = amr_commons.headl(1, 1);
  for (int ind = 1; ind <= 8; ++ind) {
    const std::int32_t c = cell_index(ind, g1);
    pc.phi(c, 1) = pc.phi_old(c, 1) = 7.0;
    gp(c, grpot::vz) = 4.0;
  }
  for (int ind = 1; ind <= 8; ++ind)
    for (int d = 1; d <= 3; ++d) pc.f(cell_index(ind, grid2), d) = 9.0;
  make_initial_phi(2, 1);
  for (int ind = 1; ind <= 8; ++ind) {
    const std::int32_t c = cell_index(ind, grid2);
    EXPECT_DOUBLE_EQ(pc.phi(c, 1), 7.0);
    for (int d = 1; d <= 3; ++d) EXPECT_EQ(pc.f(c, d), 0.0);
    pc.f(c, 3) = 9.0;
  }
  make_initial_gr(2, 1, grpot::vz);
  for (int ind = 1; ind <= 8; ++ind) {
    const std::int32_t c = cell_index(ind, grid2);
    EXPECT_DOUBLE_EQ(gp(c, grpot::vz), 4.0);
    EXPECT_EQ(pc.f(c, 3), 9.0);  // only the first potential's guess clears the force
  }
  make_initial_gr(2, 1, grpot::vx);
  EXPECT_EQ(pc.f(cell_index(1, grid2), 3), 0.0);

  // levelmin guess: zero without boundaries; with them -M / max(r, dx)
  // about the centre of mass, and zero without mass.
  pc.phi.fill(3.0);
  make_multipole_phi(1);
  EXPECT_EQ(pc.phi(cell_index(1, g1), 1), 0.0);
  boundary_parameters.simple_boundary = true;
  pc.multipole(1) = 2.0;
  pc.multipole(2) = 2.0 * 0.25;
  pc.multipole(3) = 2.0 * 0.3;
  pc.multipole(4) = 2.0 * 0.2;
  make_multipole_phi(1);
  EXPECT_DOUBLE_EQ(pc.phi(cell_index(1, g1), 1), -2.0 / 0.5);  // within dx_loc = 0.5
  EXPECT_DOUBLE_EQ(pc.phi(cell_index(8, g1), 1), -2.0 / std::sqrt(0.25 + 0.45 * 0.45 + 0.55 * 0.55));
  pc.multipole.fill(0.0);
  make_multipole_phi(1);
  EXPECT_EQ(pc.phi(cell_index(8, g1), 1), 0.0);
}

// The cloud of a point at a cell centre is that cell alone; x = 5.5 from the
// block corner is still accepted; a point outside 0.5..5.5 stops the run
// before anything is deposited, naming the coordinates.
TEST_F(GravityMesh, StencilEdgesAndRangeFault) {
  VecPos x{};
  VecCube cube{};
  VecInt gp{};
  gp(1) = gp(2) = 1;
  for (int d = 1; d <= 3; ++d) {
    x(1, d) = 2.5;
    x(2, d) = 5.5;
  }
  CicTargets t;
  cic_level_targets(x, cube, gp, 2, t);
  EXPECT_EQ(t.vol(1, 1), 1.0);
  EXPECT_EQ(t.vol(2, 1), 0.0);
  EXPECT_EQ(t.vol(2, 8), 1.0);  // all on the last cell of the block
  double s = 0;
  for (int k = 1; k <= 8; ++k) s += t.vol(2, k);
  EXPECT_EQ(s, 1.0);

  // A particle in the level-2 grid placed outside its block.
  auto& q = pm_commons;
  VecInt slot{}, fathers{}, part{}, grids{};
  remove_free(slot, 1);
  q.xp(slot(1), 1) = 0.9;
  q.xp(slot(1), 2) = 0.6;
  q.xp(slot(1), 3) = 0.2;
  q.mp(slot(1)) = 1.0;
  q.levelp(slot(1)) = 2;
  fathers(1) = amr_commons.father(grid2);
  grids(1) = grid2;
  part(1) = slot(1);
  VecPos x0{};
  for (int d = 1; d <= 3; ++d) x0(1, d) = amr_commons.xg(grid2, d) - 3 * 0.25;
  poisson_commons.rho.fill(0.0);
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        cic_amr(fathers, part, gp, x0, 1, 1, 2, false);
      },
      testing::ExitedWithCode(1), "problem in cic\n +5\\.[56]");
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        sync(grids, part, gp, 1, 1, 2);
      },
      testing::ExitedWithCode(1), "problem in sync");
}

}  // namespace

namespace {

// Level 2 everywhere but one level-1 cell, and a level-3 grid next to that
// hole across an edge, so that the block of father cells around it reaches
// a level-2 cell that does not exist. A particle whose cloud leaves level 3
// toward the hole falls back to level 2, which cannot hold its cloud either:
// the run stops with a message instead of a silent zero force.
TEST_F(GravityMesh, MissingFatherCellStopsTheKick) {
  auto hole = [](const Centre& x) { return x[0] > 0.5 && x[1] < 0.5 && x[2] > 0.5; };
  set_flags(1, [&](const Centre& x) { return !hole(x); });
  refine_level(1);
  set_flags(2, [](const Centre& x) { return x[0] == 0.375 && x[1] == 0.625 && x[2] == 0.625; });
  refine_level(2);
  const std::int32_t g3 = amr_commons.headl(1, 3);
  ASSERT_NE(g3, 0);
  auto& q = pm_commons;
  VecInt slot{}, part{}, grids{}, gp{};
  remove_free(slot, 1);
  q.xp(slot(1), 1) = 0.49;
  q.xp(slot(1), 2) = 0.51;
  q.xp(slot(1), 3) = 0.625;
  q.levelp(slot(1)) = 3;
  part(1) = slot(1);
  grids(1) = g3;
  gp(1) = 1;
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        sync(grids, part, gp, 1, 1, 3);
      },
      testing::ExitedWithCode(1), "problem in sync\n missing father cell");
}

}  // namespace
