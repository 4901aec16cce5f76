// Limited slopes of the primitive variables for the second-order schemes.
//
// Undivided slopes (change across one cell) with the limiters: minmod (Roe
// 1986), monotonised central (van Leer 1977, J. Comput. Phys. 23, 276), van
// Leer's harmonic mean (van Leer 1974, J. Comput. Phys. 14, 361), the
// generalised minmod with parameter theta (Kurganov & Tadmor 2000, J.
// Comput. Phys. 160, 241) and a multidimensional limiter that keeps the
// reconstruction inside the range of the 27 surrounding cells (Barth &
// Jespersen 1989, AIAA paper 89-0366). See also Toro 2009, ch. 13-14.
#include <algorithm>
#include <cmath>

#include "hydro/unsplit.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

namespace {

inline double sgn1(double x) { return std::copysign(1.0, x); }

// One-direction limiters, chosen at compile time.
template <int Type>
inline double limit(double dlft, double drgt) {
  if constexpr (Type == 1) {
    // Written as selects of values all computed, so the loop needs no masks
    // depending on each other.
    const double lo = std::min(dlft, drgt), hi = std::max(dlft, drgt);
    const double same_sign = dlft > 0.0 ? lo : hi;
    return dlft * drgt <= 0.0 ? 0.0 : same_sign;
  } else if constexpr (Type == 2) {
    const double dl = 2.0 * dlft, dr = 2.0 * drgt;
    const double dcen = 0.5 * (dl + dr) / 2.0;
    const double dlim = dl * dr <= 0.0 ? 0.0 : std::min(std::fabs(dl), std::fabs(dr));
    return sgn1(dcen) * std::min(dlim, std::fabs(dcen));
  } else if constexpr (Type == 7) {
    return dlft * drgt <= 0.0 ? 0.0 : 2.0 * dlft * drgt / (dlft + drgt);
  } else {  // 8
    const double dcen = 0.5 * (dlft + drgt);
    const double dlim =
        dlft * drgt <= 0.0 ? 0.0 : std::min(slope_theta * std::fabs(dlft), slope_theta * std::fabs(drgt));
    return sgn1(dcen) * std::min(dlim, std::fabs(dcen));
  }
}

// The traced cells of a row (j, k) run from i = ilo to ihi: all four where
// j and k are inside the grid, the two inner ones where one of them is
// outside, none where both are.
template <int Type>
void slopes_1d(HydroBlock& b, int ngrid) {
  auto outside = [](int m) { return m == 0 || m == 3; };
  for (int d = 0; d < 3; ++d) {
    const int i0 = d == 0, j0 = d == 1, k0 = d == 2;
    for (int v = 0; v < nvar; ++v)
      for (int k = 0; k <= 3; ++k)
        for (int j = 0; j <= 3; ++j) {
          const int nout = outside(j) + outside(k);
          if (nout == 2) continue;
          const int ilo = nout == 0 ? 0 : 1, ihi = nout == 0 ? 3 : 2;
          // A full block holds the row's cells side by side: one loop.
          const int nrow = ngrid == nvector ? 1 : ihi - ilo + 1;
          const int len = ngrid == nvector ? (ihi - ilo + 1) * nvector : ngrid;
          // Flat views of the variable's stencil and slope arrays.
          const double* q = reinterpret_cast<const double*>(&b.qin[v]);
          double* dq = reinterpret_cast<double*>(&b.dq[d][v]);
          auto at = [](int kk, int jj, int ii, int n) { return ((kk * n + jj) * n + ii) * nvector; };
          for (int r = 0; r < nrow; ++r) {
            const int i = ilo + r;
            const double* qc = q + at(k + 1, j + 1, i + 1, ns_cell);
            const double* qlo = q + at(k + 1 - k0, j + 1 - j0, i + 1 - i0, ns_cell);
            const double* qhi = q + at(k + 1 + k0, j + 1 + j0, i + 1 + i0, ns_cell);
            double* out = dq + at(k, j, i, 4);
            for (int l = 0; l < len; ++l) out[l] = limit<Type>(qc[l] - qlo[l], qhi[l] - qc[l]);
          }
        }
  }
}

// Multidimensional limiter: central slopes scaled so that the reconstruction
// stays within the extrema of the 3x3x3 neighbourhood.
void slopes_multid(HydroBlock& b, int ngrid) {
  for (int v = 0; v < nvar; ++v)
    for (int k = 0; k <= 3; ++k)
      for (int j = 0; j <= 3; ++j)
        for (int i = 0; i <= 3; ++i) {
          if (!traced_cell(i, j, k)) continue;
          const double* qc = b.qin[v][k + 1][j + 1][i + 1];
          double vmin[nvector], vmax[nvector];
          for (int l = 0; l < ngrid; ++l) vmin[l] = vmax[l] = 0.0;
          for (int dk = -1; dk <= 1; ++dk)
            for (int dj = -1; dj <= 1; ++dj)
              for (int di = -1; di <= 1; ++di) {
                const double* qn = b.qin[v][k + 1 + dk][j + 1 + dj][i + 1 + di];
                for (int l = 0; l < ngrid; ++l) {
                  const double dd = qn[l] - qc[l];
                  vmin[l] = std::min(vmin[l], dd);
                  vmax[l] = std::max(vmax[l], dd);
                }
              }
          const double* xm = b.qin[v][k + 1][j + 1][i];
          const double* xp = b.qin[v][k + 1][j + 1][i + 2];
          const double* ym = b.qin[v][k + 1][j][i + 1];
          const double* yp = b.qin[v][k + 1][j + 2][i + 1];
          const double* zm = b.qin[v][k][j + 1][i + 1];
          const double* zp = b.qin[v][k + 2][j + 1][i + 1];
          for (int l = 0; l < ngrid; ++l) {
            const double dfx = 0.5 * (xp[l] - xm[l]);
            const double dfy = 0.5 * (yp[l] - ym[l]);
            const double dfz = 0.5 * (zp[l] - zm[l]);
            const double dff = 0.5 * (std::fabs(dfx) + std::fabs(dfy) + std::fabs(dfz));
            const double slop = dff > 0.0 ? std::min(1.0, std::min(std::fabs(vmin[l]), std::fabs(vmax[l])) / dff) : 1.0;
            b.dq[0][v][k][j][i][l] = slop * dfx;
            b.dq[1][v][k][j][i][l] = slop * dfy;
            b.dq[2][v][k][j][i][l] = slop * dfz;
          }
        }
}

}  // namespace

bool slope_type_valid(int t) { return t == 0 || t == 1 || t == 2 || t == 3 || t == 7 || t == 8; }

void uslope(HydroBlock& b, int slope_type, double dx, double dt, int ngrid) {
  switch (slope_type) {
    case 0:
      for (int d = 0; d < 3; ++d)
        for (int v = 0; v < nvar; ++v)
          for (int k = 0; k <= 3; ++k)
            for (int j = 0; j <= 3; ++j)
              for (int i = 0; i <= 3; ++i)
                for (int l = 0; l < ngrid; ++l) b.dq[d][v][k][j][i][l] = 0.0;
      break;
    case 1: slopes_1d<1>(b, ngrid); break;
    case 2: slopes_1d<2>(b, ngrid); break;
    case 3: slopes_multid(b, ngrid); break;
    case 7: slopes_1d<7>(b, ngrid); break;
    case 8: slopes_1d<8>(b, ngrid); break;
    default:
      log_all(free_line("Unknown slope type", dx, dt));
      abort_run();
  }
}

}  // namespace korvel
