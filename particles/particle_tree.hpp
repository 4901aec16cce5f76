// The particle tree between levels: re-filing after a drift, handing down
// to finer grids, lifting back to the father grids, and the start-up state.
#pragma once

#include <array>
#include <cstdint>

#include "amr/vectors.hpp"
#include "particles/pm_commons.hpp"
#include "util/farray.hpp"

namespace korvel {

// Mesh geometry of particle positions: the mesh coordinate of xp on axis d
// is xp/scale + skip_loc(d), in coarse-cell units like xg.
struct ParticleGeometry {
  double scale = 1.0;
  std::array<double, 3> skip_loc{};
  std::array<double, 3> xbound{};
};
ParticleGeometry particle_geometry();
// Periodic wrap of coordinate x (user units) on axis d (1..3): at most one
// shift of one box length each way.
double wrap_coordinate(double x, int d, const ParticleGeometry& g);

// Start-up: free list, every particle attached to its level-1 grid and
// pushed down to levelmin (collective).
void init_tree();
// After a snapshot at the start of a coarse step: the particles of this
// process in the slots and grid lists a restart from that snapshot builds
// (used slots compacted in slot order, the order of the particle file,
// then the start-up tree and the re-filing of levelmin), so that the run
// goes on exactly as a restarted one would (collective).
void reseat_particles();

// A copy of this process's particle store: every slot, the grid lists and
// the free list. A pass that re-files particles among levels and processes
// (the particle density of the clump finder) runs between the copy and its
// restore, so that the run goes on with the particles as they were.
struct ParticleStoreCopy {
  Array2<double> xp, vp;
  Array1<double> mp, tp, zp;
  Array1<std::int32_t> idp, levelp, nextp, prevp, headp, tailp, numbp;
  std::int32_t headp_free = 0, tailp_free = 0, numbp_free = 0, numbp_free_tot = 0, npart = 0;
};
ParticleStoreCopy copy_particle_store();
// Puts the copy back into the same arrays (the grid store must not have
// changed its size in between).
void restore_particle_store(const ParticleStoreCopy& c);

// Level routines (local to the process).
void make_tree_fine(int ilevel);
void kill_tree_fine(int ilevel);
void merge_tree_fine(int ilevel);

// Around a load balance (collective): before it, every particle up to the
// level-1 grids, so that it can follow any grid; after it, every particle
// down the new tree and to the process that now owns its grid.
void particles_up_to_coarse();
void particles_to_new_tree();

// Block kernels on at most nvector particles.
void check_tree(const VecInt& ind_grid, const VecInt& ind_part, const VecInt& ind_grid_part, int ng, int np,
                int ilevel);
void kill_tree(const VecInt& ind_grid, const VecInt& ind_part, const VecInt& ind_grid_part, int ng, int np,
               int ilevel);

}  // namespace korvel
