// Clumps from labelled cells: per-clump sums over processes, merging of
// peaks through their highest saddles into clumps and halos, and the clump
// and halo catalogues. All collective.
#pragma once

#include "util/farray.hpp"

namespace korvel {

// Cell counts, lowest density, mass, volume, mean density, centre of mass,
// mass-weighted gas velocity and the fitted peak position of every clump,
// complete on the owner of its peak (positions, centre, velocity and mean
// density also on the holders of ghost copies), and tot_mass. xx is the
// searched density (used as the clump density for the particle density).
void compute_clump_properties(ColumnView<double> xx);

// What merge_clumps merges: irrelevant peaks into their neighbours, or
// clumps into halos.
enum class ClumpMerge { irrelevant_clumps, into_halos };

// irrelevant_clumps: merges every peak whose density is below
// relevance_threshold times its highest saddle into the peak across that
// saddle, relabels the test cells with the surviving peaks and sets the
// relevance of each (a peak without saddle is measured against
// density_threshold, so a threshold of 0 divides by zero there). into_halos:
// groups clumps whose highest saddle exceeds saddle_threshold into halos
// (ind_halo, halo_mass, n_cells_halo).
void merge_clumps(ClumpMerge mode);

// The clump (and, with halos, halo) catalogue of this process's peaks:
// to_file writes output_NNNNN/clump_NNNNN.txtCCCCC (and halo_...) for the
// snapshot just written, else the tables go to standard output.
void write_clump_properties(bool to_file);
// Per-process counts of peaks, ghost peaks, hash collisions and saddle
// matrix entries on standard output.
void analyze_peak_memory();
// Centre and label of every labelled test cell, in
// output_NNNNN/clump_map.csvCCCCC (not called by the run).
void write_clump_map();

}  // namespace korvel
