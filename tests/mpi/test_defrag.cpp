// ranks: 1 2 3
// Defragmentation of a mesh that refinement and derefinement left full of
// holes, and the mesh file written from the compact store and read back, on
// several processes: every list keeps its order, the tree links, owners,
// flags and registered fields follow their grids, and ghost exchanges work
// on the new numbers.
#include <gtest/gtest.h>
#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "control/records.hpp"
#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/backup_amr.hpp"
#include "amr/build_comm.hpp"
#include "amr/cell_fields.hpp"
#include "amr/defrag.hpp"
#include "amr/init_amr.hpp"
#include "amr/refine_utils.hpp"
#include "amr/run_state.hpp"
#include "amr/units.hpp"
#include "amr/virtual_boundaries.hpp"
#include "hydro/hydro_parameters.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"
#include "support/mesh_build.hpp"
#include "support/scratch_dir.hpp"

using namespace korvel;
namespace fs = std::filesystem;

using namespace meshtest;

namespace {

constexpr int kLevelmin = 2;
constexpr int kLevelmax = 6;
constexpr int kNgridmax = 3000;
// Radii per level in coarse-cell units, properly nested (as in the mesh test).
constexpr double kRadius[kLevelmax + 1] = {0, 0, 0.5, 0.24, 0.12, 0.06, 0};


// A registered two-column cell field and a per-grid field: values follow
// their cells and grids, computed from positions.
Array2<double> probe;
Array1<std::int32_t> tag;

bool in_sphere(int l, const Centre& x, const Centre& c) {
  double s = 0;
  for (int d = 0; d < 3; ++d) {
    double dx = std::fabs(x[d] - c[d]);
    dx = std::min(dx, 1.0 - dx);
    s += dx * dx;
  }
  return l >= kLevelmin && l < kLevelmax && std::sqrt(s) < kRadius[l];
}



double field_value(const Centre& x, int col) { return x[0] + 10 * x[1] + 100 * x[2] + 1000 * col; }

void start(int nrestart = 0) {
  amr_parameters.levelmin = kLevelmin;
  amr_parameters.nlevelmax = kLevelmax;
  amr_parameters.ngridmax = kNgridmax;
  amr_parameters.nrestart = nrestart;
  int rank, size;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  amr_commons = {};
  amr_commons.myid = rank + 1;
  amr_commons.ncpu = size;
  set_log_process(rank == 0);
  init_amr();
}




// A sphere that moves across the domains: refinement takes grids from the
// head of the free list and derefinement returns them at its tail.
void build_mesh() {
  start();
  probe.resize(ncell(), 2);
  register_cell_field({.name = "probe", .data = &probe, .ncol = 2});
  tag.resize(kNgridmax);
  register_grid_field({.name = "tag", .data = &tag});
  for (int l = 0; l < kLevelmin; ++l) {
    set_flags(l, [](const Centre&) { return true; });
    refine_level(l);
  }
  Centre old_c{};
  for (int cycle = 0; cycle < 4; ++cycle) {
    const Centre c{0.15 + 0.11 * cycle, 0.52, 0.47 + 0.05 * cycle};
    for (int l = kLevelmin; l < kLevelmax; ++l) {
      set_flags(l, [&](const Centre& x) { return in_sphere(l, x, c) || (cycle > 0 && in_sphere(l, x, old_c)); });
      refine_level(l);
    }
    for (int l = kLevelmax - 1; l >= kLevelmin; --l) {
      set_flags(l, [&](const Centre& x) { return in_sphere(l, x, c); });
      refine_level(l);
      for (int k = l + 2; k <= kLevelmax; ++k) build_comm(k);
    }
    old_c = c;
  }
  // Field values on every held cell, the grid field on every held grid.
  for (int l = 1; l <= kLevelmax; ++l)
    for_held_grids(l, [&](int, std::int32_t g) {
      tag(g) = static_cast<std::int32_t>(std::lround(amr_commons.xg(g, 1) * 4096) + 7 * l);
      for (int ind = 1; ind <= 8; ++ind)
        for (int col = 1; col <= 2; ++col) probe(cell_index(ind, g), col) = field_value(child_centre(g, ind, l), col);
    });
}

// Centre and kind of cell c, a cell of a level-k grid when fine: (0,0,0,0)
// for none, (c,0,0,1) for a coarse cell.
std::array<double, 4> cell_key(std::int32_t c, int k) {
  const auto& a = amr_commons;
  if (c == 0) return {0, 0, 0, 0};
  if (c <= a.ncoarse) return {double(c), 0, 0, 1};
  const std::int32_t g = (c - a.ncoarse - 1) % amr_parameters.ngridmax + 1;
  const int ind = (c - a.ncoarse - 1) / amr_parameters.ngridmax + 1;
  const Centre x = child_centre(g, ind, k);
  return {x[0], x[1], x[2], 2};
}

// What a grid of level l carries, independent of grid numbers.
std::vector<double> describe(std::int32_t g, int l) {
  const auto& a = amr_commons;
  std::vector<double> v;
  auto add = [&](const auto& arr) { v.insert(v.end(), arr.begin(), arr.end()); };
  for (int d = 1; d <= 3; ++d) v.push_back(a.xg(g, d));
  add(cell_key(a.father(g), l - 1));
  for (int j = 1; j <= 6; ++j) add(cell_key(a.nbor(g, j), l - 1));
  for (int ind = 1; ind <= 8; ++ind) {
    const std::int32_t c = cell_index(ind, g);
    const std::int32_t s = a.son(c);
    if (s > 0) {
      v.push_back(a.father(s) == c ? 1.0 : -1.0);
      for (int d = 1; d <= 3; ++d) v.push_back(a.xg(s, d));
    } else {
      v.push_back(0.0);
    }
    v.push_back(a.cpu_map(c));
    v.push_back(a.flag1(c));
    v.push_back(probe(c, 1));
    v.push_back(probe(c, 2));
  }
  v.push_back(tag(g));
  return v;
}

// Descriptions of every list of every level, in list order.
using Lists = std::map<std::pair<int, int>, std::vector<std::vector<double>>>;
Lists describe_lists() {
  Lists m;
  for (int l = 1; l <= kLevelmax; ++l)
    for_held_grids(l, [&](int icpu, std::int32_t g) { m[{l, icpu}].push_back(describe(g, l)); });
  return m;
}

// Forward exchange of column 1 of probe with new values: every ghost cell
// gets its owner's value.
void check_ghost_exchange(double shift) {
  auto& a = amr_commons;
  for (int l = 1; l <= kLevelmax; ++l) {
    for_held_grids(l, [&](int icpu, std::int32_t g) {
      for (int ind = 1; ind <= 8; ++ind)
        probe(cell_index(ind, g), 1) = icpu == a.myid ? field_value(child_centre(g, ind, l), 1) + shift : -1.0;
    });
    make_virtual_fine_dp(probe, 1, l);
    long ghosts = 0;
    for_held_grids(l, [&](int icpu, std::int32_t g) {
      if (icpu == a.myid) return;
      ++ghosts;
      for (int ind = 1; ind <= 8; ++ind)
        ASSERT_EQ(probe(cell_index(ind, g), 1), field_value(child_centre(g, ind, l), 1) + shift)
            << "level " << l << " ghost of process " << icpu;
    });
    long held = 0;
    for (int q = 1; q <= a.ncpu; ++q)
      if (q != a.myid) held += a.reception(q, l).ngrid;
    EXPECT_EQ(held, ghosts) << "level " << l;
  }
}

// Copies of the store's arrays for identity checks.
struct Arrays {
  Array2<double> xg;
  Array2<std::int32_t> nbor, headl, taill;
  Array1<std::int32_t> father, next, prev, son, cpu_map, flag1;
  Array2<double> field;
  Array1<std::int32_t> grid_field;
  static Arrays take() {
    const auto& a = amr_commons;
    return {a.xg, a.nbor, a.headl, a.taill, a.father, a.next, a.prev, a.son, a.cpu_map, a.flag1, probe, tag};
  }
};

template <class A>
bool same(const A& x, const A& y) {
  if (x.size() != y.size()) return false;
  for (long i = 0; i < x.size(); ++i)
    if (x.data()[i] != y.data()[i]) return false;
  return true;
}

class Defrag : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_records();
  }
};

}  // namespace

TEST_F(Defrag, RenumbersInListOrderAndKeepsTheTree) {
  build_mesh();
  auto& a = amr_commons;
  const Lists before = describe_lists();
  std::int32_t n = 0, top = 0;
  for (int l = 1; l <= kLevelmax; ++l)
    for_held_grids(l, [&](int, std::int32_t g) {
      ++n;
      top = std::max(top, g);
    });
  // The moving sphere left holes somewhere.
  const std::int32_t holes = allreduce<std::int32_t>(top - n, MPI_MAX);
  ASSERT_GT(holes, 0);
  ASSERT_EQ(n + a.numbf, kNgridmax);

  defrag();

  EXPECT_EQ(a.ngrid_current, n);
  // Each list a block of consecutive numbers, blocks in list order; the
  // lists keep their order (describe_lists).
  std::int32_t r = 0;
  for (int l = 1; l <= kLevelmax; ++l)
    for (int icpu = 1; icpu <= a.ncpu; ++icpu) {
      std::int32_t prev = 0, last = 0;
      std::vector<std::int32_t> block;
      for (std::int32_t g = a.headl(icpu, l); g != 0; g = a.next(g)) {
        ASSERT_EQ(a.prev(g), prev) << "level " << l << " list " << icpu;
        block.push_back(g);
        prev = last = g;
      }
      EXPECT_EQ(a.taill(icpu, l), last);
      std::sort(block.begin(), block.end());
      for (std::int32_t g : block) ASSERT_EQ(g, ++r) << "level " << l << " list " << icpu;
    }
  ASSERT_EQ(r, n);
  EXPECT_EQ(describe_lists(), before);

  // The numbers follow the exchanges: the ghost rows of a list are one run
  // per child position, and the rows each process needs of this one's grids
  // a run per set of processes holding them and child position.
  for (int l = 2; l <= kLevelmax; ++l)
    for (int q = 1; q <= a.ncpu; ++q) {
      if (q == a.myid) continue;
      // Runs of consecutive cells in the rows, however the list keeps them.
      auto runs = [](const Communicator& c) {
        if (c.nrun > 0) return long(c.nrun);
        long n = 0;
        for (long k = 0; k < c.cells.size(); ++k) n += k == 0 || c.cells.data()[k] != c.cells.data()[k - 1] + 1;
        return n;
      };
      const Communicator& re = a.reception(q, l);
      if (re.ngrid > 0) {
        EXPECT_EQ(runs(re), 8) << "level " << l << " ghosts of " << q;
      }
      const Communicator& em = a.emission(q, l);
      if (em.ngrid > 0) {
        EXPECT_LE(runs(em), 8 << (a.ncpu - 2)) << "level " << l << " for " << q;
      }
    }

  // The free list is the rest of the store, and the freed numbers hold nothing.
  EXPECT_EQ(a.headf, n + 1);
  EXPECT_EQ(a.tailf, kNgridmax);
  EXPECT_EQ(a.numbf, kNgridmax - n);
  std::int32_t k = n;
  for (std::int32_t g = a.headf; g != 0; g = a.next(g)) {
    ASSERT_EQ(g, ++k);
    ASSERT_EQ(a.prev(g), g == n + 1 ? 0 : g - 1);
    ASSERT_EQ(a.father(g), 0);
    ASSERT_EQ(tag(g), 0);
    for (int d = 1; d <= 3; ++d) ASSERT_EQ(a.xg(g, d), 0.0);
    for (int j = 1; j <= 6; ++j) ASSERT_EQ(a.nbor(g, j), 0);
    for (int ind = 1; ind <= 8; ++ind) {
      const std::int32_t c = cell_index(ind, g);
      ASSERT_EQ(a.son(c), 0);
      ASSERT_EQ(a.cpu_map(c), 0);
      ASSERT_EQ(a.flag1(c), 0);
      ASSERT_EQ(probe(c, 1), 0.0);
      ASSERT_EQ(probe(c, 2), 0.0);
    }
  }
  EXPECT_EQ(k, kNgridmax);
  EXPECT_EQ(a.son(1), 1);  // the level-1 grid keeps its number

  // Exchange lists follow the new numbers.
  check_ghost_exchange(0.5);

  // A compact store is left as it is.
  const Arrays compact = Arrays::take();
  defrag();
  const Arrays again = Arrays::take();
  EXPECT_TRUE(same(compact.xg, again.xg) && same(compact.nbor, again.nbor) && same(compact.headl, again.headl) &&
              same(compact.taill, again.taill) && same(compact.father, again.father) &&
              same(compact.next, again.next) && same(compact.prev, again.prev) && same(compact.son, again.son) &&
              same(compact.cpu_map, again.cpu_map) && same(compact.flag1, again.flag1) &&
              same(compact.field, again.field) && same(compact.grid_field, again.grid_field));
}

// The mesh file written from a defragmented store and read back on the same
// processes restores every process's store exactly; the file written again
// is identical, and ghost exchanges work with the rebuilt exchange lists.
TEST_F(Defrag, MeshFileRoundTripOnEveryProcess) {
  build_mesh();
  defrag();
  auto& a = amr_commons;
  a.t = 0.75;
  a.nstep_coarse = 3;

  // A directory of this run, shared by all processes.
  const testsupport::SharedScratchDir scratch;
  if (a.myid == 1) fs::create_directories("output_00002");
  MPI_Barrier(MPI_COMM_WORLD);

  const Lists before = describe_lists();
  const FileTree stored = file_tree();
  const std::array<std::int32_t, 4> free_list = {a.headf, a.tailf, a.numbf, a.ngrid_current};
  backup_amr("output_00002/amr_00002.out");
  const std::string mine = "output_00002/amr_00002.out" + title(a.myid);
  auto bytes = [](const std::string& f) {
    std::ifstream in(f, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const auto written = bytes(mine);
  ASSERT_FALSE(written.empty());

  // A fresh store: the restart reads this process's file.
  probe.fill(0.0);
  tag.fill(0);
  start(2);
  const FileTree restored = file_tree();
  // The file numbers the grids by their place in list order, however the
  // pass numbered them in the store.
  std::int32_t place = 0;
  for (int l = 1; l <= kLevelmax; ++l)
    for_held_grids(l, [&](int icpu, std::int32_t g) { ASSERT_EQ(g, ++place) << "level " << l << " list " << icpu; });
  EXPECT_TRUE(same(stored.xg, restored.xg) && same(stored.nbor, restored.nbor) &&
              same(stored.headl, restored.headl) && same(stored.taill, restored.taill) &&
              same(stored.father, restored.father) && same(stored.next, restored.next) &&
              same(stored.prev, restored.prev) && same(stored.son, restored.son) &&
              same(stored.cpu_map, restored.cpu_map) && same(stored.flag1, restored.flag1));
  EXPECT_EQ((std::array{a.headf, a.tailf, a.numbf, a.ngrid_current}), free_list);
  EXPECT_EQ(a.t, 0.75);
  EXPECT_EQ(a.nstep_coarse, 3);

  // Fields are not in the mesh file: refill them, then compare everything else.
  for (int l = 1; l <= kLevelmax; ++l)
    for_held_grids(l, [&](int, std::int32_t g) {
      tag(g) = static_cast<std::int32_t>(std::lround(a.xg(g, 1) * 4096) + 7 * l);
      for (int ind = 1; ind <= 8; ++ind)
        for (int col = 1; col <= 2; ++col) probe(cell_index(ind, g), col) = field_value(child_centre(g, ind, l), col);
    });
  EXPECT_EQ(describe_lists(), before);
  check_ghost_exchange(0.25);

  amr_parameters.nrestart = 0;
  backup_amr("output_00002/amr_00002.out");
  EXPECT_EQ(bytes(mine), written);
}
