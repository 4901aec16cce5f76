// Cost-weighted load balancing.
#pragma once

namespace korvel {

// Moves grids and cell data to the domains of a new cost-weighted
// decomposition, then defragments. Collective.
void load_balance();

}  // namespace korvel
