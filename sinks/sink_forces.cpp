// Softened point-mass forces between sinks and gas (Plummer softening,
// Aarseth 1963; Bate, Bonnell & Price 1995, MNRAS 277, 362 for sink
// particles in a gas code) and the leapfrog kick and drift of the sinks with
// hierarchical time steps.
#include "sinks/sink_forces.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/grid_blocks.hpp"
#include "amr/virtual_boundaries.hpp"
#include "particles/pm_parameters.hpp"
#include "sinks/sink_commons.hpp"
#include "sinks/sink_files.hpp"
#include "poisson/poisson_commons.hpp"
#include "amr/units.hpp"
#include "util/constants.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

namespace {

// A separation component beyond half the box shifted towards zero along a
// periodic axis.
double periodic_shift(double x, bool periodic) {
  const double L = amr_parameters.boxlen;
  if (!periodic) return x;
  if (x > 0.5 * L) return x - L;
  if (x < -0.5 * L) return x + L;
  return x;
}

}  // namespace

void f_gas_sink(int ilevel) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  auto& s = sink_commons;
  auto& pc = poisson_commons;
  const double dx = std::ldexp(1.0, -ilevel);
  const double dx_loc = a.scale * dx;
  const double vol_loc = dx_loc * dx_loc * dx_loc;
  const double skip[3] = {double(p.icoarse_min), double(p.jcoarse_min), double(p.kcoarse_min)};
  const bool periodic[3] = {p.nx == 1, p.ny == 1, p.nz == 1};
  const double factg = gravity_constant(constants::three_over_8pi_single_pi);

  // 1. Softening length; the forces of the gas start from zero.
  s.ssoft = pm_parameters.sink_soft * a.scale * std::ldexp(1.0, -p.nlevelmax) / a.aexp;
  const double ssoft2 = s.ssoft * s.ssoft;
  double rho_tff = 0.0;
  for (std::int32_t i = 1; i <= s.nsink; ++i)
    for (int d = 1; d <= 3; ++d) s.fsink_new(i, d) = 0.0;

  // 2. Sink by sink over the leaf cells of the own grids.
  const Communicator& own = a.active(ilevel);
  for (std::int32_t isink = 1; isink <= s.nsink; ++isink) {
    if (!s.direct_force_sink(isink)) continue;
    double d_min = std::numeric_limits<double>::infinity();
    const double msink = s.msink(isink);
    for_grid_blocks(own, [&](const VecInt& grids, int ng) {
      for (int ind = 1; ind <= twotondim; ++ind) {
        const std::int32_t iskp = iskip(ind);
        for (int i = 1; i <= ng; ++i) {
          const std::int32_t cell = iskp + grids(i);
          double ff[3], d2 = 0.0;
          for (int d = 1; d <= 3; ++d) {
            const double off = ((((ind - 1) >> (d - 1)) & 1) - 0.5) * dx;
            const double xx = (a.xg(grids(i), d) + off - skip[d - 1]) * a.scale;
            ff[d - 1] = periodic_shift(s.xsink(isink, d) - xx, periodic[d - 1]);
            d2 += ff[d - 1] * ff[d - 1];
          }
          d_min = std::min(d_min, d2);
          // A cell centre on an unsoftened sink: no defined direction.
          if (d2 + ssoft2 == 0.0) continue;
          const double w = std::pow(d2 + ssoft2, -1.5);
          const bool leaf = a.son(cell) == 0;
          const double mcell = pc.rho(cell, 1) * vol_loc;
          for (int d = 1; d <= 3; ++d) {
            pc.f(cell, d) += factg * msink * ff[d - 1] * w;
            if (leaf) s.fsink_new(isink, d) -= factg * mcell * ff[d - 1] * w;
          }
        }
      }
    });
    rho_tff = std::max(rho_tff, msink / (double(4.1887903f) * std::pow(std::max(s.ssoft, std::sqrt(d_min)), 3)));
  }

  // 3. Pull of the gas on each direct-force sink, over all processes.
  if (s.nsink > 0) {
    for (int d = 1; d <= 3; ++d)
      MPI_Allreduce(&s.fsink_new(1, d), &s.fsink_all(1, d), s.nsink, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    for (std::int32_t i = 1; i <= s.nsink; ++i)
      if (s.direct_force_sink(i))
        for (int d = 1; d <= 3; ++d) s.fsink_partial(i, d, ilevel) = s.fsink_all(i, d);
  }

  // 4. The densest free-fall density over the processes; the finest level's
  // potential to its ghost copies (the caller refreshes those of f).
  s.rho_sink_tff(ilevel) = allreduce<double>(rho_tff, MPI_MAX);
  if (ilevel == p.nlevelmax) make_virtual_fine_dp(pc.phi, 1, ilevel);
}

double rho_sink_tff(int ilevel) { return sink_commons.rho_sink_tff(ilevel); }

void f_sink_sink() {
  const auto& p = amr_parameters;
  auto& s = sink_commons;
  const bool periodic[3] = {p.nx == 1, p.ny == 1, p.nz == 1};
  const double factg = gravity_constant(constants::three_over_8pi_single_pi);
  const double ssoft2 = s.ssoft * s.ssoft;
  for (std::int32_t i = 1; i <= s.nsink; ++i) {
    if (!s.direct_force_sink(i)) continue;
    for (std::int32_t j = 1; j <= s.nsink; ++j) {
      if (j == i || !s.direct_force_sink(j)) continue;
      double ff[3], d2 = 0.0;
      for (int d = 1; d <= 3; ++d) {
        ff[d - 1] = periodic_shift(s.xsink(j, d) - s.xsink(i, d), periodic[d - 1]);
        d2 += ff[d - 1] * ff[d - 1];
      }
      if (d2 + ssoft2 == 0.0) continue;  // coincident unsoftened pair
      const double w = factg * s.msink(j) / std::pow(ssoft2 + d2, 1.5);
      for (int d = 1; d <= 3; ++d) s.fsink(i, d) += w * ff[d - 1];
    }
  }
}

void update_sink(int ilevel) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  auto& s = sink_commons;
  if (p.verbose) log(free_line("Entering update_sink for level ", ilevel));

  // 1. Sink-sink forces; the velocities of the last step kept.
  for (std::int32_t i = 1; i <= s.nsink; ++i)
    for (int d = 1; d <= 3; ++d) s.fsink(i, d) = 0.0;
  f_sink_sink();
  for (int d = 1; d <= 3; ++d)
    for (std::int32_t i = 1; i <= s.nsink; ++i) s.vsold(i, d, ilevel) = s.vsnew(i, d, ilevel);

  // 2. Kick over half the previous step and half this one, then drift.
  const std::int32_t lk = s.sinkint_level;
  for (std::int32_t i = 1; i <= s.nsink; ++i) {
    for (int d = 1; d <= 3; ++d) {
      for (int l = p.levelmin; l <= p.nlevelmax; ++l) s.fsink(i, d) += s.fsink_partial(i, d, l);
      if (!s.direct_force_sink(i)) s.fsink(i, d) /= s.ncloud_sink;
    }
    double previous = 0.0;
    if (!s.new_born(i) && lk >= 1) previous = ilevel < lk ? a.dtnew(lk) : a.dtold(lk);
    const double dteff = 0.5 * (previous + a.dtnew(ilevel));
    for (int d = 1; d <= 3; ++d) {
      s.vsink(i, d) += s.fsink(i, d) * dteff;
      s.vsnew(i, d, ilevel) = s.vsink(i, d);
      s.xsink(i, d) += s.vsink(i, d) * a.dtnew(ilevel);
    }
    s.new_born(i) = 0;
  }
  s.sinkint_level = ilevel;
  stop_on_nonfinite_sink();
}

void hand_back_sink_velocities(int ilevel, int icount) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  auto& s = sink_commons;
  const int lc = ilevel - 1;
  for (int d = 1; d <= 3; ++d)
    for (std::int32_t i = 1; i <= s.nsink; ++i) {
      s.vsold(i, d, lc) = s.vsnew(i, d, lc);
      if (p.nsubcycle(lc) == 1) s.vsnew(i, d, lc) = s.vsnew(i, d, ilevel);
      if (icount == 2)
        s.vsnew(i, d, lc) = (s.vsnew(i, d, ilevel) * a.dtnew(ilevel) + s.vsold(i, d, ilevel) * a.dtold(ilevel)) /
                            (a.dtold(ilevel) + a.dtnew(ilevel));
    }
}

void start_cloud_force_sums() {
  auto& s = sink_commons;
  if (!amr_parameters.sink || s.nsink <= 0) return;
  for (int d = 1; d <= ndim; ++d)
    for (std::int32_t i = 1; i <= s.nsink; ++i) s.fsink_new(i, d) = 0.0;
}

void finish_cloud_force_sums(int ilevel) {
  auto& s = sink_commons;
  if (!amr_parameters.sink || s.nsink <= 0) return;
  for (int d = 1; d <= ndim; ++d)
    MPI_Allreduce(&s.fsink_new(1, d), &s.fsink_all(1, d), s.nsink, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  for (int d = 1; d <= ndim; ++d)
    for (std::int32_t i = 1; i <= s.nsink; ++i)
      if (!s.direct_force_sink(i)) s.fsink_partial(i, d, ilevel) = s.fsink_all(i, d);
}

}  // namespace korvel
