// Piecewise-linear method with characteristic tracing (PLMDE): face states
// from the waves of the normal direction that reach each face within half a
// time step, plus transverse terms of the other two directions.
// References: Colella & Woodward 1984, J. Comput. Phys. 54, 174 (section 4,
// characteristic tracing); Colella 1990, J. Comput. Phys. 87, 171; Saltzman
// 1994, J. Comput. Phys. 115, 153.
#include <algorithm>
#include <cmath>

#include "hydro/hydro_commons.hpp"
#include "hydro/unsplit.hpp"

namespace korvel {

// For each traced cell and grid lane, writes each direction's lower-face state into qp[d] and its
// upper-face state into qm[d]. Each is the cell state, plus the slope share of every wave that
// reaches that face within half a step, plus the transverse terms. Sound speeds must already be in
// cin, and unsplit has ctoprim fill them only for this scheme.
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
          // qin and cin sit one cell further out than dq, qp and qm, hence the +1 on their
          // indices.
          double q[nvar], s[3][nvar];
          for (int v = 0; v < nvar; ++v) {
            q[v] = b.qin[v][k + 1][j + 1][i + 1][l];
            for (int d = 0; d < 3; ++d) s[d][v] = b.dq[d][v][k][j][i][l];
          }
          const double r = q[kp_rho], u = q[kp_vx], v = q[kp_vy], w = q[kp_vz], p = q[kp_p];
          const double cc = b.cin[k + 1][j + 1][i + 1][l];
          const double csq = gamma * p / r;
          const double drx = s[0][kp_rho], dux = s[0][kp_vx], dvx = s[0][kp_vy], dwx = s[0][kp_vz], dpx = s[0][kp_p];
          const double dry = s[1][kp_rho], duy = s[1][kp_vx], dvy = s[1][kp_vy], dwy = s[1][kp_vz], dpy = s[1][kp_p];
          const double drz = s[2][kp_rho], duz = s[2][kp_vx], dvz = s[2][kp_vy], dwz = s[2][kp_vz], dpz = s[2][kp_p];

          // 1. Transverse terms of each direction (rho, u, v, w, p).
          double tr[3][nvar];
          // tr[d] keeps only the other two directions' terms of the primitive equations, so the
          // normal gradients enter solely through the characteristic part.
          tr[0][kp_rho] = -(v * dry + w * drz) - r * (dvy + dwz);
          tr[0][kp_vx] = -(v * duy + w * duz);
          tr[0][kp_vy] = -(v * dvy + w * dvz) - dpy / r;
          tr[0][kp_vz] = -(v * dwy + w * dwz) - dpz / r;
          tr[0][kp_p] = -(v * dpy + w * dpz) - gamma * p * (dvy + dwz);
          tr[1][kp_rho] = -(u * drx + w * drz) - r * (dux + dwz);
          tr[1][kp_vx] = -(u * dux + w * duz) - dpx / r;
          tr[1][kp_vy] = -(u * dvx + w * dvz);
          tr[1][kp_vz] = -(u * dwx + w * dwz) - dpz / r;
          tr[1][kp_p] = -(u * dpx + w * dpz) - gamma * p * (dux + dwz);
          tr[2][kp_rho] = -(u * drx + v * dry) - r * (dux + dvy);
          tr[2][kp_vx] = -(u * dux + v * duy) - dpx / r;
          tr[2][kp_vy] = -(u * dvx + v * dvy) - dpy / r;
          tr[2][kp_vz] = -(u * dwx + v * dwy);
          tr[2][kp_p] = -(u * dpx + v * dpy) - gamma * p * (dux + dvy);
          for (int d = 0; d < 3; ++d)
            for (int n = 0; n < nvar; ++n) tr[d][n] *= th;

          // 2. Characteristic part of each direction.
          for (int d = 0; d < 3; ++d) {
            const int ln = 1 + d;
            // Tangential columns: x faces take vy and vz, y faces take vx and vz, and z faces take
            // vx and vy.
            const int t1 = d == 0 ? kp_vy : kp_vx;
            const int t2 = d == 2 ? kp_vy : kp_vz;
            const double un = q[ln], dr = s[d][kp_rho], dun = s[d][ln], dp = s[d][kp_p];
            // A normal-velocity slope larger than three sound speeds traces both acoustic waves at
            // speed un; e.g. cc 1 and dun -4 give ccc 0. The amplitudes still use cc.
            const double ccc = 3.0 * cc < std::fabs(dun) ? 0.0 : cc;
            // Wave amplitudes of the slope: alphap + alpham is dp/csq and alphap - alpham is
            // r*dun/cc, which the pressure and velocity lines below invert.
            const double alphap = 0.5 * (r * dun / cc + dp / csq);
            const double alpham = 0.5 * (dp / csq - r * dun / cc);
            const double alpha0r = dr - dp / csq;
            const double ld = lam[d];
            // A wave moving away from the face adds nothing; one moving towards it adds its
            // amplitude times -0.5 or +0.5 times (1 - ld*|sp|). E.g. ld 0.5 and sp -0.4 give wlow
            // -0.4, sp 0.4 gives wup 0.4, and sp 0 counts only for the lower face.
            auto wlow = [ld](double sp) { return 0.5 * (-1.0 - (sp > 0.0 ? -1.0 : ld * sp)); };
            auto wup = [ld](double sp) { return 0.5 * (1.0 - (sp <= 0.0 ? 1.0 : ld * sp)); };
            for (int side = 0; side < 2; ++side) {
              const bool lower = side == 0;
              const double ap = (lower ? wlow(un + ccc) : wup(un + ccc)) * alphap;
              const double am = (lower ? wlow(un - ccc) : wup(un - ccc)) * alpham;
              // Entropy and shear waves move at un, so a0 weights both alpha0r and the tangential
              // slopes.
              const double a0 = lower ? wlow(un) : wup(un);
              auto& out = lower ? b.qp[d] : b.qm[d];
              out[kp_rho][k][j][i][l] = std::max(r + ap + am + a0 * alpha0r + tr[d][kp_rho], smallr);
              out[ln][k][j][i][l] = un + (ap - am) * cc / r + tr[d][ln];
              out[kp_p][k][j][i][l] = p + (ap + am) * csq + tr[d][kp_p];
              out[t1][k][j][i][l] = q[t1] + a0 * s[d][t1] + tr[d][t1];
              out[t2][k][j][i][l] = q[t2] + a0 * s[d][t2] + tr[d][t2];
            }
          }
        }
      }
}

// Artificial diffusion: each own face gains difmag times the negative part of its four corners'
// mean velocity divergence, times dt and the jump of the conserved state across the face.
// Expanding flow leaves the fluxes unchanged.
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
          // The 0.25 averages the four differences in each sum; e.g. vx = a*x makes each
          // difference a*dx, so the x part is a.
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
          // Face index i along d is corner plane i, while across d the face spans corners j and
          // j+1; e.g. d 0 takes corners (i, j+e1, k+e2).
          for (int m = 0; m < 4; ++m) {
            const int e1 = m & 1, e2 = m >> 1;
            ca[m][0] = i + (d == 0 ? 0 : e1);
            ca[m][1] = j + (d == 1 ? 0 : (d == 0 ? e1 : e2));
            ca[m][2] = k + (d == 2 ? 0 : e2);
          }
          for (int l = 0; l < ngrid; ++l) {
            double div1 = 0.0;
            for (int m = 0; m < 4; ++m) div1 += div[ca[m][2] - 1][ca[m][1] - 1][ca[m][0] - 1][l];
            // E.g. a corner mean of -2 with difmag 0.1 gives div1 -0.2, and any positive mean
            // gives 0.
            div1 = difmag * std::min(0.5 * 0.5 * div1, 0.0);
            // The jump is the cell above minus the cell below along d, so with div1 at most zero
            // the added flux runs down the gradient.
            for (int n = 0; n < nvar; ++n)
              b.flux[d][n][k - 1][j - 1][i - 1][l] +=
                  (b.uloc[n][k + 1][j + 1][i + 1][l] - b.uloc[n][k + 1 - k0][j + 1 - j0][i + 1 - i0][l]) * div1 * dt;
          }
        }
  }
}

// Adds to each own face's normal momentum flux, column 1+d only, the summed ploc of its two cells
// times gas_const::sixth and h[d]/dt.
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
