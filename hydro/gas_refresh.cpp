/*
 * Refreshes the ghost copies of one level's gas from their owners, optionally the stellar momentum
 * field too, then fills the physical boundary cells when simple boundaries are set.
 */
#include "amr/boundary_parameters.hpp"
#include "hydro/gas_refresh.hpp"
#include "amr/cell_fields.hpp"
#include "amr/physics_parameters.hpp"
#include "hydro/hydro_boundary.hpp"
#include "hydro/hydro_parameters.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

void refresh_gas(int ilevel, bool with_star_momentum) {
  const auto& ph = physics_parameters;
  // Fields are looked up by name, and a field that is not registered is skipped without any error.
  if (CellField* u = find_cell_field("uold")) refresh_field(*u, ilevel);
  if (with_star_momentum && ph.momentum_feedback)
    if (CellField* ps = find_cell_field("pstarold")) refresh_field(*ps, ilevel);
  if (boundary_parameters.simple_boundary) make_boundary_hydro(ilevel);
}

}  // namespace korvel
