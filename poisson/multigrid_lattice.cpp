// The multigrid core's kernels on levels in lattice order: red-black
// Gauss-Seidel on the seven-point Laplacian, the residual with its
// full-weighting restriction, and trilinear prolongation (Brandt 1977;
// Trottenberg, Oosterlee & Schueller 2001, sect. 2.9 and 5.4), as strided
// loops over whole lattice rows. Every cell takes the plain stencil (all
// masks 1).
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "poisson/multigrid_core.hpp"

namespace korvel {

namespace {

constexpr const int (&red_cells)[4] = red_children;
constexpr const int (&black_cells)[4] = black_children;

// ---- Levels in lattice order (MgLattice) ----
//
// Child position c (0-based, bits x, y, z) of all grids is one array of
// n[0] n[1] n[2] values in lattice order, S apart. The neighbours of a cell
// across axis d are the cell at child position c with bit d flipped in the
// own grid, and the same in the grid one place along d toward the cell's
// side (across the periodic box at the lattice's ends). The operands and
// their order are those of the row-indexed kernels above.

struct LatticeShape {
  long n[3];
  long N;
};

inline LatticeShape lattice_shape(const MgStencil& s) {
  LatticeShape t{{s.lat.n[0], s.lat.n[1], s.lat.n[2]}, 0};
  t.N = t.n[0] * t.n[1] * t.n[2];
  return t;
}

inline long wrap(long k, long n) { return k < 0 ? k + n : k >= n ? k - n : k; }

// Offset of the lattice row (ky, kz) moved one place toward side bit along
// axis d (1: y, 2: z).
inline long side_row(const LatticeShape& t, long ky, long kz, int d, int bit) {
  const int o = bit ? 1 : -1;
  if (d == 1) ky = wrap(ky + o, t.n[1]);
  else kz = wrap(kz + o, t.n[2]);
  return t.n[0] * (ky + t.n[1] * kz);
}

// The six neighbour rows of child position c on lattice row (ky, kz): per
// axis the own grids' row and the row toward the cell's side. Along x the
// side row is the own row shifted by one place; at the row's end it wraps,
// so the row is run in two parts, each with its own shift.
struct RowTaps {
  const double* own[3];
  const double* side[3];  // side[0] unshifted: see x_runs
};

inline RowTaps row_taps(const LatticeShape& t, const double* x0, long S, int c, long ky, long kz) {
  const long row = t.n[0] * (ky + t.n[1] * kz);
  RowTaps r;
  for (int d = 0; d < 3; ++d) {
    const double* col = x0 + long(c ^ (1 << d)) * S;
    r.own[d] = col + row;
    r.side[d] = d == 0 ? col + row : col + side_row(t, ky, kz, d, (c >> d) & 1);
  }
  return r;
}

// The two runs of places [lo, hi) of a row and the shift along x of the
// side neighbour in each (wrapping at the row's end).
struct XRun {
  long lo, hi, shift;
};

inline void x_runs(long nx, int bit, XRun runs[2]) {
  if (bit == 0) {
    runs[0] = {0, 1, nx - 1};
    runs[1] = {1, nx, -1};
  } else {
    runs[0] = {0, nx - 1, 1};
    runs[1] = {nx - 1, nx, -(nx - 1)};
  }
}

inline void lattice_update_run(double* __restrict xc, const double* __restrict ax, const double* __restrict sx,
                               const double* __restrict ay, const double* __restrict sy,
                               const double* __restrict az, const double* __restrict sz,
                               const double* __restrict bc, long lo, long hi, double dx2, double inv_diag) {
  for (long k = lo; k < hi; ++k)
    xc[k] = ((((ax[k] + sx[k]) + (ay[k] + sy[k])) + (az[k] + sz[k])) - bc[k] * dx2) * inv_diag;
}

// One colour of lattice row (ky, kz), its four child positions.
inline void lattice_sweep_row(const LatticeShape& t, long S, double* x0, const double* b0, const int* cells,
                              long ky, long kz, double dx2, double inv_diag) {
  const long row = t.n[0] * (ky + t.n[1] * kz);
  for (int q = 0; q < 4; ++q) {
    const int c = cells[q] - 1;
    const RowTaps r = row_taps(t, x0, S, c, ky, kz);
    XRun runs[2];
    x_runs(t.n[0], c & 1, runs);
    for (const XRun& u : runs)
      lattice_update_run(x0 + c * S + row, r.own[0], r.side[0] + u.shift, r.own[1], r.side[1], r.own[2],
                         r.side[2], b0 + c * S + row, u.lo, u.hi, dx2, inv_diag);
  }
}

void lattice_sweep(const MgStencil& s, const MgFields& f, bool red, double dx2, double inv_diag) {
  const LatticeShape t = lattice_shape(s);
  const int* cells = red ? red_cells : black_cells;
  double* x0 = f.x + 1;
  const double* b0 = f.b + 1;
  for (long kz = 0; kz < t.n[2]; ++kz)
    for (long ky = 0; ky < t.n[1]; ++ky) lattice_sweep_row(t, s.stride, x0, b0, cells, ky, kz, dx2, inv_diag);
}

// A red and a black half sweep in one pass over the lattice planes, the
// black one a plane behind: black plane k - 1 is relaxed as soon as red
// planes k - 2 to k are, and before red plane k reads it, so every cell sees
// the values of the two separate sweeps. Black plane 0 waits for the last
// red plane across the periodic box. before(k) is called once per plane k
// before any sweep reads or writes it (a correction added first), after(k)
// once its cells and those of planes k - 1 and k + 1 are final (a residual
// pass after the pair).
template <class Before, class After>
void lattice_pair_pass(const MgStencil& s, const MgFields& f, double dx2, double inv_diag, Before&& before,
                       After&& after) {
  const LatticeShape t = lattice_shape(s);
  double* x0 = f.x + 1;
  const double* b0 = f.b + 1;
  const long nz = t.n[2];
  std::vector<char> ready(std::size_t(nz), 0);
  auto prepare = [&](long kz) {
    kz = wrap(kz, nz);
    if (!ready[std::size_t(kz)]) {
      before(kz);
      ready[std::size_t(kz)] = 1;
    }
  };
  auto sweep = [&](const int* cells, long kz) {
    for (long d = -1; d <= 1; ++d) prepare(kz + d);
    for (long ky = 0; ky < t.n[1]; ++ky) lattice_sweep_row(t, s.stride, x0, b0, cells, ky, kz, dx2, inv_diag);
  };
  sweep(red_cells, 0);
  if (nz > 1) sweep(red_cells, 1);
  for (long kz = 2; kz < nz; ++kz) {
    sweep(red_cells, kz);
    sweep(black_cells, kz - 1);
    // Planes 1 and nz - 1 wait for black plane 0, which comes last.
    if (kz - 2 >= 2) after(kz - 2);
  }
  if (nz > 1) sweep(black_cells, nz - 1);
  sweep(black_cells, 0);
  for (long kz = 0; kz < nz; ++kz)
    if (kz < 2 || kz > nz - 3) after(kz);
}

inline void lattice_residual_run(double* __restrict rc, const double* __restrict xc, const double* __restrict ax,
                                 const double* __restrict sx, const double* __restrict ay,
                                 const double* __restrict sy, const double* __restrict az,
                                 const double* __restrict sz, const double* __restrict bc, long lo, long hi,
                                 double diag, double inv_dx2, double rhs) {
  for (long k = lo; k < hi; ++k)
    rc[k] = rhs * bc[k] - ((((ax[k] + sx[k]) + (ay[k] + sy[k])) + (az[k] + sz[k])) - diag * xc[k]) * inv_dx2;
}

// r = b - L x over a level in lattice order, plane by plane and row by row:
// the eight child positions' residuals of a lattice row, then per grid the
// sum of their squares in child order (kept per grid, and added to the total
// in the level's own grid order once every plane is done), then the
// restriction of each grid into its father's row.
template <ResidualPass Pass>
struct LatticeResidual {
  static constexpr bool store = Pass == ResidualPass::keep || Pass == ResidualPass::restrict;
  static constexpr bool restrict_too = Pass == ResidualPass::restrict || Pass == ResidualPass::restrict_only;
  const MgStencil& s;
  LatticeShape t;
  long S, nx, cnx, cny, Sc;
  double inv_dx2, diag, rhs;
  const double* x0;
  const double* b0;
  double* r0;
  double* coarse_b;
  double *rr, *acc, *gsum;

  LatticeResidual(const MgStencil& st, const MgFields& f, const MgOperator& op, const double* cm, double* cb)
      : s(st), t(lattice_shape(st)) {
    S = s.stride;
    nx = t.n[0];
    cnx = t.n[0] / 2;
    cny = t.n[1] / 2;
    Sc = s.coarse_stride;
    inv_dx2 = 1.0 / s.dx2;
    diag = op.diag;
    rhs = op.rhs;
    x0 = f.x + 1;
    b0 = f.b + 1;
    r0 = store ? f.r + 1 : nullptr;
    (void)cm;  // 1 wherever the coarser level is in lattice order
    coarse_b = cb;
    auto& scratch = s.lat.scratch;
    scratch.resize(std::size_t(9 * nx + t.N));
    rr = scratch.data();        // eight rows of residuals
    acc = rr + twotondim * nx;  // the fathers' right-hand sides
    gsum = acc + nx;            // per grid, the sum of its r^2
  }

  void plane(long kz) const {
    for (long ky = 0; ky < t.n[1]; ++ky) {
      const long row = nx * (ky + t.n[1] * kz);
      for (int c = 0; c < twotondim; ++c) {
        const RowTaps r = row_taps(t, x0, S, c, ky, kz);
        XRun runs[2];
        x_runs(nx, c & 1, runs);
        for (const XRun& u : runs)
          lattice_residual_run(rr + c * nx, x0 + c * S + row, r.own[0], r.side[0] + u.shift, r.own[1], r.side[1],
                               r.own[2], r.side[2], b0 + c * S + row, u.lo, u.hi, diag, inv_dx2, rhs);
        if constexpr (store) std::copy_n(rr + c * nx, nx, r0 + c * S + row);
      }
      double* g = gsum + row;
      for (long k = 0; k < nx; ++k) g[k] = rr[k] * rr[k];
      for (int c = 1; c < twotondim; ++c)
        for (long k = 0; k < nx; ++k) g[k] += rr[c * nx + k] * rr[c * nx + k];
      if constexpr (restrict_too) {
        // The father of grid (k, ky, kz) is coarse cell (k, ky, kz): even and
        // odd places go to two child positions of the coarse grids. The
        // coarser level is in lattice order too, its masks all 1.
        const long cbase = 2 * (ky & 1) + 4 * (kz & 1);
        const long ckey = cnx * ((ky >> 1) + cny * (kz >> 1)) + 1;
        double* cb0 = coarse_b + cbase * Sc + ckey;
        double* cb1 = coarse_b + (cbase + 1) * Sc + ckey;
        for (long k = 0; k < cnx; ++k) {
          acc[2 * k] = cb0[k];
          acc[2 * k + 1] = cb1[k];
        }
        for (int c = 0; c < twotondim; ++c)
          for (long k = 0; k < nx; ++k) acc[k] += rr[c * nx + k] / 8.0;
        for (long k = 0; k < cnx; ++k) {
          cb0[k] = acc[2 * k];
          cb1[k] = acc[2 * k + 1];
        }
      }
    }
  }

  double total() const {
    double norm2 = 0.0;
    if (s.lat.order.empty())
      for (long k = 0; k < t.N; ++k) norm2 += gsum[k];
    else
      for (const std::int32_t key : s.lat.order) norm2 += gsum[key];
    return norm2;
  }
};

template <ResidualPass Pass>
double lattice_residual(const MgStencil& s, const MgFields& f, const MgOperator& op, const double* coarse_m,
                        double* coarse_b) {
  const LatticeResidual<Pass> res(s, f, op, coarse_m, coarse_b);
  for (long kz = 0; kz < res.t.n[2]; ++kz) res.plane(kz);
  return res.total();
}

// The sweep pair and the residual pass after it in one pass: the residual of
// plane k once black planes k - 1 to k + 1 are final.
template <ResidualPass Pass>
double lattice_pair_residual(const MgStencil& s, const MgFields& f, const MgOperator& op, const double* coarse_m,
                             double* coarse_b) {
  const LatticeResidual<Pass> res(s, f, op, coarse_m, coarse_b);
  lattice_pair_pass(s, f, op.rhs * s.dx2, 1.0 / op.diag, [](long) {}, [&](long kz) { res.plane(kz); });
  return res.total();
}

// Trilinear prolongation into a level in lattice order from the next coarser
// one: the coarse correction laid out cell by cell (coarse cell (i, j, k) is
// the father of grid (i, j, k)), then per child position and lattice row the
// same products and sums as prolong_family: along x, then y, then z, 3/4 of
// the father's row and 1/4 of the row on the child's side. Plane by plane.
struct LatticeProlong {
  LatticeShape t;
  long S;
  double* x;
  const double* C;

  LatticeProlong(const MgStencil& s, double* xf, const double* coarse_x) : t(lattice_shape(s)), S(s.stride), x(xf) {
    const long nx = t.n[0], ny = t.n[1], nz = t.n[2];
    const long Sc = s.coarse_stride;
    const long cnx = nx / 2, cny = ny / 2;
    auto& scratch = s.lat.scratch;
    scratch.resize(std::size_t(t.N));
    double* c = scratch.data();
    for (long K = 0; K < nz; ++K)
      for (long J = 0; J < ny; ++J) {
        const long cbase = 2 * (J & 1) + 4 * (K & 1);
        const long ckey = cnx * ((J >> 1) + cny * (K >> 1)) + 1;
        double* Crow = c + nx * (J + ny * K);
        for (long I = 0; I < nx; ++I) Crow[I] = coarse_x[(cbase + (I & 1)) * Sc + ckey + (I >> 1)];
      }
    C = c;
  }

  void plane(long K) const {
    const long nx = t.n[0], ny = t.n[1], nz = t.n[2];
    for (long J = 0; J < ny; ++J) {
      const long row = nx * (J + ny * K);
      for (int c = 0; c < twotondim; ++c) {
        const long Jn = wrap(J + (((c >> 1) & 1) ? 1 : -1), ny);
        const long Kn = wrap(K + (((c >> 2) & 1) ? 1 : -1), nz);
        const double* c00 = C + row;
        const double* c10 = C + nx * (Jn + ny * K);
        const double* c01 = C + nx * (J + ny * Kn);
        const double* c11 = C + nx * (Jn + ny * Kn);
        double* __restrict xc = x + 1 + c * S + row;
        XRun runs[2];
        x_runs(nx, c & 1, runs);
        for (const XRun& u : runs) {
          const long h = u.shift;
          for (long I = u.lo; I < u.hi; ++I) {
            const double X00 = 0.75 * c00[I] + 0.25 * c00[I + h];
            const double X10 = 0.75 * c10[I] + 0.25 * c10[I + h];
            const double X01 = 0.75 * c01[I] + 0.25 * c01[I + h];
            const double X11 = 0.75 * c11[I] + 0.25 * c11[I + h];
            const double Y0 = 0.75 * X00 + 0.25 * X10;
            const double Y1 = 0.75 * X01 + 0.25 * X11;
            xc[I] += 0.75 * Y0 + 0.25 * Y1;
          }
        }
      }
    }
  }
};

}  // namespace

namespace mglattice {

void sweep(const MgStencil& s, const MgFields& f, bool red, double dx2, double inv_diag) {
  lattice_sweep(s, f, red, dx2, inv_diag);
}

void sweep_pair(const MgStencil& s, const MgFields& f, double dx2, double inv_diag) {
  lattice_pair_pass(s, f, dx2, inv_diag, [](long) {}, [](long) {});
}

double residual(ResidualPass pass, const MgStencil& s, const MgFields& f, const MgOperator& op,
                const double* coarse_m, double* coarse_b) {
  switch (pass) {
    case ResidualPass::keep: return lattice_residual<ResidualPass::keep>(s, f, op, coarse_m, coarse_b);
    case ResidualPass::norm: return lattice_residual<ResidualPass::norm>(s, f, op, coarse_m, coarse_b);
    case ResidualPass::restrict: return lattice_residual<ResidualPass::restrict>(s, f, op, coarse_m, coarse_b);
    case ResidualPass::restrict_only:
      return lattice_residual<ResidualPass::restrict_only>(s, f, op, coarse_m, coarse_b);
  }
  return 0.0;
}

double pair_residual(ResidualPass pass, const MgStencil& s, const MgFields& f, const MgOperator& op,
                     const double* coarse_m, double* coarse_b) {
  if (pass == ResidualPass::restrict_only)
    return lattice_pair_residual<ResidualPass::restrict_only>(s, f, op, coarse_m, coarse_b);
  return lattice_pair_residual<ResidualPass::norm>(s, f, op, coarse_m, coarse_b);
}

void prolong_add(const MgStencil& s, double* x, const double* coarse_x) {
  const LatticeProlong p(s, x, coarse_x);
  for (long kz = 0; kz < p.t.n[2]; ++kz) p.plane(kz);
}

void prolong_add_pair(const MgStencil& s, const MgFields& f, const MgOperator& op, const double* coarse_x) {
  const LatticeProlong p(s, f.x, coarse_x);
  lattice_pair_pass(s, f, op.rhs * s.dx2, 1.0 / op.diag, [&](long kz) { p.plane(kz); }, [](long) {});
}

}  // namespace mglattice

}  // namespace korvel
