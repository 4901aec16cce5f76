// Relativistic gravity state: the ten potentials and the matter sources of
// every cell (created only in relativistic runs).
#pragma once

#include "util/farray.hpp"

namespace korvel {

struct GrCommons {
  Array2<double> gr_pot;   // (ncell, 10) potentials
  Array2<double> gr_mat;   // (ncell, 4) sources, overwritten by the solver
  Array2<double> gr_mat2;  // (ncell, 4) deposited sources as written to the gravity file
};

inline GrCommons gr_commons;

}  // namespace korvel
