/*
 * Writes each process's star event log as fixed-width text with a header and one row per event. A
 * caller opens it with open_star_log, writes through write_star_event and must finish with
 * close_star_log, which flushes and closes it. pm_commons.star_log_interval records which
 * interval's file this run has already started. Any failed open, write, flush or close aborts the
 * run.
 */
#include "stars/star_log.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "amr/amr_commons.hpp"
#include "amr/run_state.hpp"
#include "amr/units.hpp"
#include "particles/pm_commons.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

std::string star_log_name(std::int32_t snapshot) {
  const std::string n = title(snapshot);
  return process_file_name("output_" + n + "/stars_" + n + ".out");
}

std::string star_log_header() {
  std::string s = fformat("(A24)", "# event id  ilevel  mp  ");
  for (int i = 1; i <= 3; ++i) s += fformat("(A2,I1,A2)", "xp", i, "  ");
  for (int i = 1; i <= 3; ++i) s += fformat("(A2,I1,A2)", "vp", i, "  ");
  for (int j = 1; j <= 5; ++j) s += fformat("(A1,I1,A2)", "u", j, "  ");
  s += fformat("(A1)", " ");
  return s;
}

std::string star_log_row(const StarEvent& e) {
  // Row width: I10 kind, two I10 fields, twelve E24.12 values and a trailing blank give 10 + 20 +
  // 288 + 1 = 319 characters.
  std::string s = fformat("(I10)", e.kind);
  s += fformat("(2I10,E24.12)", e.id, e.ilevel, e.mp);
  for (double x : e.xp) s += fformat("(E24.12)", x);
  for (double v : e.vp) s += fformat("(E24.12)", v);
  s += fformat("(E24.12)", e.d);
  for (double u : e.u) s += fformat("(E24.12)", u);
  s += fformat("(E24.12)", e.t2);
  s += fformat("(A1)", " ");
  return s;
}

namespace {

[[noreturn]] void write_failed(const std::string& name, int err) {
  log_all("Error writing file " + name + ": " + std::strerror(err));
  abort_run();
}

void write_line(StarLog& out, const std::string& line) {
  if (std::fputs(line.c_str(), out.f) < 0 || std::fputc('\n', out.f) == EOF) write_failed(out.name, errno);
}

}  // namespace

StarLog open_star_log() {
  auto& q = pm_commons;
  const std::int32_t last = run_state.ifout - 1;
  // Before the first snapshot the returned log stays closed.
  if (last < 1) return {};
  StarLog out;
  out.name = star_log_name(last);
  // A new interval for this run, or a missing file, truncates and rewrites the header; otherwise
  // rows append to those already written in the same interval.
  const bool fresh = q.star_log_interval != last || !std::filesystem::exists(out.name);
  q.star_log_interval = last;
  out.f = std::fopen(out.name.c_str(), fresh ? "w" : "a");
  if (out.f == nullptr) {
    log_all(free_line("Error - Could not open " + out.name));
    abort_run();
  }
  if (fresh) write_line(out, star_log_header());
  return out;
}

// Buffered rows reach the disk here: a full disk shows at the flush.
void close_star_log(StarLog& out) {
  if (!out.is_open()) return;
  const bool flushed = std::fflush(out.f) == 0;
  // errno is saved before fclose, which may overwrite it.
  const int err = flushed ? 0 : errno;
  const bool closed = std::fclose(out.f) == 0;
  // Cleared before any abort so the log already reads as closed.
  out.f = nullptr;
  if (!flushed) write_failed(out.name, err);
  if (!closed) write_failed(out.name, errno);
}

void write_star_event(StarLog& out, const StarEvent& e) { write_line(out, star_log_row(e)); }

}  // namespace korvel
