#include "poisson/gr_services.hpp"

namespace korvel {

// Not built yet: these come with the relativistic solver.
void multigrid_fine_gr(int, int, int) {}

}  // namespace korvel
