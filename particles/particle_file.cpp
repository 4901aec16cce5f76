// The particle file of a snapshot and its restart reader: one record per
// per-particle quantity over the used slots, in slot order, with the
// counters that let a restart continue the same particle-mesh run
// (particle representation after Hockney & Eastwood 1988, ch. 2).
#include "particles/particle_file.hpp"

#include <mpi.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/physics_parameters.hpp"
#include "amr/random.hpp"
#include "amr/timer.hpp"
#include "amr/units.hpp"
#include "particles/particle_checks.hpp"
#include "particles/particle_kinds.hpp"
#include "particles/particle_tree.hpp"
#include "particles/pm_commons.hpp"
#include "particles/pm_parameters.hpp"
#include "particles/sink_hooks.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"
#include "util/record_file.hpp"
#include "util/regular_file.hpp"

namespace korvel {

void backup_part(const std::string& filename) {
  const auto& a = amr_commons;
  const auto& q = pm_commons;
  if (amr_parameters.verbose) log(free_line("Entering backup_part"));
  const std::string name = process_file_name(filename);

  // The used slots, in slot order; they must number npart.
  std::vector<std::int32_t> used;
  used.reserve(static_cast<std::size_t>(q.npart));
  for (std::int32_t i = 1; i <= pm_parameters.npartmax; ++i)
    if (!is_free(i)) used.push_back(i);
  if (static_cast<std::int64_t>(used.size()) != q.npart) {
    log_all(free_line("Error in backup_part: ", static_cast<std::int32_t>(used.size()),
                      " used particle slots but npart=", q.npart, " in PE ", a.myid));
    abort_run();
  }
  try {
    RecordWriter out(name);
    out.record(std::int32_t{a.ncpu});
    out.record(std::int32_t{ndim});
    out.record(q.npart);
    out.record(q.localseed);
    out.record(q.nstar_tot);
    out.record(q.mstar_tot);
    out.record(q.mstar_lost);
    out.record(std::int32_t{sink_hooks.count ? sink_hooks.count() : 0});
    std::vector<double> rbuf(used.size());
    auto put_real = [&](auto value) {
      for (std::size_t k = 0; k < used.size(); ++k) rbuf[k] = value(used[k]);
      out.record(rbuf);
    };
    for (int d = 1; d <= ndim; ++d) put_real([&](std::int32_t i) { return q.xp(i, d); });
    for (int d = 1; d <= ndim; ++d) put_real([&](std::int32_t i) { return q.vp(i, d); });
    put_real([&](std::int32_t i) { return q.mp(i); });
    std::vector<std::int32_t> ibuf(used.size());
    for (std::size_t k = 0; k < used.size(); ++k) ibuf[k] = q.idp(used[k]);
    out.record(ibuf);
    for (std::size_t k = 0; k < used.size(); ++k) ibuf[k] = q.levelp(used[k]);
    out.record(ibuf);
    if (!q.tp.empty()) put_real([&](std::int32_t i) { return q.tp(i); });
    out.commit();
  } catch (const RecordFileError& e) {
    log_all(free_line("Error - Could not write " + name));
    log_all(e.what());
    abort_run();
  }
}

std::string part_restart_file_name() {
  const std::string nchar = title(amr_parameters.nrestart);
  return "output_" + nchar + "/part_" + nchar + ".out" + title(amr_commons.myid);
}

namespace {


// Whether this process holds the levelmin grid that init_tree files the
// particle at x (user units) in: the descent of init_tree (wrap, coarse
// cell, then the child of each level) reaches it. A snapshot's particle
// file holds the particles of this process's own grids and of the ghost
// grids along its border that drifting particles entered in the last step.
bool holds_tree_grid(const double (&x)[3]) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const ParticleGeometry geo = particle_geometry();
  double v[3];
  int ic[3];
  for (int d = 1; d <= ndim; ++d) {
    v[d - 1] = wrap_coordinate(x[d - 1], d, geo) / geo.scale + geo.skip_loc[d - 1];
    if (!(v[d - 1] >= 0.0 && v[d - 1] < geo.xbound[d - 1])) return false;
    ic[d - 1] = static_cast<int>(v[d - 1]);
  }
  std::int32_t cell = coarse_index(ic[0], ic[1], ic[2]);
  for (int l = 1; l <= p.levelmin - 1; ++l) {
    const std::int32_t g = a.son(cell);
    if (g == 0) return false;
    const double dx = std::ldexp(1.0, -l);
    int off = 0;
    for (int d = 1; d <= ndim; ++d) {
      const double r = (v[d - 1] - (a.xg(g, d) - dx)) / dx;
      if (!(r >= 0.0 && r < 2.0)) return false;
      off += static_cast<int>(r) << (d - 1);
    }
    cell = cell_index(1 + off, g);
  }
  return a.son(cell) != 0;
}

// The leading byte count of the record that starts `at` bytes into file
// name, or -1 when the file ends before the count is whole.
std::int64_t leading_count(const std::string& name, std::uint64_t at) {
  InputFile in(name);
  std::uint32_t count = 0;
  if (!in.is_open() || std::fseek(in.file(), static_cast<long>(at), SEEK_SET) != 0 ||
      std::fread(&count, 4, 1, in.file()) != 1)
    return -1;
  return count;
}

// Total of the snapshot's particles as its header file gives it (process 1
// reads it; every process gets it); -1 when it gives none. On process 1, why
// says why a header that exists could not be read.
std::int64_t snapshot_total(const std::string& header, std::string& why) {
  // The header is ten short lines the run writes: 64 KiB is far above
  // any, and a file longer than that is refused without reading it.
  constexpr std::uint64_t most_bytes = 65536;
  std::int64_t total = -1;
  if (amr_commons.myid == 1) {
    InputFile in(header);
    std::string text;
    if (!in.is_open() && !in.missing())
      why = in.fault();
    else if (in.is_open())
      why = in.read_within(text, most_bytes, "a run writes at most");
    if (!why.empty() && in.error()) why = in.fault();
    std::istringstream is(why.empty() ? text : std::string());
    std::string first;
    if (std::getline(is, first) && !(is >> total)) total = -1;
  }
  MPI_Bcast(&total, 1, MPI_INT64_T, 0, MPI_COMM_WORLD);
  return total;
}

}  // namespace

void check_part_file() {
  const std::string name = part_restart_file_name();
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& q = pm_commons;
  // The first fault of this process's file; every process then learns
  // whether any file has one and all stop together.
  auto first_fault = [&]() -> std::string {
    if (q.nstar_tot < 0) return "Negative star count nstar_tot = " + std::to_string(q.nstar_tot);
    if (!(std::isfinite(q.mstar_tot) && q.mstar_tot >= 0.0) || !(std::isfinite(q.mstar_lost) && q.mstar_lost >= 0.0))
      return "Stellar masses mstar_tot and mstar_lost should be finite and not below 0, got " +
             real_text(q.mstar_tot) + " and " + real_text(q.mstar_lost);
    if (q.nsink_file < 0 || (!p.sink && q.nsink_file != 0))
      return "Sink count nsink = " + std::to_string(q.nsink_file) +
             (p.sink ? " is negative" : " in a run without sinks");
    for (std::int32_t i = 1; i <= q.npart; ++i) {
      const std::string fault = particle_fault(i);
      if (!fault.empty()) return fault;
    }
    for (std::int32_t i = 1; i <= q.npart; ++i) {
      const double x[3] = {q.xp(i, 1), q.xp(i, 2), q.xp(i, 3)};
      if (!holds_tree_grid(x))
        return "Particle " + std::to_string(i) + " (identity " + std::to_string(q.idp(i)) +
               ") lies outside the domain of process " + std::to_string(a.myid) + " and the grids along its border";
    }
    return {};
  };
  refuse_input_together(first_fault(), name);
  const std::string nchar = title(p.nrestart);
  auto part_file = [&](std::int32_t icpu) { return "output_" + nchar + "/part_" + nchar + ".out" + title(icpu); };
  // The smallest and the largest of a value over the processes, each with
  // the first process that holds it.
  struct Held {
    std::int32_t value, rank;
  };
  auto spread = [&](std::int32_t value) {
    Held mine{value, a.myid}, lo{}, hi{};
    MPI_Allreduce(&mine, &lo, 1, MPI_2INT, MPI_MINLOC, MPI_COMM_WORLD);
    MPI_Allreduce(&mine, &hi, 1, MPI_2INT, MPI_MAXLOC, MPI_COMM_WORLD);
    return std::pair{lo, hi};
  };
  // Every file holds the same star count: new stars are numbered after it,
  // and a count that differs would number two stars alike.
  if (const auto [lo, hi] = spread(q.nstar_tot); lo.value != hi.value) {
    log(free_line("Restart failed: the star count nstar_tot is " + std::to_string(lo.value) + " in " +
                  part_file(lo.rank) + " and " + std::to_string(hi.value) + " in " + part_file(hi.rank)));
    clean_stop(STOP_ERROR);
  }
  // Birth times are in every file or in none: the particles that processes
  // exchange carry them or not alike, and without them a star would pass
  // for dark matter.
  if (const auto [lo, hi] = spread(q.tp.empty() ? 0 : 1); lo.value != hi.value) {
    log(free_line("Restart failed: " + part_file(hi.rank) + " holds birth times and " + part_file(lo.rank) +
                  " holds none"));
    clean_stop(STOP_ERROR);
  }
  // Stars formed and no birth times: the files lost them (every run that
  // forms stars writes them), and the stars would pass for dark matter.
  if (q.tp.empty() && q.nstar_tot > 0) {
    log(free_line("Restart failed: " + part_file(1) + " gives the count of stars formed nstar_tot = " +
                  std::to_string(q.nstar_tot) + ", but the particle files of output_" + nchar +
                  " hold no birth times to tell the stars from dark matter"));
    clean_stop(STOP_ERROR);
  }
  const std::string header = "output_" + nchar + "/header_" + nchar + ".txt";
  std::string why;
  const std::int64_t total = snapshot_total(header, why);
  const std::int64_t sum = allreduce<std::int64_t>(q.npart, MPI_SUM);
  if (sum != total) {
    if (total < 0)
      log(free_line(why.empty() ? "Restart failed: no particle count in " + header
                                : "Restart failed: cannot read " + header + ": " + why));
    else
      log(free_line("Restart failed: the particle files of output " + nchar + " hold " + std::to_string(sum) +
                    " particles, " + header + " counts " + std::to_string(total)));
    clean_stop(STOP_ERROR);
  }
  check_unique_identities(part_file);
}

void require_restart_file(const std::string& name) {
  if (!input_present(name)) {
    log_all(free_line("Restart failed:"));
    log_all(free_line("File " + name + " not found"));
    abort_run();
  }
}

void read_part_file() {
  const auto& a = amr_commons;
  auto& q = pm_commons;
  const std::string name = part_restart_file_name();
  require_restart_file(name);
  // Whether the file ends before its birth-time record; whether it ends
  // inside it, there cut (its leading byte count whole and the record's) or
  // maybe cut (fewer bytes than a byte count); and whether that record was
  // being read when the reader stopped.
  bool file_without_tp = false, cut_in_tp = false, maybe_cut_in_tp = false, reading_tp = false;
  std::string cut_line;  // how a cut record 18 is named
  try {
    RecordReader in(name);
    std::int32_t ncpu2 = 0, ndim2 = 0, npart2 = 0;
    in.record(ncpu2);
    in.record(ndim2);
    in.record(npart2);
    in.record(q.localseed);
    in.record(q.nstar_tot);
    in.record(q.mstar_tot);
    in.record(q.mstar_lost);
    in.record(q.nsink_file);
    // Checked before any particle record is read or any buffer sized.
    if (ncpu2 != a.ncpu || ndim2 != ndim || npart2 < 0 || npart2 > pm_parameters.npartmax) {
      log_all(free_line("File part.tmp not compatible"));
      log_all(free_line("Found   =", ncpu2, ndim2, npart2));
      log_all(free_line("Expected=", a.ncpu, std::int32_t{ndim}, pm_parameters.npartmax));
      log_all(free_line("Found in file " + name + " by process " + std::to_string(a.myid)));
      abort_run();
    }
    // A stream no run writes would hang or repeat the random draws.
    if (!random_seed_valid(q.localseed)) {
      std::string digits;
      for (std::int32_t d : q.localseed) digits += " " + std::to_string(d);
      log_all(free_line("Random stream localseed =" + digits +
                        " is not a stream of the generator: four digits 0 to 4095 of an odd number"));
      log_all(free_line("Found in file " + name + " by process " + std::to_string(a.myid)));
      abort_run();
    }
    const auto n = static_cast<std::size_t>(npart2);
    // The file's length tells whether it ends with the birth-time record.
    const std::uint64_t body = 116 + 7 * (8 * n + 8) + 2 * (4 * n + 8);
    const std::uint64_t with_tp = body + 8 * n + 8;
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(name, ec);
    file_without_tp = !ec && size == body;
    // A file that ends inside its birth-time record is neither length: a
    // record 18 that starts with its byte count is read whatever the
    // settings, so that the reader names the cut. Other bytes after record
    // 17 are data past the last record.
    if (!ec && size > body && size < with_tp) {
      const std::int64_t count = leading_count(name, body);
      cut_in_tp = count == static_cast<std::int64_t>(8 * n);
      maybe_cut_in_tp = count < 0;
      cut_line = "is cut in record 18 (birth times): it holds " + std::to_string(size - body) + " of the record's " +
                 std::to_string(with_tp - body) + " bytes (byte counts and payload)";
    }
    // A run restarted without star formation and sinks from a snapshot that
    // has birth times keeps them: its stars stay apart from the dark matter
    // they share identities with, and its snapshots keep them for the next
    // restart (check_part_file sees that every file holds them or none).
    if (q.tp.empty() && !ec && size == with_tp) q.tp.resize(pm_parameters.npartmax);
    std::vector<double> rbuf(n);
    auto get_real = [&](auto store) {
      in.record(rbuf);
      for (std::size_t k = 0; k < n; ++k) store(static_cast<std::int32_t>(k + 1), rbuf[k]);
    };
    for (int d = 1; d <= ndim; ++d) get_real([&](std::int32_t i, double v) { q.xp(i, d) = v; });
    for (int d = 1; d <= ndim; ++d) get_real([&](std::int32_t i, double v) { q.vp(i, d) = v; });
    get_real([&](std::int32_t i, double v) { q.mp(i) = v; });
    std::vector<std::int32_t> ibuf(n);
    in.record(ibuf);
    for (std::size_t k = 0; k < n; ++k) q.idp(static_cast<std::int32_t>(k + 1)) = ibuf[k];
    in.record(ibuf);
    for (std::size_t k = 0; k < n; ++k) q.levelp(static_cast<std::int32_t>(k + 1)) = ibuf[k];
    reading_tp = true;
    if (!q.tp.empty())
      get_real([&](std::int32_t i, double v) { q.tp(i) = v; });
    else if (cut_in_tp)
      in.record(rbuf);
    reading_tp = false;
    q.npart = npart2;
    // Nothing may follow the last record.
    if (!ec && size != (q.tp.empty() ? body : with_tp)) {
      log_all(free_line("Error - Could not read " + name));
      log_all(free_line("File " + name + " holds data past its last record"));
      if (maybe_cut_in_tp) log_all(free_line("or it " + cut_line));
      log_all(free_line("Found in file " + name + " by process " + std::to_string(a.myid)));
      abort_run();
    }
  } catch (const RecordFileError& e) {
    log_all(free_line("Error - Could not read " + name));
    log_all(e.what());
    if (reading_tp && (cut_in_tp || maybe_cut_in_tp)) log_all(free_line("File " + name + " " + cut_line));
    // Birth times are written only by runs with star formation or sinks.
    if (reading_tp && file_without_tp) {
      const bool star = physics_parameters.star, sink = amr_parameters.sink;
      const std::string nchar = title(amr_parameters.nrestart);
      log_all(free_line("The particle files of output_" + nchar + " hold no birth times, so " +
                        (star && sink ? "star formation and sinks" : star ? "star formation" : "sinks") +
                        " cannot be switched on for it"));
    }
    log_all(free_line("Found in file " + name + " by process " + std::to_string(a.myid)));
    abort_run();
  }
  if (amr_parameters.debug) log_all(free_line("part.tmp read for processor ", a.myid));
}

}  // namespace korvel
