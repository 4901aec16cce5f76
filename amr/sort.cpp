#include "amr/sort.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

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
  std::vector<std::uint64_t> k(m), k2(m);
  std::vector<std::int32_t> o(m), o2(m);
  // Keys that are whole numbers from 0 to 2^53 (Hilbert keys) sort as those
  // integers, which have fewer digits; any other key list by its image.
  bool whole = true;
  for (std::size_t i = 0; i < m && whole; ++i) {
    const double x = list[i];
    whole = x >= 0.0 && x <= 0x1p53 && x == std::floor(x);
  }
  std::uint64_t all_or = 0, all_and = ~std::uint64_t(0);
  for (std::size_t i = 0; i < m; ++i) {
    k[i] = whole ? static_cast<std::uint64_t>(list[i]) : ordered_bits(list[i]);
    o[i] = static_cast<std::int32_t>(i);
    all_or |= k[i];
    all_and &= k[i];
  }
  std::vector<std::size_t> count(nbucket);
  for (int shift = 0; shift < 64; shift += digit_bits) {
    const std::uint64_t mask = (nbucket - 1) << shift;
    if ((all_or & mask) == (all_and & mask)) continue;
    std::fill(count.begin(), count.end(), 0);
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
    k.swap(k2);
    o.swap(o2);
  }
  std::vector<double> sorted(m);
  for (std::size_t i = 0; i < m; ++i) sorted[i] = list[o[i]];
  for (std::size_t i = 0; i < m; ++i) {
    list[i] = sorted[i];
    order[i] = o[i] + 1;
  }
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
