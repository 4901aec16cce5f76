// Accretion zones of the sinks: the cells reached by the cloud-in-cell
// stencils of a sink's cloud particles. Each cloud particle gets a weight in
// each of its eight cells, a share of the cell volume that shrinks where the
// clouds of several sinks crowd one cell, and the weighted gas volume, mass,
// momentum and thermal energy of each zone are summed per sink and level.
#pragma once

#include <cstdint>

#include "amr/vectors.hpp"
#include "particles/cic_stencil.hpp"

namespace korvel {

// The eight cloud-in-cell cells of np points (user units) held in grids of
// level ilevel: cell index, centre (user units), fraction and whether the
// cell exists on the level as a leaf. indp and xx are set only where the
// cell's grid exists. A point outside 0.5..5.5 cells of its grid's 3x3x3
// block ends the run.
struct CloudCells {
  VecCorner indp;
  VecPos xx[twotondim];  // xx[ind - 1](j, axis)
  VecCornerW vol;
  FArray2<bool, nvector, twotondim> ok;
};
void cic_get_cells(const VecInt& ind_grid, const VecPos& xpart, const VecInt& ind_grid_part, int ng, int np,
                   int ilevel, CloudCells& c);

// Sweep of the sink cloud particles of the grids of level ilevel held here
// (every process list, own and ghost), in blocks of at most nvector that
// never mix two process lists: kernel(ind_grid, ind_part, ind_grid_part, ng,
// np).
template <class Kernel>
void sweep_cloud_particles(int ilevel, Kernel&& kernel);

enum class CloudAction { Count, Weight };
void count_clouds(int ilevel, CloudAction action);
// Zone sums of level ilevel over all processes into the weighted_ arrays,
// and level_sink. Collective; nothing below levelmin.
void collect_acczone_avg(int ilevel);

}  // namespace korvel

#include "sinks/sink_acczone_sweep.hpp"
