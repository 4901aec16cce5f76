// Acceleration from the potential by the five-point centred difference
// f = -(8 (phi(+1) - phi(-1)) - (phi(+2) - phi(-2))) / (12 dx), exact for
// polynomials up to fourth degree (Abramowitz & Stegun 1964, 25.3.6); where
// the stencil leaves the level, the coarser level's potential prolonged to
// the missing cells stands in.
#include "poisson/force_fine.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "amr/amr_commons.hpp"
#include "amr/grid_blocks.hpp"
#include "amr/nbors_utils.hpp"
#include "amr/run_state.hpp"
#include "amr/virtual_boundaries.hpp"
#include "hydro/hydro_parameters.hpp"
#include "pm/sink_services.hpp"
#include "poisson/boundary_potential.hpp"
#include "poisson/interpol_phi.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

double fourpi() {
  const auto& a = amr_commons;
  return amr_parameters.cosmo ? 1.5 * a.omega_m * a.aexp : 4.0 * std::numbers::pi;
}

void gradient_phi(const VecInt& ind_grid, int ngrid, int ilevel, int icount) {
  const auto& a = amr_commons;
  auto& pc = poisson_commons;
  const double dx = std::ldexp(1.0, -ilevel);
  const double ca = (2.0 / 3.0) / dx, cb = (1.0 / 12.0) / dx;

  // Same-level neighbour grids across the six faces (0 where missing).
  VecNbor igridn;
  getnborgrids(ind_grid, igridn, ngrid);

  // Coarse potential at the children of the neighbour cells whose grid is
  // missing (only above levelmin: that level has all its neighbours).
  VecChild coarse[twondim];
  {
    for (int k = 1; k <= twondim; ++k) {
      VecInt cells, rows;
      int n = 0;
      for (int i = 1; i <= ngrid; ++i) {
        if (igridn(i, k) != 0) continue;
        const std::int32_t c = a.nbor(ind_grid(i), k);
        if (c == 0) {
          log_all(free_line("gradient_phi: grid", ind_grid(i), "of level", ilevel, "has no neighbour cell across face", k));
          abort_run();
        }
        cells(++n) = c;
        rows(n) = i;
      }
      if (n == 0) continue;
      VecChild v;
      interpol_phi(cells, v, n, ilevel, icount);
      for (int ind = 1; ind <= twotondim; ++ind)
        for (int m = 1; m <= n; ++m) coarse[k - 1](rows(m), ind) = v(m, ind);
    }
  }

  for (int ind = 1; ind <= twotondim; ++ind) {
    const int bits = ind - 1;
    for (int d = 1; d <= 3; ++d) {
      const int axis_bit = 1 << (d - 1);
      const int c = (bits >> (d - 1)) & 1;
      const int kminus = 2 * d - 1, kplus = 2 * d;
      // Child positions along the axis with the other coordinates kept.
      const int ind0 = 1 + (bits & ~axis_bit), ind1 = 1 + (bits | axis_bit);
      const int indc = ind;
      for (int i = 1; i <= ngrid; ++i) {
        const std::int32_t gm = igridn(i, kminus), gp = igridn(i, kplus), g0 = ind_grid(i);
        auto at = [&](std::int32_t g, int k, int child) {
          return g != 0 ? pc.phi(iskip(child) + g, 1) : coarse[k - 1](i, child);
        };
        const double pm1 = c == 1 ? pc.phi(iskip(ind0) + g0, 1) : at(gm, kminus, ind1);
        const double pp1 = c == 0 ? pc.phi(iskip(ind1) + g0, 1) : at(gp, kplus, ind0);
        const double pm2 = at(gm, kminus, indc);
        const double pp2 = at(gp, kplus, indc);
        pc.f(iskip(ind) + g0, d) = ca * (pm1 - pp1) - cb * (pm2 - pp2);
      }
    }
  }
}

void force_fine(int ilevel, int icount) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& g = poisson_parameters;
  auto& pc = poisson_commons;
  if (a.numbtot(1, ilevel) == 0) return;
  if (p.verbose) log(fformat("('   Entering force_fine for level ',I2)", ilevel));

  const double dx = std::ldexp(1.0, -ilevel);
  const double dx_loc = dx * a.scale;
  const Communicator& own = a.active(ilevel);

  if (g.gravity_type <= 0) {
    make_boundary_phi(ilevel);
    for_grid_blocks(own, [&](const VecInt& grids, int ng) { gradient_phi(grids, ng, ilevel, icount); });
    if (p.sink) f_gas_sink(ilevel);
  } else {
    const double skip[3] = {double(p.icoarse_min), double(p.jcoarse_min), double(p.kcoarse_min)};
    for_grid_blocks(own, [&](const VecInt& grids, int ng) {
      for (int ind = 1; ind <= twotondim; ++ind) {
        VecPos x, ff{};
        for (int d = 1; d <= 3; ++d) {
          const double off = ((((ind - 1) >> (d - 1)) & 1) - 0.5) * dx;
          for (int i = 1; i <= ng; ++i) x(i, d) = (a.xg(grids(i), d) + off - skip[d - 1]) * a.scale;
        }
        gravana(x, ff, dx_loc, ng);
        for (int d = 1; d <= 3; ++d)
          for (int i = 1; i <= ng; ++i) pc.f(iskip(ind) + grids(i), d) = ff(i, d);
      }
    });
  }
  for (int d = 1; d <= 3; ++d) make_virtual_fine_dp(pc.f, d, ilevel);
  if (hydro_parameters.simple_boundary) make_boundary_force(ilevel);

  // Potential energy of the leaf cells and the largest density of the level.
  const double w = -0.5 * dx_loc * dx_loc * dx_loc / fourpi();
  double epot_loc = 0.0, rho_loc = 0.0;
  for (int ind = 1; ind <= twotondim; ++ind) {
    const std::int32_t off = iskip(ind);
    for (std::int32_t i = 1; i <= own.ngrid; ++i) {
      const std::int32_t c = off + own.igrid(i);
      if (a.son(c) == 0)
        for (int d = 1; d <= 3; ++d) epot_loc += w * pc.f(c, d) * pc.f(c, d);
      rho_loc = std::max(rho_loc, std::fabs(pc.rho(c, 1)));
    }
  }
  run_state.epot_tot += allreduce(epot_loc, MPI_SUM);
  pc.rho_max(ilevel) = allreduce(rho_loc, MPI_MAX);
}

}  // namespace korvel
