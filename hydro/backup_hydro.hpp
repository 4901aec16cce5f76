// The gas file of a snapshot, its variable descriptor, and the restart read
// of the gas state.
#pragma once

#include <string>

namespace korvel {

// Writes this process's gas file: filename followed by the five-digit
// process number.
void backup_hydro(const std::string& filename);
// Writes the list of stored gas variables (process 1).
void file_descriptor_hydro(const std::string& filename);
// Restart: this process's gas file of output nrestart into uold; a missing,
// truncated or foreign file ends the run with a message naming it.
void read_hydro_file();

}  // namespace korvel
