// MUSCL-Hancock predictor: face states of each cell at the half time step.
//
// The cell's primitive state is extrapolated to each face with its limited
// slopes and advanced by half a time step with the primitive equations,
// using all three slopes at once (unsplit).
// References: van Leer 1984, SIAM J. Sci. Stat. Comput. 5, 1; Toro, Riemann
// Solvers and Numerical Methods for Fluid Dynamics, 3rd ed., Springer 2009,
// ch. 14.4 and 16; Colella 1990, J. Comput. Phys. 87, 171 (unsplit form).
#include "hydro/unsplit.hpp"

namespace korvel {

void trace3d(HydroBlock& b, double dx, double dy, double dz, double dt, int ngrid) {
  const double gamma = hydro_parameters.gamma;
  const double smallr = hydro_parameters.smallr;
  const double dtd[3] = {dt / dx, dt / dy, dt / dz};
  alignas(64) double s0[nvar][nvector];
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
        // 1-5. Time derivatives of the primitive variables.
        for (int l = 0; l < ngrid; ++l) {
          const double divv = dux[l] + dvy[l] + dwz[l];
          s0[kp_rho][l] = -u[l] * drx[l] - v[l] * dry[l] - w[l] * drz[l] - divv * r[l];
          s0[kp_p][l] = -u[l] * dpx[l] - v[l] * dpy[l] - w[l] * dpz[l] - divv * gamma * p[l];
          s0[kp_vx][l] = -u[l] * dux[l] - v[l] * duy[l] - w[l] * duz[l] - dpx[l] / r[l];
          s0[kp_vy][l] = -u[l] * dvx[l] - v[l] * dvy[l] - w[l] * dvz[l] - dpy[l] / r[l];
          s0[kp_vz][l] = -u[l] * dwx[l] - v[l] * dwy[l] - w[l] * dwz[l] - dpz[l] / r[l];
        }
        // 6-7. Face states of the three directions; a predicted density
        // below smallr falls back to the cell's.
        for (int d = 0; d < 3; ++d) {
          for (int n = 0; n < nvar; ++n) {
            const double* q = b.qin[n][k + 1][j + 1][i + 1];
            const double* sl = b.dq[d][n][k][j][i];
            double* qp = b.qp[d][n][k][j][i];
            double* qm = b.qm[d][n][k][j][i];
            for (int l = 0; l < ngrid; ++l) {
              const double half_slope = 0.5 * sl[l];
              const double pred = s0[n][l] * dtd[d] * 0.5;
              qp[l] = q[l] - half_slope + pred;
              qm[l] = q[l] + half_slope + pred;
            }
          }
          double* qpr = b.qp[d][kp_rho][k][j][i];
          double* qmr = b.qm[d][kp_rho][k][j][i];
          for (int l = 0; l < ngrid; ++l) {
            qpr[l] = qpr[l] < smallr ? r[l] : qpr[l];
            qmr[l] = qmr[l] < smallr ? r[l] : qmr[l];
          }
        }
      }
}

}  // namespace korvel
