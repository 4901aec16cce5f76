// One multigrid cycle for every elliptic equation of the gravity solvers: the
// hierarchy of temporary coarser levels beneath the solved level (its masks,
// coarsest relaxed level and scan flags), the V-cycle loop with its
// convergence and safe-mode rules, the recursion over the coarse levels, and
// the release of the hierarchy. What differs between the Newtonian potential
// and the ten relativistic potentials is an equation record: a few
// operations on the solved and coarse levels (smoothing with the residual
// and its restriction, correction with smoothing), whether the coarse levels
// carry the full approximation of the solution (nonlinear equations) or only
// a correction, and its fixed settings (tolerance, cycle limit, sweep
// counts) as data.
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

// What the cycle asks of an equation: a few operations on the solved level
// and on a multigrid level, each fusing whatever passes its kernels allow
// (see multigrid_ops.hpp), and its fixed settings. The solved level's
// operations take the level and the equation number (0 for the Newtonian
// potential); a multigrid level's take its number L, the safe-mode switch
// and the equation number.
struct MgEquation {
  int igr = 0;
  // Fixed settings.
  int max_cycles = 10;
  double epsilon = 1e-4;
  double err_floor = 0.0;         // added to the first residual norm in the error's denominator
  int fine_pre = 2, fine_post = 2;       // sweep pairs on the solved level
  int coarse_pre = 2, coarse_post = 2;   // on a multigrid level above the coarsest
  int coarsest = 4;                      // on the coarsest relaxed level
  // Coarse levels carry the solution (nonlinear equations): the solution is
  // restricted with the residual, and coarse_rhs forms the coarse
  // right-hand side from both.
  bool full_approximation = false;

  // Solved level. Pre-smoothing of npairs sweep pairs, then the residual;
  // with restrict set, the residual (and the solution, full approximation)
  // restricted into level ilevel - 1, whose sums the cycle has cleared.
  // Returns the local sum of r^2 over the solved cells.
  double (*fine_pre_smooth)(int ilevel, int igr, int npairs, bool restrict) = nullptr;
  // With correct set, the correction prolonged from level ilevel - 1 added;
  // then npairs sweep pairs. Returns the local sum of r^2 after them.
  double (*fine_post_smooth)(int ilevel, int igr, int npairs, bool correct) = nullptr;
  // Optional, after the last cycle: every ghost copy of the solution made
  // current.
  void (*fine_finish)(int ilevel, int igr) = nullptr;

  // Multigrid levels. Relaxation alone (the coarsest level).
  void (*coarse_smooth)(std::int32_t L, bool safe, int igr, int npairs) = nullptr;
  // Pre-smoothing and the residual restricted into level L - 1 (with the
  // solution, full approximation), whose sums the cycle has cleared.
  void (*coarse_pre_smooth)(std::int32_t L, bool safe, int igr, int npairs) = nullptr;
  // The correction prolonged from level L - 1 added, then post-smoothing.
  void (*coarse_post_smooth)(std::int32_t L, bool safe, int igr, int npairs) = nullptr;
  // Full approximation only: the right-hand side of level L from its
  // restricted residual and solution, both complete on every copy.
  void (*coarse_rhs)(std::int32_t L, int igr) = nullptr;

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
