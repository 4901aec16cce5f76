// Second half kick and drift of the particles of a level.
#pragma once

#include "amr/vectors.hpp"

namespace korvel {

// Kick-and-drift of the particles in this process's grids of level ilevel
// over the level's step dtnew(ilevel). Local to the process.
void move_fine(int ilevel);
// The same while dark matter (static_dm) or stars (static_stars) stay frozen.
void move_fine_static(int ilevel);
// Kernel on one block of at most nvector particles.
void move1(const VecInt& ind_grid, const VecInt& ind_part, const VecInt& ind_grid_part, int ng, int np, int ilevel);

}  // namespace korvel
