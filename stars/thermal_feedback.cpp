// Thermal supernova feedback of star particles: ejecta mass, momentum and
// 1e51 erg per 10 solar masses deposited in the host cell, with the
// stochastic boost of rarer, stronger supernovae and the infrared
// radiation-pressure factor in dense gas.
#include "stars/thermal_feedback.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/nbors_utils.hpp"
#include "amr/physics_parameters.hpp"
#include "amr/random.hpp"
#include "amr/units.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "particles/particle_kinds.hpp"
#include "particles/pm_commons.hpp"
#include "stars/star_formation.hpp"
#include "stars/star_log.hpp"
#include "util/constants.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

SupernovaConsts supernova_consts() {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& ph = physics_parameters;
  SupernovaConsts k;
  double scale_t, scale_v;
  units(k.scale_l, scale_t, k.scale_d, scale_v, k.scale_nh, k.scale_t2);
  k.mstar = star_particle_mass();
  k.msun = constants::solar_mass / (k.scale_d * k.scale_l * k.scale_l * k.scale_l);
  k.msne_min = ph.mass_sne_min * k.msun;
  k.mstar_max = ph.mass_star_max * k.msun;
  k.t0 = supernova_delay(a.aexp);
  k.current_time = p.use_proper_time ? a.texp : a.t;
  k.esn = 5e16 / (scale_v * scale_v);
  k.sf_imf = ph.sf_imf;
  k.eta_sn = ph.eta_sn;
  k.eta_ssn = ph.eta_ssn;
  return k;
}

double supernova_delay(double aexp) {
  double t0 = physics_parameters.t_sne * 1e6 * constants::year_365 / time_scale(aexp);
  if (amr_parameters.use_proper_time) t0 *= aexp * aexp;
  return t0;
}

double returned_fraction(double m, const SupernovaConsts& k) {
  if (k.sf_imf && m <= k.mstar_max) return m >= k.msne_min ? k.eta_ssn : 0.0;
  return k.eta_sn;
}

namespace {

// Values of the batch kernel for one level, resolved before its batches.
struct FeedbackLevel {
  SupernovaConsts k;
  double sn_boost = 1.0;
  StarLog* event_log = nullptr;  // open from the first snapshot on
  double dx = 0.0, dx_loc = 0.0, vol_loc = 0.0;  // cells of the level
  double skip[3] = {};                           // coarse offsets of the box
  bool thermal = false;     // supernovae explode here (no debris particles)
  // Birth times whose age passes t_sne in the level's step: [window_start,
  // window_end), each edge the time of a step edge less the delay at that
  // edge's expansion factor.
  double window_start = 0.0, window_end = 0.0;
  double tau_factor = 0.0;  // infrared optical depth per unit code density
  double gamma = 0.0, smallr = 0.0;
};

FeedbackLevel level_consts(int ilevel) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& h = hydro_parameters;
  const auto& ph = physics_parameters;
  FeedbackLevel call;
  call.k = supernova_consts();
  call.sn_boost = std::max(ph.mass_gmc * call.k.msun / call.k.mstar, 1.0);
  call.dx = std::ldexp(1.0, -ilevel);
  call.dx_loc = call.dx * a.scale;
  call.vol_loc = call.dx_loc * call.dx_loc * call.dx_loc;
  call.skip[0] = double(p.icoarse_min);
  call.skip[1] = double(p.jcoarse_min);
  call.skip[2] = double(p.kcoarse_min);
  call.thermal = ph.f_w == 0.0;
  const double step_start = p.use_proper_time ? a.texp_step_start(ilevel) : a.t_step_start(ilevel);
  call.window_start = step_start - supernova_delay(a.aexp_step_start(ilevel));
  call.window_end = call.k.current_time - call.k.t0;
  call.tau_factor = 6e20 * ph.kappa_ir * call.k.scale_d * ph.z_ave;
  call.gamma = h.gamma;
  call.smallr = h.smallr;
  return call;
}

void feedbk_impl(const VecInt& ind_grid, const VecInt& ind_part, const VecInt& ind_grid_part, int ng, int np,
                 int ilevel, const FeedbackLevel& call) {
  const auto& a = amr_commons;
  auto& q = pm_commons;
  auto& hc = hydro_commons;
  const SupernovaConsts& k = call.k;
  const double dx = call.dx;
  const double* skip = call.skip;

  // 1. Each star's cell: a child of the grid found in the 3x3x3 block of
  // father-level cells, or that father-level cell itself where unrefined.
  VecInt fathers{};
  for (int i = 1; i <= ng; ++i) fathers(i) = a.father(ind_grid(i));
  VecCube cube{};
  VecBlock block{};
  get3cubefather(fathers, cube, block, ng, ilevel);
  std::int32_t indp[nvector + 1];
  double vol[nvector + 1];
  for (int j = 1; j <= np; ++j) {
    const std::int32_t g = ind_grid(ind_grid_part(j));
    int id[3], igd[3];
    for (int d = 0; d < 3; ++d) {
      const double x0 = a.xg(g, d + 1) - 3.0 * dx;
      const double x = (q.xp(ind_part(j), d + 1) / a.scale + skip[d] - x0) / dx;
      // The 3x3x3 father cells span six cells of this level per axis.
      if (!(x >= 0.0 && x < 6.0)) {
        log_all(free_line("Error in thermal_feedback: star", q.idp(ind_part(j)), "at", q.xp(ind_part(j), 1),
                          q.xp(ind_part(j), 2), q.xp(ind_part(j), 3), "outside the cells around grid", g));
        abort_run();
      }
      id[d] = static_cast<int>(x);
      igd[d] = id[d] / 2;
    }
    const int kg = 1 + igd[0] + 3 * igd[1] + 9 * igd[2];
    const std::int32_t cell = cube(ind_grid_part(j), kg);
    const std::int32_t igrid = a.son(cell);
    if (igrid > 0) {
      const int icell = 1 + (id[0] - 2 * igd[0]) + 2 * (id[1] - 2 * igd[1]) + 4 * (id[2] - 2 * igd[2]);
      indp[j] = iskip(icell) + igrid;
      vol[j] = call.vol_loc;
    } else {
      indp[j] = cell;
      vol[j] = 8.0 * call.vol_loc;
    }
  }

  // 2. Stars whose age passes t_sne in the step this level just took eject.
  // The level's lists hold the stars of its leaf cells for the whole step,
  // and the steps of the levels that hold a star tile its time. An edge's
  // value depends only on the time and expansion factor at that edge, so
  // the window of a step starts exactly where the window of the step before
  // ended, whatever level took it, even as the delay in code time shrinks
  // with the expansion: each star's crossing is seen exactly once.
  double mloss[nvector + 1] = {}, ethermal[nvector + 1] = {};
  if (call.thermal) {
    for (int j = 1; j <= np; ++j) {
      const std::int32_t ip = ind_part(j);
      const double birth = q.tp(ip);
      if (!(call.window_start <= birth && birth < call.window_end)) continue;
      const double mejecta = returned_fraction(q.mp(ip), k) * q.mp(ip);
      mloss[j] += mejecta / vol[j];
      ethermal[j] += mejecta * k.esn / vol[j];
      q.mp(ip) -= mejecta;
      // Rarer, stronger supernovae: on average the same energy.
      if (call.sn_boost > 1.0) {
        double r;
        ranf(q.localseed, r);
        if (r < 1.0 / call.sn_boost) {
          mloss[j] *= call.sn_boost;
          ethermal[j] *= call.sn_boost;
        } else {
          mloss[j] = ethermal[j] = 0.0;
        }
      }
      if (call.event_log != nullptr) {
        const std::int32_t c = indp[j];
        StarEvent e;
        e.kind = 1;
        e.id = q.idp(ip);
        e.ilevel = ilevel;
        e.mp = q.mp(ip);
        const double d = hc.unew(c, idens);
        for (int ax = 0; ax < 3; ++ax) {
          e.xp[ax] = q.xp(ip, ax + 1);
          e.vp[ax] = q.vp(ip, ax + 1);
          e.u[ax] = hc.unew(c, imomx + ax) / d;
        }
        e.d = d;
        const double mx = hc.unew(c, imomx), my = hc.unew(c, imomy), mz = hc.unew(c, imomz);
        e.t2 = (call.gamma - 1.0) *
               (hc.unew(c, iener) - 0.5 * (mx * mx + my * my + mz * mz) / std::max(d, call.smallr)) * k.scale_t2 / d;
        write_star_event(*call.event_log, e);
      }
    }
  }

  // 3. Injection, boosted by the radiation pressure of infrared-thick gas.
  for (int j = 1; j <= np; ++j) {
    const std::int32_t c = indp[j], ip = ind_part(j);
    const double tauir = call.tau_factor * std::max(hc.uold(c, idens), call.smallr);
    const double rad_boost = hc.uold(c, idens) * k.scale_nh > 10.0 ? 1.0 + 100.0 * (1.0 - std::exp(-tauir)) : 1.0;
    const double vx = q.vp(ip, 1), vy = q.vp(ip, 2), vz = q.vp(ip, 3);
    hc.unew(c, idens) += mloss[j];
    hc.unew(c, imomx) += mloss[j] * vx;
    hc.unew(c, imomy) += mloss[j] * vy;
    hc.unew(c, imomz) += mloss[j] * vz;
    hc.unew(c, iener) += 0.5 * mloss[j] * (vx * vx + vy * vy + vz * vz) + ethermal[j] * rad_boost;
  }
}

}  // namespace

void feedbk(const VecInt& ind_grid, const VecInt& ind_part, const VecInt& ind_grid_part, int ng, int np, int ilevel,
            StarLog* event_log) {
  FeedbackLevel call = level_consts(ilevel);
  call.event_log = event_log != nullptr && event_log->is_open() ? event_log : nullptr;
  feedbk_impl(ind_grid, ind_part, ind_grid_part, ng, np, ilevel, call);
}

void thermal_feedback(int ilevel) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& ph = physics_parameters;
  const auto& q = pm_commons;

  // 1. The event log from the first snapshot on.
  FeedbackLevel call = level_consts(ilevel);
  StarLog event_log;
  if (ph.sf_log_properties) event_log = open_star_log();
  if (event_log.is_open()) call.event_log = &event_log;
  if (p.verbose) log(fformat("('   Entering thermal_feedback for level ',I2)", ilevel));

  // 2. The stars of every grid list of the level, in batches of nvector.
  for (int icpu = 1; icpu <= a.ncpu; ++icpu) {
    VecInt ind_grid{}, ind_part{}, ind_grid_part{};
    int ig = 0, ip = 0;
    std::int32_t igrid = a.headl(icpu, ilevel);
    for (std::int32_t n = 1; n <= a.numbl(icpu, ilevel); ++n) {
      bool has_star = false;
      for (std::int32_t i = q.headp(igrid); i != 0 && !has_star; i = q.nextp(i)) has_star = is_star(i);
      if (has_star) {
        ind_grid(++ig) = igrid;
        for (std::int32_t i = q.headp(igrid); i != 0; i = q.nextp(i)) {
          if (!is_star(i)) continue;
          if (ig == 0) ind_grid(++ig) = igrid;
          ind_part(++ip) = i;
          ind_grid_part(ip) = ig;
          if (ip == nvector) {
            feedbk_impl(ind_grid, ind_part, ind_grid_part, ig, ip, ilevel, call);
            ig = ip = 0;
          }
        }
      }
      igrid = a.next(igrid);
    }
    if (ip > 0) feedbk_impl(ind_grid, ind_part, ind_grid_part, ig, ip, ilevel, call);
  }

  // 3. The event log closed.
  close_star_log(event_log);
}

}  // namespace korvel
