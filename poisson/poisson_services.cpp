#include "poisson/poisson_services.hpp"

namespace korvel {

// Not built yet: these come with the Newtonian solver. Until then the
// potential is not solved (analytic gravity needs none).
void multigrid_fine(int, int) {}
void phi_fine_cg(int, int) {}

}  // namespace korvel
