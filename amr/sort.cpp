#include "amr/sort.hpp"

#include <algorithm>
#include <cmath>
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

void sort_keys(double* list, std::int32_t* order, std::int32_t n) {
  if (n <= 0) return;
  std::vector<std::pair<double, std::int32_t>> v(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) v[i] = {list[i], i + 1};
  std::sort(v.begin(), v.end(), [](const auto& x, const auto& y) {
    if (key_gt(x.first, y.first)) return false;
    if (key_gt(y.first, x.first)) return true;
    return x.second < y.second;
  });
  for (std::int32_t i = 0; i < n; ++i) {
    list[i] = v[i].first;
    order[i] = v[i].second;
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
