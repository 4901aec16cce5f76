// ranks: 1 2 3 4 5
// Refinement and derefinement of a moving sphere across domain borders: the
// mesh must equal an independent model of the flags on every process count
// and ordering, and every process's tree must stay consistent.
#include <gtest/gtest.h>
#include <mpi.h>

#include <array>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/build_comm.hpp"
#include "amr/cell_fields.hpp"
#include "amr/cmp_cpumap.hpp"
#include "amr/init_amr.hpp"
#include "amr/refine_utils.hpp"
#include "amr/vectors.hpp"
#include "amr/virtual_boundaries.hpp"
#include "hydro/hydro_parameters.hpp"
#include "util/log.hpp"
#include "support/mesh_build.hpp"

using namespace korvel;

using namespace meshtest;

namespace {

constexpr int kLevelmin = 2;
constexpr int kLevelmax = 6;
// Radii per level in coarse-cell units; successive radii differ by more than
// 1.87 cells of the coarser level, so the refined regions are properly nested.
constexpr double kRadius[kLevelmax + 1] = {0, 0, 0.5, 0.24, 0.12, 0.06, 0};

double periodic_dist(const Centre& a, const Centre& b) {
  double s = 0;
  for (int d = 0; d < 3; ++d) {
    double x = std::fabs(a[d] - b[d]);
    x = std::min(x, 1.0 - x);
    s += x * x;
  }
  return std::sqrt(s);
}

bool in_sphere(int level, const Centre& cell, const Centre& c) {
  return level >= kLevelmin && level < kLevelmax && periodic_dist(cell, c) < kRadius[level];
}

Centre centre_at(int cycle) { return {0.15 + 0.11 * cycle, 0.52, 0.47 + 0.05 * cycle}; }

void setup(const char* ordering) {
  amr_parameters = {};
  amr_commons = {};
  hydro_parameters = {};
  clear_cell_fields();
  int rank, size;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  amr_commons.myid = rank + 1;
  amr_commons.ncpu = size;
  set_log_process(rank == 0);
  auto& p = amr_parameters;
  p.levelmin = kLevelmin;
  p.nlevelmax = kLevelmax;
  p.ngridmax = 20000;
  p.ordering = ordering;
  init_amr();
}

// Grids of every level expected for a sphere at c: level l+1 grids sit in
// the level-l cells that are flagged and whose ancestors are all refined.
std::vector<std::set<Key>> model(const Centre& c) {
  std::vector<std::set<Key>> grids(kLevelmax + 2);
  grids[1].insert({0, 0, 0});
  for (int l = 1; l < kLevelmax; ++l) {
    const long n = 1L << l;  // cells per axis at level l
    for (const auto& g : grids[l]) {
      for (int ind = 0; ind < 8; ++ind) {
        const Key cell = {2 * g[0] + (ind & 1), 2 * g[1] + ((ind >> 1) & 1), 2 * g[2] + ((ind >> 2) & 1)};
        const Centre x = {(cell[0] + 0.5) / n, (cell[1] + 0.5) / n, (cell[2] + 0.5) / n};
        if (l < kLevelmin || in_sphere(l, x, c)) grids[l + 1].insert(cell);
      }
    }
  }
  return grids;
}

// Consistency of this process's tree: links, positions, neighbours, owners,
// lists and the free list.
void check_tree() {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  long used = 0;
  for (int l = 1; l <= p.nlevelmax; ++l) {
    const double dx = std::ldexp(1.0, -(l - 1));  // side of the father cell
    for (int icpu = 1; icpu <= a.ncpu; ++icpu) {
      long count = 0;
      std::int32_t prev = 0;
      for (std::int32_t g = a.headl(icpu, l); g != 0; g = a.next(g)) {
        ++count;
        ASSERT_EQ(a.prev(g), prev);
        prev = g;
        const std::int32_t f = a.father(g);
        ASSERT_GT(f, 0);
        ASSERT_EQ(a.son(f), g);
        ASSERT_EQ(a.cpu_map(f), icpu) << "grid in the list of another owner";
        if (l > 1) {
          const std::int32_t fg = (f - a.ncoarse - 1) % p.ngridmax + 1;
          const int ind = (f - a.ncoarse - 1) / p.ngridmax + 1;
          for (int d = 1; d <= 3; ++d)
            ASSERT_DOUBLE_EQ(a.xg(g, d), a.xg(fg, d) + ((((ind - 1) >> (d - 1)) & 1) - 0.5) * dx);
        }
        for (int j = 1; j <= 6; ++j) {
          const std::int32_t nb = a.nbor(g, j);
          if (icpu == a.myid) {
            ASSERT_GT(nb, 0) << "own grid without face neighbour: nesting broken";
          }
          if (nb > a.ncoarse && l > 1) {
            // The neighbour lies one father-cell side away along direction j.
            const std::int32_t ng = (nb - a.ncoarse - 1) % p.ngridmax + 1;
            const int nind = (nb - a.ncoarse - 1) / p.ngridmax + 1;
            const std::int32_t fg = (f - a.ncoarse - 1) % p.ngridmax + 1;
            const int find = (f - a.ncoarse - 1) / p.ngridmax + 1;
            const int axis = (j - 1) / 2 + 1;
            double dn = (a.xg(ng, axis) + ((((nind - 1) >> (axis - 1)) & 1) - 0.5) * dx) -
                        (a.xg(fg, axis) + ((((find - 1) >> (axis - 1)) & 1) - 0.5) * dx);
            dn -= std::round(dn);  // periodic
            ASSERT_NEAR(std::fabs(dn), dx, 1e-12) << "level " << l << " direction " << j;
          }
        }
        for (int ind = 1; ind <= 8; ++ind) {
          const std::int32_t c = cell_index(ind, g);
          if (a.son(c) > 0) {
            ASSERT_EQ(a.father(a.son(c)), c);
          }
        }
        if (icpu == a.myid) {
          // Owners of the own grids' cells follow the decomposition.
          VecPos x;
          VecInt owner;
          for (int ind = 1; ind <= 8; ++ind)
            for (int d = 1; d <= 3; ++d)
              x(ind, d) = (a.xg(g, d) + ((((ind - 1) >> (d - 1)) & 1) - 0.5) * dx * 0.5) * a.scale;
          cmp_cpumap(x, owner, 8);
          for (int ind = 1; ind <= 8; ++ind) ASSERT_EQ(a.cpu_map(cell_index(ind, g)), owner(ind));
        }
      }
      ASSERT_EQ(count, a.numbl(icpu, l));
      used += count;
    }
  }
  ASSERT_EQ(used + a.numbf, p.ngridmax);
  ASSERT_EQ(a.flag1(0), 0);
  ASSERT_EQ(a.flag2(0), 0);
}

class MovingSphere : public ::testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(MovingSphere, MeshFollowsTheFlagsOnEveryProcess) {
  setup(GetParam());
  auto& a = amr_commons;
  // Levels 1..levelmin cover the box.
  for (int l = 0; l < kLevelmin; ++l) {
    set_flags(l, [](const Centre&) { return true; });
    refine_level(l);
  }
  for (int cycle = 0; cycle < 5; ++cycle) {
    const Centre old_c = centre_at(cycle - 1), new_c = centre_at(cycle);
    const bool first = cycle == 0;
    // Refine towards the union of the old and the new sphere, coarse to fine,
    // then derefine to the new sphere, fine to coarse: nesting holds at every
    // pass.
    for (int l = kLevelmin; l < kLevelmax; ++l) {
      set_flags(l, [&](const Centre& x) { return in_sphere(l, x, new_c) || (!first && in_sphere(l, x, old_c)); });
      refine_level(l);
    }
    for (int l = kLevelmax - 1; l >= kLevelmin; --l) {
      set_flags(l, [&](const Centre& x) { return in_sphere(l, x, new_c); });
      refine_level(l);
      // Grids of the finer levels keep their communicators.
      for (int k = l + 2; k <= kLevelmax; ++k) build_comm(k);
    }
    const auto expected = model(new_c);
    for (int l = 1; l <= kLevelmax; ++l) {
      const auto got = gather_grids(l);
      EXPECT_EQ(got, expected[l]) << "cycle " << cycle << " level " << l;
      EXPECT_EQ(a.numbtot(1, l), static_cast<std::int32_t>(expected[l].size()));
    }
    check_tree();
    if (HasFatalFailure()) return;
  }
  // The sphere moved through several domains: some levels are non-trivial.
  EXPECT_GT(a.numbtot(1, kLevelmax), 0);
}

INSTANTIATE_TEST_SUITE_P(Orderings, MovingSphere, ::testing::Values("hilbert", "planar", "angular"));

TEST(MeshStore, FreshStoreAndCoarseOwners) {
  setup("hilbert");
  auto& a = amr_commons;
  EXPECT_EQ(a.numbf, amr_parameters.ngridmax);
  EXPECT_EQ(a.headf, 1);
  EXPECT_EQ(a.tailf, amr_parameters.ngridmax);
  EXPECT_EQ(a.ndomain, a.ncpu);
  EXPECT_EQ(a.bound_key(a.ndomain), a.order_all_max);
  for (int d = 1; d <= a.ndomain; ++d) EXPECT_LE(a.bound_key(d - 1), a.bound_key(d));
  EXPECT_GE(a.cpu_map(1), 1);
  EXPECT_LE(a.cpu_map(1), a.ncpu);
}
