// The clump finder: density peaks of the mesh, the labels of the cells that
// climb to them across processes, the saddles between neighbouring clumps,
// the merging of insignificant peaks, clump properties and catalogues.
//
// Every routine here is collective unless said otherwise: all processes call
// it in the same order, also those without test cells or peaks.
#pragma once

#include <cstdint>

#include "amr/vectors.hpp"
#include "clumps/clfind_commons.hpp"
#include "util/farray.hpp"

namespace korvel {

// The whole search on the current mesh. create_output: write the catalogues
// of the snapshot just written and build the particle density from levelmin
// (else from level 1). keep_alive: leave the clump state (clfind_commons)
// and the labels in flag2 to the caller, who frees the state with
// free_clump_state.
void clump_finder(bool create_output, bool keep_alive);
// Whether the search builds its density from the particles, re-filing them
// among the levels and processes (the particle density, ivar_clump = 0).
bool clump_finder_moves_particles();
// Frees what a clump-finder run kept alive.
void free_clump_state();

// Test cells in order of decreasing density (testp_sort), in batches of up
// to 32 consecutive cells of one level: visit(test-cell numbers, cells, n,
// level). A batch ends at 32 cells, at a change of level and at the end.
template <class F>
void for_test_batches(F&& visit) {
  const auto& c = clfind_commons;
  VecInt idx, cells;
  int np = 0, lev = 0;
  for (std::int32_t k = 1; k <= c.ntest; ++k) {
    const std::int32_t i = c.testp_sort(k);
    if (np > 0 && c.levp(i) != lev) {
      visit(idx, cells, np, lev);
      np = 0;
    }
    lev = c.levp(i);
    ++np;
    idx(np) = i;
    cells(np) = c.icellp(i);
    if (np == nvector) {
      visit(idx, cells, np, lev);
      np = 0;
    }
  }
  if (np > 0) visit(idx, cells, np, lev);
}

// Steps of the search (clumps/clump_finder.cpp); xx is the density field, one
// value per cell. Local to the process unless said otherwise.
// Test cells of one level (leaf cells with xx above the threshold): action 1
// counts them into ntest, action 2 records them (levp, icellp, denp).
void count_test_particle(ColumnView<double> xx, int ilevel, int action);
// Densest accepted neighbour of every test cell (imaxp, -1 for a peak); adds
// the number of peaks to n.
void count_peaks(ColumnView<double> xx, std::int32_t& n);
// Numbers the peaks from global id ipeak + 1 in order of decreasing density,
// labels their cells in flag2 and fills max_dens, peak_cell, peak_cell_level.
void flag_peaks(ColumnView<double> xx, std::int32_t ipeak);
// One labelling pass; adds the number of labels changed to nmove.
void propagate_flag(std::int32_t& nmove);
// Highest mean density of touching cell pairs of every two clumps, into the
// saddle matrix (registers the foreign peaks met as ghosts).
void saddlepoint_search(ColumnView<double> xx);

}  // namespace korvel
