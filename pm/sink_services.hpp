// What the level step, the particle code, gravity and the snapshot driver
// call in the sinks. Every routine here is collective unless it says
// otherwise: every process calls it at the same point.
#pragma once

#include <string>

namespace korvel {

// Cloud particles of the level's own grids follow their sinks (local).
void update_cloud(int ilevel);
// Accretion-zone sums of the level.
void collect_acczone_avg(int ilevel);
// Kick and drift of every sink on the finest level in use (local: its inputs
// are the same everywhere).
void update_sink(int ilevel);
// Accretion onto the sinks: on the finest level in use, or the seed masses
// of new sinks on the creation pass.
void grow_sink(int ilevel, bool on_creation);
// The sink pass of each coarse step at levelmin.
void create_sink();

// Ends the run with status 1, naming the sink, when a sink's mass,
// position, velocity, angular momentum or accreted mass is not finite. The
// list is the same on every process, so every process stops alike.
void stop_on_nonfinite_sink();

// Snapshot writers: this process's sink file (filename followed by the
// five-digit process number), the sink table as text and as comma-separated
// text (process 1, no messages).
void backup_sink(const std::string& filename);
void output_sink(const std::string& filename);
void output_sink_csv(const std::string& filename);

// Density added to a level's largest density for the free-fall limit.
double rho_sink_tff(int ilevel);
// Sink velocities of a finer level handed to the coarser level (local).
void hand_back_sink_velocities(int ilevel, int icount);
// Pull of the direct-force sinks added to the force of the level's cells,
// and the gas's pull on them.
void f_gas_sink(int ilevel);

}  // namespace korvel
