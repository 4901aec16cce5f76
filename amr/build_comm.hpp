// Communicator tables of one level: the own grids, the grids of each
// physical-boundary region, and for every pair of processes the matching
// lists of shared grids (emission on the owner, reception on the holder of
// the ghost copies, in the same order on both sides).
#pragma once

#include <cstdint>

namespace korvel {

// Rebuilds active, boundary, emission and reception of level ilevel (and,
// with poisson, lookup_mg of its grids). Collective; levels are built in
// increasing order because the exchanges of level ilevel-1 are used. Uses
// flag2 of the level ilevel-1 cells as scratch: afterwards every copy of such
// a cell holds the number of its child grid on the cell's owner.
void build_comm(std::int32_t ilevel);

}  // namespace korvel
