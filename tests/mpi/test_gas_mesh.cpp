// Gas on the mesh, over processes: the physical-boundary fill of every kind
// (reflecting wall, zero-gradient outflow with and without inflow, imposed
// state) against the state computed at the mirrored or facing interior
// position, and the gas refinement flags against the cells that touch a
// density jump, also where the neighbour is a coarser cell.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/cell_fields.hpp"
#include "amr/flag_utils.hpp"
#include "amr/init_amr.hpp"
#include "amr/refine_parameters.hpp"
#include "amr/refine_utils.hpp"
#include "amr/virtual_boundaries.hpp"
#include "control/connect_subsystems.hpp"
#include "hydro/hydro_boundary.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_flag.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"
#include "support/mesh_build.hpp"
#include "util/log.hpp"
#include "tests/support/fresh_state.hpp"

using namespace korvel;

namespace {

using State = std::array<double, 5>;
using Pos = std::array<double, 3>;

void start_run() {
  meshtest::fresh_state();
}

void gas_arrays() {
  hydro_commons = {};
  create_hydro_arrays();
  connect_gas();
}

Array2<double>& uold() { return hydro_commons.uold; }

// Centre of child ind of grid g on level l, mesh units.
Pos centre(std::int32_t g, int ind, int l) {
  const auto c = meshtest::child_centre(g, ind, l);
  return {c[0], c[1], c[2]};
}

// Own cells of every level from f, then their ghost copies.
void fill_interior(int lmax, const std::function<State(const Pos&)>& f) {
  auto& a = amr_commons;
  for (int l = 1; l <= lmax; ++l) {
    for (std::int32_t g = a.headl(a.myid, l); g != 0; g = a.next(g))
      for (int ind = 1; ind <= 8; ++ind) {
        const State s = f(centre(g, ind, l));
        for (int v = 1; v <= 5; ++v) uold()(cell_index(ind, g), v) = s[v - 1];
      }
    for (int v = 1; v <= 5; ++v) make_virtual_fine_dp(uold(), v, l);
  }
}

double kinetic(const State& s) {
  return 0.5 * (s[1] * s[1] + s[2] * s[2] + s[3] * s[3]) / s[0];
}

// A smooth state with momenta of both signs.
State interior(const Pos& x) {
  const double pi = std::acos(-1.0);
  return {1.0 + 0.5 * x[0] + 0.25 * x[1] + 0.125 * x[2], 0.2 + 0.1 * x[1] + std::sin(2 * pi * x[2]) * 0.3,
          -0.3 + 0.1 * x[2], 0.5 * std::sin(2.0 * pi * x[0]), 5.0 + x[0] + x[1] * x[2]};
}

struct Face {
  int code;  // boundary_type
};

struct Scenario {
  const char* name;
  int axis;                 // 0, 1, 2: the bounded axis
  int lower_code, upper_code;
  bool no_inflow;
};

// The state a boundary cell must hold: region code, the cell centre, the
// cell size, the face position (mesh units) and the imposed state.
State expected(int code, const Pos& x, double dx, int axis, double face, bool no_inflow, const State& imposed) {
  const int kind = code / 10;
  const bool lower = (code % 10) % 2 == 1;
  Pos r = x;
  if (kind == 2) return imposed;
  if (kind == 0) {
    r[axis] = 2.0 * face - x[axis];  // mirror image
    State s = interior(r);
    s[1 + axis] = -s[1 + axis];
    return s;
  }
  r[axis] = lower ? face + 0.5 * dx : face - 0.5 * dx;  // interior layer at the face
  State s = interior(r);
  const double eint = s[4] - kinetic(s);
  if (no_inflow) s[1 + axis] = lower ? std::min(s[1 + axis], 0.0) : std::max(s[1 + axis], 0.0);
  s[4] = eint + kinetic(s);
  return s;
}

}  // namespace

TEST(GasBoundaries, EveryKindFillsTheBoundaryCellsFromTheInterior) {
  const Scenario scenarios[] = {
      {"x: reflecting wall and outflow", 0, 1, 12, false},
      {"z: outflow without inflow and imposed inflow", 2, 15, 26, true},
      {"y: outflow without inflow at the upper face, wall below", 1, 3, 14, true},
  };
  for (const Scenario& s : scenarios) {
    start_run();
    auto& p = amr_parameters;
    auto& h = hydro_parameters;
    auto& bp = boundary_parameters;
    auto& a = amr_commons;
    // One layer of coarse cells on each face of the bounded axis, as the
    // gas reader sets them.
    int* n[3] = {&p.nx, &p.ny, &p.nz};
    int* cmin[3] = {&p.icoarse_min, &p.jcoarse_min, &p.kcoarse_min};
    int* cmax[3] = {&p.icoarse_max, &p.jcoarse_max, &p.kcoarse_max};
    Array1<std::int32_t>* bmin[3] = {&bp.ibound_min, &bp.jbound_min, &bp.kbound_min};
    Array1<std::int32_t>* bmax[3] = {&bp.ibound_max, &bp.jbound_max, &bp.kbound_max};
    *n[s.axis] = 3;
    *cmin[s.axis] = *cmax[s.axis] = 1;
    bp.simple_boundary = true;
    bp.nboundary = 2;
    bp.boundary_type(1) = s.lower_code;
    bp.boundary_type(2) = s.upper_code;
    (*bmin[s.axis])(1) = (*bmax[s.axis])(1) = 0;
    (*bmin[s.axis])(2) = (*bmax[s.axis])(2) = 2;
    h.no_inflow = s.no_inflow;
    const State imposed = {0.7, 0.7 * 0.3, 0.0, 0.7 * -0.1, 0.5 * 0.7 * 0.1 + 2.0 / 0.4};
    for (int v = 1; v <= 5; ++v) h.boundary_var(2, v) = imposed[v - 1];
    h.gamma = 1.4;
    p.levelmin = 3;
    p.nlevelmax = 3;
    p.ngridmax = 4000;
    init_amr();
    a.init = true;
    for (int cycle = 1; cycle <= p.nlevelmax; ++cycle) {
      flag();
      refine();
    }
    a.init = false;
    gas_arrays();
    fill_interior(p.nlevelmax, interior);

    std::int64_t checked = 0;
    for (int l = 1; l <= p.nlevelmax; ++l) {
      make_boundary_hydro(l);
      const double dx = std::ldexp(1.0, -l);
      for (int b = 1; b <= 2; ++b) {
        const int code = bp.boundary_type(b);
        const double face = b == 1 ? 1.0 : 2.0;
        for (std::int32_t g = a.headb(b, l); g != 0; g = a.next(g))
          for (int ind = 1; ind <= 8; ++ind) {
            const Pos x = centre(g, ind, l);
            const State e = expected(code, x, dx, s.axis, face, s.no_inflow, imposed);
            for (int v = 1; v <= 5; ++v)
              ASSERT_NEAR(uold()(cell_index(ind, g), v), e[v - 1], 1e-13 * (1.0 + std::fabs(e[v - 1])))
                  << s.name << ": level " << l << " region " << b << " x " << x[0] << " " << x[1] << " " << x[2]
                  << " variable " << v;
            ++checked;
          }
      }
    }
    // Every process holds boundary grids next to its part of the box; the
    // whole box has 2 faces of 8 x 8 level-3 cells in two layers each.
    std::int64_t total = 0;
    MPI_Allreduce(&checked, &total, 1, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
    EXPECT_GE(total, 2 * 2 * (64 + 16 + 4)) << s.name;
  }
}

// A density step at x = 3/4 in a periodic box, level 3 uniform and level 4
// over x < 1/2: the level-4 cells at x = 0 compare with the coarser level-3
// cells across the step; those at x = 1/2 see coarser cells of their own
// density and stay unflagged.
TEST(GasFlags, DensityJumpsFlagTheCellsThatTouchThem) {
  start_run();
  auto& p = amr_parameters;
  auto& h = hydro_parameters;
  auto& rp = refine_parameters;
  auto& a = amr_commons;
  p.levelmin = 3;
  p.nlevelmax = 5;
  p.ngridmax = 4000;
  init_amr();
  meshtest::refine_uniform(3);
  meshtest::set_flags(3, [](const meshtest::Centre& x) { return x[0] < 0.5; });
  meshtest::refine_level(3);
  gas_arrays();
  fill_interior(4, [](const Pos& x) -> State { return {x[0] < 0.75 ? 1.0 : 2.0, 0.0, 0.0, 0.0, 1.0}; });
  h.err_grad_d = 0.1;

  struct Case {
    int level;
    double r_refine;  // geometric region: a ball of diameter r about (0.5, 0.5, 0.5), or none
    std::function<bool(const Pos&)> flagged;
  };
  auto at = [](const Pos& x, double c) { return std::fabs(x[0] - c) < 1e-9; };
  const Case cases[] = {
      {3, -1.0, [&](const Pos& x) { return at(x, 0.6875) || at(x, 0.8125) || at(x, 0.9375) || at(x, 0.0625); }},
      {4, -1.0, [&](const Pos& x) { return at(x, 0.03125); }},
      {3, 0.5,
       [&](const Pos& x) {
         const double r2 = (x[0] - 0.75) * (x[0] - 0.75) + (x[1] - 0.5) * (x[1] - 0.5) + (x[2] - 0.5) * (x[2] - 0.5);
         return (at(x, 0.6875) || at(x, 0.8125) || at(x, 0.9375)) && r2 < 0.0625;
       }},
  };
  for (const Case& c : cases) {
    rp.r_refine(c.level) = c.r_refine;
    rp.x_refine(c.level) = 0.75;
    rp.y_refine(c.level) = rp.z_refine(c.level) = 0.5;
    // Clear the flags, then mark one cell of every own grid flagged before.
    std::int32_t before = 0, expect_new = 0;
    for (std::int32_t g = a.headl(a.myid, c.level); g != 0; g = a.next(g))
      for (int ind = 1; ind <= 8; ++ind) {
        const bool pre = ind == 1;
        a.flag1(cell_index(ind, g)) = pre ? 1 : 0;
        before += pre;
        if (!pre && c.flagged(centre(g, ind, c.level))) ++expect_new;
      }
    const std::int32_t count = hydro_flag(c.level);
    EXPECT_EQ(count, expect_new) << "level " << c.level;
    std::int32_t got_flags = 0;
    for (std::int32_t g = a.headl(a.myid, c.level); g != 0; g = a.next(g))
      for (int ind = 1; ind <= 8; ++ind) {
        const Pos x = centre(g, ind, c.level);
        const bool want = ind == 1 || c.flagged(x);
        EXPECT_EQ(a.flag1(cell_index(ind, g)), want ? 1 : 0)
            << "level " << c.level << " x " << x[0] << " " << x[1] << " " << x[2];
        got_flags += a.flag1(cell_index(ind, g));
      }
    EXPECT_EQ(got_flags, before + count);
    rp.r_refine(c.level) = -1.0;
  }
  // The finest level and a level without any criterion raise nothing.
  EXPECT_EQ(hydro_flag(5), 0);
  h.err_grad_d = -1.0;
  EXPECT_EQ(hydro_flag(3), 0);
}
