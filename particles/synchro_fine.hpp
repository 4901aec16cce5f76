// First half kick of the kick-drift-kick leapfrog (Hockney & Eastwood 1988,
// sec. 4-4): every particle of the level's own grids gets half a step of the
// force interpolated to it by cloud-in-cell.
#pragma once

#include "amr/vectors.hpp"

namespace korvel {

// gr2 (relativistic runs with the Newtonian predictor, after the relativistic
// deposit): the step is negated, taking the predictor's kick back.
void synchro_fine(int ilevel, bool gr2 = false);
// The same while dark matter (static_dm) or stars (static_stars) stay frozen.
void synchro_fine_static(int ilevel, bool gr2 = false);
// Half a step of the forces ff (the force itself in a static run) on the np
// particles ind_part, each with the step of the level it was last kicked on;
// backwards negates the step.
void half_kick(const VecInt& ind_part, int np, int ilevel, const VecPos& ff, bool backwards);
// Kick kernel for one block of np particles in ng grids.
void sync(const VecInt& ind_grid, const VecInt& ind_part, const VecInt& ind_grid_part, int ng, int np, int ilevel,
          bool gr2 = false);

}  // namespace korvel
