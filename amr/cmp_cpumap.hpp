// Domains and the owner of a position. With a key ordering the key axis is cut
// into ndomain = ncpu * overload domains by bound_key; domain d holds the keys
// bound_key(d-1) <= key < bound_key(d) and belongs to process mod(d-1, ncpu) + 1.
// With the bisection ordering the bisection tree decides.
#pragma once

#include <algorithm>
#include <cstdint>

#include "amr/vectors.hpp"
#include "util/farray.hpp"

namespace korvel {

// Slot of a key among the non-decreasing bounds b[0..nd]: how many of them
// are at or below it, found by bisection (keys in one slot lie between the
// same two bounds).
inline std::int32_t key_slot(const double* b, std::int32_t nd, double key) {
  return static_cast<std::int32_t>(std::upper_bound(b, b + nd + 1, key) - b);
}
// Domain of the keys of slot u: the d with b[d-1] <= key < b[d]; a key in no
// domain (below b[0], at or above b[nd], or NaN) belongs to the last one, nd.
inline std::int32_t slot_domain(std::int32_t u, std::int32_t nd) { return u >= 1 && u <= nd ? u : nd; }
// Domain of a key under the bounds b[0..nd].
inline std::int32_t domain_of_key(const double* b, std::int32_t nd, double key) {
  return slot_domain(key_slot(b, nd, key), nd);
}

// Owning process (1..ncpu) of each of the first nn positions (user units)
// under the domain bounds bounds(0..ndomain) (key orderings; the load balance
// passes the bounds it is building), or the current bisection tree.
void cmp_cpumap(const VecPos& x, VecInt& c, int nn, const Array1<double>& bounds);
// The same under the current bounds bound_key.
void cmp_cpumap(const VecPos& x, VecInt& c, int nn);

// Owners of the eight children of nn grids: x[ind - 1] holds the centres of
// child ind, c[ind - 1] receives their owners, the same as cmp_cpumap of each.
void cmp_cpumap_children(const VecPos (&x)[twotondim], VecInt (&c)[twotondim], int nn,
                         const Array1<double>& bounds);

// Domain (1..ndomain) of each of the first nn positions; key orderings only.
void cmp_dommap(const VecPos& x, VecInt& c, int nn);

}  // namespace korvel
