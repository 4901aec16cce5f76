// Multigrid levels held whole by every process: the coarse levels of at
// most replicate_max grids are gathered from their owners, their grids put
// in lattice-key order and linked on the lattice; where their grids fill
// the lattice with every mask 1 they run the lattice kernels. Gathering the
// coarsest levels onto every process (agglomeration) keeps them from being
// dominated by messages between processes that each hold a few grids
// (Trottenberg, Oosterlee & Schueller 2001, sect. 6.3).
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/boundary_parameters.hpp"
#include "poisson/multigrid_core.hpp"
#include "poisson/multigrid_level_links.hpp"
#include "poisson/poisson_commons.hpp"

namespace korvel {

using namespace mglevels;

namespace {

// Grids of a level the mesh covers whole sit on a lattice of nx 2^(L-1) by
// ny 2^(L-1) by nz 2^(L-1) places; a grid's place is its lattice key.
struct Lattice {
  std::int64_t n[3];
  double scale;
};

Lattice lattice(std::int32_t L) {
  const auto& p = amr_parameters;
  const std::int64_t m = std::int64_t(1) << (L - 1);
  return {{p.nx * m, p.ny * m, p.nz * m}, std::ldexp(1.0, L - 1)};
}

std::int64_t lattice_key(const Lattice& t, const std::int64_t c[3]) { return c[0] + t.n[0] * (c[1] + t.n[1] * c[2]); }

void grid_place(const Lattice& t, std::int32_t g, std::int64_t c[3]) {
  for (int d = 0; d < 3; ++d) c[d] = static_cast<std::int64_t>(std::floor(amr_commons.xg(g, d + 1) * t.scale));
}

// Place p moved by o (-1, 0, 1) along axis d, across the periodic box.
std::int64_t step(const Lattice& t, std::int64_t p, int o, int d) { return (p + o + t.n[d]) % t.n[d]; }

// Position (1-based) of a key among the sorted keys of a level, 0 if absent.
std::int32_t key_position(const std::vector<std::int64_t>& keys, std::int64_t k) {
  const auto it = std::lower_bound(keys.begin(), keys.end(), k);
  return it != keys.end() && *it == k ? static_cast<std::int32_t>(it - keys.begin()) + 1 : 0;
}

// Level L made whole on every process, its grids in key order; returns the
// sorted keys.
std::vector<std::int64_t> replicate_level(std::int32_t L) {
  auto& a = amr_commons;
  auto& pc = poisson_commons;
  MgLevel& lev = pc.mg_levels[std::size_t(L)];
  const Communicator& mine = pc.active_mg(a.myid, L);
  const int ncpu = a.ncpu;
  const Lattice t = lattice(L);
  const int n = mine.ngrid;
  // 1. Keys and masks of the own grids, gathered from every process.
  std::vector<std::int64_t> keys(std::size_t(n) + 1);
  std::vector<double> masks(std::size_t(twotondim) * std::size_t(n) + 1);
  for (std::int32_t i = 1; i <= n; ++i) {
    std::int64_t c[3];
    grid_place(t, mine.igrid(i), c);
    keys[std::size_t(i - 1)] = lattice_key(t, c);
    for (int ind = 1; ind <= twotondim; ++ind)
      masks[std::size_t(i - 1) * twotondim + std::size_t(ind - 1)] =
          lev.u((ind - 1) * long(lev.ntot) + i, mg_col_m);
  }
  const auto np = static_cast<std::size_t>(ncpu);
  std::vector<int> count(np), disp(np), count8(np), disp8(np);
  MPI_Allgather(&n, 1, MPI_INT, count.data(), 1, MPI_INT, MPI_COMM_WORLD);
  int total = 0;
  for (int q = 0; q < ncpu; ++q) {
    disp[std::size_t(q)] = total;
    count8[std::size_t(q)] = twotondim * count[std::size_t(q)];
    disp8[std::size_t(q)] = twotondim * total;
    total += count[std::size_t(q)];
  }
  std::vector<std::int64_t> all_keys(std::size_t(total) + 1);
  std::vector<double> all_masks(std::size_t(twotondim) * std::size_t(total) + 1);
  MPI_Allgatherv(keys.data(), n, MPI_INT64_T, all_keys.data(), count.data(), disp.data(), MPI_INT64_T,
                 MPI_COMM_WORLD);
  MPI_Allgatherv(masks.data(), twotondim * n, MPI_DOUBLE, all_masks.data(), count8.data(), disp8.data(), MPI_DOUBLE,
                 MPI_COMM_WORLD);
  // 2. Key order.
  std::vector<std::int32_t> order(static_cast<std::size_t>(total));
  for (int r = 0; r < total; ++r) order[std::size_t(r)] = r;
  std::sort(order.begin(), order.end(),
            [&](std::int32_t x, std::int32_t y) { return all_keys[std::size_t(x)] < all_keys[std::size_t(y)]; });
  std::vector<std::int64_t> sorted(static_cast<std::size_t>(total));
  for (int r = 0; r < total; ++r) sorted[std::size_t(r)] = all_keys[std::size_t(order[std::size_t(r)])];
  // 3. Buffers: zero but for the masks.
  reset_ghost_types(lev, ncpu);
  lev.ntot = total;
  lev.offset.resize(ncpu);
  lev.u.resize(twotondim * long(total), amr_parameters.gr ? 6 : 4);
  for (int r = 0; r < total; ++r)
    for (int ind = 1; ind <= twotondim; ++ind)
      lev.u((ind - 1) * long(total) + r + 1, mg_col_m) =
          all_masks[std::size_t(order[std::size_t(r)]) * twotondim + std::size_t(ind - 1)];
  // 4. Face neighbours on the lattice.
  MgStencil& st = lev.st;
  st = MgStencil{};
  st.n = total;
  st.stride = total;
  st.dx2 = std::ldexp(1.0, -2 * L);
  st.self.resize(total);
  st.nb.resize(total, twondim);
  for (std::int32_t i = 1; i <= total; ++i) {
    st.self(i) = i;
    const std::int64_t k = sorted[std::size_t(i - 1)];
    const std::int64_t c[3] = {k % t.n[0], (k / t.n[0]) % t.n[1], k / (t.n[0] * t.n[1])};
    for (int f = 1; f <= twondim; ++f) {
      const int d = (f - 1) / 2;
      std::int64_t m[3] = {c[0], c[1], c[2]};
      m[d] = step(t, c[d], f % 2 == 0 ? 1 : -1, d);
      st.nb(i, f) = key_position(sorted, lattice_key(t, m));
    }
  }
  lev.replicated = true;
  lev.sum_on_reverse = false;
  return sorted;
}

// Links of replicated level L to replicated level L - 1, on the lattice: the
// father cell of a grid, and the 2x2x2 grids around it stepped toward the
// father cell's side along each axis (the block slots of get3cubefather).
void link_replicated(std::int32_t L, const std::vector<std::int64_t>& keys, const std::vector<std::int64_t>& coarse) {
  auto& pc = poisson_commons;
  MgStencil& s = pc.mg_levels[std::size_t(L)].st;
  const std::int32_t ntot = pc.mg_levels[std::size_t(L - 1)].ntot;
  const Lattice t = lattice(L), tc = lattice(L - 1);
  s.father_row.resize(s.n);
  s.father_ind.resize(s.n);
  s.block_pos.resize(twotondim, s.n);
  s.coarse_stride = ntot;
  s.families.built = false;
  for (std::int32_t i = 1; i <= s.n; ++i) {
    const std::int64_t k = keys[std::size_t(i - 1)];
    const std::int64_t c[3] = {k % t.n[0], (k / t.n[0]) % t.n[1], k / (t.n[0] * t.n[1])};
    const std::int64_t f[3] = {c[0] / 2, c[1] / 2, c[2] / 2};
    const int bit[3] = {int(c[0] & 1), int(c[1] & 1), int(c[2] & 1)};
    const int indf = 1 + bit[0] + 2 * bit[1] + 4 * bit[2];
    const std::int32_t pos = key_position(coarse, lattice_key(tc, f));
    s.father_row(i) = pos > 0 ? (indf - 1) * ntot + pos : 0;
    s.father_ind(i) = indf;
    for (int slot = 1; slot <= twotondim; ++slot) {
      std::int64_t m[3] = {f[0], f[1], f[2]};
      for (int d = 0; d < 3; ++d)
        if (((slot - 1) >> d) & 1) m[d] = step(tc, f[d], bit[d] ? 1 : -1, d);
      s.block_pos(slot, i) = key_position(coarse, lattice_key(tc, m));
    }
  }
}

// A level held whole goes into lattice order when its grids fill the
// lattice (their keys 0, 1, ... in position order) and every mask is 1.
void set_lattice(std::int32_t L, MgStencil& st, const std::vector<std::int64_t>& keys) {
  const Lattice t = lattice(L);
  st.lat.on = false;
  st.lat.coarse = false;
  st.lat.order.clear();
  if (std::int64_t(keys.size()) != t.n[0] * t.n[1] * t.n[2]) return;
  const double* m = mg_col(L, mg_col_m);
  for (long r = 1; r <= twotondim * long(keys.size()); ++r)
    if (m[r] != 1.0) return;
  st.lat.on = true;
  for (int d = 0; d < 3; ++d) st.lat.n[d] = static_cast<std::int32_t>(t.n[d]);
}

}  // namespace

void mg_replicate_coarse_levels(std::int32_t ilevel, long replicate_max) {
  auto& a = amr_commons;
  auto& pc = poisson_commons;
  const auto& p = amr_parameters;
  // Levels the mesh covers whole, in a periodic box.
  const std::int32_t top = std::min<std::int32_t>(ilevel - 1, p.levelmin);
  if (top < 1 || boundary_parameters.nboundary > 0) return;
  std::vector<long> count(static_cast<std::size_t>(top));
  for (std::int32_t L = 1; L <= top; ++L) count[std::size_t(L - 1)] = pc.active_mg(a.myid, L).ngrid;
  MPI_Allreduce(MPI_IN_PLACE, count.data(), top, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
  // One process holds every level whole anyway: all go into lattice order.
  const bool all = a.ncpu == 1 && pc.mg_lattice_levels;
  std::int32_t lr = 0;
  while (lr < top && (all || count[std::size_t(lr)] <= replicate_max)) ++lr;
  if (lr == 0) return;
  std::vector<std::vector<std::int64_t>> keys(std::size_t(lr) + 1);
  for (std::int32_t L = 1; L <= lr; ++L) keys[std::size_t(L)] = replicate_level(L);
  for (std::int32_t L = 2; L <= lr; ++L) link_replicated(L, keys[std::size_t(L)], keys[std::size_t(L - 1)]);
  if (pc.mg_lattice_levels)
    for (std::int32_t L = 1; L <= lr; ++L) {
      MgStencil& st = pc.mg_levels[std::size_t(L)].st;
      set_lattice(L, st, keys[std::size_t(L)]);
      st.lat.coarse = L >= 2 && st.lat.on && pc.mg_levels[std::size_t(L - 1)].st.lat.on;
    }
  // The level above sends its restrictions as partial sums (on one process
  // it holds them whole already).
  MgLevel& coarse = pc.mg_levels[std::size_t(lr)];
  coarse.sum_on_reverse = a.ncpu > 1;
  const Lattice t = lattice(lr);
  const auto& ck = keys[std::size_t(lr)];
  auto position = [&](std::int32_t g) {
    std::int64_t c[3];
    grid_place(t, g, c);
    return key_position(ck, lattice_key(t, c));
  };
  if (lr == ilevel - 1)
    link_to_parent(pc.mg_fine, a.active(ilevel).igrid.data(), ilevel, coarse.ntot, position);
  else
    link_to_parent(pc.mg_levels[std::size_t(lr + 1)].st, pc.active_mg(a.myid, lr + 1).igrid.data(), lr + 1,
                   coarse.ntot, position);
}

}  // namespace korvel
