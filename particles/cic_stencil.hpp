// The cloud-in-cell stencil of a block of points held in grids of one level
// (Hockney & Eastwood, Computer Simulation Using Particles, 1988, sec. 5-2):
// each point is a cube one cell wide, and the eight cells it overlaps get
// the overlap volumes as weights. Positions are measured in cells from the
// lower corner of the 3x3x3 block of father cells around the point's grid,
// so the eight cells are found in that block without any search. The mass
// deposit and every particle kick and drift share it.
#pragma once

#include <cstdint>

#include "amr/amr_parameters.hpp"
#include "amr/nbors_utils.hpp"
#include "amr/vectors.hpp"
#include "particles/force_stencil.hpp"
#include "util/farray.hpp"

namespace korvel {

// Cloud of one coordinate x (cells from the block corner): cell ig with
// weight dg and cell id = ig + 1 with weight dd.
struct CicAxis {
  double dd, dg;
  int ig, id;
};
inline CicAxis cic_axis(double x) {
  CicAxis c;
  c.dd = x + 0.5;
  c.id = static_cast<int>(c.dd);
  c.dd -= c.id;
  c.dg = 1.0 - c.dd;
  c.ig = c.id - 1;
  // At the far edge of the block (x = 5.5) the upper cell has weight 0 and
  // lies outside the block: give the whole weight to the lower cell instead.
  if (c.id > 5) {
    c.id = 5;
    c.ig = 4;
    c.dd = 1.0;
    c.dg = 0.0;
  }
  return c;
}

// Target cells of a block of points at their own level.
struct CicTargets {
  VecCorner igrid;  // grid holding the target cell, 0 where it does not exist
  VecCorner indp;   // target cell (valid where igrid > 0)
  VecCornerW vol;   // weights, summing to 1 per point
};

// x(j, d) = ((pos(j, d) / scale + skip(d)) - x0(grid of j, d)) / dx, pos in
// user units. Returns false when some point leaves 0.5 <= x <= 5.5.
bool cic_positions(const VecPos& pos, const VecPos& x0, const VecInt& ind_grid_part, int np, double dx,
                   VecPos& x);
// Prints what ("problem in cic", ...) and the cell coordinates of the points
// out of range, axis by axis, and ends the whole run.
[[noreturn]] void cic_range_fault(const char* what, const VecPos& x, int np);
// The eight cells of level ilevel under each cloud, from the 27 father cells
// of each point's grid (cube, as get3cubefather returns it).
void cic_level_targets(const VecPos& x, const VecCube& cube, const VecInt& ind_grid_part, int np,
                       CicTargets& t);

// Lower corners x0 of the 3x3x3 blocks of father cells around the ng grids
// ind_grid of level ilevel (three cells of the level below each grid's
// centre), and the 27 father cells of each block.
void cic_block_setup(const VecInt& ind_grid, int ng, int ilevel, VecPos& x0, VecCube& cube);

// For np particles in the ng grids ind_grid (ind_grid_part(j) the grid of
// particle ind_part(j)). what names the caller in the fault messages
// ("problem in sync", "problem in move"); a point out of range or a father
// cell missing from the block ends the run.
void force_stencil(const VecInt& ind_grid, const VecInt& ind_part, const VecInt& ind_grid_part, int ng, int np,
                   int ilevel, const char* what, ForceStencil& st);
// How a sweep over the force groups of a kick or move obtains its stencils.
enum class GroupStencil {
  fresh,  // computed for this call only
  fill,   // computed and kept (the first group)
  reuse,  // the kept one, when the block holds the same particles at the same positions
};
// The force stencil of block `block` (1, 2, ... in sweep order) of a sweep
// over the particles of level ilevel, as force_stencil gives it; scratch
// holds it when it is not kept. Not kept blocks are computed afresh.
const ForceStencil& group_force_stencil(GroupStencil use, int block, const VecInt& ind_grid, const VecInt& ind_part,
                                        const VecInt& ind_grid_part, int ng, int np, int ilevel, const char* what,
                                        ForceStencil& scratch);
// Forgets the kept stencils (after the last group, before the particles move).
void drop_group_stencils();

// ff(j, d) = sum over the eight cells of f(indp, d) vol.
void interpolate_force(const ForceStencil& st, int np, VecPos& ff);
// out(j) = sum over the eight cells of field(indp, col) vol.
void interpolate_column(const ForceStencil& st, int np, const Array2<double>& field, int col, VecDbl& out);
// out(j) = sum over the eight cells of (a(indp, ca) - b(indp, cb)) vol.
void interpolate_difference(const ForceStencil& st, int np, const Array2<double>& a, int ca,
                            const Array2<double>& b, int cb, VecDbl& out);

}  // namespace korvel
