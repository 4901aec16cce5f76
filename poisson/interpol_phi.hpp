// Potential of the next coarser level at the child positions of its cells
// (trilinear prolongation over the 3x3x3 cube, extrapolated in time to the
// sub-step), the initial guesses of a solve, and the copy of the potential
// taken before each gravity block. No routine here exchanges data between
// processes: callers refresh ghost copies afterwards.
#pragma once

#include "amr/amr_parameters.hpp"
#include "amr/vectors.hpp"
#include "util/farray.hpp"

namespace korvel {

// (nvector, 1:8): row i, column ind is the value at child ind of father i.
using VecChild = FArray2<double, nvector, twotondim>;

// Prolongation weights (x64) and cube slots per child position, in the order
// corner, edge, edge, face, edge, face, face, father: one factor 3/4 per axis
// for the father's own row and 1/4 for the neighbour row on the child's side.
inline constexpr int prolong_weight64[8] = {1, 3, 3, 9, 3, 9, 9, 27};
inline constexpr int prolong_slot[8][8] = {
    {1, 2, 4, 5, 10, 11, 13, 14},    {3, 2, 6, 5, 12, 11, 15, 14},    {7, 8, 4, 5, 16, 17, 13, 14},
    {9, 8, 6, 5, 18, 17, 15, 14},    {19, 20, 22, 23, 10, 11, 13, 14}, {21, 20, 24, 23, 12, 11, 15, 14},
    {25, 26, 22, 23, 16, 17, 13, 14}, {27, 26, 24, 23, 18, 17, 15, 14}};

// phi copied into phi_old on every grid of the level held here (own, ghost
// and physical-boundary grids).
void save_phi_old(int ilevel);

// phi at the eight children of ncell (<= nvector) cells of level ilevel - 1,
// extrapolated in time by dtnew(ilevel) / dtold(ilevel - 1) of the change
// since phi_old on sub-step icount = 2. Aborts the run on a bad icount.
void interpol_phi(const VecInt& ind_cell, VecChild& phi_int, int ncell, int ilevel, int icount);
// gr_pot copied into gr_pot_old on every grid of the level held here, which
// then counts as saved from a solve.
void save_gr_pot_old(int ilevel);
// The same prolongation of one column of the relativistic potentials, with
// the same time extrapolation from gr_pot_old once the coarser level has
// saved it; and of one column of the sources, with none.
void interpol_gr_pot(const VecInt& ind_cell, VecChild& phi_int, int ncell, int ilevel, int icount, int igrp);
void interpol_gr_mat(const VecInt& ind_cell, VecChild& phi_int, int ncell, int ilevel, int icount, int igrm);

// Guess of a level above levelmin from the coarser level; clears f.
void make_initial_phi(int ilevel, int icount);
// Guess at levelmin: zero, or with physical boundaries the monopole of the
// whole mass about its centre of mass (zero when there is no mass).
void make_multipole_phi(int ilevel);
// pp(i) = -multipole(1) / rr(i), i = 1..ngrid.
void phi_ana(const VecDbl& rr, VecDbl& pp, int ngrid);
// phi at child ind of grids 1..ng of a level of spacing dx: the monopole
// -M / (r scale) of the whole mass about its centre of mass, r no less than
// rmin. The mass must not be zero.
void monopole_phi(const VecInt& grids, int ng, int ind, double dx, double rmin);
// Guess of column igr of gr_pot above levelmin; clears f columns 1, 2 (and 3
// for igr = 1).
void make_initial_gr(int ilevel, int icount, int igr);

}  // namespace korvel
