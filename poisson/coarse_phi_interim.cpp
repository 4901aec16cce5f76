/*
 * Gives a level's potential a starting value before it is solved. The value comes either from
 * trilinear interpolation of the father cells, extrapolated in time on the second substep, or from
 * the monopole of the whole mass about its centre, taken from multipole sums 1..4. The boundary
 * routine sets the same monopole in the physical-boundary grids of each region. make_initial_phi
 * also zeroes f of the cells it fills.
 */
#include "poisson/coarse_phi_interim.hpp"

#include <algorithm>
#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/nbors_utils.hpp"
#include "hydro/hydro_parameters.hpp"
#include "poisson/poisson_commons.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel::interim {

namespace {

// Cube slots and weights of the trilinear prolongation to child ind: per axis
// 3/4 of the father's row and 1/4 of the row on the child's side, in the order
// of the weights 1, 3, 3, 9, 3, 9, 9, 27 / 64.
int cube_slot(int ind, int j) {
  // A set bit ax of j picks the father's row on that axis (offset 1). A clear bit picks the
  // neighbour on the child's side (offset 0 or 2). For ind 1 (low side on every axis), j 0 gives
  // slot 1 and j 7 gives 1 + 1 + 3 + 9 = 14, the father itself.
  int slot = 1, stride = 1;
  for (int ax = 0; ax < 3; ++ax) {
    const int side = ((ind - 1) >> ax) & 1 ? 1 : -1;
    slot += (((j >> ax) & 1) ? 1 : 1 + side) * stride;
    stride *= 3;
  }
  return slot;
}
double cube_weight(int j) {
  // Each set bit contributes 3/4 and each clear bit 1/4, so the eight weights sum to 1. For
  // example, j 7 gives 27/64.
  double w = 1.0;
  for (int ax = 0; ax < 3; ++ax) w *= ((j >> ax) & 1) ? 0.75 : 0.25;
  return w;
}

// User position of a centre at mesh position x along axis d (1..3).
double user_pos(double x, int d) {
  const auto& p = amr_parameters;
  const int skip = d == 1 ? p.icoarse_min : d == 2 ? p.jcoarse_min : p.kcoarse_min;
  return (x - skip) * amr_commons.scale;
}

// Monopole potential / scale at child ind of grid g of level ilevel; r is
// raised to at least rmin (user units).
double monopole(std::int32_t g, int ind, int ilevel, double rmin) {
  const auto& a = amr_commons;
  const auto& mp = poisson_commons.multipole;
  // mp(2..4) / mp(1) is the centre of mass.
  if (mp(1) == 0.0) return 0.0;  // no mass: no centre, no potential
  const double dx = std::ldexp(1.0, -ilevel);
  double r2 = 0.0;
  for (int d = 1; d <= 3; ++d) {
    const double xx = user_pos(a.xg(g, d) + ((((ind - 1) >> (d - 1)) & 1) - 0.5) * dx, d);
    const double dd = xx - mp(d + 1) / mp(1);
    r2 += dd * dd;
  }
  // rmin keeps r away from zero. For example, a cell at the centre with rmin dx_loc gives -M /
  // dx_loc / scale.
  const double r = std::max(std::sqrt(r2), rmin);
  return -mp(1) / r / a.scale;
}

}  // namespace

void interpol_phi(const VecInt& ind_cell, VecChildren& phi_int, int ncell, int ilevel, int icount) {
  const auto& a = amr_commons;
  const auto& pc = poisson_commons;
  if (icount != 1 && icount != 2) {
    log_all(free_line("icount has bad value"));
    abort_run();
  }
  // The elapsed fraction of the coarse step: 0 on substep 1, and dtnew / dtold on substep 2. For
  // example, dtnew 0.5, dtold 1 and icount 2 give phi + 0.5 (phi - phi_old).
  const double tfrac = a.dtold(ilevel - 1) > 0.0 ? a.dtnew(ilevel) / a.dtold(ilevel - 1) * (icount - 1) : 0.0;
  VecCube cells;
  VecBlock grids;
  get3cubefather(ind_cell, cells, grids, ncell, ilevel);
  for (int ind = 1; ind <= 8; ++ind)
    for (int i = 1; i <= ncell; ++i) {
      double v = 0.0;
      for (int j = 0; j < 8; ++j) {
        std::int32_t c = cells(i, cube_slot(ind, j));
        // A missing neighbour falls back to the father cell itself.
        if (c == 0) c = ind_cell(i);
        v += cube_weight(j) * (pc.phi(c, 1) + tfrac * (pc.phi(c, 1) - pc.phi_old(c, 1)));
      }
      phi_int(i, ind) = v;
    }
}

void make_initial_phi(int ilevel, int icount) {
  const auto& a = amr_commons;
  auto& pc = poisson_commons;
  const Communicator& act = a.active(ilevel);
  for (std::int32_t start = 1; start <= act.ngrid; start += nvector) {
    // The last batch holds whatever remains after full batches of nvector.
    const int ng = std::min<std::int32_t>(nvector, act.ngrid - start + 1);
    VecInt fathers{};
    for (int i = 1; i <= ng; ++i) fathers(i) = a.father(act.igrid(start + i - 1));
    VecChildren phi_int;
    interpol_phi(fathers, phi_int, ng, ilevel, icount);
    for (int ind = 1; ind <= 8; ++ind)
      for (int i = 1; i <= ng; ++i) {
        const std::int32_t c = cell_index(ind, act.igrid(start + i - 1));
        pc.phi(c, 1) = phi_int(i, ind);
        for (int col = 1; col <= 3; ++col) pc.f(c, col) = 0.0;
      }
  }
}

void make_multipole_phi(int ilevel) {
  const auto& a = amr_commons;
  auto& pc = poisson_commons;
  const Communicator& act = a.active(ilevel);
  const bool bounded = hydro_parameters.simple_boundary;
  const double dx_loc = std::ldexp(1.0, -ilevel) * a.scale;
  for (std::int32_t i = 1; i <= act.ngrid; ++i)
    for (int ind = 1; ind <= 8; ++ind)
      pc.phi(cell_index(ind, act.igrid(i)), 1) = bounded ? monopole(act.igrid(i), ind, ilevel, dx_loc) : 0.0;
}

// Sets the same monopole, without a radius floor, in the grids of every boundary region.
void make_boundary_phi(int ilevel) {
  const auto& a = amr_commons;
  auto& pc = poisson_commons;
  if (!hydro_parameters.simple_boundary) return;
  for (int b = 1; b <= hydro_parameters.nboundary; ++b) {
    const Communicator& bd = a.boundary(b, ilevel);
    for (std::int32_t i = 1; i <= bd.ngrid; ++i)
      for (int ind = 1; ind <= 8; ++ind)
        pc.phi(cell_index(ind, bd.igrid(i)), 1) = monopole(bd.igrid(i), ind, ilevel, 0.0);
  }
}

}  // namespace korvel::interim
