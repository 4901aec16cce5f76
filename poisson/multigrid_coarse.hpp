// Multigrid on the temporary coarser levels of a solve: scan flags,
// residual, smoother, restriction and prolongation of the correction
// equation (the recursion over the levels is multigrid_cycle's). igr is the relativistic
// equation number (1..10), 0 for the Newtonian solver; it matters only in
// the relativistic initial-conditions pass.
#pragma once

#include <cstdint>

namespace korvel {

void set_scan_flag_coarse(std::int32_t ilevel);
void cmp_residual_mg_coarse(std::int32_t ilevel, int igr = 0);
// The residual restricted into level ilevel - 1 as it is computed (that of
// whole grids is not stored).
void cmp_residual_restrict_mg_coarse(std::int32_t ilevel, int igr = 0);
void gauss_seidel_mg_coarse(std::int32_t ilevel, bool safe, bool redstep, int igr = 0);
// A red and a black sweep in one pass where level ilevel is in lattice order
// (returns false and does nothing elsewhere).
bool gauss_seidel_pair_mg_coarse(std::int32_t ilevel, bool safe, int igr = 0);
void restrict_mask_coarse_reverse(std::int32_t ifinelevel);
void restrict_residual_coarse_reverse(std::int32_t ifinelevel);
void interpolate_and_correct_coarse(std::int32_t ifinelevel);

// The kernels of a linear equation on a multigrid level, as the cycle's
// operations take them (MgCoarseOps): the seven-point Poisson operator.
struct MgCoarseLinear {
  static void sweep(std::int32_t L, bool safe, bool red, int igr) { gauss_seidel_mg_coarse(L, safe, red, igr); }
  static bool sweep_pair(std::int32_t L, bool safe, int igr) { return gauss_seidel_pair_mg_coarse(L, safe, igr); }
  static void residual_restrict(std::int32_t L, int igr) { cmp_residual_restrict_mg_coarse(L, igr); }
  static void correct(std::int32_t L) { interpolate_and_correct_coarse(L); }
};

}  // namespace korvel
