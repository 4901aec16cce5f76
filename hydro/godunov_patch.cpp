// Level-patch Godunov kernel: the unsplit MUSCL-Hancock (or PLMDE) scheme of
// unsplit.cpp on a patch of many grids, each cell converted, limited and
// traced once and each face solved once.
// References: van Leer 1979, J. Comput. Phys. 32, 101; Colella 1990, J.
// Comput. Phys. 87, 171; Toro, Riemann Solvers and Numerical Methods for
// Fluid Dynamics, 3rd ed., Springer 2009, ch. 14 and 16; Berger & Colella
// 1989, J. Comput. Phys. 82, 64 (refluxing).
#include "hydro/godunov_patch.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/nbors_utils.hpp"
#include "hydro/face_states.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/interpol_hydro.hpp"
#include "poisson/poisson_commons.hpp"

namespace korvel {

namespace {

// Work arrays only grow: resizing a vector up again within its capacity
// would zero the new part at every patch.
template <class T>
void grow(std::vector<T>& v, std::size_t n) {
  if (v.size() < n) v.resize(n);
}

GodunovPatch& patch_work() {
  auto& hc = hydro_commons;
  if (!hc.patch) hc.patch = std::make_shared<GodunovPatch>();
  return *hc.patch;
}

// Child 0..7 with coordinate a along axis d and b1, b2 along the two other
// axes (lower axis first).
constexpr int child_at(int d, int a, int b1, int b2) {
  return d == 0 ? a + 2 * b1 + 4 * b2 : d == 1 ? b1 + 2 * a + 4 * b2 : b1 + 2 * b2 + 4 * a;
}

// The 19 slots of a 3x3x3 father neighbourhood without its corners (slot
// i1 + 3 j1 + 9 k1), the children of a face slot next to the middle grid,
// and the face-adjacent slot pairs (lower, upper, axis).
struct CubeTables {
  int slot[19];
  std::uint8_t face_mask[27];
  struct Pair {
    int lo, hi, d;
  } pair[30];
  int npair;
};
constexpr CubeTables make_cube_tables() {
  CubeTables t{};
  auto kept = [](int i1, int j1, int k1) { return i1 == 1 || j1 == 1 || k1 == 1; };
  int ns = 0, np = 0;
  for (int q = 0; q < 27; ++q) {
    const int c3[3] = {q % 3, (q / 3) % 3, q / 9};
    t.face_mask[q] = 0;
    if (!kept(c3[0], c3[1], c3[2])) continue;
    t.slot[ns++] = q;
    const int off = (c3[0] != 1) + (c3[1] != 1) + (c3[2] != 1);
    if (off == 1) {
      const int d = c3[0] != 1 ? 0 : c3[1] != 1 ? 1 : 2;
      const int side = c3[d] == 0 ? 1 : 0;  // lower neighbour: its upper children
      for (int c = 0; c < 8; ++c)
        if (((c >> d) & 1) == side) t.face_mask[q] = std::uint8_t(t.face_mask[q] | (1u << c));
    }
    for (int d = 0; d < 3; ++d) {
      if (c3[d] == 2) continue;
      int u3[3] = {c3[0], c3[1], c3[2]};
      ++u3[d];
      if (!kept(u3[0], u3[1], u3[2])) continue;
      t.pair[np++] = {q, u3[0] + 3 * u3[1] + 9 * u3[2], d};
    }
  }
  t.npair = np;
  return t;
}
constexpr CubeTables cube_tables = make_cube_tables();
static_assert(cube_tables.npair == 30);

// 1. The positions of a patch: its own grids (given), their 3x3x3 father
// neighbourhoods without the corners, the face neighbours between them, and
// which children of the neighbours the own grids' faces need.
void build_positions(GodunovPatch& P, const std::int32_t* own, int nown, int ilevel) {
  const auto& a = amr_commons;
  const std::size_t ncell = std::size_t(a.ncoarse) + std::size_t(twotondim) * amr_parameters.ngridmax + 1;
  if (P.slot_of.size() < ncell) P.slot_of.resize(ncell, -1);
  P.key.clear();
  P.grid.clear();
  P.nb.clear();
  P.need.clear();
  auto add = [&](std::int32_t key, std::int32_t grid, std::uint8_t need) {
    P.slot_of[key] = std::int32_t(P.key.size());
    P.key.push_back(key);
    P.grid.push_back(grid);
    P.need.push_back(need);
    for (int j = 0; j < 6; ++j) P.nb.push_back(-1);
  };
  for (int i = 0; i < nown; ++i) add(a.father(own[i]), own[i], 0xFF);
  for (int sb = 0; sb < nown; sb += nvector) {
    const int ng = std::min(nvector, nown - sb);
    VecInt fathers{};
    for (int i = 0; i < ng; ++i) fathers(i + 1) = P.key[sb + i];
    VecCube cube{};
    VecBlock blocks{};
    get3cubefather(fathers, cube, blocks, ng, ilevel);
    for (int i = 0; i < ng; ++i) {
      std::int32_t s[27];
      for (const int q : cube_tables.slot) {
        const std::int32_t key = cube(i + 1, q + 1);
        std::int32_t pos = P.slot_of[key];
        if (pos < 0) {
          const std::int32_t son = a.son(key);
          pos = std::int32_t(P.key.size());
          add(key, son > 0 ? son : 0, 0);
        }
        s[q] = pos;
        P.need[pos] |= cube_tables.face_mask[q];
      }
      for (const auto& pr : cube_tables.pair) {
        P.nb[6 * s[pr.lo] + 2 * pr.d + 1] = s[pr.hi];
        P.nb[6 * s[pr.hi] + 2 * pr.d] = s[pr.lo];
      }
    }
  }
}

// 2-3. Conserved state of every position (existing grids read, missing ones
// interpolated from their father's neighbourhood), converted to primitive
// variables with the half-step gravity predictor.
void primitive_state(GodunovPatch& P, int ilevel, double dt, bool sound_speed) {
  const auto& a = amr_commons;
  const auto& h = hydro_parameters;
  const auto& uold = hydro_commons.uold;
  const bool grav = amr_parameters.poisson;
  const int S = int(P.key.size());
  grow(P.ok, std::size_t(8) * S);
  grow(P.q, std::size_t(nvar) * 8 * S);
  if (sound_speed) grow(P.cs, std::size_t(8) * S);
  const double gamma = h.gamma, smallr = h.smallr;
  const double smalle = h.smallc * h.smallc / gamma / (gamma - 1.0);
  const double dtxhalf = dt * 0.5;
  const double* ucol[nvar];
  for (int v = 0; v < nvar; ++v) ucol[v] = uold.column(v + 1) - 1;

  // Missing grids, interpolated in blocks.
  std::vector<std::int32_t>& missing = P.missing;
  missing.clear();
  for (int m = 0; m < S; ++m)
    if (P.grid[m] == 0) missing.push_back(m);
  alignas(64) double ub[nvar][8][nvector];
  alignas(64) double gb[3][8][nvector];
  alignas(64) std::uint8_t okb[8][nvector];
  std::int32_t posb[nvector];

  // Converts the gathered rows of positions posb[0..n-1] (contiguous from
  // first when posb is null).
  auto convert = [&](int n, int first, bool listed) {
    for (int c = 0; c < 8; ++c) {
      double qb[nvar][nvector], cb[nvector];
      for (int l = 0; l < n; ++l) {
        const double d = std::max(ub[0][c][l], smallr);
        const double oneoverrho = 1.0 / d;
        const double vx = ub[1][c][l] * oneoverrho, vy = ub[2][c][l] * oneoverrho, vz = ub[3][c][l] * oneoverrho;
        const double eken = 0.5 * (vx * vx + vy * vy + vz * vz);
        const double eint = ub[4][c][l] * oneoverrho - eken;
        const double p = (gamma - 1.0) * d * std::max(eint, smalle);
        qb[kp_rho][l] = d;
        qb[kp_p][l] = p;
        cb[l] = sound_speed ? std::sqrt(gamma * p * oneoverrho) : 0.0;
        qb[kp_vx][l] = vx + gb[0][c][l] * dtxhalf;
        qb[kp_vy][l] = vy + gb[1][c][l] * dtxhalf;
        qb[kp_vz][l] = vz + gb[2][c][l] * dtxhalf;
      }
      for (int l = 0; l < n; ++l) {
        const std::size_t m = listed ? std::size_t(posb[l]) : std::size_t(first + l);
        for (int v = 0; v < nvar; ++v) P.q[(std::size_t(v) * 8 + c) * S + m] = qb[v][l];
        if (sound_speed) P.cs[std::size_t(c) * S + m] = cb[l];
        P.ok[std::size_t(c) * S + m] = okb[c][l];
      }
    }
  };

  if (!grav)
    for (int d = 0; d < 3; ++d)
      for (int c = 0; c < 8; ++c)
        for (int l = 0; l < nvector; ++l) gb[d][c][l] = 0.0;

  // Existing grids.
  for (int first = 0; first < S; first += nvector) {
    const int n = std::min(nvector, S - first);
    int nread = 0;
    for (int l = 0; l < n; ++l) {
      const std::int32_t g = P.grid[first + l];
      if (g == 0) continue;
      posb[nread] = first + l;
      for (int c = 0; c < 8; ++c) {
        const std::int32_t cell = iskip(c + 1) + g;
        for (int v = 0; v < nvar; ++v) ub[v][c][nread] = ucol[v][cell];
        if (grav)
          for (int d = 0; d < 3; ++d) gb[d][c][nread] = poisson_commons.f(cell, d + 1);
        okb[c][nread] = a.son(cell) > 0;
      }
      ++nread;
    }
    if (nread == n) convert(n, first, false);
    else if (nread > 0) convert(nread, 0, true);
  }
  for (std::size_t start = 0; start < missing.size(); start += nvector) {
    const int nmiss = int(std::min<std::size_t>(nvector, missing.size() - start));
    VecInt cells{};
    for (int m = 0; m < nmiss; ++m) cells(m + 1) = P.key[missing[start + m]];
    VecNbor nbf{};
    getnborfather(cells, nbf, nmiss, ilevel);
    InterpBlock ib;
    for (int v = 0; v < nvar; ++v)
      for (int j = 0; j <= 6; ++j)
        for (int m = 0; m < nmiss; ++m) ib.u1[v][j][m] = uold(nbf(m + 1, j), v + 1);
    interpol_hydro(ib, nmiss);
    for (int m = 0; m < nmiss; ++m) {
      posb[m] = missing[start + m];
      for (int c = 0; c < 8; ++c) {
        for (int v = 0; v < nvar; ++v) ub[v][c][m] = ib.u2[v][c][m];
        if (grav)
          for (int d = 0; d < 3; ++d) gb[d][c][m] = poisson_commons.f(cells(m + 1), d + 1);
        okb[c][m] = 0;
      }
    }
    convert(nmiss, 0, true);
  }
}

// 4. Limited slopes and face states of the children each position needs.
template <int SlopeType, bool Plmde>
void face_states(GodunovPatch& P, double dx, double dt) {
  const auto& h = hydro_parameters;
  const int S = int(P.key.size());
  grow(P.qp, std::size_t(3) * nvar * 8 * S);
  grow(P.qm, std::size_t(3) * nvar * 8 * S);
  const double gamma = h.gamma, smallr = h.smallr;
  const double dtd[3] = {dt / dx, dt / dx, dt / dx};
  const double th = 0.5 * (dt / dx);
  const double* q = P.q.data();
  alignas(64) double qc[nvar][nvector], dq[3][nvar][nvector], qp[3][nvar][nvector], qm[3][nvar][nvector];
  alignas(64) double qlo[nvar][nvector], qhi[nvar][nvector];
  std::int32_t pos[nvector];
  for (int c = 0; c < 8; ++c) {
    const std::uint8_t bit = std::uint8_t(1u << c);
    int m0 = 0;
    while (m0 < S) {
      // The next nvector positions needing child c.
      int n = 0;
      for (; m0 < S && n < nvector; ++m0)
        if (P.need[m0] & bit) pos[n++] = m0;
      if (n == 0) break;
      // Own positions come in runs: read and write those rows directly.
      const bool run = pos[n - 1] - pos[0] == n - 1;
      const std::int32_t p0 = pos[0];
      for (int v = 0; v < nvar; ++v) {
        const double* row = q + (std::size_t(v) * 8 + c) * S;
        if (run)
          for (int l = 0; l < n; ++l) qc[v][l] = row[p0 + l];
        else
          for (int l = 0; l < n; ++l) qc[v][l] = row[pos[l]];
      }
      for (int d = 0; d < 3; ++d) {
        if constexpr (SlopeType == 0) {
          for (int v = 0; v < nvar; ++v)
            for (int l = 0; l < n; ++l) dq[d][v][l] = 0.0;
          continue;
        }
        // The neighbour across d is the sibling c ^ dbit, in the same grid on
        // one side and in the face-neighbour grid on the other.
        const int dbit = 1 << d;
        const bool upper = (c & dbit) != 0;
        const int cn = c ^ dbit;
        std::int32_t other[nvector];
        for (int l = 0; l < n; ++l) other[l] = P.nb[6 * pos[l] + 2 * d + (upper ? 1 : 0)];
        for (int v = 0; v < nvar; ++v) {
          const double* row = q + (std::size_t(v) * 8 + cn) * S;
          double* same = upper ? qlo[v] : qhi[v];
          double* oth = upper ? qhi[v] : qlo[v];
          if (run)
            for (int l = 0; l < n; ++l) same[l] = row[p0 + l];
          else
            for (int l = 0; l < n; ++l) same[l] = row[pos[l]];
          for (int l = 0; l < n; ++l) oth[l] = row[other[l]];
        }
        for (int v = 0; v < nvar; ++v)
          for (int l = 0; l < n; ++l)
            dq[d][v][l] = limited_slope<SlopeType>(qc[v][l] - qlo[v][l], qhi[v][l] - qc[v][l]);
      }
      if constexpr (!Plmde) {
        muscl_hancock_states(qc, dq, qp, qm, n, gamma, smallr, dtd);
      } else {
        for (int l = 0; l < n; ++l) {
          double q1[nvar], s1[3][nvar], p1[3][nvar], m1[3][nvar];
          for (int v = 0; v < nvar; ++v) {
            q1[v] = qc[v][l];
            for (int d = 0; d < 3; ++d) s1[d][v] = dq[d][v][l];
          }
          plmde_states(q1, s1, P.cs[std::size_t(c) * S + pos[l]], gamma, smallr, dtd, th, p1, m1);
          for (int d = 0; d < 3; ++d)
            for (int v = 0; v < nvar; ++v) qp[d][v][l] = p1[d][v], qm[d][v][l] = m1[d][v];
        }
      }
      for (int d = 0; d < 3; ++d)
        for (int v = 0; v < nvar; ++v) {
          double* op = P.qp.data() + ((std::size_t(d) * nvar + v) * 8 + c) * S;
          double* om = P.qm.data() + ((std::size_t(d) * nvar + v) * 8 + c) * S;
          if (run)
            for (int l = 0; l < n; ++l) op[p0 + l] = qp[d][v][l], om[p0 + l] = qm[d][v][l];
          else
            for (int l = 0; l < n; ++l) op[pos[l]] = qp[d][v][l], om[pos[l]] = qm[d][v][l];
        }
    }
  }
}

// Index of the flux of own position p, direction d, face layer L (0 lower
// face, 1 middle, 2 upper) and tangential face t.
inline std::size_t flux_at(int nown, int d, int v, int L, int t, int p) {
  return (((std::size_t(d) * nvar + v) * 3 + L) * 4 + t) * nown + p;
}
inline std::size_t tmp_at(int nown, int d, int v, int L, int t, int p) {
  return (((std::size_t(d) * 2 + v) * 3 + L) * 4 + t) * nown + p;
}

// 5. Riemann fluxes of every face of the own grids, each face once: the
// upper face of a grid whose upper neighbour is an own grid of the patch is
// that grid's lower face. Faces next to a refined cell belong to the finer
// level and carry none.
template <Riemann R>
void patch_fluxes(GodunovPatch& P, int nown, double dtdx, bool pressure_fix) {
  const RiemannConsts rc = riemann_consts(hydro_parameters);
  const int S = int(P.key.size());
  grow(P.fl, std::size_t(3) * nvar * 12 * nown);
  grow(P.tm, std::size_t(3) * 2 * 12 * nown);
  RiemannBlock rb;
  static constexpr int ln[3] = {kp_vx, kp_vy, kp_vz};
  static constexpr int lt1[3] = {kp_vy, kp_vx, kp_vx};
  static constexpr int lt2[3] = {kp_vz, kp_vz, kp_vy};
  std::int32_t plo[nvector], phi[nvector], pout[nvector];
  for (int d = 0; d < 3; ++d) {
    const int src[nq_face] = {kp_rho, ln[d], kp_p, lt1[d], lt2[d]};
    const int cn = 1 + d, ct1 = lt1[d], ct2 = lt2[d];
    for (int L = 0; L < 3; ++L)
      for (int t = 0; t < 4; ++t) {
        const int clo = child_at(d, L == 1 ? 0 : 1, t & 1, t >> 1);
        const int chi = child_at(d, L == 1 ? 1 : 0, t & 1, t >> 1);
        const double* qmd[nq_face];
        const double* qpd[nq_face];
        for (int c = 0; c < nq_face; ++c) {
          qmd[c] = P.qm.data() + ((std::size_t(d) * nvar + src[c]) * 8 + clo) * S;
          qpd[c] = P.qp.data() + ((std::size_t(d) * nvar + src[c]) * 8 + chi) * S;
        }
        const std::uint8_t* oklo = P.ok.data() + std::size_t(clo) * S;
        const std::uint8_t* okhi = P.ok.data() + std::size_t(chi) * S;
        int p0 = 0;
        while (p0 < nown) {
          int n = 0;
          for (; p0 < nown && n < nvector; ++p0) {
            std::int32_t lo = p0, hi = p0;
            if (L == 0) lo = P.nb[6 * p0 + 2 * d];
            if (L == 2) {
              hi = P.nb[6 * p0 + 2 * d + 1];
              if (hi < nown) continue;
            }
            plo[n] = lo, phi[n] = hi, pout[n] = p0;
            ++n;
          }
          if (n == 0) break;
          // Faces inside the grids pair rows of the same positions: read
          // those runs directly.
          const bool run = L == 1 && pout[n - 1] - pout[0] == n - 1;
          for (int c = 0; c < nq_face; ++c)
            if (run) {
              const std::int32_t q0 = pout[0];
              for (int l = 0; l < n; ++l) {
                rb.ql[c][l] = qmd[c][q0 + l];
                rb.qr[c][l] = qpd[c][q0 + l];
              }
            } else {
              for (int l = 0; l < n; ++l) {
                rb.ql[c][l] = qmd[c][plo[l]];
                rb.qr[c][l] = qpd[c][phi[l]];
              }
            }
          riemann_solve<R>(rb, n, rc);
          double* f0 = P.fl.data() + flux_at(nown, d, 0, L, t, 0);
          double* fn = P.fl.data() + flux_at(nown, d, cn, L, t, 0);
          double* f1 = P.fl.data() + flux_at(nown, d, ct1, L, t, 0);
          double* f2 = P.fl.data() + flux_at(nown, d, ct2, L, t, 0);
          double* fe = P.fl.data() + flux_at(nown, d, 4, L, t, 0);
          double* t0 = P.tm.data() + tmp_at(nown, d, 0, L, t, 0);
          double* t1 = P.tm.data() + tmp_at(nown, d, 1, L, t, 0);
          for (int l = 0; l < n; ++l) {
            const bool drop = oklo[plo[l]] || okhi[phi[l]];
            const int p = pout[l];
            f0[p] = drop ? 0.0 : rb.fg[kf_mass][l] * dtdx;
            fn[p] = drop ? 0.0 : rb.fg[kf_mom][l] * dtdx;
            f1[p] = drop ? 0.0 : rb.fg[kf_mt1][l] * dtdx;
            f2[p] = drop ? 0.0 : rb.fg[kf_mt2][l] * dtdx;
            fe[p] = drop ? 0.0 : rb.fg[kf_ener][l] * dtdx;
            if (pressure_fix) {
              t0[p] = drop ? 0.0 : 0.5 * (rb.ql[kq_un][l] + rb.qr[kq_un][l]) * dtdx;
              t1[p] = drop ? 0.0 : rb.fg[kf_eint][l] * dtdx;
            }
          }
        }
      }
    // Upper faces solved as the lower faces of the grid above.
    for (int p = 0; p < nown; ++p) {
      const std::int32_t up = P.nb[6 * p + 2 * d + 1];
      if (up >= nown) continue;
      for (int t = 0; t < 4; ++t) {
        for (int v = 0; v < nvar; ++v) P.fl[flux_at(nown, d, v, 2, t, p)] = P.fl[flux_at(nown, d, v, 0, t, up)];
        if (pressure_fix)
          for (int v = 0; v < 2; ++v) P.tm[tmp_at(nown, d, v, 2, t, p)] = P.tm[tmp_at(nown, d, v, 0, t, up)];
      }
    }
  }
}

// 6. Own cells and coarser leaf neighbours of the own positions
// first..first+ng-1. An own cell takes its three directions' flux
// differences in the order x, y, z as in the block kernel; the coarser
// cells (disjoint from the own ones) take their corrections direction by
// direction, grid by grid, in the block kernel's order.
void apply_fluxes(const GodunovPatch& P, const std::int32_t* own, int nown, int first, int ng) {
  const auto& a = amr_commons;
  const auto& h = hydro_parameters;
  auto& hc = hydro_commons;
  auto& unew = hc.unew;
  const std::int32_t* g = own + first;
  for (int c = 0; c < 8; ++c) {
    // Lower and upper face of the child along each direction.
    const double* flo[3][nvar];
    const double* fhi[3][nvar];
    const double* tlo[3][2];
    const double* thi[3][2];
    for (int d = 0; d < 3; ++d) {
      const int cd = (c >> d) & 1;
      const int b1 = d == 0 ? (c >> 1) & 1 : c & 1;
      const int b2 = d == 2 ? (c >> 1) & 1 : (c >> 2) & 1;
      const int t = b1 + 2 * b2;
      for (int v = 0; v < nvar; ++v) {
        flo[d][v] = P.fl.data() + flux_at(nown, d, v, cd, t, first);
        fhi[d][v] = P.fl.data() + flux_at(nown, d, v, cd + 1, t, first);
      }
      for (int v = 0; v < 2; ++v) {
        tlo[d][v] = P.tm.data() + tmp_at(nown, d, v, cd, t, first);
        thi[d][v] = P.tm.data() + tmp_at(nown, d, v, cd + 1, t, first);
      }
    }
    const std::int32_t off = iskip(c + 1);
    for (int v = 0; v < nvar; ++v) {
      double* un = unew.column(v + 1) - 1;
      const double *xlo = flo[0][v], *xhi = fhi[0][v], *ylo = flo[1][v], *yhi = fhi[1][v], *zlo = flo[2][v],
                   *zhi = fhi[2][v];
      for (int l = 0; l < ng; ++l) {
        double u = un[off + g[l]];
        u += xlo[l] - xhi[l];
        u += ylo[l] - yhi[l];
        u += zlo[l] - zhi[l];
        un[off + g[l]] = u;
      }
    }
    if (h.pressure_fix) {
      double* dv = hc.divu.column(1) - 1;
      double* en = hc.enew.column(1) - 1;
      for (int l = 0; l < ng; ++l) {
        const std::int32_t cell = off + g[l];
        double du = dv[cell], e = en[cell];
        for (int d = 0; d < 3; ++d) {
          du += tlo[d][0][l] - thi[d][0][l];
          e += tlo[d][1][l] - thi[d][1][l];
        }
        dv[cell] = du;
        en[cell] = e;
      }
    }
  }
  for (int d = 0; d < 3; ++d) {
    // Corrections into coarser leaf neighbours (which may be ghost cells).
    for (int side = 0; side <= 1; ++side) {
      const double sgn = side == 0 ? -1.0 : 1.0;
      const int L = side == 0 ? 0 : 2;
      for (int l = 0; l < ng; ++l) {
        const int p = first + l;
        const std::int32_t nbcell = a.nbor(own[p], 2 * d + 1 + side);
        if (a.son(nbcell) != 0) continue;
        for (int m2 = 1; m2 <= 2; ++m2)
          for (int m1 = 1; m1 <= 2; ++m1) {
            const int t = (m1 - 1) + 2 * (m2 - 1);
            for (int v = 0; v < nvar; ++v) unew(nbcell, v + 1) += sgn * 0.125 * P.fl[flux_at(nown, d, v, L, t, p)];
            if (h.pressure_fix) {
              hc.divu(nbcell, 1) += sgn * 0.125 * P.tm[tmp_at(nown, d, 0, L, t, p)];
              hc.enew(nbcell, 1) += sgn * 0.125 * P.tm[tmp_at(nown, d, 1, L, t, p)];
            }
          }
      }
    }
  }
}

template <int SlopeType>
void face_states_of(GodunovPatch& P, bool plmde, double dx, double dt) {
  if (plmde) face_states<SlopeType, true>(P, dx, dt);
  else face_states<SlopeType, false>(P, dx, dt);
}

}  // namespace

bool patch_kernel_serves(const KernelChoice& kc) {
  const auto& h = hydro_parameters;
  return kc.slope_type != 3 && !(h.difmag > 0.0) && !h.momentum_feedback;
}

void godunov_patches(int ilevel, const KernelChoice& kc, int grids_per_patch) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& h = hydro_parameters;
  GodunovPatch& P = patch_work();
  const double dx = p.boxlen / double(p.icoarse_max - p.icoarse_min + 1) * std::pow(0.5, ilevel);
  const double dt = a.dtnew(ilevel);
  const bool plmde = kc.scheme == Scheme::plmde;
  const Communicator& act = a.active(ilevel);
  for (std::int32_t start = 1; start <= act.ngrid; start += grids_per_patch) {
    const int nown = std::min<std::int32_t>(grids_per_patch, act.ngrid - start + 1);
    const std::int32_t* own = &act.igrid(start);
    build_positions(P, own, nown, ilevel);
    primitive_state(P, ilevel, dt, plmde);
    switch (kc.slope_type) {
      case 0: face_states_of<0>(P, plmde, dx, dt); break;
      case 1: face_states_of<1>(P, plmde, dx, dt); break;
      case 2: face_states_of<2>(P, plmde, dx, dt); break;
      case 7: face_states_of<7>(P, plmde, dx, dt); break;
      default: face_states_of<8>(P, plmde, dx, dt); break;
    }
    const double dtdx = dt / dx;
    switch (kc.riemann) {
      case Riemann::acoustic: patch_fluxes<Riemann::acoustic>(P, nown, dtdx, h.pressure_fix); break;
      case Riemann::exact: patch_fluxes<Riemann::exact>(P, nown, dtdx, h.pressure_fix); break;
      case Riemann::llf: patch_fluxes<Riemann::llf>(P, nown, dtdx, h.pressure_fix); break;
      case Riemann::hllc: patch_fluxes<Riemann::hllc>(P, nown, dtdx, h.pressure_fix); break;
      case Riemann::hll: patch_fluxes<Riemann::hll>(P, nown, dtdx, h.pressure_fix); break;
    }
    for (int first = 0; first < nown; first += nvector) apply_fluxes(P, own, nown, first, std::min(nvector, nown - first));
    for (std::int32_t key : P.key) P.slot_of[key] = -1;
  }
}

}  // namespace korvel
