// What the level step calls in the Newtonian gravity solver before the
// solver exists: each routine keeps its final name and arguments and does
// nothing yet. The gravity solver replaces them.
#pragma once

namespace korvel {

void save_phi_old(int ilevel);
void multigrid_fine(int ilevel, int icount);
void phi_fine_cg(int ilevel, int icount);
void force_fine(int ilevel, int icount);
void make_boundary_force(int ilevel);

}  // namespace korvel
