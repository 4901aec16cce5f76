// Settings and constants of the radiative-cooling module that other
// subsystems read.
#pragma once

namespace korvel::cooling_module {

// Hydrogen mass fraction (a single-precision constant widened to 8 bytes).
inline constexpr double x = double(0.76f);

}  // namespace korvel::cooling_module
