// Sources of the relativistic equations built from potentials solved earlier
// in the same level step: the tensor contraction of the conformal-factor
// equation, the shift-vector sources and the scalar sources of the U and W
// equations. Each works on the process's own grids of one level.
#pragma once

#include "amr/vectors.hpp"

namespace korvel {

// gr_mat column 1 := A_ij A^ij / (a^2 c)^2 from V (columns 1-3) and U (column 4).
void source_fine_gr_aij_aij(int ilevel, int icount);
// f column 2 := component ivect (1 xx, 2 xy, 3 xz, 4 yy, 5 yz, 6 zz) of the weighted tensor.
void comp_gr_aij(int ilevel, int icount, int ivect);
// Adds the contribution of component ivect (in f column 2) to gr_mat columns 2-4.
void source_fine_gr_vector(int ilevel, int icount, int ivect);
// f column 2 := -(1/4) div V (igr 4) or -(1/4) div B (igr 10).
void source_fine_gr_scalar(int ilevel, int icount, int igr);

// Block kernels of the four level loops, on ngrid (<= nvector) own grids.
void comp_fine_gr_aij_aij(const VecInt& ind_grid, int ngrid, int ilevel, int icount);
void gr_aij_components(const VecInt& ind_grid, int ngrid, int ilevel, int icount, int ivect);
void source_from_gr_mat_vector(const VecInt& ind_grid, int ngrid, int ilevel, int icount, int ivect);
void source_from_gr_pot_scalar(const VecInt& ind_grid, int ngrid, int ilevel, int icount, int igr);

}  // namespace korvel
