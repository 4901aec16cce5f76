#include "amr/bisection.hpp"

#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

void cmp_bisection_cpumap(const VecPos&, VecInt&, int) {
  log_all(free_line("Error: the bisection ordering is not available yet"));
  abort_run();
}

}  // namespace korvel
