// The cloud-in-cell stencil shared by deposit, kick and drift: a particle's
// cubic cloud of one cell width over the eight nearest cells, and the force
// interpolated back with the same weights so that a particle exerts no force
// on itself (Hockney & Eastwood 1988, Computer Simulation Using Particles,
// ch. 5).
#include "particles/cic_stencil.hpp"

#include <algorithm>
#include <cmath>

#include "amr/amr_commons.hpp"
#include "particles/pm_commons.hpp"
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
  if (np <= 0) return;

  // 1. The level's grid in each of the 27 father cells of every grid the
  // points lie in, read once per grid rather than once per point and cell.
  int ng = 0;
  for (int j = 1; j <= np; ++j) ng = std::max(ng, ind_grid_part(j));
  FArray2<std::int32_t, nvector, 27> sons;
  for (int s = 1; s <= 27; ++s)
    for (int i = 1; i <= ng; ++i) {
      const std::int32_t father = cube(i, s);
      sons(i, s) = father != 0 ? a.son(father) : 0;
    }

  // 2. Per axis the lower and upper cell of each cloud: the father-cell slot
  // term, the child-position bit and the weight of each.
  int slot[3][2][nvector], bit[3][2][nvector];
  double wt[3][2][nvector];
  for (int d = 0; d < 3; ++d) {
    const int m = d == 0 ? 1 : d == 1 ? 3 : 9;
    for (int j = 0; j < np; ++j) {
      const CicAxis c = cic_axis(x(j + 1, d + 1));  // cells 0..5 from the block corner
      slot[d][0][j] = (c.ig >> 1) * m;
      slot[d][1][j] = (c.id >> 1) * m;
      bit[d][0][j] = (c.ig & 1) << d;
      bit[d][1][j] = (c.id & 1) << d;
      wt[d][0][j] = c.dg;
      wt[d][1][j] = c.dd;
    }
  }

  // 3. The eight targets; the weight is the product over the axes in axis
  // order, as cic_axis defines it.
  std::int32_t off[twotondim];
  for (int c = 1; c <= twotondim; ++c) off[c - 1] = iskip(c);
  for (int k = 1; k <= twotondim; ++k) {
    const int hx = (k - 1) & 1, hy = ((k - 1) >> 1) & 1, hz = ((k - 1) >> 2) & 1;
    std::int32_t* tg = t.igrid.column(k);
    std::int32_t* tc = t.indp.column(k);
    double* tv = t.vol.column(k);
    for (int j = 0; j < np; ++j) {
      const int kg = 1 + slot[0][hx][j] + slot[1][hy][j] + slot[2][hz][j];
      const int icell = bit[0][hx][j] + bit[1][hy][j] + bit[2][hz][j];
      const std::int32_t g = sons(ind_grid_part(j + 1), kg);
      tg[j] = g;
      tc[j] = g != 0 ? off[icell] + g : 0;
      tv[j] = wt[0][hx][j] * wt[1][hy][j] * wt[2][hz][j];
    }
  }
}

void cic_block_setup(const VecInt& ind_grid, int ng, int ilevel, VecPos& x0, VecCube& cube) {
  const auto& a = amr_commons;
  const double dx = std::ldexp(1.0, -ilevel);
  VecInt fathers;
  for (int i = 1; i <= ng; ++i) {
    for (int d = 1; d <= ndim; ++d) x0(i, d) = a.xg(ind_grid(i), d) - 3.0 * dx;
    fathers(i) = a.father(ind_grid(i));
  }
  VecBlock grids;
  get3cubefather(fathers, cube, grids, ng, ilevel);
}

void force_stencil(const VecInt& ind_grid, const VecInt& ind_part, const VecInt& ind_grid_part, int ng, int np,
                   int ilevel, const char* what, ForceStencil& st) {
  const auto& q = pm_commons;
  const double dx = std::ldexp(1.0, -ilevel);

  // 1. Block corners and the 27 father cells of every grid.
  // pos zeroed: the compiler cannot tell that only the np filled rows are read.
  VecPos x0, pos{}, x;
  VecCube cube;
  cic_block_setup(ind_grid, ng, ilevel, x0, cube);

  // 2. Positions in cells from the corner, checked before anything is read.
  for (int d = 1; d <= ndim; ++d)
    for (int j = 1; j <= np; ++j) pos(j, d) = q.xp(ind_part(j), d);
  if (!cic_positions(pos, x0, ind_grid_part, np, dx, x)) cic_range_fault(what, x, np);

  // 3. The level's cells, used when the whole cloud lies in existing grids.
  CicTargets t;
  cic_level_targets(x, cube, ind_grid_part, np, t);
  st.indp = t.indp;
  st.vol = t.vol;
  bool whole[nvector];
  for (int j = 0; j < np; ++j) whole[j] = true;
  for (int k = 1; k <= twotondim; ++k) {
    const std::int32_t* g = t.igrid.column(k);
    for (int j = 0; j < np; ++j) whole[j] = whole[j] && g[j] != 0;
  }
  for (int j = 1; j <= np; ++j) {
    if (whole[j - 1]) continue;
    // 4. Fall-back: the cloud of the coarser level, in the father block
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

const ForceStencil& group_force_stencil(GroupStencil use, int block, const VecInt& ind_grid, const VecInt& ind_part,
                                        const VecInt& ind_grid_part, int ng, int np, int ilevel, const char* what,
                                        ForceStencil& scratch) {
  auto& q = pm_commons;
  if (use == GroupStencil::reuse && q.group_stencil_level == ilevel && block <= q.group_stencil_blocks) {
    const auto& b = q.group_stencils[std::size_t(block - 1)];
    bool same = b.np == np;
    for (int j = 1; same && j <= np; ++j) {
      const std::int32_t i = ind_part(j);
      same = b.parts(j) == i && b.pos(j, 1) == q.xp(i, 1) && b.pos(j, 2) == q.xp(i, 2) && b.pos(j, 3) == q.xp(i, 3);
    }
    if (same) return b.st;
  }
  if (use != GroupStencil::fill) {
    force_stencil(ind_grid, ind_part, ind_grid_part, ng, np, ilevel, what, scratch);
    return scratch;
  }
  if (block == 1) q.group_stencil_level = ilevel;
  // Grown geometrically and kept between steps: no allocation once the
  // level's particle count has been seen.
  if (q.group_stencils.size() < std::size_t(block))
    q.group_stencils.resize(std::max<std::size_t>(std::size_t(block), q.group_stencils.size() * 3 / 2 + 16));
  auto& b = q.group_stencils[std::size_t(block - 1)];
  b.np = np;
  for (int j = 1; j <= np; ++j) {
    const std::int32_t i = ind_part(j);
    b.parts(j) = i;
    for (int d = 1; d <= ndim; ++d) b.pos(j, d) = q.xp(i, d);
  }
  force_stencil(ind_grid, ind_part, ind_grid_part, ng, np, ilevel, what, b.st);
  q.group_stencil_blocks = block;
  return b.st;
}

void drop_group_stencils() {
  pm_commons.group_stencil_level = 0;
  pm_commons.group_stencil_blocks = 0;
}

// The sums below run over the eight cells in order for every point; the
// loops over the points inside let them run over the block's lanes at once.
void interpolate_column(const ForceStencil& st, int np, const Array2<double>& field, int col, VecDbl& out) {
  const double* v = field.column(col);
  const long lo = field.lbound(1);
  double s[nvector] = {};
  for (int k = 1; k <= twotondim; ++k) {
    const std::int32_t* c = st.indp.column(k);
    const double* w = st.vol.column(k);
    for (int j = 0; j < np; ++j) s[j] += v[c[j] - lo] * w[j];
  }
  for (int j = 1; j <= np; ++j) out(j) = s[j - 1];
}

void interpolate_difference(const ForceStencil& st, int np, const Array2<double>& a, int ca,
                            const Array2<double>& b, int cb, VecDbl& out) {
  const double* va = a.column(ca);
  const double* vb = b.column(cb);
  const long la = a.lbound(1), lb = b.lbound(1);
  double s[nvector] = {};
  for (int k = 1; k <= twotondim; ++k) {
    const std::int32_t* c = st.indp.column(k);
    const double* w = st.vol.column(k);
    for (int j = 0; j < np; ++j) s[j] += w[j] * (va[c[j] - la] - vb[c[j] - lb]);
  }
  for (int j = 1; j <= np; ++j) out(j) = s[j - 1];
}

void interpolate_force(const ForceStencil& st, int np, VecPos& ff) {
  const auto& f = poisson_commons.f;
  const long lo = f.lbound(1);
  const double* f1 = f.column(1);
  const double* f2 = f.column(2);
  const double* f3 = f.column(3);
  double s1[nvector] = {}, s2[nvector] = {}, s3[nvector] = {};
  for (int k = 1; k <= twotondim; ++k) {
    const std::int32_t* c = st.indp.column(k);
    const double* w = st.vol.column(k);
    for (int j = 0; j < np; ++j) {
      const long i = c[j] - lo;
      s1[j] += f1[i] * w[j];
      s2[j] += f2[i] * w[j];
      s3[j] += f3[i] * w[j];
    }
  }
  for (int j = 1; j <= np; ++j) {
    ff(j, 1) = s1[j - 1];
    ff(j, 2) = s2[j - 1];
    ff(j, 3) = s3[j - 1];
  }
}

}  // namespace korvel
