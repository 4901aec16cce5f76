/*
 * Maps code-unit positions to mesh cells and cells back to positions, reading the global mesh
 * state in amr_commons and amr_parameters, so the mesh must be built first. level_geometry
 * resolves a level's scale, coarse offsets and cell widths once, and level_geometries caches them
 * for levels 1..min(nlevelmax, MAXLEVEL). get_cell_index_fast finds cells from a grid's 27
 * father-level neighbours without descending the tree. get_cell_index instead descends from the
 * active coarse cell. clump_cell_centre and clump_cell_width invert that mapping, and
 * wrap_difference folds differences along periodic single-cell axes.
 */
#include "clumps/cell_lookup.hpp"

#include <algorithm>
#include <cmath>

#include "amr/amr_commons.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

LevelGeometry level_geometry(int ilevel) {
  const auto& p = amr_parameters;
  LevelGeometry g;
  g.ilevel = ilevel;
  g.scale = p.boxlen / double(p.icoarse_max - p.icoarse_min + 1);
  g.skip[0] = double(p.icoarse_min);
  g.skip[1] = double(p.jcoarse_min);
  g.skip[2] = double(p.kcoarse_min);
  // Width in coarse cells is 2^-ilevel, for example 0.125 at level 3.
  g.dx = std::ldexp(1.0, -ilevel);
  g.dx_loc = g.dx * g.scale;
  return g;
}

std::array<LevelGeometry, MAXLEVEL + 1> level_geometries() {
  std::array<LevelGeometry, MAXLEVEL + 1> geo{};
  for (int l = 1; l <= std::min(amr_parameters.nlevelmax, MAXLEVEL); ++l) geo[std::size_t(l)] = level_geometry(l);
  return geo;
}

void get_cell_index_fast(std::int32_t* indp, std::int32_t* cell_lev, const double (*xpart)[3],
                         std::int32_t ind_grid, const std::int32_t* nbors_father_cells, int np,
                         const LevelGeometry& geo) {
  const auto& a = amr_commons;
  const int ilevel = geo.ilevel;
  const double scale = geo.scale;
  const double* skip = geo.skip;
  const double dx = geo.dx;
  double x0[3];
  // Lower corner of the 3x3x3 father block: the grid centre minus three cells of this level, since
  // each father cell is two cells wide.
  for (int d = 0; d < 3; ++d) x0[d] = a.xg(ind_grid, d + 1) - 3.0 * dx;

  for (int j = 0; j < np; ++j) {
    double u[3];
    int id[3], igd[3];
    for (int d = 0; d < 3; ++d) {
      u[d] = (xpart[j][d] / scale + skip[d] - x0[d]) / dx;
      // The 3x3x3 father cells span six cells of this level per axis.
      if (!(u[d] >= 0.0 && u[d] < 6.0)) {
        log_all(free_line("Error in get_cell_index: position", xpart[j][0], xpart[j][1], xpart[j][2],
                          "outside the cells around grid", ind_grid, "of level", ilevel));
        abort_run();
      }
      id[d] = int(u[d]);
      // id runs 0..5 per axis, and halving it picks the father column 0..2.
      igd[d] = id[d] / 2;
    }
    // Father slot with x fastest; for example id=(5,0,3) gives igd=(2,0,1) and slot 2+0+9=11.
    const std::int32_t father = nbors_father_cells[igd[0] + 3 * igd[1] + 9 * igd[2]];
    const std::int32_t igrid = a.son(father);
    if (igrid == 0) {
      indp[j] = father;
      cell_lev[j] = ilevel - 1;
      continue;
    }
    // The parity of id on each axis gives the octant bit; for id=(5,0,3) that is 1+1+0+4=6.
    const int icell = 1 + (id[0] - 2 * igd[0]) + 2 * (id[1] - 2 * igd[1]) + 4 * (id[2] - 2 * igd[2]);
    indp[j] = cell_index(icell, igrid);
    const std::int32_t child = a.son(indp[j]);
    if (child > 0) {
      int fine = 1;
      // Each fractional part at or above one half sets bit d; for example fractions (0.7,0.2,0.5)
      // give child 1+1+0+4=6.
      for (int d = 0; d < 3; ++d) fine += int(2.0 * (u[d] - double(int(u[d])))) << d;
      indp[j] = cell_index(fine, child);
      cell_lev[j] = ilevel + 1;
    } else {
      cell_lev[j] = ilevel;
    }
  }
}

bool cell_lookup_layout_ok() {
  const auto& p = amr_parameters;
  return (p.nx == 1 && p.ny == 1 && p.nz == 1) || (p.nx == 3 && p.ny == 3 && p.nz == 3);
}

void get_cell_index(VecInt& cell_index_out, VecInt& cell_levl, const VecPos& xpart, int ilevel, int n) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  if (!cell_lookup_layout_ok()) {
    log_all(free_line("nx=ny=nz != 1,3 is not supported."));
    abort_run();
  }
  const std::int32_t nb[3] = {p.nx, p.ny, p.nz};
  const std::int32_t start = a.son(1 + p.icoarse_min + p.nx * p.jcoarse_min + p.nx * p.ny * p.kcoarse_min);
  for (int i = 1; i <= n; ++i) {
    double u[3];
    for (int d = 0; d < 3; ++d) {
      // In coarse-cell units with the box centred, so for nb=3 the shift is 1; a single period is
      // added or removed to wrap.
      u[d] = xpart(i, d + 1) / p.boxlen + double(nb[d] - 1) / 2.0;
      if (u[d] < 0.0) u[d] += nb[d];
      if (u[d] > nb[d]) u[d] -= nb[d];
    }
    std::int32_t grid = start, cell = 0;
    int lev = 1;
    for (;;) {
      int ind = 1;
      for (int d = 0; d < 3; ++d)
        if (u[d] >= a.xg(grid, d + 1)) ind += 1 << d;
      cell = cell_index(ind, grid);
      // The descent stops at a leaf or at ilevel, whichever comes first.
      if (lev == ilevel || a.son(cell) == 0) break;
      grid = a.son(cell);
      ++lev;
    }
    cell_index_out(i) = cell;
    cell_levl(i) = lev;
  }
}

std::array<double, 3> clump_cell_centre(std::int32_t cell, int lev) {
  return clump_cell_centre(cell, level_geometry(lev));
}

std::array<double, 3> clump_cell_centre(std::int32_t cell, const LevelGeometry& geo) {
  const auto& a = amr_commons;
  const double scale = geo.scale;
  const double* skip = geo.skip;
  const double dx = geo.dx;
  const std::int32_t g = cell_grid(cell);
  const int ind = cell_child(cell);
  std::array<double, 3> r;
  // Bit d of ind-1 moves the centre half a cell down or up from the grid centre before the offset
  // is removed and the result scaled.
  for (int d = 0; d < 3; ++d) r[d] = (a.xg(g, d + 1) + ((((ind - 1) >> d) & 1) - 0.5) * dx - skip[d]) * scale;
  return r;
}

double clump_cell_width(int lev) {
  const auto& p = amr_parameters;
  // Equals dx_loc of level_geometry(lev).
  return std::ldexp(1.0, -lev) * (p.boxlen / double(p.icoarse_max - p.icoarse_min + 1));
}

void wrap_difference(double (&d)[3]) {
  const auto& p = amr_parameters;
  const std::int32_t n[3] = {p.nx, p.ny, p.nz};
  for (int k = 0; k < 3; ++k) {
    // Axes with three coarse cells are left unwrapped.
    if (n[k] != 1) continue;
    if (d[k] > 0.5 * p.boxlen) d[k] -= p.boxlen;
    if (d[k] < -0.5 * p.boxlen) d[k] += p.boxlen;
  }
}

}  // namespace korvel
