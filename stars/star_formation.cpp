// Stochastic star formation from a Schmidt law (Schmidt 1959, ApJ 129, 243;
// Kennicutt 1998, ApJ 498, 541): a dense, cold cell turns on average
// eps_star of its gas into stars per free-fall time, drawn as a Poisson
// number of stellar masses m_star carried by one new particle, so that the
// mean rate holds however small the expected mass of a step; with kinetic
// feedback a debris particle carries the ejecta and the entrained gas.
#include "stars/star_formation.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/flag2_borrow.hpp"
#include "amr/grid_blocks.hpp"
#include "amr/physics_parameters.hpp"
#include "amr/random.hpp"
#include "amr/refine_parameters.hpp"
#include "amr/timer.hpp"
#include "amr/units.hpp"
#include "amr/virtual_boundaries.hpp"
#include "cooling/cooling_module.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "particles/particle_lists.hpp"
#include "particles/pm_commons.hpp"
#include "stars/star_log.hpp"
#include "util/constants.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

namespace {

// Start value of the process streams; nothing sets another.
constexpr std::int32_t iseed = 0;

// What one level's call derives from the settings (code units).
struct SfConsts {
  double scale_nh = 0.0, scale_t2 = 0.0;
  double dx = 0.0, dx_loc = 0.0, vol_loc = 0.0;
  double nism = 0.0, d0 = 0.0;
  double mstar = 0.0, dstar = 0.0;
  double factg = 1.0;
  double trel = 0.0;
  double birth = 0.0;
};

SfConsts level_consts(int ilevel) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& ph = physics_parameters;
  SfConsts k;
  double scale_l, scale_t, scale_d, scale_v;
  units(scale_l, scale_t, scale_d, scale_v, k.scale_nh, k.scale_t2);
  k.dx = std::ldexp(1.0, -ilevel);
  k.dx_loc = k.dx * a.scale;
  k.vol_loc = k.dx_loc * k.dx_loc * k.dx_loc;
  k.nism = star_density_threshold(ph.n_star, ph.del_star);
  k.d0 = k.nism / k.scale_nh;
  k.mstar = star_particle_mass();
  k.dstar = k.mstar / k.vol_loc;
  k.factg = gravity_constant(constants::three_over_8pi);
  k.trel = ph.sf_trelax * 1e6 * constants::year_365 / scale_t;
  k.birth = p.use_proper_time ? a.texp : a.t;
  // A birth time of 0 marks dark matter, and cosmological runs reach t = 0
  // today: a particle born then takes the nearest time on its step's side.
  if (k.birth == 0.0) {
    const double start = p.use_proper_time ? a.texp_step_start(ilevel) : a.t_step_start(ilevel);
    k.birth = std::nextafter(0.0, start > 0.0 ? 1.0 : -1.0);
  }
  return k;
}

// Seeds of every process's stream from iseed, once per run.
void seed_streams() {
  auto& a = amr_commons;
  auto& q = pm_commons;
  if (q.localseed[0] != -1) return;
  Array2<std::int32_t> seeds;
  rans(a.ncpu, iseed, seeds);
  for (int d = 0; d < 4; ++d) q.localseed[d] = seeds(a.myid, d + 1);
}

// Primitive form of the own cells: velocities and specific internal energy.
void to_primitive(int ilevel) {
  const auto& a = amr_commons;
  auto& u = hydro_commons.uold;
  for_grid_blocks(a.active(ilevel), [&](const VecInt& grids, int ng) {
    for (int ind = 1; ind <= twotondim; ++ind)
      for (int i = 1; i <= ng; ++i) {
        const std::int32_t c = iskip(ind) + grids(i);
        const double d = u(c, idens);
        const double vx = u(c, imomx) / d, vy = u(c, imomy) / d, vz = u(c, imomz) / d;
        u(c, imomx) = vx;
        u(c, imomy) = vy;
        u(c, imomz) = vz;
        u(c, iener) = (u(c, iener) - 0.5 * d * (vx * vx + vy * vy + vz * vz)) / d;
      }
  });
}

void to_conservative(int ilevel) {
  const auto& a = amr_commons;
  auto& u = hydro_commons.uold;
  for_grid_blocks(a.active(ilevel), [&](const VecInt& grids, int ng) {
    for (int ind = 1; ind <= twotondim; ++ind)
      for (int i = 1; i <= ng; ++i) {
        const std::int32_t c = iskip(ind) + grids(i);
        const double d = u(c, idens);
        const double vx = u(c, imomx), vy = u(c, imomy), vz = u(c, imomz);
        u(c, imomx) = d * vx;
        u(c, imomy) = d * vy;
        u(c, imomz) = d * vz;
        u(c, iener) = d * u(c, iener) + 0.5 * d * (vx * vx + vy * vy + vz * vz);
      }
  });
}

// Draws the number of new stars of every leaf cell of the level's own grids
// into flag2, in the order of the grid blocks and then child positions.
// Returns the stars and debris particles to create on this process.
std::int32_t draw_stars(int ilevel, const SfConsts& k, std::int32_t& ndebris) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& h = hydro_parameters;
  const auto& rp = refine_parameters;
  const auto& ph = physics_parameters;
  auto& hc = hydro_commons;
  auto& q = pm_commons;
  auto& flag2 = amr_commons.flag2;
  const auto& u = hc.uold;
  const double dtnew = a.dtnew(ilevel);
  const double ramp = (!p.cosmo && k.trel > 0.0) ? std::min(a.t / k.trel, 1.0) : 1.0;
  std::int32_t ntot = 0;
  ndebris = 0;
  for_grid_blocks(a.active(ilevel), [&](const VecInt& grids, int ng) {
    for (int ind = 1; ind <= twotondim; ++ind)
      for (int i = 1; i <= ng; ++i) {
        const std::int32_t c = iskip(ind) + grids(i);
        flag2(c) = 0;
        if (a.son(c) != 0) continue;
        const double d = u(c, idens);
        // Dense gas at most 2e4 K above the polytropic floor.
        if (!(d > k.d0)) continue;
        const double t2 = k.scale_t2 * (h.gamma - 1.0) * u(c, iener) -
                          ph.t2_star * std::pow(std::max(d, h.smallr) * k.scale_nh / k.nism, ph.g_star - 1.0);
        if (t2 > 2e4) continue;
        // Zoom runs: only where the tracer column exceeds its cut.
        if (rp.ivar_refine >= 1 && !(u(c, rp.ivar_refine) > rp.var_cut_refine)) continue;
        // Expected stars in this step from eps_star per free-fall time.
        const double tstar = double(0.5427f) * std::sqrt(1.0 / (k.factg * std::max(d, h.smallr)));
        const double mcell = d * k.vol_loc;
        const double poissmean = ph.eps_star / tstar * dtnew * mcell / k.mstar * ramp;
        std::int32_t n = 0;
        poissdev(q.localseed, poissmean, n);
        const std::int32_t kept = capped_star_count(n, k.mstar, mcell, ph.f_w);
        q.mstar_lost += (n - kept) * k.mstar;
        n = kept;
        q.mstar_tot += n * k.mstar;
        if (n > 0) {
          ++ntot;
          if (ph.f_w > 0.0) ++ndebris;
        }
        flag2(c) = n;
      }
  });
  return ntot;
}

// Fills a new particle in slot ip at the centre of cell c of grid g with the
// cell's gas velocity (primitive form).
void place_particle(std::int32_t ip, std::int32_t g, int ind, std::int32_t c, int ilevel, const SfConsts& k) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  auto& q = pm_commons;
  const auto& u = hydro_commons.uold;
  const double skip[3] = {double(p.icoarse_min), double(p.jcoarse_min), double(p.kcoarse_min)};
  for (int d = 1; d <= ndim; ++d) {
    const int bit = ((ind - 1) >> (d - 1)) & 1;
    q.xp(ip, d) = (a.xg(g, d) + (bit - 0.5) * k.dx - skip[d - 1]) * a.scale;
    q.vp(ip, d) = u(c, imomx + d - 1);
  }
  q.tp(ip) = k.birth;
  q.levelp(ip) = ilevel;
}

// Creates the stars (and debris particles) counted in flag2, numbering the
// stars from first_id in the order of the draw, and takes their gas.
void create_stars(int ilevel, const SfConsts& k, std::int32_t first_id, StarLog& event_log) {
  const auto& a = amr_commons;
  const auto& h = hydro_parameters;
  const auto& ph = physics_parameters;
  auto& q = pm_commons;
  auto& u = hydro_commons.uold;
  const auto& flag2 = amr_commons.flag2;
  std::int32_t id = first_id;
  for_grid_blocks(a.active(ilevel), [&](const VecInt& grids, int ng) {
    for (int ind = 1; ind <= twotondim; ++ind) {
      VecInt cells{}, cell_grids{}, slots{};
      VecLog ok{};
      int nnew = 0;
      for (int i = 1; i <= ng; ++i) {
        const std::int32_t c = iskip(ind) + grids(i);
        if (flag2(c) <= 0) continue;
        ++nnew;
        cells(nnew) = c;
        cell_grids(nnew) = grids(i);
        ok(nnew) = true;
      }
      if (nnew == 0) continue;

      remove_free(slots, nnew);
      add_list(slots, cell_grids, ok, nnew);
      for (int j = 1; j <= nnew; ++j) {
        const std::int32_t c = cells(j), ip = slots(j);
        const std::int32_t n = flag2(c);
        place_particle(ip, cell_grids(j), ind, c, ilevel, k);
        q.idp(ip) = id++;
        q.mp(ip) = n * k.mstar;
        if (ph.f_w > 0.0) q.mp(ip) = n * k.mstar - n * ph.eta_sn * k.mstar;
      }

      if (ph.f_w > 0.0) {
        VecInt debris{};
        remove_free(debris, nnew);
        add_list(debris, cell_grids, ok, nnew);
        for (int j = 1; j <= nnew; ++j) {
          const std::int32_t c = cells(j), ip = debris(j);
          const std::int32_t n = flag2(c);
          place_particle(ip, cell_grids(j), ind, c, ilevel, k);
          q.idp(ip) = -n;
          q.mp(ip) = std::min(0.5 * u(c, idens) * k.vol_loc - n * k.mstar, ph.f_w * n * k.mstar) +
                     n * ph.eta_sn * k.mstar;
        }
      }

      if (event_log.is_open()) {
        for (int j = 1; j <= nnew; ++j) {
          const std::int32_t c = cells(j), ip = slots(j);
          StarEvent e;
          e.kind = 0;
          e.id = q.idp(ip);
          e.ilevel = ilevel;
          e.mp = q.mp(ip);
          for (int d = 0; d < 3; ++d) {
            e.xp[d] = q.xp(ip, d + 1);
            e.vp[d] = q.vp(ip, d + 1);
            e.u[d] = u(c, imomx + d);
          }
          e.d = u(c, idens);
          e.t2 = (h.gamma - 1.0) * u(c, iener) * k.scale_t2;
          write_star_event(event_log, e);
        }
      }

      // The gas left behind keeps its velocity, specific energy and
      // composition (primitive form).
      for (int j = 1; j <= nnew; ++j) {
        const std::int32_t c = cells(j);
        const double d = u(c, idens);
        u(c, idens) = std::max(d - flag2(c) * k.dstar * (1.0 + ph.f_w), 0.5 * d);
      }
    }
  });
}

}  // namespace

double star_particle_mass() {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& ph = physics_parameters;
  if (ph.m_star >= 0.0) return ph.m_star * amr_commons.mass_sph;
  double scale_l, scale_t, scale_d, scale_v, scale_nh, scale_t2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nh, scale_t2);
  const double dx_min = std::ldexp(1.0, -p.nlevelmax) * a.scale;
  return ph.n_star / (scale_nh * std::pow(a.aexp, 3)) * (dx_min * dx_min * dx_min);
}

std::int32_t capped_star_count(std::int32_t n, double mstar, double mcell, double f_w) {
  if (n * mstar * (1.0 + f_w) <= 0.5 * mcell) return n;
  // Below n here unless a value is not a number: nothing is formed then.
  const double cap = 0.5 * mcell / (mstar * (1.0 + f_w));
  if (!(cap >= 0.0 && cap < double(n))) return 0;
  return static_cast<std::int32_t>(cap);
}

void getnbor(const VecInt& ind_cell, VecNbor& ind_father, int ncell, int ilevel) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  if (ilevel == 1) {
    log(free_line("Warning: attempting to form stars on level 1 --> this is not allowed ..."));
    return;
  }
  VecInt grids{};
  for (int i = 1; i <= ncell; ++i) grids(i) = (ind_cell(i) - a.ncoarse - 1) % p.ngridmax + 1;
  VecNbor igridn{};
  getnborgrids(grids, igridn, ncell);
  for (int i = 1; i <= ncell; ++i) {
    const int ind = (ind_cell(i) - a.ncoarse - 1) / p.ngridmax + 1;
    VecNbor one{};
    for (int j = 0; j <= twondim; ++j) one(1, j) = igridn(i, j);
    VecFace icelln{};
    getnborcells(one, ind, icelln, 1);
    ind_father(i, 0) = ind_cell(i);
    for (int j = 1; j <= twondim; ++j) ind_father(i, j) = icelln(1, j) > 0 ? icelln(1, j) : ind_cell(i);
  }
}

void star_formation(int ilevel) {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& ph = physics_parameters;
  auto& q = pm_commons;
  if (a.numbtot(1, ilevel) == 0 || !p.hydro || p.static_) return;
  if (p.verbose) log(free_line("Entering star_formation"));
  Flag2Borrow borrow(Flag2Owner::StarCounts);

  // 1. The event log.
  StarLog event_log;
  if (ph.sf_log_properties) event_log = open_star_log();

  // 2. Constants, streams and the primitive form with velocities in the
  // ghost cells.
  const SfConsts k = level_consts(ilevel);
  seed_streams();
  to_primitive(ilevel);
  for (int v = idens; v <= imomz; ++v) make_virtual_fine_dp(hydro_commons.uold, v, ilevel);

  // 3. The draws.
  std::int32_t ndebris = 0;
  const std::int32_t ntot = draw_stars(ilevel, k, ndebris);

  // 4. Free slots.
  q.numbp_free_tot = allreduce<std::int32_t>(q.numbp_free, MPI_MIN);
  if (q.numbp_free - ntot - ndebris < 0) {
    log_all(free_line("No more free memory for particles"));
    log_all(free_line("Increase npartmax"));
    abort_run();
  }

  // 5. Totals and identities: each process numbers its stars after those
  // of the processes before it. Identities are 4-byte: a count that would
  // pass their largest value ends the run (every process sees the same sum).
  const std::int64_t ntot_wide = allreduce<std::int64_t>(ntot, MPI_SUM);
  if (q.nstar_tot + ntot_wide > std::numeric_limits<std::int32_t>::max()) {
    close_star_log(event_log);
    log(free_line("Error: " + std::to_string(ntot_wide) + " new stars on level " + std::to_string(ilevel) +
                  " after nstar_tot = " + std::to_string(q.nstar_tot) +
                  " would number stars past 2147483647, the largest 4-byte identity"));
    clean_stop(STOP_ERROR);
  }
  const auto ntot_all = static_cast<std::int32_t>(ntot_wide);
  const double mtot_all = allreduce<double>(q.mstar_tot, MPI_SUM);
  const double mlost_all = allreduce<double>(q.mstar_lost, MPI_SUM);
  std::vector<std::int32_t> counts(a.ncpu, 0), counts_all(a.ncpu, 0);
  counts[a.myid - 1] = ntot;
  MPI_Allreduce(counts.data(), counts_all.data(), a.ncpu, MPI_INT32_T, MPI_SUM, MPI_COMM_WORLD);
  std::int32_t before = 0;
  for (int icpu = 1; icpu < a.myid; ++icpu) before += counts_all[icpu - 1];
  const std::int32_t first_id = q.nstar_tot + before + 1;
  q.nstar_tot += ntot_all;

  // 6. Report.
  if (ntot_all > 0)
    log(fformat("(' Level=',I6,' New star=',I6,' Tot=',I10,' Mass=',1PE10.3,' Lost=',0PF5.1,'%')", ilevel,
                ntot_all, q.nstar_tot, mtot_all, 100.0 * mlost_all / (mtot_all + mlost_all)));

  // 7. The new particles and the gas they take.
  create_stars(ilevel, k, first_id, event_log);

  // 8. Conservative form again.
  to_conservative(ilevel);
  close_star_log(event_log);
}

}  // namespace korvel
