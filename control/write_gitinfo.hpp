// Build information: the revision record printed at start-up and the texts
// written into every snapshot.
#pragma once

#include <string>

namespace korvel {

// Stores the revision record into the run state and prints it (process 1).
void write_gitinfo();
// The revision record in its five formatted lines, each ending in '\n'.
std::string gitinfo_lines();
// makefile.txt: the build description, line by line.
void output_makefile(const std::string& filename);
// patches.txt: the list of source patches.
void output_patch(const std::string& filename);

}  // namespace korvel
