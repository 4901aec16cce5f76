// Gravity in the cells of physical-boundary grids (boxes with non-periodic
// faces): the monopole potential of the whole mass, the acceleration per
// region kind (mirrored, copied or analytic), and the multigrid mask that
// marks them as outside. Each does nothing without physical boundaries.
// Local: callers refresh the ghost copies they need first.
#pragma once

namespace korvel {

// phi = -M / (r scale) about the centre of mass; 0 when there is no mass.
void make_boundary_phi(int ilevel);
// f of boundary cells from the interior cells next to them: reflexive faces
// mirror it (normal component negated), zero-gradient faces copy it, imposed
// faces take the analytic field (a copy when the run has none).
void make_boundary_force(int ilevel);
// f column 3 = -1 in every boundary cell of the level.
void make_boundary_mask(int ilevel);

}  // namespace korvel
