// Domains and the owner of a position. With a key ordering the key axis is cut
// into ndomain = ncpu * overload domains by bound_key; domain d holds the keys
// bound_key(d-1) <= key < bound_key(d) and belongs to process mod(d-1, ncpu) + 1.
// With the bisection ordering the bisection tree decides.
#pragma once

#include "amr/vectors.hpp"

namespace korvel {

// Owning process (1..ncpu) of each of the first nn positions (user units).
void cmp_cpumap(const VecPos& x, VecInt& c, int nn);

// Domain (1..ndomain) of each of the first nn positions; key orderings only.
void cmp_dommap(const VecPos& x, VecInt& c, int nn);

}  // namespace korvel
