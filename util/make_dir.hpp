// Creation of the directories that writers put their files in (snapshots,
// movie frames, light cones).
#pragma once

#include <string>

namespace korvel {

// Creates directory name and any missing parents; an existing directory is
// fine. Any other failure prints "Error - Could not create <name> error
// code= <errno>", then why: "<part> exists and is not a directory" for the
// name or a folder on its way that is some other file, else "<name>: " and
// the system's reason; and ends the whole run (abort with code 1).
void make_dir(const std::string& name);

}  // namespace korvel
