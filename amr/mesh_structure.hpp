// The mesh-structure lines of the log.
#pragma once

namespace korvel {

// One line per non-empty level: its grid count over all processes and the
// smallest, largest and mean count of one process (numbtot, as last summed).
void print_mesh_structure();

}  // namespace korvel
