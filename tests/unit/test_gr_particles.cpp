// The relativistic kick and drift of particles on a uniform periodic level 2
// with linear potentials and constant fields, where cloud-in-cell
// interpolation is exact: the velocity and position updates of the
// equations of motion, evaluated here group after group from the metric at
// each particle; the initial-conditions velocity correction; the refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/cell_fields.hpp"
#include "amr/init_amr.hpp"
#include "control/connect_subsystems.hpp"
#include "control/records.hpp"
#include "hydro/hydro_parameters.hpp"
#include "particles/cic_stencil.hpp"
#include "particles/move_fine_gr.hpp"
#include "particles/particle_lists.hpp"
#include "particles/pm_commons.hpp"
#include "particles/pm_parameters.hpp"
#include "particles/synchro_fine_gr.hpp"
#include "poisson/gr_commons.hpp"
#include "poisson/gr_potentials.hpp"
#include "poisson/gr_sources.hpp"
#include "poisson/init_poisson.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "support/mesh_build.hpp"
#include "util/log.hpp"

using namespace korvel;
using namespace meshtest;

namespace {

constexpr double kA = 0.5;                              // expansion factor
const double kC = 299792458.0 / 100.0 / 1e5;            // light speed in code units (boxlen_ini 100)
const double kAc2 = kA * kA * kC * kC;                  // (a c)^2

// Potentials: psi and xi of a few per cent, varying linearly; V, B linear.
double pot(int k, const Centre& x) {
  switch (k) {
    case grpot::psi: return kAc2 * (0.04 + 0.1 * x[0] - 0.05 * x[1] + 0.02 * x[2]);
    case grpot::xi: return kAc2 * (-0.03 + 0.06 * x[1] + 0.04 * x[2]);
    default: return 0.1 * k + 0.2 * x[0] - 0.3 * k * x[1] + 0.05 * x[2];
  }
}

class GrParticles : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_records();
    set_log_process(true);
    auto& p = amr_parameters;
    p.levelmin = 2;
    p.nlevelmax = 2;
    p.ngridmax = 50;
    p.poisson = true;
    p.pic = true;
    p.gr = true;
    p.cosmo = true;
    amr_commons.aexp = kA;
    amr_commons.boxlen_ini = 100.0;
    pm_parameters.npartmax = 10;
    init_amr();
    allocate_particle_lists(amr_parameters.ngridmax);
    connect_particles();
    amr_commons.nstep_coarse = 3;
    amr_commons.dtnew(1) = 0.2;
    amr_commons.dtold(1) = 0.3;
    amr_commons.dtnew(2) = 0.1;
    create_gravity_arrays();
    connect_gravity();
    allocate_particles();
    build_free_list();
    refine_uniform(2);
    for (std::int32_t g = amr_commons.headl(1, 2); g != 0; g = amr_commons.next(g))
      for (int ind = 1; ind <= 8; ++ind)
        for (int k = grpot::vx; k <= grpot::count; ++k)
          gr_commons.gr_pot(cell_index(ind, g), k) = pot(k, child_centre(g, ind, 2));
    // Two particles in the middle of the box (clouds clear of the wrap).
    const Centre xs[2] = {{0.43, 0.52, 0.47}, {0.58, 0.41, 0.55}};
    const double vs[2][3] = {{0.3, -0.2, 0.1}, {-0.5, 0.25, 0.4}};
    VecInt slots{};
    remove_free(slots, 2);
    for (int j = 1; j <= 2; ++j) {
      const std::int32_t i = slots(j);
      for (int d = 1; d <= 3; ++d) {
        pm_commons.xp(i, d) = xs[j - 1][d - 1];
        pm_commons.vp(i, d) = vs[j - 1][d - 1];
      }
      pm_commons.mp(i) = 1.0;
      pm_commons.levelp(i) = 3 - j;  // the second was last kicked on level 1
      ind_part(j) = i;
      ind_grid_part(j) = j;
      ind_grid(j) = grid_holding(xs[j - 1]);
    }
  }

  static std::int32_t grid_holding(const Centre& x) {
    for (std::int32_t g = amr_commons.headl(1, 2); g != 0; g = amr_commons.next(g)) {
      bool in = true;
      for (int d = 0; d < 3; ++d) in = in && std::fabs(x[d] - amr_commons.xg(g, d + 1)) < 0.25;
      if (in) return g;
    }
    return 0;
  }

  // f of every cell := the constant field g.
  static void set_field(const std::array<double, 3>& g) {
    for (long c = 1; c <= poisson_commons.f.size(1); ++c)
      for (int d = 1; d <= 3; ++d) poisson_commons.f(c, d) = g[d - 1];
  }

  Centre pos(int j) const {
    return {pm_commons.xp(ind_part(j), 1), pm_commons.xp(ind_part(j), 2), pm_commons.xp(ind_part(j), 3)};
  }
  std::array<double, 3> vel(int j) const {
    return {pm_commons.vp(ind_part(j), 1), pm_commons.vp(ind_part(j), 2), pm_commons.vp(ind_part(j), 3)};
  }

  // The metric at particle j: psi, xi, the conformal factor J = 1 - psi/2
  // and the energy factor w = c sqrt(1 + |v|^2 / (a c J^2)^2).
  struct Metric {
    double psi, xi, j, w;
  };
  static Metric metric(const Centre& x, const std::array<double, 3>& v) {
    Metric m;
    m.psi = pot(grpot::psi, x) / kAc2;
    m.xi = pot(grpot::xi, x) / kAc2;
    m.j = 1 - m.psi / 2;
    const double v2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    m.w = kC * std::sqrt(1 + v2 / std::pow(kA * kC * m.j * m.j, 2));
    return m;
  }
  // Coefficient of the field of group igrp in dv/dt.
  double coeff(int igrp, int j, const std::array<double, 3>& v) const {
    const Metric m = metric(pos(j), v);
    if (igrp == grpot::psi) {
      // Gradient of psi: (w^2 - c^2) / (c w J) + xi (1.5 w^2 - c^2) / (c w J^2).
      return ((m.w * m.w - kC * kC) + m.xi / m.j * (1.5 * m.w * m.w - kC * kC)) / (kC * m.w * m.j);
    }
    if (igrp == grpot::xi) return m.w / (kC * m.j);
    return -v[igrp - grpot::bx];
  }

  VecInt ind_grid{}, ind_part{}, ind_grid_part{};
};

// The first half kick's groups (B z, y, x, psi, xi), each with its own field and
// the velocity the previous groups left; each particle over half of its
// level's step (the second, last kicked on level 1, over that level's
// previous step); the last group files both at level 2.
TEST_F(GrParticles, FirstHalfKickGroupByGroup) {
  ASSERT_NE(ind_grid(1), 0);
  ASSERT_NE(ind_grid(2), 0);
  std::array<double, 3> v[2] = {vel(1), vel(2)};
  const double dteff[2] = {0.1, 0.3};
  for (int igrp : grpot::kick_order) {
    const std::array<double, 3> g = {0.01 * igrp, -0.02 * igrp, 0.5 - 0.03 * igrp};
    set_field(g);
    sync_gr(ind_grid, ind_part, ind_grid_part, 2, 2, 2, igrp);
    for (int j = 0; j < 2; ++j) {
      const double k = coeff(igrp, j + 1, v[j]);
      for (int d = 0; d < 3; ++d) v[j][d] += k * g[d] * 0.5 * dteff[j];
      for (int d = 0; d < 3; ++d)
        EXPECT_NEAR(pm_commons.vp(ind_part(j + 1), d + 1), v[j][d], 1e-13) << "group " << igrp << " particle " << j;
      EXPECT_EQ(pm_commons.levelp(ind_part(j + 1)), igrp == grpot::xi ? 2 : 2 - j);
    }
  }
  // A particle at rest in a flat metric gets the Newtonian kick from group 6
  // and nothing from the others.
  gr_commons.gr_pot.fill(0.0);
  for (int d = 1; d <= 3; ++d) pm_commons.vp(ind_part(1), d) = 0.0;
  set_field({1.0, 2.0, 3.0});
  for (int igrp : {grpot::bz, grpot::by, grpot::bx, grpot::psi})
    sync_gr(ind_grid, ind_part, ind_grid_part, 2, 1, 2, igrp);
  for (int d = 1; d <= 3; ++d) EXPECT_EQ(pm_commons.vp(ind_part(1), d), 0.0);
  sync_gr(ind_grid, ind_part, ind_grid_part, 2, 1, 2, grpot::xi);
  for (int d = 1; d <= 3; ++d) EXPECT_NEAR(pm_commons.vp(ind_part(1), d), d * 0.05, 1e-15);
}

// The second half kick's groups (xi, psi, B x, y, z) over the level's step for
// every particle, then the drift: x += dt (c/w (1 + xi/J) / J^4 v - B - grad W)
// with the final velocity, f holding -grad W.
TEST_F(GrParticles, SecondHalfKickAndDrift) {
  std::array<double, 3> v[2] = {vel(1), vel(2)};
  const Centre x0[2] = {pos(1), pos(2)};
  for (int igrp : {grpot::xi, grpot::psi, grpot::bx, grpot::by, grpot::bz}) {
    const std::array<double, 3> g = {0.02 * igrp, 0.3 - 0.01 * igrp, -0.04 * igrp};
    set_field(g);
    move1_gr(ind_grid, ind_part, ind_grid_part, 2, 2, 2, igrp);
    for (int j = 0; j < 2; ++j) {
      const double k = coeff(igrp, j + 1, v[j]);
      for (int d = 0; d < 3; ++d) v[j][d] += k * g[d] * 0.5 * 0.1;
      for (int d = 0; d < 3; ++d) EXPECT_NEAR(pm_commons.vp(ind_part(j + 1), d + 1), v[j][d], 1e-13);
      EXPECT_EQ(pm_commons.levelp(ind_part(j + 1)), 2 - j);
    }
  }
  const std::array<double, 3> gradw = {0.15, -0.05, 0.25};
  set_field({-gradw[0], -gradw[1], -gradw[2]});
  move1_gr(ind_grid, ind_part, ind_grid_part, 2, 2, 2, grpot::w);
  for (int j = 0; j < 2; ++j) {
    const Metric m = metric(x0[j], v[j]);
    // dx/dt = (lapse / conformal factor^2) times the coordinate velocity
    // c v / w / J^2, minus the shift.
    const double lapse_over = (1 + m.xi / m.j) / (m.j * m.j);
    for (int d = 0; d < 3; ++d) {
      const double shift = pot(grpot::bx + d, x0[j]) + gradw[d];
      const double expect = x0[j][d] + 0.1 * (lapse_over * kC * v[j][d] / (m.w * m.j * m.j) - shift);
      EXPECT_NEAR(pm_commons.xp(ind_part(j + 1), d + 1), expect, 1e-14);
      EXPECT_EQ(pm_commons.vp(ind_part(j + 1), d + 1), v[j][d]);
    }
  }
}

// In a flat metric without shift the drift is x += dt v c / w; with static the
// velocity takes the group's term and the position stays.
TEST_F(GrParticles, FlatDriftAndStaticRuns) {
  gr_commons.gr_pot.fill(0.0);
  set_field({0.0, 0.0, 0.0});
  const Centre x0 = pos(1);
  const auto v0 = vel(1);
  // The coordinate velocity of a moving particle is v / gamma, gamma = w / c.
  const double w = kC * std::sqrt(1 + (v0[0] * v0[0] + v0[1] * v0[1] + v0[2] * v0[2]) / (kA * kA * kC * kC));
  move1_gr(ind_grid, ind_part, ind_grid_part, 2, 1, 2, grpot::w);
  for (int d = 0; d < 3; ++d) EXPECT_NEAR(pos(1)[d], x0[d] + 0.1 * v0[d] * kC / w, 1e-15);
  // At rest nothing moves.
  for (int d = 1; d <= 3; ++d) pm_commons.vp(ind_part(2), d) = 0.0;
  const Centre x2 = pos(2);
  move1_gr(ind_grid, ind_part, ind_grid_part, 2, 2, 2, grpot::w);
  for (int d = 0; d < 3; ++d) EXPECT_EQ(pos(2)[d], x2[d]);

  amr_parameters.static_ = true;
  const Centre x1 = pos(1);
  set_field({1.0, -2.0, 0.5});
  move1_gr(ind_grid, ind_part, ind_grid_part, 2, 1, 2, grpot::xi);  // coefficient w / c
  EXPECT_NEAR(vel(1)[0], w / kC, 1e-14);
  EXPECT_NEAR(vel(1)[1], -2 * w / kC, 1e-14);
  move1_gr(ind_grid, ind_part, ind_grid_part, 2, 1, 2, grpot::w);
  for (int d = 0; d < 3; ++d) EXPECT_EQ(pos(1)[d], x1[d]);
}

// Initial pass: v += V + grad U at the particle, f holding -grad U; zero
// potentials leave the velocities unchanged.
TEST_F(GrParticles, InitialConditionsVelocityCorrection) {
  amr_commons.nstep_coarse = -1;
  const std::array<double, 3> gradu = {0.3, -0.1, 0.2};
  set_field({-gradu[0], -gradu[1], -gradu[2]});
  const auto v0 = vel(1);
  sync_gr(ind_grid, ind_part, ind_grid_part, 2, 1, 2, 4);
  for (int d = 0; d < 3; ++d) EXPECT_NEAR(vel(1)[d], v0[d] + pot(grpot::vx + d, pos(1)) + gradu[d], 1e-14);
  EXPECT_EQ(pm_commons.levelp(ind_part(1)), 2);
  gr_commons.gr_pot.fill(0.0);
  set_field({0.0, 0.0, 0.0});
  const auto v1 = vel(1);
  sync_gr(ind_grid, ind_part, ind_grid_part, 2, 1, 2, 4);
  for (int d = 0; d < 3; ++d) EXPECT_EQ(vel(1)[d], v1[d]);
}

// The force groups of a kick or move read the stencil the first group kept
// only while the block holds the same particles at the same places and the
// level is the kept one; anything else is computed afresh, as force_stencil
// gives it.
TEST_F(GrParticles, GroupsReuseStencilsOnlyForUnmovedParticles) {
  auto stencil_of = [&] {
    ForceStencil st;
    force_stencil(ind_grid, ind_part, ind_grid_part, 2, 2, 2, "test", st);
    return st;
  };
  auto same = [](const ForceStencil& a, const ForceStencil& b) {
    for (int j = 1; j <= 2; ++j)
      for (int k = 1; k <= 8; ++k)
        if (a.indp(j, k) != b.indp(j, k) || a.vol(j, k) != b.vol(j, k)) return false;
    return true;
  };
  auto get = [&](GroupStencil use, ForceStencil& scratch) -> const ForceStencil& {
    return group_force_stencil(use, 1, ind_grid, ind_part, ind_grid_part, 2, 2, 2, "test", scratch);
  };
  ForceStencil scratch;
  const ForceStencil& kept = get(GroupStencil::fill, scratch);
  EXPECT_NE(&kept, &scratch);
  EXPECT_TRUE(same(kept, stencil_of()));
  EXPECT_EQ(&get(GroupStencil::reuse, scratch), &kept);
  EXPECT_EQ(&get(GroupStencil::fresh, scratch), &scratch);

  // The same particles swept on another level (both in its one grid): its
  // own stencil, not the kept one.
  {
    VecInt root_grid{};
    root_grid(1) = amr_commons.headl(1, 1);
    VecInt in_root{};
    in_root(1) = in_root(2) = 1;
    ForceStencil level1;
    force_stencil(root_grid, ind_part, in_root, 1, 2, 1, "test", level1);
    ASSERT_FALSE(same(level1, kept));
    const ForceStencil& got =
        group_force_stencil(GroupStencil::reuse, 1, root_grid, ind_part, in_root, 1, 2, 1, "test", scratch);
    EXPECT_EQ(&got, &scratch);
    EXPECT_TRUE(same(got, level1));
    EXPECT_EQ(&get(GroupStencil::reuse, scratch), &kept);
  }

  // A particle moved by half a cell, within its grid: computed afresh.
  const ForceStencil before = stencil_of();
  pm_commons.xp(ind_part(2), 1) += 0.0625;
  const ForceStencil& after = get(GroupStencil::reuse, scratch);
  EXPECT_EQ(&after, &scratch);
  EXPECT_TRUE(same(after, stencil_of()));
  EXPECT_FALSE(same(after, before));

  // Another particle in the block's place: computed afresh.
  pm_commons.xp(ind_part(2), 1) -= 0.0625;
  ASSERT_EQ(&get(GroupStencil::reuse, scratch), &kept);
  std::swap(ind_part(1), ind_part(2));
  std::swap(ind_grid(1), ind_grid(2));
  EXPECT_EQ(&get(GroupStencil::reuse, scratch), &scratch);
  std::swap(ind_part(1), ind_part(2));
  std::swap(ind_grid(1), ind_grid(2));

  // Dropped after the last group.
  drop_group_stencils();
  EXPECT_EQ(&get(GroupStencil::reuse, scratch), &scratch);
}

// Group and equation numbers outside their ranges stop the run.
TEST_F(GrParticles, RefusesBadGroups) {
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        sync_gr(ind_grid, ind_part, ind_grid_part, 2, 2, 2, grpot::w);
      },
      testing::ExitedWithCode(1), "igrp out of range in force coeff computation in synchro. Please check.");
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        move1_gr(ind_grid, ind_part, ind_grid_part, 2, 2, 2, grpot::u);
      },
      testing::ExitedWithCode(1), "igrp out of range in force coeff computation in move. Please check.");
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        source_fine_gr_scalar(2, 1, grpot::psi);
      },
      testing::ExitedWithCode(1), "igr out of range in source_from_gr_pot_scalar. Please check.");
}

}  // namespace
