// The gas file of a snapshot (primitive variables of every listed grid),
// its variable descriptor, and the restart read of the gas state.
#include "hydro/backup_hydro.hpp"

#include <mpi.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/cell_file.hpp"
#include "amr/units.hpp"
#include "hydro/hydro_commons.hpp"
#include "poisson/backup_poisson.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"
#include "util/record_file.hpp"
#include "util/text_file.hpp"

namespace korvel {

namespace {

// Size of a gas file whose lists hold the run's counts on levels 1..nlev:
// five header records of one integer and one of gamma, nvar records per
// child position.
std::uintmax_t gas_file_size(int nlev) { return cell_file_size(nlev, 5 * 12 + 16, nvar); }

// Conserved state of cell c from the stored primitives (density, three
// velocities, pressure), as a restart reads them.
void conserved_from_stored(Array2<double>& uold, std::int32_t c, const double (&q)[5]) {
  const auto& h = hydro_parameters;
  uold(c, idens) = q[0];
  for (int idim = 1; idim <= ndim; ++idim) uold(c, imom(idim)) = std::max(uold(c, idens), h.smallr) * q[idim];
  if (uold(c, idens) > 0.0) {
    const double r = std::max(uold(c, idens), h.smallr);
    const double mx = uold(c, imomx), my = uold(c, imomy), mz = uold(c, imomz);
    uold(c, iener) = q[4] / (h.gamma - 1.0) + 0.5 * mx * mx / r + 0.5 * my * my / r + 0.5 * mz * mz / r;
  } else {
    uold(c, iener) = 0.0;
  }
}

// What is wrong with the stored primitives of a cell, empty when nothing:
// no gas state holds a negative or non-finite density, a non-finite
// velocity or pressure, or a speed above light_speed, the speed of light in
// code units (a density of 0 is a state the run may write).
std::string stored_state_fault(const double (&q)[5], double light_speed) {
  static const char* const names[5] = {"density", "velocity_x", "velocity_y", "velocity_z", "thermal_pressure"};
  auto real = [](double x) {
    const std::string t = fformat("(ES12.5)", x);
    return t.substr(t.find_first_not_of(' '));
  };
  if (!(std::isfinite(q[0]) && q[0] >= 0.0)) return "density " + real(q[0]) + " should be finite and not below 0";
  for (int k = 1; k < 5; ++k)
    if (!std::isfinite(q[k])) return std::string(names[k]) + " " + real(q[k]) + " should be finite";
  const double speed = std::hypot(q[1], q[2], q[3]);
  if (speed > light_speed)
    return "speed " + real(speed) + " should not be above the speed of light, " + real(light_speed);
  return {};
}

}  // namespace

void backup_hydro(const std::string& filename) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& h = hydro_parameters;
  const auto& bp = boundary_parameters;
  auto& uold = hydro_commons.uold;
  if (p.verbose) log(free_line("Entering backup_hydro"));
  const std::string name = process_file_name(filename);
  try {
    RecordWriter out(name);
    out.record(std::int32_t{a.ncpu});
    out.record(std::int32_t{nvar});
    out.record(std::int32_t{ndim});
    out.record(std::int32_t{p.nlevelmax});
    out.record(std::int32_t{bp.nboundary});
    out.record(double{h.gamma});
    for_cell_file_lists(p.nlevelmax, [&](const CellFileList& list) {
      out.record(list.ilevel);
      out.record(list.ncache());
      if (list.ncache() == 0) return;
      const std::vector<std::int32_t>& grids = list.grids;
      std::vector<double> prim[5];
      for (auto& v : prim) v.resize(grids.size());
      for (int ind = 1; ind <= twotondim; ++ind) {
        const std::int32_t off = iskip(ind);
        for (std::size_t i = 0; i < grids.size(); ++i) {
          const std::int32_t c = off + grids[i];
          const double r = std::max(uold(c, idens), h.smallr);
          const double mx = uold(c, imomx), my = uold(c, imomy), mz = uold(c, imomz);
          prim[0][i] = uold(c, idens);
          prim[1][i] = mx / r;
          prim[2][i] = my / r;
          prim[3][i] = mz / r;
          prim[4][i] = (uold(c, iener) - 0.5 * mx * mx / r - 0.5 * my * my / r - 0.5 * mz * mz / r) * (h.gamma - 1.0);
        }
        for (const auto& v : prim) out.record(v);
        // The run goes on from the state a restart reads back: the
        // conversion differs from the state by rounding only, and a run
        // restarted from this snapshot then repeats this one bit for bit.
        for (std::size_t i = 0; i < grids.size(); ++i) {
          const double q[5] = {prim[0][i], prim[1][i], prim[2][i], prim[3][i], prim[4][i]};
          conserved_from_stored(uold, off + grids[i], q);
        }
      }
    });
    out.commit();
  } catch (const RecordFileError& e) {
    log_all(e.what());
    abort_run();
  }
}

void file_descriptor_hydro(const std::string& filename) {
  if (amr_parameters.verbose) log(free_line("Entering file_descriptor_hydro"));
  std::string text = fformat("('nvar        =',I11)", nvar) + "\n";
  const char* names[] = {"density", "velocity_x", "velocity_y", "velocity_z", "thermal_pressure"};
  for (int i = 1; i <= nvar; ++i) text += fformat("('variable #',I2,': ',A)", i, names[i - 1]) + "\n";
  write_text_file(filename, text);
}

void read_hydro_file() {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  auto& uold = hydro_commons.uold;
  const std::string name = "output_" + title(p.nrestart) + "/hydro_" + title(p.nrestart) + ".out" + title(a.myid);
  // The line that names the file and the process after a refusal.
  const std::string found = free_line("Found in file " + name + " by process " + std::to_string(a.myid));
  try {
    RecordReader in(name);
    std::int32_t ncpu2 = 0, nvar2 = 0, ndim2 = 0, nlevelmax2 = 0, nboundary2 = 0;
    double gamma2 = 0.0;
    in.record(ncpu2);
    in.record(nvar2);
    in.record(ndim2);
    in.record(nlevelmax2);
    in.record(nboundary2);
    in.record(gamma2);
    // Another variable count means another record layout: reading five
    // records per child from it would corrupt the state.
    if (nvar2 != nvar) {
      log_all(free_line("File " + name + " is not compatible"));
      log_all(free_line("Found   nvar=", nvar2));
      log_all(free_line("Expected nvar=", nvar));
      log_all(found);
      abort_run();
    }
    if (nlevelmax2 > p.nlevelmax) {
      log_all(free_line("File " + name + " holds", nlevelmax2, "levels, more than levelmax =", p.nlevelmax));
      log_all(found);
      abort_run();
    }
    log(free_line("Restart - Non-thermal pressure / Passive scalar mapping"));
    log(fformat("(A50)", std::string(50, '_')));
    log(fformat("(A50)", std::string(50, '_')));
    const double light_speed = light_speed_code();
    for_cell_file_lists(nlevelmax2, [&](const CellFileList& list) {
      list.read_head(in, "hydro.tmp", found);
      if (list.ncache() == 0) return;
      const std::vector<std::int32_t>& grids = list.grids;
      std::vector<double> prim[5];
      for (auto& v : prim) v.resize(grids.size());
      for (int ind = 1; ind <= twotondim; ++ind) {
        const std::int32_t off = iskip(ind);
        for (auto& v : prim) in.record(v);
        for (std::size_t i = 0; i < grids.size(); ++i) {
          const double q[5] = {prim[0][i], prim[1][i], prim[2][i], prim[3][i], prim[4][i]};
          const std::string fault = stored_state_fault(q, light_speed);
          if (!fault.empty()) {
            log_all(free_line(cell_text(list.ilevel, grids[i], ind) + ": " + fault));
            log_all(found);
            abort_run();
          }
          conserved_from_stored(uold, off + grids[i], q);
        }
      }
    });
    // Every list matched, so the file must end here.
    if (cell_file_overruns(name, gas_file_size(nlevelmax2))) {
      log_all(found);
      abort_run();
    }
  } catch (const RecordFileError& e) {
    log_all(e.what());
    log_all(found);
    abort_run();
  }
  if (p.debug) log_all(free_line("hydro.tmp read for processor ", a.myid));
  MPI_Barrier(MPI_COMM_WORLD);
  if (p.verbose) log(free_line("HYDRO backup files read completed"));
}

}  // namespace korvel
