// Local Lax-Friedrichs (Rusanov) Riemann solver.
//
// F = (F_L + F_R - S_max (U_R - U_L)) / 2 with S_max the largest signal
// speed |u| + c of the two sides; the most diffusive of the solvers.
// References: Rusanov 1961, J. Comput. Math. Phys. USSR 1, 267; Toro,
// Riemann Solvers and Numerical Methods for Fluid Dynamics, 3rd ed.,
// Springer 2009, ch. 10.5.1.
#include <cmath>

#include "hydro/riemann_states.hpp"

namespace korvel {

void riemann_llf(RiemannBlock& b, int ngrid, const RiemannConsts c) {
  for (int l = 0; l < ngrid; ++l) {
    // 1. Largest signal speed from the floored sound speeds and raw velocities.
    const double rl = std::max(b.ql[kq_rho][l], c.smallr);
    const double pl = std::max(b.ql[kq_p][l], rl * c.smallp);
    const double rr = std::max(b.qr[kq_rho][l], c.smallr);
    const double pr = std::max(b.qr[kq_p][l], rr * c.smallp);
    const double cl = std::sqrt(c.gamma * pl / rl);
    const double cr = std::sqrt(c.gamma * pr / rr);
    const double cmax = std::max(cl + std::fabs(b.ql[kq_un][l]), cr + std::fabs(b.qr[kq_un][l]));

    // 2. Conservative states and physical fluxes of the raw face states.
    double ul[nf_face], fl[nf_face], ur[nf_face], fr[nf_face];
    face_state_and_flux(b.ql, l, c.entho, ul, fl);
    face_state_and_flux(b.qr, l, c.entho, ur, fr);

    // 3. Rusanov flux.
    for (int v = 0; v < nf_face; ++v) b.fg[v][l] = 0.5 * (fl[v] + fr[v] - cmax * (ur[v] - ul[v]));
  }
}

}  // namespace korvel
