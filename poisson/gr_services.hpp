// What the level step calls in relativistic gravity: the solve of one of the
// ten metric equations on a level, and the field of one force group.
#pragma once

#include "poisson/force_fine_gr.hpp"

namespace korvel {

// Solves equation igr (1 to 10) for gr_pot column igr on level ilevel.
// Collective.
void multigrid_fine_gr(int ilevel, int icount, int igr);

}  // namespace korvel
