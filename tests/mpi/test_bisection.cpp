// ranks: 1 2 3 4 5
// The bisection ordering on 1 to 5 processes: a refined mesh follows its
// flags across the process boxes; the load-balancing tree is the same on
// every process, its loads are the leaf cells of each box and every wall is
// balanced or the best its bins allow (checked against a brute-force search
// over the gathered cells); walls worked by hand on a uniform mesh; the mesh
// file keeps the tree.
#include <gtest/gtest.h>
#include <mpi.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "control/records.hpp"
#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/backup_amr.hpp"
#include "amr/bisection.hpp"
#include "amr/build_comm.hpp"
#include "amr/cell_fields.hpp"
#include "amr/cmp_cpumap.hpp"
#include "amr/defrag.hpp"
#include "amr/init_amr.hpp"
#include "amr/refine_utils.hpp"
#include "amr/run_state.hpp"
#include "amr/units.hpp"
#include "amr/vectors.hpp"
#include "amr/virtual_boundaries.hpp"
#include "hydro/hydro_parameters.hpp"
#include "util/log.hpp"
#include "support/mesh_build.hpp"
#include "support/scratch_dir.hpp"
#include "support/tree_check.hpp"
#include "tests/support/fresh_state.hpp"

using namespace korvel;
namespace fs = std::filesystem;

using namespace meshtest;

namespace {

constexpr int kLevelmin = 2;
constexpr int kLevelmax = 6;
// Radii per level in coarse-cell units, far enough apart for proper nesting.
constexpr double kRadius[kLevelmax + 1] = {0, 0, 0.5, 0.24, 0.12, 0.06, 0};

bool in_sphere(int level, const Centre& cell, const Centre& c) {
  return level >= kLevelmin && level < kLevelmax && periodic_dist(cell, c) < kRadius[level];
}


void setup(int levelmin, int nlevelmax, double boxlen = 1.0) {
  meshtest::fresh_state();
  auto& p = amr_parameters;
  p.levelmin = levelmin;
  p.nlevelmax = nlevelmax;
  p.ngridmax = 20000;
  p.boxlen = boxlen;
  set_ordering("bisection");
  init_amr();
}

// One move of the sphere from old_c to new_c: refine towards the union
// coarse to fine, then derefine to the new sphere fine to coarse.
void move_sphere(const Centre& old_c, const Centre& new_c, bool first) {
  for (int l = kLevelmin; l < kLevelmax; ++l) {
    set_flags(l, [&](const Centre& x) { return in_sphere(l, x, new_c) || (!first && in_sphere(l, x, old_c)); });
    refine_level(l);
  }
  for (int l = kLevelmax - 1; l >= kLevelmin; --l) {
    set_flags(l, [&](const Centre& x) { return in_sphere(l, x, new_c); });
    refine_level(l);
    for (int k = l + 2; k <= kLevelmax; ++k) build_comm(k);
  }
}

// The sphere mesh after the given number of moves.
void build_sphere_mesh(int cycles) {
  setup(kLevelmin, kLevelmax);
  refine_uniform(kLevelmin);
  for (int cycle = 0; cycle < cycles; ++cycle) move_sphere(sphere_centre_at(cycle - 1), sphere_centre_at(cycle), cycle == 0);
}

// Grids of every level expected for a sphere at c.
std::vector<std::set<Key>> model(const Centre& c) {
  std::vector<std::set<Key>> grids(kLevelmax + 2);
  grids[1].insert({0, 0, 0});
  for (int l = 1; l < kLevelmax; ++l) {
    const long n = 1L << l;
    for (const auto& g : grids[l])
      for (int ind = 0; ind < 8; ++ind) {
        const Key cell = {2 * g[0] + (ind & 1), 2 * g[1] + ((ind >> 1) & 1), 2 * g[2] + ((ind >> 2) & 1)};
        const Centre x = {(cell[0] + 0.5) / n, (cell[1] + 0.5) / n, (cell[2] + 0.5) / n};
        if (l < kLevelmin || in_sphere(l, x, c)) grids[l + 1].insert(cell);
      }
  }
  return grids;
}

// Leaf cells of the model: each grid of level l+1 refines one level-l cell.
long model_leaf_cells(const std::vector<std::set<Key>>& grids) {
  long n = 0;
  for (int l = 1; l <= kLevelmax; ++l) n += 8 * static_cast<long>(grids[l].size()) - static_cast<long>(grids[l + 1].size());
  return n;
}

// Centres (user units) of the leaf cells this process owns, in the grids it
// holds, gathered from every process.
std::vector<Centre> gather_leaf_cells() {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  std::vector<double> mine;
  for (std::int32_t c = 1; c <= a.ncoarse; ++c)
    if (a.cpu_map(c) == a.myid && a.son(c) == 0)
      for (int d = 0; d < 3; ++d) mine.push_back(0.5 * a.scale);
  for (int l = 1; l <= p.nlevelmax; ++l) {
    const double dx = std::ldexp(1.0, -l);
    for (int icpu = 1; icpu <= a.ncpu; ++icpu)
      for (std::int32_t g = a.headl(icpu, l); g != 0; g = a.next(g))
        for (int ind = 1; ind <= 8; ++ind) {
          const std::int32_t c = cell_index(ind, g);
          if (a.cpu_map(c) != a.myid || a.son(c) != 0) continue;
          for (int d = 1; d <= 3; ++d) mine.push_back((a.xg(g, d) + ((((ind - 1) >> (d - 1)) & 1) - 0.5) * dx) * a.scale);
        }
  }
  int n = static_cast<int>(mine.size());
  std::vector<int> counts(a.ncpu), displs(a.ncpu);
  MPI_Allgather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
  int total = 0;
  for (int q = 0; q < a.ncpu; ++q) {
    displs[q] = total;
    total += counts[q];
  }
  std::vector<double> all(total);
  MPI_Allgatherv(mine.data(), n, MPI_DOUBLE, all.data(), counts.data(), displs.data(), MPI_DOUBLE, MPI_COMM_WORLD);
  std::vector<Centre> v;
  for (int i = 0; i < total; i += 3) v.push_back({all[i], all[i + 1], all[i + 2]});
  return v;
}

// A node of the tree with its box and processes, found by descending from
// the root with the rule the tree is built by.
struct Node {
  int k = 0, lo = 0, hi = 0, dir = 1;
  Centre min{}, max{};
  bool holds(const Centre& c) const {
    for (int d = 0; d < 3; ++d)
      if (!(c[d] > min[d] && c[d] <= max[d])) return false;
    return true;
  }
};
std::vector<Node> tree_nodes() {
  const auto& a = amr_commons;
  const auto& b = bisection;
  std::vector<Node> nodes;
  Node root;
  root.k = 1;
  root.lo = 1;
  root.hi = a.ncpu;
  root.max = {a.scale, a.scale, a.scale};
  std::vector<Node> todo{root};
  while (!todo.empty()) {
    Node n = todo.back();
    todo.pop_back();
    nodes.push_back(n);
    if (n.lo == n.hi) continue;
    const int nl = (n.hi - n.lo + 1) / 2;
    Node left = n, right = n;
    left.k = 2 * n.k;
    right.k = 2 * n.k + 1;
    left.hi = n.lo + nl - 1;
    right.lo = n.lo + nl;
    left.dir = right.dir = n.dir % 3 + 1;
    left.max[n.dir - 1] = b.bisec_wall(n.k);
    right.min[n.dir - 1] = b.bisec_wall(n.k);
    todo.push_back(left);
    todo.push_back(right);
  }
  return nodes;
}

// Balance error of a split with L of N cells on the side of nl processes.
double split_error(long L, long N, int nl, int nr) {
  const double aL = double(L) / double(nl), aR = double(N - L) / double(nr);
  return std::fabs(aL - aR) / (aL + aR);
}

// Every process holds the same tree as process 1.
template <class A>
void expect_same_everywhere(const A& x, MPI_Datatype type, const char* what) {
  A y = x;
  MPI_Bcast(y.data(), static_cast<int>(y.size()), type, 0, MPI_COMM_WORLD);
  for (long i = 0; i < x.size(); ++i) ASSERT_EQ(x.data()[i], y.data()[i]) << what << " element " << i;
}

// The load-balancing tree against the gathered leaf cells.
void check_update(const std::vector<Centre>& cells) {
  const auto& a = amr_commons;
  const auto& b = bisection;
  const double res = a.bisec_res;
  expect_same_everywhere(b.bisec_wall, MPI_DOUBLE, "bisec_wall");
  expect_same_everywhere(b.bisec_next, MPI_INT32_T, "bisec_next");
  expect_same_everywhere(b.bisec_indx, MPI_INT32_T, "bisec_indx");
  expect_same_everywhere(b.bisec_cpubox_min2, MPI_DOUBLE, "bisec_cpubox_min2");
  expect_same_everywhere(b.bisec_cpubox_max2, MPI_DOUBLE, "bisec_cpubox_max2");
  expect_same_everywhere(b.bisec_cpu_load, MPI_INT64_T, "bisec_cpu_load");

  for (const Node& n : tree_nodes()) {
    long N = 0;
    for (const auto& c : cells) N += n.holds(c);
    if (n.lo == n.hi) {
      // A leaf: the new box of its process and its leaf cells.
      for (int d = 1; d <= 3; ++d) {
        EXPECT_EQ(b.bisec_cpubox_min2(n.lo, d), n.min[d - 1]);
        EXPECT_EQ(b.bisec_cpubox_max2(n.lo, d), n.max[d - 1]);
      }
      EXPECT_EQ(b.bisec_cpu_load(n.lo), N) << "process " << n.lo;
      continue;
    }
    const int nl = (n.hi - n.lo + 1) / 2, nr = n.hi - n.lo + 1 - nl;
    const int axis = n.dir - 1;
    const double w = b.bisec_wall(n.k);
    const double wmin = n.min[axis], wmax = n.max[axis];
    EXPECT_GT(w, wmin);
    EXPECT_LT(w, wmax);
    EXPECT_EQ(std::fmod(w, res), 0.0) << "wall off the bins";
    if (N == 0) continue;
    auto left_of = [&](double wall) {
      long L = 0;
      for (const auto& c : cells) L += n.holds(c) && c[axis] <= wall;
      return L;
    };
    const double err = split_error(left_of(w), N, nl, nr);
    if (err < amr_parameters.bisec_tol) continue;
    // Not balanced within the tolerance: no wall on the bins does better.
    double best = std::numeric_limits<double>::max();
    for (long j = std::lround(wmin / res) + 1; j < std::lround(wmax / res); ++j)
      best = std::min(best, split_error(left_of(j * res), N, nl, nr));
    EXPECT_LE(err, best) << "node " << n.k << " wall " << w;
  }

  // The owner lookup of the new tree agrees with the new boxes.
  for (std::size_t s = 0; s < cells.size(); s += nvector) {
    const int m = static_cast<int>(std::min<std::size_t>(nvector, cells.size() - s));
    VecPos x;
    VecInt c;
    for (int i = 1; i <= m; ++i)
      for (int d = 1; d <= 3; ++d) x(i, d) = cells[s + i - 1][d - 1];
    cmp_bisection_cpumap(x, c, m);
    for (int i = 1; i <= m; ++i) {
      const int q = c(i);
      for (int d = 1; d <= 3; ++d) {
        ASSERT_GT(x(i, d), b.bisec_cpubox_min2(q, d));
        ASSERT_LE(x(i, d), b.bisec_cpubox_max2(q, d));
      }
    }
  }
}

}  // namespace

TEST(BisectionMesh, MeshFollowsTheFlagsAcrossTheBoxes) {
  setup(kLevelmin, kLevelmax);
  auto& a = amr_commons;
  refine_uniform(kLevelmin);
  for (int cycle = 0; cycle < 5; ++cycle) {
    move_sphere(sphere_centre_at(cycle - 1), sphere_centre_at(cycle), cycle == 0);
    const auto expected = model(sphere_centre_at(cycle));
    for (int l = 1; l <= kLevelmax; ++l) {
      EXPECT_EQ(gather_grids(l), expected[l]) << "cycle " << cycle << " level " << l;
      EXPECT_EQ(a.numbtot(1, l), static_cast<std::int32_t>(expected[l].size()));
    }
    check_tree();
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(a.numbtot(1, kLevelmax), 0);
}

TEST(BisectionMesh, LoadBalancingTreeBalancesLeafCells) {
  build_sphere_mesh(3);
  const auto cells = gather_leaf_cells();
  ASSERT_EQ(static_cast<long>(cells.size()), model_leaf_cells(model(sphere_centre_at(2))));

  build_bisection(true);
  check_update(cells);
  if (HasFatalFailure()) return;
  long total = 0;
  for (int q = 1; q <= amr_commons.ncpu; ++q) total += bisection.bisec_cpu_load(q);
  EXPECT_EQ(total, static_cast<long>(cells.size()));

  // Built again from its own walls, the tree stays as it is.
  const auto walls = bisection.bisec_wall;
  build_bisection(true);
  for (long k = 1; k <= walls.size(); ++k) EXPECT_EQ(bisection.bisec_wall(k), walls(k)) << "node " << k;

  // A tighter tolerance: still balanced or the best the bins allow.
  amr_parameters.bisec_tol = 0.005;
  build_bisection(true);
  check_update(cells);
}

// 512 level-3 cells, planes of 64 at x = 1/16, 3/16, ... 15/16, bins of
// 1/16. Two and four processes, from a wall at 3/16 (128 cells below,
// error 1/2): the bracket [3/16, 1] gives 10/16 (320 cells, error 1/4), then
// [3/16, 10/16] gives 7/16: 256 cells, the plane at 7/16 on the wall counted
// below. Three processes, from the initial wall at 5/16 (192 cells for one
// process against 160 each for two, error 1/11): 3/16 and 4/16 (128 cells,
// error 1/5) do worse and the bracket closes on 5/16; the plane on that
// wall is process 1's, so the y wall at 1/2 of the other two halves 320.
TEST(BisectionMesh, UniformMeshWallsWorkedByHand) {
  setup(3, 3);
  refine_uniform(3);
  auto& b = bisection;
  const int ncpu = amr_commons.ncpu;
  const auto cells = gather_leaf_cells();
  ASSERT_EQ(cells.size(), 512u);
  if (ncpu == 2 || ncpu == 4) b.bisec_wall(1) = 3.0 / 16;
  build_bisection(true);
  check_update(cells);
  if (ncpu == 2 || ncpu == 4) {
    EXPECT_EQ(b.bisec_wall(1), 7.0 / 16);
    // The initial walls of the second depth halve their boxes already.
    if (ncpu == 4) {
      EXPECT_EQ(b.bisec_wall(2), 0.5);
      EXPECT_EQ(b.bisec_wall(3), 0.5);
    }
    for (int q = 1; q <= ncpu; ++q) EXPECT_EQ(b.bisec_cpu_load(q), 512 / ncpu) << "process " << q;
    EXPECT_EQ(b.bisec_cpubox_max2(1, 1), 7.0 / 16);

    // A starting wall within the tolerance stays: 320 against 192 cells is
    // an error of 1/4.
    amr_parameters.bisec_tol = 0.3;
    b.bisec_wall(1) = 9.0 / 16;
    build_bisection(true);
    EXPECT_EQ(b.bisec_wall(1), 9.0 / 16);
    check_update(cells);
  } else if (ncpu == 3) {
    EXPECT_EQ(b.bisec_wall(1), 5.0 / 16);
    EXPECT_EQ(b.bisec_wall(3), 0.5);
    EXPECT_EQ(b.bisec_cpu_load(1), 192);
    EXPECT_EQ(b.bisec_cpu_load(2), 160);
    EXPECT_EQ(b.bisec_cpu_load(3), 160);
  }
}

namespace {

std::vector<char> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The scratch directory shared by all processes, with the snapshot folder.
struct SharedDir : testsupport::SharedScratchDir {
  SharedDir() {
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    if (rank == 0) fs::create_directories("output_00003");
    MPI_Barrier(MPI_COMM_WORLD);
  }
};

}  // namespace

// Write, restart into a fresh store, write again: the tree of the load
// balance (not the one a fresh start builds) and the store come back, and
// the file is the same byte for byte.
TEST(BisectionMesh, MeshFileKeepsTheTree) {
  SharedDir dir;
  build_sphere_mesh(2);
  auto& b = bisection;
  const auto initial = b.bisec_wall;
  build_bisection(true);
  // The switch of a load balance: the new boxes are in force.
  b.bisec_cpubox_min = b.bisec_cpubox_min2;
  b.bisec_cpubox_max = b.bisec_cpubox_max2;
  defrag();
  const std::string stem = "output_00003/amr_00003.out";
  backup_amr(stem);
  const std::string file = stem + title(amr_commons.myid);
  const auto bytes = file_bytes(file);

  const BisectionState before = b;
  const FileTree tree = file_tree();
  const auto numbl = amr_commons.numbl;
  if (amr_commons.ncpu > 1) {
    bool moved = false;
    for (long k = 1; k <= initial.size(); ++k) moved = moved || initial(k) != before.bisec_wall(k);
    EXPECT_TRUE(moved) << "the load balance left the initial walls: the restart would not show its tree";
  }

  const int myid = amr_commons.myid, ncpu = amr_commons.ncpu;
  amr_commons = {};
  bisection = {};
  run_state = {};
  amr_commons.myid = myid;
  amr_commons.ncpu = ncpu;
  amr_parameters.nrestart = 3;
  testing::internal::CaptureStdout();
  init_amr();
  testing::internal::GetCapturedStdout();

  auto same = [](const auto& x, const auto& y, const char* what) {
    ASSERT_EQ(x.size(), y.size()) << what;
    for (long i = 0; i < x.size(); ++i) ASSERT_EQ(x.data()[i], y.data()[i]) << what << " element " << i;
  };
  EXPECT_EQ(b.bisec_root, 1);
  same(b.bisec_wall, before.bisec_wall, "bisec_wall");
  same(b.bisec_next, before.bisec_next, "bisec_next");
  same(b.bisec_indx, before.bisec_indx, "bisec_indx");
  same(b.bisec_cpubox_min, before.bisec_cpubox_min, "bisec_cpubox_min");
  same(b.bisec_cpubox_max, before.bisec_cpubox_max, "bisec_cpubox_max");
  same(amr_commons.son, tree.son, "son");
  same(amr_commons.cpu_map, tree.cpu_map, "cpu_map");
  same(amr_commons.flag1, tree.flag1, "flag1");
  same(amr_commons.numbl, numbl, "numbl");
  same(amr_commons.xg, tree.xg, "xg");

  backup_amr(stem);
  EXPECT_EQ(file_bytes(file), bytes);
}
