// Sink clouds: the lattice of particles around every sink through which the
// sink meets the mesh (its velocity, its accretion zone and, for ordinary
// sinks, its mass). Cloud particles carry minus their sink's number as
// identity.
#pragma once

#include <cstdint>

#include "amr/vectors.hpp"

namespace korvel {

// Whether slot ip holds a cloud particle of a sink in the list:
// -nsink <= idp <= -1 in a run with sinks.
bool is_sink_cloud(std::int32_t ip);

// A new cloud around every sink, created by the owner of each lattice point
// and hung in one level-1 grid list of this process for the caller to
// re-file; then the direct-force flag of every sink. No messages.
void create_cloud_from_sink();
// Every cloud particle of the level's grids held here (own, ghost and
// boundary lists) unlinked and freed.
void kill_entire_cloud(int ilevel);
// Cloud particles of the level's own grids follow their sinks: velocity,
// mass share and the pending accretion displacement; the displacements of
// this and the finer levels are then cleared.
void update_cloud(int ilevel);
void upd_cloud(const VecInt& ind_part, int np);

}  // namespace korvel
