#include "poisson/gr_restart_file.hpp"

#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/cell_file.hpp"
#include "amr/units.hpp"
#include "poisson/gr_commons.hpp"
#include "poisson/gr_potentials.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"
#include "util/record_file.hpp"

namespace korvel {

namespace {

// Bytes of the header records for a file of nlevelmax2 levels.
std::uintmax_t header_bytes(int nlevelmax2) { return 4 * 12 + 8 + 4 * std::uintmax_t(nlevelmax2); }

// Largest magnitude of a potential a restart takes. The potentials are
// weak-field metric perturbations (far below 1) in code units: the
// conformal-factor and lapse potentials in units of (a c)^2, where a is of
// order 1 at most and c = sol / boxlen_ini / 1e5 is below 3e6 for any box of
// 1 kpc/h or more, so below 1e13; the vector and shift potentials, sourced by
// momenta far below c times the density, are smaller still. 1e20 leaves seven
// decades of margin yet keeps the solvers' squares and powers of potentials
// and of their differences over the finest cells far from overflow: a larger
// value is damage, not a state a run wrote.
constexpr double max_potential = 1e20;

// What is wrong with a stored potential of column col, empty when nothing.
std::string potential_fault(double v, int col) {
  if (std::isfinite(v) && std::abs(v) <= max_potential) return {};
  return "potential " + std::string(grpot::name(col)) + " " + real_text(v) + " should be finite and at most " +
         real_text(max_potential) + " in magnitude";
}

}  // namespace

void backup_gr_pot(const std::string& filename) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& g = gr_commons;
  if (p.verbose) log(free_line("Entering backup_gr_pot"));
  try {
    RecordWriter out(process_file_name(filename));
    out.record(std::int32_t{a.ncpu});
    out.record(std::int32_t{p.nlevelmax});
    out.record(std::int32_t{boundary_parameters.nboundary});
    out.record(std::int32_t{grpot::count});
    out.record(std::vector<std::int32_t>(g.gr_pot_old_set.data(), g.gr_pot_old_set.data() + p.nlevelmax));
    for_cell_file_lists(p.nlevelmax, [&](CellFileList& list) {
      out.record(list.ilevel);
      out.record(list.ncache());
      if (list.ncache() == 0) return;
      for (int ind = 1; ind <= twotondim; ++ind)
        for (int col = 1; col <= grpot::count; ++col) list.write_column(out, g.gr_pot, col, ind);
    });
    out.commit();
  } catch (const RecordFileError& e) {
    abort_on_file_error(e);
  }
}

void read_gr_pot_file() {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  auto& g = gr_commons;
  const std::string nchar = title(p.nrestart);
  const std::string name = "output_" + nchar + "/grpot_" + nchar + ".out" + title(a.myid);

  // Snapshots of earlier versions have no such file on any process: their
  // restart starts the solves from zero, as those versions did.
  std::error_code ec;
  const std::int32_t here = std::filesystem::exists(name, ec) ? 1 : 0;
  const std::int32_t some = allreduce(here, MPI_MAX);
  if (some == 0) {
    log(free_line("No relativistic restart file in output_" + nchar +
                  ": the relativistic solves start from zero potentials"));
    return;
  }

  // The line that names the file and the process after a refusal.
  const std::string found = free_line("Found in file " + name + " by process " + std::to_string(a.myid));
  if (here == 0) {
    log_all(free_line("File " + name + " is missing; other processes have theirs"));
    abort_run();
  }

  std::int32_t nlevelmax2 = 0;
  try {
    RecordReader in(name);
    std::int32_t ncpu2 = 0, nboundary2 = 0, ncol2 = 0;
    in.record(ncpu2);
    in.record(nlevelmax2);
    in.record(nboundary2);
    in.record(ncol2);
    if (ncpu2 != a.ncpu || nboundary2 != boundary_parameters.nboundary || nlevelmax2 < 1 ||
        nlevelmax2 > p.nlevelmax || ncol2 != grpot::count) {
      log_all(free_line("File " + name + " is not compatible"));
      log_all(free_line("Found   =", ncpu2, " processes,", nlevelmax2, " levels,", nboundary2, " boundary regions,",
                        ncol2, " columns"));
      log_all(free_line("Expected=", a.ncpu, " processes, at most", p.nlevelmax, " levels,",
                        boundary_parameters.nboundary, " boundary regions,", grpot::count, " columns"));
      log_all(found);
      abort_run();
    }
    std::vector<std::int32_t> set(static_cast<std::size_t>(nlevelmax2));
    in.record(set);
    for (std::int32_t l = 1; l <= nlevelmax2; ++l) {
      if (set[l - 1] != 0 && set[l - 1] != 1) {
        log_all(free_line("File " + name + " holds", set[l - 1], "for level", l, "where 0 or 1 is expected"));
        log_all(found);
        abort_run();
      }
      g.gr_pot_old_set(l) = set[l - 1];
    }

    for_cell_file_lists(nlevelmax2, [&](CellFileList& list) {
      list.read_head(in, name, found);
      if (list.ncache() == 0) return;
      for (int ind = 1; ind <= twotondim; ++ind)
        for (int col = 1; col <= grpot::count; ++col) {
          list.read_column(in, g.gr_pot, col, ind);
          for (const std::int32_t igrid : list.grids) {
            const std::string fault = potential_fault(g.gr_pot(cell_index(ind, igrid), col), col);
            if (fault.empty()) continue;
            log_all(free_line(cell_text(list.ilevel, igrid, ind) + ": " + fault));
            log_all(found);
            abort_run();
          }
        }
    });
    // Every list matched, so the file must end here.
    if (cell_file_overruns(name, cell_file_size(nlevelmax2, header_bytes(nlevelmax2), grpot::count))) {
      log_all(found);
      abort_run();
    }
  } catch (const RecordFileError& e) {
    log_all(e.what());
    log_all(found);
    abort_run();
  }
  MPI_Barrier(MPI_COMM_WORLD);
  if (p.verbose) log(free_line("Relativistic restart files read completed"));
}

}  // namespace korvel
