// Cloud-particle sweep of pm/sink_acczone.hpp.
#pragma once

#include "amr/amr_commons.hpp"
#include "pm/pm_commons.hpp"
#include "pm/sink_clouds.hpp"

namespace korvel {

// Walks every grid of level ilevel in each process's list and gathers cloud particles into batches
// of at most nvector. Each call passes the batch's grids, its particles, and each particle's
// position in the grid list, with counts ig and ip. A grid enters a batch only when it holds a
// cloud. After a full batch the counters reset, so a grid split across batches appears in both.
// Leftovers are flushed once per icpu.
template <class Kernel>
void sweep_cloud_particles(int ilevel, Kernel&& kernel) {
  const auto& a = amr_commons;
  const auto& q = pm_commons;
  for (std::int32_t icpu = 1; icpu <= a.ncpu; ++icpu) {
    VecInt ind_grid{}, ind_part{}, ind_grid_part{};
    int ig = 0, ip = 0;
    std::int32_t igrid = a.headl(icpu, ilevel);
    for (std::int32_t n = 1; n <= a.numbl(icpu, ilevel); ++n) {
      // The next grid and the next particle are fetched before the kernel can run.
      const std::int32_t next_grid = a.next(igrid);
      const std::int32_t npart1 = q.numbp(igrid);
      std::int32_t ipart = q.headp(igrid);
      bool entered = false;
      for (std::int32_t j = 1; j <= npart1; ++j) {
        const std::int32_t next_part = q.nextp(ipart);
        if (is_sink_cloud(ipart)) {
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
}

}  // namespace korvel
