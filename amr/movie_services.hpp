// What the level step calls in the movie and light-cone writers.
#pragma once

namespace korvel {

// Writes the movie frame imov (amr/movie.cpp); collective.
void output_frame();
// Writes the light-cone shell of the coarse step before a snapshot
// (amr/light_cone.cpp); collective.
void output_cone();

}  // namespace korvel
