// Cloud lattice counts of the sinks against an independent count of
// lattice points.
#include <gtest/gtest.h>

#include "sinks/sink_commons.hpp"
#include "sinks/sink_init.hpp"
#include "particles/pm_parameters.hpp"
#include "support/sink_list.hpp"

using namespace korvel;

namespace {

// Integer points (i, j, k) with |i|, |j|, |k| <= n and i^2 + j^2 + k^2 <= m,
// counted in integer arithmetic.
int lattice_points(int n, int m) {
  int count = 0;
  for (int i = -n; i <= n; ++i)
    for (int j = -n; j <= n; ++j)
      for (int k = -n; k <= n; ++k) count += i * i + j * j + k * k <= m;
  return count;
}

}  // namespace

TEST_F(Sinks, LatticeCounts) {
  // Cloud points are (i, j, k)/2 finest cells with |i|, |j|, |k| <= 2
  // ir_cloud; one lies within r finest cells when i^2 + j^2 + k^2 <= 4 r^2.
  // The cloud counts the points of the cube of half side 2 ir_cloud within
  // norm 4 ir_cloud^2, the massive part those within 4 ir_cloud_massive^2,
  // cut by the same cube.
  //
  // The counter is checked first against counts written out by hand. Points
  // of norm n number r3(n), the representations of n as a sum of three
  // squares; for n = 0..16 these are 1, 6, 12, 8, 6, 24, 24, 0, 12, 30, 24,
  // 24, 8, 24, 48, 0, 6 (none for 7 and 15, which are of the form 4^a(8b+7)).
  // Norm <= 4 (ir_cloud 1) sums to 33; norm <= 16 (ir_cloud 2) to 257. A
  // massive radius of 3 around ir_cloud 1 takes the whole 5^3 = 125 cube (its
  // corners have norm 12 <= 36); around ir_cloud 2 the 9^3 = 729 cube but for
  // its 32 points beyond norm 36: the 8 corners (+-4, +-4, +-4), norm 48, and
  // the 24 of (+-4, +-4, +-3) in any order, norm 41; 697.
  ASSERT_EQ(lattice_points(2, 4), 33);
  ASSERT_EQ(lattice_points(4, 16), 257);
  ASSERT_EQ(lattice_points(2, 36), 125);
  ASSERT_EQ(lattice_points(4, 36), 697);
  ASSERT_EQ(lattice_points(4, 0), 1);

  // ir_cloud < 0 has no cloud; a massive radius of 0 keeps the centre alone;
  // a massive radius above ir_cloud is cut by the cloud's cube.
  struct Case {
    int ir, irm;
  } cases[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {4, 3}, {1, 3}, {2, 3}, {3, 1}, {1, 0}, {-1, 3}};
  for (const auto& c : cases) {
    pm_parameters.ir_cloud = c.ir;
    pm_parameters.ir_cloud_massive = c.irm;
    compute_ncloud_sink();
    const int n = c.ir < 0 ? 0 : lattice_points(2 * c.ir, 4 * c.ir * c.ir);
    const int nm = c.ir < 0 ? 0 : lattice_points(2 * c.ir, 4 * c.irm * c.irm);
    EXPECT_EQ(sink_commons.ncloud_sink, n) << c.ir << " " << c.irm;
    EXPECT_EQ(sink_commons.ncloud_sink_massive, nm) << c.ir << " " << c.irm;
  }
}
