// Reader of the sink settings (sink_params) with the values derived from
// them: accretion switches, the formation density d_sink, the contraction
// rate of clumps and the direct-force mass.
#pragma once

#include <cstdint>

#include "util/namelist.hpp"

namespace korvel {

// Reads sink_params from the parameter file (an absent group keeps the
// defaults) and derives and checks the sink settings. Expects the run and gas
// settings read. Settings no run could go on with end the run through
// clean_stop with status 1 (every process detects them); read errors of the
// file (NamelistError) reach the caller.
void read_sink_params(const nml::NamelistFile& file);

// Cloud particles of one sink: the points of the lattice of half-cell
// spacing within ir_cloud finest cells of it, as the cloud is built; 0 for a
// negative ir_cloud. A count above cap (at most 2^31) is given as cap + 1
// without counting further, so that no radius makes the count slow.
std::int64_t sink_cloud_size(std::int32_t ir_cloud, std::int64_t cap);

// cont_speed from merging_timescale and the time unit of the current
// expansion factor: -1 / (merging_timescale in code time) when smbh is off
// and merging_timescale > 0, else 0. Cosmological runs call it again where
// the rate is used, since their time unit changes with aexp.
void set_cont_speed();

}  // namespace korvel
