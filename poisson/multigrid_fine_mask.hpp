// The solved level's mask and the multigrid levels beneath it, with their
// masks, coarsest relaxed level and scan flags: what the hierarchy of a
// multigrid cycle is built from.
#pragma once

#include <cstdint>

namespace korvel {

// Columns of f on the solved level during a solve.
inline constexpr int mg_fine_col_res = 1;   // residual
inline constexpr int mg_fine_col_rhs = 2;   // right-hand side
inline constexpr int mg_fine_col_mask = 3;  // mask: > 0 solved, <= 0 a fixed potential outside

// Own grids of the level and their same-level face neighbours (the stencil
// mg_fine of the solved level).
void build_fine_stencil(int ilevel);

// Mask 1 on the level's own and ghost grids, -1 on its physical-boundary
// grids (f column 3).
void make_fine_mask(int ilevel);
// The mask of the solved level with its ghost copies and physical-boundary
// cells. Collective.
void set_fine_mask(int ilevel);
// The mask of the solved level with its ghost copies and physical-boundary
// cells, and the level's stencil. Collective.
void prepare_fine_mask(int ilevel);
void set_scan_flag_fine(int ilevel);
// The mask of the solved level restricted into the level beneath.
void restrict_mask_fine_reverse(int ifinelevel);
// Builds the multigrid levels ilevel-1 .. 1 beneath the solved level, each
// linked to the one above it. Collective.
void link_mg_levels(int ilevel);
// Restricts the mask down the multigrid levels and returns the coarsest
// level worth relaxing: the one above the first level the mask leaves empty
// (at least 2 with physical boundaries). Collective.
std::int32_t coarsest_mg_level(int ilevel);

}  // namespace korvel
