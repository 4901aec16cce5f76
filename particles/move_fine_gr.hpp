// Second half kick and drift of the relativistic particles, by force group.
#pragma once

#include "amr/vectors.hpp"

namespace korvel {

// Groups 5 to 9: the second half kick of that group over the level's step;
// group 10: the positions advanced by dtnew(ilevel) (c/w (1 + xi/J)/J^4 v - B
// - grad W), J = 1 - psi/2. Local to the process.
void move_fine_gr(int ilevel, int igrp);
// Kernel for one block of np particles in ng grids.
void move1_gr(const VecInt& ind_grid, const VecInt& ind_part, const VecInt& ind_grid_part, int ng, int np,
              int ilevel, int igrp);

}  // namespace korvel
