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
#include "amr/boundary_parameters.hpp"
#include "amr/grid_blocks.hpp"
#include "amr/nbors_utils.hpp"
#include "amr/run_state.hpp"
#include "amr/virtual_boundaries.hpp"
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

// Reads column 1 of phi and passes icount to interpol_phi, so coarse values at missing neighbours
// match the level's sub-step.
void gradient_phi(const VecInt& ind_grid, int ngrid, int ilevel, int icount) {
  const auto& phi = poisson_commons.phi;
  five_point_gradient(
      ind_grid, ngrid, ilevel, [&](std::int32_t c) { return phi(c, 1); },
      [&](const VecInt& cells, VecChild& v, int n) { interpol_phi(cells, v, n, ilevel, icount); });
}

double level_force(int ilevel, int icount, int igrp, GradientBlock gradient) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& g = poisson_parameters;
  auto& pc = poisson_commons;
  // dx is 2^-ilevel in box units (level 3 gives 0.125), and dx_loc is that length scaled to
  // physical units.
  const double dx = std::ldexp(1.0, -ilevel);
  const double dx_loc = dx * a.scale;
  const Communicator& own = a.active(ilevel);

  if (g.gravity_type <= 0) {
    // The boundary-cell potential is written before any gradient is taken.
    make_boundary_phi(ilevel);
    for_grid_blocks(own, [&](const VecInt& grids, int ng) { gradient(grids, ng, ilevel, icount, igrp); });
    if (pc.level_force_hook) pc.level_force_hook(ilevel);
  } else {
    const double skip[3] = {double(p.icoarse_min), double(p.jcoarse_min), double(p.kcoarse_min)};
    for_grid_blocks(own, [&](const VecInt& grids, int ng) {
      for (int ind = 1; ind <= twotondim; ++ind) {
        VecPos x, ff{};
        for (int d = 1; d <= 3; ++d) {
          // Each axis bit of ind - 1 shifts the child half a cell from the grid centre. For
          // example, ind 6 has bits 101, giving +dx/2 in x, -dx/2 in y and +dx/2 in z.
          const double off = ((((ind - 1) >> (d - 1)) & 1) - 0.5) * dx;
          for (int i = 1; i <= ng; ++i) x(i, d) = (a.xg(grids(i), d) + off - skip[d - 1]) * a.scale;
        }
        gravana(x, ff, dx_loc, ng);
        for (int d = 1; d <= 3; ++d)
          for (int i = 1; i <= ng; ++i) pc.f(iskip(ind) + grids(i), d) = ff(i, d);
      }
    });
  }
  // Ghost copies are refreshed once all own grids hold their field, one component at a time.
  for (int d = 1; d <= 3; ++d) make_virtual_fine_dp(pc.f, d, ilevel);
  if (boundary_parameters.simple_boundary) make_boundary_force(ilevel);

  // Field energy of the leaf cells and the largest density of the level.
  const double w = -0.5 * dx_loc * dx_loc * dx_loc / fourpi();
  double epot_loc = 0.0, rho_loc = 0.0;
  for (int ind = 1; ind <= twotondim; ++ind) {
    const std::int32_t off = iskip(ind);
    for (std::int32_t i = 1; i <= own.ngrid; ++i) {
      const std::int32_t c = off + own.igrid(i);
      // Only leaf cells add energy, so refined regions are not counted twice. The density maximum
      // covers all own cells.
      if (a.son(c) == 0)
        for (int d = 1; d <= 3; ++d) epot_loc += w * pc.f(c, d) * pc.f(c, d);
      rho_loc = std::max(rho_loc, std::fabs(pc.rho(c, 1)));
    }
  }
  // Both reductions are collective, so every process must reach them.
  const double epot = allreduce(epot_loc, MPI_SUM);
  pc.rho_max(ilevel) = allreduce(rho_loc, MPI_MAX);
  return epot;
}

void force_fine(int ilevel, int icount) {
  if (amr_commons.numbtot(1, ilevel) == 0) return;
  if (amr_parameters.verbose) log(fformat("('   Entering force_fine for level ',I2)", ilevel));
  // The Newtonian force uses group 0, and its gradient ignores the group argument.
  run_state.epot_tot += level_force(ilevel, icount, 0, [](const VecInt& grids, int ng, int l, int ic, int) {
    gradient_phi(grids, ng, l, ic);
  });
}

}  // namespace korvel
