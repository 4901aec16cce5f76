// Relativistic multigrid kernels (see multigrid_gr_kernels.hpp).
//
// Linear equations: red-black Gauss-Seidel on the seven-point Laplacian of
// the generic core, with a Helmholtz diagonal on the initial-conditions pass.
// Nonlinear equations: Newton-Gauss-Seidel relaxation (one Newton step per
// cell and sweep) inside the full-approximation scheme (Brandt 1977, Math.
// Comp. 31, 333, sect. 8; Trottenberg, Oosterlee & Schueller 2001, Multigrid,
// sect. 5.3): each coarse level carries the full solution, restricted as the
// mean of the unmasked children, and solves its own version of the operator
// with right-hand side Nc(restricted solution) + restricted residual; the
// finer level is corrected by the prolonged change (column 1 - column 5).
//
// Operators (u the solved column, Sigma the sum over the six face
// neighbours, J = 1 - u5 / (2 a^2 c^2), J^6 = (J^3)^2):
//   5: N = J (Sigma - 6u) + dx^2 (J Sm + aOmega J^6 - aOmega rho - A / (4 J^6))
//   6: N = (Sigma - 6u) - dx^2 (K u + S - Sm)
// and on the coarse levels rho -> 1 and A -> C (equation 5), K -> C with the
// source terms dropped (equation 6). On the solved level a cell next to a
// masked or missing neighbour takes, in Sigma, the boundary value on the
// shared face that the linear equations use (the level-set rule of the
// generic core), so the boundary of a refined region lies on the same faces
// for all ten potentials and for the Newtonian one. The nonlinear kernels of
// the multigrid levels are in multigrid_gr_coarse.cpp.
#include "poisson/multigrid_gr_kernels.hpp"
#include "poisson/multigrid_gr_shared.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/timer.hpp"
#include "poisson/gr_commons.hpp"
#include "poisson/gr_potentials.hpp"
#include "poisson/gr_solver_commons.hpp"
#include "poisson/interpol_phi.hpp"
#include "poisson/multigrid_fine.hpp"
#include "poisson/poisson_commons.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

using namespace mggr;

namespace {

constexpr const int (&red_cells)[4] = red_children;
constexpr const int (&black_cells)[4] = black_children;
constexpr int col_res = 1, col_rhs = 2, col_mask = 3;  // f of the solved level
using grpot::mat_a;
using grpot::mat_p;

// Base pointer x of column col: x[(ind-1) ngridmax + g] is child ind of grid g.
double* cell_rows(Array2<double>& a, int col) { return &a(1, col) + amr_commons.ncoarse - 1; }


void require_nonlinear(int igr, const char* kernel) {
  if (!grpot::is_nonlinear(igr)) igr_stop(std::string("igr out of range in ") + kernel + ". Please check.");
}

bool initial_conditions_pass() { return amr_parameters.gr && amr_commons.nstep_coarse == -1; }

// The linear operator of equation igr on the solved level: diagonal 6 and
// source factor 1, or on the initial-conditions pass the Helmholtz diagonal
// 6 + H dx^2 and, for the vector potential, the factor 2 / (a^2 c).
MgOperator fine_linear_operator(int ilevel, int igr, const char* kernel) {
  if (grpot::is_nonlinear(igr)) igr_stop(std::string("igr out of range in ") + kernel + ". Please check.");
  if (!initial_conditions_pass()) return MgOperator{};
  if (igr > grpot::last_initial)
    igr_stop(std::string("igr out of range during initial conditions (") + kernel + "). Please check.");
  if (mg_flagged_cells(poisson_commons.mg_fine) > 0) {
    log_all(fformat("(A)", "Using boundary cells during initial conditions preparation. Please check."));
    abort_run();
  }
  const auto& a = amr_commons;
  const double c = gr_ctilde();
  const double dx2 = std::ldexp(1.0, -2 * ilevel);
  const double k = grpot::is_v(igr) ? 6.0 : 4.5;
  MgOperator op;
  op.diag = 6.0 + k * a.omega_m * dx2 / (a.aexp * c * c);
  op.rhs = grpot::is_v(igr) ? 2.0 / (a.aexp * a.aexp * c) : 1.0;
  return op;
}


// The lapse equation's Newton step at a cell with all six neighbours in the
// level (its exact solve, the equation being linear in u): neighbour sum
// sigma, s and d the cell's lapse_s and lapse_inv.
inline double lapse_step(const NlConst& k, double sigma, double s, double d) {
  return (sigma - k.dx2 * (s - k.sm)) * d;
}

// The same at the cells of one colour of the whole grids, grid by grid; Sv,
// D the rows of lapse_s and lapse_inv.
template <int Ind>
inline void lapse_grid_cell(double* u, long S, const std::int32_t* g, std::size_t c, const NlConst& k,
                            const double* Sv, const double* D) {
  u[long(Ind - 1) * S + g[0]] = lapse_step(k, mgdetail::row_axis_sum<Ind>(u, S, g), Sv[c], D[c]);
}

template <int A, int B, int C, int D_>
void lapse_whole_grids(const MgStencil& s, double* u, const NlConst& k, const double* Sv, const double* D) {
  const long S = s.stride;
  const std::size_t n = std::size_t(s.n);
  const std::int32_t* g = s.full_rows.data();
  for (const std::int32_t i : s.full) {
    const std::size_t j = std::size_t(i - 1);
    lapse_grid_cell<A>(u, S, g, std::size_t(A - 1) * n + j, k, Sv, D);
    lapse_grid_cell<B>(u, S, g, std::size_t(B - 1) * n + j, k, Sv, D);
    lapse_grid_cell<C>(u, S, g, std::size_t(C - 1) * n + j, k, Sv, D);
    lapse_grid_cell<D_>(u, S, g, std::size_t(D_ - 1) * n + j, k, Sv, D);
    g += full_row_width;
  }
}

// Sum over the six face neighbours of a flagged cell (child ind of own grid
// j, mask mc > 0), as the linear equations see it: the generic boundary rule
// (neighbours with a positive mask enter with their value; a masked or
// missing one adds a multiple w of the cell's current value x_c), plus the
// boundary values on those faces held in nl_edge.
struct EdgeSum {
  double sum;  // neighbour values and boundary terms
  double w;    // total weight of the cell's own value
};

// Visits the flagged own cells of child position ind with a positive mask
// (with safe set, only those with mask 1, as the linear sweep):
// fn(j, row, edge sum).
template <class Fn>
void for_edge_cells(const MgStencil& s, const double* x, const double* m, int ind, bool safe, Fn&& fn) {
  const long off = (ind - 1) * s.stride;
  const mgdetail::Taps tx = mgdetail::taps(s, x, ind);
  const mgdetail::Taps tm = mgdetail::taps(s, m, ind);
  const double* edge = gr_solver_commons.nl_edge.data();
  for (const std::int32_t i : s.edge[ind - 1]) {
    const std::int32_t j = i - 1;
    const long row = off + s.self.data()[j];
    const double mc = m[row];
    if (!(mc > 0.0) || (safe && mc < 1.0)) continue;
    EdgeSum e;
    mgdetail::edge_sums(tx, tm, j, mc, e.sum, e.w);
    e.sum += edge[row];
    fn(j, row, e);
  }
}

}  // namespace

void make_fine_bc_gr_nl(int ilevel, int icount, int igr) {
  require_nonlinear(igr, "make_fine_bc_gr_nl");
  const MgStencil& s = poisson_commons.mg_fine;
  auto& edge = gr_solver_commons.nl_edge;
  const std::size_t rows = std::size_t(twotondim) * std::size_t(s.stride) + 1;
  if (edge.size() < rows) edge.resize(rows);
  for (int ind = 1; ind <= twotondim; ++ind)
    for (const std::int32_t i : s.edge[ind - 1]) edge[std::size_t((ind - 1) * s.stride + s.self(i))] = 0.0;
  // Only flagged cells receive boundary terms: the linear right-hand side's,
  // -2 (face value) / dx^2 per face, gathered alone and scaled to face values.
  MgFields F = gr_fine_fields(igr);
  F.b = edge.data();
  add_fine_boundary_rhs(F, [&](const VecInt& cells, VecChild& values, int ncell) {
    interpol_gr_pot(cells, values, ncell, ilevel, icount, igr);
  });
  const double scale = -s.dx2;
  for (int ind = 1; ind <= twotondim; ++ind)
    for (const std::int32_t i : s.edge[ind - 1]) edge[std::size_t((ind - 1) * s.stride + s.self(i))] *= scale;
}

MgFields gr_fine_fields(int igr) {
  auto& pc = poisson_commons;
  return {cell_rows(gr_commons.gr_pot, igr), cell_rows(pc.f, col_rhs), cell_rows(pc.f, col_res),
          cell_rows(pc.f, col_mask)};
}

// ---- Linear equations on the solved level ----

double cmp_residual_mg_fine_gr_ln(int ilevel, int igr) {
  const MgOperator op = fine_linear_operator(ilevel, igr, "cmp_residual_mg_fine_gr_ln");
  return mg_residual(poisson_commons.mg_fine, gr_fine_fields(igr), op);
}

double cmp_residual_norm_mg_fine_gr_ln(int ilevel, int igr) {
  const MgOperator op = fine_linear_operator(ilevel, igr, "cmp_residual_mg_fine_gr_ln");
  return mg_residual_norm(poisson_commons.mg_fine, gr_fine_fields(igr), op);
}

double cmp_residual_restrict_mg_fine_gr_ln(int ilevel, int igr) {
  const MgOperator op = fine_linear_operator(ilevel, igr, "cmp_residual_mg_fine_gr_ln");
  return mg_residual_restrict(poisson_commons.mg_fine, gr_fine_fields(igr), op, mg_col(ilevel - 1, mg_col_m),
                              mg_col(ilevel - 1, mg_col_b));
}

void gauss_seidel_mg_fine_gr_ln(int ilevel, bool redstep, int igr) {
  const MgOperator op = fine_linear_operator(ilevel, igr, "gauss_seidel_mg_fine_gr_ln");
  mg_gauss_seidel(poisson_commons.mg_fine, gr_fine_fields(igr), op, redstep, poisson_commons.safe_mode(ilevel) != 0);
}

MgOperator gr_linear_operator(int ilevel, int igr) {
  // The lattice cycle's first call is a sweep: its checks speak for it.
  return fine_linear_operator(ilevel, igr, "gauss_seidel_mg_fine_gr_ln");
}

void interpolate_and_correct_fine_gr_ln(int ifinelevel, int igr) {
  if (grpot::is_nonlinear(igr)) igr_stop("igr out of range in interpolate_and_correct_fine_gr_ln. Please check.");
  const MgFields F = gr_fine_fields(igr);
  mg_prolong_add(poisson_commons.mg_fine, F.x, F.m, mg_col(ifinelevel - 1, mg_col_x));
}

// ---- Nonlinear equations on the solved level ----

void make_lapse_coefficients(int ilevel) {
  const MgStencil& s = poisson_commons.mg_fine;
  const NlConst k = nl_const(ilevel);
  const double* u5 = cell_rows(gr_commons.gr_pot, grpot::psi);
  const double* rho = cell_rows(poisson_commons.rho, 1);
  const double* A = cell_rows(gr_commons.gr_mat, mat_a);
  const double* P = cell_rows(gr_commons.gr_mat, mat_p);
  auto& gs = gr_solver_commons;
  gs.lapse_k.resize(std::size_t(twotondim) * std::size_t(s.n));
  gs.lapse_s.resize(gs.lapse_k.size());
  gs.lapse_inv.resize(gs.lapse_k.size());
  for (int ind = 1; ind <= twotondim; ++ind)
    for (std::int32_t i = 1; i <= s.n; ++i) {
      const long row = (ind - 1) * s.stride + s.self(i);
      const double J = 1.0 - u5[row] * k.inv_twoac2;
      const double J2 = J * J;
      const double J3 = J2 * J;
      const double J6 = J3 * J3;
      const std::size_t c = std::size_t(ind - 1) * std::size_t(s.n) + std::size_t(i - 1);
      gs.lapse_k[c] = (k.aomega * (2.0 * P[row] + rho[row] + 5.0 * J6) + 1.75 * A[row] / J6) / (J2 * k.twoac2);
      gs.lapse_s[c] = (k.aomega * (P[row] + rho[row] - J6) + A[row] / J6) / J;
      gs.lapse_inv[c] = 1.0 / (6.0 + gs.lapse_k[c] * k.dx2);
    }
}

namespace {

// The conformal-factor residual -N(u) / dx^2 of a chunk's cells (own value,
// rho and A carried in the chunk).
inline void psi_chunk_residual(const NlConst& k, const PlainChunk& c, double* r) {
  for (int q = 0; q < c.n; ++q)
    r[q] = -op5(k, c.v[0][q], c.sigma[q], k.aomega * c.v[1][q], c.v[2][q]).n * k.inv_dx2;
}

// The nonlinear residual over the own cells, child position by child
// position (plain cells, then flagged ones), its squares summed in that
// order; Store also writes it into f column 1.
template <bool Store>
double residual_gr_nl(int ilevel, int igr) {
  const MgStencil& s = poisson_commons.mg_fine;
  const MgFields F = gr_fine_fields(igr);
  const NlConst k = nl_const(ilevel);
  const double* rho = cell_rows(poisson_commons.rho, 1);
  const double* A = cell_rows(gr_commons.gr_mat, mat_a);
  const double* K = gr_solver_commons.lapse_k.data();
  const double* S = gr_solver_commons.lapse_s.data();
  double norm2 = 0.0;
  // Conformal factor: the whole grids' residuals grid by grid first, kept
  // child position by child position, their squares summed below in order.
  const std::size_t nfull = s.full.size();
  double* whole_r = nullptr;
  if (igr == grpot::psi) {
    auto& buf = gr_solver_commons.whole_res;
    if (buf.size() < twotondim * nfull) buf.resize(twotondim * nfull);
    whole_r = buf.data();
    std::size_t k0 = 0;  // first grid of the chunk
    for_whole_grid_chunks_all(s, F.x, ChunkCols<3>{{F.x, rho, A}}, [&](const PlainChunk& c) {
      double r[plain_chunk];
      psi_chunk_residual(k, c, r);
      if constexpr (Store)
        for (int q = 0; q < c.n; ++q) F.r[c.row[q]] = r[q];
      for (int q = 0; q < c.n; ++q)
        whole_r[std::size_t(q % twotondim) * nfull + k0 + std::size_t(q / twotondim)] = r[q];
      k0 += std::size_t(c.n / twotondim);
    });
  }
  for (int ind = 1; ind <= twotondim; ++ind) {
    if constexpr (Store) for_flagged_cells(s, ind, [&](long row) { F.r[row] = 0.0; });
    const std::size_t coff = std::size_t(ind - 1) * std::size_t(s.n);
    if (igr == grpot::psi) {
      // A local sum: norm2 itself may alias the residual's stores.
      const double* wr = whole_r + std::size_t(ind - 1) * nfull;
      double acc = norm2;
      for (std::size_t q = 0; q < nfull; ++q) acc += wr[q] * wr[q];
      norm2 = acc;
      auto fn = [&](std::int32_t, long row, double sigma) {
        const double r = -op5(k, F.x[row], sigma, k.aomega * rho[row], A[row]).n * k.inv_dx2;
        if constexpr (Store) F.r[row] = r;
        norm2 += r * r;
      };
      for_plain_chunks(
          s, F.x, ind, ChunkCols<3>{{F.x, rho, A}},
          [&](const PlainChunk& c) {
            double r[plain_chunk];
            psi_chunk_residual(k, c, r);
            if constexpr (Store)
              for (int q = 0; q < c.n; ++q) F.r[c.row[q]] = r[q];
            double acc = norm2;
            for (int q = 0; q < c.n; ++q) acc += r[q] * r[q];
            norm2 = acc;
          },
          false);
      for_edge_cells(s, F.x, F.m, ind, false,
                     [&](std::int32_t j, long row, EdgeSum e) { fn(j, row, e.sum + e.w * F.x[row]); });
    } else {
      auto residual = [&](std::int32_t j, long row, double sigma) {
        const std::size_t c = coff + std::size_t(j);
        const double u = F.x[row];
        const double r = -((sigma - 6.0 * u) - k.dx2 * (K[c] * u + S[c] - k.sm)) * k.inv_dx2;
        if constexpr (Store) F.r[row] = r;
        return r;
      };
      // Plain cells summed locally (norm2 may alias the residual's stores).
      double acc = norm2;
      mg_for_plain_cells(s, F.x, ind, [&](std::int32_t j, long row, double sigma) {
        const double r = residual(j, row, sigma);
        acc += r * r;
      });
      norm2 = acc;
      for_edge_cells(s, F.x, F.m, ind, false, [&](std::int32_t j, long row, EdgeSum e) {
        const double r = residual(j, row, e.sum + e.w * F.x[row]);
        norm2 += r * r;
      });
    }
  }
  return norm2;
}

}  // namespace

double cmp_residual_mg_fine_gr_nl(int ilevel, int igr) {
  require_nonlinear(igr, "cmp_residual_mg_fine_gr_nl");
  return residual_gr_nl<true>(ilevel, igr);
}

double cmp_residual_norm_mg_fine_gr_nl(int ilevel, int igr) {
  require_nonlinear(igr, "cmp_residual_mg_fine_gr_nl");
  return residual_gr_nl<false>(ilevel, igr);
}

void gauss_seidel_mg_fine_gr_nl(int ilevel, bool redstep, int igr) {
  require_nonlinear(igr, "gauss_seidel_mg_fine_gr_nl");
  const MgStencil& s = poisson_commons.mg_fine;
  const MgFields F = gr_fine_fields(igr);
  double* u = F.x;
  const double* m = F.m;
  const bool safe = poisson_commons.safe_mode(ilevel) != 0;
  const NlConst k = nl_const(ilevel);
  const double* rho = cell_rows(poisson_commons.rho, 1);
  const double* A = cell_rows(gr_commons.gr_mat, mat_a);
  const double* S = gr_solver_commons.lapse_s.data();
  const double* K = gr_solver_commons.lapse_k.data();
  const double* D = gr_solver_commons.lapse_inv.data();
  // Cells of one colour are independent: the whole grids first, grid by
  // grid, then the rest child position by child position.
  const ChunkCols<3> cols{{u, rho, A}};
  auto relax5 = [&](const PlainChunk& c) {
    double next[plain_chunk];
    for (int q = 0; q < c.n; ++q) {
      const double x = c.v[0][q];
      const Op5 o = op5(k, x, c.sigma[q], k.aomega * c.v[1][q], c.v[2][q]);
      next[q] = x - o.n / o.dn;
    }
    for (int q = 0; q < c.n; ++q) u[c.row[q]] = next[q];
  };
  if (igr == grpot::psi)
    for_whole_grid_chunks(s, u, redstep, cols, relax5);
  else if (redstep)
    lapse_whole_grids<1, 4, 6, 7>(s, u, k, S, D);
  else
    lapse_whole_grids<2, 3, 5, 8>(s, u, k, S, D);
  for (const int ind : redstep ? red_cells : black_cells) {
    const std::size_t coff = std::size_t(ind - 1) * std::size_t(s.n);
    if (igr == grpot::psi) {
      for_plain_chunks(s, u, ind, cols, relax5, false);
      // The neighbour sum depends on the cell's own value: J w joins N'.
      for_edge_cells(s, u, m, ind, safe, [&](std::int32_t, long row, EdgeSum e) {
        const double x = u[row];
        const Op5 o = op5(k, x, e.sum + e.w * x, k.aomega * rho[row], A[row]);
        u[row] = x - o.n / (o.dn + (1.0 - x * k.inv_twoac2) * e.w);
      });
    } else {
      // Linear in u: the Newton step is the exact solve of the cell's equation.
      mg_for_plain_cells(
          s, u, ind,
          [&](std::int32_t j, long row, double sigma) {
            const std::size_t c = coff + std::size_t(j);
            u[row] = lapse_step(k, sigma, S[c], D[c]);
          },
          false);
      for_edge_cells(s, u, m, ind, safe, [&](std::int32_t j, long row, EdgeSum e) {
        const std::size_t c = coff + std::size_t(j);
        u[row] = (e.sum - k.dx2 * (S[c] - k.sm)) / (6.0 - e.w + K[c] * k.dx2);
      });
    }
  }
}

void cmp_source_mean_gr_nl(int ilevel, int igr, double& src_nl_sum) {
  require_nonlinear(igr, "cmp_source_mean_gr_nl");
  const MgStencil& s = poisson_commons.mg_fine;
  const double* u = gr_fine_fields(igr).x;
  const NlConst k = nl_const(ilevel);
  const double* rho = cell_rows(poisson_commons.rho, 1);
  const double* A = cell_rows(gr_commons.gr_mat, mat_a);
  const double* K = gr_solver_commons.lapse_k.data();
  const double* S = gr_solver_commons.lapse_s.data();
  double sum = 0.0;
  for (int ind = 1; ind <= twotondim; ++ind) {
    const long off = (ind - 1) * s.stride;
    const std::size_t coff = std::size_t(ind - 1) * std::size_t(s.n);
    if (igr == grpot::psi) {
      // The terms of a chunk in a loop of their own, then their sum in order.
      const std::int32_t* self = s.self.data();
      double term[plain_chunk];
      for (std::int32_t i0 = 0; i0 < s.n; i0 += plain_chunk) {
        const int n = int(std::min<std::int32_t>(plain_chunk, s.n - i0));
        for (int q = 0; q < n; ++q) {
          const long row = off + self[i0 + q];
          const double J = 1.0 - u[row] * k.inv_twoac2;
          const double iJ = 1.0 / J;
          const double J3 = J * J * J;
          const double iJ3 = iJ * iJ * iJ;
          term[q] = (k.aomega * rho[row] - k.aomega * (J3 * J3) + 0.25 * A[row] * (iJ3 * iJ3)) * iJ;
        }
        for (int q = 0; q < n; ++q) sum += term[q];
      }
    } else {
      for (std::int32_t i = 1; i <= s.n; ++i) {
        const std::size_t c = coff + std::size_t(i - 1);
        sum += S[c] + K[c] * u[off + s.self(i)];
      }
    }
  }
  src_nl_sum = sum;
}

void restrict_gr_pot_fine_reverse_gr_nl(int ifinelevel, int igr) {
  require_nonlinear(igr, "restrict_gr_pot_fine_reverse_gr_nl");
  const MgFields F = gr_fine_fields(igr);
  const std::int32_t L = ifinelevel - 1;
  restrict_mean_of_unmasked(poisson_commons.mg_fine, F.m, mg_col(L, mg_col_m), mg_col(L, mg_col_fas),
                            [&](int, std::int32_t, long row) { return F.x[row]; });
}

void restrict_coeff_fine_reverse_gr_nl(int ifinelevel, int igr) {
  require_nonlinear(igr, "restrict_coeff_fine_reverse_gr_nl");
  const MgStencil& s = poisson_commons.mg_fine;
  const double* m = gr_fine_fields(igr).m;
  const std::int32_t L = ifinelevel - 1;
  if (igr == grpot::psi) {
    const double* A = cell_rows(gr_commons.gr_mat, mat_a);
    restrict_mean_of_unmasked(s, m, mg_col(L, mg_col_m), mg_col(L, mg_col_coef),
                              [&](int, std::int32_t, long row) { return A[row]; });
  } else {
    const double* K = gr_solver_commons.lapse_k.data();
    const std::size_t n = std::size_t(s.n);
    restrict_mean_of_unmasked(s, m, mg_col(L, mg_col_m), mg_col(L, mg_col_coef), [&](int ind, std::int32_t j, long) {
      return K[std::size_t(ind - 1) * n + std::size_t(j)];
    });
  }
}

void interpolate_and_correct_fine_gr_nl(int ifinelevel, int igr) {
  require_nonlinear(igr, "interpolate_and_correct_fine_gr_nl");
  const MgFields F = gr_fine_fields(igr);
  mg_prolong_add(poisson_commons.mg_fine, F.x, F.m, fas_change(ifinelevel - 1));
}

}  // namespace korvel
