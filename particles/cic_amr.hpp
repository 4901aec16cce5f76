// Cloud-in-cell deposit of a block of particles onto the cells of one level:
// mass density, the density of non-star particles at cic_levelmax, the
// refinement mass, and in relativistic runs the energy, momentum and stress
// sources. The driver zeroes the targets first and sums ghost cells into
// their owners afterwards.
#pragma once

#include "amr/vectors.hpp"

namespace korvel {

// np particles ind_part(1..np) held in ng grids whose father cells are
// ind_cell(1..ng); ind_grid_part(j) is the grid entry of particle j and
// x0(g, :) the lower corner of grid g's 3x3x3 father block (xg - 3 dx).
// With gr and gr2 the relativistic sources are deposited. A particle
// outside its block ends the run before anything is deposited.
void cic_amr(const VecInt& ind_cell, const VecInt& ind_part, const VecInt& ind_grid_part, const VecPos& x0,
             int ng, int np, int ilevel, bool gr2);

// The gas of the eight cells of ngrid grids of the level as pseudo-particles:
// mass unew(c, 1) at the centre of mass unew(c, 2:4) / unew(c, 1); at
// levelmin the cells' moments are added to multipole.
void cic_cell(const VecInt& ind_grid, int ngrid, int ilevel);

}  // namespace korvel
