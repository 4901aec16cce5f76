// Sink files of a snapshot and their restart read: the state of the sink
// particles (Bate, Bonnell & Price 1995, MNRAS 277, 362; Krumholz, McKee &
// Klein 2004, ApJ 611, 399) in framed records per process, and the sink
// tables in text and comma-separated text.
#include "sinks/sink_files.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/timer.hpp"
#include "amr/units.hpp"
#include "particles/particle_checks.hpp"
#include "particles/particle_file.hpp"
#include "particles/pm_parameters.hpp"
#include "sinks/sink_commons.hpp"
#include "util/constants.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"
#include "util/record_file.hpp"
#include "util/regular_file.hpp"
#include "util/text_file.hpp"

namespace korvel {

namespace {

// Collects get(1)..get(n) into one 0-based record. n = 0 gives an empty vector.
template <class T, class Get>
std::vector<T> column(std::int32_t n, Get get) {
  std::vector<T> v(static_cast<std::size_t>(n));
  for (std::int32_t i = 1; i <= n; ++i) v[std::size_t(i - 1)] = get(i);
  return v;
}

}  // namespace

// Writes records in a fixed order: the two counts, then, only when n > 0, mass, birth time, three
// position, three velocity and three angular-momentum columns, delta_mass, identities, birth flags
// and the kick level. read_sink_records reads the same order and sink_file_size assumes this
// layout, so all three must change together. Write errors go to abort_on_file_error with the file
// name.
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
    if (n > 0) {
      out.record(column<double>(n, [&](int i) { return s.msink(i); }));
      out.record(column<double>(n, [&](int i) { return s.tsink(i); }));
      for (int d = 1; d <= 3; ++d) out.record(column<double>(n, [&](int i) { return s.xsink(i, d); }));
      for (int d = 1; d <= 3; ++d) out.record(column<double>(n, [&](int i) { return s.vsink(i, d); }));
      for (int d = 1; d <= 3; ++d) out.record(column<double>(n, [&](int i) { return s.lsink(i, d); }));
      out.record(column<double>(n, [&](int i) { return s.delta_mass(i); }));
      out.record(column<std::int32_t>(n, [&](int i) { return s.idsink(i); }));
      // new_born is stored as a byte but written as a 4-byte 0 or 1, which the reader checks.
      out.record(column<std::int32_t>(n, [&](int i) { return std::int32_t(s.new_born(i) ? 1 : 0); }));
      out.record(s.sinkint_level);
    }
    out.commit();
  } catch (const RecordFileError& e) {
    abort_on_file_error(e, free_line("Error - Could not write " + name));
  }
}

namespace {


// Bytes of a sink file of n sinks: the two counts, then (n > 0) twelve
// real columns, identities, birth flags and the kick level, each record
// framed by two 4-byte counts.
std::uint64_t sink_file_size(std::int32_t n) {
  // Each of the two 4-byte count records carries 8 bytes of framing. For n = 2: 24 + 12·(16+8) +
  // 2·(8+8) + 12 = 24 + 288 + 32 + 12 = 356 bytes.
  const std::uint64_t head = 2 * (4 + 8);
  if (n == 0) return head;
  const auto un = static_cast<std::uint64_t>(n);
  return head + 12 * (8 * un + 8) + 2 * (4 * un + 8) + (4 + 8);
}

// 64-bit FNV-1a hash (Fowler, Noll & Vo) of a run of bytes, continued from h.
std::uint64_t fnv1a(std::uint64_t h, const void* data, std::size_t bytes) {
  const auto* b = static_cast<const unsigned char*>(data);
  // XORs each byte into h, then multiplies. The unsigned multiplication wraps modulo 2^64.
  for (std::size_t k = 0; k < bytes; ++k) h = (h ^ b[k]) * 1099511628211ull;
  return h;
}

// Hash of the sink list as read: equal on every process when the files are.
std::uint64_t sink_list_hash() {
  const auto& s = sink_commons;
  // Hashes the bytes in memory, not the values, so values that compare equal but differ in bits,
  // such as 0.0 and -0.0, give different hashes.
  std::uint64_t h = 14695981039346656037ull;
  h = fnv1a(h, &s.nsink, sizeof s.nsink);
  h = fnv1a(h, &s.nindsink, sizeof s.nindsink);
  h = fnv1a(h, &s.sinkint_level, sizeof s.sinkint_level);
  for (std::int32_t i = 1; i <= s.nsink; ++i) {
    const double r[] = {s.msink(i),    s.tsink(i),    s.xsink(i, 1), s.xsink(i, 2), s.xsink(i, 3),
                        s.vsink(i, 1), s.vsink(i, 2), s.vsink(i, 3), s.lsink(i, 1), s.lsink(i, 2),
                        s.lsink(i, 3), s.delta_mass(i)};
    h = fnv1a(h, r, sizeof r);
    // Identities and birth flags are hashed from their own bytes, apart from the real values.
    h = fnv1a(h, &s.idsink(i), sizeof(std::int32_t));
    h = fnv1a(h, &s.new_born(i), sizeof(std::uint8_t));
  }
  return h;
}

// Reads this process's sink file into the sink list; what is wrong with
// the file's framing or size, or an empty text.
std::string read_sink_records(const std::string& name) {
  // Returns an empty string on success. Every failing path sets nsink to 0, so a partly read list
  // is never left counted.
  auto& s = sink_commons;
  if (!input_present(name)) return "File " + name + " not found";
  try {
    RecordReader in(name);
    in.record(s.nsink);
    in.record(s.nindsink);
    // Validated before any column is read, since n sizes the buffers. Identities lie in
    // 1..nindsink and are distinct, so nindsink must be at least nsink.
    if (s.nsink < 0 || s.nsink > pm_parameters.nsinkmax || s.nindsink < s.nsink) {
      std::string what = "Sink count nsink = " + std::to_string(s.nsink) + " with nindsink = " +
                         std::to_string(s.nindsink) + " for nsinkmax = " + std::to_string(pm_parameters.nsinkmax);
      if (s.nsink > pm_parameters.nsinkmax) what += "\n" + free_line("Increase nsinkmax");
      s.nsink = 0;
      return what;
    }
    const std::int32_t n = s.nsink;
    if (n > 0) {
      std::vector<double> r(static_cast<std::size_t>(n));
      std::vector<std::int32_t> k(static_cast<std::size_t>(n));
      // Reads one column record into r and hands each value to store. The axis d is captured by
      // reference but used at once.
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
      // k is reused for the birth flags. Any value other than 0 or 1 is refused.
      in.record(k);
      for (std::int32_t i = 1; i <= n; ++i) {
        const std::int32_t b = k[std::size_t(i - 1)];
        if (b != 0 && b != 1) {
          s.nsink = 0;
          return "Sink " + std::to_string(i) + " (identity " + std::to_string(s.idsink(i)) + ") has new_born = " +
                 std::to_string(b) + ", not 0 or 1";
        }
        s.new_born(i) = static_cast<std::uint8_t>(b);
      }
      in.record(s.sinkint_level);
    }
  } catch (const RecordFileError& e) {
    s.nsink = 0;
    return "Error - Could not read " + name + ": " + e.what();
  }
  // The file must be exactly as long as its records, which catches trailing data. If the size
  // cannot be read (ec set), this check is skipped.
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(name, ec);
  if (!ec && size != sink_file_size(s.nsink)) {
    s.nsink = 0;
    return "File " + name + " holds data past its last record";
  }
  return {};
}

}  // namespace

// Mass bounds are checked first. The speed is then compared with the speed of light in code units:
// v = (3, 4, 0) gives speed 5.
std::string sink_bound_fault(double m, const double (&v)[3]) {
  const std::string heavy = mass_bound_fault(m);
  if (!heavy.empty()) return heavy;
  // c in code units at the current expansion factor.
  const double c = light_speed_code();
  const double speed = std::hypot(v[0], v[1], v[2]);
  if (speed > c) return "a speed of " + real_text(speed) + ", above the speed of light, " + real_text(c);
  return {};
}

// Checks run in order and the first fault is returned; an empty string means none was found. Tests
// written in the negated form, such as !(finite && >= 0), also catch NaN.
std::string sink_fault(std::int32_t i) {
  const auto& a = amr_commons;
  const auto& s = sink_commons;
  const std::string who = "Sink " + std::to_string(i) + " (identity " + std::to_string(s.idsink(i)) + ")";
  const char axis[3] = {'x', 'y', 'z'};
  if (!(std::isfinite(s.msink(i)) && s.msink(i) >= 0.0)) return who + " has mass " + real_text(s.msink(i));
  for (int d = 1; d <= 3; ++d)
    if (!inside_box(s.xsink(i, d), d))
      return who + " lies outside the box: " + axis[d - 1] + " = " + real_text(s.xsink(i, d));
  for (int d = 1; d <= 3; ++d)
    if (!std::isfinite(s.vsink(i, d))) return who + " has velocity v" + axis[d - 1] + " = " + real_text(s.vsink(i, d));
  const double v[3] = {s.vsink(i, 1), s.vsink(i, 2), s.vsink(i, 3)};
  const std::string bound = sink_bound_fault(s.msink(i), v);
  if (!bound.empty()) return who + " has " + bound;
  for (int d = 1; d <= 3; ++d)
    if (!std::isfinite(s.lsink(i, d)))
      return who + " has angular momentum l" + axis[d - 1] + " = " + real_text(s.lsink(i, d));
  // The accreted mass is part of the sink's mass.
  if (!std::isfinite(s.delta_mass(i))) return who + " has delta_mass = " + real_text(s.delta_mass(i));
  if (s.delta_mass(i) > s.msink(i))
    return who + " has delta_mass = " + real_text(s.delta_mass(i)) + ", above its mass, " + real_text(s.msink(i));
  // A sink is born at the time of a step: not after the snapshot, not
  // before the run began (the margin of the star birth times).
  if (!(std::isfinite(s.tsink(i)) && s.tsink(i) <= a.t))
    return who + " has birth time " + real_text(s.tsink(i)) + ", not at or before the time of the snapshot, " +
           real_text(a.t);
  const double start = run_start_time(false);
  // The margin is relative to |start|. With start = 100 and a margin of 0.01, birth times before
  // 99 are refused.
  if (s.tsink(i) < start - birth_margin * std::fabs(start))
    return who + " has birth time " + real_text(s.tsink(i)) + ", before the start of the run, " + real_text(start);
  if (s.idsink(i) < 1 || s.idsink(i) > s.nindsink)
    return who + " has an identity outside 1..nindsink = 1.." + std::to_string(s.nindsink);
  return {};
}

// Looks only for non-finite values. The first bad field of a sink is logged with its number,
// identity and time before clean_stop.
void stop_on_nonfinite_sink() {
  const auto& s = sink_commons;
  const char axis[3] = {'x', 'y', 'z'};
  auto fault = [&](std::int32_t i) -> std::string {
    if (!std::isfinite(s.msink(i))) return "mass " + real_text(s.msink(i));
    for (int d = 1; d <= 3; ++d)
      if (!std::isfinite(s.xsink(i, d)))
        return std::string("position ") + axis[d - 1] + " = " + real_text(s.xsink(i, d));
    for (int d = 1; d <= 3; ++d)
      if (!std::isfinite(s.vsink(i, d)))
        return std::string("velocity v") + axis[d - 1] + " = " + real_text(s.vsink(i, d));
    for (int d = 1; d <= 3; ++d)
      if (!std::isfinite(s.lsink(i, d)))
        return std::string("angular momentum l") + axis[d - 1] + " = " + real_text(s.lsink(i, d));
    if (!std::isfinite(s.delta_mass(i))) return "delta_mass " + real_text(s.delta_mass(i));
    return {};
  };
  for (std::int32_t i = 1; i <= s.nsink; ++i) {
    const std::string what = fault(i);
    if (what.empty()) continue;
    log(free_line("Error: sink " + std::to_string(i) + " (identity " + std::to_string(s.idsink(i)) + ") has " + what +
                  " at time " + real_text(amr_commons.t)));
    clean_stop(STOP_ERROR);
  }
}

// Per-sink faults come first. Duplicate identities are then found by sorting (identity, index)
// pairs so equal identities are adjacent: identities 7, 3, 7 sort to (3,2), (7,1), (7,3), giving
// "Sinks 1 and 3 share identity 7".
std::string sink_list_fault() {
  const auto& p = amr_parameters;
  const auto& s = sink_commons;
  // Identities are 4-byte: the counter must leave one for the next new sink.
  if (s.nindsink == std::numeric_limits<std::int32_t>::max())
    return "Sink counter nindsink = " + std::to_string(s.nindsink) +
           " leaves no identity for a new sink (2147483647 is the largest 4-byte identity)";
  for (std::int32_t i = 1; i <= s.nsink; ++i) {
    const std::string fault = sink_fault(i);
    if (!fault.empty()) return fault;
  }
  std::vector<std::pair<std::int32_t, std::int32_t>> ids;
  for (std::int32_t i = 1; i <= s.nsink; ++i) ids.emplace_back(s.idsink(i), i);
  std::sort(ids.begin(), ids.end());
  for (std::size_t k = 1; k < ids.size(); ++k)
    if (ids[k].first == ids[k - 1].first)
      return "Sinks " + std::to_string(ids[k - 1].second) + " and " + std::to_string(ids[k].second) +
             " share identity " + std::to_string(ids[k].first);
  // The level of the latest kick: none yet (0) or a level of the run.
  if (s.nsink > 0 && s.sinkint_level != 0 && (s.sinkint_level < p.levelmin || s.sinkint_level > p.nlevelmax))
    return "Sink kick level sinkint_level = " + std::to_string(s.sinkint_level) +
           ", neither 0 nor in levelmin..levelmax = " + std::to_string(p.levelmin) + ".." +
           std::to_string(p.nlevelmax);
  return {};
}

// Every process must call this, since it uses MPI_Bcast. A local read or value fault is refused
// jointly through refuse_input_together. Each process's hash is then compared with rank 0's, which
// is named as process 1. Last, the sink count in the particle file must equal the list's.
void read_sink_file(const std::string& stem, std::int32_t nsink_part, const std::string& part_file) {
  const auto& s = sink_commons;
  const std::string name = process_file_name(stem);

  // 1. This process's file, and its values.
  std::string fault = read_sink_records(name);
  if (fault.empty()) fault = sink_list_fault();
  refuse_input_together(fault, name);

  // 2. The list is the same on every process, so must the files be: the
  // first file that differs from the first process's is named.
  const std::uint64_t h = sink_list_hash();
  std::uint64_t h1 = h;
  MPI_Bcast(&h1, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
  std::string differs;
  if (h != h1)
    differs = free_line("Restart failed: " + name + " differs from " + stem + title(1) +
                        ", the sink file of process 1");
  stop_if_found(differs);

  // 3. The particle file counts the same sinks, whose clouds it holds.
  if (nsink_part != s.nsink)
    fault = "Sink count nsink = " + std::to_string(nsink_part) + " against " + std::to_string(s.nsink) + " sinks in " +
            name;
  refuse_input_together(fault, part_file);
}

// Masses are converted to solar masses; positions and velocities stay in code units.
void output_sink(const std::string& filename) {
  const auto& s = sink_commons;
  if (amr_parameters.verbose) log(free_line("Entering output_sink"));
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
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

// Writes one line of 13 comma-separated fields: identity, mass, position, velocity, angular
// momentum, age (current time minus birth time) and dmbhoverdt.
std::string sink_csv_line(int i) {
  const auto& s = sink_commons;
  return fformat("(I10,12(A1,ES20.10))", s.idsink(i), ",", s.msink(i), ",", s.xsink(i, 1), ",", s.xsink(i, 2), ",",
                 s.xsink(i, 3), ",", s.vsink(i, 1), ",", s.vsink(i, 2), ",", s.vsink(i, 3), ",", s.lsink(i, 1), ",",
                 s.lsink(i, 2), ",", s.lsink(i, 3), ",", amr_commons.t - s.tsink(i), ",", s.dmbhoverdt(i));
}

std::string sink_csv_text() {
  if (amr_parameters.verbose) log(free_line("Entering output_sink_csv"));
  std::string t;
  for (std::int32_t i = 1; i <= sink_commons.nsink; ++i) t += sink_csv_line(i) + "\n";
  return t;
}

void output_sink_csv(const std::string& filename) {
  write_text_file(filename, sink_csv_text());
}

}  // namespace korvel
