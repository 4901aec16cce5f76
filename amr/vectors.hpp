// Fixed-size blocks of nvector points, grids or cells used by the sweeps.
#pragma once

#include <cstdint>

#include "amr/amr_parameters.hpp"
#include "util/farray.hpp"

namespace korvel {

using VecPos = FArray2<double, nvector, ndim>;  // positions, (point, axis)
using VecDbl = FArray1<double, nvector>;
using VecInt = FArray1<std::int32_t, nvector>;

}  // namespace korvel
