// The multigrid cycle shared by the Newtonian and relativistic solvers (see
// multigrid_cycle.hpp): hierarchy, V-cycle loop and coarse recursion.
// V-cycles of red-black Gauss-Seidel smoothing, the correction scheme for
// linear and the full-approximation scheme for nonlinear operators (Brandt
// 1977, Math. Comp. 31, 333; Trottenberg, Oosterlee & Schueller 2001,
// Multigrid, ch. 2 and sect. 5.3).
#include "poisson/multigrid_cycle.hpp"

#include <algorithm>
#include <cmath>

#include "amr/amr_commons.hpp"
#include "poisson/multigrid_coarse.hpp"
#include "poisson/multigrid_core.hpp"
#include "poisson/multigrid_fine.hpp"
#include "poisson/multigrid_gr_kernels.hpp"
#include "poisson/poisson_commons.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

namespace {

// A stalled cycle (error above this fraction of the previous one, 1 before
// the first) switches the level to safe mode for good.
constexpr double stall_factor = 0.5;

void fine_pairs(const MgEquation& eq, int ilevel, int npairs) {
  for (int n = 0; n < npairs; ++n) {
    for (const bool red : {true, false}) {
      eq.fine_sweep(ilevel, red, eq.igr);
      eq.refresh_fine(ilevel, eq.igr);
    }
    if (eq.after_fine_pair) eq.after_fine_pair(ilevel, eq.igr);
  }
}

void coarse_pairs(const MgEquation& eq, std::int32_t L, bool safe, int npairs) {
  for (int n = 0; n < npairs; ++n) {
    for (const bool red : {true, false}) {
      eq.coarse_sweep(L, safe, red, eq.igr);
      make_virtual_mg_dp(mg_col_x, L);
    }
    if (eq.after_coarse_pair) eq.after_coarse_pair(L, eq.igr);
  }
}

// Restriction into multigrid level L of the residual (and, in the
// full-approximation scheme, of the solution, with the coarse right-hand side
// built from it), then the starting value of column 1: the restricted
// solution, or a zero correction.
template <class Residual, class Solution>
void restrict_to(const MgEquation& eq, std::int32_t L, Residual&& residual, Solution&& solution) {
  const bool fas = eq.full_approximation;
  mg_fill_col(L, mg_col_b, 0.0);
  if (fas) mg_fill_col(L, mg_col_fas, 0.0);
  residual();
  make_reverse_mg_dp(mg_col_b, L);
  if (fas) {
    solution();
    make_reverse_mg_dp(mg_col_fas, L);
    make_virtual_mg_dp(mg_col_fas, L);
    eq.coarse_rhs(L, eq.igr);
  }
  auto& lev = poisson_commons.mg_levels[std::size_t(L)];
  if (fas && lev.ntot > 0)
    std::copy_n(lev.u.column(mg_col_fas), twotondim * long(lev.ntot), lev.u.column(mg_col_x));
  else
    mg_fill_col(L, mg_col_x, 0.0);
}

}  // namespace

void mg_release_hierarchy() {
  auto& pc = poisson_commons;
  for (std::int32_t L = 1; L <= pc.mg_hierarchy_level - 1; ++L) cleanup_mg_level(L);
  pc.mg_hierarchy_level = 0;
}

void mg_build_hierarchy(int ilevel, std::int32_t lowest_coarsest) {
  auto& pc = poisson_commons;
  mg_release_hierarchy();
  prepare_fine_mask(ilevel);
  set_scan_flag_fine(ilevel);
  link_mg_levels(ilevel);
  const std::int32_t levelmin_mg = coarsest_mg_level(ilevel);
  mg_replicate_coarse_levels(ilevel);
  for (std::int32_t L = levelmin_mg; L <= ilevel - 1; ++L) set_scan_flag_coarse(L);
  // With the level beneath all masked (or none, at level 1) there is nothing
  // to correct from: its cells carry no scan flags and would not be relaxed.
  pc.mg_correct = ilevel >= 2 && levelmin_mg < ilevel;
  pc.levelmin_mg = std::max(levelmin_mg, lowest_coarsest);
  pc.mg_hierarchy_level = ilevel;
}

void recursive_multigrid_coarse(const MgEquation& eq, std::int32_t L, bool safe) {
  const bool coarsest = L <= poisson_commons.levelmin_mg;
  if (eq.trace_coarse) eq.trace_coarse(L, coarsest, false, eq.igr);
  // 1. The coarsest level is only relaxed.
  if (coarsest) {
    coarse_pairs(eq, L, safe, eq.coarsest);
    return;
  }
  // 2. Pre-smoothing and residual.
  coarse_pairs(eq, L, safe, eq.coarse_pre);
  eq.coarse_residual(L, eq.igr);
  // 3. Restriction, the coarser level, correction.
  restrict_to(
      eq, L - 1, [&] { eq.coarse_restrict_residual(L); }, [&] { eq.coarse_restrict_solution(L); });
  recursive_multigrid_coarse(eq, L - 1, safe);
  eq.coarse_correct(L);
  make_virtual_mg_dp(mg_col_x, L);
  // 4. Post-smoothing.
  coarse_pairs(eq, L, safe, eq.coarse_post);
  if (eq.trace_coarse) eq.trace_coarse(L, false, true, eq.igr);
}

MgSolveResult mg_solve(const MgEquation& eq, int ilevel) {
  auto& pc = poisson_commons;
  MgSolveResult res;
  double last_err = 1.0, R0 = 0.0;
  pc.solve_errors.clear();
  int iter = 0;
  for (iter = 1;; ++iter) {
    // 1. Pre-smoothing; the reference norm is that of its residual.
    fine_pairs(eq, ilevel, eq.fine_pre);
    const double R1 = eq.fine_residual(ilevel, eq.igr);
    if (iter == 1) R0 = allreduce(R1, MPI_SUM);
    // 2. Coarse-level correction.
    if (pc.mg_correct) {
      const std::int32_t L = ilevel - 1;
      restrict_to(
          eq, L, [&] { eq.fine_restrict_residual(ilevel, eq.igr); },
          [&] { eq.fine_restrict_solution(ilevel, eq.igr); });
      recursive_multigrid_coarse(eq, L, pc.safe_mode(ilevel) != 0);
      eq.fine_correct(ilevel, eq.igr);
      eq.refresh_fine(ilevel, eq.igr);
    }
    // 3. Post-smoothing and the error.
    fine_pairs(eq, ilevel, eq.fine_post);
    const double R = allreduce(eq.fine_residual(ilevel, eq.igr), MPI_SUM);
    // A zero residual counts as converged even when the reference is zero too.
    const double denom = R0 + eq.err_floor;
    res.err = R == 0.0 ? 0.0 : denom > 0.0 ? std::sqrt(R / denom) : HUGE_VAL;
    pc.solve_errors.push_back(res.err);
    if (eq.report_cycle) eq.report_cycle(iter, res.err, eq.igr);
    if (res.err < eq.epsilon || iter >= eq.max_cycles) break;
    if (res.err > stall_factor * last_err && pc.safe_mode(ilevel) == 0) {
      if (eq.report_safe_mode) eq.report_safe_mode(ilevel);
      pc.safe_mode(ilevel) = 1;
    }
    last_err = res.err;
  }
  res.cycles = iter;
  res.converged = res.err < eq.epsilon;
  pc.solve_steps = iter;
  return res;
}

}  // namespace korvel
