// Run state of the time integration: output counters, conservation sums and
// the step bookkeeping that the mesh file stores and a restart restores.
#pragma once

#include <cstdint>

namespace korvel {

struct RunState {
  // Outputs.
  std::int32_t iout = 1;   // next entry of aout/tout
  std::int32_t ifout = 1;  // number of the next snapshot
  bool output_done = false;
  double t_next = 0.0;  // with cosmo: time at which aexp reaches aout(iout)

  // Sums of the current coarse step.
  double epot_tot = 0.0, ekin_tot = 0.0, eint_tot = 0.0;
  double mass_tot = 0.0;
  // Conservation references.
  double epot_tot_int = 0.0, epot_tot_old = 0.0;
  double einit = 0.0, mass_tot_0 = 0.0;
  double rho_tot = 0.0;
  // A restart from a snapshot of coarse step 0 or later: its first time
  // advance takes the conservation update that the run which wrote the
  // snapshot took right after writing it.
  bool resume_diagnostics = false;

  // Level step.
  bool first_step = true;
  // The first step of a restart from nrestart_quad remaps the mesh as if
  // restart_remap were set.
  bool remap_forced = false;
  // The wall-clock limit has requested its snapshot (it fires once).
  bool walltime_dumped = false;
  // Coarse step at whose first time advance aexp_old was last taken (-2:
  // none yet in this process's run, so the first advance after a restart
  // takes it too).
  std::int32_t aexp_old_step = -2;

  // Clocks (MPI wall clock, seconds): tstart at the first start-up, ttstart
  // at the first time advance (process 1; 0 before).
  double tstart = -1.0;
  double ttstart = 0.0;
};

inline RunState run_state;

}  // namespace korvel
