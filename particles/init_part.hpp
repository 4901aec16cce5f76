// Particles at the start of a run.
#pragma once

namespace korvel {

// Allocates the particle arrays and fills slots 1..npart from the restart
// snapshot or the initial conditions (collective). A second call does
// nothing.
void init_part();

}  // namespace korvel
