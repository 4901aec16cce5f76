// The relativistic restart file of a snapshot: the relativistic state that
// one level step hands to the next and the gravity file does not restore,
// so that a restart goes on exactly as the run that wrote the snapshot.
//
// It holds the ten potentials of every cell: the base level's are the
// starting values of its next solves, every level's column 5 enters the
// next deposit, and a finer level's boundary values and prolongation read
// its coarser level's. It also holds, per level, whether the level has been
// solved once, which decides whether its finer level's second sub-step
// extrapolates the potentials in time. The previous step's potentials
// (gr_pot_old) and the sub-step numbers (gr_icount) are not stored: a level
// step sets both from the state above before anything reads them.
#pragma once

#include <string>

namespace korvel {

// Writes this process's relativistic restart file: filename (trailing blanks
// dropped) followed by the five-digit process number. Records (i4 a 4-byte
// integer, r8 an 8-byte real): ncpu, nlevelmax, nboundary and 10, the number
// of potentials per cell (i4 each); gr_pot_old_set of levels 1..nlevelmax
// (one record of i4, 1 for a level solved once); then, for every list of the
// gravity file in its order, the list's level and grid count (i4 each) and,
// when it has grids, for child positions 1..8, gr_pot columns 1..10 (one
// record of r8 per column, value i for the i-th grid). No communication.
void backup_gr_pot(const std::string& filename);

// On a restart with gr, reads output_NNNNN/grpot_NNNNN.outCCCCC of nrestart
// into gr_pot and gr_pot_old_set. A snapshot without the file on every
// process (written by an earlier version) leaves them at zero: the solves
// start from zero potentials. A file missing on some processes only, or
// damaged, ends the run naming it. Collective.
void read_gr_pot_file();

}  // namespace korvel
