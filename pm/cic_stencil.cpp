// The cloud-in-cell stencil shared by deposit, kick and drift: a particle's
// cubic cloud of one cell width over the eight nearest cells, and the force
// interpolated back with the same weights so that a particle exerts no force
// on itself (Hockney & Eastwood 1988, Computer Simulation Using Particles,
// ch. 5).
#include "pm/cic_stencil.hpp"

#include <cmath>

#include "amr/amr_commons.hpp"
#include "pm/pm_commons.hpp"
#include "poisson/poisson_commons.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

bool cic_positions(const VecPos& pos, const VecPos& x0, const VecInt& ind_grid_part, int np, double dx,
                   VecPos& x) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const double skip[3] = {double(p.icoarse_min), double(p.jcoarse_min), double(p.kcoarse_min)};
  bool ok = true;
  for (int d = 1; d <= ndim; ++d)
    for (int j = 1; j <= np; ++j) {
      x(j, d) = ((pos(j, d) / a.scale + skip[d - 1]) - x0(ind_grid_part(j), d)) / dx;
      ok = ok && x(j, d) >= 0.5 && x(j, d) <= 5.5;
    }
  return ok;
}

void cic_range_fault(const char* what, const VecPos& x, int np) {
  log_all(free_line(what));
  for (int d = 1; d <= ndim; ++d)
    for (int j = 1; j <= np; ++j)
      if (!(x(j, d) >= 0.5 && x(j, d) <= 5.5)) log_all(free_line(x(j, 1), x(j, 2), x(j, 3)));
  abort_run();
}

void cic_level_targets(const VecPos& x, const VecCube& cube, const VecInt& ind_grid_part, int np,
                       CicTargets& t) {
  const auto& a = amr_commons;
  for (int j = 1; j <= np; ++j) {
    CicAxis c[3];
    for (int d = 0; d < 3; ++d) c[d] = cic_axis(x(j, d + 1));
    for (int k = 1; k <= twotondim; ++k) {
      int kg = 1, icell = 1;
      double w = 1.0;
      for (int d = 0; d < 3; ++d) {
        const bool hi = ((k - 1) >> d) & 1;
        const int cell = hi ? c[d].id : c[d].ig;  // 0..5 from the block corner
        const int m = d == 0 ? 1 : d == 1 ? 3 : 9;
        kg += (cell / 2) * m;
        icell += (cell % 2) << d;
        w *= hi ? c[d].dd : c[d].dg;
      }
      const std::int32_t father = cube(ind_grid_part(j), kg);
      const std::int32_t g = father != 0 ? a.son(father) : 0;
      t.igrid(j, k) = g;
      t.indp(j, k) = g != 0 ? iskip(icell) + g : 0;
      t.vol(j, k) = w;
    }
  }
}

void force_stencil(const VecInt& ind_grid, const VecInt& ind_part, const VecInt& ind_grid_part, int ng, int np,
                   int ilevel, const char* what, ForceStencil& st) {
  const auto& a = amr_commons;
  const auto& q = pm_commons;
  const double dx = std::ldexp(1.0, -ilevel);

  // 1-2. Block corners and the 27 father cells of every grid.
  // pos zeroed: the compiler cannot tell that only the np filled rows are read.
  VecPos x0, pos{}, x;
  VecInt fathers;
  for (int i = 1; i <= ng; ++i) {
    for (int d = 1; d <= ndim; ++d) x0(i, d) = a.xg(ind_grid(i), d) - 3.0 * dx;
    fathers(i) = a.father(ind_grid(i));
  }
  VecCube cube;
  VecBlock grids;
  get3cubefather(fathers, cube, grids, ng, ilevel);

  // 3-4. Positions in cells from the corner, checked before anything is read.
  for (int d = 1; d <= ndim; ++d)
    for (int j = 1; j <= np; ++j) pos(j, d) = q.xp(ind_part(j), d);
  if (!cic_positions(pos, x0, ind_grid_part, np, dx, x)) cic_range_fault(what, x, np);

  // 5-6. The level's cells, used when the whole cloud lies in existing grids.
  CicTargets t;
  cic_level_targets(x, cube, ind_grid_part, np, t);
  for (int j = 1; j <= np; ++j) {
    bool ok = true;
    for (int k = 1; k <= twotondim; ++k) ok = ok && t.igrid(j, k) != 0;
    if (ok) {
      for (int k = 1; k <= twotondim; ++k) {
        st.indp(j, k) = t.indp(j, k);
        st.vol(j, k) = t.vol(j, k);
      }
      continue;
    }
    // 7-9. Fall-back: the cloud of the coarser level, in the father block
    // (three father cells wide from the same corner).
    CicAxis c[3];
    for (int d = 0; d < 3; ++d) {
      const double xc = x(j, d + 1) / 2.0;
      c[d].dd = xc + 0.5;
      c[d].id = static_cast<int>(c[d].dd);
      c[d].dd -= c[d].id;
      c[d].dg = 1.0 - c[d].dd;
      c[d].ig = c[d].id - 1;
    }
    for (int k = 1; k <= twotondim; ++k) {
      int icell = 1, m = 1;
      double w = 1.0;
      bool inside = true;
      for (int d = 0; d < 3; ++d) {
        const bool hi = ((k - 1) >> d) & 1;
        const int cell = hi ? c[d].id : c[d].ig;
        inside = inside && cell >= 0 && cell <= 2;
        icell += cell * m;
        m *= 3;
        w *= hi ? c[d].dd : c[d].dg;
      }
      const std::int32_t cellno = inside ? cube(ind_grid_part(j), icell) : 0;
      if (cellno == 0) {
        // The coarser level must hold the whole cloud: a silent zero force
        // would hide a broken mesh.
        log_all(free_line(what));
        log_all(free_line("missing father cell for the particle at", x(j, 1), x(j, 2), x(j, 3)));
        abort_run();
      }
      st.indp(j, k) = cellno;
      st.vol(j, k) = w;
    }
  }
}

void interpolate_column(const ForceStencil& st, int np, const Array2<double>& field, int col, VecDbl& out) {
  for (int j = 1; j <= np; ++j) {
    double s = 0.0;
    for (int k = 1; k <= twotondim; ++k) s += field(st.indp(j, k), col) * st.vol(j, k);
    out(j) = s;
  }
}

void interpolate_difference(const ForceStencil& st, int np, const Array2<double>& a, int ca,
                            const Array2<double>& b, int cb, VecDbl& out) {
  for (int j = 1; j <= np; ++j) {
    double s = 0.0;
    for (int k = 1; k <= twotondim; ++k) s += st.vol(j, k) * (a(st.indp(j, k), ca) - b(st.indp(j, k), cb));
    out(j) = s;
  }
}

void interpolate_force(const ForceStencil& st, int np, VecPos& ff) {
  for (int d = 1; d <= ndim; ++d) {
    VecDbl v;
    interpolate_column(st, np, poisson_commons.f, d, v);
    for (int j = 1; j <= np; ++j) ff(j, d) = v(j);
  }
}

}  // namespace korvel
