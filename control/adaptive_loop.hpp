// Start-up sequence and the coarse-step loop.
#pragma once

namespace korvel {

// Builds the initial state and runs the coarse steps; never returns.
[[noreturn]] void adaptive_loop();

}  // namespace korvel
