// The particle file of a snapshot and its restart reader: one record per
// per-particle quantity over the used slots, in slot order, with the
// counters that let a restart continue the same particle-mesh run
// (particle representation after Hockney & Eastwood 1988, ch. 2).
#include "pm/particle_file.hpp"

#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/dump_state.hpp"
#include "amr/units.hpp"
#include "pm/particle_kinds.hpp"
#include "pm/pm_commons.hpp"
#include "pm/pm_parameters.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"
#include "util/record_file.hpp"

namespace korvel {

// Writes this process's particle file: a header of counts and run totals, then one record per
// quantity. The used slots are compacted in slot order, so the reader puts the k-th particle into
// slot k.
void backup_part(const std::string& filename) {
  const auto& a = amr_commons;
  const auto& q = pm_commons;
  if (amr_parameters.verbose) log(free_line("Entering backup_part"));
  const std::string name = process_file_name(filename);

  // The used slots, in slot order; they must number npart.
  std::vector<std::int32_t> used;
  used.reserve(static_cast<std::size_t>(q.npart));
  // Every slot up to npartmax is scanned because used slots need not be contiguous.
  for (std::int32_t i = 1; i <= pm_parameters.npartmax; ++i)
    if (!is_free(i)) used.push_back(i);
  // A mismatch between the used slots and npart aborts the run before the file is opened.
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
    out.record(dump_state.nsink);
    std::vector<double> rbuf(used.size());
    // Fills the shared buffer from a per-slot getter and writes it as one record. rbuf is reused
    // for every real column.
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
    // The birth-time record is written only when tp is allocated. read_part_file reads it under
    // the same condition.
    if (!q.tp.empty()) put_real([&](std::int32_t i) { return q.tp(i); });
    out.commit();
  } catch (const RecordFileError& e) {
    // Any RecordFileError from opening, writing or committing ends up here and ends the run.
    log_all(free_line("Error - Could not write " + name));
    log_all(e.what());
    abort_run();
  }
}

std::string part_restart_file_name() {
  const std::string nchar = title(amr_parameters.nrestart);
  // The directory and file names come from title() of nrestart and of this process's number.
  return "output_" + nchar + "/part_" + nchar + ".out" + title(amr_commons.myid);
}

// Reads the file in backup_part's record order into slots 1..npart2. A missing file, an
// incompatible header or a read error aborts the run.
void read_part_file() {
  const auto& a = amr_commons;
  auto& q = pm_commons;
  const std::string name = part_restart_file_name();
  std::error_code ec;
  // The error_code overload reports failure as false instead of throwing.
  if (!std::filesystem::is_regular_file(name, ec)) {
    log_all(free_line("Restart failed:"));
    log_all(free_line("File " + name + " not found"));
    abort_run();
  }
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
    in.record(dump_state.nsink);
    // Checked before any particle record is read or any buffer sized.
    if (ncpu2 != a.ncpu || ndim2 != ndim || npart2 < 0 || npart2 > pm_parameters.npartmax) {
      log_all(free_line("File part.tmp not compatible"));
      log_all(free_line("Found   =", ncpu2, ndim2, npart2));
      // The expected line shows npartmax as the bound for the particle count.
      log_all(free_line("Expected=", a.ncpu, std::int32_t{ndim}, pm_parameters.npartmax));
      abort_run();
    }
    const auto n = static_cast<std::size_t>(npart2);
    std::vector<double> rbuf(n);
    // Reads one record of n reals and hands value k to slot k + 1.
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
    if (!q.tp.empty()) get_real([&](std::int32_t i, double v) { q.tp(i) = v; });
    // npart is set only after every record has been read.
    q.npart = npart2;
  } catch (const RecordFileError& e) {
    log_all(free_line("Error - Could not read " + name));
    log_all(e.what());
    abort_run();
  }
  if (amr_parameters.debug) log_all(free_line("part.tmp read for processor ", a.myid));
}

}  // namespace korvel
