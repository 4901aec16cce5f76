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

// Direct-force mass in code units (mass_sink_direct_force from solar masses).
double direct_force_mass();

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

// The clouds in the particle passes, a block of particles ind_part(1..np)
// at a time (entered as the particle code's sink hooks at start-up).
// cloud[j-1]: whether ind_part(j) is a cloud particle (the deposit marks
// their cells for refinement).
void mark_sink_clouds(const VecInt& ind_part, int np, bool* cloud);
// Drift: clouds take their sink's velocity of its latest kick on level
// ilevel, in vp and in new_vp.
void drift_sink_clouds(const VecInt& ind_part, int np, int ilevel, VecPos& new_vp);
// Kick: the forces ff at the clouds of ordinary sinks added to fsink_new.
void add_cloud_forces(const VecInt& ind_part, int np, const VecPos& ff);
// Kick: clouds take their sink's velocity.
void kick_sink_clouds(const VecInt& ind_part, int np);
// Sink positions into the periodic box, as the particles'. Local.
void wrap_sink_positions();
// Every cloud freed and made anew around its sink (level-1 lists).
void rebuild_sink_clouds();

}  // namespace korvel
