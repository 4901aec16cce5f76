// Finite-difference stencils of the relativistic sources and forces on one
// block of grids of a level: the 27 grids around each grid (those filling the
// 3x3x3 father-level cells around its father), the cell at any offset of at
// most one cell per axis from a cell of the grid, and, where that cell's grid
// does not exist, the value prolonged from the father level in its place.
#pragma once

#include <cstdint>

#include <array>
#include <optional>

#include "amr/amr_commons.hpp"
#include "amr/nbors_utils.hpp"
#include "amr/vectors.hpp"
#include "poisson/interpol_phi.hpp"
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

// Fills the block for ng grids of level ilevel. A grid that is not its own
// centre slot means a corrupt mesh: what is printed and the run ends.
void gr_block(const VecInt& ind_grid, int ng, int ilevel, const char* what, GrBlock& b);
// The same, from the blocks kept for the level (see GrBlockKeep) where one
// holds these grids, else made in local.
const GrBlock& gr_block_of(const VecInt& ind_grid, int ng, int ilevel, const char* what,
                           std::optional<GrBlock>& local);

// While one lives, the blocks of its level's own grids (as for_grid_blocks
// cuts them) are kept from their first use: a level step's sources and
// forces search the mesh for them once instead of at every pass. The mesh
// of the level must not change meanwhile. One at a time. Local.
class GrBlockKeep {
 public:
  explicit GrBlockKeep(int ilevel);
  ~GrBlockKeep();
  GrBlockKeep(const GrBlockKeep&) = delete;
  GrBlockKeep& operator=(const GrBlockKeep&) = delete;
};

// Values of one column at the missing points of a block, prolonged from the
// father-level cells that stand in their place (interpol_gr_pot or
// interpol_gr_mat); computed on first use per slot, so a block whose points
// all exist makes no prolongation. A father-level cell that is itself absent
// is replaced by the grid's father.
class GrFallback {
 public:
  // mat: prolong gr_mat column col instead of gr_pot.
  GrFallback(const GrBlock& b, int icount, int col, bool mat = false) : b_(b), icount_(icount), col_(col), mat_(mat) {}
  double at(int i, GrPoint pt) {
    if (!done_[pt.slot - 1]) fill(pt.slot);
    return values_[pt.slot - 1](i, pt.child);
  }

 private:
  void fill(int slot);
  const GrBlock& b_;
  int icount_, col_;
  bool mat_;
  bool done_[27] = {};
  VecChild values_[27];
};

// Column col of field at point pt of grid row i: the level's cell where it
// exists, else the prolonged value.
inline double gr_value(const GrBlock& b, GrFallback& fb, const Array2<double>& field, int col, int i, GrPoint pt) {
  const std::int32_t c = b.cell(i, pt);
  return c != 0 ? field(c, col) : fb.at(i, pt);
}

}  // namespace korvel
