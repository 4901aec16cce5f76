#include "hydro/hydro_boundary.hpp"

#include <algorithm>
#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/grid_blocks.hpp"
#include "amr/physical_boundaries.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

namespace {


// Kinetic energy of a conserved state with the density floored.
inline double kinetic(double d, double m1, double m2, double m3, double smallr) {
  const double r = std::max(d, smallr);
  double e = 0.0;
  for (double m : {m1, m2, m3}) {
    const double v = m / r;
    e += 0.5 * r * v * v;
  }
  return e;
}

}  // namespace

void boundana(const VecPos&, VecVar& u, double, int ibound, int ncell) {
  const auto& h = hydro_parameters;
  for (int v = 1; v <= nvar; ++v)
    for (int i = 1; i <= ncell; ++i) u(i, v) = h.boundary_var(ibound, v);
}

void make_boundary_hydro(int ilevel) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& h = hydro_parameters;
  const auto& bp = boundary_parameters;
  if (!bp.simple_boundary) return;
  if (p.verbose) log(fformat("('   Entering make_boundary_hydro for level ',I2)", ilevel));

  Array2<double>& uold = hydro_commons.uold;
  const double dx = std::ldexp(1.0, -ilevel);
  const double dx_loc = dx * a.scale;
  const double skip_loc[3] = {double(p.icoarse_min), double(p.jcoarse_min), double(p.kcoarse_min)};

  for (int ib = 1; ib <= bp.nboundary; ++ib) {
    const int type = bp.boundary_type(ib);
    const int face = boundary_face(type);
    const int kind = type / 10;  // 0 reflexive, 1 zero gradient, 2 imposed
    const int inbor = boundary_inbor(face);
    const int gdim = (face + 1) / 2;  // normal axis
    const bool lower = face % 2 == 1;
    double flip[3] = {1.0, 1.0, 1.0};
    if (kind == 0) flip[gdim - 1] = -1.0;

    for_grid_blocks(a.boundary(ib, ilevel), [&](const VecInt& grids, int ng) {
      // The grid just inside the box across each boundary grid's inner face.
      // The mesh refines the boundary layers only where the interior next to
      // them is refined; a grid without one is left as it is.
      VecInt ref;
      for (int i = 1; i <= ng; ++i) {
        const std::int32_t nb = a.nbor(grids(i), inbor);
        ref(i) = nb > 0 ? a.son(nb) : 0;
      }

      for (int ind = 1; ind <= twotondim; ++ind) {
        const std::int32_t off = iskip(ind);
        const std::int32_t off_ref = iskip(boundary_ind_ref(type, ind));
        if (kind == 0) {
          // Reflexive wall: the mirror cell with the normal momentum reversed.
          for (int v = 1; v <= nvar; ++v) {
            const double s = v >= imomx && v < imomx + 3 ? flip[v - imomx] : 1.0;
            for (int i = 1; i <= ng; ++i)
              if (ref(i) > 0) uold(off + grids(i), v) = s * uold(off_ref + ref(i), v);
          }
        } else if (kind == 1) {
          // Zero gradient: the interior layer's internal energy and momenta;
          // without inflow the normal momentum may only point out of the box.
          const int mn = imomx + gdim - 1;
          for (int i = 1; i <= ng; ++i) {
            if (ref(i) == 0) continue;
            const std::int32_t r = off_ref + ref(i);
            const std::int32_t c = off + grids(i);
            const double eint =
                uold(r, iener) - kinetic(uold(r, idens), uold(r, imomx), uold(r, imomx + 1), uold(r, imomx + 2), h.smallr);
            for (int v = 1; v <= nvar; ++v) uold(c, v) = uold(r, v);
            if (h.no_inflow) uold(c, mn) = lower ? std::min(uold(c, mn), 0.0) : std::max(uold(c, mn), 0.0);
            uold(c, iener) =
                eint + kinetic(uold(c, idens), uold(c, imomx), uold(c, imomx + 1), uold(c, imomx + 2), h.smallr);
          }
        } else {
          // Imposed state.
          VecPos xx;
          for (int d = 1; d <= ndim; ++d) {
            const double xc = (double(((ind - 1) >> (d - 1)) & 1) - 0.5) * dx;
            for (int i = 1; i <= ng; ++i) xx(i, d) = (a.xg(grids(i), d) + xc - skip_loc[d - 1]) * a.scale;
          }
          VecVar u;
          boundana(xx, u, dx_loc, ib, ng);
          for (int v = 1; v <= nvar; ++v)
            for (int i = 1; i <= ng; ++i) uold(off + grids(i), v) = u(i, v);
        }
      }
    });
  }
}

}  // namespace korvel
