// Sink forces and motion. Ordinary sinks feel the mean acceleration of their
// cloud particles, summed per level by the particle kick; direct-force sinks
// have massless clouds and exchange a softened point-mass force with the gas
// of every leaf cell and with each other. Sinks are kicked and drifted once
// per fine step (kick-drift-kick leapfrog).
#pragma once

namespace korvel {

// Adds the softened attraction among direct-force sinks into fsink.
void f_sink_sink();

// Kick and drift of every sink on the finest level in use (local: its inputs
// are the same everywhere). Collective.
void update_sink(int ilevel);
// Density added to a level's largest density for the free-fall limit.
double rho_sink_tff(int ilevel);
// Sink velocities of a finer level handed to the coarser level (local).
void hand_back_sink_velocities(int ilevel, int icount);
// Pull of the direct-force sinks added to the force of the level's cells,
// and the gas's pull on them. Collective.
void f_gas_sink(int ilevel);
// Around the particle kick of level ilevel: the force sums of the clouds of
// ordinary sinks zeroed before it, and after it summed over the processes
// into fsink_partial. Collective; nothing to do without sinks in use.
void start_cloud_force_sums();
void finish_cloud_force_sums(int ilevel);

}  // namespace korvel
