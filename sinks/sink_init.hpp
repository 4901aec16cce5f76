// The sink list at start-up: its arrays, the lattice counts of the clouds,
// the sinks of a restart snapshot and those of an initial-sink text file.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace korvel {

// Creates every sink array, restores this process's sink file on a restart,
// adds the sinks of ic_sink (fresh start) or ic_sink_restart (restart) and
// sets the direct-force flags. Called by the particle start-up on every
// process; a bad initial-sink file ends the run through clean_stop.
void init_sink();
// Sink arrays sized and zeroed (no sinks).
void allocate_sinks();
// The per-cell scratch of the cloud counts, sized to the run's cell count
// and zeroed (the start-up enters it in the cell-field registry).
void allocate_cloud_counts();
// ncloud_sink and ncloud_sink_massive from ir_cloud and ir_cloud_massive.
void compute_ncloud_sink();

// One line of an initial-sink file: m x y z vx vy vz lx ly lz, separated by
// blanks or commas. Returns false for anything else.
bool parse_sink_line(const std::string& line, std::array<double, 10>& v);

}  // namespace korvel
