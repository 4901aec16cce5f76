// Mass deposit of one level: the density rho of the level's cells (gas of
// the level and finer levels, particles by cloud-in-cell), the relativistic
// sources, the mass moments `multipole` and the mean density rho_tot at
// levelmin, and the refinement mass (in phi) with its marker cpu_map2.
#pragma once

namespace korvel {

// Collective: every process calls it for the same levels in the same order.
void rho_fine(int ilevel, int icount);
// Gas multipoles of the level's cells and their deposit as pseudo-particles
// (with the gas state; until then only the level's density is cleared).
void multipole_fine(int ilevel);
void cic_from_multipole(int ilevel);
// Deposit of the particles in the level's own and ghost grids.
void rho_from_current_level(int ilevel);

}  // namespace korvel
