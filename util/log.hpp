// The run's log: standard output, written by process 1 only. Every line is
// flushed at once so that a batch log is complete up to an abort.
#pragma once

#include <string_view>

namespace korvel {

// Whether this process writes the log (process 1; set at start-up).
bool log_process();
void set_log_process(bool writes);

// Writes one or more lines (text followed by a newline) on the log process.
void log(std::string_view lines);
// Writes the lines on every process (messages that every process prints).
void log_all(std::string_view lines);
// Writes without newline on the log process (pieces of a line).
void log_raw(std::string_view text);

}  // namespace korvel
