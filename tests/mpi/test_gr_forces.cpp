// ranks: 1 4
// Fields of the relativistic force groups: minus the gradient of one
// potential, and for the shift groups minus the second derivatives of the
// shift scalar too, on a periodic level (exact for cubic potentials) and at
// the edge of a refined region (the coarser level's potential prolonged);
// the analytic field and the field energy the level step adds once.
#include <gtest/gtest.h>
#include <mpi.h>

#include <array>
#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "amr/run_state.hpp"
#include "control/connect_subsystems.hpp"
#include "poisson/force_fine_gr.hpp"
#include "poisson/gr_commons.hpp"
#include "poisson/gr_potentials.hpp"
#include "poisson/init_poisson.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "support/fresh_state.hpp"
#include "support/mesh_build.hpp"
#include "util/mpi_util.hpp"

using namespace korvel;
using namespace meshtest;

namespace {

void setup(int levelmin, int nlevelmax) {
  fresh_state();
  auto& p = amr_parameters;
  p.levelmin = levelmin;
  p.nlevelmax = nlevelmax;
  p.ngridmax = 4000;
  p.poisson = true;
  p.gr = true;
  p.cosmo = true;
  amr_commons.aexp = 0.5;
  amr_commons.omega_m = 1.0;
  init_amr();
  create_gravity_arrays();
  connect_gravity();
  refine_uniform(levelmin);
}

// A cubic of x, y, z with every kind of term, different per column k.
struct Cubic {
  double s;
  double value(const Centre& r) const {
    const double x = r[0], y = r[1], z = r[2];
    return s * (0.3 * x - 0.2 * y + 0.5 * z + 0.4 * x * x - 0.3 * y * y + 0.2 * z * z + 0.7 * x * y - 0.5 * y * z +
                0.6 * x * z + 0.9 * x * x * x - 0.4 * y * y * y + 0.3 * z * z * z + 0.8 * x * y * z + 0.2 * x * x * y);
  }
  std::array<double, 3> grad(const Centre& r) const {
    const double x = r[0], y = r[1], z = r[2];
    return {s * (0.3 + 0.8 * x + 0.7 * y + 0.6 * z + 2.7 * x * x + 0.8 * y * z + 0.4 * x * y),
            s * (-0.2 - 0.6 * y + 0.7 * x - 0.5 * z - 1.2 * y * y + 0.8 * x * z + 0.2 * x * x),
            s * (0.5 + 0.4 * z - 0.5 * y + 0.6 * x + 0.9 * z * z + 0.8 * x * y)};
  }
  // d_d d_e
  double hess(const Centre& r, int d, int e) const {
    const double x = r[0], y = r[1], z = r[2];
    const double h[3][3] = {{0.8 + 5.4 * x + 0.4 * y, 0.7 + 0.8 * z + 0.4 * x, 0.6 + 0.8 * y},
                            {0.7 + 0.8 * z + 0.4 * x, -0.6 - 2.4 * y, -0.5 + 0.8 * x},
                            {0.6 + 0.8 * y, -0.5 + 0.8 * x, 0.4 + 1.8 * z}};
    return s * h[d][e];
  }
};

Cubic column(int k) { return {1.0 + 0.1 * k}; }

template <class F>
void for_held_cells(int l, F&& visit) {
  for_held_grids(l, [&](int icpu, std::int32_t g) {
    for (int ind = 1; ind <= 8; ++ind) visit(cell_index(ind, g), child_centre(g, ind, l), icpu == amr_commons.myid);
  });
}

}  // namespace

// Groups 4, 5, 6, 10: f = -grad u; groups 7-9: f_d = -d_d B_j - d_d d_j W.
// The five-point gradient and the centred second differences are exact for
// cubics wherever the stencil stays clear of the periodic wrap.
TEST(GrForces, EveryGroupIsExactForCubicPotentials) {
  setup(3, 3);
  auto& gp = gr_commons.gr_pot;
  auto& f = poisson_commons.f;
  for_held_cells(3, [&](std::int32_t c, const Centre& x, bool) {
    for (int k = grpot::vx; k <= grpot::count; ++k) gp(c, k) = column(k).value(x);
  });
  const double dx = 0.125;
  for (int igrp = grpot::u; igrp <= grpot::count; ++igrp) {
    force_fine_gr(3, 1, igrp);
    int checked = 0;
    for_held_cells(3, [&](std::int32_t c, const Centre& x, bool) {
      for (int d = 0; d < 3; ++d)
        if (x[d] - 2 * dx < 0 || x[d] + 2 * dx > 1) return;
      const auto g = column(igrp).grad(x);
      for (int d = 0; d < 3; ++d) {
        double expect = -g[d];
        if (grpot::is_b(igrp)) expect -= column(grpot::w).hess(x, d, igrp - grpot::bx);
        // Round-off of O(1) values over 12 dx and dx^2.
        EXPECT_NEAR(f(c, d + 1), expect, 1e-11) << "group " << igrp << " axis " << d;
      }
      ++checked;
    });
    EXPECT_GT(allreduce(checked, MPI_SUM), 0);
  }
}

namespace {

// Level-4 cells exist at indices 4..11 along every axis (the level-3 cells
// with centres in [0.3, 0.7]^3 are refined).
bool in_region(const Centre& x) {
  for (double v : x)
    if (v < 0.3 || v > 0.7) return false;
  return true;
}
long fine_index(double x) { return std::lround(x * 16 - 0.5); }

}  // namespace

// The coarse level holds linear B_x and W shifted by constants, the fine
// level the same without the shifts. A fine cell's stencil that reaches a
// missing cell reads the coarse potential prolonged there (exact for linear
// fields), so the field shows exactly the shift times the weights of the
// stencil points that are missing.
TEST(GrForces, CoarseFallBackAtTheLevelEdge) {
  setup(3, 4);
  set_flags(3, in_region);
  refine_level(3);
  ASSERT_GT(amr_commons.numbtot(1, 4), 0);
  auto& gp = gr_commons.gr_pot;
  auto& f = poisson_commons.f;
  const double sb[3] = {0.7, -1.3, 2.1}, sw[3] = {-0.4, 0.9, 0.5}, cb = 0.01, cw = 0.02;
  auto lin = [](const double* s, const Centre& x) { return s[0] * x[0] + s[1] * x[1] + s[2] * x[2]; };
  for_held_cells(3, [&](std::int32_t c, const Centre& x, bool) {
    gp(c, 7) = lin(sb, x) + cb;
    gp(c, 10) = lin(sw, x) + cw;
  });
  for_held_cells(4, [&](std::int32_t c, const Centre& x, bool) {
    gp(c, 7) = lin(sb, x);
    gp(c, 10) = lin(sw, x);
  });
  force_fine_gr(3, 1, 7);
  force_fine_gr(4, 1, 7);

  const double dx = 1.0 / 16, a = (2.0 / 3.0) / dx, b = (1.0 / 12.0) / dx;
  // Shift of W at offsets o from the cell at fine indices i: cw where missing.
  auto wshift = [&](const long* i, int d1, int o1, int d2, int o2) {
    long k[3] = {i[0], i[1], i[2]};
    k[d1] += o1;
    k[d2] += o2;
    for (int d = 0; d < 3; ++d)
      if (k[d] < 4 || k[d] > 11) return cw;
    return 0.0;
  };
  int edge = 0;
  for_held_cells(4, [&](std::int32_t c, const Centre& x, bool own) {
    if (!own) return;
    const long i[3] = {fine_index(x[0]), fine_index(x[1]), fine_index(x[2])};
    const int j = 0;  // group 7: B_x and d_d d_x W
    for (int d = 0; d < 3; ++d) {
      double expect = -sb[d];
      if (i[d] == 4) expect += cb * (a - b);  // both minus-side points coarse
      if (i[d] == 5) expect -= cb * b;        // the point two cells away
      if (i[d] == 11) expect -= cb * (a - b);
      if (i[d] == 10) expect += cb * b;
      if (d == j)
        expect -= (wshift(i, j, -1, j, 0) + wshift(i, j, 1, j, 0) - 2 * wshift(i, j, 0, j, 0)) / (dx * dx);
      else
        expect -= (wshift(i, d, -1, j, -1) - wshift(i, d, 1, j, -1) - wshift(i, d, -1, j, 1) + wshift(i, d, 1, j, 1)) /
                  (4 * dx * dx);
      // Round-off of O(1) potentials over 12 dx and dx^2.
      EXPECT_NEAR(f(c, d + 1), expect, 1e-10) << "axis " << d << " at " << i[0] << " " << i[1] << " " << i[2];
      if (expect != -sb[d]) ++edge;
    }
  });
  EXPECT_GT(allreduce(edge, MPI_SUM), 0);
}

// gravity_type 1 gives the same constant field for every group. The call
// returns the level's field energy -0.5 dx^3 / (1.5 omega_m a) |f|^2 summed
// over the leaf cells of all processes, which it leaves to the caller: the
// potential energy of the run is not touched. An empty level returns 0.
TEST(GrForces, AnalyticFieldAndFieldEnergy) {
  setup(3, 5);
  set_flags(3, in_region);
  refine_level(3);
  poisson_parameters.gravity_type = 1;
  poisson_parameters.gravity_params(1) = 0.5;
  poisson_parameters.gravity_params(3) = -1.0;
  auto& f = poisson_commons.f;
  run_state.epot_tot = 3.0;
  for (int igrp = grpot::u; igrp <= grpot::count; ++igrp) {
    const double e3 = force_fine_gr(3, 1, igrp);
    for_held_cells(3, [&](std::int32_t c, const Centre&, bool) {
      EXPECT_EQ(f(c, 1), 0.5);
      EXPECT_EQ(f(c, 2), 0.0);
      EXPECT_EQ(f(c, 3), -1.0);
    });
    // 512 level-3 cells of which 64 are refined; |f|^2 = 1.25.
    const double dx3 = 0.125;
    EXPECT_NEAR(e3, -0.5 * 448 * dx3 * dx3 * dx3 * 1.25 / (1.5 * 0.5), 1e-14);
  }
  EXPECT_EQ(run_state.epot_tot, 3.0);
  poisson_commons.rho_max(5) = 7.0;
  EXPECT_EQ(force_fine_gr(5, 1, 6), 0.0);
  EXPECT_EQ(poisson_commons.rho_max(5), 7.0);
}
