// MUSCL-Hancock predictor: the time derivatives of each traced cell's
// primitive state from the primitive equations, using all three slopes at
// once (unsplit). The face states, the cell's state extrapolated to a face
// with its limited slope and advanced by half a time step with these
// derivatives, are formed where the fluxes need them (muscl_face_state).
// References: van Leer 1984, SIAM J. Sci. Stat. Comput. 5, 1; Toro, Riemann
// Solvers and Numerical Methods for Fluid Dynamics, 3rd ed., Springer 2009,
// ch. 14.4 and 16; Colella 1990, J. Comput. Phys. 87, 171 (unsplit form).
#include "hydro/unsplit.hpp"

namespace korvel {

void trace3d(HydroBlock& b, int ngrid) {
  const double gamma = hydro_parameters.gamma;
  for (int k = 0; k <= 3; ++k)
    for (int j = 0; j <= 3; ++j)
      for (int i = 0; i <= 3; ++i) {
        if (!traced_cell(i, j, k)) continue;
        const double* r = b.qin[kp_rho][k + 1][j + 1][i + 1];
        const double* u = b.qin[kp_vx][k + 1][j + 1][i + 1];
        const double* v = b.qin[kp_vy][k + 1][j + 1][i + 1];
        const double* w = b.qin[kp_vz][k + 1][j + 1][i + 1];
        const double* p = b.qin[kp_p][k + 1][j + 1][i + 1];
        const double *drx = b.dq[0][kp_rho][k][j][i], *dux = b.dq[0][kp_vx][k][j][i], *dvx = b.dq[0][kp_vy][k][j][i],
                     *dwx = b.dq[0][kp_vz][k][j][i], *dpx = b.dq[0][kp_p][k][j][i];
        const double *dry = b.dq[1][kp_rho][k][j][i], *duy = b.dq[1][kp_vx][k][j][i], *dvy = b.dq[1][kp_vy][k][j][i],
                     *dwy = b.dq[1][kp_vz][k][j][i], *dpy = b.dq[1][kp_p][k][j][i];
        const double *drz = b.dq[2][kp_rho][k][j][i], *duz = b.dq[2][kp_vx][k][j][i], *dvz = b.dq[2][kp_vy][k][j][i],
                     *dwz = b.dq[2][kp_vz][k][j][i], *dpz = b.dq[2][kp_p][k][j][i];
        // Time derivatives of the primitive variables.
        double* sr = b.s0[kp_rho][k][j][i];
        double* sp = b.s0[kp_p][k][j][i];
        double* su = b.s0[kp_vx][k][j][i];
        double* sv = b.s0[kp_vy][k][j][i];
        double* sw = b.s0[kp_vz][k][j][i];
        for (int l = 0; l < ngrid; ++l) {
          const double divv = dux[l] + dvy[l] + dwz[l];
          sr[l] = -u[l] * drx[l] - v[l] * dry[l] - w[l] * drz[l] - divv * r[l];
          sp[l] = -u[l] * dpx[l] - v[l] * dpy[l] - w[l] * dpz[l] - divv * gamma * p[l];
          su[l] = -u[l] * dux[l] - v[l] * duy[l] - w[l] * duz[l] - dpx[l] / r[l];
          sv[l] = -u[l] * dvx[l] - v[l] * dvy[l] - w[l] * dvz[l] - dpy[l] / r[l];
          sw[l] = -u[l] * dwx[l] - v[l] * dwy[l] - w[l] * dwz[l] - dpz[l] / r[l];
        }
      }
}

}  // namespace korvel
