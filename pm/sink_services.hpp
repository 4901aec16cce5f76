// What the level step calls in sinks:
// placeholders that change no state.
#pragma once

#include <string>

namespace korvel {

void update_cloud(int ilevel);
void collect_acczone_avg(int ilevel);
void update_sink(int ilevel);
void grow_sink(int ilevel, bool on_creation);
void create_sink();

// Snapshot writers: this process's sink file (filename followed by the
// five-digit process number), the sink table as text and as comma-separated
// text (process 1).
void backup_sink(const std::string& filename);
void output_sink(const std::string& filename);
void output_sink_csv(const std::string& filename);

// Density added to a level's largest density for the free-fall limit.
double rho_sink_tff(int ilevel);
// Sink velocities of a finer level handed to the coarser level.
void hand_back_sink_velocities(int ilevel, int icount);
// Pull of the sinks added to the force of the level's cells (collective).
void f_gas_sink(int ilevel);

}  // namespace korvel
