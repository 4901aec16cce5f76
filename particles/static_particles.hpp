// Sweep of the particles of a level's own grids that are not frozen: with
// static_dm dark matter stays put, with static_stars every particle born in
// the run does; without star formation every particle counts as dark matter.
#pragma once

#include "amr/amr_parameters.hpp"
#include "amr/physics_parameters.hpp"
#include "particles/particle_kinds.hpp"
#include "particles/particle_sweep.hpp"
#include "particles/pm_commons.hpp"

namespace korvel {

// Calls kernel(ind_grid, ind_part, ind_grid_part, ng, np) on blocks holding
// only the moving particles, and only the grids that hold one.
template <class Kernel>
void sweep_moving_particles(int ilevel, Kernel&& kernel) {
  const auto& p = amr_parameters;
  const bool star = physics_parameters.star;
  if (!star && p.static_dm) return;
  sweep_own_particles(ilevel, [&](const VecInt& ind_grid, const VecInt& ind_part, const VecInt& ind_grid_part, int,
                                  int np) {
    VecInt grid2, part2, gp2;
    int ng2 = 0, np2 = 0, last = 0;
    for (int j = 1; j <= np; ++j) {
      if (star && (is_dark_matter(ind_part(j)) ? p.static_dm : p.static_stars)) continue;
      if (ind_grid_part(j) != last) {
        last = ind_grid_part(j);
        grid2(++ng2) = ind_grid(last);
      }
      part2(++np2) = ind_part(j);
      gp2(np2) = ng2;
    }
    if (np2 > 0) kernel(grid2, part2, gp2, ng2, np2);
  });
}

}  // namespace korvel
