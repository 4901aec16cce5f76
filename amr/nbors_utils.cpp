/*
 * Finds the neighbours of grids and cells for blocks of rows. getnborgrids turns a grid's face
 * neighbours, which are father-level cells from nbor, into same-level grids through son.
 * getnborcells then picks, for one child position, the column and child of each face neighbour
 * from the ggg and hhh tables. getnborfather and the 3-cube routines build on these: at level 1
 * they use periodic index arithmetic on the coarse lattice, and deeper down they walk grids and
 * look up the lll and mmm tables. count_nbors2 sums flag2 over face neighbours to set flag1.
 */
#include "amr/nbors_utils.hpp"

#include "amr/amr_commons.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

namespace {

// Grid of the same level across face dir of grid g; 0 propagates, so a grid
// reached only through an absent grid reads 0.
inline std::int32_t step_grid(const AmrCommons& a, std::int32_t g, int dir) {
  // An absent grid gives 0 without reading nbor, so every later step of a walk through it also
  // stays 0.
  if (g <= 0) return 0;
  const std::int32_t c = a.nbor(g, dir);
  // A neighbour cell that exists but is unrefined has son 0, so it reads as absent too.
  return c > 0 ? a.son(c) : 0;
}

// The 8 grids of the 2x2x2 block of father-level cells that starts at grid
// g0 and extends by one step along dx, dy, dz: slot 1 + a + 2b + 4c. Steps z
// first, then y, then x: each slot extends a filled one by one step.
template <class Grids>
inline void father_grid_corners(const AmrCommons& a, Grids& gr, int i, std::int32_t g0, int dx, int dy, int dz) {
  // Example: for ind 1, whose bits are 0,0,0, dx, dy and dz are 1, 3 and 5, so the block extends
  // toward -x, -y and -z from g0.
  gr(i, 1) = g0;
  gr(i, 2) = step_grid(a, g0, dx);
  gr(i, 3) = step_grid(a, g0, dy);
  gr(i, 4) = step_grid(a, gr(i, 3), dx);
  gr(i, 5) = step_grid(a, g0, dz);
  gr(i, 6) = step_grid(a, gr(i, 5), dx);
  gr(i, 7) = step_grid(a, gr(i, 5), dy);
  gr(i, 8) = step_grid(a, gr(i, 7), dx);
}

// Periodic wrap of a coarse coordinate moved by at most one cell.
inline int wrap1(int v, int n) { return v < 0 ? n - 1 : (v >= n ? 0 : v); }

}  // namespace

void getnborgrids(const VecInt& igrid, VecNbor& igridn, int ngrid) {
  const auto& a = amr_commons;
  for (int i = 1; i <= ngrid; ++i) igridn(i, 0) = igrid(i);
  for (int j = 1; j <= twondim; ++j)
    for (int i = 1; i <= ngrid; ++i) {
      const std::int32_t c = a.nbor(igrid(i), j);
      igridn(i, j) = c > 0 ? a.son(c) : 0;
    }
}

void getnborgrids_check(const VecInt& igrid, VecNbor& igridn, int ngrid) {
  const auto& a = amr_commons;
  for (int i = 1; i <= ngrid; ++i) igridn(i, 0) = igrid(i);
  for (int j = 1; j <= twondim; ++j)
    for (int i = 1; i <= ngrid; ++i) {
      const std::int32_t c = a.nbor(igrid(i), j);
      // When c is 0 the entry is not written, so the caller must fill igridn beforehand.
      if (c > 0) igridn(i, j) = a.son(c);
    }
}

void getnborcells(const VecNbor& igridn, int ind, VecFace& icelln, int ng) {
  for (int j = 1; j <= twondim; ++j)
    for (int i = 1; i <= ng; ++i) icelln(i, j) = 0;
  if (ng <= 0) return;
  for (int j = 1; j <= twondim; ++j) {
    // Example: for ind 1 and j = 1 (-x), the cell lies on the -x side, so ggg gives column 1 and
    // hhh gives child 2. For j = 2 (+x), ggg gives 0, meaning the own grid, again at child 2.
    const int col = nbor_tables.ggg[j - 1][ind - 1];
    const std::int32_t off = iskip(nbor_tables.hhh[j - 1][ind - 1]);
    for (int i = 1; i <= ng; ++i) {
      const std::int32_t g = igridn(i, col);
      // An absent neighbour grid leaves the 0 written above.
      if (g > 0) icelln(i, j) = off + g;
    }
  }
}

void getnborfather(const VecInt& ind_cell, VecNbor& ind_father, int ncell, int ilevel) {
  if (ncell <= 0) return;
  const auto& a = amr_commons;
  const auto& p = amr_parameters;

  // Coarse cell c sits at 1 + ix + iy*nx + iz*nx*ny. Example with nx = 4: c = 1 has ix = 0, so its
  // -x neighbour wraps to 1 + 3 = 4 and its +x neighbour is 2.
  if (ilevel == 1) {
    // Periodic coarse lattice.
    const int nxny = p.nx * p.ny;
    const int n[3] = {p.nx, p.ny, p.nz};
    const int s1[3] = {1, p.nx, nxny};
    const int s2[3] = {p.nx - 1, (p.ny - 1) * p.nx, (p.nz - 1) * nxny};
    for (int i = 1; i <= ncell; ++i) {
      const std::int32_t c = ind_cell(i);
      const int iz = (c - 1) / nxny;
      const int iy = (c - 1 - iz * nxny) / p.nx;
      const int ix = c - 1 - iy * p.nx - iz * nxny;
      const int x[3] = {ix, iy, iz};
      ind_father(i, 0) = c;
      for (int ax = 0; ax < 3; ++ax) {
        ind_father(i, 2 * ax + 1) = x[ax] > 0 ? c - s1[ax] : c + s2[ax];
        ind_father(i, 2 * ax + 2) = x[ax] < n[ax] - 1 ? c + s1[ax] : c - s2[ax];
      }
    }
    return;
  }

  VecInt pos, grid;
  for (int i = 1; i <= ncell; ++i) {
    const std::int32_t c = ind_cell(i);
    // pos is the child position that is compared with ind below, and grid is the grid passed to
    // getnborgrids.
    pos(i) = cell_child(c);
    grid(i) = cell_grid(c);
    ind_father(i, 0) = c;
  }
  VecNbor igridn;
  getnborgrids(grid, igridn, ncell);

  // One pass per child position, so the table entries are constant per pass.
  for (int ind = 1; ind <= twotondim; ++ind) {
    VecNbor sub;
    VecInt row;
    int nok = 0;
    for (int i = 1; i <= ncell; ++i) {
      if (pos(i) != ind) continue;
      ++nok;
      row(nok) = i;
      for (int j = 0; j <= twondim; ++j) sub(nok, j) = igridn(i, j);
    }
    if (nok == 0) continue;
    VecFace icelln;
    getnborcells(sub, ind, icelln, nok);
    for (int j = 1; j <= twondim; ++j)
      for (int k = 1; k <= nok; ++k) {
        const int i = row(k);
        // Where the same-level cell is absent, the coarser cell covering it.
        ind_father(i, j) = icelln(k, j) > 0 ? icelln(k, j) : a.nbor(grid(i), j);
      }
  }
}

void get3cubepos(const VecInt& ind_grid, int ind, VecCube& nbors_father_cells, VecBlock& nbors_father_grids,
                 int ng) {
  if (ng <= 0) return;
  const auto& a = amr_commons;
  // Example: ind 8 has bits 1,1,1, giving dx = 2, dy = 4 and dz = 6, so the walk goes toward +x,
  // +y and +z.
  const int dx = nbor_tables.iii[ind - 1];
  const int dy = nbor_tables.jjj[ind - 1];
  const int dz = nbor_tables.kkk[ind - 1];
  auto& gr = nbors_father_grids;
  for (int i = 1; i <= ng; ++i) {
    const std::int32_t g0 = ind_grid(i);
    father_grid_corners(a, gr, i, g0, dx, dy, dz);
  }
  // Example from the tables: for ind 1, cube slot 14 (the cell itself) lies at block slot 1, child
  // 1. For ind 8, slot 27 (+1,+1,+1) lies at block slot 8, child 1.
  for (int p = 1; p <= 27; ++p) {
    const int l = nbor_tables.lll[ind - 1][p - 1];
    const std::int32_t off = iskip(nbor_tables.mmm[ind - 1][p - 1]);
    for (int i = 1; i <= ng; ++i) {
      const std::int32_t g = gr(i, l);
      nbors_father_cells(i, p) = g > 0 ? off + g : 0;
    }
  }
}

void get3cubefather(const VecInt& ind_cell_father, VecCube& nbors_father_cells, VecBlock& nbors_father_grids,
                    int ncell, int ilevel) {
  if (ncell <= 0) return;
  const auto& a = amr_commons;
  const auto& p = amr_parameters;

  if (ilevel == 1) {
    for (int i = 1; i <= ncell; ++i) {
      // Any index beyond ncoarse logs and aborts the run before any output is written.
      if (ind_cell_father(i) > a.ncoarse) {
        log_all(free_line("get3cubefather"));
        log_all(free_line("oupsssss !"));
        abort_run();
      }
    }
    const int nxny = p.nx * p.ny;
    for (int i = 1; i <= ncell; ++i) {
      const std::int32_t c = ind_cell_father(i);
      const int iz = (c - 1) / nxny;
      const int iy = (c - 1 - iz * nxny) / p.nx;
      const int ix = c - 1 - iy * p.nx - iz * nxny;
      for (int dk = -1; dk <= 1; ++dk) {
        const int iiz = wrap1(iz + dk, p.nz);
        for (int dj = -1; dj <= 1; ++dj) {
          const int iiy = wrap1(iy + dj, p.ny);
          for (int di = -1; di <= 1; ++di) {
            const int iix = wrap1(ix + di, p.nx);
            nbors_father_cells(i, 1 + (di + 1) + 3 * (dj + 1) + 9 * (dk + 1)) = 1 + iix + iiy * p.nx + iiz * nxny;
          }
        }
      }
      // Coarse "grids": 2x2x2 groups of coarse cells.
      for (int cc = 0; cc <= 1; ++cc) {
        const int iiz = wrap1(iz + 2 * cc - 1, p.nz);
        for (int b = 0; b <= 1; ++b) {
          const int iiy = wrap1(iy + 2 * b - 1, p.ny);
          for (int aa = 0; aa <= 1; ++aa) {
            const int iix = wrap1(ix + 2 * aa - 1, p.nx);
            nbors_father_grids(i, 1 + aa + 2 * b + 4 * cc) =
                1 + iix / 2 + (iiy / 2) * (p.nx / 2) + (iiz / 2) * (nxny / 4);
          }
        }
      }
    }
    return;
  }

  // The grid walk of get3cubepos, cell by cell, then its 27 cells.
  get3cubefather_grids(ind_cell_father, nbors_father_grids, ncell, ilevel);
  for (int i = 1; i <= ncell; ++i) {
    // Each row takes its own child position, whereas get3cubepos uses one ind for the whole block.
    const int ind = cell_child(ind_cell_father(i));
    const auto& lll = nbor_tables.lll[ind - 1];
    const auto& mmm = nbor_tables.mmm[ind - 1];
    for (int q = 1; q <= 27; ++q) {
      const std::int32_t g = nbors_father_grids(i, lll[q - 1]);
      nbors_father_cells(i, q) = g > 0 ? iskip(mmm[q - 1]) + g : 0;
    }
  }
}

void get3cubefather_grids(const VecInt& ind_cell_father, VecBlock& nbors_father_grids, int ncell, int ilevel) {
  if (ncell <= 0) return;
  if (ilevel == 1) {
    // At level 1 this reuses the coarse branch of get3cubefather and discards the cells. That
    // branch returns before calling back here, so the two calls do not loop.
    VecCube cells;
    get3cubefather(ind_cell_father, cells, nbors_father_grids, ncell, ilevel);
    return;
  }
  const auto& a = amr_commons;
  auto& gr = nbors_father_grids;
  // The grid walk of get3cubepos, cell by cell.
  for (int i = 1; i <= ncell; ++i) {
    const std::int32_t c = ind_cell_father(i);
    const int ind = cell_child(c);
    const int dx = nbor_tables.iii[ind - 1];
    const int dy = nbor_tables.jjj[ind - 1];
    const int dz = nbor_tables.kkk[ind - 1];
    const std::int32_t g0 = cell_grid(c);
    father_grid_corners(a, gr, i, g0, dx, dy, dz);
  }
}

void getindices3cube(Cube3Table& lll, Cube3Table& mmm) {
  for (int ind = 1; ind <= twotondim; ++ind)
    for (int p = 1; p <= 27; ++p) {
      // The member tables are stored [ind][p], and the outputs are indexed (p, ind) with cube slot
      // first.
      lll(p, ind) = nbor_tables.lll[ind - 1][p - 1];
      mmm(p, ind) = nbor_tables.mmm[ind - 1][p - 1];
    }
}

void count_nbors2(const VecNbor& igridn, int ind, int n_nbor, int nn) {
  auto& a = amr_commons;
  VecFace icelln;
  // An absent neighbour leaves icelln at 0, so it adds flag2(0).
  getnborcells(igridn, ind, icelln, nn);
  const std::int32_t off = iskip(ind);
  for (int i = 1; i <= nn; ++i) {
    std::int32_t count = 0;
    for (int j = 1; j <= twondim; ++j) count += a.flag2(icelln(i, j));
    // Example: with n_nbor = 2, a cell whose -x and +y neighbours have flag2 = 1 counts 2 and gets
    // flag1 = 1; flag1 is never reset here.
    if (count >= n_nbor) a.flag1(off + igridn(i, 0)) = 1;
  }
}

}  // namespace korvel
