// Level update of the gas: conservative unsplit Godunov step of the level's
// own cells, block by block, with refluxing into coarser leaf neighbours
// (the fine fluxes replace the coarse ones at level boundaries), source terms
// of gravity and pressure work, and the dual-energy correction.
// References: Berger & Colella 1989, J. Comput. Phys. 82, 64 (refluxing on
// adaptive meshes); Bryan et al. 1995, Comput. Phys. Commun. 89, 149 (dual
// energy).
#include "hydro/godunov_fine.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/grid_blocks.hpp"
#include "amr/nbors_utils.hpp"
#include "amr/physics_parameters.hpp"
#include "amr/virtual_boundaries.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/interpol_hydro.hpp"
#include "hydro/prefetch_cells.hpp"
#include "hydro/unsplit.hpp"
#include "poisson/poisson_commons.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

namespace {

// Cell size of level ilevel: the box length over the number of coarse cells along x, halved once
// per level; e.g. boxlen 1, icoarse_min 1, icoarse_max 4 and ilevel 2 give 0.25 * 0.25 = 0.0625.
double level_dx(int ilevel) {
  const auto& p = amr_parameters;
  return p.boxlen / double(p.icoarse_max - p.icoarse_min + 1) * std::pow(0.5, ilevel);
}

// The work block is created on first use and then reused by every later call, so each block
// overwrites what the previous one left in it.
HydroBlock& work_block() {
  auto& hc = hydro_commons;
  if (!hc.work) hc.work = std::make_shared<HydroBlock>();
  return *hc.work;
}

// The 3x3x3 parent cells around the parent of each grid of a block.
struct BlockNeighbourhood {
  // cells(i, slot) is the parent cell in slot 1 + i1 + 3 j1 + 9 k1 (each index 0..2) around grid
  // i's father; slot 14 is the father itself.
  VecCube cells;
  VecBlock grids;
};

// Fathers of grids 1..ncache of the block, then their 3x3x3 neighbourhoods; ind_grid must hold
// valid grid numbers in that range.
void find_neighbourhood(const VecInt& ind_grid, int ncache, int ilevel, BlockNeighbourhood& nb) {
  VecInt father{};
  for (int i = 1; i <= ncache; ++i) father(i) = amr_commons.father(ind_grid(i));
  get3cubefather(father, nb.cells, nb.grids, ncache, ilevel);
}

// Cache hints for the stencil cells that gather_stencil will read from the
// neighbour grids of a block (one hint per cache line and column where
// successive grids of the block have neighbours stored side by side).
void prefetch_stencil(const BlockNeighbourhood& nb, int ncache, bool all_cells) {
  // Shifted by one so that son[cell] reads son(cell) with the code's 1-based cell numbers; ucol
  // below is shifted the same way.
  const std::int32_t* son = &amr_commons.son(1) - 1;
  const double* ucol[nvar];
  for (int v = 0; v < nvar; ++v) ucol[v] = hydro_commons.uold.column(v + 1) - 1;
  for (int k1 = 0; k1 <= 2; ++k1)
    for (int j1 = 0; j1 <= 2; ++j1)
      for (int i1 = 0; i1 <= 2; ++i1) {
        if (i1 == 1 && j1 == 1 && k1 == 1) continue;  // the block's own grids
        // Without the multidimensional limiter the eight corner slots (no index equal to 1) hold
        // no cell the kernel reads.
        if (!all_cells && i1 != 1 && j1 != 1 && k1 != 1) continue;
        // E.g. i1 = 2, j1 = 1, k1 = 0 gives slot 1 + 2 + 3 = 6.
        const int slot = 1 + i1 + 3 * j1 + 9 * k1;
        std::int32_t last_line = -1;
        for (int i = 1; i <= ncache; ++i) {
          const std::int32_t g = son[nb.cells(i, slot)];
          // Missing grids (son <= 0) are interpolated later and need no hint. Grid numbers with
          // equal g >> 3 form a group of eight, e.g. 16..23, and consecutive grids in one group
          // are hinted only once.
          if (g <= 0 || (g >> 3) == last_line) continue;
          last_line = g >> 3;
          for (int ind_son = 1; ind_son <= 8; ++ind_son) {
            // Child bits from ind_son: e.g. ind_son 6 gives 5 = binary 101, so i2 = 1, j2 = 0, k2
            // = 1.
            const int i2 = (ind_son - 1) & 1, j2 = ((ind_son - 1) >> 1) & 1, k2 = (ind_son - 1) >> 2;
            if (!all_cells && !stencil_cell_needed(1 + i2 + 2 * (i1 - 1), 1 + j2 + 2 * (j1 - 1), 1 + k2 + 2 * (k1 - 1)))
              continue;
            const std::int32_t cell = iskip(ind_son) + g;
            // Read hints with moderate temporal locality; they only affect timing, never results.
            __builtin_prefetch(son + cell, 0, 2);
            for (int v = 0; v < nvar; ++v) __builtin_prefetch(ucol[v] + cell, 0, 2);
          }
        }
      }
}

// The stencil of a block of ncache own grids of level ilevel with
// neighbourhood nbh: the state (with the acceleration with Grav and the
// non-thermal pressure with Feedback) of the 6x6x6 cells around each grid,
// and which of them are refined. Returns whether any stencil cell is
// refined.
template <bool Grav, bool Feedback>
bool gather_stencil(int ncache, int ilevel, bool all_cells, const BlockNeighbourhood& nbh, HydroBlock& b) {
  const auto& a = amr_commons;
  const auto& hc = hydro_commons;
  const auto& uold = hc.uold;
  const Array2<double>& f = poisson_commons.f;
  const std::int32_t* son = &a.son(1) - 1;

  // Columns of uold, indexed by cell number.
  const double* ucol[nvar];
  for (int v = 0; v < nvar; ++v) ucol[v] = uold.column(v + 1) - 1;

  // 1. Parent cells and their 3x3x3 neighbourhoods (found beforehand).
  const VecCube& nbors_father_cells = nbh.cells;

  // 2. Stencil gathering, parent slot by parent slot; only the cells the
  // kernel reads (corner slots hold none unless the limiter is
  // multidimensional, all_cells).
  bool any_refined = false;
  for (int k1 = 0; k1 <= 2; ++k1)
    for (int j1 = 0; j1 <= 2; ++j1)
      for (int i1 = 0; i1 <= 2; ++i1) {
        // Corner slots are skipped for the same reason as in prefetch_stencil.
        if (!all_cells && i1 != 1 && j1 != 1 && k1 != 1) continue;
        const int slot = 1 + i1 + 3 * j1 + 9 * k1;
        std::int32_t igrid_nbor[nvector];
        int ind_missing[nvector];
        int nmissing = 0;
        for (int i = 0; i < ncache; ++i) {
          // A positive son means the neighbour grid exists on this level; otherwise its cells must
          // be built from the parent cell.
          igrid_nbor[i] = son[nbors_father_cells(i + 1, slot)];
          if (igrid_nbor[i] <= 0) ind_missing[nmissing++] = i;
        }
        // Missing grids: interpolate their children from the parent cell.
        InterpBlock ib;
        // The seven cells that getnborfather gives around each missing grid's parent feed
        // interpol_hydro, which yields the eight children in ib.u2.
        if (nmissing > 0) {
          VecInt cells{};
          for (int m = 0; m < nmissing; ++m) cells(m + 1) = nbors_father_cells(ind_missing[m] + 1, slot);
          VecNbor nb{};
          getnborfather(cells, nb, nmissing, ilevel);
          for (int v = 0; v < nvar; ++v)
            for (int j = 0; j <= 6; ++j)
              for (int m = 0; m < nmissing; ++m) ib.u1[v][j][m] = uold(nb(m + 1, j), v + 1);
          interpol_hydro(ib, nmissing);
        }
        for (int k2 = 0; k2 <= 1; ++k2)
          for (int j2 = 0; j2 <= 1; ++j2)
            for (int i2 = 0; i2 <= 1; ++i2) {
              const int ind_son = 1 + i2 + 2 * j2 + 4 * k2;
              // Stencil coordinate of the child along each axis, from -1 to 4; e.g. i1 = 0, i2 = 1
              // gives i3 = 0, the cell just below the block's own cells 1 and 2.
              const int i3 = 1 + i2 + 2 * (i1 - 1), j3 = 1 + j2 + 2 * (j1 - 1), k3 = 1 + k2 + 2 * (k1 - 1);
              if (!all_cells && !stencil_cell_needed(i3, j3, k3)) continue;
              // Shifted by one to 0..5, so the 6x6x6 arrays start at zero.
              const int si = i3 + 1, sj = j3 + 1, sk = k3 + 1;
              const std::int32_t off = iskip(ind_son);
              bool* ok = b.ok[sk][sj][si];
              for (int i = 0; i < ncache; ++i) {
                // Missing grids are filled in the loop below.
                if (igrid_nbor[i] <= 0) continue;
                const std::int32_t cell = off + igrid_nbor[i];
                for (int v = 0; v < nvar; ++v) b.uloc[v][sk][sj][si][i] = ucol[v][cell];
                if constexpr (Grav)
                  for (int d = 0; d < 3; ++d) b.gloc[d][sk][sj][si][i] = f(cell, d + 1);
                if constexpr (Feedback) b.ploc[sk][sj][si][i] = hc.pstarold(cell, 1);
                // ok marks refined stencil cells; drop_refined_faces later zeroes every face next
                // to one.
                ok[i] = son[cell] > 0;
                any_refined |= ok[i];
              }
              for (int m = 0; m < nmissing; ++m) {
                const int i = ind_missing[m];
                // Interpolated children take the acceleration and non-thermal pressure of their
                // parent cell unchanged, and they are never marked as refined.
                const std::int32_t pcell = nbors_father_cells(i + 1, slot);
                for (int v = 0; v < nvar; ++v) b.uloc[v][sk][sj][si][i] = ib.u2[v][ind_son - 1][m];
                if constexpr (Grav)
                  for (int d = 0; d < 3; ++d) b.gloc[d][sk][sj][si][i] = f(pcell, d + 1);
                if constexpr (Feedback) b.ploc[sk][sj][si][i] = hc.pstarold(pcell, 1);
                ok[i] = false;
              }
            }
      }
  // When no stencil cell is refined, godfine1 skips drop_refined_faces entirely.
  return any_refined;
}

// Faces along d next to refined cells belong to the finer level.
void drop_refined_faces(int d, int ncache, HydroBlock& b) {
  const auto& h = hydro_parameters;
  // Unit offset along axis d, used to step from a face to the cell below it.
  const int i0 = d == 0, j0 = d == 1, k0 = d == 2;
  // Face index along d runs 1..3 and the transverse indices 1..2. Face n lies between stencil
  // cells n-1 and n, so faces 1 and 3 are the outer faces and face 2 is the middle one.
  for (int k3 = 1; k3 <= 2 + k0; ++k3)
    for (int j3 = 1; j3 <= 2 + j0; ++j3)
      for (int i3 = 1; i3 <= 2 + i0; ++i3) {
        const bool* okl = b.ok[k3 - k0 + 1][j3 - j0 + 1][i3 - i0 + 1];
        const bool* okr = b.ok[k3 + 1][j3 + 1][i3 + 1];
        for (int l = 0; l < ncache; ++l) {
          if (!(okl[l] || okr[l])) continue;
          // A zeroed flux reaches neither the own cells nor the coarse corrections, so the finer
          // level alone accounts for that face.
          for (int v = 0; v < nvar; ++v) b.flux[d][v][k3 - 1][j3 - 1][i3 - 1][l] = 0.0;
          if (h.pressure_fix)
            for (int t = 0; t < 2; ++t) b.tmp[d][t][k3 - 1][j3 - 1][i3 - 1][l] = 0.0;
        }
      }
}

// Own cells: lower-face flux in, upper-face flux out, along x, y and z
// in turn (each cell's sums in the order of the directions).
void update_own_cells(const VecInt& ind_grid, int ncache, const HydroBlock& b) {
  const auto& h = hydro_parameters;
  auto& hc = hydro_commons;
  auto& unew = hc.unew;
  for (int k2 = 0; k2 <= 1; ++k2)
    for (int j2 = 0; j2 <= 1; ++j2)
      for (int i2 = 0; i2 <= 1; ++i2) {
        const int ind_son = 1 + i2 + 2 * j2 + 4 * k2;
        const std::int32_t off = iskip(ind_son);
        for (int v = 0; v < nvar; ++v) {
          // For own child i2 the lower face along x is i2 and the upper face i2 + 1; e.g. i2 = 1
          // uses the middle face 1 and the outer face 2. The fluxes are added with no dt/dx
          // factor.
          const double* flx = b.flux[0][v][k2][j2][i2];
          const double* fhx = b.flux[0][v][k2][j2][i2 + 1];
          const double* fly = b.flux[1][v][k2][j2][i2];
          const double* fhy = b.flux[1][v][k2][j2 + 1][i2];
          const double* flz = b.flux[2][v][k2][j2][i2];
          const double* fhz = b.flux[2][v][k2 + 1][j2][i2];
          double* un = unew.column(v + 1) - 1;
          for (int l = 0; l < ncache; ++l) {
            const std::int32_t cell = off + ind_grid(l + 1);
            double u = un[cell];
            // The x, y, z order of the additions is fixed. Floating-point addition is not
            // associative, so the patch kernel repeats this order to give matching results.
            u += flx[l] - fhx[l];
            u += fly[l] - fhy[l];
            u += flz[l] - fhz[l];
            un[cell] = u;
          }
        }
        if (h.pressure_fix) {
          for (int l = 0; l < ncache; ++l) {
            const std::int32_t cell = off + ind_grid(l + 1);
            double dv = hc.divu(cell, 1);
            double en = hc.enew(cell, 1);
            // Face indices [k][j][i] of the lower and upper face along each direction: tmp[d][0]
            // carries the velocity divergence and tmp[d][1] the internal energy flux.
            const int lo[3][3] = {{k2, j2, i2}, {k2, j2, i2}, {k2, j2, i2}};
            const int hi[3][3] = {{k2, j2, i2 + 1}, {k2, j2 + 1, i2}, {k2 + 1, j2, i2}};
            for (int d = 0; d < 3; ++d) {
              dv += b.tmp[d][0][lo[d][0]][lo[d][1]][lo[d][2]][l] - b.tmp[d][0][hi[d][0]][hi[d][1]][hi[d][2]][l];
              en += b.tmp[d][1][lo[d][0]][lo[d][1]][lo[d][2]][l] - b.tmp[d][1][hi[d][0]][hi[d][1]][hi[d][2]][l];
            }
            hc.divu(cell, 1) = dv;
            hc.enew(cell, 1) = en;
          }
        }
      }
}

// Corrections along d into coarser leaf neighbours (which may be ghost
// cells).
void correct_coarse_neighbours(int d, const VecInt& ind_grid, int ncache, const HydroBlock& b) {
  const auto& a = amr_commons;
  const auto& h = hydro_parameters;
  auto& hc = hydro_commons;
  auto& unew = hc.unew;
  for (int side = 0; side <= 1; ++side) {
    // The outer faces are 1 and 3, the same numbering that drop_refined_faces uses.
    const int face = side == 0 ? 1 : 3;  // face index along d
    // Flux runs from lower to upper, so a neighbour below loses what crosses its face and a
    // neighbour above gains it.
    const double sgn = side == 0 ? -1.0 : 1.0;
    for (int l = 0; l < ncache; ++l) {
      // nbor slot 2d + 1 is the lower neighbour cell along d and 2d + 2 the upper one.
      const std::int32_t nbcell = a.nbor(ind_grid(l + 1), 2 * d + 1 + side);
      // Only unrefined neighbours, which are cells of the coarser level, get corrections. The
      // coarser level drops its own flux across this face because the cell is refined, so these
      // sums replace it.
      if (a.son(nbcell) != 0) continue;
      for (int m2 = 1; m2 <= 2; ++m2)
        for (int m1 = 1; m1 <= 2; ++m1) {
          // The face index is fixed along d and m1, m2 run over the two transverse axes, lower
          // axis first; e.g. d = 1 gives (i, k) = (m1, m2).
          const int i3 = d == 0 ? face : m1;
          const int j3 = d == 1 ? face : (d == 0 ? m1 : m2);
          const int k3 = d == 2 ? face : m2;
          for (int v = 0; v < nvar; ++v)
            unew(nbcell, v + 1) += sgn * 0.125 * b.flux[d][v][k3 - 1][j3 - 1][i3 - 1][l];
          if (h.pressure_fix) {
            hc.divu(nbcell, 1) += sgn * 0.125 * b.tmp[d][0][k3 - 1][j3 - 1][i3 - 1][l];
            hc.enew(nbcell, 1) += sgn * 0.125 * b.tmp[d][1][k3 - 1][j3 - 1][i3 - 1][l];
          }
        }
    }
  }
}

// One block of ncache own grids of level ilevel.
void godfine1(const VecInt& ind_grid, int ncache, int ilevel, const KernelChoice& kc, const BlockNeighbourhood& nbh,
              HydroBlock& b) {
  const double dx = level_dx(ilevel);
  const double dt = amr_commons.dtnew(ilevel);
  // 1. Stencil.
  const bool all_cells = kc.slope_type == 3;
  const bool grav = amr_parameters.poisson, feedback = physics_parameters.momentum_feedback;
  // Four instantiations fix Grav and Feedback at compile time, so the gather loops carry no
  // per-cell branch on them.
  const bool any_refined =
      grav ? (feedback ? gather_stencil<true, true>(ncache, ilevel, all_cells, nbh, b)
                       : gather_stencil<true, false>(ncache, ilevel, all_cells, nbh, b))
           : (feedback ? gather_stencil<false, true>(ncache, ilevel, all_cells, nbh, b)
                       : gather_stencil<false, false>(ncache, ilevel, all_cells, nbh, b));
  // 2. Fluxes of the block.
  unsplit(b, kc, dx, dx, dx, dt, ncache);
  // 3. Fluxes into the own cells and the coarser neighbours (cells of
  // another level, so the two sweeps are independent).
  if (any_refined)
    for (int d = 0; d < 3; ++d) drop_refined_faces(d, ncache, b);
  // Faces were dropped before both sweeps, so a face next to a refined cell feeds neither of them.
  update_own_cells(ind_grid, ncache, b);
  for (int d = 0; d < 3; ++d) correct_coarse_neighbours(d, ind_grid, ncache, b);
}

// Second half-step gravity kick on the updated state. The momentum gains d_old * f * dt/2, so the
// velocity gains that over d; e.g. d_old 1, d 2, dt 0.2, f 1 give du = 0.05 and d du = 0.1. The
// thermal energy e_prim stays as it was.
void add_gravity_source_terms(int ilevel) {
  const auto& a = amr_commons;
  const auto& h = hydro_parameters;
  auto& hc = hydro_commons;
  const auto& f = poisson_commons.f;
  if (a.numbtot(1, ilevel) == 0) return;
  if (amr_parameters.verbose) log(fformat("('   Entering add_gravity_source_terms for level ',i2)", ilevel));
  const double dt = a.dtnew(ilevel);
  const Communicator& act = a.active(ilevel);
  // 8 children per grid, hard-coded here where gas_floor uses twotondim.
  for (int ind = 1; ind <= 8; ++ind) {
    const std::int32_t off = iskip(ind);
    for (std::int32_t n = 1; n <= act.ngrid; ++n) {
      const std::int32_t cell = off + act.igrid(n);
      const double d = std::max(hc.unew(cell, idens), h.smallr);
      double u = hc.unew(cell, imomx) / d, v = hc.unew(cell, imomy) / d, w = hc.unew(cell, imomz) / d;
      const double e_prim = hc.unew(cell, iener) - 0.5 * d * (u * u + v * v + w * w);
      const double d_old = std::max(hc.uold(cell, idens), h.smallr);
      const double fact = d_old / d * 0.5 * dt;
      u += f(cell, 1) * fact;
      v += f(cell, 2) * fact;
      w += f(cell, 3) * fact;
      hc.unew(cell, imomx) = d * u;
      hc.unew(cell, imomy) = d * v;
      hc.unew(cell, imomz) = d * w;
      hc.unew(cell, iener) = e_prim + 0.5 * d * (u * u + v * v + w * w);
    }
  }
}

// Pressure work -(gamma-1) e div(u) dt on the separately advanced internal energy enew, with
// div(u) from centred differences of the old velocities.
void add_pdv_source_terms(int ilevel) {
  const auto& a = amr_commons;
  const auto& h = hydro_parameters;
  auto& hc = hydro_commons;
  if (a.numbtot(1, ilevel) == 0) return;
  if (amr_parameters.verbose) log(fformat("('   Entering add_pdv_source_terms for level ',i2)", ilevel));
  const double dx = level_dx(ilevel);
  const double dt = a.dtnew(ilevel);
  auto velocity = [&](std::int32_t cell, int idim) {
    return hc.uold(cell, imom(idim)) / std::max(hc.uold(cell, idens), h.smallr);
  };
  for_grid_blocks(a.active(ilevel), [&](const VecInt& grids, int ng) {
    for (int i = 1; i <= ng; ++i) {
      const std::int32_t g = grids(i);
      for (int ind = 1; ind <= 8; ++ind) {
        const std::int32_t cell = iskip(ind) + g;
        double divu_loc = 0.0;
        for (int idim = 1; idim <= 3; ++idim) {
          // Bit idim-1 of ind-1 is the child's position along axis idim; e.g. ind 6 has bits 101,
          // so it is upper along x and z.
          const int bit = 1 << (idim - 1);
          const bool upper_half = ((ind - 1) & bit) != 0;
          // Lower neighbour.
          double vlo, dlo, vhi, dhi;
          if (upper_half) {
            // The sibling across the grid's middle is one cell size away.
            vlo = velocity(iskip(ind - bit) + g, idim), dlo = dx;
          } else {
            // A refined neighbour gives the adjacent fine cell, at dx. Otherwise the coarse cell
            // itself is used, whose centre lies 0.5 dx + dx = 1.5 dx away.
            const std::int32_t gn = a.son(a.nbor(g, 2 * idim - 1));
            if (gn > 0) vlo = velocity(iskip(ind + bit) + gn, idim), dlo = dx;
            else vlo = velocity(a.nbor(g, 2 * idim - 1), idim), dlo = 1.5 * dx;
          }
          // Upper neighbour.
          if (!upper_half) {
            vhi = velocity(iskip(ind + bit) + g, idim), dhi = dx;
          } else {
            const std::int32_t gn = a.son(a.nbor(g, 2 * idim));
            if (gn > 0) vhi = velocity(iskip(ind - bit) + gn, idim), dhi = dx;
            else vhi = velocity(a.nbor(g, 2 * idim), idim), dhi = 1.5 * dx;
          }
          // Divided by the distance between the two sample centres: 2 dx between fine cells, 2.5
          // dx with one coarse side.
          divu_loc += (vhi - vlo) / (dhi + dlo);
        }
        const double d = std::max(hc.uold(cell, idens), h.smallr);
        const double u = hc.uold(cell, imomx) / d, v = hc.uold(cell, imomy) / d, w = hc.uold(cell, imomz) / d;
        const double eold = hc.uold(cell, iener) - 0.5 * d * (u * u + v * v + w * w);
        // Uses uold, so set_uold must run this before copying unew into uold.
        hc.enew(cell, 1) -= (h.gamma - 1.0) * eold * divu_loc * dt;
      }
    }
  });
}

}  // namespace

void godunov_fine(int ilevel) {
  const auto& a = amr_commons;
  // Levels without grids, and static runs, take no gas update.
  if (a.numbtot(1, ilevel) == 0) return;
  if (amr_parameters.static_) return;
  if (amr_parameters.verbose) log(fformat("('   Entering godunov_fine for level ',i2)", ilevel));
  // The choice resolved when the settings were read.
  const std::optional<KernelChoice>& kc = hydro_commons.kernel;
  // The run aborts when no kernel was chosen; there is no fallback.
  if (!kc) {
    log_all(free_line("Error: the gas kernel was not chosen"));
    abort_run();
  }
  HydroBlock& b = work_block();
  // Blocks of nvector grids in list order. The neighbourhood of the next
  // block is found before the current one is computed, so that its cells
  // are on their way to the cache meanwhile.
  const Communicator& act = a.active(ilevel);
  const bool all_cells = kc->slope_type == 3;
  // Two slots: while one block is computed, the next one's neighbourhood is already being fetched.
  VecInt grids[2]{};
  int ng[2] = {0, 0};
  BlockNeighbourhood nbh[2];
  auto take_block = [&](std::int32_t start, int s) {
    // The last block holds the remainder, ngrid - start + 1 grids, which can be fewer than
    // nvector.
    ng[s] = std::min<std::int32_t>(nvector, act.ngrid - start + 1);
    for (int i = 1; i <= ng[s]; ++i) grids[s](i) = act.igrid(start + i - 1);
    find_neighbourhood(grids[s], ng[s], ilevel, nbh[s]);
  };
  if (act.ngrid > 0) take_block(1, 0);
  int cur = 0;
  for (std::int32_t start = 1; start <= act.ngrid; start += nvector, cur ^= 1) {
    // Lookahead only when a next block exists; cur ^ 1 is the other slot.
    if (start + nvector <= act.ngrid) {
      take_block(start + nvector, cur ^ 1);
      prefetch_gas_cells<true>(act, start + nvector, ng[cur ^ 1]);
      prefetch_stencil(nbh[cur ^ 1], ng[cur ^ 1], all_cells);
    }
    godfine1(grids[cur], ng[cur], ilevel, *kc, nbh[cur], b);
  }
}

// Starts the step: unew copies uold on own cells, pstarnew and divu are set to zero, and enew
// takes the old internal energy E minus the kinetic energy.
void set_unew(int ilevel) {
  const auto& a = amr_commons;
  const auto& h = hydro_parameters;
  const auto& ph = physics_parameters;
  auto& hc = hydro_commons;
  if (a.numbtot(1, ilevel) == 0) return;
  if (amr_parameters.verbose) log(fformat("('   Entering set_unew for level ',i2)", ilevel));
  const Communicator& act = a.active(ilevel);
  for (int ind = 1; ind <= 8; ++ind) {
    const std::int32_t off = iskip(ind);
    for (int v = 1; v <= nvar; ++v) {
      const double* uo = hc.uold.column(v) - 1;
      double* un = hc.unew.column(v) - 1;
      for (std::int32_t n = 1; n <= act.ngrid; ++n) un[off + act.igrid(n)] = uo[off + act.igrid(n)];
    }
    for (std::int32_t n = 1; n <= act.ngrid; ++n) {
      const std::int32_t cell = off + act.igrid(n);
      if (ph.momentum_feedback) hc.pstarnew(cell, 1) = 0.0;
      if (h.pressure_fix) {
        hc.divu(cell, 1) = 0.0;
        const double d = std::max(hc.uold(cell, idens), h.smallr);
        const double u = hc.uold(cell, imomx) / d, v = hc.uold(cell, imomy) / d, w = hc.uold(cell, imomz) / d;
        hc.enew(cell, 1) = hc.uold(cell, iener) - 0.5 * d * (u * u + v * v + w * w);
      }
    }
  }
  // Ghost rows hold only this step's contributions when summed into owners.
  for (int icpu = 1; icpu <= a.ncpu; ++icpu) {
    const Communicator& rec = a.reception(icpu, ilevel);
    for (int ind = 1; ind <= 8; ++ind) {
      const std::int32_t off = iskip(ind);
      for (std::int32_t n = 1; n <= rec.ngrid; ++n) {
        const std::int32_t cell = off + rec.igrid(n);
        for (int v = 1; v <= nvar; ++v) hc.unew(cell, v) = 0.0;
        if (ph.momentum_feedback) hc.pstarnew(cell, 1) = 0.0;
        if (h.pressure_fix) hc.divu(cell, 1) = hc.enew(cell, 1) = 0.0;
      }
    }
  }
}

// Adds the ghost rows' contributions into their owners. It runs after godunov_fine and before
// set_uold, and is collective.
void reverse_gas_sums(int ilevel) {
  const auto& h = hydro_parameters;
  const auto& ph = physics_parameters;
  auto& hc = hydro_commons;
  for (int v = 1; v <= nvar; ++v) make_virtual_reverse_dp(hc.unew, v, ilevel);
  if (ph.momentum_feedback) make_virtual_reverse_dp(hc.pstarnew, 1, ilevel);
  if (h.pressure_fix) {
    make_virtual_reverse_dp(hc.divu, 1, ilevel);
    make_virtual_reverse_dp(hc.enew, 1, ilevel);
  }
}

void set_uold(int ilevel) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& h = hydro_parameters;
  const auto& ph = physics_parameters;
  auto& hc = hydro_commons;
  if (a.numbtot(1, ilevel) == 0) return;
  if (p.verbose) log(fformat("('   Entering set_uold for level ',i2)", ilevel));
  // Source terms act on unew before the copy. add_pdv_source_terms needs uold to still hold the
  // state from the start of the step.
  if (p.poisson) add_gravity_source_terms(ilevel);
  if (h.pressure_fix) add_pdv_source_terms(ilevel);
  const double dx = level_dx(ilevel);
  const double dt = a.dtnew(ilevel);
  const Communicator& act = a.active(ilevel);
  for (int ind = 1; ind <= 8; ++ind) {
    const std::int32_t off = iskip(ind);
    for (int v = 1; v <= nvar; ++v) {
      const double* un = hc.unew.column(v) - 1;
      double* uo = hc.uold.column(v) - 1;
      for (std::int32_t n = 1; n <= act.ngrid; ++n) uo[off + act.igrid(n)] = un[off + act.igrid(n)];
    }
    for (std::int32_t n = 1; n <= act.ngrid; ++n) {
      const std::int32_t cell = off + act.igrid(n);
      if (ph.momentum_feedback) hc.pstarold(cell, 1) = hc.pstarnew(cell, 1);
      if (h.pressure_fix) {
        // Dual energy: where truncation errors dominate the thermal energy,
        // take the separately advanced internal energy.
        const double d = std::max(hc.uold(cell, idens), h.smallr);
        const double u = hc.uold(cell, imomx) / d, v = hc.uold(cell, imomy) / d, w = hc.uold(cell, imomz) / d;
        const double e_kin = 0.5 * d * (u * u + v * v + w * w);
        const double e_cons = hc.uold(cell, iener) - e_kin;
        // divu has gathered velocity differences scaled by dt/dx, so multiplying by dx/dt turns it
        // back into a velocity scale.
        const double div = std::fabs(hc.divu(cell, 1)) * dx / dt;
        // The velocity scale is never below 3 * hexp * dx.
        const double lim = std::max(div, 3.0 * a.hexp * dx);
        const double e_trunc = h.beta_fix * d * lim * lim;
        // E.g. beta_fix 0.5, d 1 and lim 2 give e_trunc 2. A conservative thermal energy of 1.5 is
        // then replaced by the advanced enew plus the kinetic energy.
        if (e_trunc > e_cons) hc.uold(cell, iener) = e_kin + hc.enew(cell, 1);
      }
    }
  }
}

}  // namespace korvel
