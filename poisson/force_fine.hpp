// Gravitational acceleration of a level: minus the fourth-order gradient of
// the solved potential, or an analytic field (constant, softened point mass)
// when the run has no self-gravity; the analytic halo density added to the
// source; and the level's potential-energy and density-maximum diagnostics.
#pragma once

#include "amr/amr_parameters.hpp"
#include "amr/vectors.hpp"
#include "poisson/gravana.hpp"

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

}  // namespace korvel
