// Linearised (acoustic) Riemann solver.
//
// Star pressure and velocity from the linearised characteristic relations
// with the impedances of both sides; waves are sampled with linear
// interpolation inside a fan. The star pressure is used unbounded.
// References: Toro, Riemann Solvers and Numerical Methods for Fluid Dynamics,
// 3rd ed., Springer 2009, ch. 9.3 (primitive-variable and linearised
// solvers); Colella 1985, SIAM J. Sci. Stat. Comput. 6, 104.
#include <cmath>

#include "hydro/riemann.hpp"

namespace korvel {

void riemann_acoustic(RiemannBlock& b, int ngrid, const RiemannConsts c) {
  for (int l = 0; l < ngrid; ++l) {
    // 1. Floored states, sound speeds and impedances.
    const double rl = std::max(b.ql[kq_rho][l], c.smallr);
    const double ul = b.ql[kq_un][l];
    const double pl = std::max(b.ql[kq_p][l], rl * c.smallp);
    const double rr = std::max(b.qr[kq_rho][l], c.smallr);
    const double ur = b.qr[kq_un][l];
    const double pr = std::max(b.qr[kq_p][l], rr * c.smallp);
    const double cl = std::sqrt(c.gamma * pl / rl);
    const double cr = std::sqrt(c.gamma * pr / rr);
    const double wl = cl * rl, wr = cr * rr;

    // 2. Star state of the linearised problem.
    const double pstar = (wr * pl + wl * pr + wl * wr * (ul - ur)) / (wl + wr);
    const double ustar = (wl * ul + wr * ur + (pl - pr)) / (wl + wr);

    // 3. Upwind side by the sign of ustar (-0 selects the right side).
    const double sgnm = std::copysign(1.0, ustar);
    const bool left = sgnm > 0.0;
    const double ro = left ? rl : rr;
    const double uo = left ? ul : ur;
    const double po = left ? pl : pr;
    const double co = left ? cl : cr;

    // 4. Star density and wave edges.
    const double rstar = std::max(ro + (pstar - po) / (co * co), c.smallr);
    const double cstar = std::max(std::sqrt(std::fabs(c.gamma * pstar / rstar)), c.smallc);
    double spout = co - sgnm * uo;
    double spin = cstar - sgnm * ustar;
    const double ushock = std::max(0.5 * (spin + spout), -sgnm * ustar);
    if (pstar >= po) spout = spin = ushock;

    // 5. Sample the face.
    double r, u, p;
    if (spout < 0.0) {
      r = ro, u = uo, p = po;
    } else if (spin >= 0.0) {
      r = rstar, u = ustar, p = pstar;
    } else {
      const double frac = spout / (spout - spin);
      r = frac * rstar + (1.0 - frac) * ro;
      u = frac * ustar + (1.0 - frac) * uo;
      p = frac * pstar + (1.0 - frac) * po;
    }

    // 6. Tangential velocities of the upwind side and the flux.
    const double v = left ? b.ql[kq_ut1][l] : b.qr[kq_ut1][l];
    const double w = left ? b.ql[kq_ut2][l] : b.qr[kq_ut2][l];
    sampled_flux(b, l, r, u, p, v, w, po / ro * c.entho, c.entho);
  }
}

}  // namespace korvel
