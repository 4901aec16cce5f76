// The particle tree between levels: re-filing after a drift, handing down
// to finer grids, lifting back to the father grids, and the start-up state.
#pragma once

#include <array>

#include "amr/vectors.hpp"
#include "particles/pm_commons.hpp"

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
