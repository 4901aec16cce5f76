// Clump-finder state: the density threshold in code units (derived from the
// settings of clumps/clfind_parameters.hpp when they are read), the test cells,
// the peaks and their clumps, the saddle matrix, the ghost-peak hash table
// and the peak communicator.
//
// Numbering. Test cells are the leaf cells above the threshold, 1..ntest per
// process. The peaks a process owns take its local slots 1..npeaks in order
// of decreasing density and the global ids ipeak_start(myid) + 1 .. +npeaks;
// 0 means no peak. A peak of another process met here (a ghost peak) takes a
// slot from npeaks + 1 on, in the order it is first met, found again through
// the hash table. Every per-peak array has npeaks_max slots; the arrays (and
// the matrix rows) grow when the ghost peaks of a process fill them.
//
// Lifetime. Everything but the density threshold and the peak communicator's
// counts lives for one clump-finder run, or, when sink formation keeps it,
// until sink formation frees it (free_clump_state). flag2 holds the peak
// labels of the test cells from the peak numbering on.
#pragma once

#include <cstdint>

#include "clumps/sparse_matrix.hpp"
#include "util/farray.hpp"

namespace korvel {

struct ClfindCommons {
  double density_threshold = -1.0;

  // Counts and sizes.
  std::int32_t ntest = 0, itest = 0;
  std::int32_t npeaks = 0, npeaks_tot = 0, npeaks_max = 0;
  Array1<std::int32_t> npeaks_per_cpu, ipeak_start;  // (ncpu)
  double tot_mass = 0.0;
  std::int32_t propagation_passes = 0;  // labelling passes of the last search

  // Per test cell (1..ntest).
  Array1<std::int32_t> levp, icellp, imaxp, testp_sort;
  Array1<double> denp;  // only between recording and sorting

  // Per peak slot (1..npeaks_max); (x3) arrays are (npeaks_max, 3).
  Array1<double> max_dens;
  Array1<std::int32_t> peak_cell, peak_cell_level;
  Array1<std::int32_t> new_peak, lev_peak, ind_halo, n_cells, n_cells_halo;
  Array1<double> relevance, min_dens, av_dens, clump_mass, clump_vol, halo_mass;
  Array2<double> peak_pos, center_of_mass, clump_velocity, clump_size;
  Array1<double> clump_mass4, kinetic_support, thermal_support, magnetic_support;
  Array1<double> psurf, magpsurf, magtsurf, grav_term, rad_term, icl, icl_d, icl_dd;
  Array3<double> icl_3by3, icl_d_3by3;  // (npeaks_max, 3, 3)
  Array1<std::uint8_t> contracting;
  Array1<std::int32_t> occupied;  // sink formation's
  Array1<std::int32_t> alive;     // merging: 1 while a peak takes part in the current merge
  bool peak_arrays = false;       // the per-peak arrays are allocated

  // Highest saddle density between the clumps of slots i and j, both ways.
  SparseMat sparse_saddle_dens;

  // Ghost-peak hash table: bucket of global id g is mod(g, nhash) + 1.
  std::int32_t nhash = 0;
  Array1<std::int32_t> hkey;        // (nhash): first ghost slot of the bucket, 0 when empty
  Array1<std::int32_t> gkey, nkey;  // (npeaks_max): global id of a ghost slot, next slot of its bucket
  std::int32_t hfree = 1;           // next free ghost slot
  std::int32_t hcollision = 0;      // insertions behind an existing chain entry

  // Peak communicator: per process, the ghost peaks held here that it owns
  // (send) and this process's peaks it holds as ghosts (recv); offsets are
  // 0-based. The counts stay for the run, the id lists change at each build.
  Array1<std::int32_t> peak_send_cnt, peak_send_oft, peak_recv_cnt, peak_recv_oft;
  std::int32_t peak_send_tot = 0, peak_recv_tot = 0;
  Array1<std::int32_t> peak_send_buf, peak_recv_buf;
  Array1<std::int32_t> peak_send_slot;  // ghost slot of each peak_send_buf entry
  std::int32_t hfree_built = 1;         // hfree at the last build (exchanges check it)
};

inline ClfindCommons clfind_commons;

// Candidate bucket counts of the hash table.
inline constexpr std::int32_t hash_primes[31] = {
    2,       3,       7,        13,       23,       53,       97,        193,       389,       769,      1543,
    3079,    6151,    12289,    24593,    49157,    98317,    196613,    393241,    786433,    1572869,  3145739,
    6291469, 12582917, 25165843, 50331653, 100663319, 201326611, 402653189, 805306457, 1610612741};

}  // namespace korvel
