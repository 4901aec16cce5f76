// The mesh cell containing a point, for the clump finder and sink formation.
// Positions are in code length units.
#pragma once

#include <array>
#include <cstdint>

#include "amr/amr_parameters.hpp"
#include "amr/vectors.hpp"

namespace korvel {

// Cells of one level in code length units, resolved once for the level.
struct LevelGeometry {
  int ilevel = 0;
  double scale = 0.0;   // width of a coarse cell: boxlen over the coarse cells along x
  double skip[3] = {};  // coarse-cell offsets of the active box
  double dx = 0.0;      // width of a cell in coarse cells, 0.5^ilevel
  double dx_loc = 0.0;  // width of a cell
};
LevelGeometry level_geometry(int ilevel);
// Geometries of levels 1..nlevelmax (entry 0 unused), for sweeps over the
// cells of many levels.
std::array<LevelGeometry, MAXLEVEL + 1> level_geometries();

// Most positions the neighbour search of one cell makes.
inline constexpr int max_test_positions = 99;

// Resolves np <= 99 positions xpart[j] lying around a cell of grid ind_grid
// of level ilevel from the 27 level-(ilevel-1) cells around the grid's
// father cell (nbors_father_cells[k-1] = cube slot k of get3cubefather), with
// no tree descent: indp[j] is the father-level leaf (cell_lev ilevel - 1), the
// level-ilevel cell when it is a leaf (ilevel), or else its child at the
// position (ilevel + 1), which may itself be refined.
void get_cell_index_fast(std::int32_t* indp, std::int32_t* cell_lev, const double (*xpart)[3],
                         std::int32_t ind_grid, const std::int32_t* nbors_father_cells, int np,
                         const LevelGeometry& geo);

// Descends the tree from the active coarse cell for n <= nvector positions:
// the leaf containing each when it is no finer than ilevel, else the
// level-ilevel cell containing it, with its level. Periodic along every axis.
// Only coarse layouts of 1 or 3 cells per axis (both alike) are supported;
// any other prints "nx=ny=nz != 1,3 is not supported." and ends the run.
void get_cell_index(VecInt& cell_index, VecInt& cell_levl, const VecPos& xpart, int ilevel, int n);

// Whether get_cell_index supports the coarse layout of the run.
bool cell_lookup_layout_ok();

// Geometry of the clump finder, shared with sink formation. Local.
// Centre of cell `cell` of level lev in code length units.
std::array<double, 3> clump_cell_centre(std::int32_t cell, int lev);
std::array<double, 3> clump_cell_centre(std::int32_t cell, const LevelGeometry& geo);
// Width of a cell of level lev in code length units.
double clump_cell_width(int lev);
// A difference of positions reduced to the near periodic image along every
// axis with one coarse cell (nx, ny or nz = 1); other axes are left alone.
void wrap_difference(double (&d)[3]);


}  // namespace korvel
