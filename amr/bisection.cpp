#include "amr/bisection.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/grid_blocks.hpp"
#include "amr/timer.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

namespace {

// Position along axis dir (user units) of a listed leaf cell.
double cell_position(std::int32_t cell, int dir) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const double skip = dir == 1 ? p.icoarse_min : dir == 2 ? p.jcoarse_min : p.kcoarse_min;
  if (cell <= a.ncoarse) {
    const std::int32_t c = cell - 1;
    const std::int32_t i = dir == 1 ? c % p.nx : dir == 2 ? (c / p.nx) % p.ny : c / (p.nx * p.ny);
    return (i + 0.5 - skip) * a.scale;
  }
  const std::int32_t ind = cell_child(cell);
  const std::int32_t igrid = cell_grid(cell);
  const double offset = ((ind - 1) >> (dir - 1)) & 1;
  const double dx = std::ldexp(1.0, -bisection.cell_level(cell));
  return ((offset - 0.5) * dx - skip + a.xg(igrid, dir)) * a.scale;
}

// Processes a node of n processes gives its low child (the rest go high).
std::int32_t nleft_of(std::int32_t n) { return n / 2; }

// Every process computes the same walls from the same boxes, so every one
// gets here and the run ends in order.
[[noreturn]] void insufficient_resolution() {
  log(free_line("Problem in bisection tree creation : insufficient resolution"));
  clean_stop(STOP_ERROR);
}

// Search state of the wall of one pending node of the current depth.
struct WallSearch {
  bool pending = false, done = false;
  std::int32_t nleft = 0, nright = 0;
  std::int64_t left = 0, best_left = 0;  // global leaf cells at or below the wall
  double wall = 0, prev = 0, lo = 0, hi = 0, best_wall = 0, best_err = 0;
};

// Judges the wall just counted and, unless it balances the node, proposes the
// next one by halving the bracket.
void evaluate_wall(WallSearch& s, std::int64_t load) {
  const double aL = double(s.left) / double(s.nleft);
  const double aR = double(load - s.left) / double(s.nright);
  const double err = std::fabs(aL - aR) / (aL + aR);
  if (err < amr_parameters.bisec_tol) {
    s.done = true;
    return;
  }
  if (err < s.best_err) {
    s.best_err = err;
    s.best_wall = s.wall;
    s.best_left = s.left;
  }
  if (aL > aR)
    s.hi = s.wall;
  else
    s.lo = s.wall;
  s.prev = s.wall;
  s.wall = round_to_bisec_res((s.hi + s.lo) * 0.5);
  const double half = 0.5 * amr_commons.bisec_res;
  if (std::fabs(s.wall - s.hi) < half || std::fabs(s.wall - s.lo) < half) {
    // Bracket down to one step: keep the best wall seen, with its own count,
    // so that the children's loads are those of the wall actually used.
    s.wall = s.best_wall;
    s.left = s.best_left;
    s.done = true;
  }
}

}  // namespace

void create_bisection_arrays() {
  const auto& a = amr_commons;
  auto& b = bisection;
  const std::int32_t nc = ncell();
  b.bisec_root = 0;
  b.bisec_wall.resize(a.nbinodes);
  b.bisec_next.resize(a.nbinodes, 2);
  b.bisec_indx.resize(a.nbinodes);
  b.bisec_cpubox_min.resize(a.ncpu, ndim);
  b.bisec_cpubox_max.resize(a.ncpu, ndim);
  b.bisec_cpubox_min2.resize(a.ncpu, ndim);
  b.bisec_cpubox_max2.resize(a.ncpu, ndim);
  b.bisec_cpu_load.resize(a.ncpu);
  b.bisec_ncell = 0;
  b.bisec_ind_cell.resize(nc);
  b.cell_level.resize(nc);
  b.bisec_bins.resize(nc);
  b.bisec_hist_bounds.resize(a.nbileafnodes + 1);
  b.new_hist_bounds.resize(a.nbileafnodes + 1);
}

double round_to_bisec_res(double x) {
  const double res = amr_commons.bisec_res;
  return static_cast<std::int32_t>(std::round(x / res)) * res;
}

std::int32_t bisec_bin(double x) { return static_cast<std::int32_t>(std::floor(x / amr_commons.bisec_res)) + 1; }

void init_bisection_histogram() {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  auto& b = bisection;
  if (p.verbose) log(free_line("entering init_bisection_histogram"));
  // Only the first n entries are read: the list needs no clearing.
  std::int32_t n = 0;

  for (std::int32_t k = 0; k < p.nz; ++k)
    for (std::int32_t j = 0; j < p.ny; ++j)
      for (std::int32_t i = 0; i < p.nx; ++i) {
        const std::int32_t cell = coarse_index(i, j, k);
        if (a.cpu_map(cell) == a.myid && a.son(cell) == 0) {
          b.bisec_ind_cell(++n) = cell;
          b.cell_level(cell) = 0;
        }
      }

  // A grid of another process may hold cells owned here, so the ghost grids
  // are scanned as well.
  for (std::int32_t l = 1; l <= p.nlevelmax; ++l) {
    for (std::int32_t icpu = 1; icpu <= a.ncpu; ++icpu) {
      const Communicator& c = icpu == a.myid ? a.active(l) : a.reception(icpu, l);
      for_grid_blocks(c, [&](const VecInt& grids, int ng) {
        for (int ind = 1; ind <= twotondim; ++ind) {
          for (int i = 1; i <= ng; ++i) {
            const std::int32_t cell = cell_index(ind, grids(i));
            if (a.cpu_map(cell) == a.myid && a.son(cell) == 0) {
              b.bisec_ind_cell(++n) = cell;
              b.cell_level(cell) = l;
            }
          }
        }
      });
    }
  }
  b.bisec_ncell = n;
  b.bisec_hist_bounds.fill(0);
  b.bisec_hist_bounds(1) = 1;
  b.bisec_hist_bounds(2) = n + 1;
}

// The cumulative histogram of a slice is kept as the sorted bins of its
// cells: the count below a bin is a binary search, so memory grows with the
// listed cells and not with the number of bins times the number of slices.
void build_bisection_histogram(std::int32_t lev, std::int32_t dir) {
  auto& b = bisection;
  const std::int32_t nslice = std::int32_t{1} << lev;
  for (std::int32_t m = 1; m <= nslice; ++m) {
    const std::int32_t first = b.bisec_hist_bounds(m), end = b.bisec_hist_bounds(m + 1);
    if (end <= first) continue;
    for (std::int32_t i = first; i < end; ++i) b.bisec_bins(i) = bisec_bin(cell_position(b.bisec_ind_cell(i), dir));
    std::sort(&b.bisec_bins(first), &b.bisec_bins(first) + (end - first));
  }
}

std::int32_t bisec_hist(std::int32_t m, std::int32_t bin) {
  const auto& b = bisection;
  const std::int32_t first = b.bisec_hist_bounds(m), end = b.bisec_hist_bounds(m + 1);
  if (end <= first) return 0;
  const std::int32_t* lo = &b.bisec_bins(first);
  return static_cast<std::int32_t>(std::upper_bound(lo, lo + (end - first), bin) - lo);
}

void splitsort_bisection_histogram(std::int32_t lev, std::int32_t dir, const Array1<double>& walls) {
  auto& b = bisection;
  if (amr_parameters.verbose) log(free_line("entering splitsort_bisection_histogram"));
  b.new_hist_bounds.fill(0);
  const std::int32_t nslice = std::int32_t{1} << lev;
  for (std::int32_t m = 1; m <= nslice; ++m) {
    const double w = walls(m);
    std::int32_t i1 = b.bisec_hist_bounds(m), i2 = b.bisec_hist_bounds(m + 1) - 1;
    // Cells on the wall go low, where the owner lookup and the wall's count
    // put them.
    while (i1 <= i2) {
      if (cell_position(b.bisec_ind_cell(i1), dir) <= w) {
        ++i1;
      } else {
        std::swap(b.bisec_ind_cell(i1), b.bisec_ind_cell(i2));
        --i2;
      }
    }
    b.new_hist_bounds(2 * m - 1) = b.bisec_hist_bounds(m);
    b.new_hist_bounds(2 * m) = i1;
    b.new_hist_bounds(2 * m + 1) = b.bisec_hist_bounds(m + 1);
  }
  std::swap(b.bisec_hist_bounds, b.new_hist_bounds);
}

namespace {

// The tree as it is built, per node: process range (0 for a node that does
// not exist), box, load.
struct BisectionNodes {
  std::vector<std::int32_t> cpu_lo, cpu_hi;
  std::vector<std::int64_t> load;
  Array2<double> box_min, box_max;

  explicit BisectionNodes(std::int32_t nnodes)
      : cpu_lo(static_cast<std::size_t>(nnodes) + 1, 0),
        cpu_hi(cpu_lo.size(), 0),
        load(cpu_lo.size(), 0),
        box_min(nnodes, ndim),
        box_max(nnodes, ndim) {}
};

// The nodes of one depth: first .. first+nslice-1, slice m is node
// first + m - 1, walls across axis dir.
struct BisectionDepth {
  std::int32_t first = 0, nslice = 0, dir = 0;
  std::int32_t node(std::int32_t m) const { return first + m - 1; }
};

// A wall search for each node of the depth that holds several processes.
void start_wall_searches(const BisectionNodes& t, const BisectionDepth& dp, std::vector<WallSearch>& search) {
  for (std::int32_t m = 1; m <= dp.nslice; ++m) {
    const std::int32_t k = dp.node(m);
    WallSearch& s = search[static_cast<std::size_t>(m)];
    s = WallSearch{};
    if (t.cpu_lo[k] == 0 || t.cpu_hi[k] == t.cpu_lo[k]) continue;
    const std::int32_t n = t.cpu_hi[k] - t.cpu_lo[k] + 1;
    s.pending = true;
    s.nleft = nleft_of(n);
    s.nright = n - s.nleft;
  }
}

// Walls in proportion to the process counts on either side.
void proportional_walls(const BisectionNodes& t, const BisectionDepth& dp, const std::vector<WallSearch>& search) {
  auto& b = bisection;
  for (std::int32_t m = 1; m <= dp.nslice; ++m) {
    const WallSearch& s = search[static_cast<std::size_t>(m)];
    if (!s.pending) continue;
    const std::int32_t k = dp.node(m);
    const double lo = t.box_min(k, dp.dir), hi = t.box_max(k, dp.dir);
    const double wall =
        round_to_bisec_res((double(s.nright) * lo + double(s.nleft) * hi) / double(s.nleft + s.nright));
    if (wall <= lo || wall >= hi) insufficient_resolution();
    b.bisec_wall(k) = wall;
  }
}

// Walls moved until the leaf cells per process agree on both sides: every
// pass counts all pending nodes of the depth in one reduction (local and
// global: one count per slice).
void balanced_walls(const BisectionNodes& t, const BisectionDepth& dp, std::vector<WallSearch>& search,
                    std::vector<std::int64_t>& local, std::vector<std::int64_t>& global) {
  auto& b = bisection;
  bool first_pass = true;
  for (;;) {
    bool any = false;
    std::fill(local.begin(), local.end(), 0);
    for (std::int32_t m = 1; m <= dp.nslice; ++m) {
      WallSearch& s = search[static_cast<std::size_t>(m)];
      if (!s.pending || s.done) continue;
      any = true;
      const std::int32_t k = dp.node(m);
      if (first_pass) {
        const double lo = t.box_min(k, dp.dir), hi = t.box_max(k, dp.dir);
        s.wall = b.bisec_wall(k);
        if (!(lo < s.wall && s.wall < hi)) s.wall = round_to_bisec_res(0.5 * (lo + hi));
        local[static_cast<std::size_t>(m - 1)] = bisec_hist(m, bisec_bin(s.wall));
      } else {
        const std::int32_t h1 = bisec_hist(m, bisec_bin(std::max(s.prev, s.wall)));
        const std::int32_t h0 = bisec_hist(m, bisec_bin(std::min(s.prev, s.wall)));
        local[static_cast<std::size_t>(m - 1)] = std::abs(h1 - h0);
      }
    }
    if (!any) break;
    MPI_Allreduce(local.data(), global.data(), static_cast<int>(local.size()), MPI_INT64_T, MPI_SUM,
                  MPI_COMM_WORLD);
    for (std::int32_t m = 1; m <= dp.nslice; ++m) {
      WallSearch& s = search[static_cast<std::size_t>(m)];
      if (!s.pending || s.done) continue;
      const std::int32_t k = dp.node(m);
      const std::int64_t count = global[static_cast<std::size_t>(m - 1)];
      if (first_pass) {
        s.left = count;
        s.best_wall = s.wall;
        s.best_left = s.left;
        s.best_err = std::numeric_limits<double>::max();
        s.lo = t.box_min(k, dp.dir);
        s.hi = t.box_max(k, dp.dir);
      } else {
        s.left += s.wall > s.prev ? count : -count;
      }
      evaluate_wall(s, t.load[static_cast<std::size_t>(k)]);
      b.bisec_wall(k) = s.wall;
    }
    first_pass = false;
  }
}

// Leaves take their process (its box into cpubox_min/max); split nodes hand
// box, processes and load on to their children.
void hand_on(BisectionNodes& t, const BisectionDepth& dp, const std::vector<WallSearch>& search,
             Array2<double>& cpubox_min, Array2<double>& cpubox_max) {
  auto& b = bisection;
  for (std::int32_t m = 1; m <= dp.nslice; ++m) {
    const std::int32_t k = dp.node(m);
    if (t.cpu_lo[k] == 0) continue;
    const auto ku = static_cast<std::size_t>(k);
    if (t.cpu_lo[ku] == t.cpu_hi[ku]) {
      const std::int32_t pr = t.cpu_lo[ku];
      b.bisec_indx(k) = pr;
      for (int d = 1; d <= ndim; ++d) {
        cpubox_min(pr, d) = t.box_min(k, d);
        cpubox_max(pr, d) = t.box_max(k, d);
      }
      b.bisec_cpu_load(pr) = t.load[ku];
      b.bisec_next(k, 1) = 0;
      b.bisec_next(k, 2) = 0;
      continue;
    }
    const WallSearch& s = search[static_cast<std::size_t>(m)];
    const std::int32_t kl = 2 * k, kr = 2 * k + 1;
    b.bisec_next(k, 1) = kl;
    b.bisec_next(k, 2) = kr;
    for (int d = 1; d <= ndim; ++d) {
      t.box_min(kl, d) = t.box_min(kr, d) = t.box_min(k, d);
      t.box_max(kl, d) = t.box_max(kr, d) = t.box_max(k, d);
    }
    t.box_max(kl, dp.dir) = b.bisec_wall(k);
    t.box_min(kr, dp.dir) = b.bisec_wall(k);
    t.cpu_lo[static_cast<std::size_t>(kl)] = t.cpu_lo[ku];
    t.cpu_hi[static_cast<std::size_t>(kl)] = t.cpu_lo[ku] + s.nleft - 1;
    t.cpu_lo[static_cast<std::size_t>(kr)] = t.cpu_lo[ku] + s.nleft;
    t.cpu_hi[static_cast<std::size_t>(kr)] = t.cpu_hi[ku];
    t.load[static_cast<std::size_t>(kl)] = s.left;
    t.load[static_cast<std::size_t>(kr)] = t.load[ku] - s.left;
  }
}

// Spread of the leaf cells over the processes (printed with verbose after an
// update).
void report_bisection_load(bool update) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& b = bisection;
  double sum = 0, sum2 = 0;
  for (std::int32_t pr = 1; pr <= a.ncpu; ++pr) {
    const double l = double(b.bisec_cpu_load(pr));
    sum += l;
    sum2 += l * l;
  }
  const double avg = sum / a.ncpu;
  // Rounding can leave the difference a hair below zero for equal loads.
  const double dev = std::sqrt(std::max(0.0, sum2 / a.ncpu - avg * avg));
  if (update && p.verbose) {
    log(free_line("Load balancing report ..."));
    log(free_line("   Average CPU load     :", avg));
    log(free_line("   Standard deviation   :", dev));
    log(free_line("   Balancing accuracy   :", dev / avg));
    log(free_line("   Requested tolerance  :", p.bisec_tol));
  }
}

}  // namespace

void build_bisection(bool update) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  auto& b = bisection;
  if (p.verbose) log(free_line("entering build_bisection with update = ", update));

  // 1. The root holds every process and the whole box; an update counts the
  // leaf cells into it.
  b.bisec_root = 1;
  b.bisec_next.fill(0);
  BisectionNodes t(a.nbinodes);
  t.cpu_lo[1] = 1;
  t.cpu_hi[1] = a.ncpu;
  for (int d = 1; d <= ndim; ++d) {
    t.box_min(1, d) = 0.0;
    t.box_max(1, d) = a.scale;
  }
  Array2<double>& cpubox_min = update ? b.bisec_cpubox_min2 : b.bisec_cpubox_min;
  Array2<double>& cpubox_max = update ? b.bisec_cpubox_max2 : b.bisec_cpubox_max;

  if (update) {
    init_bisection_histogram();
    build_bisection_histogram(0, 1);
    t.load[1] = allreduce<std::int64_t>(b.bisec_ncell, MPI_SUM);
  }

  const std::int32_t nleaf = a.nbileafnodes;
  std::vector<WallSearch> search(static_cast<std::size_t>(nleaf) + 1);
  std::vector<std::int64_t> local(static_cast<std::size_t>(nleaf)), global(local.size());
  Array1<double> walls(nleaf);

  for (std::int32_t i = 0; i <= a.nbilevelmax; ++i) {
    const std::int32_t first = std::int32_t{1} << i;  // nodes first .. 2*first-1
    const BisectionDepth dp{first, first, i % 3 + 1};
    if (update && i > 0 && i < a.nbilevelmax) build_bisection_histogram(i, dp.dir);

    // 2. A wall search for every node of the depth that holds several
    // processes.
    start_wall_searches(t, dp, search);
    // 3. Walls in proportion to the process counts, or on an update where
    // the leaf cells per process balance.
    if (!update)
      proportional_walls(t, dp, search);
    else
      balanced_walls(t, dp, search, local, global);

    // 4. Leaves take their process; split nodes hand box, processes and load on.
    hand_on(t, dp, search, cpubox_min, cpubox_max);

    // 5. The leaf cells of each node split at its wall for the next depth; a
    // node that was not split sends all its cells up (wall 0).
    if (i == a.nbilevelmax) break;
    if (update) {
      for (std::int32_t m = 1; m <= dp.nslice; ++m)
        walls(m) = search[static_cast<std::size_t>(m)].pending ? b.bisec_wall(dp.node(m)) : 0.0;
      splitsort_bisection_histogram(i, dp.dir, walls);
    }
  }

  // 6. The load report.
  report_bisection_load(update);
  if (p.verbose) log(free_line("done with build_bisection"));
}

void cmp_bisection_cpumap(const VecPos& x, VecInt& c, int nn) {
  const auto& b = bisection;
  for (int i = 1; i <= nn; ++i) {
    std::int32_t node = b.bisec_root;
    int dir = 1;
    while (b.bisec_next(node, 1) > 0) {
      node = x(i, dir) > b.bisec_wall(node) ? b.bisec_next(node, 2) : b.bisec_next(node, 1);
      dir = dir % 3 + 1;
    }
    c(i) = b.bisec_indx(node);
  }
}

bool bisection_tree_is_valid() {
  const auto& a = amr_commons;
  const auto& b = bisection;
  if (b.bisec_next.size(1) != a.nbinodes || b.bisec_indx.size() != a.nbinodes) return false;
  // The shape follows from ncpu alone; walk it and compare.
  std::vector<std::pair<std::int32_t, std::int32_t>> range(static_cast<std::size_t>(a.nbinodes) + 1, {0, 0});
  range[1] = {1, a.ncpu};
  for (std::int32_t k = 1; k <= a.nbinodes; ++k) {
    const auto [lo, hi] = range[static_cast<std::size_t>(k)];
    if (lo == 0) continue;
    if (lo == hi) {
      if (b.bisec_next(k, 1) != 0 || b.bisec_next(k, 2) != 0 || b.bisec_indx(k) != lo) return false;
      continue;
    }
    if (b.bisec_next(k, 1) != 2 * k || b.bisec_next(k, 2) != 2 * k + 1 || 2 * k + 1 > a.nbinodes) return false;
    const std::int32_t nl = nleft_of(hi - lo + 1);
    range[static_cast<std::size_t>(2 * k)] = {lo, lo + nl - 1};
    range[static_cast<std::size_t>(2 * k + 1)] = {lo + nl, hi};
  }
  return true;
}

}  // namespace korvel
