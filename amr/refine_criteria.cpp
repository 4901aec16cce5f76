#include "amr/refine_criteria.hpp"

#include <algorithm>
#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/grid_blocks.hpp"
#include "amr/init_file.hpp"
#include "amr/physical_boundaries.hpp"
#include "amr/physics_parameters.hpp"
#include "amr/refine_parameters.hpp"
#include "amr/virtual_boundaries.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

namespace {

// Cosmological runs with cooling refine no deeper than the initial
// conditions plus nlevel_collapse while 2^(2/3) times the finest cell divided
// by aexp exceeds the level's cell: deeper levels open as the box expands.
bool prevent_refine(int ilevel) {
  const auto& p = amr_parameters;
  const auto& a = amr_commons;
  if (!(p.cosmo && physics_parameters.cooling && ilevel > p.nlevel_collapse + init_commons.nlevelmax_part)) return false;
  return std::ldexp(1.0, -p.nlevelmax) * a.scale / a.aexp * 1.5874010519681994 > std::ldexp(1.0, -ilevel) * a.scale;
}

// A gas criterion the gas has entered; a run without gas cannot ask for one.
template <class Hook>
Hook gas_hook(Hook hook) {
  if (hook) return hook;
  log_all(free_line("Error: refinement on the gas state needs the gas arrays (uold)"));
  abort_run();
}

}  // namespace

std::int32_t userflag_fine(int ilevel) {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& rp = refine_parameters;
  if (ilevel == p.nlevelmax || a.numbtot(1, ilevel) == 0) return 0;
  if (prevent_refine(ilevel)) return 0;
  std::int32_t nnew = 0;

  const double dx = std::ldexp(1.0, -ilevel);
  const FArray1<double, ndim> skip_loc{{double(p.icoarse_min), double(p.jcoarse_min), double(p.kcoarse_min)}};
  for_grid_blocks(a.active(ilevel), [&](const VecInt& grids, int ng) {
    for (int ind = 1; ind <= twotondim; ++ind) {
      VecInt cells;
      VecBool ok;
      for (int i = 1; i <= ng; ++i) {
        cells(i) = cell_index(ind, grids(i));
        ok(i) = false;
      }
      if (rp.m_refine(ilevel) > -1.0) {
        poisson_refine(cells, ok, ng, ilevel);
        if (rp.r_refine(ilevel) > -1.0) {
          VecPos xx;
          for (int d = 1; d <= ndim; ++d) {
            const double xc = (double(((ind - 1) >> (d - 1)) & 1) - 0.5) * dx;
            for (int i = 1; i <= ng; ++i)
              xx(i, d) = (a.xg(grids(i), d) + xc - skip_loc(d)) * a.scale;
          }
          geometry_refine(xx, ok, ng, ilevel);
        }
      }
      for (int i = 1; i <= ng; ++i) {
        if (!ok(i)) continue;
        if (a.flag1(cells(i)) == 0) ++nnew;
        a.flag1(cells(i)) = 1;
      }
    }
  });

  if (p.hydro) nnew += gas_hook(refine_hooks.gas_flag)(ilevel);

  make_virtual_fine_int(a.flag1, ilevel);
  if (boundary_parameters.simple_boundary) make_boundary_flag(ilevel);
  return nnew;
}

void poisson_refine(const VecInt& ind_cell, VecBool& ok, int ncell, int ilevel) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& rp = refine_parameters;

  if (p.poisson) {
    // Outside the initial build the mass deposit marks the cells to refine;
    // during it the refinement map, the zoom variable or a zero threshold do.
    if (!a.init || rp.ivar_refine == 0) {
      for (int i = 1; i <= ncell; ++i)
        if (!ok(i)) ok(i) = a.cpu_map2(ind_cell(i)) == 1;
    } else if (rp.ivar_refine >= 1) {
      gas_hook(refine_hooks.zoom_cells)(ind_cell, ok, ncell);
    } else if (rp.m_refine(ilevel) == 0.0) {
      for (int i = 1; i <= ncell; ++i) ok(i) = true;
    }
  } else if (p.hydro) {
    gas_hook(refine_hooks.gas_mass_cells)(ind_cell, ok, ncell, ilevel);
  }
}

void geometry_refine(const VecPos& xx, VecBool& ok, int ncell, int ilevel) {
  const auto& rp = refine_parameters;
  if (rp.r_refine(ilevel) <= -1.0) return;
  const bool periodic = amr_parameters.cosmo;
  const double rr = rp.r_refine(ilevel);
  const double e = rp.exp_refine(ilevel);
  const double centre[3] = {rp.x_refine(ilevel), rp.y_refine(ilevel), rp.z_refine(ilevel)};
  const double width[3] = {rr, rp.a_refine(ilevel) * rr, rp.b_refine(ilevel) * rr};
  // With positive widths every term is non-negative.
  const bool box_test = e > 0.0 && width[0] > 0.0 && width[1] > 0.0 && width[2] > 0.0;

  for (int i = 1; i <= ncell; ++i) {
    if (!ok(i)) continue;  // refused already: the region cannot accept it
    double n[3];
    for (int d = 0; d < 3; ++d) {
      double dist = std::fabs(xx(i, d + 1) - centre[d]);
      // Cosmological boxes have side 1 and wrap around.
      if (periodic && dist > 0.5) dist = 1.0 - dist;
      n[d] = 2.0 * dist / width[d];
    }
    // Outside the region's bounding box: for a positive exponent and
    // non-negative terms the norm is at least its largest term (pow is
    // monotone and exact at 1), so the cell is refused without evaluating it.
    if (box_test && (n[0] >= 1.0 || n[1] >= 1.0 || n[2] >= 1.0)) {
      ok(i) = false;
      continue;
    }
    if (e == 2.0) {
      // The Euclidean norm: decided without pow unless the cell lies within
      // a relative 1e-12 of the surface, far beyond the few units in the
      // last place by which pow and the plain sum of squares differ.
      const double s = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
      if (s < 1.0 - 1e-12) continue;
      if (s > 1.0 + 1e-12) {
        ok(i) = false;
        continue;
      }
    }
    double r;
    if (e < 10.0)
      r = std::pow(std::pow(n[0], e) + std::pow(n[1], e) + std::pow(n[2], e), 1.0 / e);
    else
      r = std::max({n[0], n[1], n[2]});
    ok(i) = ok(i) && r < 1.0;
  }
}

}  // namespace korvel
