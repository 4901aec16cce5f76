// Every global record of the program in one place.
#pragma once

namespace korvel {

// Restores every settings and state record of every subsystem to its
// defaults (each record's `= {}`), empties every hook record and forgets the
// registered cell and grid fields (control/connect_subsystems.cpp fills
// them). Tests call it before each case; a run starts from these defaults.
void reset_records();

}  // namespace korvel
