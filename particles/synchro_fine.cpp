#include "particles/synchro_fine.hpp"

#include <mpi.h>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "particles/cic_stencil.hpp"
#include "particles/particle_sweep.hpp"
#include "particles/pm_commons.hpp"
#include "sinks/sink_clouds.hpp"
#include "sinks/sink_commons.hpp"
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
  auto& s = sink_commons;
  if (p.sink)
    for (int j = 1; j <= np; ++j) {
      if (!is_sink_cloud(ind_part(j))) continue;
      const std::int32_t isink = -q.idp(ind_part(j));
      if (s.direct_force_sink(isink)) continue;
      for (int d = 1; d <= ndim; ++d) s.fsink_new(isink, d) += ff(j, d);
    }

  // 3. Half a step of the force (taken back by the second kick of the
  // relativistic predictor).
  half_kick(ind_part, np, ilevel, ff, p.gr && gr2 && p.gr_newtonian);
  // 4. The particle now belongs to this level's steps.
  if (!p.gr && !p.gr_newtonian)
    for (int j = 1; j <= np; ++j) q.levelp(ind_part(j)) = ilevel;
  // 5. Clouds move with their sinks.
  if (p.sink)
    for (int j = 1; j <= np; ++j) {
      if (!is_sink_cloud(ind_part(j))) continue;
      const std::int32_t isink = -q.idp(ind_part(j));
      for (int d = 1; d <= ndim; ++d) q.vp(ind_part(j), d) = s.vsink(isink, d);
    }
}

namespace {

// The level's force on the cloud particles of each ordinary sink, summed over
// the processes: zeroed before the kick, reduced after it.
bool sink_sums() { return amr_parameters.sink && sink_commons.nsink > 0; }

void start_sink_sums() {
  auto& s = sink_commons;
  for (int d = 1; d <= ndim; ++d)
    for (std::int32_t i = 1; i <= s.nsink; ++i) s.fsink_new(i, d) = 0.0;
}

void finish_sink_sums(int ilevel) {
  auto& s = sink_commons;
  for (int d = 1; d <= ndim; ++d)
    MPI_Allreduce(&s.fsink_new(1, d), &s.fsink_all(1, d), s.nsink, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  for (int d = 1; d <= ndim; ++d)
    for (std::int32_t i = 1; i <= s.nsink; ++i)
      if (!s.direct_force_sink(i)) s.fsink_partial(i, d, ilevel) = s.fsink_all(i, d);
}

}  // namespace

void synchro_fine(int ilevel, bool gr2) {
  const auto& a = amr_commons;
  if (a.numbtot(1, ilevel) == 0) return;
  if (amr_parameters.verbose) log(fformat("('   Entering synchro_fine for level ',I2)", ilevel));
  if (sink_sums()) start_sink_sums();
  sweep_own_particles(ilevel, [&](const VecInt& ind_grid, const VecInt& ind_part, const VecInt& ind_grid_part,
                                  int ng, int np) { sync(ind_grid, ind_part, ind_grid_part, ng, np, ilevel, gr2); });
  if (sink_sums()) finish_sink_sums(ilevel);
}

void synchro_fine_static(int ilevel, bool gr2) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  if (a.numbtot(1, ilevel) == 0) return;
  if (p.verbose) log(fformat("('   Entering synchro_fine for level ',I2)", ilevel));
  if (sink_sums()) start_sink_sums();
  sweep_moving_particles(ilevel, [&](const VecInt& ind_grid, const VecInt& ind_part, const VecInt& ind_grid_part,
                                     int ng, int np) { sync(ind_grid, ind_part, ind_grid_part, ng, np, ilevel, gr2); });
  if (sink_sums()) finish_sink_sums(ilevel);
}

}  // namespace korvel
