// Second half kick and drift of the relativistic particles: five half kicks
// (groups 6, 5, 7, 8, 9) each with the velocity the previous ones left, then
// the drift with the final velocity, dx/dt = c/w (1 + xi/J) / J^4 v - B -
// grad W.
#include "particles/move_fine_gr.hpp"

#include <iterator>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "particles/cic_stencil.hpp"
#include "particles/gr_particles.hpp"
#include "particles/particle_sweep.hpp"
#include "particles/pm_commons.hpp"
#include "poisson/gr_commons.hpp"
#include "poisson/gr_potentials.hpp"
#include "poisson/poisson_commons.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

namespace {

// The kick or drift of one block with its stencil st.
void move_gr_block(const ForceStencil& st, const VecInt& ind_part, int np, int ilevel, int igrp) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  auto& q = pm_commons;
  const double dt = a.dtnew(ilevel);

  // 1. The force group must be one of the potentials.
  if (igrp < grpot::psi || igrp > grpot::w) {
    log_all(fformat("(A)", "igrp out of range in force coeff computation in move. Please check."));
    abort_run();
  }
  // 2. Metric at the particles, for the groups that need it.
  GrMetric m;
  if (igrp == grpot::psi || igrp == grpot::xi || igrp == grpot::w) gr_metric(st, ind_part, np, m);
  // 3. Coefficient of the group at each particle.
  VecDbl coeff;
  for (int j = 1; j <= np; ++j) coeff(j) = gr_coeff(igrp, m, j, ind_part(j));

  if (igrp != grpot::w) {
    // 4. Second half kick with the level's step.
    VecPos ff{};
    if (p.poisson) {
      interpolate_force(st, np, ff);
      for (int d = 1; d <= ndim; ++d)
        for (int j = 1; j <= np; ++j) ff(j, d) = coeff(j) * ff(j, d);
    }
    for (int d = 1; d <= ndim; ++d)
      for (int j = 1; j <= np; ++j) {
        const std::int32_t i = ind_part(j);
        q.vp(i, d) = p.static_ ? ff(j, d) : q.vp(i, d) + ff(j, d) * 0.5 * dt;
      }
    // Sink cloud particles come with the sinks: without them there are none.
    return;
  }

  // 5. Drift: the shift vector plus the gradient of the shift scalar
  // (f holds -grad W).
  if (p.static_) return;
  for (int d = 1; d <= ndim; ++d) {
    VecDbl bet;
    interpolate_difference(st, np, gr_commons.gr_pot, grpot::bx - 1 + d, poisson_commons.f, d, bet);
    for (int j = 1; j <= np; ++j) {
      const std::int32_t i = ind_part(j);
      q.xp(i, d) = q.xp(i, d) + dt * (coeff(j) * q.vp(i, d) - bet(j));
    }
  }
}

}  // namespace

void move1_gr(const VecInt& ind_grid, const VecInt& ind_part, const VecInt& ind_grid_part, int ng, int np,
              int ilevel, int igrp) {
  // The stencil of the block's particles.
  ForceStencil st;
  force_stencil(ind_grid, ind_part, ind_grid_part, ng, np, ilevel, "problem in move", st);
  move_gr_block(st, ind_part, np, ilevel, igrp);
}

void move_fine_gr(int ilevel, int igrp) {
  const auto& a = amr_commons;
  if (a.numbtot(1, ilevel) == 0) return;
  if (amr_parameters.verbose) log(fformat("('   Entering move_fine for level ',I2)", ilevel));
  // The groups share the stencils the first one finds; the last one (the
  // drift) moves the particles, so none are kept after it.
  constexpr int first = grpot::move_order[0], last = std::end(grpot::move_order)[-1];
  const GroupStencil use = igrp == first ? GroupStencil::fill : GroupStencil::reuse;
  int block = 0;
  sweep_own_particles(ilevel, [&](const VecInt& ig, const VecInt& ip, const VecInt& igp, int ng, int np) {
    ForceStencil scratch;
    const ForceStencil& st = group_force_stencil(use, ++block, ig, ip, igp, ng, np, ilevel, "problem in move", scratch);
    move_gr_block(st, ip, np, ilevel, igrp);
  });
  if (igrp == last) drop_group_stencils();
}

}  // namespace korvel
