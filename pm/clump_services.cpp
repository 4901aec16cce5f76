#include "pm/clump_services.hpp"

namespace korvel {

void clump_finder(bool, bool) {}

}  // namespace korvel
