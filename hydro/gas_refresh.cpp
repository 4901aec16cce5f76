#include "amr/boundary_parameters.hpp"
#include "hydro/gas_refresh.hpp"
#include "amr/cell_fields.hpp"
#include "hydro/hydro_boundary.hpp"
#include "hydro/hydro_parameters.hpp"

namespace korvel {

void refresh_gas(int ilevel, bool with_star_momentum) {
  const auto& h = hydro_parameters;
  if (CellField* u = find_cell_field("uold")) refresh_field(*u, ilevel);
  if (with_star_momentum && h.momentum_feedback)
    if (CellField* ps = find_cell_field("pstarold")) refresh_field(*ps, ilevel);
  if (boundary_parameters.simple_boundary) make_boundary_hydro(ilevel);
}

}  // namespace korvel
