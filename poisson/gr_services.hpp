// What the level step calls in the relativistic solver before it exists:
// each routine keeps its final name and arguments and does nothing yet.
#pragma once

#include "poisson/force_fine_gr.hpp"

namespace korvel {

void multigrid_fine_gr(int ilevel, int icount, int igr);

}  // namespace korvel
