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

#include "control/records.hpp"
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
#include "support/tree_check.hpp"
#include "tests/support/fresh_state.hpp"

using namespace korvel;

using namespace meshtest;

namespace {

constexpr int kLevelmin = 2;
constexpr int kLevelmax = 6;
// Radii per level in coarse-cell units; successive radii differ by more than
// 1.87 cells of the coarser level, so the refined regions are properly nested.
constexpr double kRadius[kLevelmax + 1] = {0, 0, 0.5, 0.24, 0.12, 0.06, 0};

bool in_sphere(int level, const Centre& cell, const Centre& c) {
  return level >= kLevelmin && level < kLevelmax && periodic_dist(cell, c) < kRadius[level];
}


void setup(const char* ordering) {
  meshtest::fresh_state();
  auto& p = amr_parameters;
  p.levelmin = kLevelmin;
  p.nlevelmax = kLevelmax;
  p.ngridmax = 20000;
  set_ordering(ordering);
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
    const Centre old_c = sphere_centre_at(cycle - 1), new_c = sphere_centre_at(cycle);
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
    check_tree({.neighbour_geometry = true});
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
