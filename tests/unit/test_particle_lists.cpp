/*
 * Checks the doubly linked particle lists, where each grid's list and the free list are threaded
 * through the same nextp and prevp links, each with its own head, tail and count. Before each test
 * the fixture resets the global parameters and particle storage, sizes ten slots and four grids,
 * and builds the free list. Its helpers take slots from the free list onto a grid, unlink one
 * slot, and walk a list while checking its links, tail and count. The tests cover appends,
 * removals at head, middle and tail, skipped entries, freeing, an exhausted free list and the
 * cross product.
 */
#include <gtest/gtest.h>

#include <vector>

#include "amr/amr_parameters.hpp"
#include "amr/cell_fields.hpp"
#include "control/connect_subsystems.hpp"
#include "particles/particle_lists.hpp"
#include "particles/pm_commons.hpp"
#include "particles/pm_parameters.hpp"

using namespace korvel;

namespace {

class ParticleLists : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clearing the globals first keeps slots and counts from an earlier test out of this one.
    // npartmax is set before allocate_particles, and build_free_list runs last, over the fresh
    // slots.
    pm_parameters = {};
    pm_commons = {};
    clear_cell_fields();
    pm_parameters.npartmax = 10;
    allocate_particles();
    allocate_particle_lists(4);
    build_free_list();
  }
  // Walks grid g's list forwards and checks the backward links on the way.
  std::vector<std::int32_t> grid_list(std::int32_t g) {
    const auto& q = pm_commons;
    std::vector<std::int32_t> v;
    // A count of 0 ends the walk before headp is read.
    if (q.numbp(g) == 0) return v;
    std::int32_t prev = 0;
    // A link of 0 ends every list, so both the walk's stop test and the first prevp check rely on
    // 0 meaning none.
    for (std::int32_t i = q.headp(g); i != 0; i = q.nextp(i)) {
      EXPECT_EQ(q.prevp(i), prev);
      v.push_back(i);
      prev = i;
    }
    EXPECT_EQ(q.tailp(g), prev);
    EXPECT_EQ(static_cast<std::int32_t>(v.size()), q.numbp(g));
    return v;
  }
  std::vector<std::int32_t> free_list() {
    const auto& q = pm_commons;
    std::vector<std::int32_t> v;
    if (q.numbp_free == 0) return v;
    std::int32_t prev = 0;
    for (std::int32_t i = q.headp_free; i != 0; i = q.nextp(i)) {
      EXPECT_EQ(q.prevp(i), prev);
      v.push_back(i);
      prev = i;
    }
    EXPECT_EQ(q.tailp_free, prev);
    EXPECT_EQ(static_cast<std::int32_t>(v.size()), q.numbp_free);
    return v;
  }
  // Takes n slots and appends them to grid g.
  std::vector<std::int32_t> take(int n, std::int32_t g) {
    VecInt ind{}, grid{};
    VecLog ok{};
    // remove_free fills ind(1..n) from the free list's head. On a fresh fixture, take(3, 2)
    // returns {1, 2, 3}.
    remove_free(ind, n);
    for (int j = 1; j <= n; ++j) {
      grid(j) = g;
      ok(j) = true;
    }
    add_list(ind, grid, ok, n);
    return {ind.data(), ind.data() + n};
  }
  void unlink(std::int32_t slot, std::int32_t g) {
    VecInt ind{}, grid{};
    VecLog ok{};
    ind(1) = slot;
    grid(1) = g;
    ok(1) = true;
    remove_list(ind, grid, ok, 1);
  }
};

}  // namespace

TEST_F(ParticleLists, ListsAreRegisteredGridFields) {
  // The allocation only sizes the lists; a run with particles enters them
  // once, at start-up.
  EXPECT_TRUE(grid_fields().empty());
  amr_parameters.pic = true;
  // connect_particles registers the three grid fields only when pic is on. The second allocation
  // leaves the count at 3, so sizing again adds no duplicates.
  connect_particles();
  int found = 0;
  for (const auto& f : grid_fields())
    if (f.name == "headp" || f.name == "tailp" || f.name == "numbp") ++found;
  EXPECT_EQ(found, 3);
  allocate_particle_lists(4);
  EXPECT_EQ(grid_fields().size(), 3u);
}

TEST_F(ParticleLists, InitialFreeListStartsAfterTheFilledSlots) {
  pm_commons.npart = 3;
  // With npart 3, the free list holds the remaining 10 - 3 = 7 slots, in order from slot 4.
  build_free_list();
  EXPECT_EQ(free_list(), (std::vector<std::int32_t>{4, 5, 6, 7, 8, 9, 10}));
  pm_commons.npart = 10;  // full: empty free list
  build_free_list();
  EXPECT_EQ(pm_commons.numbp_free, 0);
}

TEST_F(ParticleLists, AppendAndRemoveKeepBothLinksAndCounts) {
  auto& q = pm_commons;
  const auto s = take(3, 2);
  EXPECT_EQ(s, (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(q.npart, 3);
  EXPECT_EQ(grid_list(2), s);
  unlink(1, 2);  // head
  EXPECT_EQ(grid_list(2), (std::vector<std::int32_t>{2, 3}));
  unlink(3, 2);  // tail
  EXPECT_EQ(grid_list(2), (std::vector<std::int32_t>{2}));
  unlink(2, 2);  // only one
  EXPECT_EQ(q.numbp(2), 0);
  EXPECT_EQ(q.headp(2), 0);
  EXPECT_EQ(q.tailp(2), 0);
  // An empty grid takes a new slot as head and tail with both links 0.
  VecInt ind{}, grid{};
  VecLog ok{};
  // Slot 2 was unlinked but never freed, so it can be filed under grid 3 directly.
  ind(1) = 2;
  grid(1) = 3;
  ok(1) = true;
  add_list(ind, grid, ok, 1);
  EXPECT_EQ(grid_list(3), (std::vector<std::int32_t>{2}));
  EXPECT_EQ(q.nextp(2), 0);
  EXPECT_EQ(q.prevp(2), 0);
  // The middle of three.
  const auto t = take(3, 1);
  unlink(t[1], 1);
  EXPECT_EQ(grid_list(1), (std::vector<std::int32_t>{t[0], t[2]}));
}

TEST_F(ParticleLists, EntriesNotOkAreSkipped) {
  auto& q = pm_commons;
  VecInt ind{}, grid{};
  VecLog ok{};
  remove_free(ind, 3);
  for (int j = 1; j <= 3; ++j) {
    grid(j) = 1;
    // Slot 2 leaves the free list but is never filed, which leaves grid 1 holding {1, 3}.
    ok(j) = j != 2;
  }
  add_list(ind, grid, ok, 3);
  EXPECT_EQ(grid_list(1), (std::vector<std::int32_t>{1, 3}));
  ok(1) = false;
  ok(3) = true;
  remove_list(ind, grid, ok, 3);  // entry 2 is not in the list, entry 3 is
  EXPECT_EQ(grid_list(1), (std::vector<std::int32_t>{1}));
  q.idp(3) = 7;
  q.mp(2) = 1.0;
  ok(2) = false;
  // Only entries with ok true are freed and cleared, so slot 2 keeps its mass. npart drops from 3
  // to 2, and npart plus the free count stays equal to npartmax.
  add_free_cond(ind, ok, 3);  // frees slot 3 only
  EXPECT_EQ(q.idp(3), 0);
  EXPECT_EQ(q.mp(2), 1.0);
  EXPECT_EQ(free_list().back(), 3);
  EXPECT_EQ(q.npart + q.numbp_free, pm_parameters.npartmax);
  EXPECT_EQ(q.npart, 2);
}

TEST_F(ParticleLists, FreeingClearsDataAndAppendsAtTheTail) {
  auto& q = pm_commons;
  pm_parameters.npartmax = 3;
  allocate_particles();
  build_free_list();
  auto s = take(3, 1);  // takes exactly the last free slot
  EXPECT_EQ(q.numbp_free, 0);
  EXPECT_EQ(q.npart, 3);
  VecInt ind{};
  remove_free(ind, 0);  // only recomputes npart
  EXPECT_EQ(q.npart, 3);
  // Nonzero position, velocity, mass, identity and level make it visible that add_free zeroes them
  // all.
  for (int d = 1; d <= 3; ++d) q.xp(2, d) = q.vp(2, d) = 0.5 * d;
  q.mp(2) = 2.0;
  q.idp(2) = 12;
  q.levelp(2) = 4;
  unlink(2, 1);
  ind(1) = 2;
  add_free(ind, 1);  // into an empty free list: head and tail
  EXPECT_EQ(q.headp_free, 2);
  EXPECT_EQ(q.tailp_free, 2);
  EXPECT_EQ(q.prevp(2), 0);
  EXPECT_EQ(q.nextp(2), 0);
  for (int d = 1; d <= 3; ++d) EXPECT_EQ(q.xp(2, d) + q.vp(2, d), 0.0);
  EXPECT_EQ(q.mp(2) + q.idp(2) + q.levelp(2), 0.0);
  EXPECT_EQ(q.npart, 2);
  ind(1) = 3;
  unlink(3, 1);
  add_free(ind, 1);
  EXPECT_EQ(free_list(), (std::vector<std::int32_t>{2, 3}));
  remove_free(ind, 1);  // taken at the head
  EXPECT_EQ(ind(1), 2);
  EXPECT_EQ(free_list(), (std::vector<std::int32_t>{3}));
}

TEST(ParticleListsDeath, ExhaustedFreeListEndsTheRun) {
  pm_parameters = {};
  pm_commons = {};
  pm_parameters.npartmax = 2;
  allocate_particles();
  build_free_list();
  VecInt ind{};
  // Asking for three slots when only two are free exits the process with code 1.
  EXPECT_EXIT(remove_free(ind, 3), ::testing::ExitedWithCode(1), "");
}

TEST(ParticleListsCross, RightHanded) {
  const auto c = cross({1, 0, 0}, {0, 1, 0});
  EXPECT_EQ(c, (std::array<double, 3>{0, 0, 1}));
  const auto d = cross({2, 3, 4}, {5, 6, 7});  // (3*7-4*6, 4*5-2*7, 2*6-3*5)
  EXPECT_EQ(d, (std::array<double, 3>{-3, 6, -3}));
}
