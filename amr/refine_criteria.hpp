// Refinement criteria: the quasi-Lagrangian mass criterion (with its forms of
// the initial build) and the geometric region of each level that restricts
// where the mass and gas criteria may refine.
#pragma once

#include <cstdint>

#include "amr/vectors.hpp"
#include "util/farray.hpp"

namespace korvel {

using VecBool = FArray1<bool, nvector>;

// Adds flags (flag1 = 1) on the own cells of level ilevel that meet the
// criteria (with hydro also the gas criteria) and returns the number of
// newly flagged cells. Nothing happens on the finest level or on a level
// without grids. Collective (ghost refresh).
std::int32_t userflag_fine(int ilevel);

// Mass criterion on the cells ind_cell(1..ncell) of level ilevel: only turns
// ok entries from false to true.
void poisson_refine(const VecInt& ind_cell, VecBool& ok, int ncell, int ilevel);

// Geometric region of level ilevel: xx(1..ncell, 1:3) are cell centres in
// user units; only turns ok entries from true to false. Also used by the gas
// criteria.
void geometry_refine(const VecPos& xx, VecBool& ok, int ncell, int ilevel);

}  // namespace korvel
