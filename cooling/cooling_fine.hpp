// Per-level cooling: radiative cooling and heating of the leaf cells of a
// level over its time step with the implicit solver (cooling/solve_cooling.hpp),
// and the temperature floors (polytropic above a density threshold, or a
// Jeans floor that keeps the Jeans length resolved by jeans_ncells finest
// cells; Truelove et al. 1997, ApJ 489, L179), changing only the total
// energy of leaf cells in uold. The floor part of the thermal energy is
// never cooled; with isothermal the thermal energy is set to the floor.
#pragma once

#include <cstdint>

#include "amr/vectors.hpp"
#include "cooling/cooling_table.hpp"

namespace korvel {

// Constants of the block kernel, computed once per level.
struct CoolFineConsts {
  double scale_nh;   // code density to H/cm^3
  double scale_t2;   // code pressure/density to T/mu (K)
  double dtcool;     // the level's time step in s
  double gamma, smallr;
  double nism;       // reference density of the polytropic floor, H/cm^3
  double t2_star, g_star;
  double polytropic_constant;  // Jeans floor: T2 per H/cm^3 over scale_T2
  double t2max;
  double z_ave;      // metallicity in solar units
  bool jeans;        // Jeans floor instead of the polytropic one
  bool cooling, isothermal, self_shielding;
};

// The whole level (collective): every block of the level's own grids, then,
// in cosmological runs with cooling at levelmin, a new table at the current
// aexp ("Computing new cooling table").
void cooling_fine(int ilevel);

// Leaf cells of ng grids: energy update by child position, at most nvector
// cells per solver call.
void coolfine1(const VecInt& grids, int ng, const CoolFineConsts& k, const CoolingTable& table);

}  // namespace korvel
