#include "amr/load_balance.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/bisection.hpp"
#include "amr/build_comm.hpp"
#include "amr/cell_fields.hpp"
#include "amr/cmp_cpumap.hpp"
#include "amr/flag2_borrow.hpp"
#include "amr/flag_utils.hpp"
#include "amr/grid_blocks.hpp"
#include "amr/hilbert.hpp"
#include "amr/init_amr.hpp"
#include "amr/mesh_structure.hpp"
#include "amr/particle_hooks.hpp"
#include "amr/refine_utils.hpp"
#include "amr/sort.hpp"
#include "amr/vectors.hpp"
#include "amr/virtual_boundaries.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

namespace {

// Largest cost weight and cell cost, so that the costs stay exact in the
// 8-byte real sums of the cuts (cost sums saturate instead of overflowing).
constexpr std::int64_t max_cost = std::int64_t(1) << 53;

std::int64_t cost_product(std::int64_t x, std::int64_t y) {
  std::int64_t r;
  if (__builtin_mul_overflow(x, y, &r) || r > max_cost) return max_cost;
  return r;
}
std::int64_t cost_sum(std::int64_t x, std::int64_t y) {
  std::int64_t r;
  return __builtin_add_overflow(x, y, &r) ? std::numeric_limits<std::int64_t>::max() : r;
}

inline int child_bit(int ind, int d) { return ((ind - 1) >> (d - 1)) & 1; }

// Costs of the cells of one block, slots 1..nvector.
using VecCost = FArray1<std::int64_t, nvector>;

// The grids of level l held here for process p: the own grids for p = myid,
// else the ghost copies of p's grids.
const Communicator& held_grids(int p, int l) {
  auto& a = amr_commons;
  return p == a.myid ? a.active(l) : a.reception(p, l);
}

// Centres (user units) of child ind of the grids(1..ng) of level l.
void child_centres(const VecInt& grids, int ng, int ind, int l, VecPos& x) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const double dx = std::ldexp(1.0, -l);
  const FArray1<double, ndim> skip{{double(p.icoarse_min), double(p.jcoarse_min), double(p.kcoarse_min)}};
  for (int d = 1; d <= ndim; ++d) {
    const double xc = (child_bit(ind, d) - 0.5) * dx - skip(d);
    for (int i = 1; i <= ng; ++i) x(i, d) = (a.xg(grids(i), d) + xc) * a.scale;
  }
}

// Centre (user units) of the coarse cell of 0-based indices (i, j, k), as
// point n of x.
void coarse_centre(std::int32_t i, std::int32_t j, std::int32_t k, VecPos& x, int n) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  x(n, 1) = (i + 0.5 - p.icoarse_min) * a.scale;
  x(n, 2) = (j + 0.5 - p.jcoarse_min) * a.scale;
  x(n, 3) = (k + 0.5 - p.kcoarse_min) * a.scale;
}

// Owners of the first nn positions under the next decomposition: bounds
// bound_key2, or the new bisection tree.
void new_owners(const VecPos& x, VecInt& c, int nn) { cmp_cpumap(x, c, nn, amr_commons.bound_key2); }

void compute_niter_cost() {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  if (p.cost_weighting) {
    if (p.nlevelmax - p.levelmin > 32)
      log_all(free_line("Warning load_balance: niter_cost may need to become a kind=8 integer"));
    a.niter_cost(p.levelmin) = 1;
    for (int l = p.levelmin + 1; l <= p.nlevelmax; ++l)
      a.niter_cost(l) = cost_product(a.niter_cost(l - 1), p.nsubcycle(l - 1));
  } else {
    for (int l = p.levelmin; l <= p.nlevelmax; ++l) a.niter_cost(l) = 1;
  }
}

// The leaf cells owned here, listed for the new bounds: upper key of each
// in hilbert_key, its cost, and per domain slot of this process the number
// of cells and their total cost.
struct LeafList {
  std::int32_t n = 0;
  Array1<std::int64_t> cost;       // (listed cell)
  Array1<std::int32_t> ncell_sub;  // (slot), slots 1..overload
  Array1<std::int64_t> npart_sub;  // (slot)

  // Lists the first nn cells of a block: centres x, side dx (user units).
  void add(const VecPos& x, const VecCost& c, int nn, double dx) {
    auto& a = amr_commons;
    if (nn == 0) return;
    VecDbl omin{}, omax{};
    VecInt dom{};
    cmp_minmaxorder(x, omin, omax, dx, nn);
    // With one domain per process every cell falls in slot 1: no keys needed.
    const bool one_slot = amr_parameters.overload == 1;
    if (!one_slot) cmp_dommap(x, dom, nn);
    for (int i = 1; i <= nn; ++i) {
      ++n;
      a.hilbert_key(n) = omax(i);
      cost(n) = c(i);
      const int s = one_slot ? 1 : (dom(i) - 1) / a.ncpu + 1;
      ncell_sub(s) += 1;
      npart_sub(s) = cost_sum(npart_sub(s), c(i));
    }
  }
};

void list_leaf_cells(LeafList& list) {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  list.ncell_sub.resize(p.overload);
  list.npart_sub.resize(p.overload);
  // Every leaf cell listed here is a coarse cell or a cell of a held grid.
  std::size_t held_cells = std::size_t(a.ncoarse);
  for (int l = 1; l <= p.nlevelmax; ++l)
    for (int q = 1; q <= a.ncpu; ++q) held_cells += std::size_t(held_grids(q, l).ngrid) * twotondim;
  list.cost.resize(static_cast<long>(held_cells));

  // Coarse cells weigh nothing.
  VecPos x{};
  const VecCost zero{};
  int nb = 0;
  for (std::int32_t k = 0; k < p.nz; ++k)
    for (std::int32_t j = 0; j < p.ny; ++j)
      for (std::int32_t i = 0; i < p.nx; ++i) {
        const std::int32_t c = coarse_index(i, j, k);
        if (a.cpu_map(c) != a.myid || a.son(c) != 0) continue;
        coarse_centre(i, j, k, x, ++nb);
        if (nb == nvector) {
          list.add(x, zero, nb, a.scale);
          nb = 0;
        }
      }
  list.add(x, zero, nb, a.scale);

  // Cells of own and ghost grids: a ghost grid can hold cells owned here.
  for (int l = 1; l <= p.nlevelmax; ++l) {
    const double dx_loc = std::ldexp(1.0, -l) * a.scale;
    for (int q = 1; q <= a.ncpu; ++q) {
      for_grid_blocks(held_grids(q, l), [&](const VecInt& grids, int ng) {
        VecCost gcost;
        for (int i = 1; i <= ng; ++i) {
          const std::int64_t np = p.pic && particle_hooks.grid_count ? particle_hooks.grid_count(grids(i)) : 0;
          gcost(i) = cost_product(np + 80, a.niter_cost(l));
        }
        for (int ind = 1; ind <= twotondim; ++ind) {
          VecPos xall, xl;
          child_centres(grids, ng, ind, l, xall);
          VecCost cl;
          int m = 0;
          for (int i = 1; i <= ng; ++i) {
            const std::int32_t c = cell_index(ind, grids(i));
            if (a.cpu_map(c) != a.myid || a.son(c) != 0) continue;
            ++m;
            for (int d = 1; d <= ndim; ++d) xl(m, d) = xall(i, d);
            cl(m) = gcost(i);
          }
          list.add(xl, cl, m, dx_loc);
        }
      });
    }
  }
}

// The crossings of the targets by the running cost along the sorted keys of
// each domain slot of this process (the slots are key intervals in slot
// order, so the sorted list holds them one after another).
void sort_keys_in_slots(LeafList& list, const Array1<double>& incost_old, const Array1<double>& incost_new,
                        Array1<double>& bound_key_loc) {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  const std::int32_t nd = a.ndomain;
  Flag2Borrow flag2_borrow(Flag2Owner::Balance);
  sort_keys(&a.hilbert_key(1), &a.flag2(1), list.n);
  std::int32_t o = 0;
  for (int s = 1; s <= p.overload; ++s) {
    const std::int32_t ncs = list.ncell_sub(s);
    if (ncs == 0) continue;
    const std::int32_t d = a.myid + (s - 1) * a.ncpu;
    double c = incost_old(d - 1);
    std::int32_t j = 0;
    while (j <= nd && c > incost_new(j)) ++j;
    for (std::int32_t i = 1; i <= ncs && j <= nd; ++i) {
      c += double(list.cost(a.flag2(o + i)));
      // A cell that costs more than a share crosses several targets: they
      // all take its key, leaving empty domains rather than unset bounds.
      while (j <= nd && c > incost_new(j)) {
        bound_key_loc(j) = a.hilbert_key(o + i);
        ++j;
      }
    }
    o += ncs;
  }
}

// New bounds from the listed cells: each inner bound is the upper key of the
// cell at which the running global cost first exceeds its share.
void new_bounds(LeafList& list) {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  const std::int32_t nd = a.ndomain;

  Array1<double> cost_loc{nd, 1, 0.0}, cost_old{nd, 1, 0.0}, cost_new{nd, 1, 0.0};
  Array1<double> incost_old{nd + 1, 0, 0.0}, incost_new{nd + 1, 0, 0.0}, bound_key_loc{nd + 1, 0, 0.0};
  for (int s = 1; s <= p.overload; ++s) cost_loc(a.myid + (s - 1) * a.ncpu) = double(list.npart_sub(s));
  MPI_Allreduce(cost_loc.data(), cost_old.data(), nd, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  for (std::int32_t d = 1; d <= nd; ++d) incost_old(d) = incost_old(d - 1) + cost_old(d);
  for (std::int32_t d = 1; d <= nd; ++d) cost_new(d) = incost_old(nd) / nd;
  for (std::int32_t d = 1; d <= nd; ++d) incost_new(d) = incost_new(d - 1) + cost_new(d);

  // With one domain per process and whole-number partial sums below 2^53
  // (exact in any order), the crossings are found without sorting the keys.
  const double c0 = incost_old(a.myid - 1), total = double(list.npart_sub(1));
  if (p.overload == 1 && list.n > 0 && list.npart_sub(1) < (std::int64_t(1) << 53) && c0 + total < 0x1p53) {
    std::int32_t j = 0;
    while (j <= nd && c0 > incost_new(j)) ++j;
    const int nlevel = nd + 1 - j;
    std::vector<double> key_at(static_cast<std::size_t>(nlevel));
    std::unique_ptr<bool[]> found(new bool[std::size_t(nlevel)]);
    cost_crossings(&a.hilbert_key(1), list.cost.data(), list.n, c0, &incost_new(j), nlevel, key_at.data(),
                   found.get());
    for (int t = 0; t < nlevel; ++t)
      if (found[std::size_t(t)]) bound_key_loc(j + t) = key_at[std::size_t(t)];
  } else {
    sort_keys_in_slots(list, incost_old, incost_new, bound_key_loc);
  }
  MPI_Allreduce(bound_key_loc.data(), a.bound_key2.data(), nd + 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  a.bound_key2(0) = a.order_all_min;
  a.bound_key2(nd) = a.order_all_max;
  // Bounds nobody set (no cost left to cross them) or set out of order by
  // cells of different domains still leave a non-decreasing cut.
  for (std::int32_t d = 1; d < nd; ++d) a.bound_key2(d) = std::max(a.bound_key2(d), a.bound_key2(d - 1));
}

// cpu_map2 of every coarse cell and of every cell of the own grids, then
// of the ghost copies.
void new_cpu_map() {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  // Cells of grids above the mark hold 0 already: clear the coarse cells
  // and those of the grids up to it.
  std::fill_n(a.cpu_map2.data(), a.ncoarse, 0);
  for (int ind = 1; ind <= twotondim; ++ind) std::fill_n(a.cpu_map2.data() + iskip(ind), a.grid_high, 0);

  VecPos x{};
  VecInt c{};
  VecInt cells{};
  int nb = 0;
  auto flush = [&] {
    if (nb == 0) return;
    new_owners(x, c, nb);
    for (int i = 1; i <= nb; ++i) a.cpu_map2(cells(i)) = c(i);
    nb = 0;
  };
  for (std::int32_t k = 0; k < p.nz; ++k)
    for (std::int32_t j = 0; j < p.ny; ++j)
      for (std::int32_t i = 0; i < p.nx; ++i) {
        ++nb;
        cells(nb) = coarse_index(i, j, k);
        coarse_centre(i, j, k, x, nb);
        if (nb == nvector) flush();
      }
  flush();

  for (int l = 1; l <= p.nlevelmax; ++l) {
    for_grid_blocks(a.active(l), [&](const VecInt& grids, int ng) {
      VecPos xs[twotondim];
      VecInt cs[twotondim];
      for (int ind = 1; ind <= twotondim; ++ind) child_centres(grids, ng, ind, l, xs[ind - 1]);
      cmp_cpumap_children(xs, cs, ng, a.bound_key2);
      for (int ind = 1; ind <= twotondim; ++ind)
        for (int i = 1; i <= ng; ++i) a.cpu_map2(cell_index(ind, grids(i))) = cs[ind - 1](i);
    });
  }

  make_virtual_coarse_int(a.cpu_map2);
  for (int l = 1; l <= p.nlevelmax; ++l) make_virtual_fine_int(a.cpu_map2, l);
}

// Moves every held grid of a level whose father changes owner from the list
// of its old owner to the tail of its new owner's list. The communicator
// arrays are snapshots of the lists, so the walk never meets a grid it has
// already moved.
void hand_over(int l) {
  auto& a = amr_commons;
  for (int q = 1; q <= a.ncpu; ++q) {
    const Communicator& set = held_grids(q, l);
    for (std::int32_t i = 1; i <= set.ngrid; ++i) {
      const std::int32_t g = set.igrid(i), f = a.father(g);
      const std::int32_t from = a.cpu_map(f);
      if (from == a.cpu_map2(f)) continue;
      unlink_from_list(g, a.headl(from, l), a.taill(from, l));
      a.numbl(from, l) -= 1;
    }
    for (std::int32_t i = 1; i <= set.ngrid; ++i) {
      const std::int32_t g = set.igrid(i), f = a.father(g);
      const std::int32_t to = a.cpu_map2(f);
      if (a.cpu_map(f) == to) continue;
      append_to_list(g, a.headl(to, l), a.taill(to, l), a.numbl(to, l));
    }
  }
}

void level_statistics() {
  auto& a = amr_commons;
  const int nl = amr_parameters.nlevelmax;
  Array1<std::int32_t> mine(nl), sum(nl), lo(nl), hi(nl);
  for (int l = 1; l <= nl; ++l) mine(l) = a.numbl(a.myid, l);
  MPI_Allreduce(mine.data(), sum.data(), nl, MPI_INT32_T, MPI_SUM, MPI_COMM_WORLD);
  MPI_Allreduce(mine.data(), lo.data(), nl, MPI_INT32_T, MPI_MIN, MPI_COMM_WORLD);
  MPI_Allreduce(mine.data(), hi.data(), nl, MPI_INT32_T, MPI_MAX, MPI_COMM_WORLD);
  for (int l = 1; l <= nl; ++l) {
    a.numbtot(1, l) = sum(l);
    a.numbtot(2, l) = lo(l);
    a.numbtot(3, l) = hi(l);
    a.numbtot(4, l) = sum(l) / a.ncpu;
  }
  a.used_mem_tot = allreduce(a.used_mem, MPI_MAX);
}

// Union of the old and new meshes: every process builds copies of the
// grids of its new domain, still owned by their old owners.
void build_union_mesh() {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  flag_coarse();
  refine_coarse();
  build_comm(1);
  make_virtual_fine_int(a.cpu_map, 1);
  make_virtual_fine_int(a.cpu_map2, 1);
  for (int l = 1; l <= p.nlevelmax - 1; ++l) {
    flag_fine(l, 2);
    refine_fine(l);
    build_comm(l + 1);
    make_virtual_fine_int(a.cpu_map, l + 1);
    make_virtual_fine_int(a.cpu_map2, l + 1);
  }
}

// The new bounds (or boxes) and owners take effect.
void switch_decomposition() {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  if (p.ordering_kind == Ordering::Bisection) {
    bisection.bisec_cpubox_min = bisection.bisec_cpubox_min2;
    bisection.bisec_cpubox_max = bisection.bisec_cpubox_max2;
  } else {
    for (std::int32_t d = 0; d <= a.ndomain; ++d) a.bound_key(d) = a.bound_key2(d);
  }
  for (std::int32_t k = p.kcoarse_min; k <= p.kcoarse_max; ++k)
    for (std::int32_t j = p.jcoarse_min; j <= p.jcoarse_max; ++j)
      for (std::int32_t i = p.icoarse_min; i <= p.icoarse_max; ++i) {
        const std::int32_t c = coarse_index(i, j, k);
        a.cpu_map(c) = a.cpu_map2(c);
      }
  for (int l = 1; l <= p.nlevelmax; ++l) {
    build_comm(l);
    const Communicator& own = a.active(l);
    for (int ind = 1; ind <= twotondim; ++ind)
      for (std::int32_t i = 1; i <= own.ngrid; ++i) {
        const std::int32_t c = cell_index(ind, own.igrid(i));
        a.cpu_map(c) = a.cpu_map2(c);
      }
    make_virtual_fine_int(a.cpu_map, l);
  }
}

// Particles down the new tree and to their new owners.
void particles_to_new_owners() {
  const auto& p = amr_parameters;
  if (!p.pic || amr_commons.init || !particle_hooks.to_new_owners) return;
  particle_hooks.to_new_owners();
}

// Removes the grids no process needs any more.
void remove_unneeded_grids() {
  const auto& p = amr_parameters;
  for (int l = p.nlevelmax - 1; l >= 1; --l) {
    flag_fine(l, 2);
    refine_fine(l);
    build_comm(l + 1);
  }
  flag_coarse();
  refine_coarse();
  build_comm(1);
}

}  // namespace

void cmp_new_cpu_map() {
  const auto& p = amr_parameters;
  compute_niter_cost();
  if (p.verbose) log(free_line("Entering cmp_new_cpu_map"));

  if (p.ordering_kind == Ordering::Bisection) {
    build_bisection(true);
  } else {
    LeafList list;
    list_leaf_cells(list);
    new_bounds(list);
  }
  new_cpu_map();
}

bool same_decomposition() {
  const auto& a = amr_commons;
  if (amr_parameters.ordering_kind == Ordering::Bisection) return false;
  return std::memcmp(a.bound_key.data(), a.bound_key2.data(), sizeof(double) * std::size_t(a.ndomain + 1)) == 0;
}

void load_balance() {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  if (a.ncpu == 1) return;
  log(free_line("Load balancing AMR grid..."));

  // Every particle up to the level-1 grids, so that they can follow any grid.
  if (p.pic && !a.init && particle_hooks.up_to_coarse) particle_hooks.up_to_coarse();

  {
    const MeshMode balancing(a.balance);
    if (p.verbose) {
      log(free_line("Input mesh structure"));
      print_mesh_structure();
    }
    cmp_new_cpu_map();
    if (!same_decomposition()) {
      build_union_mesh();
      for (int l = p.nlevelmax; l >= 1; --l) refresh_fields(l, Refresh::Balance);
      for (int l = 1; l <= p.nlevelmax; ++l) hand_over(l);
      level_statistics();
      switch_decomposition();
      particles_to_new_owners();

      const MeshMode shrinking(a.shrink);
      remove_unneeded_grids();
    } else {
      // Every cell keeps its owner: the particles lifted to level 1 above
      // only go back down their own tree.
      particles_to_new_owners();
    }
  }

  if (p.verbose) {
    log(free_line("Output mesh structure"));
    print_mesh_structure();
  }
}

}  // namespace korvel
