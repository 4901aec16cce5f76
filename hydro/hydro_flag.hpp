// Gas refinement criteria: relative jumps of density, pressure and velocity
// between a cell and its face neighbours, and the Jeans length in cells
// (Truelove et al. 1997, ApJ 489, L179: a self-gravitating flow needs its
// Jeans length resolved by a few cells to avoid artificial fragmentation).
#pragma once

#include <cstdint>

#include "amr/refine_criteria.hpp"
#include "amr/vectors.hpp"
#include "hydro/condinit.hpp"

namespace korvel {

// Raises flag1 of the own cells of level ilevel that meet a gas criterion,
// inside the level's geometric region when it has one, and returns the number
// of cells newly flagged. Local: the caller refreshes flag1 across processes.
std::int32_t hydro_flag(int ilevel);

// Gradient tests along one direction for nn cells: ug, um, ud hold the
// conserved states of the lower neighbour, the cell and the upper neighbour
// (converted in place to primitive values). Sets ok for cells whose relative
// jump exceeds a threshold; never clears it.
void hydro_refine(VecVar& ug, VecVar& um, VecVar& ud, VecBool& ok, int nn);

// Jeans test: sets ok for the listed cells of level ilevel whose Jeans length
// spans at most jeans_refine(ilevel) cells. Cells already ok are skipped.
void jeans_length_refine(const VecInt& ind_cell, VecBool& ok, int ncell, int ilevel);

// Zoom-variable test of the initial build: sets ok for the listed cells whose
// ratio of gas column ivar_refine to the density exceeds var_cut_refine.
// Cells already ok are skipped.
void zoom_refine(const VecInt& ind_cell, VecBool& ok, int ncell);

// Quasi-Lagrangian test on the gas alone: sets ok for the listed cells of
// level ilevel whose gas mass, in units of mass_sph, reaches m_refine(ilevel).
// Cells already ok are skipped.
void gas_mass_refine(const VecInt& ind_cell, VecBool& ok, int ncell, int ilevel);

}  // namespace korvel
