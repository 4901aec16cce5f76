#include "pm/pm_services.hpp"

namespace korvel {

// Not built yet: these come with the particle subsystem. Until then a run
// with pic has no particles.
void init_part() {}
void init_tree() {}
void make_tree_fine(int) {}
void kill_tree_fine(int) {}
void merge_tree_fine(int) {}
void virtual_tree_fine(int) {}
void rho_fine(int, int) {}

}  // namespace korvel
