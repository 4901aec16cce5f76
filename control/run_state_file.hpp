// State that changes during a run and that no other snapshot file holds,
// kept with each snapshot in output_NNNNN/run_state_NNNNN.txt so that a
// restart goes on exactly as the run that wrote it did:
//   # run state that a restart goes on from, format 2
//   snapshot 3 12 0.25
//   ncpu 2
//   gauss_spare 1 1 -0.35208862170112473
//   gauss_spare 2 0 0
//   imov 4
//   movie_times 8 0 0.19396183075435358 0 0
//   movie_clock 1 0.21
//   focal_frame 0.5 0 0 0 0
//   bisec_cpu_load 2 2048 2048
//   texp -0.8146312779245876
//   nlevelmax_part 7
//   cooling_table_aexp 0.25
//   sink_rates 2 1.5e-05 0
//   sink_levels 1 9
//   sink_level 9 2 ...
//   end
// snapshot: the snapshot's number, coarse step and time t, so that the file
// of another snapshot is refused; gauss_spare: the random generator's spare
// normal deviate of each process (process, 1 while one is pending, its
// value); imov and movie_times: the next movie frame and the settings of
// the frame table it belongs to; movie_clock: aexp and t at the last frame
// test; focal_frame: the focal length each projection's camera took at the
// first frame; bisec_cpu_load: the leaf cells of each process's box at the
// last load balance (bisection ordering only); with cosmology, the proper
// time and the finest level of the initial conditions; with cooling, the
// expansion factor of the cooling table; with sinks, each sink's Bondi
// accretion rate of the last step (the movie frame drawn right after the
// snapshot shows it) and, for each level without grids whose sinks keep a
// force or accretion-zone sums, those values (the run goes on adding them),
// the levels listed first. Every key is given once; "none" stands for a
// value the writing run did not have. The closing line "end" shows the file
// whole. Reals are written in their shortest form that reads back to the
// same bits.
//
// Files of the first format (heading without ", format 2") have no
// snapshot, movie_clock, sink_rates, sink_levels or closing line and leave
// out the keys the run had no value for; they are still read.
#pragma once

#include <cstdint>
#include <string>

#include "control/kept_sink_values.hpp"

namespace korvel {

// The file's text for the state of this process, the snapshot number and
// the given spare deviates of processes 1..ncpu (igauss, gaussbak per
// process).
std::string run_state_text(std::int32_t snapshot, const int* igauss, const double* gaussbak);

// Collective: process 1 gathers every process's spare deviate and writes
// the file of snapshot number snapshot.
void output_run_state(const std::string& filename, std::int32_t snapshot);

// On restart, every process, once the snapshot's mesh file is read: the
// state from the snapshot's file. A snapshot written without one restarts
// with a log line naming what starts afresh (the movie frame number then
// follows from the frame times, and no frame whose time is before the
// snapshot's is drawn again); a damaged file, or one of another snapshot,
// ends the run in order, naming the file and the key, before anything is
// written; so is a file far longer than any run writes, before it is read.
// When the movie's frame table differs from the one the file was written
// under, the frame number follows from the new table, and the frames whose
// numbers the run had drawn before the snapshot are left alone. Under the
// same table, the maps in movieP/ of the frame before the kept frame number
// show which projections the run drew: for those, focal_frame none, or a
// focal length that this restart's perspective camera never takes (0 or
// below, or neither its focal_camera nor a distance it stands at), is
// refused. A focal length of 0 or below is one no frame took yet: it takes
// this run's focal_camera, as in a fresh run. Then the frame the run goes on
// with is announced. Returns the sink values for restore_kept_sink_values.
// Collective.
KeptSinkValues read_run_state_file(const std::string& filename);

// On restart, once the sinks are read: the values read_run_state_file
// returned, checked against the sinks of the snapshot (a count that differs,
// or none for a snapshot with sinks, ends the run in order, naming the
// file) and put in place for them; sinks an initial-sink file adds start
// from 0. Collective.
void restore_kept_sink_values(const KeptSinkValues& kept);

}  // namespace korvel
