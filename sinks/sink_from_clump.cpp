// New sinks from clumps: a sink is placed at the fitted density maximum of
// every clump that passed the formation tests (the density-peak and
// boundedness criteria of Federrath et al. 2010, ApJ 713, 269, applied to
// whole clumps), numbered
// over all processes in process order, with a tiny mass taken from its cell.
#include "sinks/sink_from_clump.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/physics_parameters.hpp"
#include "amr/timer.hpp"
#include "amr/units.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "clumps/cell_lookup.hpp"
#include "clumps/clfind_commons.hpp"
#include "particles/pm_parameters.hpp"
#include "sinks/sink_commons.hpp"
#include "clumps/true_max.hpp"
#include "util/constants.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"

namespace korvel {

namespace {

// The marked cells of this process's grids of a level, in blocks of up to
// 32 consecutive grids, child 1 of every grid of the block first.
template <class F>
void for_marked_cells(int ilevel, F&& visit) {
  const auto& a = amr_commons;
  std::int32_t block[nvector];
  std::int32_t g = a.headl(a.myid, ilevel);
  while (g != 0) {
    int n = 0;
    while (g != 0 && n < nvector) {
      block[n++] = g;
      g = a.next(g);
    }
    for (int ind = 1; ind <= twotondim; ++ind)
      for (int k = 0; k < n; ++k) {
        const std::int32_t c = cell_index(ind, block[k]);
        if (a.flag2(c) > 0) visit(c);
      }
  }
}

}  // namespace

void make_sink_from_clump(int ilevel) {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& h = hydro_parameters;
  const auto& ph = physics_parameters;
  const auto& pp = pm_parameters;
  auto& s = sink_commons;
  auto& u = hydro_commons.uold;

  if (p.verbose) log(free_line("entering make_sink_from_clump for level ", ilevel));

  // Count this process's marks, then every process's.
  std::int32_t n_own = 0;
  if (a.numbtot(1, ilevel) > 0) for_marked_cells(ilevel, [&](std::int32_t) { ++n_own; });
  std::vector<std::int32_t> mine(a.ncpu, 0), counts(a.ncpu, 0);
  mine[a.myid - 1] = n_own;
  MPI_Allreduce(mine.data(), counts.data(), a.ncpu, MPI_INT32_T, MPI_SUM, MPI_COMM_WORLD);
  std::int32_t before = 0, n_tot = 0;  // marks of the processes before this one, of all
  for (int q = 1; q <= a.ncpu; ++q) {
    if (q < a.myid) before += counts[q - 1];
    n_tot += counts[q - 1];
  }

  // Identities are 4-byte: every process sees the same counts and stops alike.
  if (std::int64_t{s.nindsink} + n_tot > std::numeric_limits<std::int32_t>::max()) {
    log(free_line("Error: " + std::to_string(n_tot) + " new sinks after nindsink = " + std::to_string(s.nindsink) +
                  " would number sinks past 2147483647, the largest 4-byte identity"));
    clean_stop(STOP_ERROR);
  }
  const std::int32_t nsink0 = s.nsink, nind0 = s.nindsink;
  s.nsink += n_tot;
  s.nindsink += n_tot;
  if (n_tot > 0)
    log(fformat("(' Level = ',I6,' New sinks produced from clumps= ',I6,' Total sinks =',I8)", ilevel, n_tot, s.nsink));

  // Every process holds the same counts, so all stop together.
  if (s.nsink > pp.nsinkmax) {
    log(free_line("global list of sink particles is too long"));
    log(free_line("New sink particles", n_tot));
    log(free_line("Increase nsinkmax"));
    clean_stop(STOP_ERROR);
  }
  if (n_tot == 0) return;

  // Creation buffers, one entry per new sink in list order (entry j is list
  // number nsink0 + 1 + j): each entry is written by one process only.
  const long nmax = n_tot;
  std::vector<double> ok_new(nmax, 0.0), m_new(nmax, 0.0), seed_new(nmax, 0.0), t_new(nmax, 0.0), dm_new(nmax, 0.0),
      x_new(3 * nmax, 0.0), v_new(3 * nmax, 0.0);
  std::vector<std::int32_t> id_new(nmax, 0), born_new(nmax, 0);

  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  const double msun = constants::solar_mass / (scale_l * scale_l * scale_l * scale_d);
  const double dx = clump_cell_width(ilevel);
  const LevelGeometry geo = level_geometry(ilevel);
  const double birth = p.use_proper_time ? a.texp : a.t;
  // 3 pi / 32, and 3 pi^2 / 8 over the growth factor of the comoving density.
  const double cff = p.cosmo ? 3.7011016504085092 / (1.5 * a.omega_m * a.aexp) : 0.2945243112740431;

  std::int32_t i = nsink0 + before;
  std::int32_t k = nind0 + before;
  if (n_own > 0) for_marked_cells(ilevel, [&](std::int32_t c) {
    ++i;
    ++k;
    const long j = i - nsink0 - 1;
    const double d = std::max(u(c, idens), h.smallr);
    const double v[3] = {u(c, imom(1)) / d, u(c, imom(2)) / d, u(c, imom(3)) / d};
    const double v2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    const double e = (u(c, iener) - 0.5 * d * v2) / d;

    auto x = clump_cell_centre(c, geo);
    true_max(x[0], x[1], x[2], p.nlevelmax);

    double seed = 0.0;
    if (pp.mass_sink_seed >= 0.0) {
      seed = pp.mass_sink_seed * msun;
    } else if (ph.smbh) {
      const double m4 = clfind_commons.clump_mass4(a.flag2(c));
      if (ph.agn) {
        seed = 0.5 * pp.t2_min / pp.t2_agn * m4;
      } else {
        const double tff = std::sqrt(cff / std::max(h.smallr, d));
        seed = std::min(1434266109862332.5 / scale_t * (1e-5 * m4) / tff, 0.5 * m4);
      }
    }

    const double dm = 1e-10 * d * dx * dx * dx;
    m_new[j] = dm_new[j] = dm;
    seed_new[j] = seed;
    ok_new[j] = 1.0;
    id_new[j] = k;
    t_new[j] = birth;
    born_new[j] = 1;
    for (int ax = 0; ax < 3; ++ax) {
      x_new[j + ax * nmax] = x[ax];
      v_new[j + ax * nmax] = v[ax];
    }

    // The cell keeps its velocity and specific internal energy.
    const double dd = d - 1e-10 * d;
    u(c, idens) = dd;
    for (int ax = 1; ax <= 3; ++ax) u(c, imom(ax)) = v[ax - 1] * dd;
    u(c, iener) = 0.5 * dd * v2 + e * dd;
  });

  // Each new sink comes from one process: the sums assemble the list.
  auto sum = [](auto& buf, MPI_Datatype type) {
    MPI_Allreduce(MPI_IN_PLACE, buf.data(), int(buf.size()), type, MPI_SUM, MPI_COMM_WORLD);
  };
  sum(ok_new, MPI_DOUBLE);
  sum(id_new, MPI_INT32_T);
  sum(m_new, MPI_DOUBLE);
  sum(seed_new, MPI_DOUBLE);
  sum(t_new, MPI_DOUBLE);
  sum(x_new, MPI_DOUBLE);
  sum(v_new, MPI_DOUBLE);
  sum(dm_new, MPI_DOUBLE);
  MPI_Allreduce(MPI_IN_PLACE, born_new.data(), int(born_new.size()), MPI_INT32_T, MPI_MAX, MPI_COMM_WORLD);

  for (std::int32_t n = nsink0 + 1; n <= s.nsink; ++n) {
    const long j = n - nsink0 - 1;
    if (ok_new[j] != 1.0) continue;
    s.idsink(n) = id_new[j];
    s.msink(n) = m_new[j];
    s.mseed(n) = seed_new[j];
    s.tsink(n) = t_new[j];
    for (int ax = 1; ax <= 3; ++ax) {
      s.xsink(n, ax) = x_new[j + (ax - 1) * nmax];
      s.vsink(n, ax) = v_new[j + (ax - 1) * nmax];
    }
    s.delta_mass(n) = dm_new[j];
    s.new_born(n) = born_new[j] != 0 ? 1 : 0;
  }
}

}  // namespace korvel
