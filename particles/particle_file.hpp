// The particle file of a snapshot: one per process, record-framed,
//   1 ncpu, 2 dimensions (3), 3 npart, 4 localseed(1..4), 5 nstar_tot,
//   6 mstar_tot, 7 mstar_lost, 8 nsink, 9-11 x, y, z, 12-14 vx, vy, vz,
//   15 mass, 16 identity, 17 level, 18 birth time (when the run has them:
//   with star formation or sinks, or restarted from a snapshot with them),
// with the used slots (levelp > 0) in increasing slot order.
#pragma once

#include <string>

namespace korvel {

// Writes this process's file: the stem followed by the five-digit process
// number. Local to the process.
void backup_part(const std::string& filename);
// Name of this process's file of snapshot nrestart.
std::string part_restart_file_name();
// Reads this process's file of snapshot nrestart into slots 1..npart and
// restores the counters kept with it; npart is set. A file with birth times
// sizes tp when the settings did not; a run with star formation or sinks
// needs them. Errors end the run.
void read_part_file();
// Ends the run ("Restart failed:" and the file's name) when the restart
// file `name` is not a regular file.
void require_restart_file(const std::string& name);
// Collective, after read_part_file on every process and with the mesh
// restored: the counters and every particle as particle_fault says, each
// particle in this process's domain or the ghost grids along its border (the
// levelmin grid the tree set-up files it in is held here), the particles of
// all files as many as the snapshot's header counts, birth times in all
// files or in none, and their identities distinct. A fault ends the run
// (status 1), naming the file and the process.
void check_part_file();

}  // namespace korvel
