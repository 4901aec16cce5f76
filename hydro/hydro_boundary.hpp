// Physical boundaries of the gas: the cells of the boundary grids around a
// non-periodic box take the state of the interior cells facing them, so that
// the Godunov stencils next to a face see a reflecting wall (mirror state
// with the normal momentum reversed), zero-gradient outflow (the interior
// layer copied outward, optionally without inflow) or an imposed state.
#pragma once

#include "amr/vectors.hpp"
#include "hydro/condinit.hpp"

namespace korvel {

// Rewrites the gas state of every cell of this process's boundary grids on
// level ilevel, region by region. Local: callers refresh ghost copies.
void make_boundary_hydro(int ilevel);

// Imposed state of boundary region ibound for ncell cells at x (code units)
// of size dx: the region's state, uniform over it.
void boundana(const VecPos& x, VecVar& u, double dx, int ibound, int ncell);

}  // namespace korvel
