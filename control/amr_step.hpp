// The recursive level step and the time advance.
#pragma once

namespace korvel {

// Advances level ilevel, and recursively every finer level, by one step of
// that level; icount is 2 for the second sub-step of a sub-cycled level.
void amr_step(int ilevel, int icount);

// Advances t by the step of level ilevel; at the first advance of a coarse
// step it reports and tests whether the run is over (and ends it).
void update_time(int ilevel);

// Whether this restart remaps the mesh in its first step: the setting, or a
// restart from nrestart_quad.
bool restart_remaps();

// Whether the mesh may change in this coarse step: refinement and flags run
// unless the run is static (then only in a remapping restart's first step).
bool mesh_may_change();

// Time-step limits of level ilevel for its next step (sets dtold, dtnew);
// returns what set the step (empty for a level without grids).
const char* newdt_fine(int ilevel);

}  // namespace korvel
