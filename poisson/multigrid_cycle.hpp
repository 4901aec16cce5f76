// One multigrid cycle for every elliptic equation of the gravity solvers: the
// hierarchy of temporary coarser levels beneath the solved level (its masks,
// coarsest relaxed level and scan flags), the V-cycle loop with its
// convergence and safe-mode rules, the recursion over the coarse levels, and
// the release of the hierarchy. What differs between the Newtonian potential
// and the ten relativistic potentials is an equation record: its kernels on
// the solved and coarse levels, whether the coarse levels carry the full
// approximation of the solution (nonlinear equations) or only a correction,
// and its fixed settings (tolerance, cycle limit, sweep counts) as data.
//
// Method: V-cycles of red-black Gauss-Seidel smoothing, the correction scheme
// for linear and the full-approximation scheme for nonlinear operators
// (Brandt 1977, Math. Comp. 31, 333; Trottenberg, Oosterlee & Schueller 2001,
// Multigrid, ch. 2 and sect. 5.3).
//
// Exchanges. A sweep pair is red sweep, refresh of the relaxed field, black
// sweep, refresh. Residuals and restricted right-hand sides are read only at
// own rows (norm, restriction, smoothing), so they are completed by the
// reverse sum alone and never refreshed forwards; the restricted solution
// of the full-approximation scheme is read at neighbours and is.
#pragma once

#include <cstdint>
#include <vector>

namespace korvel {

// Kernels take the level (solved or multigrid) and the equation number
// (0 for the Newtonian potential).
struct MgEquation {
  int igr = 0;
  // Fixed settings.
  int max_cycles = 10;
  double epsilon = 1e-4;
  double err_floor = 0.0;         // added to the first residual norm in the error's denominator
  int fine_pre = 2, fine_post = 2;       // sweep pairs on the solved level
  int coarse_pre = 2, coarse_post = 2;   // on a multigrid level above the coarsest
  int coarsest = 4;                      // on the coarsest relaxed level
  bool full_approximation = false;       // coarse levels carry the solution (nonlinear)

  // Solved level.
  void (*fine_sweep)(int ilevel, bool red, int igr) = nullptr;
  void (*refresh_fine)(int ilevel, int igr) = nullptr;   // ghost copies of the solution
  // Optional: the ghost copies of one colour that the level's stencils read,
  // after a half sweep of it (refresh_fine then ends the solve).
  void (*refresh_fine_colour)(int ilevel, int igr, bool red) = nullptr;
  void (*after_fine_pair)(int ilevel, int igr) = nullptr;  // optional
  double (*fine_residual)(int ilevel, int igr) = nullptr;  // local sum of r^2 over solved cells
  void (*fine_restrict_residual)(int ilevel, int igr) = nullptr;
  void (*fine_restrict_solution)(int ilevel, int igr) = nullptr;  // full approximation only
  void (*fine_correct)(int ilevel, int igr) = nullptr;
  // Optional single passes of the correction scheme: the residual restricted
  // into level ilevel - 1 as it is computed (returns fine_residual's sum),
  // and the sum alone after post-smoothing, where no kernel reads the
  // residual before the next one.
  double (*fine_residual_restrict)(int ilevel, int igr) = nullptr;
  double (*fine_residual_norm)(int ilevel, int igr) = nullptr;
  // Optional: a red and a black sweep in one pass, where the level needs no
  // refresh between them; returns false (having done nothing) where it cannot,
  // and the two sweeps and their refreshes run as usual.
  bool (*fine_sweep_pair)(int ilevel, int igr) = nullptr;
  // Optional, correction scheme, where the level needs no refresh between
  // sweeps and there is no after_fine_pair: the last sweep pair of a
  // smoothing and the residual pass after it together, the residual
  // restricted into level ilevel - 1 (restrict set: after pre-smoothing, as
  // fine_residual_restrict) or its sum alone (after post-smoothing, as
  // fine_residual_norm); returns the local sum of r^2.
  double (*fine_pair_residual)(int ilevel, int igr, bool restrict) = nullptr;
  // Optional, where the level needs no refresh between sweeps and there is
  // no after_fine_pair: fine_correct and the first sweep pair of the
  // post-smoothing together.
  void (*fine_correct_pair)(int ilevel, int igr) = nullptr;

  // Multigrid levels.
  void (*coarse_sweep)(std::int32_t L, bool safe, bool red, int igr) = nullptr;
  void (*after_coarse_pair)(std::int32_t L, int igr) = nullptr;  // optional
  void (*coarse_residual)(std::int32_t L, int igr) = nullptr;
  void (*coarse_restrict_residual)(std::int32_t L) = nullptr;
  void (*coarse_restrict_solution)(std::int32_t L) = nullptr;  // full approximation only
  void (*coarse_rhs)(std::int32_t L, int igr) = nullptr;       // full approximation only
  void (*coarse_correct)(std::int32_t L) = nullptr;
  // Optional, correction scheme: coarse_residual and coarse_restrict_residual
  // in one pass.
  void (*coarse_residual_restrict)(std::int32_t L, int igr) = nullptr;
  // Optional: as fine_sweep_pair.
  bool (*coarse_sweep_pair)(std::int32_t L, bool safe, int igr) = nullptr;

  // Log lines (optional): after each cycle, when safe mode is switched on,
  // and on entering and leaving a multigrid level.
  void (*report_cycle)(int iter, double err, int igr) = nullptr;
  void (*report_safe_mode)(int ilevel) = nullptr;
  void (*trace_coarse)(std::int32_t L, bool coarsest, bool leaving, int igr) = nullptr;
};

// State of the cycle kept with the hierarchy.
struct MgCycleCommons {
  // Per multigrid level L (entry L), 1 where a restriction into L reaches,
  // on some process, a row held as a copy of another process's grid: only
  // then do the restricted sums need their reverse exchange. Elsewhere
  // every copy holds the zero it was cleared to, and adding zeros to sums
  // that started from +0 changes no bit.
  std::vector<int> reverse_needed;
};

inline MgCycleCommons mg_cycle_commons;

// Whether restrictions into multigrid level L of the current hierarchy need
// their reverse exchange (always on a level held whole, which sums over
// the processes instead).
bool mg_reverse_needed(std::int32_t L);

struct MgSolveResult {
  int cycles = 0;
  double err = 0.0;
  bool converged = false;
};

// Mask of the solved level, multigrid levels ilevel-1 .. 1 with their masks,
// the coarsest relaxed level (never below lowest_coarsest) and the scan flags.
// The hierarchy an earlier solve left is taken up again when it was built
// for the same level, lowest_coarsest and replicate_max (the largest
// coarse level held whole, in grids) from the same mesh, and freed
// otherwise. Collective.
void mg_build_hierarchy(int ilevel, std::int32_t lowest_coarsest, long replicate_max);
// Ends the use of the current hierarchy, if any: the grids' lookup_mg is
// restored, the levels are kept for mg_build_hierarchy. Local.
void mg_release_hierarchy();
// Also frees the kept levels. Local.
void mg_free_hierarchy();

// V-cycles on the solved level ilevel until the residual has fallen by
// eq.epsilon or eq.max_cycles have run. The right-hand side, mask and
// hierarchy are set. Collective.
MgSolveResult mg_solve(const MgEquation& eq, int ilevel);
// One V-cycle on multigrid level L and below, whose right-hand side is set and
// whose column 1 holds its starting value. Collective.
void recursive_multigrid_coarse(const MgEquation& eq, std::int32_t L, bool safe);

}  // namespace korvel
