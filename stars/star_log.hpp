// The star event log: one text file per process in the directory of the
// last snapshot written, output_NNNNN/stars_NNNNN.outCCCCC, with a row for
// every star born (kind 0) and every supernova of a star (kind 1) handled
// by this process since that snapshot. Nothing in the run reads it back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace korvel {

// Name of this process's log of the interval after snapshot `snapshot`.
std::string star_log_name(std::int32_t snapshot);

// This process's log of the current interval while a writer has it open;
// closed (f null) before the first snapshot.
struct StarLog {
  std::FILE* f = nullptr;
  std::string name;
  bool is_open() const { return f != nullptr; }
};

// Opens this process's log of the current interval, or returns a closed log
// before the first snapshot. The first time this run opens the log of an
// interval, the file is created anew with its header line (after a restart
// this drops the rows of the abandoned run); later it is appended to. A
// file that cannot be opened, written or closed ends the run (status 1),
// naming it: only this process sees the failure.
StarLog open_star_log();
void close_star_log(StarLog& out);

// One event row: kind, identity, level, mass, position, velocity, then
// the cell's gas density, velocity and temperature T/mu (K).
struct StarEvent {
  std::int32_t kind = 0;
  std::int32_t id = 0;
  std::int32_t ilevel = 0;
  double mp = 0.0;
  double xp[3] = {};
  double vp[3] = {};
  double d = 0.0;
  double u[3] = {};
  double t2 = 0.0;
};

// The row as written, without its line end (319 characters).
std::string star_log_row(const StarEvent& e);
// The header line, without its line end.
std::string star_log_header();
void write_star_event(StarLog& out, const StarEvent& e);

}  // namespace korvel
