// What the level step calls in the Newtonian gravity solver. The solvers
// themselves (multigrid, conjugate gradient) keep their final names and
// arguments and do nothing yet.
#pragma once

#include "poisson/boundary_potential.hpp"
#include "poisson/force_fine.hpp"
#include "poisson/interpol_phi.hpp"

namespace korvel {

void multigrid_fine(int ilevel, int icount);
void phi_fine_cg(int ilevel, int icount);

}  // namespace korvel
