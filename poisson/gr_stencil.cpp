/*
 * Builds the stencil blocks of one level's grids: each grid's father, the 27 father-level cells
 * around that father, and the grids filling those cells. While a GrBlockKeep lives, gr_block_of
 * keeps one block per cut of the level's own list, so the cut is built once, and any other cut is
 * built into the caller's local. GrFallback prolongs a column from the father level, one slot at a
 * time, for the stencil points whose grid does not exist.
 */
#include "poisson/gr_stencil.hpp"

#include <algorithm>

#include "poisson/gr_solver_commons.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

void gr_block(const VecInt& ind_grid, int ng, int ilevel, const char* what, GrBlock& b) {
  const auto& a = amr_commons;
  b.ng = ng;
  b.ilevel = ilevel;
  for (int i = 1; i <= ng; ++i) {
    b.grids(i) = ind_grid(i);
    b.fathers(i) = a.father(ind_grid(i));
  }
  VecBlock block;
  get3cubefather(b.fathers, b.cube, block, ng, ilevel);
  // Slot s holds a father-level cell, and its son is the grid filling it; 0 marks a cell that is
  // absent or not refined.
  for (int s = 1; s <= 27; ++s)
    for (int i = 1; i <= ng; ++i) {
      const std::int32_t c = b.cube(i, s);
      b.nbor_grid(i, s) = c != 0 ? a.son(c) : 0;
    }
  // The father sits in the centre slot 14, so that slot's son must be the grid itself.
  for (int i = 1; i <= ng; ++i)
    if (b.nbor_grid(i, 14) != ind_grid(i)) {
      log_all(fformat("(A)", what));
      abort_run();
    }
}

GrBlockKeep::GrBlockKeep(int ilevel) {
  auto& k = gr_solver_commons.kept_blocks;
  if (k.on) {
    log_all(fformat("(A)", "GrBlockKeep: blocks of another level are kept already"));
    abort_run();
  }
  const Communicator& act = amr_commons.active(ilevel);
  // This rounds up: ngrid = 2 nvector + 1 gives 3 blocks.
  const std::size_t n = std::size_t((act.ngrid + nvector - 1) / nvector);
  k.ilevel = ilevel;
  k.by_first.clear();
  k.by_first.reserve(n);
  for (std::size_t b = 0; b < n; ++b) k.by_first.emplace(act.igrid(std::int32_t(b) * nvector + 1), b);
  // The vector only grows, so blocks keep their memory from earlier steps.
  if (k.blocks.size() < n) k.blocks.resize(n);
  k.filled.assign(n, 0);
  k.on = true;
}

GrBlockKeep::~GrBlockKeep() { gr_solver_commons.kept_blocks.on = false; }

const GrBlock& gr_block_of(const VecInt& ind_grid, int ng, int ilevel, const char* what,
                           std::optional<GrBlock>& local) {
  auto& k = gr_solver_commons.kept_blocks;
  if (k.on && k.ilevel == ilevel && ng > 0) {
    const auto it = k.by_first.find(ind_grid(1));
    const std::int32_t ngrid = amr_commons.active(ilevel).ngrid;
    // Only the block's own cut is kept (another cut of its grids, asked
    // first, would take its place).
    if (it != k.by_first.end() && ng == std::min<std::int32_t>(nvector, ngrid - std::int32_t(it->second) * nvector)) {
      GrBlock& b = k.blocks[it->second];
      if (!k.filled[it->second]) {
        gr_block(ind_grid, ng, ilevel, what, b);
        k.filled[it->second] = 1;
      }
      bool same = true;
      for (int i = 1; same && i <= ng; ++i) same = b.grids(i) == ind_grid(i);
      if (same) return b;
    }
  }
  gr_block(ind_grid, ng, ilevel, what, local.emplace());
  return *local;
}

void GrFallback::fill(int slot) {
  VecInt cells, rows;
  int n = 0;
  for (int i = 1; i <= b_.ng; ++i) {
    if (b_.nbor_grid(i, slot) != 0) continue;
    const std::int32_t c = b_.cube(i, slot);
    // If the father-level cell itself is absent, the grid's father is prolonged instead.
    cells(++n) = c != 0 ? c : b_.fathers(i);
    rows(n) = i;
  }
  VecChild v;
  if (n > 0) {
    if (mat_)
      interpol_gr_mat(cells, v, n, b_.ilevel, icount_, col_);
    else
      interpol_gr_pot(cells, v, n, b_.ilevel, icount_, col_);
  }
  VecChild& out = values_[slot - 1];
  for (int ind = 1; ind <= twotondim; ++ind) {
    // Rows whose point exists are set to zero, and only the missing rows get prolonged values.
    for (int i = 1; i <= b_.ng; ++i) out(i, ind) = 0.0;
    for (int m = 1; m <= n; ++m) out(rows(m), ind) = v(m, ind);
  }
  done_[slot - 1] = true;
}

}  // namespace korvel
