// Poisson solve of one mesh level by multigrid V-cycles: red-black
// Gauss-Seidel on the level itself, corrections from the temporary coarser
// multigrid levels beneath it (Brandt 1977; Trottenberg, Oosterlee &
// Schueller 2001, ch. 2). The level's region is given by a level-set mask;
// where the level ends, the potential of the coarser level enters as a
// Dirichlet value on the boundary crossing (Gibou et al. 2002, J. Comput.
// Phys. 176, 205, second-order boundary treatment).
#include "poisson/multigrid_fine.hpp"
#include "poisson/multigrid_fine_lattice.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/nbors_utils.hpp"
#include "amr/run_state.hpp"
#include "amr/virtual_boundaries.hpp"
#include "poisson/boundary_potential.hpp"
#include "poisson/force_fine.hpp"
#include "poisson/interpol_phi.hpp"
#include "poisson/multigrid_coarse.hpp"
#include "poisson/multigrid_cycle.hpp"
#include "poisson/multigrid_ops.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

namespace {

constexpr int col_res = mg_fine_col_res;
constexpr int col_rhs = mg_fine_col_rhs;
constexpr int col_mask = mg_fine_col_mask;
constexpr int max_cycles = 10;
constexpr int ngs_fine = 2;     // sweep pairs before and after the correction
constexpr int ngs_coarse = 2;   // the same on the multigrid levels
constexpr int ngs_coarsest = 4;

// Base pointer x of a per-cell column such that x[(ind-1)*ngridmax + g] is
// the value of child ind of grid g.
double* cell_rows(Array2<double>& a, int col) { return &a(1, col) + amr_commons.ncoarse - 1; }

}  // namespace

MgFields fine_fields() {
  auto& pc = poisson_commons;
  return {cell_rows(pc.phi, 1), cell_rows(pc.f, col_rhs), cell_rows(pc.f, col_res), cell_rows(pc.f, col_mask)};
}

double fourpi_scaled() {
  const auto& p = amr_parameters;
  return fourpi() * (p.boxlen / double(p.icoarse_max - p.icoarse_min + 1));
}

void add_fine_boundary_rhs(const MgFields& F, const FineInterp& interp) {
  const auto& a = amr_commons;
  const MgStencil& s = poisson_commons.mg_fine;
  const double dx2 = s.dx2;
  // Grids the scan flags found whole (all eight masks 1, every face
  // neighbour present with a positive mask) add nothing: only the others
  // are visited. Before the flags are set the whole list is empty and every
  // grid is visited.
  auto& visit = poisson_commons.mg_fine_visit;  // kept between calls
  visit.clear();
  {
    auto whole = s.full.begin();
    for (std::int32_t i = 1; i <= s.n; ++i) {
      if (whole != s.full.end() && *whole == i) {
        ++whole;
        continue;
      }
      visit.push_back(i);
    }
  }
  const std::int32_t nvisit = static_cast<std::int32_t>(visit.size());
  for (std::int32_t start = 0; start < nvisit; start += nvector) {
    const int ng = std::min<std::int32_t>(nvector, nvisit - start);
    const std::int32_t* block = visit.data() + start;
    for (int k = 1; k <= twondim; ++k) {
      // Coarse potential at the children of the coarse cells across face k.
      VecInt cells{}, rows{};
      int nmiss = 0;
      for (int i = 1; i <= ng; ++i) {
        const std::int32_t ig = block[i - 1];
        if (s.nb(ig, k) == 0 && a.nbor(s.self(ig), k) > 0) {
          ++nmiss;
          cells(nmiss) = a.nbor(s.self(ig), k);
          rows(nmiss) = ig;
        }
      }
      VecChild phi_int;
      if (nmiss > 0) interp(cells, phi_int, nmiss);
      int imiss = 0;
      for (int i = 1; i <= ng; ++i) {
        const std::int32_t ig = block[i - 1];
        const std::int32_t g = s.self(ig);
        const std::int32_t h = s.nb(ig, k);
        const bool interpolated = nmiss > 0 && imiss < nmiss && rows(imiss + 1) == ig;
        if (interpolated) ++imiss;
        for (int ind = 1; ind <= twotondim; ++ind) {
          if (nbor_tables.ggg[k - 1][ind - 1] != k) continue;  // neighbour inside the grid
          const long row = (ind - 1) * s.stride + g;
          const double mc = F.m[row];
          if (!(mc > 0.0)) continue;
          const int hind = nbor_tables.hhh[k - 1][ind - 1];
          double mn, pn;
          if (h > 0) {
            const long nrow = (hind - 1) * s.stride + h;
            mn = F.m[nrow];
            if (mn > 0.0) continue;
            pn = F.x[nrow];
          } else {
            mn = -1.0;
            pn = interpolated ? phi_int(imiss, hind) : F.x[row];
          }
          const double w = mn / (mn - mc);
          const double pb = (1.0 - w) * pn + w * F.x[row];
          F.b[row] -= 2.0 * pb / dx2;
        }
      }
    }
  }
  // Masked neighbours inside the grid (masks below 1 within a grid), grid
  // by grid: a grid whose eight masks are all positive has none.
  for (const std::int32_t i : visit) {
    const std::int32_t g = s.self(i);
    double m[twotondim];
    bool all_in = true;
    for (int ind = 1; ind <= twotondim; ++ind) {
      m[ind - 1] = F.m[(ind - 1) * s.stride + g];
      all_in = all_in && m[ind - 1] > 0.0;
    }
    if (all_in) continue;
    for (int ind = 1; ind <= twotondim; ++ind)
      for (int k = 1; k <= twondim; ++k) {
        if (nbor_tables.ggg[k - 1][ind - 1] != 0) continue;
        const int hind = nbor_tables.hhh[k - 1][ind - 1];
        const long row = (ind - 1) * s.stride + g;
        const long nrow = (hind - 1) * s.stride + g;
        const double mc = m[ind - 1], mn = m[hind - 1];
        if (!(mc > 0.0) || mn > 0.0) continue;
        const double w = mn / (mn - mc);
        F.b[row] -= 2.0 * ((1.0 - w) * F.x[nrow] + w * F.x[row]) / dx2;
      }
  }
}

void make_fine_bc_rhs(int ilevel, int icount) {
  auto& pc = poisson_commons;
  const MgStencil& s = pc.mg_fine;
  const double fourpi = fourpi_scaled();
  const double rho_tot = run_state.rho_tot;
  const MgFields F = fine_fields();
  const double* rho = cell_rows(pc.rho, 1);

  // 1. The source.
  for (int ind = 1; ind <= twotondim; ++ind) {
    const long off = (ind - 1) * s.stride;
    for (std::int32_t i = 1; i <= s.n; ++i) F.b[off + s.self(i)] = fourpi * (rho[off + s.self(i)] - rho_tot);
  }

  // 2. Boundary values where the level ends.
  add_fine_boundary_rhs(F, [&](const VecInt& cells, VecChild& values, int ncell) {
    interpol_phi(cells, values, ncell, ilevel, icount);
  });
}

double cmp_residual_mg_fine(int ilevel) {
  (void)ilevel;
  return mg_residual(poisson_commons.mg_fine, fine_fields(), MgOperator{});
}

void cmp_residual_norm2_fine(int ilevel, double& norm2) {
  (void)ilevel;
  norm2 = mg_residual_norm2(poisson_commons.mg_fine, fine_fields());
}

void gauss_seidel_mg_fine(int ilevel, bool redstep) {
  mg_gauss_seidel(poisson_commons.mg_fine, fine_fields(), MgOperator{}, redstep,
                  poisson_commons.safe_mode(ilevel) != 0);
}

void restrict_residual_fine_reverse(int ifinelevel) {
  const MgFields F = fine_fields();
  mg_restrict_residual(poisson_commons.mg_fine, F.r, F.m, mg_col(ifinelevel - 1, mg_col_m),
                       mg_col(ifinelevel - 1, mg_col_b));
}

void interpolate_and_correct_fine(int ifinelevel) {
  const MgFields F = fine_fields();
  mg_prolong_add(poisson_commons.mg_fine, F.x, F.m, mg_col(ifinelevel - 1, mg_col_x));
}

namespace {

MgOperator poisson_operator(int, int) { return MgOperator{}; }

// The solved level's kernels of the Poisson equation.
struct PoissonFine {
  static void sweep(int l, bool red, int) { gauss_seidel_mg_fine(l, red); }
  static void refresh(int l, int) { make_virtual_fine_dp(poisson_commons.phi, 1, l); }
  static void refresh_colour(int l, int, bool red) { make_virtual_face_colour_dp(poisson_commons.phi, 1, l, red); }
  static double residual(int l, int) { return cmp_residual_mg_fine(l); }
  static double residual_norm(int, int) {
    return mg_residual_norm(poisson_commons.mg_fine, fine_fields(), MgOperator{});
  }
  static void restrict_residual(int l, int) { restrict_residual_fine_reverse(l); }
  // The residual left in f(:,1) is overwritten by the force before anyone
  // reads it, and the fused restriction leaves none for the separate one: the
  // residual of whole grids need not be stored.
  static double residual_restrict(int l, int) {
    return mg_residual_restrict_only(poisson_commons.mg_fine, fine_fields(), MgOperator{}, mg_col(l - 1, mg_col_m),
                                     mg_col(l - 1, mg_col_b));
  }
  static void correct(int l, int) { interpolate_and_correct_fine(l); }
};

// The Poisson equation's cycle: plain seven-point kernels on every level,
// the correction scheme, ngs_fine = ngs_coarse = 2 sweep pairs, 4 on the
// coarsest level, at most 10 cycles; cycle lines only with verbose.
MgEquation poisson_equation(bool lattice) {
  MgEquation eq;
  eq.max_cycles = max_cycles;
  eq.epsilon = poisson_parameters.epsilon;
  // The residual floor scales with the mean density.
  eq.err_floor = 1e-20 * run_state.rho_tot * run_state.rho_tot;
  eq.fine_pre = eq.fine_post = ngs_fine;
  eq.coarse_pre = eq.coarse_post = ngs_coarse;
  eq.coarsest = ngs_coarsest;
  if (lattice)
    set_mg_operations<MgFineLattice<PoissonFine, poisson_operator>, MgCoarseOps<MgCoarseLinear>>(eq);
  else
    set_mg_operations<MgFineRows<PoissonFine>, MgCoarseOps<MgCoarseLinear>>(eq);
  if (amr_parameters.verbose) {
    eq.report_cycle = [](int iter, double err, int) {
      log(fformat("(A,I5,A,1pE10.3)", "   ==> Step=", iter, " Error=", err));
    };
    eq.report_safe_mode = [](int l) { log(free_line("CAUTION: Switching to safe MG mode for level ", l)); };
  }
  return eq;
}

}  // namespace

void multigrid_fine(int ilevel, int icount) {
  auto& a = amr_commons;
  auto& pc = poisson_commons;
  const auto& p = amr_parameters;
  const auto& pp = poisson_parameters;
  if (pp.gravity_type > 0 || a.numbtot(1, ilevel) == 0) return;
  if (p.verbose) log(fformat("(A,I2)", "Entering fine multigrid at level ", ilevel));

  // 1. Initial guess.
  if (ilevel > p.levelmin)
    make_initial_phi(ilevel, icount);
  else
    make_multipole_phi(ilevel);
  make_virtual_fine_dp(pc.phi, 1, ilevel);
  make_boundary_phi(ilevel);

  // 2. Mask, multigrid levels beneath, coarsest level, scan flags.
  mg_build_hierarchy(ilevel, 1, pc.mg_replicate_max_grids);

  // 3. Right-hand side with the boundary values where the level ends.
  make_fine_bc_rhs(ilevel, icount);

  // 4. V-cycles until the residual has fallen by epsilon (in lattice order
  // where the level allows it).
  const bool lattice = use_fine_lattice(ilevel);
  if (lattice) copy_fine_lattice(fine_fields(), true);
  const MgSolveResult r = mg_solve(poisson_equation(lattice), ilevel);
  if (lattice) copy_fine_lattice(fine_fields(), false);
  log(fformat("(A,I5,A,I5,A,1pE10.3)", "   ==> Level=", ilevel, " Step=", r.cycles, " Error=", r.err));
  if (!r.converged) log(free_line("WARN: Fine multigrid Poisson failed to converge..."));

  // 5. The multigrid levels are freed.
  mg_release_hierarchy();
}

}  // namespace korvel
