#include "poisson/gr_stencil.hpp"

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
  for (int s = 1; s <= 27; ++s)
    for (int i = 1; i <= ng; ++i) {
      const std::int32_t c = b.cube(i, s);
      b.nbor_grid(i, s) = c != 0 ? a.son(c) : 0;
    }
  for (int i = 1; i <= ng; ++i)
    if (b.nbor_grid(i, 14) != ind_grid(i)) {
      log_all(fformat("(A)", what));
      abort_run();
    }
}

void GrFallback::fill(int slot) {
  VecInt cells, rows;
  int n = 0;
  for (int i = 1; i <= b_.ng; ++i) {
    if (b_.nbor_grid(i, slot) != 0) continue;
    const std::int32_t c = b_.cube(i, slot);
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
    for (int i = 1; i <= b_.ng; ++i) out(i, ind) = 0.0;
    for (int m = 1; m <= n; ++m) out(rows(m), ind) = v(m, ind);
  }
  done_[slot - 1] = true;
}

}  // namespace korvel
