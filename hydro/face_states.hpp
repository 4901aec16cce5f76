// Per-cell pieces of the second-order schemes shared by the block kernel
// (unsplit) and the level-patch kernel (godunov_patch): the slope limiters
// and the face states of MUSCL-Hancock and of characteristic tracing. Each
// works on rows of cells gathered into fixed-size arrays, so both kernels do
// the same floating-point operations in the same order.
// References: as in uslope.cpp, trace3d.cpp and tracexyz.cpp.
#pragma once

#include <algorithm>
#include <cmath>

#include "hydro/unsplit.hpp"

namespace korvel {

// One-direction limited slope from the left and right differences, the
// limiter chosen at compile time: 1 minmod, 2 monotonised central, 7 van
// Leer, 8 generalised minmod.
template <int Type>
inline double limited_slope(double dlft, double drgt) {
  if constexpr (Type == 1) {
    // Selects rather than an early return, so the loops vectorise.
    const double dlim = dlft > 0.0 ? std::min(dlft, drgt) : std::max(dlft, drgt);
    return dlft * drgt <= 0.0 ? 0.0 : dlim;
  } else if constexpr (Type == 2) {
    const double dl = 2.0 * dlft, dr = 2.0 * drgt;
    const double dcen = 0.5 * (dl + dr) / 2.0;
    const double dlim = dl * dr <= 0.0 ? 0.0 : std::min(std::fabs(dl), std::fabs(dr));
    return std::copysign(1.0, dcen) * std::min(dlim, std::fabs(dcen));
  } else if constexpr (Type == 7) {
    return dlft * drgt <= 0.0 ? 0.0 : 2.0 * dlft * drgt / (dlft + drgt);
  } else {  // 8
    const double dcen = 0.5 * (dlft + drgt);
    const double dlim =
        dlft * drgt <= 0.0 ? 0.0 : std::min(slope_theta * std::fabs(dlft), slope_theta * std::fabs(drgt));
    return std::copysign(1.0, dcen) * std::min(dlim, std::fabs(dcen));
  }
}

// MUSCL-Hancock face states of n cells: q[v][l] the primitive state,
// dq[d][v][l] the slopes along d; qp (lower face) and qm (upper face) per
// direction, advanced half a step with dtd[d] = dt/dx_d. A predicted density
// below smallr falls back to the cell's.
inline void muscl_hancock_states(const double (&q)[nvar][nvector], const double (&dq)[3][nvar][nvector],
                                 double (&qp)[3][nvar][nvector], double (&qm)[3][nvar][nvector], int n,
                                 double gamma, double smallr, const double (&dtd)[3]) {
  alignas(64) double s0[nvar][nvector];
  const double* r = q[kp_rho];
  const double* u = q[kp_vx];
  const double* v = q[kp_vy];
  const double* w = q[kp_vz];
  const double* p = q[kp_p];
  const double *drx = dq[0][kp_rho], *dux = dq[0][kp_vx], *dvx = dq[0][kp_vy], *dwx = dq[0][kp_vz],
               *dpx = dq[0][kp_p];
  const double *dry = dq[1][kp_rho], *duy = dq[1][kp_vx], *dvy = dq[1][kp_vy], *dwy = dq[1][kp_vz],
               *dpy = dq[1][kp_p];
  const double *drz = dq[2][kp_rho], *duz = dq[2][kp_vx], *dvz = dq[2][kp_vy], *dwz = dq[2][kp_vz],
               *dpz = dq[2][kp_p];
  // 1-5. Time derivatives of the primitive variables.
  for (int l = 0; l < n; ++l) {
    const double divv = dux[l] + dvy[l] + dwz[l];
    s0[kp_rho][l] = -u[l] * drx[l] - v[l] * dry[l] - w[l] * drz[l] - divv * r[l];
    s0[kp_p][l] = -u[l] * dpx[l] - v[l] * dpy[l] - w[l] * dpz[l] - divv * gamma * p[l];
    s0[kp_vx][l] = -u[l] * dux[l] - v[l] * duy[l] - w[l] * duz[l] - dpx[l] / r[l];
    s0[kp_vy][l] = -u[l] * dvx[l] - v[l] * dvy[l] - w[l] * dvz[l] - dpy[l] / r[l];
    s0[kp_vz][l] = -u[l] * dwx[l] - v[l] * dwy[l] - w[l] * dwz[l] - dpz[l] / r[l];
  }
  // 6-7. Face states of the three directions.
  for (int d = 0; d < 3; ++d) {
    for (int m = 0; m < nvar; ++m)
      for (int l = 0; l < n; ++l) {
        const double half_slope = 0.5 * dq[d][m][l];
        const double pred = s0[m][l] * dtd[d] * 0.5;
        qp[d][m][l] = q[m][l] - half_slope + pred;
        qm[d][m][l] = q[m][l] + half_slope + pred;
      }
    for (int l = 0; l < n; ++l) {
      qp[d][kp_rho][l] = qp[d][kp_rho][l] < smallr ? r[l] : qp[d][kp_rho][l];
      qm[d][kp_rho][l] = qm[d][kp_rho][l] < smallr ? r[l] : qm[d][kp_rho][l];
    }
  }
}

// Characteristic-tracing (PLMDE) face states of one cell: q its primitive
// state, s[d] its slopes along d, cc its sound speed, lam[d] = dt/dx_d and
// th half dt/dx of the transverse terms; qp (lower face) and qm (upper face).
inline void plmde_states(const double (&q)[nvar], const double (&s)[3][nvar], double cc, double gamma,
                         double smallr, const double (&lam)[3], double th, double (&qp)[3][nvar],
                         double (&qm)[3][nvar]) {
  const double r = q[kp_rho], u = q[kp_vx], v = q[kp_vy], w = q[kp_vz], p = q[kp_p];
  const double csq = gamma * p / r;
  const double drx = s[0][kp_rho], dux = s[0][kp_vx], dvx = s[0][kp_vy], dwx = s[0][kp_vz], dpx = s[0][kp_p];
  const double dry = s[1][kp_rho], duy = s[1][kp_vx], dvy = s[1][kp_vy], dwy = s[1][kp_vz], dpy = s[1][kp_p];
  const double drz = s[2][kp_rho], duz = s[2][kp_vx], dvz = s[2][kp_vy], dwz = s[2][kp_vz], dpz = s[2][kp_p];

  // 1. Transverse terms of each direction (rho, u, v, w, p).
  double tr[3][nvar];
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
    const int t1 = d == 0 ? kp_vy : kp_vx;
    const int t2 = d == 2 ? kp_vy : kp_vz;
    const double un = q[ln], dr = s[d][kp_rho], dun = s[d][ln], dp = s[d][kp_p];
    const double ccc = 3.0 * cc < std::fabs(dun) ? 0.0 : cc;
    const double alphap = 0.5 * (r * dun / cc + dp / csq);
    const double alpham = 0.5 * (dp / csq - r * dun / cc);
    const double alpha0r = dr - dp / csq;
    const double ld = lam[d];
    auto wlow = [ld](double sp) { return 0.5 * (-1.0 - (sp > 0.0 ? -1.0 : ld * sp)); };
    auto wup = [ld](double sp) { return 0.5 * (1.0 - (sp <= 0.0 ? 1.0 : ld * sp)); };
    for (int side = 0; side < 2; ++side) {
      const bool lower = side == 0;
      const double ap = (lower ? wlow(un + ccc) : wup(un + ccc)) * alphap;
      const double am = (lower ? wlow(un - ccc) : wup(un - ccc)) * alpham;
      const double a0 = lower ? wlow(un) : wup(un);
      double(&out)[nvar] = lower ? qp[d] : qm[d];
      out[kp_rho] = std::max(r + ap + am + a0 * alpha0r + tr[d][kp_rho], smallr);
      out[ln] = un + (ap - am) * cc / r + tr[d][ln];
      out[kp_p] = p + (ap + am) * csq + tr[d][kp_p];
      out[t1] = q[t1] + a0 * s[d][t1] + tr[d][t1];
      out[t2] = q[t2] + a0 * s[d][t2] + tr[d][t2];
    }
  }
}

}  // namespace korvel
