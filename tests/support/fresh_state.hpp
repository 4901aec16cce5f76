// Starting an MPI test case from a clean slate: every global parameter and
// state block back at its defaults, no cell fields, and the mesh told which
// process this is and how many there are.
#pragma once

#include <mpi.h>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/bisection.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/cell_fields.hpp"
#include "amr/run_state.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "pm/pm_commons.hpp"
#include "pm/pm_parameters.hpp"
#include "poisson/gr_commons.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "util/log.hpp"

namespace meshtest {

// log_first: whether the first process writes the log (the others never do).
inline void fresh_state(bool log_first = true) {
  using namespace korvel;
  amr_parameters = {};
  amr_commons = {};
  hydro_parameters = {};
  boundary_parameters = {};
  hydro_commons = {};
  poisson_parameters = {};
  poisson_commons = {};
  gr_commons = {};
  pm_parameters = {};
  pm_commons = {};
  run_state = {};
  bisection = {};
  clear_cell_fields();
  int rank, size;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  amr_commons.myid = rank + 1;
  amr_commons.ncpu = size;
  set_log_process(log_first && rank == 0);
}

}  // namespace meshtest
