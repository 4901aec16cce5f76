// Building meshes in tests: flags from a rule on cell centres, one
// refinement pass per level with its communicators and ghost owners, and
// walks over the grids a process holds. Positions are in coarse-cell units
// of a box made of one coarse cell.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include <gtest/gtest.h>
#include <mpi.h>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/backup_amr.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/cell_file.hpp"
#include "amr/defrag.hpp"
#include "hydro/hydro_parameters.hpp"
#include "amr/build_comm.hpp"
#include "amr/refine_utils.hpp"
#include "amr/virtual_boundaries.hpp"

namespace meshtest {

using Centre = std::array<double, 3>;

inline int bit(int ind, int d) { return ((ind - 1) >> d) & 1; }

// Centre of child ind of grid g of level l.
inline Centre child_centre(std::int32_t g, int ind, int l) {
  Centre x;
  for (int d = 0; d < 3; ++d) x[d] = korvel::amr_commons.xg(g, d + 1) + (bit(ind, d) - 0.5) * std::ldexp(1.0, -l);
  return x;
}

// Every grid of level l this process holds (own and ghost): visit(list, grid).
template <class F>
void for_held_grids(int l, F&& visit) {
  const auto& a = korvel::amr_commons;
  for (int icpu = 1; icpu <= a.ncpu; ++icpu)
    for (std::int32_t g = a.headl(icpu, l); g != 0; g = a.next(g)) visit(icpu, g);
}

// flag1 of every held cell of level l (the coarse cell for l = 0) from rule.
template <class Rule>
void set_flags(int l, Rule&& rule) {
  auto& a = korvel::amr_commons;
  if (l == 0) {
    a.flag1(1) = rule(Centre{0.5, 0.5, 0.5}) ? 1 : 0;
    return;
  }
  for_held_grids(l, [&](int, std::int32_t g) {
    for (int ind = 1; ind <= 8; ++ind) a.flag1(korvel::cell_index(ind, g)) = rule(child_centre(g, ind, l)) ? 1 : 0;
  });
}

// Applies the flags of level l (the coarse level for l = 0) and rebuilds the
// finer level's communicators and ghost owners.
inline void refine_level(int l) {
  auto& a = korvel::amr_commons;
  if (l == 0) {
    korvel::refine_coarse();
    korvel::build_comm(1);
    korvel::make_virtual_fine_int(a.cpu_map, 1);
  } else {
    korvel::refine_fine(l);
    korvel::build_comm(l + 1);
    korvel::make_virtual_fine_int(a.cpu_map, l + 1);
  }
}

// Levels 1..levelmin cover the box.
inline void refine_uniform(int levelmin) {
  for (int l = 0; l < levelmin; ++l) {
    set_flags(l, [](const Centre&) { return true; });
    refine_level(l);
  }
}

// Levels 1..levelmin cover the box; each level l from levelmin up to
// levelmax - 1 then refines the cells where flagged(l, centre) holds.
template <class Rule>
void refine_by_rule(int levelmin, int levelmax, Rule&& flagged) {
  refine_uniform(levelmin);
  for (int l = levelmin; l < levelmax; ++l) {
    set_flags(l, [&](const Centre& x) { return flagged(l, x); });
    refine_level(l);
  }
}

using Key = std::array<long, 3>;  // integer cell coordinates of a level

// Centres of the grids of level l over all processes, as the integer
// coordinates of their father cells (a level-l grid sits at the centre of a
// level-(l-1) cell); a grid owned twice fails the test.
inline std::set<Key> gather_grids(int l) {
  auto& a = korvel::amr_commons;
  std::vector<long> mine;
  const double scale = std::ldexp(1.0, l - 1);
  for (std::int32_t g = a.headl(a.myid, l); g != 0; g = a.next(g))
    for (int d = 1; d <= 3; ++d) mine.push_back(std::lround(a.xg(g, d) * scale - 0.5));
  int n = static_cast<int>(mine.size());
  std::vector<int> counts(a.ncpu), displs(a.ncpu);
  MPI_Allgather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
  int total = 0;
  for (int p = 0; p < a.ncpu; ++p) {
    displs[p] = total;
    total += counts[p];
  }
  std::vector<long> all(total);
  MPI_Allgatherv(mine.data(), n, MPI_LONG, all.data(), counts.data(), displs.data(), MPI_LONG, MPI_COMM_WORLD);
  std::set<Key> s;
  for (int i = 0; i < total; i += 3) {
    const bool fresh = s.insert({all[i], all[i + 1], all[i + 2]}).second;
    EXPECT_TRUE(fresh) << "grid owned twice on level " << l;
  }
  return s;
}

// The tree arrays of the store with grid and cell numbers as the mesh files
// hold them (korvel::FileNumbers): what a restart from those files puts in
// a fresh store.
struct FileTree {
  korvel::Array2<double> xg;
  korvel::Array2<std::int32_t> nbor, headl, taill;
  korvel::Array1<std::int32_t> father, next, prev, son, cpu_map, flag1;
};

inline FileTree file_tree() {
  using namespace korvel;
  const auto& a = amr_commons;
  const FileNumbers file;
  FileTree t{a.xg, a.nbor, a.headl, a.taill, a.father, a.next, a.prev, a.son, a.cpu_map, a.flag1};
  for (long i = 0; i < t.headl.size(); ++i) {
    t.headl.data()[i] = file.grid(a.headl.data()[i]);
    t.taill.data()[i] = file.grid(a.taill.data()[i]);
  }
  for (std::int32_t c = 1; c <= a.ncoarse; ++c) t.son(c) = file.grid(a.son(c));
  for (int l = 1; l <= amr_parameters.nlevelmax; ++l)
    for (int ib = 1; ib <= a.ncpu + boundary_parameters.nboundary; ++ib) {
      std::int32_t g = 0, m = 0;
      mesh_file_list(l, ib, g, m);
      for (std::int32_t i = 0; i < m; ++i, g = a.next(g)) {
        const std::int32_t k = file.grid(g);
        for (int d = 1; d <= ndim; ++d) t.xg(k, d) = a.xg(g, d);
        for (int j = 1; j <= twondim; ++j) t.nbor(k, j) = file.cell(a.nbor(g, j));
        t.father(k) = file.cell(a.father(g));
        t.next(k) = file.grid(a.next(g));
        t.prev(k) = file.grid(a.prev(g));
        for (int ind = 1; ind <= twotondim; ++ind) {
          const std::int32_t c = cell_index(ind, g), ck = cell_index(ind, k);
          t.son(ck) = file.grid(a.son(c));
          t.cpu_map(ck) = a.cpu_map(c);
          t.flag1(ck) = a.flag1(c);
        }
      }
    }
  return t;
}

}  // namespace meshtest
