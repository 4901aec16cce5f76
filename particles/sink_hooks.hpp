// What the particle code asks of the sinks. Sinks meet the mesh through
// clouds of particles that carry minus their sink's number as identity; the
// particle passes treat those clouds apart. The start-up enters the sinks'
// routines here (control/connect_subsystems.cpp), so the particle code never
// names them;
// an entry left empty means a run without sinks, whose particle passes have
// no cloud to treat apart. Every per-particle entry takes a whole block of at
// most nvector particles, so a pass makes one call per block.
#pragma once

#include <cstdint>

#include "amr/vectors.hpp"

namespace korvel {

struct SinkHooks {
  // Sinks in use (the count the particle file records).
  std::int32_t (*count)() = nullptr;

  // cloud[j-1] true for each slot ind_part(j), j = 1..np, that holds a cloud
  // particle of a sink in the list, false otherwise.
  void (*mark_clouds)(const VecInt& ind_part, int np, bool* cloud) = nullptr;

  // Drift: the clouds among ind_part(1..np) take the velocity of their
  // sink's latest kick on level ilevel, in vp and in the block's new_vp.
  void (*drift_clouds)(const VecInt& ind_part, int np, int ilevel, VecPos& new_vp) = nullptr;

  // Kick: the forces ff(j) at the clouds of ordinary sinks among
  // ind_part(1..np) added to their sinks' sums of the level.
  void (*add_cloud_forces)(const VecInt& ind_part, int np, const VecPos& ff) = nullptr;
  // Kick: the clouds among ind_part(1..np) take their sinks' velocities.
  void (*kick_clouds)(const VecInt& ind_part, int np) = nullptr;
  // Around the kick pass of level ilevel: the sums started at zero before
  // it, and summed over the processes after it. Both collective.
  void (*start_force_sums)() = nullptr;
  void (*finish_force_sums)(int ilevel) = nullptr;

  // After the particles are re-filed: the sinks into the periodic box, as
  // the particles.
  void (*wrap_positions)() = nullptr;
  // When the particle tree is built: every cloud made anew around its sink.
  // Collective.
  void (*rebuild_clouds)() = nullptr;
  // After the particle limit of a level's time step: the sinks' accretion
  // limit. Collective.
  void (*limit_dt)(int ilevel) = nullptr;
};

inline SinkHooks sink_hooks;

}  // namespace korvel
