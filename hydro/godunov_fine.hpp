// Level update of the gas: update preparation, Godunov step, reverse sums of
// the update from ghost copies, and the new state.
#pragma once

namespace korvel {

void set_unew(int ilevel);
void godunov_fine(int ilevel);
void reverse_gas_sums(int ilevel);
void set_uold(int ilevel);

}  // namespace korvel
