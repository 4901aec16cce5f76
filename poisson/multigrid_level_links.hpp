// What the builds of the multigrid levels share (multigrid_levels.cpp for
// levels spread over the processes, multigrid_replicate.cpp for levels held
// whole): a grid's place in a level and the links of a finer level's grids
// to their fathers there.
#pragma once

#include <algorithm>
#include <cstdint>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/nbors_utils.hpp"
#include "amr/vectors.hpp"
#include "poisson/multigrid_core.hpp"

namespace korvel::mglevels {

inline std::int32_t grid_of_cell(std::int32_t c) {
  return (c - amr_commons.ncoarse - 1) % amr_parameters.ngridmax + 1;
}
inline int child_of_cell(std::int32_t c) { return (c - amr_commons.ncoarse - 1) / amr_parameters.ngridmax + 1; }

// Position of grid gc of level L in the level, or 0 when it is not part of it.
std::int32_t level_position(const MgLevel& lev, std::int32_t gc);

// Frees the exchange types of a level's ghost rows; n null entries stay.
void reset_ghost_types(MgLevel& lev, int n);

// Father rows and 27-cell blocks of the own grids of a finer level on level
// ifinelevel - 1, where position(g) is the place of mesh grid g there (0
// when it is not part of it) and ntot the level's grid count.
template <class Position>
void link_to_parent(MgStencil& s, const std::int32_t* mesh_grid, std::int32_t ifinelevel, std::int32_t ntot,
                    Position&& position) {
  const auto& a = amr_commons;
  s.father_row.resize(s.n);
  s.father_ind.resize(s.n);
  s.block_pos.resize(twotondim, s.n);
  s.coarse_stride = ntot;
  s.families.built = false;
  for (std::int32_t start = 1; start <= s.n; start += nvector) {
    const int ng = std::min<std::int32_t>(nvector, s.n - start + 1);
    VecInt fathers{};
    for (int i = 1; i <= ng; ++i) fathers(i) = a.father(mesh_grid[start + i - 2]);
    VecBlock grids;
    get3cubefather_grids(fathers, grids, ng, ifinelevel);
    for (int i = 1; i <= ng; ++i) {
      const std::int32_t ig = start + i - 1;
      const std::int32_t c = fathers(i);
      const std::int32_t pos = c > a.ncoarse ? position(grid_of_cell(c)) : 0;
      s.father_row(ig) = pos > 0 ? (child_of_cell(c) - 1) * ntot + pos : 0;
      s.father_ind(ig) = child_of_cell(c);
      for (int slot = 1; slot <= twotondim; ++slot)
        s.block_pos(slot, ig) = grids(i, slot) > 0 ? position(grids(i, slot)) : 0;
    }
  }
}

}  // namespace korvel::mglevels
