// Nonlinear relativistic kernels on the multigrid levels of the
// full-approximation scheme (Brandt 1977, Math. Comp. 31, 333, sect. 8;
// Trottenberg, Oosterlee & Schueller 2001, Multigrid, sect. 5.3): the
// operators of multigrid_gr_kernels.cpp with rho -> 1 and A -> C
// (conformal factor), K -> C and no source terms (lapse), Newton-Gauss-Seidel
// on the plain cells, restriction as the mean of the unmasked children and
// prolongation of the change (column 1 - column 5).
#include <cstdint>

#include "poisson/multigrid_gr_kernels.hpp"
#include "poisson/multigrid_gr_shared.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

using namespace mggr;

namespace {

// These alias the shared red and black child positions, the four cells of each colour in a grid.
constexpr const int (&red_cells)[4] = red_children;
constexpr const int (&black_cells)[4] = black_children;

}  // namespace

void cmp_residual_mg_coarse_gr_nl(std::int32_t ilevel, int igr) {
  // Only the nonlinear equations have multigrid-level kernels; any other igr goes to igr_stop.
  if (!grpot::is_nonlinear(igr)) igr_stop("igr out of range in cmp_residual_mg_coarse_gr_nl. Please check.");
  const MgStencil& s = level_stencil(ilevel);
  const double* v = mg_col(ilevel, mg_col_x);
  const double* b = mg_col(ilevel, mg_col_b);
  double* r = mg_col(ilevel, mg_col_r);
  const double* C = mg_col(ilevel, mg_col_coef);
  // Level constants such as dx2, inv_dx2 and aomega.
  const NlConst k = nl_const(ilevel);
  for (int ind = 1; ind <= twotondim; ++ind) {
    // Flagged cells keep the right-hand side as their residual; the operator is subtracted only at
    // plain cells below.
    for_flagged_cells(s, ind, [&](long row) { r[row] = b[row]; });
    if (igr == grpot::psi)
      for_plain_chunks(s, v, ind, ChunkCols<0>{}, [&](const PlainChunk& c) {
        for (int q = 0; q < c.n; ++q) {
          const long row = c.row[q];
          // This is equation 5 with rho set to 1 (aomega alone as its factor) and the restricted
          // coefficient C in place of A.
          r[row] = b[row] - op5(k, v[row], c.sigma[q], k.aomega, C[row]).n * k.inv_dx2;
        }
      });
    else
      mg_for_plain_cells(s, v, ind, [&](std::int32_t, long row, double sigma) {
        // This is equation 6 with C in place of K and the source terms dropped.
        r[row] = b[row] - ((sigma - 6.0 * v[row]) - k.dx2 * C[row] * v[row]) * k.inv_dx2;
      });
  }
}

void gauss_seidel_mg_coarse_gr_nl(std::int32_t ilevel, bool safe, bool redstep, int igr) {
  (void)safe;  // flagged cells are never relaxed here
  if (!grpot::is_nonlinear(igr)) igr_stop("igr out of range in gauss_seidel_mg_coarse_gr_nl. Please check.");
  const MgStencil& s = level_stencil(ilevel);
  double* v = mg_col(ilevel, mg_col_x);
  const double* b = mg_col(ilevel, mg_col_b);
  const double* C = mg_col(ilevel, mg_col_coef);
  const NlConst k = nl_const(ilevel);
  // redstep picks the four child positions of one colour.
  for (const int ind : redstep ? red_cells : black_cells) {
    if (igr == grpot::psi)
      for_plain_chunks(s, v, ind, ChunkCols<0>{}, [&](const PlainChunk& c) {
        // The Newton steps of a chunk are all computed before any of them is stored.
        double next[plain_chunk];
        for (int q = 0; q < c.n; ++q) {
          const long row = c.row[q];
          const double x = v[row];
          const Op5 o = op5(k, x, c.sigma[q], k.aomega, C[row]);
          // Newton step x - (N(x) - dx^2 b) / N'(x), with o.dn the derivative of N.
          next[q] = x - (o.n - k.dx2 * b[row]) / o.dn;
        }
        for (int q = 0; q < c.n; ++q) v[c.row[q]] = next[q];
      });
    else
      mg_for_plain_cells(s, v, ind, [&](std::int32_t, long row, double sigma) {
        const double x = v[row];
        const double nc = (sigma - 6.0 * x) - k.dx2 * C[row] * x;
        // This step is an exact solve because the equation is linear. For example, with C = 0 it
        // reduces to (sigma - dx^2 b) / 6.
        v[row] = x - (nc - k.dx2 * b[row]) / (-6.0 - C[row] * k.dx2);
      });
  }
}

// Full-approximation right-hand side: adds Nc of the restricted solution in column 5 to b. It must
// therefore follow the restrictions of residual, solution and coefficient.
void make_physical_rhs_coarse_gr_nl(std::int32_t ilevel, int igr) {
  if (!grpot::is_nonlinear(igr)) igr_stop("igr out of range in make_physical_rhs_coarse_gr_nl. Please check.");
  const MgStencil& s = level_stencil(ilevel);
  const double* v5 = mg_col(ilevel, mg_col_fas);
  double* b = mg_col(ilevel, mg_col_b);
  const double* C = mg_col(ilevel, mg_col_coef);
  const NlConst k = nl_const(ilevel);
  for (int ind = 1; ind <= twotondim; ++ind) {
    if (igr == grpot::psi)
      for_plain_chunks(s, v5, ind, ChunkCols<0>{}, [&](const PlainChunk& c) {
        for (int q = 0; q < c.n; ++q) {
          const long row = c.row[q];
          b[row] += op5(k, v5[row], c.sigma[q], k.aomega, C[row]).n * k.inv_dx2;
        }
      });
    else
      mg_for_plain_cells(s, v5, ind, [&](std::int32_t, long row, double sigma) {
        b[row] += ((sigma - 6.0 * v5[row]) - k.dx2 * C[row] * v5[row]) * k.inv_dx2;
      });
  }
}

// Column 5 of the level beneath gets the mean of the unmasked children's solution, the base that
// fas_change later subtracts.
void restrict_gr_pot_coarse_reverse_gr_nl(std::int32_t ifinelevel) {
  const std::int32_t L = ifinelevel - 1;
  const double* x = mg_col(ifinelevel, mg_col_x);
  restrict_mean_of_unmasked(level_stencil(ifinelevel), mg_col(ifinelevel, mg_col_m), mg_col(L, mg_col_m),
                            mg_col(L, mg_col_fas), [&](int, std::int32_t, long row) { return x[row]; });
}

// The coefficient C of the level beneath, restricted the same way.
void restrict_coeff_coarse_reverse_gr_nl(std::int32_t ifinelevel) {
  const std::int32_t L = ifinelevel - 1;
  const double* c = mg_col(ifinelevel, mg_col_coef);
  restrict_mean_of_unmasked(level_stencil(ifinelevel), mg_col(ifinelevel, mg_col_m), mg_col(L, mg_col_m),
                            mg_col(L, mg_col_coef), [&](int, std::int32_t, long row) { return c[row]; });
}

// Adds the prolonged change (column 1 - column 5 of the level beneath) to the finer solution.
void interpolate_and_correct_coarse_gr_nl(std::int32_t ifinelevel) {
  mg_prolong_add(level_stencil(ifinelevel), mg_col(ifinelevel, mg_col_x), mg_col(ifinelevel, mg_col_m),
                 fas_change(ifinelevel - 1));
}

void cmp_source_mean_mg_coarse_gr_nl(std::int32_t ilevel, int igr) {
  // For xi only: any flagged cell on the level aborts the run, and no mean is computed.
  if (igr != grpot::xi) return;
  if (mg_flagged_cells(level_stencil(ilevel)) > 0) {
    log_all(fformat("(A)", "src_mean_coarse calculation not needed. Please check."));
    abort_run();
  }
}

}  // namespace korvel
