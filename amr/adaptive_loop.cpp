#include "amr/adaptive_loop.hpp"

#include "amr/timer.hpp"

namespace korvel {

void adaptive_loop() {
  // The mesh and the time loop are not built yet: the run ends after its
  // parameters have been read and checked.
  clean_stop(STOP_NORMAL);
}

}  // namespace korvel
