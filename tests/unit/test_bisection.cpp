// Bisection-tree decomposition on one process: initial trees worked by hand
// for 1 to 5 processes (a process count is only a number to the initial
// build), the owner lookup against the process boxes, the resolution error,
// and the histogram steps of a load-balancing build on a small refined mesh.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <vector>

#include "control/records.hpp"
#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/backup_amr.hpp"
#include "amr/bisection.hpp"
#include "amr/build_comm.hpp"
#include "amr/cell_fields.hpp"
#include "amr/defrag.hpp"
#include "amr/init_amr.hpp"
#include "amr/refine_utils.hpp"
#include "amr/virtual_boundaries.hpp"
#include "support/scratch_dir.hpp"
#include "hydro/hydro_parameters.hpp"
#include "util/log.hpp"

using namespace korvel;

namespace {

class Bisection : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_records();
    set_log_process(true);
  }
  // A fresh store of a run with ncpu processes, seen from process 1.
  static void start(int ncpu, int nlevelmax, double boxlen = 1.0, int levelmin = 1) {
    auto& p = amr_parameters;
    set_ordering("bisection");
    p.nlevelmax = nlevelmax;
    p.levelmin = levelmin;
    p.ngridmax = 2000;
    p.boxlen = boxlen;
    amr_commons.myid = 1;
    amr_commons.ncpu = ncpu;
    init_amr();
  }
};

using Box = std::array<double, 6>;  // xmin, ymin, zmin, xmax, ymax, zmax in box units

struct TreeCase {
  int ncpu;
  std::vector<std::pair<int, double>> walls;  // split node and wall in box units
  std::vector<int> leaves;                    // node of each process 1..ncpu
  std::vector<Box> boxes;                     // box of each process
  int centre_owner;                           // owner of the coarse cell centre (on walls)
};

// Walls at (nright*min + nleft*max)/n rounded to 1/128 (nlevelmax 6):
// 1/3 -> 43/128, 2/5 -> 51/128.
const double w3 = 43.0 / 128, w5 = 51.0 / 128;
const std::vector<TreeCase> kTrees = {
    {1, {}, {1}, {{0, 0, 0, 1, 1, 1}}, 1},
    {2, {{1, 0.5}}, {2, 3}, {{0, 0, 0, 0.5, 1, 1}, {0.5, 0, 0, 1, 1, 1}}, 1},
    {3,
     {{1, w3}, {3, 0.5}},
     {2, 6, 7},
     {{0, 0, 0, w3, 1, 1}, {w3, 0, 0, 1, 0.5, 1}, {w3, 0.5, 0, 1, 1, 1}},
     2},
    {4,
     {{1, 0.5}, {2, 0.5}, {3, 0.5}},
     {4, 5, 6, 7},
     {{0, 0, 0, 0.5, 0.5, 1}, {0, 0.5, 0, 0.5, 1, 1}, {0.5, 0, 0, 1, 0.5, 1}, {0.5, 0.5, 0, 1, 1, 1}},
     1},
    {5,
     {{1, w5}, {2, 0.5}, {3, w3}, {7, 0.5}},
     {4, 5, 6, 14, 15},
     {{0, 0, 0, w5, 0.5, 1},
      {0, 0.5, 0, w5, 1, 1},
      {w5, 0, 0, 1, w3, 1},
      {w5, w3, 0, 1, 1, 0.5},
      {w5, w3, 0.5, 1, 1, 1}},
     4},
};

}  // namespace

TEST_F(Bisection, InitialTreesDivideTheBoxByProcessCounts) {
  const double boxlen = 2.0;  // the tree is built in user units
  for (const auto& tc : kTrees) {
    SCOPED_TRACE("ncpu " + std::to_string(tc.ncpu));
    SetUp();
    start(tc.ncpu, 6, boxlen);
    const auto& a = amr_commons;
    const auto& b = bisection;
    EXPECT_EQ(b.bisec_root, 1);
    EXPECT_EQ(a.ndomain, 0);
    std::set<int> split;
    for (const auto& [k, w] : tc.walls) {
      split.insert(k);
      EXPECT_EQ(b.bisec_wall(k), w * boxlen) << "node " << k;
      EXPECT_EQ(b.bisec_next(k, 1), 2 * k);
      EXPECT_EQ(b.bisec_next(k, 2), 2 * k + 1);
    }
    // Every other node is a leaf or absent: no children.
    for (int k = 1; k <= a.nbinodes; ++k) {
      if (!split.count(k)) {
        EXPECT_EQ(b.bisec_next(k, 1), 0) << "node " << k;
      }
    }
    for (int pr = 1; pr <= tc.ncpu; ++pr) {
      EXPECT_EQ(b.bisec_indx(tc.leaves[pr - 1]), pr);
      for (int d = 1; d <= 3; ++d) {
        EXPECT_EQ(b.bisec_cpubox_min(pr, d), tc.boxes[pr - 1][d - 1] * boxlen) << "process " << pr << " axis " << d;
        EXPECT_EQ(b.bisec_cpubox_max(pr, d), tc.boxes[pr - 1][d + 2] * boxlen) << "process " << pr << " axis " << d;
      }
      // No cell counts before the first load balance.
      EXPECT_EQ(b.bisec_cpu_load(pr), 0);
    }
    // The coarse cell's centre (on the walls at 0.5) goes to the low sides.
    EXPECT_EQ(a.cpu_map(1), tc.centre_owner);
    EXPECT_TRUE(bisection_tree_is_valid());
  }
}

// The owner lookup gives each point the process whose box holds it, a box
// holding the points above its low faces up to and including its high faces.
TEST_F(Bisection, OwnerLookupAgreesWithTheBoxes) {
  std::mt19937 gen(7);
  for (int ncpu : {1, 2, 3, 4, 5, 6, 7, 11}) {
    SCOPED_TRACE("ncpu " + std::to_string(ncpu));
    SetUp();
    start(ncpu, 6, 3.0);
    const auto& a = amr_commons;
    const auto& b = bisection;
    const double scale = a.scale;
    std::uniform_real_distribution<double> u(0.0, scale);
    // Random points, points on every wall and just above it.
    std::vector<std::array<double, 3>> pts;
    for (int i = 0; i < 2000; ++i) pts.push_back({u(gen), u(gen), u(gen)});
    for (int pr = 1; pr <= ncpu; ++pr)
      for (int d = 0; d < 3; ++d) {
        std::array<double, 3> c;
        for (int e = 0; e < 3; ++e) c[e] = 0.5 * (b.bisec_cpubox_min(pr, e + 1) + b.bisec_cpubox_max(pr, e + 1));
        auto on = c, above = c;
        on[d] = b.bisec_cpubox_max(pr, d + 1);
        above[d] = std::nextafter(on[d], 2 * scale);
        pts.push_back(on);
        if (above[d] < scale) pts.push_back(above);
      }
    for (std::size_t start_i = 0; start_i < pts.size(); start_i += nvector) {
      const int n = static_cast<int>(std::min<std::size_t>(nvector, pts.size() - start_i));
      VecPos x;
      VecInt c;
      for (int i = 1; i <= n; ++i)
        for (int d = 1; d <= 3; ++d) x(i, d) = pts[start_i + i - 1][d - 1];
      cmp_bisection_cpumap(x, c, n);
      for (int i = 1; i <= n; ++i) {
        int holder = 0, holders = 0;
        for (int pr = 1; pr <= ncpu; ++pr) {
          bool in = true;
          for (int d = 1; d <= 3; ++d) {
            const double lo = b.bisec_cpubox_min(pr, d), hi = b.bisec_cpubox_max(pr, d);
            in = in && (lo == 0.0 ? x(i, d) >= 0.0 : x(i, d) > lo) && x(i, d) <= hi;
          }
          if (in) {
            holder = pr;
            ++holders;
          }
        }
        ASSERT_EQ(holders, 1) << "point " << start_i + i;
        ASSERT_EQ(c(i), holder) << "point (" << x(i, 1) << ", " << x(i, 2) << ", " << x(i, 3) << ")";
      }
    }
  }
}

TEST_F(Bisection, WallOnTheEdgeOfItsBoxEndsTheRun) {
  // Bins of a quarter box: the boxes of depth 6 are a quarter wide along x
  // and their middle rounds onto their upper face.
  EXPECT_EXIT(
      {
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        start(128, 1);
      },
      ::testing::ExitedWithCode(1), "^ Problem in bisection tree creation : insufficient resolution\n");
}

TEST_F(Bisection, RoundingAndBins) {
  start(1, 6);  // bin width 1/128
  const double r = 1.0 / 128;
  struct Case {
    double x, rounded;
    std::int32_t bin;
  };
  const Case cases[] = {
      {0.0, 0.0, 1},          {0.49 * r, 0.0, 1},     {0.5 * r, r, 1},        {1.5 * r, 2 * r, 2},
      {2.5 * r, 3 * r, 3},    {2.49 * r, 2 * r, 3},   {3 * r, 3 * r, 4},      {127.5 * r, 1.0, 128},
      {1.0, 1.0, 129},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(round_to_bisec_res(c.x), c.rounded) << c.x / r;
    EXPECT_EQ(bisec_bin(c.x), c.bin) << c.x / r;
  }
  EXPECT_EQ(bisec_bin(std::nextafter(3 * r, 0.0)), 3);
}

TEST_F(Bisection, DamagedTreesAreRecognised) {
  start(5, 6);
  auto& b = bisection;
  EXPECT_TRUE(bisection_tree_is_valid());
  b.bisec_next(6, 1) = 12;  // process 3's leaf given children
  EXPECT_FALSE(bisection_tree_is_valid());
  b.bisec_next(6, 1) = 0;
  b.bisec_indx(14) = 5;  // two leaves of process 5
  EXPECT_FALSE(bisection_tree_is_valid());
  b.bisec_indx(14) = 4;
  b.bisec_next(1, 2) = 1;  // a loop
  EXPECT_FALSE(bisection_tree_is_valid());
  b.bisec_next(1, 2) = 3;
  EXPECT_TRUE(bisection_tree_is_valid());
}

namespace {

// A one-process mesh: levels 1 and 2 cover the box, and the 8 level-2 cells
// with x below 1/2 and y below 1/4 are refined to level 3.
void build_small_mesh() {
  auto& a = amr_commons;
  a.flag1(1) = 1;
  refine_coarse();
  build_comm(1);
  make_virtual_fine_int(a.cpu_map, 1);
  for (int l = 1; l <= 2; ++l) {
    const double dx = std::ldexp(1.0, -l);
    for (std::int32_t g = a.headl(1, l); g != 0; g = a.next(g))
      for (int ind = 1; ind <= 8; ++ind) {
        const double x = a.xg(g, 1) + (((ind - 1) & 1) - 0.5) * dx;
        const double y = a.xg(g, 2) + ((((ind - 1) >> 1) & 1) - 0.5) * dx;
        a.flag1(cell_index(ind, g)) = l == 1 || (x < 0.5 && y < 0.25) ? 1 : 0;
      }
    refine_fine(l);
    build_comm(l + 1);
    make_virtual_fine_int(a.cpu_map, l + 1);
  }
}

struct Leaf {
  std::int32_t cell;
  std::array<double, 3> x;  // centre, user units
};

// Leaf cells of the mesh from the grid geometry.
std::vector<Leaf> leaves() {
  const auto& a = amr_commons;
  std::vector<Leaf> v;
  for (int l = 1; l <= amr_parameters.nlevelmax; ++l) {
    const double dx = std::ldexp(1.0, -l);
    for (std::int32_t g = a.headl(1, l); g != 0; g = a.next(g))
      for (int ind = 1; ind <= 8; ++ind) {
        const std::int32_t c = cell_index(ind, g);
        if (a.son(c) != 0) continue;
        Leaf f{c, {}};
        for (int d = 0; d < 3; ++d) f.x[d] = (a.xg(g, d + 1) + ((((ind - 1) >> d) & 1) - 0.5) * dx) * a.scale;
        v.push_back(f);
      }
  }
  return v;
}

}  // namespace

// Listing, counting and splitting of the leaf cells, against counts taken
// directly from the cell centres.
TEST_F(Bisection, HistogramsCountAndSplitsPartitionTheLeafCells) {
  start(1, 3, 2.0, 3);  // bin width 2/16
  build_small_mesh();
  const auto& a = amr_commons;
  auto& b = bisection;
  // Slice bounds of a tree two slices deep, as for two processes.
  b.bisec_hist_bounds.resize(3);
  b.new_hist_bounds.resize(3);
  const auto leaf = leaves();
  // 64 level-2 cells of which 8 are refined into 8 each.
  ASSERT_EQ(leaf.size(), 56u + 64u);

  init_bisection_histogram();
  ASSERT_EQ(b.bisec_ncell, static_cast<std::int32_t>(leaf.size()));
  std::multiset<std::int32_t> listed(&b.bisec_ind_cell(1), &b.bisec_ind_cell(1) + b.bisec_ncell), expected;
  for (const auto& f : leaf) expected.insert(f.cell);
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(b.bisec_hist_bounds(1), 1);
  EXPECT_EQ(b.bisec_hist_bounds(2), b.bisec_ncell + 1);

  const double res = a.bisec_res;
  build_bisection_histogram(0, 1);
  for (int bin = 1; bin <= a.bisec_nres; ++bin) {
    const auto n = std::count_if(leaf.begin(), leaf.end(), [&](const Leaf& f) { return f.x[0] < bin * res; });
    EXPECT_EQ(bisec_hist(1, bin), n) << "bin " << bin;
  }

  // Split at x = 3/16 of the box, the centre plane of a layer of level-3
  // cells: those cells belong to the low side, as the owner lookup says.
  Array1<double> walls(1);
  walls(1) = 3 * res;
  splitsort_bisection_histogram(0, 1, walls);
  const std::int32_t mid = b.bisec_hist_bounds(2);
  EXPECT_EQ(b.bisec_hist_bounds(1), 1);
  EXPECT_EQ(b.bisec_hist_bounds(3), b.bisec_ncell + 1);
  std::vector<Leaf> low, high;
  for (const auto& f : leaf) (f.x[0] <= walls(1) ? low : high).push_back(f);
  EXPECT_EQ(mid - 1, static_cast<std::int32_t>(low.size()));
  EXPECT_GT(std::count_if(low.begin(), low.end(), [&](const Leaf& f) { return f.x[0] == walls(1); }), 0);
  std::multiset<std::int32_t> got_low(&b.bisec_ind_cell(1), &b.bisec_ind_cell(1) + (mid - 1)), want_low;
  for (const auto& f : low) want_low.insert(f.cell);
  EXPECT_EQ(got_low, want_low);

  // Depth 1 along y: each slice counts its own cells only.
  build_bisection_histogram(1, 2);
  for (int bin = 1; bin <= a.bisec_nres; ++bin) {
    auto below = [&](const std::vector<Leaf>& s) {
      return std::count_if(s.begin(), s.end(), [&](const Leaf& f) { return f.x[1] < bin * res; });
    };
    EXPECT_EQ(bisec_hist(1, bin), below(low)) << "bin " << bin;
    EXPECT_EQ(bisec_hist(2, bin), below(high)) << "bin " << bin;
  }
}

// On one process the load-balancing tree is the whole box with every leaf
// cell in it.
TEST_F(Bisection, UpdateOnOneProcessCountsEveryLeafCell) {
  start(1, 3, 2.0, 3);
  build_small_mesh();
  build_bisection(true);
  const auto& b = bisection;
  EXPECT_EQ(b.bisec_root, 1);
  EXPECT_EQ(b.bisec_next(1, 1), 0);
  EXPECT_EQ(b.bisec_indx(1), 1);
  EXPECT_EQ(b.bisec_cpu_load(1), 56 + 64);
  for (int d = 1; d <= 3; ++d) {
    EXPECT_EQ(b.bisec_cpubox_min2(1, d), 0.0);
    EXPECT_EQ(b.bisec_cpubox_max2(1, d), 2.0);
  }
}

// A mesh file whose tree would send the owner lookup round in circles is
// refused with a message naming the file and the record (the check follows
// the leaf processes, record 28).
TEST_F(Bisection, RestartRefusesADamagedTree) {
  const testsupport::ScratchDir scratch;
  std::filesystem::create_directories("output_00002");
  start(1, 3, 1.0, 3);
  build_small_mesh();
  defrag();
  const std::string name = "output_00002/amr_00002.out00001";
  backup_amr("output_00002/amr_00002.out");

  // Records 1-19 of run state, the level lists and counts (20-23), the free
  // list, the ordering, then the walls (26) and the children (27).
  std::ifstream in(name, std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::size_t pos = 0;
  for (int rec = 1; rec < 27; ++rec) {
    std::uint32_t len = 0;
    std::memcpy(&len, &bytes[pos], 4);
    pos += 8 + len;
  }
  std::uint32_t len = 0;
  std::memcpy(&len, &bytes[pos], 4);
  ASSERT_EQ(len, 8u);  // bisec_next(1, 1:2) of the one-node tree
  const std::int32_t loop = 1;
  std::memcpy(&bytes[pos + 4], &loop, 4);
  std::ofstream(name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

  amr_parameters.nrestart = 2;
  EXPECT_EXIT(
      {
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        amr_commons = {};
        start(1, 3, 1.0, 3);
      },
      ::testing::ExitedWithCode(1),
      "Error - Could not read output_00002/amr_00002.out00001\nError reading file "
      "output_00002/amr_00002.out00001, record 28: bisection tree not that of 1 processes");
}
