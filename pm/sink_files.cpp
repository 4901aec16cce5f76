// Sink files of a snapshot and their restart read: the state of the sink
// particles (Bate, Bonnell & Price 1995, MNRAS 277, 362; Krumholz, McKee &
// Klein 2004, ApJ 611, 399) in framed records per process, and the sink
// tables in text and comma-separated text.
#include "pm/sink_files.hpp"

#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/units.hpp"
#include "pm/particle_file.hpp"
#include "pm/pm_parameters.hpp"
#include "pm/sink_commons.hpp"
#include "util/constants.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"
#include "util/record_file.hpp"
#include "util/text_file.hpp"

namespace korvel {

namespace {

// Builds a 0-based vector of n values from a 1-based getter. n = 0 gives an empty vector.
template <class T, class Get>
std::vector<T> column(std::int32_t n, Get get) {
  std::vector<T> v(static_cast<std::size_t>(n));
  for (std::int32_t i = 1; i <= n; ++i) v[std::size_t(i - 1)] = get(i);
  return v;
}

}  // namespace

// Does nothing in runs without sinks. Otherwise it writes nsink and nindsink, then the per-sink
// records in the order read_sink_file reads them. Writer errors go to abort_on_file_error.
void backup_sink(const std::string& filename) {
  const auto& s = sink_commons;
  if (!amr_parameters.sink) return;
  if (amr_parameters.verbose) log(free_line("Entering backup_sink"));
  const std::string name = process_file_name(filename);
  const std::int32_t n = s.nsink;
  try {
    RecordWriter out(name);
    out.record(s.nsink);
    out.record(s.nindsink);
    // With no sinks the file holds only the two counters.
    if (n > 0) {
      out.record(column<double>(n, [&](int i) { return s.msink(i); }));
      out.record(column<double>(n, [&](int i) { return s.tsink(i); }));
      for (int d = 1; d <= 3; ++d) out.record(column<double>(n, [&](int i) { return s.xsink(i, d); }));
      for (int d = 1; d <= 3; ++d) out.record(column<double>(n, [&](int i) { return s.vsink(i, d); }));
      for (int d = 1; d <= 3; ++d) out.record(column<double>(n, [&](int i) { return s.lsink(i, d); }));
      out.record(column<double>(n, [&](int i) { return s.delta_mass(i); }));
      out.record(column<std::int32_t>(n, [&](int i) { return s.idsink(i); }));
      // new_born is stored as 0 or 1, and the reader treats any nonzero value as true.
      out.record(column<std::int32_t>(n, [&](int i) { return std::int32_t(s.new_born(i) ? 1 : 0); }));
      out.record(s.sinkint_level);
    }
    out.commit();
  } catch (const RecordFileError& e) {
    abort_on_file_error(e, free_line("Error - Could not write " + name));
  }
}

// Reads this process's sink file named from stem. The counters are checked before any per-sink
// record is read or any buffer is sized.
void read_sink_file(const std::string& stem) {
  auto& s = sink_commons;
  const std::string name = process_file_name(stem);
  require_restart_file(name);
  try {
    RecordReader in(name);
    in.record(s.nsink);
    in.record(s.nindsink);
    // Rejects a negative count, more sinks than nsinkmax, or nindsink below nsink. For example,
    // nsink 3 with nindsink 2 aborts.
    if (s.nsink < 0 || s.nsink > pm_parameters.nsinkmax || s.nindsink < s.nsink) {
      log_all(free_line("Error: " + name + " holds nsink =", s.nsink, "and nindsink =", s.nindsink,
                        "for nsinkmax =", pm_parameters.nsinkmax));
      if (s.nsink > pm_parameters.nsinkmax) log_all(free_line("Increase nsinkmax"));
      abort_run();
    }
    const std::int32_t n = s.nsink;
    // With no sinks the reader stops after the counters, matching the short file backup_sink
    // writes.
    if (n == 0) return;
    std::vector<double> r(static_cast<std::size_t>(n));
    std::vector<std::int32_t> k(static_cast<std::size_t>(n));
    auto get = [&](auto store) {
      in.record(r);
      for (std::int32_t i = 1; i <= n; ++i) store(i, r[std::size_t(i - 1)]);
    };
    get([&](int i, double x) { s.msink(i) = x; });
    get([&](int i, double x) { s.tsink(i) = x; });
    for (int d = 1; d <= 3; ++d) get([&](int i, double x) { s.xsink(i, d) = x; });
    for (int d = 1; d <= 3; ++d) get([&](int i, double x) { s.vsink(i, d) = x; });
    for (int d = 1; d <= 3; ++d) get([&](int i, double x) { s.lsink(i, d) = x; });
    get([&](int i, double x) { s.delta_mass(i) = x; });
    in.record(k);
    for (std::int32_t i = 1; i <= n; ++i) s.idsink(i) = k[std::size_t(i - 1)];
    in.record(k);
    for (std::int32_t i = 1; i <= n; ++i) s.new_born(i) = k[std::size_t(i - 1)] != 0;
    in.record(s.sinkint_level);
  } catch (const RecordFileError& e) {
    abort_on_file_error(e, free_line("Restart failed:"));
  }
}

// Builds the whole table as one string and writes it in a single call. Mass is converted from code
// units to solar masses by scale_d times scale_l cubed. Position and velocity stay in code units.
void output_sink(const std::string& filename) {
  const auto& s = sink_commons;
  if (amr_parameters.verbose) log(free_line("Entering output_sink"));
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  // The rule is a blank, 130 equals signs and a blank.
  const std::string rule = fformat("(' " + std::string(130, '=') + " ')");
  std::string t = free_line("Number of sink = ", s.nsink) + "\n";
  t += rule + "\n";
  t += fformat("('        Id       Mass(Msol)             x                y                z               vx"
               "               vy               vz      ')") +
       "\n";
  t += rule + "\n";
  for (std::int32_t i = 1; i <= s.nsink; ++i)
    t += fformat("(I10,7(2X,E15.7))", s.idsink(i), s.msink(i) * scale_d * scale_l * scale_l * scale_l / constants::solar_mass,
                 s.xsink(i, 1), s.xsink(i, 2), s.xsink(i, 3), s.vsink(i, 1), s.vsink(i, 2), s.vsink(i, 3)) +
         "\n";
  t += rule + "\n";
  write_text_file(filename, t);
}

// The line holds the identity, then mass, position, velocity, lsink, age (t - tsink) and
// dmbhoverdt, in code units. Its length is 10 + 12 × (1 + 20) = 262 characters.
std::string sink_csv_line(int i) {
  const auto& s = sink_commons;
  return fformat("(I10,12(A1,ES20.10))", s.idsink(i), ",", s.msink(i), ",", s.xsink(i, 1), ",", s.xsink(i, 2), ",",
                 s.xsink(i, 3), ",", s.vsink(i, 1), ",", s.vsink(i, 2), ",", s.vsink(i, 3), ",", s.lsink(i, 1), ",",
                 s.lsink(i, 2), ",", s.lsink(i, 3), ",", amr_commons.t - s.tsink(i), ",", s.dmbhoverdt(i));
}

void output_sink_csv(const std::string& filename) {
  const auto& s = sink_commons;
  if (amr_parameters.verbose) log(free_line("Entering output_sink_csv"));
  std::string t;
  // One line per sink. With no sinks an empty file is written.
  for (std::int32_t i = 1; i <= s.nsink; ++i) t += sink_csv_line(i) + "\n";
  write_text_file(filename, t);
}

}  // namespace korvel
