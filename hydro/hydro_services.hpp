// What the mesh and run control call in the gas solver before the solver
// itself exists: each routine here keeps its final name and arguments and
// does nothing yet. The gas solver replaces them.
#pragma once

namespace korvel {

// Gas refinement criteria of level ilevel (gradients of density, pressure and
// velocity, Jeans length): raise flag1 of own cells that meet them, inside the
// level's geometric region, and add the newly flagged cells to nflag. No ghost
// exchange; the caller refreshes flag1.
void hydro_flag(int ilevel);

// Gas arrays (and the gas file on a restart).
void init_hydro();
// Gas of every level from the initial conditions, with restriction and ghost
// refresh. Collective.
void init_flow();
// Gas of the own cells of one level from the initial conditions. Collective.
void init_flow_fine(int ilevel);
// Gas of refined cells replaced by the mean of their children.
void upload_fine(int ilevel);
// Gas of the physical-boundary cells of one level.
void make_boundary_hydro(int ilevel);

}  // namespace korvel
