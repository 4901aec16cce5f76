// Gravitational acceleration of a level: minus the fourth-order gradient of
// the solved potential, or an analytic field (constant, softened point mass)
// when the run has no self-gravity; the analytic halo density added to the
// source; and the level's potential-energy and density-maximum diagnostics.
#pragma once

#include <cmath>
#include <cstdint>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/nbors_utils.hpp"
#include "amr/vectors.hpp"
#include "poisson/gravana.hpp"
#include "poisson/interpol_phi.hpp"
#include "poisson/poisson_commons.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

// 4 pi, or 1.5 omega_m aexp in comoving units.
double fourpi();

// f of the level's own cells (ghost copies refreshed, boundary cells filled),
// epot_tot += the level's potential energy, rho_max(ilevel) = max |rho|.
// Collective.
void force_fine(int ilevel, int icount);
// f = -grad phi of the eight cells of ngrid own grids of the level, with the
// coarser level's potential where the level's stencil leaves its grids.
void gradient_phi(const VecInt& ind_grid, int ngrid, int ilevel, int icount);

// The force of one block of grids (ind_grid, ngrid, ilevel, icount, igrp).
using GradientBlock = void (*)(const VecInt&, int, int, int, int);
// What the Newtonian and the relativistic force share: the field of every
// own grid from gradient (or the analytic field with gravity_type >= 1), the
// sink pull, the ghost refresh of f, the boundary force, rho_max(ilevel);
// returns the level's field energy, summed over all processes. Collective.
double level_force(int ilevel, int icount, int igrp, GradientBlock gradient);

// f(cell, d) = -d_d q on the eight cells of ngrid grids of level ilevel by
// the five-point difference a (q(-1) - q(+1)) - b (q(-2) - q(+2)), a = (2/3)/dx,
// b = (1/12)/dx, exact for polynomials up to fourth degree (Abramowitz &
// Stegun 1964, 25.3.6). value(cell) reads q; where the stencil leaves the
// level, interp(cells, out, n) gives q prolonged to the children of the
// missing grids' father-level cells.
template <class Value, class Interp>
void five_point_gradient(const VecInt& ind_grid, int ngrid, int ilevel, Value&& value, Interp&& interp);

}  // namespace korvel

// ---------------------------------------------------------------------------

namespace korvel {

template <class Value, class Interp>
void five_point_gradient(const VecInt& ind_grid, int ngrid, int ilevel, Value&& value, Interp&& interp) {
  const auto& a = amr_commons;
  auto& f = poisson_commons.f;
  const double dx = std::ldexp(1.0, -ilevel);
  const double ca = (2.0 / 3.0) / dx, cb = (1.0 / 12.0) / dx;

  // Same-level neighbour grids across the six faces (0 where missing).
  VecNbor igridn;
  getnborgrids(ind_grid, igridn, ngrid);

  // Coarse values at the children of the neighbour cells whose grid is
  // missing (only above levelmin: that level has all its neighbours).
  VecChild coarse[twondim];
  for (int k = 1; k <= twondim; ++k) {
    VecInt cells, rows;
    int n = 0;
    for (int i = 1; i <= ngrid; ++i) {
      if (igridn(i, k) != 0) continue;
      const std::int32_t c = a.nbor(ind_grid(i), k);
      if (c == 0) {
        log_all(free_line("gradient: grid", ind_grid(i), "of level", ilevel, "has no neighbour cell across face", k));
        abort_run();
      }
      cells(++n) = c;
      rows(n) = i;
    }
    if (n == 0) continue;
    VecChild v;
    interp(cells, v, n);
    for (int ind = 1; ind <= twotondim; ++ind)
      for (int m = 1; m <= n; ++m) coarse[k - 1](rows(m), ind) = v(m, ind);
  }

  // Blocks whose six neighbours all exist (every block at levelmin) read
  // the level alone, without a test per value.
  bool whole = true;
  for (int k = 1; k <= twondim; ++k)
    for (int i = 1; i <= ngrid; ++i) whole = whole && igridn(i, k) != 0;

  for (int ind = 1; ind <= twotondim; ++ind) {
    const int bits = ind - 1;
    for (int d = 1; d <= 3; ++d) {
      const int axis_bit = 1 << (d - 1);
      const int c = (bits >> (d - 1)) & 1;
      const int kminus = 2 * d - 1, kplus = 2 * d;
      // Child positions along the axis with the other coordinates kept.
      const int ind0 = 1 + (bits & ~axis_bit), ind1 = 1 + (bits | axis_bit);
      if (whole) {
        // The nearer point lies in the own grid on one side and in the
        // neighbour grid on the other.
        const std::int32_t s0 = iskip(ind0), s1 = iskip(ind1), s = iskip(ind);
        const std::int32_t* gm = &igridn(1, kminus);
        const std::int32_t* gp = &igridn(1, kplus);
        const std::int32_t* g0 = &igridn(1, 0);
        if (c == 1) {
          for (int i = 0; i < ngrid; ++i) {
            const double pm1 = value(s0 + g0[i]), pp1 = value(s0 + gp[i]);
            const double pm2 = value(s + gm[i]), pp2 = value(s + gp[i]);
            f(s + g0[i], d) = ca * (pm1 - pp1) - cb * (pm2 - pp2);
          }
        } else {
          for (int i = 0; i < ngrid; ++i) {
            const double pm1 = value(s1 + gm[i]), pp1 = value(s1 + g0[i]);
            const double pm2 = value(s + gm[i]), pp2 = value(s + gp[i]);
            f(s + g0[i], d) = ca * (pm1 - pp1) - cb * (pm2 - pp2);
          }
        }
        continue;
      }
      for (int i = 1; i <= ngrid; ++i) {
        const std::int32_t gm = igridn(i, kminus), gp = igridn(i, kplus), g0 = ind_grid(i);
        auto at = [&](std::int32_t g, int k, int child) {
          return g != 0 ? value(iskip(child) + g) : coarse[k - 1](i, child);
        };
        const double pm1 = c == 1 ? value(iskip(ind0) + g0) : at(gm, kminus, ind1);
        const double pp1 = c == 0 ? value(iskip(ind1) + g0) : at(gp, kplus, ind0);
        const double pm2 = at(gm, kminus, ind);
        const double pp2 = at(gp, kplus, ind);
        f(iskip(ind) + g0, d) = ca * (pm1 - pp1) - cb * (pm2 - pp2);
      }
    }
  }
}

}  // namespace korvel
