// Prolongation of a cell-centred field from a father cell to its eight
// children with the tensor-product weights 27/9/3/1 over 64 of the 3x3x3
// neighbourhood (the "linear interpolation" operator of Trottenberg,
// Oosterlee & Schueller, Multigrid, 2001, sec. 2.3); the father stands in for
// neighbours that do not exist, so a constant field is kept everywhere and a
// linear one is exact where the cube is complete.
#include "poisson/interpol_phi.hpp"

#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/grid_blocks.hpp"
#include "amr/nbors_utils.hpp"
#include "poisson/gr_commons.hpp"
#include "poisson/gr_potentials.hpp"
#include "poisson/poisson_commons.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

namespace {

void check_icount(int icount) {
  if (icount != 1 && icount != 2) {
    log_all(free_line("icount has bad value"));
    abort_run();
  }
}

// value(c) gives the field at cell c; the result is the weighted cube sum.
template <class Value>
void prolong(const VecInt& ind_cell, VecChild& out, int ncell, int ilevel, Value&& value) {
  if (ncell <= 0) return;
  VecCube cube;
  VecBlock grids;
  get3cubefather(ind_cell, cube, grids, ncell, ilevel);
  // The field at the 27 cells of each cube, read once (the father's value
  // where a cell is missing).
  FArray2<double, nvector, 27> v;
  for (int i = 1; i <= ncell; ++i) {
    const double vf = value(ind_cell(i));
    for (int q = 1; q <= 27; ++q) {
      const std::int32_t c = cube(i, q);
      v(i, q) = c == 0 ? vf : value(c);
    }
  }
  for (int ind = 1; ind <= twotondim; ++ind) {
    for (int i = 1; i <= ncell; ++i) {
      double s = 0.0;
      for (int j = 0; j < 8; ++j) s += prolong_weight64[j] / 64.0 * v(i, prolong_slot[ind - 1][j]);
      out(i, ind) = s;
    }
  }
}

// Position of child ind of grid g in user units, axis d.
inline double child_pos(std::int32_t g, int ind, int d, double dx, double skip) {
  const double off = ((((ind - 1) >> (d - 1)) & 1) - 0.5) * dx;
  return (amr_commons.xg(g, d) + off - skip) * amr_commons.scale;
}

}  // namespace

void save_phi_old(int ilevel) {
  const auto& a = amr_commons;
  auto& pc = poisson_commons;
  auto copy = [&](std::int32_t g) {
    for (int ind = 1; ind <= twotondim; ++ind) {
      const std::int32_t c = iskip(ind) + g;
      pc.phi_old(c, 1) = pc.phi(c, 1);
    }
  };
  for (int icpu = 1; icpu <= a.ncpu; ++icpu)
    for (std::int32_t g = a.headl(icpu, ilevel), n = 0; n < a.numbl(icpu, ilevel); g = a.next(g), ++n) copy(g);
  for (int b = 1; b <= boundary_parameters.nboundary; ++b)
    for (std::int32_t g = a.headb(b, ilevel), n = 0; n < a.numbb(b, ilevel); g = a.next(g), ++n) copy(g);
}

void interpol_phi(const VecInt& ind_cell, VecChild& phi_int, int ncell, int ilevel, int icount) {
  check_icount(icount);
  const auto& a = amr_commons;
  const auto& pc = poisson_commons;
  double tfrac = 0.0;
  if (ilevel > 1 && a.dtold(ilevel - 1) > 0.0) tfrac = a.dtnew(ilevel) / a.dtold(ilevel - 1) * (icount - 1);
  prolong(ind_cell, phi_int, ncell, ilevel, [&](std::int32_t c) {
    const double p = pc.phi(c, 1);
    return p + tfrac * (p - pc.phi_old(c, 1));
  });
}

void save_gr_pot_old(int ilevel) {
  const auto& a = amr_commons;
  auto& g = gr_commons;
  auto copy = [&](std::int32_t grid) {
    for (int col = 1; col <= grpot::count; ++col)
      for (int ind = 1; ind <= twotondim; ++ind) {
        const std::int32_t c = iskip(ind) + grid;
        g.gr_pot_old(c, col) = g.gr_pot(c, col);
      }
  };
  for (int icpu = 1; icpu <= a.ncpu; ++icpu)
    for (std::int32_t grid = a.headl(icpu, ilevel), n = 0; n < a.numbl(icpu, ilevel); grid = a.next(grid), ++n)
      copy(grid);
  for (int b = 1; b <= boundary_parameters.nboundary; ++b)
    for (std::int32_t grid = a.headb(b, ilevel), n = 0; n < a.numbb(b, ilevel); grid = a.next(grid), ++n)
      copy(grid);
  g.gr_pot_old_set(ilevel) = 1;
}

void interpol_gr_pot(const VecInt& ind_cell, VecChild& phi_int, int ncell, int ilevel, int icount, int igrp) {
  check_icount(icount);
  const auto& a = amr_commons;
  const auto& g = gr_commons;
  // The second sub-step of a level lies dtnew(ilevel) after its coarser
  // level's potentials were solved: extrapolate them linearly in time from
  // that level's previous step, as interpol_phi does for phi.
  double tfrac = 0.0;
  if (icount == 2 && ilevel > 1 && ilevel - 1 <= g.gr_pot_old_set.size() && g.gr_pot_old_set(ilevel - 1) != 0 &&
      a.dtold(ilevel - 1) > 0.0)
    tfrac = a.dtnew(ilevel) / a.dtold(ilevel - 1);
  prolong(ind_cell, phi_int, ncell, ilevel, [&](std::int32_t c) {
    const double p = g.gr_pot(c, igrp);
    return p + tfrac * (p - g.gr_pot_old(c, igrp));
  });
}

void interpol_gr_mat(const VecInt& ind_cell, VecChild& phi_int, int ncell, int ilevel, int icount, int igrm) {
  check_icount(icount);
  const auto& g = gr_commons.gr_mat;
  prolong(ind_cell, phi_int, ncell, ilevel, [&](std::int32_t c) { return g(c, igrm); });
}

namespace {

// Guess above levelmin: column col of field from the coarser level through
// interp, and the f columns listed in clear set to zero.
template <class Interp>
void initial_guess(int ilevel, Array2<double>& field, int col, const bool (&clear)[3], Interp&& interp) {
  const auto& a = amr_commons;
  auto& f = poisson_commons.f;
  for_grid_blocks(a.active(ilevel), [&](const VecInt& grids, int ng) {
    VecInt fathers;
    for (int i = 1; i <= ng; ++i) fathers(i) = a.father(grids(i));
    VecChild v;
    interp(fathers, v, ng);
    for (int ind = 1; ind <= twotondim; ++ind) {
      const std::int32_t off = iskip(ind);
      for (int i = 1; i <= ng; ++i) {
        const std::int32_t c = off + grids(i);
        field(c, col) = v(i, ind);
        for (int d = 1; d <= 3; ++d)
          if (clear[d - 1]) f(c, d) = 0.0;
      }
    }
  });
}

}  // namespace

void make_initial_phi(int ilevel, int icount) {
  constexpr bool clear[3] = {true, true, true};
  initial_guess(ilevel, poisson_commons.phi, 1, clear, [&](const VecInt& fa, VecChild& v, int n) {
    interpol_phi(fa, v, n, ilevel, icount);
  });
}

void make_initial_gr(int ilevel, int icount, int igr) {
  const bool clear[3] = {true, true, igr == grpot::vx};
  initial_guess(ilevel, gr_commons.gr_pot, igr, clear, [&](const VecInt& fa, VecChild& v, int n) {
    interpol_gr_pot(fa, v, n, ilevel, icount, igr);
  });
}

void phi_ana(const VecDbl& rr, VecDbl& pp, int ngrid) {
  const double m = poisson_commons.multipole(1);
  for (int i = 1; i <= ngrid; ++i) pp(i) = -m / rr(i);
}

void monopole_phi(const VecInt& grids, int ng, int ind, double dx, double rmin) {
  const auto& p = amr_parameters;
  auto& pc = poisson_commons;
  const double skip[3] = {double(p.icoarse_min), double(p.jcoarse_min), double(p.kcoarse_min)};
  const std::int32_t off = iskip(ind);
  VecDbl rr{}, pp;
  for (int i = 1; i <= ng; ++i) {
    double r2 = 0.0;
    for (int d = 1; d <= 3; ++d) {
      const double x = child_pos(grids(i), ind, d, dx, skip[d - 1]) - pc.multipole(d + 1) / pc.multipole(1);
      r2 += x * x;
    }
    rr(i) = std::max(std::sqrt(r2), rmin);
  }
  phi_ana(rr, pp, ng);
  for (int i = 1; i <= ng; ++i) pc.phi(off + grids(i), 1) = pp(i) / amr_commons.scale;
}

void make_multipole_phi(int ilevel) {
  const auto& a = amr_commons;
  auto& pc = poisson_commons;
  const double dx = std::ldexp(1.0, -ilevel);
  const double dx_loc = dx * a.scale;
  // Without boundaries, or without mass (no centre of mass), the guess is zero.
  const bool monopole = boundary_parameters.simple_boundary && pc.multipole(1) != 0.0;
  for_grid_blocks(a.active(ilevel), [&](const VecInt& grids, int ng) {
    for (int ind = 1; ind <= twotondim; ++ind) {
      if (monopole) {
        monopole_phi(grids, ng, ind, dx, dx_loc);
      } else {
        const std::int32_t off = iskip(ind);
        for (int i = 1; i <= ng; ++i) pc.phi(off + grids(i), 1) = 0.0;
      }
    }
  });
}

}  // namespace korvel
