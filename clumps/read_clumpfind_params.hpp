// Reader of the clump-finder settings (clumpfind_params) and the derivation
// of its density threshold in code units.
#pragma once

#include "util/namelist.hpp"

namespace korvel {

// Reads clumpfind_params into clfind_parameters and sets the finder's
// density_threshold (clfind_commons) from the threshold given in code units,
// hydrogen atoms per cm^3 or g/cm^3, or, in sink runs without one, from the
// sink formation density (so the sink settings come first).
// Missing or contradictory settings end the run through clean_stop with
// status 1 (every process detects them); read errors of the file
// (NamelistError) reach the caller.
void read_clumpfind_params(const nml::NamelistFile& file);

}  // namespace korvel
