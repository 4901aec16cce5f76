#include "amr/flag_utils.hpp"

#include <algorithm>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/grid_blocks.hpp"
#include "amr/physical_boundaries.hpp"
#include "amr/refine_criteria.hpp"
#include "amr/vectors.hpp"
#include "amr/virtual_boundaries.hpp"
#include "hydro/hydro_parameters.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"

namespace korvel {

namespace {

// Runs visit(cell) over the 8 cells of every own grid of the level.
template <class F>
void for_own_cells(int ilevel, F&& visit) {
  const Communicator& own = amr_commons.active(ilevel);
  for (int ind = 1; ind <= twotondim; ++ind) {
    const std::int32_t off = iskip(ind);
    for (std::int32_t i = 1; i <= own.ngrid; ++i) visit(off + own.igrid(i));
  }
}

// After every change of flag1 on a level: the ghost copies take their owner's
// flags and the boundary cells those of the interior cells facing them.
void share_flags(int ilevel) {
  make_virtual_fine_int(amr_commons.flag1, ilevel);
  if (hydro_parameters.simple_boundary) make_boundary_flag(ilevel);
}

bool level_is_flagged(int ilevel) {
  return ilevel != amr_parameters.nlevelmax && amr_commons.numbtot(1, ilevel) != 0;
}

}  // namespace

void flag_fine(int ilevel, int icount) {
  const auto& p = amr_parameters;
  if (!level_is_flagged(ilevel)) return;
  if (p.verbose) log(fformat("('   Entering flag_fine for level ',I2)", ilevel));

  init_flag(ilevel);
  if (p.verbose) log(free_line("  ==> end step 1", nflag));
  if (ilevel < p.levelmin || amr_commons.balance) return;

  smooth_fine(ilevel);
  if (p.verbose) log(free_line("  ==> end step 2", nflag));

  userflag_fine(ilevel);
  if (p.verbose) log(free_line("  ==> end step 3", nflag));

  for (int i = 1; i <= p.nexpand(ilevel); ++i) smooth_fine(ilevel);
  if (p.verbose) {
    log(free_line("  ==> end step 4", nflag));
    log(fformat("('   ==> Flag ',i6,' cells')", nflag));
  }

  if (ilevel > p.levelmin && icount < p.nsubcycle(ilevel - 1)) ensure_ref_rules(ilevel);
}

void init_flag(int ilevel) {
  auto& a = amr_commons;
  nflag = 0;
  for_own_cells(ilevel, [&](std::int32_t c) { a.flag1(c) = 0; });

  if (a.balance) {
    // Reproduce the existing refinement exactly.
    for_own_cells(ilevel, [&](std::int32_t c) {
      if (a.son(c) > 0) {
        a.flag1(c) = 1;
        ++nflag;
      }
    });
  } else if (ilevel < amr_parameters.levelmin) {
    for_own_cells(ilevel, [&](std::int32_t c) { a.flag1(c) = 1; });
    nflag = twotondim * a.active(ilevel).ngrid;
  } else {
    test_flag(ilevel);
  }
  share_flags(ilevel);
}

void test_flag(int ilevel) {
  auto& a = amr_commons;
  const Communicator& own = a.active(ilevel);
  for (int ind = 1; ind <= twotondim; ++ind) {
    const std::int32_t off = iskip(ind);
    for (std::int32_t i = 1; i <= own.ngrid; ++i) {
      const std::int32_t c = off + own.igrid(i);
      const std::int32_t g = a.son(c);
      if (g <= 0) continue;
      bool keep = false;
      for (int k = 1; k <= twotondim && !keep; ++k) {
        const std::int32_t child = iskip(k) + g;
        keep = a.son(child) >= 1 || a.flag1(child) == 1;
      }
      if (keep) {
        a.flag1(c) = 1;
        ++nflag;
      }
    }
  }
}

void smooth_fine(int ilevel) {
  auto& a = amr_commons;
  if (!level_is_flagged(ilevel)) return;
  a.flag1(0) = 0;

  for (const std::int32_t threshold : n_nbor_smooth) {
    for_own_cells(ilevel, [&](std::int32_t c) { a.flag2(c) = 0; });

    // Counts first, into flag2, so that no flag of this pass is seen by it.
    for_grid_blocks(a.active(ilevel), [&](const VecInt& grids, int ng) {
      VecNbor igridn;
      VecFace icelln;
      getnborgrids(grids, igridn, ng);
      for (int ind = 1; ind <= twotondim; ++ind) {
        getnborcells(igridn, ind, icelln, ng);
        const std::int32_t off = iskip(ind);
        for (int i = 1; i <= ng; ++i) {
          std::int32_t count = 0;
          for (int j = 1; j <= twondim; ++j) count += a.flag1(icelln(i, j));
          if (count >= threshold) a.flag2(off + grids(i)) = 1;
        }
      }
    });

    for_own_cells(ilevel, [&](std::int32_t c) {
      if (a.flag1(c) == 1) a.flag2(c) = 0;
      if (a.flag2(c) == 1) {
        a.flag1(c) = 1;
        ++nflag;
      }
    });
    share_flags(ilevel);
  }
}

void ensure_ref_rules(int ilevel) {
  auto& a = amr_commons;
  for_grid_blocks(a.active(ilevel), [&](const VecInt& grids, int ng) {
    VecInt fathers{};
    for (int i = 1; i <= ng; ++i) fathers(i) = a.father(grids(i));
    VecCube cube;
    VecBlock block;
    get3cubefather(fathers, cube, block, ng, ilevel);
    for (int i = 1; i <= ng; ++i) {
      bool ok = true;
      for (int s = 1; s <= 27 && ok; ++s) ok = cube(i, s) > 0 && a.son(cube(i, s)) > 0;
      if (ok) continue;
      for (int ind = 1; ind <= twotondim; ++ind) a.flag1(iskip(ind) + grids(i)) = 0;
    }
  });
  share_flags(ilevel);
}

void flag_coarse() {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  if (p.verbose) log(free_line("  Entering flag_coarse"));

  for (std::int32_t c = 0; c <= a.ncoarse; ++c) a.flag1(c) = 0;
  nflag = 0;
  for (std::int32_t k = p.kcoarse_min; k <= p.kcoarse_max; ++k)
    for (std::int32_t j = p.jcoarse_min; j <= p.jcoarse_max; ++j)
      for (std::int32_t i = p.icoarse_min; i <= p.icoarse_max; ++i) {
        a.flag1(coarse_index(i, j, k)) = 1;
        ++nflag;
      }
  if (p.verbose) log(fformat("('   ==> Flag ',i6,' cells')", nflag));

  make_virtual_coarse_int(a.flag1);
  if (hydro_parameters.simple_boundary) make_boundary_coarse();
}

void flag() {
  const auto& p = amr_parameters;
  if (p.verbose) log(free_line("Entering flag"));
  for (int ilevel = p.nlevelmax - 1; ilevel >= 1; --ilevel) flag_fine(ilevel, 2);
  flag_coarse();
  if (p.verbose) log(free_line("Complete flag"));
}

void count_nbors2(const VecNbor& igridn, int ind, int n_nbor, int nn) {
  auto& a = amr_commons;
  VecFace icelln;
  getnborcells(igridn, ind, icelln, nn);
  const std::int32_t off = iskip(ind);
  for (int i = 1; i <= nn; ++i) {
    std::int32_t count = 0;
    for (int j = 1; j <= twondim; ++j) count += a.flag2(icelln(i, j));
    if (count >= n_nbor) a.flag1(off + igridn(i, 0)) = 1;
  }
}

}  // namespace korvel
