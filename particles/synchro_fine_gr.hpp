// First half kick of the relativistic particles, by force group.
#pragma once

#include "amr/vectors.hpp"

namespace korvel {

// Kicks the particles of this process's grids of level ilevel with the field
// of group igrp (5 to 9) that f holds, times the group's metric coefficient,
// over half their step; igrp 4 on the initial pass (nstep_coarse = -1) adds
// V + grad U to the velocities instead. Group 6 files the particles at the
// level (levelp).
void synchro_fine_gr(int ilevel, int igrp);
// Kernel for one block of np particles in ng grids.
void sync_gr(const VecInt& ind_grid, const VecInt& ind_part, const VecInt& ind_grid_part, int ng, int np, int ilevel,
             int igrp);

}  // namespace korvel
