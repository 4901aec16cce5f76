// Refinement authorisation (flag2): which cells of a level this process may
// give a child grid. Own cells always; ghost cells only near this process's
// domains, so the ghost layer it keeps at finer levels stays close to them.
#pragma once

#include <cstdint>

namespace korvel {

// Number of widening passes of the authorised ghost region (fixed setting).
inline constexpr std::int32_t nexpand_bound = 1;

// Authorises every coarse cell, boundary layers included. Local.
void authorize_coarse();
// Authorisation of the level-ilevel cells of own, ghost and boundary grids;
// refreshes flag1 of the ghost cells from their owners on return.
// Collective; requires build_comm(ilevel). Nothing happens on the finest level.
void authorize_fine(std::int32_t ilevel);

}  // namespace korvel
