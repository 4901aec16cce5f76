// Creation of the gas arrays, and their restart from the gas file.
#include "hydro/init_hydro.hpp"

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/physics_parameters.hpp"
#include "hydro/backup_hydro.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

void create_hydro_arrays() {
  auto& hc = hydro_commons;
  const auto& h = hydro_parameters;
  const auto& ph = physics_parameters;
  // A non-empty uold means the arrays already exist.
  if (!hc.uold.empty()) {
    log_all(free_line("Error: the gas arrays are created twice"));
    abort_run();
  }
  // Each array has one row per cell of the run.
  const long n = ncell();
  hc.uold.resize(n, nvar);
  hc.unew.resize(n, nvar);
  // The optional arrays are sized only when their feature is on; otherwise they stay empty.
  if (ph.momentum_feedback) {
    hc.pstarold.resize(n, 1);
    hc.pstarnew.resize(n, 1);
  }
  if (h.pressure_fix) {
    hc.divu.resize(n, 1);
    hc.enew.resize(n, 1);
  }
}

void init_hydro() {
  if (amr_parameters.verbose) log("Entering init_hydro");
  // Only a restart reads the gas file; a fresh run leaves the arrays as created.
  if (amr_parameters.nrestart > 0) read_hydro_file();
}

}  // namespace korvel
