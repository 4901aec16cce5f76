// The particle tree on a small mesh (one process): re-filing across faces
// and the periodic edge, handing down and lifting back, and its errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/cell_fields.hpp"
#include "amr/init_amr.hpp"
#include "control/connect_subsystems.hpp"
#include "hydro/hydro_parameters.hpp"
#include "particles/particle_lists.hpp"
#include "particles/particle_tree.hpp"
#include "particles/pm_commons.hpp"
#include "particles/pm_parameters.hpp"
#include "support/mesh_build.hpp"

using namespace korvel;
using namespace meshtest;

namespace {

// Levels 1 and 2 cover the box; one level-3 grid refines the level-2 cell
// at (0.375, 0.375, 0.375) of the grid centred on (0.25, 0.25, 0.25).
class Tree : public ::testing::Test {
 protected:
  void SetUp() override {
    amr_parameters = {};
    amr_commons = {};
    hydro_parameters = {};
    boundary_parameters = {};
    pm_parameters = {};
    pm_commons = {};
    clear_cell_fields();
    auto& p = amr_parameters;
    p.pic = true;
    p.levelmin = 2;
    p.nlevelmax = 3;
    p.ngridmax = 40;
    pm_parameters.npartmax = 20;
    init_amr();
    allocate_particle_lists(amr_parameters.ngridmax);
    connect_particles();
    allocate_particles();
  }
  void build_mesh() {
    refine_uniform(2);
    set_flags(2, [](const Centre& x) { return x[0] == 0.375 && x[1] == 0.375 && x[2] == 0.375; });
    refine_level(2);
  }
  // Grid of level l centred on c.
  std::int32_t grid_at(int l, const Centre& c) {
    for (std::int32_t g = amr_commons.headl(1, l); g != 0; g = amr_commons.next(g))
      if (amr_commons.xg(g, 1) == c[0] && amr_commons.xg(g, 2) == c[1] && amr_commons.xg(g, 3) == c[2]) return g;
    return 0;
  }
  // Adds a particle at x and runs init_tree.
  std::int32_t place(const std::vector<Centre>& xs) {
    auto& q = pm_commons;
    for (std::size_t k = 0; k < xs.size(); ++k) {
      for (int d = 1; d <= 3; ++d) q.xp(k + 1, d) = xs[k][d - 1];
      q.idp(k + 1) = static_cast<std::int32_t>(k + 1);
      q.levelp(k + 1) = 2;
      q.mp(k + 1) = 1.0;
    }
    q.npart = static_cast<std::int32_t>(xs.size());
    init_tree();
    return q.npart;
  }
  std::vector<std::int32_t> list_of(std::int32_t g) {
    std::vector<std::int32_t> v;
    std::int32_t i = pm_commons.headp(g);
    for (std::int32_t n = 0; n < pm_commons.numbp(g); ++n, i = pm_commons.nextp(i)) v.push_back(i);
    return v;
  }
};

}  // namespace

TEST_F(Tree, InitTreeFilesParticlesAtLevelmin) {
  build_mesh();
  // Positions outside the box are wrapped first: -0.25 -> 0.75, 1.0 -> 0.0.
  place({{0.1, 0.1, 0.1}, {-0.25, 0.6, 0.6}, {1.0, 0.9, 0.3}});
  EXPECT_EQ(pm_commons.xp(2, 1), 0.75);
  EXPECT_EQ(pm_commons.xp(3, 1), 0.0);
  EXPECT_EQ(list_of(grid_at(2, {0.25, 0.25, 0.25})), (std::vector<std::int32_t>{1}));
  EXPECT_EQ(list_of(grid_at(2, {0.75, 0.75, 0.75})), (std::vector<std::int32_t>{2}));
  EXPECT_EQ(list_of(grid_at(2, {0.25, 0.75, 0.25})), (std::vector<std::int32_t>{3}));
  EXPECT_EQ(pm_commons.numbp(grid_at(1, {0.5, 0.5, 0.5})), 0);  // all handed down
  EXPECT_EQ(pm_commons.numbp_free, 17);
  EXPECT_EQ(pm_commons.numbp_free_tot, 17);
}

TEST_F(Tree, CheckTreeMovesToTheNeighbourAndAcrossTheEdge) {
  build_mesh();
  place({{0.3, 0.2, 0.2}, {0.1, 0.1, 0.1}, {0.9, 0.6, 0.6}, {0.2, 0.2, 0.2}});
  auto& q = pm_commons;
  const std::int32_t g000 = grid_at(2, {0.25, 0.25, 0.25});
  struct Case {
    std::int32_t slot;
    Centre to;
    Centre expect_grid;
  };
  const Case cases[] = {
      {1, {0.5, 0.2, 0.2}, {0.75, 0.25, 0.25}},      // exactly on the upper face: next grid
      {2, {-0.05, 0.1, 0.1}, {0.75, 0.25, 0.25}},   // across the lower edge: shifted by the box
      {3, {1.02, 0.6, 0.6}, {0.25, 0.75, 0.75}},  // across the upper edge
      {4, {0.45, 0.2, 0.2}, {0.25, 0.25, 0.25}},    // still inside
  };
  for (const auto& c : cases)
    for (int d = 1; d <= 3; ++d) q.xp(c.slot, d) = c.to[d - 1];
  make_tree_fine(2);
  for (const auto& c : cases) {
    const std::int32_t g = grid_at(2, c.expect_grid);
    const auto l = list_of(g);
    EXPECT_NE(std::find(l.begin(), l.end(), c.slot), l.end()) << "slot " << c.slot;
  }
  EXPECT_EQ(q.xp(2, 1), -0.05 + 1.0);
  EXPECT_EQ(q.xp(3, 1), 1.02 - 1.0);
  EXPECT_EQ(q.xp(1, 1), 0.5);
  EXPECT_EQ(list_of(g000), (std::vector<std::int32_t>{4}));
}

TEST_F(Tree, ADestinationWithoutGridKeepsTheParticle) {
  build_mesh();
  place({{0.4, 0.4, 0.4}});
  kill_tree_fine(2);  // down into the level-3 grid
  const std::int32_t g3 = grid_at(3, {0.375, 0.375, 0.375});
  ASSERT_EQ(list_of(g3), (std::vector<std::int32_t>{1}));
  pm_commons.xp(1, 1) = 0.26;  // into a level-2 cell without a level-3 grid
  make_tree_fine(3);
  EXPECT_EQ(list_of(g3), (std::vector<std::int32_t>{1}));
}

TEST_F(Tree, KillAndMergeRoundTripKeepsTheOrder) {
  build_mesh();
  // Particles 1 and 3 in the refined cell, 2 and 4 not; 5 on its upper face.
  place({{0.3, 0.3, 0.3}, {0.1, 0.1, 0.1}, {0.45, 0.45, 0.45}, {0.2, 0.4, 0.1}, {0.5, 0.45, 0.45}});
  const std::int32_t g2 = grid_at(2, {0.25, 0.25, 0.25});
  const std::int32_t g3 = grid_at(3, {0.375, 0.375, 0.375});
  ASSERT_EQ(list_of(g2), (std::vector<std::int32_t>{1, 2, 3, 4}));
  kill_tree_fine(2);
  EXPECT_EQ(list_of(g2), (std::vector<std::int32_t>{2, 4}));
  EXPECT_EQ(list_of(g3), (std::vector<std::int32_t>{1, 3}));
  // Lifted: the father's list, then the children's lists in child order.
  merge_tree_fine(2);
  EXPECT_EQ(list_of(g2), (std::vector<std::int32_t>{2, 4, 1, 3}));
  // Into an empty father: it takes the child's list over.
  kill_tree_fine(2);
  const VecInt ind{{2, 4}};
  VecInt grids{{g2, g2}};
  VecLog ok{{true, true}};
  remove_list(ind, grids, ok, 2);
  merge_tree_fine(2);
  EXPECT_EQ(list_of(g2), (std::vector<std::int32_t>{1, 3}));
}

TEST_F(Tree, AParticleThatJumpedAGridEndsTheRun) {
  build_mesh();
  place({{0.3, 0.3, 0.3}});
  // Beyond the 3x3x3 block of grids around its grid (-0.5..1.0 on y):
  // caught on the minus side, where truncation toward zero would hide it,
  // as on the plus side.
  pm_commons.xp(1, 2) = -0.55;
  EXPECT_EXIT(make_tree_fine(2), ::testing::ExitedWithCode(1), "");
  pm_commons.xp(1, 2) = 1.05;
  EXPECT_EXIT(make_tree_fine(2), ::testing::ExitedWithCode(1), "");
}

TEST_F(Tree, ParticlesOutsideTheMeshEndTheRun) {
  // No level-1 grid yet: the coarse cell is not refined.
  EXPECT_EXIT(place({{0.3, 0.3, 0.3}}), ::testing::ExitedWithCode(1), "");
}
