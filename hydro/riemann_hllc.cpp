// HLLC Riemann solver (two acoustic waves and the contact).
//
// Davis wave-speed estimates, the contact speed and star pressure from the
// Rankine-Hugoniot conditions across the outer waves, and the flux of the
// state on the face among the four (left, left star, right star, right).
// References: Toro, Spruce & Speares 1994, Shock Waves 4, 25; Batten et al.
// 1997, SIAM J. Sci. Comput. 18, 1553; Toro, Riemann Solvers and Numerical
// Methods for Fluid Dynamics, 3rd ed., Springer 2009, ch. 10.4.
#include <cmath>

#include "hydro/riemann.hpp"

namespace korvel {

void riemann_hllc(RiemannBlock& b, int ngrid, const RiemannConsts c) {
  const double smallc2 = c.smallc * c.smallc;
  for (int l = 0; l < ngrid; ++l) {
    // 1. Floored states and their energies (thermal and total).
    const double rl = std::max(b.ql[kq_rho][l], c.smallr);
    const double ul = b.ql[kq_un][l];
    const double pl = std::max(b.ql[kq_p][l], rl * c.smallp);
    const double vl = b.ql[kq_ut1][l], wl = b.ql[kq_ut2][l];
    const double rr = std::max(b.qr[kq_rho][l], c.smallr);
    const double ur = b.qr[kq_un][l];
    const double pr = std::max(b.qr[kq_p][l], rr * c.smallp);
    const double vr = b.qr[kq_ut1][l], wr = b.qr[kq_ut2][l];
    const double el = pl * c.entho;
    const double etotl = el + 0.5 * rl * (ul * ul + vl * vl + wl * wl);
    const double er = pr * c.entho;
    const double etotr = er + 0.5 * rr * (ur * ur + vr * vr + wr * wr);

    // 2. Davis estimates of the outer wave speeds.
    const double cfastl = std::sqrt(std::max(c.gamma * pl / rl, smallc2));
    const double cfastr = std::sqrt(std::max(c.gamma * pr / rr, smallc2));
    const double cfast = std::max(cfastl, cfastr);
    const double sl = std::min(ul, ur) - cfast;
    const double sr = std::max(ul, ur) + cfast;

    // 3. Contact speed and star pressure.
    const double rcl = rl * (ul - sl);
    const double rcr = rr * (sr - ur);
    const double ustar = (rcl * ul + rcr * ur + (pl - pr)) / (rcl + rcr);
    const double ptotstar = (rcr * pl + rcl * pr + rcl * rcr * (ul - ur)) / (rcl + rcr);

    // 4. Star states on both sides of the contact.
    const double rstarl = rl * (sl - ul) / (sl - ustar);
    const double etotstarl = ((sl - ul) * etotl - pl * ul + ptotstar * ustar) / (sl - ustar);
    const double estarl = el * (sl - ul) / (sl - ustar);
    const double rstarr = rr * (sr - ur) / (sr - ustar);
    const double etotstarr = ((sr - ur) * etotr - pr * ur + ptotstar * ustar) / (sr - ustar);
    const double estarr = er * (sr - ur) / (sr - ustar);

    // 5. The state on the face, tested in the order left, left star, right
    // star, right (selects rather than branches, so the loop vectorises).
    const bool lft = sl > 0.0;
    const bool lstar = !lft & (ustar > 0.0);
    const bool rstar = !lft & !lstar & (sr > 0.0);
    const double ro = lft ? rl : lstar ? rstarl : rstar ? rstarr : rr;
    const double uo = lft ? ul : (lstar | rstar) ? ustar : ur;
    const double ptoto = lft ? pl : (lstar | rstar) ? ptotstar : pr;
    const double etoto = lft ? etotl : lstar ? etotstarl : rstar ? etotstarr : etotr;
    const double eo = lft ? el : lstar ? estarl : rstar ? estarr : er;

    // 6. Its flux; tangential velocities are upwinded by the contact.
    const double mass = ro * uo;
    b.fg[kf_mass][l] = mass;
    b.fg[kf_mom][l] = mass * uo + ptoto;
    b.fg[kf_ener][l] = (etoto + ptoto) * uo;
    b.fg[kf_mt1][l] = mass * (ustar > 0.0 ? vl : vr);
    b.fg[kf_mt2][l] = mass * (ustar > 0.0 ? wl : wr);
    b.fg[kf_eint][l] = uo * eo;
  }
}

}  // namespace korvel
