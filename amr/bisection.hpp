// Bisection-tree decomposition: the owner of a position by the tree.
#pragma once

#include "amr/vectors.hpp"

namespace korvel {

// Owning process (1..ncpu) of each of the first nn positions (user units),
// found by descending the bisection tree.
void cmp_bisection_cpumap(const VecPos& x, VecInt& c, int nn);

}  // namespace korvel
