// ranks: 1 2 4
// The initial mesh built by cycles of flag and refine from geometric
// refinement regions, level by level, against an independent model of the
// flag rules on a periodic lattice; and the physical-boundary grids, which
// every process builds next to its part of the box with owner 0.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "control/records.hpp"
#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/cell_fields.hpp"
#include "amr/flag_utils.hpp"
#include "amr/init_amr.hpp"
#include "amr/refine_parameters.hpp"
#include "amr/refine_utils.hpp"
#include "util/log.hpp"
#include "tests/support/fresh_state.hpp"
#include "tests/support/mesh_build.hpp"

using namespace korvel;

namespace {

using Coord = std::array<int, 3>;

struct Region {
  double m_refine = -1.0;
  double r = -1.0, x = 0.0, y = 0.0, z = 0.0, a = 1.0, b = 1.0, e = 2.0;
};

struct Scenario {
  std::string name;
  int levelmin, nlevelmax;
  double boxlen;
  bool cosmo;
  std::map<int, Region> regions;  // by level
  std::map<int, int> nexpand;     // by level, default 1
  std::map<int, int> nsubcycle;   // by level, default 2
};

// The flag rules on a lattice of 2^l cells per axis for level l (level 0 the
// one coarse cell), periodic as the one-cell coarse lattice makes the mesh.
// A level-l cell exists when its level-(l-1) parent is refined.
class Model {
 public:
  explicit Model(const Scenario& s) : s_(s), lmax_(s.nlevelmax) {
    for (int l = 0; l <= lmax_; ++l) {
      son_.emplace_back(std::size_t(1) << (3 * l), 0);
      flag_.emplace_back(std::size_t(1) << (3 * l), 0);
    }
  }

  void flag() {
    for (int l = lmax_ - 1; l >= 1; --l) {
      if (count(l) == 0) continue;
      for_cells(l, [&](Coord c) { at(flag_, l, c) = 0; });
      if (l < s_.levelmin) {
        for_cells(l, [&](Coord c) { at(flag_, l, c) = 1; });
        continue;
      }
      // Keep a refined cell whose children are refined or flagged.
      for_cells(l, [&](Coord c) {
        if (!at(son_, l, c)) return;
        for (int k = 0; k < 8; ++k) {
          const Coord ch{2 * c[0] + (k & 1), 2 * c[1] + ((k >> 1) & 1), 2 * c[2] + ((k >> 2) & 1)};
          if (at(son_, l + 1, ch) || at(flag_, l + 1, ch)) at(flag_, l, c) = 1;
        }
      });
      smooth(l);
      const Region reg = region(l);
      if (reg.m_refine > -1.0)
        for_cells(l, [&](Coord c) {
          if (reg.r <= -1.0 || inside(l, c, reg)) at(flag_, l, c) = 1;
        });
      for (int i = 0; i < setting(s_.nexpand, l, 1); ++i) smooth(l);
      if (l > s_.levelmin && 2 < setting(s_.nsubcycle, l - 1, 2)) nest(l);
    }
    flag_[0][0] = 1;
  }

  void refine() {
    son_[0][0] = flag_[0][0];
    for (int l = 1; l <= lmax_ - 1; ++l)
      for_cells(l, [&](Coord c) { at(son_, l, c) = at(flag_, l, c); });
    // Cells whose parent lost its child grid are gone.
    for (int l = 1; l <= lmax_; ++l) {
      const int n = 1 << l;
      for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
          for (int i = 0; i < n; ++i)
            if (!exists(l, {i, j, k})) at(son_, l, {i, j, k}) = at(flag_, l, {i, j, k}) = 0;
    }
  }

  // Level-l grids by lattice coordinates (those of their parent cell).
  std::set<Coord> grids(int l) const {
    std::set<Coord> g;
    const int n = 1 << (l - 1);
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
          if (at(son_, l - 1, {i, j, k})) g.insert({i, j, k});
    return g;
  }

 private:
  static int setting(const std::map<int, int>& m, int l, int def) {
    const auto it = m.find(l);
    return it == m.end() ? def : it->second;
  }
  Region region(int l) const {
    const auto it = s_.regions.find(l);
    return it == s_.regions.end() ? Region{} : it->second;
  }

  static std::size_t index(int l, Coord c) {
    const int n = 1 << l;
    for (int& v : c) v = ((v % n) + n) % n;
    return std::size_t(c[0]) + std::size_t(n) * (std::size_t(c[1]) + std::size_t(n) * std::size_t(c[2]));
  }
  static char& at(std::vector<std::vector<char>>& a, int l, Coord c) { return a[l][index(l, c)]; }
  static char at(const std::vector<std::vector<char>>& a, int l, Coord c) { return a[l][index(l, c)]; }

  bool exists(int l, Coord c) const {
    if (l == 0) return true;
    for (int& v : c) v = (((v % (1 << l)) + (1 << l)) % (1 << l)) / 2;
    return at(son_, l - 1, c);
  }
  int count(int l) const {
    int n = 0;
    for_cells(l, [&](Coord) { ++n; });
    return n;
  }
  template <class F>
  void for_cells(int l, F&& f) const {
    const int n = 1 << l;
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
          if (exists(l, {i, j, k})) f(Coord{i, j, k});
  }

  // Three passes: a cell is flagged when at least 1, 2, 2 of its existing
  // face neighbours were flagged before the pass.
  void smooth(int l) {
    for (int threshold : {1, 2, 2}) {
      std::vector<Coord> add;
      for_cells(l, [&](Coord c) {
        if (at(flag_, l, c)) return;
        int n = 0;
        for (int d = 0; d < 3; ++d)
          for (int s : {-1, 1}) {
            Coord nb = c;
            nb[d] += s;
            if (exists(l, nb) && at(flag_, l, nb)) ++n;
          }
        if (n >= threshold) add.push_back(c);
      });
      for (const Coord& c : add) at(flag_, l, c) = 1;
    }
  }

  // A level-l grid keeps its flags only when the 27 level-(l-1) cells around
  // its parent all exist and are refined.
  void nest(int l) {
    for_cells(l - 1, [&](Coord p) {
      if (!at(son_, l - 1, p)) return;
      bool ok = true;
      for (int dk = -1; dk <= 1; ++dk)
        for (int dj = -1; dj <= 1; ++dj)
          for (int di = -1; di <= 1; ++di) {
            const Coord q{p[0] + di, p[1] + dj, p[2] + dk};
            ok = ok && exists(l - 1, q) && at(son_, l - 1, q);
          }
      if (ok) return;
      for (int k = 0; k < 8; ++k)
        at(flag_, l, {2 * p[0] + (k & 1), 2 * p[1] + ((k >> 1) & 1), 2 * p[2] + ((k >> 2) & 1)}) = 0;
    });
  }

  // The super-ellipsoid of the region, cell centres in user units.
  bool inside(int l, Coord c, const Region& reg) const {
    const double centre[3] = {reg.x, reg.y, reg.z};
    const double width[3] = {reg.r, reg.a * reg.r, reg.b * reg.r};
    double u[3];
    for (int d = 0; d < 3; ++d) {
      const double x = std::ldexp(c[d] + 0.5, -l) * s_.boxlen;
      double dist = std::fabs(x - centre[d]);
      if (s_.cosmo && dist > 0.5) dist = 1.0 - dist;
      u[d] = 2.0 * dist / width[d];
    }
    const double r = reg.e >= 10.0
                         ? std::max({u[0], u[1], u[2]})
                         : std::pow(std::pow(u[0], reg.e) + std::pow(u[1], reg.e) + std::pow(u[2], reg.e), 1.0 / reg.e);
    return r < 1.0;
  }

  Scenario s_;
  int lmax_;
  std::vector<std::vector<char>> son_, flag_;
};

void init_ids() {
  meshtest::fresh_state();
}

// Gathers coordinate triples from every process.
std::vector<Coord> gather(const std::vector<Coord>& mine) {
  std::vector<int> flat;
  for (const Coord& c : mine) flat.insert(flat.end(), c.begin(), c.end());
  int n = static_cast<int>(flat.size());
  std::vector<int> counts(amr_commons.ncpu), displs(amr_commons.ncpu);
  MPI_Allgather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
  int total = 0;
  for (int p = 0; p < amr_commons.ncpu; ++p) {
    displs[p] = total;
    total += counts[p];
  }
  std::vector<int> all(std::max(total, 1));
  MPI_Allgatherv(flat.data(), n, MPI_INT, all.data(), counts.data(), displs.data(), MPI_INT, MPI_COMM_WORLD);
  std::vector<Coord> out;
  for (int i = 0; i + 2 < total; i += 3) out.push_back({all[i], all[i + 1], all[i + 2]});
  return out;
}

// Lattice coordinates of grid g of level l (grid side 0.5^(l-1)).
Coord grid_coord(std::int32_t g, int l) {
  Coord c;
  for (int d = 0; d < 3; ++d) c[d] = static_cast<int>(std::floor(std::ldexp(amr_commons.xg(g, d + 1), l - 1)));
  return c;
}

// The own level-l grids of all processes.
std::vector<Coord> own_grids(int l) {
  std::vector<Coord> mine;
  const auto& a = amr_commons;
  for (std::int32_t g = a.headl(a.myid, l); g != 0; g = a.next(g)) mine.push_back(grid_coord(g, l));
  return gather(mine);
}

std::vector<Scenario> scenarios() {
  std::vector<Scenario> v;
  // Nested spheres; the last region has no mass criterion, so it adds no
  // flags and the build ends with an empty level.
  v.push_back({"spheres",
               2,
               6,
               1.0,
               false,
               {{2, {0.0, 0.7, 0.4, 0.55, 0.5}},
                {3, {0.0, 0.3, 0.45, 0.5, 0.52}},
                {4, {0.0, 0.22, 0.5, 0.5, 0.5}},
                {5, {-1.0, 0.1, 0.5, 0.47, 0.5}}},
               {},
               {}});
  // Boxes and rounded boxes with axis ratios in a box of side 2, with
  // different numbers of extra smoothings.
  v.push_back({"boxes",
               3,
               6,
               2.0,
               false,
               {{3, {0.0, 0.9, 0.9, 1.0, 1.1, 2.0, 0.5, 10.0}},
                {4, {0.0, 0.5, 1.2, 0.8, 1.0, 1.0, 1.0, 9.99}},
                {5, {0.0, 0.2, 1.2, 0.8, 1.0, 1.5, 1.0, 4.0}}},
               {{3, 0}, {4, 2}, {5, 1}},
               {}});
  // Regions across the periodic corner of a cosmological box, with the
  // nesting rule on (three sub-steps) and no extra smoothing on some levels.
  v.push_back({"nesting",
               2,
               6,
               1.0,
               true,
               {{2, {0.0, 0.6, 0.02, 0.97, 0.5}},
                {3, {0.0, 0.6, 0.02, 0.97, 0.5}},
                {4, {0.0, 0.4, 0.03, 0.96, 0.5}},
                {5, {0.0, 0.25, 0.03, 0.96, 0.5}}},
               {{3, 0}},
               {{2, 3}, {3, 3}, {4, 3}, {5, 3}}});
  return v;
}

}  // namespace

TEST(InitialMesh, GeometricRegionsMatchTheFlagRules) {
  for (const Scenario& s : scenarios()) {
    init_ids();
    auto& p = amr_parameters;
    auto& rp = refine_parameters;
    p.levelmin = s.levelmin;
    p.nlevelmax = s.nlevelmax;
    p.boxlen = s.boxlen;
    p.ngridmax = 20000;
    p.cosmo = s.cosmo;
    p.poisson = true;  // the mass criterion of the initial build: m_refine 0 refines everything
    for (const auto& [l, r] : s.regions) {
      rp.m_refine(l) = r.m_refine;
      rp.r_refine(l) = r.r;
      rp.x_refine(l) = r.x;
      rp.y_refine(l) = r.y;
      rp.z_refine(l) = r.z;
      rp.a_refine(l) = r.a;
      rp.b_refine(l) = r.b;
      rp.exp_refine(l) = r.e;
    }
    for (const auto& [l, n] : s.nexpand) p.nexpand(l) = n;
    for (const auto& [l, n] : s.nsubcycle) p.nsubcycle(l) = n;
    init_amr();
    amr_commons.init = true;

    Model model(s);
    int deepest = 0;
    for (int cycle = 1; cycle <= s.nlevelmax; ++cycle) {
      flag();
      refine();
      model.flag();
      model.refine();
      for (int l = 1; l <= s.nlevelmax; ++l) {
        const std::vector<Coord> got = own_grids(l);
        const std::set<Coord> got_set(got.begin(), got.end());
        const std::set<Coord> expect = model.grids(l);
        EXPECT_EQ(got.size(), got_set.size()) << s.name << ": a grid owned twice, level " << l;
        EXPECT_EQ(got_set, expect) << s.name << ": cycle " << cycle << " level " << l;
        EXPECT_EQ(amr_commons.numbtot(1, l), static_cast<std::int32_t>(expect.size())) << s.name << " level " << l;
        if (!expect.empty()) deepest = std::max(deepest, l);
      }
      if (::testing::Test::HasFailure()) break;
      // As the initial build: stop once a level beyond levelmin stays empty.
      if (cycle > s.levelmin && amr_commons.numbtot(1, cycle) == 0) break;
    }
    // Every scenario refines beyond its uniform levels.
    EXPECT_GE(deepest, s.levelmin + 3) << s.name;
    if (::testing::Test::HasFailure()) break;
  }
}

// Regions on both x faces (low-x reflexive, high-x zero gradient), as the gas
// reader sets them: the boundary grids of every level, over all processes,
// are the mirror images across the face of the interior grids touching it,
// and none of their cells has an owner.
TEST(InitialMesh, BoundaryGridsFollowTheInteriorWithOwnerZero) {
  init_ids();
  auto& p = amr_parameters;
  auto& rp = refine_parameters;
  auto& bp = boundary_parameters;
  p.nx = 3;
  p.icoarse_min = p.icoarse_max = 1;
  bp.simple_boundary = true;
  bp.nboundary = 2;
  bp.boundary_type(1) = 1;
  bp.boundary_type(2) = 12;
  bp.ibound_min(1) = bp.ibound_max(1) = 0;
  bp.ibound_min(2) = bp.ibound_max(2) = 2;
  p.levelmin = 2;
  p.nlevelmax = 5;
  p.ngridmax = 20000;
  p.poisson = true;
  for (int l = 2; l <= 4; ++l) {
    rp.m_refine(l) = 0.0;
    rp.r_refine(l) = std::ldexp(0.8, 2 - l);
    rp.x_refine(l) = 0.05;
    rp.y_refine(l) = 0.4;
    rp.z_refine(l) = 0.5;
  }
  init_amr();
  auto& a = amr_commons;
  a.init = true;
  for (int cycle = 1; cycle <= p.nlevelmax; ++cycle) {
    flag();
    refine();
  }
  ASSERT_GT(a.numbtot(1, 5), 0);

  for (int l = 1; l <= p.nlevelmax; ++l) {
    const int side = 1 << (l - 1);  // grids per coarse cell along an axis
    for (int b = 1; b <= 2; ++b) {
      // Lattice x of the interior grids touching the face, and of their mirror.
      const int touching = b == 1 ? side * p.icoarse_min : side * (p.icoarse_max + 1) - 1;
      const int mirror = b == 1 ? touching - 1 : touching + 1;
      std::vector<Coord> mine_interior, mine_boundary;
      for (std::int32_t g = a.headl(a.myid, l); g != 0; g = a.next(g)) {
        const Coord c = grid_coord(g, l);
        if (c[0] == touching) mine_interior.push_back({mirror, c[1], c[2]});
      }
      for (std::int32_t g = a.headb(b, l); g != 0; g = a.next(g)) {
        mine_boundary.push_back(grid_coord(g, l));
        for (int ind = 1; ind <= 8; ++ind) EXPECT_EQ(a.cpu_map(cell_index(ind, g)), 0);
        EXPECT_EQ(a.cpu_map(a.father(g)), 0);
      }
      const auto expect = gather(mine_interior);
      const auto got = gather(mine_boundary);
      EXPECT_EQ(std::set<Coord>(got.begin(), got.end()), std::set<Coord>(expect.begin(), expect.end()))
          << "level " << l << " region " << b;
      if (b == 1) {
        EXPECT_FALSE(expect.empty()) << "level " << l;
      }
    }
  }
}

// Level 3 covers only the half x < 0.5 of the box and every level-3 cell is
// flagged: the cells at the two x faces of that half lack a face neighbour
// and must wait, on their owner and on every process holding a copy, while
// the two middle layers are refined.
TEST(Refinement, AFlaggedCellWithoutItsNeighboursWaitsOnEveryProcess) {
  init_ids();
  auto& p = amr_parameters;
  p.levelmin = 2;
  p.nlevelmax = 4;
  p.ngridmax = 20000;
  init_amr();
  amr_commons.init = true;
  meshtest::refine_by_rule(2, 3, [](int, const meshtest::Centre& x) { return x[0] < 0.5; });
  meshtest::set_flags(3, [](const meshtest::Centre&) { return true; });
  meshtest::refine_level(3);

  std::set<meshtest::Key> expect;
  for (long i = 1; i <= 2; ++i)
    for (long j = 0; j < 8; ++j)
      for (long k = 0; k < 8; ++k) expect.insert({i, j, k});
  const std::set<meshtest::Key> owned = meshtest::gather_grids(4);
  EXPECT_EQ(owned, expect);
  // No process holds a copy of a grid its owner did not make.
  const auto& a = amr_commons;
  meshtest::for_held_grids(4, [&](int icpu, std::int32_t g) {
    const meshtest::Key key{std::lround(a.xg(g, 1) * 8 - 0.5), std::lround(a.xg(g, 2) * 8 - 0.5),
                            std::lround(a.xg(g, 3) * 8 - 0.5)};
    EXPECT_TRUE(owned.count(key)) << "process " << a.myid << " holds a grid of process " << icpu << " at "
                                  << key[0] << " " << key[1] << " " << key[2];
  });
}
