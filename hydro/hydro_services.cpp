#include "hydro/hydro_services.hpp"

namespace korvel {

// Not built yet: these come with the gas solver. Until then a run with
// hydro has no gas state.
void write_screen() {}


}  // namespace korvel
