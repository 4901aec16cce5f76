// The choice of Riemann solver, scheme and slope limiter of the Godunov
// kernel (hydro/unsplit.hpp), resolved from the gas settings once and kept
// in the gas state.
#pragma once

#include <string_view>

#include "hydro/riemann.hpp"

namespace korvel {

enum class Scheme { muscl, plmde };
bool scheme_from_name(std::string_view name, Scheme& out);
// Slope limiters of uslope: 0 none, 1 minmod, 2 monotonised central, 3
// multidimensional positivity-preserving, 7 van Leer, 8 generalised minmod.
bool slope_type_valid(int slope_type);

// The settings of the kernel, resolved once for the run when the gas
// settings are read and kept in hydro_commons.kernel.
struct KernelChoice {
  Riemann riemann = Riemann::llf;
  Scheme scheme = Scheme::muscl;
  int slope_type = 1;
};
// From hydro_parameters; an unknown solver, slope type or scheme is named
// in a line from every process ("unknown Riemann solver", "Unknown slope
// type", "Error: unknown scheme") and ends the run.
KernelChoice kernel_choice();
// Stores kernel_choice() in hydro_commons.kernel: the gas reader calls it
// once its checks pass, and tests that set the gas settings directly.
void resolve_kernel_choice();

}  // namespace korvel
