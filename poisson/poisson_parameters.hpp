// Gravity settings (poisson_params).
#pragma once

#include <cstdint>

#include "util/farray.hpp"

namespace korvel {

struct PoissonParameters {
  double epsilon = 1e-4;
  std::int32_t gravity_type = 0;
  // Ten values indexed from 1, each starting at 0.0.
  Array1<double> gravity_params{10, 1, 0.0};
  std::int32_t cg_levelmin = 999;
  std::int32_t cic_levelmax = 0;
};

// One instance shared by every file that includes this header.
inline PoissonParameters poisson_parameters;

}  // namespace korvel
