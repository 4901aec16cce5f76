// Poisson solve of one refined level by conjugate gradients.
#pragma once

namespace korvel {

// Poisson solve of level ilevel by conjugate gradients (sub-step icount).
void phi_fine_cg(int ilevel, int icount);

}  // namespace korvel
