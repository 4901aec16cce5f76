#include "hydro/hydro_services.hpp"

namespace korvel {

// Not built yet: these come with the gas solver. Until then a run with
// hydro has no gas state.
void hydro_flag(int) {}
void init_hydro() {}
void init_flow() {}
void init_flow_fine(int) {}
void upload_fine(int) {}
void make_boundary_hydro(int) {}

}  // namespace korvel
