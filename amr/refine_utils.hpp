// Grid creation and destruction: refinement flags become changes of the tree.
#pragma once

#include <cstdint>

namespace korvel {

// Applies the flags of the coarse cells (level-1 grids). Collective.
void refine_coarse();
// Applies the flags of the level-ilevel cells (level ilevel+1 grids). Collective.
void refine_fine(int ilevel);
// One refinement pass over the whole hierarchy, with communicators and the
// ghost owners rebuilt level by level. Collective.
void refine();

void make_grid_coarse(std::int32_t ind_cell, int ibound, bool boundary_region);
// Creates nn grids of level ilevel in the cells ind_cell(1..nn), child
// position ind of the level-(ilevel-1) grids ind_grid(1..nn).
void make_grid_fine(const std::int32_t* ind_grid, const std::int32_t* ind_cell, int ind, int ilevel, int nn,
                    int ibound, bool boundary_region);
// Destroys the level-ilevel child grids of the cells ind_cell(1..nn).
void kill_grid(const std::int32_t* ind_cell, int ilevel, int nn, int ibound, bool boundary_region);

// Level statistics of one level after a refinement pass (collective).
void update_level_stats(int ilevel);

}  // namespace korvel
