// Ghost refresh of the gas.
#pragma once

namespace korvel {

// Ghost refresh of the gas of one level: the gas state (and, when
// with_star_momentum and momentum feedback is on, the stellar momentum
// field) from the owners, then the physical-boundary fill. Collective.
void refresh_gas(int ilevel, bool with_star_momentum);

}  // namespace korvel
