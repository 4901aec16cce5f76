// What the level step calls in the movie and light-cone writers before they
// exist.
#pragma once

namespace korvel {

void output_frame();
void output_cone();

}  // namespace korvel
