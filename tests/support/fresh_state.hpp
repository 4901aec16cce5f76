// Starting an MPI test case from a clean slate: every global record back at
// its defaults, no cell fields, and the mesh told which process this is and
// how many there are.
#pragma once

#include <mpi.h>

// The records, for the tests that set them after the reset.
#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/bisection.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/cell_fields.hpp"
#include "control/records.hpp"
#include "amr/run_state.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "particles/pm_commons.hpp"
#include "particles/pm_parameters.hpp"
#include "poisson/gr_commons.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "util/log.hpp"

namespace meshtest {

// log_first: whether the first process writes the log (the others never do).
inline void fresh_state(bool log_first = true) {
  using namespace korvel;
  reset_records();
  int rank, size;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  amr_commons.myid = rank + 1;
  amr_commons.ncpu = size;
  set_log_process(log_first && rank == 0);
}

}  // namespace meshtest
