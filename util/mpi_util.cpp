#include "util/mpi_util.hpp"

#include <cstdio>
#include <cstdlib>

#include "util/farray.hpp"

namespace korvel {

void abort_run() {
  // Everything this process printed reaches the launcher before the abort
  // ends the job.
  std::fflush(stdout);
  std::fflush(stderr);
  int started = 0, finished = 0;
  MPI_Initialized(&started);
  MPI_Finalized(&finished);
  if (started && !finished) MPI_Abort(MPI_COMM_WORLD, 1);
  std::exit(1);
}

namespace detail {
void array_bounds_fault(const char* what, long index, long lo, long hi) {
  std::fprintf(stdout, "Array index %ld outside %ld:%ld in %s\n", index, lo, hi, what);
  abort_run();
}
void allocation_fault(unsigned long bytes) {
  if (allocation_purpose != nullptr)
    std::fprintf(stdout, "Error allocating %lu bytes for %s\n", bytes, allocation_purpose);
  else
    std::fprintf(stdout, "Error allocating %lu bytes\n", bytes);
  abort_run();
}
}  // namespace detail

}  // namespace korvel
