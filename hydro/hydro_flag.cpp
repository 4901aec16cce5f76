// Gas refinement criteria: relative jumps of density, pressure and velocity
// between neighbouring cells (Berger & Colella 1989, J. Comput. Phys. 82,
// 64) and the Jeans length resolved by a given number of cells (Truelove et
// al. 1997, ApJ 489, L179).
#include "hydro/hydro_flag.hpp"

#include <algorithm>
#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/grid_blocks.hpp"
#include "amr/nbors_utils.hpp"
#include "amr/physics_parameters.hpp"
#include "amr/refine_parameters.hpp"
#include "amr/units.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "util/constants.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

namespace {


// Density, velocities and pressure of a block of conserved states, in place;
// the pressure has no floor, so a jump of negative pressures still counts.
void to_primitive(VecVar& u, int nn, double gamma, double smallr) {
  // Each of the nn slots is converted on its own; only slots 1..nn are read, so entries past nn
  // stay as they were.
  for (int k = 1; k <= nn; ++k) {
    // The density is floored at smallr and written back, so later divisions by it here and in the
    // sound-speed step never see zero.
    const double d = std::max(u(k, idens), smallr);
    u(k, idens) = d;
    double ekin = 0.0;
    for (int c = imomx; c <= imomx + 2; ++c) {
      u(k, c) = u(k, c) / d;
      ekin += u(k, c) * u(k, c);
    }
    ekin = 0.5 * d * ekin;
    // The energy column now holds pressure: for example, gamma 1.4, total energy 2.5 and zero
    // velocity give 0.4 * 2.5 = 1.0.
    u(k, iener) = (gamma - 1.0) * (u(k, iener) - ekin);
  }
}

// Twice the larger relative jump to either neighbour.
inline double jump(double g, double m, double d, double floor) {
  // Example: g=1, m=1, d=3 with a tiny floor gives |2/4| = 0.5 on the upper side and 0 on the
  // lower, so 2 * 0.5 = 1.0; an err_grad_d of 0.5 would flag the cell.
  return 2.0 * std::max(std::fabs((d - m) / (d + m + floor)), std::fabs((m - g) / (m + g + floor)));
}

}  // namespace

void hydro_refine(VecVar& ug, VecVar& um, VecVar& ud, VecBool& ok, int nn) {
  const auto& h = hydro_parameters;
  // All three states must be primitive before any test, since every jump reads the energy column
  // as pressure; the conversion acts on the caller's copies.
  to_primitive(ug, nn, h.gamma, h.smallr);
  to_primitive(um, nn, h.gamma, h.smallr);
  to_primitive(ud, nn, h.gamma, h.smallr);

  // A negative threshold switches a test off; a zero threshold flags any nonzero jump.
  if (h.err_grad_d >= 0.0)
    for (int k = 1; k <= nn; ++k)
      if (!ok(k)) ok(k) = jump(ug(k, idens), um(k, idens), ud(k, idens), h.floor_d) > h.err_grad_d;

  if (h.err_grad_p >= 0.0)
    for (int k = 1; k <= nn; ++k)
      if (!ok(k)) ok(k) = jump(ug(k, iener), um(k, iener), ud(k, iener), h.floor_p) > h.err_grad_p;

  if (h.err_grad_u >= 0.0) {
    // Velocity jumps are measured against the local signal speed.
    const double floor2 = h.floor_u * h.floor_u;
    VecDbl cg, cm, cd;
    for (int k = 1; k <= nn; ++k) {
      // Sound speed sqrt(gamma p / rho), with its square floored at floor_u squared so the root
      // stays real for negative pressures.
      cg(k) = std::sqrt(std::max(h.gamma * ug(k, iener) / ug(k, idens), floor2));
      cm(k) = std::sqrt(std::max(h.gamma * um(k, iener) / um(k, idens), floor2));
      cd(k) = std::sqrt(std::max(h.gamma * ud(k, iener) / ud(k, idens), floor2));
    }
    for (int c = imomx; c <= imomx + 2; ++c)
      for (int k = 1; k <= nn; ++k) {
        // A cell flagged by an earlier velocity component is not tested again.
        if (ok(k)) continue;
        const double vg = ug(k, c), vm = um(k, c), vd = ud(k, c);
        // Each side's denominator adds both sound speeds and both speeds, so a jump that is small
        // next to the flow's signal speed does not flag the cell.
        const double err = 2.0 * std::max(std::fabs((vd - vm) / (cd(k) + cm(k) + std::fabs(vd) + std::fabs(vm) + h.floor_u)),
                                          std::fabs((vm - vg) / (cg(k) + cm(k) + std::fabs(vg) + std::fabs(vm) + h.floor_u)));
        ok(k) = err > h.err_grad_u;
      }
  }
}

void jeans_length_refine(const VecInt& ind_cell, VecBool& ok, int ncell, int ilevel) {
  const auto& h = hydro_parameters;
  const auto& p = amr_parameters;
  const Array2<double>& uold = hydro_commons.uold;
  const double factg = gravity_constant(constants::three_over_8pi);
  const double n_jeans = h.jeans_refine(ilevel);
  // The side of a level cell in a box of one coarse cell per axis.
  const double tail_pix = p.boxlen / std::ldexp(1.0, ilevel);
  for (int i = 1; i <= ncell; ++i) {
    if (ok(i)) continue;
    const std::int32_t c = ind_cell(i);
    // Unlike hydro_refine, this reads uold directly and converts conserved values locally, leaving
    // the array unchanged.
    const double dens = std::max(uold(c, idens), h.smallr);
    const double etherm = uold(c, iener) - 0.5 * uold(c, imomx) * uold(c, imomx) / dens -
                          0.5 * uold(c, imomx + 1) * uold(c, imomx + 1) / dens -
                          0.5 * uold(c, imomx + 2) * uold(c, imomx + 2) / dens;
    const double tempe = etherm / dens * (h.gamma - 1.0);
    const double lamb_jeans = std::sqrt(std::max(tempe, h.smallc * h.smallc) * constants::pi_9 / dens / factg);
    // The cell is flagged when n_jeans level cells span at least the Jeans length; with boxlen 1
    // and ilevel 10 a cell is 1/1024 long.
    ok(i) = n_jeans * tail_pix >= lamb_jeans;
  }
}

std::int32_t hydro_flag(int ilevel) {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& h = hydro_parameters;
  const auto& ph = physics_parameters;
  // The finest level cannot be refined further, and a level with no grids on any process has
  // nothing to flag.
  if (ilevel == p.nlevelmax || a.numbtot(1, ilevel) == 0) return 0;

  const double dx = std::ldexp(1.0, -ilevel);
  const double skip_loc[3] = {double(p.icoarse_min), double(p.jcoarse_min), double(p.kcoarse_min)};

  // Nothing can fire: skip the walk.
  if (!ph.neq_chem && h.err_grad_d == -1.0 && h.err_grad_p == -1.0 && h.err_grad_u == -1.0 &&
      h.jeans_refine(ilevel) == -1.0)
    return 0;

  const Array2<double>& uold = hydro_commons.uold;
  const bool jeans = p.poisson && h.jeans_refine(ilevel) > 0.0;
  const bool region = refine_parameters.r_refine(ilevel) > -1.0;
  std::int32_t count = 0;

  for_grid_blocks(a.active(ilevel), [&](const VecInt& grids, int ng) {
    VecNbor igridn;
    getnborgrids(grids, igridn, ng);
    for (int ind = 1; ind <= twotondim; ++ind) {
      const std::int32_t off = iskip(ind);
      VecInt cells;
      VecBool ok;
      for (int i = 1; i <= ng; ++i) {
        // Children of grid g sit at iskip(ind) + g, one offset per child slot.
        cells(i) = off + grids(i);
        ok(i) = false;
      }
      // Face neighbours; at the level's edge, the coarser cell on that side.
      VecFace indn;
      getnborcells(igridn, ind, indn, ng);
      for (int j = 1; j <= twondim; ++j)
        for (int i = 1; i <= ng; ++i)
          if (indn(i, j) == 0) indn(i, j) = a.nbor(grids(i), j);

      for (int d = 1; d <= ndim; ++d) {
        VecVar ug, um, ud;
        for (int v = 1; v <= nvar; ++v)
          for (int i = 1; i <= ng; ++i) {
            // Faces 2d-1 and 2d are the lower and upper neighbours along axis d.
            ug(i, v) = uold(indn(i, 2 * d - 1), v);
            um(i, v) = uold(cells(i), v);
            ud(i, v) = uold(indn(i, 2 * d), v);
          }
        // The ok flags from earlier axes carry over, so a cell flagged along x is not retested
        // along y or z.
        hydro_refine(ug, um, ud, ok, ng);
      }

      if (jeans) jeans_length_refine(cells, ok, ng, ilevel);

      // Gas flags stay inside the level's geometric region.
      if (region) {
        VecPos xx;
        for (int d = 1; d <= ndim; ++d) {
          // Child offsets in level cells: for example, ind 1 on axis 1 gives -0.5 dx and ind 2
          // gives +0.5 dx.
          const double xc = (double(((ind - 1) >> (d - 1)) & 1) - 0.5) * dx;
          for (int i = 1; i <= ng; ++i) xx(i, d) = (a.xg(grids(i), d) + xc - skip_loc[d - 1]) * a.scale;
        }
        geometry_refine(xx, ok, ng, ilevel);
      }

      for (int i = 1; i <= ng; ++i) {
        if (!ok(i)) continue;
        // Only cells whose flag1 was still 0 add to the count, so cells flagged earlier are not
        // counted twice.
        if (a.flag1(cells(i)) == 0) ++count;
        a.flag1(cells(i)) = 1;
      }
    }
  });
  return count;
}

void zoom_refine(const VecInt& ind_cell, VecBool& ok, int ncell) {
  const auto& rp = refine_parameters;
  const Array2<double>& uold = hydro_commons.uold;
  for (int i = 1; i <= ncell; ++i)
    if (!ok(i)) ok(i) = uold(ind_cell(i), rp.ivar_refine) / uold(ind_cell(i), idens) > rp.var_cut_refine;
}

void gas_mass_refine(const VecInt& ind_cell, VecBool& ok, int ncell, int ilevel) {
  const Array2<double>& uold = hydro_commons.uold;
  const double dx_loc = std::ldexp(1.0, -ilevel) * amr_commons.scale;
  const double vol = dx_loc * (dx_loc * dx_loc);
  // Testing density against m_refine * mass_sph / vol is the mass test without a multiply per
  // cell; for example, dx_loc 0.5 gives vol 0.125, so m_refine 8 with mass_sph 1 needs a density
  // of at least 64.
  const double dmin = refine_parameters.m_refine(ilevel) * amr_commons.mass_sph / vol;
  for (int i = 1; i <= ncell; ++i)
    if (!ok(i)) ok(i) = uold(ind_cell(i), idens) >= dmin;
}

}  // namespace korvel
