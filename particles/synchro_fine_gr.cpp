// First half kick of the relativistic particles, one force group at a time
// (groups 9, 8, 7, 5, 6): each group's field times its metric coefficient,
// with the velocity the earlier groups left; and the velocity correction of
// the initial conditions, v += V + grad U.
#include "particles/synchro_fine_gr.hpp"

#include <algorithm>
#include <iterator>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "particles/cic_stencil.hpp"
#include "particles/gr_particles.hpp"
#include "particles/particle_sweep.hpp"
#include "particles/pm_commons.hpp"
#include "particles/synchro_fine.hpp"
#include "poisson/gr_commons.hpp"
#include "poisson/gr_potentials.hpp"
#include "poisson/poisson_commons.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

namespace {

// The kick of one block with its stencil st.
void sync_gr_block(const ForceStencil& st, const VecInt& ind_part, int np, int ilevel, int igrp) {
  const auto& a = amr_commons;
  auto& q = pm_commons;

  // 1. The force group must be one of the potentials (any group at the
  // initial conditions).
  if ((igrp < grpot::psi || igrp > grpot::bz) && a.nstep_coarse >= 0) {
    log_all(fformat("(A)", "igrp out of range in force coeff computation in synchro. Please check."));
    abort_run();
  }

  // 2. Initial conditions: v += V + grad U (f holds -grad U).
  if (a.nstep_coarse == -1 && igrp == grpot::u) {
    for (int d = 1; d <= ndim; ++d) {
      VecDbl bet;
      interpolate_difference(st, np, gr_commons.gr_pot, grpot::vx - 1 + d, poisson_commons.f, d, bet);
      for (int j = 1; j <= np; ++j) q.vp(ind_part(j), d) += bet(j);
    }
    return;
  }

  // 3. Coefficient of the group times its field.
  GrMetric m;
  if (igrp == grpot::psi || igrp == grpot::xi) gr_metric(st, ind_part, np, m);
  VecDbl coeff;
  for (int j = 1; j <= np; ++j) coeff(j) = gr_coeff(igrp, m, j, ind_part(j));
  VecPos ff;
  interpolate_force(st, np, ff);
  for (int d = 1; d <= ndim; ++d)
    for (int j = 1; j <= np; ++j) ff(j, d) = coeff(j) * ff(j, d);

  // 4. Half a step of the group's force.
  half_kick(ind_part, np, ilevel, ff, false);
  // 5. The last group of the kick files the particle at this level.
  if (igrp == grpot::xi)
    for (int j = 1; j <= np; ++j) q.levelp(ind_part(j)) = ilevel;
  // The force sums and velocities of sink cloud particles come with the
  // sinks: without them no particle is a cloud particle.
}

}  // namespace

void sync_gr(const VecInt& ind_grid, const VecInt& ind_part, const VecInt& ind_grid_part, int ng, int np, int ilevel,
             int igrp) {
  // Interpolation cells and weights.
  ForceStencil st;
  force_stencil(ind_grid, ind_part, ind_grid_part, ng, np, ilevel, "problem in sync", st);
  sync_gr_block(st, ind_part, np, ilevel, igrp);
}

void synchro_fine_gr(int ilevel, int igrp) {
  const auto& a = amr_commons;
  if (a.numbtot(1, ilevel) == 0) return;
  if (amr_parameters.verbose) log(fformat("('   Entering synchro_fine for level ',I2)", ilevel));
  // The groups of the kick share the stencils the first one finds; a group
  // outside the kick (the start-up correction) finds its own.
  constexpr int first = grpot::kick_order[0], last = std::end(grpot::kick_order)[-1];
  const bool in_kick = std::find(std::begin(grpot::kick_order), std::end(grpot::kick_order), igrp) !=
                       std::end(grpot::kick_order);
  const GroupStencil use = igrp == first ? GroupStencil::fill : in_kick ? GroupStencil::reuse : GroupStencil::fresh;
  int block = 0;
  sweep_own_particles(ilevel, [&](const VecInt& ind_grid, const VecInt& ind_part, const VecInt& ind_grid_part,
                                  int ng, int np) {
    ForceStencil scratch;
    const ForceStencil& st = group_force_stencil(use, ++block, ind_grid, ind_part, ind_grid_part, ng, np, ilevel,
                                                 "problem in sync", scratch);
    sync_gr_block(st, ind_part, np, ilevel, igrp);
  });
  if (igrp == last) drop_group_stencils();
}

}  // namespace korvel
