// The multigrid's safe mode of every level, kept with each snapshot in
// output_NNNNN/safe_mode_NNNNN.txt so that a restart relaxes as the run that
// wrote it did. The file is text:
//   # multigrid safe mode of each level (1: switched on by a stalled V-cycle)
//   nlevelmax 8
//   safe_mode 0 0 0 0 1 0 0 0
#pragma once

#include <string>

namespace korvel {

// Written by process 1 (the switch is the same on every process).
void output_safe_mode(const std::string& filename);

// The text of the file for levels 1..n of the switch.
std::string safe_mode_text();

// On restart, every process: the switch of each level from the snapshot's
// file. A snapshot written without one restarts with every level off; a file
// that cannot be read ends the run in order, naming it. Levels beyond this
// run's nlevelmax are ignored, missing ones stay off. Collective.
void read_safe_mode(const std::string& filename);

}  // namespace korvel
