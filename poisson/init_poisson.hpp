// Creation of the gravity arrays and their restart from the gravity file.
#pragma once

namespace korvel {

// Creates the Newtonian (and with gr the relativistic) per-cell arrays,
// zeroed and sized to the run's cell count (the start-up enters them in the
// cell-field registry), the empty multigrid tables and the safe-mode
// switches. Local.
void create_gravity_arrays();
// On a restart, reads this process's gravity file into the arrays created
// above; the read ends with a barrier. Runs once per run on every process.
void init_poisson_gr();

}  // namespace korvel
