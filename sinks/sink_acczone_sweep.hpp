// Cloud-particle sweep of sinks/sink_acczone.hpp.
#pragma once

#include "amr/amr_commons.hpp"
#include "particles/particle_sweep.hpp"
#include "sinks/sink_clouds.hpp"

namespace korvel {

// The cloud particles of level ilevel held here, in blocks of at most
// nvector, one process's grids after another.
template <class Kernel>
void sweep_cloud_particles(int ilevel, Kernel&& kernel) {
  const auto& a = amr_commons;
  for (std::int32_t icpu = 1; icpu <= a.ncpu; ++icpu)
    sweep_grid_particles_if(a.headl(icpu, ilevel), a.numbl(icpu, ilevel), is_sink_cloud, kernel);
}

}  // namespace korvel
