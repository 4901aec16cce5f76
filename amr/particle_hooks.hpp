// What the mesh asks of the particle subsystem. The start-up enters the
// particle routines here in every run (control/connect_subsystems.cpp), so
// the mesh never names them; it asks the load-balance entries only of runs
// with particles (pic), the GADGET-2 reader of GADGET-2 initial conditions.
#pragma once

#include <cstdint>
#include <string>

namespace korvel {

struct GadgetCosmology;

struct ParticleHooks {
  // Number of particles in the list of grid igrid (weighs the grid's cells
  // in the load balance).
  std::int32_t (*grid_count)(std::int32_t igrid) = nullptr;
  // Before a load balance: every particle up to the level-1 grids, so that
  // it can follow any grid.
  void (*up_to_coarse)() = nullptr;
  // After a load balance: every particle down the new tree and to the
  // process that now owns its grid. Collective.
  void (*to_new_owners)() = nullptr;
  // Reads the header of the GADGET-2 file set basename; false (after the
  // reader's message) when it cannot be read.
  bool (*read_gadget_cosmology)(const std::string& basename, GadgetCosmology& g) = nullptr;
};

inline ParticleHooks particle_hooks;

}  // namespace korvel
