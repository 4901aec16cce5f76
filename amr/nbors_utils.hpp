// Neighbour lookups on the octree, for blocks of up to nvector grids or cells:
// the same-level grids across the faces of a grid, the face-neighbour cells of
// a cell, and the 3x3x3 cube of cells around a cell. They read the mesh store
// and write only their outputs; absent grids and cells read 0.
//
// Face directions 1..6 are -x, +x, -y, +y, -z, +z (the columns of nbor).
// Cube slot of offsets (di, dj, dk) in -1..1 is 1 + (di+1) + 3(dj+1) + 9(dk+1);
// slot 14 is the cell itself. The 27 cells of a cube lie in a 2x2x2 block of
// grids of the cell's level: block slot 1 + a + 2b + 4c is the grid reached by
// a, b, c steps (0 or 1) along x, y, z toward the sides on which the cell lies.
#pragma once

#include <cstdint>

#include "amr/amr_parameters.hpp"
#include "amr/vectors.hpp"
#include "util/farray.hpp"

namespace korvel {

// Block (nvector, 0:6): column 0 the grid or cell itself, column j its
// neighbour across face j.
struct VecNbor {
  FArray2<std::int32_t, nvector, twondim + 1> a;
  std::int32_t& operator()(int i, int j) { return a(i, j + 1); }
  const std::int32_t& operator()(int i, int j) const { return a(i, j + 1); }
};
using VecFace = FArray2<std::int32_t, nvector, twondim>;      // (nvector, 1:6) face-neighbour cells
using VecCube = FArray2<std::int32_t, nvector, 27>;           // (nvector, 1:27) cube cells
using VecBlock = FArray2<std::int32_t, nvector, twotondim>;   // (nvector, 1:8) block grids
using Cube3Table = FArray2<std::int32_t, 27, twotondim>;      // lll, mmm: (cube slot, child position)

// Lookup tables, built at compile time from the child-position bits
// (ind = 1 + ix + 2*iy + 4*iz).
struct NborTables {
  std::int32_t ggg[twondim][twotondim];  // [j-1][ind-1]: column of igridn holding the face neighbour (0 = own grid)
  std::int32_t hhh[twondim][twotondim];  // [j-1][ind-1]: child position of the face neighbour
  std::int32_t iii[twotondim];           // face direction toward the cell's side on x
  std::int32_t jjj[twotondim];           // ... on y
  std::int32_t kkk[twotondim];           // ... on z
  std::int32_t lll[twotondim][27];       // [ind-1][p-1]: block slot holding cube slot p
  std::int32_t mmm[twotondim][27];       // [ind-1][p-1]: child position of cube slot p there
};

constexpr NborTables make_nbor_tables() {
  NborTables t{};
  for (int ind = 1; ind <= twotondim; ++ind) {
    const int bit[3] = {(ind - 1) & 1, ((ind - 1) >> 1) & 1, ((ind - 1) >> 2) & 1};
    for (int j = 1; j <= twondim; ++j) {
      const int axis = (j + 1) / 2 - 1;
      const bool plus = j % 2 == 0;
      t.hhh[j - 1][ind - 1] = 1 + ((ind - 1) ^ (1 << axis));
      // The neighbour leaves the own grid when the cell lies on that face's side.
      t.ggg[j - 1][ind - 1] = (bit[axis] == (plus ? 1 : 0)) ? j : 0;
    }
    t.iii[ind - 1] = 1 + bit[0];
    t.jjj[ind - 1] = 3 + bit[1];
    t.kkk[ind - 1] = 5 + bit[2];
    for (int p = 1; p <= 27; ++p) {
      const int d[3] = {(p - 1) % 3 - 1, ((p - 1) / 3) % 3 - 1, (p - 1) / 9 - 1};
      int slot = 1, child = 1;
      for (int ax = 0; ax < 3; ++ax) {
        const int u = bit[ax] + d[ax];  // -1..2, outside the own grid at -1 and 2
        if (u < 0 || u > 1) slot += 1 << ax;
        child += ((u % 2 + 2) % 2) << ax;
      }
      t.lll[ind - 1][p - 1] = slot;
      t.mmm[ind - 1][p - 1] = child;
    }
  }
  return t;
}

inline constexpr NborTables nbor_tables = make_nbor_tables();

// The rule must reproduce the published tables.
static_assert(nbor_tables.hhh[2][0] == 3 && nbor_tables.hhh[2][2] == 1 && nbor_tables.hhh[4][7] == 4);
static_assert(nbor_tables.ggg[0][0] == 1 && nbor_tables.ggg[0][1] == 0 && nbor_tables.ggg[3][2] == 4 &&
              nbor_tables.ggg[5][3] == 0 && nbor_tables.ggg[5][4] == 6);
static_assert(nbor_tables.iii[1] == 2 && nbor_tables.jjj[2] == 4 && nbor_tables.kkk[3] == 5 && nbor_tables.kkk[4] == 6);
static_assert(nbor_tables.lll[7][26] == 8 && nbor_tables.mmm[7][26] == 1 && nbor_tables.lll[0][13] == 1 &&
              nbor_tables.mmm[0][13] == 1);

// igridn(i, 0) = igrid(i); igridn(i, j) = son(nbor(igrid(i), j)), 0 when that
// cell or its child grid is absent.
void getnborgrids(const VecInt& igrid, VecNbor& igridn, int ngrid);
// As getnborgrids, but an entry whose nbor is 0 keeps the caller's value.
void getnborgrids_check(const VecInt& igrid, VecNbor& igridn, int ngrid);
// Face-neighbour cells of child position ind of the grids igridn(:, 0).
void getnborcells(const VecNbor& igridn, int ind, VecFace& icelln, int ng);
// Face neighbours of level-(ilevel-1) cells (coarse cells when ilevel = 1):
// the same-level cell, or where that is absent the coarser cell covering it.
void getnborfather(const VecInt& ind_cell, VecNbor& ind_father, int ncell, int ilevel);
// The 3x3x3 cube of cells around level-(ilevel-1) cells (coarse cells when
// ilevel = 1) and the 2x2x2 block of grids holding it. Rows past ncell are
// left untouched.
void get3cubefather(const VecInt& ind_cell_father, VecCube& nbors_father_cells, VecBlock& nbors_father_grids,
                    int ncell, int ilevel);
// Cube walk of the cells in child position ind of the grids ind_grid.
void get3cubepos(const VecInt& ind_grid, int ind, VecCube& nbors_father_cells, VecBlock& nbors_father_grids,
                 int ng);
// The nbors_father_grids of get3cubefather alone (the 2x2x2 block of grids
// around each father cell), without the 27 cells.
void get3cubefather_grids(const VecInt& ind_cell_father, VecBlock& nbors_father_grids, int ncell, int ilevel);
// Cube slot -> block slot (lll) and child position (mmm) tables.
void getindices3cube(Cube3Table& lll, Cube3Table& mmm);

// For child position ind of the grids igridn(1..nn, 0) (neighbour grids from
// getnborgrids), sets flag1 = 1 on each cell whose six face neighbours hold a
// flag2 sum of at least n_nbor; nothing is cleared. Absent neighbours read
// flag2(0), which the caller keeps 0. Reads flag2 within the caller's
// borrowing (the refinement authorisation).
void count_nbors2(const VecNbor& igridn, int ind, int n_nbor, int nn);

}  // namespace korvel
