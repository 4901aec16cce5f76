#include "amr/load_balance.hpp"

namespace korvel {

// Not built yet: the domains keep the decomposition made at start-up until
// cost-weighted balancing exists.
void load_balance() {}

}  // namespace korvel
