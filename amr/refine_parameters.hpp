// Refinement settings of the mesh (group refine_params): the geometric region
// of each level and the quasi-Lagrangian mass criterion with its forms of the
// initial build. The gas criteria of the same group (gradients, floors,
// Jeans length, interpolation, sink refinement) stay with the gas settings
// (hydro/hydro_parameters.hpp).
#pragma once

#include <cstdint>

#include "amr/amr_parameters.hpp"
#include "util/farray.hpp"

namespace korvel {

struct RefineParameters {
  // Geometric region of each level: centre, radius, axis ratios and the
  // exponent of its norm (per-level lists).
  Array1<double> x_refine{MAXLEVEL, 1, 0.0};
  Array1<double> y_refine{MAXLEVEL, 1, 0.0};
  Array1<double> z_refine{MAXLEVEL, 1, 0.0};
  Array1<double> r_refine{MAXLEVEL, 1, -1.0};
  Array1<double> a_refine{MAXLEVEL, 1, 1.0};
  Array1<double> b_refine{MAXLEVEL, 1, 1.0};
  Array1<double> exp_refine{MAXLEVEL, 1, 2.0};
  // Mass criterion: the mass per cell (in units of mass_sph) that refines a
  // cell of each level; particles other than stars at or above
  // mass_cut_refine do not count.
  double mass_cut_refine = -1.0;
  Array1<double> m_refine{MAXLEVEL, 1, -1.0};
  double mass_sph = 0.0;
  // Zoom variable of the initial build: the gas column whose ratio to the
  // density must exceed var_cut_refine (0: the refinement map instead).
  std::int32_t ivar_refine = -1;
  double var_cut_refine = -1.0;
};

inline RefineParameters refine_parameters;

}  // namespace korvel
