// The matter density rho rebuilt for the clump finder from the gas and the
// particles alone (cloud-in-cell, Hockney & Eastwood 1988, ch. 5), without
// the side work of the gravity solver's deposit.
#pragma once

#include "amr/vectors.hpp"

namespace korvel {

// Rebuilds rho of level ilevel (collective): at levelmin first the gas of
// every level from its cell moments, then the particles of the level's
// grids (only stars younger than age_cut_clfind when that is positive and
// stars are on), with the ghost sums. Nothing without poisson or grids.
void rho_only(int ilevel);
// The particle deposit of the level's grids held here (local).
void rho_only_level(int ilevel);
// Cloud-in-cell deposit into rho of np particles of ng grids (father cells
// ind_cell, father-block corners x0); a particle outside its block prints
// "problem in cic_only" and ends the run.
void cic_only(const VecInt& ind_cell, const VecInt& ind_part, const VecInt& ind_grid_part, const VecPos& x0, int ng,
              int np, int ilevel);
// Triangular-shaped-cloud twin of cic_only (not called by the run): 27
// cells per particle; a particle outside 1..5 cells of its block is skipped.
void tsc_only(const VecInt& ind_cell, const VecInt& ind_part, const VecInt& ind_grid_part, const VecPos& x0, int ng,
              int np, int ilevel);

}  // namespace korvel
