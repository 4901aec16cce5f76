// Values the snapshot's text files read whose owners do not exist yet: the
// sink total. Its owner takes it over when it is built; until then it keeps
// its default (no sinks).
#pragma once

#include <cstdint>

#include "util/farray.hpp"

namespace korvel {

struct DumpState {
  std::int32_t nsink = 0;      // sinks in use, over all processes
};

inline DumpState dump_state;

}  // namespace korvel
