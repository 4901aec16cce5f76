// Mass deposit of one level: the density rho of the level's cells (gas of
// the level and finer levels, particles by cloud-in-cell), the relativistic
// sources, the mass moments `multipole` and the mean density rho_tot at
// levelmin, and the refinement mass (in phi) with its marker cpu_map2.
#pragma once

namespace korvel {

// Collective: every process calls it for the same levels in the same order.
// gr2: the relativistic sources are deposited (relativistic runs past the
// Newtonian predictor), not the Newtonian density.
void rho_fine(int ilevel, int icount, bool gr2 = false);
// Gas mass and mass-weighted positions of the level's own cells into unew
// columns 1..4 (leaves: their gas and the analytic halo; refined cells: the
// sums of their children), then their deposit as pseudo-particles.
void multipole_fine(int ilevel);
void cic_from_multipole(int ilevel, bool gr2 = false);
// Deposit of the particles in the level's own and ghost grids.
void rho_from_current_level(int ilevel, bool gr2 = false);

}  // namespace korvel
