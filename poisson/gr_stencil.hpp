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
#include "poisson/gr_block.hpp"
#include "poisson/interpol_phi.hpp"
#include "util/farray.hpp"

namespace korvel {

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
