#include "poisson/gr_sources.hpp"

namespace korvel {

// Not built yet: the source builders come with the relativistic solver.
void source_fine_gr_aij_aij(int, int) {}
void comp_gr_aij(int, int, int) {}
void source_fine_gr_vector(int, int, int) {}
void source_fine_gr_scalar(int, int, int) {}

}  // namespace korvel
