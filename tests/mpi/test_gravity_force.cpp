// ranks: 1 2 4
// Force from the potential and analytic gravity on a mesh with a refined
// region, and the gravity of physical-boundary cells. Potentials and forces
// are set on every cell a process holds from closed formulas, so each
// expectation is computed from positions alone.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/cell_fields.hpp"
#include "amr/flag_utils.hpp"
#include "amr/refine_parameters.hpp"
#include "amr/refine_utils.hpp"
#include "control/connect_subsystems.hpp"
#include "util/mpi_util.hpp"
#include "amr/init_amr.hpp"
#include "amr/run_state.hpp"
#include "poisson/boundary_potential.hpp"
#include "poisson/force_fine.hpp"
#include "poisson/init_poisson.hpp"
#include "poisson/interpol_phi.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "support/fresh_state.hpp"
#include "support/mesh_build.hpp"
#include "util/log.hpp"

using namespace korvel;
using namespace meshtest;

namespace {

constexpr int kLevelmin = 3;

void reset(int nlevelmax) {
  fresh_state();
  auto& p = amr_parameters;
  p.levelmin = kLevelmin;
  p.nlevelmax = nlevelmax;
  p.ngridmax = 4000;
  p.poisson = true;
}

// Level 3 covers the box; level 4 refines the level-3 cells with centres in
// [0.3, 0.7]^3, i.e. father indices 2..5 on every axis.
bool in_region(const Centre& x) {
  for (double v : x)
    if (v < 0.3 || v > 0.7) return false;
  return true;
}

void build_refined_mesh(int nlevelmax) {
  reset(nlevelmax);
  init_amr();
  create_gravity_arrays();
  connect_gravity();
  refine_uniform(kLevelmin);
  if (nlevelmax == kLevelmin) return;
  set_flags(kLevelmin, in_region);
  refine_level(kLevelmin);
}

// Every cell of level l held here: visit(cell, centre, own).
void for_held_cells(int l, const std::function<void(std::int32_t, const Centre&, bool)>& visit) {
  for_held_grids(l, [&](int icpu, std::int32_t g) {
    for (int ind = 1; ind <= 8; ++ind) visit(cell_index(ind, g), child_centre(g, ind, l), icpu == amr_commons.myid);
  });
}

// A pull another subsystem adds through the force pass's hook: f_x of the
// own cells of the level raised by the cell's x.
void add_x_pull(int ilevel) {
  const Communicator& own = amr_commons.active(ilevel);
  for (std::int32_t i = 1; i <= own.ngrid; ++i)
    for (int ind = 1; ind <= 8; ++ind)
      poisson_commons.f(cell_index(ind, own.igrid(i)), 1) += child_centre(own.igrid(i), ind, ilevel)[0];
}

}  // namespace

// A registered pull joins the force after the gradient (a constant potential
// gives none) and before the ghost refresh, so ghost copies carry it as
// their owners do.
TEST(ForceFromPotential, RegisteredPullReachesEveryHeldCell) {
  build_refined_mesh(kLevelmin);
  auto& pc = poisson_commons;
  for_held_cells(kLevelmin, [&](std::int32_t c, const Centre&, bool) { pc.phi(c, 1) = 0.25; });
  pc.level_force_hook = add_x_pull;
  force_fine(kLevelmin, 1);
  int ghosts = 0;
  for_held_cells(kLevelmin, [&](std::int32_t c, const Centre& x, bool own) {
    EXPECT_EQ(pc.f(c, 1), x[0]) << own;
    EXPECT_EQ(pc.f(c, 2), 0.0);
    ghosts += own ? 0 : 1;
  });
  if (amr_commons.ncpu > 1) {
    EXPECT_GT(ghosts, 0);
  }
}

// The five-point gradient is exact for a cubic: f_x = -phi'(x) wherever the
// stencil stays clear of the periodic wrap; f_y = f_z = 0 everywhere.
TEST(ForceFromPotential, CubicInXGivesTheExactDerivative) {
  build_refined_mesh(kLevelmin);
  auto& pc = poisson_commons;
  auto cubic = [](double x) { return 0.3 + 1.7 * x - 2.1 * x * x + 0.9 * x * x * x; };
  auto dcubic = [](double x) { return 1.7 - 4.2 * x + 2.7 * x * x; };
  for_held_cells(kLevelmin, [&](std::int32_t c, const Centre& x, bool) { pc.phi(c, 1) = cubic(x[0]); });
  force_fine(kLevelmin, 1);
  const double dx = std::ldexp(1.0, -kLevelmin);
  int checked = 0;
  // Ghost cells too: the refresh carries the owners' values.
  for_held_cells(kLevelmin, [&](std::int32_t c, const Centre& x, bool) {
    if (x[0] - 2 * dx > 0 && x[0] + 2 * dx < 1) {
      // Round-off of phi differences divided by 12 dx: about 1e-15 * 8 * 16.
      EXPECT_NEAR(pc.f(c, 1), -dcubic(x[0]), 1e-12) << x[0];
      ++checked;
    }
    EXPECT_EQ(pc.f(c, 2), 0.0);
    EXPECT_EQ(pc.f(c, 3), 0.0);
  });
  EXPECT_GT(checked, 0);
}

// Level-4 cells next to the edge of the refined region take the coarse
// potential prolonged to the missing cells. The coarse level holds a linear
// potential shifted by C and the fine level the same linear potential
// without it, so every cell whose stencil reaches a missing neighbour shows
// the exact shift its stencil weights give: -(a - b) C for the first cell
// and b C for the second, a = (2/3)/dx and b = (1/12)/dx (signs by side).
TEST(ForceFromPotential, CoarseFallBackAtTheLevelEdge) {
  build_refined_mesh(kLevelmin + 1);
  auto& pc = poisson_commons;
  const double slope[3] = {0.7, -1.3, 2.1}, shift = 0.01;
  auto linear = [&](const Centre& x) { return slope[0] * x[0] + slope[1] * x[1] + slope[2] * x[2]; };
  for_held_cells(kLevelmin, [&](std::int32_t c, const Centre& x, bool) {
    pc.phi(c, 1) = linear(x) + shift;
    pc.phi_old(c, 1) = pc.phi(c, 1);
  });
  for_held_cells(kLevelmin + 1, [&](std::int32_t c, const Centre& x, bool) { pc.phi(c, 1) = linear(x); });
  ASSERT_GT(amr_commons.numbtot(1, kLevelmin + 1), 0);
  force_fine(kLevelmin + 1, 1);

  const double dx = std::ldexp(1.0, -(kLevelmin + 1));
  const double a = (2.0 / 3.0) / dx, b = (1.0 / 12.0) / dx;
  int edge_cells = 0;
  for_held_cells(kLevelmin + 1, [&](std::int32_t c, const Centre& x, bool) {
    for (int d = 0; d < 3; ++d) {
      // Position along the axis in level-4 cells: fine cells 4..11 exist.
      const int i = static_cast<int>(std::floor(x[d] / dx));
      double expect = -slope[d];
      if (i == 4) expect += shift * (a - b);  // both minus-side values coarse
      if (i == 5) expect -= shift * b;        // two cells to the minus side
      if (i == 11) expect -= shift * (a - b);
      if (i == 10) expect += shift * b;
      if (i == 4 || i == 5 || i == 10 || i == 11) ++edge_cells;
      // Round-off of potentials of order 1 divided by 12 dx.
      EXPECT_NEAR(pc.f(c, d + 1), expect, 1e-11) << "axis " << d << " x " << x[d];
    }
  });
  EXPECT_GT(edge_cells, 0);
}

// gravity_type 1: the constant field everywhere, and the level's potential
// energy -0.5 dx^3 / (4 pi) per leaf cell; rho_max is the largest |rho| of
// the level over all processes; an empty level changes nothing.
TEST(AnalyticGravity, ConstantFieldEnergyAndDensityMaximum) {
  build_refined_mesh(kLevelmin + 2);
  auto& pc = poisson_commons;
  poisson_parameters.gravity_type = 1;
  poisson_parameters.gravity_params(3) = -1.0;
  for_held_cells(kLevelmin, [&](std::int32_t c, const Centre& x, bool own) {
    pc.rho(c, 1) = own ? -(x[0] + 2 * x[1] + 3 * x[2]) : 100.0;  // ghosts are not the level's
  });
  force_fine(kLevelmin, 1);
  force_fine(kLevelmin + 1, 1);
  for (int l = kLevelmin; l <= kLevelmin + 1; ++l)
    for_held_cells(l, [&](std::int32_t c, const Centre&, bool) {
      EXPECT_EQ(pc.f(c, 1), 0.0);
      EXPECT_EQ(pc.f(c, 2), 0.0);
      EXPECT_EQ(pc.f(c, 3), -1.0);
    });
  // Level 3: 512 cells of which 64 are refined; level 4: 512 leaves.
  const double dx3 = 0.125, dx4 = 0.0625, fourpi = 4 * std::numbers::pi;
  const double epot = -0.5 * (448 * dx3 * dx3 * dx3 + 512 * dx4 * dx4 * dx4) / fourpi;
  EXPECT_NEAR(run_state.epot_tot, epot, 1e-15);
  EXPECT_DOUBLE_EQ(pc.rho_max(kLevelmin), 6 * 15.0 / 16.0);
  EXPECT_EQ(pc.rho_max(kLevelmin + 1), 0.0);

  // Level 5 has no grid anywhere.
  pc.rho_max(kLevelmin + 2) = 7.0;
  const double before = run_state.epot_tot;
  force_fine(kLevelmin + 2, 1);
  EXPECT_EQ(run_state.epot_tot, before);
  EXPECT_EQ(pc.rho_max(kLevelmin + 2), 7.0);
}

// gravity_type 2: -M r / |r|^3 without softening, and zero (not NaN) in the
// cell centred on the mass.
TEST(AnalyticGravity, PointMassWithoutSoftening) {
  build_refined_mesh(kLevelmin);
  auto& pc = poisson_commons;
  auto& g = poisson_parameters;
  g.gravity_type = 2;
  g.gravity_params(1) = 1.5;
  g.gravity_params(2) = 0.0;
  const Centre c0 = {7.0 / 16, 9.0 / 16, 7.0 / 16};  // a level-3 cell centre
  for (int d = 0; d < 3; ++d) g.gravity_params(3 + d) = c0[d];
  force_fine(kLevelmin, 1);
  int centred = 0;
  for_held_cells(kLevelmin, [&](std::int32_t c, const Centre& x, bool) {
    double r[3], r2 = 0;
    for (int d = 0; d < 3; ++d) {
      r[d] = x[d] - c0[d];
      r2 += r[d] * r[d];
    }
    if (r2 == 0) ++centred;
    for (int d = 0; d < 3; ++d) {
      const double expect = r2 == 0 ? 0.0 : -1.5 * r[d] / (r2 * std::sqrt(r2));
      EXPECT_NEAR(pc.f(c, d + 1), expect, 1e-14 * std::fabs(expect) + 1e-300);
    }
  });
  EXPECT_EQ(allreduce(centred, MPI_SUM) > 0, true);
}

namespace {

struct BoundaryCase {
  const char* name;
  int axis;          // 0, 1, 2 for faces normal to x, y, z
  int code_lo, code_hi;
  int gravity_type;  // with type 1 the field is (0.1, -0.2, 0.3)
};

// A box of three coarse cells along the axis, the middle one active, with a
// boundary region on each face; levels 1..3 refined near the low face.
void build_boundary_mesh(const BoundaryCase& bc) {
  reset(4);
  auto& p = amr_parameters;
  auto& rp = refine_parameters;
  auto& bp = boundary_parameters;
  p.levelmin = 2;
  int* n[3] = {&p.nx, &p.ny, &p.nz};
  *n[bc.axis] = 3;
  std::int32_t* cmin[3] = {&p.icoarse_min, &p.jcoarse_min, &p.kcoarse_min};
  std::int32_t* cmax[3] = {&p.icoarse_max, &p.jcoarse_max, &p.kcoarse_max};
  *cmin[bc.axis] = *cmax[bc.axis] = 1;
  bp.simple_boundary = true;
  bp.nboundary = 2;
  bp.boundary_type(1) = bc.code_lo;
  bp.boundary_type(2) = bc.code_hi;
  Array1<std::int32_t>* lo[3] = {&bp.ibound_min, &bp.jbound_min, &bp.kbound_min};
  Array1<std::int32_t>* hi[3] = {&bp.ibound_max, &bp.jbound_max, &bp.kbound_max};
  (*lo[bc.axis])(1) = (*hi[bc.axis])(1) = 0;
  (*lo[bc.axis])(2) = (*hi[bc.axis])(2) = 2;
  poisson_parameters.gravity_type = bc.gravity_type;
  for (int d = 1; d <= 3; ++d) poisson_parameters.gravity_params(d) = 0.1 * d * (d == 2 ? -1 : 1);
  for (int l = 2; l <= 3; ++l) {
    rp.m_refine(l) = 0.0;
    rp.r_refine(l) = std::ldexp(0.3, 2 - l);
    rp.x_refine(l) = 0.05;
    rp.y_refine(l) = 0.05;
    rp.z_refine(l) = 0.05;
  }
  init_amr();
  create_gravity_arrays();
  connect_gravity();
  amr_commons.init = true;
  for (int cycle = 1; cycle <= p.nlevelmax; ++cycle) {
    flag();
    refine();
  }
}

// User position of child ind of grid g on level l.
Centre user_centre(std::int32_t g, int ind, int l) {
  const auto& p = amr_parameters;
  const double skip[3] = {double(p.icoarse_min), double(p.jcoarse_min), double(p.kcoarse_min)};
  Centre x = child_centre(g, ind, l);
  for (int d = 0; d < 3; ++d) x[d] = (x[d] - skip[d]) * amr_commons.scale;
  return x;
}

// Interior field: smooth and different on every axis.
Centre interior_field(const Centre& x) { return {std::sin(3 * x[0]) + x[1], x[2] - x[0] * x[1], 0.5 + x[0]}; }

class BoundaryForce : public ::testing::TestWithParam<BoundaryCase> {};

}  // namespace

// Reflexive faces mirror the interior field across the face with the normal
// component negated, zero-gradient faces repeat the interior layer next to
// the face, imposed faces take the analytic field, or copy the interior layer
// when the run has no analytic field. The mask marks exactly the boundary
// cells.
TEST_P(BoundaryForce, EachRegionKind) {
  const BoundaryCase bc = GetParam();
  build_boundary_mesh(bc);
  const auto& a = amr_commons;
  auto& f = poisson_commons.f;
  int filled = 0;
  for (int l = 1; l <= amr_parameters.nlevelmax; ++l) {
    for_held_grids(l, [&](int, std::int32_t g) {
      for (int ind = 1; ind <= 8; ++ind) {
        const Centre v = interior_field(user_centre(g, ind, l));
        for (int d = 0; d < 3; ++d) f(cell_index(ind, g), d + 1) = v[d];
      }
    });
    make_boundary_force(l);
    const double dx = std::ldexp(1.0, -l) * a.scale;
    for (int b = 1; b <= 2; ++b) {
      const int code = boundary_parameters.boundary_type(b);
      const double face = b == 1 ? 0.0 : amr_parameters.boxlen;
      for (std::int32_t g = a.headb(b, l); g != 0; g = a.next(g)) {
        for (int ind = 1; ind <= 8; ++ind) {
          const Centre xb = user_centre(g, ind, l);
          Centre xr = xb, expect;
          if (code / 10 == 0) {
            xr[bc.axis] = 2 * face - xb[bc.axis];
          } else {
            xr[bc.axis] = b == 1 ? face + dx / 2 : face - dx / 2;
          }
          expect = interior_field(xr);
          if (code / 10 == 0) expect[bc.axis] = -expect[bc.axis];
          if (code / 10 == 2 && bc.gravity_type == 1) expect = {0.1, -0.2, 0.3};
          for (int d = 0; d < 3; ++d)
            EXPECT_DOUBLE_EQ(f(cell_index(ind, g), d + 1), expect[d]) << bc.name << " level " << l << " region " << b;
          ++filled;
        }
      }
    }
    make_boundary_mask(l);
    for_held_cells(l, [&](std::int32_t c, const Centre&, bool) { EXPECT_NE(f(c, 3), -1.0); });
    for (int b = 1; b <= 2; ++b)
      for (std::int32_t g = a.headb(b, l); g != 0; g = a.next(g))
        for (int ind = 1; ind <= 8; ++ind) EXPECT_EQ(f(cell_index(ind, g), 3), -1.0);
  }
  EXPECT_GT(allreduce(filled, MPI_SUM), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, BoundaryForce,
    ::testing::Values(BoundaryCase{"reflexive_x_zero_gradient_x", 0, 1, 12, 0},
                      BoundaryCase{"zero_gradient_y_reflexive_y", 1, 13, 4, 0},
                      BoundaryCase{"imposed_z_analytic", 2, 25, 26, 1},
                      BoundaryCase{"imposed_x_self_gravity", 0, 21, 22, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The boundary potential is the monopole of the whole mass about its centre
// of mass, and zero without mass; without boundaries nothing changes.
TEST(BoundaryPotential, MonopoleAndNoMass) {
  build_boundary_mesh({"x", 0, 1, 12, 0});
  const auto& a = amr_commons;
  auto& pc = poisson_commons;
  pc.multipole(1) = 2.0;
  pc.multipole(2) = 2.0 * 0.4;
  pc.multipole(3) = 2.0 * 0.5;
  pc.multipole(4) = 2.0 * 0.6;
  int n = 0;
  for (int l = 1; l <= amr_parameters.nlevelmax; ++l) {
    make_boundary_phi(l);
    for (int b = 1; b <= 2; ++b)
      for (std::int32_t g = a.headb(b, l); g != 0; g = a.next(g))
        for (int ind = 1; ind <= 8; ++ind) {
          const Centre x = user_centre(g, ind, l);
          const double r = std::hypot(x[0] - 0.4, x[1] - 0.5, x[2] - 0.6);
          EXPECT_NEAR(pc.phi(cell_index(ind, g), 1), -2.0 / (r * a.scale), 1e-14 / r);
          ++n;
        }
  }
  EXPECT_GT(allreduce(n, MPI_SUM), 0);
  pc.multipole.fill(0.0);
  for (int l = 1; l <= amr_parameters.nlevelmax; ++l) {
    make_boundary_phi(l);
    for (int b = 1; b <= 2; ++b)
      for (std::int32_t g = a.headb(b, l); g != 0; g = a.next(g))
        for (int ind = 1; ind <= 8; ++ind) EXPECT_EQ(pc.phi(cell_index(ind, g), 1), 0.0);
  }
  // Without boundaries the three fillers leave every cell alone.
  boundary_parameters.simple_boundary = false;
  pc.f.fill(5.0);
  pc.phi.fill(5.0);
  pc.multipole(1) = 1.0;
  for (int l = 1; l <= amr_parameters.nlevelmax; ++l) {
    make_boundary_phi(l);
    make_boundary_force(l);
    make_boundary_mask(l);
  }
  for (long i = 0; i < pc.f.size(); ++i) EXPECT_EQ(pc.f.data()[i], 5.0);
  for (long i = 0; i < pc.phi.size(); ++i) EXPECT_EQ(pc.phi.data()[i], 5.0);
}
