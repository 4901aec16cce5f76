// Values the snapshot's text files read whose owners do not exist yet: the
// particle count and star and sink totals (particle store, star formation,
// sinks) and the process boxes of the bisection tree. Each owner takes its
// fields over when it is built; until then they keep their defaults (no
// particles, no bisection tree).
#pragma once

#include <cstdint>

#include "util/farray.hpp"

namespace korvel {

struct DumpState {
  std::int32_t npart = 0;      // particles held by this process
  std::int32_t nstar_tot = 0;  // stars formed, over all processes
  std::int32_t nsink = 0;      // sinks in use, over all processes
  // Bisection ordering: box of each process in user units (ncpu, 3), and
  // its leaf-cell count after the last load balance (ncpu).
  Array2<double> bisec_cpubox_min, bisec_cpubox_max;
  Array1<std::int32_t> bisec_cpu_load;
};

inline DumpState dump_state;

}  // namespace korvel
