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

namespace {

using CellCols = double[nvar][4][4][4][nvector];

// The state of cell (i, j, k) at its lower (Side -1) or upper (Side +1)
// face along one direction at the half step, from its slopes sl along that
// direction and its time derivatives s0.
template <int Side>
inline void face_state(const double (&qin)[nvar][ns_cell][ns_cell][ns_cell][nvector], const CellCols& sl,
                       const double (&s0)[nvar][nvector], CellCols& out, double dtd, double smallr, int k, int j, int i,
                       int ngrid) {
  auto one = [&]<bool Rho>(int n) {
    const double* q = qin[n][k + 1][j + 1][i + 1];
    const double* s = sl[n][k][j][i];
    const double* t = s0[n];
    double* o = out[n][k][j][i];
    for (int l = 0; l < ngrid; ++l) {
      const double half_slope = 0.5 * s[l];
      const double pred = t[l] * dtd * 0.5;
      const double face = Side < 0 ? q[l] - half_slope + pred : q[l] + half_slope + pred;
      // A predicted density below smallr falls back to the cell's.
      if constexpr (Rho) o[l] = face < smallr ? q[l] : face;
      else o[l] = face;
    }
  };
  one.template operator()<true>(kp_rho);
  for (int n = 1; n < nvar; ++n) one.template operator()<false>(n);
}

}  // namespace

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
        // 6-7. Face states of the three directions, only those a flux of
        // the block reads: along d, the lower face of cells 1..3 and the
        // upper face of cells 0..2, both with the other two indices in 1..2.
        const int ijk[3] = {i, j, k};
        for (int d = 0; d < 3; ++d) {
          const int a = ijk[d], o1 = ijk[(d + 1) % 3], o2 = ijk[(d + 2) % 3];
          if (o1 < 1 || o1 > 2 || o2 < 1 || o2 > 2) continue;
          if (a >= 1) face_state<-1>(b.qin, b.dq[d], s0, b.qp[d], dtd[d], smallr, k, j, i, ngrid);
          if (a <= 2) face_state<1>(b.qin, b.dq[d], s0, b.qm[d], dtd[d], smallr, k, j, i, ngrid);
        }
      }
}

}  // namespace korvel
