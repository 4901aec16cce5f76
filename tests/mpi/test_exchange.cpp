// ranks: 1 2 3 4 5
// Communicator tables, ghost exchanges and refinement authorisation.
// Most tests use a mesh built by hand: every process derives the same global
// tree, decides which grids each process holds (own grids, grids with cells
// it owns, grids near its slab, a few pseudo-random extras, and their
// ancestors) and numbers its grids in its own shuffled order, so that the
// same grid has different numbers everywhere and every expectation can be
// computed from the tree alone. The last test builds the mesh through the
// store initialiser and refinement.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "control/records.hpp"
#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/authorize.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/build_comm.hpp"
#include "amr/cell_fields.hpp"
#include "amr/init_amr.hpp"
#include "amr/refine_utils.hpp"
#include "amr/virtual_boundaries.hpp"
#include "hydro/hydro_parameters.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

using namespace korvel;

// Checks inside loops report the first mismatch of a test and carry on: no
// process may leave a test early and skip a collective call that follows.
#define CHECK_EQ(x, y) \
  if ((x) == (y) || bad++ > 0) {   \
  } else                           \
    EXPECT_EQ(x, y)

namespace {

using I3 = std::array<int, 3>;

// A grid of level l refines the level l-1 cell at integer coordinates f
// (coarse coordinates for l = 1).
struct GKey {
  int l;
  I3 f;
  auto operator<=>(const GKey&) const = default;
};

struct Tree {
  int nx = 2;        // coarse cells per axis, all active, periodic
  int lmax = 5;      // nlevelmax; level 5 stays empty
  int lempty = 4;    // the last process neither owns nor holds grids here
  int ngridmax = 1500;
  double boxlen = 1.0;
  int ncpu = 1;
  int overload = 1;
  std::vector<double> bounds;  // slab bounds on x, 0..ndomain

  double scale() const { return boxlen / nx; }
  int ncells(int l) const { return nx << l; }
  double centre(int l, int c) const { return (c + 0.5) * std::ldexp(1.0, -l) * scale(); }

  // Owner of a position: slab d of x, dealt out as domains are.
  int owner_x(double x) const {
    const int nd = ncpu * overload;
    int d = nd;
    for (int j = 1; j <= nd; ++j)
      if (bounds[j - 1] <= x && x < bounds[j]) d = j;
    return (d - 1) % ncpu + 1;
  }
  int owner_cell(int l, const I3& c) const { return owner_x(centre(l, c[0])); }
  int owner_grid(const GKey& g) const { return owner_cell(g.l - 1, g.f); }

  bool refined(int l, const I3& c) const {
    if (l <= 1) return true;
    const double x = centre(l, c[0]), y = centre(l, c[1]), z = centre(l, c[2]);
    if (l == 2) return x < 0.6 && y < 0.5;
    if (l == 3) return x < 0.45 && y < 0.5 && z < 0.5;
    return false;
  }
  bool exists(const GKey& g) const {
    if (g.l == 1) return true;
    if (g.l > lmax) return false;
    return refined(g.l - 1, g.f) && exists({g.l - 1, {g.f[0] / 2, g.f[1] / 2, g.f[2] / 2}});
  }
  std::vector<GKey> grids(int l) const {
    std::vector<GKey> out;
    const int n = ncells(l - 1);
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
          if (exists({l, {i, j, k}})) out.push_back({l, {i, j, k}});
    return out;
  }
  static I3 child(const GKey& g, int ind) {
    const int b = ind - 1;
    return {2 * g.f[0] + (b & 1), 2 * g.f[1] + ((b >> 1) & 1), 2 * g.f[2] + ((b >> 2) & 1)};
  }
  bool wanted(int q, const GKey& g) const {
    if (g.l == 1) return true;
    if (owner_grid(g) == q) return true;
    for (int ind = 1; ind <= 8; ++ind)
      if (owner_cell(g.l, child(g, ind)) == q) return true;
    // Near: the grid widened by its own side meets one of q's slabs.
    const double side = 2.0 * std::ldexp(1.0, -g.l) * scale();
    const double lo = centre(g.l - 1, g.f[0]) - 1.5 * side, hi = lo + 3.0 * side;
    for (int d = q; d <= ncpu * overload; d += ncpu)
      if (hi > bounds[d - 1] && lo < bounds[d]) return true;
    const unsigned h = unsigned(g.f[0] * 73856093u) ^ unsigned(g.f[1] * 19349663u) ^ unsigned(g.f[2] * 83492791u) ^
                       unsigned(q * 2654435761u) ^ unsigned(g.l * 40503u);
    if (g.l == lempty && q == ncpu && ncpu > 1) return false;
    return (h >> 7) % 4 == 0;
  }
};

// What process q holds and how it numbers it.
struct Holding {
  std::map<GKey, int> number;  // grid -> local grid number
  std::vector<GKey> order;     // list insertion order
};

struct Mesh {
  Tree t;
  std::vector<Holding> procs;  // 1..ncpu (entry 0 unused)
  int myid = 1;

  // Grid number of g on process q, 0 when q does not hold it.
  int num(int q, const GKey& g) const {
    auto it = procs[q].number.find(g);
    return it == procs[q].number.end() ? 0 : it->second;
  }
  bool holds(int q, const GKey& g) const { return num(q, g) > 0; }

  // Cell number on process q of the level-l cell c (coarse for l = 0), 0 if absent.
  int cell(int q, int l, const I3& c) const {
    if (l == 0) return 1 + c[0] + c[1] * t.nx + c[2] * t.nx * t.nx;
    const GKey g{l, {c[0] / 2, c[1] / 2, c[2] / 2}};
    const int n = num(q, g);
    if (n == 0) return 0;
    const int ind = 1 + (c[0] & 1) + 2 * (c[1] & 1) + 4 * (c[2] & 1);
    return iskip(ind) + n;
  }
};

void mpi_ids(int& myid, int& ncpu) {
  int rank, size;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  myid = rank + 1;
  ncpu = size;
  set_log_process(myid == 1);
}

// Sizes the store as the mesh initialiser does and fills it from the tree.
// Slab bounds sit at (d + shift) / ndomain of the box. Grids get shuffled
// numbers, or with ordered consecutive numbers level list by level list, so
// that the exchange lists are runs of consecutive cells.
Mesh build_mesh(int overload = 1, double shift = 0.3, bool ordered = false) {
  Mesh m;
  reset_records();
  int myid, ncpu;
  mpi_ids(myid, ncpu);
  m.myid = myid;
  Tree& t = m.t;
  t.ncpu = ncpu;
  t.overload = overload;
  const int nd = ncpu * overload;
  t.bounds.resize(nd + 1);
  t.bounds[0] = 0.0;
  for (int d = 1; d < nd; ++d) t.bounds[d] = (d + shift) / nd * t.boxlen;
  t.bounds[nd] = t.boxlen;

  auto& p = amr_parameters;
  auto& a = amr_commons;
  p.nx = p.ny = p.nz = t.nx;
  p.icoarse_min = p.jcoarse_min = p.kcoarse_min = 0;
  p.icoarse_max = p.jcoarse_max = p.kcoarse_max = t.nx - 1;
  p.boxlen = t.boxlen;
  p.ngridmax = t.ngridmax;
  p.nlevelmax = t.lmax;
  p.poisson = true;
  p.overload = overload;
  a.myid = myid;
  a.ncpu = ncpu;
  a.ncoarse = t.nx * t.nx * t.nx;
  a.scale = t.scale();
  const int nc = ncell();
  a.flag1.resize_bounds(0, nc);
  a.flag2.resize_bounds(0, nc);
  a.son.resize(nc);
  a.cpu_map.resize(nc);
  a.cpu_map2.resize(nc);
  a.hilbert_key.resize(nc);
  a.headl.resize(ncpu, t.lmax);
  a.taill.resize(ncpu, t.lmax);
  a.numbl.resize(ncpu, t.lmax);
  a.numbtot.resize(10, t.lmax);
  a.headb.resize(MAXBOUND, t.lmax);
  a.tailb.resize(MAXBOUND, t.lmax);
  a.numbb.resize(MAXBOUND, t.lmax);
  a.active.resize(t.lmax);
  a.emission.resize(ncpu, t.lmax);
  a.reception.resize(ncpu, t.lmax);
  a.boundary.resize(MAXBOUND, t.lmax);
  a.lookup_mg.resize(t.ngridmax);
  a.xg.resize(t.ngridmax, 3);
  a.father.resize(t.ngridmax);
  a.nbor.resize(t.ngridmax, 6);
  a.next.resize(t.ngridmax);
  a.prev.resize(t.ngridmax);

  // Holdings of every process: wanted grids and their ancestors.
  m.procs.resize(ncpu + 1);
  for (int q = 1; q <= ncpu; ++q) {
    std::set<GKey> held;
    for (int l = t.lmax; l >= 1; --l)
      for (const GKey& g : t.grids(l))
        if (held.count(g) || t.wanted(q, g)) {
          GKey up = g;
          while (up.l >= 1 && held.insert(up).second && up.l > 1)
            up = {up.l - 1, {up.f[0] / 2, up.f[1] / 2, up.f[2] / 2}};
        }
    Holding& h = m.procs[q];
    h.order.assign(held.begin(), held.end());
    std::mt19937 rng(1000 + q);
    std::vector<int> numbers(t.ngridmax);
    std::iota(numbers.begin(), numbers.end(), 1);
    if (ordered) {
      std::stable_sort(h.order.begin(), h.order.end(), [&](const GKey& x, const GKey& y) {
        return std::pair(x.l, t.owner_grid(x)) < std::pair(y.l, t.owner_grid(y));
      });
    } else {
      std::shuffle(h.order.begin(), h.order.end(), rng);
      std::shuffle(numbers.begin(), numbers.end(), rng);
    }
    for (std::size_t i = 0; i < h.order.size(); ++i) h.number[h.order[i]] = numbers[i];
  }

  // Coarse cells.
  for (int k = 0; k < t.nx; ++k)
    for (int j = 0; j < t.nx; ++j)
      for (int i = 0; i < t.nx; ++i) {
        const int c = m.cell(myid, 0, {i, j, k});
        a.cpu_map(c) = t.owner_cell(0, {i, j, k});
        a.son(c) = m.num(myid, {1, {i, j, k}});
      }
  // Own and ghost grids, appended to the lists in this process's order.
  for (const GKey& g : m.procs[myid].order) {
    const int n = m.num(myid, g);
    const int l = g.l;
    for (int d = 0; d < 3; ++d) a.xg(n, d + 1) = (g.f[d] + 0.5) * std::ldexp(1.0, -(l - 1));
    a.father(n) = m.cell(myid, l - 1, g.f);
    const int nf = t.ncells(l - 1);
    for (int j = 1; j <= 6; ++j) {
      I3 f = g.f;
      const int ax = (j - 1) / 2;
      f[ax] = (f[ax] + (j % 2 == 0 ? 1 : -1) + nf) % nf;
      a.nbor(n, j) = m.cell(myid, l - 1, f);
    }
    for (int ind = 1; ind <= 8; ++ind) {
      const I3 c = Tree::child(g, ind);
      const int cell = iskip(ind) + n;
      a.cpu_map(cell) = t.owner_cell(l, c);
      a.son(cell) = l < t.lmax ? m.num(myid, {l + 1, c}) : 0;
    }
    const int q = t.owner_grid(g);
    a.next(n) = 0;
    if (a.numbl(q, l) == 0) {
      a.headl(q, l) = n;
      a.prev(n) = 0;
    } else {
      a.next(a.taill(q, l)) = n;
      a.prev(n) = a.taill(q, l);
    }
    a.taill(q, l) = n;
    a.numbl(q, l) += 1;
  }
  for (int l = 1; l <= t.lmax; ++l) a.numbtot(1, l) = static_cast<int>(t.grids(l).size());
  for (int l = 1; l <= t.lmax; ++l) build_comm(l);
  return m;
}

// Ghost grids of level l held here, as (grid, local number).
std::vector<std::pair<GKey, int>> held_grids(const Mesh& m, int l) {
  std::vector<std::pair<GKey, int>> out;
  for (const auto& [g, n] : m.procs[m.myid].number)
    if (g.l == l) out.push_back({g, n});
  return out;
}

// Pairing of the lists of level l: each owner sends the centres of its
// emission list; each holder compares them with its reception list. Returns
// the number of mismatches (lengths or centres) seen here.
int pairing_mismatches(int l) {
  auto& a = amr_commons;
  const int ncpu = a.ncpu;
  std::vector<std::vector<double>> out(ncpu + 1), in(ncpu + 1);
  for (int q = 1; q <= ncpu; ++q) {
    const Communicator& em = a.emission(q, l);
    for (int i = 1; i <= em.ngrid; ++i)
      for (int d = 1; d <= 3; ++d) out[q].push_back(a.xg(em.igrid(i), d));
    // One spare slot: a longer message than expected is a mismatch, not an error.
    in[q].resize(3 * static_cast<std::size_t>(a.reception(q, l).ngrid) + 1);
  }
  std::vector<MPI_Request> req(2 * ncpu);
  std::vector<MPI_Status> st(ncpu);
  for (int q = 1; q <= ncpu; ++q)
    MPI_Irecv(in[q].data(), int(in[q].size()), MPI_DOUBLE, q - 1, 7, MPI_COMM_WORLD, &req[q - 1]);
  for (int q = 1; q <= ncpu; ++q)
    MPI_Isend(out[q].data(), int(out[q].size()), MPI_DOUBLE, q - 1, 7, MPI_COMM_WORLD, &req[ncpu + q - 1]);
  MPI_Waitall(ncpu, req.data(), st.data());
  MPI_Waitall(ncpu, req.data() + ncpu, MPI_STATUSES_IGNORE);
  int bad = 0;
  for (int q = 1; q <= ncpu; ++q) {
    const Communicator& re = a.reception(q, l);
    int count = 0;
    MPI_Get_count(&st[q - 1], MPI_DOUBLE, &count);
    CHECK_EQ(count, 3 * re.ngrid) << "level " << l << " from " << q;
    for (int i = 1; i <= re.ngrid && count == 3 * re.ngrid; ++i)
      for (int d = 1; d <= 3; ++d)
        CHECK_EQ(in[q][3 * (i - 1) + d - 1], a.xg(re.igrid(i), d)) << "level " << l << " from " << q;
  }
  return bad;
}

double field(int l, const I3& c, const Tree& t) {
  return 1.0 + t.centre(l, c[0]) + 10.0 * t.centre(l, c[1]) + 100.0 * t.centre(l, c[2]) + 1000.0 * l;
}

}  // namespace

TEST(Exchange, FixtureIsConsistent) {
  Mesh m = build_mesh();
  const Tree& t = m.t;
  auto& a = amr_commons;
  int bad = 0;
  // Every grid is held by its owner, and a process owning a cell holds its grid.
  for (int l = 1; l <= t.lmax; ++l)
    for (const GKey& g : t.grids(l)) {
      CHECK_EQ(m.holds(t.owner_grid(g), g), true);
      for (int ind = 1; ind <= 8; ++ind) CHECK_EQ(m.holds(t.owner_cell(l, Tree::child(g, ind)), g), true);
    }
  EXPECT_EQ(bad, 0);
  // The last process neither owns nor holds level-lempty grids when others exist.
  if (a.ncpu > 1) {
    EXPECT_GT(a.numbtot(1, t.lempty), 0);
    EXPECT_TRUE(held_grids(m, t.lempty).empty() || m.myid != a.ncpu);
  }
  EXPECT_EQ(a.numbtot(1, t.lmax), 0);
}

TEST(Exchange, CommunicatorListsPairUp) {
  Mesh m = build_mesh();
  const Tree& t = m.t;
  auto& a = amr_commons;
  const int ncpu = a.ncpu, myid = m.myid;
  int bad = 0;
  for (int l = 1; l <= t.lmax; ++l) {
    // active: the own grids in list order.
    CHECK_EQ(a.active(l).ngrid, a.numbl(myid, l));
    for (int i = 1, g = a.headl(myid, l); i <= a.active(l).ngrid; ++i, g = a.next(g)) CHECK_EQ(a.active(l).igrid(i), g);
    CHECK_EQ(a.reception(myid, l).ngrid, 0);
    CHECK_EQ(a.emission(myid, l).ngrid, 0);

    // Lengths against the tree: q's grids held here, own grids held by q.
    for (int q = 1; q <= ncpu; ++q) {
      if (q == myid) continue;
      int nrec = 0, nem = 0;
      for (const GKey& g : t.grids(l)) {
        if (t.owner_grid(g) == q && m.holds(myid, g)) ++nrec;
        if (t.owner_grid(g) == myid && m.holds(q, g)) ++nem;
      }
      const Communicator& re = a.reception(q, l);
      const Communicator& em = a.emission(q, l);
      CHECK_EQ(re.ngrid, nrec) << "level " << l << " from " << q;
      CHECK_EQ(em.ngrid, nem) << "level " << l << " to " << q;
      CHECK_EQ(re.u.size(), 8L * re.ngrid);
      CHECK_EQ(re.f.size(), 8L * re.ngrid);
      CHECK_EQ(em.u.size(), 8L * em.ngrid);
      CHECK_EQ(em.f.size(), 8L * em.ngrid);
      for (int i = 1; i <= em.ngrid; ++i) CHECK_EQ(a.cpu_map(a.father(em.igrid(i))), myid);
    }

    bad += pairing_mismatches(l);
  }
  EXPECT_EQ(bad, 0);
}

TEST(Exchange, BuildCommSideData) {
  Mesh m = build_mesh();
  const Tree& t = m.t;
  auto& a = amr_commons;
  int bad = 0;
  // lookup_mg: 0 for own grids, minus the owner's number for ghost grids.
  for (int l = 1; l <= t.lmax; ++l)
    for (const auto& [g, n] : held_grids(m, l)) {
      const int q = t.owner_grid(g);
      CHECK_EQ(a.lookup_mg(n), q == m.myid ? 0 : -m.num(q, g));
    }
  // flag2 of every copy of a level-l cell after build_comm(l+1): the number of
  // the cell's child grid on the cell's owner.
  for (int l = 1; l < t.lmax; ++l) {
    build_comm(l + 1);
    for (const auto& [g, n] : held_grids(m, l))
      for (int ind = 1; ind <= 8; ++ind) {
        const I3 c = Tree::child(g, ind);
        const GKey kid{l + 1, c};
        const int expect = t.exists(kid) ? m.num(t.owner_cell(l, c), kid) : 0;
        CHECK_EQ(a.flag2(iskip(ind) + n), expect) << "level " << l;
      }
  }
  // Level 1: the coarse cells hold the level-1 grid numbers of their owners.
  build_comm(1);
  for (int k = 0; k < t.nx; ++k)
    for (int j = 0; j < t.nx; ++j)
      for (int i = 0; i < t.nx; ++i) {
        const I3 c{i, j, k};
        CHECK_EQ(a.flag2(m.cell(m.myid, 0, c)), m.num(t.owner_cell(0, c), {1, c}));
      }
  EXPECT_EQ(bad, 0);
}

TEST(Exchange, RebuildGivesTheSameLists) {
  Mesh m = build_mesh();
  auto& a = amr_commons;
  const int lmax = m.t.lmax;
  auto lists = [&] {
    std::vector<std::vector<std::int32_t>> v;
    for (int l = 1; l <= lmax; ++l) {
      v.emplace_back(a.active(l).igrid.begin(), a.active(l).igrid.end());
      for (int q = 1; q <= a.ncpu; ++q) {
        v.emplace_back(a.emission(q, l).igrid.begin(), a.emission(q, l).igrid.end());
        v.emplace_back(a.reception(q, l).igrid.begin(), a.reception(q, l).igrid.end());
      }
    }
    return v;
  };
  const auto before = lists();
  for (int l = 1; l <= lmax; ++l) build_comm(l);
  EXPECT_EQ(lists(), before);
}

namespace {

// Exchange lists of level l that are copied as runs of consecutive cells, on
// every process.
int run_lists(int l) {
  int mine = 0, all = 0;
  for (int q = 1; q <= amr_commons.ncpu; ++q)
    mine += (amr_commons.emission(q, l).nrun > 0) + (amr_commons.reception(q, l).nrun > 0);
  MPI_Allreduce(&mine, &all, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  return all;
}

// Forward copies on the fixture, its grids numbered as given.
void forward_copies_owners_value(bool ordered) {
  Mesh m = build_mesh(1, 0.3, ordered);
  const Tree& t = m.t;
  auto& a = amr_commons;
  int bad = 0;
  // The consecutive numbering exercises the copies of whole runs.
  if (ordered && a.ncpu > 1) {
    EXPECT_GT(run_lists(3), 0);
  }
  Array2<double> u(ncell(), 3);
  u.fill(-7.0);
  const double ghost_mark = -1.0 - m.myid;
  for (int l = 1; l <= t.lmax; ++l)
    for (const auto& [g, n] : held_grids(m, l))
      for (int ind = 1; ind <= 8; ++ind)
        u(iskip(ind) + n, 2) = t.owner_grid(g) == m.myid ? field(l, Tree::child(g, ind), t) : ghost_mark;
  auto code = [](int l, const I3& c) { return 100000 * l + 1000 * c[0] + 10 * c[1] + c[2]; };
  a.flag1.fill(-5);
  a.flag1(0) = 0;
  for (int l = 1; l <= t.lmax; ++l)
    for (const auto& [g, n] : held_grids(m, l))
      for (int ind = 1; ind <= 8; ++ind)
        a.flag1(iskip(ind) + n) = t.owner_grid(g) == m.myid ? code(l, Tree::child(g, ind)) : -m.myid;
  for (int l = 1; l <= t.lmax; ++l) {
    make_virtual_fine_dp(u, 2, l);
    make_virtual_fine_int(a.flag1, l);
  }
  for (int l = 1; l <= t.lmax; ++l)
    for (const auto& [g, n] : held_grids(m, l))
      for (int ind = 1; ind <= 8; ++ind) {
        const I3 c = Tree::child(g, ind);
        const int cell = iskip(ind) + n;
        CHECK_EQ(u(cell, 2), field(l, c, t)) << "level " << l;
        CHECK_EQ(a.flag1(cell), code(l, c)) << "level " << l;
        CHECK_EQ(u(cell, 1), -7.0);
        CHECK_EQ(u(cell, 3), -7.0);
      }
  EXPECT_EQ(a.flag1(0), 0);
  for (int c = 1; c <= a.ncoarse; ++c) CHECK_EQ(u(c, 2), -7.0);

  // One colour of a red-black sweep: the owners change both colours, the
  // ghosts take the new values of the colour sent and keep the others.
  for (const bool red : {true, false}) {
    const double shift = red ? 1e6 : 2e6;
    auto sent = [&](int ind) { return (ind == 1 || ind == 4 || ind == 6 || ind == 7) == red; };
    for (int l = 1; l <= t.lmax; ++l)
      for (const auto& [g, n] : held_grids(m, l))
        if (t.owner_grid(g) == m.myid)
          for (int ind = 1; ind <= 8; ++ind) u(iskip(ind) + n, 2) += shift;
    for (int l = 1; l <= t.lmax; ++l) make_virtual_colour_dp(u, 2, l, red);
    for (int l = 1; l <= t.lmax; ++l)
      for (const auto& [g, n] : held_grids(m, l))
        for (int ind = 1; ind <= 8; ++ind) {
          // Own cells and ghosts of the colour sent hold every shift so far;
          // ghosts of the other colour the shifts before this one.
          double want = field(l, Tree::child(g, ind), t) + (red ? 1e6 : 3e6);
          if (t.owner_grid(g) != m.myid && !sent(ind)) want -= shift;
          CHECK_EQ(u(iskip(ind) + n, 2), want) << "level " << l << (red ? " red" : " black") << " ind " << ind;
          CHECK_EQ(u(iskip(ind) + n, 1), -7.0);
        }
  }

  // The face rows of one colour: of the ghosts of that colour, exactly those
  // that a cell of an own grid touches across a face take the owners' new
  // values; every other ghost keeps its value.
  auto read_across_face = [&](const GKey& g, int ind) {
    const I3 c = Tree::child(g, ind);
    const int n = t.ncells(g.l);
    for (int d = 0; d < 3; ++d) {
      I3 nb = c;
      nb[d] = (nb[d] + (((ind - 1) >> d) & 1 ? 1 : -1) + n) % n;  // the side leaving the grid
      const GKey other{g.l, {nb[0] / 2, nb[1] / 2, nb[2] / 2}};
      if (t.exists(other) && t.owner_grid(other) == m.myid) return true;
    }
    return false;
  };
  long face_ghosts = 0, other_ghosts = 0;
  for (const bool red : {true, false}) {
    auto sent = [&](int ind) { return (ind == 1 || ind == 4 || ind == 6 || ind == 7) == red; };
    for (int l = 1; l <= t.lmax; ++l) make_virtual_fine_dp(u, 2, l);
    const Array2<double> before = u;
    for (int l = 1; l <= t.lmax; ++l)
      for (const auto& [g, n] : held_grids(m, l))
        if (t.owner_grid(g) == m.myid)
          for (int ind = 1; ind <= 8; ++ind) u(iskip(ind) + n, 2) += 5e6;
    for (int l = 1; l <= t.lmax; ++l) make_virtual_face_colour_dp(u, 2, l, red);
    for (int l = 1; l <= t.lmax; ++l)
      for (const auto& [g, n] : held_grids(m, l)) {
        if (t.owner_grid(g) == m.myid) continue;
        for (int ind = 1; ind <= 8; ++ind) {
          const int cell = iskip(ind) + n;
          const bool fresh = sent(ind) && read_across_face(g, ind);
          (fresh ? face_ghosts : other_ghosts) += 1;
          CHECK_EQ(u(cell, 2), before(cell, 2) + (fresh ? 5e6 : 0.0))
              << "level " << l << (red ? " red" : " black") << " ind " << ind;
        }
      }
  }
  // Both kinds of ghost occur wherever there are ghosts at all.
  if (a.ncpu > 1) {
    const long mine[2] = {face_ghosts, other_ghosts};
    long all[2];
    MPI_Allreduce(mine, all, 2, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
    EXPECT_GT(all[0], 0);
    EXPECT_GT(all[1], 0);
  }
  EXPECT_EQ(bad, 0);
}

}  // namespace

// Values sent in eager pieces arrive whole and in order, for lengths around
// the piece size and none at all.
TEST(Exchange, PiecesArriveInOrder) {
  int rank = 0, size = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  const int to = (rank + 1) % size, from = (rank + size - 1) % size;
  for (const int n : {0, 1, eager_piece, eager_piece + 1, 3 * eager_piece + 7}) {
    std::vector<double> out(static_cast<std::size_t>(n)), in(static_cast<std::size_t>(n), -1.0);
    for (int i = 0; i < n; ++i) out[std::size_t(i)] = 1000.0 * rank + i;
    std::vector<MPI_Request> rr(std::size_t(eager_pieces(n)) + 1), sr(rr.size());
    irecv_pieces(in.data(), n, from, rr.data());
    isend_pieces(out.data(), n, to, sr.data());
    MPI_Waitall(eager_pieces(n), rr.data(), MPI_STATUSES_IGNORE);
    MPI_Waitall(eager_pieces(n), sr.data(), MPI_STATUSES_IGNORE);
    int bad = 0;
    for (int i = 0; i < n; ++i) bad += in[std::size_t(i)] != 1000.0 * from + i ? 1 : 0;
    EXPECT_EQ(bad, 0) << n << " values";
  }
  EXPECT_EQ(eager_pieces(3 * eager_piece + 7), 4);
}

TEST(Exchange, ForwardCopiesTheOwnersValue) {
  for (const bool ordered : {false, true}) {
    SCOPED_TRACE(ordered ? "consecutive grid numbers" : "shuffled grid numbers");
    forward_copies_owners_value(ordered);
  }
}

namespace {

// Reverse sums on the fixture, its grids numbered as given.
void reverse_sums_in_process_order(bool ordered) {
  Mesh m = build_mesh(1, 0.3, ordered);
  const Tree& t = m.t;
  auto& a = amr_commons;
  const int ncpu = a.ncpu;
  int bad = 0;
  // Contributions whose sum depends on the order of the additions: the owner
  // starts at 1 and holder q adds q/4 of the spacing of doubles near 1, so
  // the partial sums round (ties to even) differently in another order.
  auto contribution = [&](int q, int owner) { return q == owner ? 1.0 : std::ldexp(double(q), -54); };
  Array1<double> x(ncell());
  for (int l = 1; l <= t.lmax; ++l)
    for (const auto& [g, n] : held_grids(m, l))
      for (int ind = 1; ind <= 8; ++ind) x(iskip(ind) + n) = contribution(m.myid, t.owner_grid(g));
  a.flag2.fill(0);
  for (int l = 1; l <= t.lmax; ++l)
    for (const auto& [g, n] : held_grids(m, l))
      for (int ind = 1; ind <= 8; ++ind) a.flag2(iskip(ind) + n) = t.owner_grid(g) == m.myid ? 1000 : m.myid;
  for (int l = 1; l <= t.lmax; ++l) {
    make_virtual_reverse_dp(x, l);
    make_virtual_reverse_int(a.flag2, l);
  }
  // Expected owner values: own value, then the holders in increasing order.
  auto sums = [&](const GKey& g, double& sum, int& isum) {
    const int owner = t.owner_grid(g);
    sum = contribution(owner, owner);
    isum = 1000;
    for (int q = 1; q <= ncpu; ++q)
      if (q != owner && m.holds(q, g)) {
        sum += contribution(q, owner);
        isum += q;
      }
  };
  for (int l = 1; l <= t.lmax; ++l)
    for (const auto& [g, n] : held_grids(m, l)) {
      const int owner = t.owner_grid(g);
      double sum;
      int isum;
      sums(g, sum, isum);
      for (int ind = 1; ind <= 8; ++ind) {
        const int cell = iskip(ind) + n;
        if (owner == m.myid) {
          CHECK_EQ(x(cell), sum) << "level " << l;  // bit for bit
          CHECK_EQ(a.flag2(cell), isum) << "level " << l;
        } else {
          CHECK_EQ(x(cell), contribution(m.myid, owner)) << "level " << l;  // ghosts keep their values
          CHECK_EQ(a.flag2(cell), m.myid) << "level " << l;
        }
      }
    }
  // A forward copy then makes every copy equal to the owner's sum.
  for (int l = 1; l <= t.lmax; ++l) make_virtual_fine_int(a.flag2, l);
  for (int l = 1; l <= t.lmax; ++l)
    for (const auto& [g, n] : held_grids(m, l)) {
      double sum;
      int isum;
      sums(g, sum, isum);
      for (int ind = 1; ind <= 8; ++ind) CHECK_EQ(a.flag2(iskip(ind) + n), isum) << "level " << l;
    }
  EXPECT_EQ(bad, 0);
}

}  // namespace

TEST(Exchange, ReverseSumsEveryCopyInProcessOrder) {
  for (const bool ordered : {false, true}) {
    SCOPED_TRACE(ordered ? "consecutive grid numbers" : "shuffled grid numbers");
    reverse_sums_in_process_order(ordered);
  }
}

TEST(Exchange, CoarseSumOverOwners) {
  Mesh m = build_mesh();
  const Tree& t = m.t;
  auto& a = amr_commons;
  Array1<std::int32_t> v(ncell(), 1, 0);
  for (int c = 1; c <= a.ncoarse; ++c) v(c) = a.cpu_map(c) == m.myid ? 100 * m.myid + c : -1000 * m.myid;
  v(a.ncoarse + 1) = 77;
  make_virtual_coarse_int(v);
  for (int k = 0; k < t.nx; ++k)
    for (int j = 0; j < t.nx; ++j)
      for (int i = 0; i < t.nx; ++i) {
        const int c = m.cell(m.myid, 0, {i, j, k});
        EXPECT_EQ(v(c), 100 * t.owner_cell(0, {i, j, k}) + c);
      }
  EXPECT_EQ(v(a.ncoarse + 1), 77);
}

TEST(Exchange, CoarseSumLeavesBoundaryLayersAlone) {
  int myid, ncpu;
  mpi_ids(myid, ncpu);
  reset_records();
  auto& p = amr_parameters;
  auto& a = amr_commons;
  // Three coarse cells along x, the middle one active, owned by the last process.
  p.nx = 3;
  p.icoarse_min = p.icoarse_max = 1;
  p.ngridmax = 4;
  a.myid = myid;
  a.ncpu = ncpu;
  a.ncoarse = 3;
  a.cpu_map.resize(ncell());
  a.cpu_map(2) = ncpu;
  Array1<std::int32_t> v(ncell(), 1, 0);
  v(1) = 10 + myid;
  v(2) = myid == ncpu ? 42 : 5;
  v(3) = 30 + myid;
  make_virtual_coarse_int(v);
  EXPECT_EQ(v(1), 10 + myid);
  EXPECT_EQ(v(2), 42);
  EXPECT_EQ(v(3), 30 + myid);
}

TEST(Exchange, EmptyLevelChangesNothing) {
  Mesh m = build_mesh();
  auto& a = amr_commons;
  const int l = m.t.lmax;
  int bad = 0;
  EXPECT_EQ(a.numbtot(1, l), 0);
  EXPECT_EQ(a.active(l).ngrid, 0);
  for (int q = 1; q <= a.ncpu; ++q) {
    EXPECT_EQ(a.emission(q, l).ngrid, 0);
    EXPECT_EQ(a.reception(q, l).ngrid, 0);
  }
  Array1<double> x(ncell(), 1, 3.5);
  make_virtual_fine_dp(x, l);
  make_virtual_reverse_dp(x, l);
  for (long c = 1; c <= x.ubound(); ++c) CHECK_EQ(x(c), 3.5);
  build_comm(l);  // collective even when the level is empty everywhere
  EXPECT_EQ(a.active(l).ngrid, 0);
  EXPECT_EQ(bad, 0);
}

TEST(Exchange, RefreshesRegisteredFields) {
  Mesh m = build_mesh();
  const Tree& t = m.t;
  int bad = 0;
  Array2<double> gas(ncell(), 2), scratch(ncell(), 1);
  clear_cell_fields();
  CellField f1;
  f1.name = "gas";
  f1.data = &gas;
  f1.ncol = 2;
  register_cell_field(f1);
  CellField f2;
  f2.name = "scratch";
  f2.data = &scratch;
  f2.refresh = false;
  register_cell_field(f2);
  const int l = 3;
  for (const auto& [g, n] : held_grids(m, l))
    for (int ind = 1; ind <= 8; ++ind) {
      const bool own = t.owner_grid(g) == m.myid;
      const double v = field(l, Tree::child(g, ind), t);
      gas(iskip(ind) + n, 1) = own ? v : -1.0;
      gas(iskip(ind) + n, 2) = own ? 2.0 * v : -1.0;
      scratch(iskip(ind) + n, 1) = own ? v : -1.0;
    }
  make_virtual_fine_fields(l);
  for (const auto& [g, n] : held_grids(m, l))
    for (int ind = 1; ind <= 8; ++ind) {
      const bool own = t.owner_grid(g) == m.myid;
      const double v = field(l, Tree::child(g, ind), t);
      CHECK_EQ(gas(iskip(ind) + n, 1), v);
      CHECK_EQ(gas(iskip(ind) + n, 2), 2.0 * v);
      CHECK_EQ(scratch(iskip(ind) + n, 1), own ? v : -1.0);
    }
  clear_cell_fields();
  EXPECT_EQ(bad, 0);
}

namespace {

// What the boundary hooks of BoundaryHooksFollowEveryExchange saw: the
// order of the calls, and whether the force ghosts were already refreshed
// when the gas hook ran.
struct HookLog {
  std::string calls;
  const Mesh* m = nullptr;
  const Array2<double>* force = nullptr;
  int level = 0;
  bool force_refreshed = false;
} hook_log;

void gas_hook(int ilevel) {
  hook_log.calls += "gas ";
  const Mesh& m = *hook_log.m;
  bool ok = ilevel == hook_log.level;
  for (const auto& [g, n] : held_grids(m, ilevel))
    for (int ind = 1; ind <= 8; ++ind)
      ok = ok && (*hook_log.force)(iskip(ind) + n, 1) == field(ilevel, Tree::child(g, ind), m.t);
  hook_log.force_refreshed = ok;
}
void scratch_hook(int) { hook_log.calls += "scratch "; }
void force_hook(int) { hook_log.calls += "force "; }

}  // namespace

// With physical boundaries, each refreshed field's boundary hook runs after
// every exchange of the refresh, in registration order; the hooks of fields
// not refreshed on that occasion do not run, and a load balance runs only
// those that ask for it. Without physical boundaries no hook runs.
TEST(Exchange, BoundaryHooksFollowEveryExchange) {
  Mesh m = build_mesh();
  const Tree& t = m.t;
  Array2<double> gas(ncell(), 1), scratch(ncell(), 1), force(ncell(), 1);
  clear_cell_fields();
  register_cell_field({.name = "gas", .data = &gas, .boundary_hook = gas_hook, .boundary_on_balance = true});
  register_cell_field({.name = "scratch", .data = &scratch, .balance = false, .refresh = false,
                       .boundary_hook = scratch_hook, .boundary_on_balance = true});
  register_cell_field({.name = "force", .data = &force, .boundary_hook = force_hook});
  const int l = 3;
  // The order check needs ghost copies of the force somewhere.
  int ghosts = 0;
  for (const auto& [g, n] : held_grids(m, l)) ghosts += t.owner_grid(g) != m.myid;
  MPI_Allreduce(MPI_IN_PLACE, &ghosts, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  if (amr_commons.ncpu > 1) {
    EXPECT_GT(ghosts, 0);
  }
  hook_log.m = &m;
  hook_log.force = &force;
  hook_log.level = l;
  struct Case {
    bool simple_boundary;
    Refresh when;
    const char* calls;
  } cases[] = {
      {false, Refresh::CoarseStep, ""},
      {true, Refresh::CoarseStep, "gas force "},
      {true, Refresh::BeforeRefine, "gas force "},
      {true, Refresh::Balance, "gas "},
  };
  for (const Case& c : cases) {
    for (const auto& [g, n] : held_grids(m, l))
      for (int ind = 1; ind <= 8; ++ind)
        force(iskip(ind) + n, 1) = t.owner_grid(g) == m.myid ? field(l, Tree::child(g, ind), t) : -1.0;
    boundary_parameters.simple_boundary = c.simple_boundary;
    hook_log.calls.clear();
    hook_log.force_refreshed = false;
    refresh_fields(l, c.when);
    EXPECT_EQ(hook_log.calls, c.calls) << int(c.when);
    EXPECT_EQ(hook_log.force_refreshed, c.simple_boundary) << int(c.when);
  }
  clear_cell_fields();
}

namespace {

struct AuthCase {
  const char* name;
  int overload;
  double shift;  // 0 puts domain bounds on cell faces
  bool balance;
};

// Authorisation of the level-l cells this process holds, by the rule itself:
// own cells; ghost cells whose extent in x strictly overlaps an own slab (or,
// while balancing, an own slab of the new bounds, or whose father cell the
// process is about to own); then three sweeps adding ghost cells with at least
// 1, 2, 3 authorised face neighbours held here.
struct Authorisation {
  std::map<I3, int> flag;  // by cell of level l held here
  int ghosts = 0;          // ghost cells held here
  int direct = 0;          // ghost cells authorised before the widening
  int widened = 0;         // ghost cells added by the widening
};

Authorisation expected_authorisation(const Mesh& m, int l, const std::vector<double>& bounds2,
                                     const std::set<GKey>& to_me) {
  const Tree& t = m.t;
  const int myid = m.myid;
  const double h = 0.5 * std::ldexp(1.0, -l) * t.scale();
  auto meets = [&](double x, const std::vector<double>& b) {
    for (int d = myid; d <= t.ncpu * t.overload; d += t.ncpu)
      if (x + h > b[d - 1] && x - h < b[d]) return true;
    return false;
  };
  Authorisation r;
  std::set<I3> ghost;
  for (const auto& [g, n] : m.procs[myid].number) {
    if (g.l != l) continue;
    const bool own = t.owner_grid(g) == myid;
    for (int ind = 1; ind <= 8; ++ind) {
      const I3 c = Tree::child(g, ind);
      const double x = t.centre(l, c[0]);
      int v = own || meets(x, t.bounds);
      if (amr_commons.balance && (meets(x, bounds2) || to_me.count(g))) v = 1;
      r.flag[c] = v;
      if (!own) {
        ghost.insert(c);
        r.direct += v;
      }
    }
  }
  r.ghosts = static_cast<int>(ghost.size());
  const int n = t.ncells(l);
  for (int threshold = 1; threshold <= 3; ++threshold) {
    std::vector<I3> add;
    for (const I3& c : ghost) {
      int count = 0;
      for (int j = 1; j <= 6; ++j) {
        I3 nb = c;
        const int ax = (j - 1) / 2;
        nb[ax] = (nb[ax] + (j % 2 == 0 ? 1 : -1) + n) % n;
        auto it = r.flag.find(nb);
        if (it != r.flag.end()) count += it->second;
      }
      if (count >= threshold && r.flag[c] == 0) add.push_back(c);
    }
    for (const I3& c : add) r.flag[c] = 1;
    r.widened += static_cast<int>(add.size());
  }
  return r;
}

// The planar ordering with the fixture's slab bounds as domain bounds.
void use_planar_domains(const Tree& t) {
  auto& a = amr_commons;
  set_ordering("planar");
  a.ndomain = t.ncpu * t.overload;
  a.bound_key.resize_bounds(0, a.ndomain);
  for (int d = 0; d <= a.ndomain; ++d) a.bound_key(d) = t.bounds[d];
}

}  // namespace

TEST(Authorize, GhostCellsNearOwnDomains) {
  const AuthCase cases[] = {
      {"one domain per process", 1, 0.3, false},
      {"bounds at d / ndomain, on cell faces with 2 or 4 processes", 1, 0.0, false},
      {"two domains per process", 2, 0.3, false},
      {"while balancing", 1, 0.3, true},
  };
  for (const AuthCase& k : cases) {
    SCOPED_TRACE(k.name);
    Mesh m = build_mesh(k.overload, k.shift);
    const Tree& t = m.t;
    auto& a = amr_commons;
    use_planar_domains(t);
    // New bounds and owners while balancing: shifted slabs, and a few ghost
    // grids whose father cells this process is about to own.
    std::vector<double> bounds2(t.bounds);
    std::set<GKey> to_me;
    a.balance = k.balance;
    a.bound_key2.resize_bounds(0, a.ndomain);
    for (int d = 1; d < a.ndomain; ++d) bounds2[d] = (d + 0.65) / a.ndomain * t.boxlen;
    for (int d = 0; d <= a.ndomain; ++d) a.bound_key2(d) = bounds2[d];
    for (const auto& [g, n] : m.procs[m.myid].number)
      if (t.owner_grid(g) != m.myid && (g.f[0] + 3 * g.f[1] + 5 * g.f[2]) % 7 == 0) {
        to_me.insert(g);
        a.cpu_map2(a.father(n)) = m.myid;
      }
    // A physical-boundary grid (unlinked) whose cells must never be authorised.
    int free_grid = 1;
    while (std::any_of(m.procs[m.myid].number.begin(), m.procs[m.myid].number.end(),
                       [&](const auto& e) { return e.second == free_grid; }))
      ++free_grid;
    boundary_parameters.nboundary = 1;

    int bad = 0;
    int widened = 0, refused = 0;
    for (int l = 1; l < t.lmax; ++l) {
      a.headb(1, l) = a.tailb(1, l) = free_grid;
      a.numbb(1, l) = 1;
      a.next(free_grid) = 0;
      build_comm(l);
      CHECK_EQ(a.boundary(1, l).ngrid, 1);
      // Owners' flags in flag1, garbage in the ghost copies; flag2 all set.
      auto code = [](const I3& c) { return (c[0] + 2 * c[1] + 3 * c[2]) % 4; };
      for (const auto& [g, n] : held_grids(m, l))
        for (int ind = 1; ind <= 8; ++ind) {
          a.flag1(iskip(ind) + n) = t.owner_grid(g) == m.myid ? code(Tree::child(g, ind)) : 9;
          a.flag2(iskip(ind) + n) = 7;
        }
      for (int ind = 1; ind <= 8; ++ind) a.flag2(iskip(ind) + free_grid) = 1;
      a.flag2(0) = 1;
      authorize_fine(l);

      const Authorisation expect = expected_authorisation(m, l, bounds2, to_me);
      for (const auto& [g, n] : held_grids(m, l))
        for (int ind = 1; ind <= 8; ++ind) {
          const I3 c = Tree::child(g, ind);
          const int cell = iskip(ind) + n;
          CHECK_EQ(a.flag2(cell), expect.flag.at(c)) << "level " << l << " cell " << c[0] << " " << c[1] << " " << c[2];
          CHECK_EQ(a.flag1(cell), code(c)) << "level " << l;
        }
      widened += expect.widened;
      refused += expect.ghosts - expect.direct - expect.widened;
      for (int ind = 1; ind <= 8; ++ind) CHECK_EQ(a.flag2(iskip(ind) + free_grid), 0);
      CHECK_EQ(a.flag2(0), 0);
      a.headb(1, l) = a.tailb(1, l) = a.numbb(1, l) = 0;
      build_comm(l);
    }
    EXPECT_EQ(bad, 0);
    // Some process must see ghost cells added by the widening and ghost
    // cells left unauthorised, or the case shows nothing.
    const bool some_widened = allreduce_or(widened > 0), some_refused = allreduce_or(refused > 0);
    if (a.ncpu > 1) {
      EXPECT_TRUE(some_widened);
      EXPECT_TRUE(some_refused);
    }
  }
}

TEST(Authorize, FinestLevelAndCoarseLevel) {
  Mesh m = build_mesh();
  auto& a = amr_commons;
  const int l = m.t.lmax;
  a.flag1.fill(3);
  a.flag2.fill(5);
  authorize_fine(l);  // the finest level: nothing at all, no message
  int bad = 0;
  for (long c = 0; c <= a.flag2.ubound(); ++c) {
    CHECK_EQ(a.flag1(c), 3);
    CHECK_EQ(a.flag2(c), 5);
  }
  authorize_coarse();
  EXPECT_EQ(a.flag2(0), 0);
  for (int c = 1; c <= a.ncoarse; ++c) CHECK_EQ(a.flag2(c), 1);
  CHECK_EQ(a.flag2(a.ncoarse + 1), 5);
  EXPECT_EQ(bad, 0);
}

// The whole chain on the real mesh: the store initialiser, refinement with
// authorisation, communicators and exchanges, with the Hilbert domains. A
// refined sphere crossing every domain border must give the same grids on
// any number of processes, and every process must find the face neighbours
// of its own refined cells (grid creation stops the run otherwise).
TEST(EndToEnd, RefinedSpheresOnAnyProcessCount) {
  int myid, ncpu;
  mpi_ids(myid, ncpu);
  reset_records();
  auto& p = amr_parameters;
  auto& a = amr_commons;
  a.myid = myid;
  a.ncpu = ncpu;
  p.nlevelmax = 5;
  p.ngridmax = 4000;
  init_amr();

  // Level-l cells are refined everywhere up to level 2, then inside spheres
  // about the box centre; the smaller sphere keeps its neighbours refined.
  auto inside = [](int l, const double* x) {
    if (l <= 2) return true;
    const double r = l == 3 ? 0.35 : l == 4 ? 0.2 : -1.0;
    const double dx = x[0] - 0.5, dy = x[1] - 0.5, dz = x[2] - 0.5;
    return dx * dx + dy * dy + dz * dz < r * r;
  };
  auto centre = [&](int g, int ind, int l, double* x) {
    for (int d = 1; d <= 3; ++d) x[d - 1] = (a.xg(g, d) + ((((ind - 1) >> (d - 1)) & 1) - 0.5) * std::ldexp(1.0, -l)) * a.scale;
  };
  a.flag1(1) = 1;
  refine_coarse();
  build_comm(1);
  make_virtual_fine_int(a.cpu_map, 1);
  for (int l = 1; l < p.nlevelmax; ++l) {
    const Communicator& own = a.active(l);
    for (int i = 1; i <= own.ngrid; ++i)
      for (int ind = 1; ind <= 8; ++ind) {
        double x[3];
        centre(own.igrid(i), ind, l, x);
        a.flag1(iskip(ind) + own.igrid(i)) = inside(l, x) ? 1 : 0;
      }
    make_virtual_fine_int(a.flag1, l);
    refine_fine(l);
    build_comm(l + 1);
    make_virtual_fine_int(a.cpu_map, l + 1);
  }

  // Grids per level from the spheres alone: a level-(l+1) grid for every
  // level-l cell inside, all of whose coarser cells are inside too.
  std::vector<int> expect(p.nlevelmax + 1, 0);
  expect[1] = 1;
  for (int l = 1; l < p.nlevelmax; ++l) {
    const int n = 1 << l;
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
          bool in = true;
          for (int lc = l; lc >= 1 && in; --lc) {
            const int sh = l - lc;
            const double x[3] = {((i >> sh) + 0.5) * std::ldexp(1.0, -lc), ((j >> sh) + 0.5) * std::ldexp(1.0, -lc),
                                 ((k >> sh) + 0.5) * std::ldexp(1.0, -lc)};
            in = inside(lc, x);
          }
          expect[l + 1] += in;
        }
  }
  int bad = 0;
  for (int l = 1; l <= p.nlevelmax; ++l) {
    EXPECT_EQ(a.numbtot(1, l), expect[l]) << "level " << l;
    EXPECT_EQ(allreduce(a.active(l).ngrid, MPI_SUM), expect[l]) << "level " << l;
    bad += pairing_mismatches(l);
  }
  EXPECT_GT(expect[5], 0);

  // Forward exchange of a field of the cell centre, every level.
  Array1<double> u(ncell());
  for (int l = 1; l <= p.nlevelmax; ++l) {
    for (int q = 1; q <= ncpu; ++q) {
      const Communicator& c = q == myid ? a.active(l) : a.reception(q, l);
      for (int i = 1; i <= c.ngrid; ++i)
        for (int ind = 1; ind <= 8; ++ind) {
          double x[3];
          centre(c.igrid(i), ind, l, x);
          u(iskip(ind) + c.igrid(i)) = q == myid ? x[0] + 3.0 * x[1] + 9.0 * x[2] : -1.0;
        }
    }
    make_virtual_fine_dp(u, l);
    for (int q = 1; q <= ncpu; ++q) {
      const Communicator& c = a.reception(q, l);
      for (int i = 1; i <= c.ngrid; ++i)
        for (int ind = 1; ind <= 8; ++ind) {
          double x[3];
          centre(c.igrid(i), ind, l, x);
          CHECK_EQ(u(iskip(ind) + c.igrid(i)), x[0] + 3.0 * x[1] + 9.0 * x[2]) << "level " << l;
        }
    }
  }
  EXPECT_EQ(bad, 0);
}

TEST(Exchange, VerboseLines) {
  Mesh m = build_mesh();
  use_planar_domains(m.t);
  amr_parameters.verbose = true;
  auto& a = amr_commons;
  Array1<double> x(ncell(), 1, 0.0);
  struct Case {
    const char* name;
    void (*call)(Array1<double>&);
    const char* text;
  };
  const Case cases[] = {
      {"forward", [](Array1<double>& v) { make_virtual_fine_dp(v, 2); },
       "   Entering make_virtual_fine for level  2\n"},
      {"face colour", [](Array1<double>& v) { make_virtual_face_colour_dp(column_view(v), 2, true); },
       "   Entering make_virtual_fine for level  2\n"},
      {"forward int", [](Array1<double>&) { make_virtual_fine_int(amr_commons.flag1, 3); },
       "   Entering make_virtual_fine for level  3\n"},
      {"reverse", [](Array1<double>& v) { make_virtual_reverse_dp(v, 4); },
       "   Entering make_virtual_reverse for level  4\n"},
      {"reverse int", [](Array1<double>&) { make_virtual_reverse_int(amr_commons.flag2, 1); },
       "   Entering make_virtual_reverse for level  1\n"},
      {"empty level", [](Array1<double>& v) { make_virtual_fine_dp(v, 5); }, ""},
      {"coarse sum", [](Array1<double>&) { make_virtual_coarse_int(amr_commons.flag2); }, ""},
      {"build", [](Array1<double>&) { build_comm(2); },
       "   Entering build_comm for level  2\n"
       "   Entering make_virtual_reverse for level  1\n"
       "   Entering make_virtual_fine for level  1\n"},
      {"authorize fine", [](Array1<double>&) { authorize_fine(3); },
       "   Entering authorize_fine for level  3\n"
       "   Entering make_virtual_fine for level  3\n"},
      {"authorize finest", [](Array1<double>&) { authorize_fine(5); }, ""},
      {"authorize coarse", [](Array1<double>&) { authorize_coarse(); }, "   Entering authorize_coarse\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    c.call(x);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, a.myid == 1 ? std::string(c.text) : std::string()) << c.name;
  }
}
