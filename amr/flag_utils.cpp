#include "amr/flag_utils.hpp"

#include <mpi.h>

#include <algorithm>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/flag2_borrow.hpp"
#include "amr/grid_blocks.hpp"
#include "amr/physical_boundaries.hpp"
#include "amr/refine_criteria.hpp"
#include "amr/vectors.hpp"
#include "amr/virtual_boundaries.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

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
  if (boundary_parameters.simple_boundary) make_boundary_flag(ilevel);
}

bool level_is_flagged(int ilevel) {
  return ilevel != amr_parameters.nlevelmax && amr_commons.numbtot(1, ilevel) != 0;
}

// Face directions of child ind inside its grid (inner) and across it (outer).
struct FaceSplit {
  int inner[3], outer[3];
};
constexpr FaceSplit face_split(int ind) {
  FaceSplit f{};
  int ni = 0, no = 0;
  for (int j = 1; j <= twondim; ++j) {
    if (nbor_tables.ggg[j - 1][ind - 1] == 0)
      f.inner[ni++] = j;
    else
      f.outer[no++] = j;
  }
  return f;
}

// Face neighbours of the own cells of the level being flagged, as indices
// into a compact copy of their flags: own cell (child ind, k-th own grid) is
// entry (ind-1)*n + k, entry 8n reads 0 (no neighbour), and entries past it
// are the ghost and boundary cells met. Of the six neighbours of a cell three
// lie in its own grid (found from the child position alone); the other three
// are listed, entry 3*((ind-1)*n + k) + m. The mesh does not change while a
// level is flagged, so every smoothing pass of one flag_fine call reads the
// same lists; the storage (amr_commons.work.level_nbors) is kept between
// calls.
void build_level_nbors(int ilevel) {
  auto& a = amr_commons;
  auto& t = a.work.level_nbors;
  const Communicator& own = a.active(ilevel);
  const std::int32_t n = own.ngrid;
  const std::int32_t none = twotondim * n;

  // Positions of the own grids; every other held grid of the level reads -1.
  std::int32_t gmax = 0;
  auto each_other = [&](auto&& visit) {
    for (int q = 1; q <= a.ncpu; ++q) {
      const Communicator& c = a.reception(q, ilevel);
      for (std::int32_t i = 1; i <= c.ngrid; ++i) visit(c.igrid(i));
    }
    for (int b = 1; b <= boundary_parameters.nboundary; ++b) {
      const Communicator& c = a.boundary(b, ilevel);
      for (std::int32_t i = 1; i <= c.ngrid; ++i) visit(c.igrid(i));
    }
  };
  for (std::int32_t i = 1; i <= n; ++i) gmax = std::max(gmax, own.igrid(i));
  each_other([&](std::int32_t g) { gmax = std::max(gmax, g); });
  if (t.grid_pos.size() < std::size_t(gmax) + 1) t.grid_pos.resize(std::size_t(gmax) + 1);
  for (std::int32_t i = 1; i <= n; ++i) t.grid_pos[own.igrid(i)] = i - 1;
  each_other([&](std::int32_t g) { t.grid_pos[g] = -1; });

  t.outer.resize(std::size_t(3) * twotondim * n);
  t.far_cell.clear();
  std::int32_t k0 = 0;
  for_grid_blocks(own, [&](const VecInt& grids, int ng) {
    VecNbor igridn;
    getnborgrids(grids, igridn, ng);
    for (int ind = 1; ind <= twotondim; ++ind) {
      const FaceSplit f = face_split(ind);
      std::int32_t* dst = t.outer.data() + std::size_t(3) * ((ind - 1) * std::size_t(n) + k0);
      for (int m = 0; m < 3; ++m) {
        const int j = f.outer[m];
        const int col = nbor_tables.ggg[j - 1][ind - 1];
        const int h = nbor_tables.hhh[j - 1][ind - 1];
        for (int i = 1; i <= ng; ++i) {
          const std::int32_t g = igridn(i, col);
          std::int32_t e = none;
          if (g > 0) {
            const std::int32_t k = g <= gmax ? t.grid_pos[g] : -1;
            if (k >= 0) {
              e = (h - 1) * n + k;
            } else {
              t.far_cell.push_back(iskip(h) + g);
              e = none + static_cast<std::int32_t>(t.far_cell.size());
            }
          }
          dst[3 * (i - 1) + m] = e;
        }
      }
    }
    k0 += ng;
  });
  t.flags.resize(std::size_t(none) + 1 + t.far_cell.size());
}

// The three smoothing passes over the lists of build_level_nbors.
void smooth_passes(int ilevel) {
  auto& a = amr_commons;
  auto& t = a.work.level_nbors;
  Flag2Borrow flag2_borrow(Flag2Owner::FlagSmooth);
  a.flag1(0) = 0;
  const Communicator& own = a.active(ilevel);
  const std::int32_t n = own.ngrid;
  const std::int32_t* ig = own.igrid.data();
  std::int32_t* f1 = &a.flag1(0);  // f1[cell]
  std::int32_t* f2 = &a.flag2(0);
  std::int32_t* lf = t.flags.data();
  const std::size_t nfar = t.far_cell.size();

  for (const std::int32_t threshold : n_nbor_smooth) {
    for (int ind = 1; ind <= twotondim; ++ind) {
      const std::int32_t off = iskip(ind);
      std::int32_t* dst = lf + (ind - 1) * n;
      for (std::int32_t k = 0; k < n; ++k) dst[k] = f1[off + ig[k]];
    }
    lf[twotondim * n] = 0;
    for (std::size_t e = 0; e < nfar; ++e) lf[twotondim * n + 1 + e] = f1[t.far_cell[e]];

    // Counts first, into flag2, so that no flag of this pass is seen by it.
    for (int ind = 1; ind <= twotondim; ++ind) {
      const FaceSplit f = face_split(ind);
      const std::int32_t off = iskip(ind);
      const std::int32_t* in0 = lf + (nbor_tables.hhh[f.inner[0] - 1][ind - 1] - 1) * n;
      const std::int32_t* in1 = lf + (nbor_tables.hhh[f.inner[1] - 1][ind - 1] - 1) * n;
      const std::int32_t* in2 = lf + (nbor_tables.hhh[f.inner[2] - 1][ind - 1] - 1) * n;
      const std::int32_t* out = t.outer.data() + std::size_t(3) * (ind - 1) * n;
      for (std::int32_t k = 0; k < n; ++k) {
        const std::int32_t count =
            in0[k] + in1[k] + in2[k] + lf[out[3 * k]] + lf[out[3 * k + 1]] + lf[out[3 * k + 2]];
        f2[off + ig[k]] = count >= threshold ? 1 : 0;
      }
    }
    for (int ind = 1; ind <= twotondim; ++ind) {
      const std::int32_t off = iskip(ind);
      std::int32_t added = 0;
      for (std::int32_t k = 0; k < n; ++k) {
        const std::int32_t c = off + ig[k];
        const std::int32_t v1 = f1[c];
        const std::int32_t v2 = v1 == 1 ? 0 : f2[c];
        f2[c] = v2;
        f1[c] = v2 == 1 ? 1 : v1;
        added += v2 == 1;
      }
      amr_commons.nflag += added;
    }
    share_flags(ilevel);
  }
}

}  // namespace

void flag_fine(int ilevel, int icount) {
  const auto& p = amr_parameters;
  if (!level_is_flagged(ilevel)) return;
  if (p.verbose) log(fformat("('   Entering flag_fine for level ',I2)", ilevel));

  init_flag(ilevel);
  if (p.verbose) log(free_line("  ==> end step 1", amr_commons.nflag));
  if (ilevel < p.levelmin || amr_commons.balance) return;

  build_level_nbors(ilevel);
  smooth_passes(ilevel);
  if (p.verbose) log(free_line("  ==> end step 2", amr_commons.nflag));

  amr_commons.nflag += userflag_fine(ilevel);
  if (p.verbose) log(free_line("  ==> end step 3", amr_commons.nflag));

  for (int i = 1; i <= p.nexpand(ilevel); ++i) smooth_passes(ilevel);
  if (p.verbose) {
    log(free_line("  ==> end step 4", amr_commons.nflag));
    log(fformat("('   ==> Flag ',i6,' cells')", amr_commons.nflag));
  }

  if (ilevel > p.levelmin && icount < p.nsubcycle(ilevel - 1)) ensure_ref_rules(ilevel);
}

void init_flag(int ilevel) {
  auto& a = amr_commons;
  amr_commons.nflag = 0;
  for_own_cells(ilevel, [&](std::int32_t c) { a.flag1(c) = 0; });

  if (a.balance) {
    // Reproduce the existing refinement exactly.
    for_own_cells(ilevel, [&](std::int32_t c) {
      if (a.son(c) > 0) {
        a.flag1(c) = 1;
        ++amr_commons.nflag;
      }
    });
  } else if (ilevel < amr_parameters.levelmin) {
    for_own_cells(ilevel, [&](std::int32_t c) { a.flag1(c) = 1; });
    amr_commons.nflag = twotondim * a.active(ilevel).ngrid;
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
        ++amr_commons.nflag;
      }
    }
  }
}

void smooth_fine(int ilevel) {
  if (!level_is_flagged(ilevel)) return;
  build_level_nbors(ilevel);
  smooth_passes(ilevel);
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

// The nesting rule holds only for flags of a first sub-step. Flags set in the
// second one are applied after the coarser level has been refined again, and
// that pass can remove the neighbour of a flagged cell (with no expansion
// layers, the smoothing of the coarser level reaches just one cell beyond the
// finer flags, which the nesting rule of that level may clear). Such a cell
// waits for a later step instead of ending the run in make_grid_fine; runs in
// which every flagged cell has its neighbours are not changed.
std::int32_t drop_unsupported_flags(int ilevel) {
  auto& a = amr_commons;
  std::int32_t dropped = 0;
  for_grid_blocks(a.active(ilevel), [&](const VecInt& grids, int ng) {
    VecInt candidates{};
    int n = 0;
    for (int i = 1; i <= ng; ++i) {
      bool any = false;
      for (int ind = 1; ind <= twotondim && !any; ++ind) {
        const std::int32_t c = iskip(ind) + grids(i);
        any = a.flag1(c) == 1 && a.son(c) == 0;
      }
      if (any) candidates(++n) = grids(i);
    }
    if (n == 0) return;
    VecNbor igridn;
    getnborgrids(candidates, igridn, n);
    for (int ind = 1; ind <= twotondim; ++ind) {
      VecFace icelln;
      getnborcells(igridn, ind, icelln, n);
      for (int i = 1; i <= n; ++i) {
        const std::int32_t c = iskip(ind) + candidates(i);
        if (a.flag1(c) != 1 || a.son(c) != 0) continue;
        bool supported = true;
        for (int j = 1; j <= twondim && supported; ++j) supported = icelln(i, j) != 0;
        if (!supported) {
          a.flag1(c) = 0;
          ++dropped;
        }
      }
    }
  });
  const std::int32_t total = allreduce(dropped, MPI_SUM);
  if (total > 0) share_flags(ilevel);
  return total;
}

void flag_coarse() {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  if (p.verbose) log(free_line("  Entering flag_coarse"));

  for (std::int32_t c = 0; c <= a.ncoarse; ++c) a.flag1(c) = 0;
  amr_commons.nflag = 0;
  for (std::int32_t k = p.kcoarse_min; k <= p.kcoarse_max; ++k)
    for (std::int32_t j = p.jcoarse_min; j <= p.jcoarse_max; ++j)
      for (std::int32_t i = p.icoarse_min; i <= p.icoarse_max; ++i) {
        a.flag1(coarse_index(i, j, k)) = 1;
        ++amr_commons.nflag;
      }
  if (p.verbose) log(fformat("('   ==> Flag ',i6,' cells')", amr_commons.nflag));

  make_virtual_coarse_int(a.flag1);
  if (boundary_parameters.simple_boundary) make_boundary_coarse();
}

void flag() {
  const auto& p = amr_parameters;
  if (p.verbose) log(free_line("Entering flag"));
  for (int ilevel = p.nlevelmax - 1; ilevel >= 1; --ilevel) flag_fine(ilevel, 2);
  flag_coarse();
  if (p.verbose) log(free_line("Complete flag"));
}

}  // namespace korvel
