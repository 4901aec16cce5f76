// Sweep of the particles hanging in a list of grids, in blocks of at most
// nvector particles: ind_part(1..np) the slots, ind_grid(1..ng) their grids
// and ind_grid_part(j) the entry of ind_part(j)'s grid in ind_grid. A grid
// whose particles continue past a full block enters the next block again.
#pragma once

#include <cstdint>

#include "amr/amr_commons.hpp"
#include "amr/vectors.hpp"
#include "particles/pm_commons.hpp"

namespace korvel {

// Walks ngrid grids from igrid along next, taking the particles for which
// keep(ipart) holds; a grid enters a block with its first kept particle. A
// grid's count and each particle's successor are read before the kernel can
// move that particle, so a kernel may unlink the particles of its block and
// file them elsewhere.
template <class Keep, class Kernel>
void sweep_grid_particles_if(std::int32_t igrid, std::int32_t ngrid, Keep&& keep, Kernel&& kernel) {
  const auto& a = amr_commons;
  const auto& q = pm_commons;
  VecInt ind_grid{}, ind_part{}, ind_grid_part{};
  int ig = 0, ip = 0;
  for (std::int32_t n = 1; n <= ngrid; ++n) {
    const std::int32_t npart1 = q.numbp(igrid);
    const std::int32_t next_grid = a.next(igrid);
    std::int32_t ipart = q.headp(igrid);
    bool entered = false;
    for (std::int32_t j = 1; j <= npart1; ++j) {
      const std::int32_t next_part = q.nextp(ipart);
      if (keep(ipart)) {
        if (!entered) {
          ind_grid(++ig) = igrid;
          entered = true;
        }
        ind_part(++ip) = ipart;
        ind_grid_part(ip) = ig;
        if (ip == nvector) {
          kernel(ind_grid, ind_part, ind_grid_part, ig, ip);
          ig = ip = 0;
          entered = false;
        }
      }
      ipart = next_part;
    }
    igrid = next_grid;
  }
  if (ip > 0) kernel(ind_grid, ind_part, ind_grid_part, ig, ip);
}

// Every particle of the ngrid grids from igrid.
template <class Kernel>
void sweep_grid_particles(std::int32_t igrid, std::int32_t ngrid, Kernel&& kernel) {
  sweep_grid_particles_if(igrid, ngrid, [](std::int32_t) { return true; }, kernel);
}

// The same over the grids of level ilevel held here: the own list of this
// process and the ghost copies of every other process's grids.
template <class Kernel>
void sweep_level_particles(int ilevel, Kernel&& kernel) {
  const auto& a = amr_commons;
  for (std::int32_t icpu = 1; icpu <= a.ncpu; ++icpu)
    sweep_grid_particles(a.headl(icpu, ilevel), a.numbl(icpu, ilevel), kernel);
}

// Only the grids of level ilevel this process owns.
template <class Kernel>
void sweep_own_particles(int ilevel, Kernel&& kernel) {
  const auto& a = amr_commons;
  sweep_grid_particles(a.headl(a.myid, ilevel), a.numbl(a.myid, ilevel), kernel);
}

}  // namespace korvel
