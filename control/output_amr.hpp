// Snapshots: the driver that writes one numbered snapshot directory, and the
// text files it writes itself (run information, particle header, a copy of
// the parameter file and the build revision record).
#pragma once

#include <memory>
#include <string>

#include "util/record_file.hpp"

namespace korvel {

// A snapshot whose files are written but for the mark that makes it complete
// for a restart: its info file, whole under its temporary name (process 1).
struct SnapshotMark {
  std::unique_ptr<AtomicFile> info;
};

// Writes snapshot output_NNNNN/ (NNNNN = ifout before it is advanced) with
// every file of the run's switches but its info file, which waits in mark,
// and advances ifout and iout. Collective: every process calls it at the
// same snapshot test. Returns false, having written nothing, in the coarse
// step right after a restart, whose state is the snapshot just read.
bool write_snapshot(SnapshotMark& mark);

// Puts the info file in place once every process has finished every file
// of the snapshot, its catalogues and light-cone shell included: a restart
// takes only snapshots with an info file, so a run stopped at any moment
// leaves none that a restart would take without some of its outputs.
// Collective.
void mark_snapshot_complete(SnapshotMark& mark);

// Both, for a snapshot with nothing written after its files.
bool dump_all();

// The snapshot test of a coarse step, agreed by every process (every
// foutput steps, at the next output time, or on a request): the snapshot
// (defragmenting the mesh first unless defragged), then the particles put
// in the layout a restart reads, the clump or halo catalogue and the
// light-cone shell, then the mark that makes the snapshot complete.
// Collective.
void snapshot_step(bool defragged);

// Particle header file: particle totals summed over all processes and the
// list of particle fields. Collective; process 1 writes the file.
void output_header(const std::string& filename);

// namelist.txt: a byte-for-byte copy of the parameter file (namelist_file).
void output_namelist(const std::string& filename);

// compilation.txt: the five lines of the build revision record.
void output_compilation(const std::string& filename);

}  // namespace korvel
