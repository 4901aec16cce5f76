#include "pm/clump_services.hpp"

namespace korvel {

// Not built yet: comes with the clump finder.
void clump_finder(bool, bool) {}

}  // namespace korvel
