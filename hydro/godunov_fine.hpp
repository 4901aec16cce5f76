// Level update of the gas: update preparation, Godunov step, reverse sums of
// the update from ghost copies, and the new state.
#pragma once

#include "hydro/unsplit.hpp"

namespace korvel {

void set_unew(int ilevel);
void godunov_fine(int ilevel);
// The update of godunov_fine by blocks of nvector grids, each with its own
// 6x6x6 stencil: the kernel of the settings the patch kernel does not serve
// (godunov_patch.hpp), which gives the same fluxes where both serve.
void godunov_blocks(int ilevel, const KernelChoice& kc);
void reverse_gas_sums(int ilevel);
void set_uold(int ilevel);

}  // namespace korvel
