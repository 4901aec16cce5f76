// What the level step calls in the movie and light-cone writers:
// placeholders that write nothing and change no state.
#pragma once

namespace korvel {

void output_frame();
void output_cone();

}  // namespace korvel
