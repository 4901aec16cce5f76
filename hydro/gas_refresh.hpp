// Ghost refresh of the gas, and the gas state as the mesh sees it.
#pragma once

#include "util/farray.hpp"

namespace korvel {

// Ghost refresh of the gas of one level: the gas state (and, when
// with_star_momentum and momentum feedback is on, the stellar momentum
// field) from the owners, then the physical-boundary fill. Collective.
void refresh_gas(int ilevel, bool with_star_momentum);

// The gas state (cells, variables) as registered by the gas solver; ends the
// run with a message when the run has no gas arrays.
const Array2<double>& gas_state();

}  // namespace korvel
