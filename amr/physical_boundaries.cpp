#include "amr/physical_boundaries.hpp"

#include <algorithm>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/flag2_borrow.hpp"
#include "amr/grid_blocks.hpp"
#include "amr/nbors_utils.hpp"
#include "amr/vectors.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"

namespace korvel {

namespace {

// Runs visit(grids, ng) over the grids of region b on level ilevel in blocks
// of up to nvector.
template <class F>
void for_region_blocks(int b, int ilevel, F&& visit) {
  for_grid_blocks(amr_commons.boundary(b, ilevel), visit);
}

// Runs visit(cell) over the 8 cells of every boundary grid of the level.
template <class F>
void for_boundary_cells(int ilevel, F&& visit) {
  for (int b = 1; b <= boundary_parameters.nboundary; ++b) {
    const Communicator& set = amr_commons.boundary(b, ilevel);
    for (int ind = 1; ind <= twotondim; ++ind) {
      const std::int32_t off = iskip(ind);
      for (std::int32_t i = 1; i <= set.ngrid; ++i) visit(off + set.igrid(i));
    }
  }
}

}  // namespace

void make_boundary_coarse() {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& bp = boundary_parameters;
  if (p.verbose) log(free_line("  Entering make_boundary_coarse"));
  if (bp.nboundary < 1) return;

  const std::int32_t nxy = p.nx * p.ny;
  for (int b = 1; b <= bp.nboundary; ++b) {
    // Step from a boundary coarse cell to its interior neighbour.
    const std::int32_t step[6] = {1, -1, p.nx, -p.nx, nxy, -nxy};
    const std::int32_t s = step[boundary_face(bp.boundary_type(b)) - 1];
    for (std::int32_t k = bp.kbound_min(b); k <= bp.kbound_max(b); ++k)
      for (std::int32_t j = bp.jbound_min(b); j <= bp.jbound_max(b); ++j)
        for (std::int32_t i = bp.ibound_min(b); i <= bp.ibound_max(b); ++i) {
          const std::int32_t c = coarse_index(i, j, k);
          a.flag1(c) = a.flag1(c + s);
        }
  }
}

void make_boundary_flag(int ilevel) {
  auto& a = amr_commons;
  const auto& bp = boundary_parameters;
  if (!bp.simple_boundary) return;
  if (amr_parameters.verbose) log(fformat("('   Entering make_boundary_flag for level ',I2)", ilevel));
  if (bp.nboundary < 1) return;

  for (int b = 1; b <= bp.nboundary; ++b) {
    const int type = bp.boundary_type(b);
    const int inbor = boundary_inbor(boundary_face(type));
    for_region_blocks(b, ilevel, [&](const VecInt& grids, int ng) {
      // Reference grid: the child of the interior neighbour cell. A boundary
      // grid whose interior neighbour is absent or unrefined gets no flags,
      // since the interior is not refined there.
      VecInt ref;
      for (int i = 1; i <= ng; ++i) {
        const std::int32_t nb = a.nbor(grids(i), inbor);
        ref(i) = nb > 0 ? a.son(nb) : 0;
      }
      for (int ind = 1; ind <= twotondim; ++ind) {
        const std::int32_t off_ref = iskip(boundary_ind_ref(type, ind));
        VecInt value;
        for (int i = 1; i <= ng; ++i) value(i) = ref(i) > 0 ? a.flag1(off_ref + ref(i)) : 0;
        const std::int32_t off = iskip(ind);
        for (int i = 1; i <= ng; ++i) a.flag1(off + grids(i)) = value(i);
      }
    });
  }
}

void init_boundary_fine(int ilevel) {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& bp = boundary_parameters;
  if (ilevel == p.nlevelmax || a.numbtot(1, ilevel) == 0) return;
  if (p.verbose) log(fformat("('   Entering init_boundary_fine for level ',I2)", ilevel));
  Flag2Borrow flag2_borrow(Flag2Owner::Refine);

  for_boundary_cells(ilevel, [&](std::int32_t c) { a.flag2(c) = 0; });
  a.flag2(0) = 0;
  if (bp.nboundary <= 0) return;

  // Each pass authorises the boundary cells with at least 1, 2, then 3
  // authorised face neighbours, counting those gained in earlier passes.
  for (int threshold = 1; threshold <= 3; ++threshold) {
    for_boundary_cells(ilevel, [&](std::int32_t c) { a.flag1(c) = 0; });
    for (int b = 1; b <= bp.nboundary; ++b) {
      for_region_blocks(b, ilevel, [&](const VecInt& grids, int ng) {
        // A face whose neighbour cell does not exist must count as none.
        VecNbor igridn;
        for (int j = 0; j <= twondim; ++j)
          for (int i = 1; i <= nvector; ++i) igridn(i, j) = 0;
        getnborgrids_check(grids, igridn, ng);
        for (int ind = 1; ind <= twotondim; ++ind) count_nbors2(igridn, ind, threshold, ng);
      });
    }
    for_boundary_cells(ilevel, [&](std::int32_t c) {
      if (a.flag1(c) == 1) a.flag2(c) = 1;
    });
  }
}

}  // namespace korvel
