// The run information file (info_NNNNN.txt) of a snapshot or a movie frame:
// run size, time, cosmology, unit scales and the domain decomposition.
#pragma once

#include <memory>
#include <string>

#include "util/record_file.hpp"

namespace korvel {

// Run information file: run size, time, cosmology, unit scales and the
// domain decomposition. Process 1 only; no communication.
void output_info(const std::string& filename);

// The text of the run information file.
std::string info_text();

// The line that says the run information file cannot be written.
std::string info_write_error(const std::string& filename);

// The run information file, complete under its temporary name (a file that
// cannot be opened ends the run, saying why); the caller
// commits it (gives it its final name) with commit_or_abort.
std::unique_ptr<AtomicFile> write_info_pending(const std::string& filename);

// Gives a pending file its final name; a failure ends the run.
void commit_or_abort(AtomicFile& f);

}  // namespace korvel
