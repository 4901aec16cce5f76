// State that changes during a run and that no other snapshot file holds,
// kept with each snapshot in output_NNNNN/run_state_NNNNN.txt so that a
// restart goes on exactly as the run that wrote it did:
//   # run state that a restart goes on from
//   ncpu 2
//   gauss_spare 1 1 -0.35208862170112473
//   gauss_spare 2 0 0
//   imov 4
//   movie_times 8 0 0.19396183075435358 0 0
//   focal_frame 0.5 0 0 0 0
//   bisec_cpu_load 2 2048 2048
//   texp -0.8146312779245876
//   nlevelmax_part 7
//   cooling_table_aexp 0.25
//   sink_level 9 2 ...
// gauss_spare: the random generator's spare normal deviate of each process
// (process, 1 while one is pending, its value); imov and movie_times: the
// next movie frame and the settings of the frame table it belongs to;
// focal_frame: the focal length each projection's camera took at the first
// frame (absent before any frame); bisec_cpu_load: the leaf cells of each
// process's box at the last load balance (bisection ordering only); with
// cosmology, the proper time and the finest level of the initial conditions;
// with cooling, the expansion factor of the cooling table; with sinks, for
// each level without grids whose sinks keep a force or accretion-zone sums,
// those values (the run goes on adding them). Reals are written in their
// shortest form that reads back to the same bits.
#pragma once

#include <string>

namespace korvel {

// The file's text for the state of this process and the given spare
// deviates of processes 1..ncpu (igauss, gaussbak per process).
std::string run_state_text(const int* igauss, const double* gaussbak);

// Collective: process 1 gathers every process's spare deviate and writes
// the file.
void output_run_state(const std::string& filename);

// On restart, every process: the state from the snapshot's file. A snapshot
// written without one restarts with a log line naming what starts afresh
// (the movie frame number then follows from the frame times, and no frame
// whose time is before the snapshot's is drawn again); a damaged file ends
// the run in order, naming it. Then the frame the run goes on with is
// announced. Collective.
void read_run_state_file(const std::string& filename);

// On restart, once the sinks are read: the force and accretion-zone sums of
// the sinks on levels without grids, as read_run_state_file found them.
// Collective.
void read_kept_sink_levels();

}  // namespace korvel
