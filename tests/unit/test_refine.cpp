#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <numeric>
#include <string>
#include <vector>

#include "control/records.hpp"
#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/build_comm.hpp"
#include "amr/cell_fields.hpp"
#include "amr/defrag.hpp"
#include "amr/flag_utils.hpp"
#include "amr/init_amr.hpp"
#include "amr/refine_utils.hpp"
#include "amr/virtual_boundaries.hpp"

using namespace korvel;

namespace {

class Refine : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_records();
    amr_parameters.nlevelmax = 3;
    amr_parameters.levelmin = 1;
    amr_parameters.ngridmax = 20;
    init_amr();
  }
  // The coarse cell and then all 8 level-1 cells refined.
  void build_two_levels() {
    auto& a = amr_commons;
    a.flag1(1) = 1;
    refine_coarse();
    build_comm(1);
    for (int ind = 1; ind <= 8; ++ind) a.flag1(cell_index(ind, a.son(1))) = 1;
    refine_fine(1);
    build_comm(2);
  }
  std::vector<std::int32_t> free_list() {
    std::vector<std::int32_t> v;
    for (std::int32_t g = amr_commons.headf; g != 0 && v.size() <= 2u * amr_parameters.ngridmax;
         g = amr_commons.next(g))
      v.push_back(g);
    return v;
  }
  // The free list of a defragmented store of n used grids: n+1..ngridmax in
  // increasing order, linked both ways, its grids' cells free of owners.
  void expect_rest_of_store(std::int32_t n) {
    const auto& a = amr_commons;
    const std::int32_t ngridmax = amr_parameters.ngridmax;
    std::vector<std::int32_t> rest(static_cast<std::size_t>(ngridmax - n));
    std::iota(rest.begin(), rest.end(), n + 1);
    EXPECT_EQ(free_list(), rest);
    EXPECT_EQ(a.numbf, ngridmax - n);
    EXPECT_EQ(a.headf, n < ngridmax ? n + 1 : 0);
    EXPECT_EQ(a.tailf, n < ngridmax ? ngridmax : 0);
    for (std::int32_t g = n + 1; g <= ngridmax; ++g) {
      EXPECT_EQ(a.prev(g), g == n + 1 ? 0 : g - 1) << "grid " << g;
      for (int ind = 1; ind <= 8; ++ind) EXPECT_EQ(a.cpu_map2(cell_index(ind, g)), 0) << "grid " << g;
    }
  }
};

}  // namespace

TEST_F(Refine, KilledGridsGoToTheTailAndAreReusedLast) {
  build_two_levels();
  auto& a = amr_commons;
  ASSERT_EQ(a.numbtot(1, 2), 8);
  EXPECT_EQ(a.numbf, 20 - 9);
  // Derefine child 3 of the level-1 grid: its level-2 grid returns last.
  const std::int32_t cell = cell_index(3, a.son(1));
  const std::int32_t g = a.son(cell);
  a.flag1(cell) = 0;
  refine_fine(1);
  EXPECT_EQ(a.son(cell), 0);
  EXPECT_EQ(a.father(g), 0);
  EXPECT_EQ(a.numbl(1, 2), 7);
  EXPECT_EQ(free_list().back(), g);
  EXPECT_EQ(a.tailf, g);
  EXPECT_EQ(a.numbtot(1, 2), 7);
  a.flag1(cell) = 1;
  build_comm(2);
  refine_fine(1);
  EXPECT_EQ(a.son(cell), 10);  // the head of the free list, not the grid just freed
}

TEST_F(Refine, ListsStayConsistentWhenTheOnlyGridOrTheHeadIsKilled) {
  auto& a = amr_commons;
  a.flag1(1) = 1;
  refine_coarse();
  EXPECT_EQ(a.headl(1, 1), 1);
  a.flag1(1) = 0;
  refine_coarse();
  EXPECT_EQ(a.headl(1, 1), 0);
  EXPECT_EQ(a.taill(1, 1), 0);
  EXPECT_EQ(a.numbl(1, 1), 0);
  EXPECT_EQ(a.numbf, 20);

  SetUp();
  build_two_levels();
  const std::int32_t head = a.headl(1, 2);
  const std::int32_t second = a.next(head);
  a.flag1(a.father(head)) = 0;
  refine_fine(1);
  EXPECT_EQ(a.headl(1, 2), second);
  EXPECT_EQ(a.prev(second), 0);
}

TEST_F(Refine, ReturningAGridToAnEmptyFreeListDoesNotTouchUsedGrids) {
  auto& a = amr_commons;
  // Fill the store completely, as a restart or a defragmentation can.
  std::vector<std::int32_t> taken;
  while (a.numbf > 0) taken.push_back(take_free_grid());
  ASSERT_EQ(a.headf, 0);
  const std::int32_t busy = taken[5];
  a.next(busy) = 0;
  a.prev(busy) = 0;
  return_free_grid(taken[3]);
  EXPECT_EQ(a.headf, taken[3]);
  EXPECT_EQ(a.tailf, taken[3]);
  EXPECT_EQ(a.numbf, 1);
  EXPECT_EQ(a.next(taken.back()), 0) << "stale tail was written through";
  EXPECT_EQ(a.next(busy), 0);
  return_free_grid(taken[7]);
  EXPECT_EQ(free_list(), (std::vector<std::int32_t>{taken[3], taken[7]}));
}

// Rounds of refinement passes over the 8 level-1 cells, each round ended by
// a defragmentation: grids are returned behind the last grid of the store,
// taken again from above earlier free-list heads and up to the last grid,
// and holes are left below grids in use. After every round the free list is
// the rest of the store in order, and taking every free grid yields it.
TEST_F(Refine, DefragmentedFreeListIsTheRestOfTheStore) {
  // Per pass, bit ind-1 set: child ind keeps or gets a grid.
  using Round = std::vector<unsigned>;
  struct Case {
    std::int32_t ngridmax;
    std::vector<Round> rounds;
  };
  const Case cases[] = {
      {20, {{0xff}, {0xff}}},                         // no holes; the second pass has nothing to do
      {20, {{0xff}, {0xed}, {0xff}, {0x7e}, {0x81}}},  // holes, grids taken back, the store shrinking
      {10, {{0xff}, {0x7f, 0xff}, {0x00}}},            // the last grid taken, then returns behind it
      {12, {{0x0f}, {0xf0}, {0xff}}},                  // new grids while older ones go
  };
  auto& a = amr_commons;
  for (const Case& c : cases) {
    amr_parameters.ngridmax = c.ngridmax;
    init_amr();
    a.flag1(1) = 1;
    refine_coarse();
    build_comm(1);
    const std::int32_t top = a.son(1);
    std::int32_t high = 0;
    int round = 0;
    for (const Round& passes : c.rounds) {
      SCOPED_TRACE("ngridmax " + std::to_string(c.ngridmax) + ", round " + std::to_string(++round));
      for (const unsigned mask : passes) {
        for (int ind = 1; ind <= 8; ++ind) a.flag1(cell_index(ind, top)) = (mask >> (ind - 1)) & 1u;
        build_comm(2);
        refine_fine(1);
        build_comm(2);
        for (std::int32_t g = 1; g <= c.ngridmax; ++g)
          if (a.father(g) != 0) high = std::max(high, g);
      }
      // Owners in every cell of the grids in use, as a load balance leaves them.
      for (std::int32_t g = 1; g <= c.ngridmax; ++g)
        if (a.father(g) != 0)
          for (int ind = 1; ind <= 8; ++ind) a.cpu_map2(cell_index(ind, g)) = 1;
      defrag();
      const std::int32_t n = 1 + std::popcount(passes.back());
      ASSERT_EQ(a.ngrid_current, n);
      expect_rest_of_store(n);
    }
    if (c.ngridmax == 10) {
      EXPECT_EQ(high, 10) << "the case no longer takes the last grid";
    }
    const std::int32_t n = a.ngrid_current;
    std::vector<std::int32_t> taken;
    while (a.numbf > 0) taken.push_back(take_free_grid());
    std::vector<std::int32_t> rest(static_cast<std::size_t>(c.ngridmax - n));
    std::iota(rest.begin(), rest.end(), n + 1);
    EXPECT_EQ(taken, rest) << "ngridmax " << c.ngridmax;
    EXPECT_EQ(a.headf, 0);
  }
}

TEST_F(Refine, CreationCopiesAndDestructionZeroesRegisteredFields) {
  auto& a = amr_commons;
  Array2<double> copied(ncell(), 2), zeroed(ncell(), 1);
  register_cell_field({.name = "copied", .data = &copied, .ncol = 2, .create = CellField::Create::CopyFather});
  register_cell_field({.name = "zeroed", .data = &zeroed, .ncol = 1});
  a.flag1(1) = 1;
  refine_coarse();
  build_comm(1);
  const std::int32_t fcell = cell_index(5, a.son(1));
  copied(fcell, 1) = 2.5;
  copied(fcell, 2) = -1.0;
  zeroed(fcell, 1) = 7.0;
  a.flag1(fcell) = 1;
  refine_fine(1);
  const std::int32_t g = a.son(fcell);
  ASSERT_GT(g, 0);
  for (int ind = 1; ind <= 8; ++ind) {
    EXPECT_EQ(copied(cell_index(ind, g), 1), 2.5);
    EXPECT_EQ(copied(cell_index(ind, g), 2), -1.0);
    EXPECT_EQ(zeroed(cell_index(ind, g), 1), 0.0);
    zeroed(cell_index(ind, g), 1) = 3.0;
  }
  a.flag1(fcell) = 0;
  build_comm(2);
  refine_fine(1);
  for (int ind = 1; ind <= 8; ++ind) {
    EXPECT_EQ(copied(cell_index(ind, g), 1), 0.0);
    EXPECT_EQ(zeroed(cell_index(ind, g), 1), 0.0);
  }
  // During the initial build new cells get no data.
  a.init = true;
  a.flag1(fcell) = 1;
  refine_fine(1);
  EXPECT_EQ(copied(cell_index(1, a.son(fcell)), 1), 0.0);
}

TEST_F(Refine, AFlaggedCellWaitsUntilItsFaceNeighboursExist) {
  auto& a = amr_commons;
  a.flag1(1) = 1;
  refine_coarse();
  build_comm(1);
  // Only one level-1 cell is refined: every level-2 cell then lacks the
  // neighbours across the faces its grid shares with the other level-1 cells.
  const std::int32_t fcell = cell_index(3, a.son(1));
  a.flag1(fcell) = 1;
  refine_fine(1);
  build_comm(2);
  const std::int32_t g2 = a.son(fcell);
  ASSERT_GT(g2, 0);
  const std::int32_t free_before = a.numbf;
  for (int ind = 1; ind <= 8; ++ind) a.flag1(cell_index(ind, g2)) = 1;
  EXPECT_EQ(drop_unsupported_flags(2), 8);
  for (int ind = 1; ind <= 8; ++ind) a.flag1(cell_index(ind, g2)) = 1;
  refine_fine(2);
  EXPECT_EQ(a.numbf, free_before);
  for (int ind = 1; ind <= 8; ++ind) {
    EXPECT_EQ(a.son(cell_index(ind, g2)), 0) << ind;
    EXPECT_EQ(a.flag1(cell_index(ind, g2)), 0) << ind;
  }
  // Once the whole level 1 is refined, the same flags make their grids.
  for (int ind = 1; ind <= 8; ++ind) a.flag1(cell_index(ind, a.son(1))) = 1;
  refine_fine(1);
  build_comm(2);
  for (int ind = 1; ind <= 8; ++ind) a.flag1(cell_index(ind, g2)) = 1;
  EXPECT_EQ(drop_unsupported_flags(2), 0);
  refine_fine(2);
  for (int ind = 1; ind <= 8; ++ind) EXPECT_GT(a.son(cell_index(ind, g2)), 0) << ind;
}

TEST_F(Refine, RunningOutOfGridsAbortsBeforeAnyGridIsMade) {
  amr_parameters.ngridmax = 9;  // the coarse grid and 8 level-2 grids need 9: one too few
  SetUp();
  amr_parameters.ngridmax = 9;
  init_amr();
  auto& a = amr_commons;
  a.flag1(1) = 1;
  refine_coarse();
  build_comm(1);
  for (int ind = 1; ind <= 8; ++ind) a.flag1(cell_index(ind, a.son(1))) = 1;
  EXPECT_EXIT(refine_fine(1), testing::ExitedWithCode(1), "");
  // With one grid more, all are made and one free grid remains.
  amr_parameters.ngridmax = 10;
  init_amr();
  build_two_levels();
  EXPECT_EQ(a.numbf, 1);
}
