// Settings and constants of the radiative-cooling module that other
// subsystems read.
#pragma once

#include "util/constants.hpp"

namespace korvel::cooling_module {

// Hydrogen and helium mass fractions.
inline constexpr double x = constants::hydrogen_mass_fraction;
inline constexpr double y = constants::helium_mass_fraction;

// The fixed grid of the cooling table: 161 rows of hydrogen density from
// 1e-10 to 1e6 cm^-3 (0.1 dex apart) and 101 columns of T/mu from 0.01 to
// 1e9 K (0.11 dex apart).
inline constexpr int nbin_n_fix = 161;
inline constexpr int nbin_t_fix = 101;
inline constexpr double nh_min_fix = 1e-10;
inline constexpr double nh_max_fix = 1e6;
inline constexpr double t2_min_fix = 0.01;
inline constexpr double t2_max_fix = 1e9;

}  // namespace korvel::cooling_module
