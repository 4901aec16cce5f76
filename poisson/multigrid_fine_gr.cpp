// Relativistic solve of one mesh level: each of the ten metric equations by
// multigrid V-cycles on the level and the temporary coarser multigrid levels
// beneath it (Brandt 1977, Math. Comp. 31, 333; Trottenberg, Oosterlee &
// Schueller 2001, Multigrid, ch. 2 and 5). The eight linear (Poisson)
// equations use the correction scheme, the conformal-factor and lapse
// equations the full-approximation scheme with Newton-Gauss-Seidel
// smoothing. The multigrid hierarchy, its masks and scan flags are built at
// the first equation of the level step and serve all of them; only the
// buffers are cleared between equations.
#include "poisson/multigrid_fine_gr.hpp"

#include <algorithm>
#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/virtual_boundaries.hpp"
#include "poisson/boundary_potential.hpp"
#include "poisson/gr_commons.hpp"
#include "poisson/gr_potentials.hpp"
#include "poisson/gr_solver_commons.hpp"
#include "poisson/gr_sources.hpp"
#include "poisson/interpol_phi.hpp"
#include "poisson/multigrid_coarse.hpp"
#include "poisson/multigrid_cycle.hpp"
#include "poisson/multigrid_fine.hpp"
#include "poisson/multigrid_fine_lattice.hpp"
#include "poisson/multigrid_gr_kernels.hpp"
#include "poisson/multigrid_ops.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

namespace {

constexpr int col_res = 1, col_rhs = 2;  // f of the solved level
constexpr int max_cycles = 50;
using grpot::is_nonlinear;
using grpot::source_column;

// A restricted column completed in its owners, then copied to the ghosts.
void exchange_mg(int col, std::int32_t L) {
  if (mg_reverse_needed(L)) make_reverse_mg_dp(col, L);
  make_virtual_mg_dp(col, L);
}

// After each sweep pair of a nonlinear equation on the solved level: the mean
// of its source over the base level (zero on finer levels, where no process
// needs the sum).
void update_source_mean(int ilevel, int igr) {
  if (ilevel == amr_parameters.levelmin) {
    double sum = 0.0;
    cmp_source_mean_gr_nl(ilevel, igr, sum);
    gr_solver_commons.src_mean_nl = allreduce(sum, MPI_SUM) / gr_base_cells(amr_parameters.levelmin);
  } else {
    gr_solver_commons.src_mean_nl = 0.0;
  }
}

// Refreshes of column igr of the relativistic potentials on the solved level.
struct GrRefresh {
  static void refresh(int l, int k) { make_virtual_fine_dp(gr_commons.gr_pot, k, l); }
  static void refresh_colour(int l, int k, bool red) { make_virtual_face_colour_dp(gr_commons.gr_pot, k, l, red); }
};

// The solved level's kernels of a linear equation.
struct GrLinearFine : GrRefresh {
  static void sweep(int l, bool red, int k) { gauss_seidel_mg_fine_gr_ln(l, red, k); }
  static double residual(int l, int k) { return cmp_residual_mg_fine_gr_ln(l, k); }
  static double residual_norm(int l, int k) { return cmp_residual_norm_mg_fine_gr_ln(l, k); }
  static double residual_restrict(int l, int k) { return cmp_residual_restrict_mg_fine_gr_ln(l, k); }
  static void restrict_residual(int l, int) { restrict_residual_fine_reverse(l); }
  static void correct(int l, int k) { interpolate_and_correct_fine_gr_ln(l, k); }
};

// The solved level's kernels of a nonlinear equation (full approximation):
// the mean of the source follows each sweep pair.
struct GrNonlinearFine : GrRefresh {
  static void sweep(int l, bool red, int k) { gauss_seidel_mg_fine_gr_nl(l, red, k); }
  static void after_pair(int l, int k) { update_source_mean(l, k); }
  static double residual(int l, int k) { return cmp_residual_mg_fine_gr_nl(l, k); }
  static double residual_norm(int l, int k) { return cmp_residual_norm_mg_fine_gr_nl(l, k); }
  static void restrict_residual(int l, int) { restrict_residual_fine_reverse(l); }
  static void restrict_solution(int l, int k) { restrict_gr_pot_fine_reverse_gr_nl(l, k); }
  static void correct(int l, int k) { interpolate_and_correct_fine_gr_nl(l, k); }
};

// A multigrid level's kernels of a nonlinear equation.
struct GrNonlinearCoarse {
  static void sweep(std::int32_t L, bool safe, bool red, int k) { gauss_seidel_mg_coarse_gr_nl(L, safe, red, k); }
  static void residual(std::int32_t L, int k) { cmp_residual_mg_coarse_gr_nl(L, k); }
  static void restrict_residual(std::int32_t L) { restrict_residual_coarse_reverse(L); }
  static void restrict_solution(std::int32_t L) { restrict_gr_pot_coarse_reverse_gr_nl(L); }
  static void correct(std::int32_t L) { interpolate_and_correct_coarse_gr_nl(L); }
};

// The lapse equation's coarse levels under the base level must hold no
// boundary cell: the mean of the source follows each sweep pair there.
struct GrLapseBaseCoarse : GrNonlinearCoarse {
  static void after_pair(std::int32_t L, int k) { cmp_source_mean_mg_coarse_gr_nl(L, k); }
};

// The cycle of equation igr. Linear equations: the correction scheme with the
// linear kernels on the solved level and the Poisson kernels (given igr for
// the initial-conditions pass) beneath; nonlinear ones: the full-approximation
// scheme. Sweep pairs come from gr_parameters, the coarsest level doing twice
// the linear post-smoothing count but only the nonlinear one; at most 50
// cycles, with every cycle's line printed. With lattice set (a linear
// equation) the solved level's kernels run on its lattice copy.
MgEquation gr_equation(int ilevel, int igr, bool lattice) {
  const auto& gp = gr_parameters;
  MgEquation eq;
  eq.igr = igr;
  eq.max_cycles = max_cycles;
  eq.epsilon = gp.epsilon_gr;
  eq.err_floor = 1e-20;
  if (is_nonlinear(igr)) {
    eq.full_approximation = true;
    eq.fine_pre = gp.ngs_fine_gr_nl_pre;
    eq.fine_post = gp.ngs_fine_gr_nl_pst;
    eq.coarse_pre = gp.ngs_coarse_gr_nl_pre;
    eq.coarse_post = gp.ngs_coarse_gr_nl_pst;
    eq.coarsest = gp.ngs_coarse_gr_nl_pst;
    if (igr == grpot::xi && ilevel == amr_parameters.levelmin)
      set_mg_operations<MgFineRows<GrNonlinearFine>, MgCoarseOps<GrLapseBaseCoarse>>(eq);
    else
      set_mg_operations<MgFineRows<GrNonlinearFine>, MgCoarseOps<GrNonlinearCoarse>>(eq);
    eq.coarse_rhs = make_physical_rhs_coarse_gr_nl;
  } else {
    eq.fine_pre = gp.ngs_fine_gr_ln_pre;
    eq.fine_post = gp.ngs_fine_gr_ln_pst;
    eq.coarse_pre = gp.ngs_coarse_gr_ln_pre;
    eq.coarse_post = gp.ngs_coarse_gr_ln_pst;
    eq.coarsest = 2 * gp.ngs_coarse_gr_ln_pst;
    if (lattice)
      set_mg_operations<MgFineLattice<GrLinearFine, gr_linear_operator>, MgCoarseOps<MgCoarseLinear>>(eq);
    else
      set_mg_operations<MgFineRows<GrLinearFine>, MgCoarseOps<MgCoarseLinear>>(eq);
  }
  eq.report_cycle = [](int iter, double err, int k) {
    log(fformat("(A,I5,A,I5,A,1pE10.3)", "   ==> Step=", iter, " GR_pot:", k, " Error=", err));
  };
  eq.report_safe_mode = [](int l) { log(free_line("CAUTION: Switching to safe MG mode for level ", l)); };
  if (amr_parameters.verbose)
    eq.trace_coarse = [](std::int32_t L, bool coarsest, bool leaving, int k) {
      const char* what = leaving    ? "V-cycle: leaving coarse multigrid at level "
                         : coarsest ? "V-cycle: entering coarsest multigrid level "
                                    : "V-cycle: entering coarse multigrid at level ";
      log(fformat("(A,I2,A,I2)", what, L, " for gr_pot ", k));
    };
  return eq;
}

}  // namespace

void cmp_source_mean_gr_ln(int ilevel, int igrm, double& src_ln_sum) {
  const Communicator& act = amr_commons.active(ilevel);
  const auto& m = gr_commons.gr_mat;
  double sum = 0.0;
  for (int ind = 1; ind <= twotondim; ++ind)
    for (std::int32_t i = 1; i <= act.ngrid; ++i) sum += m(cell_index(ind, act.igrid(i)), igrm);
  src_ln_sum = sum;
}

void make_fine_bc_rhs_gr_ln(int ilevel, int icount, int igr) {
  const auto& p = amr_parameters;
  auto& gs = gr_solver_commons;
  const int igrm = source_column(igr);
  if (igrm > 0 && ilevel == p.levelmin) {
    double sum = 0.0;
    cmp_source_mean_gr_ln(ilevel, igrm, sum);
    gs.src_mean_ln = allreduce(sum, MPI_SUM) / gr_base_cells(p.levelmin);
    if (p.verbose) log(free_line("Average LN source, ilevel, levelmin = ", gs.src_mean_ln, ilevel, p.levelmin));
  }
  const MgFields F = gr_fine_fields(igr);
  const MgStencil& s = poisson_commons.mg_fine;
  if (igrm > 0) {
    const double* src = &gr_commons.gr_mat(1, igrm) + amr_commons.ncoarse - 1;
    const double mean = gs.src_mean_ln;
    for (int ind = 1; ind <= twotondim; ++ind) {
      const long off = (ind - 1) * s.stride;
      for (std::int32_t i = 1; i <= s.n; ++i) F.b[off + s.self(i)] = src[off + s.self(i)] - mean;
    }
  }
  add_fine_boundary_rhs(F, [&](const VecInt& cells, VecChild& values, int ncell) {
    interpol_gr_pot(cells, values, ncell, ilevel, icount, igr);
  });
}

void restore_mg_level_gr(std::int32_t ilevel, int igr) {
  for (const int col : {mg_col_x, mg_col_b, mg_col_r}) mg_fill_col(ilevel, col, 0.0);
  if (is_nonlinear(igr))
    for (const int col : {mg_col_fas, mg_col_coef}) mg_fill_col(ilevel, col, 0.0);
}

void restore_amr_level_gr(int ilevel) {
  const Communicator& act = amr_commons.active(ilevel);
  auto& f = poisson_commons.f;
  for (int ind = 1; ind <= twotondim; ++ind)
    for (std::int32_t i = 1; i <= act.ngrid; ++i) {
      const std::int32_t c = cell_index(ind, act.igrid(i));
      f(c, col_res) = 0.0;
      f(c, col_rhs) = 0.0;
    }
}

void multigrid_fine_gr(int ilevel, int icount, int igr) {
  auto& a = amr_commons;
  auto& pc = poisson_commons;
  auto& gs = gr_solver_commons;
  const auto& p = amr_parameters;
  if (poisson_parameters.gravity_type > 0 || a.numbtot(1, ilevel) == 0) return;
  if (p.verbose) log(fformat("(A,I2,A,I2)", "Entering fine multigrid GR at level", ilevel, " for igr=", igr));
  const bool nonlinear = is_nonlinear(igr);
  const bool initial_pass = a.nstep_coarse == -1;
  // The hierarchy is built by the first equation of the level step; an
  // equation solved on its own builds it too.
  const bool first = igr == grpot::vx || pc.mg_hierarchy_level != ilevel;

  // 1. Initial guess: the coarser level's solution prolonged, or at the base
  // level the values of the previous level step.
  if (ilevel > p.levelmin) make_initial_gr(ilevel, icount, igr);
  make_virtual_fine_dp(gr_commons.gr_pot, igr, ilevel);

  // 2. Mask, multigrid levels, coarsest level and scan flags (first
  // equation). The relativistic cycles end on level 3 or above.
  if (first) mg_build_hierarchy(ilevel, 3, pc.mg_replicate_max_grids_gr);

  // 3. The source of the equation.
  if (grpot::is_divergence(igr)) {
    source_fine_gr_scalar(ilevel, icount, igr);
    make_virtual_fine_dp(pc.f, col_rhs, ilevel);
  } else if (igr == grpot::psi) {
    source_fine_gr_aij_aij(ilevel, icount);
    make_virtual_fine_dp(gr_commons.gr_mat, grpot::mat_a, ilevel);
  } else if (igr == grpot::bx) {
    for (int ivect = 1; ivect <= 6; ++ivect) {
      comp_gr_aij(ilevel, icount, ivect);
      make_virtual_fine_dp(pc.f, col_rhs, ilevel);
      source_fine_gr_vector(ilevel, icount, ivect);
    }
    for (int col = grpot::mat_shift_x; col <= grpot::mat_shift_x + 2; ++col)
      make_virtual_fine_dp(gr_commons.gr_mat, col, ilevel);
  }
  if (!nonlinear) make_fine_bc_rhs_gr_ln(ilevel, icount, igr);
  if (igr == grpot::xi) make_lapse_coefficients(ilevel);
  if (nonlinear) make_fine_bc_gr_nl(ilevel, icount, igr);

  // 4. The coefficient of the nonlinear operator on every multigrid level.
  if (nonlinear && ilevel >= 2) {
    if (p.verbose) log(fformat("(A,I2)", "Entering restrict_coeff_nl at level", ilevel));
    restrict_coeff_fine_reverse_gr_nl(ilevel, igr);
    exchange_mg(mg_col_coef, ilevel - 1);
    for (std::int32_t L = ilevel - 1; L >= 2; --L) {
      if (p.verbose) log(fformat("(A,I2)", "Entering restrict_coeff_nl at level", ilevel));
      restrict_coeff_coarse_reverse_gr_nl(L);
      exchange_mg(mg_col_coef, L - 1);
    }
  }

  // 5. V-cycles until the residual has fallen by epsilon_gr. The mean of a
  // linear source is already in the right-hand side; that of a nonlinear one
  // starts from zero. A linear equation runs on the level's lattice copy
  // where the Newtonian solve would, and only its solution comes back: the
  // residual the row kernels leave in f column 1 is cleared below, and after
  // the last equation (W, or U on the initial-conditions pass) the level's
  // force overwrites it before anything reads it.
  if (nonlinear)
    gs.src_mean_nl = 0.0;
  else
    gs.src_mean_ln = 0.0;
  const bool lattice = !nonlinear && use_fine_lattice(ilevel);
  if (lattice) copy_fine_lattice(gr_fine_fields(igr), true);
  const MgSolveResult r = mg_solve(gr_equation(ilevel, igr, lattice), ilevel);
  if (lattice) copy_fine_lattice(gr_fine_fields(igr), false);
  log(fformat("(A,I5,A,I5,A,1pE10.3,A,I5)", "   ==> Level=", ilevel, " igr=", igr, " Error=", r.err, " Steps=",
              r.cycles));
  if (!r.converged) log(free_line("WARN: Fine multigrid GR equation failed to converge..."));

  // 6. The last equation of the level step frees the multigrid levels; the
  // others clear the buffers and keep masks and scan flags.
  if (igr == grpot::w || (initial_pass && igr == grpot::last_initial)) {
    mg_release_hierarchy();
  } else {
    for (std::int32_t L = 1; L <= ilevel - 1; ++L) restore_mg_level_gr(L, igr);
    restore_amr_level_gr(ilevel);
  }
}

}  // namespace korvel
