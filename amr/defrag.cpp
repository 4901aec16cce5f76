#include "amr/defrag.hpp"

#include <mpi.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/build_comm.hpp"
#include "amr/cell_fields.hpp"
#include "amr/cell_file.hpp"
#include "amr/flag2_borrow.hpp"
#include "amr/virtual_boundaries.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

namespace {

// Visits the used grids in list order, list after list (the order of the
// mesh files): visit(k, g) for the k-th grid g.
template <class F>
void for_each_used_grid(F&& visit) {
  const auto& a = amr_commons;
  const std::int32_t nsets = a.ncpu + boundary_parameters.nboundary;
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

// Moves the values x[g-1] of the used grids g to x[h-1], h = cpu_map2(g)
// their new numbers, through buf (buf[h-1]); positions above n up to
// igridmax end up holding T{}, positions above igridmax are not touched.
template <class T, class Change>
void move_column(T* x, T* buf, std::int32_t igridmax, Change&& change) {
  const auto& a = amr_commons;
  std::fill(buf, buf + igridmax, T{});
  for_each_used_grid([&](std::int32_t, std::int32_t g) { buf[a.cpu_map2(g) - 1] = change(x[g - 1]); });
  std::copy(buf, buf + igridmax, x);
}

// First position (0-based, in list order) of every list: start(ilevel,
// ibound) for the sets of mesh_file_list.
struct ListStarts {
  std::int32_t nsets = 0;
  std::vector<std::int32_t> first;
  std::int32_t operator()(std::int32_t ilevel, std::int32_t ibound) const {
    return first[std::size_t((ilevel - 1) * nsets + ibound - 1)];
  }
};

ListStarts list_starts() {
  const auto& a = amr_commons;
  ListStarts s;
  s.nsets = a.ncpu + boundary_parameters.nboundary;
  s.first.resize(std::size_t(amr_parameters.nlevelmax * s.nsets));
  std::int32_t r = 0;
  for (std::int32_t ilevel = 1; ilevel <= amr_parameters.nlevelmax; ++ilevel)
    for (std::int32_t ibound = 1; ibound <= s.nsets; ++ibound) {
      std::int32_t g = 0, m = 0;
      mesh_file_list(ilevel, ibound, g, m);
      s.first[std::size_t((ilevel - 1) * s.nsets + ibound - 1)] = r;
      r += std::max(m, 0);
    }
  return s;
}

// Place of grid g in list order (1-based) when g is in the list starting
// at position r with m grids, else 0. cpu_map2(1..high) holds the places.
std::int32_t place_in(std::int32_t g, std::int32_t r, std::int32_t m, std::int32_t high) {
  if (g < 1 || g > high) return 0;
  const std::int32_t k = amr_commons.cpu_map2(g);
  return k > r && k <= r + m ? k : 0;
}

// New numbers within the own and ghost lists of every level, so that the
// cells a ghost exchange copies lie in a few long runs on both sides. Each
// list keeps its block of numbers and its order; only the numbers inside
// the block change.
// - Own grids: first those no other process holds, in list order, then the
//   others grouped by the set of processes holding copies (sets in
//   increasing lexicographic order, list order within a set), so that the
//   grids one process holds are a few consecutive runs.
// - Ghost grids: in the order of their owner's new numbers, which the
//   owners send along their emission lists.
// The exchange lists of the last build tell who holds what; grids they do
// not name (none right after a balance or a refinement) keep their place.
void group_numbers(std::int32_t high, std::int32_t* new_grid_of) {
  auto& a = amr_commons;
  const std::int32_t nl = amr_parameters.nlevelmax, ncpu = a.ncpu, me = a.myid;
  const ListStarts start = list_starts();
  std::vector<std::int32_t> key, order, cnt, peers, at;

  // Own lists.
  for (std::int32_t l = 1; l <= nl; ++l) {
    const std::int32_t r = start(l, me), m = a.numbl(me, l);
    if (m <= 0) continue;
    cnt.assign(std::size_t(m) + 1, 0);
    for (int q = 1; q <= ncpu; ++q) {
      if (q == me) continue;
      const Communicator& em = a.emission(q, l);
      for (std::int32_t i = 1; i <= em.ngrid; ++i)
        if (const std::int32_t k = place_in(em.igrid(i), r, m, high)) ++cnt[std::size_t(k - r)];
    }
    // Peer lists in CSR form, each in increasing process order.
    for (std::int32_t j = 1; j <= m; ++j) cnt[std::size_t(j)] += cnt[std::size_t(j - 1)];
    if (cnt[std::size_t(m)] == 0) continue;
    peers.resize(std::size_t(cnt[std::size_t(m)]));
    at.assign(cnt.begin(), cnt.end() - 1);
    for (int q = 1; q <= ncpu; ++q) {
      if (q == me) continue;
      const Communicator& em = a.emission(q, l);
      for (std::int32_t i = 1; i <= em.ngrid; ++i)
        if (const std::int32_t k = place_in(em.igrid(i), r, m, high)) peers[std::size_t(at[std::size_t(k - r - 1)]++)] = q;
    }
    order.clear();
    for (std::int32_t j = 0; j < m; ++j)
      if (cnt[std::size_t(j + 1)] == cnt[std::size_t(j)]) order.push_back(j);
    const std::size_t ninterior = order.size();
    for (std::int32_t j = 0; j < m; ++j)
      if (cnt[std::size_t(j + 1)] != cnt[std::size_t(j)]) order.push_back(j);
    std::stable_sort(order.begin() + std::ptrdiff_t(ninterior), order.end(), [&](std::int32_t x, std::int32_t y) {
      return std::lexicographical_compare(peers.begin() + cnt[std::size_t(x)], peers.begin() + cnt[std::size_t(x + 1)],
                                          peers.begin() + cnt[std::size_t(y)], peers.begin() + cnt[std::size_t(y + 1)]);
    });
    for (std::int32_t j = 0; j < m; ++j) new_grid_of[r + order[std::size_t(j)]] = r + j + 1;
  }

  // The owners' new numbers of the ghost grids, every level in one message
  // per process pair.
  std::vector<std::vector<std::int32_t>> out, in;
  out.resize(std::size_t(ncpu));
  in.resize(std::size_t(ncpu));
  std::vector<MPI_Request> req;
  for (int q = 1; q <= ncpu; ++q) {
    if (q == me) continue;
    auto& o = out[std::size_t(q - 1)];
    std::size_t nin = 0;
    for (std::int32_t l = 1; l <= nl; ++l) {
      const std::int32_t r = start(l, me), m = a.numbl(me, l);
      const Communicator& em = a.emission(q, l);
      for (std::int32_t i = 1; i <= em.ngrid; ++i) {
        const std::int32_t k = place_in(em.igrid(i), r, m, high);
        o.push_back(k ? new_grid_of[k - 1] : 0);
      }
      nin += std::size_t(a.reception(q, l).ngrid);
    }
    in[std::size_t(q - 1)].resize(nin);
    if (nin > 0) {
      req.emplace_back();
      MPI_Irecv(in[std::size_t(q - 1)].data(), int(nin), MPI_INT32_T, q - 1, tag_cells, MPI_COMM_WORLD, &req.back());
    }
    if (!o.empty()) {
      req.emplace_back();
      exchange_isend(o.data(), int(o.size()), MPI_INT32_T, q - 1, &req.back());
    }
  }
  MPI_Waitall(int(req.size()), req.data(), MPI_STATUSES_IGNORE);

  // Ghost lists: owner numbers, unnamed grids after them in list order.
  for (int q = 1; q <= ncpu; ++q) {
    if (q == me) continue;
    const std::vector<std::int32_t>& v = in[std::size_t(q - 1)];
    std::size_t next = 0;
    for (std::int32_t l = 1; l <= nl; ++l) {
      const Communicator& re = a.reception(q, l);
      const std::int32_t r = start(l, q), m = a.numbl(q, l);
      if (m <= 0) {
        next += std::size_t(re.ngrid);
        continue;
      }
      key.assign(std::size_t(m), std::numeric_limits<std::int32_t>::max());
      for (std::int32_t i = 1; i <= re.ngrid; ++i, ++next)
        if (const std::int32_t k = place_in(re.igrid(i), r, m, high); k && v[next] > 0) key[std::size_t(k - r - 1)] = v[next];
      order.resize(std::size_t(m));
      std::iota(order.begin(), order.end(), 0);
      std::stable_sort(order.begin(), order.end(),
                       [&](std::int32_t x, std::int32_t y) { return key[std::size_t(x)] < key[std::size_t(y)]; });
      for (std::int32_t j = 0; j < m; ++j) new_grid_of[r + order[std::size_t(j)]] = r + j + 1;
    }
  }
}

}  // namespace

FileNumbers::FileNumbers() {
  const auto& a = amr_commons;
  // A single process numbers its grids in list order: the numbers are the
  // places.
  if (a.ncpu == 1 || a.mesh_changes != a.mesh_changes_defrag) return;
  place_.assign(std::size_t(a.grid_high) + 1, 0);
  for_each_used_grid([&](std::int32_t k, std::int32_t g) { place_[std::size_t(g)] = k; });
}

std::int32_t FileNumbers::cell(std::int32_t c) const {
  const std::int32_t ncoarse = amr_commons.ncoarse, ngridmax = amr_parameters.ngridmax;
  if (c <= ncoarse || place_.empty()) return c;
  const std::int32_t base = ((c - ncoarse - 1) / ngridmax) * ngridmax + ncoarse;
  return base + grid(c - base);
}

void defrag() {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  if (p.verbose) log(free_line("Defragmenting main memory..."));
  // No grid created, destroyed or moved on any process since the last pass:
  // every list is still the block that pass made of it, and the pass would
  // change nothing.
  if (!allreduce_or(a.mesh_changes != a.mesh_changes_defrag)) return;

  Flag2Borrow flag2_borrow(Flag2Owner::Defrag);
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
  // With other processes, numbers inside the lists follow the exchanges;
  // flag2 holds them by place until cpu_map2 takes them.
  if (a.ncpu > 1) {
    std::int32_t* by_place = &a.flag2(1);
    std::iota(by_place, by_place + n, 1);
    group_numbers(high, by_place);
    for_each_used_grid([&](std::int32_t k, std::int32_t g) { a.cpu_map2(g) = by_place[k - 1]; });
  }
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
  // The coarse cells' children.
  for (std::int32_t c = 1; c <= ncoarse; ++c) a.son(c) = new_grid(a.son(c));

  // 3. Every list keeps its order through the new numbers, a block of
  // consecutive numbers per list. The new links are gathered in flag2
  // (link[h-1] for new number h) while the old ones are still read.
  const std::int32_t nsets = a.ncpu + boundary_parameters.nboundary;
  std::int32_t* link = &a.flag2(1);
  for (std::int32_t ilevel = 1; ilevel <= p.nlevelmax; ++ilevel) {
    for (std::int32_t ibound = 1; ibound <= nsets; ++ibound) {
      std::int32_t g = 0, m = 0;
      mesh_file_list(ilevel, ibound, g, m);
      if (m <= 0) continue;
      const std::int32_t head = a.cpu_map2(g);
      std::int32_t tail = 0;
      for (std::int32_t i = 1; i <= m; ++i) {
        tail = a.cpu_map2(g);
        g = a.next(g);
        link[tail - 1] = i < m ? a.cpu_map2(g) : 0;
      }
      if (ibound > a.ncpu) {
        a.headb(ibound - a.ncpu, ilevel) = head;
        a.tailb(ibound - a.ncpu, ilevel) = tail;
      } else {
        a.headl(ibound, ilevel) = head;
        a.taill(ibound, ilevel) = tail;
      }
    }
  }
  std::copy(link, link + n, &a.next(1));
  for (std::int32_t ilevel = 1; ilevel <= p.nlevelmax; ++ilevel) {
    for (std::int32_t ibound = 1; ibound <= nsets; ++ibound) {
      std::int32_t g = 0, m = 0;
      mesh_file_list(ilevel, ibound, g, m);
      if (m <= 0) continue;
      a.prev(g) = 0;
      for (; a.next(g) != 0; g = a.next(g)) a.prev(a.next(g)) = g;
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
  flag2_borrow.release();

  for (std::int32_t l = 1; l <= p.nlevelmax; ++l) build_comm(l);
  a.ngrid_current = n;
  a.mesh_changes_defrag = a.mesh_changes;
}

}  // namespace korvel
