// Accretion onto sinks. The Bondi-Hoyle rate 4 pi rho_inf (G M)^2 / v^3
// (Bondi 1952, MNRAS 112, 195; Hoyle & Lyttleton 1939) uses the far-field
// density obtained from the zone's mean density through the density profile
// of isothermal Bondi flow, tabulated between 0.01 and 2 Bondi radii
// (Krumholz, McKee & Klein 2004, ApJ 611, 399, sec. 2.4); the Eddington rate
// caps it for black holes; threshold accretion takes a fraction of the
// density excess above d_sink (Bate, Bonnell & Price 1995, MNRAS 277, 362).
#include "sinks/sink_accretion.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/physics_parameters.hpp"
#include "amr/units.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "particles/particle_lists.hpp"
#include "particles/pm_commons.hpp"
#include "particles/pm_parameters.hpp"
#include "sinks/sink_acczone.hpp"
#include "sinks/sink_commons.hpp"
#include "sinks/sink_files.hpp"
#include "util/constants.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"

namespace korvel {

namespace {

// Density at x(k) = xmin (xmax/xmin)^(k/50) over the far-field density,
// k = 0..50, xmin = 0.01, xmax = 2 (4-byte values).
constexpr float alphatable[51] = {
    820.254f, 701.882f, 600.752f, 514.341f, 440.497f, 377.381f, 323.427f, 277.295f, 237.845f, 204.1f,   175.23f,
    150.524f, 129.377f, 111.27f,  95.7613f, 82.4745f, 71.0869f, 61.3237f, 52.9498f, 45.7644f, 39.5963f, 34.2989f,
    29.7471f, 25.8338f, 22.4676f, 19.5705f, 17.0755f, 14.9254f, 13.0714f, 11.4717f, 10.0903f, 8.89675f, 7.86467f,
    6.97159f, 6.19825f, 5.52812f, 4.94699f, 4.44279f, 4.00497f, 3.6246f,  3.29395f, 3.00637f, 2.75612f, 2.53827f,
    2.34854f, 2.18322f, 2.03912f, 1.91344f, 1.80378f, 1.70804f, 1.62439f};

constexpr double tiny = std::numeric_limits<double>::min();  // 2.2250738585072014e-308
constexpr double huge = std::numeric_limits<double>::max();

}  // namespace

double bondi_alpha(double x) {
  const double xmin = double(0.01f);
  // No table entry for NaN: it passes through to the caller's checks.
  if (std::isnan(x)) return x;
  if (x <= xmin) return double(1.1204222440719604) / std::sqrt(2.0 * x * x * x);
  if (x >= 2.0) return std::exp(1.0 / x);
  const double t = 50.0 * std::log(x / xmin) / constants::ln_200;
  // xmin is a 4-byte value and the divisor ln(2/0.01) is not: just below
  // x = 2, t reaches 50 and the last interval is meant. Here xmin < x < 2,
  // so t lies in (0, 50] and the cast is in range.
  const int k = std::clamp(static_cast<int>(std::floor(t)), 0, 49);
  const double xk = std::exp(k * constants::ln_200 / 50.0 - constants::ln_100);
  const double xk1 = std::exp((k + 1) * constants::ln_200 / 50.0 - constants::ln_100);
  const double ak = alphatable[k], ak1 = alphatable[k + 1];
  return ak * std::pow(ak1 / ak, std::log(x / xk) / std::log(xk1 / xk));
}

void compute_accretion_rate(bool write_sinks) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& h = hydro_parameters;
  const auto& ph = physics_parameters;
  const auto& pp = pm_parameters;
  auto& s = sink_commons;

  // 1. Accretion times start unbounded; units and scales.
  for (std::int32_t i = 1; i <= pp.nsinkmax; ++i) s.dt_acc(i) = huge;
  const double factg = gravity_constant(constants::three_over_8pi_single_pi);
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  const double dx_min = a.scale * std::ldexp(1.0, -p.nlevelmax) / a.aexp;
  const double d_star = ph.n_star / scale_nH;

  // 2. Sink by sink, whose values must be numbers.
  stop_on_nonfinite_sink();
  for (std::int32_t i = 1; i <= s.nsink; ++i) {
    double mgas = 0.0, volume = 0.0, eth = 0.0, mom[3] = {0.0, 0.0, 0.0};
    for (int l = p.levelmin; l <= p.nlevelmax; ++l) {
      mgas += s.weighted_density(i, l);
      volume += s.weighted_volume(i, l);
      eth += s.weighted_ethermal(i, l);
      for (int d = 1; d <= 3; ++d) mom[d - 1] += s.weighted_momentum(i, l, d);
    }
    const double density = mgas / (volume + tiny);
    if (!(density > 0.0)) continue;
    // 2.1 Mean gas velocity relative to the sink, and the sound speed.
    double velocity[3], dv2 = 0.0;
    for (int d = 1; d <= 3; ++d) {
      velocity[d - 1] = mom[d - 1] / (density * volume + tiny);
      dv2 += (velocity[d - 1] - s.vsink(i, d)) * (velocity[d - 1] - s.vsink(i, d));
    }
    const double ethermal = eth / (density * volume + tiny);
    const double c2 = std::max((h.gamma - 1.0) * ethermal, h.smallc * h.smallc);
    s.c2sink(i) = c2;
    // 2.2 Bondi speed, boosted in dense star-forming gas.
    const double boost = ph.star && pp.acc_sink_boost < 0.0
                             ? std::max((density / d_star) * (density / d_star), 1.0)
                             : std::fabs(pp.acc_sink_boost);
    const double v_bondi = std::sqrt(c2 + dv2) * std::pow(boost, -double(1.0f / 3.0f));
    // 2.3 Bondi radius squared and the density far from the sink.
    const double r2 = (factg * s.msink(i) / (v_bondi * v_bondi)) * (factg * s.msink(i) / (v_bondi * v_bondi));
    const double x = pp.ir_cloud * 0.5 * dx_min / std::sqrt(r2);
    const double rho_inf = density / bondi_alpha(x);
    s.r2(i) = r2;
    s.rho_inf(i) = rho_inf;
    // 2.4 Bondi and Eddington rates.
    s.dmbhoverdt(i) = constants::four_pi_single * rho_inf * r2 * v_bondi;
    s.dmedoverdt(i) = constants::four_pi_g_single_pi * s.msink(i) * constants::hydrogen_mass / constants::eps_sigma_t_c *
                      scale_t;
    // 2.5 The rate applied: Bondi, capped at Eddington when asked, never negative.
    if (ph.smbh || pp.accretion == AccretionScheme::bondi) s.dmsink_overdt(i) = s.dmbhoverdt(i);
    if (pp.eddington_limit) s.dmsink_overdt(i) = std::min(s.dmedoverdt(i), s.dmbhoverdt(i));
    s.dmsink_overdt(i) = std::max(s.dmsink_overdt(i), 0.0);
    // 2.6 Mean gas state of the zone.
    s.eps_sink(i) = ethermal;
    s.rho_gas(i) = density;
    s.volume_gas(i) = volume;
    for (int d = 1; d <= 3; ++d) s.vel_gas(i, d) = velocity[d - 1];
    // 2.7 Accretion time step; a black hole blasts once its gas can be heated.
    if (!(s.dmsink_overdt(i) > 0.0)) continue;
    s.dt_acc(i) = pp.c_acc * s.msink(i) / s.dmsink_overdt(i);
    if (pp.accretion == AccretionScheme::bondi || pp.accretion == AccretionScheme::flux)
      s.dt_acc(i) = std::min(s.dt_acc(i), pp.c_acc * mgas / s.dmsink_overdt(i));
    if (ph.agn) {
      s.ok_blast_agn(i) = 0;
      const double t2_gas = ethermal * scale_T2;
      const double delta_mass_min = (PmParameters::t2_min - t2_gas) * mgas / (pp.t2_agn - PmParameters::t2_min);
      if (t2_gas >= PmParameters::t2_min || s.delta_mass(i) >= delta_mass_min) s.ok_blast_agn(i) = 1;
      if (s.ok_blast_agn(i) && s.delta_mass(i) > 0.0 && pp.verbose_agn) {
        const double msun = scale_d * scale_l * scale_l * scale_l / constants::solar_mass;
        log(fformat("('***BLAST***',I4,1X,4(1PE12.5,1X))", i, s.msink(i) * msun, s.delta_mass(i) * msun,
                    (t2_gas * mgas + pp.t2_agn * s.delta_mass(i)) / (s.delta_mass(i) + mgas)));
      }
    }
  }

  // 3. The sink properties, when asked.
  if (write_sinks) print_sink_properties();
}

AccretionConsts accretion_consts(int ilevel, bool on_creation) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& h = hydro_parameters;
  const auto& ph = physics_parameters;
  const auto& pp = pm_parameters;
  AccretionConsts k;
  k.ilevel = ilevel;
  k.on_creation = on_creation;
  k.dt = a.dtnew(ilevel);
  double scale_l, scale_t, scale_d, scale_nH;
  units(scale_l, scale_t, scale_d, k.scale_v, scale_nH, k.scale_t2);
  k.dx_loc = a.scale * std::ldexp(1.0, -ilevel);
  k.vol_loc = k.dx_loc * k.dx_loc * k.dx_loc;
  k.dx_min = a.scale * std::ldexp(1.0, -p.nlevelmax) / a.aexp;
  k.periodic[0] = p.nx == 1;
  k.periodic[1] = p.ny == 1;
  k.periodic[2] = p.nz == 1;
  k.smallr = h.smallr;
  k.agn = ph.agn;
  k.t2_max = PmParameters::t2_max / k.scale_t2;
  k.v_max = PmParameters::v_max * 1e5 / k.scale_v;
  k.tan_theta = std::tan(pp.cone_opening * constants::deg_to_rad_single * 0.5);
  k.cone_factor = 180.0 / pp.cone_opening;
  return k;
}

void accrete_sink(const VecInt& ind_grid, const VecInt& ind_part, const VecInt& ind_grid_part, int ng, int np,
                  const AccretionConsts& k) {
  const auto& p = amr_parameters;
  const auto& pp = pm_parameters;
  const auto& q = pm_commons;
  const auto& uold = hydro_commons.uold;
  auto& unew = hydro_commons.unew;
  auto& s = sink_commons;
  const int ilevel = k.ilevel;

  // 1. The eight cells of each cloud particle.
  VecPos xpart{};
  for (int d = 1; d <= ndim; ++d)
    for (int j = 1; j <= np; ++j) xpart(j, d) = q.xp(ind_part(j), d);
  CloudCells c;
  cic_get_cells(ind_grid, xpart, ind_grid_part, ng, np, ilevel, c);

  // 2. Cell by cell.
  for (int ic = 1; ic <= twotondim; ++ic)
    for (int j = 1; j <= np; ++j) {
      if (!c.ok(j, ic)) continue;
      const std::int32_t cell = c.indp(j, ic);
      const std::int32_t isink = -q.idp(ind_part(j));
      // 2.1 Gas state of the cell.
      const double d = std::max(uold(cell, idens), k.smallr);
      double vv[3];
      for (int dd = 1; dd <= 3; ++dd) vv[dd - 1] = uold(cell, imom(dd)) / d;
      const double e = uold(cell, iener) / d;
      // 2.2 Position and velocity relative to the sink (nearest periodic image).
      double r_rel[3], v_rel[3];
      for (int dd = 1; dd <= 3; ++dd) {
        r_rel[dd - 1] = c.xx[ic - 1](j, dd) - s.xsink(isink, dd);
        if (k.periodic[dd - 1]) {
          if (r_rel[dd - 1] > 0.5 * p.boxlen) r_rel[dd - 1] -= p.boxlen;
          if (r_rel[dd - 1] < -0.5 * p.boxlen) r_rel[dd - 1] += p.boxlen;
        }
        v_rel[dd - 1] = vv[dd - 1] - s.vsink(isink, dd);
      }
      // 2.3 A zone without gas gives up nothing and gets no feedback.
      const double weight = s.weightp(ind_part(j), ic);
      const double density = s.rho_gas(isink), volume = s.volume_gas(isink);
      if (volume == 0.0 || density == 0.0) {
        log_all(free_line("something might be going wrong here...", weight, volume, density, ilevel));
        continue;
      }
      const double share = weight / volume * d / density;
      // 2.4 Mass taken: the seed's share at creation, the Bondi share, or the
      // excess above d_sink.
      double m_acc = 0.0;
      if (k.on_creation)
        m_acc = s.new_born(isink) ? s.mseed(isink) * share : 0.0;
      else if (pp.accretion == AccretionScheme::bondi)
        m_acc = s.dmsink_overdt(isink) * k.dt * share;
      else if (pp.accretion == AccretionScheme::threshold && pp.d_sink > 0.0)
        m_acc = pp.c_acc * weight * (d - pp.d_sink);
      m_acc = std::max(m_acc, 0.0);
      // 2.5 Booked relative to the sink.
      s.msink_new(isink) += m_acc;
      s.delta_mass_new(isink) += m_acc;
      const auto l = cross({r_rel[0], r_rel[1], r_rel[2]}, {v_rel[0], v_rel[1], v_rel[2]});
      for (int dd = 1; dd <= 3; ++dd) {
        s.xsink_new(isink, dd) += m_acc * r_rel[dd - 1];
        s.vsink_new(isink, dd) += m_acc * v_rel[dd - 1];
        s.lsink_new(isink, dd) += m_acc * l[std::size_t(dd - 1)];
      }
      // 2.6 The gas leaves with its velocity and specific energy.
      unew(cell, idens) -= m_acc / k.vol_loc;
      for (int dd = 1; dd <= 3; ++dd) unew(cell, imom(dd)) -= m_acc * vv[dd - 1] / k.vol_loc;
      unew(cell, iener) -= m_acc * e / k.vol_loc;
      // 2.7 Black-hole feedback.
      if (k.on_creation || !k.agn || !s.ok_blast_agn(isink) || !(s.delta_mass(isink) > 0.0)) continue;
      if (pp.agn_feedback == AgnFeedback::energy) {
        const double fbk = std::min(s.delta_mass(isink) * pp.t2_agn / k.scale_t2 * share, k.t2_max * weight * d);
        unew(cell, iener) += fbk / k.vol_loc;
      } else if (pp.agn_feedback == AgnFeedback::momentum) {
        double lnorm = 0.0;
        for (int dd = 1; dd <= 3; ++dd) lnorm += s.lsink(isink, dd) * s.lsink(isink, dd);
        lnorm = std::sqrt(lnorm);
        if (!(lnorm > 0.0)) continue;
        double dir[3], cone_dist = 0.0;
        for (int dd = 1; dd <= 3; ++dd) {
          dir[dd - 1] = s.lsink(isink, dd) / lnorm;
          cone_dist += r_rel[dd - 1] * dir[dd - 1];
        }
        double orth2 = 0.0;
        for (int dd = 1; dd <= 3; ++dd) {
          const double o = r_rel[dd - 1] - cone_dist * dir[dd - 1];
          orth2 += o * o;
        }
        if (!(std::fabs(cone_dist) * k.tan_theta >= std::sqrt(orth2))) continue;
        const double fbk =
            std::min(k.v_max * weight * d, k.cone_factor * s.delta_mass(isink) * pp.v_agn * 1e5 / k.scale_v * share);
        double de = 0.0;
        for (int dd = 1; dd <= 3; ++dd) {
          const double dm = fbk * r_rel[dd - 1] / (pp.ir_cloud * k.dx_min);
          unew(cell, imom(dd)) += dm / k.vol_loc;
          de += vv[dd - 1] * dm;
        }
        unew(cell, iener) += de / k.vol_loc;
      }
    }
}

void sink_dt_limit(int ilevel) {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& s = sink_commons;
  const bool finest = ilevel == p.nlevelmax || a.numbtot(1, ilevel + 1) == 0;
  if (!p.sink || s.nsink <= 0 || !finest) return;
  compute_accretion_rate(false);
  // A sink's accretion step is set on the coarsest level of its zone; the
  // sub-steps down to this level divide it.
  double dt_acc_min = std::numeric_limits<double>::max();
  std::int32_t limiting_sink = 0;
  for (std::int32_t i = 1; i <= s.nsink; ++i) {
    int lmin = p.nlevelmax;
    for (int l = p.levelmin; l <= p.nlevelmax; ++l)
      if (s.level_sink(i, l)) {
        lmin = l;
        break;
      }
    double dt_fact = 1.0;
    for (int l = lmin; l <= ilevel - 1; ++l) dt_fact *= p.nsubcycle(l);
    if (s.dt_acc(i) / dt_fact < dt_acc_min) {
      dt_acc_min = s.dt_acc(i) / dt_fact;
      limiting_sink = i;
    }
  }
  if (dt_acc_min < a.dtnew(ilevel))
    log(fformat("(A10,2X,F10.6,2X,A20,2X,I10)", "dt_acc/dt", dt_acc_min / a.dtnew(ilevel), "limited by sink:",
                limiting_sink));
  a.dtnew(ilevel) = std::min(a.dtnew(ilevel), dt_acc_min);
}

}  // namespace korvel
