// What the level step calls in the Newtonian gravity solver: the potential
// by multigrid V-cycles (multigrid_fine.hpp) or conjugate gradients
// (phi_fine_cg.hpp), the guesses and the force. One include for their
// headers.
#pragma once

#include "poisson/boundary_potential.hpp"
#include "poisson/force_fine.hpp"
#include "poisson/interpol_phi.hpp"
#include "poisson/multigrid_fine.hpp"
#include "poisson/phi_fine_cg.hpp"
