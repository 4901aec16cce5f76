// In-place ascending sort of 8-byte real keys that also returns the
// permutation: order(k) is the position, before sorting, of the key now at k.
// Not stable. Keys that are not numbers sort after every number.
#pragma once

#include <cstdint>

#include "util/farray.hpp"

namespace korvel {

// Sorts list(1..n) and fills order(1..n); both arrays hold at least n entries.
void quick_sort(Array1<double>& list, Array1<std::int32_t>& order, std::int32_t n);
void quick_sort(double* list, std::int32_t* order, std::int32_t n);

// The same sort under the name the load balancer and the clump finder use.
inline void quick_sort_dp(Array1<double>& list, Array1<std::int32_t>& order, std::int32_t n) {
  quick_sort(list, order, n);
}
inline void quick_sort_dp(double* list, std::int32_t* order, std::int32_t n) { quick_sort(list, order, n); }

// The same result as quick_sort for distinct keys (the permutation is then
// unique), by a stable radix sort in linear time; equal keys (0 and -0, any
// two NaNs) keep their order. For the long key lists of the load balance.
void sort_keys(double* list, std::int32_t* order, std::int32_t n);

// Where a running cost sum crosses given levels, with the keys taken in the
// order sort_keys leaves them, without sorting: for each of the nlevel
// non-decreasing levels, key_at is the first key at which start plus the
// sum of the costs so far exceeds the level (found false when the total
// never does). The same keys as summing along the sorted list, provided
// every partial sum is a whole number below 2^53 (then exact in any order).
void cost_crossings(const double* keys, const std::int64_t* cost, std::int32_t n, double start,
                    const double* level, int nlevel, double* key_at, bool* found);

}  // namespace korvel
