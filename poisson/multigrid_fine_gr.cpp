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
#include "poisson/multigrid_fine.hpp"
#include "poisson/multigrid_gr_kernels.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

namespace {

constexpr int col_res = 1, col_rhs = 2;  // f of the solved level
constexpr int max_cycles = 50;
constexpr double stall_factor = 0.5;
using grpot::is_nonlinear;
using grpot::source_column;

void exchange_mg(int col, std::int32_t L) {
  make_reverse_mg_dp(col, L);
  make_virtual_mg_dp(col, L);
}

// Multigrid levels below ilevel, their masks and scan flags, and the level
// the V-cycles descend to (steps 4 and 7-9 of the first equation).
void build_hierarchy(int ilevel) {
  prepare_fine_mask(ilevel);
  link_mg_levels(ilevel);
  gr_solver_commons.hierarchy_level = ilevel;
}

// The coarsest level worth relaxing: the level above the first one the
// restricted mask leaves empty; then the scan flags.
void choose_coarsest_level(int ilevel) {
  auto& pc = poisson_commons;
  auto& gs = gr_solver_commons;
  const std::int32_t levelmin_mg = coarsest_mg_level(ilevel);
  set_scan_flag_fine(ilevel);
  for (std::int32_t L = levelmin_mg; L <= ilevel - 1; ++L) set_scan_flag_coarse(L);
  // With the level beneath empty (or none at level 1) there is nothing to
  // correct from: its cells have no scan flags and would not be relaxed.
  gs.coarse_correction = ilevel >= 2 && levelmin_mg < ilevel;
  // The relativistic cycles end on level 3 or above.
  pc.levelmin_mg = std::max(levelmin_mg, 3);
}

// Sweep pairs on the solved level: red, refresh, black, refresh; for the
// nonlinear equations each pair is followed by the update of the source mean.
void fine_sweeps_gr(int ilevel, int igr, int npairs) {
  const bool nonlinear = is_nonlinear(igr);
  for (int n = 0; n < npairs; ++n) {
    for (const bool red : {true, false}) {
      if (nonlinear)
        gauss_seidel_mg_fine_gr_nl(ilevel, red, igr);
      else
        gauss_seidel_mg_fine_gr_ln(ilevel, red, igr);
      make_virtual_fine_dp(gr_commons.gr_pot, igr, ilevel);
    }
    if (!nonlinear) continue;
    // The mean of the source over the base level (zero on finer levels,
    // where no process needs the sum).
    if (ilevel == amr_parameters.levelmin) {
      double sum = 0.0;
      cmp_source_mean_gr_nl(ilevel, igr, sum);
      gr_solver_commons.src_mean_nl = allreduce(sum, MPI_SUM) / gr_base_cells(amr_parameters.levelmin);
    } else {
      gr_solver_commons.src_mean_nl = 0.0;
    }
  }
}

// Residual of the solved level into f column 1, and the sum of its squares
// over the solved cells of all processes when reduce. Only own rows of the
// residual are ever read (norm, restriction): its ghost copies are not
// refreshed, which saves an exchange per residual.
double fine_residual_gr(int ilevel, int igr, bool reduce) {
  const double local =
      is_nonlinear(igr) ? cmp_residual_mg_fine_gr_nl(ilevel, igr) : cmp_residual_mg_fine_gr_ln(ilevel, igr);
  return reduce ? allreduce(local, MPI_SUM) : 0.0;
}

void coarse_sweeps_gr(std::int32_t L, bool safe, int igr, bool ilevel_domain, int npairs) {
  const bool nonlinear = is_nonlinear(igr);
  for (int n = 0; n < npairs; ++n) {
    for (const bool red : {true, false}) {
      if (nonlinear)
        gauss_seidel_mg_coarse_gr_nl(L, safe, red, igr);
      else
        gauss_seidel_mg_coarse(L, safe, red, igr);
      make_virtual_mg_dp(mg_col_x, L);
    }
    if (nonlinear && ilevel_domain && igr == grpot::xi) cmp_source_mean_mg_coarse_gr_nl(L, igr);
  }
}

// Restriction of the residual (and for the nonlinear equations of the
// solution, with the coarse right-hand side of the full-approximation
// scheme) into multigrid level L, then its starting values. The right-hand
// side is read at own rows only, so the reverse exchange completes it; the
// restricted solution is read at neighbours too and is refreshed.
template <class RestrictResidual, class RestrictSolution>
void restrict_to(std::int32_t L, int igr, RestrictResidual&& residual, RestrictSolution&& solution) {
  const bool nonlinear = is_nonlinear(igr);
  mg_fill_col(L, mg_col_b, 0.0);
  if (nonlinear) mg_fill_col(L, mg_col_fas, 0.0);
  residual();
  make_reverse_mg_dp(mg_col_b, L);
  if (nonlinear) {
    solution();
    exchange_mg(mg_col_fas, L);
    make_physical_rhs_coarse_gr_nl(L, igr);
  }
  // Column 1 starts from the restricted solution (full approximation) or
  // from a zero correction.
  auto& lev = poisson_commons.mg_levels[std::size_t(L)];
  if (nonlinear && lev.ntot > 0)
    std::copy_n(lev.u.column(mg_col_fas), twotondim * long(lev.ntot), lev.u.column(mg_col_x));
  else
    mg_fill_col(L, mg_col_x, 0.0);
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

void recursive_multigrid_coarse_gr(std::int32_t ifinelevel, bool safe, int igr, bool ilevel_domain) {
  const auto& gp = gr_parameters;
  const bool verbose = amr_parameters.verbose;
  const bool nonlinear = is_nonlinear(igr);
  const std::int32_t L = ifinelevel;
  const bool coarsest = L <= poisson_commons.levelmin_mg;
  if (verbose)
    log(fformat("(A,I2,A,I2)",
                coarsest ? "V-cycle: entering coarsest multigrid level " : "V-cycle: entering coarse multigrid at level ",
                L, " for gr_pot ", igr));

  // 1. The coarsest level is only relaxed.
  if (coarsest) {
    coarse_sweeps_gr(L, safe, igr, ilevel_domain, nonlinear ? gp.ngs_coarse_gr_nl_pst : 2 * gp.ngs_coarse_gr_ln_pst);
    return;
  }
  // 2. Pre-smoothing and residual.
  coarse_sweeps_gr(L, safe, igr, ilevel_domain, nonlinear ? gp.ngs_coarse_gr_nl_pre : gp.ngs_coarse_gr_ln_pre);
  if (nonlinear)
    cmp_residual_mg_coarse_gr_nl(L, igr);
  else
    cmp_residual_mg_coarse(L, igr);
  // 3. Restriction, the coarser level, correction.
  restrict_to(
      L - 1, igr, [&] { restrict_residual_coarse_reverse(L); }, [&] { restrict_gr_pot_coarse_reverse_gr_nl(L); });
  recursive_multigrid_coarse_gr(L - 1, safe, igr, ilevel_domain);
  if (nonlinear)
    interpolate_and_correct_coarse_gr_nl(L);
  else
    interpolate_and_correct_coarse(L);
  make_virtual_mg_dp(mg_col_x, L);
  // 4. Post-smoothing.
  coarse_sweeps_gr(L, safe, igr, ilevel_domain, nonlinear ? gp.ngs_coarse_gr_nl_pst : gp.ngs_coarse_gr_ln_pst);
  if (verbose)
    log(fformat("(A,I2,A,I2)", "V-cycle: leaving coarse multigrid at level ", L, " for gr_pot ", igr));
}

void multigrid_fine_gr(int ilevel, int icount, int igr) {
  auto& a = amr_commons;
  auto& pc = poisson_commons;
  auto& gs = gr_solver_commons;
  const auto& gp = gr_parameters;
  const auto& p = amr_parameters;
  if (poisson_parameters.gravity_type > 0 || a.numbtot(1, ilevel) == 0) return;
  if (p.verbose) log(fformat("(A,I2,A,I2)", "Entering fine multigrid GR at level", ilevel, " for igr=", igr));
  const bool nonlinear = is_nonlinear(igr);
  const bool initial_pass = a.nstep_coarse == -1;
  // The hierarchy is built by the first equation of the level step; an
  // equation solved on its own builds it too.
  const bool first = igr == grpot::vx || gs.hierarchy_level != ilevel;
  if (first && gs.hierarchy_level > 0)
    for (std::int32_t L = 1; L <= gs.hierarchy_level - 1; ++L) cleanup_mg_level(L);

  // 1. Initial guess: the coarser level's solution prolonged, or at the base
  // level the values of the previous level step.
  if (ilevel > p.levelmin) make_initial_gr(ilevel, icount, igr);
  make_virtual_fine_dp(gr_commons.gr_pot, igr, ilevel);

  // 2. Mask and fine stencil (first equation).
  if (first) build_hierarchy(ilevel);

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

  // 4. Masks of the multigrid levels, the coarsest level, scan flags (first
  // equation); the coefficient of the nonlinear operator on every level.
  if (first) choose_coarsest_level(ilevel);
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

  // 5. V-cycles until the residual has fallen by epsilon_gr.
  const bool ilevel_domain = ilevel == p.levelmin;
  double err = 0.0, last_err = 1.0, R0 = 0.0;
  int iter = 0;
  pc.solve_errors.clear();
  for (iter = 1;; ++iter) {
    // Pre-smoothing; the mean of a linear source is already in the
    // right-hand side, that of a nonlinear one starts from zero.
    if (iter == 1) {
      if (nonlinear)
        gs.src_mean_nl = 0.0;
      else
        gs.src_mean_ln = 0.0;
    }
    fine_sweeps_gr(ilevel, igr, nonlinear ? gp.ngs_fine_gr_nl_pre : gp.ngs_fine_gr_ln_pre);
    const double R1 = fine_residual_gr(ilevel, igr, iter == 1);
    if (iter == 1) R0 = R1;
    if (gs.coarse_correction) {
      const std::int32_t L = ilevel - 1;
      restrict_to(
          L, igr, [&] { restrict_residual_fine_reverse(ilevel); },
          [&] { restrict_gr_pot_fine_reverse_gr_nl(ilevel, igr); });
      recursive_multigrid_coarse_gr(L, pc.safe_mode(ilevel) != 0, igr, ilevel_domain);
      if (nonlinear)
        interpolate_and_correct_fine_gr_nl(ilevel, igr);
      else
        interpolate_and_correct_fine_gr_ln(ilevel, igr);
      make_virtual_fine_dp(gr_commons.gr_pot, igr, ilevel);
    }
    fine_sweeps_gr(ilevel, igr, nonlinear ? gp.ngs_fine_gr_nl_pst : gp.ngs_fine_gr_ln_pst);
    const double R = fine_residual_gr(ilevel, igr, true);
    // A zero residual is converged even when the first one was zero too.
    err = R == 0.0 ? 0.0 : std::sqrt(R / (R0 + 1e-20));
    pc.solve_errors.push_back(err);
    log(fformat("(A,I5,A,I5,A,1pE10.3)", "   ==> Step=", iter, " GR_pot:", igr, " Error=", err));
    if (err < gp.epsilon_gr || iter >= max_cycles) break;
    if (err > stall_factor * last_err && pc.safe_mode(ilevel) == 0) {
      log(free_line("CAUTION: Switching to safe MG mode for level ", ilevel));
      pc.safe_mode(ilevel) = 1;
    }
    last_err = err;
  }
  log(fformat("(A,I5,A,I5,A,1pE10.3,A,I5)", "   ==> Level=", ilevel, " igr=", igr, " Error=", err, " Steps=", iter));
  if (iter >= max_cycles && !(err < gp.epsilon_gr)) log(free_line("WARN: Fine multigrid GR equation failed to converge..."));
  pc.solve_steps = iter;

  // 6. The last equation of the level step frees the multigrid levels; the
  // others clear the buffers and keep masks and scan flags.
  if (igr == grpot::w || (initial_pass && igr == grpot::last_initial)) {
    for (std::int32_t L = 1; L <= ilevel - 1; ++L) cleanup_mg_level(L);
    gs.hierarchy_level = 0;
  } else {
    for (std::int32_t L = 1; L <= ilevel - 1; ++L) restore_mg_level_gr(L, igr);
    restore_amr_level_gr(ilevel);
  }
}

}  // namespace korvel
