// Restart of the mesh store from a snapshot's mesh file (written by
// backup_amr, amr/backup_amr.hpp).
#pragma once

#include <string>

namespace korvel {

// Restart part of init_amr, run after its fresh part (every array exists and
// the free list is the whole store): reads this process's mesh file of
// snapshot nrestart, checks it against the run's settings, restores the
// store and the run state, renumbers cell references when ngridmax changed,
// and rebuilds the exchange lists of every level. Collective. A snapshot of
// another process count, an incompatible mesh or ordering, and a missing or
// damaged file end the run.
void read_amr_restart();

// Name of this process's mesh file of snapshot nrestart.
std::string amr_restart_file_name();

}  // namespace korvel
