// The particle limit of a level's time step: a Courant condition on the
// fastest velocity component, with the kinetic-energy sum of the particles.
#include <mpi.h>

#include <algorithm>
#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/run_state.hpp"
#include "hydro/hydro_parameters.hpp"
#include "particles/newdt_particles.hpp"
#include "particles/particle_sweep.hpp"
#include "particles/pm_commons.hpp"
#include "particles/pm_parameters.hpp"
#include "particles/sink_hooks.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

// The time step is lowered only by moving particles, and only along their fastest single axis, not
// their full speed. For example, at ilevel 3 with scale 1, dx_loc is 0.125; with courant 0.8 and a
// largest component of 2, dt_loc becomes at most 0.05.
void newdt2(const VecInt& ind_part, double& dt_loc, double& ekin_loc, int nn, int ilevel) {
  const auto& q = pm_commons;
  const double dx_loc = std::ldexp(1.0, -ilevel) * amr_commons.scale;
  const double courant = hydro_parameters.courant_factor;
  VecDbl v2{};
  for (int i = 1; i <= nn; ++i) v2(i) = 0.0;
  for (int d = 1; d <= ndim; ++d)
    for (int i = 1; i <= nn; ++i) {
      const double v = q.vp(ind_part(i), d);
      v2(i) = std::max(v2(i), v * v);
    }
  for (int i = 1; i <= nn; ++i)
    if (v2(i) > 0.0) dt_loc = std::min(dt_loc, (dx_loc * courant) / std::sqrt(v2(i)));
  for (int d = 1; d <= ndim; ++d)
    for (int i = 1; i <= nn; ++i) {
      const double v = q.vp(ind_part(i), d);
      ekin_loc = ekin_loc + v * v * (0.5 * q.mp(ind_part(i)));
    }
}

void particle_dt_limit(int ilevel) {
  auto& a = amr_commons;
  // Starting from dtnew means the sweep can only lower the step.
  double dt_loc = a.dtnew(ilevel), ekin_loc = 0.0;
  sweep_own_particles(ilevel, [&](const VecInt&, const VecInt& ip, const VecInt&, int, int np) {
    newdt2(ip, dt_loc, ekin_loc, np, ilevel);
  });
  // Both reductions are collective, so every process must reach them.
  const double dt_all = allreduce<double>(dt_loc, MPI_MIN);
  const double ekin_all = allreduce<double>(ekin_loc, MPI_SUM);
  // The energy is added, not assigned, so ekin_tot collects every call.
  run_state.ekin_tot = run_state.ekin_tot + ekin_all;
  a.dtnew(ilevel) = std::min(a.dtnew(ilevel), dt_all);
  if (sink_hooks.limit_dt) sink_hooks.limit_dt(ilevel);
}

float particle_memory_percent() {
  const std::int32_t nmax = pm_parameters.npartmax;
  // With nmax 999 and 499 free, this gives 500 * 100 / 1000 = 50.
  return float(nmax - pm_commons.numbp_free_tot) * 100.0f / float(nmax + 1);
}

}  // namespace korvel
