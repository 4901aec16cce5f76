// Gas time step of a level and the gravity kick of the gas.
#pragma once

#include "amr/amr_parameters.hpp"
#include "hydro/hydro_parameters.hpp"

namespace korvel {

// Half kick of gravity on the gas of the level (dteff).
void synchro_hydro_fine(int ilevel, double dteff);
// The gas Courant limit of the level's time step, and the level's gas mass
// and energy sums.
void courant_fine(int ilevel);
// The gas limit of the time step of ncell gathered cells (uu: the columns of
// uold, gg: acceleration), dx the cell size in user units.
double cmpdt(double (&uu)[nvar][nvector], const double (&gg)[3][nvector], double dx, int ncell);

}  // namespace korvel
