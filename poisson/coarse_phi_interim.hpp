// Interim potential of the next coarser level for the solvers: the 27-cell
// trilinear interpolation of a father's potential to its children (with the
// time extrapolation of a second sub-step), the initial guesses of a level,
// and the monopole potential of physical-boundary cells. They stand in for
// the gravity-guess and boundary routines until those are part of the code,
// and follow the same rules, so the solvers can switch to them unchanged.
#pragma once

#include <cstdint>

#include "amr/vectors.hpp"
#include "util/farray.hpp"

namespace korvel::interim {

// phi_int(i, ind): potential at child ind of level-(ilevel-1) cell ind_cell(i),
// i = 1..ncell (<= nvector); icount 1 or 2 is the sub-step of level ilevel.
using VecChildren = FArray2<double, nvector, 8>;
void interpol_phi(const VecInt& ind_cell, VecChildren& phi_int, int ncell, int ilevel, int icount);
// Guess of a level above levelmin from the coarser level; clears f(:, 1:3).
void make_initial_phi(int ilevel, int icount);
// Guess at levelmin: 0, or with physical boundaries the monopole potential.
void make_multipole_phi(int ilevel);
// Monopole potential in the cells of the level's physical-boundary grids.
void make_boundary_phi(int ilevel);

}  // namespace korvel::interim
