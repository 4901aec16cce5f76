// What run control and the mesh call in the particle subsystem before it
// exists: each routine keeps its final name and arguments and does nothing
// yet. The particle subsystem replaces them.
#pragma once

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
// Mass deposit of level ilevel.
void rho_fine(int ilevel, int icount);

}  // namespace korvel
