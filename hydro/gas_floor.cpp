// Thermal-energy floor of the gas state after an update. In cold, highly
// supersonic flow the thermal energy is the small difference of the total
// and kinetic energies, and the truncation error of the conservative update
// (or of the interpolation of conserved variables to new cells) can exceed
// it: the floor keeps every stored state physical.
#include "hydro/gas_floor.hpp"

#include <algorithm>
#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "hydro/hydro_commons.hpp"

namespace korvel {

double floor_specific_energy() {
  const auto& h = hydro_parameters;
  return h.smallc * h.smallc / h.gamma / (h.gamma - 1.0);
}

double total_energy_with(double d, double mx, double my, double mz, double e) {
  auto eint = [&](double et) { return et - 0.5 * mx * mx / d - 0.5 * my * my / d - 0.5 * mz * mz / d; };
  const double ekin = 0.5 * mx * mx / d + 0.5 * my * my / d + 0.5 * mz * mz / d;
  double et = ekin + d * e;
  if (!std::isfinite(et)) return et;
  // The floor below the rounding of the total energy: the next total energy
  // that leaves a positive internal energy.
  while (!(eint(et) > 0.0)) et = std::nextafter(et, HUGE_VAL);
  return et;
}

bool floor_internal_energy(Array2<double>& u, std::int32_t cell) {
  const auto& h = hydro_parameters;
  const double d = std::max(u(cell, idens), h.smallr);
  const double mx = u(cell, imomx), my = u(cell, imomy), mz = u(cell, imomz);
  if (u(cell, iener) - 0.5 * mx * mx / d - 0.5 * my * my / d - 0.5 * mz * mz / d > 0.0) return false;
  const double e = total_energy_with(d, mx, my, mz, floor_specific_energy());
  if (!std::isfinite(e)) return false;
  u(cell, iener) = e;
  return true;
}

void floor_internal_energy(int ilevel) {
  const auto& a = amr_commons;
  auto& uold = hydro_commons.uold;
  if (a.numbtot(1, ilevel) == 0) return;
  const Communicator& act = a.active(ilevel);
  for (int ind = 1; ind <= twotondim; ++ind) {
    const std::int32_t off = iskip(ind);
    for (std::int32_t n = 1; n <= act.ngrid; ++n) floor_internal_energy(uold, off + act.igrid(n));
  }
}

}  // namespace korvel
