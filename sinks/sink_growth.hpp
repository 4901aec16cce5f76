// Sink growth: accretion applied to the sinks (gas taken by every process
// from the cells of its cloud particles, the booked mass, momentum and spin
// summed over processes, each sink moved to the centre of mass of itself and
// the gas it took), and the gas bookkeeping around it outside the level
// step's gas update.
#pragma once

namespace korvel {

// unew = uold on the level's own cells, 0 on its ghost cells.
void set_unew_sink(int ilevel);
// Ghost parts of unew added into their owners, then uold = unew on the own
// cells (collective).
void set_uold_sink(int ilevel);

// Accretion onto the sinks: on the finest level in use, or the seed masses
// of new sinks on the creation pass. Collective.
void grow_sink(int ilevel, bool on_creation);

}  // namespace korvel
