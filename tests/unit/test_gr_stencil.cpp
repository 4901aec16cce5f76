// The stencil blocks of the relativistic sources and forces kept for a level
// step: the kept block of a level's grids is the one a fresh search of the
// mesh gives, it is found again without a search, and anything else (another
// cut of the grids, another level, a block asked for after the step) is
// searched afresh.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/grid_blocks.hpp"
#include "amr/init_amr.hpp"
#include "control/records.hpp"
#include "poisson/gr_stencil.hpp"
#include "support/mesh_build.hpp"
#include "util/log.hpp"

using namespace korvel;
using namespace meshtest;

namespace {

class GrStencilBlocks : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_records();
    set_log_process(true);
    auto& p = amr_parameters;
    p.levelmin = 3;
    p.nlevelmax = 4;
    p.ngridmax = 400;
    init_amr();
    // Level 4 covers a ball only: its edge grids lack neighbours, so their
    // blocks hold father cells in place of missing grids.
    refine_by_rule(3, 4, [](int, const Centre& x) {
      return std::hypot(x[0] - 0.5, x[1] - 0.5, x[2] - 0.5) < 0.3;
    });
  }

  // The level's own grids as for_grid_blocks cuts them.
  static std::vector<std::pair<VecInt, int>> blocks(int l) {
    std::vector<std::pair<VecInt, int>> out;
    for_grid_blocks(amr_commons.active(l), [&](const VecInt& g, int ng) { out.push_back({g, ng}); });
    return out;
  }

  static void expect_same(const GrBlock& a, const GrBlock& b) {
    ASSERT_EQ(a.ng, b.ng);
    EXPECT_EQ(a.ilevel, b.ilevel);
    for (int i = 1; i <= a.ng; ++i) {
      EXPECT_EQ(a.grids(i), b.grids(i));
      EXPECT_EQ(a.fathers(i), b.fathers(i));
      for (int s = 1; s <= 27; ++s) {
        EXPECT_EQ(a.cube(i, s), b.cube(i, s)) << "row " << i << " slot " << s;
        EXPECT_EQ(a.nbor_grid(i, s), b.nbor_grid(i, s)) << "row " << i << " slot " << s;
      }
    }
  }
};

TEST_F(GrStencilBlocks, KeptBlocksMatchTheMeshAndEndWithTheStep) {
  const auto level4 = blocks(4);
  const auto level3 = blocks(3);
  ASSERT_GE(level4.size(), 2u);  // more than one block, one of them partly outside the ball
  bool some_partial = false;
  {
    const GrBlockKeep keep(4);
    // Another cut of the first block's grids, asked before the block: searched
    // afresh, and the block itself is still kept below.
    std::optional<GrBlock> first_cut;
    const GrBlock& cut = gr_block_of(level4.front().first, level4.front().second - 1, 4, "test", first_cut);
    ASSERT_TRUE(first_cut.has_value());
    EXPECT_EQ(&cut, &*first_cut);
    for (const auto& [grids, ng] : level4) {
      std::optional<GrBlock> local;
      const GrBlock& kept = gr_block_of(grids, ng, 4, "test", local);
      EXPECT_FALSE(local.has_value());
      GrBlock fresh;
      gr_block(grids, ng, 4, "test", fresh);
      expect_same(kept, fresh);
      some_partial = some_partial || !kept.whole();
      // Asked again: the same block, no search.
      std::optional<GrBlock> again;
      EXPECT_EQ(&gr_block_of(grids, ng, 4, "test", again), &kept);
      EXPECT_FALSE(again.has_value());
    }
    // Another cut of the same first grids is not a kept block.
    const auto& [grids, ng] = level4.front();
    std::optional<GrBlock> part;
    const GrBlock& b = gr_block_of(grids, ng - 1, 4, "test", part);
    ASSERT_TRUE(part.has_value());
    EXPECT_EQ(&b, &*part);
    EXPECT_EQ(b.ng, ng - 1);
    // Another level is searched afresh.
    std::optional<GrBlock> other;
    gr_block_of(level3.front().first, level3.front().second, 3, "test", other);
    EXPECT_TRUE(other.has_value());
  }
  EXPECT_TRUE(some_partial);
  // After the step nothing is kept.
  std::optional<GrBlock> after;
  const GrBlock& b = gr_block_of(level4.front().first, level4.front().second, 4, "test", after);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(&b, &*after);
}

}  // namespace
