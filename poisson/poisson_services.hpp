// What the level step calls in the Newtonian gravity solver: the potential
// by multigrid V-cycles (multigrid_fine.cpp) or conjugate gradients
// (phi_fine_cg.cpp), the guesses and the force.
#pragma once

#include "poisson/boundary_potential.hpp"
#include "poisson/force_fine.hpp"
#include "poisson/interpol_phi.hpp"

namespace korvel {

// Poisson solve of level ilevel by multigrid V-cycles (sub-step icount).
void multigrid_fine(int ilevel, int icount);
// Poisson solve of level ilevel by conjugate gradients (sub-step icount).
void phi_fine_cg(int ilevel, int icount);

}  // namespace korvel
