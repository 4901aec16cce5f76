// What the level step calls in the relativistic solver: the solve of one of
// the ten metric equations on a level, and the forces of a force group.
#pragma once

#include "poisson/force_fine_gr.hpp"

namespace korvel {

void multigrid_fine_gr(int ilevel, int icount, int igr);

}  // namespace korvel
