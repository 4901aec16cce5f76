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
  for (int k = 0; k <= 3; ++k)
    for (int j = 0; j <= 3; ++j)
      for (int i = 0; i <= 3; ++i) {
        if (!traced_cell(i, j, k)) continue;
        const double* q[nvar];
        const double* s[3][nvar];
        for (int v = 0; v < nvar; ++v) {
          q[v] = b.qin[v][k + 1][j + 1][i + 1];
          for (int d = 0; d < 3; ++d) s[d][v] = b.dq[d][v][k][j][i];
        }
        for (int l = 0; l < ngrid; ++l) {
          const double r = q[kp_rho][l], u = q[kp_vx][l], v = q[kp_vy][l], w = q[kp_vz][l], p = q[kp_p][l];
          const double drx = s[0][kp_rho][l], dux = s[0][kp_vx][l], dvx = s[0][kp_vy][l], dwx = s[0][kp_vz][l],
                       dpx = s[0][kp_p][l];
          const double dry = s[1][kp_rho][l], duy = s[1][kp_vx][l], dvy = s[1][kp_vy][l], dwy = s[1][kp_vz][l],
                       dpy = s[1][kp_p][l];
          const double drz = s[2][kp_rho][l], duz = s[2][kp_vx][l], dvz = s[2][kp_vy][l], dwz = s[2][kp_vz][l],
                       dpz = s[2][kp_p][l];
          // 1-5. Time derivatives of the primitive variables.
          double s0[nvar];
          s0[kp_rho] = -u * drx - v * dry - w * drz - (dux + dvy + dwz) * r;
          s0[kp_p] = -u * dpx - v * dpy - w * dpz - (dux + dvy + dwz) * gamma * p;
          s0[kp_vx] = -u * dux - v * duy - w * duz - dpx / r;
          s0[kp_vy] = -u * dvx - v * dvy - w * dvz - dpy / r;
          s0[kp_vz] = -u * dwx - v * dwy - w * dwz - dpz / r;
          // 6-7. Face states of the three directions.
          for (int d = 0; d < 3; ++d) {
            for (int n = 0; n < nvar; ++n) {
              const double half_slope = 0.5 * s[d][n][l];
              const double pred = s0[n] * dtd[d] * 0.5;
              b.qp[d][n][k][j][i][l] = q[n][l] - half_slope + pred;
              b.qm[d][n][k][j][i][l] = q[n][l] + half_slope + pred;
            }
            if (b.qp[d][kp_rho][k][j][i][l] < smallr) b.qp[d][kp_rho][k][j][i][l] = r;
            if (b.qm[d][kp_rho][k][j][i][l] < smallr) b.qm[d][kp_rho][k][j][i][l] = r;
          }
        }
      }
}

}  // namespace korvel
