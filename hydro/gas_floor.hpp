// Floor of the thermal energy of the gas state: where an update leaves a cell
// with no positive internal energy, its pressure is raised to the floor
// rho*smallc^2/gamma that the kernels assume (a sound speed of smallc), at
// unchanged density and momentum.
#pragma once

#include <cstdint>

#include "util/farray.hpp"

namespace korvel {

// Specific internal energy of the floor, smallc^2/(gamma*(gamma-1)): the
// least the gas update lets a cell hold.
double floor_specific_energy();

// Total energy of a state of density d (already at least smallr) and
// momentum (mx, my, mz) whose internal energy is d*e, e above 0: where d*e
// lies below the rounding of the kinetic energy, the next total energy that
// leaves a positive internal energy as the gas file computes it. Returns a
// non-finite value unchanged.
double total_energy_with(double d, double mx, double my, double mz, double e);

// Raises the internal energy of row cell of u (columns of uold) to the floor
// when it is not positive; true when it did. The internal energy is that of
// the gas file, E - mx^2/2d - my^2/2d - mz^2/2d with d = max(rho, smallr),
// and where the floor lies below the rounding of E the total energy is the
// next one above the kinetic energy, so that the stored state always has a
// positive pressure.
bool floor_internal_energy(Array2<double>& u, std::int32_t cell);

// The floor on the own leaf and refined cells of level ilevel, after the
// level's gas update.
void floor_internal_energy(int ilevel);

}  // namespace korvel
