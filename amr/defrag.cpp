#include "amr/defrag.hpp"

#include <algorithm>
#include <cstdint>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/backup_amr.hpp"
#include "amr/build_comm.hpp"
#include "amr/cell_fields.hpp"
#include "hydro/hydro_parameters.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

namespace {

// Visits the used grids in the order of their new numbers: visit(k, g) for
// the k-th grid g.
template <class F>
void for_each_used_grid(F&& visit) {
  const auto& a = amr_commons;
  const std::int32_t nsets = a.ncpu + hydro_parameters.nboundary;
  std::int32_t k = 0;
  for (std::int32_t ilevel = 1; ilevel <= amr_parameters.nlevelmax; ++ilevel) {
    for (std::int32_t ibound = 1; ibound <= nsets; ++ibound) {
      std::int32_t g = 0, m = 0;
      mesh_file_list(ilevel, ibound, g, m);
      for (std::int32_t i = 0; i < m; ++i) {
        visit(++k, g);
        g = a.next(g);
      }
    }
  }
}

// Moves the values x[g-1] of the used grids g to x[k-1], k their new
// numbers, through buf (buf[k-1]); positions above n up to igridmax end up
// holding T{}, positions above igridmax are not touched.
template <class T, class Change>
void move_column(T* x, T* buf, std::int32_t igridmax, Change&& change) {
  std::fill(buf, buf + igridmax, T{});
  for_each_used_grid([&](std::int32_t k, std::int32_t g) { buf[k - 1] = change(x[g - 1]); });
  std::copy(buf, buf + igridmax, x);
}

}  // namespace

void defrag() {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  if (p.verbose) log(free_line("Defragmenting main memory..."));
  // No grid created, destroyed or moved on any process since the last pass:
  // every list is still a contiguous run in numbering order and the pass
  // would change nothing.
  if (!allreduce_or(a.mesh_changes != a.mesh_changes_defrag)) return;

  // 1. New numbers, kept in cpu_map2 at the old numbers. The map starts
  // cleared, so a reference to a grid in no list becomes 0 rather than
  // anything left in the scratch array. Only grids taken since the last
  // layout can be referenced: the clearing stops at the mark.
  const std::int32_t high = a.grid_high;
  std::fill(&a.cpu_map2(1), &a.cpu_map2(1) + high, 0);
  std::int32_t n = 0, igridmax = 0;
  for_each_used_grid([&](std::int32_t k, std::int32_t g) {
    a.cpu_map2(g) = k;
    n = k;
    igridmax = std::max(igridmax, g);
  });
  const std::int32_t ncoarse = a.ncoarse, ngridmax = p.ngridmax;

  auto new_grid = [&](std::int32_t g) { return g > 0 ? a.cpu_map2(g) : 0; };
  // A fine cell keeps its child position in the parent grid's new number.
  auto new_cell = [&](std::int32_t c) {
    if (c <= ncoarse) return c;
    const std::int32_t base = ((c - ncoarse - 1) / ngridmax) * ngridmax + ncoarse;
    const std::int32_t g = a.cpu_map2(c - base);
    return g == 0 ? 0 : base + g;
  };
  auto same = [](auto v) { return v; };

  // 2. Move every quantity, one column or child position at a time, with
  // flag2 and hilbert_key as buffers.
  std::int32_t* ibuf = &a.flag2(1);
  double* rbuf = &a.hilbert_key(1);
  move_column(&a.father(1), ibuf, igridmax, new_cell);
  for (int j = 1; j <= twondim; ++j) move_column(&a.nbor(1, j), ibuf, igridmax, new_cell);
  for (int d = 1; d <= ndim; ++d) move_column(&a.xg(1, d), rbuf, igridmax, same);
  for (auto& gf : grid_fields()) move_column(&(*gf.data)(1), ibuf, igridmax, same);
  for (int ind = 1; ind <= twotondim; ++ind) {
    const std::int32_t cell1 = iskip(ind) + 1;
    move_column(&a.son(cell1), ibuf, igridmax, new_grid);
    move_column(&a.cpu_map(cell1), ibuf, igridmax, same);
    move_column(&a.flag1(cell1), ibuf, igridmax, same);
    for (auto& f : cell_fields()) {
      if (!f.defrag) continue;
      for (int col = 1; col <= f.ncol; ++col) move_column(&(*f.data)(cell1, col), rbuf, igridmax, same);
    }
  }
  // Level-1 grids are numbered first, in creation order, so they keep their
  // numbers; remapping the coarse cells' children keeps that from mattering.
  for (std::int32_t c = 1; c <= ncoarse; ++c) a.son(c) = new_grid(a.son(c));

  // 3. Every list becomes a contiguous run, in numbering order.
  const std::int32_t nsets = a.ncpu + hydro_parameters.nboundary;
  std::int32_t r = 0;
  for (std::int32_t ilevel = 1; ilevel <= p.nlevelmax; ++ilevel) {
    for (std::int32_t ibound = 1; ibound <= nsets; ++ibound) {
      const bool region = ibound > a.ncpu;
      const std::int32_t m = region ? a.numbb(ibound - a.ncpu, ilevel) : a.numbl(ibound, ilevel);
      if (m <= 0) continue;
      if (region) {
        a.headb(ibound - a.ncpu, ilevel) = r + 1;
        a.tailb(ibound - a.ncpu, ilevel) = r + m;
      } else {
        a.headl(ibound, ilevel) = r + 1;
        a.taill(ibound, ilevel) = r + m;
      }
      a.prev(r + 1) = 0;
      for (std::int32_t k = r + 2; k <= r + m; ++k) {
        a.next(k - 1) = k;
        a.prev(k) = k - 1;
      }
      a.next(r + m) = 0;
      r += m;
    }
  }

  // 4. The free list is the rest of the store, in increasing order. Above
  // the mark the grids are still linked so: relink those up to it and the
  // first one beyond (an earlier layout may have made that one the head,
  // with prev 0), and end the list at ngridmax.
  if (n < ngridmax) {
    a.headf = n + 1;
    a.tailf = ngridmax;
    a.numbf = ngridmax - n;
    a.prev(n + 1) = 0;
    const std::int32_t top = std::min(high + 1, ngridmax);
    for (std::int32_t k = n + 2; k <= top; ++k) {
      a.next(k - 1) = k;
      a.prev(k) = k - 1;
    }
    a.next(ngridmax) = 0;
  } else {
    // A full store has an empty free list; returning a grid starts it anew.
    a.headf = a.tailf = 0;
    a.numbf = 0;
  }

  // The grids freed above n leave the mark: clear their cells' cpu_map2
  // (the scratch numbers of step 1 and any owners left in them), as in the
  // rest of the store beyond it.
  for (int ind = 1; ind <= twotondim; ++ind) {
    std::int32_t* col = a.cpu_map2.data() + iskip(ind);  // grid g at col[g - 1]
    std::fill(col + n, col + std::max(high, n), 0);
  }
  a.grid_high = n;

  for (std::int32_t l = 1; l <= p.nlevelmax; ++l) build_comm(l);
  a.ngrid_current = n;
  a.mesh_changes_defrag = a.mesh_changes;
}

}  // namespace korvel
