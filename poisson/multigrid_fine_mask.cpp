// The mask of the solved level of a multigrid solve (a level-set mask: > 0
// solved, <= 0 a fixed potential outside) and its restriction down the
// multigrid levels beneath, which finds the coarsest level worth relaxing.
// A coarse cell's mask starts from the mean of (m + 1)/2 over its 8
// children, the solved fraction of its volume, as the residual restricts by
// the 8-child mean (Brandt 1977; Trottenberg, Oosterlee & Schueller 2001,
// sect. 2.9); the solved region's boundary is where the mask changes sign (a
// level-set description of an irregular domain, Osher & Sethian 1988).
#include "poisson/multigrid_fine_mask.hpp"

#include <algorithm>
#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/virtual_boundaries.hpp"
#include "poisson/boundary_potential.hpp"
#include "poisson/multigrid_coarse.hpp"
#include "poisson/multigrid_core.hpp"
#include "poisson/poisson_commons.hpp"

namespace korvel {

namespace {

// Base pointer m of the mask column: m[(ind-1) ngridmax + g] is child ind of grid g.
const double* mask_rows() { return &poisson_commons.f(1, mg_fine_col_mask) + amr_commons.ncoarse - 1; }

}  // namespace

void build_fine_stencil(int ilevel) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  MgStencil& s = poisson_commons.mg_fine;
  const Communicator& act = a.active(ilevel);
  ++poisson_commons.mg_fine_builds;
  s.n = act.ngrid;
  s.stride = p.ngridmax;
  s.dx2 = std::ldexp(1.0, -2 * ilevel);
  s.self.resize(s.n);
  s.nb.resize(s.n, twondim);
  for (std::int32_t i = 1; i <= s.n; ++i) {
    const std::int32_t g = act.igrid(i);
    s.self(i) = g;
    for (int k = 1; k <= twondim; ++k) {
      const std::int32_t c = a.nbor(g, k);
      s.nb(i, k) = c > 0 ? a.son(c) : 0;
    }
  }
  s.full.clear();
  for (auto& l : s.plain) l.clear();
  for (auto& l : s.edge) l.clear();
  s.families.built = false;
}

void make_fine_mask(int ilevel) {
  const auto& a = amr_commons;
  auto& f = poisson_commons.f;
  auto set = [&](const Communicator& c, double v) {
    for (int ind = 1; ind <= twotondim; ++ind)
      for (std::int32_t i = 1; i <= c.ngrid; ++i) f(cell_index(ind, c.igrid(i)), mg_fine_col_mask) = v;
  };
  set(a.active(ilevel), 1.0);
  for (int q = 1; q <= a.ncpu; ++q) set(a.reception(q, ilevel), 1.0);
  for (int b = 1; b <= boundary_parameters.nboundary; ++b) set(a.boundary(b, ilevel), -1.0);
}

void set_scan_flag_fine(int ilevel) {
  (void)ilevel;
  mg_set_scan_flags(poisson_commons.mg_fine, mask_rows());
}

void restrict_mask_fine_reverse(int ifinelevel) {
  mg_restrict_mask(poisson_commons.mg_fine, mask_rows(), mg_col(ifinelevel - 1, mg_col_m));
}

void set_fine_mask(int ilevel) {
  make_fine_mask(ilevel);
  make_virtual_fine_dp(poisson_commons.f, mg_fine_col_mask, ilevel);
  make_boundary_mask(ilevel);
}

void prepare_fine_mask(int ilevel) {
  set_fine_mask(ilevel);
  build_fine_stencil(ilevel);
}

void link_mg_levels(int ilevel) {
  auto& a = amr_commons;
  auto& pc = poisson_commons;
  if (ilevel < 2) return;
  build_parent_comms_mg(a.active(ilevel), ilevel);
  mg_link_to_parent(pc.mg_fine, a.active(ilevel).igrid.data(), ilevel);
  for (std::int32_t L = ilevel - 1; L >= 2; --L) {
    build_parent_comms_mg(pc.active_mg(a.myid, L), L);
    mg_link_to_parent(pc.mg_levels[std::size_t(L)].st, pc.active_mg(a.myid, L).igrid.data(), L);
  }
}

namespace {

// u4 = 2 u4 - 1 on every row of the level: the mean of the children's masks.
void finish_mask(std::int32_t L) {
  auto& lev = poisson_commons.mg_levels[std::size_t(L)];
  if (lev.ntot == 0) return;
  double* m = lev.u.column(mg_col_m);
  for (long r = 0; r < twotondim * long(lev.ntot); ++r) m[r] = 2.0 * m[r] - 1.0;
}

// The restricted mask of level L, complete on owners and ghost copies.
void exchange_mask(std::int32_t L) {
  make_reverse_mg_dp(mg_col_m, L);
  make_virtual_mg_dp(mg_col_m, L);
  finish_mask(L);
}

}  // namespace

std::int32_t coarsest_mg_level(int ilevel) {
  std::int32_t levelmin_mg = 1;
  if (ilevel >= 2) {
    restrict_mask_fine_reverse(ilevel);
    exchange_mask(ilevel - 1);
    if (mg_all_masked(ilevel - 1)) {
      levelmin_mg = ilevel;
    } else {
      for (std::int32_t L = ilevel - 1; L >= 2; --L) {
        restrict_mask_coarse_reverse(L);
        exchange_mask(L - 1);
        if (mg_all_masked(L - 1)) {
          levelmin_mg = L;
          break;
        }
      }
    }
  }
  if (boundary_parameters.nboundary > 0) levelmin_mg = std::max(levelmin_mg, 2);
  return levelmin_mg;
}

}  // namespace korvel
