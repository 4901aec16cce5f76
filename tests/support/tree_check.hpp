// Invariants of a process's mesh store after refinement or a load balance,
// and the moving-sphere scenario several mesh tests refine around.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/cmp_cpumap.hpp"
#include "amr/vectors.hpp"
#include "support/mesh_build.hpp"

namespace meshtest {

// Distance of two points of the periodic unit box.
inline double periodic_dist(const Centre& a, const Centre& b) {
  double s = 0;
  for (int d = 0; d < 3; ++d) {
    double x = std::fabs(a[d] - b[d]);
    x = std::min(x, 1.0 - x);
    s += x * x;
  }
  return std::sqrt(s);
}

// Centre of the moving sphere at a cycle: it crosses the box diagonally.
inline Centre sphere_centre_at(int cycle) { return {0.15 + 0.11 * cycle, 0.52, 0.47 + 0.05 * cycle}; }

struct TreeCheck {
  bool ghost_cell_owners = false;   // the cells of ghost grids follow the decomposition too
  bool neighbour_geometry = false;  // face neighbours lie one father-cell side away
  bool active_lists = false;        // the own-grid communicator lists every own grid
};

// Every level list of every process held here: links, father and son,
// owner of the father cell, grid centres, face neighbours of own grids,
// owners of the cells by the decomposition (cmp_cpumap), child links; the
// list counts and the free list add up to ngridmax; the lookup sinks
// flag1(0), flag2(0) read 0. Use with ASSERT_NO_FATAL_FAILURE.
inline void check_tree(const TreeCheck& what = {}) {
  using namespace korvel;
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  long used = 0;
  for (int l = 1; l <= p.nlevelmax; ++l) {
    const double dx = std::ldexp(1.0, -(l - 1));  // side of the father cell
    for (int icpu = 1; icpu <= a.ncpu; ++icpu) {
      long count = 0;
      std::int32_t prev = 0;
      for (std::int32_t g = a.headl(icpu, l); g != 0; g = a.next(g)) {
        ++count;
        ASSERT_EQ(a.prev(g), prev);
        prev = g;
        const std::int32_t f = a.father(g);
        ASSERT_GT(f, 0);
        ASSERT_EQ(a.son(f), g);
        ASSERT_EQ(a.cpu_map(f), icpu) << "grid in the list of another owner, level " << l;
        if (l > 1) {
          const std::int32_t fg = cell_grid(f);
          const int ind = cell_child(f);
          for (int d = 1; d <= 3; ++d) ASSERT_DOUBLE_EQ(a.xg(g, d), a.xg(fg, d) + (bit(ind, d - 1) - 0.5) * dx);
        }
        for (int j = 1; j <= 6; ++j) {
          const std::int32_t nb = a.nbor(g, j);
          if (icpu == a.myid) {
            ASSERT_GT(nb, 0) << "own grid without face neighbour (nesting broken), level " << l;
          }
          if (what.neighbour_geometry && nb > a.ncoarse && l > 1) {
            const int axis = (j - 1) / 2 + 1;
            double dn = (a.xg(cell_grid(nb), axis) + (bit(cell_child(nb), axis - 1) - 0.5) * dx) -
                        (a.xg(cell_grid(f), axis) + (bit(cell_child(f), axis - 1) - 0.5) * dx);
            dn -= std::round(dn);  // periodic
            ASSERT_NEAR(std::fabs(dn), dx, 1e-12) << "level " << l << " direction " << j;
          }
        }
        if (icpu == a.myid || what.ghost_cell_owners) {
          VecPos x;
          VecInt owner;
          for (int ind = 1; ind <= 8; ++ind) {
            const Centre c = child_centre(g, ind, l);
            for (int d = 1; d <= 3; ++d) x(ind, d) = c[d - 1] * a.scale;
          }
          cmp_cpumap(x, owner, 8);
          for (int ind = 1; ind <= 8; ++ind)
            ASSERT_EQ(a.cpu_map(cell_index(ind, g)), owner(ind)) << "level " << l << " list " << icpu;
        }
        for (int ind = 1; ind <= 8; ++ind) {
          const std::int32_t c = cell_index(ind, g);
          if (a.son(c) > 0) {
            ASSERT_EQ(a.father(a.son(c)), c);
          }
        }
      }
      ASSERT_EQ(count, a.numbl(icpu, l));
      used += count;
    }
    if (what.active_lists) {
      ASSERT_EQ(a.active(l).ngrid, a.numbl(a.myid, l));
    }
  }
  ASSERT_EQ(used + a.numbf, p.ngridmax);
  ASSERT_EQ(a.flag1(0), 0);
  ASSERT_EQ(a.flag2(0), 0);
}

}  // namespace meshtest
