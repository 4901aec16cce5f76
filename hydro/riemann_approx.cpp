// Iterative two-shock Riemann solver ("exact").
//
// The star pressure is found by Newton iterations on the two-shock
// approximation of the wave curves (both waves obey the shock relation, also
// below the side pressure), then the self-similar solution is sampled on the
// face, with the isentrope inside rarefaction fans.
// References: Toro, Riemann Solvers and Numerical Methods for Fluid Dynamics,
// 3rd ed., Springer 2009, ch. 4 and 9.4; Colella & Glaz 1985, J. Comput.
// Phys. 59, 264 (two-shock iteration); van Leer 1979, J. Comput. Phys.
// 32, 101.
#include <cmath>

#include "hydro/riemann.hpp"

namespace korvel {

void riemann_approx(RiemannBlock& b, int ngrid, const RiemannConsts c) {
  const double gamma6 = (c.gamma + 1.0) / (2.0 * c.gamma);
  const double smallpp = c.smallr * c.smallp;
  const double onegamma = 1.0 / c.gamma;

  double rl[nvector], ul[nvector], pl[nvector], cl[nvector];
  double rr[nvector], ur[nvector], pr[nvector], cr[nvector];
  double pold[nvector];
  bool active[nvector];

  // 1. Floored states, Lagrangian sound speeds squared and the acoustic
  //    first guess, clamped at zero.
  for (int l = 0; l < ngrid; ++l) {
    rl[l] = std::max(b.ql[kq_rho][l], c.smallr);
    ul[l] = b.ql[kq_un][l];
    pl[l] = std::max(b.ql[kq_p][l], rl[l] * c.smallp);
    rr[l] = std::max(b.qr[kq_rho][l], c.smallr);
    ur[l] = b.qr[kq_un][l];
    pr[l] = std::max(b.qr[kq_p][l], rr[l] * c.smallp);
    cl[l] = c.gamma * pl[l] * rl[l];
    cr[l] = c.gamma * pr[l] * rr[l];
    const double wl = std::sqrt(cl[l]), wr = std::sqrt(cr[l]);
    pold[l] = std::max((wr * pl[l] + wl * pr[l] + wl * wr * (ul[l] - ur[l])) / (wl + wr), 0.0);
    active[l] = true;
  }

  // 2. Newton sweeps; a face stops once its relative change is below 1e-6
  // (a frozen face keeps its iterate exactly as if it left the list).
  int nactive = ngrid;
  for (int iter = 1; iter <= c.niter_riemann && nactive > 0; ++iter) {
    nactive = 0;
    for (int l = 0; l < ngrid; ++l) {
      if (!active[l]) continue;
      const double p = pold[l];
      const double wwl = std::sqrt(cl[l] * (1.0 + gamma6 * (p - pl[l]) / pl[l]));
      const double wwr = std::sqrt(cr[l] * (1.0 + gamma6 * (p - pr[l]) / pr[l]));
      const double qsl = 2.0 * wwl * wwl * wwl / (wwl * wwl + cl[l]);
      const double qsr = 2.0 * wwr * wwr * wwr / (wwr * wwr + cr[l]);
      const double usl = ul[l] - (p - pl[l]) / wwl;
      const double usr = ur[l] + (p - pr[l]) / wwr;
      const double delp = std::max(qsl * qsr / (qsl + qsr) * (usl - usr), -p);
      pold[l] = p + delp;
      active[l] = std::fabs(delp / (pold[l] + smallpp)) > 1e-6;
      nactive += active[l];
    }
  }

  for (int l = 0; l < ngrid; ++l) {
    // 3. Star pressure and velocity.
    const double pstar = pold[l];
    const double wl = std::sqrt(cl[l] * (1.0 + gamma6 * (pstar - pl[l]) / pl[l]));
    const double wr = std::sqrt(cr[l] * (1.0 + gamma6 * (pstar - pr[l]) / pr[l]));
    const double ustar = 0.5 * (ul[l] + (pl[l] - pstar) / wl + ur[l] - (pr[l] - pstar) / wr);

    // 4. Upwind side, by the sign of ustar (-0 selects the right side).
    const double sgnm = std::copysign(1.0, ustar);
    const bool left = sgnm > 0.0;
    const double ro = left ? rl[l] : rr[l];
    const double uo = left ? ul[l] : ur[l];
    const double po = left ? pl[l] : pr[l];
    const double wo = left ? wl : wr;
    const double co = std::max(c.smallc, std::sqrt(std::fabs(c.gamma * po / ro)));

    // 5. Star density: shock jump or isentrope.
    const bool shock = pstar >= po;
    double rstar = shock ? ro / (1.0 + ro * (po - pstar) / (wo * wo)) : ro * std::pow(pstar / po, onegamma);
    rstar = std::max(rstar, c.smallr);
    const double cstar = std::max(c.smallc, std::sqrt(std::fabs(c.gamma * pstar / rstar)));

    // 6. Wave edges measured towards the upwind side.
    double spout = co - sgnm * uo;
    double spin = cstar - sgnm * ustar;
    const double ushock = wo / ro - sgnm * uo;
    if (shock) spout = spin = ushock;

    // 7. Sample the face.
    double r, u, p;
    if (spout <= 0.0) {
      r = ro, u = uo, p = po;
    } else if (spin >= 0.0) {
      r = rstar, u = ustar, p = pstar;
    } else {
      const double frac = spout / (spout - spin);
      u = frac * ustar + (1.0 - frac) * uo;
      p = frac * pstar + (1.0 - frac) * po;
      r = ro * std::pow(p / po, onegamma);
    }

    // 8. Tangential velocities of the upwind side and the flux.
    const double v = left ? b.ql[kq_ut1][l] : b.qr[kq_ut1][l];
    const double w = left ? b.ql[kq_ut2][l] : b.qr[kq_ut2][l];
    sampled_flux(b, l, r, u, p, v, w, po / ro * c.entho, c.entho);
  }
}

}  // namespace korvel
