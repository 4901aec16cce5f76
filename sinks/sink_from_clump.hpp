// New sinks from the formation cells that flag_formation_sites marked in
// flag2: one level at a time, numbered after the existing list over all
// processes in process order, each placed at the fitted density maximum
// around its cell with a tiny mass taken from the cell and the seed mass it
// will gather on the creation pass of grow_sink.
#pragma once

namespace korvel {

// Appends the sinks of the marked cells (flag2 > 0, each holding the local
// peak slot of its clump) of this process's grids of level ilevel to the
// sink list on every process. Running out of sink slots (nsinkmax) ends the
// run with status 1. Collective, also on levels without marks or grids.
void make_sink_from_clump(int ilevel);

}  // namespace korvel
