#include "amr/movie_services.hpp"

namespace korvel {

// Not built yet: these come with movies and light cones.
void output_frame() {}
void output_cone() {}

}  // namespace korvel
