// The multigrid cycle shared by the Newtonian and relativistic solvers (see
// multigrid_cycle.hpp): hierarchy, V-cycle loop and coarse recursion.
// V-cycles of red-black Gauss-Seidel smoothing, the correction scheme for
// linear and the full-approximation scheme for nonlinear operators (Brandt
// 1977, Math. Comp. 31, 333; Trottenberg, Oosterlee & Schueller 2001,
// Multigrid, ch. 2 and sect. 5.3).
#include "poisson/multigrid_cycle.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "amr/amr_commons.hpp"
#include "amr/boundary_parameters.hpp"
#include "poisson/multigrid_coarse.hpp"
#include "poisson/multigrid_core.hpp"
#include "poisson/multigrid_fine_mask.hpp"
#include "poisson/poisson_commons.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

namespace {

// A stalled cycle (error above this fraction of the previous one, 1 before
// the first) switches the level to safe mode for good.
constexpr double stall_factor = 0.5;

// Restriction into multigrid level L of the residual (and, in the
// full-approximation scheme, of the solution, with the coarse right-hand side
// built from it), then the starting value of column 1: the restricted
// solution, or a zero correction. begin_restriction clears the sums, the
// equation's smoothing adds into them, finish_restriction completes them.
void begin_restriction(const MgEquation& eq, std::int32_t L) {
  mg_fill_col(L, mg_col_b, 0.0);
  if (eq.full_approximation) mg_fill_col(L, mg_col_fas, 0.0);
}

void finish_restriction(const MgEquation& eq, std::int32_t L) {
  const bool fas = eq.full_approximation;
  if (fas) {
    // The restricted solution needs its neighbours: completed, then sent
    // forwards, before the coarse right-hand side is formed from it.
    if (mg_reverse_needed(L)) make_reverse_mg_dp(mg_col_b, L, mg_col_fas);
    make_virtual_mg_dp(mg_col_fas, L);
    eq.coarse_rhs(L, eq.igr);
  } else if (mg_reverse_needed(L)) {
    make_reverse_mg_dp(mg_col_b, L);
  }
  auto& lev = poisson_commons.mg_levels[std::size_t(L)];
  if (fas && lev.ntot > 0)
    std::copy_n(lev.u.column(mg_col_fas), twotondim * long(lev.ntot), lev.u.column(mg_col_x));
  else
    mg_fill_col(L, mg_col_x, 0.0);
}

}  // namespace

namespace {

// What the hierarchy beneath level ilevel is built from, on this process:
// per level up to ilevel, its own, ghost and physical-boundary grid lists,
// each grid with its father and each ghost with its lookup_mg, which holds
// its owner's number between solves. Any grid made, freed or moved to
// another process changes the lists of its owner, so the tree on every
// process (neighbours, children, owners of the cells) is the same while the
// records of all processes are.
std::vector<std::int32_t> mg_mesh_key(int ilevel, std::int32_t lowest_coarsest, long replicate_max) {
  const auto& a = amr_commons;
  const int nb = boundary_parameters.nboundary;
  long size = 3;
  for (int l = 1; l <= ilevel; ++l) {
    size += 1 + 2L * a.active(l).ngrid;
    for (int q = 1; q <= a.ncpu; ++q)
      if (q != a.myid) size += 1 + 3L * a.reception(q, l).ngrid;
    for (int b = 1; b <= nb; ++b) size += 1 + 2L * a.boundary(b, l).ngrid;
  }
  std::vector<std::int32_t> key;
  key.reserve(static_cast<std::size_t>(size));
  key.push_back(ilevel);
  key.push_back(lowest_coarsest);
  key.push_back(static_cast<std::int32_t>(std::min<long>(replicate_max, std::numeric_limits<std::int32_t>::max())));
  auto grids = [&](const Communicator& c, bool ghosts) {
    key.push_back(c.ngrid);
    for (std::int32_t i = 1; i <= c.ngrid; ++i) {
      const std::int32_t g = c.igrid(i);
      key.push_back(g);
      key.push_back(a.father(g));
      if (ghosts) key.push_back(a.lookup_mg(g));
    }
  };
  for (int l = 1; l <= ilevel; ++l) {
    grids(a.active(l), false);
    for (int q = 1; q <= a.ncpu; ++q)
      if (q != a.myid) grids(a.reception(q, l), true);
    for (int b = 1; b <= nb; ++b) grids(a.boundary(b, l), false);
  }
  return key;
}

// Frees a kept hierarchy without reading the mesh, which may have changed.
void free_kept_hierarchy() {
  auto& pc = poisson_commons;
  for (std::int32_t L = 1; L <= pc.mg_kept_level - 1; ++L) free_mg_level(L);
  pc.mg_kept_level = 0;
  pc.mg_kept_key.clear();
  mg_cycle_commons.reverse_needed.clear();
}

// Which multigrid levels beneath ilevel receive restrictions into rows held
// as copies: an own grid of the finer level whose father row lies past the
// level's own grids. Collective.
void find_copy_restrictions(int ilevel) {
  auto& pc = poisson_commons;
  auto& need = mg_cycle_commons.reverse_needed;
  need.assign(std::size_t(std::max(ilevel, 1)), 0);
  for (std::int32_t L = 1; L <= ilevel - 1; ++L) {
    const MgLevel& lev = pc.mg_levels[std::size_t(L)];
    if (lev.replicated || lev.ntot == 0) continue;
    const MgStencil& fine = L + 1 == ilevel ? pc.mg_fine : pc.mg_levels[std::size_t(L + 1)].st;
    if (long(fine.father_row.size()) < long(fine.n)) {
      need[std::size_t(L)] = 1;  // not linked: keep the exchange
      continue;
    }
    for (std::int32_t i = 1; i <= fine.n; ++i) {
      const std::int32_t row = fine.father_row(i);
      if (row > 0 && (row - 1) % lev.ntot + 1 > lev.st.n) {
        need[std::size_t(L)] = 1;
        break;
      }
    }
  }
  MPI_Allreduce(MPI_IN_PLACE, need.data(), int(need.size()), MPI_INT, MPI_MAX, MPI_COMM_WORLD);
}

}  // namespace

bool mg_reverse_needed(std::int32_t L) {
  const auto& need = mg_cycle_commons.reverse_needed;
  if (poisson_commons.mg_levels[std::size_t(L)].replicated || std::size_t(L) >= need.size()) return true;
  return need[std::size_t(L)] != 0;
}

void mg_release_hierarchy() {
  auto& pc = poisson_commons;
  if (pc.mg_hierarchy_level == 0) return;
  for (std::int32_t L = 1; L <= pc.mg_hierarchy_level - 1; ++L) restore_lookup_mg(L);
  pc.mg_kept_level = pc.mg_hierarchy_level;
  pc.mg_hierarchy_level = 0;
}

void mg_free_hierarchy() {
  mg_release_hierarchy();
  free_kept_hierarchy();
}

void mg_build_hierarchy(int ilevel, std::int32_t lowest_coarsest, long replicate_max) {
  auto& pc = poisson_commons;
  mg_release_hierarchy();
  std::vector<std::int32_t> key = mg_mesh_key(ilevel, lowest_coarsest, replicate_max);
  const bool same = pc.mg_kept_level == ilevel && pc.mg_kept_lowest == lowest_coarsest &&
                    pc.mg_kept_fine_builds == pc.mg_fine_builds && key == pc.mg_kept_key;
  if (allreduce_and(same)) {
    // The same mesh: the kept levels, links, scan flags and exchanges serve
    // again; the solved level's mask (its column is reused between solves)
    // is set anew, and every column of the multigrid levels but the mask
    // starts from zero as after a build.
    set_fine_mask(ilevel);
    for (std::int32_t L = 1; L <= ilevel - 1; ++L) {
      MgLevel& lev = pc.mg_levels[std::size_t(L)];
      for (long c = 1; c <= lev.u.size(2); ++c)
        if (c != mg_col_m) std::fill_n(lev.u.column(c), lev.u.size(1), 0.0);
    }
    pc.levelmin_mg = pc.mg_kept_levelmin;
    pc.mg_correct = pc.mg_kept_correct;
    pc.mg_hierarchy_level = ilevel;
    return;
  }
  free_kept_hierarchy();
  prepare_fine_mask(ilevel);
  set_scan_flag_fine(ilevel);
  link_mg_levels(ilevel);
  const std::int32_t levelmin_mg = coarsest_mg_level(ilevel);
  mg_replicate_coarse_levels(ilevel, replicate_max);
  for (std::int32_t L = levelmin_mg; L <= ilevel - 1; ++L) set_scan_flag_coarse(L);
  find_copy_restrictions(ilevel);
  // With the level beneath all masked (or none, at level 1) there is nothing
  // to correct from: its cells carry no scan flags and would not be relaxed.
  pc.mg_correct = ilevel >= 2 && levelmin_mg < ilevel;
  pc.levelmin_mg = std::max(levelmin_mg, lowest_coarsest);
  pc.mg_hierarchy_level = ilevel;
  pc.mg_kept_lowest = lowest_coarsest;
  pc.mg_kept_levelmin = pc.levelmin_mg;
  pc.mg_kept_correct = pc.mg_correct;
  pc.mg_kept_key = std::move(key);
  pc.mg_kept_fine_builds = pc.mg_fine_builds;
}

void recursive_multigrid_coarse(const MgEquation& eq, std::int32_t L, bool safe) {
  const bool coarsest = L <= poisson_commons.levelmin_mg;
  if (eq.trace_coarse) eq.trace_coarse(L, coarsest, false, eq.igr);
  // The coarsest level is only relaxed.
  if (coarsest) {
    eq.coarse_smooth(L, safe, eq.igr, eq.coarsest);
    return;
  }
  // Pre-smoothing and restriction, the coarser level, correction and
  // post-smoothing.
  begin_restriction(eq, L - 1);
  eq.coarse_pre_smooth(L, safe, eq.igr, eq.coarse_pre);
  finish_restriction(eq, L - 1);
  recursive_multigrid_coarse(eq, L - 1, safe);
  eq.coarse_post_smooth(L, safe, eq.igr, eq.coarse_post);
  if (eq.trace_coarse) eq.trace_coarse(L, false, true, eq.igr);
}

MgSolveResult mg_solve(const MgEquation& eq, int ilevel) {
  auto& pc = poisson_commons;
  MgSolveResult res;
  double last_err = 1.0, R0 = 0.0, R0_local = 0.0;
  pc.solve_errors.clear();
  const std::int32_t L = ilevel - 1;
  const bool correct = pc.mg_correct;
  int iter = 0;
  for (iter = 1;; ++iter) {
    // 1. Pre-smoothing and restriction; the reference norm is that of the
    // residual after it, summed over the processes with the first cycle's
    // norm, the first value it is needed for.
    if (correct) begin_restriction(eq, L);
    const double R1 = eq.fine_pre_smooth(ilevel, eq.igr, eq.fine_pre, correct);
    if (iter == 1) R0_local = R1;
    // 2. Coarse-level correction and post-smoothing.
    if (correct) {
      finish_restriction(eq, L);
      recursive_multigrid_coarse(eq, L, pc.safe_mode(ilevel) != 0);
    }
    const double R_local = eq.fine_post_smooth(ilevel, eq.igr, eq.fine_post, correct);
    // 3. The error.
    double R;
    if (iter == 1) {
      // Each entry is summed on its own, as a single value would be.
      const double mine[2] = {R0_local, R_local};
      double sum[2];
      MPI_Allreduce(mine, sum, 2, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
      R0 = sum[0];
      R = sum[1];
    } else {
      R = allreduce(R_local, MPI_SUM);
    }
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
  if (eq.fine_finish) eq.fine_finish(ilevel, eq.igr);
  res.cycles = iter;
  res.converged = res.err < eq.epsilon;
  pc.solve_steps = iter;
  return res;
}

}  // namespace korvel
