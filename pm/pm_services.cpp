/*
 * Both relativistic particle routines here ignore their arguments and do nothing.
 */
#include "pm/pm_services.hpp"

#include "amr/amr_commons.hpp"
#include "amr/virtual_boundaries.hpp"
#include "hydro/hydro_parameters.hpp"

namespace korvel {

void synchro_fine_gr(int, int) {}
void move_fine_gr(int, int) {}

}  // namespace korvel
