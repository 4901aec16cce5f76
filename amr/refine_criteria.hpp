// Refinement criteria: the quasi-Lagrangian mass criterion (with its forms of
// the initial build) and the geometric region of each level that restricts
// where the mass and gas criteria may refine.
#pragma once

#include <cstdint>

#include "amr/vectors.hpp"
#include "util/farray.hpp"

namespace korvel {

using VecBool = FArray1<bool, nvector>;

// What the refinement criteria ask of the subsystems above the mesh. The
// start-up enters the gas criteria here (control/connect_subsystems.cpp), so
// the mesh never reads the gas state. An empty entry means the run has no gas.
struct RefineHooks {
  // Gas criteria of level ilevel (gradients, Jeans length): raises flag1 of
  // the own cells that meet one and returns the number newly flagged. Local.
  std::int32_t (*gas_flag)(int ilevel) = nullptr;
  // Zoom variable of the initial build: turns ok(i) true where the ratio of
  // gas column ivar_refine to the density exceeds var_cut_refine.
  void (*zoom_cells)(const VecInt& ind_cell, VecBool& ok, int ncell) = nullptr;
  // Mass criterion of runs without gravity: turns ok(i) true where the gas
  // mass of the cell reaches m_refine(ilevel) * mass_sph.
  void (*gas_mass_cells)(const VecInt& ind_cell, VecBool& ok, int ncell, int ilevel) = nullptr;
};

inline RefineHooks refine_hooks;

// Adds flags (flag1 = 1) on the own cells of level ilevel that meet the
// criteria (with hydro also the gas criteria of refine_hooks) and returns the number of
// newly flagged cells. Nothing happens on the finest level or on a level
// without grids. Collective (ghost refresh).
std::int32_t userflag_fine(int ilevel);

// Mass criterion on the cells ind_cell(1..ncell) of level ilevel (on the gas
// mass or the zoom variable through refine_hooks): only turns ok entries from
// false to true.
void poisson_refine(const VecInt& ind_cell, VecBool& ok, int ncell, int ilevel);

// Geometric region of level ilevel: xx(1..ncell, 1:3) are cell centres in
// user units; only turns ok entries from true to false. Also used by the gas
// criteria.
void geometry_refine(const VecPos& xx, VecBool& ok, int ncell, int ilevel);

}  // namespace korvel
