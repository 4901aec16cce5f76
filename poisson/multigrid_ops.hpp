// The operations of a multigrid cycle (MgEquation) made from an equation's
// kernels. An equation names its kernels on one kind of level as static
// functions of a small struct; the templates here turn them into the
// cycle's operations, fusing the passes the kernels offer (a residual
// restricted as it is computed, a red and a black sweep in one pass, the
// last sweep pair with the residual after it, the correction with the first
// sweep pair after it). Every fusion reads and writes what the separate
// passes would, in the same order, so results do not depend on it.
//
// A sweep pair is a red sweep, the refresh of the red copies, a black sweep
// and the refresh of the black ones: a half sweep changes only its colour,
// and a red-black stencil reads only the other one.
#pragma once

#include <cstdint>

#include "amr/amr_commons.hpp"
#include "poisson/multigrid_core.hpp"
#include "poisson/multigrid_cycle.hpp"
#include "poisson/multigrid_fine_lattice.hpp"
#include "poisson/poisson_commons.hpp"

namespace korvel {

// The solved level with its row-indexed kernels. K provides
//   sweep(ilevel, red, igr)                 half sweep of one colour
//   refresh(ilevel, igr)                    every ghost copy of the solution
//   refresh_colour(ilevel, igr, red)        the ghost copies of one colour
//   residual(ilevel, igr)                   residual kept, returns the sum of r^2
//   residual_norm(ilevel, igr)              the sum of r^2 alone
//   restrict_residual(ilevel, igr)          the kept residual into ilevel - 1
//   correct(ilevel, igr)                    the correction of ilevel - 1 added
// and may provide
//   residual_restrict(ilevel, igr)          residual restricted as computed
//   after_pair(ilevel, igr)                 after each sweep pair
//   restrict_solution(ilevel, igr)          full approximation only
template <class K>
struct MgFineRows {
  static void pairs(int ilevel, int igr, int npairs) {
    for (int n = 0; n < npairs; ++n) {
      for (const bool red : {true, false}) {
        K::sweep(ilevel, red, igr);
        K::refresh_colour(ilevel, igr, red);
      }
      if constexpr (requires { K::after_pair(ilevel, igr); }) K::after_pair(ilevel, igr);
    }
  }
  static double pre_smooth(int ilevel, int igr, int npairs, bool restrict) {
    pairs(ilevel, igr, npairs);
    if constexpr (requires { K::residual_restrict(ilevel, igr); })
      if (restrict) return K::residual_restrict(ilevel, igr);
    const double r2 = K::residual(ilevel, igr);
    if (restrict) {
      K::restrict_residual(ilevel, igr);
      if constexpr (requires { K::restrict_solution(ilevel, igr); }) K::restrict_solution(ilevel, igr);
    }
    return r2;
  }
  static double post_smooth(int ilevel, int igr, int npairs, bool correct) {
    if (correct) {
      K::correct(ilevel, igr);
      // A correction changes both colours: a red half sweep next reads only
      // black cells, and its own refresh then brings the red ones.
      if (npairs > 0)
        K::refresh_colour(ilevel, igr, false);
      else
        K::refresh(ilevel, igr);
    }
    pairs(ilevel, igr, npairs);
    return K::residual_norm(ilevel, igr);
  }
  // The colour refreshes left the copies no stencil of the level reads
  // behind: the solution leaves with every copy current.
  static void finish(int ilevel, int igr) {
    if (amr_commons.ncpu > 1) K::refresh(ilevel, igr);
  }
};

// The solved level on its lattice copy (mg_fine_lattice, one process, a
// linear operator Op and a level beneath in lattice order). K provides the
// refreshes of the solution on the mesh, as for MgFineRows. The residual is
// read by no kernel and not kept.
template <class K, MgOperator (*Op)(int ilevel, int igr)>
struct MgFineLattice {
  static const MgStencil& st() { return poisson_commons.mg_fine_lattice; }
  static void pairs(int ilevel, int igr, int npairs) {
    for (int n = 0; n < npairs; ++n) {
      if (mg_gauss_seidel_pair(st(), lattice_fields(), Op(ilevel, igr))) continue;
      for (const bool red : {true, false}) {
        mg_gauss_seidel(st(), lattice_fields(), Op(ilevel, igr), red, false);
        K::refresh_colour(ilevel, igr, red);
      }
    }
  }
  static double norm(int ilevel, int igr) { return mg_residual_norm(st(), lattice_fields(), Op(ilevel, igr)); }
  // The last sweep pair and the residual after it in one pass, the residual
  // restricted into ilevel - 1 as it is computed (restrict set) or its sum
  // alone.
  static double pair_residual(int ilevel, int igr, bool restrict) {
    double norm2 = 0.0;
    mg_gauss_seidel_pair_residual(st(), lattice_fields(), Op(ilevel, igr), mg_col(ilevel - 1, mg_col_m),
                                  restrict ? mg_col(ilevel - 1, mg_col_b) : nullptr, norm2);
    return norm2;
  }
  static double pre_smooth(int ilevel, int igr, int npairs, bool restrict) {
    if (!restrict) {
      pairs(ilevel, igr, npairs);
      return norm(ilevel, igr);
    }
    if (npairs == 0)
      return mg_residual_restrict_only(st(), lattice_fields(), Op(ilevel, igr), mg_col(ilevel - 1, mg_col_m),
                                       mg_col(ilevel - 1, mg_col_b));
    pairs(ilevel, igr, npairs - 1);
    return pair_residual(ilevel, igr, true);
  }
  static double post_smooth(int ilevel, int igr, int npairs, bool correct) {
    // The first pair joins the correction, the last one the residual.
    const int join_last = npairs > 0 ? 1 : 0;
    const int join_first = correct && npairs > join_last ? 1 : 0;
    if (join_first) {
      mg_prolong_add_pair(st(), lattice_fields(), Op(ilevel, igr), mg_col(ilevel - 1, mg_col_x));
    } else if (correct) {
      mg_prolong_add(st(), lattice_fields().x, nullptr, mg_col(ilevel - 1, mg_col_x));
      if (npairs - join_last > 0)
        K::refresh_colour(ilevel, igr, false);
      else
        K::refresh(ilevel, igr);
    }
    pairs(ilevel, igr, npairs - join_last - join_first);
    return join_last ? pair_residual(ilevel, igr, false) : norm(ilevel, igr);
  }
  static void finish(int ilevel, int igr) { MgFineRows<K>::finish(ilevel, igr); }
};

// A multigrid level. K provides
//   sweep(L, safe, red, igr)                half sweep of one colour
//   correct(L)                              the correction of L - 1 added
// and either (correction scheme)
//   residual_restrict(L, igr)               residual restricted into L - 1 as computed
// or (full approximation)
//   residual(L, igr), restrict_residual(L), restrict_solution(L),
// and may provide
//   sweep_pair(L, safe, igr)                both colours in one pass where the
//                                           level allows it (else false, nothing done)
//   after_pair(L, igr)                      after each sweep pair
template <class K>
struct MgCoarseOps {
  static void smooth(std::int32_t L, bool safe, int igr, int npairs) {
    for (int n = 0; n < npairs; ++n) {
      bool done = false;
      if constexpr (requires { K::sweep_pair(L, safe, igr); }) done = K::sweep_pair(L, safe, igr);
      if (!done)
        for (const bool red : {true, false}) {
          K::sweep(L, safe, red, igr);
          make_virtual_mg_colour_dp(mg_col_x, L, red);
        }
      if constexpr (requires { K::after_pair(L, igr); }) K::after_pair(L, igr);
    }
  }
  static void pre_smooth(std::int32_t L, bool safe, int igr, int npairs) {
    smooth(L, safe, igr, npairs);
    if constexpr (requires { K::residual_restrict(L, igr); }) {
      K::residual_restrict(L, igr);
    } else {
      K::residual(L, igr);
      K::restrict_residual(L);
      K::restrict_solution(L);
    }
  }
  static void post_smooth(std::int32_t L, bool safe, int igr, int npairs) {
    K::correct(L);
    // As on the solved level: after a correction a red half sweep reads only
    // black cells.
    if (npairs > 0)
      make_virtual_mg_colour_dp(mg_col_x, L, false);
    else
      make_virtual_mg_dp(mg_col_x, L);
    smooth(L, safe, igr, npairs);
  }
};

// The operations of Fine (MgFineRows or MgFineLattice) and Coarse
// (MgCoarseOps) in eq.
template <class Fine, class Coarse>
void set_mg_operations(MgEquation& eq) {
  eq.fine_pre_smooth = Fine::pre_smooth;
  eq.fine_post_smooth = Fine::post_smooth;
  eq.fine_finish = Fine::finish;
  eq.coarse_smooth = Coarse::smooth;
  eq.coarse_pre_smooth = Coarse::pre_smooth;
  eq.coarse_post_smooth = Coarse::post_smooth;
}

}  // namespace korvel
