// Peak identities across processes: allocation of the per-peak state, the
// global ids of peaks and their local slots (own slots, and ghost slots found
// through a hash table), and the collective exchanges of per-peak values
// between a peak's owner and the processes holding it as a ghost.
//
// Every exchange uses the layout of the last build_peak_communicator:
// registering a ghost peak (get_local_peak_id of an unknown foreign id,
// virtual_saddle_max) must be followed by a rebuild before the next exchange.
// All exchanges are collective.
#pragma once

#include <cstdint>

#include "clumps/sparse_matrix.hpp"
#include "util/farray.hpp"

namespace korvel {

// Sets up every per-peak array with npeaks_max slots (but max_dens,
// peak_cell, peak_cell_level, which the driver has made), the saddle matrix
// and an empty hash table sized from npeaks_max - npeaks, then registers the
// foreign peaks that label this process's test cells, in test-cell order.
void allocate_peak_patch_arrays();
// Frees every per-peak array (but occupied), the saddle matrix and the hash table.
void deallocate_all();
// Per-peak arrays and matrix rows grown to at least n slots (new slots as
// allocate_peak_patch_arrays leaves them).
void grow_peak_arrays(std::int32_t n);

// Local slot of a positive global id; an unknown foreign id becomes a new
// ghost slot (the per-peak arrays grow when the slots run out).
std::int32_t get_local_peak_id(std::int32_t global_id);
// Owner process of a local slot.
std::int32_t get_local_peak_cpu(std::int32_t slot);
// Owner process of a global id (ncpu when no process's range holds it).
std::int32_t peak_owner(std::int32_t global_id);

void build_peak_communicator();

// Owners' values copied into the ghost slots of the holders.
void boundary_peak_int(Array1<std::int32_t>& xx);
void boundary_peak_dp(Array1<double>& xx);
void boundary_peak_dp(Array2<double>& xx, int column);
// How a ghost slot's value combines into its owner's slot.
enum class PeakOp { max, min, sum };

// Ghost slots' values combined into their owners' slots. Ghost slots are
// left as they are.
void virtual_peak_int(Array1<std::int32_t>& xx, PeakOp op);
void virtual_peak_dp(Array1<double>& xx, PeakOp op);
void virtual_peak_dp(Array2<double>& xx, int column, PeakOp op);
// Row maxima of ghost rows of the saddle matrix combined into the owners'
// rows (a strictly larger maximum wins, with its neighbour id, which is
// registered here as a ghost when new).
void virtual_saddle_max();
// maxval(i) and maxloc(i) of row i: the largest positive value (the lowest
// column among equals) and the global id of its column; 0 and 0 without one.
void get_max(std::int32_t i, SparseMat& mat);

}  // namespace korvel
