// Relativistic gravity state: the ten potentials and the matter sources of
// every cell (created only in relativistic runs), the fixed settings of the
// relativistic solver and the quantities every relativistic routine shares.
#pragma once

#include <cmath>

#include "amr/amr_commons.hpp"
#include "util/farray.hpp"

namespace korvel {

struct GrCommons {
  Array2<double> gr_pot;   // (ncell, 10) potentials
  Array2<double> gr_mat;   // (ncell, 4) sources, overwritten by the solver
  Array2<double> gr_mat2;  // (ncell, 4) deposited sources as written to the gravity file
  // The potentials of each level's previous step, for the time extrapolation
  // of its finer level's second sub-step, and per level whether they hold
  // solved values (not before a level's first solve after a start or restart).
  Array2<double> gr_pot_old;  // (ncell, 10)
  Array1<std::int32_t> gr_pot_old_set;  // (nlevelmax) 1 once saved from a solve
  // Sub-step number of each level's current step: a finer level recomputes
  // its coarser level's forces as that level's own step made them.
  Array1<std::int32_t> gr_icount;  // (nlevelmax)
};

inline GrCommons gr_commons;

// Fixed settings of the relativistic solver (no parameter-file key sets them).
struct GrParameters {
  double epsilon_gr = 1e-4;  // a solve stops when its error falls below this
  double sol = 299792458.0;  // speed of light, m/s
  int ngs_fine_gr_ln_pre = 2;
  int ngs_fine_gr_ln_pst = 2;
  int ngs_fine_gr_nl_pre = 3;
  int ngs_fine_gr_nl_pst = 3;
  int ngs_coarse_gr_ln_pre = 2;
  int ngs_coarse_gr_ln_pst = 2;
  int ngs_coarse_gr_nl_pre = 3;
  int ngs_coarse_gr_nl_pst = 3;
};

inline GrParameters gr_parameters;

// The speed of light in code velocity units.
inline double gr_ctilde() { return gr_parameters.sol / amr_commons.boxlen_ini / 100000.0; }

// 2 (a c)^2: the unit of the conformal-factor and lapse potentials, doubled.
inline double gr_twoac2() {
  const double ac = amr_commons.aexp * gr_ctilde();
  return 2.0 * ac * ac;
}

// 1.5 omega_m a.
inline double gr_aomega() { return 1.5 * amr_commons.omega_m * amr_commons.aexp; }

// The number of base-level cells of a unit box made of one coarse cell, as a
// real (exact for every level up to 100): the divisor of every source mean.
inline double gr_base_cells(int levelmin) { return std::ldexp(1.0, 3 * levelmin); }

}  // namespace korvel
