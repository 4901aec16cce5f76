// Sink forces and motion. Ordinary sinks feel the mean acceleration of their
// cloud particles, summed per level by the particle kick; direct-force sinks
// have massless clouds and exchange a softened point-mass force with the gas
// of every leaf cell and with each other. Sinks are kicked and drifted once
// per fine step (kick-drift-kick leapfrog).
#pragma once

namespace korvel {

// Adds the softened attraction among direct-force sinks into fsink.
void f_sink_sink();

}  // namespace korvel
