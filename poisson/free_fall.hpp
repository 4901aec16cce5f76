// The free-fall limit of a level's time step.
#pragma once

namespace korvel {

// Caps dtnew(ilevel) at courant_factor times the free-fall time of the
// densest cell of the level, its density raised by rho_extra (the density of
// the sinks' accretion zones): t_ff = sqrt(3 pi / (32 G rho)) (e.g. Binney &
// Tremaine 2008, eq. 2.39), with 4 pi G = 1, or 3/2 omega_m aexp in comoving
// units.
void free_fall_dt_limit(int ilevel, double courant_factor, double rho_extra);

}  // namespace korvel
