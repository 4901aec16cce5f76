// Relativistic solve of one mesh level: the ten metric equations, one call
// per equation (multigrid_fine_gr), and the operations only that driver uses.
#pragma once

#include <cstdint>

namespace korvel {

// Solves equation igr (1 to 10) for gr_pot column igr on level ilevel.
// Collective.
void multigrid_fine_gr(int ilevel, int icount, int igr);

// Right-hand side f column 2 of a linear equation: the source column less its
// base-level mean, and the boundary terms where the level ends. Collective
// at levelmin.
void make_fine_bc_rhs_gr_ln(int ilevel, int icount, int igr);
// Sum of gr_mat column igrm over the own cells of the level. Local.
void cmp_source_mean_gr_ln(int ilevel, int igrm, double& src_ln_sum);
// Buffer columns 1-3 (and 5, 6 for the nonlinear equations) of multigrid
// level ilevel set to zero. Local.
void restore_mg_level_gr(std::int32_t ilevel, int igr);
// f columns 1 and 2 of the own cells of the level set to zero. Local.
void restore_amr_level_gr(int ilevel);

}  // namespace korvel
