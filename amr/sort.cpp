#include "amr/sort.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "amr/amr_commons.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

namespace {

// Comparisons in a total order with NaN above every number. Without it a
// NaN pivot stops neither scan of the partition and both run off the range.
// For keys without NaN these are the plain comparisons.
inline bool key_ge(double x, double p) { return std::isnan(x) || (!std::isnan(p) && x >= p); }
inline bool key_le(double x, double p) { return std::isnan(p) || (!std::isnan(x) && x <= p); }
inline bool key_gt(double x, double y) { return !key_le(x, y); }

// Logical indices are 1-based: entry i lives at list[i - 1].
struct Sorter {
  double* list;
  std::int32_t* order;

  double& key(std::int32_t i) { return list[i - 1]; }
  void exchange(std::int32_t i, std::int32_t j) {
    std::swap(list[i - 1], list[j - 1]);
    std::swap(order[i - 1], order[j - 1]);
  }

  void sort(std::int32_t left, std::int32_t right) {
    // Hoare partition; the smaller part recurses and the larger one loops,
    // which keeps the stack shallow without changing the result.
    while (right - left >= 6) {
      const double pivot = key((left + right) / 2);
      std::int32_t i = left - 1, j = right + 1;
      for (;;) {
        do ++i; while (!key_ge(key(i), pivot));
        do --j; while (!key_le(key(j), pivot));
        if (i >= j) break;
        exchange(i, j);
      }
      if (i == j) ++i;
      if (j - left < right - i) {
        if (left < j) sort(left, j);
        left = i;
      } else {
        if (i < right) sort(i, right);
        right = j;
      }
    }
    // Short ranges: exchange sort; equal keys stay where they are.
    for (std::int32_t i = left; i < right; ++i)
      for (std::int32_t j = i + 1; j <= right; ++j)
        if (key_gt(key(i), key(j))) exchange(i, j);
  }
};

}  // namespace

void quick_sort(double* list, std::int32_t* order, std::int32_t n) {
  for (std::int32_t i = 1; i <= n; ++i) order[i - 1] = i;
  if (n < 2) return;
  Sorter{list, order}.sort(1, n);
}

namespace {

// Unsigned image of a key whose order is the total order of key_le: -0 and 0
// map alike, every NaN above +infinity and equal to every other NaN.
inline std::uint64_t ordered_bits(double x) {
  if (std::isnan(x)) return ~std::uint64_t(0);
  if (x == 0.0) x = 0.0;
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return (u >> 63) ? ~u : u | (std::uint64_t(1) << 63);
}

template <class T>
T* at_least(std::vector<T>& v, std::size_t m) {
  if (v.size() < m) v.resize(m);
  return v.data();
}

// Unsigned images img[i] of the m keys, in the order of the keys, with their
// positions pos[i] = i and the bits every image has (all_and) or any has
// (all_or). Keys that are whole numbers from 0 to 2^53 (Hilbert keys) map to
// those integers, which have fewer digits; any other key list by
// ordered_bits.
void key_images(const double* keys, std::size_t m, std::uint64_t* img, std::int32_t* pos, std::uint64_t& all_or,
                std::uint64_t& all_and) {
  bool whole = true;
  for (std::size_t i = 0; i < m && whole; ++i) {
    const double x = keys[i];
    whole = x >= 0.0 && x <= 0x1p53 && x == std::floor(x);
  }
  all_or = 0;
  all_and = ~std::uint64_t(0);
  for (std::size_t i = 0; i < m; ++i) {
    img[i] = whole ? static_cast<std::uint64_t>(keys[i]) : ordered_bits(keys[i]);
    pos[i] = static_cast<std::int32_t>(i);
    all_or |= img[i];
    all_and &= img[i];
  }
}

}  // namespace

void sort_keys(double* list, std::int32_t* order, std::int32_t n) {
  if (n <= 0) return;
  // Least-significant-digit radix sort (Knuth 1998, TAOCP vol. 3, 5.2.5) on
  // the ordered images, 11 bits per pass. Each pass is stable, so equal keys
  // keep their positions and the permutation is that of quick_sort for
  // distinct keys. A digit that every key shares needs no pass.
  constexpr int digit_bits = 11;
  constexpr std::size_t nbucket = std::size_t(1) << digit_bits;
  const std::size_t m = static_cast<std::size_t>(n);
  // Work arrays kept between calls: a balance sorts about as many keys each
  // time, and fresh arrays would be zeroed and faulted in anew.
  auto& work = amr_commons.work.sort;
  std::uint64_t* k = at_least(work.k, m);
  std::uint64_t* k2 = at_least(work.k2, m);
  std::int32_t* o = at_least(work.o, m);
  std::int32_t* o2 = at_least(work.o2, m);
  std::size_t* count = at_least(work.count, nbucket);
  std::uint64_t all_or = 0, all_and = 0;
  key_images(list, m, k, o, all_or, all_and);
  for (int shift = 0; shift < 64; shift += digit_bits) {
    const std::uint64_t mask = (nbucket - 1) << shift;
    if ((all_or & mask) == (all_and & mask)) continue;
    std::fill(count, count + nbucket, 0);
    for (std::size_t i = 0; i < m; ++i) ++count[(k[i] >> shift) & (nbucket - 1)];
    std::size_t sum = 0;
    for (std::size_t b = 0; b < nbucket; ++b) {
      const std::size_t c = count[b];
      count[b] = sum;
      sum += c;
    }
    for (std::size_t i = 0; i < m; ++i) {
      const std::size_t to = count[(k[i] >> shift) & (nbucket - 1)]++;
      k2[to] = k[i];
      o2[to] = o[i];
    }
    std::swap(k, k2);
    std::swap(o, o2);
  }
  double* sorted = at_least(work.sorted, m);
  for (std::size_t i = 0; i < m; ++i) sorted[i] = list[o[i]];
  for (std::size_t i = 0; i < m; ++i) {
    list[i] = sorted[i];
    order[i] = o[i] + 1;
  }
}

namespace {

// One level of cost_crossings: the candidates cand[0..m) (positions in list
// order) hold every key whose image agrees with the crossing keys of
// targets [t0, t1) above bit shift + digit_bits; base is the running sum
// before the first of them.
struct CrossingSearch {
  static constexpr int digit_bits = 11;
  static constexpr std::size_t nbucket = std::size_t(1) << digit_bits;
  const std::uint64_t* img;
  const double* keys;
  const std::int64_t* cost;
  const double* level;
  double* key_at;
  bool* found;
  std::vector<std::int32_t> part;

  void search(std::int32_t* cand, std::size_t m, int shift, double base, int t0, int t1) {
    // Few candidates are cheaper to sort (stably, so that equal images stay
    // in list order) than to split digit by digit.
    constexpr std::size_t few = 256;
    if (shift >= 0 && m <= few) {
      std::stable_sort(cand, cand + m, [&](std::int32_t i, std::int32_t j) { return img[i] < img[j]; });
      shift = -1;
    }
    if (shift < 0) {
      // In sorted order (equal images in list order, as the stable sort
      // leaves them).
      double c = base;
      int t = t0;
      for (std::size_t i = 0; i < m && t < t1; ++i) {
        c += double(cost[cand[i]]);
        while (t < t1 && c > level[t]) {
          key_at[t] = keys[cand[i]];
          found[t++] = true;
        }
      }
      return;
    }
    std::vector<std::int64_t> weight(nbucket, 0);
    std::vector<std::size_t> start(nbucket + 1, 0);
    for (std::size_t i = 0; i < m; ++i) {
      const std::size_t b = (img[cand[i]] >> shift) & (nbucket - 1);
      weight[b] += cost[cand[i]];
      ++start[b + 1];
    }
    for (std::size_t b = 0; b < nbucket; ++b) start[b + 1] += start[b];
    // The bucket of each target: the first whose running sum exceeds it.
    // Targets rise, so their buckets do too.
    std::vector<std::pair<std::size_t, double>> hits;  // (bucket, base before it) per target
    std::size_t b = 0;
    double below = base;
    for (int t = t0; t < t1; ++t) {
      while (b < nbucket && !(below + double(weight[b]) > level[t])) below += double(weight[b++]);
      hits.emplace_back(b, below);
    }
    // The candidates of the buckets that hold a crossing, each bucket's in
    // list order and the buckets one after another, replace the list; each
    // is then searched on the next digit.
    std::vector<std::int64_t> at(nbucket, -1);
    std::size_t kept = 0;
    for (const auto& h : hits)
      if (h.first < nbucket && at[h.first] < 0) {
        at[h.first] = std::int64_t(kept);
        kept += start[h.first + 1] - start[h.first];
      }
    if (part.size() < kept) part.resize(kept);
    for (std::size_t i = 0; i < m; ++i) {
      std::int64_t& to = at[(img[cand[i]] >> shift) & (nbucket - 1)];
      if (to >= 0) part[std::size_t(to++)] = cand[i];
    }
    std::copy(part.begin(), part.begin() + std::ptrdiff_t(kept), cand);
    std::size_t first = 0;
    for (int t = t0; t < t1;) {
      const auto [hb, hbase] = hits[std::size_t(t - t0)];
      int u = t + 1;
      while (u < t1 && hits[std::size_t(u - t0)].first == hb) ++u;
      if (hb < nbucket) {
        const std::size_t size = start[hb + 1] - start[hb];
        search(cand + first, size, shift - digit_bits, hbase, t, u);
        first += size;
      }
      t = u;
    }
  }
};

}  // namespace

void cost_crossings(const double* keys, const std::int64_t* cost, std::int32_t n, double start,
                    const double* level, int nlevel, double* key_at, bool* found) {
  for (int t = 0; t < nlevel; ++t) found[t] = false;
  if (n <= 0 || nlevel <= 0) return;
  const std::size_t m = static_cast<std::size_t>(n);
  auto& work = amr_commons.work.sort;
  std::uint64_t* img = at_least(work.img, m);
  std::int32_t* cand = at_least(work.cand, m);
  std::uint64_t all_or = 0, all_and = 0;
  key_images(keys, m, img, cand, all_or, all_and);
  // Digits from the highest one in which keys differ down to bit 0.
  const std::uint64_t differ = all_or ^ all_and;
  int top = -1;
  for (int bit = 63; bit >= 0; --bit)
    if ((differ >> bit) & 1) {
      top = bit;
      break;
    }
  const int shift = top < 0 ? -1 : (top / CrossingSearch::digit_bits) * CrossingSearch::digit_bits;
  CrossingSearch search{img, keys, cost, level, key_at, found, {}};
  search.search(cand, m, shift, start, 0, nlevel);
}

void quick_sort(Array1<double>& list, Array1<std::int32_t>& order, std::int32_t n) {
  if (n > list.size() || n > order.size()) {
    log_all("quick_sort: " + std::to_string(n) + " keys asked, arrays hold " + std::to_string(list.size()) +
            " and " + std::to_string(order.size()));
    abort_run();
  }
  quick_sort(list.data(), order.data(), n);
}

}  // namespace korvel
