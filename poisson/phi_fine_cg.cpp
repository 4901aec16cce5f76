// Poisson solve of one refined level by conjugate gradients (Hestenes &
// Stiefel 1952, J. Res. Nat. Bur. Stand. 49, 409), with the potential of the
// next coarser level, interpolated in space and extrapolated in time, held
// fixed wherever the level's seven-point stencil leaves the level.
//
// Discrete equation per own cell: (sum of the six neighbours) / 6 - phi =
// fact (rho - rho_tot), fact = fourpi dx^2 / 6. The operator A v = -v +
// (sum of neighbours) / 6 counts a neighbour outside the level's own and
// ghost grids as 0 (its value is fixed data and enters the residual only).
// During the solve f holds r (column 1), the search direction p (2) and A p (3).
#include "poisson/phi_fine_cg.hpp"

#include <algorithm>
#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/nbors_utils.hpp"
#include "amr/run_state.hpp"
#include "amr/virtual_boundaries.hpp"
#include "poisson/boundary_potential.hpp"
#include "poisson/interpol_phi.hpp"
#include "poisson/multigrid_fine.hpp"
#include "poisson/multigrid_fine_mask.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

namespace {

constexpr int col_r = 1, col_p = 2, col_ap = 3;
constexpr int max_iter = 10000;

double* cell_rows(Array2<double>& a, int col) { return &a(1, col) + amr_commons.ncoarse - 1; }

// Neighbour grids that take part in A p: same-level grids that are not in a
// physical-boundary region.
Array2<std::int32_t> operator_neighbours() {
  const auto& a = amr_commons;
  const MgStencil& s = poisson_commons.mg_fine;
  Array2<std::int32_t> nb(std::max<long>(s.n, 1), twondim);
  for (std::int32_t i = 1; i <= s.n; ++i)
    for (int k = 1; k <= twondim; ++k) {
      const std::int32_t c = a.nbor(s.self(i), k);
      nb(i, k) = s.nb(i, k) > 0 && a.cpu_map(c) != 0 ? s.nb(i, k) : 0;
    }
  return nb;
}

double fact_of(int ilevel) { return fourpi_scaled() * std::ldexp(1.0, -2 * ilevel) / 6.0; }

}  // namespace

void cmp_residual_cg(int ilevel, int icount) {
  const auto& a = amr_commons;
  auto& pc = poisson_commons;
  const MgStencil& s = pc.mg_fine;
  const double fact = fact_of(ilevel);
  const double rho_tot = run_state.rho_tot;
  const double* phi = cell_rows(pc.phi, 1);
  const double* rho = cell_rows(pc.rho, 1);
  double* r = cell_rows(pc.f, col_r);
  double* p = cell_rows(pc.f, col_p);
  for (std::int32_t start = 1; start <= s.n; start += nvector) {
    const int ng = std::min<std::int32_t>(nvector, s.n - start + 1);
    // Coarse potential at the children of the coarse cells across each face
    // that has no grid of this level.
    VecChild phi_int[twondim];
    int slot[twondim][nvector + 1] = {};
    for (int k = 1; k <= twondim; ++k) {
      VecInt cells{};
      int nmiss = 0;
      for (int i = 1; i <= ng; ++i) {
        const std::int32_t ig = start + i - 1;
        if (s.nb(ig, k) == 0 && a.nbor(s.self(ig), k) > 0) {
          cells(++nmiss) = a.nbor(s.self(ig), k);
          slot[k - 1][i] = nmiss;
        }
      }
      if (nmiss > 0) interpol_phi(cells, phi_int[k - 1], nmiss, ilevel, icount);
    }
    for (int ind = 1; ind <= twotondim; ++ind)
      for (int i = 1; i <= ng; ++i) {
        const std::int32_t ig = start + i - 1;
        const std::int32_t g = s.self(ig);
        const long row = (ind - 1) * s.stride + g;
        double sum = 0.0;
        for (int axis = 0; axis < 3; ++axis) {
          double pair = 0.0;
          for (int k = 2 * axis + 1; k <= 2 * axis + 2; ++k) {
            const int hind = nbor_tables.hhh[k - 1][ind - 1];
            const int gk = nbor_tables.ggg[k - 1][ind - 1];
            const std::int32_t h = gk == 0 ? g : s.nb(ig, k);
            if (h > 0)
              pair += phi[(hind - 1) * s.stride + h];
            else if (slot[k - 1][i] > 0)
              pair += phi_int[k - 1](slot[k - 1][i], hind);
            else
              pair += phi[row];  // no coarse cell either: zero gradient
          }
          sum += pair;
        }
        r[row] = phi[row] - sum / 6.0 + fact * (rho[row] - rho_tot);
        p[row] = r[row];
      }
  }
}

void cmp_ap_cg(int ilevel, const Array2<std::int32_t>& nbA) {
  (void)ilevel;
  auto& pc = poisson_commons;
  const MgStencil& s = pc.mg_fine;
  const double* p = cell_rows(pc.f, col_p);
  double* ap = cell_rows(pc.f, col_ap);
  for (int ind = 1; ind <= twotondim; ++ind)
    for (std::int32_t i = 1; i <= s.n; ++i) {
      const std::int32_t g = s.self(i);
      const long row = (ind - 1) * s.stride + g;
      double sum = 0.0;
      for (int axis = 0; axis < 3; ++axis) {
        double pair = 0.0;
        for (int k = 2 * axis + 1; k <= 2 * axis + 2; ++k) {
          const std::int32_t h = nbor_tables.ggg[k - 1][ind - 1] == 0 ? g : nbA(i, k);
          if (h > 0) pair += p[(nbor_tables.hhh[k - 1][ind - 1] - 1) * s.stride + h];
        }
        sum += pair;
      }
      ap[row] = -p[row] + sum / 6.0;
    }
}

void phi_fine_cg(int ilevel, int icount) {
  const auto& a = amr_commons;
  auto& pc = poisson_commons;
  const auto& p = amr_parameters;
  const auto& pp = poisson_parameters;
  if (pp.gravity_type > 0 || a.numbtot(1, ilevel) == 0) return;
  if (p.verbose) log(fformat("('   Entering phi_fine_cg for level ',I2)", ilevel));

  // 1. Guess from the coarser level; ghost and boundary potentials.
  make_initial_phi(ilevel, icount);
  make_virtual_fine_dp(pc.phi, 1, ilevel);
  make_boundary_phi(ilevel);
  build_fine_stencil(ilevel);
  const MgStencil& s = pc.mg_fine;
  const Array2<std::int32_t> nbA = operator_neighbours();
  const double ncells = 8.0 * a.numbtot(1, ilevel);

  // 2. Norm of the right-hand side.
  const double fact = fact_of(ilevel);
  const double* rho = cell_rows(pc.rho, 1);
  double local = 0.0;
  for (int ind = 1; ind <= twotondim; ++ind)
    for (std::int32_t i = 1; i <= s.n; ++i) {
      const double b = fact * (rho[(ind - 1) * s.stride + s.self(i)] - run_state.rho_tot);
      local += b * b;
    }
  const double rhs_norm = std::sqrt(allreduce(local, MPI_SUM) / ncells);

  cmp_residual_cg(ilevel, icount);

  // 3. Iterations; a zero residual or a zero curvature ends them before the
  // step length would divide by zero.
  double* phi = cell_rows(pc.phi, 1);
  double* r = cell_rows(pc.f, col_r);
  double* pv = cell_rows(pc.f, col_p);
  const double* ap = cell_rows(pc.f, col_ap);
  auto dot = [&](const double* x, const double* y) {
    double sum = 0.0;
    for (int ind = 1; ind <= twotondim; ++ind)
      for (std::int32_t i = 1; i <= s.n; ++i) {
        const long row = (ind - 1) * s.stride + s.self(i);
        sum += x[row] * y[row];
      }
    return allreduce(sum, MPI_SUM);
  };
  auto ratio = [](double x, double y) { return x == 0.0 ? 0.0 : x / y; };
  int iter = 0;
  pc.solve_errors.clear();
  double error = 1.0, error_ini = 1.0, r2_old = 0.0;
  while (error > pp.epsilon * error_ini && iter < max_iter) {
    ++iter;
    const double r2 = dot(r, r);
    error = std::sqrt(r2 / ncells);
    if (iter == 1) error_ini = error;
    if (r2 == 0.0) break;
    const double beta = iter == 1 ? 0.0 : r2 / r2_old;
    for (int ind = 1; ind <= twotondim; ++ind)
      for (std::int32_t i = 1; i <= s.n; ++i) {
        const long row = (ind - 1) * s.stride + s.self(i);
        pv[row] = r[row] + beta * pv[row];
      }
    make_virtual_fine_dp(pc.f, col_p, ilevel);
    cmp_ap_cg(ilevel, nbA);
    const double pAp = dot(pv, ap);
    if (pAp == 0.0) break;
    const double alpha = r2 / pAp;
    for (int ind = 1; ind <= twotondim; ++ind)
      for (std::int32_t i = 1; i <= s.n; ++i) {
        const long row = (ind - 1) * s.stride + s.self(i);
        phi[row] += alpha * pv[row];
        r[row] -= alpha * ap[row];
      }
    r2_old = r2;
    pc.solve_errors.push_back(ratio(error, error_ini));
    if (p.verbose)
      log(fformat("('   ==> Step=',i5,' Error=',2(1pe10.3,1x))", iter, error / rhs_norm, ratio(error, error_ini)));
  }
  log(fformat("('   ==> Level=',i5,' Step=',i5,' Error=',2(1pe10.3,1x))", ilevel, iter, error / rhs_norm,
              ratio(error, error_ini)));
  if (iter == max_iter && error > pp.epsilon * error_ini) log("Poisson failed to converge...");
  pc.solve_steps = iter;

  make_virtual_fine_dp(pc.phi, 1, ilevel);
}

}  // namespace korvel
