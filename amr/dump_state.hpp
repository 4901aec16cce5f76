// Values the snapshot's text files read whose owners do not exist yet: the
// particle count and star and sink totals (particle store, star formation,
// sinks). Each owner takes its fields over when it is built; until then they
// keep their defaults (no particles).
#pragma once

#include <cstdint>

#include "util/farray.hpp"

namespace korvel {

struct DumpState {
  std::int32_t npart = 0;      // particles held by this process
  std::int32_t nstar_tot = 0;  // stars formed, over all processes
  std::int32_t nsink = 0;      // sinks in use, over all processes
};

inline DumpState dump_state;

}  // namespace korvel
