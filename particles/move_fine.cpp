// Drift of the particles: the second half of the kick-drift-kick leapfrog
// (Hockney & Eastwood 1988, ch. 4; Quinn et al. 1997 for its use with
// hierarchical time steps). Positions are not wrapped here: a particle that
// leaves its grid or the box is re-filed by the particle tree, which also
// applies the periodic shift.
#include "particles/move_fine.hpp"

#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "particles/cic_stencil.hpp"
#include "particles/particle_sweep.hpp"
#include "particles/pm_commons.hpp"
#include "particles/sink_hooks.hpp"
#include "particles/static_particles.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"

namespace korvel {

void move1(const VecInt& ind_grid, const VecInt& ind_part, const VecInt& ind_grid_part, int ng, int np, int ilevel) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  auto& q = pm_commons;
  const double dx = std::ldexp(1.0, -ilevel);
  const double dt = a.dtnew(ilevel);

  // 1. Force at the particles (with gravity). Without it only the range
  // test of the stencil applies: the particle must still lie within the
  // 3x3x3 block of grids around its grid.
  VecPos ff{};
  if (p.poisson) {
    ForceStencil st;
    force_stencil(ind_grid, ind_part, ind_grid_part, ng, np, ilevel, "problem in move", st);
    interpolate_force(st, np, ff);
  } else {
    VecPos pos{}, x0{}, x{};
    for (int ig = 1; ig <= ng; ++ig)
      for (int d = 1; d <= ndim; ++d) x0(ig, d) = a.xg(ind_grid(ig), d) - 3.0 * dx;
    for (int d = 1; d <= ndim; ++d)
      for (int j = 1; j <= np; ++j) pos(j, d) = q.xp(ind_part(j), d);
    if (!cic_positions(pos, x0, ind_grid_part, np, dx, x)) cic_range_fault("problem in move", x, np);
  }

  // 2. Second half kick.
  VecPos new_vp;
  for (int d = 1; d <= ndim; ++d)
    for (int j = 1; j <= np; ++j) {
      new_vp(j, d) = p.static_ ? ff(j, d) : q.vp(ind_part(j), d) + ff(j, d) * 0.5 * dt;
      q.vp(ind_part(j), d) = new_vp(j, d);
    }
  // Clouds move with the velocity of their sink's latest kick on this level.
  if (sink_hooks.drift_clouds) sink_hooks.drift_clouds(ind_part, np, ilevel, new_vp);

  // 3. Drift over the level's own step, whatever the particle's level.
  if (p.static_) return;
  for (int d = 1; d <= ndim; ++d)
    for (int j = 1; j <= np; ++j) q.xp(ind_part(j), d) = q.xp(ind_part(j), d) + new_vp(j, d) * dt;
}

void move_fine(int ilevel) {
  const auto& a = amr_commons;
  if (a.numbtot(1, ilevel) == 0) return;
  if (amr_parameters.verbose) log(fformat("('   Entering move_fine for level ',I2)", ilevel));
  sweep_own_particles(ilevel, [ilevel](const VecInt& ig, const VecInt& ip, const VecInt& igp, int ng, int np) {
    move1(ig, ip, igp, ng, np, ilevel);
  });
}

void move_fine_static(int ilevel) {
  const auto& a = amr_commons;
  if (a.numbtot(1, ilevel) == 0) return;
  if (amr_parameters.verbose) log(fformat("('   Entering move_fine for level ',I2)", ilevel));
  sweep_moving_particles(ilevel, [ilevel](const VecInt& ig, const VecInt& ip, const VecInt& igp, int ng, int np) {
    move1(ig, ip, igp, ng, np, ilevel);
  });
}

}  // namespace korvel
