#include "poisson/init_poisson.hpp"

#include <mpi.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/cell_file.hpp"
#include "amr/units.hpp"
#include "poisson/backup_poisson.hpp"
#include "poisson/gr_commons.hpp"
#include "poisson/gr_potentials.hpp"
#include "poisson/gr_restart_file.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "poisson/safe_mode_file.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"
#include "util/record_file.hpp"

namespace korvel {

namespace {

// Size in bytes of a gravity file whose lists hold the run's grid counts on
// levels 1..nlevelmax2, with nrec field records per child position.
std::uintmax_t gravity_file_size(int nlevelmax2, int nrec) { return cell_file_size(nlevelmax2, 4 * 12, nrec); }

void read_gravity_file() {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  auto& pc = poisson_commons;
  const std::string name = "output_" + title(p.nrestart) + "/grav_" + title(p.nrestart) + ".out" + title(a.myid);
  const int nrec = p.gr ? grav_records_gr : grav_records_newtonian;
  int nlevelmax2 = 0;
  bool in_body = false;
  // The file does not say whether it holds the relativistic records; a file
  // of the other layout is recognised by its size once its counts matched.
  const auto layout_hint = [&] {
    std::error_code ec;
    const auto size = std::filesystem::file_size(name, ec);
    const int other = p.gr ? grav_records_newtonian : grav_records_gr;
    if (!ec && size == gravity_file_size(nlevelmax2, other))
      log_all(free_line("gravity file layout does not match the gr setting"));
  };

  // The line that names the file and the process after a refusal.
  const std::string found = free_line("Found in file " + name + " by process " + std::to_string(a.myid));

  try {
    RecordReader in(name);
    std::int32_t ncpu2 = 0, nfield = 0, nboundary2 = 0;
    in.record(ncpu2);
    in.record(nfield);
    in.record(nlevelmax2);
    in.record(nboundary2);
    if (nfield == 3) {
      log(free_line("Assuming pre commit bce4454 output format"));
    } else if (nfield != grav_records_newtonian) {
      log_all(free_line("File poisson.tmp is not compatible"));
      log_all(free_line("Found   =", nfield));
      log_all(free_line("Expected=", grav_records_newtonian));
      log_all(found);
      abort_run();
    }
    // Written by another process count or boundary set: the lists below
    // would be read as the wrong grids.
    if (ncpu2 != a.ncpu || nboundary2 != boundary_parameters.nboundary) {
      log_all(free_line("File poisson.tmp is not compatible"));
      log_all(free_line("Found   =", ncpu2, " processes and ", nboundary2, " boundary regions"));
      log_all(free_line("Expected=", a.ncpu, " processes and ", boundary_parameters.nboundary, " boundary regions"));
      log_all(found);
      abort_run();
    }
    // The mesh restart has checked this already; without it the lists below
    // would be read past the run's levels.
    if (nlevelmax2 > p.nlevelmax) {
      log_all(free_line("File " + name + " holds", nlevelmax2, "levels, more than levelmax =", p.nlevelmax));
      log_all(found);
      abort_run();
    }

    in_body = true;
    for_cell_file_lists(nlevelmax2, [&](CellFileList& list) {
      list.read_head(in, "poisson.tmp", found);
      if (list.ncache() == 0) return;
      for (int ind = 1; ind <= twotondim; ++ind) {
        list.read_column(in, pc.phi, 1, ind);
        for (int col = 1; col <= 3; ++col) list.read_column(in, pc.f, col, ind);
        // The relativistic records are read past: those fields restart from zero.
        if (p.gr)
          for (int k = 1; k <= nrec - grav_records_newtonian; ++k) list.skip_column(in);
      }
    });
    // Every list matched, so the file must end here; data left over means
    // records were read as the wrong fields.
    if (cell_file_overruns(name, gravity_file_size(nlevelmax2, nrec))) {
      layout_hint();
      log_all(found);
      abort_run();
    }
  } catch (const RecordFileError& e) {
    log_all(e.what());
    if (in_body) layout_hint();
    log_all(found);
    abort_run();
  }

  if (p.debug) log_all(free_line("poisson.tmp read for processor ", a.myid));
  MPI_Barrier(MPI_COMM_WORLD);
  if (p.verbose) log(free_line("POISSON backup files read completed"));
}

}  // namespace

void create_gravity_arrays() {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  auto& pc = poisson_commons;
  auto& g = gr_commons;

  const long n = ncell();
  pc.rho.resize(n, 1);
  pc.phi.resize(n, 1);
  pc.phi_old.resize(n, 1);
  pc.f.resize(n, 3);
  if (poisson_parameters.cic_levelmax > 0) pc.rho_top.resize(n, 1);
  if (p.gr) {
    g.gr_pot.resize(n, grpot::count);
    g.gr_pot_old.resize(n, grpot::count);
    g.gr_pot_old_set.resize(p.nlevelmax);
    g.gr_icount.resize(p.nlevelmax);
    g.gr_mat.resize(n, 4);
    g.gr_mat2.resize(n, 4);
  }

  const int nmg = p.nlevelmax - 1;
  pc.active_mg.resize(a.ncpu, nmg);
  pc.emission_mg.resize(a.ncpu, nmg);
  pc.safe_mode.resize(p.nlevelmax);
}

void init_poisson_gr() {
  if (amr_parameters.verbose) log(free_line("Entering init_poisson_gr"));
  if (amr_parameters.nrestart > 0) {
    read_gravity_file();
    if (amr_parameters.gr) read_gr_pot_file();
    const std::string nchar = title(amr_parameters.nrestart);
    read_safe_mode("output_" + nchar + "/safe_mode_" + nchar + ".txt");
  }
}

}  // namespace korvel
