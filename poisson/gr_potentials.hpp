// Names of the ten relativistic potentials (the columns of gr_pot; potential
// k is solved by equation k), of their matter sources (the columns of
// gr_mat) and of the orders in which a level step turns potentials into
// forces. Every test of a potential's number goes through these names.
#pragma once

namespace korvel::grpot {

// gr_pot columns.
inline constexpr int vx = 1, vy = 2, vz = 3;  // vector potential V, sourced by the momentum density
inline constexpr int u = 4;                   // scalar U, sourced by the divergence of V
inline constexpr int psi = 5;                 // conformal-factor potential: J = 1 - u5 / (2 (a c)^2)
inline constexpr int xi = 6;                  // lapse potential
inline constexpr int bx = 7, by = 8, bz = 9;  // vector part B of the shift
inline constexpr int w = 10;                  // scalar part W of the shift, sourced by the divergence of B
inline constexpr int count = 10;
// Potential k's name in messages.
constexpr const char* name(int k) {
  constexpr const char* names[count] = {"vx", "vy", "vz", "u", "psi", "xi", "bx", "by", "bz", "w"};
  return k >= 1 && k <= count ? names[k - 1] : "?";
}
// The equation number a Newtonian solve passes to the shared kernels.
inline constexpr int none = 0;
// The initial-conditions pass solves V and U only.
inline constexpr int last_initial = u;

constexpr bool is_v(int k) { return k >= vx && k <= vz; }
constexpr bool is_b(int k) { return k >= bx && k <= bz; }
// The equations of psi and xi are nonlinear, the eight others Poisson equations.
constexpr bool is_nonlinear(int k) { return k == psi || k == xi; }
// U and W: right-hand side from the divergence of V or B.
constexpr bool is_divergence(int k) { return k == u || k == w; }

// gr_mat columns. The deposit leaves the momentum density in 1-3 (sources of
// V) and P in 4; before psi column 1 becomes A = A_ij A^ij / (a^2 c)^2, and
// before B columns 2-4 become the sources of the shift.
inline constexpr int mat_mom_x = 1;
inline constexpr int mat_a = 1, mat_p = 4;
inline constexpr int mat_shift_x = 2;
// The gr_mat column a linear equation reads (0 for U and W, whose source is
// a divergence written into the right-hand side directly).
constexpr int source_column(int k) {
  if (is_v(k)) return mat_mom_x + (k - vx);
  if (is_b(k)) return mat_shift_x + (k - bx);
  return 0;
}

// Force groups of a level step: the kick after the solves, then the kick
// and drift of the move (W only drifts).
inline constexpr int kick_order[] = {bz, by, bx, psi, xi};
inline constexpr int move_order[] = {xi, psi, bx, by, bz, w};

}  // namespace korvel::grpot
