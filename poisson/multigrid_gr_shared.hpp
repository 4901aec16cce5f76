// What the relativistic nonlinear kernels of the solved level and of the
// multigrid levels share: the constants of a kernel call, the
// conformal-factor operator, the chunked visits of plain cells, the
// restriction as the mean of the unmasked children and the change the
// full-approximation scheme prolongs. Used by multigrid_gr_kernels.cpp and
// multigrid_gr_coarse.cpp only.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/timer.hpp"
#include "poisson/gr_commons.hpp"
#include "poisson/gr_potentials.hpp"
#include "poisson/gr_solver_commons.hpp"
#include "poisson/multigrid_core.hpp"
#include "poisson/poisson_commons.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"

namespace korvel::mggr {

// An equation number of the wrong kind is found by every process alike.
[[noreturn]] inline void igr_stop(const std::string& message) {
  log_all(fformat("(A)", message));
  clean_stop(STOP_ERROR);
}

// Constants of one nonlinear kernel call.
struct NlConst {
  double dx2, inv_dx2, twoac2, inv_twoac2, aomega, sm;
};

inline NlConst nl_const(std::int32_t level) {
  NlConst k;
  k.dx2 = std::ldexp(1.0, -2 * level);
  k.inv_dx2 = 1.0 / k.dx2;
  k.twoac2 = gr_twoac2();
  k.inv_twoac2 = 1.0 / k.twoac2;
  k.aomega = gr_aomega();
  k.sm = gr_solver_commons.src_mean_nl;
  return k;
}

// Conformal-factor operator and its derivative with respect to the cell's
// own u, for the density term arho = aOmega rho (coarse levels: aOmega, the
// mean density being 1) and tensor source a (coarse levels: C). One division
// per cell: the powers of 1/J come from 1/J.
struct Op5 {
  double n, dn;
};
inline Op5 op5(const NlConst& k, double u, double sigma, double arho, double a) {
  const double J = 1.0 - u * k.inv_twoac2;
  const double iJ = 1.0 / J;
  const double J2 = J * J;
  const double J3 = J2 * J;
  const double J6 = J3 * J3;
  const double iJ3 = iJ * iJ * iJ;
  const double iJ6 = iJ3 * iJ3;
  Op5 r;
  r.n = J * (sigma - 6.0 * u) + k.dx2 * (J * k.sm + k.aomega * J6 - arho - 0.25 * a * iJ6);
  r.dn = -sigma * k.inv_twoac2 - 6.0 + 12.0 * u * k.inv_twoac2 -
         k.dx2 * (1.5 * a * iJ6 * iJ + 6.0 * k.aomega * J3 * J2) * k.inv_twoac2 - k.dx2 * k.sm * k.inv_twoac2;
  return r;
}

inline MgStencil& level_stencil(std::int32_t L) { return poisson_commons.mg_levels[std::size_t(L)].st; }

// The plain cells of child position ind (as mg_for_plain_cells visits them,
// in the same order) in chunks: the row and neighbour sum of up to
// plain_chunk cells are gathered first, with the cell's own values of up to
// three columns (v[k] from cols[k]), then fn(chunk) works on them in
// straight loops the compiler can vectorise. Within a half sweep this is
// the same as one cell after the other: the cells of one colour are never
// each other's neighbours, so the chunk's own updates change no sum it
// gathered.
inline constexpr int plain_chunk = 128;
struct PlainChunk {
  int n = 0;
  long row[plain_chunk];
  double sigma[plain_chunk];
  double v[3][plain_chunk];
};

// The values the chunk carries besides the neighbour sum: NV columns.
template <int NV>
struct ChunkCols {
  const double* col[NV > 0 ? NV : 1];
};

template <int NV>
inline void load_cols(PlainChunk& c, const ChunkCols<NV>& cols, long row) {
  for (int k = 0; k < NV; ++k) c.v[k][c.n] = cols.col[k][row];
}

// With whole unset, the whole grids are left out (for_whole_grid_chunks
// visits them).
template <int NV, class Fn>
void for_plain_chunks(const MgStencil& s, const double* x, int ind, const ChunkCols<NV>& cols, Fn&& fn,
                      bool whole = true) {
  const mgdetail::AxisTaps t = mgdetail::axis_taps(s, x, ind);
  const long off = (ind - 1) * s.stride;
  const std::int32_t* self = s.self.data();
  PlainChunk c;
  auto add = [&](std::int32_t i) {
    const std::int32_t j = i - 1;
    const long row = off + self[j];
    c.row[c.n] = row;
    c.sigma[c.n] = mgdetail::axis_sum(t, self[j], j);
    load_cols(c, cols, row);
    if (++c.n == plain_chunk) {
      fn(c);
      c.n = 0;
    }
  };
  if (whole)
    for (const std::int32_t i : s.full) add(i);
  for (const std::int32_t i : s.plain[ind - 1]) add(i);
  if (c.n > 0) fn(c);
}

template <int Ind, int NV>
inline void add_grid_cell(PlainChunk& c, const double* x, long S, const std::int32_t* g, const ChunkCols<NV>& cols) {
  const long row = long(Ind - 1) * S + g[0];
  c.row[c.n] = row;
  c.sigma[c.n] = mgdetail::row_axis_sum<Ind>(x, S, g);
  load_cols(c, cols, row);
  ++c.n;
}

// The cells Inds of the whole grids in chunks, grid by grid, in that order
// within each grid (a chunk holds whole grids).
template <int... Inds, int NV, class Fn>
void whole_grid_chunks(const MgStencil& s, const double* x, const ChunkCols<NV>& cols, Fn&& fn) {
  static_assert(plain_chunk % sizeof...(Inds) == 0);
  const long S = s.stride;
  const std::int32_t* g = s.full_rows.data();
  const std::int32_t* end = g + s.full_rows.size();
  PlainChunk c;
  for (; g != end; g += full_row_width) {
    (add_grid_cell<Inds>(c, x, S, g, cols), ...);
    if (c.n == plain_chunk) {
      fn(c);
      c.n = 0;
    }
  }
  if (c.n > 0) fn(c);
}

// All eight cells of the whole grids in chunks of plain_chunk / 8 grids,
// grid by grid, child positions in order.
template <int NV, class Fn>
void for_whole_grid_chunks_all(const MgStencil& s, const double* x, const ChunkCols<NV>& cols, Fn&& fn) {
  whole_grid_chunks<1, 2, 3, 4, 5, 6, 7, 8>(s, x, cols, fn);
}

// The cells of one colour of the whole grids in chunks, grid by grid: the
// row of a grid and its six neighbours is read once for its four cells of
// the colour, and the neighbour values they share are read together.
template <int NV, class Fn>
void for_whole_grid_chunks(const MgStencil& s, const double* x, bool red, const ChunkCols<NV>& cols, Fn&& fn) {
  if (red)
    whole_grid_chunks<1, 4, 6, 7>(s, x, cols, fn);
  else
    whole_grid_chunks<2, 3, 5, 8>(s, x, cols, fn);
}

// Visits every own cell of child position ind that carries the scan flag.
template <class Fn>
void for_flagged_cells(const MgStencil& s, int ind, Fn&& fn) {
  const long off = (ind - 1) * s.stride;
  for (const std::int32_t i : s.edge[ind - 1]) fn(off + s.self(i));
}

// Adds the mean over the unmasked children of each own grid of stencil s
// into column `coarse` of the father cells whose mask is positive;
// value(ind, j, row) gives the child's value (j the own grid index, 0-based).
template <class Value>
void restrict_mean_of_unmasked(const MgStencil& s, const double* m, const double* coarse_m, double* coarse,
                               Value&& value) {
  for (std::int32_t i = 1; i <= s.n; ++i) {
    const std::int32_t frow = s.father_row(i);
    if (frow <= 0 || !(coarse_m[frow] > 0.0)) continue;
    const std::int32_t pos = s.self(i);
    int nmasked = 0;
    for (int ind = 1; ind <= twotondim; ++ind) nmasked += m[(ind - 1) * s.stride + pos] > 0.0 ? 0 : 1;
    if (nmasked == twotondim) continue;
    const double nk = double(twotondim - nmasked);
    for (int ind = 1; ind <= twotondim; ++ind) {
      const long row = (ind - 1) * s.stride + pos;
      if (m[row] > 0.0) coarse[frow] += value(ind, i - 1, row) / nk;
    }
  }
}

// (column 1 - column 5) of multigrid level L where its mask is positive, 0
// elsewhere, own and ghost rows: the change the full-approximation scheme
// prolongs. Ghost rows of the three columns must be current.
inline const double* fas_change(std::int32_t L) {
  auto& d = gr_solver_commons.fas_diff;
  const long nrow = twotondim * long(poisson_commons.mg_levels[std::size_t(L)].ntot);
  d.assign(std::size_t(nrow) + 1, 0.0);
  const double* x = mg_col(L, mg_col_x);
  const double* v5 = mg_col(L, mg_col_fas);
  const double* m = mg_col(L, mg_col_m);
  for (long r = 1; r <= nrow; ++r) d[std::size_t(r)] = m[r] > 0.0 ? x[r] - v5[r] : 0.0;
  return d.data();
}

}  // namespace korvel::mggr
