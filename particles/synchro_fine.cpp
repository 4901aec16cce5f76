#include "particles/synchro_fine.hpp"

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

void half_kick(const VecInt& ind_part, int np, int ilevel, const VecPos& ff, bool backwards) {
  const auto& a = amr_commons;
  auto& q = pm_commons;
  // A particle last kicked on a coarser level finishes that level's previous
  // step; one kicked here or finer takes its level's current step.
  VecDbl dteff;
  for (int j = 1; j <= np; ++j) {
    const std::int32_t l = q.levelp(ind_part(j));
    dteff(j) = l >= ilevel ? a.dtnew(l) : a.dtold(l);
    if (backwards) dteff(j) = -dteff(j);
  }
  const bool frozen = amr_parameters.static_;
  for (int d = 1; d <= ndim; ++d)
    for (int j = 1; j <= np; ++j) {
      const std::int32_t i = ind_part(j);
      q.vp(i, d) = frozen ? ff(j, d) : q.vp(i, d) + ff(j, d) * 0.5 * dteff(j);
    }
}

void sync(const VecInt& ind_grid, const VecInt& ind_part, const VecInt& ind_grid_part, int ng, int np, int ilevel,
          bool gr2) {
  const auto& p = amr_parameters;
  auto& q = pm_commons;

  // 1. Force at the particles.
  ForceStencil st;
  force_stencil(ind_grid, ind_part, ind_grid_part, ng, np, ilevel, "problem in sync", st);
  VecPos ff;
  interpolate_force(st, np, ff);

  // 2. The force at the clouds of ordinary sinks summed per sink.
  if (sink_hooks.add_cloud_forces) sink_hooks.add_cloud_forces(ind_part, np, ff);

  // 3. Half a step of the force (taken back by the second kick of the
  // relativistic predictor).
  half_kick(ind_part, np, ilevel, ff, p.gr && gr2 && p.gr_newtonian);
  // 4. The particle now belongs to this level's steps.
  if (!p.gr && !p.gr_newtonian)
    for (int j = 1; j <= np; ++j) q.levelp(ind_part(j)) = ilevel;
  // 5. Clouds move with their sinks.
  if (sink_hooks.kick_clouds) sink_hooks.kick_clouds(ind_part, np);
}

namespace {

// The level's force on the cloud particles of each ordinary sink, summed over
// the processes: zeroed before the kick, reduced after it.
void start_sink_sums() {
  if (sink_hooks.start_force_sums) sink_hooks.start_force_sums();
}

void finish_sink_sums(int ilevel) {
  if (sink_hooks.finish_force_sums) sink_hooks.finish_force_sums(ilevel);
}

}  // namespace

void synchro_fine(int ilevel, bool gr2) {
  const auto& a = amr_commons;
  if (a.numbtot(1, ilevel) == 0) return;
  if (amr_parameters.verbose) log(fformat("('   Entering synchro_fine for level ',I2)", ilevel));
  start_sink_sums();
  sweep_own_particles(ilevel, [&](const VecInt& ind_grid, const VecInt& ind_part, const VecInt& ind_grid_part,
                                  int ng, int np) { sync(ind_grid, ind_part, ind_grid_part, ng, np, ilevel, gr2); });
  finish_sink_sums(ilevel);
}

void synchro_fine_static(int ilevel, bool gr2) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  if (a.numbtot(1, ilevel) == 0) return;
  if (p.verbose) log(fformat("('   Entering synchro_fine for level ',I2)", ilevel));
  start_sink_sums();
  sweep_moving_particles(ilevel, [&](const VecInt& ind_grid, const VecInt& ind_part, const VecInt& ind_grid_part,
                                     int ng, int np) { sync(ind_grid, ind_part, ind_grid_part, ng, np, ilevel, gr2); });
  finish_sink_sums(ilevel);
}

}  // namespace korvel
