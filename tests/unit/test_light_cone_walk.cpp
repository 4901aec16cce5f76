// Light cones that cannot hang or vanish: replica ranges of wide cones
// without overflow.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "movies/light_cone.hpp"
#include "particles/pm_commons.hpp"
#include "support/scratch_dir.hpp"

namespace korvel {
namespace {

constexpr double pi = 3.141592653589793;
constexpr double deg = pi / 180.0;

// Corners of the frustum of the shell (d1, d2] in the box frame relative to
// the observer, from their definition: near face at d1 / sqrt(1 + a^2 + b^2),
// far face at d2, half widths a x and b x, turned back by the transpose of
// the rotation by theta = 25 and phi = 17 degrees.
void frustum_box(double d1, double d2, double thetay, double thetaz, double lo[3], double hi[3]) {
  const double a = std::tan(thetay * deg), b = std::tan(thetaz * deg);
  const double ct = std::cos(25 * deg), st = std::sin(25 * deg), cp = std::cos(17 * deg), sp = std::sin(17 * deg);
  const double rows[3][3] = {{ct * cp, ct * sp, -st}, {-sp, cp, 0.0}, {st * cp, st * sp, ct}};
  for (int ax = 0; ax < 3; ++ax) {
    lo[ax] = HUGE_VAL;
    hi[ax] = -HUGE_VAL;
  }
  for (double x : {d1 / std::sqrt(1 + a * a + b * b), d2})
    for (double sy : {-1.0, 1.0})
      for (double sz : {-1.0, 1.0}) {
        const double c[3] = {x, sy * a * x, sz * b * x};
        for (int ax = 0; ax < 3; ++ax) {
          const double v = rows[0][ax] * c[0] + rows[1][ax] * c[1] + rows[2][ax] * c[2];
          lo[ax] = std::min(lo[ax], v);
          hi[ax] = std::max(hi[ax], v);
        }
      }
}

// Ranges of more than 2^31 copies, as a cone a hair below a right angle
// gives in a small box, are whole: no 4-byte integer wraps them into an
// empty range. Beyond 2^61 they saturate, still ordered.
TEST(LightConeWalk, WideRangesDoNotOverflow) {
  EXPECT_EQ(myint(3e9), 3000000000LL);
  EXPECT_EQ(myint(-3e9), -3000000001LL);
  EXPECT_EQ(myint(-2.0), -3);
  EXPECT_EQ(myint(1e300), myint_limit);
  EXPECT_EQ(myint(-1e300), -myint_limit);
  EXPECT_EQ(myint(std::numeric_limits<double>::quiet_NaN()), myint_limit);

  Mat3 rot, rotm1;
  compute_rotation_matrix(25 * deg, 17 * deg, rot, rotm1);
  const double lbox = 2.0 / 0.7, obs[3] = {lbox / 2, lbox / 2, lbox / 2};
  const double d1 = 5249.0, d2 = 5413.0;
  for (double thetay : {89.9, 89.99999, 90.0 - 1e-12}) {
    SCOPED_TRACE(thetay);
    const ReplicaRange r = compute_replica(thetay * deg, 12.5 * deg, d1, d2, obs, lbox, rot);
    double lo[3], hi[3];
    frustum_box(d1, d2, thetay, 12.5, lo, hi);
    const std::int64_t m[3] = {r.nrepxm, r.nrepym, r.nrepzm}, p[3] = {r.nrepxp, r.nrepyp, r.nrepzp};
    for (int ax = 0; ax < 3; ++ax) {
      const double want_lo = std::floor((lo[ax] + obs[ax]) / lbox), want_hi = std::floor((hi[ax] + obs[ax]) / lbox);
      if (std::abs(want_hi) < 0x1p61 && std::abs(want_lo) < 0x1p61) {
        EXPECT_NEAR(double(m[ax]), want_lo, 1e-9 * std::abs(want_lo) + 1.0) << ax;
        EXPECT_NEAR(double(p[ax]), want_hi, 1e-9 * std::abs(want_hi) + 1.0) << ax;
      } else {
        EXPECT_EQ(std::max(std::abs(m[ax]), std::abs(p[ax])), myint_limit) << ax;
      }
      EXPECT_LT(m[ax], p[ax]) << ax;
    }
    EXPECT_GT(replica_copies(r), 1e12);
    EXPECT_TRUE(std::isfinite(replica_copies(r)));
  }
}

}  // namespace
}  // namespace korvel
