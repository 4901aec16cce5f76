// Sink growth: the gas accreted through the cloud particles is removed from
// the cells and added to the sinks with its momentum and angular momentum,
// each sink moving to the centre of mass of itself and the gas it took
// (conservative accretion after Krumholz, McKee & Klein 2004, ApJ 611, 399,
// sect. 2.4).
#include "sinks/sink_growth.hpp"

#include <mpi.h>

#include <string_view>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/physics_parameters.hpp"
#include "amr/virtual_boundaries.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "particles/particle_lists.hpp"
#include "particles/pm_parameters.hpp"
#include "sinks/sink_accretion.hpp"
#include "sinks/sink_acczone.hpp"
#include "sinks/sink_commons.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"

namespace korvel {

void grow_sink(int ilevel, bool on_creation) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  auto& s = sink_commons;

  // 1. Accretion proper once per fine step, on the finest level in use.
  const bool finest = ilevel == p.nlevelmax || a.numbtot(1, ilevel + 1) == 0;
  if (pm_parameters.accretion == AccretionScheme::none) {
    if (!on_creation) return;
  } else if (!on_creation && !finest) {
    return;
  }
  if (p.verbose) log(fformat("('   Entering grow_sink for level ',I2)", ilevel));

  // 2. Accretion rates; the sums of the taken gas start from zero.
  compute_accretion_rate(false);
  const std::int32_t n = s.nsink;
  for (std::int32_t i = 1; i <= n; ++i) {
    s.msink_new(i) = s.delta_mass_new(i) = 0.0;
    for (int d = 1; d <= 3; ++d) s.xsink_new(i, d) = s.vsink_new(i, d) = s.lsink_new(i, d) = 0.0;
  }

  // 3. Gas taken by this process's cloud particles.
  if (a.numbtot(1, ilevel) > 0) {
    const AccretionConsts k = accretion_consts(ilevel, on_creation);
    sweep_cloud_particles(ilevel, [&](const VecInt& ig, const VecInt& ip, const VecInt& igp, int ng, int np) {
      accrete_sink(ig, ip, igp, ng, np, k);
    });
  }

  // 4. Over all processes.
  if (n < 1) return;
  MPI_Allreduce(s.msink_new.data(), s.msink_all.data(), n, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  MPI_Allreduce(s.delta_mass_new.data(), s.delta_mass_all.data(), n, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  for (int d = 1; d <= 3; ++d) {
    MPI_Allreduce(&s.xsink_new(1, d), &s.xsink_all(1, d), n, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    MPI_Allreduce(&s.vsink_new(1, d), &s.vsink_all(1, d), n, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    MPI_Allreduce(&s.lsink_new(1, d), &s.lsink_all(1, d), n, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  }

  // 5. Each sink to the centre of mass of itself and the gas it took.
  for (std::int32_t i = 1; i <= n; ++i) {
    for (int l = p.levelmin; l <= p.nlevelmax; ++l)
      for (int d = 1; d <= 3; ++d) s.sink_jump(i, d, l) -= s.xsink(i, d);
    s.msink(i) += s.msink_all(i);
    // A sink that took nothing stays where it is (a massless one would
    // otherwise divide 0 by 0).
    if (s.msink_all(i) != 0.0) {
      const std::array<double, 3> xa{s.xsink_all(i, 1), s.xsink_all(i, 2), s.xsink_all(i, 3)};
      const std::array<double, 3> va{s.vsink_all(i, 1), s.vsink_all(i, 2), s.vsink_all(i, 3)};
      const auto l = cross(xa, va);
      for (int d = 1; d <= 3; ++d) {
        s.xsink(i, d) += s.xsink_all(i, d) / s.msink(i);
        s.vsink(i, d) += s.vsink_all(i, d) / s.msink(i);
        s.lsink(i, d) += s.lsink_all(i, d) - l[std::size_t(d - 1)] / s.msink(i);
      }
    }
    for (int l = p.levelmin; l <= p.nlevelmax; ++l)
      for (int d = 1; d <= 3; ++d) s.sink_jump(i, d, l) += s.xsink(i, d);
    if (physics_parameters.agn && s.ok_blast_agn(i))
      s.delta_mass(i) = s.delta_mass_all(i);
    else
      s.delta_mass(i) += s.delta_mass_all(i);
  }
}

void set_unew_sink(int ilevel) {
  const auto& a = amr_commons;
  auto& hc = hydro_commons;
  if (a.numbtot(1, ilevel) == 0) return;
  if (amr_parameters.verbose) log(fformat("('   Entering set_unew_sink for level ',I2)", ilevel));
  const Communicator& own = a.active(ilevel);
  for (int v = 1; v <= nvar; ++v)
    for (int ind = 1; ind <= twotondim; ++ind)
      for (std::int32_t i = 1; i <= own.ngrid; ++i) {
        const std::int32_t c = cell_index(ind, own.igrid(i));
        hc.unew(c, v) = hc.uold(c, v);
      }
  for (std::int32_t icpu = 1; icpu <= a.ncpu; ++icpu) {
    const Communicator& r = a.reception(icpu, ilevel);
    for (int v = 1; v <= nvar; ++v)
      for (int ind = 1; ind <= twotondim; ++ind)
        for (std::int32_t i = 1; i <= r.ngrid; ++i) hc.unew(cell_index(ind, r.igrid(i)), v) = 0.0;
  }
}

void set_uold_sink(int ilevel) {
  const auto& a = amr_commons;
  auto& hc = hydro_commons;
  if (a.numbtot(1, ilevel) == 0) return;
  if (amr_parameters.verbose) log(fformat("('   Entering set_uold_sink for level ',I2)", ilevel));
  for (int v = 1; v <= nvar; ++v) make_virtual_reverse_dp(hc.unew, v, ilevel);
  const Communicator& own = a.active(ilevel);
  for (int v = 1; v <= nvar; ++v)
    for (int ind = 1; ind <= twotondim; ++ind)
      for (std::int32_t i = 1; i <= own.ngrid; ++i) {
        const std::int32_t c = cell_index(ind, own.igrid(i));
        hc.uold(c, v) = hc.unew(c, v);
      }
}

}  // namespace korvel
