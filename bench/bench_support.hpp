// Set-up shared by the MPI benchmarks: the process's place in the run and
// meshes built one refinement pass per level.
#pragma once

#include <mpi.h>

#include <cstdint>
#include <ctime>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/build_comm.hpp"
#include "amr/refine_utils.hpp"
#include "amr/virtual_boundaries.hpp"
#include "util/log.hpp"

namespace benchsupport {

struct World {
  int rank = 0, size = 1;
};

// Processor time of this process: unlike the wall time, it leaves out the
// time the process waited for a core on a shared machine.
inline double cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// Tells the mesh which process this is and how many there are; the first
// process writes the log when log_first is set, the others never do.
inline World join_world(bool log_first = true) {
  World w;
  MPI_Comm_rank(MPI_COMM_WORLD, &w.rank);
  MPI_Comm_size(MPI_COMM_WORLD, &w.size);
  korvel::amr_commons.myid = w.rank + 1;
  korvel::amr_commons.ncpu = w.size;
  korvel::set_log_process(log_first && w.rank == 0);
  return w;
}

// Builds levels 1..nlevel: before the pass that refines level l (the coarse
// cell for l = 0), set_flags(l) sets flag1 of its held cells; each pass
// rebuilds the new level's communicators and ghost owners.
template <class SetFlags>
void refine_passes(int nlevel, SetFlags&& set_flags) {
  using namespace korvel;
  auto& a = amr_commons;
  for (int l = 0; l < nlevel; ++l) {
    set_flags(l);
    if (l == 0)
      refine_coarse();
    else
      refine_fine(l);
    build_comm(l + 1);
    make_virtual_fine_int(a.cpu_map, l + 1);
  }
}

// Levels 1..level cover the box.
inline void refine_uniform(int level) {
  using namespace korvel;
  refine_passes(level, [](int l) {
    auto& a = amr_commons;
    if (l == 0) {
      a.flag1(1) = 1;
      return;
    }
    for (int icpu = 1; icpu <= a.ncpu; ++icpu)
      for (std::int32_t g = a.headl(icpu, l); g != 0; g = a.next(g))
        for (int ind = 1; ind <= twotondim; ++ind) a.flag1(cell_index(ind, g)) = 1;
  });
}

}  // namespace benchsupport
