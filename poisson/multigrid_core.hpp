// The generic multigrid core: one level of an elliptic problem on the octree
// (the solved mesh level itself, or a temporary coarser multigrid level) seen
// as a set of own grids whose cells are relaxed, with the neighbour and
// parent rows of every own grid computed once per solve. Red-black
// Gauss-Seidel smoothing, residual, norm, restriction and prolongation run
// on such a level whatever the equation: the Newtonian potential and the
// relativistic potentials differ only in the operator description passed
// in (diagonal, and later their own source and nonlinear terms).
//
// Method: V-cycles of red-black Gauss-Seidel relaxation with cell-centred
// restriction (mean of the 8 children) and trilinear prolongation over the
// 27 coarse cells around a father (Brandt 1977, Math. Comp. 31, 333;
// Trottenberg, Oosterlee & Schueller 2001, Multigrid, ch. 2 and 5). Irregular
// boundaries of the solved region are carried by a level-set mask: a cell with
// mask > 0 is solved, a cell with mask <= 0 holds a fixed value, and the
// boundary lies where the mask crosses zero between two cells.
//
// Rows. A value of cell ind (1..8) of the grid at position pos of a level is
// x[(ind - 1) * stride + pos] for a base pointer x of that level: on the
// solved mesh level pos is the grid number and stride is ngridmax (x points
// one before cell ncoarse + 1); on a multigrid level pos is the grid's place
// in the level (own grids first, then the ghost copies held of each other
// process in process order) and stride is the level's grid count.
#pragma once

#include <mpi.h>

#include <cstdint>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/nbors_utils.hpp"
#include "util/farray.hpp"

namespace korvel {

// The own grids of one level and everything their stencils reach.
inline constexpr int full_row_width = 1 + twondim;

// The own grids of a level grouped by the coarse grid holding their fathers,
// for the prolongation: per coarse grid its position and the positions of the
// 27 grids around it (x fastest, 0 missing: reads 0), and the own grid (index
// 1..n) below each of its eight cells, negative when the grid is swept cell by
// cell (its masks are read), 0 when none. Built on first use after the links
// and scan flags are set.
struct MgFamilies {
  bool built = false;
  std::vector<std::int32_t> around;  // 27 per coarse grid
  std::vector<std::int32_t> kids;    // 8 per coarse grid
  // Own grids whose father's grid is not part of the coarser level.
  std::vector<std::int32_t> loose;
};

// A level held whole by this process that covers the periodic box with
// every mask 1 can keep its rows in lattice order: the grid at lattice place
// (kx, ky, kz) at position 1 + kx + n[0] (ky + n[1] kz). Its sweeps, residual,
// restriction and prolongation then run as strided loops over lattice rows,
// with no row index (the row links of the stencil stay valid for every other
// kernel).
struct MgLattice {
  bool on = false;
  std::int32_t n[3] = {0, 0, 0};  // grids per axis
  // The next coarser level is on its lattice too (n / 2 grids per axis):
  // restriction and prolongation into it and from it are strided as well.
  bool coarse = false;
  // A lattice copy of a level whose own order differs (the solved level):
  // the lattice key of its k-th own grid, the order in which sums over the
  // grids are taken. Empty: the lattice order is the level's own.
  std::vector<std::int32_t> order;
  mutable std::vector<double> scratch;  // work rows of one kernel call
};

struct MgStencil {
  std::int32_t n = 0;  // own grids
  long stride = 0;     // rows between child positions
  // Position of own grid i (1..n), and of its neighbour grid across face
  // k = 1..6 (-x, +x, -y, +y, -z, +z), 0 where the neighbour is missing.
  Array1<std::int32_t> self;
  Array2<std::int32_t> nb;  // (n, 6)
  // Own grids (indices 1..n) none of whose cells is flagged: swept whole.
  std::vector<std::int32_t> full;
  // Of each whole grid in that order, its position and its six neighbours'
  // (full_row_width entries), so that a sweep over them reads one stream.
  std::vector<std::int32_t> full_rows;
  // Of the other own grids, those whose cell at child position ind (index
  // ind-1) takes the plain seven-point stencil (scan flag 0) or the
  // boundary rule.
  std::vector<std::int32_t> plain[twotondim];
  std::vector<std::int32_t> edge[twotondim];
  // On the next coarser multigrid level: the row of the father cell of own
  // grid i, its child position, and the positions of the 2x2x2 block of
  // grids holding the 27 cells around it (block slots as get3cubefather),
  // 0 where missing.
  Array1<std::int32_t> father_row;  // (n)
  Array1<std::int32_t> father_ind;  // (n)
  Array2<std::int32_t> block_pos;   // (8, n)
  long coarse_stride = 0;
  double dx2 = 0.0;                 // squared cell size
  mutable MgFamilies families;      // a cache of the links above
  MgLattice lat;
};

// Base pointers of the four columns a V-cycle works on.
struct MgFields {
  double* x = nullptr;     // unknown (potential or correction)
  double* b = nullptr;     // right-hand side
  double* r = nullptr;     // residual
  double* m = nullptr;     // mask
};

// The linear operator of the equation solved: (sum of the six neighbours -
// diag * x) / dx^2 = rhs * b. Newtonian gravity and the linear relativistic
// equations outside their initial-conditions pass have diag = 6, rhs = 1
// (the Helmholtz term and source factor of that pass change both).
struct MgOperator {
  double diag = 6.0;
  double rhs = 1.0;
};

namespace mgdetail {

// The plain stencil of child position ind: along each axis both neighbours
// sit at the child position with that axis's bit flipped, one in the own grid
// and one in the neighbour grid across the face on the cell's side. The sum
// is taken as ((x pair) + (y pair)) + (z pair), each pair commutative, so it
// does not depend on which side lies outside the grid.
struct AxisTaps {
  const double* base[3];
  const std::int32_t* nb[3];
};

inline AxisTaps axis_taps(const MgStencil& s, const double* x, int ind) {
  AxisTaps t;
  for (int ax = 0; ax < 3; ++ax) {
    const int bit = ((ind - 1) >> ax) & 1;
    const int flipped = ((ind - 1) ^ (1 << ax)) + 1;
    t.base[ax] = x + (flipped - 1) * s.stride;
    t.nb[ax] = s.nb.column(2 * ax + 1 + bit);
  }
  return t;
}

inline double axis_sum(const AxisTaps& t, std::int32_t pos, std::int32_t j) {
  return ((t.base[0][pos] + t.base[0][t.nb[0][j]]) + (t.base[1][pos] + t.base[1][t.nb[1][j]])) +
         (t.base[2][pos] + t.base[2][t.nb[2][j]]);
}

// The same sum at child position Ind of a whole grid whose row (position,
// then the six neighbours) is g, in a level whose child positions are S rows
// apart.
template <int Ind>
inline double row_axis_sum(const double* x, long S, const std::int32_t* g) {
  double pair[3];
  for (int ax = 0; ax < 3; ++ax) {
    const int bit = ((Ind - 1) >> ax) & 1;
    const long col = long((Ind - 1) ^ (1 << ax)) * S;
    pair[ax] = x[col + g[0]] + x[col + g[1 + 2 * ax + bit]];
  }
  return (pair[0] + pair[1]) + pair[2];
}

// Where the six neighbours of child position ind of the own grids are:
// neighbour k of own grid j (0-based) is base[k][src[k][j]]; out[k] tells
// that it lies in another grid (src 0 then means missing).
struct Taps {
  const double* base[twondim];
  const std::int32_t* src[twondim];
  bool out[twondim];
};

inline Taps taps(const MgStencil& s, const double* x, int ind) {
  Taps t;
  for (int k = 0; k < twondim; ++k) {
    const int g = nbor_tables.ggg[k][ind - 1];
    t.base[k] = x + (nbor_tables.hhh[k][ind - 1] - 1) * s.stride;
    t.src[k] = g == 0 ? s.self.data() : s.nb.column(g);
    t.out[k] = g != 0;
  }
  return t;
}

// Boundary rule of a flagged cell with mask mc > 0: P sums the neighbours
// with mask > 0; a neighbour with mask mn <= 0 adds (mn / mc) x_c and a
// missing one -x_c / mc, both gathered in W (as multiples of x_c).
inline void edge_sums(const Taps& tx, const Taps& tm, std::int32_t j, double mc, double& P, double& W) {
  P = 0.0;
  W = 0.0;
  for (int k = 0; k < twondim; ++k) {
    const std::int32_t pos = tx.src[k][j];
    if (tx.out[k] && pos == 0) {
      W += -1.0 / mc;
      continue;
    }
    const double mn = tm.base[k][pos];
    if (mn > 0.0)
      P += tx.base[k][pos];
    else
      W += mn / mc;
  }
}

}  // namespace mgdetail

// Visits the own cells of child position ind that take the plain stencil
// (scan flag 0): fn(j, row, sigma) with j the own grid's index (0-based), row
// the cell's offset from a level base pointer and sigma the sum of x over
// its six face neighbours. Operators other than the linear one (nonlinear
// relativistic equations) are written on top of it. With whole unset, the
// whole grids are left out (a kernel that visits them grid by grid).
template <class Fn>
inline void mg_for_plain_cells(const MgStencil& s, const double* x, int ind, Fn&& fn, bool whole = true) {
  const mgdetail::AxisTaps t = mgdetail::axis_taps(s, x, ind);
  const long off = (ind - 1) * s.stride;
  const std::int32_t* self = s.self.data();
  auto visit = [&](std::int32_t i) {
    const std::int32_t j = i - 1;
    fn(j, off + self[j], mgdetail::axis_sum(t, self[j], j));
  };
  if (whole)
    for (const std::int32_t i : s.full) visit(i);
  for (const std::int32_t i : s.plain[ind - 1]) visit(i);
}

// Empties the stencil, its arrays keeping their memory.
void mg_clear_stencil(MgStencil& s);

// Scan flags: the cell takes the plain stencil when its mask is exactly 1 and
// all six neighbours exist with mask > 0. Ghost masks must be current.
void mg_set_scan_flags(MgStencil& s, const double* m);
// Number of own cells that take the boundary rule (scan flag 1).
long mg_flagged_cells(const MgStencil& s);

// One half sweep over the red (ind 1, 4, 6, 7) or black cells. With safe set,
// flagged cells with mask below 1 are left alone.
void mg_gauss_seidel(const MgStencil& s, const MgFields& f, const MgOperator& op, bool red, bool safe);
// A red then a black half sweep, where nothing needs refreshing between
// them, in one pass: on a level in lattice order (returns true), the same
// values as the two calls of mg_gauss_seidel. Elsewhere does nothing and
// returns false.
bool mg_gauss_seidel_pair(const MgStencil& s, const MgFields& f, const MgOperator& op);
// The same pair followed by mg_residual_restrict_only into coarse_b (or by
// mg_residual_norm when coarse_b is null) in one pass, its sum in norm2:
// on a level in lattice order (and the coarser one too when restricting).
// Elsewhere does nothing and returns false.
bool mg_gauss_seidel_pair_residual(const MgStencil& s, const MgFields& f, const MgOperator& op,
                                   const double* coarse_m, double* coarse_b, double& norm2);
// r = b - L x on every own cell (0 on flagged cells with mask <= 0);
// returns the sum of r^2 over the own cells with mask > 0.
double mg_residual(const MgStencil& s, const MgFields& f, const MgOperator& op);
// The same sum of r^2 where no kernel reads the residual of the whole grids
// afterwards: theirs is not stored.
double mg_residual_norm(const MgStencil& s, const MgFields& f, const MgOperator& op);
// mg_residual followed by mg_restrict_residual in one pass (coarse_b of the
// fathers' rows already cleared); returns the same sum.
double mg_residual_restrict(const MgStencil& s, const MgFields& f, const MgOperator& op, const double* coarse_m,
                            double* coarse_b);
// The same where no kernel reads the residual of the whole grids afterwards:
// theirs is restricted but not stored.
double mg_residual_restrict_only(const MgStencil& s, const MgFields& f, const MgOperator& op,
                                 const double* coarse_m, double* coarse_b);
// Sum of r^2 over own cells with mask > 0 (no volume weight, no reduction).
double mg_residual_norm2(const MgStencil& s, const MgFields& f);

// Restriction to the next coarser level, added into coarse rows (own or
// ghost): mask as (m + 1) / 16 per child; residual as r / 8 per child with
// mask > 0 whose father has mask > 0.
void mg_restrict_mask(const MgStencil& s, const double* m, double* coarse_m);
void mg_restrict_residual(const MgStencil& s, const double* r, const double* m, const double* coarse_m,
                          double* coarse_b);
// Adds the trilinear prolongation of the coarse correction to x of own cells
// with mask > 0; missing coarse cells add nothing (weights not rescaled).
void mg_prolong_add(const MgStencil& s, double* x, const double* m, const double* coarse_x);
// mg_prolong_add followed by a sweep pair (mg_gauss_seidel_pair) in one
// pass, on a level in lattice order over one in lattice order (returns
// true). Elsewhere does nothing and returns false.
bool mg_prolong_add_pair(const MgStencil& s, const MgFields& f, const MgOperator& op, const double* coarse_x);

// ---- Kernels on a level in lattice order (multigrid_lattice.cpp) ----
//
// Strided loops over lattice rows with the same operands, in the same order,
// as the row-indexed kernels, which call them where s.lat.on.

// What a residual pass does besides returning the sum of r^2.
enum class ResidualPass {
  keep,      // r stored on every own cell
  norm,      // r of whole grids not stored (no kernel reads it)
  restrict,  // r stored and restricted into the coarser level's right-hand side
  restrict_only,  // restricted; r of whole grids not stored
};

namespace mglattice {

// Red or black half sweep; b enters as b dx2, the diagonal as its inverse.
void sweep(const MgStencil& s, const MgFields& f, bool red, double dx2, double inv_diag);
// A red and a black half sweep in one pass.
void sweep_pair(const MgStencil& s, const MgFields& f, double dx2, double inv_diag);
// The residual pass; returns the sum of r^2 in the level's grid order.
double residual(ResidualPass pass, const MgStencil& s, const MgFields& f, const MgOperator& op,
                const double* coarse_m, double* coarse_b);
// A sweep pair and the residual pass after it (pass norm or restrict_only).
double pair_residual(ResidualPass pass, const MgStencil& s, const MgFields& f, const MgOperator& op,
                     const double* coarse_m, double* coarse_b);
// The correction of the next coarser level, itself in lattice order, added
// to x; alone or followed by a sweep pair in one pass.
void prolong_add(const MgStencil& s, double* x, const double* coarse_x);
void prolong_add_pair(const MgStencil& s, const MgFields& f, const MgOperator& op, const double* coarse_x);

}  // namespace mglattice

// ---- Multigrid levels (temporary coarser levels of one solve) ----

inline constexpr int tag_mg_build = 777;  // messages that build a level
inline constexpr int mg_col_x = 1;        // correction
inline constexpr int mg_col_b = 2;        // right-hand side
inline constexpr int mg_col_r = 3;        // residual
inline constexpr int mg_col_m = 4;        // mask
inline constexpr int mg_col_fas = 5;      // restricted solution of the finer level (full approximation)

// Cell buffers of one multigrid level. The records active_mg(q, L) list the
// grids (own for q = myid, ghost copies of q's grids otherwise) and
// emission_mg(q, L) what is sent to q; their values live here in one array,
// so that a neighbour anywhere in the level is one row.
struct MgLevel {
  std::int32_t ntot = 0;          // own and ghost grids
  Array1<std::int32_t> offset;    // (ncpu) position of the entry's first grid, minus 1
  Array2<double> u;               // (8 ntot, ncol)
  std::vector<MPI_Datatype> ghost_rows;  // per process: its ghost rows of one column
  // The same rows of one colour of a red-black sweep (red, black).
  std::vector<MPI_Datatype> colour_rows[2];
  MgStencil st;                   // own grids
  bool built = false;
  // A small level held whole by every process (see mg_replicate_coarse_levels):
  // no ghost copies, so forward exchanges have nothing to do; a reverse
  // exchange completes restrictions from a finer level that is distributed
  // (partial sums, each row from one process) by a sum over the processes,
  // and has nothing to do under a finer level held whole too.
  bool replicated = false;
  bool sum_on_reverse = false;
};

// Base pointer of column col of level L (row 1 at index 1).
double* mg_col(std::int32_t L, int col);
// The whole column col of level L (own and ghost rows) set to v.
void mg_fill_col(std::int32_t L, int col, double v);
// Whether level L has no own row with mask > 0, on every process.
bool mg_all_masked(std::int32_t L);

// Builds multigrid level ifinelevel - 1 from the own grids listed in fine
// (the solved level's active list, or the own list of multigrid level
// ifinelevel). Collective.
void build_parent_comms_mg(const Communicator& fine, std::int32_t ifinelevel);
// Owner values of column ivar copied into every ghost copy. Collective.
void make_virtual_mg_dp(int ivar, std::int32_t ilevel);
// Ghost copies of the cells of one colour only (after a half sweep of it).
void make_virtual_mg_colour_dp(int ivar, std::int32_t ilevel, bool red);
// Ghost values of column ivar (and of column ivar2 when positive, in the
// same round) added into their owners, each column in process order.
// Collective.
void make_reverse_mg_dp(int ivar, std::int32_t ilevel, int ivar2 = 0);
// Restores lookup_mg of the level's grids and frees the level. Local.
void cleanup_mg_level(std::int32_t ilevel);
// The two halves: lookup_mg of the level's grids as the mesh communicators
// left it (needs the mesh the level was built from), and the level freed
// (touches no mesh array). Local.
void restore_lookup_mg(std::int32_t ilevel);
void free_mg_level(std::int32_t ilevel);

// Coarse multigrid levels small enough (a few hundred grids) are made whole on
// every process once their masks are restricted: their sweeps, residuals,
// restrictions and corrections then need no exchange, and the restriction
// into the finest of them one sum over the processes. Red-black sweeps and
// the restrictions (each coarse row fed by one child grid) give the same
// values in any grid order, so the results do not change. Only in a
// periodic box and on levels the mesh covers completely, of at most
// replicate_max grids. Collective.
void mg_replicate_coarse_levels(std::int32_t ilevel, long replicate_max);

// Row links of the own grids of a finer level (solved or multigrid) to
// multigrid level L = its level - 1: father rows and 27-cell cubes.
void mg_link_to_parent(MgStencil& s, const std::int32_t* mesh_grid, std::int32_t ifinelevel);

}  // namespace korvel
