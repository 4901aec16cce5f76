// Ordering keys, key ranges of cubes, the domain of a key and the owner of a
// position, and the clamped position-to-lattice conversion they rely on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "control/records.hpp"
#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/cmp_cpumap.hpp"
#include "amr/hilbert.hpp"
#include "amr/vectors.hpp"
#include "util/clamp_index.hpp"

using namespace korvel;

namespace {

constexpr double nan_v = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_v = std::numeric_limits<double>::infinity();

double key_of(std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t bits) {
  double k = -1.0;
  hilbert3d(&x, &y, &z, &k, bits, 1);
  return k;
}

// Runs the statement in a death test with the log (standard output) sent to
// standard error, where the matcher reads it.
#define EXPECT_RUN_ENDS(statement, regex) \
  EXPECT_EXIT(                            \
      {                                   \
        ::dup2(STDERR_FILENO, STDOUT_FILENO); \
        statement;                        \
      },                                  \
      ::testing::ExitedWithCode(1), regex)

// A fixed sequence of uniform numbers in [0, 1) (a 64-bit LCG, Knuth's MMIX
// constants), so the tests see the same keys every run.
struct RandomKeys {
  std::uint64_t state = 12345;
  double next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return double(state >> 11) * 0x1p-53;
  }
};

class Keys : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_records();
  }
  // Keys of a list of positions, in blocks of nvector.
  static std::vector<double> keys(const std::vector<std::array<double, 3>>& pos) {
    std::vector<double> out;
    for (std::size_t b = 0; b < pos.size(); b += nvector) {
      const int nn = int(std::min<std::size_t>(nvector, pos.size() - b));
      VecPos x{};
      VecDbl k{};
      for (int i = 1; i <= nn; ++i)
        for (int d = 1; d <= 3; ++d) x(i, d) = pos[b + i - 1][d - 1];
      cmp_ordering(x, k, nn);
      for (int i = 1; i <= nn; ++i) out.push_back(k(i));
    }
    return out;
  }
};

}  // namespace

TEST(LatticeIndex, FloorInsideTheLatticeClampedOutside) {
  struct Case {
    double v;
    std::int64_t n, want;
  };
  const Case cases[] = {
      {0.0, 8, 0},       {0.999, 8, 0},      {1.0, 8, 1},          {5.5, 8, 5},
      {7.999999, 8, 7},  {8.0, 8, 7},        {8.5, 8, 7},          {1e300, 8, 7},
      {inf_v, 8, 7},     {-0.0, 8, 0},       {-0.5, 8, 0},         {-3.0, 8, 0},
      {-1e300, 8, 0},    {-inf_v, 8, 0},     {nan_v, 8, 0},        {-nan_v, 8, 0},
      {2147483647.5, std::int64_t(1) << 31, 2147483647},          {3e9, std::int64_t(1) << 31, 2147483647},
      {5.0, 1, 0},       {5.0, 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(lattice_index(c.v, c.n), c.want) << c.v << " on " << c.n;
  // Inside the lattice it is exactly the truncating conversion.
  for (double v = 0.0; v < 1000.0; v += 0.37)
    EXPECT_EQ(lattice_index(v, 1000), static_cast<std::int64_t>(v)) << v;
}

TEST(Hilbert, BitLength) {
  const std::pair<std::int64_t, std::int32_t> cases[] = {
      {0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {7, 2}, {8, 3}, {9, 3}, {2047, 10}, {2048, 11},
      {(std::int64_t(1) << 30) + 5, 30}, {std::numeric_limits<std::int32_t>::max(), 30},
      {(std::int64_t(1) << 32) - 1, 31}};
  for (const auto& [n, bits] : cases) EXPECT_EQ(hilbert_bit_length(n), bits) << n;
}

TEST(Hilbert, BitLengthReaching32EndsTheRun) {
  EXPECT_RUN_ENDS(hilbert_bit_length(std::int64_t(1) << 32), "(^|\n) Error in cmp_minmaxorder\n");
}

TEST(Hilbert, MoreThan32BitsEndTheRun) {
  EXPECT_EQ(key_of(0, 0, 0, 32), 0.0);
  EXPECT_RUN_ENDS(key_of(0, 0, 0, 33), "(^|\n) Maximum bit length=          32\n stop in hilbert3d\n");
}

// Keys worked out by hand from the state table. Example, (5, 3, 6) on 3 bits:
// x = 101, y = 011, z = 110 in binary; octant digits d = 4x + 2y + z per bit
// from the top: d2 = 4+0+1 = 5, d1 = 0+2+1 = 3, d0 = 4+2+0 = 6.
//   state 0, d = 5: key digit 6, next state 5
//   state 5, d = 3: key digit 2, next state 8
//   state 8, d = 6: key digit 0
// key = 6*64 + 2*8 + 0 = 400.
TEST(Hilbert, HandWorkedKeys) {
  struct Case {
    std::int32_t x, y, z, bits;
    double key;
  };
  const Case cases[] = {
      // One bit: the first octant step of the curve.
      {0, 0, 0, 1, 0}, {0, 0, 1, 1, 1}, {0, 1, 1, 1, 2}, {0, 1, 0, 1, 3},
      {1, 1, 0, 1, 4}, {1, 1, 1, 1, 5}, {1, 0, 1, 1, 6}, {1, 0, 0, 1, 7},
      // Two bits.
      {1, 2, 3, 2, 18}, {3, 3, 3, 2, 43}, {0, 3, 0, 2, 25}, {3, 0, 0, 2, 63},
      {2, 1, 0, 2, 61},  // d 4 -> digit 7, state 4; d 2 -> digit 5
      {0, 0, 3, 2, 11},  // d 1 -> digit 1, state 2; d 1 -> digit 3
      {3, 1, 2, 2, 48},  // d 5 -> digit 6, state 5; d 6 -> digit 0
      // Three bits.
      {5, 3, 6, 3, 400},
      {1, 6, 4, 3, 187},  // d 3 -> 2 (state 2), d 2 -> 7 (state 10), d 4 -> 3
      {7, 0, 0, 3, 511},  // the end of the curve
      // 19 bits, key 2^55 + 2^53 + 11 (octal digits 2, 4, fifteen 0s, 1, 3;
      // inverse walk: states 0, 2, then 9, 7, 4 repeating with d = 5, then
      // 9, 4). Summed from the lowest bit, 11 + 2^53 rounds to 2^53 + 12 and
      // adding 2^55 then rounds the tie up to 2^55 + 2^53 + 16, where a
      // single rounding would give 2^55 + 2^53 + 8.
      {131068, 393216, 524287, 19, 45035996273704976.0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(key_of(c.x, c.y, c.z, c.bits), c.key) << c.x << " " << c.y << " " << c.z << " / " << c.bits;
}

TEST(Hilbert, CurveVisitsEveryCellOnceMovingThroughFaces) {
  for (int l = 1; l <= 3; ++l) {
    const int n = 1 << l;
    const int ncell = n * n * n;
    std::vector<std::int32_t> x, y, z;
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
          x.push_back(i);
          y.push_back(j);
          z.push_back(k);
        }
    std::vector<double> key(ncell);
    hilbert3d(x.data(), y.data(), z.data(), key.data(), l, ncell);
    std::vector<int> at(ncell, -1);  // cell visited at each step
    for (int c = 0; c < ncell; ++c) {
      const double k = key[c];
      ASSERT_TRUE(k >= 0 && k < ncell && k == std::floor(k)) << k;
      ASSERT_EQ(at[int(k)], -1) << "step " << k << " visited twice";
      at[int(k)] = c;
    }
    EXPECT_EQ(at[0], 0);                  // starts at (0, 0, 0)
    EXPECT_EQ(at[ncell - 1], n - 1);      // ends at (n-1, 0, 0)
    for (int s = 1; s < ncell; ++s) {
      const int a = at[s - 1], b = at[s];
      EXPECT_EQ(std::abs(x[a] - x[b]) + std::abs(y[a] - y[b]) + std::abs(z[a] - z[b]), 1)
          << "level " << l << " step " << s;
    }
  }
}

TEST_F(Keys, HilbertPointKeysOnTheFinestLattice) {
  // nlevelmax 1: 4 lattice points per side; boxlen 8 gives a step of 2 user units.
  amr_parameters.nlevelmax = 1;
  amr_parameters.boxlen = 8.0;
  const auto k = keys({{2.5, 4.9, 7.9},       // lattice (1, 2, 3)
                       {0.1, 7.99, 0.2},      // (0, 3, 0)
                       {7.99, 0.0, 1.99},     // (3, 0, 0)
                       // Outside the box the lattice point is clamped.
                       {8.0, -3.0, nan_v},    // (3, 0, 0)
                       {1e300, inf_v, 9.0},   // (3, 3, 3)
                       {nan_v, 2.0, -1e300}}); // (0, 1, 0): d 0 -> 0, state 1; d 2 -> 1
  const double want[] = {18, 25, 63, 63, 43, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(k[i], want[i]) << i;

  // nlevelmax 10: 2048 points per side, 11 bits; the keys run to 8^11 - 1.
  amr_parameters.nlevelmax = 10;
  amr_parameters.boxlen = 1.0;
  const double h = 1.0 / 4096;
  const auto k2 = keys({{h, h, h}, {1.0 - h, h, h}, {h, h, 0.5 - h}, {h, h, 0.5 + h}});
  EXPECT_EQ(k2[0], 0.0);                         // (0, 0, 0)
  EXPECT_EQ(k2[1], std::ldexp(1.0, 33) - 1.0);   // (2047, 0, 0)
  // (0, 0, 1023): top d = 0 gives digit 0 and state 1; then d = 1 in states
  // 1, 6, 7, 1, ... gives digit 7 ten times: the last key of the first octant.
  EXPECT_EQ(k2[2], std::ldexp(1.0, 30) - 1.0);
  // (0, 0, 1024): top d = 1 gives digit 1 and state 2; then d = 0 in states
  // 2, 0, 1, 2, ... gives digit 0: the first key of the second octant.
  EXPECT_EQ(k2[3], std::ldexp(1.0, 30));
}

TEST_F(Keys, PlanarAndAngularPointKeys) {
  set_ordering("planar");
  const auto p = keys({{0.25, 0.9, 0.1}, {0.0, 0.5, 0.5}, {-2.0, 0.0, 0.0}, {1.75, 3.0, 3.0}});
  EXPECT_EQ(p, (std::vector<double>{0.25, 0.0, -2.0, 1.75}));

  // Angular, boxlen 2: azimuth about the axis x = y = 1 from the -y direction,
  // through +x, upper half (z > 1) after the lower one.
  set_ordering("angular");
  amr_parameters.boxlen = 2.0;
  const auto a = keys({{2.0, 1.0, 0.5},    // +x: atan(0) + P1
                       {0.0, 1.0, 0.5},    // -x: atan(-0) + P3
                       {1.0, 1.0, 0.5},    // on the axis: u = 1e-10 > 0
                       {1.0, 1.0, 1.5},    // on the axis, upper half
                       {1.0, 1.0, 1.0},    // z = c is the lower half
                       {2.0, 2.0, 0.5},    // 45 degrees past +x
                       {1.0, 0.0, 0.5},    // -y: the start of the circle
                       {0.0, 0.0, 1.5}});  // 315 degrees, upper half
  EXPECT_EQ(a[0], angular_p1);
  EXPECT_EQ(a[1], angular_p3);
  EXPECT_EQ(a[2], angular_p1);
  EXPECT_EQ(a[3], angular_p1 + angular_p2);
  EXPECT_EQ(a[4], angular_p1);
  constexpr double pi = std::numbers::pi;
  EXPECT_NEAR(a[5], (pi / 4 - 0.5e-10) + 1.5707963705062866, 2e-15);
  EXPECT_NEAR(a[6], 1.5707963705062866 - pi / 2 + 1e-10, 1e-15);
  EXPECT_NEAR(a[7], 4.71238899230957 + (pi / 4 + 0.5e-10) + 6.2831854820251465, 1e-14);
  EXPECT_EQ(angular_p4, 12.566370964050293);
}

TEST_F(Keys, RangeOfTheWholeBox) {
  VecPos x{};
  VecDbl lo{}, hi{};
  x(1, 1) = x(1, 2) = x(1, 3) = 0.5;
  amr_parameters.nlevelmax = 4;
  cmp_minmaxorder(x, lo, hi, 1.0, 1);
  EXPECT_EQ(lo(1), 0.0);
  EXPECT_EQ(hi(1), 32768.0);  // 8^5
  set_ordering("angular");
  cmp_minmaxorder(x, lo, hi, 1.0, 1);
  EXPECT_EQ(lo(1), 0.0);
  EXPECT_EQ(hi(1), 12.566370964050293);
  set_ordering("planar");
  cmp_minmaxorder(x, lo, hi, 1.0, 1);
  EXPECT_EQ(lo(1), 0.0);
  EXPECT_EQ(hi(1), 1.0);
  x(1, 1) = 2.0;
  cmp_minmaxorder(x, lo, hi, 0.5, 1);
  EXPECT_EQ(lo(1), 1.75);
  EXPECT_EQ(hi(1), 2.25);
}

// Every cell of levels 0..nlevelmax: its range is 8^(nlevelmax+1-l) keys wide,
// the ranges of a level tile the key axis, and the range holds the point key
// of every finest-lattice point inside the cell.
TEST_F(Keys, HilbertCellRangesHoldTheirPointKeys) {
  constexpr int lmax = 3;
  amr_parameters.nlevelmax = lmax;
  amr_parameters.boxlen = 2.0;
  constexpr int np = 1 << (lmax + 1);  // finest lattice points per side
  const double step = 2.0 / np;
  std::vector<std::array<double, 3>> pts;
  for (int k = 0; k < np; ++k)
    for (int j = 0; j < np; ++j)
      for (int i = 0; i < np; ++i) pts.push_back({(i + 0.5) * step, (j + 0.5) * step, (k + 0.5) * step});
  const auto pkey = keys(pts);

  for (int l = 0; l <= lmax; ++l) {
    const int n = 1 << l;
    const double dx = 2.0 * std::ldexp(1.0, -l);
    const double width = std::ldexp(1.0, 3 * (lmax + 1 - l));
    std::vector<double> lo(n * n * n), hi(n * n * n);
    for (int c0 = 0; c0 < n * n * n; c0 += nvector) {
      const int nn = std::min(nvector, n * n * n - c0);
      VecPos x{};
      VecDbl a{}, b{};
      for (int q = 1; q <= nn; ++q) {
        const int c = c0 + q - 1;
        x(q, 1) = (c % n + 0.5) * dx;
        x(q, 2) = (c / n % n + 0.5) * dx;
        x(q, 3) = (c / (n * n) + 0.5) * dx;
      }
      cmp_minmaxorder(x, a, b, dx, nn);
      for (int q = 1; q <= nn; ++q) {
        lo[c0 + q - 1] = a(q);
        hi[c0 + q - 1] = b(q);
      }
    }
    std::vector<double> sorted = lo;
    std::sort(sorted.begin(), sorted.end());
    for (int c = 0; c < n * n * n; ++c) {
      EXPECT_EQ(hi[c] - lo[c], width) << "level " << l;
      EXPECT_EQ(sorted[c], c * width) << "level " << l;
    }
    const int shift = lmax + 1 - l;
    for (int p = 0; p < np * np * np; ++p) {
      const int i = (p % np) >> shift, j = (p / np % np) >> shift, k = (p / (np * np)) >> shift;
      const int c = i + n * (j + n * k);
      EXPECT_TRUE(lo[c] <= pkey[p] && pkey[p] < hi[c]) << "level " << l << " point " << p;
    }
  }
}

TEST_F(Keys, AngularCubeRangesHoldTheirPointKeys) {
  set_ordering("angular");
  amr_parameters.boxlen = 1.0;
  // Cubes of side 1/8 that do not straddle the ray where the azimuth wraps
  // from 2pi to 0 (x = c, y < c); the last one touches it from the +x side.
  const double dx = 0.125;
  const std::array<double, 3> centres[] = {{0.8125, 0.3125, 0.1875}, {0.9375, 0.6875, 0.5625},
                                           {0.3125, 0.8125, 0.9375}, {0.1875, 0.0625, 0.4375},
                                           {0.5625, 0.1875, 0.0625}};
  for (const auto& c : centres) {
    VecPos x{};
    VecDbl lo{}, hi{};
    for (int d = 1; d <= 3; ++d) x(1, d) = c[d - 1];
    cmp_minmaxorder(x, lo, hi, dx, 1);
    std::vector<std::array<double, 3>> pts;
    for (double u : {-0.49, -0.2, 0.0, 0.3, 0.49})
      for (double v : {-0.49, 0.1, 0.49})
        pts.push_back({c[0] + u * dx, c[1] + v * dx, c[2] + 0.3 * u * dx});
    for (double k : keys(pts)) EXPECT_TRUE(lo(1) <= k && k <= hi(1)) << k << " in " << lo(1) << " " << hi(1);
  }
}

namespace {

// Domain bounds set by hand; keys are the x coordinate (planar ordering).
class Domains : public Keys {
 protected:
  void set_bounds(std::int32_t ncpu, std::int32_t overload, const std::vector<double>& b) {
    set_ordering("planar");
    amr_parameters.overload = overload;
    amr_commons.ncpu = ncpu;
    amr_commons.ndomain = ncpu * overload;
    ASSERT_EQ(b.size(), std::size_t(amr_commons.ndomain + 1));
    amr_commons.bound_key.resize_bounds(0, amr_commons.ndomain);
    for (std::size_t d = 0; d < b.size(); ++d) amr_commons.bound_key(long(d)) = b[d];
  }
  struct Case {
    double x;
    std::int32_t domain, cpu;
  };
  void check(const std::vector<Case>& cases) {
    VecPos x{};
    VecInt cpu{}, dom{};
    const int nn = int(cases.size());
    for (int i = 1; i <= nn; ++i) {
      x(i, 1) = cases[i - 1].x;
      x(i, 2) = x(i, 3) = 0.5;
    }
    cmp_cpumap(x, cpu, nn);
    cmp_dommap(x, dom, nn);
    for (int i = 1; i <= nn; ++i) {
      EXPECT_EQ(dom(i), cases[i - 1].domain) << "key " << cases[i - 1].x;
      EXPECT_EQ(cpu(i), cases[i - 1].cpu) << "key " << cases[i - 1].x;
    }
  }
};

}  // namespace

TEST_F(Domains, ThreeProcessesOneDomainEach) {
  set_bounds(3, 1, {0.0, 0.25, 0.5, 1.0});
  check({{0.0, 1, 1},     // the lowest bound belongs to domain 1
         {0.1, 1, 1},
         {0.25, 2, 2},    // a key on an inner bound starts the next domain
         {0.4999, 2, 2},
         {0.5, 3, 3},
         {0.9, 3, 3},
         {1.0, 3, 3},     // the top bound matches no domain: the last one
         {-0.1, 3, 3},    // below the lowest bound: also the last domain
         {7.0, 3, 3}});
}

TEST_F(Domains, TwoDomainsPerProcessInterleave) {
  // Domain 3 is empty (coinciding bounds).
  set_bounds(3, 2, {0.0, 0.1, 0.2, 0.2, 0.4, 0.5, 0.6});
  check({{0.05, 1, 1},
         {0.1, 2, 2},
         {0.15, 2, 2},
         {0.2, 4, 1},    // not the empty domain 3
         {0.3, 4, 1},
         {0.45, 5, 2},
         {0.5, 6, 3},
         {0.55, 6, 3},
         {0.6, 6, 3},
         {-1.0, 6, 3},
         {nan_v, 6, 3}}); // a NaN key matches no domain
}

TEST_F(Domains, OneProcessOwnsEverything) {
  set_bounds(1, 1, {0.0, 1.0});
  check({{-5.0, 1, 1}, {0.0, 1, 1}, {0.5, 1, 1}, {1.0, 1, 1}, {5.0, 1, 1}});
}

// Hilbert keys with equal key steps, as at start-up: the owner of every
// finest-lattice point is the one an independent bound search gives.
TEST_F(Domains, HilbertOwnersFollowTheBounds) {
  amr_parameters.nlevelmax = 2;
  amr_parameters.overload = 2;
  amr_commons.ncpu = 3;
  const int ndomain = 6;
  amr_commons.ndomain = ndomain;
  amr_commons.bound_key.resize_bounds(0, ndomain);
  const double top = 512.0;  // 8^3 keys
  for (int d = 0; d < ndomain; ++d) amr_commons.bound_key(d) = 0.0 + (double(d) / ndomain) * top;
  amr_commons.bound_key(ndomain) = top;
  const int n = 8;
  std::vector<int> seen(ndomain + 1, 0);
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j) {
      VecPos x{};
      VecInt cpu{}, dom{};
      for (int i = 1; i <= n; ++i) {
        x(i, 1) = (i - 0.5) / n;
        x(i, 2) = (j + 0.5) / n;
        x(i, 3) = (k + 0.5) / n;
      }
      cmp_cpumap(x, cpu, n);
      cmp_dommap(x, dom, n);
      for (int i = 1; i <= n; ++i) {
        const double key = key_of(i - 1, j, k, 3);
        const double* b = amr_commons.bound_key.data();
        const int d = int(std::upper_bound(b, b + ndomain + 1, key) - b);  // bound(d-1) <= key < bound(d)
        EXPECT_EQ(dom(i), d) << key;
        EXPECT_EQ(cpu(i), (d - 1) % 3 + 1) << key;
        ++seen[d];
      }
    }
  for (int d = 1; d <= ndomain; ++d) EXPECT_GT(seen[d], 80) << d;
}

// The owners of the eight children of a grid, decided for the whole grid
// where its key block lies in one domain, are those of each child alone:
// every grid of levels 1 to 5 (and a band of grids on deep lattices, where
// the keys pass 53 bits and each child takes its own key), under bounds at
// key-block edges and one key off them, at random keys, with empty domains
// and with keys outside every domain, in boxes of side 1 and 3.7.
TEST_F(Domains, ChildOwnersMatchEachChildsOwner) {
  set_ordering("hilbert");
  amr_commons.ncpu = 3;
  amr_parameters.overload = 2;
  const int nd = 6;
  amr_commons.ndomain = nd;
  RandomKeys rnd;
  for (int lmax : {5, 16, 17}) {
    amr_parameters.nlevelmax = lmax;
    const int bits = lmax + 1;  // 2^(lmax+1) lattice points per side
    const double top = std::ldexp(1.0, 3 * bits);
    std::vector<std::vector<double>> tables;
    for (int e : {3, 6, 9, 12}) {  // block edges 8^e / 2^k and one key off
      const double q = std::ldexp(1.0, 3 * std::min(e, bits - 1));
      tables.push_back({0, q, 2 * q, 2 * q, 5 * q + 1, 7 * q - 1, top});
    }
    tables.push_back({0, top / 6, 2 * top / 6, 3 * top / 6, 4 * top / 6, 5 * top / 6, top});
    tables.push_back({top / 9, top / 7, top / 5, top / 3, top / 2, top / 2, top * 0.8});
    for (int t = 0; t < 3; ++t) {
      std::vector<double> b(nd + 1);
      for (double& v : b) v = std::floor(rnd.next() * top);
      std::sort(b.begin(), b.end());
      tables.push_back(b);
    }
    for (double boxlen : {1.0, 3.7}) {
      amr_parameters.boxlen = boxlen;
      for (const auto& b : tables) {
        amr_commons.bound_key.resize_bounds(0, nd);
        for (int d = 0; d <= nd; ++d) amr_commons.bound_key(d) = b[std::size_t(d)];
        for (int l = 1; l <= 5; ++l) {
          // Grids of level l: cells of side h, grids of side 2h. On the deep
          // lattices only the grids of a band along the box diagonal.
          const double h = std::ldexp(1.0, -l);
          const int n = 1 << (l - 1);
          std::vector<std::array<int, 3>> grids;
          for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
              for (int k = 0; k < n; ++k)
                if (lmax == 5 || std::abs(i - j) + std::abs(j - k) <= 1) grids.push_back({i, j, k});
          for (std::size_t g0 = 0; g0 < grids.size(); g0 += nvector) {
            const int nn = int(std::min<std::size_t>(nvector, grids.size() - g0));
            VecPos x[twotondim];
            VecInt got[twotondim], want{};
            for (int ind = 0; ind < twotondim; ++ind)
              for (int i = 1; i <= nn; ++i)
                for (int d = 0; d < 3; ++d) {
                  const double centre = (grids[g0 + i - 1][d] + 0.5) * 2 * h;
                  x[ind](i, d + 1) = (centre + (((ind >> d) & 1) - 0.5) * h) * boxlen;
                }
            cmp_cpumap_children(x, got, nn, amr_commons.bound_key);
            for (int ind = 0; ind < twotondim; ++ind) {
              cmp_cpumap(x[ind], want, nn, amr_commons.bound_key);
              for (int i = 1; i <= nn; ++i)
                ASSERT_EQ(got[ind](i), want(i)) << "lmax " << lmax << " level " << l << " child " << ind + 1
                                                << " bound table from " << b[0];
            }
          }
        }
      }
    }
  }
}

// Start-up refuses an ordering name it does not know and an nlevelmax whose
// lattice overflows 4-byte integers; what fits passes (the run goes on).
// The bisection lookup of a key's domain agrees with a scan of every domain
// (last match, else the last domain) on bounds with empty domains, at and
// between the bounds, outside them and for NaN.
TEST(DomainOfKey, MatchesTheScanOverEveryDomain) {
  const std::vector<std::vector<double>> tables = {
      {0.0, 1.0},
      {0.0, 0.25, 0.5, 0.75, 1.0},
      {0.0, 0.0, 0.3, 0.3, 0.3, 0.9, 1.0, 1.0},
      {-2.0, -1.0, 5.0, 5.0, 64.0},
  };
  for (const auto& b : tables) {
    const auto nd = static_cast<std::int32_t>(b.size()) - 1;
    std::vector<double> keys = {std::numeric_limits<double>::quiet_NaN(), -INFINITY, INFINITY};
    for (double v : b)
      for (double d : {-1e-9, 0.0, 1e-9}) keys.push_back(v + d);
    for (double key : keys) {
      std::int32_t want = nd;
      for (std::int32_t j = 1; j <= nd; ++j)
        if (b[j - 1] <= key && key < b[j]) want = j;
      EXPECT_EQ(domain_of_key(b.data(), nd, key), want) << "key " << key << " of " << nd << " domains";
    }
  }
}

TEST_F(Keys, OrderingLimits) {
  amr_parameters.nlevelmax = 29;
  check_ordering_limits();
  set_ordering("bisection");
  check_ordering_limits();
  set_ordering("planar");
  amr_parameters.nlevelmax = 100;
  check_ordering_limits();
  set_ordering("angular");
  check_ordering_limits();

  set_ordering("hilbert");
  amr_parameters.nlevelmax = 30;
  EXPECT_RUN_ENDS(check_ordering_limits(),
                  "(^|\n) Error: nlevelmax=          30 too large for ordering hilbert; the maximum is          29\n");
  set_ordering("bisection");
  EXPECT_RUN_ENDS(check_ordering_limits(), "too large for ordering bisection; the maximum is          29\n");
  set_ordering("morton");
  amr_parameters.nlevelmax = 5;
  EXPECT_RUN_ENDS(check_ordering_limits(), "(^|\n) Error: unknown ordering morton ");
}
