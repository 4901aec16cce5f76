// Creation of the gas arrays.
#pragma once

namespace korvel {

// Creates the gas arrays (zeroed, sized to the run's cell count) and enters
// them in the cell-field registry. A second creation ends the run.
void create_hydro_arrays();

// Gas arrays, and the gas file on a restart.
void init_hydro();

}  // namespace korvel
