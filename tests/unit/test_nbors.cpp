// Neighbour lookups, checked against a geometric reference: every grid of a
// hand-built mesh carries integer lattice coordinates, and neighbours are
// found by coordinates with periodic wrap rather than through nbor and son.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "control/records.hpp"
#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/nbors_utils.hpp"
#include "stars/star_formation.hpp"

using namespace korvel;

namespace {

constexpr int kSentinel = -99;

int cube_slot(int di, int dj, int dk) { return 1 + (di + 1) + 3 * (dj + 1) + 9 * (dk + 1); }

// Offsets of a cube slot, from its definition.
std::array<int, 3> cube_offsets(int p) {
  for (int dk = -1; dk <= 1; ++dk)
    for (int dj = -1; dj <= 1; ++dj)
      for (int di = -1; di <= 1; ++di)
        if (cube_slot(di, dj, dk) == p) return {di, dj, dk};
  return {0, 0, 0};
}

int floordiv(int a, int b) { return static_cast<int>(std::floor(static_cast<double>(a) / b)); }

// A mesh built by hand into the store, with its own coordinate index.
class Mesh {
 public:
  Mesh(int nx, int ny, int nz, int ngridmax = 100) : n_{nx, ny, nz} {
    reset_records();
    auto& p = amr_parameters;
    auto& a = amr_commons;
    p.nx = nx;
    p.ny = ny;
    p.nz = nz;
    p.ngridmax = ngridmax;
    p.nlevelmax = 6;
    a.ncoarse = nx * ny * nz;
    const int nc = ncell();
    a.son.resize(nc);
    a.cpu_map.resize(nc);
    a.flag1.resize_bounds(0, nc);
    a.flag2.resize_bounds(0, nc);
    a.xg.resize(ngridmax, 3);
    a.father.resize(ngridmax);
    a.nbor.resize(ngridmax, 6);
    for (int c = 1; c <= a.ncoarse; ++c) a.cpu_map(c) = 1;
    // Grid numbers in scrambled order, so that they say nothing about position.
    for (int k = 1; k <= ngridmax; ++k) free_.push_back(k);
    std::shuffle(free_.begin(), free_.end(), std::mt19937(12345));
    level_.assign(ngridmax + 1, 0);
    coord_.assign(ngridmax + 1, {0, 0, 0});
  }

  // Cells per axis at a level (0 = coarse).
  int cells(int level, int axis) const { return n_[axis] << level; }
  int wrap(int level, int axis, int v) const {
    const int m = cells(level, axis);
    return ((v % m) + m) % m;
  }

  // Cell of the given level at integer coordinates (wrapped), 0 if absent.
  std::int32_t cell_at(int level, int i, int j, int k) const {
    i = wrap(level, 0, i);
    j = wrap(level, 1, j);
    k = wrap(level, 2, k);
    if (level == 0) return 1 + i + j * n_[0] + k * n_[0] * n_[1];
    const std::int32_t g = grid_at(level, i / 2, j / 2, k / 2);
    return g > 0 ? cell_index(1 + i % 2 + 2 * (j % 2) + 4 * (k % 2), g) : 0;
  }
  // Grid of a level (>= 1) at grid coordinates (wrapped on the father lattice), 0 if absent.
  std::int32_t grid_at(int level, int gi, int gj, int gk) const {
    const auto it = grids_.find({level, wrap(level - 1, 0, gi), wrap(level - 1, 1, gj), wrap(level - 1, 2, gk)});
    return it == grids_.end() ? 0 : it->second;
  }
  std::array<int, 3> cell_coords(int level, std::int32_t c) const {
    if (level == 0) {
      const int m = c - 1;
      return {m % n_[0], (m / n_[0]) % n_[1], m / (n_[0] * n_[1])};
    }
    const int g = (c - amr_commons.ncoarse - 1) % amr_parameters.ngridmax + 1;
    const int ind = (c - amr_commons.ncoarse - 1) / amr_parameters.ngridmax + 1;
    const auto& gc = coord_[g];
    return {2 * gc[0] + ((ind - 1) & 1), 2 * gc[1] + (((ind - 1) >> 1) & 1), 2 * gc[2] + (((ind - 1) >> 2) & 1)};
  }

  // Refines the level cell at (i, j, k): its grid is of level+1.
  std::int32_t refine(int level, int i, int j, int k) {
    const std::int32_t c = cell_at(level, i, j, k);
    EXPECT_GT(c, 0);
    auto& a = amr_commons;
    EXPECT_EQ(a.son(c), 0);
    const std::int32_t g = free_.at(next_free_++);
    a.son(c) = g;
    a.father(g) = c;
    const double h = std::ldexp(1.0, -level);
    a.xg(g, 1) = (i + 0.5) * h;
    a.xg(g, 2) = (j + 0.5) * h;
    a.xg(g, 3) = (k + 0.5) * h;
    for (int ind = 1; ind <= 8; ++ind) a.cpu_map(cell_index(ind, g)) = 1;
    level_[g] = level + 1;
    coord_[g] = {i, j, k};
    grids_[{level + 1, i, j, k}] = g;
    by_level_.resize(std::max<std::size_t>(by_level_.size(), level + 2));
    by_level_[level + 1].push_back(g);
    return g;
  }
  // Removes a leaf grid from the tree (its father cell becomes a leaf).
  void remove(std::int32_t g) {
    auto& a = amr_commons;
    a.son(a.father(g)) = 0;
    a.father(g) = 0;
    const auto& c = coord_[g];
    grids_.erase({level_[g], c[0], c[1], c[2]});
    auto& v = by_level_[level_[g]];
    v.erase(std::find(v.begin(), v.end(), g));
  }
  // Sets nbor of every grid from coordinates: the father-level cells across
  // the father cell's faces, 0 where absent.
  void link() {
    auto& a = amr_commons;
    static const int e[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    for (const auto& [key, g] : grids_) {
      const auto [l, i, j, k] = key;
      for (int d = 0; d < 6; ++d) a.nbor(g, d + 1) = cell_at(l - 1, i + e[d][0], j + e[d][1], k + e[d][2]);
    }
  }

  const std::vector<std::int32_t>& grids(int level) const { return by_level_.at(level); }
  int nlevels() const { return static_cast<int>(by_level_.size()) - 1; }
  // Every cell of a level (coarse cells at level 0), in scrambled order.
  std::vector<std::int32_t> cells_of(int level) const {
    std::vector<std::int32_t> v;
    if (level == 0) {
      for (int c = 1; c <= amr_commons.ncoarse; ++c) v.push_back(c);
    } else {
      for (auto g : grids(level))
        for (int ind = 1; ind <= 8; ++ind) v.push_back(cell_index(ind, g));
    }
    std::shuffle(v.begin(), v.end(), std::mt19937(777 + level));
    return v;
  }

 private:
  int n_[3];
  std::vector<std::int32_t> free_;
  std::size_t next_free_ = 0;
  std::vector<int> level_;
  std::vector<std::array<int, 3>> coord_;
  std::map<std::tuple<int, int, int, int>, std::int32_t> grids_;
  std::vector<std::vector<std::int32_t>> by_level_{1};
};

// Face offsets of directions 1..6: -x, +x, -y, +y, -z, +z.
constexpr int kFace[7][3] = {{0, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};

// One box (level-1 grid) with its 8 level-2 grids, a partial level-3 layer
// around the box corner (cells with i+j+k <= 3, plus (3,3,3) across the
// periodic edge), and two level-4 grids: one whose level-3 neighbours exist
// across the periodic edge, one at the edge of level 3 (some nbor are 0).
Mesh corner_mesh() {
  Mesh m(1, 1, 1);
  m.refine(0, 0, 0, 0);
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) m.refine(1, i, j, k);
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i)
        if (i + j + k <= 3 || (i == 3 && j == 3 && k == 3)) m.refine(2, i, j, k);
  m.refine(3, 0, 0, 0);
  m.refine(3, 7, 7, 7);
  m.link();
  return m;
}

// One box with all 8 level-2 grids and nothing finer.
Mesh two_level_mesh() {
  Mesh m(1, 1, 1);
  m.refine(0, 0, 0, 0);
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) m.refine(1, i, j, k);
  m.link();
  return m;
}

// A 3x2x1 coarse lattice with one coarse cell left unrefined, and finer grids
// along the x edge of the box.
Mesh lattice_mesh() {
  Mesh m(3, 2, 1);
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 3; ++i)
      if (!(i == 1 && j == 1)) m.refine(0, i, j, 0);
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 4; ++j) {
      m.refine(1, 0, j, k);
      m.refine(1, 5, j, k);
    }
  m.refine(1, 2, 0, 1);
  m.refine(2, 0, 0, 0);
  m.refine(2, 11, 0, 0);
  m.refine(2, 11, 7, 3);
  m.link();
  return m;
}

// Expected cube around a cell of level L >= 1: a block grid counts only when
// the walk z, then y, then x reaches it through present grids.
void expected_cube(const Mesh& m, int level, std::int32_t c, std::array<std::int32_t, 28>& cells,
                   std::array<std::int32_t, 9>& grids) {
  const auto x = m.cell_coords(level, c);
  int side[3], g0[3];
  for (int ax = 0; ax < 3; ++ax) {
    side[ax] = (x[ax] % 2) ? 1 : -1;
    g0[ax] = x[ax] / 2;
  }
  for (int cc = 0; cc <= 1; ++cc)
    for (int b = 0; b <= 1; ++b)
      for (int a = 0; a <= 1; ++a) {
        const int gz = g0[2] + cc * side[2], gy = g0[1] + b * side[1], gx = g0[0] + a * side[0];
        const bool reach = m.grid_at(level, g0[0], g0[1], gz) > 0 && m.grid_at(level, g0[0], gy, gz) > 0;
        grids[1 + a + 2 * b + 4 * cc] = reach ? m.grid_at(level, gx, gy, gz) : 0;
      }
  for (int p = 1; p <= 27; ++p) {
    const auto d = cube_offsets(p);
    int blk = 1;
    for (int ax = 0; ax < 3; ++ax) {
      const int u = x[ax] % 2 + d[ax];
      if (u < 0 || u > 1) blk += 1 << ax;
    }
    cells[p] = grids[blk] > 0 ? m.cell_at(level, x[0] + d[0], x[1] + d[1], x[2] + d[2]) : 0;
  }
}

// Runs every lookup on every grid and cell of the mesh, in blocks of up to
// nvector rows with mixed child positions, against the geometric reference.
void check_mesh(const Mesh& m) {
  const auto& a = amr_commons;
  for (int level = 0; level <= m.nlevels(); ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    // Grid and face-cell lookups of the level's grids.
    if (level >= 1) {
      const auto& gl = m.grids(level);
      for (std::size_t s = 0; s < gl.size(); s += nvector) {
        const int n = static_cast<int>(std::min<std::size_t>(nvector, gl.size() - s));
        VecInt ig;
        for (int i = 1; i <= n; ++i) ig(i) = gl[s + i - 1];
        VecNbor ign;
        getnborgrids(ig, ign, n);
        for (int i = 1; i <= n; ++i) {
          const auto gx = m.cell_coords(level - 1, a.father(ig(i)));
          EXPECT_EQ(ign(i, 0), ig(i));
          for (int j = 1; j <= 6; ++j)
            EXPECT_EQ(ign(i, j), m.grid_at(level, gx[0] + kFace[j][0], gx[1] + kFace[j][1], gx[2] + kFace[j][2]))
                << "grid " << ig(i) << " face " << j;
        }
        for (int ind = 1; ind <= 8; ++ind) {
          VecFace icelln;
          getnborcells(ign, ind, icelln, n);
          for (int i = 1; i <= n; ++i) {
            const auto x = m.cell_coords(level, cell_index(ind, ig(i)));
            for (int j = 1; j <= 6; ++j)
              EXPECT_EQ(icelln(i, j), m.cell_at(level, x[0] + kFace[j][0], x[1] + kFace[j][1], x[2] + kFace[j][2]))
                  << "grid " << ig(i) << " ind " << ind << " face " << j;
          }
        }
      }
    }
    // Cell lookups of the level's cells (get*father with ilevel = level + 1).
    const auto cl = m.cells_of(level);
    for (std::size_t s = 0; s < cl.size(); s += nvector) {
      const int n = static_cast<int>(std::min<std::size_t>(nvector, cl.size() - s));
      VecInt ic;
      for (int i = 1; i <= n; ++i) ic(i) = cl[s + i - 1];
      VecNbor fat;
      VecCube cube;
      VecBlock blk;
      for (int i = 1; i <= nvector; ++i) {
        for (int j = 0; j <= 6; ++j) fat(i, j) = kSentinel;
        for (int p = 1; p <= 27; ++p) cube(i, p) = kSentinel;
        for (int q = 1; q <= 8; ++q) blk(i, q) = kSentinel;
      }
      getnborfather(ic, fat, n, level + 1);
      get3cubefather(ic, cube, blk, n, level + 1);
      VecBlock blk_only;
      get3cubefather_grids(ic, blk_only, n, level + 1);
      for (int i = 1; i <= n; ++i)
        for (int q = 1; q <= 8; ++q) EXPECT_EQ(blk_only(i, q), blk(i, q)) << "grids-only block, slot " << q;
      for (int i = 1; i <= n; ++i) {
        const auto x = m.cell_coords(level, ic(i));
        EXPECT_EQ(fat(i, 0), ic(i));
        for (int j = 1; j <= 6; ++j) {
          const int y[3] = {x[0] + kFace[j][0], x[1] + kFace[j][1], x[2] + kFace[j][2]};
          std::int32_t want = m.cell_at(level, y[0], y[1], y[2]);
          if (want == 0)  // the coarser cell covering that place
            want = m.cell_at(level - 1, floordiv(m.wrap(level, 0, y[0]), 2), floordiv(m.wrap(level, 1, y[1]), 2),
                             floordiv(m.wrap(level, 2, y[2]), 2));
          EXPECT_EQ(fat(i, j), want) << "cell " << ic(i) << " face " << j;
        }
        if (level == 0) {
          for (int p = 1; p <= 27; ++p) {
            const auto d = cube_offsets(p);
            EXPECT_EQ(cube(i, p), m.cell_at(0, x[0] + d[0], x[1] + d[1], x[2] + d[2])) << "cell " << ic(i);
          }
        } else {
          std::array<std::int32_t, 28> wc{};
          std::array<std::int32_t, 9> wg{};
          expected_cube(m, level, ic(i), wc, wg);
          for (int p = 1; p <= 27; ++p) EXPECT_EQ(cube(i, p), wc[p]) << "cell " << ic(i) << " slot " << p;
          for (int q = 1; q <= 8; ++q) EXPECT_EQ(blk(i, q), wg[q]) << "cell " << ic(i) << " block " << q;
        }
      }
      // Rows past the count are left alone.
      for (int i = n + 1; i <= nvector; ++i) {
        EXPECT_EQ(fat(i, 3), kSentinel);
        EXPECT_EQ(cube(i, 14), kSentinel);
        EXPECT_EQ(blk(i, 1), kSentinel);
      }
    }
  }
}

}  // namespace

TEST(Nbors, CubeTablesMatchCellPositions) {
  Cube3Table lll, mmm;
  getindices3cube(lll, mmm);
  for (int ind = 1; ind <= 8; ++ind) {
    // Centre of the cell inside its grid, in cell sides from the grid's low corner.
    const double cx[3] = {((ind - 1) & 1) + 0.5, (((ind - 1) >> 1) & 1) + 0.5, (((ind - 1) >> 2) & 1) + 0.5};
    for (int p = 1; p <= 27; ++p) {
      const auto d = cube_offsets(p);
      int blk = 1, child = 1;
      for (int ax = 0; ax < 3; ++ax) {
        const double y = cx[ax] + d[ax];
        if (y < 0.0 || y > 2.0) blk += 1 << ax;  // beyond the own grid
        const double local = y - 2.0 * std::floor(y / 2.0);
        child += static_cast<int>(std::floor(local)) << ax;
      }
      EXPECT_EQ(lll(p, ind), blk) << "ind " << ind << " slot " << p;
      EXPECT_EQ(mmm(p, ind), child) << "ind " << ind << " slot " << p;
    }
    EXPECT_EQ(lll(14, ind), 1);
    EXPECT_EQ(mmm(14, ind), ind);
  }
}

TEST(Nbors, CornerMeshAgreesWithGeometry) {
  const Mesh m = corner_mesh();
  ASSERT_EQ(m.nlevels(), 4);
  // The level-4 grid at the edge of level 3 has absent father-level neighbours.
  const auto g = m.grid_at(4, 7, 7, 7);
  EXPECT_EQ(amr_commons.nbor(g, 2), 0);
  EXPECT_GT(amr_commons.nbor(g, 1), 0);
  check_mesh(m);
}

TEST(Nbors, CoarseLatticeMeshAgreesWithGeometry) {
  const Mesh m = lattice_mesh();
  check_mesh(m);
}

TEST(Nbors, SingleCoarseCellIsItsOwnNeighbour) {
  Mesh m(1, 1, 1);
  VecInt c;
  c(1) = 1;
  VecNbor fat;
  VecCube cube;
  VecBlock blk;
  getnborfather(c, fat, 1, 1);
  get3cubefather(c, cube, blk, 1, 1);
  for (int j = 0; j <= 6; ++j) EXPECT_EQ(fat(1, j), 1);
  for (int p = 1; p <= 27; ++p) EXPECT_EQ(cube(1, p), 1);
  for (int q = 1; q <= 8; ++q) EXPECT_EQ(blk(1, q), 1);
}

TEST(Nbors, CoarseBlockNumbersGroupTwoByTwoByTwo) {
  // 4x4x4 lattice: the block entry is the 2x2x2 group 1 + X + 2Y + 4Z of the
  // wrapped coarse cell one step toward each side.
  Mesh m(4, 4, 4);
  VecInt c;
  c(1) = 1;                          // (0,0,0): every step down wraps to 3
  c(2) = 1 + 1 + 2 * 4 + 3 * 16;     // (1,2,3)
  VecCube cube;
  VecBlock blk;
  get3cubefather(c, cube, blk, 2, 1);
  const int want0[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  const int want1[8] = {5, 6, 7, 8, 1, 2, 3, 4};
  for (int q = 1; q <= 8; ++q) {
    EXPECT_EQ(blk(1, q), want0[q - 1]) << q;
    EXPECT_EQ(blk(2, q), want1[q - 1]) << q;
  }
  EXPECT_EQ(cube(1, 1), 1 + 3 + 3 * 4 + 3 * 16);  // corner (-1,-1,-1) wraps to (3,3,3)
  EXPECT_EQ(cube(2, 27), 1 + 2 + 3 * 4 + 0 * 16);  // (2,3,4) wraps to (2,3,0)
}

TEST(Nbors, DiagonalGridBehindAbsentFaceGridReadsZero) {
  // Level-2 cell at child position 8 of the level-2 grid in the low corner:
  // its +x, +y, +z neighbour grids all exist.
  Mesh m = two_level_mesh();
  const std::int32_t g = m.grid_at(2, 0, 0, 0);
  VecInt c;
  c(1) = cell_index(8, g);
  VecCube cube;
  VecBlock blk;
  get3cubefather(c, cube, blk, 1, 3);
  EXPECT_EQ(cube(1, 14), c(1));
  EXPECT_EQ(cube(1, 27), cell_index(1, m.grid_at(2, 1, 1, 1)));
  EXPECT_EQ(blk(1, 8), m.grid_at(2, 1, 1, 1));
  EXPECT_EQ(cube(1, cube_slot(1, 0, 0)), cell_index(7, m.grid_at(2, 1, 0, 0)));
  VecCube before = cube;

  // Without the +z grid the whole dk = +1 layer reads 0, although the grids
  // at (1,0,1), (0,1,1) and (1,1,1) are still there.
  const std::int32_t gz = m.grid_at(2, 0, 0, 1);
  m.remove(gz);
  m.link();
  ASSERT_GT(m.grid_at(2, 1, 1, 1), 0);
  get3cubefather(c, cube, blk, 1, 3);
  for (int p = 1; p <= 27; ++p) {
    if (p >= 19)
      EXPECT_EQ(cube(1, p), 0) << p;
    else
      EXPECT_EQ(cube(1, p), before(1, p)) << p;
  }
  for (int q = 5; q <= 8; ++q) EXPECT_EQ(blk(1, q), 0) << q;
}

TEST(Nbors, FaceCellsOfChildOne) {
  Mesh m(1, 1, 1);
  VecNbor ign;
  // Own grid 10; -y grid absent; the plus-side columns must not be read.
  const int row[7] = {10, 11, 99, 0, 98, 15, 97};
  for (int j = 0; j <= 6; ++j) ign(1, j) = row[j];
  VecFace icelln;
  getnborcells(ign, 1, icelln, 1);
  // Minus sides from the neighbour grids (columns 1, 3, 5), plus sides inside grid 10.
  const int want[6] = {iskip(2) + 11, iskip(2) + 10, 0, iskip(3) + 10, iskip(5) + 15, iskip(5) + 10};
  for (int j = 1; j <= 6; ++j) EXPECT_EQ(icelln(1, j), want[j - 1]) << j;
}

TEST(Nbors, CheckedGridLookupKeepsPresetWhereNborIsZero) {
  Mesh m = corner_mesh();
  const std::int32_t g = m.grid_at(2, 1, 0, 0);
  amr_commons.nbor(g, 2) = 0;  // as for a grid of a physical-boundary region
  VecInt ig;
  ig(1) = g;
  VecNbor ign;
  for (int j = 0; j <= 6; ++j) ign(1, j) = -7;
  getnborgrids_check(ig, ign, 1);
  EXPECT_EQ(ign(1, 0), g);
  EXPECT_EQ(ign(1, 2), -7);
  EXPECT_EQ(ign(1, 1), m.grid_at(2, 0, 0, 0));
  EXPECT_EQ(ign(1, 4), m.grid_at(2, 1, 1, 0));
  getnborgrids(ig, ign, 1);
  EXPECT_EQ(ign(1, 2), 0);
  EXPECT_EQ(ign(1, 1), m.grid_at(2, 0, 0, 0));
}

TEST(Nbors, EmptyCountWritesNothing) {
  Mesh m = corner_mesh();
  VecInt in;
  for (int i = 1; i <= nvector; ++i) in(i) = 1;
  VecNbor ign;
  VecFace icelln;
  VecCube cube;
  VecBlock blk;
  for (int n : {0, -1}) {
    for (int i = 1; i <= nvector; ++i) {
      for (int j = 0; j <= 6; ++j) ign(i, j) = kSentinel;
      for (int j = 1; j <= 6; ++j) icelln(i, j) = kSentinel;
      for (int p = 1; p <= 27; ++p) cube(i, p) = kSentinel;
      for (int q = 1; q <= 8; ++q) blk(i, q) = kSentinel;
    }
    getnborgrids(in, ign, n);
    getnborgrids_check(in, ign, n);
    getnborcells(ign, 3, icelln, n);
    getnborfather(in, ign, n, 1);
    getnborfather(in, ign, n, 3);
    get3cubefather(in, cube, blk, n, 1);
    get3cubefather(in, cube, blk, n, 3);
    get3cubepos(in, 5, cube, blk, n);
    for (int i = 1; i <= nvector; ++i) {
      for (int j = 0; j <= 6; ++j) EXPECT_EQ(ign(i, j), kSentinel);
      for (int j = 1; j <= 6; ++j) EXPECT_EQ(icelln(i, j), kSentinel);
      for (int p = 1; p <= 27; ++p) EXPECT_EQ(cube(i, p), kSentinel);
      for (int q = 1; q <= 8; ++q) EXPECT_EQ(blk(i, q), kSentinel);
    }
  }
}

TEST(NborsDeathTest, CoarseCubeOfFineCellAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Mesh m(2, 2, 2);
  VecInt c;
  c(1) = 3;
  c(2) = 9;  // not a coarse cell: ncoarse = 8
  VecCube cube;
  VecBlock blk;
  EXPECT_EXIT(
      {
        dup2(2, 1);  // the message goes to standard output
        get3cubefather(c, cube, blk, 2, 1);
      },
      testing::ExitedWithCode(1), " get3cubefather\n oupsssss !\n");
}

// The face neighbours star formation reads: the same-level cell across each
// face, or the cell itself where that cell is absent (at the edge of the
// refined corner).
TEST(Nbors, StarFormationNeighboursFallBackOnTheCell) {
  const Mesh m = corner_mesh();
  const int l = 4;
  const int e[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  int fallbacks = 0;
  for (std::int32_t g : m.grids(l))
    for (int ind = 1; ind <= 8; ++ind) {
      VecInt cell{};
      cell(1) = cell_index(ind, g);
      VecNbor nb{};
      getnbor(cell, nb, 1, l);
      EXPECT_EQ(nb(1, 0), cell(1));
      const auto c = m.cell_coords(l, cell(1));
      for (int j = 1; j <= 6; ++j) {
        const std::int32_t want = m.cell_at(l, c[0] + e[j - 1][0], c[1] + e[j - 1][1], c[2] + e[j - 1][2]);
        EXPECT_EQ(nb(1, j), want > 0 ? want : cell(1)) << "grid " << g << " child " << ind << " face " << j;
        fallbacks += want == 0;
      }
    }
  EXPECT_GT(fallbacks, 0);
}
