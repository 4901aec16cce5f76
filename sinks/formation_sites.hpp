// Where new sinks form: clumps with an existing sink near their peak are
// blocked, every other clump is tested, densest first, and each one that
// passes marks the leaf cell holding its peak position in flag2.
#pragma once

#include <cstdint>

#include "util/farray.hpp"

namespace korvel {

// The sinks that exist when sites are sought: nsink of them, positions
// xsink(i, axis) in code length units and identities idsink(i), i = 1..nsink
// (the arrays may be longer).
struct SinkPositions {
  std::int32_t nsink = 0;
  const Array2<double>* xsink = nullptr;
  const Array1<std::int32_t>* idsink = nullptr;
};

// Reads the clump state and the analysis of sinks/clump_analysis.hpp; on return
// flag2 is 0 everywhere but in the formation cells, each holding the local
// peak slot (1..npeaks) of its clump on the process that owns the cell.
// A sink closer than 2 ir_cloud finest cells (over aexp) to a peak blocks its
// clump (at exactly that distance it does not); with smbh, a sink inside a
// labelled cell blocks that clump too, and every blocked clump its halo.
// Star-forming sinks (smbh off) need mass_sink_seed > 0: with the default 0
// no site is ever marked. Collective.
void flag_formation_sites(const SinkPositions& sinks);

}  // namespace korvel
