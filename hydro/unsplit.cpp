// Unsplit second-order Godunov kernel (MUSCL-Hancock) of a block of grids:
// primitive variables, limited slopes, predicted face states, one Riemann
// solve per face, and the time-integrated fluxes of the grids' own cells.
// References: van Leer 1979, J. Comput. Phys. 32, 101; Colella 1990, J.
// Comput. Phys. 87, 171; Toro, Riemann Solvers and Numerical Methods for
// Fluid Dynamics, 3rd ed., Springer 2009, ch. 14 and 16.
#include "hydro/unsplit.hpp"

#include <algorithm>
#include <cmath>

#include "amr/physics_parameters.hpp"
#include "hydro/hydro_commons.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

bool scheme_from_name(std::string_view name, Scheme& out) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  if (name == "muscl") out = Scheme::muscl;
  else if (name == "plmde") out = Scheme::plmde;
  else return false;
  return true;
}

KernelChoice kernel_choice() {
  const auto& h = hydro_parameters;
  KernelChoice kc;
  if (!riemann_from_name(h.riemann, kc.riemann)) {
    log_all(free_line("unknown Riemann solver"));
    abort_run();
  }
  if (!slope_type_valid(h.slope_type)) {
    log_all(free_line("Unknown slope type"));
    abort_run();
  }
  if (!scheme_from_name(h.scheme, kc.scheme)) {
    log_all(free_line("Error: unknown scheme"));
    abort_run();
  }
  kc.slope_type = h.slope_type;
  return kc;
}

void resolve_kernel_choice() { hydro_commons.kernel = kernel_choice(); }

namespace {

// Primitive state of the stencil cells (k, j, i..i+ncell-1) of the block
// (the sound speed with SoundSpeed), one loop without branches over the
// len = ncell*nvector values of a full block's row, or the ngrid grids of
// one cell (ncell 1, len ngrid).
template <bool SoundSpeed>
inline void ctoprim_run(HydroBlock& b, int k, int j, int i, int len, double gamma, double smallr, double smalle,
                        double dtxhalf) {
  // Flat views of the block arrays from cell (k, j, i) on.
  const long at = ((long(k) * ns_cell + j) * ns_cell + i) * nvector;
  auto col = [&](auto& arr) { return reinterpret_cast<decltype(&arr[0][0][0][0])>(&arr) + at; };
  const double* u0 = col(b.uloc[0]);
  const double* u1 = col(b.uloc[1]);
  const double* u2 = col(b.uloc[2]);
  const double* u3 = col(b.uloc[3]);
  const double* u4 = col(b.uloc[4]);
  const double* g0 = col(b.gloc[0]);
  const double* g1 = col(b.gloc[1]);
  const double* g2 = col(b.gloc[2]);
  double* qr = col(b.qin[kp_rho]);
  double* qu = col(b.qin[kp_vx]);
  double* qv = col(b.qin[kp_vy]);
  double* qw = col(b.qin[kp_vz]);
  double* qp = col(b.qin[kp_p]);
  double* cc = col(b.cin);
  for (int l = 0; l < len; ++l) {
    const double d = std::max(u0[l], smallr);
    const double oneoverrho = 1.0 / d;
    const double vx = u1[l] * oneoverrho, vy = u2[l] * oneoverrho, vz = u3[l] * oneoverrho;
    const double eken = 0.5 * (vx * vx + vy * vy + vz * vz);
    const double eint = u4[l] * oneoverrho - eken;
    const double p = (gamma - 1.0) * d * std::max(eint, smalle);
    qr[l] = d;
    qp[l] = p;
    if constexpr (SoundSpeed) cc[l] = std::sqrt(gamma * p * oneoverrho);
    qu[l] = vx + g0[l] * dtxhalf;
    qv[l] = vy + g1[l] * dtxhalf;
    qw[l] = vz + g2[l] * dtxhalf;
  }
}

}  // namespace

void ctoprim(HydroBlock& b, double dt, int ngrid, bool all_cells, bool sound_speed) {
  const auto& h = hydro_parameters;
  const double gamma = h.gamma, smallr = h.smallr;
  const double smalle = h.smallc * h.smallc / gamma / (gamma - 1.0);
  const double dtxhalf = dt * 0.5;
  auto run = [&](int k, int j, int i, int len) {
    if (sound_speed)
      ctoprim_run<true>(b, k, j, i, len, gamma, smallr, smalle, dtxhalf);
    else
      ctoprim_run<false>(b, k, j, i, len, gamma, smallr, smalle, dtxhalf);
  };
  for (int k = 0; k < ns_cell; ++k)
    for (int j = 0; j < ns_cell; ++j) {
      // The needed cells of a row are side by side (i from ilo to ihi).
      int ilo = ns_cell, ihi = -1;
      for (int i = 0; i < ns_cell; ++i)
        if (all_cells || stencil_cell_needed(i - 1, j - 1, k - 1)) ilo = std::min(ilo, i), ihi = i;
      if (ihi < ilo) continue;
      if (ngrid == nvector)
        run(k, j, ilo, (ihi - ilo + 1) * nvector);
      else
        for (int i = ilo; i <= ihi; ++i) run(k, j, i, ngrid);
    }
}

namespace {

// Riemann fluxes of one direction d (0 x, 1 y, 2 z) into flux (and tmp
// with the dual-energy update), multiplied by dt/dx of that direction.
template <Riemann R, bool Muscl>
void cmpflxm(HydroBlock& b, const RiemannConsts& rc, int d, double dtdx, int ngrid) {
  // Primitive columns of the normal and the two tangential velocities.
  static constexpr int ln[3] = {kp_vx, kp_vy, kp_vz};
  static constexpr int lt1[3] = {kp_vy, kp_vx, kp_vx};
  static constexpr int lt2[3] = {kp_vz, kp_vz, kp_vy};
  // Conserved columns receiving the momentum fluxes.
  const int cn = 1 + d, ct1 = lt1[d], ct2 = lt2[d];
  const int i0 = d == 0, j0 = d == 1, k0 = d == 2;
  RiemannBlock& rb = b.rb;
  const int src[nq_face] = {kp_rho, ln[d], kp_p, lt1[d], lt2[d]};
  const bool dual_energy = hydro_parameters.pressure_fix;
  for (int k = 1; k <= 2 + k0; ++k)
    for (int j = 1; j <= 2 + j0; ++j)
      for (int i = 1; i <= 2 + i0; ++i) {
        // Left state: upper face of the lower cell; right: lower face of this cell.
        if constexpr (Muscl) {
          const double smallr = hydro_parameters.smallr;
          muscl_face_state<1, true>(b, d, kp_rho, k - k0, j - j0, i - i0, dtdx, smallr, ngrid, rb.ql[0]);
          muscl_face_state<-1, true>(b, d, kp_rho, k, j, i, dtdx, smallr, ngrid, rb.qr[0]);
          for (int c = 1; c < nq_face; ++c) {
            muscl_face_state<1, false>(b, d, src[c], k - k0, j - j0, i - i0, dtdx, smallr, ngrid, rb.ql[c]);
            muscl_face_state<-1, false>(b, d, src[c], k, j, i, dtdx, smallr, ngrid, rb.qr[c]);
          }
        } else {
          for (int c = 0; c < nq_face; ++c) {
            const double* qm = b.qm[d][src[c]][k - k0][j - j0][i - i0];
            const double* qp = b.qp[d][src[c]][k][j][i];
            for (int l = 0; l < ngrid; ++l) {
              rb.ql[c][l] = qm[l];
              rb.qr[c][l] = qp[l];
            }
          }
        }
        riemann_solve<R>(rb, ngrid, rc);
        double* f0 = b.flux[d][0][k - 1][j - 1][i - 1];
        double* fn = b.flux[d][cn][k - 1][j - 1][i - 1];
        double* f1 = b.flux[d][ct1][k - 1][j - 1][i - 1];
        double* f2 = b.flux[d][ct2][k - 1][j - 1][i - 1];
        double* fe = b.flux[d][4][k - 1][j - 1][i - 1];
        double* t0 = b.tmp[d][0][k - 1][j - 1][i - 1];
        double* t1 = b.tmp[d][1][k - 1][j - 1][i - 1];
        for (int l = 0; l < ngrid; ++l) {
          f0[l] = rb.fg[kf_mass][l] * dtdx;
          fn[l] = rb.fg[kf_mom][l] * dtdx;
          f1[l] = rb.fg[kf_mt1][l] * dtdx;
          f2[l] = rb.fg[kf_mt2][l] * dtdx;
          fe[l] = rb.fg[kf_ener][l] * dtdx;
        }
        // Only the dual-energy update reads them.
        if (dual_energy)
          for (int l = 0; l < ngrid; ++l) {
            t0[l] = 0.5 * (rb.ql[kq_un][l] + rb.qr[kq_un][l]) * dtdx;
            t1[l] = rb.fg[kf_eint][l] * dtdx;
          }
      }
}

template <Riemann R, bool Muscl>
void fluxes_of(HydroBlock& b, const RiemannConsts& rc, double dx, double dy, double dz, double dt, int ngrid) {
  cmpflxm<R, Muscl>(b, rc, 0, dt / dx, ngrid);
  cmpflxm<R, Muscl>(b, rc, 1, dt / dy, ngrid);
  cmpflxm<R, Muscl>(b, rc, 2, dt / dz, ngrid);
}

// MUSCL-Hancock face states are formed from the time derivatives in the
// flux loop; the characteristic ones are read from qm and qp.
template <Riemann R>
void fluxes(HydroBlock& b, const KernelChoice& kc, const RiemannConsts& rc, double dx, double dy, double dz, double dt,
            int ngrid) {
  if (kc.scheme == Scheme::muscl)
    fluxes_of<R, true>(b, rc, dx, dy, dz, dt, ngrid);
  else
    fluxes_of<R, false>(b, rc, dx, dy, dz, dt, ngrid);
}

}  // namespace

void unsplit(HydroBlock& b, const KernelChoice& kc, double dx, double dy, double dz, double dt, int ngrid) {
  if (ngrid <= 0) return;
  // 1. Primitive variables, slopes and face states.
  ctoprim(b, dt, ngrid, kc.slope_type == 3, kc.scheme == Scheme::plmde);
  uslope(b, kc.slope_type, dx, dt, ngrid);
  if (kc.scheme == Scheme::muscl)
    trace3d(b, ngrid);
  else
    tracexyz(b, dx, dy, dz, dt, ngrid);
  // 2. Riemann fluxes of the three directions, with the solver's
  // constants taken from the settings once for the block.
  const RiemannConsts rc = riemann_consts(hydro_parameters);
  switch (kc.riemann) {
    case Riemann::acoustic: fluxes<Riemann::acoustic>(b, kc, rc, dx, dy, dz, dt, ngrid); break;
    case Riemann::exact: fluxes<Riemann::exact>(b, kc, rc, dx, dy, dz, dt, ngrid); break;
    case Riemann::llf: fluxes<Riemann::llf>(b, kc, rc, dx, dy, dz, dt, ngrid); break;
    case Riemann::hllc: fluxes<Riemann::hllc>(b, kc, rc, dx, dy, dz, dt, ngrid); break;
    case Riemann::hll: fluxes<Riemann::hll>(b, kc, rc, dx, dy, dz, dt, ngrid); break;
  }
  // 3. Artificial diffusion and the stellar-momentum pressure.
  if (hydro_parameters.difmag > 0.0) consup(b, dx, dy, dz, dt, ngrid);
  if (physics_parameters.momentum_feedback) stellar_momentum(b, dx, dy, dz, dt, ngrid);
}

}  // namespace korvel
