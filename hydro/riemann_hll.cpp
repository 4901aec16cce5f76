// HLL Riemann solver (two waves, no contact).
//
// F = (S_R F_L - S_L F_R + S_L S_R (U_R - U_L)) / (S_R - S_L) with the
// Davis estimates S_L = min(u_L, u_R) - c_max, S_R = max(u_L, u_R) + c_max,
// clamped so that S_L <= 0 <= S_R (the upwind flux for supersonic faces).
// References: Harten, Lax & van Leer 1983, SIAM Review 25, 35; Davis 1988,
// SIAM J. Sci. Stat. Comput. 9, 445; Toro, Riemann Solvers and Numerical
// Methods for Fluid Dynamics, 3rd ed., Springer 2009, ch. 10.3.
#include <cmath>

#include "hydro/riemann_states.hpp"

namespace korvel {

void riemann_hll(RiemannBlock& b, int ngrid, const RiemannConsts c) {
  for (int l = 0; l < ngrid; ++l) {
    // 1. Wave speeds from the floored states.
    const double rl = std::max(b.ql[kq_rho][l], c.smallr);
    const double pl = std::max(b.ql[kq_p][l], rl * c.smallp);
    const double rr = std::max(b.qr[kq_rho][l], c.smallr);
    const double pr = std::max(b.qr[kq_p][l], rr * c.smallp);
    const double cfast = std::max(std::sqrt(c.gamma * pl / rl), std::sqrt(c.gamma * pr / rr));
    const double uln = b.ql[kq_un][l], urn = b.qr[kq_un][l];
    const double sl = std::min(std::min(uln, urn) - cfast, 0.0);
    const double sr = std::max(std::max(uln, urn) + cfast, 0.0);

    // 2. Conservative states and physical fluxes of the raw face states.
    double ul[nf_face], fl[nf_face], ur[nf_face], fr[nf_face];
    face_state_and_flux(b.ql, l, c.entho, ul, fl);
    face_state_and_flux(b.qr, l, c.entho, ur, fr);

    // 3. HLL flux.
    for (int v = 0; v < nf_face; ++v)
      b.fg[v][l] = (sr * fl[v] - sl * fr[v] + sr * sl * (ur[v] - ul[v])) / (sr - sl);
  }
}

}  // namespace korvel
