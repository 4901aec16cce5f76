// Snapshots: the driver that writes one numbered snapshot directory, and the
// text files it writes itself (run information, particle header, a copy of
// the parameter file and the build revision record).
#pragma once

#include <string>

namespace korvel {

// Writes snapshot output_NNNNN/ (NNNNN = ifout before it is advanced) with
// every file of the run's switches, and advances ifout and iout. Collective:
// every process calls it at the same snapshot test. The info file gets its
// final name last, once every process has finished all its files, so a
// restart never finds a snapshot that is not complete. Returns false, having
// written nothing, in the coarse step right after a restart, whose state is
// the snapshot just read.
bool dump_all();

// Particle header file: particle totals summed over all processes and the
// list of particle fields. Collective; process 1 writes the file.
void output_header(const std::string& filename);

// namelist.txt: a byte-for-byte copy of the parameter file (namelist_file).
void output_namelist(const std::string& filename);

// compilation.txt: the five lines of the build revision record.
void output_compilation(const std::string& filename);

}  // namespace korvel
