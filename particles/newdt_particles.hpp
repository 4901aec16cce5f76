// Particle limit of the level time step.
#pragma once

#include "amr/vectors.hpp"

namespace korvel {

// Lowers dt_loc to the time the particles ind_part(1..nn) need to cross
// courant_factor of a level-ilevel cell along their fastest axis, and adds
// their kinetic energy to ekin_loc.
void newdt2(const VecInt& ind_part, double& dt_loc, double& ekin_loc, int nn, int ilevel);
// dtnew(ilevel) lowered by the particles of every process; ekin_tot grows by
// their kinetic energy (collective), then by the sinks' accretion.
void particle_dt_limit(int ilevel);
// Particle slots in use on the fullest process, in percent of the capacity.
float particle_memory_percent();

}  // namespace korvel
