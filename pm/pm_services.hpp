// What run control and the mesh call in the particle subsystem before it
// exists: each routine keeps its final name and arguments and does nothing
// yet. The particle subsystem replaces them.
#pragma once

#include <cstdint>
#include <string>

#include "pm/rho_fine.hpp"
#include "pm/move_fine.hpp"
#include "pm/move_fine_gr.hpp"
#include "pm/synchro_fine.hpp"
#include "pm/synchro_fine_gr.hpp"

namespace korvel {

// Particles from the particle file or the initial conditions (and the sinks).
void init_part();
// Every particle linked to its grid.
void init_tree();
// Particles of level ilevel handed to the finer grids, back up, and sent
// from ghost grids to their owners.
void make_tree_fine(int ilevel);
void kill_tree_fine(int ilevel);
void merge_tree_fine(int ilevel);
void virtual_tree_fine(int ilevel);
// Number of particles in the list of grid igrid (numbp), which weighs the
// grid's cells in the load balance.
std::int32_t grid_particle_count(std::int32_t igrid);

// Snapshot writers. backup_part writes this process's particle file
// (filename followed by the five-digit process number); savegadget this
// process's GADGET-2 file,
// filename "." (process number - 1), after summing the particle counts
// (collective).
void backup_part(const std::string& filename);
void savegadget(const std::string& filename);


// The particle and sink limits of the level's time step (Courant condition
// on the particles, kinetic energy sum, accretion step of the sinks).
void particle_dt_limit(int ilevel);
// Particle slots in use as a percentage of the capacity (largest process).
float particle_memory_percent();

}  // namespace korvel
