// Piecewise-linear method with characteristic tracing (PLMDE): face states
// from the waves of the normal direction that reach each face within half a
// time step, plus transverse terms of the other two directions.
// References: Colella & Woodward 1984, J. Comput. Phys. 54, 174 (section 4,
// characteristic tracing); Colella 1990, J. Comput. Phys. 87, 171; Saltzman
// 1994, J. Comput. Phys. 115, 153.
#include <algorithm>
#include <cmath>

#include "hydro/face_states.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/unsplit.hpp"

namespace korvel {

void tracexyz(HydroBlock& b, double dx, double dy, double dz, double dt, int ngrid) {
  const double gamma = hydro_parameters.gamma;
  const double smallr = hydro_parameters.smallr;
  const double dtdx = dt / dx, dtdy = dt / dy, dtdz = dt / dz;
  const double lam[3] = {dtdx, dtdy, dtdz};
  // Transverse terms carry half dt/dx in every direction.
  const double th = 0.5 * dtdx;
  for (int k = 0; k <= 3; ++k)
    for (int j = 0; j <= 3; ++j)
      for (int i = 0; i <= 3; ++i) {
        if (!traced_cell(i, j, k)) continue;
        for (int l = 0; l < ngrid; ++l) {
          double q[nvar], s[3][nvar], qp[3][nvar], qm[3][nvar];
          for (int v = 0; v < nvar; ++v) {
            q[v] = b.qin[v][k + 1][j + 1][i + 1][l];
            for (int d = 0; d < 3; ++d) s[d][v] = b.dq[d][v][k][j][i][l];
          }
          plmde_states(q, s, b.cin[k + 1][j + 1][i + 1][l], gamma, smallr, lam, th, qp, qm);
          for (int d = 0; d < 3; ++d)
            for (int v = 0; v < nvar; ++v) {
              b.qp[d][v][k][j][i][l] = qp[d][v];
              b.qm[d][v][k][j][i][l] = qm[d][v];
            }
        }
      }
}

void consup(HydroBlock& b, double dx, double dy, double dz, double dt, int ngrid) {
  const double difmag = hydro_parameters.difmag;
  // Velocity divergence at the corners 1..3: corner (i,j,k) is shared by
  // the cells i-1..i, j-1..j, k-1..k.
  double div[3][3][3][nvector];
  auto q = [&](int v, int i, int j, int k) { return b.qin[v][k + 1][j + 1][i + 1]; };
  for (int k = 1; k <= 3; ++k)
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i)
        for (int l = 0; l < ngrid; ++l) {
          double sx = 0.0, sy = 0.0, sz = 0.0;
          for (int b2 = 0; b2 <= 1; ++b2)
            for (int a2 = 0; a2 <= 1; ++a2) {
              sx += q(kp_vx, i, j - a2, k - b2)[l] - q(kp_vx, i - 1, j - a2, k - b2)[l];
              sy += q(kp_vy, i - a2, j, k - b2)[l] - q(kp_vy, i - a2, j - 1, k - b2)[l];
              sz += q(kp_vz, i - a2, j - b2, k)[l] - q(kp_vz, i - a2, j - b2, k - 1)[l];
            }
          div[k - 1][j - 1][i - 1][l] = 0.25 / dx * sx + 0.25 / dy * sy + 0.25 / dz * sz;
        }
  // Diffusive flux of converging flow on every face of the own cells.
  for (int d = 0; d < 3; ++d) {
    const int i0 = d == 0, j0 = d == 1, k0 = d == 2;
    for (int k = 1; k <= 2 + k0; ++k)
      for (int j = 1; j <= 2 + j0; ++j)
        for (int i = 1; i <= 2 + i0; ++i) {
          // The face's four corners: the two indices across d take +0 and +1.
          int ca[4][3];
          for (int m = 0; m < 4; ++m) {
            const int e1 = m & 1, e2 = m >> 1;
            ca[m][0] = i + (d == 0 ? 0 : e1);
            ca[m][1] = j + (d == 1 ? 0 : (d == 0 ? e1 : e2));
            ca[m][2] = k + (d == 2 ? 0 : e2);
          }
          for (int l = 0; l < ngrid; ++l) {
            double div1 = 0.0;
            for (int m = 0; m < 4; ++m) div1 += div[ca[m][2] - 1][ca[m][1] - 1][ca[m][0] - 1][l];
            div1 = difmag * std::min(0.5 * 0.5 * div1, 0.0);
            for (int n = 0; n < nvar; ++n)
              b.flux[d][n][k - 1][j - 1][i - 1][l] +=
                  (b.uloc[n][k + 1][j + 1][i + 1][l] - b.uloc[n][k + 1 - k0][j + 1 - j0][i + 1 - i0][l]) * div1 * dt;
          }
        }
  }
}

void stellar_momentum(HydroBlock& b, double dx, double dy, double dz, double dt, int ngrid) {
  const double h[3] = {dx, dy, dz};
  for (int d = 0; d < 3; ++d) {
    const int i0 = d == 0, j0 = d == 1, k0 = d == 2;
    for (int k = 1; k <= 2 + k0; ++k)
      for (int j = 1; j <= 2 + j0; ++j)
        for (int i = 1; i <= 2 + i0; ++i)
          for (int l = 0; l < ngrid; ++l)
            b.flux[d][1 + d][k - 1][j - 1][i - 1][l] +=
                (b.ploc[k + 1 - k0][j + 1 - j0][i + 1 - i0][l] + b.ploc[k + 1][j + 1][i + 1][l]) * gas_const::sixth *
                h[d] / dt;
  }
}

}  // namespace korvel
