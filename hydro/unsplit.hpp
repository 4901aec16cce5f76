// The Godunov kernel of a block of up to nvector grids: block arrays and the
// steps of the unsplit MUSCL-Hancock scheme.
//
// Every block array holds the grid slot l (0..nvector-1) as its fastest
// index, so each inner loop runs over the grids of the block. Stencil arrays
// cover the 6x6x6 cells i, j, k = -1..4 around each grid (cells 1 and 2 are
// the grid's own), stored at [k+1][j+1][i+1]; slopes and face states cover
// cells 0..3 ([k][j][i]); fluxes the faces 1..3 ([k-1][j-1][i-1]), face i
// along x lying between cells i-1 and i.
#pragma once

#include <cstdint>
#include <string_view>

#include "amr/amr_parameters.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/kernel_choice.hpp"
#include "hydro/riemann.hpp"

namespace korvel {

// Columns of the primitive state: density, velocity x, y, z, pressure.
inline constexpr int kp_rho = 0, kp_vx = 1, kp_vy = 2, kp_vz = 3, kp_p = 4;
inline constexpr int ns_cell = 6;  // stencil cells per axis

struct HydroBlock {
  // Input stencil: conserved state (columns of uold, 0-based), acceleration
  // and non-thermal pressure; ok marks refined stencil cells.
  alignas(64) double uloc[nvar][ns_cell][ns_cell][ns_cell][nvector];
  alignas(64) double gloc[3][ns_cell][ns_cell][ns_cell][nvector];
  alignas(64) double ploc[ns_cell][ns_cell][ns_cell][nvector];
  alignas(64) bool ok[ns_cell][ns_cell][ns_cell][nvector];
  // Primitive state and sound speed on the stencil.
  alignas(64) double qin[nvar][ns_cell][ns_cell][ns_cell][nvector];
  alignas(64) double cin[ns_cell][ns_cell][ns_cell][nvector];
  // Slopes (undivided) and face states per direction, cells 0..3. The
  // MUSCL-Hancock scheme keeps the time derivatives s0 of the primitive
  // state instead of face states: the flux step forms each face state from
  // them when it needs it.
  alignas(64) double dq[3][nvar][4][4][4][nvector];
  alignas(64) double qm[3][nvar][4][4][4][nvector];  // PLMDE: state inside the upper face
  alignas(64) double qp[3][nvar][4][4][4][nvector];  // PLMDE: state inside the lower face
  alignas(64) double s0[nvar][4][4][4][nvector];     // MUSCL-Hancock
  // Output: conserved fluxes through lower faces times dt/dx, and (mean
  // normal velocity, internal-energy flux) times dt/dx.
  alignas(64) double flux[3][nvar][3][3][3][nvector];
  alignas(64) double tmp[3][2][3][3][3][nvector];
  RiemannBlock rb;
};


// The cells 0..3 whose face states some flux needs: at most one index
// outside the grid's own cells 1..2 (32 cells).
inline bool traced_cell(int i, int j, int k) {
  return ((i == 0 || i == 3) + (j == 0 || j == 3) + (k == 0 || k == 3)) <= 1;
}

// The stencil cells (-1..4) that the face states of the traced cells reach
// through one-dimensional slopes: the traced cells and their face
// neighbours (80 of 216). The multidimensional limiter reads all of them.
inline bool stencil_cell_needed(int i, int j, int k) {
  auto out = [](int m) { return m < 1 || m > 2; };
  auto far = [](int m) { return m < 0 || m > 3; };
  const int nout = out(i) + out(j) + out(k);
  return nout <= 1 || (nout == 2 && !far(i) && !far(j) && !far(k));
}

// The whole kernel: fluxes of the block's faces from b.uloc, b.gloc, b.ploc.
void unsplit(HydroBlock& b, const KernelChoice& kc, double dx, double dy, double dz, double dt, int ngrid);
// Conserved to primitive state with the half-step gravity predictor, on the
// needed stencil cells (all with all_cells); the sound speed only with
// sound_speed (the characteristic tracing reads it).
void ctoprim(HydroBlock& b, double dt, int ngrid, bool all_cells = true, bool sound_speed = true);
// Limited slopes of the traced cells.
void uslope(HydroBlock& b, int slope_type, double dx, double dt, int ngrid);
// MUSCL-Hancock predictor: the time derivatives s0 of the traced cells;
// muscl_face_state gives their face states.
void trace3d(HydroBlock& b, int ngrid);
// The MUSCL-Hancock state of cell (i, j, k) (0..3) inside its lower (Side
// -1) or upper (Side +1) face along d at the half step, from its slope
// there and s0, with dtd = dt/dx of d; for the density (Rho, n = kp_rho) a
// predicted value below smallr falls back to the cell's. Rows 0..ngrid-1
// into out.
template <int Side, bool Rho>
inline void muscl_face_state(const HydroBlock& b, int d, int n, int k, int j, int i, double dtd, double smallr,
                             int ngrid, double* out) {
  const double* q = b.qin[n][k + 1][j + 1][i + 1];
  const double* s = b.dq[d][n][k][j][i];
  const double* t = b.s0[n][k][j][i];
  for (int l = 0; l < ngrid; ++l) {
    const double half_slope = 0.5 * s[l];
    const double pred = t[l] * dtd * 0.5;
    const double face = Side < 0 ? q[l] - half_slope + pred : q[l] + half_slope + pred;
    if constexpr (Rho) out[l] = face < smallr ? q[l] : face;
    else out[l] = face;
  }
}
// Characteristic (PLMDE) face states of the traced cells.
void tracexyz(HydroBlock& b, double dx, double dy, double dz, double dt, int ngrid);
// Artificial diffusion of converging flow (difmag > 0), from the corner
// divergence of the velocity, added to the fluxes.
void consup(HydroBlock& b, double dx, double dy, double dz, double dt, int ngrid);
// Non-thermal feedback pressure added to the normal momentum fluxes.
void stellar_momentum(HydroBlock& b, double dx, double dy, double dz, double dt, int ngrid);

}  // namespace korvel
