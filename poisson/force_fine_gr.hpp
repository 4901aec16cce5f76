// Fields of the relativistic force groups, read by the relativistic kick and
// drift right after each call.
#pragma once

#include "amr/vectors.hpp"

namespace korvel {

// f of the level's own cells and ghost copies := the field of group igrp:
// -grad of gr_pot column igrp (4, 5, 6, 10), or for igrp 7-9 (j = igrp - 6)
// -grad B_j - grad d_j W; the analytic field with gravity_type >= 1; the sink
// pull, boundary force and rho_max(ilevel) as the Newtonian force. Returns
// the level's field energy (all processes; 0 for an empty level), which the
// caller adds to epot_tot once per level step. Collective.
double force_fine_gr(int ilevel, int icount, int igrp);
// The field of group igrp on the eight cells of ngrid own grids.
void gradient_gr_pot(const VecInt& ind_grid, int ngrid, int ilevel, int icount, int igrp);

}  // namespace korvel
