#include "poisson/poisson_services.hpp"

namespace korvel {

// Not built yet: these come with the Newtonian solver. Until then the
// potential and the force stay zero.
void save_phi_old(int) {}
void multigrid_fine(int, int) {}
void phi_fine_cg(int, int) {}
void force_fine(int, int) {}
void make_boundary_force(int) {}

}  // namespace korvel
