// Creation of the gravity arrays and their restart from the gravity file.
#pragma once

namespace korvel {

// Creates the Newtonian (and with gr the relativistic) per-cell arrays, enters
// them in the cell-field registry, creates the empty multigrid tables and the
// safe-mode switches; on a restart reads this process's gravity file. Runs
// once per run on every process; the restart read ends with a barrier.
void init_poisson_gr();

}  // namespace korvel
