// The sink pass of each coarse step: new sinks from clumps, their seed mass,
// merging and the cloud particles around every sink.
#pragma once

namespace korvel {

// The sink pass of each coarse step at levelmin. Collective.
void create_sink();

}  // namespace korvel
