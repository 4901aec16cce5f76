// Particle mass deposit by cloud-in-cell (Hockney & Eastwood 1988, sec. 5-2).
// In relativistic runs each particle deposits its energy m w / c, momentum
// 3 omega_m a m v / c and stress m (w^2 - c^2) / (w c), w being its energy
// factor in the metric of the conformal-factor potential.
#include "particles/cic_amr.hpp"

#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/physics_parameters.hpp"
#include "amr/refine_parameters.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "particles/cic_stencil.hpp"
#include "particles/particle_kinds.hpp"
#include "particles/pm_commons.hpp"
#include "particles/sink_hooks.hpp"
#include "poisson/gr_commons.hpp"
#include "poisson/gr_potentials.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"

namespace korvel {

namespace {
}  // namespace

void cic_amr(const VecInt& ind_cell, const VecInt& ind_part, const VecInt& ind_grid_part, const VecPos& x0,
             int ng, int np, int ilevel, bool gr2) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& h = hydro_parameters;
  const auto& rp = refine_parameters;
  const auto& ph = physics_parameters;
  const auto& q = pm_commons;
  auto& pc = poisson_commons;
  const int cic_levelmax = poisson_parameters.cic_levelmax;
  const double dx = std::ldexp(1.0, -ilevel);
  const double dx_loc = dx * a.scale;
  const double vol_loc = dx_loc * dx_loc * dx_loc;
  const bool relativistic = p.gr && gr2;

  // 1. The 27 father cells around every grid.
  VecCube cube;
  VecBlock grids;
  get3cubefather(ind_cell, cube, grids, ng, ilevel);

  // 2. Positions, masses, the mass moments at levelmin, the star marker:
  // with star formation on, every particle born in the run deposits as a star.
  VecPos pos, x;
  VecDbl mmm;
  FArray1<bool, nvector> star{};
  for (int j = 1; j <= np; ++j) {
    for (int d = 1; d <= ndim; ++d) pos(j, d) = q.xp(ind_part(j), d);
    mmm(j) = q.mp(ind_part(j));
    star(j) = ph.star && !is_dark_matter(ind_part(j));
  }
  // 3. Range test over the whole block before any deposit.
  if (!cic_positions(pos, x0, ind_grid_part, np, dx, x)) cic_range_fault("problem in cic", x, np);
  if (ilevel == p.levelmin) {
    for (int j = 1; j <= np; ++j) {
      pc.multipole(1) += mmm(j);
      for (int d = 1; d <= ndim; ++d) pc.multipole(1 + d) += mmm(j) * pos(j, d);
    }
  }

  // 4. The eight target cells of every particle.
  CicTargets t;
  cic_level_targets(x, cube, ind_grid_part, np, t);

  // 5. Energy factor w of each particle in relativistic runs.
  VecDbl w;
  double ctilde = 0.0, ctilde2 = 0.0;
  if (relativistic) {
    const auto& gp = gr_commons.gr_pot;
    const double* gpsi = gp.column(grpot::psi);
    const long lo = gp.lbound(1);
    ctilde = gr_ctilde();
    ctilde2 = ctilde * ctilde;
    const double a2 = a.aexp * a.aexp, ac2 = ctilde2 * a2;
    double psi[nvector] = {};
    for (int k = 1; k <= twotondim; ++k) {
      const std::int32_t* g = t.igrid.column(k);
      const std::int32_t* c = t.indp.column(k);
      const double* wk = t.vol.column(k);
      for (int j = 0; j < np; ++j)
        if (g[j] != 0) psi[j] += wk[j] * gpsi[c[j] - lo] / ac2;
    }
    for (int j = 1; j <= np; ++j) {
      double v2 = 0.0;
      for (int d = 1; d <= ndim; ++d) v2 += q.vp(ind_part(j), d) * q.vp(ind_part(j), d);
      const double s = 1.0 - psi[j - 1] / 2.0;
      w(j) = std::sqrt(v2 / (s * s * s * s * a2) + ctilde2);
    }
  }

  // 6. Deposit. a. The amounts of every point and target first, over the
  // points at once: each is (particle factor) * weight / vol_loc, the
  // factor being the part of the product that does not depend on the target.
  const bool all_rho = cic_levelmax == 0 || ilevel <= cic_levelmax;
  const bool all_refine = cic_levelmax == 0 || ilevel < cic_levelmax;
  double f_rho[nvector], f_mom[ndim][nvector], f_p[nvector];
  for (int j = 1; j <= np; ++j) f_rho[j - 1] = relativistic ? mmm(j) * w(j) / ctilde : mmm(j);
  if (relativistic)
    for (int j = 1; j <= np; ++j) {
      for (int d = 1; d <= ndim; ++d)
        f_mom[d - 1][j - 1] = q.vp(ind_part(j), d) * mmm(j) * 3.0 * a.omega_m * a.aexp / ctilde;
      f_p[j - 1] = mmm(j) * (w(j) * w(j) - ctilde2) / (w(j) * ctilde);
    }
  double vol2[twotondim][nvector], volv[ndim][twotondim][nvector], vols[twotondim][nvector];
  for (int k = 0; k < twotondim; ++k) {
    const double* wk = t.vol.column(k + 1);
    for (int j = 0; j < np; ++j) vol2[k][j] = f_rho[j] * wk[j] / vol_loc;
    if (!relativistic) continue;
    for (int d = 0; d < ndim; ++d)
      for (int j = 0; j < np; ++j) volv[d][k][j] = f_mom[d][j] * wk[j] / vol_loc;
    for (int j = 0; j < np; ++j) vols[k][j] = f_p[j] * wk[j] / vol_loc;
  }
  // Refinement mass: particle counts, stars by their mass.
  bool counts[nvector];
  for (int j = 1; j <= np; ++j) {
    bool c = true;
    if (p.static_ && mmm(j) <= 0.0) c = false;
    if (rp.mass_cut_refine > 0.0 && !star(j) && mmm(j) >= rp.mass_cut_refine) c = false;
    counts[j - 1] = c && (all_refine || star(j));
  }
  bool cloud[nvector];
  if (h.sink_refine && sink_hooks.mark_clouds)
    sink_hooks.mark_clouds(ind_part, np, cloud);
  else
    for (int j = 1; j <= np; ++j) cloud[j - 1] = false;

  // b-e. The sums, target by target and point by point within each field.
  for (int k = 1; k <= twotondim; ++k) {
    for (int j = 1; j <= np; ++j) {
      if (t.igrid(j, k) == 0) continue;  // no such cell at this level
      const std::int32_t c = t.indp(j, k);
      const double wk = t.vol(j, k);
      // b. Density (and sources).
      if (all_rho || star(j)) {
        pc.rho(c, 1) += vol2[k - 1][j - 1];
        if (relativistic) {
          auto& gm = gr_commons.gr_mat;
          auto& gm2 = gr_commons.gr_mat2;
          for (int d = 1; d <= ndim; ++d) {
            const double v = volv[d - 1][k - 1][j - 1];
            gm(c, grpot::mat_mom_x - 1 + d) += v;
            gm2(c, grpot::mat_mom_x - 1 + d) += v;
          }
          gm(c, grpot::mat_p) += vols[k - 1][j - 1];
          gm2(c, grpot::mat_p) += vols[k - 1][j - 1];
        }
      }
      // c. Non-star density at cic_levelmax.
      if (ilevel == cic_levelmax && !star(j)) pc.rho_top(c, 1) += vol2[k - 1][j - 1];
      // d. Refinement mass.
      if (counts[j - 1]) pc.phi(c, 1) += star(j) ? wk * mmm(j) / amr_commons.mass_sph : wk;
      // e. Sink clouds mark every cell they reach for refinement.
      if (cloud[j - 1]) pc.phi(c, 1) += rp.m_refine(ilevel);
    }
  }
}

void cic_cell(const VecInt& ind_grid, int ngrid, int ilevel) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& unew = hydro_commons.unew;
  auto& pc = poisson_commons;
  const double dx = std::ldexp(1.0, -ilevel);
  const double dx_loc = dx * a.scale;
  const double vol_loc = dx_loc * dx_loc * dx_loc;

  // 1. Block corners and the 27 father cells around every grid.
  VecInt fathers;
  VecPos x0;
  for (int i = 1; i <= ngrid; ++i) {
    fathers(i) = a.father(ind_grid(i));
    for (int d = 1; d <= ndim; ++d) x0(i, d) = a.xg(ind_grid(i), d) - 3.0 * dx;
  }
  VecCube cube;
  VecBlock grids;
  get3cubefather(fathers, cube, grids, ngrid, ilevel);

  // 2. One pseudo-particle per cell at its gas centre of mass. A cell
  // without mass has no centre of mass and deposits nothing.
  for (int ind = 1; ind <= twotondim; ++ind) {
    const std::int32_t off = iskip(ind);
    VecInt rows;
    VecPos pos, x;
    VecDbl mmm;
    int np = 0;
    for (int i = 1; i <= ngrid; ++i) {
      const std::int32_t c = off + ind_grid(i);
      if (ilevel == p.levelmin)
        for (int k = 1; k <= 4; ++k) pc.multipole(k) += unew(c, k);
      if (unew(c, 1) == 0.0) continue;
      rows(++np) = i;
      mmm(np) = unew(c, 1);
      for (int d = 1; d <= ndim; ++d) pos(np, d) = unew(c, 1 + d) / unew(c, 1);
    }
    if (np == 0) continue;
    if (!cic_positions(pos, x0, rows, np, dx, x)) cic_range_fault("problem in cic", x, np);
    CicTargets t;
    cic_level_targets(x, cube, rows, np, t);
    for (int k = 1; k <= twotondim; ++k)
      for (int j = 1; j <= np; ++j)
        if (t.igrid(j, k) != 0) pc.rho(t.indp(j, k), 1) += mmm(j) * t.vol(j, k) / vol_loc;
  }
}

}  // namespace korvel
