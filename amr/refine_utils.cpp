/*
 * Builds and removes the grids of the tree mesh, one level at a time. refine walks the levels
 * upward: refine_coarse handles the children of coarse cells, and refine_fine those of each finer
 * level. Both create a child grid where flag2 and flag1 are 1 and no son exists, and kill the
 * child where the deciding flag is 0. make_grid_coarse and make_grid_fine take slots from the free
 * list and set centre, father/son links, face neighbours and child owners. They then append each
 * grid to its owner's list or its boundary list. kill_grid undoes all of that. After each level,
 * update_level_stats, build_comm and the ghost refresh of cpu_map must run before the next level
 * is visited.
 */
#include "amr/refine_utils.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/flag2_borrow.hpp"
#include "amr/flag_utils.hpp"
#include "amr/grid_blocks.hpp"
#include "amr/authorize.hpp"
#include "amr/build_comm.hpp"
#include "amr/cell_fields.hpp"
#include "amr/cmp_cpumap.hpp"
#include "amr/init_amr.hpp"
#include "amr/nbors_utils.hpp"
#include "amr/vectors.hpp"
#include "amr/virtual_boundaries.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

namespace {

// Called on every process, so the whole run stops when the free list cannot supply the grids being
// created.
[[noreturn]] void out_of_grids() {
  log_all(free_line("No more free memory"));
  log_all(free_line("Increase ngridmax"));
  abort_run();
}

// Child position bits (0 or 1) of ind along axis d (1..3).
inline int child_bit(int ind, int d) { return ((ind - 1) >> (d - 1)) & 1; }

// Boundary-region grids go to the list of region ibound. Other grids go to the list of the process
// that owns the father cell.
void append_grid(std::int32_t g, int ibound, bool boundary_region, int owner, int ilevel) {
  auto& a = amr_commons;
  if (boundary_region)
    append_to_list(g, a.headb(ibound, ilevel), a.tailb(ibound, ilevel), a.numbb(ibound, ilevel));
  else
    append_to_list(g, a.headl(owner, ilevel), a.taill(owner, ilevel), a.numbl(owner, ilevel));
}

// Owners of the 8 children of grids new(1..nn) whose cells have side dx/2.
void set_child_owners(const std::int32_t* newg, int nn, double dx, bool boundary_region) {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  const double skip[3] = {double(p.icoarse_min), double(p.jcoarse_min), double(p.kcoarse_min)};
  // Region children get owner 0. Other children get the owner that cmp_cpumap assigns to their
  // centre.
  for (int ind = 1; ind <= twotondim; ++ind) {
    const std::int32_t off = iskip(ind);
    if (boundary_region) {
      for (int i = 0; i < nn; ++i) a.cpu_map(off + newg[i]) = 0;
      continue;
    }
    VecPos x;
    VecInt c;
    for (int d = 1; d <= ndim; ++d) {
      // A child cell's centre lies a quarter of the father cell's side from the grid centre. For a
      // coarse grid (dx = 1) that is ±0.25. The position is then shifted by the coarse offset and
      // scaled to user units.
      const double shift = (child_bit(ind, d) - 0.5) * dx * 0.5;
      for (int i = 0; i < nn; ++i) x(i + 1, d) = (a.xg(newg[i], d) + shift - skip[d - 1]) * a.scale;
    }
    cmp_cpumap(x, c, nn);
    for (int i = 0; i < nn; ++i) a.cpu_map(off + newg[i]) = c(i + 1);
  }
}

// Copies or fills the registered fields of the new grids' cells.
void fill_new_cells(const std::int32_t* newg, const std::int32_t* fcell, int nn) {
  // CopyFather fields give all eight children the father's value. Custom fields go through their
  // hook. Any other kind is left as the slot holds it.
  for (auto& f : cell_fields()) {
    if (f.create == CellField::Create::CopyFather) {
      for (int col = 1; col <= f.ncol; ++col) {
        const ColumnView<double> v = column_view(*f.data, col);
        for (int ind = 1; ind <= twotondim; ++ind) {
          const std::int32_t off = iskip(ind);
          for (int i = 0; i < nn; ++i) v(off + newg[i]) = v(fcell[i]);
        }
      }
    } else if (f.create == CellField::Create::Custom && f.create_hook) {
      f.create_hook(newg, fcell, nn);
    }
  }
}

// The grids of one set of refine_fine: own, ghost copies of icpu, or region.
const Communicator& grid_set(int icpu, int ilevel, int& ibound, bool& boundary_region) {
  // Sets 1..ncpu are the own grids when icpu is myid, and otherwise the ghost grids received from
  // icpu. Higher sets are boundary regions. Example: ncpu = 4 and icpu = 6 give region 2.
  auto& a = amr_commons;
  ibound = 0;
  boundary_region = false;
  if (icpu == a.myid) return a.active(ilevel);
  if (icpu > a.ncpu) {
    ibound = icpu - a.ncpu;
    boundary_region = true;
    return a.boundary(ibound, ilevel);
  }
  return a.reception(icpu, ilevel);
}

// Coarse cells of the active box, then of every boundary region, in order.
template <class F>
void for_coarse_cells(F&& visit) {
  const auto& p = amr_parameters;
  const auto& bp = boundary_parameters;
  for (std::int32_t k = p.kcoarse_min; k <= p.kcoarse_max; ++k)
    for (std::int32_t j = p.jcoarse_min; j <= p.jcoarse_max; ++j)
      for (std::int32_t i = p.icoarse_min; i <= p.icoarse_max; ++i) visit(coarse_index(i, j, k), 0);
  // Region cells are visited with their region number b, and the active box with b = 0.
  for (int b = 1; b <= bp.nboundary; ++b)
    for (std::int32_t k = bp.kbound_min(b); k <= bp.kbound_max(b); ++k)
      for (std::int32_t j = bp.jbound_min(b); j <= bp.jbound_max(b); ++j)
        for (std::int32_t i = bp.ibound_min(b); i <= bp.ibound_max(b); ++i) visit(coarse_index(i, j, k), b);
}

}  // namespace

// Collective: every process must call it. numbtot(4) is the mean, truncated by integer division:
// 10 grids over 4 processes gives 2.
void update_level_stats(int ilevel) {
  auto& a = amr_commons;
  std::int32_t mine = a.numbl(a.myid, ilevel);
  a.numbtot(1, ilevel) = allreduce(mine, MPI_SUM);
  a.numbtot(2, ilevel) = allreduce(mine, MPI_MIN);
  a.numbtot(3, ilevel) = allreduce(mine, MPI_MAX);
  a.used_mem_tot = allreduce(a.used_mem, MPI_MAX);
  a.numbtot(4, ilevel) = a.numbtot(1, ilevel) / a.ncpu;
}

void make_grid_coarse(std::int32_t ind_cell, int ibound, bool boundary_region) {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  const std::int32_t g = take_free_grid();
  a.used_mem = p.ngridmax - a.numbf;

  // The x index varies fastest. Example with nx = ny = 4: ind_cell 22 gives c = 21, so iz = 1, iy
  // = 1 and ix = 1, and the centre is (1.5, 1.5, 1.5).
  const std::int32_t nxy = p.nx * p.ny;
  const std::int32_t c = ind_cell - 1;
  const std::int32_t iz = c / nxy, iy = (c % nxy) / p.nx, ix = (c % nxy) % p.nx;
  a.xg(g, 1) = ix + 0.5;
  a.xg(g, 2) = iy + 0.5;
  a.xg(g, 3) = iz + 0.5;
  a.son(ind_cell) = g;
  a.father(g) = ind_cell;

  // Coarse neighbours wrap around. Entries 1..6 are -x, +x, -y, +y, -z, +z.
  auto wrap = [](std::int32_t v, std::int32_t n) { return v < 0 ? n - 1 : (v >= n ? 0 : v); };
  const std::int32_t idx[3] = {ix, iy, iz};
  const std::int32_t n[3] = {p.nx, p.ny, p.nz};
  for (int d = 0; d < 3; ++d) {
    for (int side = 0; side < 2; ++side) {
      std::int32_t q[3] = {idx[0], idx[1], idx[2]};
      q[d] = wrap(q[d] + (side ? 1 : -1), n[d]);
      a.nbor(g, 2 * d + side + 1) = coarse_index(q[0], q[1], q[2]);
    }
  }

  // Coarse children have cells of side 0.5.
  set_child_owners(&g, 1, 1.0, boundary_region);
  append_grid(g, ibound, boundary_region, a.cpu_map(ind_cell), 1);
}

void make_grid_fine(const std::int32_t* ind_grid, const std::int32_t* ind_cell, int ind, int ilevel, int nn,
                    int ibound, bool boundary_region) {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  // dx is the father cell's side, so the child grid's centre is the father cell's centre.
  const double dx = std::ldexp(1.0, -(ilevel - 1));

  std::int32_t newg[nvector];
  for (int i = 0; i < nn; ++i) newg[i] = take_free_grid();
  a.used_mem = p.ngridmax - a.numbf;

  for (int i = 0; i < nn; ++i) {
    for (int d = 1; d <= ndim; ++d) a.xg(newg[i], d) = a.xg(ind_grid[i], d) + (child_bit(ind, d) - 0.5) * dx;
    a.son(ind_cell[i]) = newg[i];
    a.father(newg[i]) = ind_cell[i];
  }

  // Face neighbours of the father cells, at the father's level.
  VecNbor igridn;
  VecFace icelln;
  VecInt grids;
  for (int i = 0; i < nn; ++i) grids(i + 1) = ind_grid[i];
  // A cell owned here must have every face neighbour at its level. A zero stops the run and prints
  // myid, the owner, the level, the face, the region number and the region switch.
  getnborgrids(grids, igridn, nn);
  getnborcells(igridn, ind, icelln, nn);
  for (int j = 1; j <= twondim; ++j) {
    for (int i = 0; i < nn; ++i) {
      if (icelln(i + 1, j) == 0 && a.cpu_map(ind_cell[i]) == a.myid) {
        log_all(free_line("Fatal error in make_grid_fine"));
        log_all(free_line(a.myid, a.cpu_map(ind_cell[i])));
        log_all(free_line(ilevel, j, ibound, boundary_region));
        abort_run();
      }
    }
  }
  for (int j = 1; j <= twondim; ++j)
    for (int i = 0; i < nn; ++i) a.nbor(newg[i], j) = icelln(i + 1, j);

  set_child_owners(newg, nn, dx, boundary_region);
  for (int i = 0; i < nn; ++i) append_grid(newg[i], ibound, boundary_region, a.cpu_map(ind_cell[i]), ilevel);

  // During the initial build and load balancing, field values are left unset here.
  if (a.init || a.balance) return;
  fill_new_cells(newg, ind_cell, nn);
}

// The son link is cleared first, then the grid is unlinked from its list. Own-list counts drop one
// per grid, and a region's count drops by nn once.
void kill_grid(const std::int32_t* ind_cell, int ilevel, int nn, int ibound, bool boundary_region) {
  auto& a = amr_commons;
  std::int32_t g[nvector];
  for (int i = 0; i < nn; ++i) {
    g[i] = a.son(ind_cell[i]);
    a.son(ind_cell[i]) = 0;
  }
  for (int i = 0; i < nn; ++i) {
    if (boundary_region) {
      unlink_from_list(g[i], a.headb(ibound, ilevel), a.tailb(ibound, ilevel));
    } else {
      const int owner = a.cpu_map(ind_cell[i]);
      unlink_from_list(g[i], a.headl(owner, ilevel), a.taill(owner, ilevel));
      a.numbl(owner, ilevel) -= 1;
    }
  }
  if (boundary_region) a.numbb(ibound, ilevel) -= nn;

  for (int i = 0; i < nn; ++i) {
    for (int d = 1; d <= ndim; ++d) a.xg(g[i], d) = 0.0;
    a.father(g[i]) = 0;
    for (int j = 1; j <= twondim; ++j) a.nbor(g[i], j) = 0;
  }
  for (auto& gf : grid_fields())
    for (int i = 0; i < nn; ++i) (*gf.data)(g[i]) = 0;

  // The child cells' flags and owners are zeroed so that a reused slot starts from a blank state.
  for (int ind = 1; ind <= twotondim; ++ind) {
    const std::int32_t off = iskip(ind);
    for (int i = 0; i < nn; ++i) {
      const std::int32_t c = off + g[i];
      a.son(c) = 0;
      a.flag1(c) = 0;
      a.flag2(c) = 0;
      a.cpu_map2(c) = 0;
      a.cpu_map(c) = 0;
    }
  }
  for (auto& f : cell_fields()) {
    if (!f.zero_on_kill) continue;
    for (int col = 1; col <= f.ncol; ++col) {
      const ColumnView<double> v = column_view(*f.data, col);
      for (int ind = 1; ind <= twotondim; ++ind) {
        const std::int32_t off = iskip(ind);
        for (int i = 0; i < nn; ++i) v(off + g[i]) = 0.0;
      }
    }
  }

  // Slots go back to the free list only after all their data is cleared.
  for (int i = 0; i < nn; ++i) return_free_grid(g[i]);
}

void refine_coarse() {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  if (p.verbose) log(free_line("  Entering refine_coarse"));
  // flag2 is held for refinement for this whole scope. authorize_coarse supplies the flag2 values
  // that gate creation.
  Flag2Borrow flag2_borrow(Flag2Owner::Refine);
  authorize_coarse();

  std::int32_t ncreate = 0;
  // Counting first lets the free-list check run before any grid is taken. Leaving no free slot
  // also aborts: numbf = 10 with ncreate = 10 stops the run.
  for (std::int32_t c = 1; c <= a.ncoarse; ++c)
    if (a.flag2(c) == 1 && a.flag1(c) == 1 && a.son(c) == 0) ++ncreate;
  if (a.numbf - ncreate <= 0) out_of_grids();

  for_coarse_cells([&](std::int32_t c, int b) {
    if (a.flag2(c) == 1 && a.flag1(c) == 1 && a.son(c) == 0) make_grid_coarse(c, b, b > 0);
  });
  if (p.verbose) log(fformat("('   ==> Make ',i6,' sub-grids')", ncreate));

  // Any coarse child whose flag1 is cleared is removed, whatever its flag2.
  std::int32_t nkill = 0;
  for_coarse_cells([&](std::int32_t c, int b) {
    if (a.flag1(c) == 0 && a.son(c) > 0) {
      ++nkill;
      kill_grid(&c, 1, 1, b, b > 0);
    }
  });
  if (p.verbose) log(fformat("('   ==> Kill ',i6,' sub-grids')", nkill));

  update_level_stats(1);
}

void refine_fine(int ilevel) {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  // There is no deeper level to build on the finest level, and nothing to visit on a level without
  // grids.
  if (ilevel == p.nlevelmax || a.numbtot(1, ilevel) == 0) return;
  if (p.verbose) log(fformat("('   Entering refine_fine for level ',I2)", ilevel));
  Flag2Borrow flag2_borrow(Flag2Owner::Refine);
  authorize_fine(ilevel);
  const int nsets = a.ncpu + boundary_parameters.nboundary;

  // Runs visit(grids, cells, n, ind, ibound, boundary_region) over blocks of
  // the cells of one child position of up to nvector grids that pass ok(cell).
  auto sweep = [&](auto&& ok, auto&& visit) {
    for (int icpu = 1; icpu <= nsets; ++icpu) {
      int ibound;
      bool region;
      const Communicator& set = grid_set(icpu, ilevel, ibound, region);
      for_grid_blocks(set, [&](const VecInt& block, int ng) {
        for (int ind = 1; ind <= twotondim; ++ind) {
          std::int32_t grids[nvector], cells[nvector];
          int nok = 0;
          for (int i = 1; i <= ng; ++i) {
            const std::int32_t g = block(i);
            const std::int32_t c = cell_index(ind, g);
            if (ok(c)) {
              grids[nok] = g;
              cells[nok] = c;
              ++nok;
            }
          }
          if (nok > 0) visit(grids, cells, nok, ind, ibound, region);
        }
      });
    }
  };

  // When shrinking, no grid is created, and removal is decided by flag2 instead of flag1.
  if (!a.shrink) {
    drop_unsupported_flags(ilevel);
    std::int32_t ncreate = 0;
    sweep([&](std::int32_t c) { return a.flag2(c) == 1 && a.flag1(c) == 1 && a.son(c) == 0; },
          [&](const std::int32_t* grids, const std::int32_t* cells, int nok, int ind, int ibound, bool region) {
            ncreate += nok;
            // Checked per block. A block needing all remaining free slots aborts: numbf = 5 with
            // nok = 5 stops the run.
            if (nok >= a.numbf) out_of_grids();
            make_grid_fine(grids, cells, ind, ilevel + 1, nok, ibound, region);
          });
    if (p.verbose) log(fformat("('   ==> Make ',i6,' sub-grids')", ncreate));
  }

  std::int32_t nkill = 0;
  const bool by_flag2 = a.shrink;
  sweep([&](std::int32_t c) { return a.son(c) > 0 && (by_flag2 ? a.flag2(c) : a.flag1(c)) == 0; },
        [&](const std::int32_t*, const std::int32_t* cells, int nok, int, int ibound, bool region) {
          nkill += nok;
          kill_grid(cells, ilevel + 1, nok, ibound, region);
        });
  if (p.verbose) log(fformat("('   ==> Kill ',i6,' sub-grids')", nkill));

  // The statistics describe the children's level, which has just changed.
  update_level_stats(ilevel + 1);
}

void refine() {
  const auto& p = amr_parameters;
  auto& a = amr_commons;
  if (p.verbose) log(free_line("Entering refine"));
  refine_coarse();
  // The next refine_fine visits the received ghost sets of a level, so that level's communicator
  // and the ghost owners must be rebuilt first.
  build_comm(1);
  make_virtual_fine_int(a.cpu_map, 1);
  for (int ilevel = 1; ilevel <= p.nlevelmax - 1; ++ilevel) {
    refine_fine(ilevel);
    build_comm(ilevel + 1);
    make_virtual_fine_int(a.cpu_map, ilevel + 1);
  }
  if (p.verbose) log(free_line("Complete refine"));
}

}  // namespace korvel
