// The stencil block of the relativistic sources and forces: for each grid of
// a block of a level, the 27 grids around it (those filling the 3x3x3
// father-level cells around its father), and the points of a stencil named
// by their grid slot and child position.
#pragma once

#include <cstdint>

#include <array>

#include "amr/amr_commons.hpp"
#include "amr/nbors_utils.hpp"
#include "amr/vectors.hpp"
#include "util/farray.hpp"

namespace korvel {

// A point of a stencil: the slot (1..27) of the grid holding it among the
// grids around the cell's grid, and its child position in that grid.
struct GrPoint {
  int slot;
  int child;
};

// The point at offsets o (-1, 0, +1 per axis) from child position ind: per
// axis p = c + o lies in the grid at block offset floor(p / 2), at child
// coordinate p mod 2.
constexpr GrPoint gr_point(int ind, int ox, int oy, int oz) {
  const int o[3] = {ox, oy, oz};
  int slot = 1, child = 1;
  const int m[3] = {1, 3, 9};
  for (int d = 0; d < 3; ++d) {
    const int p = (((ind - 1) >> d) & 1) + o[d] + 2;  // 1..4 for p = -1..2
    slot += (p / 2) * m[d];
    child += (p % 2) << d;
  }
  return {slot, child};
}
// The two points one cell below and above child position ind along axis d
// (0, 1, 2): the ends of a centred difference.
constexpr std::array<GrPoint, 2> gr_axis_pair(int ind, int d) {
  return {gr_point(ind, d == 0 ? -1 : 0, d == 1 ? -1 : 0, d == 2 ? -1 : 0),
          gr_point(ind, d == 0 ? 1 : 0, d == 1 ? 1 : 0, d == 2 ? 1 : 0)};
}

static_assert(gr_point(1, 0, 0, 0).slot == 14 && gr_point(1, 0, 0, 0).child == 1);
static_assert(gr_point(1, -1, 0, 0).slot == 13 && gr_point(1, -1, 0, 0).child == 2);
static_assert(gr_point(8, 1, 1, 1).slot == 27 && gr_point(8, 1, 1, 1).child == 1);

// The 27 father-level cells around the father of each grid of a block and
// the level's grids in them (0 where a father-level cell is not refined).
struct GrBlock {
  int ng = 0;
  int ilevel = 0;
  VecInt grids{};
  VecInt fathers{};
  VecCube cube{};                                  // father-level cells, 0 where absent
  FArray2<std::int32_t, nvector, 27> nbor_grid{};  // level grids, 0 where absent

  // Cell of level ilevel at point pt of grid row i, 0 where its grid is missing.
  std::int32_t cell(int i, GrPoint pt) const {
    const std::int32_t g = nbor_grid(i, pt.slot);
    return g != 0 ? iskip(pt.child) + g : 0;
  }
  // Whether every grid has all 27 neighbour grids (every block at levelmin):
  // its stencils then read the level alone, without a test per value.
  bool whole() const {
    bool all = true;
    for (int sl = 1; sl <= 27; ++sl)
      for (int i = 1; i <= ng; ++i) all = all && nbor_grid(i, sl) != 0;
    return all;
  }
};

}  // namespace korvel
