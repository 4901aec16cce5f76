// Implicit cooling solver: the change of T2 = T/mu of gas cells over an
// interval dt under the net radiative cooling and heating of the cooling
// table, each cell integrated on its own.
//
// In scaled time s (ds = 2 x nH dt / (3 k_B)) the temperature obeys
// dtau/ds = -lambda(tau), lambda the net cooling rate in erg cm^3 s^-1. Each
// sub-step is a linearised backward-Euler step,
//   tau' = tau (1 + lambda'/w - lambda/(tau w)) / (1 + lambda'/w),
// of length 1/w with w = max(4|lambda|/tau, 1/s_max, -4 lambda'), so that a
// step changes tau by at most about a quarter and stiff cooling stays
// stable; the last sub-step, which overshoots s_max, is interpolated back
// linearly. Above 1e9 K only free-free emission cools (lambda ~ sqrt(T2)).
// References: Press et al., Numerical Recipes, 2nd ed. 1992, ch. 16.6
// (semi-implicit steps for stiff equations); Katz, Weinberg & Hernquist
// 1996, ApJS 105, 19 (the energy equation of cooling gas).
#pragma once

#include "cooling/cooling_table.hpp"

namespace korvel {

// Per cell k < ncell: hydrogen density nh (cm^-3, > 0), T2 t2 (K), metallicity
// zsolar (solar units) and self-shielding factor boost (the table row is that
// of nh/boost); dt in s. Writes deltat2. A non-positive initial or final T2,
// or cells still unfinished after 500 sweeps, print their lines and end the
// run (abort, code 1).
void solve_cooling(const CoolingTable& table, const double* nh, const double* t2, const double* zsolar,
                   const double* boost, double dt, double* deltat2, int ncell);

}  // namespace korvel
