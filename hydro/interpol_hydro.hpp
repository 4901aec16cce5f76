// Gas of new cells from their father and its face neighbours, and the gas of
// refined cells from their children.
#pragma once

#include <cstdint>

#include "amr/amr_parameters.hpp"
#include "hydro/hydro_parameters.hpp"

namespace korvel {

// u1[ivar][j][i]: the father (j = 0) and its face neighbours -x, +x, -y, +y,
// -z, +z (j = 1..6) of batch slot i; u2[ivar][ind-1][i]: the conserved state
// of child ind of father i. ivar 0..4 are the columns of uold.
struct InterpBlock {
  double u1[nvar][7][nvector];
  double u2[nvar][8][nvector];
};

// Fills u2 for slots 0..nn-1 with the slope rule interpol_type and the
// variables interpol_var; converts u1 in place when interpol_var is 1 or 2.
void interpol_hydro(InterpBlock& b, int nn);

// The children of new cells: interpol_hydro, after which a child whose
// specific internal energy comes out below the floor of the gas update, or,
// under a father with more kinetic than thermal energy, below every cell of
// the father's stencil, takes its father's (at least the floor's).
void interpol_new_children(InterpBlock& b, int nn);

// Slope rules on one variable: a[j][i] the seven stencil values, w[idim][i]
// the change across one child cell along each axis.
void compute_limiter_minmod(const double (&a)[7][nvector], double (&w)[3][nvector], int nn);
void compute_central(const double (&a)[7][nvector], double (&w)[3][nvector], int nn);
void compute_limiter_central(const double (&a)[7][nvector], double (&w)[3][nvector], int nn);

// Fills the gas of the cells of new grids newg (refining cells fcell) by
// interpolation from the fathers' neighbourhoods: the creation hook of uold.
void interpol_new_cells(const std::int32_t* newg, const std::int32_t* fcell, int nn);

// Restricts the children of the given refined own cells into them.
void upl(const std::int32_t* ind_cell, int ncell);
// Gas of the refined own cells of level ilevel replaced by the mean of their
// children.
void upload_fine(int ilevel);

}  // namespace korvel
