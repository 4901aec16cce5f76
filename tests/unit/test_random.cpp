// Random streams and the key sort. Reference values were computed with
// Python's exact big integers (x_{n+1} = 44485709377909 * x_n mod 2^48,
// uniform = x_n / 2^48) and IEEE double arithmetic, independently of this code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "amr/random.hpp"
#include "amr/sort.hpp"

namespace korvel {
namespace {

using random_module::defaultseed;

RandomSeed row(const Array2<std::int32_t>& s, int i) { return {s(i, 1), s(i, 2), s(i, 3), s(i, 4)}; }

// Digits of the seed after `draws` calls of ranf on the default seed.
RandomSeed advanced_default(int draws) {
  RandomSeed s = defaultseed;
  double u;
  for (int k = 0; k < draws; ++k) ranf(s, u);
  return s;
}

TEST(Random, RanfDefaultSeedSequence) {
  RandomSeed s = defaultseed;
  double u;
  ranf(s, u);
  EXPECT_EQ(u, 2376.0 / 4096.0 + 595.0 / 16777216.0 + 4041.0 / 68719476736.0 + 3281.0 / 281474976710656.0);
  EXPECT_EQ(u, 0.5801136485795872);
  ranf(s, u);
  EXPECT_EQ(u, 0.9505127349807658);
  ranf(s, u);
  EXPECT_EQ(u, 0.7863714253306036);
}

// The streams a run holds (unset, the default seed and its leap-ahead rows,
// advanced states) pass; zero, even numbers and digits outside base 4096 do
// not.
TEST(Random, ValidSeedsAreOddNumbersInProperDigits) {
  Array2<std::int32_t> seeds;
  rans(7, 0, seeds);
  for (int i = 1; i <= 7; ++i) EXPECT_TRUE(random_seed_valid(row(seeds, i))) << i;
  EXPECT_TRUE(random_seed_valid(advanced_default(1000)));
  EXPECT_TRUE(random_seed_valid({-1, -1, -1, -1}));
  EXPECT_TRUE(random_seed_valid({1, 0, 0, 0}));
  EXPECT_TRUE(random_seed_valid({4095, 4095, 4095, 4095}));
  for (const RandomSeed& s : {RandomSeed{0, 0, 0, 0}, RandomSeed{0, 0, 0, 2048}, RandomSeed{2, 1, 1, 1},
                              RandomSeed{1, 4096, 0, 0}, RandomSeed{1, 0, -3, 0}, RandomSeed{-2, 0, 0, 0}})
    EXPECT_FALSE(random_seed_valid(s)) << s[0] << " " << s[1] << " " << s[2] << " " << s[3];
  // Zero is a fixed point: every uniform deviate of it is 0.
  RandomSeed zero{0, 0, 0, 0};
  double u = 1.0;
  for (int k = 0; k < 3; ++k) {
    ranf(zero, u);
    EXPECT_EQ(u, 0.0);
  }
}

TEST(Random, LeapAheadStreams) {
  // K = floor(2^46 / 5) = 14073748835532 (n' = 5 for four streams).
  RandomSeed k;
  ranfk(5, k);
  EXPECT_EQ(k, (RandomSeed{3276, 3276, 3276, 204}));

  // pow(44485709377909, 14073748835532, 2**48) = 222880486924689, and rows
  // 2..4 are that power times the previous row mod 2^48 (Python big integers).
  std::array<std::int32_t, 48> bits{};
  ranfkbinary(k, bits);
  RandomSeed atothek;
  ranfatok(random_module::multiplier, bits, atothek);
  EXPECT_EQ(atothek, (RandomSeed{401, 1026, 1384, 3243}));

  Array2<std::int32_t> s;
  rans(4, 0, s);
  ASSERT_EQ(s.size(1), 4);
  EXPECT_EQ(row(s, 1), defaultseed);
  EXPECT_EQ(row(s, 2), (RandomSeed{865, 2236, 1598, 1332}));
  EXPECT_EQ(row(s, 3), (RandomSeed{2801, 2450, 3761, 1291}));
  EXPECT_EQ(row(s, 4), (RandomSeed{897, 2214, 2298, 1904}));

  rans(1, 0, s);
  ASSERT_EQ(s.size(1), 1);
  EXPECT_EQ(row(s, 1), defaultseed);
}

TEST(Random, StartValues) {
  Array2<std::int32_t> s;
  rans(1, -7, s);
  EXPECT_EQ(row(s, 1), (RandomSeed{7, 0, 0, 0}));
  // |-2^31| has no 4-byte digit; the same number is 128 * 4096^2.
  rans(1, std::numeric_limits<std::int32_t>::min(), s);
  EXPECT_EQ(row(s, 1), (RandomSeed{0, 0, 128, 0}));

  // 2e9 as the first digit: its products with 12-bit digits need 64 bits.
  // Rows from Python: r_{i+1} = 222880486924689 * r_i mod 2^48, r_1 = 2e9.
  rans(4, 2000000000, s);
  EXPECT_EQ(row(s, 1), (RandomSeed{2000000000, 0, 0, 0}));
  EXPECT_EQ(row(s, 2), (RandomSeed{1024, 1741, 1645, 1106}));
  EXPECT_EQ(row(s, 3), (RandomSeed{1024, 3969, 1025, 2371}));
  EXPECT_EQ(row(s, 4), (RandomSeed{1024, 373, 2840, 253}));

  // ranf on that seed: 2e9 / 2^48, then (a * 2e9 mod 2^48) / 2^48.
  RandomSeed r = row(s, 1);
  double u;
  ranf(r, u);
  EXPECT_EQ(u, 2000000000.0 / 281474976710656.0);
  EXPECT_EQ(r, (RandomSeed{1024, 3338, 786, 1786}));
  ranf(r, u);
  EXPECT_EQ(u, 0.43608205407872447);
}

TEST(Random, GaussdevCacheIsSharedBetweenSeeds) {
  random_state.igauss = 0;
  // Polar method on the first two default-seed uniforms (0 < r < 1 at once).
  const double q1 = 2 * 0.5801136485795872 - 1, q2 = 2 * 0.9505127349807658 - 1;
  const double r = q1 * q1 + q2 * q2;
  const double fac = std::sqrt(-2 * std::log(r) / r);

  RandomSeed s1 = defaultseed, s2 = {12, 34, 56, 78};
  const RandomSeed s2_before = s2;
  double g;
  gaussdev(s1, g);
  EXPECT_DOUBLE_EQ(g, q2 * fac);
  EXPECT_EQ(s1, advanced_default(2));
  gaussdev(s2, g);  // the spare of the first call; s2 is not touched
  EXPECT_DOUBLE_EQ(g, q1 * fac);
  EXPECT_EQ(s2, s2_before);
  EXPECT_EQ(random_state.igauss, 0);
  gaussdev(s2, g);  // cache empty: draws again
  EXPECT_NE(s2, s2_before);
  EXPECT_EQ(random_state.igauss, 1);
}

TEST(Random, PoissdevBranches) {
  random_state.igauss = 0;
  std::int32_t n = -1;
  RandomSeed s = defaultseed;
  poissdev(s, 0.0, n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(s, advanced_default(1));

  // Mean 10, inversion with u = 0.5801136485795872: the Poisson(10) CDF is
  // 0.4579 at 9 and 0.5830 at 10.
  s = defaultseed;
  poissdev(s, 10.0, n);
  EXPECT_EQ(n, 10);
  EXPECT_EQ(s, advanced_default(1));

  // Mean 10.5, normal approximation: x = sqrt(10.5) * 0.586302567257325 + 10
  // = 11.8998 -> 12 (inversion would give 11); two uniforms drawn.
  s = defaultseed;
  poissdev(s, 10.5, n);
  EXPECT_EQ(n, 12);
  EXPECT_EQ(s, advanced_default(2));
  EXPECT_EQ(random_state.igauss, 1);

  // Means beyond the 4-byte range clamp to its largest value.
  for (double mean : {3e9, 1e12, 1e300}) {
    random_state.igauss = 0;
    s = defaultseed;
    poissdev(s, mean, n);
    EXPECT_EQ(n, std::numeric_limits<std::int32_t>::max()) << mean;
  }
}

TEST(Random, ParityHelpers) {
  EXPECT_EQ(iranfeven(4), 1);
  EXPECT_EQ(iranfeven(5), 0);
  EXPECT_EQ(iranfodd(5), 1);
  EXPECT_EQ(iranfodd(0), 0);
}

// Sorted ascending, order a permutation, and list(k) == original(order(k)).
void expect_sorted_permutation(const std::vector<double>& orig, const Array1<double>& list,
                               const Array1<std::int32_t>& order, std::int32_t n) {
  std::vector<int> seen(n + 1, 0);
  for (std::int32_t k = 1; k <= n; ++k) {
    ASSERT_GE(order(k), 1);
    ASSERT_LE(order(k), n);
    ++seen[order(k)];
    const double o = orig[order(k) - 1];
    if (std::isnan(o)) EXPECT_TRUE(std::isnan(list(k))) << k;
    else EXPECT_EQ(list(k), o) << k;
    if (k > 1 && !std::isnan(list(k))) {
      EXPECT_FALSE(std::isnan(list(k - 1))) << "number after NaN at " << k;
      EXPECT_LE(list(k - 1), list(k)) << k;
    }
  }
  for (std::int32_t k = 1; k <= n; ++k) EXPECT_EQ(seen[k], 1) << k;
}

Array1<double> to_array(const std::vector<double>& v) {
  Array1<double> a(static_cast<long>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) a(static_cast<long>(i) + 1) = v[i];
  return a;
}

TEST(Sort, EmptyAndSingle) {
  Array1<double> list(1);
  Array1<std::int32_t> order(1);
  list(1) = 3.5;
  order(1) = 99;
  quick_sort(list, order, 0);
  EXPECT_EQ(list(1), 3.5);
  quick_sort(list, order, 1);
  EXPECT_EQ(list(1), 3.5);
  EXPECT_EQ(order(1), 1);
}

TEST(Sort, EqualKeysAreNotExchanged) {
  // Seven equal keys go through one partition: every scan stops at once, so
  // the pairs (1,7), (2,6), (3,5) are exchanged; the short ranges left keep
  // their equal keys in place.
  Array1<double> list(7, 1, 2.0);
  Array1<std::int32_t> order(7);
  quick_sort(list, order, 7);
  expect_sorted_permutation(std::vector<double>(7, 2.0), list, order, 7);
  for (int k = 1; k <= 7; ++k) EXPECT_EQ(order(k), 8 - k);
  // Short range: order stays the identity.
  Array1<double> shortlist(5, 1, 2.0);
  Array1<std::int32_t> shortorder(5);
  quick_sort_dp(shortlist, shortorder, 5);
  for (int k = 1; k <= 5; ++k) EXPECT_EQ(shortorder(k), k);
}

TEST(Sort, RandomKeysWithDuplicates) {
  RandomSeed s = defaultseed;
  for (std::int32_t n : {2, 6, 7, 13, 100, 1000}) {
    std::vector<double> orig(n);
    double u;
    for (auto& v : orig) {
      ranf(s, u);
      v = std::floor(u * n / 3);  // many duplicates
    }
    Array1<double> list = to_array(orig);
    Array1<std::int32_t> order(n);
    quick_sort(list, order, n);
    expect_sorted_permutation(orig, list, order, n);
    std::vector<double> want = orig;
    std::sort(want.begin(), want.end());
    for (std::int32_t k = 1; k <= n; ++k) EXPECT_EQ(list(k), want[k - 1]);
  }
}

TEST(Sort, NanKeysSortLast) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN as the first pivot (position (1+n)/2), among duplicates and infinities.
  std::vector<double> orig = {5, 1, nan, -2, 7, 3, nan, 8, 0, -1, nan, 4, 2, -INFINITY, INFINITY, 6, 1};
  orig[(1 + orig.size()) / 2 - 1] = nan;
  const auto n = static_cast<std::int32_t>(orig.size());
  Array1<double> list = to_array(orig);
  Array1<std::int32_t> order(n);
  quick_sort(list, order, n);
  expect_sorted_permutation(orig, list, order, n);
  const auto nnan = std::count_if(orig.begin(), orig.end(), [](double v) { return std::isnan(v); });
  for (std::int32_t k = n - static_cast<std::int32_t>(nnan) + 1; k <= n; ++k) EXPECT_TRUE(std::isnan(list(k)));

  std::vector<double> allnan(40, nan);
  Array1<double> l2 = to_array(allnan);
  Array1<std::int32_t> o2(40);
  quick_sort_dp(l2.data(), o2.data(), 40);
  expect_sorted_permutation(allnan, l2, o2, 40);
}

// The keys made distinct and shuffled: the key sort gives the same values
// and the same order as the comparison sort.
void expect_distinct_keys_sort_as_quick_sort(std::vector<double> orig) {
  std::sort(orig.begin(), orig.end());
  orig.erase(std::unique(orig.begin(), orig.end()), orig.end());
  RandomSeed t = defaultseed;
  double u;
  for (std::size_t i = orig.size(); i > 1; --i) {
    ranf(t, u);
    std::swap(orig[i - 1], orig[std::min(i - 1, static_cast<std::size_t>(u * double(i)))]);
  }
  const auto n = static_cast<std::int32_t>(orig.size());
  Array1<double> a = to_array(orig), b = to_array(orig);
  Array1<std::int32_t> oa(n), ob(n);
  quick_sort(a, oa, n);
  sort_keys(b.data(), ob.data(), n);
  for (std::int32_t k = 1; k <= n; ++k) {
    ASSERT_EQ(a(k), b(k)) << k;
    ASSERT_EQ(oa(k), ob(k)) << k;
  }
}

// The key sort of the load balance gives quick_sort's result for distinct
// keys, and a total order (NaN last, ties by position) otherwise.
TEST(Sort, KeySortMatchesQuickSort) {
  RandomSeed s = defaultseed;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::int32_t n : {1, 2, 7, 100, 5000}) {
    std::vector<double> orig(n);
    double u;
    for (std::int32_t i = 0; i < n; ++i) {
      ranf(s, u);
      orig[i] = u + i * 1e-9;  // distinct
    }
    Array1<double> a = to_array(orig), b = to_array(orig);
    Array1<std::int32_t> oa(n), ob(n);
    quick_sort(a, oa, n);
    sort_keys(b.data(), ob.data(), n);
    for (std::int32_t k = 1; k <= n; ++k) {
      EXPECT_EQ(a(k), b(k));
      EXPECT_EQ(oa(k), ob(k));
    }
  }
  // Distinct keys of both signs over many magnitudes (every digit of the
  // bit patterns differs somewhere), as Hilbert keys up to 2^60 and beyond.
  {
    std::vector<double> orig;
    double u;
    for (int i = 0; i < 3000; ++i) {
      ranf(s, u);
      const double v = std::ldexp(u + 1.0, (i % 140) - 70);
      orig.push_back(i % 3 == 0 ? -v : v);
      orig.push_back(std::floor(u * 0x1p60) + i);
    }
    for (double v : {0.0, double(INFINITY), -double(INFINITY), 5e-324, -5e-324, 0x1p-1022}) orig.push_back(v);
    expect_distinct_keys_sort_as_quick_sort(orig);
  }
  // Whole-number keys up to 2^53 (as Hilbert keys are), distinct.
  {
    std::vector<double> orig;
    double u;
    for (int i = 0; i < 4000; ++i) {
      ranf(s, u);
      orig.push_back(std::ldexp(std::floor(u * 0x1p30), (i % 23)) + double(i % 5));
    }
    for (double v : {0.0, 0x1p53, 0x1p53 - 1}) orig.push_back(v);
    expect_distinct_keys_sort_as_quick_sort(orig);
  }
  // Whole numbers with ties (0 and -0 too) keep their positions.
  {
    const std::vector<double> orig = {7, 0.0, 3, -0.0, 7, 0x1p52, 3, 0.0};
    const auto n = static_cast<std::int32_t>(orig.size());
    Array1<double> l = to_array(orig);
    Array1<std::int32_t> o(n);
    sort_keys(l.data(), o.data(), n);
    const std::int32_t want[] = {2, 4, 8, 3, 7, 1, 5, 6};
    for (std::int32_t k = 1; k <= n; ++k) EXPECT_EQ(o(k), want[k - 1]) << k;
  }
  // Ties: NaNs (of either sign) after +infinity, -0 equal to 0, by position.
  std::vector<double> orig = {3, nan, 1, 3, -nan, -INFINITY, 2, 0.0, INFINITY, -0.0};
  const auto n = static_cast<std::int32_t>(orig.size());
  Array1<double> l = to_array(orig);
  Array1<std::int32_t> o(n);
  sort_keys(l.data(), o.data(), n);
  expect_sorted_permutation(orig, l, o, n);
  const std::int32_t want[] = {6, 8, 10, 3, 7, 1, 4, 9, 2, 5};
  for (std::int32_t k = 1; k <= n; ++k) EXPECT_EQ(o(k), want[k - 1]) << k;
  EXPECT_TRUE(std::signbit(l(3)));  // the values move with their positions
}

// Crossings found along the stably sorted keys, one cell at a time.
void reference_crossings(const std::vector<double>& keys, const std::vector<std::int64_t>& cost, double start,
                         const std::vector<double>& level, std::vector<double>& key_at, std::vector<bool>& found) {
  std::vector<std::size_t> idx(keys.size());
  for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  auto nan_last = [](double x, double y) { return std::isnan(x) ? false : (std::isnan(y) ? true : x < y); };
  std::stable_sort(idx.begin(), idx.end(), [&](std::size_t i, std::size_t j) { return nan_last(keys[i], keys[j]); });
  key_at.assign(level.size(), 0.0);
  found.assign(level.size(), false);
  double c = start;
  std::size_t t = 0;
  for (std::size_t i : idx) {
    c += double(cost[i]);
    while (t < level.size() && c > level[t]) {
      key_at[t] = keys[i];
      found[t++] = true;
    }
  }
}

void expect_crossings_as_sorted(const std::vector<double>& keys, const std::vector<std::int64_t>& cost,
                                double start, const std::vector<double>& level) {
  std::vector<double> want_key;
  std::vector<bool> want_found;
  reference_crossings(keys, cost, start, level, want_key, want_found);
  std::vector<double> key_at(level.size(), -1.0);
  std::unique_ptr<bool[]> found(new bool[level.size() + 1]);
  cost_crossings(keys.data(), cost.data(), std::int32_t(keys.size()), start, level.data(), int(level.size()),
                 key_at.data(), found.get());
  for (std::size_t t = 0; t < level.size(); ++t) {
    ASSERT_EQ(found[t], want_found[t]) << "level " << t << " = " << level[t];
    if (!want_found[t]) continue;
    // Bit for bit: -0 and 0 are told apart, a NaN is the list's NaN.
    EXPECT_EQ(std::memcmp(&key_at[t], &want_key[t], sizeof(double)), 0)
        << "level " << t << " = " << level[t] << ": " << key_at[t] << " against " << want_key[t];
  }
}

TEST(Sort, CostCrossingsMatchTheSortedWalk) {
  RandomSeed s = defaultseed;
  double u;
  // Hilbert-like whole keys with many ties and zero costs (coarse cells),
  // several targets per call and targets exactly on partial sums.
  for (int n : {1, 5, 300, 20000}) {
    std::vector<double> keys(n);
    std::vector<std::int64_t> cost(n);
    std::int64_t total = 0;
    for (int i = 0; i < n; ++i) {
      ranf(s, u);
      keys[i] = std::floor(u * (i % 2 ? 0x1p30 : 64.0));
      ranf(s, u);
      cost[i] = i % 7 == 0 ? 0 : 80 + std::int64_t(u * 40);
      total += cost[i];
    }
    const double start = 1000.0;
    std::vector<double> level;
    for (int t = 0; t <= 9; ++t) level.push_back(start + double(total) * t / 9.0);
    level.push_back(start + double(cost[0] + cost[n - 1]));  // unsorted on purpose below
    std::sort(level.begin(), level.end());
    expect_crossings_as_sorted(keys, cost, start, level);
  }
  // Long runs of equal keys, split in list order.
  {
    std::vector<double> keys;
    std::vector<std::int64_t> cost;
    for (int i = 0; i < 3000; ++i) {
      keys.push_back(double(2 - i % 3));
      cost.push_back(1 + i % 4);
    }
    expect_crossings_as_sorted(keys, cost, 0.0, {0.0, 1.0, 1000.5, 2500.0, 2501.0, 5000.0, 7499.0, 7500.0});
  }
  // One cell costing more than several shares crosses them all; levels at or
  // above the total are never crossed.
  expect_crossings_as_sorted({5, 3, 9, 3}, {1, 2, 100, 4}, 0.0, {0.0, 2.0, 7.0, 8.0, 50.0, 107.0, 200.0});
  // Keys that are not whole numbers, of both signs, with -0 and 0 tied in
  // list order, infinities and NaN last.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  expect_crossings_as_sorted({0.5, -0.0, 0.0, -2.25, INFINITY, nan, -INFINITY, 0.0, 1e300},
                             {3, 1, 1, 2, 5, 7, 1, 1, 4}, 10.0, {10.0, 12.0, 13.0, 14.0, 17.0, 21.0, 26.0, 34.0});
  // Keys spread over every digit of the bit patterns.
  {
    std::vector<double> keys;
    std::vector<std::int64_t> cost;
    for (int i = 0; i < 5000; ++i) {
      ranf(s, u);
      keys.push_back(std::ldexp(u + 1.0, (i % 140) - 70) * (i % 3 ? 1 : -1));
      cost.push_back(1 + i % 5);
    }
    std::vector<double> level;
    for (int t = 1; t < 40; ++t) level.push_back(37.5 * t * t);
    expect_crossings_as_sorted(keys, cost, 0.0, level);
  }
}

}  // namespace
}  // namespace korvel
