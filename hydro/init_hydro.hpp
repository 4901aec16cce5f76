// Creation of the gas arrays, and their restart from the gas file.
#pragma once

namespace korvel {

// Creates the gas arrays (zeroed, sized to the run's cell count; the
// start-up enters them in the cell-field registry). A second creation ends
// the run.
void create_hydro_arrays();

// The gas file on a restart (the arrays exist already).
void init_hydro();

}  // namespace korvel
