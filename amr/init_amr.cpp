/*
 * Builds the mesh store and keeps its grid lists. init_amr sizes every per-cell and per-grid
 * array, sets the bisection tree sizes, and lays out domains either as a bisection tree or as
 * equal slices of the key range the coarse cells span. It then gives each active coarse cell its
 * owner and links all ngridmax grids into the free list; on a restart the mesh file read
 * afterwards overwrites this. The list helpers share the next and prev arrays: free grids leave at
 * the head and come back at the tail, and every helper bumps mesh_changes.
 */
#include "amr/init_amr.hpp"

#include <algorithm>
#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/bisection.hpp"
#include "amr/cmp_cpumap.hpp"
#include "amr/hilbert.hpp"
#include "amr/init_amr_restart.hpp"
#include "amr/vectors.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

// Pops the head of the free list. The caller must make sure numbf > 0, since an empty list is not
// checked here. grid_high keeps the largest grid number handed out.
std::int32_t take_free_grid() {
  auto& a = amr_commons;
  const std::int32_t g = a.headf;
  a.mesh_changes += 1;
  a.headf = a.next(g);
  a.numbf -= 1;
  // Taking the last grid resets head and tail to 0, which is the empty state return_free_grid
  // tests through numbf.
  if (a.numbf == 0) a.headf = a.tailf = 0;
  a.grid_high = std::max(a.grid_high, g);
  return g;
}

void return_free_grid(std::int32_t g) {
  auto& a = amr_commons;
  a.mesh_changes += 1;
  a.next(g) = 0;
  if (a.numbf == 0) {
    // An empty list (a store filled by a restart or a defragmentation) has
    // no valid tail to link behind.
    a.prev(g) = 0;
    a.headf = g;
  } else {
    a.next(a.tailf) = g;
    a.prev(g) = a.tailf;
  }
  a.tailf = g;
  a.numbf += 1;
}

// Overwrites both links of g, so g must not still be in another list.
void append_to_list(std::int32_t g, std::int32_t& head, std::int32_t& tail, std::int32_t& count) {
  auto& a = amr_commons;
  a.mesh_changes += 1;
  a.next(g) = 0;
  if (count > 0) {
    a.prev(g) = tail;
    a.next(tail) = g;
    tail = g;
    count += 1;
  } else {
    head = tail = g;
    a.prev(g) = 0;
    count = 1;
  }
}

// Leaves g's own links untouched and changes no count, so the caller adjusts it. The branches
// cover a middle grid, the tail, the head and a grid that is alone in its list.
void unlink_from_list(std::int32_t g, std::int32_t& head, std::int32_t& tail) {
  auto& a = amr_commons;
  a.mesh_changes += 1;
  const std::int32_t p = a.prev(g), n = a.next(g);
  if (p != 0 && n != 0) {
    a.next(p) = n;
    a.prev(n) = p;
  } else if (p != 0) {
    a.next(p) = 0;
    tail = p;
  } else if (n != 0) {
    head = n;
    a.prev(n) = 0;
  } else {
    head = tail = 0;
  }
}

void init_amr() {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  if (p.verbose) log(free_line("Entering init_amr"));

  a.ncoarse = p.nx * p.ny * p.nz;
  a.mesh_changes_defrag = -1;  // a new store is in no known order
  a.dtold.fill(0.0);
  a.dtnew.fill(0.0);
  a.scale = p.boxlen / double(p.icoarse_max - p.icoarse_min + 1);
  const std::int32_t nc = ncell();
  const std::int32_t nlev = p.nlevelmax;

  a.flag1.resize_bounds(0, nc);
  a.flag2.resize_bounds(0, nc);
  a.son.resize(nc);
  a.cpu_map.resize(nc);
  a.cpu_map2.resize(nc);
  a.hilbert_key.resize(nc);

  // Bisection tree sizes; ln 2 as a 4-byte constant so that exact powers of
  // two give their exponent.
  a.nbilevelmax = static_cast<std::int32_t>(std::ceil(std::log(double(a.ncpu)) / double(std::log(2.0f))));
  // Example: ncpu = 5 gives nbilevelmax = ceil(2.32) = 3, so 15 nodes and 8 leaves.
  a.nbinodes = (1 << (a.nbilevelmax + 1)) - 1;
  a.nbileafnodes = 1 << a.nbilevelmax;
  // 2^(nlevelmax+1) histogram bins per coarse cell, or 0 when the shift would pass 30 bits; a bin
  // width of 0 then follows.
  a.bisec_nres = nlev + 1 < 31 ? (1 << (nlev + 1)) : 0;
  a.bisec_res = a.bisec_nres > 0 ? a.scale / a.bisec_nres : 0.0;

  VecPos x{};
  if (p.ordering_kind == Ordering::Bisection) {
    // One box per process, cut in proportion to the process counts.
    create_bisection_arrays();
    build_bisection(false);
  } else {
    // Domains of equal key ranges.
    a.ndomain = a.ncpu * p.overload;
    a.bound_key.resize_bounds(0, a.ndomain);
    a.bound_key2.resize_bounds(0, a.ndomain);
    VecDbl omin{}, omax{};
    // Seeds the range with the first coarse cell, then widens it over every active coarse cell.
    x(1, 1) = x(1, 2) = x(1, 3) = 0.5 * a.scale;
    cmp_minmaxorder(x, omin, omax, a.scale, 1);
    a.order_all_min = omin(1);
    a.order_all_max = omax(1);
    for (std::int32_t k = p.kcoarse_min; k <= p.kcoarse_max; ++k)
      for (std::int32_t j = p.jcoarse_min; j <= p.jcoarse_max; ++j)
        for (std::int32_t i = p.icoarse_min; i <= p.icoarse_max; ++i) {
          x(1, 1) = (i + 0.5 - p.icoarse_min) * a.scale;
          x(1, 2) = (j + 0.5 - p.jcoarse_min) * a.scale;
          x(1, 3) = (k + 0.5 - p.kcoarse_min) * a.scale;
          cmp_minmaxorder(x, omin, omax, a.scale, 1);
          a.order_all_min = std::min(a.order_all_min, omin(1));
          a.order_all_max = std::max(a.order_all_max, omax(1));
        }
    // Equal slices. For ndomain = 4 over keys [0, 8], the bounds are 0, 2, 4, 6, 8. The last bound
    // is set directly so that rounding cannot leave it short of the maximum.
    for (std::int32_t d = 0; d < a.ndomain; ++d)
      a.bound_key(d) = a.order_all_min + (double(d) / double(a.ndomain)) * (a.order_all_max - a.order_all_min);
    a.bound_key(a.ndomain) = a.order_all_max;
  }

  // Owners of the active coarse cells; boundary layers keep owner 0.
  VecInt c{};
  for (std::int32_t k = p.kcoarse_min; k <= p.kcoarse_max; ++k)
    for (std::int32_t j = p.jcoarse_min; j <= p.jcoarse_max; ++j)
      for (std::int32_t i = p.icoarse_min; i <= p.icoarse_max; ++i) {
        x(1, 1) = (i + 0.5 - p.icoarse_min) * a.scale;
        x(1, 2) = (j + 0.5 - p.jcoarse_min) * a.scale;
        x(1, 3) = (k + 0.5 - p.kcoarse_min) * a.scale;
        cmp_cpumap(x, c, 1);
        a.cpu_map(coarse_index(i, j, k)) = c(1);
      }

  // Lists and exchange tables.
  a.headl.resize(a.ncpu, nlev);
  a.taill.resize(a.ncpu, nlev);
  a.numbl.resize(a.ncpu, nlev);
  a.numbtot.resize(10, nlev);
  a.headb.resize(MAXBOUND, nlev);
  a.tailb.resize(MAXBOUND, nlev);
  a.numbb.resize(MAXBOUND, nlev);
  a.active.resize(nlev);
  a.emission.resize(a.ncpu, nlev);
  a.reception.resize(a.ncpu, nlev);
  a.boundary.resize(MAXBOUND, nlev);
  if (p.poisson) a.lookup_mg.resize(p.ngridmax);

  // Grids, all free.
  a.xg.resize(p.ngridmax, ndim);
  a.father.resize(p.ngridmax);
  a.nbor.resize(p.ngridmax, twondim);
  a.next.resize(p.ngridmax);
  a.prev.resize(p.ngridmax);
  // The fresh free list is chained 1 → 2 → … → ngridmax, with prev(1) = 0 and next(ngridmax) = 0.
  for (std::int32_t g = 1; g <= p.ngridmax; ++g) {
    a.next(g) = g < p.ngridmax ? g + 1 : 0;
    a.prev(g) = g - 1;
  }
  a.headf = p.ngridmax > 0 ? 1 : 0;
  a.tailf = p.ngridmax;
  a.numbf = p.ngridmax;
  a.grid_high = 0;
  a.used_mem = 0;

  // The restart reader replaces the lists, the free list and the coarse owners set above.
  if (p.nrestart > 0) read_amr_restart();
}

}  // namespace korvel
