#include "amr/authorize.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/flag2_borrow.hpp"
#include "amr/grid_blocks.hpp"
#include "amr/bisection.hpp"
#include "amr/flag_utils.hpp"
#include "amr/hilbert.hpp"
#include "amr/nbors_utils.hpp"
#include "amr/physical_boundaries.hpp"
#include "amr/vectors.hpp"
#include "amr/virtual_boundaries.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

namespace {

template <class F>
void for_ghost_blocks(std::int32_t ilevel, F&& visit) {
  auto& a = amr_commons;
  for (int p = 1; p <= a.ncpu; ++p) for_grid_blocks(a.reception(p, ilevel), visit);
}

// Whether the key range [omin, omax] of a cube strictly overlaps one of this
// process's domains under the bounds bk.
bool meets_own_domain(double omin, double omax, const Array1<double>& bk) {
  const auto& a = amr_commons;
  for (int k = 1; k <= amr_parameters.overload; ++k) {
    const std::int32_t d = a.myid + (k - 1) * a.ncpu;
    if (omax > bk(d - 1) && omin < bk(d)) return true;
  }
  return false;
}

// Whether the closed cube of side dx_loc centred at point i of x overlaps or
// touches this process's bisection box (the new one while balancing).
bool meets_own_box(const VecPos& x, int i, double dx_loc, bool next) {
  const auto& b = bisection;
  const std::int32_t me = amr_commons.myid;
  const Array2<double>& lo = next ? b.bisec_cpubox_min2 : b.bisec_cpubox_min;
  const Array2<double>& hi = next ? b.bisec_cpubox_max2 : b.bisec_cpubox_max;
  for (int d = 1; d <= ndim; ++d)
    if (!(hi(me, d) >= x(i, d) - dx_loc / 2 && lo(me, d) <= x(i, d) + dx_loc / 2)) return false;
  return true;
}

// Centres (user units) of child ind of the grids(1..n) of level ilevel.
void ghost_child_centres(const VecInt& grids, int n, int ind, std::int32_t ilevel, VecPos& x) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const double dx = std::ldexp(1.0, -ilevel);
  const double skip[3] = {double(p.icoarse_min), double(p.jcoarse_min), double(p.kcoarse_min)};
  for (int d = 1; d <= ndim; ++d) {
    const double c = ((ind - 1) >> (d - 1)) & 1;
    for (int i = 1; i <= n; ++i) x(i, d) = (a.xg(grids(i), d) + (c - 0.5) * dx - skip[d - 1]) * a.scale;
  }
}

// Ghost cells of the grids in block that overlap this process's part of the
// box (or, while balancing, the part it is about to receive).
void authorize_ghost_block(const VecInt& grids, int n, std::int32_t ilevel) {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  const double dx_loc = std::ldexp(1.0, -ilevel) * a.scale;
  const bool bisec = p.ordering_kind == Ordering::Bisection;
  VecPos x;
  VecDbl omin, omax;
  for (int ind = 1; ind <= twotondim; ++ind) {
    const std::int32_t off = iskip(ind);
    ghost_child_centres(grids, n, ind, ilevel, x);
    // Own part of the box now (next = false) or after the load balance.
    auto meets_own_part = [&](int i, bool next) {
      if (bisec) return meets_own_box(x, i, dx_loc, next);
      return meets_own_domain(omin(i), omax(i), next ? a.bound_key2 : a.bound_key);
    };
    if (!bisec) cmp_minmaxorder(x, omin, omax, dx_loc, n);
    for (int i = 1; i <= n; ++i) a.flag2(off + grids(i)) = meets_own_part(i, false) ? 1 : 0;
    if (a.balance) {
      for (int i = 1; i <= n; ++i) {
        const std::int32_t cell = off + grids(i);
        if (meets_own_part(i, true) || a.cpu_map2(a.father(grids(i))) == a.myid) a.flag2(cell) = 1;
      }
    }
  }
}

// Whether no own domain meets any, or every child meets one, of a set of
// cubes whose ranges [omin, omax] all obey omin in [a, b] and omax in [c, d]:
// 0 none, 1 all, -1 undecided.
int whole_block(double a_, double b_, double c_, double d_, const Array1<double>& bk) {
  if (!meets_own_domain(a_, d_, bk)) return 0;
  const auto& a = amr_commons;
  for (int k = 1; k <= amr_parameters.overload; ++k) {
    const std::int32_t d = a.myid + (k - 1) * a.ncpu;
    if (c_ > bk(d - 1) && b_ < bk(d)) return 1;
  }
  return -1;
}

// Hilbert ordering: the children of a ghost grid whose cube coordinates agree
// on the bits at and above s have cube keys in one aligned block of 8^s keys
// (the key digits of those bits depend on them alone), so their ranges lie
// within the block's, and rounding the products by the positive dkey keeps
// that order. Where the block meets no own domain, or lies inside one, the
// whole grid is decided at once; the others take each child's range.
// Returns false when the keys are too long to be exact in doubles.
bool authorize_ghost_block_hilbert(const VecInt& grids, int n, std::int32_t ilevel) {
  auto& a = amr_commons;
  const double dx_loc = std::ldexp(1.0, -ilevel) * a.scale;
  VecPos x[twotondim];
  VecInt ix[twotondim], iy[twotondim], iz[twotondim];
  CubeLattice lat;
  for (int ind = 1; ind <= twotondim; ++ind) {
    ghost_child_centres(grids, n, ind, ilevel, x[ind - 1]);
    lat = hilbert_cube_coords(x[ind - 1], dx_loc, ix[ind - 1], iy[ind - 1], iz[ind - 1], n);
  }
  if (3 * lat.bit_length > std::numeric_limits<double>::digits || !(lat.dkey > 0.0) || !std::isfinite(lat.dkey))
    return false;
  VecDbl first;
  hilbert3d(ix[0].data(), iy[0].data(), iz[0].data(), first.data(), lat.bit_length, n);
  VecInt rest{};  // undecided grids
  int nrest = 0;
  for (int i = 1; i <= n; ++i) {
    int now = -1, next = 0;
    std::uint64_t lo = 0, hi = 0;
    if (children_key_block(ix, iy, iz, i, first(i), lat.bit_length, lo, hi)) {
      const double klo = double(lo), khi = double(hi);
      const double omin_lo = klo * lat.dkey, omin_hi = khi * lat.dkey;
      const double omax_lo = (klo + 1.0) * lat.dkey, omax_hi = (khi + 1.0) * lat.dkey;
      now = whole_block(omin_lo, omin_hi, omax_lo, omax_hi, a.bound_key);
      if (a.balance)
        next = a.cpu_map2(a.father(grids(i))) == a.myid
                   ? 1
                   : whole_block(omin_lo, omin_hi, omax_lo, omax_hi, a.bound_key2);
    }
    if (now < 0 || next < 0) {
      rest(++nrest) = grids(i);
      continue;
    }
    const std::int32_t f = now == 1 || next == 1 ? 1 : 0;
    for (int ind = 1; ind <= twotondim; ++ind) a.flag2(iskip(ind) + grids(i)) = f;
  }
  // Undecided grids: each child's own range, as for the other orderings.
  if (nrest > 0) authorize_ghost_block(rest, nrest, ilevel);
  return true;
}

}  // namespace

void authorize_coarse() {
  auto& a = amr_commons;
  if (amr_parameters.verbose) log(free_line("  Entering authorize_coarse"));
  Flag2Borrow flag2_borrow(Flag2Owner::Refine);
  a.flag2(0) = 0;
  for (std::int32_t c = 1; c <= a.ncoarse; ++c) a.flag2(c) = 1;
}

void authorize_fine(std::int32_t ilevel) {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  const bool simple_boundary = boundary_parameters.simple_boundary;
  if (ilevel == p.nlevelmax) return;
  if (p.verbose) log(fformat("('   Entering authorize_fine for level ',I2)", ilevel));
  Flag2Borrow flag2_borrow(Flag2Owner::Refine);

  // Own cells.
  for_grid_blocks(a.active(ilevel), [&](const VecInt& grids, int n) {
    for (int ind = 1; ind <= twotondim; ++ind)
      for (int i = 1; i <= n; ++i) a.flag2(iskip(ind) + grids(i)) = 1;
  });

  // Ghost cells near this process's domains.
  const bool hilbert = p.ordering_kind == Ordering::Hilbert;
  for_ghost_blocks(ilevel, [&](const VecInt& grids, int n) {
    if (!hilbert || !authorize_ghost_block_hilbert(grids, n, ilevel)) authorize_ghost_block(grids, n, ilevel);
  });

  // Never physical-boundary cells (their authorisation follows the interior below).
  a.flag2(0) = 0;
  for (int b = 1; b <= boundary_parameters.nboundary; ++b)
    for_grid_blocks(a.boundary(b, ilevel), [&](const VecInt& grids, int n) {
      for (int ind = 1; ind <= twotondim; ++ind)
        for (int i = 1; i <= n; ++i) a.flag2(iskip(ind) + grids(i)) = 0;
    });

  // Widen the authorised ghost region by face neighbours; flag1 of the ghost
  // cells is the scratch mask, so every count of a sweep sees the same flag2.
  for (int iexpand = 1; iexpand <= nexpand_bound; ++iexpand) {
    for (int n_nbor = 1; n_nbor <= 3; ++n_nbor) {
      for_ghost_blocks(ilevel, [&](const VecInt& grids, int n) {
        for (int ind = 1; ind <= twotondim; ++ind)
          for (int i = 1; i <= n; ++i) a.flag1(iskip(ind) + grids(i)) = 0;
      });
      for_ghost_blocks(ilevel, [&](const VecInt& grids, int n) {
        VecNbor igridn;
        getnborgrids(grids, igridn, n);
        for (int ind = 1; ind <= twotondim; ++ind) count_nbors2(igridn, ind, n_nbor, n);
      });
      for_ghost_blocks(ilevel, [&](const VecInt& grids, int n) {
        for (int ind = 1; ind <= twotondim; ++ind)
          for (int i = 1; i <= n; ++i) {
            const std::int32_t cell = iskip(ind) + grids(i);
            if (a.flag1(cell) == 1) a.flag2(cell) = 1;
          }
      });
    }
  }

  if (simple_boundary) init_boundary_fine(ilevel);
  // Ghost cells get back their owners' refinement flags.
  make_virtual_fine_int(a.flag1, ilevel);
  if (simple_boundary) make_boundary_flag(ilevel);
}

}  // namespace korvel
