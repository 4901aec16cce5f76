// Relaxation, residual, restriction and prolongation on one level of the
// generic multigrid core (see multigrid_core.hpp for the row layout).
//
// Red-black Gauss-Seidel on the seven-point Laplacian, full-weighting (mean of
// the 8 children) restriction and trilinear prolongation: Brandt 1977;
// Trottenberg, Oosterlee & Schueller 2001, sect. 2.9 and 5.4. Cells away from
// the boundary of the solved region (scan flag 0) are swept from their own
// lists with the plain stencil and no mask reads; only the flagged cells pay
// for the level-set boundary rule. Levels in lattice order run the strided
// kernels of multigrid_lattice.cpp.
#include "poisson/multigrid_core.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "amr/nbors_utils.hpp"

namespace korvel {

namespace {

constexpr const int (&red_cells)[4] = red_children;
constexpr const int (&black_cells)[4] = black_children;

using mgdetail::AxisTaps;
using mgdetail::edge_sums;
using mgdetail::Taps;
using mgdetail::taps;
using mgdetail::axis_sum;
using mgdetail::axis_taps;

}  // namespace

void mg_clear_stencil(MgStencil& s) {
  s.n = 0;
  s.stride = s.coarse_stride = 0;
  s.dx2 = 0.0;
  s.self.reshape(0);
  s.nb.reshape(0, 0);
  s.father_row.reshape(0);
  s.father_ind.reshape(0);
  s.block_pos.reshape(0, 0);
  s.full.clear();
  s.full_rows.clear();
  for (auto& l : s.plain) l.clear();
  for (auto& l : s.edge) l.clear();
  s.families.built = false;
  s.lat.on = s.lat.coarse = false;
  s.lat.order.clear();
}

void mg_set_scan_flags(MgStencil& s, const double* m) {
  // Grid by grid: its eight masks and its six neighbour grids' are read
  // together. Grids without a flagged cell are swept whole; the others cell
  // by cell.
  const double* col[twotondim];
  for (int c = 0; c < twotondim; ++c) col[c] = m + c * s.stride;
  const std::int32_t* nbc[twondim];
  for (int k = 0; k < twondim; ++k) nbc[k] = s.nb.column(k + 1);
  s.full.clear();
  s.full_rows.clear();
  for (auto& l : s.plain) l.clear();
  for (auto& l : s.edge) l.clear();
  s.families.built = false;
  // Child positions, in the neighbour grid across face k, of the four cells
  // that face the grid.
  int facing[twondim][4];
  for (int k = 0; k < twondim; ++k)
    for (int ind = 1, n = 0; ind <= twotondim; ++ind)
      if (nbor_tables.ggg[k][ind - 1] == k + 1) facing[k][n++] = nbor_tables.hhh[k][ind - 1];
  for (std::int32_t i = 1; i <= s.n; ++i) {
    const std::int32_t self = s.self(i);
    // Whole at a glance: eight masks 1 (the neighbours inside the grid then
    // pass) and the 24 cells across the faces present with positive masks.
    bool whole = true;
    for (int c = 0; c < twotondim && whole; ++c) whole = col[c][self] == 1.0;
    for (int k = 0; k < twondim && whole; ++k) {
      const std::int32_t pos = nbc[k][i - 1];
      whole = pos != 0;
      for (int n = 0; n < 4 && whole; ++n) whole = col[facing[k][n] - 1][pos] > 0.0;
    }
    if (whole) {
      s.full.push_back(i);
      s.full_rows.push_back(self);
      for (int k = 0; k < twondim; ++k) s.full_rows.push_back(nbc[k][i - 1]);
      continue;
    }
    // Otherwise at least one cell is flagged: the grid is swept cell by cell.
    bool flagged[twotondim];
    for (int ind = 1; ind <= twotondim; ++ind) {
      bool ok = col[ind - 1][self] == 1.0;
      for (int k = 0; k < twondim && ok; ++k) {
        const int g = nbor_tables.ggg[k][ind - 1];
        const double* base = col[nbor_tables.hhh[k][ind - 1] - 1];
        if (g == 0) {
          ok = base[self] > 0.0;
        } else {
          const std::int32_t pos = nbc[g - 1][i - 1];
          ok = pos != 0 && base[pos] > 0.0;
        }
      }
      flagged[ind - 1] = !ok;
    }
    for (int ind = 0; ind < twotondim; ++ind) (flagged[ind] ? s.edge[ind] : s.plain[ind]).push_back(i);
  }
}

long mg_flagged_cells(const MgStencil& s) {
  long n = 0;
  for (const auto& e : s.edge) n += static_cast<long>(e.size());
  return n;
}

namespace {

using mgdetail::row_axis_sum;

template <int Ind>
inline void row_update(double* x, const double* b, long S, const std::int32_t* g, double dx2, double inv_diag) {
  const long c = long(Ind - 1) * S + g[0];
  x[c] = (row_axis_sum<Ind>(x, S, g) - b[c] * dx2) * inv_diag;
}

// Red or black half sweep over whole grids: the six neighbour grids are read
// once per grid, and the four cells of the colour are updated from them.
template <int A, int B, int C, int D>
void full_grid_sweep(const MgStencil& s, const MgFields& f, double inv_diag, double dx2) {
  const long S = s.stride;
  double* x = f.x;
  const double* b = f.b;
  const std::int32_t* g = s.full_rows.data();
  const std::int32_t* end = g + s.full_rows.size();
  for (; g != end; g += full_row_width) {
    row_update<A>(x, b, S, g, dx2, inv_diag);
    row_update<B>(x, b, S, g, dx2, inv_diag);
    row_update<C>(x, b, S, g, dx2, inv_diag);
    row_update<D>(x, b, S, g, dx2, inv_diag);
  }
}

// Residual of child position Ind of a whole grid (all eight masks 1).
template <int Ind>
inline double row_residual(const double* x, const double* b, long S, const std::int32_t* g, double diag,
                           double inv_dx2, double rhs) {
  const long c = long(Ind - 1) * S + g[0];
  return rhs * b[c] - (row_axis_sum<Ind>(x, S, g) - diag * x[c]) * inv_dx2;
}


// Whole grids ahead of the residual pass whose fathers' rows are asked for.
inline constexpr std::size_t restrict_ahead = 8;

// Restriction of the residual of one own grid (all its children, in order)
// into the row of its father, which has no other child grid.
inline void restrict_grid(const MgStencil& s, std::int32_t i, const double* r, const double* m,
                          const double* coarse_m, double* coarse_b) {
  const std::int32_t row = s.father_row(i);
  if (row <= 0 || !(coarse_m[row] > 0.0)) return;
  const std::int32_t pos = s.self(i);
  for (int ind = 1; ind <= twotondim; ++ind) {
    const long c = (ind - 1) * s.stride + pos;
    if (m[c] > 0.0) coarse_b[row] += r[c] / 8.0;
  }
}


}  // namespace

void mg_gauss_seidel(const MgStencil& s, const MgFields& f, const MgOperator& op, bool red, bool safe) {
  // The right-hand side enters as b rhs dx^2 (rhs = 1 leaves it exact).
  const double dx2 = op.rhs * s.dx2;
  const double inv_diag = 1.0 / op.diag;
  if (s.lat.on) {
    // Every cell takes the plain stencil (masks 1): safe mode changes nothing.
    mglattice::sweep(s, f, red, dx2, inv_diag);
    return;
  }
  if (red)
    full_grid_sweep<1, 4, 6, 7>(s, f, inv_diag, dx2);
  else
    full_grid_sweep<2, 3, 5, 8>(s, f, inv_diag, dx2);
  for (int ind : red ? red_cells : black_cells) {
    const AxisTaps ax = axis_taps(s, f.x, ind);
    const long off = (ind - 1) * s.stride;
    double* x = f.x + off;
    const double* b = f.b + off;
    const std::int32_t* self = s.self.data();
    for (const std::int32_t i : s.plain[ind - 1]) {
      const std::int32_t j = i - 1;
      const std::int32_t pos = self[j];
      x[pos] = (axis_sum(ax, pos, j) - b[pos] * dx2) * inv_diag;
    }
    if (s.edge[ind - 1].empty()) continue;
    const Taps tx = taps(s, f.x, ind);
    const Taps tm = taps(s, f.m, ind);
    const double* m = f.m + off;
    for (const std::int32_t i : s.edge[ind - 1]) {
      const std::int32_t j = i - 1;
      const std::int32_t pos = self[j];
      const double mc = m[pos];
      if (mc <= 0.0 || (safe && mc < 1.0)) continue;
      double P, W;
      edge_sums(tx, tm, j, mc, P, W);
      x[pos] = (P - b[pos] * dx2) / (op.diag - W);
    }
  }
}


namespace {

// r = b - L x over the own cells in a fixed order (whole grids, then the
// plain cells and the flagged cells of each child position), the sum of r^2
// taken in the same order whatever the pass does besides.
template <ResidualPass Pass>
double residual_pass(const MgStencil& s, const MgFields& f, const MgOperator& op, const double* coarse_m,
                     double* coarse_b) {
  if (s.lat.on && (s.lat.coarse || !(Pass == ResidualPass::restrict || Pass == ResidualPass::restrict_only)))
    return mglattice::residual(Pass, s, f, op, coarse_m, coarse_b);
  const double inv_dx2 = 1.0 / s.dx2;
  const double diag = op.diag;
  const double rhs = op.rhs;
  double norm2 = 0.0;
  {
    const long S = s.stride;
    const double* x = f.x;
    const double* b = f.b;
    double* rr = f.r;
    const std::int32_t* g = s.full_rows.data();
    const std::int32_t* father_row = s.father_row.data();
    const std::int32_t* const full = s.full.data();
    const std::size_t nfull = s.full.size();
    for (std::size_t q = 0; q < nfull; ++q) {
      const std::int32_t i = full[q];
      if constexpr (Pass == ResidualPass::restrict || Pass == ResidualPass::restrict_only) {
        // The fathers' rows are scattered over the coarser level: their mask
        // and right-hand side are asked for restrict_ahead grids ahead.
        if (q + restrict_ahead < nfull) {
          const std::int32_t row = father_row[full[q + restrict_ahead] - 1];
          if (row > 0) {
            __builtin_prefetch(coarse_m + row);
            __builtin_prefetch(coarse_b + row, 1);
          }
        }
      }
      const double r[twotondim] = {
          row_residual<1>(x, b, S, g, diag, inv_dx2, rhs), row_residual<2>(x, b, S, g, diag, inv_dx2, rhs),
          row_residual<3>(x, b, S, g, diag, inv_dx2, rhs), row_residual<4>(x, b, S, g, diag, inv_dx2, rhs),
          row_residual<5>(x, b, S, g, diag, inv_dx2, rhs), row_residual<6>(x, b, S, g, diag, inv_dx2, rhs),
          row_residual<7>(x, b, S, g, diag, inv_dx2, rhs), row_residual<8>(x, b, S, g, diag, inv_dx2, rhs)};
      double sum = r[0] * r[0];
      for (int c = 1; c < twotondim; ++c) sum += r[c] * r[c];
      norm2 += sum;
      if constexpr (Pass == ResidualPass::keep || Pass == ResidualPass::restrict)
        for (int c = 0; c < twotondim; ++c) rr[c * S + g[0]] = r[c];
      if constexpr (Pass == ResidualPass::restrict || Pass == ResidualPass::restrict_only) {
        // Every child of a whole grid has mask 1.
        const std::int32_t row = father_row[i - 1];
        if (row > 0 && coarse_m[row] > 0.0)
          for (int c = 0; c < twotondim; ++c) coarse_b[row] += r[c] / 8.0;
      }
      g += full_row_width;
    }
  }
  for (int ind = 1; ind <= twotondim; ++ind) {
    const AxisTaps ax = axis_taps(s, f.x, ind);
    const long off = (ind - 1) * s.stride;
    const double* x = f.x + off;
    const double* b = f.b + off;
    double* r = f.r + off;
    const std::int32_t* self = s.self.data();
    for (const std::int32_t i : s.plain[ind - 1]) {
      const std::int32_t j = i - 1;
      const std::int32_t pos = self[j];
      r[pos] = rhs * b[pos] - (axis_sum(ax, pos, j) - diag * x[pos]) * inv_dx2;
      norm2 += r[pos] * r[pos];
    }
    if (s.edge[ind - 1].empty()) continue;
    const Taps tx = taps(s, f.x, ind);
    const Taps tm = taps(s, f.m, ind);
    const double* m = f.m + off;
    for (const std::int32_t i : s.edge[ind - 1]) {
      const std::int32_t j = i - 1;
      const std::int32_t pos = self[j];
      const double mc = m[pos];
      if (mc <= 0.0) {
        r[pos] = 0.0;
        continue;
      }
      double P, W;
      edge_sums(tx, tm, j, mc, P, W);
      r[pos] = rhs * b[pos] - (P + W * x[pos] - diag * x[pos]) * inv_dx2;
      norm2 += r[pos] * r[pos];
    }
  }
  if constexpr (Pass == ResidualPass::restrict || Pass == ResidualPass::restrict_only) {
    // The other grids: each is in one of the lists of child position 1.
    for (const std::int32_t i : s.plain[0]) restrict_grid(s, i, f.r, f.m, coarse_m, coarse_b);
    for (const std::int32_t i : s.edge[0]) restrict_grid(s, i, f.r, f.m, coarse_m, coarse_b);
  }
  return norm2;
}

}  // namespace

double mg_residual(const MgStencil& s, const MgFields& f, const MgOperator& op) {
  return residual_pass<ResidualPass::keep>(s, f, op, nullptr, nullptr);
}

double mg_residual_norm(const MgStencil& s, const MgFields& f, const MgOperator& op) {
  return residual_pass<ResidualPass::norm>(s, f, op, nullptr, nullptr);
}

double mg_residual_restrict(const MgStencil& s, const MgFields& f, const MgOperator& op, const double* coarse_m,
                            double* coarse_b) {
  return residual_pass<ResidualPass::restrict>(s, f, op, coarse_m, coarse_b);
}

double mg_residual_restrict_only(const MgStencil& s, const MgFields& f, const MgOperator& op, const double* coarse_m,
                                 double* coarse_b) {
  return residual_pass<ResidualPass::restrict_only>(s, f, op, coarse_m, coarse_b);
}

bool mg_gauss_seidel_pair(const MgStencil& s, const MgFields& f, const MgOperator& op) {
  if (!s.lat.on) return false;
  mglattice::sweep_pair(s, f, op.rhs * s.dx2, 1.0 / op.diag);
  return true;
}

bool mg_gauss_seidel_pair_residual(const MgStencil& s, const MgFields& f, const MgOperator& op,
                                   const double* coarse_m, double* coarse_b, double& norm2) {
  if (!s.lat.on) return false;
  if (coarse_b) {
    if (!s.lat.coarse) return false;
    norm2 = mglattice::pair_residual(ResidualPass::restrict_only, s, f, op, coarse_m, coarse_b);
  } else {
    norm2 = mglattice::pair_residual(ResidualPass::norm, s, f, op, nullptr, nullptr);
  }
  return true;
}

double mg_residual_norm2(const MgStencil& s, const MgFields& f) {
  double sum = 0.0;
  for (int ind = 1; ind <= twotondim; ++ind) {
    const long off = (ind - 1) * s.stride;
    const double* r = f.r + off;
    const double* m = f.m + off;
    for (std::int32_t i = 1; i <= s.n; ++i) {
      const std::int32_t pos = s.self(i);
      if (m[pos] > 0.0) sum += r[pos] * r[pos];
    }
  }
  return sum;
}

// Grid by grid, children in order: a father cell has one child grid, so its
// sum receives its children in the same order as a sweep by child position.
void mg_restrict_mask(const MgStencil& s, const double* m, double* coarse_m) {
  for (std::int32_t i = 1; i <= s.n; ++i) {
    const std::int32_t row = s.father_row(i);
    if (row <= 0) continue;
    const std::int32_t pos = s.self(i);
    for (int ind = 1; ind <= twotondim; ++ind) coarse_m[row] += (m[(ind - 1) * s.stride + pos] + 1.0) / 16.0;
  }
}

void mg_restrict_residual(const MgStencil& s, const double* r, const double* m, const double* coarse_m,
                          double* coarse_b) {
  for (std::int32_t i = 1; i <= s.n; ++i) restrict_grid(s, i, r, m, coarse_m, coarse_b);
}

namespace {

// Vector gathers of the 27 scattered coarse values run slower than scalar
// loads (measured on AMD EPYC with -march=native): the compiler is asked not
// to vectorise the prolongation below. The arithmetic is the same either way.
#if defined(__GNUC__) && !defined(__clang__)
#define KORVEL_SCALAR_LOADS __attribute__((optimize("no-tree-vectorize")))
#else
#define KORVEL_SCALAR_LOADS
#endif

// Trilinear prolongation into the eight children of one father at child
// position Indf of its grid: the 27 coarse values around the father are
// gathered once (missing cells reading 0), then interpolated along x, then
// y, then z, each child taking 3/4 of the father's row and 1/4 of the row on
// its side (the weights are a tensor product).
template <int Indf>
KORVEL_SCALAR_LOADS inline void prolong_grid(const MgStencil& s, std::int32_t i, double* x, const double* m,
                                             const double* coarse_x, bool check_mask) {
  constexpr const auto& lll = nbor_tables.lll[Indf - 1];
  constexpr const auto& mmm = nbor_tables.mmm[Indf - 1];
  const std::int32_t* block = &s.block_pos(1, i);
  const long cs = s.coarse_stride;
  double c[27];
  for (int q = 0; q < 27; ++q) {
    const std::int32_t bp = block[lll[q] - 1];
    c[q] = bp > 0 ? coarse_x[(mmm[q] - 1) * cs + bp] : 0.0;
  }
  double X[3][3][2], Y[3][2][2], Z[2][2][2];
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j) {
      const double* row = c + 3 * j + 9 * k;
      X[k][j][0] = 0.75 * row[1] + 0.25 * row[0];
      X[k][j][1] = 0.75 * row[1] + 0.25 * row[2];
    }
  for (int k = 0; k < 3; ++k)
    for (int sx = 0; sx < 2; ++sx) {
      Y[k][0][sx] = 0.75 * X[k][1][sx] + 0.25 * X[k][0][sx];
      Y[k][1][sx] = 0.75 * X[k][1][sx] + 0.25 * X[k][2][sx];
    }
  for (int sy = 0; sy < 2; ++sy)
    for (int sx = 0; sx < 2; ++sx) {
      Z[0][sy][sx] = 0.75 * Y[1][sy][sx] + 0.25 * Y[0][sy][sx];
      Z[1][sy][sx] = 0.75 * Y[1][sy][sx] + 0.25 * Y[2][sy][sx];
    }
  const std::int32_t pos = s.self(i);
  for (int ind = 1; ind <= twotondim; ++ind) {
    const long row = (ind - 1) * s.stride + pos;
    if (check_mask && !(m[row] > 0.0)) continue;
    x[row] += Z[((ind - 1) >> 2) & 1][((ind - 1) >> 1) & 1][(ind - 1) & 1];
  }
}

using ProlongFn = void (*)(const MgStencil&, std::int32_t, double*, const double*, const double*, bool);
constexpr ProlongFn prolong_by_father[twotondim] = {prolong_grid<1>, prolong_grid<2>, prolong_grid<3>,
                                                    prolong_grid<4>, prolong_grid<5>, prolong_grid<6>,
                                                    prolong_grid<7>, prolong_grid<8>};

}  // namespace

namespace {

// The own grids grouped by their fathers' grid (see MgFamilies).
void build_families(const MgStencil& s) {
  MgFamilies& fam = s.families;
  fam.around.clear();
  fam.kids.clear();
  fam.loose.clear();
  std::vector<char> whole(std::size_t(s.n) + 1, 0);
  for (const std::int32_t i : s.full) whole[std::size_t(i)] = 1;
  std::vector<std::int32_t> group(std::size_t(s.coarse_stride) + 1, -1);
  for (std::int32_t i = 1; i <= s.n; ++i) {
    const std::int32_t home = s.block_pos(1, i);
    if (home <= 0) {
      fam.loose.push_back(i);
      continue;
    }
    std::int32_t& gi = group[std::size_t(home)];
    if (gi < 0) {
      gi = static_cast<std::int32_t>(fam.kids.size() / twotondim);
      fam.around.resize(fam.around.size() + 27, 0);
      fam.kids.resize(fam.kids.size() + twotondim, 0);
    }
    // The father's block: along each axis, slot bit set steps toward the
    // father's side.
    const int indf = s.father_ind(i);
    std::int32_t* around = fam.around.data() + std::size_t(gi) * 27;
    for (int slot = 1; slot <= twotondim; ++slot) {
      int q = 13;
      for (int ax = 0; ax < 3; ++ax)
        if (((slot - 1) >> ax) & 1) q += (((indf - 1) >> ax) & 1 ? 1 : -1) * (ax == 0 ? 1 : ax == 1 ? 3 : 9);
      around[q] = s.block_pos(slot, i);
    }
    fam.kids[std::size_t(gi) * twotondim + std::size_t(indf - 1)] = whole[std::size_t(i)] ? i : -i;
  }
  fam.built = true;
}

// The 4x4x4 coarse cells around a coarse grid, u = -1..2 along each axis
// (cells 0 and 1 its own): the grid (of the 27 around it) and the child
// position holding each.
struct CubeTaps {
  int grid[64];
  int child[64];
};

constexpr CubeTaps make_cube_taps() {
  CubeTaps t{};
  for (int n = 0; n < 64; ++n) {
    int q = 0, child = 0;
    const int mul[3] = {1, 3, 9};
    for (int ax = 0; ax < 3; ++ax) {
      const int u = (n >> (2 * ax)) % 4 - 1;
      q += (u < 0 ? 0 : u > 1 ? 2 : 1) * mul[ax];
      child += ((u + 2) % 2) << ax;
    }
    t.grid[n] = q;
    t.child[n] = child;
  }
  return t;
}

inline constexpr CubeTaps cube_taps = make_cube_taps();

KORVEL_SCALAR_LOADS void gather_cube(const std::int32_t* around, const double* coarse_x, long cs, double* c) {
  for (int n = 0; n < 64; ++n) {
    const std::int32_t bp = around[cube_taps.grid[n]];
    c[n] = bp > 0 ? coarse_x[cube_taps.child[n] * cs + bp] : 0.0;
  }
}

// Trilinear prolongation into the children of the eight cells of one coarse
// grid: the same products and sums as prolong_grid for each father (first x,
// then y, then z; 3/4 of the father's row and 1/4 of the row on the child's
// side), each shared along a row computed once for the grid's fathers.
void prolong_family(const MgStencil& s, const std::int32_t* around, const std::int32_t* kids, double* x,
                    const double* m, const double* coarse_x) {
  double c[4][4][4];  // [z][y][x], index u + 1
  gather_cube(around, coarse_x, s.coarse_stride, &c[0][0][0]);
  double X[4][4][2][2];  // [z][y][xc][sx]
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 4; ++j)
      for (int xc = 0; xc < 2; ++xc) {
        X[k][j][xc][0] = 0.75 * c[k][j][xc + 1] + 0.25 * c[k][j][xc];
        X[k][j][xc][1] = 0.75 * c[k][j][xc + 1] + 0.25 * c[k][j][xc + 2];
      }
  double Y[4][2][2][2][2];  // [z][yc][sy][xc][sx]
  for (int k = 0; k < 4; ++k)
    for (int yc = 0; yc < 2; ++yc)
      for (int xc = 0; xc < 2; ++xc)
        for (int sx = 0; sx < 2; ++sx) {
          Y[k][yc][0][xc][sx] = 0.75 * X[k][yc + 1][xc][sx] + 0.25 * X[k][yc][xc][sx];
          Y[k][yc][1][xc][sx] = 0.75 * X[k][yc + 1][xc][sx] + 0.25 * X[k][yc + 2][xc][sx];
        }
  for (int indf = 0; indf < twotondim; ++indf) {
    const std::int32_t kid = kids[indf];
    if (kid == 0) continue;
    const int xc = indf & 1, yc = (indf >> 1) & 1, zc = (indf >> 2) & 1;
    const std::int32_t i = kid > 0 ? kid : -kid;
    const std::int32_t pos = s.self(i);
    for (int ind = 0; ind < twotondim; ++ind) {
      const int sx = ind & 1, sy = (ind >> 1) & 1, sz = (ind >> 2) & 1;
      const long row = ind * s.stride + pos;
      if (kid < 0 && !(m[row] > 0.0)) continue;
      const double* y = &Y[0][yc][sy][xc][sx];
      constexpr int zstep = 2 * 2 * 2 * 2;
      x[row] += 0.75 * y[(zc + 1) * zstep] + 0.25 * y[(zc + 2 * sz) * zstep];
    }
  }
}

}  // namespace

bool mg_prolong_add_pair(const MgStencil& s, const MgFields& f, const MgOperator& op, const double* coarse_x) {
  if (!s.lat.on || !s.lat.coarse) return false;
  mglattice::prolong_add_pair(s, f, op, coarse_x);
  return true;
}

void mg_prolong_add(const MgStencil& s, double* x, const double* m, const double* coarse_x) {
  if (s.lat.on && s.lat.coarse) {
    mglattice::prolong_add(s, x, coarse_x);
    return;
  }
  if (!s.families.built) build_families(s);
  const MgFamilies& fam = s.families;
  const std::size_t nfam = fam.kids.size() / twotondim;
  // The children's rows are asked for a few coarse grids ahead: their
  // read-modify-write otherwise waits on memory.
  constexpr std::size_t ahead = 4;
  for (std::size_t g = 0; g < nfam; ++g) {
    if (g + ahead < nfam) {
      const std::int32_t* next = fam.kids.data() + (g + ahead) * twotondim;
      for (int k = 0; k < twotondim; ++k)
        if (next[k] != 0) {
          const std::int32_t pos = s.self(next[k] > 0 ? next[k] : -next[k]);
          for (int ind = 0; ind < twotondim; ++ind) __builtin_prefetch(x + ind * s.stride + pos, 1);
        }
    }
    prolong_family(s, fam.around.data() + g * 27, fam.kids.data() + g * twotondim, x, m, coarse_x);
  }
  for (const std::int32_t i : fam.loose) prolong_by_father[s.father_ind(i) - 1](s, i, x, m, coarse_x, true);
}

}  // namespace korvel
