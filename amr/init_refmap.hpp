// Refinement map of zoom initial conditions: where the initial mesh must be
// refined, read into cpu_map2 of the own cells.
#pragma once

namespace korvel {

// Every level from nlevelmax down: the map of the levels from levelmin on,
// then the ghost refresh of cpu_map2. Collective.
void init_refmap();
// cpu_map2 of the own cells of one level from its map. Collective.
void init_refmap_fine(int ilevel);

}  // namespace korvel
