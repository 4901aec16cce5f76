// Primordial composition of the gas, shared by the unit scales and the
// radiative cooling.
#pragma once

namespace korvel {

// Hydrogen and helium mass fractions (single-precision constants widened to
// 8 bytes).
inline constexpr double hydrogen_mass_fraction = double(0.76f);
inline constexpr double helium_mass_fraction = double(0.24f);

}  // namespace korvel
