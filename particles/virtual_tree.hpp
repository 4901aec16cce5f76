// Particles in ghost grids sent to the owners of those grids.
#pragma once

#include "amr/vectors.hpp"
#include "particles/pm_commons.hpp"

namespace korvel {

// Tag of every particle message.
inline constexpr int tag_particles = 102;

// Every particle left in a ghost grid of level ilevel goes to the grid's
// owner, which appends it to its own copy; the sender frees the slot.
// Collective; needs the level's communicators to be current.
void virtual_tree_fine(int ilevel);

// Values per particle in the real buffer: position, velocity, mass, then the
// birth time and the metallicity where they exist.
int particle_data_width();

}  // namespace korvel
